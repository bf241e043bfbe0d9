#include "comms/drivers/ascii_tcp_driver_listener.h"

#include <gtest/gtest.h>

#include <mutex>
#include <vector>

#include <algorithm>

#include "comms/drivers/ascii_tcp_driver.h"
#include "comms/drivers/ascii_tcp_test_support.h"
#include "comms/comms_test_support.h"

using namespace velquor;
using namespace velquor::test;
using namespace std::chrono_literals;

namespace {

Json listener_settings(int port, const std::string& host, int command_port = 0) {
    return {{"host", host}, {"port", port}, {"timeout", 2.0}, {"terminator", "CR"}, {"mode", "server"},
            {"command_port", command_port}};
}

}  // namespace

TEST(AsciiTcpListener, FifteenReadersShareOnePortRoutedBySource) {
    const int port = free_tcp_port();
    std::vector<std::unique_ptr<AsciiTcpDriver>> drivers;
    std::vector<std::string> hosts;
    for (int n = 2; n <= 16; ++n) {
        hosts.push_back("127.0.0." + std::to_string(n));
        drivers.push_back(std::make_unique<AsciiTcpDriver>());
        ASSERT_TRUE(drivers.back()->connect(listener_settings(port, hosts.back()))) << drivers.back()->last_error();
        // Listening, but no reader has dialed in: the device is not there yet.
        EXPECT_FALSE(drivers.back()->is_connected());
        EXPECT_EQ(drivers.back()->read_tag("LINK"), Json(false));
    }
    std::vector<std::shared_ptr<protocols::TcpStream>> readers;
    for (int n = 2; n <= 16; ++n) {
        readers.push_back(dial_in(port, "127.0.0." + std::to_string(n)));
        send_text(*readers.back(), "CODE" + std::to_string(n) + "\r");
    }
    for (int n = 2; n <= 16; ++n) {
        AsciiTcpDriver& d = *drivers[static_cast<std::size_t>(n - 2)];
        ASSERT_TRUE(wait_until([&] { return d.read_tag("RX_COUNT") == Json(1); })) << n;
        EXPECT_EQ(d.read_tag("RX"), Json("CODE" + std::to_string(n)));
        EXPECT_EQ(d.read_tag("LINK"), Json(true));
        EXPECT_TRUE(d.is_connected()) << n;
    }

    // An address no device claims is turned away with the known ones, sorted as text.
    auto stranger = dial_in(port, "127.0.0.17");
    EXPECT_TRUE(closed_by_peer(*stranger));
    std::vector<std::string> sorted = hosts;
    std::sort(sorted.begin(), sorted.end());
    std::string list;
    for (const auto& h : sorted) list += (list.empty() ? "" : ", ") + h;
    const std::string expected = "rejected connection on port " + std::to_string(port) +
                                 " from 127.0.0.17 -- no device configured for that IP (expecting " + list + ")";
    for (auto& d : drivers) {
        ASSERT_TRUE(wait_until([&] { return d->last_error() == expected; })) << d->last_error();
        EXPECT_EQ(d->read_tag("RX_COUNT"), Json(1));
    }
    EXPECT_EQ(list.substr(0, 22), "127.0.0.10, 127.0.0.11");

    for (auto& d : drivers) d->disconnect();
    // The port is free at once, even with the readers' connections still winding down.
    EXPECT_NO_THROW(protocols::TcpListener("127.0.0.1", static_cast<std::uint16_t>(port), 16));
}

