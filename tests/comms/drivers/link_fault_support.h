#pragma once
// What the link-fault tables watch while a peer misbehaves: every value a polled driver delivers
// (with when, and whether it was the right one for its address), the connection reports the
// driver makes, and how long stopping it takes.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "core/json.h"
#include "comms/base_driver.h"

namespace velquor::test {

inline double seconds_now() {
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

inline void sleep_s(double s) { std::this_thread::sleep_for(std::chrono::duration<double>(s)); }

class FaultProbe {
public:
    // `right` says whether a value is the one the peer holds at that address.
    using Check = std::function<bool(const std::string& tag, const Json& value)>;

    // Declared before the driver it watches, so that the driver (and its threads) go first.
    FaultProbe() = default;
    void attach(BaseDriver& driver, const std::vector<std::string>& tags, Check right) {
        _right = std::move(right);
        for (const auto& tag : tags)
            driver.subscribe(tag, [this, tag](const Json& v) {
                std::lock_guard lock(_mutex);
                _values.push_back({seconds_now(), tag});
                if (!_right(tag, v)) _wrong.push_back(tag + " showed " + v.dump());
            });
        driver.set_connection_status_callback([this](bool up) {
            std::lock_guard lock(_mutex);
            _reports.push_back({seconds_now(), up});
        });
    }

    std::vector<std::string> wrong() const {
        std::lock_guard lock(_mutex);
        return _wrong;
    }
    int count(const std::string& tag, double since = 0) const {
        std::lock_guard lock(_mutex);
        return static_cast<int>(std::count_if(_values.begin(), _values.end(),
                                              [&](const Value& v) { return v.tag == tag && v.at >= since; }));
    }
    // The longest time between two values of `tag` (or from `from` to the first, or from the last
    // to `to`) within [from, to].
    double longest_gap(const std::string& tag, double from, double to) const {
        std::lock_guard lock(_mutex);
        double last = from, gap = 0;
        for (const Value& v : _values) {
            if (v.tag != tag || v.at < from || v.at > to) continue;
            gap = std::max(gap, v.at - last);
            last = v.at;
        }
        return std::max(gap, to - last);
    }
    // When the driver first reported `up` at or after `since`.
    std::optional<double> report(bool up, double since) const {
        std::lock_guard lock(_mutex);
        for (const Report& r : _reports)
            if (r.up == up && r.at >= since) return r.at;
        return std::nullopt;
    }
    // Waits up to `limit` s for a report of `up` at or after `since`.
    std::optional<double> await_report(bool up, double since, double limit) const {
        const double end = seconds_now() + limit;
        while (seconds_now() < end) {
            if (auto at = report(up, since)) return at;
            sleep_s(0.01);
        }
        return report(up, since);
    }
    // Waits up to `limit` s for a value of `tag` after `since`.
    bool await_value(const std::string& tag, double since, double limit) const {
        const double end = seconds_now() + limit;
        while (seconds_now() < end) {
            if (count(tag, since) > 0) return true;
            sleep_s(0.01);
        }
        return count(tag, since) > 0;
    }

private:
    struct Value {
        double at;
        std::string tag;
    };
    struct Report {
        double at;
        bool up;
    };
    Check _right;
    mutable std::mutex _mutex;
    std::vector<Value> _values;
    std::vector<std::string> _wrong;
    std::vector<Report> _reports;
};

// How long `stop` takes, in seconds.
template <typename F> double time_to(F&& stop) {
    const double start = seconds_now();
    stop();
    return seconds_now() - start;
}

}  // namespace velquor::test
