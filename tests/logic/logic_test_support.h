#pragma once
// Helpers of the logic runtime tests: routine records, a tag store behind the engine's two
// callables, and running a Main routine for a number of scans.
#include <chrono>
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/json.h"
#include "logic/st/logic_engine.h"
#include "logic/st/stdlib_clock.h"

namespace velquor::logic::testing {

inline Json routine(const std::string& name, const std::string& source, bool is_main = false,
                    Json bindings = Json::object(), const std::string& role = "") {
    static int next_id = 1;
    Json r = Json::object();
    r["routine_id"] = next_id++;
    r["name"] = name;
    r["is_main"] = is_main;
    r["enabled"] = true;
    r["source"] = source;
    r["var_bindings"] = std::move(bindings);
    if (!role.empty()) r["system_role"] = role;
    return r;
}

inline Json udt(const std::string& name, const std::string& source) {
    return Json{{"name", name}, {"source", source}};
}

inline Json fb(const std::string& name, const std::string& source) {
    return Json{{"name", name}, {"source", source}};
}

// Tag values by name; every write is recorded in order and stored.
struct TagStore {
    std::map<std::string, Json> values;
    std::vector<std::pair<std::string, Json>> writes;
    std::vector<std::string> reads;

    TagReader reader() {
        return [this](const std::string& tag) {
            reads.push_back(tag);
            const auto it = values.find(tag);
            return it == values.end() ? Json() : it->second;
        };
    }
    TagWriter writer() {
        return [this](const std::string& tag, const Json& value) {
            writes.emplace_back(tag, value);
            values[tag] = value;
        };
    }
    void tick(LogicEngine& engine) { engine.tick(reader(), writer()); }
};

// The printed form of a variable after the scans, or "<absent>".
inline std::string var(LogicEngine& engine, const std::string& name) {
    const EngineSnapshot snap = engine.snapshot();
    const StValue* v = snap.find(name);
    return v ? repr(*v) : "<absent>";
}

// A value with everything inside it: elements, members, and the members of block instances,
// their internal state included (repr() shows an instance as its type alone).
inline std::string deep_text(const StValue& v, int depth = 0) {
    if (depth > 32) return "...";
    if (v.is_array()) {
        std::string out = "[";
        for (const StValue& e : v.as_array().elements) out += (out.size() > 1 ? ", " : "") + deep_text(e, depth + 1);
        return out + "]@" + std::to_string(v.as_array().lower);
    }
    if (v.is_struct()) {
        std::string out = "{";
        for (const auto& [name, m] : v.as_struct()) out += (out.size() > 1 ? ", " : "") + name + ": " + deep_text(m, depth + 1);
        return out + "}";
    }
    if (v.is_fb()) {
        const FbInstance& fb = v.as_fb();
        std::string out = "<" + std::string(fb.type_name()) + ">{";
        for (std::size_t i = 0; i < fb.member_count(); ++i)
            out += (i ? ", " : "") + std::string(fb.member_name(i)) + ": " + deep_text(fb.member(i), depth + 1);
        return out + "}";
    }
    return repr(v);
}

// What a scan leaves to be seen: every variable in full, the scan's faults and the errors kept.
inline std::string scan_state(const LogicEngine& engine) {
    std::string out;
    for (const auto& [name, value] : engine.snapshot()) out += name + " = " + deep_text(value) + "\n";
    for (const std::string& fault : engine.last_scan_faults()) out += "fault: " + fault + "\n";
    return out + "errors: " + engine.last_errors().dump();
}

// The same project loaded twice, once compiled and once tree-walked, run side by side: after
// every pass the two must hold the same variables, faults and errors and have written the same
// tags. The compiled engine is the one the caller inspects.

// Holds the block clock at its reading when made, for as long as it lives, then puts the
// source back; a thread inside a VirtualClock keeps its virtual time.
class HeldClock final : public ClockSource {
public:
    HeldClock() : _us(block_clock_us()), _outer(clock_source()) { set_clock_source(this); }
    ~HeldClock() override { set_clock_source(_outer); }
    HeldClock(const HeldClock&) = delete;
    HeldClock& operator=(const HeldClock&) = delete;
    std::int64_t monotonic_us() const noexcept override { return _us; }

private:
    std::int64_t _us;
    const ClockSource* _outer;
};

// The engine under test (the interpreter, compiled lowering) beside the tree walker and beside
// the same lowering run as machine code, scan by scan. The machine code is waited for after the
// load, so every pass of the third engine runs it where the tier took the routine on.
class TwinEngines {
public:
    explicit TwinEngines(LogicEngine& compiled) : _compiled(compiled) {
        _compiled.set_lowering(Lowering::Compiled);
        _compiled.set_machine_code(false);
        _walked.set_lowering(Lowering::TreeWalk);
        _walked.set_machine_code(false);
        _native.set_lowering(Lowering::Compiled);
        _native.set_machine_code(true);
        _quick.set_lowering(Lowering::Compiled);
        _quick.set_machine_code(true);
        _quick.set_machine_code_optimized(false);
    }

