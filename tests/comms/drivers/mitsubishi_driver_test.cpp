/*
 * Exercises the Mitsubishi driver from its word codecs up to polling, against a simulated PLC on
 * the local host. The codec tests need no connection. The others connect, set device memory in the
 * simulator, and check both the values returned and the requests received, byte for byte where the
 * layout matters. Failures come back as missing values with the reason in last_error(), so tests
 * read that text straight after the call that set it. Polling tests register their callbacks
 * before polling starts and stop it before checking the final state.
 */
#include "comms/drivers/mitsubishi_driver.h"

#include <gtest/gtest.h>

#include <cmath>
#include <mutex>

#include "comms/comms_test_support.h"
#include "peers/mc_simulator.h"

using namespace velquor;
using velquor::test::Bytes;
using velquor::test::LogCapture;
using velquor::test::McSimulator;
using velquor::test::wait_until;

namespace {

// A 3E binary request frame as the MC protocol defines it (Q/L command layout).
Bytes mc_frame(std::uint16_t command, std::uint16_t sub, std::uint32_t head, std::uint8_t code, std::uint16_t points,
               const Bytes& data = {}) {
    Bytes f = {0x50, 0x00, 0x00, 0xFF, 0xFF, 0x03, 0x00};
    // The length field counts the bytes after itself: two each for the next word, command,
    // subcommand and point count, three for the head and one for the device code, which makes 12.
    // A write of one word adds 2 and gives 14.
    velquor::test::put_le16(f, static_cast<std::uint16_t>(12 + data.size()));
    velquor::test::put_le16(f, 0x0010);
    velquor::test::put_le16(f, command);
    velquor::test::put_le16(f, sub);
    // The head device number goes out as three bytes, lowest first, so bits above the 24th are
    // dropped. For example, 300 (0x12C) is sent as 2C 01 00.
    f.push_back(static_cast<std::uint8_t>(head & 0xFF));
    f.push_back(static_cast<std::uint8_t>((head >> 8) & 0xFF));
    f.push_back(static_cast<std::uint8_t>((head >> 16) & 0xFF));
    f.push_back(code);
    velquor::test::put_le16(f, points);
    f.insert(f.end(), data.begin(), data.end());
    return f;
}

Json settings(const McSimulator& sim, const char* series = "iQ-R (3E)") {
    return {{"host", "127.0.0.1"}, {"port", sim.port()}, {"series", series}};
}

// Collects the values each address was delivered, in order.
struct Deliveries {
    // Guards by_tag, which the driver's callbacks fill while the test thread reads it.
    std::mutex m;
    std::map<std::string, std::vector<Json>> by_tag;
    void subscribe(BaseDriver& d, const std::string& tag) {
        // The tag is captured by value because the callback outlives this call. The object itself
        // is captured by pointer, so it has to exist for as long as the driver may deliver.
        d.subscribe(tag, [this, tag](const Json& v) {
            std::lock_guard lock(m);
            by_tag[tag].push_back(v);
        });
    }
    // Returns a copy made under the lock, so the caller can compare it while deliveries go on. A
    // tag with no deliveries yet gives an empty list.
    std::vector<Json> of(const std::string& tag) {
        std::lock_guard lock(m);
        return by_tag[tag];
    }
};

class MitsubishiDriverTest : public ::testing::Test {
protected:
    void connect(const char* series = "iQ-R (3E)") {
        ASSERT_TRUE(driver.connect(settings(sim, series))) << driver.last_error();
        // Forgets whatever was sent up to this point, so that request counts and indexes in a test
        // start at its own first request.
        sim.clear_requests();
    }
    // Declared before the driver, so it is destroyed after it and the driver is never left without
    // its peer during its own teardown.
    McSimulator sim;
    MitsubishiDriver driver;
};

}  // namespace

