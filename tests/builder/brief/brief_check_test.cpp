// The check of every expression a brief holds: places in order, labels, and the verdicts on
// conditions, actions and actuator cells.
#include <gtest/gtest.h>

#include "brief_expr_fixture.h"

namespace {

using namespace velquor;
using namespace velquor::brief;

// Joins the parts of a place label: U+203A with one blank on each side. The expected labels in
// both list tests are built from it, so a change of separator in check_brief shows up in each
// entry.
const std::string SEP = " \u203a ";

// Builds one expected entry. The two lists default to empty arrays, so an entry without unknown
// words or problems still carries both keys. A braced argument such as {"Start", "PB"} becomes a
// JSON array of two strings.
Json verdict(const std::string& where, const char* kind, const char* text, const char* status, const char* resolved,
             Json not_recognised = Json::array(), Json problems = Json::array()) {
    // The tests compare dump() strings, so the keys must stand here in the order in which
    // check_brief writes them.
    return Json{{"where", where},          {"kind", kind},
                {"text", text},            {"status", status},
                {"resolved", resolved},    {"not_recognised", std::move(not_recognised)},
                {"problems", std::move(problems)}};
}

// Expects the complete list for a loaded brief, with the sections in the order control, actuators,
// sequences, alarms. An entry that is missing, added or moved fails the test.
TEST(BriefCheck, FixtureBrief) {
    Json brief = load_brief(brief_test::fixture_folder());
    // Replaces the control section as a whole, so the first verdict depends on this text alone.
    // Its bare Stop_PB gains the group INPUTS, and its keywords come back in upper case.
    brief["control"] = {{"start_conditions", "STATUS.Auto_Mode and not Stop_PB"}};
    // The blanks around the actuator's name stay in the label, so two blanks stand on either side
    // of it once SEP is added.
    const std::string cyl = "Actuators" + SEP + " Clamp cyl 1 " + SEP;
    const std::string main = "Sequences" + SEP + "Main cycle" + SEP;
    // The same message is expected for an actuator cell and for an action. Pump is a known name
    // with more than one match, so the status is invalid and not_recognised stays empty.
    const char* pump_problem = "Pump is in more than one I/O group. Write it with its group, e.g. INPUTS.Pump";
    // A cell that should hold one tag is reported whole, as in "Clamp extend", while conditions
    // and actions are split into words. Numbers do not count as unknown words: "Clamp cyl 1
    // extend" lists Clamp, cyl and extend, without the 1. "Door_Open AND T > 5" is well formed, so
    // it has unknown words but no problems.
    const Json expected = Json::array({
        verdict("Modes & control" + SEP + "Conditions to start an AUTO cycle", "condition",
                "STATUS.Auto_Mode and not Stop_PB", "structured", "STATUS.Auto_Mode AND NOT INPUTS.Stop_PB"),
        verdict(cyl + "Output A", "tag_reference", "Clamp extend", "plain_text", "", {"Clamp extend"},
                {"Clamp extend is not in the I/O list"}),
        verdict(cyl + "Feedback A", "tag_reference", "Clamp RS Up", "plain_text", "", {"Clamp RS Up"},
                {"Clamp RS Up is not in the I/O list"}),
        verdict("Actuators" + SEP + "Pump" + SEP + "Output A", "tag_reference", "Pump", "invalid", "", Json::array(),
                {pump_problem}),
        verdict(main + "Start condition", "condition", "Start PB", "plain_text", "", {"Start", "PB"},
                {"\"PB\" was not expected here"}),
        verdict(main + "clamp part" + SEP + "Actions", "actions", "Clamp cyl 1 extend", "plain_text", "",
                {"Clamp", "cyl", "extend"}),
        verdict(main + "clamp part" + SEP + "Next step when", "condition", "Clamp RS Up", "plain_text", "",
                {"Clamp", "RS", "Up"}, {"\"RS\" was not expected here"}),
        verdict(main + "pump" + SEP + "Actions", "actions", "Pump on", "invalid", "", Json::array(), {pump_problem}),
        verdict("Alarms" + SEP + "Door open too long" + SEP + "Condition", "condition", "Door_Open AND T > 5",
                "plain_text", "", {"Door_Open", "T"}),
        verdict("Alarms" + SEP + "Pump overload" + SEP + "Condition", "condition", "INPUTS.Stop_PB", "structured",
                "INPUTS.Stop_PB"),
        verdict("Alarms" + SEP + "row 3" + SEP + "Condition", "condition", "Tank level > 90", "plain_text", "",
                {"Tank", "level"}, {"\"level\" was not expected here"}),
    });
    const Json got = check_brief(brief);
    EXPECT_EQ(got.size(), expected.size());
    // The size check above does not stop the test, so the loop runs to the shorter length. A wrong
    // count still shows the first entry that differs and never reads past an end.
    for (std::size_t i = 0; i < std::min(got.size(), expected.size()); ++i)
        EXPECT_EQ(got[i].dump(), expected[i].dump()) << i;  // key order counts
}

// Covers the labels used when names are missing, the cells that give no verdict, and tags whose
// direction does not fit their cell.
TEST(BriefCheck, PlacesLabelsAndCells) {
    // Closed is an input, Close and Open are outputs, so a swapped cell names a real tag of the
    // wrong direction and is invalid rather than plain text.
    const Json io = {
        {"io_list", Json::array({Json{{"kind", "DI"}, {"tag", "Closed"}}, Json{{"kind", "DO"}, {"tag", "Close"}},
                                 Json{{"kind", "DO"}, {"tag", "Open"}}})}};
    // The first row has only blank cells and gives no verdict, yet it is counted, so the nameless
    // second row is labelled "row 2". The third row lists fb_a before out_b, but the verdicts come
    // in a fixed order: both outputs, both feedbacks, then the interlock.
    const Json actuators = Json::array({
        Json{{"name", "Empty"}, {"out_a", ""}, {"out_b", "  "}},
        Json{{"out_a", "Close"}},
        Json{{"name", "Wrong"}, {"out_a", "Closed"}, {"fb_a", "Close"}, {"out_b", " Open "}, {"fb_b", "Closed"},
             {"manual_interlock", "NOT Closed"}},
    });
    // Actions of ";" and a start condition of blanks give no verdict. The skipped second sequence
    // still counts, so the nameless third is labelled "3", without the word "row". A step without
    // a name is labelled "?".
    const Json sequences = Json::array({
        Json{{"name", "Fill"}, {"steps", Json::array({Json{{"actions", ";"}, {"transition", "Closed"}}})}},
        Json{{"start_condition", "   "}},
        Json{{"start_condition", "Closed"},
             {"steps", Json::array({Json{{"name", "Go"}, {"actions", "Close, Open OFF"}}})}},
    });
    const Json brief = {{"io", io},
                        {"actuators", {{"items", actuators}}},
                        {"sequences", {{"items", sequences}}},
                        {"alarms", {{"items", Json::array({Json{{"trigger", "Flag_From_Project"}}})}}}};
    // " Open " keeps its blanks in text but resolves to OUTPUTS.Open. In the action list a bare
    // tag stays as it is, while "Open OFF" becomes an assignment of FALSE.
    const Json expected = Json::array({
        verdict("Actuators" + SEP + "row 2" + SEP + "Output A", "tag_reference", "Close", "structured",
                "OUTPUTS.Close"),
        verdict("Actuators" + SEP + "Wrong" + SEP + "Output A", "tag_reference", "Closed", "invalid", "", Json::array(),
                {"INPUTS.Closed is an input; expected an output"}),
        verdict("Actuators" + SEP + "Wrong" + SEP + "Output B", "tag_reference", " Open ", "structured",
                "OUTPUTS.Open"),
        verdict("Actuators" + SEP + "Wrong" + SEP + "Feedback A", "tag_reference", "Close", "invalid", "",
                Json::array(), {"OUTPUTS.Close is an output; expected an input"}),
        verdict("Actuators" + SEP + "Wrong" + SEP + "Feedback B", "tag_reference", "Closed", "structured",
                "INPUTS.Closed"),
        verdict("Actuators" + SEP + "Wrong" + SEP + "Manual interlock", "condition", "NOT Closed", "structured",
                "NOT INPUTS.Closed"),
        verdict("Sequences" + SEP + "Fill" + SEP + "?" + SEP + "Next step when", "condition", "Closed", "structured",
                "INPUTS.Closed"),
        verdict("Sequences" + SEP + "3" + SEP + "Start condition", "condition", "Closed", "structured",
                "INPUTS.Closed"),
        verdict("Sequences" + SEP + "3" + SEP + "Go" + SEP + "Actions", "actions", "Close, Open OFF", "structured",
                "OUTPUTS.Close, OUTPUTS.Open := FALSE"),
        verdict("Alarms" + SEP + "row 1" + SEP + "Condition", "condition", "Flag_From_Project", "plain_text", "",
                {"Flag_From_Project"}),
    });
    const Json got = check_brief(brief);
    EXPECT_EQ(got.size(), expected.size());
    for (std::size_t i = 0; i < std::min(got.size(), expected.size()); ++i)
        EXPECT_EQ(got[i].dump(), expected[i].dump()) << i;

    // Tags the caller knows make the alarm's trigger a condition with tag names.
    const Json with_extra = check_brief(brief, Json{{"Flag_From_Project", "BOOL"}});
    // The alarm's verdict comes last, so back() finds it. The second argument maps a tag name to
    // its type, and such a tag resolves without a group prefix.
    EXPECT_EQ(with_extra.back()["status"], "structured");
    EXPECT_EQ(with_extra.back()["resolved"], "Flag_From_Project");
}

// A brief with nothing to check gives an empty array, not null.
TEST(BriefCheck, BriefsWithoutExpressions) {
    EXPECT_EQ(check_brief(Json::object()), Json::array());
    // Covers sections that are present but hold no expression: an empty object, empty item lists,
    // a sequence with neither start condition nor steps, and a null section in place of an object.
    const Json empty_sections = {{"control", Json::object()},
                                 {"actuators", {{"items", Json::array()}}},
                                 {"sequences", {{"items", Json::array({Json{{"steps", Json::array()}}})}}},
                                 {"alarms", nullptr}};
    EXPECT_EQ(check_brief(empty_sections), Json::array());
}

}  // namespace
