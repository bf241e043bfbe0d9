// The simulation runner and the simulate tool: the copy's logic on scratch values and a virtual
// clock, forced inputs pushed back to their device sources so IO_Mapping and analog scaling do
// not overwrite them, and a real-time limit on every call.
#include "builder/ai/workspace_simulation.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <limits>
#include <set>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "core/py_number.h"
#include "core/py_text.h"
#include "core/tag_value.h"

namespace velquor::ai_builder {

namespace {

// Missing, null and empty all give the shared static empty array, so callers can pass the result
// on unchecked. Otherwise the reference points into p, which has to outlive its use.
const Json& list_or_empty(const Json& p, std::string_view key) {
    static const Json none = Json::array();
    const Json* v = find(p, key);
    return v && !v->is_null() && !v->empty() ? *v : none;
}

bool simulated_device_tag(const Json& tag) {
    const Json* d = find(tag, "device_id");
    return d && is_truthy(*d);
}

// A number the engine can hold: integers beyond 64 bits are refused, not wrapped.
void check_range(const Json& value, std::string_view what) {
    // Only the unsigned form can hold more than the signed maximum: 9223372036854775807 passes,
    // 9223372036854775808 is refused.
    if (value.is_number_unsigned() &&
        value.get<std::uint64_t>() > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()))
        throw BadInputError(std::string(what) + ": number out of range");
}

// The number reading of an initial value: nullopt for a text that is no number; lists and maps
// have none at all and are bad input.
std::optional<double> number_reading(const Json& v, const std::string& name) {
    if (v.is_boolean()) return v.get<bool>() ? 1.0 : 0.0;
    if (v.is_number()) return v.get<double>();
    if (v.is_string()) {
        try {
            return py_float_from_text(v.get_ref<const std::string&>());
        } catch (const std::exception&) {
            return std::nullopt;
        }
    }
    throw BadInputError("initial value of " + name + " has no number reading");
}

// The data type picks the conversion, and a null initial value is handled as empty text. That
// gives false for BOOL, "" for STRING, 0.0 for REAL and LREAL, and 0 for any other type.
Json initial_of(const Json& tag) {
    const std::string name = text_of(need(tag, "name"), "name");
    const Json& v = value_or_null(tag, "initial_value");
    const Json value = v.is_null() ? Json("") : v;
    const std::string dtype = text_of(value_or_null(tag, "data_type"), "data_type");
    const bool empty = value.is_string() && value.get_ref<const std::string&>().empty();
    if (dtype == "BOOL") {
        // Only "1" and "true", in any letter case, start a BOOL as true. "yes" or the number 2
        // gives false.
        const std::string text = py_lower(value.is_string() ? value.get<std::string>() : value_to_text(value));
        return text == "1" || text == "true";
    }
    if (dtype == "STRING") return is_truthy(value) ? value : Json("");
    if (dtype == "REAL" || dtype == "LREAL") {
        if (empty) return 0.0;
        const auto x = number_reading(value, name);
        if (!x) return 0;
        return *x;
    }
    if (empty) return 0;
    // Integers are returned as they are, without the detour through double, which would round
    // large ones: 9007199254740993 would come back as 9007199254740992.
    if (value.is_number_integer()) {
        check_range(value, "initial value of " + name);
        return value;
    }
    // Reals, booleans and texts come through here. Unreadable text and NaN become 0, while an
    // overflow in py_int is reported as bad input.
    const auto x = number_reading(value, name);
    if (!x || std::isnan(*x)) return 0;
    try {
        return py_int(*x);
    } catch (const std::overflow_error&) {
        throw BadInputError("initial value of " + name + " is beyond the engine's integer range");
    }
}

// Python's == between tag values: booleans are 0 and 1, integers equal the same real, a text
// equals only the same text.
bool values_equal(const Json& a, const Json& b) {
    const auto numeric = [](const Json& v) { return v.is_number() || v.is_boolean(); };
    if (numeric(a) && numeric(b)) {
        const auto as_int = [](const Json& v) -> std::optional<std::int64_t> {
            if (v.is_boolean()) return v.get<bool>() ? 1 : 0;
            if (v.is_number_integer()) return v.get<std::int64_t>();
            return std::nullopt;
        };
        // Two integers or booleans are compared as 64-bit integers, because doubles would merge
        // neighbours above 2^53. As soon as one side is a real, both are compared as doubles, so
        // 1, 1.0 and true are all equal.
        const auto ia = as_int(a), ib = as_int(b);
        if (ia && ib) return *ia == *ib;
        const auto as_double = [](const Json& v) { return v.is_boolean() ? (v.get<bool>() ? 1.0 : 0.0) : v.get<double>(); };
        return as_double(a) == as_double(b);
    }
    // At least one side is not numeric here, so the number 1 and the text "1" differ.
    return a == b;
}

// Thrown by simulate's per-scan hook when the real-time limit has passed.
struct ComputeLimitReached {};

}  // namespace

