#pragma once
// Checks of generated routines against the real parser and engine: the VAR_IN_OUT block matches
// the bindings, and a Main that CALLs the routine loads cleanly and binds exactly those tags.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "logic/codegen/generated_routine.h"
#include "logic/st/logic_engine.h"
#include "logic/st/st_parser.h"
#include "logic/logic_test_support.h"

namespace routine_gen_test {

using velquor::Json;

inline std::vector<std::string> binding_keys(const Json& bindings) {
    std::vector<std::string> keys;
    for (const auto& [k, v] : bindings.items()) keys.push_back(k);
    return keys;
}

// The parser accepts the text and its in-out variables are the bindings' keys, in order.
inline void expect_inout_matches_bindings(const velquor::codegen::GeneratedRoutine& r) {
    velquor::logic::RoutineAst ast;
    try {
        ast = velquor::logic::parse_routine(r.source);
    } catch (const std::exception& e) {
        FAIL() << e.what() << "\n" << r.source;
    }
    std::vector<std::string> names;
    for (const auto& d : ast.var_inout) names.push_back(d.name);
    EXPECT_EQ(names, binding_keys(r.var_bindings));
    EXPECT_TRUE(ast.var_input.empty() && ast.var_output.empty() && ast.var_local.empty());
}

// Loads Main ("CALL <name>;") and the routine; no message, and the engine binds the bindings'
// tags. Further routines may share the scope.
inline void load_called(velquor::logic::LogicEngine& engine, const std::string& name,
                        const velquor::codegen::GeneratedRoutine& r, Json more = Json::array()) {
    using velquor::logic::testing::routine;
    Json routines = Json::array({routine("Main", "CALL " + name + ";", true)});
    routines.push_back(routine(name, r.source, false, r.var_bindings));
    for (auto& extra : more) routines.push_back(std::move(extra));
    const auto messages = engine.load(routines, Json::array());
    ASSERT_TRUE(messages.empty()) << messages.front() << "\n" << r.source;
    if (more.empty()) {
        std::vector<std::string> tags;
        for (const auto& [k, v] : r.var_bindings.items()) tags.push_back(v.get<std::string>());
        std::sort(tags.begin(), tags.end());
        tags.erase(std::unique(tags.begin(), tags.end()), tags.end());
        EXPECT_EQ(engine.bound_tags(), tags);
    }
}

// A message of a refused call.
template <class F>
std::string validation_message(F&& call) {
    try {
        call();
    } catch (const velquor::codegen::ValidationError& e) {
        return e.what();
    }
    return "<no error>";
}

}  // namespace routine_gen_test
