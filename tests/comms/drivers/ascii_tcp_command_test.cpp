/*
 * Drives the command port of the text driver against a fake device on loopback and checks when its
 * connection is opened, held and released, how waiting commands queue up, and how replies are cut.
 * A write hands a command to a worker thread, which dials the device, sends the text with the CR
 * terminator and publishes what comes back as CMD_RX. The checks therefore poll with a time limit,
 * and use a fixed pause where they must show that something does not happen. Tests about refusals
 * open the driver first and start a device on the port later or not at all.
 */
#include "comms/drivers/ascii_tcp_driver_command.h"

#include <gtest/gtest.h>

#include "comms/drivers/ascii_tcp_driver.h"
#include "comms/drivers/ascii_tcp_test_support.h"
#include "comms/comms_test_support.h"
#include "support/full_backlog.h"

using namespace velquor;
using namespace velquor::test;
using namespace std::chrono_literals;

namespace {

// A Server-mode device whose commands go to a command port of its own (a fake device listening
// on loopback).
class AsciiTcpCommand : public ::testing::Test {
protected:
    // The watch on CMD_RX is set before connecting, so no reply can be published unseen.
    // Connecting succeeds even with nothing listening on the command port, which the refusal tests
    // rely on. label() gives the right port only after this has run.
    void open(int command_port, double timeout = 2.0) {
        cmd_port = command_port;
        const Json settings = {{"host", "127.0.0.1"}, {"port", free_tcp_port()}, {"timeout", timeout},
                               {"terminator", "CR"}, {"mode", "server"}, {"command_port", command_port}};
        replies.watch(driver, "ATCP:CMD_RX");
        ASSERT_TRUE(driver.connect(settings)) << driver.last_error();
    }
    std::string label() const { return "127.0.0.1:" + std::to_string(cmd_port); }

    int cmd_port = 0;
    LogCapture log;
    // Declared before the driver: its threads use them until the driver is gone.
    ManualClock clock;
    Published replies;
    AsciiTcpDriver driver;
};

}  // namespace

TEST_F(AsciiTcpCommand, OnHoldsTheConnectionUntilOffThenReleasesAfterTheReply) {
    ListeningDevice device;
    open(device.port());
    driver.write_tag("ATCP:LON|LOFF", true);
    ASSERT_TRUE(wait_until([&] { return device.received() == "LON\r"; }));
    device.send("OK\r");
    ASSERT_TRUE(wait_until([&] { return driver.read_tag("CMD_RX") == Json("OK"); }));
    EXPECT_EQ(driver.read_tag("RX"), std::nullopt);  // a reply is never taken for a code
    // A release after a reply comes within 550 ms, the upper bound checked below, so 700 ms of an
    // open connection shows that the answer to LON did not start one.
    std::this_thread::sleep_for(700ms);
    EXPECT_FALSE(device.closed(0));  // latched: no deadline

    // The device must be told what to watch for before the write, or LOFF could arrive without its
    // time being taken. Until then seen_at gives the empty time point that the wait compares with.
    device.watch_for("LOFF\r");
    driver.write_tag("ATCP:LON|LOFF", false);
    ASSERT_TRUE(wait_until([&] { return device.seen_at("LOFF\r") != std::chrono::steady_clock::time_point{}; }));
    device.send("DONE\r");
    ASSERT_TRUE(wait_until([&] { return device.closed(0); }));
    // Measured from LOFF reaching the device, so the span also contains the short wait before DONE
    // is sent.
    const auto held = device.closed_at(0) - device.seen_at("LOFF\r");
    EXPECT_GE(held, 250ms);
    EXPECT_LE(held, 550ms);
    EXPECT_EQ(replies.values("ATCP:CMD_RX"), (std::vector<Json>{"OK", "DONE"}));
    // A single connection over the whole test means LOFF went out on the one LON had opened.
    EXPECT_EQ(device.connections(), 1u);
    EXPECT_EQ(log.count("velquor.comms.AsciiTcpDriver", "INFO", "command port " + label() + ": sent 'LON'"), 1);
    EXPECT_EQ(log.count("velquor.comms.AsciiTcpDriver", "INFO", "command port " + label() + ": sent 'LOFF'"), 1);
}