// ---- SimRunner ------------------------------------------------------------------------------

SimRunner::SimRunner(const Workspace& ws_in, bool online) : ws(ws_in), devices_online(online) {
    // A. 1. Any compile message refuses the simulation, the Main notices included.
    const std::vector<std::string> errors = ws.compile_errors();
    if (!errors.empty()) {
        const std::vector<std::string> shown(errors.begin(), errors.begin() + std::min<std::size_t>(6, errors.size()));
        throw ToolError("Logic does not compile: " + py_join(" | ", shown));
    }
    // 3. Initial values of the non-device tags.
    for (const Json& tag : need(ws.p, "tags")) {
        // Device tags get no starting value: read() gives null for them until something is stored,
        // forced or derived under their name.
        if (simulated_device_tag(tag)) continue;
        store[text_of(need(tag, "name"), "name")] = initial_of(tag);
    }
    // 4., 5.
    for (const auto& [prefix, name] : ws._device_prefixes()) dev_conn.insert(prefix + ".Connected");
    feeds = _input_feeds(ws);
    // 7. The same logic has just compiled without a message.
    eng.load(list_or_empty(ws.p, "logic_routines"), list_or_empty(ws.p, "logic_udt_defs"),
             list_or_empty(ws.p, "logic_function_blocks"));
}

// Covers the case where an exception unwinds a runner that is still entered. After an explicit
// leave() it does nothing more.
SimRunner::~SimRunner() { leave(); }

// Must come before any tick, scan or elapsed_ms(). Entering twice is refused, but entering again
// after leave() is allowed.
SimRunner& SimRunner::enter() {
    if (_sim) throw std::logic_error("the simulation is entered already");
    _no_sql.emplace();
    // Inputs come through read(), so forced and derived values are seen, while outputs go straight
    // to store. Logic that writes a forced tag therefore cannot displace the forced value. _sim
    // has to exist before STARTUP runs, since reading _1Hz_Flasher needs its clock. The callbacks
    // hold this, so the runner must stay at its address while entered.
    _sim.emplace(
        eng, [this](const std::string& tag) { return read(tag); },
        [this](const std::string& tag, const Json& value) { store[tag] = value; });
    // STARTUP writes every output it binds; its faults stay with the engine.
    eng.run_startup([this](const std::string& tag) { return read(tag); },
                    [this](const std::string& tag, const Json& value) { store[tag] = value; });
    return *this;
}

void SimRunner::leave() {
    // Torn down in the reverse order of enter(), so _no_sql is still in place while _sim is
    // destroyed.
    _sim.reset();
    _no_sql.reset();
}

io_feeds::FeedMap SimRunner::_input_feeds(const Workspace& ws) {
    std::set<std::string> device_tags;
    const Json* tags = find(ws.p, "tags");
    if (tags && tags->is_array())
        for (const Json& t : *tags)
            if (simulated_device_tag(t)) device_tags.insert(text_of(need(t, "name"), "name"));
    try {
        return io_feeds::input_feeds(list_or_empty(ws.p, "logic_routines"), device_tags);
    } catch (const std::invalid_argument& e) {
        throw BadInputError(e.what());
    }
}