TEST(AsciiTcpListener, CatchAllTakesTheRestAndOnlyOnePerPort) {
    const int port = free_tcp_port();
    AsciiTcpDriver exact, any, second_any, twin;
    ASSERT_TRUE(exact.connect(listener_settings(port, "127.0.0.3")));
    ASSERT_TRUE(any.connect(listener_settings(port, "*")));
    EXPECT_FALSE(second_any.connect(listener_settings(port, "0.0.0.0")));
    EXPECT_EQ(second_any.last_error(), "listen on port " + std::to_string(port) + ": port " + std::to_string(port) +
                                           " is already used by another device for any source IP -- give each device "
                                           "its own Host / IP");
    EXPECT_FALSE(twin.connect(listener_settings(port, "127.0.0.3")));
    EXPECT_NE(twin.last_error().find("already used by another device for 127.0.0.3"), std::string::npos);
    // The refused drivers changed nothing: the exact entry still wins over the catch-all.
    auto a = dial_in(port, "127.0.0.3");
    auto b = dial_in(port, "127.0.0.4");
    send_text(*a, "FROM3\r");
    send_text(*b, "FROM4\r");
    ASSERT_TRUE(wait_until([&] { return exact.read_tag("RX") == Json("FROM3"); }));
    ASSERT_TRUE(wait_until([&] { return any.read_tag("RX") == Json("FROM4"); }));
    EXPECT_EQ(exact.read_tag("RX_COUNT"), Json(1));
    EXPECT_EQ(any.read_tag("RX_COUNT"), Json(1));
    // The match is on the text: a configured address with a leading zero never matches.
    AsciiTcpDriver padded;
    const int port2 = free_tcp_port();
    ASSERT_TRUE(padded.connect(listener_settings(port2, "127.0.0.05")));
    auto c = dial_in(port2, "127.0.0.5");
    EXPECT_TRUE(closed_by_peer(*c));
    EXPECT_EQ(padded.last_error(), "rejected connection on port " + std::to_string(port2) +
                                       " from 127.0.0.5 -- no device configured for that IP (expecting 127.0.0.05)");
}

TEST(AsciiTcpListener, DeviceDialingAgainReplacesItsOldConnection) {
    const int port = free_tcp_port();
    Published seen;
    std::mutex reports_mutex;
    std::vector<bool> reports;
    const auto reported = [&] {
        std::lock_guard lock(reports_mutex);
        return reports;
    };
    AsciiTcpDriver driver;
    seen.watch(driver, "ATCP:LINK");
    driver.set_connection_status_callback([&](bool up) {
        std::lock_guard lock(reports_mutex);
        reports.push_back(up);
    });
    // What one who sees LINK change finds of the driver at that moment: its state already
    // settled, the link shown as LINK says and the reason of a loss already told.
    std::vector<std::string> at_link;
    driver.subscribe("ATCP:LINK", [&](const Json& v) {
        const std::string seen_then = v.dump() + " connected=" + (driver.is_connected() ? "true" : "false") +
                                      " error=" + driver.last_error();
        std::lock_guard lock(reports_mutex);
        at_link.push_back(seen_then);
    });
    ASSERT_TRUE(driver.connect(listener_settings(port, "127.0.0.9")));
    EXPECT_FALSE(driver.is_connected());
    auto first = dial_in(port, "127.0.0.9");
    ASSERT_TRUE(wait_until([&] { return driver.read_tag("LINK") == Json(true); }));
    EXPECT_TRUE(driver.is_connected());
    auto second = dial_in(port, "127.0.0.9");
    EXPECT_TRUE(closed_by_peer(*first));
    send_text(*second, "NEW\r");
    ASSERT_TRUE(wait_until([&] { return driver.read_tag("RX") == Json("NEW"); }));
    std::this_thread::sleep_for(600ms);  // the old reader ends within one wake, silently
    EXPECT_EQ(seen.values("ATCP:LINK"), std::vector<Json>{true});
    EXPECT_EQ(driver.last_error(), "");

    // Dialing again replaced the connection without the device ever being away.
    EXPECT_EQ(reported(), std::vector<bool>{true});

    // The device hangs up: LINK goes false and the device is shown down at once; the driver
    // stays registered, and the reader dialing in again shows it back.
    second->shutdown();
    ASSERT_TRUE(wait_until([&] { return driver.read_tag("LINK") == Json(false); }));
    EXPECT_EQ(seen.values("ATCP:LINK"), (std::vector<Json>{true, false}));
    EXPECT_EQ(driver.last_error(), "device closed the connection");
    EXPECT_FALSE(driver.is_connected());
    EXPECT_EQ(reported(), (std::vector<bool>{true, false}));
    auto third = dial_in(port, "127.0.0.9");
    ASSERT_TRUE(wait_until([&] { return driver.read_tag("LINK") == Json(true); }));
    EXPECT_TRUE(driver.is_connected());
    EXPECT_EQ(reported(), (std::vector<bool>{true, false, true}));
    std::lock_guard lock(reports_mutex);
    EXPECT_EQ(at_link, (std::vector<std::string>{"true connected=true error=",
                                                 "false connected=false error=device closed the connection",
                                                 "true connected=true error=device closed the connection"}));
}

