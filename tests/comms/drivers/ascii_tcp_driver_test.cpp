/*
 * Checks how the text driver turns a byte stream into published lines, how it reports and repairs
 * a lost link, and which settings make a connect fail. In the client tests a fake device sends
 * bytes, the driver's reader thread cuts them at the terminator, and each line that is not blank
 * is published as RX followed by RX_COUNT, while LINK follows the state of the connection. Watches
 * and the report counter are set before connecting, because the reader may call them from then on.
 * The connect tests build their own drivers and look at the error text and at whether a port was
 * left open. The last test asks drivers that were never connected which addresses take no write.
 */
#include "comms/drivers/ascii_tcp_driver.h"

#include <gtest/gtest.h>

#include "comms/drivers/ascii_tcp_driver_listener.h"
#include "comms/drivers/raw_serial_driver.h"
#include "comms/driver_registry.h"
#include "comms/drivers/ascii_tcp_test_support.h"
#include "comms/comms_test_support.h"
#include "support/full_backlog.h"

using namespace velquor;
using namespace velquor::test;
using namespace std::chrono_literals;

namespace {

// Listeners bind loopback only in tests.
class AsciiTcpEnvironment : public ::testing::Environment {
public:
    void SetUp() override { ascii_tcp::Listener::set_bind_address("127.0.0.1"); }
};
// The variable exists so that the registration runs during static initialisation, before any test.
// GoogleTest takes ownership of the object and deletes it, and its SetUp holds for every test in
// the same program.
const auto* const environment = ::testing::AddGlobalTestEnvironment(new AsciiTcpEnvironment);

Json client_settings(int port, const std::string& terminator = "CR") {
    return {{"host", "127.0.0.1"}, {"port", port}, {"timeout", 2.0}, {"terminator", terminator}, {"mode", "client"},
            {"command_port", 0}};
}

Json server_settings(int port, const std::string& host, int command_port = 0) {
    return {{"host", host}, {"port", port}, {"timeout", 2.0}, {"terminator", "CR"}, {"mode", "server"},
            {"command_port", command_port}};
}

// A Client-mode driver connected to a listening fake device, with RX, RX_COUNT and LINK watched.
class AsciiTcpClient : public ::testing::Test {
protected:
    // The watches come before the connect so that the first LINK value, true, is recorded; several
    // tests count on it as the first event. The wait at the end is needed because a connect can
    // succeed before the fake device has accepted it, and a send before that would have no
    // connection to go to.
    void open(const std::string& terminator = "CR") {
        seen.watch(driver, "ATCP:RX");
        seen.watch(driver, "ATCP:RX_COUNT");
        seen.watch(driver, "ATCP:LINK");
        ASSERT_TRUE(driver.connect(client_settings(device.port(), terminator))) << driver.last_error();
        ASSERT_TRUE(wait_until([&] { return device.connections() == 1; }));
    }
    // Waits on the count and not on the text, since a repeated code leaves RX unchanged but still
    // raises RX_COUNT.
    bool wait_count(std::int64_t n) {
        return wait_until([&] { return driver.read_tag("RX_COUNT") == Json(n); });
    }

    // Counts the driver's link reports into the fixture's counters.
    void count_reports() {
        // The first successful connect is not reported here, only later changes. A test that calls
        // this before open() thus still has both counters at 0 until the link is lost.
        driver.set_connection_status_callback([this](bool up) { ++(up ? ups : downs); });
    }

    // Declared before the driver: its reader calls into them until the driver is gone.
    std::atomic<int> downs{0}, ups{0};
    Published seen;
    Published other;
    ListeningDevice device;
    AsciiTcpDriver driver;
};

}  // namespace

