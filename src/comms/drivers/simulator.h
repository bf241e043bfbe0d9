#pragma once
// SimulatorDriver: an in-memory PLC for running a project without hardware (connection type
// "simulator"). Manual addresses read 0 after connect and change only when written; addresses
// with an auto-pattern are test signals computed on the poll thread:
//   "sim:sine:<min>:<max>:<period_s>", "sim:random:<min>:<max>", "sim:bool:<half_period_s>".
// A tag name can also be made an auto tag through set_tag_map.
//
// Subscribers are called on the poll thread (polled values), on the writer's thread (write_tag)
// and on the subscriber's own thread (the immediate call inside subscribe).
#include <functional>
#include <memory>
#include <mutex>
#include <random>
#include <stdexcept>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "comms/base_driver.h"
#include "comms/poll_thread.h"

namespace velquor {

// A pattern whose numbers do not convert, or whose period or half-period gives no signal.
class SimulatorPatternError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

class SimulatorDriver : public BaseDriver {
public:
    // Wall-clock seconds; the phase origin of every pattern is read from it (a seam for tests).
    using WallClock = std::function<double()>;

    explicit SimulatorDriver(WallClock wall_clock = {});
    ~SimulatorDriver() override;

    std::string_view driver_class_name() const override { return "SimulatorDriver"; }
    // Values kept in this process.
    ArrayLayout array_layout(const std::string& address, std::string_view data_type, std::int64_t size) const override {
        (void)address;
        (void)data_type;
        (void)size;
        return whole_array_layout();
    }
    bool waits_on_peer() const override { return false; }

    // Replaces the map of tag names that are auto tags, each with its pattern (no merge).
    void set_tag_map(std::unordered_map<std::string, std::string> mapping);

    // Takes no settings; always true. Restarts every pattern and empties the value store.
    bool connect(const Json& settings = Json::object()) override;
    // Stops polling, waiting at most 1 s for the poll thread. Values, map and subscriptions stay.
    void disconnect() override;
    // An auto tag is evaluated afresh; a manual one gives its stored value or 0. Never fails: a
    // pattern that gives no signal reads as 0 and is logged once.
    std::optional<Json> read_tag(const std::string& tag) override;
    // Stores the value and calls the address's subscribers on this thread before returning.
    void write_tag(const std::string& tag, const Json& value) override;
    // Registers, then calls `callback` at once with the stored value (0 when none).
    void subscribe(const std::string& tag, ValueCallback callback) override;
    using BaseDriver::start_polling;
    // Defaults every listed address to 0, then polls the auto addresses among them (decided
    // here, once) on a new thread; no thread when there is none.
    void start_polling(const std::vector<std::string>& tags, int interval_ms) override;
    int default_poll_interval_ms() const override { return 500; }
    // Clears the polling flag; does not wait for the thread.
    void stop_polling() override;
    bool poll_thread_alive() const override { return _poll.alive(); }

protected:
    bool _is_auto(const std::string& tag) const;
    std::string _resolve(const std::string& tag) const;
    // A pattern's current value: a float (sine, random), a boolean (bool) or the integer 0.
    // Throws SimulatorPatternError for a field that does not convert, a sine period of 0 and a
    // bool half-period of 0 or not a number.
    Json _evaluate(std::string_view sim_tag);
    // One poll cycle over the auto addresses.
    void _poll_once(const std::vector<std::string>& auto_tags);

private:
    void _poll_loop(const std::stop_token& stop, const std::vector<std::string>& auto_tags, double interval);
    double _wall_now() const;
    // _evaluate, with a bad pattern read as 0 and reported once per address.
    Json _evaluate_or_zero(const std::string& address, const std::string& pattern);
    // Logs one warning per address and kind of trouble for the driver's life.
    void _report_once(const std::string& address, std::string_view kind, const std::string& what);

    WallClock _wall_clock;
    mutable std::mutex _mutex;  // guards every field below; never held across a call out
    std::unordered_map<std::string, Json> _values;
    std::shared_ptr<const std::unordered_map<std::string, std::string>> _tag_map;
    double _t0 = 0.0;
    std::mt19937_64 _random;
    std::unordered_set<std::string> _reported;
    PollThread _poll;  // last: stopped and joined before the fields above go
};

// The default pattern for a Logix data type name, for building a tag map.
std::string _sim_pattern_for(std::string_view data_type);

}  // namespace velquor