TEST(AsciiTcpListener, KeepsPollAgeFreshAndStopsListeningWithTheLastDriver) {
    const int port = free_tcp_port();
    auto driver = std::make_unique<AsciiTcpDriver>();
    ASSERT_TRUE(driver->connect(listener_settings(port, "127.0.0.2")));
    EXPECT_TRUE(driver->poll_thread_alive());
    for (int i = 0; i < 3; ++i) {
        std::this_thread::sleep_for(400ms);
        ASSERT_TRUE(driver->seconds_since_last_poll().has_value());
        EXPECT_LT(*driver->seconds_since_last_poll(), 0.9);
    }
    driver->write_tag("LON", true);
    EXPECT_EQ(driver->last_error(), "write 'LON' skipped -- device not connected in");
    driver->disconnect();
    EXPECT_FALSE(driver->poll_thread_alive());
    EXPECT_THROW(dial_in(port, "127.0.0.2"), protocols::SocketError);  // refused
    // A new driver listens again; the old one hands nothing over any more.
    AsciiTcpDriver next;
    ASSERT_TRUE(next.connect(listener_settings(port, "127.0.0.2")));
    auto conn = dial_in(port, "127.0.0.2");
    ASSERT_TRUE(wait_until([&] { return next.read_tag("LINK") == Json(true); }));
    EXPECT_EQ(driver->read_tag("LINK"), Json(false));
    driver.reset();
}

TEST(AsciiTcpListener, ABindFailureIsTheListenError) {
    protocols::TcpListener other("127.0.0.1", 0, 1);  // another program holds the port
    AsciiTcpDriver driver;
    EXPECT_FALSE(driver.connect(listener_settings(other.port(), "127.0.0.2")));
    EXPECT_EQ(driver.last_error().rfind("listen on port " + std::to_string(other.port()) + ": ", 0), 0u)
        << driver.last_error();
}

TEST(AsciiTcpListener, DestroyedDriverLeavesNoEntryBehind) {
    const int port = free_tcp_port();
    AsciiTcpDriver stays;
    ASSERT_TRUE(stays.connect(listener_settings(port, "127.0.0.3")));
    {
        AsciiTcpDriver gone;
        ASSERT_TRUE(gone.connect(listener_settings(port, "127.0.0.4")));
    }  // destroyed without a disconnect
    auto c = dial_in(port, "127.0.0.4");
    EXPECT_TRUE(closed_by_peer(*c));
    ASSERT_TRUE(wait_until([&] { return stays.last_error().find("expecting 127.0.0.3)") != std::string::npos; }))
        << stays.last_error();
}

TEST(AsciiTcpListener, ServerDeviceThroughTheDeviceManager) {
    const int port = free_tcp_port();
    std::mutex m;
    std::vector<std::pair<std::string, Json>> values;
    DeviceIOManager mgr;
    mgr.configure(Json::array({{{"device_id", "r1"},
                                {"name", "Reader 1"},
                                {"protocol", "ascii_tcp"},
                                {"connection", {{"host", "127.0.0.5"}, {"port", port}, {"mode", "server"}}}}}));
    const auto [ok, message] = mgr.connect_one("r1");
    ASSERT_TRUE(ok) << message;
    mgr.subscribe_and_poll("r1", {{"Code", "ATCP:RX"}, {"Reads", "ATCP:RX_COUNT"}},
                           [&](const std::string& tag, const Json& v) {
                               std::lock_guard lock(m);
                               values.emplace_back(tag, v);
                           },
                           500);
    auto reader = dial_in(port, "127.0.0.5");
    send_text(*reader, "ABC123\r");
    ASSERT_TRUE(wait_until([&] {
        std::lock_guard lock(m);
        return values.size() >= 2;
    }));
    {
        std::lock_guard lock(m);
        EXPECT_EQ(values[0], (std::pair<std::string, Json>{"Code", "ABC123"}));
        EXPECT_EQ(values[1], (std::pair<std::string, Json>{"Reads", 1}));
    }
    const Json d = mgr.diagnostics("r1");
    EXPECT_EQ(d["answered"], true);
    EXPECT_EQ(d["poll_thread_alive"], true);
    EXPECT_TRUE(mgr.is_actually_connected("r1"));
    mgr.disconnect_all();
    EXPECT_THROW(dial_in(port, "127.0.0.5"), protocols::SocketError);
}
