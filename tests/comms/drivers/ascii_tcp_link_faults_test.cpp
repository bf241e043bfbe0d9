// The ASCII TCP driver (client mode) through the link-fault table (link_fault_support.h), against a
// code reader that pushes a numbered line every 0.1 s. It is asked nothing: a late answer is a
// pause in the lines, which must not show the device down; the rows of a request that goes
// unanswered (busy, one silent address, no answers at all) have nothing to ask, since a quiet
// device is no failure.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <regex>
#include <string>
#include <thread>

#include "comms/drivers/ascii_tcp_driver.h"
#include "comms/drivers/ascii_tcp_test_support.h"
#include "comms/drivers/driver_conformance.h"
#include "comms/drivers/link_fault_support.h"

namespace ascii_tcp_faults {

using namespace velquor;
using namespace velquor::test;

// A ListeningDevice that sends "CODE-<n>" CR every 0.1 s on its newest connection; it can pause,
// drop its connection, and go away from its port and come back to it.
class PushingReader {
public:
    PushingReader() : _device(std::make_unique<ListeningDevice>()), _port(_device->port()) {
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
        while (!_stop) {
            {
                std::lock_guard lock(_mutex);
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
    return s;
}

Findings row_of(const LinkFaultRow& row) {
    const LinkFaultSetup s = setup();
    PushingReader reader;
    FaultProbe probe;
    AsciiTcpDriver driver;
    if (!driver.connect({{"host", "127.0.0.1"}, {"port", reader.port()}, {"timeout", s.timeout_s}}))
        return {"connect: " + driver.last_error()};
    FaultyDevice device;
    set_connection_faults(device, reader);
    device.delay_next = [&](int ms) { reader.delay_next_reply(ms); };
    return run_link_fault_row(row, s, driver, probe, device);
}

const ConformanceEntry ascii_tcp_entry{
    "ascii_tcp",
    {row_of,
     {{LinkFault::BusyLate15, "a reader that pushes is asked nothing: no request can be answered late"},
      {LinkFault::BusyLate3, "a reader that pushes is asked nothing: no request can be answered late"},
      {LinkFault::SilentAddress, "one stream of lines: no address of its own can fall silent"},
      {LinkFault::Silent, "a quiet reader is no failure: it sends a line only when it reads a code"},
      {LinkFault::WriteHung, "a line is sent without an answer to wait for: a hung reader cannot be told from a quiet one"},
      {LinkFault::WriteRefused, "a reader answers no line it is sent: it has no way to refuse one"}}}};

}  // namespace ascii_tcp_faults