// Traced on the manual clock: the first command goes at 0 s and the second at 5 s, which puts the
// release at 15 s. At 14.8 s the connection must still be open, though the first command's own 10
// s are long over, and at 15.1 s it must close.
TEST_F(AsciiTcpCommand, IdleCommandsShareOneConnectionUntilTenQuietSeconds) {
    ListeningDevice device;
    driver.set_clock(clock.fn());
    open(device.port());
    driver.write_tag("TRIG", 1);
    ASSERT_TRUE(wait_until([&] { return device.received() == "TRIG\r"; }));
    clock.advance(5.0);
    driver.write_tag("TRIG", 1);  // moves the release to 10 s after itself
    ASSERT_TRUE(wait_until([&] { return device.received() == "TRIG\rTRIG\r"; }));
    clock.advance(9.8);
    // The manual clock stands still by itself, so this real pause gives the worker the chance to
    // close too early.
    std::this_thread::sleep_for(300ms);
    EXPECT_FALSE(device.closed(0));
    clock.advance(0.3);
    ASSERT_TRUE(wait_until([&] { return device.closed(0); }, 1000ms));
    EXPECT_EQ(device.connections(), 1u);
    driver.write_tag("TRIG", 0);  // false: a plain command sends nothing
    std::this_thread::sleep_for(200ms);
    EXPECT_EQ(device.connections(), 1u);
}

TEST_F(AsciiTcpCommand, SeventeenthWaitingCommandIsDroppedAndNamed) {
    const int port = free_tcp_port();  // refused until the device starts
    open(port);
    driver.write_tag("TX", "FIRST");
    // FIRST has to be out of the queue by now. Were it still waiting, it would take one of the 16
    // places and C16 would be dropped instead of C17.
    std::this_thread::sleep_for(150ms);  // the worker has taken it and is between refused attempts
    for (int i = 1; i <= 16; ++i) driver.write_tag("TX", "C" + std::to_string(i));
    EXPECT_EQ(driver.last_error(), "");
    driver.write_tag("TX", "C17");
    EXPECT_EQ(driver.last_error(),
              "command port " + label() + ": 16 commands already waiting -- dropped (is the device reachable?)");
    EXPECT_EQ(log.count("velquor.comms.AsciiTcpDriver", "INFO", "dropped 'C17'"), 1);
    // The device appears while the worker is still retrying. The search below asks for C1 to C16
    // in order and without gaps, and leaves open whether FIRST arrived before them.
    ListeningDevice device(port);
    std::string expected;
    for (int i = 1; i <= 16; ++i) expected += "C" + std::to_string(i) + "\r";
    ASSERT_TRUE(wait_until([&] { return device.all_received().find(expected) != std::string::npos; }, 8000ms))
        << device.all_received();
    std::this_thread::sleep_for(200ms);
    EXPECT_EQ(device.all_received().find("C17"), std::string::npos);
}

TEST_F(AsciiTcpCommand, RefusedThreeTimesThenTheHoldingProgramIsNamed) {
    const int port = free_tcp_port();
    open(port);
    const auto t0 = std::chrono::steady_clock::now();
    driver.write_tag("LON", true);
    ASSERT_TRUE(wait_until([&] { return !driver.last_error().empty(); }));
    // Attempts fall at about 0, 0.3 and 0.6 s. Giving up after the second would report at about
    // 0.3 s and fail this bound, which leaves 50 ms for timing.
    EXPECT_GE(std::chrono::steady_clock::now() - t0, 550ms);  // two pauses of 0.3 s
    EXPECT_EQ(driver.last_error(),
              "command port " + label() +
                  ": refused -- the device's command port only accepts one connection and another program (a second "
                  "HMI/Runtime, the Dev Tool, or a vendor tool) is holding it -- close that program; power-cycle the "
                  "device if none is running");
}

TEST_F(AsciiTcpCommand, NoAnswerWaitsAtLeastThreeSeconds) {
    FullBacklog full;
    // The configured 2 s is below the command port's minimum, so the wait and the message both
    // show 3 s.
    open(full.port(), 2.0);
    const auto t0 = std::chrono::steady_clock::now();
    driver.write_tag("LON", true);
    ASSERT_TRUE(wait_until([&] { return !driver.last_error().empty(); }, 6000ms));
    EXPECT_GE(std::chrono::steady_clock::now() - t0, 2900ms);
    EXPECT_EQ(driver.last_error(), "command port " + label() +
                                       ": no answer within 3s -- device off, wrong IP, or blocked by the network/firewall");
}

