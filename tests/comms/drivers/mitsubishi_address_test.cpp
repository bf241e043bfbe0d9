/*
 * Pins down how Mitsubishi address text becomes a record and how the record becomes text again.
 * Parsing settles the device, number, type, bit and length; formatting, stepping through arrays
 * and writing the MC client's head all work from that record. The octal flag matters for X and Y
 * numbers and has to be the same on the way in and on the way out, or the text names another
 * point. Refusals are compared as whole messages, so changing their wording breaks tests here.
 */
#include "comms/drivers/mitsubishi_address.h"

#include <gtest/gtest.h>

using namespace velquor;

namespace {

// Turns the outcome into text so that a table can compare it. An address that parses gives
// "(parsed)", which matches none of the expected messages, so a wrongly accepted address fails the
// comparison. Exceptions of other types pass through and fail the test.
std::string error_of(const std::string& text, bool octal = false) {
    try {
        parse_address(text, octal);
    } catch (const MelsecAddressError& e) {
        return e.what();
    }
    return "(parsed)";
}

}  // namespace

TEST(MitsubishiAddress, ParsesTheDeviceNotation) {
    const MelsecAddress a = parse_address(" d100:dint ");
    EXPECT_EQ(a.device, "D");
    EXPECT_EQ(a.number, 100);
    EXPECT_FALSE(a.is_bit);
    EXPECT_EQ(a.word_type, "DINT");
    EXPECT_FALSE(a.bit.has_value());
    EXPECT_EQ(a.length, 0);
    EXPECT_EQ(a.words(), 2);
    EXPECT_EQ(format_address(a), "D100:DINT");

    const MelsecAddress t = parse_address("T5");
    // A bare T is stored as TS, a bit device, so it is written back as TS5 and not as it was
    // typed.
    EXPECT_EQ(t.device, "TS");
    EXPECT_TRUE(t.is_bit);
    EXPECT_EQ(format_address(t), "TS5");

    EXPECT_EQ(parse_address("D100.F").bit, 15);
    EXPECT_EQ(parse_address("B1F").number, 31);
    EXPECT_EQ(format_address(parse_address("B1F")), "B1F");
    EXPECT_EQ(parse_address("CC1").device, "CC");
    EXPECT_EQ(parse_address("ZR100").number, 100);  // ZR is decimal in the PLC's notation

    const MelsecAddress s = parse_address("D100:STRING");
    // Without a length, STRING takes 32 characters. The word count is length / 2 + 1, which leaves
    // room for a closing zero: 32 gives 17 and 255 gives 128.
    EXPECT_EQ(s.length, 32);
    EXPECT_EQ(s.words(), 17);
    EXPECT_EQ(parse_address("D100:STRING(255)").words(), 128);
    EXPECT_EQ(parse_address("D100:STRING20"), parse_address("d100:string[20]"));
    EXPECT_EQ(format_address(parse_address("d100:string(20)")), "D100:STRING[20]");
    EXPECT_EQ(format_address(parse_address("D100:INT")), "D100");
    EXPECT_EQ(format_address(parse_address("D0100")), "D100");
    EXPECT_EQ(parse_address("d100.a").bit, 10);  // bits are hexadecimal
    EXPECT_EQ(format_address(parse_address("D100.a")), "D100.A");
}

TEST(MitsubishiAddress, XAndYFollowTheSeriesNumbering) {
    EXPECT_EQ(parse_address("X17", true).number, 15);
    // The same text is two different points: octal 17 is 8 + 7 = 15, hexadecimal 17 is 16 + 7 =
    // 23.
    EXPECT_EQ(parse_address("X17", false).number, 23);
    EXPECT_EQ(format_address(MelsecAddress{"X", 15, true, "INT", std::nullopt, 0}, true), "X17");
    EXPECT_EQ(format_address(MelsecAddress{"X", 15, true, "INT", std::nullopt, 0}, false), "XF");
    EXPECT_EQ(device_base("X", true), 8);
    EXPECT_EQ(device_base("W", true), 16);
    EXPECT_EQ(device_base("ZR", false), 10);
}

