#pragma once
// Helpers of the logic runtime tests: routine records, a tag store behind the engine's two
// callables, and running a Main routine for a number of scans.
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <utility>
#include <vector>

#include "core/json.h"
#include "logic/st/logic_engine.h"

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

// Loads `source` as the only routine, Main, and runs it `scans` times. Load messages fail the test.
inline void run_main(LogicEngine& engine, const std::string& source, int scans = 1, const Json& udts = Json::array(),
                     const Json& fbs = Json::array()) {
    const auto messages = engine.load(Json::array({routine("Main", source, true)}), udts, fbs);
    EXPECT_TRUE(messages.empty()) << (messages.empty() ? "" : messages.front());
    TagStore tags;
    for (int i = 0; i < scans; ++i) tags.tick(engine);
}

inline std::string runtime_error(const LogicEngine& engine) {
    const Json errors = engine.last_errors();
    return errors.contains("_runtime") ? errors["_runtime"].get<std::string>() : std::string();
}

}  // namespace velquor::logic::testing