TEST_F(AsciiTcpClient, CutsLinesAndPublishesThemInOrder) {
    open();
    EXPECT_TRUE(driver.is_connected());
    EXPECT_TRUE(driver.has_answered());
    EXPECT_TRUE(driver.poll_thread_alive());
    EXPECT_EQ(driver.read_tag("ATCP:LINK"), Json(true));
    EXPECT_EQ(driver.read_tag("RX"), std::nullopt);

    device.send("A1\rB2\r");         // two lines in one receive
    device.send("SPL");              // one line over two receives
    // Keeps the two halves of SPLIT in separate receives.
    std::this_thread::sleep_for(50ms);
    device.send("IT\r\n \t\r\r");    // CR LF under CR: the LF is trimmed away; blank lines count nothing
    device.send("B2\r");             // the same code twice still counts
    // The byte E9 alone is not valid UTF-8, so it is published as the replacement character, the
    // three bytes EF BF BD.
    device.send("caf\xE9\r");
    ASSERT_TRUE(wait_count(5));
    // Eight terminators were sent but five lines count: the LF, space and tab after SPLIT trim to
    // a blank line, and the next CR ends an empty one.
    EXPECT_EQ(seen.values("ATCP:RX"), (std::vector<Json>{"A1", "B2", "SPLIT", "B2", "caf\xEF\xBF\xBD"}));
    EXPECT_EQ(seen.values("ATCP:RX_COUNT"), (std::vector<Json>{1, 2, 3, 4, 5}));
    // RX then RX_COUNT for each line.
    const auto events = seen.events();
    // Event 0 is LINK from the connect, so the first line's pair is at 1 and 2.
    ASSERT_GE(events.size(), 3u);
    EXPECT_EQ(events[1].first, "ATCP:RX");
    EXPECT_EQ(events[2].first, "ATCP:RX_COUNT");
    // Any case and with or without the prefix.
    EXPECT_EQ(driver.read_tag("atcp:rx"), Json("caf\xEF\xBF\xBD"));
    EXPECT_EQ(driver.read_tag(" RX "), Json("caf\xEF\xBF\xBD"));
    // Addresses that send have no value to read back.
    EXPECT_EQ(driver.read_tag("ATCP:TX"), std::nullopt);
    EXPECT_EQ(driver.read_tag("LON|LOFF"), std::nullopt);
    EXPECT_EQ(driver.consecutive_failed_cycles(), 0);
}

TEST_F(AsciiTcpClient, SubscriptionsInAnotherCaseAreServed) {
    other.watch(driver, " atcp:Rx_COUNT ");
    open();
    device.send("X\r");
    ASSERT_TRUE(wait_count(1));
    ASSERT_TRUE(wait_until([&] { return other.count(" atcp:Rx_COUNT ") == 1; }));
    // The value is recorded under the subscriber's own spelling. It is the first one published:
    // the starting count of 0 can be read but is not announced.
    EXPECT_EQ(other.values(" atcp:Rx_COUNT "), std::vector<Json>{1});
}

TEST_F(AsciiTcpClient, UnterminatedRemainderIsPublishedOnlyPastTheLimit) {
    open();
    // The limit is passed only by more than 8192 bytes. At exactly 8192 the driver goes on waiting
    // for a terminator, and the one further byte makes it publish all 8193 as a line.
    device.send(std::string(8192, 'A'));
    std::this_thread::sleep_for(300ms);
    EXPECT_EQ(driver.read_tag("RX_COUNT"), Json(0));  // exactly the limit stays
    device.send("B");
    ASSERT_TRUE(wait_count(1));
    EXPECT_EQ(driver.read_tag("RX"), Json(std::string(8192, 'A') + "B"));
    device.send("C\r");  // the buffer started empty again
    ASSERT_TRUE(wait_count(2));
    EXPECT_EQ(driver.read_tag("RX"), Json("C"));
}