    std::vector<std::string> load(const Json& routines, const Json& udts = Json::array(), const Json& fbs = Json::array()) {
        auto messages = _compiled.load(routines, udts, fbs);
        EXPECT_EQ(_walked.load(routines, udts, fbs), messages) << "load messages differ";
        EXPECT_EQ(_native.load(routines, udts, fbs), messages) << "load messages differ (machine code)";
        EXPECT_TRUE(_native.wait_machine_code(std::chrono::seconds(60))) << "machine code not ready";
        EXPECT_EQ(_quick.load(routines, udts, fbs), messages) << "load messages differ (quick machine code)";
        EXPECT_TRUE(_quick.wait_machine_code(std::chrono::seconds(60))) << "quick machine code not ready";
        compare("after load");
        return messages;
    }

    // Every store starts with the same tag values.
    void set_tag(const std::string& tag, const Json& value) {
        compiled_tags.values[tag] = value;
        walked_tags.values[tag] = value;
        native_tags.values[tag] = value;
        quick_tags.values[tag] = value;
    }

    // Every pass sees one block clock reading, whatever clock is in use (timers would otherwise
    // start a millisecond apart now and then).
    void tick() {
        const HeldClock clock;
        compiled_tags.tick(_compiled);
        walked_tags.tick(_walked);
        native_tags.tick(_native);
        quick_tags.tick(_quick);
        compare("scan " + std::to_string(++_scans));
    }
    void startup() {
        const HeldClock clock;
        const auto faults = _compiled.run_startup(compiled_tags.reader(), compiled_tags.writer());
        EXPECT_EQ(_walked.run_startup(walked_tags.reader(), walked_tags.writer()), faults) << "startup faults differ";
        EXPECT_EQ(_native.run_startup(native_tags.reader(), native_tags.writer()), faults) << "startup faults differ (machine code)";
        EXPECT_EQ(_quick.run_startup(quick_tags.reader(), quick_tags.writer()), faults)
            << "startup faults differ (quick machine code)";
        compare("startup");
    }
    void shutdown() {
        const HeldClock clock;
        const auto faults = _compiled.run_shutdown(compiled_tags.reader(), compiled_tags.writer());
        EXPECT_EQ(_walked.run_shutdown(walked_tags.reader(), walked_tags.writer()), faults) << "shutdown faults differ";
        EXPECT_EQ(_native.run_shutdown(native_tags.reader(), native_tags.writer()), faults)
            << "shutdown faults differ (machine code)";
        EXPECT_EQ(_quick.run_shutdown(quick_tags.reader(), quick_tags.writer()), faults)
            << "shutdown faults differ (quick machine code)";
        compare("shutdown");
    }

    LogicEngine& compiled() { return _compiled; }
    LogicEngine& walked() { return _walked; }
    LogicEngine& native() { return _native; }
    // Its twin that runs the quick code only (the optimized code follows it in _native).
    LogicEngine& quick() { return _quick; }
    TagStore compiled_tags;
    TagStore walked_tags;
    TagStore native_tags;
    TagStore quick_tags;

private:
    void compare(const std::string& when) {
        const std::string reference = scan_state(_walked);
        EXPECT_EQ(reference, scan_state(_compiled)) << "compiled and tree-walked differ " << when;
        EXPECT_EQ(walked_tags.writes, compiled_tags.writes) << "tag writes differ " << when;
        EXPECT_EQ(walked_tags.reads, compiled_tags.reads) << "tag reads differ " << when;
        EXPECT_EQ(reference, scan_state(_native)) << "machine code and tree-walked differ " << when;
        EXPECT_EQ(walked_tags.writes, native_tags.writes) << "tag writes differ (machine code) " << when;
        EXPECT_EQ(walked_tags.reads, native_tags.reads) << "tag reads differ (machine code) " << when;
        EXPECT_EQ(reference, scan_state(_quick)) << "quick machine code and tree-walked differ " << when;
        EXPECT_EQ(walked_tags.writes, quick_tags.writes) << "tag writes differ (quick machine code) " << when;
        EXPECT_EQ(walked_tags.reads, quick_tags.reads) << "tag reads differ (quick machine code) " << when;
    }

    LogicEngine& _compiled;
    LogicEngine _walked;
    LogicEngine _native;
    LogicEngine _quick;
    int _scans = 0;
};

// Loads `source` as the only routine, Main, and runs it `scans` times, tree-walked beside it
// scan by scan (TwinEngines). Load messages fail the test.
inline void run_main(LogicEngine& engine, const std::string& source, int scans = 1, const Json& udts = Json::array(),
                     const Json& fbs = Json::array()) {
    TwinEngines twins(engine);
    const auto messages = twins.load(Json::array({routine("Main", source, true)}), udts, fbs);
    EXPECT_TRUE(messages.empty()) << (messages.empty() ? "" : messages.front());
    for (int i = 0; i < scans; ++i) twins.tick();
}

inline std::string runtime_error(const LogicEngine& engine) {
    const Json errors = engine.last_errors();
    return errors.contains("_runtime") ? errors["_runtime"].get<std::string>() : std::string();
}

}  // namespace velquor::logic::testing
