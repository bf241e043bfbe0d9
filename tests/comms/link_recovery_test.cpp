// When and how a lost PLC link is tried again: the spacing, the TCP probe that brings an attempt
// forward, the reconnect thread against a fake driver, and where a driver's settings connect to.
#include "comms/link_recovery.h"

#include <gtest/gtest.h>

#include "comms/comms_test_support.h"
#include "comms/driver_support.h"
#include "protocols/opcua/node_peer.h"

using namespace velquor;
using velquor::test::FakeDriver;
using velquor::test::LogCapture;
using velquor::test::ManualClock;
using velquor::test::wait_until;

// Each gap counts from the attempt before it, so t moves on by the gap just checked: attempts fall
// at 0, 3, 23, 63, 143, 303 and 603 s. After the quick 3 s retry the gap doubles from 20 s;
// doubling would make the one after the sixth failure 320 s, but it is held at 300 s.
TEST(ReconnectSchedule, AtOnceThenAQuickRetryThenWideningGaps) {
    ReconnectSchedule s;
    double t = 0.0;
    EXPECT_TRUE(s.due(t));
    // (failed attempts so far, gap to the next one)
    const std::vector<std::pair<int, double>> table{{1, 3.0}, {2, 20.0}, {3, 40.0}, {4, 80.0}, {5, 160.0}, {6, 300.0}, {7, 300.0}};
    for (const auto& [failed, gap] : table) {
        s.note_attempt(t, false);
        EXPECT_EQ(s.attempts(), failed);
        // Both sides of the edge are checked: a hundredth of a second early is not due, the exact
        // moment is.
        EXPECT_FALSE(s.due(t + gap - 0.01)) << failed;
        EXPECT_TRUE(s.due(t + gap)) << failed;
        t += gap;
    }
}

TEST(ReconnectSchedule, AProbeMayBringAnAttemptForwardOnlyAfterOneThatCouldNotOpen) {
    ReconnectSchedule s;
    EXPECT_FALSE(s.probe_due(0.0)) << "the first attempt needs no probe";
    s.note_attempt(0.0, false);
    EXPECT_TRUE(s.probe_due(0.5));
    // Probes are spaced 2 s from the last one noted: 2.4 s is too early after 0.5 s, 2.5 s is not.
    s.note_probe(0.5);
    EXPECT_FALSE(s.probe_due(2.4));
    EXPECT_TRUE(s.probe_due(2.5));
    // The link opened but did not answer: more connections would not help, the spacing rules.
    s.note_attempt(3.0, true);
    // At 10.0 s the 2 s probe spacing has long passed, so it is the opened link that holds the
    // probe back. The attempt at 3.0 s was the second, which puts the next one 20 s later, at 23.0
    // s.
    EXPECT_FALSE(s.probe_due(10.0));
    EXPECT_TRUE(s.due(23.0));
}