TEST(MitsubishiDriverCodecs, WordsDecodeLittleEndian) {
    // The low word comes first: {0, 1} is 1 * 65536. For REAL, 0x3F80 is therefore the upper half
    // of 0x3F800000, which is 1.0, and for LREAL the fourth word carries the sign and exponent.
    EXPECT_EQ(mc_decode_words({5, 0}, "DINT"), 5);
    EXPECT_EQ(mc_decode_words({-2, -1}, "DINT"), -2);
    EXPECT_EQ(mc_decode_words({0, 1}, "DINT"), 65536);
    EXPECT_EQ(mc_decode_words({0, 0x3F80}, "REAL"), 1.0);
    EXPECT_EQ(mc_decode_words({0, 0, 0, 0x3FF8}, "LREAL"), 1.5);
    EXPECT_EQ(mc_decode_words({-7}, "INT"), -7);
    EXPECT_THROW(mc_decode_words({1}, "DINT"), std::invalid_argument);
    // A REAL holds the single-precision value, not the double written.
    const Json r = mc_decode_words(mc_encode_words(0.1, "REAL"), "REAL");
    EXPECT_EQ(r.get<double>(), static_cast<double>(0.1f));
    EXPECT_NE(r.get<double>(), 0.1);

    const MelsecAddress d100f = parse_address("D100.F"), d1000 = parse_address("D100.0");
    // -32768 is the signed form of 0x8000, where bit 15 is the one bit set. This shows that the
    // sign of the word does not disturb the bit test.
    EXPECT_EQ(MitsubishiDriver::_decode(d100f, {-32768}), true);
    EXPECT_EQ(MitsubishiDriver::_decode(d1000, {-32768}), false);
}

TEST(MitsubishiDriverCodecs, EncodersAndTheirRefusals) {
    // Words are returned as signed 16-bit values. 131075 splits into low word 3 and high word 2,
    // and -1 into two words of -1.
    EXPECT_EQ(mc_encode_words(3 + 65536 * 2, "DINT"), (std::vector<int>{3, 2}));
    EXPECT_EQ(mc_encode_words(-1, "DINT"), (std::vector<int>{-1, -1}));
    EXPECT_EQ(mc_encode_words(1.0, "REAL"), (std::vector<int>{0, 0x3F80}));
    // INT keeps the low 16 bits rather than refusing a larger number, so 65535 reads as -1 and
    // 65536 as 0. DINT does have a limit: 2^31, one past its largest value, throws.
    EXPECT_EQ(mc_encode_words(65535, "INT"), (std::vector<int>{-1}));
    EXPECT_EQ(mc_encode_words(-1, "INT"), (std::vector<int>{-1}));
    EXPECT_EQ(mc_encode_words(65536, "INT"), (std::vector<int>{0}));
    // Fractions are cut off toward zero, so -3.9 becomes -3 and not -4. Text is accepted if it is
    // a number once the blanks around it are ignored.
    EXPECT_EQ(mc_encode_words(3.9, "INT"), (std::vector<int>{3}));
    EXPECT_EQ(mc_encode_words(-3.9, "DINT"), (std::vector<int>{-3, -1}));
    EXPECT_EQ(mc_encode_words(" 12 ", "DINT"), (std::vector<int>{12, 0}));
    EXPECT_THROW(mc_encode_words(std::int64_t{1} << 31, "DINT"), std::invalid_argument);
    EXPECT_THROW(mc_encode_words(1e39, "REAL"), std::invalid_argument);
    EXPECT_THROW(mc_encode_words("twelve", "INT"), std::invalid_argument);

    // The first character goes in the low byte, so "AB" is 0x4241. The last byte of the area stays
    // zero: two words hold three characters and the D of "ABCD" is cut, and 11 words hold 21.
    EXPECT_EQ(mc_encode_string("AB", 2), (std::vector<int>{0x4241, 0}));
    EXPECT_EQ(mc_encode_string("ABCD", 2), (std::vector<int>{0x4241, 0x0043}));
    EXPECT_EQ(mc_decode_string(mc_encode_string(std::string(30, 'x'), 11)), std::string(21, 'x'));
    // A character outside ASCII becomes a single question mark even though it takes two bytes in
    // UTF-8, so it uses one place in the PLC's string.
    EXPECT_EQ(mc_decode_string(mc_encode_string("A\xC3\x84" "B", 3)), "A?B");
    EXPECT_EQ(mc_decode_string({0x4241, 0x0043}), "ABC");
    // With no zero byte in the area, decoding runs to its end instead of failing.
    EXPECT_EQ(mc_decode_string({0x4241, 0x4443}), "ABCD");
    // A byte above 0x7F is decoded as U+FFFD, the replacement character, so the result is still
    // valid UTF-8.
    EXPECT_EQ(mc_decode_string({0x00C4}), "\xEF\xBF\xBD");
}