TEST_F(AsciiTcpClient, CrLfTerminatorWithACrDeviceCutsNothingUntilTheLimit) {
    open("CRLF");
    // Each send is 4001 bytes, and a lone CR does not end a line under CRLF. Two sends make 8002
    // bytes, still under the limit; the third makes 12003, which goes out as one line. Trimming
    // takes off the last CR and leaves the two inside, hence 12002.
    for (int i = 0; i < 3; ++i) device.send(std::string(4000, 'x') + "\r");
    ASSERT_TRUE(wait_count(1));
    EXPECT_EQ(driver.read_tag("RX").value().get<std::string>().size(), 3u * 4001 - 1);  // trimmed of its last CR
    device.send("Z\r\n");
    ASSERT_TRUE(wait_count(2));
    EXPECT_EQ(driver.read_tag("RX"), Json("Z"));
}

TEST_F(AsciiTcpClient, PausedLinesAreCountedAndRepublishedOnResume) {
    open();
    // Drops the LINK event of the connect so that the lists below can be compared exactly.
    seen.clear();
    driver.stop_polling();
    device.send("P1\rP2\r");
    ASSERT_TRUE(wait_count(2));
    EXPECT_TRUE(seen.events().empty());
    // Stopping pauses the publishing, not the reading. Resuming publishes the present state before
    // the call returns, so no wait is needed: LINK, RX and RX_COUNT all come, though the list
    // names only RX, and P1 is not replayed because P2 has replaced it.
    driver.start_polling({"ATCP:RX"}, 500);
    EXPECT_EQ(seen.events(), (std::vector<std::pair<std::string, Json>>{
                                 {"ATCP:LINK", true}, {"ATCP:RX", "P2"}, {"ATCP:RX_COUNT", 2}}));
}

TEST_F(AsciiTcpClient, DeviceClosingShowsTheDriverDownOnceAndItDialsAgain) {
    count_reports();
    open();
    device.drop();
    // Down once, then back on the connection it opened again by itself, on the same reader.
    ASSERT_TRUE(wait_until([&] { return device.connections() == 2 && ups.load() == 1; }));
    EXPECT_EQ(downs.load(), 1);
    EXPECT_TRUE(driver.is_connected());
    EXPECT_TRUE(driver.poll_thread_alive());
    EXPECT_TRUE(driver.reopens_link());
    // The reason for the loss stays readable after the link is back.
    EXPECT_EQ(driver.last_error(), "device closed the connection");
    EXPECT_EQ(seen.values("ATCP:LINK"), (std::vector<Json>{true, false, true}));
    device.send("AGAIN\r");
    ASSERT_TRUE(wait_until([&] { return driver.read_tag("RX") == Json("AGAIN"); }));
}

TEST_F(AsciiTcpClient, ADeviceAwayIsDialedUntilItIsBack) {
    count_reports();
    // This test needs a device that can vanish and come back on the same port, so it uses its own
    // in place of the fixture's.
    auto away = std::make_unique<ListeningDevice>(free_tcp_port());
    const int port = away->port();
    ASSERT_TRUE(driver.connect(client_settings(port))) << driver.last_error();
    ASSERT_TRUE(wait_until([&] { return away->connections() == 1; }));
    // Destroying the device ends the connection and also stops the listening, so the new attempts
    // are refused until another device takes the port.
    away.reset();
    ASSERT_TRUE(wait_until([&] { return !driver.is_connected(); }));
    // Refused meanwhile: logged once per reason, not at every attempt.
    ASSERT_TRUE(wait_until([&] { return driver.last_error() == "connect 127.0.0.1:" + std::to_string(port) + ": Connection refused"; }));
    EXPECT_EQ(ups.load(), 0);
    // A returned value is the reason the write failed; an empty result means it was accepted.
    EXPECT_NE(driver.write_checked("ATCP:TX", "x"), std::nullopt);
    ListeningDevice back(port);
    ASSERT_TRUE(wait_until([&] { return back.connections() == 1 && ups.load() == 1; }));
    // The whole absence counts as one loss, however many attempts were refused during it.
    EXPECT_EQ(downs.load(), 1);
    // A write is refused only while the link is down.
    EXPECT_EQ(driver.write_checked("ATCP:TX", "x"), std::nullopt);
}