const logic::VirtualClock& SimRunner::_clock() const {
    if (!_sim) throw std::logic_error("the simulation is not entered");
    return _sim->clock();
}

std::int64_t SimRunner::elapsed_ms() const { return _clock().elapsed_ms(); }

// The first match wins: forced value, derived device source, flasher, stored value, then the
// connection default. A name found in none of them reads as null.
Json SimRunner::read(const std::string& tag) const {
    // The engine reads every bound input of every scan through here: empty maps cost no hash.
    if (!forced.empty())
        if (const auto f = _forced_at.find(tag); f != _forced_at.end()) return forced[f->second].second;
    if (!derived.empty())
        if (const auto d = derived.find(tag); d != derived.end()) return d->second;
    // Half a second on, half a second off, taken from the virtual clock: true at 0 to 499 ms,
    // false at 500 to 999 ms, true again at 1000 ms. Forcing the tag overrides this, a stored
    // value does not.
    if (tag == "_1Hz_Flasher") return (elapsed_ms() / 500) % 2 == 0;
    const auto s = store.find(tag);
    // A .Connected tag follows devices_online only until something is stored under its name.
    if (s == store.end()) return dev_conn.count(tag) ? Json(devices_online) : Json();
    return s->second;
}

// Changes the stored value only. While the tag is forced or derived, read() keeps returning that
// value instead.
void SimRunner::write(const std::string& tag, Json value) { store[tag] = std::move(value); }

void SimRunner::set(const Json& values) {
    if (!values.is_object()) throw BadInputError("set must be a map from tag name to value");
    for (const auto& [tag, value] : values.items()) {
        if (!ws._tag_exists(tag)) throw ToolError("no tag " + tag);
        check_range(value, tag);
        // Stored as well as forced, so after release() the tag keeps this value until the logic or
        // a write replaces it.
        store[tag] = value;
        // A tag forced again keeps its place in the list. _forced_at must always hold each tag's
        // position in forced, and that order matters to _refresh_derived().
        if (const auto f = _forced_at.find(tag); f != _forced_at.end()) {
            forced[f->second].second = value;
        } else {
            _forced_at.emplace(tag, forced.size());
            forced.emplace_back(tag, value);
        }
    }
    _refresh_derived();
}

// An empty list releases nothing, it does not mean all. Names that are not forced are ignored.
void SimRunner::release(const std::vector<std::string>& tags) {
    if (!tags.empty()) {
        const std::set<std::string> gone(tags.begin(), tags.end());
        std::erase_if(forced, [&](const auto& entry) { return gone.count(entry.first) > 0; });
        // Erasing shifts later entries down, so the positions are rebuilt: with the first of three
        // gone, the entry at 1 is now at 0.
        _forced_at.clear();
        for (std::size_t i = 0; i < forced.size(); ++i) _forced_at.emplace(forced[i].first, i);
    }
    _refresh_derived();
}

// Rebuilt from nothing after every change to forced, so no source keeps a value from a released
// tag. If two forced tags lead to the same source, the one later in forced wins.
void SimRunner::_refresh_derived() {
    derived.clear();
    for (const auto& [tag, value] : forced) {
        std::set<std::string> seen;
        std::string current = tag;
        Json v = value;
        // Follows the feeds backwards: if A is fed by B and B by C, forcing A derives B and then C
        // from B's value. seen ends the walk when feeds form a loop.
        while (!seen.count(current)) {
            const io_feeds::Feed* feed = feeds.find(current);
            if (!feed) break;
            seen.insert(current);
            std::optional<Json> source_value = feed->inverse(v);
            // Without an inverse the walk ends here, and sources derived so far stay. A source
            // that is itself forced is unaffected, as read() looks at forced first.
            if (!source_value) break;
            derived[feed->source] = *source_value;
            current = feed->source;
            v = std::move(*source_value);
        }
    }
}

void SimRunner::tick(std::optional<double> ms) {
    if (!_sim) throw std::logic_error("the simulation is not entered");
    try {
        // The clock moves before the scan, so the logic sees the new time in this same scan. An
        // explicit 0 scans without letting time pass, no value means SCAN_MS.
        _sim->clock().advance(ms.value_or(static_cast<double>(SCAN_MS)) / 1000.0);
    } catch (const std::overflow_error&) {
        throw BadInputError("simulated time out of range");
    }
    _sim->scan(0);
}