TEST_F(AsciiTcpCommand, RepliesAreCutJoinedAndTheLastOneShownOnClose) {
    ListeningDevice device;
    open(device.port());
    // A held pair is used so that the connection stays open through the pauses between the pieces.
    driver.write_tag("LON|LOFF", true);
    ASSERT_TRUE(wait_until([&] { return device.received() == "LON\r"; }));
    device.send("A\rB\r");
    device.send("PA");
    // The pause makes PA and RT arrive in separate receives, so PART proves that the remainder is
    // kept and joined.
    std::this_thread::sleep_for(250ms);
    device.send("RT\r");
    ASSERT_TRUE(wait_until([&] { return replies.count("ATCP:CMD_RX") == 3; }));
    device.send("OK");
    std::this_thread::sleep_for(250ms);
    device.drop();  // the device closes with "OK" unterminated
    ASSERT_TRUE(wait_until([&] { return replies.count("ATCP:CMD_RX") == 4; }));
    EXPECT_EQ(replies.values("ATCP:CMD_RX"), (std::vector<Json>{"A", "B", "PART", "OK"}));
    EXPECT_EQ(driver.last_error(), "");

    // Only line breaks left over: nothing to show.
    driver.write_tag("LON|LOFF", true);
    ASSERT_TRUE(wait_until([&] { return device.connections() == 2 && device.received() == "LON\r"; }));
    device.send("\n\n");
    std::this_thread::sleep_for(250ms);
    device.drop();
    // An unwanted reply cannot be waited for, so the count is read again after a pause and must
    // still be 4.
    std::this_thread::sleep_for(300ms);
    EXPECT_EQ(replies.count("ATCP:CMD_RX"), 4u);

    // A reply that never ends is cut at the limit, and the cut is reported.
    driver.write_tag("LON|LOFF", true);
    ASSERT_TRUE(wait_until([&] { return device.connections() == 3 && device.received() == "LON\r"; }));
    // 9000 bytes pass the limit of 8192, and the value published is all 9000 of them, not the
    // first 8192.
    device.send(std::string(9000, 'R'));
    ASSERT_TRUE(wait_until([&] { return replies.count("ATCP:CMD_RX") == 5; }));
    EXPECT_EQ(replies.values("ATCP:CMD_RX").back(), Json(std::string(9000, 'R')));
    EXPECT_NE(driver.last_error().find("reply of more than 8192 bytes without the terminator"), std::string::npos)
        << driver.last_error();
}

TEST_F(AsciiTcpCommand, ConnectionTheDeviceClosedIsOpenedAgainForTheNextCommand) {
    ListeningDevice device;
    open(device.port());
    driver.write_tag("TX", "A");
    ASSERT_TRUE(wait_until([&] { return device.received() == "A\r"; }));
    device.drop();
    // Lets the close reach the driver before B is written. An idle connection closed by the device
    // is no error: B goes out on a second connection, is logged as sent once, and last_error stays
    // empty.
    std::this_thread::sleep_for(300ms);
    driver.write_tag("TX", "B");
    ASSERT_TRUE(wait_until([&] { return device.connections() == 2 && device.received(1) == "B\r"; }));
    EXPECT_EQ(log.count("velquor.comms.AsciiTcpDriver", "INFO", ": sent 'B'"), 1);
    EXPECT_EQ(driver.last_error(), "");
}

// FIRST is with the worker between refused attempts and LATER is still queued when the driver
// disconnects. The device starts listening only afterwards and stays up for 1.2 s, longer than the
// 0.6 s that three attempts take, so a worker still retrying either command would show up as a
// connection.
TEST_F(AsciiTcpCommand, DisconnectSendsNothingStillWaiting) {
    const int port = free_tcp_port();
    open(port);
    driver.write_tag("TX", "FIRST");
    std::this_thread::sleep_for(100ms);
    driver.write_tag("TX", "LATER");
    driver.disconnect();
    ListeningDevice device(port);
    std::this_thread::sleep_for(1200ms);
    EXPECT_EQ(device.connections(), 0u);
}