TEST_F(MitsubishiDriverTest, SeriesPickTheXyNumberingAndRefuseUnknownNames) {
    EXPECT_FALSE(driver.connect(settings(sim, "FX3U")));
    EXPECT_EQ(driver.last_error(),
              "connect: PLC series 'FX3U' is not supported -- pick one of iQ-F / FX5 (3E), iQ-R (3E), Q / L (3E)");

    connect("iQ-F / FX5 (3E)");
    // X17 is octal on this series, hence point 15 in both the simulator and the expected frame.
    sim.set_bit(McSimulator::X, 15, true);
    EXPECT_EQ(driver.read_tag("X17"), Json(true));
    ASSERT_EQ(sim.requests().size(), 1u);
    EXPECT_EQ(sim.requests()[0], mc_frame(0x0401, 0x0001, 15, McSimulator::X, 1));

    // The legacy name connects as iQ-R: hexadecimal X numbers, and the address cache is renewed.
    connect("iQ-R / iQ-F (3E)");
    EXPECT_FALSE(driver.xy_octal());
    // The same text was parsed as 15 a moment ago. If that record outlived the reconnect, the
    // request would ask for 15 instead of 0x17, which is 23.
    driver.read_tag("X17");
    EXPECT_EQ(sim.requests().back(), mc_frame(0x0401, 0x0001, 0x17, McSimulator::X, 1));
    // An unknown series leaves a working connection working.
    EXPECT_FALSE(driver.connect(settings(sim, "nope")));
    EXPECT_TRUE(driver.read_tag("X17").has_value());
}

TEST(MitsubishiDriverConnect, NothingListeningIsAFalseResultWithTheReason) {
    std::uint16_t port = 0;
    {
        // The simulator is destroyed at the end of this block, which frees its port. Connecting
        // there then meets no listener.
        McSimulator gone;  // a port that was just free
        port = gone.port();
    }
    MitsubishiDriver driver;
    const auto t0 = std::chrono::steady_clock::now();
    EXPECT_FALSE(driver.connect({{"host", "127.0.0.1"}, {"port", port}, {"series", "Q / L (3E)"}}));
    EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(3));
    // rfind with position 0 tests for a prefix. The rest of the message comes from the system and
    // may differ between platforms.
    EXPECT_EQ(driver.last_error().rfind("connect: ", 0), 0u) << driver.last_error();
    EXPECT_FALSE(driver.read_tag("D0").has_value());
    EXPECT_EQ(driver.read_tags({"D0"}), Json::object());
}