TEST_F(AsciiTcpClient, ResetConnectionIsAReadError) {
    count_reports();
    open();
    // A reset makes the driver's read fail, where an orderly close ends the stream. The error text
    // differs, but the single report and the new dial are the same as after a close.
    device.reset();
    ASSERT_TRUE(wait_until([&] { return downs.load() == 1 && device.connections() == 2; }));
    EXPECT_EQ(driver.last_error(), "read: Connection reset by peer");
    EXPECT_EQ(seen.values("ATCP:LINK"), (std::vector<Json>{true, false, true}));
}

TEST_F(AsciiTcpClient, DisconnectStopsTheReaderWithoutAReport) {
    count_reports();
    open();
    driver.disconnect();
    ASSERT_TRUE(wait_until([&] { return device.closed(0); }));
    // Waited for and not checked at once, so the test does not depend on the reader having ended
    // when disconnect() returns.
    ASSERT_TRUE(wait_until([&] { return !driver.poll_thread_alive(); }));
    // A disconnect asked for by the caller is not a lost link: it raises neither counter and
    // leaves no error.
    EXPECT_EQ(downs.load() + ups.load(), 0);
    EXPECT_EQ(driver.last_error(), "");
    driver.disconnect();  // twice is fine
}

TEST(AsciiTcpConnect, FailuresOfClientModeNameTheTarget) {
    const int port = free_tcp_port();
    {
        AsciiTcpDriver driver;
        EXPECT_FALSE(driver.connect(client_settings(port)));
        // Only the start of the message is compared, since the rest is the system's reason. rfind
        // from position 0 returns 0 just when the text begins with the target.
        EXPECT_EQ(driver.last_error().rfind("connect 127.0.0.1:" + std::to_string(port) + ": ", 0), 0u)
            << driver.last_error();
        EXPECT_FALSE(driver.poll_thread_alive());
    }
    {
        AsciiTcpDriver driver;
        // Stands in for name lookup, so the failure does not depend on the machine's network.
        driver.set_resolver([](const std::string& host, std::uint16_t) -> std::vector<sockaddr_in> {
            throw protocols::SocketError("Name or service not known: " + host, 0);
        });
        Json s = client_settings(9004);
        // The blanks around the name must be gone from the message, which shows that host is
        // trimmed before it is used.
        s["host"] = "  reader.plant  ";
        EXPECT_FALSE(driver.connect(s));
        EXPECT_EQ(driver.last_error(), "connect reader.plant:9004: Name or service not known: reader.plant");
    }
    {
        // This target neither accepts nor refuses, so the connect can end only by its time limit.
        FullBacklog full;
        AsciiTcpDriver driver;
        Json s = client_settings(full.port());
        s["timeout"] = 0.3;
        EXPECT_FALSE(driver.connect(s));
        EXPECT_EQ(driver.last_error(), "connect 127.0.0.1:" + std::to_string(full.port()) + ": timed out");
    }
}

TEST(AsciiTcpConnect, SettingsThatDoNotConvertRegisterNothing) {
    const int port = free_tcp_port();
    struct Case {
        Json settings;
        std::string error;
    };
    // Each case has one value that cannot be converted, and the error must name that setting. The
    // server cases share one source address and two of them a usable port, so a listener or
    // registration left behind would show in the checks after the loop.
    const std::vector<Case> cases = {
        {{{"host", "127.0.0.2"}, {"port", "abc"}, {"mode", "server"}}, "port"},
        {{{"host", "127.0.0.2"}, {"port", port}, {"mode", "server"}, {"command_port", 9013}, {"timeout", "soon"}},
         "timeout"},
        {{{"host", "127.0.0.2"}, {"port", port}, {"mode", "server"}, {"command_port", "x"}}, "command_port"},
        {{{"host", "127.0.0.1"}, {"port", port}, {"timeout", "x"}}, "timeout"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.settings.dump());
        AsciiTcpDriver driver;
        EXPECT_FALSE(driver.connect(c.settings));
        EXPECT_NE(driver.last_error().find(c.error), std::string::npos) << driver.last_error();
    }
    // Nothing kept the source address: a good device takes it, and nothing listens before it.
    EXPECT_THROW(dial_in(port, "127.0.0.2"), protocols::SocketError);
    AsciiTcpDriver good;
    EXPECT_TRUE(good.connect(server_settings(port, "127.0.0.2"))) << good.last_error();
}

