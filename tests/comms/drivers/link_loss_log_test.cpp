// The line error.log gets when a device is shown down tells what happened to it: that it closed
// the connection, or that it left the poll cycles unanswered. Run through the device manager, as
// the runtime runs a device, against a Modbus TCP device.
#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <string>

#include "comms/device_io_manager.h"
#include "comms/drivers/link_fault_support.h"
#include "peers/modbus_tcp_device.h"
#include "support/test_log.h"

using namespace velquor;
using namespace velquor::test;

// Each row runs with its own device and manager, so a fault injected in one row cannot carry over
// into the next. SCOPED_TRACE names the row in a failure message.
TEST(LinkLossLog, TheLineOfALostConnectionSaysWhatHappenedToIt) {
    struct Case {
        const char* what;
        std::function<void(ModbusTcpDevice&)> fault;
        const char* told;
    };
    // The first two rows differ in when the connection closes, at once or on receipt of the next
    // request, yet both must give the same reason. Silence leaves the connection open and has to
    // be told apart from them.
    const Case cases[] = {
        {"the device closes the connection", [](ModbusTcpDevice& d) { d.go_away(); }, "the device closed the connection"},
        {"the device reads a request and then closes the connection", [](ModbusTcpDevice& d) { d.close_at_requests(true); },
         "the device closed the connection"},
        {"the device falls silent", [](ModbusTcpDevice& d) { d.set_silent(true); }, "no answer to the last poll cycles"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ModbusTcpDevice peer;
        DeviceIOManager mgr;
        mgr.configure(Json::array({Json{{"device_id", "d1"},
                                        {"name", "Line 1"},
                                        {"protocol", "modbus_tcp"},
                                        {"connection", Json{{"host", "127.0.0.1"}, {"port", peer.port()}, {"timeout", 0.5}}}}}));
        ASSERT_TRUE(mgr.connect_one("d1").first);
        // The callback adds 1 for a value and 0 for a null, so the count rises above zero on real
        // data alone. It is atomic because this thread reads it while polling goes on.
        std::atomic<int> values{0};
        mgr.subscribe_and_poll("d1", {{"A", "HR:40001"}}, [&](const std::string&, const Json& v) { values += !v.is_null(); }, 100);
        const double started = seconds_now();
        while (values.load() == 0 && seconds_now() < started + 5) sleep_s(0.01);
        // The fault must hit a link that has already delivered a value. Otherwise a device that
        // never answered could pass for one that was lost.
        ASSERT_GT(values.load(), 0);
        const LogCapture log;
        c.fault(peer);
        const double faulted = seconds_now();
        std::string line;
        while (seconds_now() < faulted + 6 && line.empty()) {
            for (const auto& l : log.lines())
                if (l.find("Line 1 (") != std::string::npos && l.find("connection lost") != std::string::npos) line = l;
            sleep_s(0.02);
        }
        // Disconnecting comes before the assertions because a failing ASSERT returns from the test
        // at once.
        mgr.disconnect_one("d1");
        ASSERT_FALSE(line.empty()) << "no line of the lost connection";
        EXPECT_NE(line.find(std::string("connection lost -- ") + c.told), std::string::npos) << line;
    }
}
