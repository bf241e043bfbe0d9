// RawTcpDriver against a byte-buffer device on 127.0.0.1 that logs every request it receives.
#include <gtest/gtest.h>

#include <cmath>
#include <mutex>

#include "comms/driver_registry.h"
#include "comms/drivers/raw_tcp_driver.h"
#include "peers/byte_buffer_server.h"
#include "support/wait.h"

namespace velquor::test {
namespace {

using raw_tcp::decode;
using raw_tcp::encode;
using raw_tcp::parse_address;

// Takes ints so that tables can spell bytes above 0x7F: where char is signed, 0xFF in a list of
// char would be a narrowing error.
std::string bytes_of(std::initializer_list<int> b) {
    std::string s;
    for (int c : b) s += static_cast<char>(c);
    return s;
}

// Values in the order they arrived. Callbacks add to the list while the test thread looks into it,
// so both methods take the mutex.
struct Collected {
    std::mutex m;
    std::vector<std::pair<std::string, Json>> values;
    void add(const std::string& t, const Json& v) {
        std::lock_guard g(m);
        values.emplace_back(t, v);
    }
    // Searches from the newest value back and returns a copy, which stays valid after the lock is
    // released. nullopt means the tag was never notified, which a Json null would not tell.
    std::optional<Json> last(const std::string& t) {
        std::lock_guard g(m);
        for (auto it = values.rbegin(); it != values.rend(); ++it)
            if (it->first == t) return it->second;
        return std::nullopt;
    }
};

class RawTcpDriverTest : public ::testing::Test {
protected:
    // A failed ASSERT here keeps the test body from running. The 0.3 s timeout is also what a test
    // pays for each request the server leaves unanswered.
    void SetUp() override {
        ASSERT_TRUE(driver.connect(Json{{"host", "127.0.0.1"}, {"port", server.port()}, {"timeout", 0.3}}))
            << driver.last_error();
    }
    void subscribe(const std::vector<std::string>& tags) {
        for (const auto& t : tags) driver.subscribe(t, [this, t](const Json& v) { seen.add(t, v); });
    }
    // Members are destroyed in reverse order: seen goes first, then the driver, then the server.
    // The callbacks write into seen, so a test that polls has to stop the polling before its body
    // ends.
    ByteBufferServer server;
    RawTcpDriver driver;
    Collected seen;
};

TEST(RawTcpCodec, AddressesParseOrFailWithTheirText) {
    const auto a = parse_address("pb:10:4:real");
    EXPECT_EQ(a.kind, "PB");
    EXPECT_EQ(a.offset, 10);
    EXPECT_EQ(a.length, 4);
    EXPECT_EQ(a.data_type, "REAL");
    // bit is an optional: this checks that no bit was given, which is not the same as bit 0.
    EXPECT_FALSE(a.bit);
    EXPECT_EQ(parse_address("CB:4:1:BOOL:3").bit, 3);
    // In turn: no length, a space before a number, an unknown kind, a last colon with nothing
    // after it, and a trailing space. Each has to come back unchanged in the message.
    for (const char* bad : {"PB:0:INT", "PB: 0:2:INT", "XB:0:2:INT", "PB:0:2:INT:", "PB:0:2:INT "}) {
        try {
            parse_address(bad);
            ADD_FAILURE() << bad;
        } catch (const std::invalid_argument& e) {
            EXPECT_EQ(std::string(e.what()), std::string("Invalid RawTCP tag format: ") + bad);
        }
    }
}

TEST(RawTcpCodec, DecodeTable) {
    struct Case {
        const char* type;
        std::string raw;
        std::optional<std::int64_t> bit;
        Json want;
    };
    // Numbers are big-endian: {1, 2} is 1 * 256 + 2 = 258. DINT uses its first four bytes and
    // ignores the 9. With bit 3, 0x08 is true and 0xF7, which has every other bit set, is false;
    // with no bit, 0x02 is true although its bit 0 is clear. STRING ends at the first NUL, and a
    // byte that is not UTF-8 becomes U+FFFD. The literal is split before "B" because B would be
    // read as another hex digit of \xBD.
    const std::vector<Case> cases = {
        {"INT", bytes_of({1, 2}), {}, 258},
        {"INT", bytes_of({0xFF, 0xFE}), {}, -2},
        {"SINT", bytes_of({0x80}), {}, -128},
        {"DINT", bytes_of({0xFF, 0xFF, 0xFF, 0xFF, 9}), {}, -1},
        {"REAL", bytes_of({0x3F, 0xC0, 0, 0}), {}, 1.5},
        {"LREAL", bytes_of({0x40, 0x09, 0x21, 0xFB, 0x54, 0x44, 0x2D, 0x18}), {}, 3.141592653589793},
        {"BOOL", bytes_of({0x08}), 3, true},
        {"BOOL", bytes_of({0xF7}), 3, false},
        {"BOOL", bytes_of({0x02}), {}, true},
        {"BOOL", "", {}, false},
        {"BOOL", bytes_of({0xFF}), 9, false},
        {"STRING", std::string("AB\0CD\0\0\0\0", 9), {}, "AB"},
        {"STRING", bytes_of({'A', 0xFF, 'B'}), {}, "A\xEF\xBF\xBD" "B"},
        {"STRING", "", {}, ""},
    };
    for (const auto& c : cases) EXPECT_EQ(decode(c.type, c.raw, c.bit), c.want) << c.type << " " << c.want.dump();
    // An unknown type gives no value, while a buffer too short for a known type throws.
    EXPECT_FALSE(decode("WORD", bytes_of({1, 2}), {}));
    EXPECT_THROW(decode("INT", bytes_of({1}), {}), std::runtime_error);
}

TEST(RawTcpCodec, EncodeTable) {
    struct Case {
        const char* type;
        std::int64_t length;
        Json value;
        std::optional<std::int64_t> bit;
        std::string existing;
        std::string want;
    };
    // The type sets the size of a number, not the length: INT with length 4 still gives two bytes.
    // STRING is padded with NULs or cut to the length, and an unknown type gives that many zero
    // bytes. A BOOL with a bit edits the existing byte: 0xFF without bit 3 is 0xF7. Clearing bit 9
    // returns 0x5A as it was.
    const std::vector<Case> cases = {
        {"INT", 4, 258, {}, "", bytes_of({1, 2})},
        {"INT", 2, true, {}, "", bytes_of({0, 1})},
        {"SINT", 1, -1, {}, "", bytes_of({0xFF})},
        {"DINT", 4, -2, {}, "", bytes_of({0xFF, 0xFF, 0xFF, 0xFE})},
        {"REAL", 4, 1.5, {}, "", bytes_of({0x3F, 0xC0, 0, 0})},
        {"BOOL", 1, true, 3, bytes_of({0}), bytes_of({0x08})},
        {"BOOL", 1, false, 3, bytes_of({0xFF}), bytes_of({0xF7})},
        {"BOOL", 1, false, 9, bytes_of({0x5A}), bytes_of({0x5A})},
        {"BOOL", 1, "x", {}, "", bytes_of({1})},
        {"STRING", 8, "hello", {}, "", std::string("hello\0\0\0", 8)},
        {"STRING", 8, "hello world", {}, "", "hello wo"},
        {"WORD", 4, 7, {}, "", std::string(4, '\0')},
    };
    for (const auto& c : cases)
        EXPECT_EQ(encode(c.type, c.length, c.value, c.bit, c.existing), c.want) << c.type << " " << c.value.dump();
    // INT takes no floating-point value, not even the whole number 2.0. 40000 and 128 lie just
    // outside their types' ranges, and 1e300 is beyond a 32-bit float. Setting bit 9 throws,
    // although clearing it is accepted in the table above.
    EXPECT_THROW(encode("INT", 2, 2.5, {}, ""), std::runtime_error);
    EXPECT_THROW(encode("INT", 2, 2.0, {}, ""), std::runtime_error);
    EXPECT_THROW(encode("INT", 2, 40000, {}, ""), std::runtime_error);
    EXPECT_THROW(encode("SINT", 1, 128, {}, ""), std::runtime_error);
    EXPECT_THROW(encode("REAL", 4, 1e300, {}, ""), std::runtime_error);
    EXPECT_THROW(encode("BOOL", 1, true, 9, bytes_of({0})), std::runtime_error);
}

// The three tags end at bytes 2, 14 and 5, so one read of 14 bytes (0x0E) from offset 0 covers
// them all, including bytes 5 to 9 that no tag uses. A request is 0x52 ('R'), a two-byte offset
// and a two-byte length.
TEST_F(RawTcpDriverTest, OneRequestPerCycleServesEveryProcessByte) {
    server.set_bytes(0, {0x01, 0x02, 0, 0, 0x01});
    server.set_bytes(10, {0x3F, 0xC0, 0, 0});
    const std::vector<std::string> tags{"PB:0:2:INT", "PB:10:4:REAL", "PB:4:1:BOOL:0"};
    subscribe(tags);
    driver.start_polling(tags, 50);
    ASSERT_TRUE(wait_until([&] { return server.requests().size() >= 3; }));
    // Polling ends before the comparisons, so neither the request log nor the collected values
    // change under them.
    driver.stop_polling();
    driver.disconnect();
    for (const auto& r : server.requests()) EXPECT_EQ(r, (Bytes{0x52, 0, 0, 0, 0x0E}));
    EXPECT_EQ(seen.last("PB:0:2:INT"), Json(258));
    EXPECT_EQ(seen.last("PB:10:4:REAL"), Json(1.5));
    EXPECT_EQ(seen.last("PB:4:1:BOOL:0"), Json(true));
}

// The device takes whole bytes, so a bit write first reads the byte and then sends it back with
// the bit changed: 0x00 with bit 3 set is 0x08. A write is 0x57 ('W'), offset, length, then the
// data.
TEST_F(RawTcpDriverTest, BitWriteReadsThenWritesOneByte) {
    driver.write_tag("PB:4:1:BOOL:3", true);
    const auto reqs = server.requests();
    ASSERT_EQ(reqs.size(), 2u);
    EXPECT_EQ(reqs[0], (Bytes{0x52, 0x00, 0x04, 0x00, 0x01}));
    EXPECT_EQ(reqs[1], (Bytes{0x57, 0x00, 0x04, 0x00, 0x01, 0x08}));
    EXPECT_EQ(server.bytes(4, 1), Bytes{0x08});
    EXPECT_EQ(driver.last_error(), "");
}

TEST_F(RawTcpDriverTest, WritesAndBadInputOnTheWire) {
    driver.write_tag("PB:10:2:INT", 258);
    driver.write_tag("CB:20:8:STRING", "hello");
    EXPECT_EQ(server.requests().at(0), (Bytes{0x57, 0, 0x0A, 0, 2, 1, 2}));
    EXPECT_EQ(server.bytes(20, 8), (Bytes{'h', 'e', 'l', 'l', 'o', 0, 0, 0}));
    // Cleared so that the empty log at the end speaks only for the bad input: 2.5 fails to encode,
    // 70000 does not fit the two offset bytes (at most 65535), and the last address does not
    // parse. None of them may reach the device.
    server.clear_requests();
    driver.write_tag("PB:0:2:INT", 2.5);
    EXPECT_NE(driver.last_error().find("write PB:0:2:INT: "), std::string::npos);
    EXPECT_FALSE(driver.read_tag("PB:70000:2:INT"));
    EXPECT_EQ(driver.last_error().rfind("read PB:70000:2:INT: ", 0), 0u);
    EXPECT_FALSE(driver.read_tag("PB:0:INT"));
    EXPECT_EQ(driver.last_error(), "read PB:0:INT: Invalid RawTCP tag format: PB:0:INT");
    EXPECT_TRUE(server.requests().empty());
}

// write_tag returns nothing, so its failure shows only in last_error. write_checked returns the
// same text, or nullopt once the device acknowledged.
TEST_F(RawTcpDriverTest, RefusedWriteIsReportedNotPassedAsSuccess) {
    server.set_ack(0);
    driver.write_tag("PB:0:2:INT", 5);
    EXPECT_EQ(driver.last_error(), "write PB:0:2:INT: device refused the write");
    // The caller that asks is told as well, and so is one whose write finds no open link.
    EXPECT_EQ(driver.write_checked("PB:0:2:INT", 6), std::optional<std::string>("write PB:0:2:INT: device refused the write"));
    server.set_ack(1);
    EXPECT_EQ(driver.write_checked("PB:0:2:INT", 7), std::nullopt);
    // After an explicit disconnect a write does not reopen the link, unlike the exchange that
    // follows a bad reply.
    driver.disconnect();
    const auto closed = driver.write_checked("PB:0:2:INT", 8);
    ASSERT_TRUE(closed);
    EXPECT_NE(closed->find("not written"), std::string::npos) << *closed;
}

TEST_F(RawTcpDriverTest, LateBytesOfAnEarlierReplyNeverPairWithTheNextRequest) {
    server.set_bytes(0, {0x00, 0x07});
    // A late duplicate reply (2 bytes of length, then AA BB) follows the first answer.
    server.trail_next_reply({0x00, 0x02, 0xAA, 0xBB});
    EXPECT_EQ(driver.read_tag("PB:0:2:INT"), Json(7));
    // Gives the late bytes time to reach the socket before the next request. Taken as its answer,
    // AA BB would read as -21829 instead of 7.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_EQ(driver.read_tag("PB:0:2:INT"), Json(7));
    // Still the first connection: the stale bytes were dropped without reconnecting.
    EXPECT_EQ(server.connections_accepted(), 1);
}

// The accepted connections show each close: 1 from SetUp, 2 after the reply of the wrong length, 3
// after the timeout. The failed read itself is not repeated; the next one opens the new link.
TEST_F(RawTcpDriverTest, WrongLengthOrTimeoutClosesAndTheNextExchangeReconnects) {
    server.set_bytes(0, {0x00, 0x09});
    server.lie_about_length_once(1);
    EXPECT_FALSE(driver.read_tag("PB:0:2:INT"));
    EXPECT_NE(driver.last_error().find("reply of 1 bytes to a request of 2"), std::string::npos);
    EXPECT_EQ(driver.read_tag("PB:0:2:INT"), Json(9));
    EXPECT_EQ(server.connections_accepted(), 2);
    server.set_silent(true);
    EXPECT_FALSE(driver.read_tag("PB:0:2:INT"));
    server.set_silent(false);
    EXPECT_EQ(driver.read_tag("PB:0:2:INT"), Json(9));
    EXPECT_EQ(server.connections_accepted(), 3);
}

// Values are notified under the address exactly as it was subscribed, so "pb:0:2:int" must not
// turn into upper case. The malformed third address must not keep the other two from being served.
TEST_F(RawTcpDriverTest, PollCycleFailuresCountAndLowerCaseAddressIsNotifiedAsGiven) {
    server.set_bytes(0, {0x00, 0x03});
    subscribe({"pb:0:2:int", "CB:0:2:INT"});
    driver.start_polling({"pb:0:2:int", "CB:0:2:INT", "PB:0:INT"}, 20);
    ASSERT_TRUE(wait_until([&] { return seen.last("pb:0:2:int").has_value(); }));
    EXPECT_EQ(seen.last("CB:0:2:INT"), Json(3));
    driver.stop_polling();
    driver.disconnect();

    RawTcpDriver bad;
    ASSERT_TRUE(bad.connect(Json{{"host", "127.0.0.1"}, {"port", server.port()}, {"timeout", 0.3}}));
    // An INT needs two bytes but this address asks for one, so the device answers and decoding
    // still fails. That counts as a failed cycle too.
    bad.start_polling({"PB:0:1:INT"}, 10);
    ASSERT_TRUE(wait_until([&] { return bad.consecutive_failed_cycles() >= 2; }));
    EXPECT_EQ(bad.last_error(), "poll: unpack requires a buffer of 2 bytes");
}

TEST(RawTcpDriver, ConnectFailuresAndRegistry) {
    RawTcpDriver d;
    EXPECT_FALSE(d.connect(Json{{"host", "127.0.0.1"}, {"port", 1}, {"timeout", 0.5}}));
    EXPECT_EQ(d.last_error().rfind("connect: ", 0), 0u);
    // A setting of the wrong type is reported like a refused connection: false and a "connect: "
    // text, with no exception.
    EXPECT_FALSE(d.connect(Json{{"host", "127.0.0.1"}, {"port", 9000}, {"timeout", "soon"}}));
    EXPECT_EQ(d.last_error().rfind("connect: ", 0), 0u);
    EXPECT_FALSE(d.read_tag("PB:0:2:INT"));
    auto made = DriverRegistry::global().create("raw_tcp");
    ASSERT_TRUE(made);
    EXPECT_EQ(made->driver_class_name(), "RawTcpDriver");
}

}  // namespace
}  // namespace velquor::test