TEST(LinkReconnector, RetriesOnTheScheduleUntilThePollCycleAnswers) {
    // The schedule follows this clock, moved by hand, while wait_until and sleep_for spend real
    // time so that the worker thread can notice the change.
    ManualClock clock;
    auto control = std::make_shared<FakeDriver::Control>();
    control->connect_ok = false;
    control->connect_error = "connect: could not open connection";
    auto driver = std::make_shared<FakeDriver>(control);
    driver->set_link_state(false);
    std::mutex m;
    std::vector<std::pair<bool, int>> attempts;
    LogCapture log;
    LinkReconnector::Options o;
    o.driver = driver;
    o.settings = Json{{"host", "127.0.0.1"}};
    o.label = "main PLC (fake)";
    o.clock = clock.fn();
    // The worker reports through this callback while the test reads the same vector, so m is held
    // here, in count and in the final comparison.
    o.on_attempt = [&](bool ok, const std::string&, int n) {
        std::lock_guard lock(m);
        attempts.emplace_back(ok, n);
    };
    const auto count = [&] {
        std::lock_guard lock(m);
        return attempts.size();
    };
    // Construction sets the worker going: there is no start call, and the first attempt comes
    // before the clock has moved at all.
    LinkReconnector r(std::move(o));
    ASSERT_TRUE(wait_until([&] { return count() == 1; }));
    clock.advance(2.9);
    // The clock stands 0.1 s short of the retry. The real pause gives the worker time to make an
    // attempt too early; without it the count could be checked before the worker had looked at the
    // clock.
    std::this_thread::sleep_for(std::chrono::milliseconds(600));
    EXPECT_EQ(count(), 1u) << "the quick retry waits 3 s";
    clock.advance(0.1);
    ASSERT_TRUE(wait_until([&] { return count() == 2; }));
    // The fake has to accept before the clock moves, or the third attempt could run first and
    // fail. The 20 s are the gap after two failed attempts.
    control->connect_ok = true;
    clock.advance(20.0);
    ASSERT_TRUE(wait_until([&] { return count() == 3; }));
    EXPECT_EQ(control->connects.load(), 3);
    EXPECT_TRUE(r.running()) << "opened, but no poll cycle has answered yet";
    // Opening the connection leaves the worker running; a poll cycle that answers is what ends it.
    driver->cycle(true);
    ASSERT_TRUE(wait_until([&] { return !r.running(); }));
    {
        std::lock_guard lock(m);
        EXPECT_EQ(attempts, (std::vector<std::pair<bool, int>>{{false, 1}, {false, 2}, {true, 3}}));
    }
    const std::string text = log.text();
    EXPECT_NE(text.find("main PLC (fake): reconnect attempt 1 failed: connect: could not open connection -- next "
                        "attempt in 3s"),
              std::string::npos)
        << text;
    EXPECT_NE(text.find("main PLC (fake): connection opened again (attempt 3)"), std::string::npos);
}

TEST(LinkReconnector, ASettingThatCannotConnectIsNotRetried) {
    auto control = std::make_shared<FakeDriver::Control>();
    // A connect that throws is told apart from one that returns failure: the worker ends by itself
    // after the first call, with no clock step and no poll cycle.
    control->connect_throws = true;
    auto driver = std::make_shared<FakeDriver>(control);
    driver->set_link_state(false);
    LinkReconnector::Options o;
    o.driver = driver;
    LinkReconnector r(o);
    ASSERT_TRUE(wait_until([&] { return !r.running(); }));
    EXPECT_EQ(control->connects.load(), 1);
}

TEST(LinkReconnector, APeerThatAcceptsConnectionsAgainIsTriedAtOnce) {
    ManualClock clock;
    auto control = std::make_shared<FakeDriver::Control>();
    control->connect_ok = false;
    auto driver = std::make_shared<FakeDriver>(control);
    driver->set_link_state(false);
    // A listening loopback port stands for the PLC that finished booting.
    boost::asio::io_context io;
    // Port 0 lets the system pick a free port, read back below for the endpoint. Nothing calls
    // accept: a listening socket is enough for a TCP connect to succeed.
    boost::asio::ip::tcp::acceptor listener(io, {boost::asio::ip::address_v4::loopback(), 0});
    LinkReconnector::Options o;
    o.driver = driver;
    o.clock = clock.fn();
    o.endpoint = std::pair<std::string, std::int64_t>{"127.0.0.1", listener.local_endpoint().port()};
    LinkReconnector r(o);
    ASSERT_TRUE(wait_until([&] { return control->connects.load() == 1; }));
    // Only the probe interval passes, less than the 3 s retry gap, so a second connect can come
    // only from a probe that reached the listener.
    clock.advance(ReconnectSchedule::PROBE_EVERY_S);
    ASSERT_TRUE(wait_until([&] { return control->connects.load() == 2; })) << "well before the 3 s retry";
    // The fake still refuses and no poll cycle answers, so the worker would go on trying until it
    // is stopped.
    r.stop();
}