TEST(AsciiTcpConnect, CommandPortNeedsARealHost) {
    // Wildcards and blanks may describe who dials in, but they give no address to send commands
    // to.
    for (const char* host : {"", "0.0.0.0", "*", "  "}) {
        SCOPED_TRACE(host);
        const int port = free_tcp_port();
        AsciiTcpDriver driver;
        EXPECT_FALSE(driver.connect(server_settings(port, host, 9013)));
        EXPECT_EQ(driver.last_error(), "Command Port needs the device's real IP in Device IP");
        // The line port itself was usable, so this shows that the host is checked before any port
        // is opened.
        EXPECT_THROW(dial_in(port), protocols::SocketError);  // nothing opened
    }
}

TEST(AsciiTcpConnect, UnknownTerminatorAndModeFallBack) {
    ListeningDevice device;
    AsciiTcpDriver driver;
    // Both settings are matched by exact letter case. With CRLF in force the text sent below would
    // hold no terminator and the count would stay at 0; with server mode in force the driver would
    // not have dialed the device.
    Json s = client_settings(device.port(), "crlf");  // counts as CR
    s["mode"] = "Server";                             // counts as client
    ASSERT_TRUE(driver.connect(s)) << driver.last_error();
    ASSERT_TRUE(wait_until([&] { return device.connections() == 1; }));
    device.send("ONE\rTWO\r");
    ASSERT_TRUE(wait_until([&] { return driver.read_tag("RX_COUNT") == Json(2); }));
    EXPECT_EQ(driver.read_tag("RX"), Json("TWO"));
}

TEST(AsciiTcpConnect, BuiltByTheRegistry) {
    auto driver = DriverRegistry::global().create("ascii_tcp");
    ASSERT_TRUE(driver);
    EXPECT_EQ(driver->driver_class_name(), "AsciiTcpDriver");
}

// The status addresses a text link reads and never sends (its last line, its count, whether it is
// up, the command port's last answer) are named as taking no write, in any letter case, so that a
// write there is answered not written; the addresses that send are not.
TEST(TextLinkStatusAddresses, AreTheOnlyOnesNamedAsTakingNoWrite) {
    // The answer depends on the address alone, so no connection is needed. The result holds a
    // value when the address takes no write and is empty when it does.
    const velquor::AsciiTcpDriver tcp;
    for (const char* a : {"ATCP:RX", "ATCP:RX_COUNT", "ATCP:LINK", "ATCP:CMD_RX", "atcp:rx", "ATCP:link"})
        EXPECT_TRUE(tcp.takes_no_write(a).has_value()) << a;
    for (const char* a : {"ATCP:TX", "ATCP:TRIG", "ATCP:SP{}"}) EXPECT_FALSE(tcp.takes_no_write(a).has_value()) << a;
    // The serial driver follows the same rule under its own prefix.
    const velquor::RawSerialDriver serial;
    for (const char* a : {"SER:RX", "SER:RX_COUNT", "SER:LINK", "ser:rx_count"})
        EXPECT_TRUE(serial.takes_no_write(a).has_value()) << a;
    for (const char* a : {"SER:TX", "SER:SP{}", "SER:?M"}) EXPECT_FALSE(serial.takes_no_write(a).has_value()) << a;
}
