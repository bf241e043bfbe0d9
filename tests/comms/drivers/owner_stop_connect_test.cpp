// The owner's stop (the runtime ending, Run mode left, the device removed) while a driver opens
// its link to a device that takes the connection and never answers, or reads it for the first
// time: the attempt ends at once and nothing is told against the device. One table over the
// driver registry, so a driver added later without a row fails; and the device manager, which
// must reach a driver whose connect has not returned yet.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <pty.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <future>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "comms/device_io_manager.h"
#include "comms/driver_registry.h"
#include "comms/drivers/driver_conformance.h"
#include "support/test_log.h"

namespace velquor::test {
namespace {

// A device on 127.0.0.1 that accepts every connection and never sends a byte.
class SilentListener {
public:
    SilentListener() {
        _fd = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        a.sin_port = 0;
        if (::bind(_fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || ::listen(_fd, 16) != 0)
            throw std::runtime_error("cannot listen");
        socklen_t len = sizeof a;
        ::getsockname(_fd, reinterpret_cast<sockaddr*>(&a), &len);
        _port = ntohs(a.sin_port);
        _thread = std::thread([this] {
            while (!_stop.load()) {
                pollfd p{_fd, POLLIN, 0};
                if (::poll(&p, 1, 20) <= 0) continue;
                const int c = ::accept(_fd, nullptr, nullptr);
                if (c >= 0) {
                    _accepted.fetch_add(1);
                    _held.push_back(c);
                }
            }
        });
    }
    ~SilentListener() {
        _stop.store(true);
        _thread.join();
        for (const int c : _held) ::close(c);
        ::close(_fd);
    }
    std::uint16_t port() const { return _port; }
    int accepted() const { return _accepted.load(); }

private:
    int _fd = -1;
    std::uint16_t _port = 0;
    std::atomic<bool> _stop{false};
    std::atomic<int> _accepted{0};
    std::vector<int> _held;  // the accept thread's only
    std::thread _thread;
};

// A serial line whose device never answers: a pty nobody reads.
class SilentLine {
public:
    SilentLine() {
        char name[256] = {};
        if (::openpty(&_master, &_slave, name, nullptr, nullptr) != 0) throw std::runtime_error("no pty");
        _path = name;
    }
    ~SilentLine() {
        ::close(_slave);
        ::close(_master);
    }
    const std::string& path() const { return _path; }

private:
    int _master = -1, _slave = -1;
    std::string _path;
};

// The protocol's connect settings (its refused-connect row), pointed at the silent device, with
// a 2 s time-out wherever the settings carry their own.
Json silent_settings(const RefusedConnect& row, const SilentLine& line) {
    Json settings = row.settings;
    for (const char* key : {"serial_port", "port"}) {
        const auto it = settings.find(key);
        if (it != settings.end() && it->is_string() && it->get<std::string>().rfind("/dev/", 0) == 0) *it = line.path();
    }
    if (settings.contains("timeout")) settings["timeout"] = 2.0;
    return settings;
}

double now_s() { return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count(); }

// A stop must end the attempt as the runtime must end after SIGTERM, with room for a loaded core.
constexpr double STOP_BOUND_S = 0.5 + LOADED_CORE_DELAY_S;
// Into the attempt: past the dial, well before the 2 s time-out the device would have met.
constexpr double STOP_AFTER_S = 0.4;

std::vector<std::string> lines_naming(const LogCapture& log, const std::string& name) {
    std::vector<std::string> found;
    for (const auto& l : log.lines())
        if (l.find(name) != std::string::npos) found.push_back(l);
    return found;
}

std::string joined(const std::vector<std::string>& lines) {
    std::string s;
    for (const auto& l : lines) s += "\n  " + l;
    return s;
}

class OwnersStop : public ::testing::TestWithParam<std::string> {};

// The owner's stop is interrupt_io (what the device manager calls at SIGTERM and for a driver
// still connecting); the attempt is the connect and, once it is through, the first read of a
// protocol the run's start reads once (is_initial_read_protocol), as the run's start does them.
TEST_P(OwnersStop, AnOpeningOrFirstReadOfADeviceThatNeverAnswersEndsAtTheStopAndTellsNothing) {
    const std::string protocol = GetParam();
    auto driver = DriverRegistry::global().create(protocol);
    ASSERT_TRUE(driver) << protocol;
    if (!driver->waits_on_peer()) return;  // in-process: nothing to wait for
    const auto row = conformance_rows().find(protocol);
    ASSERT_NE(row, conformance_rows().end()) << "no connect settings for the registered protocol \"" << protocol << "\"";
    ASSERT_TRUE(row->second.refused) << protocol;
    SilentListener device;
    SilentLine line;
    const RefusedConnect target = row->second.refused(device.port());
    const Json settings = silent_settings(target, line);
    const std::string label = "StopProbe-" + protocol;
    driver->set_log_label(label);
    driver->set_request_timeout_s(2.0);

    std::atomic<bool> connected{false};
    auto attempt = std::async(std::launch::async, [&] {
        if (driver->connect(settings)) {
            connected.store(true);
            if (is_initial_read_protocol(protocol)) (void)driver->read_tags({target.write_tag});
        }
    });
    std::this_thread::sleep_for(std::chrono::duration<double>(STOP_AFTER_S));
    const LogCapture log;
    const double stopped_at = now_s();
    driver->interrupt_io("stopped: the runtime is ending");
    const bool ended = attempt.wait_for(std::chrono::duration<double>(STOP_BOUND_S)) == std::future_status::ready;
    const double took = now_s() - stopped_at;
    attempt.wait();
    // Past the time-out the device would have met, and a thread that outlived the stop.
    std::this_thread::sleep_for(std::chrono::duration<double>(2.6 - STOP_AFTER_S));
    EXPECT_TRUE(ended) << protocol << ": the attempt went on " << took << " s after the owner's stop (bound "
                       << STOP_BOUND_S << " s; connected: " << connected.load() << ")";
    const auto told = lines_naming(log, label);
    EXPECT_TRUE(told.empty()) << protocol << ": told against the device after the owner's stop:" << joined(told);
    driver->disconnect();
}

// The device manager's layer: a driver joins its devices only once its connect returned, so each
// way its owner stops must reach one still connecting (here a Logix device, whose own cut the
// table above shows), and a pass under way must connect nothing more once the owner took every
// device down.
struct ManagerStop {
    const char* name;
    std::function<void(DeviceIOManager&)> attempt;
    std::function<void(DeviceIOManager&)> stop;
    bool pass_ends;  // the stop ends the whole pass: the next device is not dialed
};

TEST(DeviceIOManagerOwnersStop, AConnectOrReconnectAttemptUnderWayIsCutAtOnceAndNothingIsToldOfTheDevice) {
    const std::vector<ManagerStop> stops = {
        {"the runtime ending during the run's first connect pass", [](DeviceIOManager& m) { (void)m.connect_all(); },
         [](DeviceIOManager& m) { m.interrupt_io("stopped: the runtime is ending"); }, true},
        {"Run mode left during a watchdog's reconnect attempt", [](DeviceIOManager& m) { (void)m.retry_disconnected(); },
         [](DeviceIOManager& m) { m.disconnect_all("stopped: Run mode ended"); }, true},
        {"Run mode left during the run's first connect pass", [](DeviceIOManager& m) { (void)m.connect_all(); },
         [](DeviceIOManager& m) { m.disconnect_all("stopped: Run mode ended"); }, true},
        {"the device disconnected during its connect", [](DeviceIOManager& m) { (void)m.connect_one("dev"); },
         [](DeviceIOManager& m) { m.disconnect_one("dev", "stopped: the device was removed"); }, false},
        {"the device removed from the project during a connect pass", [](DeviceIOManager& m) { (void)m.connect_all(); },
         [](DeviceIOManager& m) {
             m.configure(Json::array({Json{{"device_id", "next"}, {"name", "NextProbeDevice"}, {"protocol", "ab_plc"},
                                           {"connection", {{"host", "127.0.0.1:1"}, {"slot", 0}}}}}));
         },
         false},
    };
    for (const ManagerStop& s : stops) {
        SCOPED_TRACE(s.name);
        SilentListener device, next;
        DeviceIOManager manager;
        const auto record = [](const std::string& id, const std::string& name, std::uint16_t port) {
            return Json{{"device_id", id}, {"name", name}, {"protocol", "ab_plc"},
                        {"connection", {{"host", "127.0.0.1:" + std::to_string(port)}, {"slot", 0}}}};
        };
        manager.configure(Json::array({record("dev", "StopProbeDevice", device.port()),
                                       record("next", "NextProbeDevice", next.port())}));
        auto attempt = std::async(std::launch::async, [&] { s.attempt(manager); });
        std::this_thread::sleep_for(std::chrono::duration<double>(STOP_AFTER_S));
        ASSERT_EQ(device.accepted(), 1) << "the attempt did not dial the device";
        const LogCapture log;
        const double stopped_at = now_s();
        s.stop(manager);
        const double stop_took = now_s() - stopped_at;
        // A pass that goes on to the next device spends its time there: only the cut one is timed.
        const bool ended = !s.pass_ends ||
                           attempt.wait_for(std::chrono::duration<double>(STOP_BOUND_S)) == std::future_status::ready;
        const double took = now_s() - stopped_at;
        std::this_thread::sleep_for(std::chrono::duration<double>(2.6 - STOP_AFTER_S));
        attempt.wait();
        EXPECT_LT(stop_took, STOP_BOUND_S) << "the stop itself waited for the attempt";
        EXPECT_TRUE(ended) << "the attempt went on " << took << " s after the owner's stop";
        const auto told = lines_naming(log, "StopProbeDevice");
        EXPECT_TRUE(told.empty()) << "told against the device after the owner's stop:" << joined(told);
        EXPECT_FALSE(manager.is_connected("dev")) << "a driver its owner cut was kept";
        if (s.pass_ends) {
            EXPECT_EQ(next.accepted(), 0) << "the pass dialed the next device after the stop";
        }
        manager.disconnect_all();
    }
}

INSTANTIATE_TEST_SUITE_P(Registry, OwnersStop, ::testing::ValuesIn(DriverRegistry::global().protocols()),
                         [](const ::testing::TestParamInfo<std::string>& info) { return info.param; });

}  // namespace
}  // namespace velquor::test
