#pragma once
// Shared pieces of the comms tests: a controllable fake driver, a manual clock, waiting for a
// condition, and reading the WARNING lines the code under test writes to error.log.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <functional>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <unordered_map>
#include <vector>

#include "core/error_log.h"
#include "comms/base_driver.h"
#include "comms/device_io_manager.h"
#include "comms/poll_thread.h"
#include "support/temp_dir.h"
#include "support/test_log.h"
#include "support/wait.h"

namespace velquor::test {

// A clock the test moves by hand (seconds).
class ManualClock {
public:
    double now() const { return _now.load(); }
    void set(double t) { _now.store(t); }
    void advance(double dt) { _now.store(_now.load() + dt); }
    std::function<double()> fn() const {
        return [this] { return now(); };
    }

private:
    std::atomic<double> _now{1000.0};
};

// A driver whose every answer the test controls. Its poll loop reads each address from `values`
// (an address in `failing` fails) and reports the cycle; `cycles_fail` makes every cycle fail.
class FakeDriver : public BaseDriver {
public:
    struct Control {
        std::atomic<bool> connect_ok{true};
        std::atomic<bool> connect_throws{false};
        std::atomic<bool> disconnect_throws{false};
        std::atomic<bool> cycles_fail{false};
        std::atomic<bool> stalled{false};
        std::string connect_error;  // set before use
        std::atomic<int> created{0};
        std::atomic<int> connects{0};
    };

    explicit FakeDriver(std::shared_ptr<Control> control = std::make_shared<Control>())
        : _control(std::move(control)), _poll("comms.FakeDriver") {
        ++_control->created;
    }
    ~FakeDriver() override {
        _poll.request_stop();
        _poll.stop_and_wait(std::chrono::milliseconds(5000));
    }

    std::string_view driver_class_name() const override { return "FakeDriver"; }
    ArrayLayout array_layout(const std::string&, std::string_view, std::int64_t) const override { return whole_array_layout(); }

    bool connect(const Json& settings) override {
        ++_control->connects;
        {
            std::lock_guard lock(_mutex);
            _settings = settings;
        }
        if (_control->connect_throws) throw std::runtime_error("socket exploded");
        if (!_control->connect_ok) {
            if (!_control->connect_error.empty()) _set_last_error(_control->connect_error);
            return false;
        }
        return true;
    }
    void disconnect() override {
        ++disconnects;
        _poll.request_stop();
        _poll.stop_and_wait(std::chrono::milliseconds(5000));
        if (_control->disconnect_throws) throw std::runtime_error("disconnect failed");
    }
    std::optional<Json> read_tag(const std::string& tag) override {
        if (read_clock) read_clock->advance(read_cost_s);
        std::lock_guard lock(_mutex);
        reads.push_back(tag);
        if (_failing.count(tag)) return std::nullopt;
        const auto it = _values.find(tag);
        return it != _values.end() ? std::optional<Json>(it->second) : std::nullopt;
    }
    void write_tag(const std::string& tag, const Json& value) override {
        if (before_write) before_write(tag);
        bool fail = false, unanswered = false, lost = false;
        double waited_s = 2.0;
        {
            std::lock_guard lock(_mutex);
            lost = _link_lost;
            if (!lost) writes.emplace_back(tag, value);
            fail = _failing.count(tag) != 0;
            unanswered = _unanswered.count(tag) != 0;
            if (unanswered) waited_s = _unanswered[tag];
        }
        if (lost) {
            // Found the link gone on the way out, as a real driver does: nothing is sent, and the
            // device is shown down.
            _transport_closed();
            _write_failed(write_refused_link_down(tag));
        } else if (fail) {
            std::string answer;
            {
                std::lock_guard lock(_mutex);
                answer = _failing[tag];
            }
            _write_failed("write " + tag + " failed" + (answer.empty() ? "" : ": " + answer));
        }
        else if (unanswered) _write_unconfirmed(tag, waited_s);
    }
    using BaseDriver::start_polling;
    void start_polling(const std::vector<std::string>& tags, int interval_ms) override {
        {
            std::lock_guard lock(_mutex);
            polled = tags;
            polled_interval = interval_ms;
        }
        ++start_calls;
        _poll.stop_and_wait(std::chrono::milliseconds(5000));
        _poll.start([this, tags, interval_ms](std::stop_token stop) {
            while (!stop.stop_requested()) {
                if (!tags.empty()) cycle_over(tags);
                if (PollThread::sleep_for(stop, interval_ms / 1000.0)) break;
            }
        });
    }
    void stop_polling() override {
        ++stop_calls;
        _poll.request_stop();
        _poll.stop_and_wait(std::chrono::milliseconds(5000));
    }
    // Runs on the writer's thread as each write begins (a test may hold the writer there).
    std::function<void(const std::string& tag)> before_write;
    bool poll_stalled() const override { return _control->stalled; }
    bool poll_thread_alive() const override { return _poll.alive(); }
    double initial_read_budget_s() const override { return budget_s; }

