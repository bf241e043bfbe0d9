// The driver against an independent device written in Python (tests/peers/ascii_device.py).
#include <gtest/gtest.h>

#include <sstream>

#include "comms/drivers/ascii_tcp_driver.h"
#include "comms/drivers/ascii_tcp_test_support.h"
#include "comms/comms_test_support.h"
#include "peers/modbus_peer.h"

using namespace velquor;
using namespace velquor::test;
using namespace std::chrono_literals;

namespace {

// Two tests start the script as a child process and talk to it over loopback. In the first the
// driver dials the device's data and command ports; in the second two server-mode drivers share
// one port and the device dials in. What the driver shows in its tags is checked against the event
// lines the peer reports, which next_event takes in order.
std::string device_script() { return std::string(VELQUOR_SOURCE_DIR) + "/tests/peers/ascii_device.py"; }

// The next line of the peer that is not "SENT".
std::string next_event(PeerProcess& peer, std::chrono::milliseconds timeout = 5000ms) {
    // The timeout applies to each line, so every skipped SENT starts a new wait.
    for (;;) {
        const auto line = peer.read_line(timeout);
        if (!line) return "(nothing)";
        if (*line != "SENT") return *line;
    }
}

}  // namespace

TEST(AsciiTcpPeer, ReaderWithCommandPortAgainstThePythonDevice) {
    PeerProcess peer({VELQUOR_PYTHON, device_script(), "listen"});
    const auto ready = peer.read_line(10000ms);
    ASSERT_TRUE(ready && ready->rfind("READY ", 0) == 0);
    // Skips the six characters of "READY ": "READY 5001 5002" gives data port 5001 and command
    // port 5002.
    std::istringstream ports(ready->substr(6));
    int data_port = 0, cmd_port = 0;
    ports >> data_port >> cmd_port;

    Published seen;
    AsciiTcpDriver driver;
    // Subscribed before connecting, so the exact list of replies checked at the end can't miss an
    // early one.
    seen.watch(driver, "ATCP:CMD_RX");
    ASSERT_TRUE(driver.connect({{"host", "127.0.0.1"}, {"port", data_port}, {"command_port", cmd_port}}))
        << driver.last_error();
    ASSERT_TRUE(wait_until([&] { return driver.read_tag("LINK") == Json(true); }));
    peer.write_line("send CODE-4711");
    ASSERT_TRUE(wait_until([&] { return driver.read_tag("RX") == Json("CODE-4711"); }));

    driver.write_tag("ATCP:LON|LOFF", true);
    EXPECT_EQ(next_event(peer), "CMD LON");
    ASSERT_TRUE(wait_until([&] { return driver.read_tag("CMD_RX") == Json("OK,LON"); }));
    // The float 3.0 is whole, so the integer format takes it and sends 03.
    driver.write_tag("ATCP:BLOAD,{:02d}", 3.0);
    EXPECT_EQ(next_event(peer), "CMD BLOAD,03");
    driver.write_tag("ATCP:LON|LOFF", false);
    EXPECT_EQ(next_event(peer), "CMD LOFF");
    const auto t0 = std::chrono::steady_clock::now();
    EXPECT_EQ(next_event(peer), "CMDCLOSED");  // released shortly after the OFF half
    EXPECT_LT(std::chrono::steady_clock::now() - t0, 2s);
    ASSERT_TRUE(wait_until([&] { return seen.count("ATCP:CMD_RX") == 3; }));
    EXPECT_EQ(seen.values("ATCP:CMD_RX"), (std::vector<Json>{"OK,LON", "OK,BLOAD,03", "OK,LOFF"}));
    EXPECT_EQ(driver.read_tag("RX"), Json("CODE-4711"));  // replies never reach RX
    driver.disconnect();
}

TEST(AsciiTcpPeer, PythonDeviceDialsTheSharedPort) {
    const int port = free_tcp_port();
    AsciiTcpDriver mine, other;
    ASSERT_TRUE(mine.connect({{"host", "127.0.0.3"}, {"port", port}, {"mode", "server"}}));
    ASSERT_TRUE(other.connect({{"host", "127.0.0.4"}, {"port", port}, {"mode", "server"}}));
    PeerProcess peer({VELQUOR_PYTHON, device_script(), "dial", std::to_string(port), "127.0.0.3", "A-1", "A-2"});
    // Waiting for the count of 2 keeps the next check from seeing A-1.
    ASSERT_TRUE(wait_until([&] { return mine.read_tag("RX_COUNT") == Json(2); }));
    EXPECT_EQ(mine.read_tag("RX"), Json("A-2"));
    EXPECT_EQ(other.read_tag("RX_COUNT"), Json(0));
    mine.disconnect();
    EXPECT_EQ(next_event(peer), "CLOSED");
}
