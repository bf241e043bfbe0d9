/*
 * Produces tag values from text patterns such as sim:sine:0:100:10, computed from elapsed time or
 * a random generator. A tag is automatic when it starts with sim: or has an entry in the tag map;
 * read_tag computes it afresh, and the poll loop computes it each cycle, stores it in _values and
 * notifies subscribers. Other tags hold what was last written, or 0 before that. _mutex guards the
 * state shared by callers and the poll thread, and is released before subscribers are called.
 */
#include "comms/drivers/simulator.h"

#include <chrono>
#include <cmath>
#include <numbers>

#include "core/error_log.h"
#include "core/tag_value.h"

namespace velquor {

namespace {

constexpr std::string_view DEFAULT_PATTERN = "sim:random:0:100";
constexpr auto SIMULATOR_JOIN_WAIT = std::chrono::milliseconds(1000);

bool has_sim_prefix(std::string_view tag) {
    return tag.size() >= 4 && lower_ascii(tag.substr(0, 4)) == "sim:";
}

// Empty fields are kept: "sim:bool:" gives three fields, the last one empty. The views point into
// the argument's text, which must outlive them.
std::vector<std::string_view> split_fields(std::string_view s) {
    std::vector<std::string_view> out;
    std::size_t start = 0;
    while (true) {
        const std::size_t colon = s.find(':', start);
        if (colon == std::string_view::npos) {
            out.push_back(s.substr(start));
            return out;
        }
        out.push_back(s.substr(start, colon - start));
        start = colon + 1;
    }
}

double number_field(std::string_view text, std::string_view pattern) {
    const auto v = float_from_text(text);
    if (!v) {
        throw SimulatorPatternError("could not convert '" + std::string(text) + "' to a number in pattern '" +
                                    std::string(pattern) + "'");
    }
    return *v;
}

Logger& simulator_log() { return get_logger("comms.SimulatorDriver"); }

}  // namespace

SimulatorDriver::SimulatorDriver(WallClock wall_clock)
    : _wall_clock(std::move(wall_clock)),
      _tag_map(std::make_shared<const std::unordered_map<std::string, std::string>>()),
      _random(std::random_device{}()),
      _poll("comms.SimulatorDriver") {
    _t0 = _wall_now();
}

SimulatorDriver::~SimulatorDriver() { _poll.request_stop(); }

// Seconds since the epoch unless a clock was passed in. This clock can be set back or forward,
// which shifts the phase of the patterns.
double SimulatorDriver::_wall_now() const {
    if (_wall_clock) return _wall_clock();
    return std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count();
}

void SimulatorDriver::set_tag_map(std::unordered_map<std::string, std::string> mapping) {
    auto next = std::make_shared<const std::unordered_map<std::string, std::string>>(std::move(mapping));
    std::lock_guard lock(_mutex);
    _tag_map = std::move(next);
}

// Patterns restart from phase zero and written values are forgotten; the tag map stays.
bool SimulatorDriver::connect(const Json& /*settings*/) {
    const double now = _wall_now();
    std::lock_guard lock(_mutex);
    _t0 = now;
    _values.clear();
    return true;
}

void SimulatorDriver::disconnect() { _poll.stop_and_wait(SIMULATOR_JOIN_WAIT); }

bool SimulatorDriver::_is_auto(const std::string& tag) const {
    if (has_sim_prefix(tag)) return true;
    std::lock_guard lock(_mutex);
    return _tag_map->count(tag) != 0;
}

// The poll loop's tag list is fixed when polling starts, so a tag later dropped from the map still
// comes here and gets the default pattern.
std::string SimulatorDriver::_resolve(const std::string& tag) const {
    if (has_sim_prefix(tag)) return tag;
    std::lock_guard lock(_mutex);
    const auto it = _tag_map->find(tag);
    return it != _tag_map->end() ? it->second : std::string(DEFAULT_PATTERN);
}

// An unknown kind or too few fields gives 0 without an error; only a bad number in a known kind
// throws. Surplus fields are ignored.
Json SimulatorDriver::_evaluate(std::string_view sim_tag) {
    double t0 = 0.0;
    {
        std::lock_guard lock(_mutex);
        t0 = _t0;
    }
    const double t = _wall_now() - t0;
    // The fields are views into this string, so it must stay alive until the end of the function.
    const std::string lowered = lower_ascii(sim_tag);
    const std::vector<std::string_view> f = split_fields(lowered);
    if (f.size() < 2) return 0;
    const std::string_view kind = f[1];
    if (kind == "sine" && f.size() >= 5) {
        const double lo = number_field(f[2], sim_tag);
        const double hi = number_field(f[3], sim_tag);
        const double period = number_field(f[4], sim_tag);
        if (period == 0.0) throw SimulatorPatternError("sine period 0 in pattern '" + std::string(sim_tag) + "'");
        // For sim:sine:0:100:10 the value is 50 at t = 0, 100 at t = 2.5 and 0 at t = 7.5.
        return lo + (hi - lo) * (0.5 + 0.5 * std::sin(2.0 * std::numbers::pi * t / period));
    }
    if (kind == "random" && f.size() >= 4) {
        const double a = number_field(f[2], sim_tag);
        const double b = number_field(f[3], sim_tag);
        double u = 0.0;
        {
            // Each draw changes the generator's state, and the poll thread and read_tag callers
            // share it.
            std::lock_guard lock(_mutex);
            u = std::generate_canonical<double, 53>(_random);
        }
        // Some standard libraries can round the result up to 1.0; this keeps u in [0, 1).
        if (u >= 1.0) u = std::nextafter(1.0, 0.0);
        return a + (b - a) * u;
    }
    if (kind == "bool" && f.size() >= 3) {
        const double half = number_field(f[2], sim_tag);
        if (half == 0.0 || std::isnan(half)) {
            throw SimulatorPatternError("bool half-period " + std::string(f[2]) + " in pattern '" + std::string(sim_tag) +
                                        "'");
        }
        const double q = t / half;
        // A tiny half-period can overflow the quotient to infinity, for which fmod gives NaN.
        if (!std::isfinite(q)) throw SimulatorPatternError("bool pattern '" + std::string(sim_tag) + "' gives no signal");
        // True in even half-periods: with half = 3, t = 2 gives trunc(0.67) = 0, true; t = 4 gives
        // 1, false; t = 6 gives 2, true again.
        return std::fmod(std::trunc(q), 2.0) == 0.0;
    }
    return 0;
}

// One warning per kind and address, or a bad pattern would log at each poll cycle. connect leaves
// the set as it is, so reconnecting does not repeat a warning.
void SimulatorDriver::_report_once(const std::string& address, std::string_view kind, const std::string& what) {
    {
        std::lock_guard lock(_mutex);
        if (!_reported.insert(std::string(kind) + '\n' + address).second) return;
    }
    simulator_log().warning("{}: {}", address, what);
}

Json SimulatorDriver::_evaluate_or_zero(const std::string& address, const std::string& pattern) {
    try {
        return _evaluate(pattern);
    } catch (const SimulatorPatternError& e) {
        _report_once(address, "pattern", std::string(e.what()) + "; it reads as 0");
        return 0;
    }
}

// A value written to an automatic tag is not read back here, since its pattern takes precedence.
std::optional<Json> SimulatorDriver::read_tag(const std::string& tag) {
    if (_is_auto(tag)) return _evaluate_or_zero(tag, _resolve(tag));
    std::lock_guard lock(_mutex);
    const auto it = _values.find(tag);
    return it != _values.end() ? it->second : Json(0);
}

void SimulatorDriver::write_tag(const std::string& tag, const Json& value) {
    {
        std::lock_guard lock(_mutex);
        _values[tag] = value;
    }
    _notify(tag, value);
}

void SimulatorDriver::subscribe(const std::string& tag, ValueCallback callback) {
    // Copied because the original is moved into the base class before the first call is made.
    ValueCallback first_call = callback;
    BaseDriver::subscribe(tag, std::move(callback));
    // An automatic tag starts with its last polled value, or 0 before any poll, rather than a
    // fresh evaluation.
    Json current = 0;
    {
        std::lock_guard lock(_mutex);
        const auto it = _values.find(tag);
        if (it != _values.end()) current = it->second;
    }
    if (first_call) first_call(current);
}

void SimulatorDriver::start_polling(const std::vector<std::string>& tags, int interval_ms) {
    stop_polling();
    // stop_polling only requests the stop; the old loop gets a bounded time to end before a new
    // one starts.
    _poll.stop_and_wait(SIMULATOR_JOIN_WAIT);
    {
        std::lock_guard lock(_mutex);
        // try_emplace leaves values already written or polled untouched.
        for (const auto& tag : tags) _values.try_emplace(tag, 0);
    }
    std::vector<std::string> auto_tags;
    for (const auto& tag : _distinct_addresses(tags)) {
        if (_is_auto(tag)) auto_tags.push_back(tag);
    }
    if (auto_tags.empty()) return;
    const double interval = interval_ms / 1000.0;
    // The list and interval are captured by value because the loop runs on after this call
    // returns.
    _poll.start(device_thread_name("poll"), [this, auto_tags = std::move(auto_tags), interval](std::stop_token stop) {
        _poll_loop(stop, auto_tags, interval);
    });
}

// Does not wait: a cycle already under way goes through its remaining addresses and may still
// notify.
void SimulatorDriver::stop_polling() { _poll.request_stop(); }

void SimulatorDriver::_poll_once(const std::vector<std::string>& auto_tags) {
    for (const auto& address : auto_tags) {
        // The pattern is looked up each cycle, so a changed tag map takes effect without
        // restarting the poll.
        Json value = _evaluate_or_zero(address, _resolve(address));
        {
            std::lock_guard lock(_mutex);
            _values[address] = value;
        }
        // One failing subscriber must not end the polling of every other address.
        try {
            _notify(address, value);
        } catch (...) {
            _report_once(address, "subscriber", "a subscriber failed: " + describe_current_exception());
        }
    }
}

void SimulatorDriver::_poll_loop(const std::stop_token& stop, const std::vector<std::string>& auto_tags,
                                 double interval) {
    while (!stop.stop_requested()) {
        _poll_once(auto_tags);
        // The interval is a pause after each cycle, so the time spent evaluating and notifying
        // adds to the period.
        if (PollThread::sleep_for(stop, interval)) break;
    }
}

// Case and surrounding blanks do not matter: " dint " gives sim:sine:0:1000:15. A type not listed,
// such as STRING, gets the default random pattern.
std::string _sim_pattern_for(std::string_view data_type) {
    const std::string t = upper_ascii(strip_ascii(data_type));
    if (t == "BOOL") return "sim:bool:3";
    if (t == "REAL" || t == "LREAL" || t == "FLOAT") return "sim:sine:0:100:10";
    if (t == "INT" || t == "DINT" || t == "SINT" || t == "LINT" || t == "UINT" || t == "UDINT" || t == "USINT" ||
        t == "ULINT") {
        return "sim:sine:0:1000:15";
    }
    return std::string(DEFAULT_PATTERN);
}

}  // namespace velquor
