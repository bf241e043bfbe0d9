#pragma once
// Fixtures of the ladder generator tests: the Pump_Control routine, short node builders and the
// check that a generated text is accepted by the project's parser.
#include <gtest/gtest.h>

#include <string>

#include "core/json.h"
#include "core/py_text.h"
#include "logic/codegen/ladder_codegen.h"
#include "logic/st/st_parse_error.h"
#include "logic/st/st_parser.h"

namespace ladder_test {

using velquor::Json;

// Two rungs: Pump_Run and a 2.5 s run delay behind Start_PB and not Motor.Fault, and a counter
// of rising edges of Count_PB, reset by Reset_PB, whose count is copied to Batch_Count.
inline Json pump_control() {
    return Json::parse(R"({"ladder_id": 1, "name": "Pump_Control", "linked_routine_id": 7, "rungs": [
        {"comment": "Run pump",
         "condition": {"type": "series", "items": [
             {"type": "contact", "op": "XIC", "tag": "Start_PB"},
             {"type": "contact", "op": "XIO", "tag": "Motor.Fault"}]},
         "outputs": [{"type": "coil", "op": "OTE", "tag": "Pump_Run"},
                     {"type": "timer", "fb_type": "TON", "instance": "RunDelay", "preset_ms": 2500}]},
        {"comment": "",
         "condition": {"type": "contact", "op": "OSR", "tag": "Count_PB", "instance": "CountEdge"},
         "outputs": [{"type": "counter", "fb_type": "CTU", "instance": "Batch", "preset": 10,
                      "reset_condition": {"type": "contact", "op": "XIC", "tag": "Reset_PB"},
                      "acc_tag": "Batch_Count"}]}]})");
}

inline Json contact(const std::string& tag, const std::string& op = "XIC", const std::string& instance = "") {
    Json c{{"type", "contact"}, {"op", op}, {"tag", tag}};
    if (!instance.empty()) c["instance"] = instance;
    return c;
}

inline Json series(Json items) {
    return Json{{"type", "series"}, {"items", std::move(items)}};
}

inline Json parallel(Json items) {
    return Json{{"type", "parallel"}, {"items", std::move(items)}};
}

// A routine of one rung with `condition` (null for none) and `outputs`.
inline Json one_rung(Json condition, Json outputs, const std::string& comment = "") {
    Json rung{{"comment", comment}, {"outputs", std::move(outputs)}};
    if (!condition.is_null()) rung["condition"] = std::move(condition);
    return Json{{"name", "R"}, {"rungs", Json::array({std::move(rung)})}};
}

// The generated text, which must parse; a failure names the parser's message and the text.
inline std::string generated(const Json& routine, const velquor::seqgen::KnownTags& known = {}) {
    const std::string text = velquor::laddergen::generate_st(routine, known);
    try {
        velquor::logic::parse_routine(text);
    } catch (const velquor::logic::ParseError& e) {
        ADD_FAILURE() << "ParseError: " << e.what() << "\n" << text;
    }
    return text;
}

// The lines of a text without the final line feed's empty remainder.
inline std::vector<std::string> lines_of(const std::string& text) {
    const std::vector<std::string_view> lines = velquor::py_splitlines(text);
    return {lines.begin(), lines.end()};
}

// The lines from "// Rung 1" on, the declarations left out.
inline std::vector<std::string> body_of(const std::string& text) {
    const auto lines = lines_of(text);
    for (std::size_t i = 0; i < lines.size(); ++i)
        if (lines[i].rfind("// Rung 1", 0) == 0) return {lines.begin() + static_cast<std::ptrdiff_t>(i), lines.end()};
    return {};
}

// The lines between `opener` ("VAR" or "VAR_IN_OUT") and its "END_VAR".
inline std::vector<std::string> block_of(const std::string& text, const std::string& opener) {
    std::vector<std::string> out;
    bool in = false;
    for (const auto& line : lines_of(text)) {
        if (!in) {
            in = line == opener;
        } else if (line == "END_VAR") {
            break;
        } else {
            out.push_back(line);
        }
    }
    return out;
}

}  // namespace ladder_test