TEST_F(MitsubishiDriverTest, ReadsDecodeEveryTypeAndFailuresAreValues) {
    EXPECT_FALSE(driver.read_tag("D100").has_value());
    EXPECT_EQ(driver.last_error(), "");  // not connected: nothing recorded
    connect();
    // 0xFFFE is -2 as an INT, and with 0xFFFF in the next word it is also -2 as a DINT. Its bit 0
    // is clear and the others are set, which serves the two .bit reads below.
    sim.set_word(McSimulator::D, 100, 0xFFFE);
    sim.set_word(McSimulator::D, 101, 0xFFFF);
    sim.set_word(McSimulator::D, 200, 0x4241);
    sim.set_word(McSimulator::D, 201, 0x0043);
    EXPECT_EQ(driver.read_tag("D100"), Json(-2));
    EXPECT_EQ(driver.read_tag("D100:DINT"), Json(-2));
    EXPECT_EQ(driver.read_tag("D100.1"), Json(true));
    EXPECT_EQ(driver.read_tag("D100.0"), Json(false));
    EXPECT_EQ(driver.read_tag("D200:STRING[6]"), Json("ABC"));
    // STRING[6] asks for 6 / 2 + 1 = 4 words, although the text already ends at the zero byte in
    // D201.
    EXPECT_EQ(sim.requests().back(), mc_frame(0x0401, 0x0000, 200, McSimulator::D, 4));

    EXPECT_FALSE(driver.read_tag("D1F").has_value());
    EXPECT_EQ(driver.last_error(), "read D1F: 'D1F': D device numbers are decimal");
    EXPECT_FALSE(driver.read_tag("D40000").has_value());  // past the simulated CPU's range
    EXPECT_EQ(driver.last_error(), "read D40000: PLC returned MC end code 0xC056");
    EXPECT_TRUE(driver.read_tag("D100").has_value());  // an end code leaves the connection usable
}

TEST_F(MitsubishiDriverTest, WritesPutTheRightFramesOnTheWire) {
    // A write with no link does record an error, unlike a read, because the caller would otherwise
    // take the value as written.
    driver.write_tag("M10", true);  // not connected: nothing sent, and told not written
    EXPECT_EQ(driver.last_error(), "write M10: the link to the device is down -- not written");
    EXPECT_TRUE(sim.requests().empty());
    connect();
    driver.write_tag("M10", true);
    // A bit write of a single point carries its value in the upper half of one byte, so on is 0x10
    // and off is 0x00.
    EXPECT_EQ(sim.requests().back(), mc_frame(0x1401, 0x0001, 10, McSimulator::M, 1, {0x10}));
    driver.write_tag("M10", 0);
    EXPECT_EQ(sim.requests().back(), mc_frame(0x1401, 0x0001, 10, McSimulator::M, 1, {0x00}));
    driver.write_tag("M10", "0");  // a non-empty text is true
    EXPECT_TRUE(sim.bit(McSimulator::M, 10));

    sim.set_word(McSimulator::D, 100, 0xFFF0);
    sim.clear_requests();
    // A single bit of a word is written by reading the word, changing the bit and writing the word
    // back. From 0xFFF0, setting bit 3 gives 0xFFF8, sent as F8 FF. The other fifteen bits must
    // come through unchanged.
    driver.write_tag("D100.3", true);
    ASSERT_EQ(sim.requests().size(), 2u);
    EXPECT_EQ(sim.requests()[0], mc_frame(0x0401, 0x0000, 100, McSimulator::D, 1));
    EXPECT_EQ(sim.requests()[1], mc_frame(0x1401, 0x0000, 100, McSimulator::D, 1, {0xF8, 0xFF}));
    // With bit 15 set the word is negative as a signed value. Clearing F in 0x8001 must leave
    // exactly 1, with no trace of the sign.
    sim.set_word(McSimulator::D, 100, 0x8001);
    driver.write_tag("D100.F", false);
    EXPECT_EQ(sim.word(McSimulator::D, 100), 1);

    driver.write_tag("D300:DINT", 3 + 65536 * 2);
    EXPECT_EQ(sim.requests().back(), mc_frame(0x1401, 0x0000, 300, McSimulator::D, 2, {0x03, 0x00, 0x02, 0x00}));
    // A string write covers the whole area, so a shorter value leaves no tail of the old one.
    for (std::uint32_t i = 0; i < 3; ++i) sim.set_word(McSimulator::D, 400 + i, 0x5858);
    driver.write_tag("D400:STRING[4]", "AB");
    EXPECT_EQ(sim.requests().back(), mc_frame(0x1401, 0x0000, 400, McSimulator::D, 3, {'A', 'B', 0, 0, 0, 0}));

    sim.clear_requests();
    // The address is refused before a frame is built, so the simulator sees nothing.
    driver.write_tag("Q5", 1);
    EXPECT_TRUE(sim.requests().empty());
    EXPECT_EQ(driver.last_error(),
              "write Q5: 'Q5' is not a Mitsubishi device address (e.g. D100, M0, X17, D100:REAL)");
    driver.write_tag("D10:DINT", "x");
    EXPECT_EQ(driver.last_error(), "write D10:DINT: could not convert x to an integer");
}