    // Test handles.
    void set_value(const std::string& tag, Json v) {
        std::lock_guard lock(_mutex);
        _values[tag] = std::move(v);
    }
    void set_failing(const std::string& tag, const std::string& answer = {}) {
        std::lock_guard lock(_mutex);
        _failing[tag] = answer;
    }
    // Writes of `tag` take again.
    void set_taking(const std::string& tag) {
        std::lock_guard lock(_mutex);
        _failing.erase(tag);
        _unanswered.erase(tag);
    }
    // Writes of `tag` are sent and never answered.
    // `waited_s`: how long the write is told to have waited for its answer.
    void set_unanswered(const std::string& tag, double waited_s = 2.0) {
        std::lock_guard lock(_mutex);
        _unanswered[tag] = waited_s;
    }
    // Every write finds the link gone before the device is shown down: refused, nothing sent.
    void set_link_lost(bool lost) {
        std::lock_guard lock(_mutex);
        _link_lost = lost;
    }
    void cycle(bool ok) { _note_poll_cycle(ok); }
    void error(const std::string& msg) { _set_last_error(msg); }
    void notify(const std::string& tag, const Json& v) { _notify(tag, v); }
    void notify_any_case(const std::string& tag, const Json& v) { _notify_any_case(tag, v); }
    void report(bool connected) { _report_connection(connected); }
    Json settings() const {
        std::lock_guard lock(_mutex);
        return _settings;
    }
    std::vector<std::string> polled_tags() const {
        std::lock_guard lock(_mutex);
        return polled;
    }
    std::vector<std::pair<std::string, Json>> written() const {
        std::lock_guard lock(_mutex);
        return writes;
    }

    std::atomic<int> start_calls{0};
    std::atomic<int> stop_calls{0};
    std::atomic<int> disconnects{0};
    std::atomic<int> cycles_done{0};
    ManualClock* read_clock = nullptr;  // advanced by read_cost_s on each read
    double read_cost_s = 0.0;
    double budget_s = INITIAL_READ_BUDGET_S;

protected:
    double _monotonic_now() const override { return read_clock ? read_clock->now() : BaseDriver::_monotonic_now(); }

private:
    void cycle_over(const std::vector<std::string>& tags) {
        bool any = false;
        for (const auto& tag : tags) {
            std::optional<Json> v;
            {
                std::lock_guard lock(_mutex);
                if (!_control->cycles_fail && !_failing.count(tag)) {
                    const auto it = _values.find(tag);
                    v = it != _values.end() ? it->second : Json(0);
                }
            }
            if (v) {
                any = true;
                _notify(tag, *v);
            }
        }
        _note_poll_cycle(any);
        ++cycles_done;
    }

    std::shared_ptr<Control> _control;
    bool _link_lost = false;
    mutable std::mutex _mutex;
    std::unordered_map<std::string, Json> _values;
    std::map<std::string, std::string> _failing;  // tag -> the device's answer to its writes
    std::map<std::string, double> _unanswered;  // tag -> how long its writes wait
    Json _settings;
    std::vector<std::string> polled;
    int polled_interval = 0;
    std::vector<std::string> reads;
    std::vector<std::pair<std::string, Json>> writes;
    PollThread _poll;
};

// A fake that also reports a device status word (as EtherNet/IP drivers do).
class FakeStatusDriver : public FakeDriver, public DeviceStatusSource {
public:
    using FakeDriver::FakeDriver;
    // The poll loop calls virtuals: stop it while this class is still whole.
    ~FakeStatusDriver() override { stop_polling(); }
    void set_device_status_callback(DeviceStatusCallback cb) override {
        std::lock_guard lock(_cb_mutex);
        _status_cb = std::move(cb);
    }
    void request_reconnect() override {
        ++reconnect_requests;
        stop_polling();
        if (is_connected()) {
            _connected.store(false);
            report(false);
        }
    }
    void emit_status(int status, bool onset) {
        DeviceStatusCallback cb;
        {
            std::lock_guard lock(_cb_mutex);
            cb = _status_cb;
        }
        if (cb) cb(status, onset);
    }
    std::atomic<int> reconnect_requests{0};

private:
    std::mutex _cb_mutex;
    DeviceStatusCallback _status_cb;
};

}  // namespace velquor::test
