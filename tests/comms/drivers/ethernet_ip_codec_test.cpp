// "EI:" addresses, the field codec, the Identity status rule and texts, and the error chain.
#include <gtest/gtest.h>

#include <cmath>
#include <stdexcept>

#include "comms/drivers/ethernet_ip_driver.h"

namespace velquor::test {
namespace {

using enip::_decode;
using enip::_encode;
using enip::_parse_tag;
using B = std::vector<std::uint8_t>;

TEST(EtherNetIPCodec, AddressesParseInAnyLetterCase) {
    // Region and type come back in upper case whatever was typed, and a tag without a sixth part
    // leaves the bit empty, which is not the same as bit 0.
    const auto a = _parse_tag("ei:out:4:2:int");
    EXPECT_EQ(a.region, "OUT");
    EXPECT_EQ(a.offset, 4u);
    EXPECT_EQ(a.length, 2u);
    EXPECT_EQ(a.dtype, "INT");
    EXPECT_FALSE(a.bit);
    const auto b = _parse_tag("EI:Cfg:10:1:Bool:7");
    EXPECT_EQ(b.region, "CFG");
    EXPECT_EQ(b.bit, 7u);
    EXPECT_EQ(_parse_tag("EI:IN:0:2:UINT").dtype, "UINT");  // unknown types are the codec's business
}

TEST(EtherNetIPCodec, MalformedAddressesAreRefusedWithTheirText) {
    // Nothing is trimmed or repaired: one space at either end is enough to refuse an address.
    // 99999999999 is all digits but exceeds 32 bits, and it must fail like the others; a
    // std::out_of_range from a number conversion would slip past the handler below.
    for (const std::string bad : {"EI:IN:0:2", " EI:IN:0:2:INT", "EI:IN:0:2:INT ", "EI:IN:0:2:BOOL:", "EI:IN:-1:2:INT",
                                  "EI:IO:0:2:INT", "EI:IN:0:2:INT:1:2", "EI:IN::2:INT", "EI-IN:0:2:INT",
                                  "EI:IN:0:2:-", "EI:IN:99999999999:2:INT"}) {
        try {
            _parse_tag(bad);
            ADD_FAILURE() << bad << " parsed";
        } catch (const std::invalid_argument& e) {
            EXPECT_EQ(std::string(e.what()), "Invalid EtherNet/IP tag format: " + bad);
        }
    }
}

TEST(EtherNetIPCodec, DecodesEachTypeFromItsLittleEndianBytes) {
    // Two values share the buffer: the first four bytes are -2 read at one, two or four bytes, and
    // the last four are 0x3FC00000, the float 1.5.
    const B raw = {0xFE, 0xFF, 0xFF, 0xFF, 0x00, 0x00, 0xC0, 0x3F};
    EXPECT_EQ(*_decode("SINT", raw.data(), 1, {}), Json(-2));
    EXPECT_EQ(*_decode("INT", raw.data(), 4, {}), Json(-2));  // the type's width, not the field's
    EXPECT_EQ(*_decode("DINT", raw.data(), 4, {}), Json(-2));
    EXPECT_EQ(*_decode("REAL", raw.data() + 4, 4, {}), Json(1.5));
    const B lreal = {0, 0, 0, 0, 0, 0, 0xF8, 0x3F};
    EXPECT_EQ(*_decode("LREAL", lreal.data(), 8, {}), Json(1.5));
    const B bits = {0x09};
    EXPECT_EQ(*_decode("BOOL", bits.data(), 1, 3u), Json(true));
    EXPECT_EQ(*_decode("BOOL", bits.data(), 1, 1u), Json(false));
    // 0x09 has bits 0 and 3 set. Bit 8 lies outside the one byte, and reading it gives false,
    // where setting it in the encoder throws.
    EXPECT_EQ(*_decode("BOOL", bits.data(), 1, 8u), Json(false));
    EXPECT_EQ(*_decode("BOOL", bits.data(), 0, 3u), Json(false));  // a zero-length field reads as a zero byte
    EXPECT_EQ(*_decode("BOOL", bits.data(), 1, {}), Json(true));
    // An unknown type yields no value, while a known type with too few bytes throws, so callers
    // have two outcomes to handle.
    EXPECT_FALSE(_decode("UINT", raw.data(), 2, {}));
    EXPECT_THROW(_decode("DINT", raw.data(), 2, {}), std::runtime_error);
    // 0xE2 0x82 begins a three-byte UTF-8 character that the zero cuts short: the pair becomes one
    // U+FFFD, and the Z after the zero is dropped.
    const B text = {'A', 'B', 0xE2, 0x82, 0, 'Z'};
    EXPECT_EQ(*_decode("STRING", text.data(), 6, {}), Json("AB\xEF\xBF\xBD"));
}

TEST(EtherNetIPCodec, EncodesFieldsAndRefusesValuesThatDoNotFit) {
    const B byte2 = {0x01};
    // With a bit number the current byte is merged, not replaced: 0x01 with bit 3 set gives 0x09,
    // so neighbouring bits survive.
    EXPECT_EQ(_encode("BOOL", 1, true, 3u, byte2.data(), 1), B{0x09});
    const B nine = {0x09};
    EXPECT_EQ(_encode("BOOL", 1, false, 3u, nine.data(), 1), B{0x01});
    // Without a bit number the whole byte is replaced, and bit 3 of 0x09 is lost.
    EXPECT_EQ(_encode("BOOL", 1, true, {}, nine.data(), 1), B{0x01});
    EXPECT_EQ(_encode("BOOL", 0, true, 3u), B{0x08});
    // Clearing a bit beyond the byte changes nothing; setting one is refused, since the value
    // would be lost.
    EXPECT_EQ(_encode("BOOL", 1, false, 9u, nine.data(), 1), B{0x09});
    EXPECT_THROW(_encode("BOOL", 1, true, 8u, nine.data(), 1), std::runtime_error);
    EXPECT_EQ(_encode("INT", 4, -2, {}), (B{0xFE, 0xFF}));
    EXPECT_EQ(_encode("DINT", 2, 0x01020304, {}), (B{4, 3, 2, 1}));
    EXPECT_EQ(_encode("INT", 2, 7.0, {}), (B{7, 0}));
    EXPECT_EQ(_encode("REAL", 4, 1.5, {}), (B{0, 0, 0xC0, 0x3F}));
    // The encoder turns an unknown type into zeros over the field's length instead of refusing it.
    EXPECT_EQ(_encode("UINT", 2, 5, {}), (B{0, 0}));
    EXPECT_EQ(_encode("STRING", 8, "ABC", {}), (B{'A', 'B', 'C', 0, 0, 0, 0, 0}));
    EXPECT_EQ(_encode("STRING", 3, "ABCDEF", {}), (B{'A', 'B', 'C'}));
    struct Bad {
        const char* type;
        Json value;
    };
    // Each value just misses its type: SINT ends at -128 and 127, 4294967296 is 2^32, and 1e39 is
    // above the largest float. Numeric text such as "12" is not converted.
    for (const Bad& bad : {Bad{"SINT", 200}, Bad{"SINT", -129}, Bad{"INT", 3.5}, Bad{"INT", "12"}, Bad{"REAL", 1e39},
                           Bad{"DINT", 4294967296LL}, Bad{"LREAL", "x"}})
        EXPECT_THROW(_encode(bad.type, 4, bad.value, {}), std::runtime_error) << bad.type << " " << bad.value;
    // Infinity has its own float form, so the range check has to let it through while still
    // refusing 1e39.
    EXPECT_NO_THROW(_encode("REAL", 4, INFINITY, {}));
}

TEST(EtherNetIPCodec, StatusFaultRuleAndDescription) {
    // Bits 4 to 7 form the extended status: 3 and 6 are no fault, 2 and 5 are. 0x0100 and 0x0800
    // are faults through their own bits, with an extended status of 0.
    const std::pair<int, bool> cases[] = {{0x0034, false}, {0x0060, false}, {0x0020, true}, {0x0050, true},
                                          {0x0100, true},  {0x0800, true},  {0x0000, false}};
    for (const auto& [status, faulted] : cases) EXPECT_EQ(status_faulted(status), faulted) << status;
    EXPECT_EQ(_describe_status(0x0034), "0x0034 (extended status 3)");
    EXPECT_EQ(_describe_status(0x0560), "0x0560 (extended status 6; minor recoverable fault, major recoverable fault)");
}

TEST(EtherNetIPCodec, ErrorChainFollowsNestedCausesUpToFive) {
    try {
        try {
            try {
                throw std::runtime_error("timed out");
            } catch (...) {
                std::throw_with_nested(std::runtime_error("could not connect to 127.0.0.1:1"));
            }
        } catch (...) {
            std::throw_with_nested(std::runtime_error("open failed"));
        }
    } catch (const std::exception& e) {
        EXPECT_EQ(_error_chain(e), "open failed <- could not connect to 127.0.0.1:1 <- timed out");
    }
    std::exception_ptr deep;
    try {
        throw std::runtime_error("0");
    } catch (...) {
        deep = std::current_exception();
    }
    // Each pass wraps the previous exception in a new one, so "7" ends up outermost and "0" is the
    // root cause.
    for (int i = 1; i < 8; ++i) {
        try {
            try {
                std::rethrow_exception(deep);
            } catch (...) {
                std::throw_with_nested(std::runtime_error(std::to_string(i)));
            }
        } catch (...) {
            deep = std::current_exception();
        }
    }
    try {
        std::rethrow_exception(deep);
    } catch (const std::exception& e) {
        // The chain is cut from the inside: eight levels print the outer five, and the root cause
        // is not among them.
        EXPECT_EQ(_error_chain(e), "7 <- 6 <- 5 <- 4 <- 3");
    }
}

}  // namespace
}  // namespace velquor::test