TEST_F(MitsubishiDriverTest, ThePlcClosingTheSocketIsAnErrorNotZeros) {
    connect();
    sim.set_word(McSimulator::D, 5, 9);
    EXPECT_EQ(driver.read_tag("D5"), Json(9));
    // The simulator closes the open connection, and the next read has to notice it. Neither a zero
    // nor the 9 read before may be returned.
    sim.drop_connections();
    EXPECT_FALSE(driver.read_tag("D5").has_value());
    EXPECT_EQ(driver.last_error(), std::string("read D5: ") + MitsubishiDriver::CLOSED_BY_PLC);
}

TEST_F(MitsubishiDriverTest, ReadPlanGroupsNearbyAddressesOfOneDevice) {
    connect();
    // Neighbours share a block and distant addresses start a new one. D100, D101:DINT and D130
    // span 100 to 130, which is 31 words; D200 lies too far off. The repeated D100 adds no member,
    // so the first block has three. X10 is hexadecimal on the default series, hence start 16.
    const auto plan = driver._build_read_plan({"D100", "D101:DINT", "D130", "D200:REAL", "M0", "M70", "X10", "D100"});
    struct Expect {
        const char* device;
        bool bit;
        std::int64_t start, size;
        std::size_t members;
    };
    const Expect expected[] = {{"D", false, 100, 31, 3}, {"D", false, 200, 2, 1}, {"M", true, 0, 1, 1},
                               {"M", true, 70, 1, 1},   {"X", true, 16, 1, 1}};
    ASSERT_EQ(plan.blocks.size(), 5u);
    for (std::size_t i = 0; i < 5; ++i) {
        EXPECT_EQ(plan.blocks[i].device, expected[i].device) << i;
        EXPECT_EQ(plan.blocks[i].is_bit, expected[i].bit) << i;
        EXPECT_EQ(plan.blocks[i].start, expected[i].start) << i;
        EXPECT_EQ(plan.blocks[i].size, expected[i].size) << i;
        EXPECT_EQ(plan.blocks[i].members.size(), expected[i].members) << i;
    }
    EXPECT_TRUE(plan.singles.empty());

    // A block is at most 480 words long: D0 to D460 fit, D480 opens the next block.
    std::vector<std::string> every20;
    // D0 to D460 span 461 words. Adding D480 would make 481, one more than a block may hold.
    for (int n = 0; n <= 480; n += 20) every20.push_back("D" + std::to_string(n));
    const auto long_plan = driver._build_read_plan(every20);
    ASSERT_EQ(long_plan.blocks.size(), 2u);
    EXPECT_EQ(long_plan.blocks[0].size, 461);
    EXPECT_EQ(long_plan.blocks[1].start, 480);
}

TEST_F(MitsubishiDriverTest, OctalXPointsAreNeighbours) {
    connect("iQ-F / FX5 (3E)");
    // Octal X10 is point 8, right after X7. Read as hexadecimal it would be 16, and the block
    // would be 10 points long instead of 2.
    const auto plan = driver._build_read_plan({"X7", "X10"});
    ASSERT_EQ(plan.blocks.size(), 1u);
    EXPECT_EQ(plan.blocks[0].start, 7);
    EXPECT_EQ(plan.blocks[0].size, 2);
}