TEST(ConnectionEndpoint, WhereEachDriversSettingsConnect) {
    using E = std::optional<std::pair<std::string, std::int64_t>>;
    // Columns are protocol, settings, the TCP endpoint to probe, and the text shown for it. A
    // serial link has no endpoint but still a text, and mode "rtu" wins over the name modbus_tcp.
    // A missing port takes the protocol's default, such as 502 or 4840; a port given as the text
    // "6000" is read as a number. An OPC UA address stays as its own text even when its port
    // cannot be read.
    const std::vector<std::tuple<std::string, Json, E, std::string>> table{
        {"modbus_tcp", Json{{"host", "127.0.0.1"}, {"port", 5020}}, E{{"127.0.0.1", 5020}}, "127.0.0.1:5020"},
        {"modbus_tcp", Json::object(), E{{"127.0.0.1", 502}}, "127.0.0.1:502"},
        {"modbus_rtu", Json{{"mode", "rtu"}, {"serial_port", "COM3"}}, E{}, "COM3"},
        {"modbus_tcp", Json{{"mode", "rtu"}, {"serial_port", "/dev/ttyS1"}}, E{}, "/dev/ttyS1"},
        {"siemens", Json{{"host", "127.0.0.1"}}, E{{"127.0.0.1", 102}}, "127.0.0.1:102"},
        {"mitsubishi", Json{{"host", "127.0.0.1"}, {"port", "6000"}}, E{{"127.0.0.1", 6000}}, "127.0.0.1:6000"},
        {"opcua", Json{{"url", "opc.tcp://127.0.0.1:4841/velquor/driver"}}, E{{"127.0.0.1", 4841}},
         "opc.tcp://127.0.0.1:4841/velquor/driver"},
        {"opcua", Json{{"url", "opc.tcp://[::1]/x"}}, E{{"::1", 4840}}, "opc.tcp://[::1]/x"},
        {"opcua", Json{{"url", "opc.tcp://host:port"}}, E{}, "opc.tcp://host:port"},
        {"ab_plc", Json{{"host", "127.0.0.1"}}, E{{"127.0.0.1", 44818}}, "127.0.0.1:44818"},
        {"ab_plc", Json{{"host", "127.0.0.1:2222"}, {"slot", 1}}, E{{"127.0.0.1", 2222}}, "127.0.0.1:2222"},
        {"ethernet_ip", Json{{"host", "127.0.0.1:x"}}, E{}, ""},
        {"modbus_tcp", Json{{"port", "five"}}, E{}, ""},
        {"fieldbus_x", Json::object(), E{}, ""},
    };
    for (const auto& [protocol, settings, endpoint, text] : table) {
        EXPECT_EQ(connection_tcp_endpoint(protocol, settings), endpoint) << protocol << " " << settings.dump();
        EXPECT_EQ(connection_endpoint_text(protocol, settings), text) << protocol << " " << settings.dump();
    }
}

// The same reconnect worker makes a panel's first connection on Run entry: a link that was never
// open is not "opened again", whatever attempt opens it.
TEST(LinkReconnector, TheOpeningLineTellsAFirstConnectionFromARecovery) {
    struct Case {
        bool first_connect;
        int failures_before;
        const char* expected;
    };
    const Case cases[] = {
        {true, 0, "main PLC (fake): connection opened -- reading the PLC and starting polling"},
        {true, 1, "main PLC (fake): connection opened (attempt 2) -- reading the PLC and starting polling"},
        {false, 0, "main PLC (fake): connection opened again (attempt 1) -- reading the PLC and resuming polling"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.expected);
        ManualClock clock;
        auto control = std::make_shared<FakeDriver::Control>();
        // A case with an earlier failure starts with a refusing fake, which is switched to accept
        // before the 3 s step below brings the second attempt.
        control->connect_ok = c.failures_before == 0;
        auto driver = std::make_shared<FakeDriver>(control);
        driver->set_link_state(false);
        LogCapture log;
        LinkReconnector::Options o;
        o.driver = driver;
        o.label = "main PLC (fake)";
        o.clock = clock.fn();
        o.first_connect = c.first_connect;
        LinkReconnector r(std::move(o));
        ASSERT_TRUE(wait_until([&] { return control->connects.load() == 1; }));
        if (c.failures_before > 0) {
            control->connect_ok = true;
            clock.advance(3.0);
            ASSERT_TRUE(wait_until([&] { return control->connects.load() == 2; }));
        }
        // The connect count can rise before the line is written, so the log itself is waited for.
        // The searched words are common to the three expected lines.
        ASSERT_TRUE(wait_until([&] { return log.text().find("connection opened") != std::string::npos; }));
        const std::string text = log.text();
        EXPECT_NE(text.find(c.expected), std::string::npos) << text;
        if (c.first_connect) {
            EXPECT_EQ(text.find("opened again"), std::string::npos) << text;
        }
        driver->cycle(true);
        ASSERT_TRUE(wait_until([&] { return !r.running(); }));
    }
}