// Like tick(), but takes whole microseconds, so the shares computed in scan() reach the clock
// without passing through fractional seconds.
void SimRunner::_tick_us(std::int64_t us) {
    if (!_sim) throw std::logic_error("the simulation is not entered");
    try {
        _sim->clock().advance_us(us);
    } catch (const std::overflow_error&) {
        throw BadInputError("simulated time out of range");
    }
    _sim->scan(0);
}

void SimRunner::scan(std::int64_t n, double wait_ms) {
    if (n < 1) return;
    // wait_ms is the total for all n scans, not per scan. Zero means the normal SCAN_MS per scan,
    // and a negative wait gives n scans with no time passing.
    if (wait_ms == 0) {
        for (std::int64_t i = 0; i < n; ++i) tick();
        return;
    }
    // The wait is shared out in whole microseconds, the remainder carried from scan to scan: the
    // scans add up to exactly the time asked for, however it divides (a timer due at the end of
    // the wait is due after the last scan, not a fraction of a microsecond later).
    const double total = wait_ms > 0 ? std::nearbyint(wait_ms * 1000.0) : 0.0;
    // Keeps the cast below within 64 bits, and refuses infinity too.
    if (!(total < 9.2e18)) throw BadInputError("simulated time out of range");
    const auto total_us = static_cast<std::int64_t>(total);
    const std::int64_t per = total_us / n;
    const std::int64_t rest = total_us % n;
    // For 10 ms over 3 scans, per is 3333 and rest is 1. carried reaches 3 on the last scan,
    // giving 3333, 3333 and 3334 microseconds, 10000 in all.
    std::int64_t carried = 0;
    for (std::int64_t i = 0; i < n; ++i) {
        std::int64_t us = per;
        carried += rest;
        if (carried >= n) {
            carried -= n;
            ++us;
        }
        _tick_us(us);
    }
}

// The condition is tested after a scan, so one that already holds still costs one scan. With
// max_ms at 0 or below nothing runs and the answer is false. The last scan may carry the time past
// max_ms, since the limit is compared before it starts.
std::pair<bool, std::int64_t> SimRunner::run_until(const std::function<bool()>& cond, std::int64_t max_ms,
                                                   const std::function<void(SimRunner&)>& each) {
    const std::int64_t t0 = elapsed_ms();
    while (elapsed_ms() - t0 < max_ms) {
        if (each) each(*this);
        tick();
        if (cond()) return {true, elapsed_ms() - t0};
    }
    return {false, elapsed_ms() - t0};
}

Json SimRunner::faults() const {
    Json out = Json::object();
    // Held in a local so that it outlives the items() loop, which only refers to it.
    const Json errors = eng.last_errors();
    for (const auto& [key, message] : errors.items())
        if (is_truthy(message)) out[key] = message;
    return out;
}

// ---- simulate -------------------------------------------------------------------------------