TEST_F(MitsubishiDriverTest, InitialReadIsOneRequestPerBlock) {
    connect();
    sim.set_word(McSimulator::D, 100, 7);
    sim.set_word(McSimulator::D, 101, 0);
    sim.set_word(McSimulator::D, 102, 1);
    sim.set_word(McSimulator::D, 131, 0x3F80);
    sim.set_bit(McSimulator::M, 3, true);
    const Json values = driver.read_tags({"D100", "D101:DINT", "D130:REAL", "M3", "M4"});
    EXPECT_EQ(values, Json({{"D100", 7}, {"D101:DINT", 65536}, {"D130:REAL", 1.0}, {"M3", true}, {"M4", false}}));
    ASSERT_EQ(sim.requests().size(), 2u);
    // D130:REAL takes two words, so the block runs from 100 to 131 and asks for 32. The registers
    // between the tags are read along with them, which costs less than further requests.
    EXPECT_EQ(sim.requests()[0], mc_frame(0x0401, 0x0000, 100, McSimulator::D, 32));
    EXPECT_EQ(sim.requests()[1], mc_frame(0x0401, 0x0001, 3, McSimulator::M, 2));
}

TEST_F(MitsubishiDriverTest, ARefusedBlockFallsBackToSingleReads) {
    connect();
    sim.set_word(McSimulator::D, 32760, 11);
    sim.set_word(McSimulator::D, 10, 12);
    // D32767:DINT reaches past the simulated CPU's last register: its block is refused.
    const Json first = driver.read_tags({"D32760", "D32767:DINT", "D10"});
    // D10 is far away and keeps its own block. D32760 shared the refused block, but succeeds when
    // read alone, so one bad address does not cost its neighbours their values.
    EXPECT_EQ(first, Json({{"D10", 12}, {"D32760", 11}}));
    EXPECT_EQ(driver.last_error(), "poll cycle (D32767:DINT): PLC returned MC end code 0xC056");
    // The refusal is remembered: both members of that block are now planned as single reads,
    // including D32760, which is readable. This keeps later passes from sending a block already
    // known to fail.
    const auto plan = driver._build_read_plan({"D32760", "D32767:DINT", "D10"});
    ASSERT_EQ(plan.blocks.size(), 1u);
    EXPECT_EQ(plan.blocks[0].start, 10);
    EXPECT_EQ(plan.singles, (std::vector<std::string>{"D32760", "D32767:DINT"}));
    // A new connection batches everything again.
    connect();
    EXPECT_TRUE(driver._build_read_plan({"D32760", "D32767:DINT"}).singles.empty());
}

TEST_F(MitsubishiDriverTest, PollingDeliversChangesOnly) {
    connect();
    Deliveries got;
    got.subscribe(driver, "D1");
    got.subscribe(driver, "M1");
    sim.set_word(McSimulator::D, 1, 5);
    driver.start_polling({"D1", "M1"}, 20);
    ASSERT_TRUE(wait_until([&] { return got.of("M1").size() == 1 && got.of("D1").size() == 1; }));
    // At 20 ms per pass this leaves room for several passes, enough for a repeated delivery to
    // show.
    std::this_thread::sleep_for(std::chrono::milliseconds(150));
    EXPECT_EQ(got.of("D1"), (std::vector<Json>{5}));  // unchanged values are not delivered again
    sim.set_word(McSimulator::D, 1, 6);
    ASSERT_TRUE(wait_until([&] { return got.of("D1").size() == 2; }));
    // After a write the next pass delivers the PLC's value even when it did not change.
    driver.write_tag("D1", 6);
    ASSERT_TRUE(wait_until([&] { return got.of("D1").size() == 3; }));
    EXPECT_EQ(got.of("D1"), (std::vector<Json>{5, 6, 6}));
    EXPECT_EQ(driver.consecutive_failed_cycles(), 0);
    EXPECT_TRUE(driver.has_answered());
    driver.stop_polling();
    EXPECT_FALSE(driver.poll_thread_alive());
}

