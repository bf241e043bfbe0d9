// Tag tables: numbered groups of one shared type and numbered members of one group, their rows,
// types, hints and refusals.
#include <gtest/gtest.h>

#include "builder/ai/workspace_fixture.h"
#include "builder/brief/core.h"

namespace velquor::ai_builder_test {
namespace {

using ai_builder::BadInputError;
using ai_builder::ToolError;

// The members most groups-layout tests pass in. Op_Time carries the {n} placeholder, which becomes
// the group's number in a tag's description ("Time of op 7") and the letter n in the shared type's
// description ("Time of op n"). Name has no description, so the type stores an empty one for it.
const Json OP_MEMBERS = Json::array({Json{{"name", "Name"}, {"data_type", "STRING"}},
                                     Json{{"name", "Op_Time"}, {"data_type", "DINT"}, {"description", "Time of op {n}"}}});

// Each test gets a fresh workspace `ws` from the base fixture, so tags and types added in one test
// are not seen by the next. The helpers compare the workspace around a call: one checks that a
// refused call changed nothing, the other lists what an accepted call appended.
class WorkspaceTagTable : public WorkspaceTest {
protected:
    // Runs a call that must fail with a ToolError of exactly this text, then compares the state
    // with the snapshots taken first. An exception of another type is not caught here and fails
    // the test by leaving it. The input is printed with most failures, because callers loop over
    // tables of cases.
    void expect_refusal(const Json& input, const std::string& message) {
        const std::string before = edited_sections(ws);
        // A copy, not a reference: the comparison below needs the list as it was before the call.
        const auto changes = ws.changes;
        try {
            ws.add_tag_table(input);
            // ADD_FAILURE records the failure but does not return, so the state checks below still
            // run for a wrongly accepted input.
            ADD_FAILURE() << "accepted: " << input.dump();
        } catch (const ToolError& e) {
            EXPECT_EQ(e.what(), message) << input.dump();
        }
        EXPECT_EQ(edited_sections(ws), before) << input.dump();
        EXPECT_EQ(ws.changes, changes);
    }
    // The names of the tags the last call added.
    std::vector<std::string> names_after(std::size_t before) {
        std::vector<std::string> out;
        // Relies on new tags being appended at the end: `before` must be the tag count taken just
        // before the call, and everything from that index on counts as new.
        for (std::size_t i = before; i < ws.p["tags"].size(); ++i) out.push_back(ws.p["tags"][i]["name"]);
        return out;
    }
};

// Fifty groups of two members give 100 tags, one shared type and one hint. The rest of the test
// pins the row order, one full record, the type's definition, and when a second call may reuse
// that type.
TEST_F(WorkspaceTagTable, GroupsOfASharedTypeGiveTheArrayHint) {
    const std::size_t before = ws.p["tags"].size();
    const Json result = ws.add_tag_table(
        Json{{"layout", "groups"}, {"count", 50}, {"group_prefix", "Auto_Sequence_Op"}, {"members", OP_MEMBERS}});
    // With no udt_type given, the type name is the group prefix in upper case plus _UDT. The array
    // bounds are plain numbers (1..50), while the binding keeps the prefix in its own letter case
    // and ends in a wildcard.
    EXPECT_EQ(result["st_hint"],
              "VAR_IN_OUT X : ARRAY[1..50] OF AUTO_SEQUENCE_OP_UDT; END_VAR with bindings {'X': 'Auto_Sequence_Op_*'}");
    EXPECT_EQ(result["added"], 100);
    EXPECT_EQ(result["table"], "Auto_Sequence_Op_01..50 (AUTO_SEQUENCE_OP_UDT)");
    // The result text is passed through python_dumps and must come back unchanged, which pins its
    // spacing and escapes as well as its values.
    EXPECT_EQ(tool_text(result), python_dumps(tool_text(result), ""));
    EXPECT_EQ(ws.changes, (std::vector<std::string>{"added tag table Auto_Sequence_Op_01..50 (AUTO_SEQUENCE_OP_UDT): 100 tags"}));
    EXPECT_TRUE(ws.compile_errors().empty());

    // Rows run group by group, with the members in their given order inside each group. Index 0 is
    // member 1 of group 01, index 1 is member 2 of the same group, and index 99 is member 2 of
    // group 50.
    const auto names = names_after(before);
    ASSERT_EQ(names.size(), 100u);
    EXPECT_EQ(names[0], "Auto_Sequence_Op_01.Name");
    EXPECT_EQ(names[1], "Auto_Sequence_Op_01.Op_Time");
    EXPECT_EQ(names[99], "Auto_Sequence_Op_50.Op_Time");
    // Offset 13 is the second member of the seventh group: 6 full groups of 2 rows come before it,
    // then Name at 12 and Op_Time at 13.
    const Json& row7 = ws.p["tags"][before + 13];
    // Compared as text, so the order of the keys is checked along with the values. The address
    // repeats the tag name, and both the instance and the base address are the group name.
    EXPECT_EQ(json_dumps(row7),
              R"({"name": "Auto_Sequence_Op_07.Op_Time", "data_type": "DINT", "description": "Time of op 7", )"
              R"("plc_address": "Auto_Sequence_Op_07.Op_Time", "array_dim": 1, "initial_value": "", "retentive": true, )"
              R"("udt_type": "AUTO_SEQUENCE_OP_UDT", "udt_instance": "Auto_Sequence_Op_07", )"
              R"("udt_base_address": "Auto_Sequence_Op_07"})");
    for (std::size_t i = before; i < ws.p["tags"].size(); ++i) EXPECT_TRUE(ws.p["tags"][i]["retentive"].is_boolean());

    // The new type is appended after the three that the fixture starts with, hence id 4. Its
    // descriptions are kept twice, inside the source text and in the separate `descriptions`
    // object, and the two must agree.
    const Json& def = ws.p["logic_udt_defs"].back();
    EXPECT_EQ(json_dumps(def), json_dumps(Json{
                                   {"udt_id", 4},
                                   {"name", "AUTO_SEQUENCE_OP_UDT"},
                                   {"source", brief::udt_source("AUTO_SEQUENCE_OP_UDT", {{"Name", "STRING"}, {"Op_Time", "DINT"}},
                                                                Json{{"Name", ""}, {"Op_Time", "Time of op n"}})},
                                   {"descriptions", Json{{"Name", ""}, {"Op_Time", "Time of op n"}}}}));

    // The same shape again reuses the type (types in any case); another shape is refused.
    Json again{{"layout", "groups"}, {"count", 2}, {"start", 51}, {"group_prefix", "Auto_Sequence_Op"},
               {"members", Json::array({Json{{"name", "Name"}, {"data_type", "string"}}, Json{{"name", "Op_Time"}, {"data_type", "dint"}}})}};
    // Numbering starts at 51, so the names do not collide with groups 01 to 50. The members carry
    // no descriptions this time, yet the type still matches: only names and data types decide
    // whether the shape is the same.
    EXPECT_EQ(ws.add_tag_table(again)["added"], 4);
    EXPECT_EQ(ws.p["logic_udt_defs"].size(), 4u);
    // Moves past groups 51 and 52, so that the refusal can only come from the type and not from a
    // tag name that exists.
    again["start"] = 60;
    // The same two members in swapped order count as another shape, so member order is part of the
    // match.
    again["members"] = Json::array({Json{{"name", "Op_Time"}, {"data_type", "DINT"}}, Json{{"name", "Name"}, {"data_type", "STRING"}}});
    expect_refusal(again, "UDT type AUTO_SEQUENCE_OP_UDT already exists with other members -- pick a new udt_type.");
}

// Checks how count, start and digits turn into member names and hint bounds. Digits is a minimum
// width held between 1 and 4 here: 0 gives "1", 9 gives "0001". Left out, it gives two places, and
// a longer number is not cut, so 98, 99 is followed by 100.
TEST_F(WorkspaceTagTable, RowsFollowCountStartAndDigits) {
    // `labels` are the number parts of the expected names, and `hint_range` holds the same bounds
    // without padding. Numbers are converted leniently: 12.9 is cut to 12, the string "12" is read
    // as 12, true counts as 1, and a start of 7.7 becomes 7.
    const struct {
        Json extra;
        std::vector<std::string> labels;
        std::string hint_range;
    } cases[] = {
        {Json{{"count", 3}, {"digits", 0}}, {"1", "2", "3"}, "1..3"},
        {Json{{"count", 2}, {"digits", 9}}, {"0001", "0002"}, "1..2"},
        {Json{{"count", 3}, {"start", 98}}, {"98", "99", "100"}, "98..100"},
        {Json{{"count", 3}, {"start", 0}}, {"00", "01", "02"}, "0..2"},
        {Json{{"count", 12.9}}, {"01", "02", "03", "04", "05", "06", "07", "08", "09", "10", "11", "12"}, "1..12"},
        {Json{{"count", "12"}, {"start", "11"}}, {"11", "12", "13", "14", "15", "16", "17", "18", "19", "20", "21", "22"}, "11..22"},
        {Json{{"count", true}, {"start", 7.7}}, {"07"}, "7..7"},
    };
    int k = 0;
    for (const auto& c : cases) {
        // Each case gets its own group through `k`, since the cases share one workspace and the
        // number ranges overlap. The lower-case "int" must come out as INT in the hint.
        Json input{{"layout", "members"}, {"group", "Delay_" + std::to_string(k++)}, {"data_type", "int"}};
        input.update(c.extra);
        const std::size_t before = ws.p["tags"].size();
        const Json result = ws.add_tag_table(input);
        std::vector<std::string> expected;
        // Op is the member prefix used when the input gives none.
        for (const auto& l : c.labels) expected.push_back(input["group"].get<std::string>() + ".Op_" + l);
        EXPECT_EQ(names_after(before), expected) << input.dump();
        EXPECT_EQ(result["st_hint"], "VAR_IN_OUT X : ARRAY[" + c.hint_range + "] OF INT; END_VAR with bindings {'X': '" +
                                         input["group"].get<std::string>() + ".Op_*'}");
    }
    // 200 is the largest count accepted; the refusals below begin at 201.
    EXPECT_EQ(ws.add_tag_table(Json{{"layout", "members"}, {"group", "Max"}, {"count", 200}})["added"], 200);
    EXPECT_TRUE(ws.compile_errors().empty());
}

// Besides the messages, the cases pin the order of the checks. A count of 500 with the unknown
// layout "rows" is told about the count, so the count is checked before the layout.
TEST_F(WorkspaceTagTable, RefusalsBeforeAnyWrite) {
    // Identifiers are checked twice. "1Op" fails the first check and gets this general message.
    // "Straße" passes it, as letters outside ASCII count there, and is refused later on the built
    // name Straße_01, with the message about ST identifiers.
    const std::string groups_needs = "layout 'groups' needs group_prefix (identifier) and members [{name, data_type}].";
    const std::string members_needs = "layout 'members' needs group and member_prefix (identifiers).";
    // The list is spelled as a Python tuple. The bad member in front of it is also shown as Python
    // would print it: False and None, and double quotes around a text that holds an apostrophe.
    const std::string allowed = "('BOOL', 'INT', 'DINT', 'REAL', 'LREAL', 'STRING')";
    // In the cases with a negative start the sign counts towards the width: -1 gives Op_-1 with
    // two places and Op_-01 with three. The name is then refused because a hyphen cannot stand in
    // an ST identifier.
    const struct {
        Json input;
        std::string message;
    } cases[] = {
        {Json{{"layout", "members"}, {"group", "G"}, {"count", 0}}, "count must be 1..200."},
        {Json{{"layout", "members"}, {"group", "G"}, {"count", 201}}, "count must be 1..200."},
        {Json{{"layout", "rows"}, {"count", 500}}, "count must be 1..200."},
        {Json{{"layout", "rows"}, {"count", 5}}, "layout must be 'groups' or 'members'."},
        {Json{{"layout", 7}, {"count", 5}}, "layout must be 'groups' or 'members'."},
        {Json{{"layout", "groups"}, {"count", 5}, {"members", OP_MEMBERS}}, groups_needs},
        {Json{{"layout", "groups"}, {"count", 5}, {"group_prefix", "1Op"}, {"members", OP_MEMBERS}}, groups_needs},
        {Json{{"layout", "groups"}, {"count", 5}, {"group_prefix", "Op"}, {"members", Json::array()}}, groups_needs},
        {Json{{"layout", "groups"}, {"count", 5}, {"group_prefix", "Op"}, {"members", Json()}}, groups_needs},
        {Json{{"layout", "groups"}, {"count", 5}, {"group_prefix", "Op"},
              {"members", Json::array({Json{{"name", "X"}, {"data_type", "WORD"}}})}},
         "Bad member {'name': 'X', 'data_type': 'WORD'}: name must be an identifier, data_type one of " + allowed + "."},
        {Json{{"layout", "groups"}, {"count", 5}, {"group_prefix", "Op"},
              {"members", Json::array({Json{{"name", "It's"}, {"retentive", false}, {"initial", Json()}, {"x", 1.5}}})}},
         "Bad member {'name': \"It's\", 'retentive': False, 'initial': None, 'x': 1.5}: name must be an identifier, "
         "data_type one of " + allowed + "."},
        {Json{{"layout", "members"}, {"count", 5}}, members_needs},
        {Json{{"layout", "members"}, {"count", 5}, {"group", "G"}, {"member_prefix", Json()}}, members_needs},
        {Json{{"layout", "members"}, {"count", 5}, {"group", "G"}, {"member_prefix", "9"}}, members_needs},
        {Json{{"layout", "members"}, {"count", 5}, {"group", "SEQ_OUT"}}, "SEQ_OUT is an I/O group (from the brief's I/O list)."},
        {Json{{"layout", "members"}, {"count", 5}, {"group", "G"}, {"data_type", "WORD"}},
         "data_type must be one of " + allowed + "."},
        // Names that ST cannot declare.
        {Json{{"layout", "groups"}, {"count", 5}, {"group_prefix", "STEP"},
              {"members", Json::array({Json{{"name", "Time"}, {"data_type", "DINT"}}})}},
         "Member Time is an ST keyword (in any letter case) and cannot be declared in ST; pick another name (e.g. Op_Time)."},
        {Json{{"layout", "groups"}, {"count", 5}, {"group_prefix", "Straße"}, {"members", OP_MEMBERS}},
         "Group Straße_01 is not an ST identifier: use ASCII letters, digits and _ only, not starting with a digit."},
        {Json{{"layout", "groups"}, {"count", 5}, {"group_prefix", "Op"}, {"members", OP_MEMBERS}, {"udt_type", "Time"}},
         "UDT type Time is an ST keyword (in any letter case) and cannot be declared in ST; pick another name (e.g. "
         "Op_Time)."},
        {Json{{"layout", "members"}, {"count", 3}, {"group", "G"}, {"start", -1}},
         "Member Op_-1 is not an ST identifier: use ASCII letters, digits and _ only, not starting with a digit."},
        {Json{{"layout", "members"}, {"count", 3}, {"group", "G"}, {"start", -1}, {"digits", 3}},
         "Member Op_-01 is not an ST identifier: use ASCII letters, digits and _ only, not starting with a digit."},
        {Json{{"layout", "members"}, {"count", 3}, {"group", "G"}, {"member_prefix", "Größe"}},
         "Member Größe_01 is not an ST identifier: use ASCII letters, digits and _ only, not starting with a digit."},
        {Json{{"layout", "members"}, {"count", 3}, {"group", "Then"}}, 
         "Group Then is an ST keyword (in any letter case) and cannot be declared in ST; pick another name (e.g. Op_Then)."},
        {Json{{"layout", "members"}, {"count", 3}, {"group", "New_Grp"}, {"udt_type", "Bad Type"}},
         "UDT type Bad Type is not an ST identifier: use ASCII letters, digits and _ only, not starting with a digit."},
        // Existing names.
        {Json{{"layout", "members"}, {"count", 3}, {"group", "STATUS"}, {"member_prefix", "Ready"}, {"start", 0}}, ""},
    };
    // Sets up the last case, whose message is left empty in the table and filled in by the loop.
    // That table starts at 0, so its first row Ready_00 is free and the clash comes on the second,
    // Ready_01. The refusal must still leave no trace of the first.
    ws.p["tags"].push_back(Json{{"name", "STATUS.Ready_01"}, {"data_type", "DINT"}});
    for (const auto& c : cases) expect_refusal(c.input, c.message.empty() ? "Tag STATUS.Ready_01 already exists." : c.message);
    // Seq_Out is no I/O group.
    EXPECT_EQ(ws.add_tag_table(Json{{"layout", "members"}, {"count", 1}, {"group", "Seq_Out"}})["added"], 1);
}

// The limit looks at the tags present before the call, not at the total after it. From exactly
// 8000 tags a table of 200 is still accepted and makes 8200; the next call is refused even for one
// tag.
TEST_F(WorkspaceTagTable, TheTagGuardCountsTheProjectBeforeTheCall) {
    // A reference into the project, so the fillers go straight into the workspace without
    // add_tag_table and without an entry in the change list.
    Json& tags = ws.p["tags"];
    while (tags.size() < 8000) tags.push_back(Json{{"name", "Filler_" + std::to_string(tags.size())}, {"data_type", "BOOL"}});
    EXPECT_EQ(ws.add_tag_table(Json{{"layout", "members"}, {"count", 200}, {"group", "Last"}})["added"], 200);
    expect_refusal(Json{{"layout", "members"}, {"count", 1}, {"group", "More"}}, "The project already has more than 8000 tags.");
}

// Covers which type a members table ends up with: a named one, one shared by a second group of the
// same shape, the group's own, or the one an existing group already has.
TEST_F(WorkspaceTagTable, MembersTablesAndTheirTypes) {
    // A new group with its own type name; a second group of the same shape shares it.
    Json input{{"layout", "members"}, {"count", 3}, {"group", "Settings_Time"}, {"udt_type", "DELAY_UDT"},
               {"description", "Delay of operation {n}"}, {"initial", 0}, {"retentive", false}};
    EXPECT_EQ(ws.add_tag_table(input)["table"], "Settings_Time.Op_01..03");
    // Points into the tag array, so it must be read before the next call adds tags and may move
    // the elements. The same holds for `def` below and the type list.
    const Json& op3 = ws.p["tags"][ws.p["tags"].size() - 1];
    EXPECT_EQ(op3["name"], "Settings_Time.Op_03");
    EXPECT_EQ(op3["description"], "Delay of operation 3");
    // The initial value is stored as text, and a zero is kept as "0" rather than treated as no
    // value.
    EXPECT_EQ(op3["initial_value"], "0");
    EXPECT_EQ(op3["retentive"], false);
    EXPECT_EQ(op3["udt_type"], "DELAY_UDT");
    EXPECT_EQ(op3["udt_instance"], "Settings_Time");
    const Json& def = ws.p["logic_udt_defs"].back();
    EXPECT_EQ(def["name"], "DELAY_UDT");
    // In this layout the numbered things are the members, so the type's descriptions carry the
    // real number instead of the letter n.
    EXPECT_EQ(def["descriptions"]["Op_02"], "Delay of operation 2");

    input["group"] = "Settings_Time_B";
    ws.add_tag_table(input);
    // The three types of the fixture plus DELAY_UDT: the second group added none.
    EXPECT_EQ(ws.p["logic_udt_defs"].size(), 4u);
    input["group"] = "Settings_Time_C";
    // A fourth row makes the shape Op_01 to Op_04, which no longer matches the three members of
    // DELAY_UDT. The group is new, so the type is the only thing in the way.
    input["count"] = 4;
    expect_refusal(input, "UDT type DELAY_UDT already exists with other members -- pick a new udt_type.");

    // Without a type name the group keeps its own type; on an existing group udt_type is ignored.
    ws.add_tag_table(Json{{"layout", "members"}, {"count", 2}, {"group", "Counts"}, {"initial", true}});
    // The group's own type is named after the group in its own letter case, unlike the upper-case
    // name derived in the groups layout.
    EXPECT_EQ(ws.p["tags"].back()["udt_type"], "Counts_UDT");
    EXPECT_EQ(ws.p["tags"].back()["initial_value"], "True");
    // Continues the same group at 3, so the rows are Op_03 and Op_04 and the group's type has to
    // grow.
    ws.add_tag_table(Json{{"layout", "members"}, {"count", 2}, {"start", 3}, {"group", "Counts"}, {"udt_type", "IGNORED_UDT"}});
    EXPECT_FALSE(ws._udt_def("IGNORED_UDT"));
    // The type is rebuilt from all four members, old ones first. No data type was given in either
    // call, so they are DINT.
    EXPECT_EQ(ws.p["logic_udt_defs"][*ws._udt_def("Counts_UDT")]["source"],
              brief::udt_source("Counts_UDT", {{"Op_01", "DINT"}, {"Op_02", "DINT"}, {"Op_03", "DINT"}, {"Op_04", "DINT"}},
                                Json{{"Op_01", ""}}));
    EXPECT_TRUE(ws.compile_errors().empty());
}

// Adding members to STATUS would change a type that STATUS_B also uses, so the call is refused as
// a whole. The tag pushed first is what makes the type shared.
TEST_F(WorkspaceTagTable, AMembersTableOnASharedGroupLeavesNothingBehind) {
    ws.p["tags"].push_back(Json{{"name", "STATUS_B.Ready"}, {"data_type", "BOOL"}, {"udt_type", "SEQ_STATUS_UDT"},
                                {"udt_instance", "STATUS_B"}});
    expect_refusal(Json{{"layout", "members"}, {"count", 5}, {"group", "STATUS"}},
                   "Group STATUS uses the shared type SEQ_STATUS_UDT (also used by STATUS_B); add new members to a new "
                   "group instead.");
    EXPECT_EQ(tool_text(ws.p["tags"]), python_dumps(tool_text(ws.p["tags"]), ""));
}

// The clash sits in the second of three groups, so a table written row by row would already have
// added Recipe_Op_01. Neither those tags nor the new type may stay.
TEST_F(WorkspaceTagTable, AnExistingNameInAGroupsTableLeavesNoTypeBehind) {
    ws.p["tags"].push_back(Json{{"name", "Recipe_Op_02.Name"}, {"data_type", "STRING"}});
    expect_refusal(Json{{"layout", "groups"}, {"count", 3}, {"group_prefix", "Recipe_Op"}, {"members", OP_MEMBERS}},
                   "Tag Recipe_Op_02.Name already exists.");
    EXPECT_FALSE(ws._udt_def("RECIPE_OP_UDT"));
}

// Checks the defaults of a member in the groups layout: BOOL without a data type, and the table's
// retentive flag unless the member has its own.
TEST_F(WorkspaceTagTable, GroupMembersDataTypesAndRetentiveFlags) {
    const Json members = Json::array({Json{{"name", "Done"}}, Json{{"name", "Level"}, {"data_type", "real"}, {"retentive", true}},
                                      Json{{"name", "Note"}, {"data_type", "String"}, {"initial", "n/a"}}});
    const std::size_t before = ws.p["tags"].size();
    ws.add_tag_table(Json{{"layout", "groups"}, {"count", 2}, {"group_prefix", "Tank"}, {"udt_type", "TANK_T"},
                          {"members", members}, {"retentive", false}});
    // Two groups of three members give six rows: offsets 0 to 2 belong to Tank_01 and 3 to 5 to
    // Tank_02.
    const Json& tags = ws.p["tags"];
    EXPECT_EQ(tags[before]["data_type"], "BOOL");
    EXPECT_EQ(tags[before]["retentive"], false);
    EXPECT_EQ(tags[before + 1]["data_type"], "REAL");
    // The member's own flag wins over the false given for the whole table.
    EXPECT_EQ(tags[before + 1]["retentive"], true);
    EXPECT_EQ(tags[before + 2]["initial_value"], "n/a");
    EXPECT_EQ(tags[before + 5]["udt_instance"], "Tank_02");
    EXPECT_EQ(ws.changes.back(), "added tag table Tank_01..02 (TANK_T): 6 tags");
    EXPECT_TRUE(ws.compile_errors().empty());
}

// Values of the wrong JSON type raise BadInputError, whereas well-formed but unacceptable values
// raise ToolError in the tests above. The string "12.5" is refused although the number 12.9 is
// accepted, and a null count or start is not read as left out.
TEST_F(WorkspaceTagTable, WronglyTypedInputIsBadInputAndChangesNothing) {
    const Json cases[] = {
        Json{{"layout", "members"}, {"group", "G"}, {"count", "12.5"}},
        Json{{"layout", "members"}, {"group", "G"}, {"count", Json()}},
        Json{{"layout", "members"}, {"group", "G"}, {"count", Json::array()}},
        Json{{"layout", "members"}, {"group", "G"}, {"count", 3}, {"start", Json()}},
        Json{{"layout", "members"}, {"group", "G"}, {"count", 3}, {"digits", "two"}},
        Json{{"layout", "members"}, {"group", 5}, {"count", 3}},
        Json{{"layout", "members"}, {"group", "G"}, {"count", 3}, {"retentive", "no"}},
        Json{{"layout", "groups"}, {"group_prefix", "P"}, {"count", 3}, {"members", Json{{"name", "X"}}}},
        Json{{"layout", "groups"}, {"group_prefix", "P"}, {"count", 3}, {"members", Json::array({Json("X")})}},
        Json{{"layout", "groups"}, {"group_prefix", "P"}, {"count", 3},
             {"members", Json::array({Json{{"name", "A"}}, Json{{"name", "B"}, {"description", 5}}})}},
    };
    const std::string before = edited_sections(ws);
    for (const Json& input : cases) {
        EXPECT_THROW(ws.add_tag_table(input), BadInputError) << input.dump();
        // Checked after each case, so a partial write is reported with the input that caused it.
        // In the last case the first member is valid and only the second has a bad description.
        EXPECT_EQ(edited_sections(ws), before) << input.dump();
    }
    // Only these two keys are tried as missing. Each must be reported by name through
    // MissingKeyError.
    for (const char* key : {"layout", "count"}) {
        Json input{{"layout", "members"}, {"group", "G"}, {"count", 3}};
        input.erase(key);
        try {
            ws.add_tag_table(input);
            ADD_FAILURE();
        } catch (const ai_builder::MissingKeyError& e) {
            EXPECT_EQ(e.key(), key);
        }
    }
    EXPECT_TRUE(ws.changes.empty());
}

}  // namespace
}  // namespace velquor::ai_builder_test