Json Workspace::simulate(const Json& steps, const Json& watch_in, const Json& devices_online) {
    // 1. Watched tags, each once, before anything runs.
    if (!watch_in.is_array()) throw BadInputError("watch must be a list of tag names");
    std::vector<std::string> watch;
    for (const Json& w : watch_in) {
        std::string name = text_of(w, "watch");
        if (!_tag_exists(name)) throw ToolError("watch: no tag " + name);
        // The first mention fixes a tag's place, repeats are dropped.
        if (std::find(watch.begin(), watch.end(), name) == watch.end()) watch.push_back(std::move(name));
    }
    if (!steps.is_array()) throw BadInputError("steps must be a list of maps");
    const bool online = flag_of(devices_online, "devices_online");

    // 2. The limit is real time, compile and STARTUP included.
    const auto deadline = std::chrono::steady_clock::now() + sim_compute_limit;
    const auto past_deadline = [&] { return std::chrono::steady_clock::now() > deadline; };

    // 3.
    SimRunner runner(*this, online);
    runner.enter();

    // 4.
    Json results = Json::array();
    // Steps beyond the first hundred are not run and get no row.
    const std::size_t count = std::min<std::size_t>(steps.size(), 100);
    for (std::size_t i = 0; i < count; ++i) {
        const Json& step = steps[i];
        if (!step.is_object()) throw BadInputError("each step must be a map");
        const std::string lead = "step " + std::to_string(i) + ": ";
        const Json& set = value_or_null(step, "set");
        const bool forcing = is_truthy(set);
        // Forced values stay in force for later steps, as nothing here releases them.
        if (forcing) {
            try {
                runner.set(set);
            } catch (const ToolError& e) {
                throw ToolError(lead + e.what());
            }
            // One scan in zero time lets the logic react to the new inputs before the clock moves.
            // It comes on top of the scans the step asks for.
            runner.tick(0.0);
        }
        Json row = Json::object();
        row["step"] = i;
        const Json& note = value_or_null(step, "note");
        if (is_truthy(note)) row["note"] = note;

        bool stopped = false;
        const Json& until = value_or_null(step, "until");
        // With until present, scans and wait_ms of the step are not looked at.
        if (is_truthy(until)) {
            if (!until.is_object()) throw BadInputError(lead + "until must be a map from tag name to value");
            for (const auto& [tag, value] : until.items())
                if (!_tag_exists(tag)) throw ToolError(lead + "until: no tag " + tag);
            const Json& max_value = value_or_null(step, "max_ms");
            // This budget is simulated time, 10 seconds by default, and separate from the
            // real-time deadline.
            const std::int64_t max_ms = max_value.is_null() ? 10000 : int_of(max_value, "max_ms");
            const auto cond = [&] {
                // Every listed tag has to match in the same scan. Values come through read(), so a
                // forced tag is compared by its forced value.
                for (const auto& [tag, value] : until.items())
                    if (!values_equal(runner.read(tag), value)) return false;
                return true;
            };
            // The limit is looked at before every scan, so no budget outlasts it.
            const auto each = [&](SimRunner&) {
                if (past_deadline()) throw ComputeLimitReached{};
            };
            // Noted here because the exception from each discards run_until's own result. The row
            // can then still tell how much simulated time passed before the stop.
            const std::int64_t t0 = runner.elapsed_ms();
            std::pair<bool, std::int64_t> answer;
            try {
                answer = runner.run_until(cond, max_ms, each);
            } catch (const ComputeLimitReached&) {
                answer = {false, runner.elapsed_ms() - t0};
                stopped = true;
            }
            row["until_met"] = answer.first;
            row["after_ms"] = answer.second;
        } else {
            const Json& scans_value = value_or_null(step, "scans");
            const Json& wait_value = value_or_null(step, "wait_ms");
            // Two scans by default, held between 1 and 2000: a request for 0 runs one scan, 5000
            // runs 2000.
            const std::int64_t n = std::clamp<std::int64_t>(scans_value.is_null() ? 2 : int_of(scans_value, "scans"), 1, 2000);
            const std::int64_t wait_ms = wait_value.is_null() ? 0 : int_of(wait_value, "wait_ms");
            runner.scan(n, static_cast<double>(wait_ms));
        }

        Json values = Json::object();
        for (const std::string& w : watch) values[w] = runner.read(w);
        row["values"] = std::move(values);
        // Counted from enter(), so it adds up over the steps, unlike after_ms, which covers this
        // step's wait alone.
        row["sim_time_ms"] = runner.elapsed_ms();
        Json faults = runner.faults();
        if (!faults.empty()) row["faults"] = std::move(faults);
        results.push_back(std::move(row));
        // Tested after the row is stored, so the step that used up the time still reports its
        // values, followed by the stop entry.
        if (stopped || past_deadline()) {
            results.push_back(Json{{"stopped", "30 s computing-time limit"}});
            break;
        }
    }
    // 5.
    runner.leave();
    return Json{{"results", std::move(results)}};
}

}  // namespace velquor::ai_builder
