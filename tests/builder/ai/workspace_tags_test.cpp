// Adding tags: records, group rebuilds, refusals, and that a refused call leaves nothing behind.
#include <gtest/gtest.h>

#include "builder/ai/workspace_fixture.h"
#include "builder/brief/core.h"

namespace velquor::ai_builder_test {
namespace {

using ai_builder::BadInputError;
using ai_builder::ToolError;

// Works on a fresh workspace for each test. expect_refusal compares the state before and after a
// refused call, and tag() finds one record by its full name.
class WorkspaceTags : public WorkspaceTest {
protected:
    // The call must be refused with exactly `message`, and leave the tags, the UDT types and the
    // change list as they were.
    void expect_refusal(const Json& tags, const std::string& message) {
        // Taken as text before the call, so that a later difference shows up as a plain string
        // comparison.
        const std::string before = edited_sections(ws);
        const auto changes = ws.changes;
        try {
            ws.add_tags(tags);
            // Does not end the helper, so the comparisons below also run when the call was wrongly
            // accepted.
            ADD_FAILURE() << "accepted: " << tags.dump();
        } catch (const ToolError& e) {
            EXPECT_EQ(e.what(), message) << tags.dump();
        }
        EXPECT_EQ(edited_sections(ws), before) << tags.dump();
        EXPECT_EQ(ws.changes, changes);
    }
    // The reference points into the project's tag array, so use it before the next call that adds
    // tags.
    const Json& tag(const std::string& name) {
        for (const Json& t : ws.p["tags"])
            if (t["name"] == name) return t;
        // Ends the test with a clear message instead of returning a reference to nothing.
        throw std::runtime_error("no tag " + name);
    }
};

// One call with a plain tag and members of two new groups. Spaces around a name are trimmed, data
// types are upper-cased, and each group gets its own type.
TEST_F(WorkspaceTags, AddsPlainTagsAndMembersAndRebuildsEachTouchedGroup) {
    const std::string result = ws.add_tags(Json::array({
        Json{{"name", "  Cycle_Count "}, {"data_type", "dint"}, {"initial", 5}, {"retentive", true}},
        Json{{"name", "Valve.Open"}, {"description", "Open command"}},
        Json{{"name", "Valve.Pos"}, {"data_type", "real"}, {"initial", 2.0}},
        Json{{"name", "Alarm_Grp.Fault"}, {"retentive", false}},
    }));
    EXPECT_EQ(result, "Added 4 tags.");
    // The change entry lists the touched groups in sorted order, not input order: Valve came first
    // in the call but stands last here. The plain tag counts among the four but names no group.
    EXPECT_EQ(ws.changes, (std::vector<std::string>{"added 4 tags in Alarm_Grp, Valve"}));
    // The exact text also pins the key order. A plain tag has no udt_ keys at all, while the
    // member below ends with three of them.
    EXPECT_EQ(json_dumps(tag("Cycle_Count")),
              R"({"name": "Cycle_Count", "data_type": "DINT", "description": "", "plc_address": "Cycle_Count", )"
              R"("array_dim": 1, "initial_value": "5", "retentive": true})");
    EXPECT_EQ(json_dumps(tag("Valve.Pos")),
              R"({"name": "Valve.Pos", "data_type": "REAL", "description": "", "plc_address": "Valve.Pos", )"
              R"("array_dim": 1, "initial_value": "2.0", "retentive": false, "udt_type": "Valve_UDT", )"
              R"("udt_instance": "Valve", "udt_base_address": "Valve"})");
    // Every new tag says whether it is retentive: a record without the key reads as retentive.
    for (const char* n : {"Cycle_Count", "Valve.Open", "Valve.Pos", "Alarm_Grp.Fault"})
        EXPECT_TRUE(tag(n)["retentive"].is_boolean()) << n;
    // Without a flag in the input a new tag is stored as not retentive.
    EXPECT_EQ(tag("Valve.Open")["retentive"], false);

    const auto def = ws._udt_def("Valve_UDT");
    ASSERT_TRUE(def);
    ASSERT_TRUE(ws._udt_def("Alarm_Grp_UDT"));
    // Three types come with the fixture, and the two new groups add one each.
    EXPECT_EQ(ws.p["logic_udt_defs"].size(), 5u);
    // The new ids are 4 and 5. Comparing their sum accepts either order, so the test does not
    // depend on which group is built first.
    EXPECT_EQ(ws.p["logic_udt_defs"][*def]["udt_id"].get<int>() + ws.p["logic_udt_defs"][*ws._udt_def("Alarm_Grp_UDT")]["udt_id"].get<int>(), 4 + 5);
    // The members stand in the order they were added, and Pos, which has no description, is simply
    // left out of the expected descriptions.
    EXPECT_EQ(ws.p["logic_udt_defs"][*def]["source"],
              brief::udt_source("Valve_UDT", {{"Open", "BOOL"}, {"Pos", "REAL"}}, Json{{"Open", "Open command"}}));
    EXPECT_TRUE(ws._udt_def("Alarm_Grp_UDT"));
    EXPECT_TRUE(ws.compile_errors().empty());
    // The whole project text must survive a pass through python_dumps unchanged, with one space of
    // indent and non-ASCII characters escaped.
    EXPECT_EQ(ws.result_json(), python_dumps(ws.result_json(), "indent=1, ensure_ascii=True"));
}

// The existing type is extended in place: Ready and Step keep their position and descriptions, and
// Fault follows them.
TEST_F(WorkspaceTags, NewMembersJoinAnExistingGroupsTypeAfterItsMembers) {
    ws.add_tags(Json::array({Json{{"name", "OUTPUTS_X.Y"}}, Json{{"name", "STATUS.Fault"}, {"description", "Any fault"}}}));
    // Index 0 is the fixture's SEQ_STATUS_UDT, which the group STATUS already uses, so no new type
    // is made for it.
    const Json& def = ws.p["logic_udt_defs"][0];
    EXPECT_EQ(def["source"], brief::udt_source("SEQ_STATUS_UDT", {{"Ready", "BOOL"}, {"Step", "DINT"}, {"Fault", "BOOL"}},
                                               Json{{"Ready", "Machine ready"}, {"Step", "Active step"}, {"Fault", "Any fault"}}));
    EXPECT_EQ(ws.changes.back(), "added 2 tags in OUTPUTS_X, STATUS");
    EXPECT_TRUE(ws.compile_errors().empty());
}

// A name without a dot is a plain tag, even if it equals the name of an I/O group such as INPUTS.
// An empty list is accepted and still leaves an entry in the change list.
TEST_F(WorkspaceTags, PlainTagsOnlyAndEmptyCalls) {
    EXPECT_EQ(ws.add_tags(Json::array()), "Added 0 tags.");
    EXPECT_EQ(ws.add_tags(Json::array({Json{{"name", "INPUTS"}}, Json{{"name", "_Scratch"}}, Json{{"name", "Lamp.Connected"}}})),
              "Added 3 tags.");
    EXPECT_EQ(ws.changes, (std::vector<std::string>{"added 0 tags", "added 3 tags in Lamp"}));
    // A group that differs from an I/O group in letter case is an ordinary group.
    ws.add_tags(Json::array({Json{{"name", "inputs.New"}}}));
    EXPECT_EQ(tag("inputs.New")["udt_type"], "inputs_UDT");
    // The fixture's three types plus those of Lamp and inputs; the plain tags brought none.
    EXPECT_EQ(ws.p["logic_udt_defs"].size(), 5u);
}

// Initial values of any simple JSON type become text in Python's spelling: 2.0 keeps its fraction,
// 1e16 becomes 1e+16, and booleans are capitalised. Null gives an empty text, the same as leaving
// the key out.
TEST_F(WorkspaceTags, InitialValuesAreStoredAsPythonText) {
    const struct {
        Json initial;
        const char* text;
    } cases[] = {{Json(), ""},       {Json(""), ""},       {Json("abc"), "abc"}, {Json(5), "5"},  {Json(-3), "-3"},
                 {Json(2.0), "2.0"}, {Json(0.1), "0.1"},   {Json(1e16), "1e+16"}, {Json(true), "True"},
                 {Json(false), "False"}};
    int i = 0;
    for (const auto& c : cases) {
        // A new name for each case, since a repeated one would be refused as existing.
        const std::string name = "Init_" + std::to_string(i++);
        ws.add_tags(Json::array({Json{{"name", name}, {"initial", c.initial}}}));
        EXPECT_EQ(tag(name)["initial_value"], c.text) << c.initial.dump();
    }
    ws.add_tags(Json::array({Json{{"name", "No_Initial"}}}));
    // Data types are upper-cased as Python does it: the dotless i becomes I.
    ws.add_tags(Json::array({Json{{"name", "Parity_Type"}, {"data_type", "dınt"}}}));
    EXPECT_EQ(tag("Parity_Type")["data_type"], "DINT");
    EXPECT_EQ(tag("No_Initial")["initial_value"], "");
}

// Each case gives a whole call and its exact message. The checks run name form first, then
// existing names, then I/O groups, as far as the cases tell them apart.
TEST_F(WorkspaceTags, Refusals) {
    // Begins with the quote that closes the tag name, so a case adds only the opening part. A
    // missing or null name is reported as an empty one.
    const std::string bad = "': use GROUP.Member or a plain identifier (letters, digits, _).";
    const std::string io =
        ": I/O tags come from the brief's I/O list (each is tied to a device channel). Ask the user to add the I/O to "
        "the brief, or use your own group.";
    const std::string dtype = ": data_type must be BOOL, INT, DINT, REAL, LREAL or STRING.";
    // The case with Twice given two times shows that a name also clashes with one from the same
    // call, and that the first of the two does not stay. An empty message marks the shared-type
    // case, filled in by the loop.
    const struct {
        Json tags;
        std::string message;
    } cases[] = {
        {Json::array({Json{{"name", "a b"}}}), "Bad tag name 'a b" + bad},
        {Json::array({Json{{"name", "A.B.C"}}}), "Bad tag name 'A.B.C" + bad},
        {Json::array({Json{{"name", "1abc"}}}), "Bad tag name '1abc" + bad},
        {Json::array({Json{{"name", ".abc"}}}), "Bad tag name '.abc" + bad},
        {Json::array({Json{{"description", "no name"}}}), "Bad tag name '" + bad},
        {Json::array({Json{{"name", Json()}}}), "Bad tag name '" + bad},
        {Json::array({Json{{"name", "Twice"}}, Json{{"name", "Twice"}}}), "Tag Twice already exists."},
        {Json::array({Json{{"name", "Auto_Mode"}}}), "Tag Auto_Mode already exists."},
        {Json::array({Json{{"name", "Press_1.Run"}}}), "Tag Press_1.Run already exists."},
        // An existing I/O tag is told that it exists, a new one that I/O comes from the brief.
        {Json::array({Json{{"name", "INPUTS.Start"}}}), "Tag INPUTS.Start already exists."},
        {Json::array({Json{{"name", "INPUTS.Spare"}}}), "INPUTS.Spare" + io},
        {Json::array({Json{{"name", "SEQ_OUT.Clamp"}}}), "SEQ_OUT.Clamp" + io},
        {Json::array({Json{{"name", "X.Y"}, {"data_type", "SINT"}}}), "X.Y" + dtype},
        {Json::array({Json{{"name", "X.Y"}, {"data_type", "DATE_TIME"}}}), "X.Y" + dtype},
        {Json::array({Json{{"name", "X.Y"}, {"data_type", "SEQ_STATUS_UDT"}}}), "X.Y" + dtype},
        // Group and member names are declared in ST: ASCII and no keyword.
        {Json::array({Json{{"name", "STEP.Time"}}}),
         "Bad tag name 'STEP.Time': Member Time is an ST keyword (in any letter case) and cannot be declared in ST; pick "
         "another name (e.g. Op_Time)."},
        {Json::array({Json{{"name", "Grp.Größe"}}}),
         "Bad tag name 'Grp.Größe': Member Größe is not an ST identifier: use ASCII letters, digits and _ only, not "
         "starting with a digit."},
        {Json::array({Json{{"name", "Straße.Lamp"}}}),
         "Bad tag name 'Straße.Lamp': Group Straße is not an ST identifier: use ASCII letters, digits and _ only, not "
         "starting with a digit."},
        {Json::array({Json{{"name", "if.Lamp"}}}),
         "Bad tag name 'if.Lamp': Group if is an ST keyword (in any letter case) and cannot be declared in ST; pick another "
         "name (e.g. Op_if)."},
        // New members of a group whose type other groups share.
        {Json::array({Json{{"name", "STATUS2.Ready"}}}), ""},
    };
    // STATUS2 shares SEQ_STATUS_UDT with STATUS: the last case meets the shared-type refusal.
    ws.p["tags"].push_back(Json{{"name", "STATUS2.Step"}, {"data_type", "DINT"}, {"udt_type", "SEQ_STATUS_UDT"},
                                {"udt_instance", "STATUS2"}, {"udt_base_address", "STATUS2"}});
    // The cases run on one workspace. That works because each refusal is checked to leave it
    // unchanged.
    for (const auto& c : cases) {
        // The text names the other groups that use the type, here STATUS, and not the group being
        // extended.
        const std::string message = c.message.empty() ? "Group STATUS2 uses the shared type SEQ_STATUS_UDT (also used by "
                                                        "STATUS); add new members to a new group instead."
                                                      : c.message;
        expect_refusal(c.tags, message);
    }
    // A plain tag may carry any Unicode word characters and any word.
    EXPECT_EQ(ws.add_tags(Json::array({Json{{"name", "Größe"}}, Json{{"name", "Time"}}})), "Added 2 tags.");
}

// Both cases fail late, one while the tags are read and one while the groups are rebuilt, so the
// work done up to then has to be undone.
TEST_F(WorkspaceTags, ARefusalPartWayLeavesNothingBehind) {
    // Valid tags first, then a refused one: no tag, no rebuilt group, no type stays.
    expect_refusal(Json::array({Json{{"name", "Valve.Open"}}, Json{{"name", "Plain_One"}}, Json{{"name", "Valve.Time"}}}),
                   "Bad tag name 'Valve.Time': Member Time is an ST keyword (in any letter case) and cannot be declared "
                   "in ST; pick another name (e.g. Op_Time).");
    // A shared-type refusal after another group was rebuilt ("Aaa" sorts first).
    ws.p["tags"].push_back(Json{{"name", "Other.Ready"}, {"data_type", "BOOL"}, {"udt_type", "SEQ_STATUS_UDT"},
                                {"udt_instance", "Other"}});
    // Aaa.X is valid and its group is new, so a type for it may already exist when STATUS is
    // refused.
    expect_refusal(Json::array({Json{{"name", "Aaa.X"}}, Json{{"name", "STATUS.New"}}}),
                   "Group STATUS uses the shared type SEQ_STATUS_UDT (also used by Other); add new members to a new "
                   "group instead.");
    // Asks for the type by name, in addition to the comparison of the sections.
    EXPECT_FALSE(ws._udt_def("Aaa_UDT"));
    // The tag pushed above went straight into the project, so no accepted call has written an
    // entry.
    EXPECT_TRUE(ws.changes.empty());
}

// Covers a call that is not an array, an entry that is not an object, and fields of the wrong
// type. Most cases put a valid tag first, so a call that stored tags as it read them would be
// caught. The string "false" is refused as a flag and not converted.
TEST_F(WorkspaceTags, WronglyTypedInputIsBadInputAndChangesNothing) {
    const Json cases[] = {
        Json::object(),
        Json("Valve.Open"),
        Json::array({Json{{"name", "Ok_1"}}, Json("Valve.Open")}),
        Json::array({Json{{"name", "Ok_1"}}, Json{{"name", 5}}}),
        Json::array({Json{{"name", "Ok_1"}}, Json{{"name", "Ok_2"}, {"data_type", 3}}}),
        Json::array({Json{{"name", "Ok_1"}}, Json{{"name", "Ok_2"}, {"retentive", "false"}}}),
        Json::array({Json{{"name", "Grp.A"}}, Json{{"name", "Grp.B"}, {"description", Json::array()}}}),
    };
    const std::string before = edited_sections(ws);
    for (const Json& tags : cases) {
        EXPECT_THROW(ws.add_tags(tags), BadInputError) << tags.dump();
        // Compared with one snapshot taken before the loop, so nothing may build up over the cases
        // either.
        EXPECT_EQ(edited_sections(ws), before) << tags.dump();
    }
    EXPECT_TRUE(ws.changes.empty());
}

}  // namespace
}  // namespace velquor::ai_builder_test
