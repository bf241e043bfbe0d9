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

#include <algorithm>
#include <atomic>
#include <chrono>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "comms/device_io_manager.h"
#include "comms/driver_registry.h"
#include "comms/drivers/driver_conformance.h"
#include "support/test_log.h"
#include "support/silent_pty_line.h"

namespace velquor::test {
namespace {

double now_s() { return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count(); }

// What reached a silent device: when each connection was accepted and each chunk of bytes came.
class Arrivals {
public:
    void note_bytes() { note(_bytes); }
    void note_connection() { note(_connections); }
    // How many came at or after `t` (now_s()).
    int bytes_since(double t) const { return since(_bytes, t); }
    int connections_since(double t) const { return since(_connections, t); }
    // When each byte chunk and connection came, in s from `t`, for a finding's text.
    std::string told_from(double t) const {
        std::lock_guard lock(_mutex);
        std::string s = "bytes at";
        for (const double at : _bytes) s += " " + std::to_string(at - t);
        s += "; connections at";
        for (const double at : _connections) s += " " + std::to_string(at - t);
        return s;
    }
    // When the first byte came at or after `t`, if one did.
    std::optional<double> first_bytes_since(double t) const {
        std::lock_guard lock(_mutex);
        for (const double at : _bytes)
            if (at >= t) return at;
        return std::nullopt;
    }

private:
    void note(std::vector<double>& into) {
        std::lock_guard lock(_mutex);
        into.push_back(now_s());
    }
    int since(const std::vector<double>& of, double t) const {
        std::lock_guard lock(_mutex);
        return static_cast<int>(std::count_if(of.begin(), of.end(), [&](double at) { return at >= t; }));
    }
    mutable std::mutex _mutex;
    std::vector<double> _bytes, _connections;
};

// A device on 127.0.0.1 that accepts every connection, reads what it is sent, and never sends a byte.
class SilentListener : public Arrivals {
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
                std::vector<pollfd> fds{{_fd, POLLIN, 0}};
                for (const int c : _held) fds.push_back({c, POLLIN, 0});
                if (::poll(fds.data(), fds.size(), 20) <= 0) continue;
                if (fds[0].revents & POLLIN) {
                    const int c = ::accept(_fd, nullptr, nullptr);
                    if (c >= 0) {
                        _accepted.fetch_add(1);
                        note_connection();
                        _held.push_back(c);
                    }
                }
                for (std::size_t i = 1; i < fds.size(); ++i) {
                    if (!(fds[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
                    char buf[512];
                    const ssize_t n = ::read(fds[i].fd, buf, sizeof buf);
                    if (n > 0) {
                        note_bytes();
                    } else {
                        std::erase(_held, fds[i].fd);
                        _closed.push_back(fds[i].fd);
                    }
                }
            }
        });
    }
    ~SilentListener() {
        _stop.store(true);
        _thread.join();
        for (const int c : _held) ::close(c);
        for (const int c : _closed) ::close(c);
        ::close(_fd);
    }
    std::uint16_t port() const { return _port; }
    int accepted() const { return _accepted.load(); }

private:
    int _fd = -1;
    std::uint16_t _port = 0;
    std::atomic<bool> _stop{false};
    std::atomic<int> _accepted{0};
    std::vector<int> _held, _closed;  // the accept thread's only
    std::thread _thread;
};

// A serial line whose device never answers: a pty whose far end reads what is sent and sends nothing.
class SilentLine : public Arrivals {
public:
    SilentLine() : _line([this] { note_bytes(); }) {
        if (_line.path().empty()) throw std::runtime_error("no pty");
    }
    const std::string& path() const { return _line.path(); }

private:
    velquor::test::SilentPtyLine _line;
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
// still connecting); the attempt is the connect and, once it is through, the first read: the
// run's start reads a protocol once (is_initial_read_protocol), and any driver is read by its
// callers' reads (read_tags is made of read_tag), which the cut alone must end too.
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
            (void)driver->read_tags({target.write_tag});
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

// The owner's stop while the poll loop waits for the answer to a read the device never gives: its
// first read, or a later one after the first went unanswered (by then a driver that opens its
// link again after a time-out has done so). Each way the owner stops: the runtime ending
// (interrupt_io, then the disconnect and the driver's end, as SIGTERM does them), and the owner's
// disconnect alone, told first (Run mode left, the device removed). The stop is over within the
// bound, nothing is told against the device, and nothing more is sent to it. One table over the
// driver registry; a driver whose link opens only with the device's answer never gets as far as
// a read here (the table above stops it there).
struct PollStop {
    const char* name;
    bool later;      // a read after the first went unanswered
    bool interrupt;  // the runtime's end; else the owner's disconnect alone
};

// Sent before the stop, a request may still reach the device a moment after it on a loaded core.
constexpr double SENT_BEFORE_STOP_S = 0.25;
// Between the cut and the drivers' disconnect, the runtime's other parts end. Longer than the
// lag above, so that what the write after the cut sends counts as sent after the stop.
constexpr double RUNTIME_ENDS_OTHERS_S = 0.3;

class OwnersStopPolling : public ::testing::TestWithParam<std::string> {};

TEST_P(OwnersStopPolling, AReadInFlightOnADeviceThatNeverAnswersEndsAtTheStopAndNothingMoreIsSent) {
    const std::string protocol = GetParam();
    if (!DriverRegistry::global().create(protocol)->waits_on_peer()) return;  // in-process
    const auto row = conformance_rows().find(protocol);
    ASSERT_NE(row, conformance_rows().end()) << "no connect settings for the registered protocol \"" << protocol << "\"";
    ASSERT_TRUE(row->second.refused) << protocol;
    const PollStop stops[] = {
        {"the runtime ending during the first read", false, true},
        {"the runtime ending during a later read", true, true},
        {"the owner's disconnect during the first read", false, false},
        {"the owner's disconnect during a later read", true, false},
    };
    // The rows run side by side, each with a device and a line of its own; findings are told here.
    struct Outcome {
        bool opened = false;
        std::string failure;  // the link did not open, and why that is not the device's silence
        std::optional<double> asked_at, stop_took;
        int sent_after = 0, dialed_after = 0;
        std::string arrivals;  // what came when, from the stop
        std::vector<std::string> told;
        std::optional<std::string> write_told;  // the write made after the cut
        double write_took = 0;
    };
    std::vector<std::future<Outcome>> runs;
    for (const PollStop& stop : stops) {
        runs.push_back(std::async(std::launch::async, [&row, &protocol, stop] {
            Outcome out;
            SilentListener device;
            SilentLine line;
            const RefusedConnect target = row->second.refused(device.port());
            const Json settings = silent_settings(target, line);
            const bool on_line = settings.dump().find(line.path()) != std::string::npos;
            const Arrivals& peer = on_line ? static_cast<const Arrivals&>(line) : device;
            auto driver = DriverRegistry::global().create(protocol);
            const std::string label = "PollStopProbe-" + protocol + "-" + std::to_string(stop.later) + std::to_string(stop.interrupt);
            driver->set_log_label(label);
            driver->set_request_timeout_s(2.0);
            const double opened_at = now_s();
            out.opened = driver->connect(settings);
            if (!out.opened) {
                // Only a link that waited for the device's answer may stay shut here.
                const double took = now_s() - opened_at;
                if (peer.bytes_since(opened_at) + device.connections_since(opened_at) == 0 || took < 1.0)
                    out.failure = "the link did not open, though nothing was waited for (" + std::to_string(took) +
                                  " s): " + driver->last_error();
                return out;
            }
            driver->subscribe(target.write_tag, [](const Json&) {});
            driver->start_polling({target.write_tag}, 100);
            const auto asked_since = [&](double t, double within_s) {
                std::optional<double> at;
                const double until = now_s() + within_s;
                while (!(at = peer.first_bytes_since(t)) && now_s() < until)
                    std::this_thread::sleep_for(std::chrono::milliseconds(5));
                return at;
            };
            out.asked_at = asked_since(opened_at, 3.0);
            // The next read: after the first one's time-out.
            if (stop.later && out.asked_at) out.asked_at = asked_since(*out.asked_at + 1.5, 4.0);
            // Into the wait for its answer; a driver that asks nothing waits for the device to speak.
            if (out.asked_at) {
                std::this_thread::sleep_until(std::chrono::steady_clock::time_point(
                    std::chrono::duration_cast<std::chrono::steady_clock::duration>(std::chrono::duration<double>(*out.asked_at + 0.3))));
            }
            const LogCapture log;
            const double stopped_at = now_s();
            if (stop.interrupt) {
                driver->interrupt_io("stopped: the runtime is ending");
                // The runtime ends its other parts before its devices' drivers: meanwhile the
                // cut driver asks nothing, and the logic's last write sends nothing either.
                std::this_thread::sleep_for(std::chrono::duration<double>(RUNTIME_ENDS_OTHERS_S));
                const double write_from = now_s();
                out.write_told = driver->write_checked(target.write_tag, target.value);
                out.write_took = now_s() - write_from;
            } else {
                driver->end_by_owner("stopped: Run mode ended");
            }
            driver->disconnect();
            driver.reset();
            out.stop_took = now_s() - stopped_at;
            // Past the time-out the device would have met.
            std::this_thread::sleep_for(std::chrono::duration<double>(2.3));
            out.told = lines_naming(log, label);
            out.sent_after = peer.bytes_since(stopped_at + SENT_BEFORE_STOP_S);
            out.dialed_after = device.connections_since(stopped_at);
            out.arrivals = peer.told_from(stopped_at) + (on_line ? "" : " (" + device.told_from(stopped_at) + ")");
            return out;
        }));
    }
    for (std::size_t i = 0; i < runs.size(); ++i) {
        const Outcome out = runs[i].get();
        SCOPED_TRACE(stops[i].name);
        EXPECT_EQ(out.failure, "") << protocol;
        if (!out.opened) continue;
        const double bound = STOP_BOUND_S + (stops[i].interrupt ? RUNTIME_ENDS_OTHERS_S : 0.0);
        EXPECT_LT(out.stop_took.value_or(99), bound)
            << protocol << ": the stop took " << out.stop_took.value_or(99) << " s (a read was "
            << (out.asked_at ? "in flight" : "never sent") << ")";
        EXPECT_TRUE(out.told.empty()) << protocol << ": told against the device after the owner's stop:" << joined(out.told);
        EXPECT_EQ(out.sent_after, 0) << protocol << ": sent to the device after the owner's stop (" << out.arrivals << ")";
        EXPECT_EQ(out.dialed_after, 0) << protocol << ": dialed the device after the owner's stop (" << out.arrivals << ")";
        if (stops[i].interrupt) {
            EXPECT_LT(out.write_took, STOP_BOUND_S) << protocol << ": a write after the cut waited " << out.write_took << " s";
            EXPECT_TRUE(out.write_told) << protocol << ": a write after the cut was told as written";
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Registry, OwnersStopPolling, ::testing::ValuesIn(DriverRegistry::global().protocols()),
                         [](const ::testing::TestParamInfo<std::string>& info) { return info.param; });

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