TEST(MitsubishiAddress, RefusalsNameTheAddressAndTheReason) {
    struct Case {
        const char* text;
        bool octal;
        const char* message;
    };
    // The device is split off before the number is judged, which explains some of the messages.
    // DB10 is taken as D with the number B10, and CC without digits as C, stored as CS, with the
    // number C. The address is quoted as typed, while the device is given by its stored name.
    const Case cases[] = {
        {"T5.1", false, "'T5.1': TS is a bit device -- no .bit or :TYPE suffix allowed"},
        {"M1.5", false, "'M1.5': M is a bit device -- no .bit or :TYPE suffix allowed"},
        {"X18", true, "'X18': X device numbers are octal"},
        {"D1F", false, "'D1F': D device numbers are decimal"},
        {"DB10", false, "'DB10': D device numbers are decimal"},
        {"CC", false, "'CC': CS device numbers are decimal"},
        {"SB", false, "'SB' is not a Mitsubishi device address (e.g. D100, M0, X17, D100:REAL)"},
        {"D100.3:INT", false, "'D100.3:INT': a .bit address can't also have a :TYPE"},
        {"D100:STRING[0]", false, "'D100:STRING[0]': STRING length must be 1-255"},
        {"D100:STRING[256]", false, "'D100:STRING[256]': STRING length must be 1-255"},
        {"D100:DINT[2]", false, "'D100:DINT[2]': only STRING takes a length"},
        {"D100:INT5", false, "'D100:INT5': only STRING takes a length"},
        {"D100:", false, "'D100:' is not a Mitsubishi device address (e.g. D100, M0, X17, D100:REAL)"},
        {"D 100", false, "'D 100' is not a Mitsubishi device address (e.g. D100, M0, X17, D100:REAL)"},
        {"Recipe[2].Parameters.Fwd_RS[0]", false,
         "'Recipe[2].Parameters.Fwd_RS[0]' is not a Mitsubishi device address (e.g. D100, M0, X17, D100:REAL)"},
        // A word has 16 bits: a higher bit would reach into the next word.
        {"D100.1F", false, "'D100.1F': a word has bits 0 to F"},
    };
    for (const Case& c : cases) EXPECT_EQ(error_of(c.text, c.octal), c.message) << c.text;
}

TEST(MitsubishiAddress, FormatReadsBackAsTheSameRecord) {
    for (const char* text : {"D100", "D100:DINT", "D200:REAL", "D300:LREAL", "D100:STRING[20]", "D100.3", "M0", "X17",
                             "W1FF", "SB10", "SW0A", "STN7", "TC3", "ZR123456", "Z2"}) {
        // Records are compared, not texts, because SW0A may come back without its zero. Each text
        // has to hold under both numberings, so the X17 row covers 15 and 23.
        for (bool octal : {false, true}) {
            const MelsecAddress a = parse_address(text, octal);
            EXPECT_EQ(parse_address(format_address(a, octal), octal), a) << text << " octal=" << octal;
        }
    }
}

TEST(MitsubishiAddress, ArrayElementsStepByTheirSize) {
    // The step is the element's size in words times the index: a DINT takes 2, so element 3 is at
    // 100 + 6. STRING[20] takes 11, so element 2 is at 122. Bit devices step by one point, and a
    // .bit address steps by whole words and keeps its bit.
    EXPECT_EQ(format_address(offset_address(parse_address("D100:DINT"), 3)), "D106:DINT");
    EXPECT_EQ(offset_address(parse_address("D100:STRING[20]"), 2).number, 122);
    EXPECT_EQ(offset_address(parse_address("D100:STRING[20]"), 1).number, 111);
    EXPECT_EQ(format_address(offset_address(parse_address("M10"), 5)), "M15");
    EXPECT_EQ(format_address(offset_address(parse_address("X1F"), 1)), "X20");
    EXPECT_EQ(format_address(offset_address(parse_address("D100.3"), 2)), "D102.3");
}

TEST(MitsubishiAddress, McClientHeadIsWrittenInTheClientsBase) {
    // In base 16 a zero goes before the digits: 100 is hexadecimal 64 and becomes 064, and 0
    // becomes 00. Bases 8 and 10 get no such zero.
    EXPECT_EQ(format_for_mc_client("ZR", 100, 16), "ZR064");
    EXPECT_EQ(format_for_mc_client("D", 100, 10), "D100");
    EXPECT_EQ(format_for_mc_client("B", 31, 16), "B01F");
    EXPECT_EQ(format_for_mc_client("X", 0, 16), "X00");
    EXPECT_EQ(format_for_mc_client("X", 15, 8), "X17");
}
