/*
 * Runs the client against an in-process simulator on the loopback address and checks both sides:
 * what the calls return or throw, and the raw frames and device memory the simulator holds
 * afterwards. Reads are seeded through the simulator and writes are verified by looking into it,
 * so a matching encode and decode mistake in the client cannot hide. The later tests cover
 * failures: an end code leaves the connection usable, while a lost or silent peer closes it and
 * requires a new connect.
 */
#include "protocols/mc_client.h"

#include <gtest/gtest.h>

#include "peers/mc_simulator.h"

using namespace velquor::protocols;
using velquor::test::Bytes;
using velquor::test::McSimulator;
using velquor::test::le16;

namespace {

class McClientTest : public ::testing::Test {
protected:
    McClientTest() : client("127.0.0.1", sim.port()) { client.connect(); }
    // Must stay declared before client: members are built in declaration order, so the port exists
    // when client is constructed, and client is destroyed first.
    McSimulator sim;
    McClient client;
};

}  // namespace

TEST_F(McClientTest, WordReadFrameIsTheQlBinary3EFrame) {
    sim.set_word(McSimulator::D, 100, 0x1234);
    sim.set_word(McSimulator::D, 101, 0xFFFF);
    EXPECT_EQ(client.batch_read_words("D", 100, 2), (std::vector<std::uint16_t>{0x1234, 0xFFFF}));
    // Multi-byte fields are little-endian. The length counts what follows it: timer 2, command and
    // subcommand 4, head device 4, points 2, giving 12.
    const Bytes expected = {0x50, 0x00, 0x00, 0xFF, 0xFF, 0x03, 0x00,  // subheader, network, PC, I/O, station
                            0x0C, 0x00,                                // request data length 12
                            0x10, 0x00,                                // monitoring timer
                            0x01, 0x04, 0x00, 0x00,                    // batch read, word units
                            0x64, 0x00, 0x00, 0xA8,                    // D100
                            0x02, 0x00};                               // 2 points
    ASSERT_EQ(sim.requests().size(), 1u);
    EXPECT_EQ(sim.requests()[0], expected);
}

TEST_F(McClientTest, BitsTravelTwoPerByteFirstInTheHighNibble) {
    client.batch_write_bits("M", 10, {1, 0, 1});
    EXPECT_TRUE(sim.bit(McSimulator::M, 10));
    EXPECT_FALSE(sim.bit(McSimulator::M, 11));
    EXPECT_TRUE(sim.bit(McSimulator::M, 12));
    const Bytes frame = sim.requests().back();
    // 21 bytes up to and including the point count, then three bits packed into two bytes. M10=1
    // and M11=0 give 0x10; M12=1 gives 0x10 again, its unused low nibble being zero.
    ASSERT_EQ(frame.size(), 23u);
    EXPECT_EQ(le16(frame, 11), 0x1401);
    EXPECT_EQ(le16(frame, 13), 0x0001);
    EXPECT_EQ(frame[21], 0x10);
    EXPECT_EQ(frame[22], 0x10);
    EXPECT_EQ(client.batch_read_bits("M", 10, 3), (std::vector<std::uint8_t>{1, 0, 1}));
}

TEST_F(McClientTest, WordWriteAndHexadecimalHeadTexts) {
    // W numbers are hexadecimal, so the word after 1F lands at 0x20.
    client.batch_write_words("W1F", {7, 0xBEEF});
    EXPECT_EQ(sim.word(McSimulator::W, 0x1F), 7);
    EXPECT_EQ(sim.word(McSimulator::W, 0x20), 0xBEEF);
    sim.set_bit(McSimulator::X, 0x1F, true);
    EXPECT_EQ(client.batch_read_bits("X01F", 1), (std::vector<std::uint8_t>{1}));
    EXPECT_EQ(client.batch_read_words("D100", 1), (std::vector<std::uint16_t>{0}));
}

TEST(McClientHead, ParsesInTheTableBaseLongestNameFirst) {
    struct Case {
        const char* text;
        const char* device;
        std::uint32_t number;
    };
    for (const Case& c : {Case{"D100", "D", 100}, Case{"X01F", "X", 31}, Case{"SB10", "SB", 16}, Case{"SW0A", "SW", 10},
                          Case{"ZR100", "ZR", 100}, Case{"STS3", "STS", 3}, Case{"SD9", "SD", 9}}) {
        const auto [d, n] = McClient::parse_head(c.text);
        EXPECT_EQ(d->name, c.device) << c.text;
        EXPECT_EQ(n, c.number) << c.text;
    }
    // Unknown device, missing number, hex digit in a decimal device, negative number, empty text.
    for (const char* bad : {"Q1", "D", "D1F", "M-1", ""}) EXPECT_THROW(McClient::parse_head(bad), McError) << bad;
}

TEST_F(McClientTest, EndCodeBecomesAnEndCodeErrorAndTheConnectionStaysUsable) {
    try {
        // 0x8000 passes the client's own checks, so the refusal comes from the simulator as an end
        // code.
        client.batch_read_words("D", 0x8000, 1);
        FAIL() << "expected an end-code error";
    } catch (const McEndCodeError& e) {
        EXPECT_EQ(e.end_code(), McSimulator::END_RANGE_ERROR);
        EXPECT_NE(std::string(e.what()).find("C056"), std::string::npos);
    }
    EXPECT_TRUE(client.is_connected());
    sim.set_word(McSimulator::D, 0, 5);
    EXPECT_EQ(client.batch_read_words("D", 0, 1)[0], 5);
}

TEST_F(McClientTest, PeerCloseAndSilenceAreConnectionErrors) {
    // A TCP connect can finish before the peer accepts it, so without this wait there might be
    // nothing to drop.
    ASSERT_TRUE(sim.wait_for_connections(1));
    sim.drop_connections();
    try {
        client.batch_read_words("D", 0, 1);
        FAIL() << "expected a connection error";
    } catch (const McConnectionError& e) {
        // Either the close is seen while reading the reply, or the send already fails.
        SUCCEED() << e.what();
    }
    EXPECT_FALSE(client.is_connected());

    client.connect();
    sim.set_silent(true);
    client.set_timeout(std::chrono::milliseconds(200));
    EXPECT_THROW(client.batch_read_words("D", 0, 1), McConnectionError);
    EXPECT_FALSE(client.is_connected());
}

TEST(McClientConnect, RefusedPortIsAConnectionError) {
    std::uint16_t port;
    {
        // Leaving the scope destroys the simulator, which leaves a port number with no listener
        // behind it.
        McSimulator gone;
        port = gone.port();
    }
    McClient c("127.0.0.1", port);
    EXPECT_THROW(c.connect(std::chrono::seconds(2)), McConnectionError);
    EXPECT_THROW(c.batch_read_words("D", 0, 1), McConnectionError);
}

TEST(McClientLimits, UnknownDeviceAndPointCountsAreRefusedBeforeSending) {
    McSimulator sim;
    McClient c("127.0.0.1", sim.port());
    c.connect();
    EXPECT_THROW(c.batch_read_words("Q", 0, 1), McError);
    EXPECT_THROW(c.batch_read_words("D", 0, 0), McError);
    EXPECT_THROW(c.batch_read_words("D", 0, McClient::MAX_WORD_POINTS + 1), McError);
    // The head number travels in three bytes, so 0xFFFFFF is the largest that fits.
    EXPECT_THROW(c.batch_read_words("D", 0x1000000, 1), McError);
    EXPECT_TRUE(sim.requests().empty());
}
