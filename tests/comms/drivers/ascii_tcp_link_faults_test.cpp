// The ASCII TCP driver through the link-fault table (link_fault_support.h), in both its modes,
// against a code reader that pushes a numbered line every 0.1 s: in client mode the driver dials
// the reader, in server mode the reader dials in. It is asked nothing: a late answer is a pause in
// the lines, which must not show the device down; the rows of a request that goes unanswered
// (busy, one silent address, no answers at all) have nothing to ask, since a quiet device is no
// failure. In server mode the device is there while a reader is dialed in: ATCP:LINK and the
// device's link both tell it, and a write finds no reader to go to while it is not.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <regex>
#include <string>
#include <thread>

#include "comms/device_io_manager.h"
#include "comms/driver_registry.h"
#include "comms/drivers/ascii_tcp_driver.h"
#include "comms/drivers/ascii_tcp_test_support.h"
#include "comms/drivers/driver_conformance.h"
#include "comms/drivers/error_log_support.h"
#include "comms/drivers/write_failure_log_support.h"
#include "comms/drivers/link_fault_support.h"
#include "support/test_log.h"

namespace ascii_tcp_faults {

using namespace velquor;
using namespace velquor::test;

// A ListeningDevice that sends "CODE-<n>" CR every 0.1 s on its newest connection; it can pause,
// drop its connection, and go away from its port and come back to it.
class PushingReader {
public:
    PushingReader() : _device(std::make_unique<ListeningDevice>(free_tcp_port())), _port(_device->port()) {
        _thread = std::thread([this] { _run(); });
    }
    ~PushingReader() {
        _stop = true;
        _thread.join();
    }
    int port() const { return _port; }
    void delay_next_reply(int ms) {
        std::lock_guard lock(_mutex);
        _quiet_until = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    }
    void drop_connections() {
        std::lock_guard lock(_mutex);
        if (_device) _device->drop();
    }
    // How many lines `line` the reader got, on every connection it accepted.
    int lines_received(const std::string& line) {
        std::lock_guard lock(_mutex);
        if (!_device) return 0;
        const std::string all = _device->all_received();
        int n = 0;
        for (std::size_t at = all.find(line); at != std::string::npos; at = all.find(line, at + line.size())) ++n;
        return n;
    }
    // While `ms` is not 0, each connection is cut (closed, or with `reset` reset) once it has
    // been open for `ms`.
    void cut_every(int ms, bool reset = false) {
        std::lock_guard lock(_mutex);
        _cut_ms = ms;
        _cut_reset = reset;
    }
    // The port closed with every connection on it: a device switched off.
    void go_away() {
        std::lock_guard lock(_mutex);
        _device.reset();
    }
    void come_back() {
        std::lock_guard lock(_mutex);
        _device = std::make_unique<ListeningDevice>(_port);
    }

private:
    void _run() {
        int n = 0;
        std::size_t seen = 0;
        auto opened = std::chrono::steady_clock::now();
        while (!_stop) {
            {
                std::lock_guard lock(_mutex);
                if (_device && _device->connections() != seen) {
                    seen = _device->connections();
                    opened = std::chrono::steady_clock::now();
                }
                if (_device && _cut_ms > 0 && std::chrono::steady_clock::now() - opened >= std::chrono::milliseconds(_cut_ms)) {
                    if (_cut_reset) _device->reset();
                    else _device->drop();
                    opened = std::chrono::steady_clock::now() + std::chrono::hours(1);
                }
                if (_device && std::chrono::steady_clock::now() >= _quiet_until &&
                    _device->try_send("CODE-" + std::to_string(n) + "\r"))
                    ++n;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
    }

    std::mutex _mutex;
    std::unique_ptr<ListeningDevice> _device;
    const int _port;
    std::chrono::steady_clock::time_point _quiet_until{};
    int _cut_ms = 0;
    bool _cut_reset = false;
    std::atomic<bool> _stop{false};
    std::thread _thread;
};

LinkFaultSetup setup() {
    LinkFaultSetup s;
    s.tags = {"ATCP:RX", "ATCP:RX_COUNT"};
    // A whole line the reader sent, never a piece of one or two run together.
    s.right = [](const std::string& tag, const Json& v) {
        if (tag == "ATCP:RX_COUNT") return v.is_number_integer() && v.get<std::int64_t>() >= 1;
        static const std::regex line("CODE-[0-9]+");
        return v.is_string() && std::regex_match(v.get<std::string>(), line);
    };
    s.write_tag = "ATCP:TX";
    s.written = "TRIGGER";
    // held_with_room_s stays 0: a reader is never asked, so it has no request to time out.
    return s;
}

// A reader that dials in to the driver's port and sends "CODE-<n>" CR every 0.1 s; it can pause,
// hang up and dial again at once, and hang up and stay away until it comes back.
class DialingReader {
public:
    explicit DialingReader(int port) : _port(port) { _thread = std::thread([this] { _run(); }); }
    ~DialingReader() {
        _stop = true;
        _thread.join();
    }
    void delay_next_reply(int ms) {
        std::lock_guard lock(_mutex);
        _quiet_until = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    }
    void drop_connections() {
        std::lock_guard lock(_mutex);
        _hang_up();
    }
    void go_away() {
        std::lock_guard lock(_mutex);
        _away = true;
        _hang_up();
    }
    void come_back() {
        std::lock_guard lock(_mutex);
        _away = false;
    }

private:
    void _hang_up() {
        if (_sock) _sock->shutdown();
        _sock.reset();
    }
    void _run() {
        int n = 0;
        while (!_stop) {
            {
                std::lock_guard lock(_mutex);
                try {
                    if (!_away && !_sock) _sock = dial_in(_port);
                    if (_sock && std::chrono::steady_clock::now() >= _quiet_until) {
                        send_text(*_sock, "CODE-" + std::to_string(n) + "\r");
                        ++n;
                    }
                } catch (const std::exception&) {
                    _sock.reset();
                }
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
    }

    const int _port;
    std::mutex _mutex;
    std::shared_ptr<protocols::TcpStream> _sock;
    bool _away = false;
    std::chrono::steady_clock::time_point _quiet_until{};
    std::atomic<bool> _stop{false};
    std::thread _thread;
};

// Server mode: the rows a reader that comes and goes can have. The reader hanging up shows
// ATCP:LINK false and the device down at once, and dialing again shows both back; while it is
// away no line is shown and a write is refused; a reader that hangs up and dials again at once
// loses no lines for long.
Findings server_row(const LinkFaultRow& row) {
    const LinkFaultSetup s = for_row(setup(), row);
    const int port = free_tcp_port();
    FaultProbe probe;
    Published link;
    AsciiTcpDriver driver;
    link.watch(driver, "ATCP:LINK");
    if (!driver.connect({{"host", "127.0.0.1"}, {"port", port}, {"mode", "server"}, {"terminator", "CR"}}))
        return {"connect: " + driver.last_error()};
    DialingReader reader(port);
    FaultyDevice device;
    set_connection_faults(device, reader);
    device.delay_next = [&](int ms) { reader.delay_next_reply(ms); };
    // A write with no reader dialed in has its own wording in server mode: the rows of a reader
    // away are checked below.
    if (row.fault != LinkFault::Gone && row.fault != LinkFault::WriteDown && row.fault != LinkFault::WriteLinkGone) {
        Findings f = run_link_fault_row(row, s, driver, probe, device);
        // Up (perhaps after a first false, before the reader had dialed in), down, up again.
        // start_polling shows the state it finds once more, so a reader that dialed in before
        // it shows true twice in a row there.
        std::vector<Json> shown = link.values("ATCP:LINK");
        if (!shown.empty() && shown.front() == Json(false)) shown.erase(shown.begin());
        if (shown.size() >= 2 && shown[0] == Json(true) && shown[1] == Json(true)) shown.erase(shown.begin());
        if (row.fault == LinkFault::Closed && shown != std::vector<Json>{true, false, true})
            f.push_back("ATCP:LINK showed " + Json(link.values("ATCP:LINK")).dump() + " for a reader that hung up and dialed again");
        return f;
    }
    Findings f;
    probe.attach(driver, s.tags, s.right);
    driver.start_polling(s.tags, static_cast<int>(s.interval_s * 1000));
    if (!probe.await_value("ATCP:RX", 0, 5)) return {"the reader's lines never came"};
    const auto link_shows = [&](bool up, double limit) {
        const double end = seconds_now() + limit;
        while (seconds_now() < end && driver.read_tag("ATCP:LINK") != Json(up)) sleep_s(0.01);
        return driver.read_tag("ATCP:LINK") == Json(up);
    };
    reader.go_away();
    const double away_at = seconds_now();
    if (!link_shows(false, s.interval_s + s.slack_s)) f.push_back("ATCP:LINK did not show the reader gone");
    const auto failure = driver.write_checked("ATCP:TX", s.written);
    expect_write_failed(f, "a write while no reader is connected", failure, false);
    sleep_s(0.5);
    if (probe.count("ATCP:RX", away_at + 0.2) > 0) f.push_back("a line was shown while the reader was away");
    reader.come_back();
    const double back_at = seconds_now();
    if (!link_shows(true, 2)) f.push_back("ATCP:LINK did not show the reader back");
    if (!probe.await_value("ATCP:RX", back_at, 2)) f.push_back("no line once the reader was back");
    // A reader that hung up is not there: the device is shown down at once, and back as soon as
    // the reader has dialed in again.
    const auto down = probe.report(false, away_at - s.slack_s);
    if (!down) f.push_back("a reader that hung up was not shown down");
    else expect_within(f, "showing the reader gone", *down - away_at, s.interval_s + s.slack_s);
    const auto up = probe.await_report(true, back_at, 2);
    if (!up) f.push_back("the reader that dialed in again was not shown back");
    expect_within(f, "stopping", time_to([&] { driver.disconnect(); }), s.timeout_s + s.slack_s);
    for (const auto& w : probe.wrong()) f.push_back(w);
    return f;
}

Findings client_row(const LinkFaultRow& row) {
    const LinkFaultSetup s = for_row(setup(), row);
    PushingReader reader;
    FaultProbe probe;
    AsciiTcpDriver driver;
    if (!driver.connect({{"host", "127.0.0.1"}, {"port", reader.port()}, {"timeout", s.timeout_s}}))
        return {"connect: " + driver.last_error()};
    FaultyDevice device;
    set_connection_faults(device, reader);
    device.delay_next = [&](int ms) { reader.delay_next_reply(ms); };
    device.writes_received = [&] { return reader.lines_received(s.written.get<std::string>() + "\r"); };
    return run_link_fault_row(row, s, driver, probe, device);
}

Findings row_of(const LinkFaultRow& row) {
    Findings f = client_row(row);
    for (auto& finding : server_row(row)) f.push_back("server mode: " + finding);
    return f;
}

const WriteFailureLogEntry ascii_tcp_write_entry{"ascii_tcp", {nullptr, "its replies are the device's own text, with no error reply the protocol defines"}};
const ErrorLogEntry ascii_tcp_log_entry{"ascii_tcp", {nullptr, "its replies are the device's own text, with no error reply the protocol defines"}};
const ErrorReplyEntry ascii_tcp_reply_entry{"ascii_tcp", {{}, nullptr, "its replies are the device's own text, with no error reply the protocol defines"}};

const ConformanceEntry ascii_tcp_entry{
    "ascii_tcp",
    {row_of,
     {{LinkFault::BusyLate15, "a reader that pushes is asked nothing: no request can be answered late"},
      {LinkFault::BusyLate3, "a reader that pushes is asked nothing: no request can be answered late"},
      {LinkFault::ColdBusyLate3, "a reader that pushes is asked nothing: no request can be answered late"},
      {LinkFault::SilentAddress, "one stream of lines: no address of its own can fall silent"}, {LinkFault::SilentAddressReadFirst, "one stream of lines: no address of its own can fall silent"},
      {LinkFault::Silent, "a quiet reader is no failure: it sends a line only when it reads a code"},
      {LinkFault::HungDefault1, "a quiet reader is no failure: it sends a line only when it reads a code"},
      {LinkFault::HungDefault2, "a quiet reader is no failure: it sends a line only when it reads a code"},
      {LinkFault::HungDefault3, "a quiet reader is no failure: it sends a line only when it reads a code"}, {LinkFault::HungFast2, "a quiet reader is no failure: it sends a line only when it reads a code"}, {LinkFault::HungFast3, "a quiet reader is no failure: it sends a line only when it reads a code"},
      {LinkFault::HungAtSecond, "a quiet reader is no failure: it sends a line only when it reads a code"},
      {LinkFault::HungFast1, "a quiet reader is no failure: it sends a line only when it reads a code"},
      {LinkFault::HungFastAtSecond, "a quiet reader is no failure: it sends a line only when it reads a code"},
      {LinkFault::SlowMissesOne, "a reader that pushes is asked nothing: it cannot miss a request"},
      {LinkFault::SlowerAfterAMiss, "a reader that pushes is asked nothing: it cannot miss a request"},
      {LinkFault::WriteHung, "a line is sent without an answer to wait for: a hung reader cannot be told from a quiet one"},
      {LinkFault::HungAtWrite, "a line is sent without an answer to wait for: a hung reader cannot be told from a quiet one"},
      {LinkFault::HungWritesQueued, "a line is sent without an answer to wait for: a hung reader cannot be told from a quiet one"},
      {LinkFault::WriteRefused, "a reader answers no line it is sent: it has no way to refuse one"},
      {LinkFault::WriteUnanswered, "a reader answers no line it is sent: no write waits for an answer"},
      // A write waits only until the reader's end has acknowledged its line, which a reader's
      // system does at once: there is no late answer for the owner to cut.
      {LinkFault::InterruptedWhileWriting, "a reader answers no line it is sent: no write waits for an answer to be cut"},
      {LinkFault::DisconnectedWhileWriting, "a reader answers no line it is sent: no write waits for an answer to be cut"},
      {LinkFault::DisconnectedUnannouncedWhileWriting, "a reader answers no line it is sent: no write waits for an answer to be cut"},
      {LinkFault::DuplicatedAnswer, "a reader that pushes is asked nothing: a line sent twice is a code read twice"},
      {LinkFault::DisconnectedWhilePollingSlow, "a reader that pushes is asked nothing: no poll request waits to be cut"},
      {LinkFault::DisconnectedWhilePollingSilent, "a reader that pushes is asked nothing: no poll request waits to be cut"},
      {LinkFault::ClosedAtRequest, "a reader that pushes is asked nothing: there is no request to close the connection at"},
      {LinkFault::WriteTakenThenClosed, "a reader answers no line it is sent: a line its end acknowledged is taken, with no answer to wait for"}},
    [](std::uint16_t port) { return RefusedConnect{{{"host", "127.0.0.1"}, {"port", port}, {"timeout", 0.5}}, "ATCP:TX", "TRIGGER"}; }}};

}  // namespace ascii_tcp_faults

namespace ascii_tcp_faults {

// In server mode the device is the reader that dials in: the device manager shows it there only
// while one is dialed in, from the first connect on, and its reconnect pass builds no new driver
// that would show a listening port as the device come back.
TEST(AsciiTcpServerMode, TheDeviceIsThereOnlyWhileAReaderIsDialedIn) {
    const int port = free_tcp_port();
    DriverRegistry registry;
    registry.register_driver("ascii_tcp", [] { return std::make_shared<AsciiTcpDriver>(); });
    DeviceIOManager mgr(&registry);
    mgr.configure(Json::array({Json{{"device_id", "r"},
                                    {"name", "Reader"},
                                    {"protocol", "ascii_tcp"},
                                    {"connection", {{"host", "127.0.0.1"}, {"port", port}, {"mode", "server"}}}}}));
    ASSERT_TRUE(mgr.connect_all().empty());
    const auto driver = mgr.driver("r");
    ASSERT_NE(driver, nullptr);
    const auto passes_leave_it_down = [&](const char* when) {
        for (int pass = 0; pass < 3; ++pass) {
            EXPECT_TRUE(mgr.retry_disconnected().empty()) << when << ": the reconnect pass showed the reader back";
            EXPECT_FALSE(mgr.is_actually_connected("r")) << when;
        }
        EXPECT_EQ(mgr.driver("r"), driver) << when << ": the listening driver was replaced";
    };
    EXPECT_FALSE(mgr.is_actually_connected("r")) << "no reader has dialed in yet";
    passes_leave_it_down("before any reader dialed in");

    auto reader = protocols::TcpStream::connect("127.0.0.1", static_cast<std::uint16_t>(port), 2s);
    EXPECT_TRUE(wait_until([&] { return mgr.is_actually_connected("r"); }, 3000ms)) << "a reader dialed in";

    reader->shutdown();
    reader.reset();
    EXPECT_TRUE(wait_until([&] { return !mgr.is_actually_connected("r"); }, 3000ms)) << "the reader hung up";
    passes_leave_it_down("after the reader hung up");

    reader = protocols::TcpStream::connect("127.0.0.1", static_cast<std::uint16_t>(port), 2s);
    EXPECT_TRUE(wait_until([&] { return mgr.is_actually_connected("r"); }, 3000ms)) << "the reader dialed in again";
    mgr.disconnect_all();
}

}  // namespace ascii_tcp_faults

namespace ascii_tcp_faults {

// A reader that cuts every connection 0.3 s after it opened, for a few seconds, as the runtime
// runs it: the spell is told in a few lines, not four a cut; the device is shown down while its
// links do not hold, and back once one does; a reset is told as a reset, a close as a close.
TEST(AsciiTcpClientMode, AReaderThatKeepsCuttingItsLinksIsShownDownAndToldInAFewLines) {
    struct Case {
        bool reset;
        const char* told;
    };
    for (const Case c : {Case{false, "the device closed the connection"}, Case{true, "the device reset the connection"}}) {
        SCOPED_TRACE(c.told);
        PushingReader reader;
        DeviceIOManager mgr;
        mgr.configure(Json::array({Json{{"device_id", "d1"},
                                        {"name", "Reader 1"},
                                        {"protocol", "ascii_tcp"},
                                        {"connection", Json{{"host", "127.0.0.1"}, {"port", reader.port()}, {"mode", "client"},
                                                            {"terminator", "CR"}, {"timeout", 2.0}}}}}));
        ASSERT_TRUE(mgr.connect_one("d1").first);
        std::atomic<int> values{0};
        mgr.subscribe_and_poll("d1", {{"RX", "ATCP:RX"}}, [&](const std::string&, const Json& v) { values += !v.is_null(); }, 100);
        const double started = seconds_now();
        while (values.load() == 0 && seconds_now() < started + 5) sleep_s(0.01);
        ASSERT_GT(values.load(), 0);
        const LogCapture log;
        reader.cut_every(300, c.reset);
        const double spell = seconds_now();
        int samples = 0, shown_down = 0;
        while (seconds_now() < spell + 5) {
            // Past the first cut and the link opened at once after it.
            if (seconds_now() > spell + 1.5) {
                ++samples;
                shown_down += !mgr.is_actually_connected("d1");
            }
            sleep_s(0.02);
        }
        reader.cut_every(0);
        const double ended = seconds_now();
        while (!mgr.is_actually_connected("d1") && seconds_now() < ended + 10) sleep_s(0.02);
        const double back = seconds_now() - ended;
        sleep_s(0.3);
        std::vector<std::string> lines;
        std::string lost;
        for (const auto& l : log.lines()) {
            if (l.find("127.0.0.1:" + std::to_string(reader.port())) == std::string::npos) continue;
            lines.push_back(l);
            if (lost.empty() && l.find("connection lost") != std::string::npos) lost = l;
        }
        mgr.disconnect_one("d1");
        EXPECT_GE(shown_down, samples * 9 / 10) << shown_down << " of " << samples << " samples shown down in the spell";
        EXPECT_LT(back, ascii_tcp::LINK_HELD_S + 4.0) << "shown back " << back << " s after the spell";
        std::string all;
        for (const auto& l : lines) all += l + "\n";
        EXPECT_LE(lines.size(), 8u) << all;
        EXPECT_NE(lost.find(c.told), std::string::npos) << lost;
    }
}

}  // namespace ascii_tcp_faults
