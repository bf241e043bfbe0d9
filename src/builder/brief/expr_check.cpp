// The importer's verdict on every expression a brief holds, for import reports.
#include "core/py_text.h"
#include "builder/brief/core.h"
#include "builder/brief/expr.h"

namespace velquor::brief {

namespace {

const std::string SEP = " \u203a ";

// Starting from an array keeps an empty list as [] in the report instead of null.
Json text_list(const std::vector<std::string>& items) {
    Json out = Json::array();
    for (const auto& s : items) out.push_back(s);
    return out;
}

Json verdict(const std::string& where, const char* kind, const std::string& text, const std::string& status,
             const std::string& resolved, Json not_recognised, Json problems) {
    return Json{{"where", where},
                {"kind", kind},
                {"text", text},
                {"status", status},
                {"resolved", resolved},
                {"not_recognised", std::move(not_recognised)},
                {"problems", std::move(problems)}};
}

// The row's text key as written; "" when absent.
std::string raw_text(const Json& row, std::string_view key) {
    // A row that isn't an object also gives "", which the checks below treat as a blank cell and
    // leave out of the report.
    return row.is_object() ? text_key(row, key) : std::string();
}

// A label from the row's name (or other key), or the fallback when it is missing or empty.
std::string label(const Json& row, const std::string& fallback, std::string_view key = "name") {
    // The name isn't stripped, so one made only of spaces is kept as the label.
    const std::string name = raw_text(row, key);
    return name.empty() ? fallback : name;
}

// Builds the tag context once and checks every expression against it, appending verdicts in the
// order of the calls. Blank text adds no verdict.
class Checker {
public:
    Checker(const Json& brief, const Json& extra_tags) : _ctx(build_context(brief, extra_tags)) {}

    void condition(const std::string& where, const std::string& text) { parsed(where, "condition", text, true); }
    void actions(const std::string& where, const std::string& text) { parsed(where, "actions", text, false); }

    // A resolved name makes the cell structured. Without one, a problem saying the tag is not in
    // the I/O list, or no problem at all, leaves it plain text, and any other problem makes it
    // invalid. The problem is listed in either case, but only plain text is repeated under
    // not_recognised.
    void io_cell(const std::string& where, const std::string& text, char direction) {
        if (py_strip(text).empty()) return;
        const auto [name, problem] = _ctx.io_tag(text, direction);
        std::string status = "plain_text";
        if (!name.empty()) status = "structured";
        else if (problem && problem->find("not in the I/O list") == std::string::npos) status = "invalid";
        Json not_recognised = Json::array();
        if (status == "plain_text") not_recognised.push_back(std::string(py_strip(text)));
        Json problems = Json::array();
        if (problem) problems.push_back(*problem);
        _out.push_back(verdict(where, "tag_reference", text, status, name, std::move(not_recognised),
                               std::move(problems)));
    }

    // Moves the collected verdicts out, so call it once, after the last check.
    Json take() { return std::move(_out); }

private:
    // Text that isn't blank can still hold nothing to parse: actions of ",;" have no items,
    // parse_actions returns nullopt, and no verdict is added.
    void parsed(const std::string& where, const char* kind, const std::string& text, bool is_condition) {
        if (py_strip(text).empty()) return;
        const auto r = is_condition ? parse_condition(text, _ctx) : parse_actions(text, _ctx);
        if (!r) return;
        _out.push_back(verdict(where, kind, text, r->status(), r->resolved, text_list(r->unknown),
                               text_list(r->problems)));
    }

    TagContext _ctx;
    Json _out = Json::array();
};

}  // namespace

Json check_brief(const Json& brief, const Json& extra_tags) {
    Checker check(brief, extra_tags);
    check.condition("Modes & control" + SEP + "Conditions to start an AUTO cycle",
                    text_key(map_key(brief, "control"), "start_conditions"));

    std::size_t n = 0;
    for (const Json& act : list_key(map_key(brief, "actuators"), "items")) {
        // The fallback is built whether or not it is needed, so n counts named rows too: an
        // unnamed actuator after two named ones is "row 3".
        const std::string a = "Actuators" + SEP + label(act, "row " + std::to_string(++n)) + SEP;
        check.io_cell(a + "Output A", raw_text(act, "out_a"), 'O');
        check.io_cell(a + "Output B", raw_text(act, "out_b"), 'O');
        check.io_cell(a + "Feedback A", raw_text(act, "fb_a"), 'I');
        check.io_cell(a + "Feedback B", raw_text(act, "fb_b"), 'I');
        check.condition(a + "Manual interlock", raw_text(act, "manual_interlock"));
    }

    n = 0;
    for (const Json& seq : list_key(map_key(brief, "sequences"), "items")) {
        const std::string s = "Sequences" + SEP + label(seq, std::to_string(++n));
        check.condition(s + SEP + "Start condition", raw_text(seq, "start_condition"));
        // The sequence has already been counted at this point, so later unnamed ones keep the
        // number of their position in the list.
        if (!seq.is_object()) continue;
        for (const Json& step : list_key(seq, "steps")) {
            // Steps have no counter, so two unnamed steps of one sequence are reported under the
            // same "?" path.
            const std::string t = s + SEP + label(step, "?");
            check.actions(t + SEP + "Actions", raw_text(step, "actions"));
            check.condition(t + SEP + "Next step when", raw_text(step, "transition"));
        }
    }

    n = 0;
    for (const Json& alarm : list_key(map_key(brief, "alarms"), "items")) {
        // Alarms are labelled by their message text, not by a name.
        const std::string where =
            "Alarms" + SEP + label(alarm, "row " + std::to_string(++n), "message") + SEP + "Condition";
        check.condition(where, raw_text(alarm, "trigger"));
    }
    return check.take();
}

}  // namespace velquor::brief