TEST_F(MitsubishiDriverTest, PassesWithNothingServableAreNotFailures) {
    connect();
    LogCapture log;
    // Neither name is a device address, so a pass has nothing to request. If such a pass counted
    // as failed, a healthy link would be shown down because of its tag list.
    driver.start_polling({"Recipe.Speed", "Motor_1_Run"}, 10);
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    driver.stop_polling();
    EXPECT_EQ(driver.consecutive_failed_cycles(), 0);
    EXPECT_TRUE(driver.is_connected());
    EXPECT_EQ(driver.last_error(),
              "2 tag(s) have no Mitsubishi device address (D100, M0, ...) and are not read from the PLC: Recipe.Speed, "
              "Motor_1_Run -- assign a device in the tag's PLC Address, or mark the tag Internal");
    // Many passes run in 200 ms, yet the warning is logged once.
    EXPECT_EQ(log.count("velquor.comms.MitsubishiDriver", "WARNING", "have no Mitsubishi device address"), 1);

    std::vector<std::string> many;
    for (int i = 0; i < 8; ++i) many.push_back("Tag" + std::to_string(i));
    // The message lists the first five names and counts the rest: 8 - 5 = 3 more. This keeps it
    // readable for a large tag list.
    driver._build_read_plan(many);
    EXPECT_NE(driver.last_error().find(": Tag0, Tag1, Tag2, Tag3, Tag4 ... (+3 more) -- assign"), std::string::npos);
}

TEST_F(MitsubishiDriverTest, ADeadPlcFailsEachPassOnceAndLogsOnce) {
    connect();
    LogCapture log;
    std::mutex m;
    std::string shown;  // what the link was shown, in order
    int downs = 0;
    // The lock is needed because the callback runs while polling is under way and writes locals
    // that the test reads later.
    driver.set_connection_status_callback([&](bool up) {
        std::lock_guard lock(m);
        shown += up ? "up " : "down ";
        downs += up ? 0 : 1;
    });
    // The five tags lie too far apart to share blocks, so a pass that went on after a loss would
    // fail five times over.
    driver.start_polling({"D1", "D500", "M1", "M900", "X1"}, 10);
    ASSERT_TRUE(wait_until([&] { return driver.has_answered(); }));
    sim.stop();  // the PLC goes away: listener and connection closed
    ASSERT_TRUE(wait_until([&] { return driver.consecutive_failed_cycles() >= 3; }, std::chrono::seconds(10)));
    driver.stop_polling();
    // One request per pass (the first block) and no flood of the log.
    EXPECT_LE(log.count("velquor.comms.MitsubishiDriver", "WARNING", "poll cycle"), 2);
    // The message names the first address of the block that failed, with dots for the others.
    EXPECT_EQ(driver.last_error().rfind("poll cycle (D1 ...): ", 0), 0u) << driver.last_error();
    std::lock_guard lock(m);
    EXPECT_EQ(downs, 1) << shown;  // a link that is gone is shown down at once, and once
}

// The PLC goes away after the first request of a pass has been answered: the values read before
// the loss do not show the link up again, so it is shown down once and stays down.
TEST_F(MitsubishiDriverTest, APlcLostInTheMiddleOfAPassIsShownDownOnceAndNotBackUp) {
    connect();
    std::mutex m;
    std::string shown;
    driver.set_connection_status_callback([&](bool up) {
        std::lock_guard lock(m);
        shown += up ? "up " : "down ";
    });
    // One request is answered, so the D1 block yields a value before the D500 block fails within
    // the same pass.
    sim.go_away_after(1);
    driver.start_polling({"D1", "D500", "M1", "M900", "X1"}, 10);
    ASSERT_TRUE(wait_until([&] { return driver.consecutive_failed_cycles() >= 3; }, std::chrono::seconds(10)));
    driver.stop_polling();
    std::lock_guard lock(m);
    // The callback was set after connecting, so the first connection is not in the text. An "up"
    // here could come from the values read before the loss or from a later pass.
    EXPECT_EQ(shown, "down ");
    EXPECT_FALSE(driver.is_connected());
}

TEST(MitsubishiDriverRegistry, IsBuiltByProtocol) {
    // The driver is found by its protocol name in the global registry, so this also fails if the
    // registration is not linked into the program.
    auto d = DriverRegistry::global().create("mitsubishi");
    ASSERT_TRUE(d);
    EXPECT_EQ(d->driver_class_name(), "MitsubishiDriver");
    EXPECT_EQ(d->default_poll_interval_ms(), 500);
}
