/*
 * Checks how renames of types, members and whole structures are carried into Structured Text,
 * variable bindings and tags. Text is rewritten directly: type names first, then members, whose
 * rename maps are keyed by the type's new name and resolved against the definitions as they are
 * after the edit. Tags are changed in two steps: a plan_ call returns old and new names, addresses
 * and conflicts as JSON, and an apply_ call writes that plan into the tags. Between the two a
 * caller may drop entries from the plan. Many results are compared as dumped text so that key
 * order counts too.
 */
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "core/json_codec.h"
#include "logic/model/udt_editor_renames.h"
#include "logic/model/udt_editor_types.h"

namespace velquor::logic {
namespace {

using Strings = std::vector<std::string>;

// An empty base makes the instance name the base address, which is the state of an instance
// created without one. The address is given separately so that a test can set one that does not
// follow the name.
Json element(const std::string& name, const std::string& instance, const std::string& type,
             const std::string& address, const std::string& base = {}) {
    return Json{{"name", name},          {"plc_address", address},
                {"udt_type", type},      {"udt_instance", instance},
                {"udt_base_address", base.empty() ? instance : base}};
}

// A tag without instance stamps, whose address does not contain its name.
Json plain(const std::string& name) { return Json{{"name", name}, {"plc_address", "HR:40001"}}; }

Strings rename_names_of(const Json& tags) {
    Strings out;
    for (const Json& t : tags) out.push_back(t["name"].get<std::string>());
    return out;
}

// The static local is loaded on the first call and then shared by reference, so the file is read
// at most once per process.
const Json& pattern_table() {
    static const Json table =
        read_json_file(std::string(VELQUOR_SOURCE_DIR) + "/tests/logic/data/udt_patterns.json");
    return table;
}

// ---- Structured Text ----------------------------------------------------------------------------

// The three rewrites are python3's re over the same patterns, on declarations, comments, CASE
// labels, indexed and nested paths, one-line VAR blocks and non-ASCII names.
TEST(UdtRenames, StRewritesAgreeWithPythonRe) {
    const Json& st = pattern_table().at("st");
    const UdtRegistry registry = parse_udt_registry(st.at("defs"));
    // Equal sizes mean that each definition in the table parsed and that no two share a type name.
    // A lost definition would otherwise surface later as a puzzling rename mismatch.
    ASSERT_EQ(registry.size(), st.at("defs").size());
    ASSERT_FALSE(st.at("rows").empty());
    for (const Json& row : st.at("rows")) {
        const std::string source = row.at("source");
        // Pairs of variable and type in the order of declaration; a vector is used because that
        // order is compared as well.
        std::vector<std::pair<std::string, std::string>> expected_vars;
        for (const Json& p : row.at("var_types")) expected_vars.emplace_back(p[0], p[1]);
        EXPECT_EQ(st_var_types(source), expected_vars) << source;
        // Types are renamed first and the variables are then read again from the new text. The
        // member map is looked up by the type names found there, so using the declarations of the
        // old text would miss renamed types.
        const std::string typed = rename_types_in_st(source, st.at("type_renames"));
        EXPECT_EQ(typed, row.at("typed").get<std::string>()) << source;
        EXPECT_EQ(rename_members_in_st(typed, st_var_types(typed), st.at("member_renames"), registry),
                  row.at("renamed").get<std::string>())
            << source;
    }
}

TEST(UdtRenames, LogicRewriteRenamesMembersAndBindingKeys) {
    const Json defs = Json::array({{{"name", "Motor_T"}, {"source", "TYPE Motor_T : STRUCT Speed : REAL; END_STRUCT END_TYPE"}}});
    // Motors is an array of the type, so a use such as Motors[i].Spd has to be traced through its
    // index to Motor_T.
    const std::string decl = "VAR\n  Motors : ARRAY[0..3] OF Motor_T;\nEND_VAR\n";
    // Each routine is a different case: one with text and bindings that both change, one that does
    // not declare Motors, one without any text, and one whose var_bindings is a string instead of
    // a map.
    Json routines = Json::array(
        {{{"name", "Main"},
          {"source", decl + "Motors[i].Spd := 1;"},
          {"var_bindings", {{"Motors[0].Spd", "Line1.Speed"}, {"Other.Spd", "X"}, {"Motors[1].Run", "Y"}}}},
         {{"name", "Idle"}, {"source", "x := 1;"}, {"var_bindings", {{"Motors[0].Spd", "T"}}}},
         {{"name", "KeysOnly"}, {"var_bindings", {{"M.Spd", "T1"}, {"M.Speed", "T2"}, {"M.Run", "T3"}}}},
         {{"name", "NoMap"}, {"source", decl + "Motors[0].Spd := 2;"}, {"var_bindings", "odd"}}});
    routines[2]["source"] = nullptr;  // declares nothing: its keys stay
    Json blocks = Json::array({{{"name", "FB1"}, {"source", decl + "Motors[2].Spd := 3;"}}, {{"name", "FB2"}, {"source", "y := 2;"}}});
    // The outer key is the type, the inner pairs are old and new member names. The definitions
    // above already contain Speed, the new name.
    const Json members = {{"Motor_T", {{"Spd", "Speed"}}}};

    const Strings lines = apply_udt_renames_to_logic(routines, blocks, Json::object(), members, defs);
    // Routines are reported before function blocks, each in array order, and records that did not
    // change are left out.
    EXPECT_EQ(lines, (Strings{"routine \"Main\"", "routine \"NoMap\"", "function block \"FB1\""}));
    EXPECT_EQ(routines[0]["source"], decl + "Motors[i].Speed := 1;");
    // Compared as text because a renamed key must keep its place in the map. Other.Spd stays,
    // since Other is not a declared variable, and Run is not in the rename map.
    EXPECT_EQ(json_dumps(routines[0]["var_bindings"]),
              json_dumps(Json{{"Motors[0].Speed", "Line1.Speed"}, {"Other.Spd", "X"}, {"Motors[1].Run", "Y"}}));
    EXPECT_EQ(routines[1]["var_bindings"], (Json{{"Motors[0].Spd", "T"}}));  // Motors not declared there
    EXPECT_FALSE(routines[1].contains("udt_id"));
    EXPECT_EQ(routines[2]["source"], nullptr);  // nothing declared: unchanged, not reported
    // Bindings that are not a map are left as they are, and the routine's text is still rewritten
    // and reported.
    EXPECT_EQ(routines[3]["var_bindings"], "odd");
    EXPECT_EQ(blocks[0]["source"], decl + "Motors[2].Speed := 3;");
    EXPECT_EQ(blocks[1]["source"], "y := 2;");
}

// Colliding binding keys: the later value wins, the earlier place stays; a record whose text is
// unchanged but whose keys changed is reported.
TEST(UdtRenames, RebuiltBindingsKeepTheFirstPlaceOfCollidingKeys) {
    const Json defs = Json::array({{{"name", "Motor_T"}, {"source", "TYPE Motor_T : STRUCT Speed : REAL; Run : BOOL; END_STRUCT END_TYPE"}}});
    // Going through the keys in order, M.Spd becomes M.Speed with T1 and takes the first place;
    // M.Run follows; then the original M.Speed overwrites the value with T2. The text uses no
    // member, so the bindings are the sole change.
    Json routines = Json::array({{{"name", "R"},
                                  {"source", "M : Motor_T;\n"},
                                  {"var_bindings", {{"M.Spd", "T1"}, {"M.Run", "T3"}, {"M.Speed", "T2"}}}}});
    // The blocks are passed by reference to be edited, so a named null is needed here; it counts
    // as an empty list.
    Json none = nullptr;
    const Strings lines =
        apply_udt_renames_to_logic(routines, none, nullptr, {{"Motor_T", {{"Spd", "Speed"}}}}, defs);
    EXPECT_EQ(lines, (Strings{"routine \"R\""}));
    EXPECT_EQ(json_dumps(routines[0]["var_bindings"]), json_dumps(Json{{"M.Speed", "T2"}, {"M.Run", "T3"}}));

    // Unchanged names and empty member maps: nothing is read, nothing reported.
    Json before = routines;
    EXPECT_TRUE(apply_udt_renames_to_logic(routines, none, {{"Motor_T", "Motor_T"}}, {{"Motor_T", Json::object()}}, defs)
                    .empty());
    EXPECT_EQ(routines, before);
}

TEST(UdtRenames, TypeAndMemberRenamedInOneCall) {
    // Both definitions carry the new names. After the swap, the type that was called A_T is the
    // one called B_T.
    const Json defs = Json::array({{{"name", "New_T"}, {"source", "TYPE New_T : STRUCT Speed : REAL; END_STRUCT END_TYPE"}},
                                   {{"name", "B_T"}, {"source", "TYPE B_T : STRUCT Speed : REAL; END_STRUCT END_TYPE"}}});
    Json routines = Json::array({{{"name", "R"},
                                  {"source", "VAR\n  M : Old_T;\n  A : A_T;\n  B : B_T;\nEND_VAR\nM.Spd := A.Spd;"}}});
    Json blocks = Json::array();
    // Old_T -> New_T, and a swap A_T <-> B_T that must not merge the two declarations.
    apply_udt_renames_to_logic(routines, blocks, {{"Old_T", "New_T"}, {"A_T", "B_T"}, {"B_T", "A_T"}},
                               {{"New_T", {{"Spd", "Speed"}}}, {"B_T", {{"Spd", "Speed"}}}}, defs);
    // Type names are replaced in one pass: A goes from A_T to B_T and B from B_T to A_T, while two
    // passes in a row would leave both with the same type. A.Spd changes because A is now a B_T,
    // and the member map is keyed by that new name.
    EXPECT_EQ(routines[0]["source"], "VAR\n  M : New_T;\n  A : B_T;\n  B : A_T;\nEND_VAR\nM.Speed := A.Speed;");
}

// ---- Structure rename ---------------------------------------------------------------------------

TEST(UdtRenames, StructureRenameValidatesTheNewName) {
    const Json tags = Json::array({element("Motor1.Speed", "Motor1", "Motor_UDT", "Motor1.Speed")});
    // The typed name is trimmed before any check, so " Motor1 " counts as unchanged and blanks
    // alone as empty. A dot or bracket at the wrong end is refused, and so is white space inside
    // the name, the no-break space included. The messages quote the name as typed.
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"", "Enter a new name."},
        {"   ", "Enter a new name."},
        {" Motor1 ", "The new name is the same as the current one."},
        {".Pump", "\".Pump\" is not a valid name."},
        {"Pump.", "\"Pump.\" is not a valid name."},
        {"Pump[", "\"Pump[\" is not a valid name."},
        {"[Pump", "\"[Pump\" is not a valid name."},
        {"Pu mp", "\"Pu mp\" is not a valid name."},
        {"Pu\u00a0mp", "\"Pu\u00a0mp\" is not a valid name."},
    };
    for (const auto& [typed, error] : cases) {
        // A refused plan has the usual keys with nothing in them, so a caller can read it like any
        // other plan.
        const Json plan = plan_structure_rename(tags, "Motor1", typed, true);
        EXPECT_EQ(plan["error"], error) << typed;
        EXPECT_TRUE(plan["names"].empty() && plan["instances"].empty() && plan["addresses"].empty() &&
                    plan["conflicts"].empty());
    }
    // "Motor" is a prefix of Motor1 as text, but no tag lies under it, because a dot or bracket
    // has to follow the name.
    EXPECT_EQ(plan_structure_rename(tags, "Motor", "Pump", false)["error"], "No tags found under \"Motor\".");
    EXPECT_EQ(plan_structure_rename(nullptr, "", "Pump", false)["error"], "No tags found under \"\".");
    // A dot inside the name is fine, so a structure can be moved below another name.
    EXPECT_EQ(plan_structure_rename(tags, "Motor1", "Area.Pump", false)["error"], "");
    // The same name is refused even with nothing under it.
    EXPECT_EQ(plan_structure_rename(tags, "Nothing", "Nothing", false)["error"],
              "The new name is the same as the current one.");
}

TEST(UdtRenames, StructureRenameMovesNamesInstancesAddressesAndBitLinks) {
    // The tags cover an address that follows the name, one that does not, a bit tag without
    // instance stamps, a link from outside the structure, and Motor10, whose name merely begins
    // with the same letters.
    Json tags = Json::array({element("Motor1.Speed", "Motor1", "Motor_UDT", "Motor1.Speed"),
                             element("Motor1.Status", "Motor1", "Motor_UDT", "HR:40001"),
                             Json{{"name", "Motor1.Status.Bit0"}, {"bit_of_tag", "Motor1.Status"}},
                             Json{{"name", "Elsewhere"}, {"bit_of_tag", "Motor1.Status"}},
                             element("Motor10.Speed", "Motor10", "Motor_UDT", "Motor10.Speed")});
    const Json plan = plan_structure_rename(tags, "Motor1", "  Pump1 ", true);
    // Addresses are keyed by the old tag name. Motor1.Status has no entry there because its
    // address does not start with the old structure name and must not be touched.
    EXPECT_EQ(json_dumps(plan), json_dumps(Json{
                                    {"names",
                                     {{"Motor1.Speed", "Pump1.Speed"},
                                      {"Motor1.Status", "Pump1.Status"},
                                      {"Motor1.Status.Bit0", "Pump1.Status.Bit0"}}},
                                    {"instances", {{"Motor1", "Pump1"}}},
                                    {"addresses", {{"Motor1.Speed", "Pump1.Speed"}}},
                                    {"conflicts", Json::array()},
                                    {"error", ""}}));
    apply_structure_rename(tags, plan);
    EXPECT_EQ(rename_names_of(tags), (Strings{"Pump1.Speed", "Pump1.Status", "Pump1.Status.Bit0", "Elsewhere", "Motor10.Speed"}));
    EXPECT_EQ(tags[0]["plc_address"], "Pump1.Speed");
    EXPECT_EQ(tags[0]["udt_instance"], "Pump1");
    EXPECT_EQ(tags[0]["udt_base_address"], "Pump1");
    EXPECT_EQ(tags[1]["plc_address"], "HR:40001");
    // The base address moves together with a planned address, so this tag now has instance Pump1
    // and base Motor1.
    EXPECT_EQ(tags[1]["udt_base_address"], "Motor1");  // no planned address: the base stays
    EXPECT_EQ(tags[2]["bit_of_tag"], "Pump1.Status");
    EXPECT_FALSE(tags[2].contains("udt_instance"));
    EXPECT_EQ(tags[3]["bit_of_tag"], "Motor1.Status");  // the cascade's job

    // Without addresses, the address and base address keep the old name.
    Json again = Json::array({element("Motor1.Speed", "Motor1", "Motor_UDT", "Motor1.Speed")});
    apply_structure_rename(again, plan_structure_rename(again, "Motor1", "Pump1", false));
    EXPECT_EQ(again[0]["name"], "Pump1.Speed");
    EXPECT_EQ(again[0]["udt_instance"], "Pump1");
    EXPECT_EQ(again[0]["plc_address"], "Motor1.Speed");
    EXPECT_EQ(again[0]["udt_base_address"], "Motor1");
}

TEST(UdtRenames, StructureRenameOfArraysNestedElementsAndConflicts) {
    // The old name is the array, without an index. The part after it is carried over, so the
    // elements keep their indexes 0 and 2, gap included.
    Json arr = Json::array({element("Pump[0].Speed", "Pump[0]", "M", "Pump[0].Speed"),
                            element("Pump[2].Speed", "Pump[2]", "M", "Pump[2].Speed"),
                            element("Pump[0].Run", "Pump[0]", "M", "Pump[0].Run")});
    const Json plan = plan_structure_rename(arr, "Pump", "Feed", true);
    EXPECT_EQ(json_dumps(plan["instances"]), json_dumps(Json{{"Pump[0]", "Feed[0]"}, {"Pump[2]", "Feed[2]"}}));
    apply_structure_rename(arr, plan);
    EXPECT_EQ(rename_names_of(arr), (Strings{"Feed[0].Speed", "Feed[2].Speed", "Feed[0].Run"}));
    EXPECT_EQ(arr[1]["udt_instance"], "Feed[2]");

    // Cell1.M lies inside the instance Cell1, so the tag is renamed while its instance stamp has
    // to stay.
    Json nested = Json::array({element("Cell1.M.x", "Cell1", "Cell", "Cell1.M.x"), element("Cell1.y", "Cell1", "Cell", "")});
    const Json np = plan_structure_rename(nested, "Cell1.M", "Cell1.Drive", true);
    EXPECT_TRUE(np["instances"].empty());
    apply_structure_rename(nested, np);
    EXPECT_EQ(nested[0]["name"], "Cell1.Drive.x");
    EXPECT_EQ(nested[0]["udt_instance"], "Cell1");

    // Motor1.Speed would become Motor2.Speed, which is taken. Motor1.Motor2 would become
    // Motor2.Motor2, which is free. The tag Motor2 is a conflict as well, although no tag would
    // get exactly that name, because it holds the new name of the structure.
    const Json tags = Json::array({element("Motor1.Speed", "Motor1", "M", ""), element("Motor1.Motor2", "Motor1", "M", ""),
                                   plain("Motor2"), plain("Motor2.Speed")});
    // Motor2 and Motor2.Speed exist outside Motor1; Motor1.Motor2 lies under it and is renamed too.
    EXPECT_EQ(plan_structure_rename(tags, "Motor1", "Motor2", false)["conflicts"], (Json{"Motor2", "Motor2.Speed"}));
}

// ---- Member renames on instance tags -------------------------------------------------------------

Json rename_motor_defs() {
    // The definitions as they are after the edit: Speed, Valves and Opened are new names, and the
    // renames in the tests lead to them.
    return Json::array(
        {{{"name", "Valve_T"}, {"source", "TYPE Valve_T : STRUCT Opened : BOOL; END_STRUCT END_TYPE"}},
         {{"name", "Motor_UDT"},
          {"source", "TYPE Motor_UDT : STRUCT Speed : REAL; Valves : ARRAY[0..3] OF Valve_T; A : INT; B : INT; END_STRUCT END_TYPE"}}});
}

TEST(UdtRenames, MemberPathFollowsNestedTypesAndStopsAtUnresolvedSegments) {
    const UdtRegistry reg = parse_udt_registry(rename_motor_defs());
    // Valve[2].Open takes two steps: Valve becomes Valves, the registry gives Valve_T as the type
    // of Valves, and the map of Valve_T turns Open into Opened. The index is carried along
    // unchanged. Looking up the old name Valve in the registry would end the walk, since the
    // definitions have just the new one.
    const Json renames = {{"Motor_UDT", {{"Spd", "Speed"}, {"Valve", "Valves"}, {"A", "B"}, {"B", "A"}}},
                          {"Valve_T", {{"Open", "Opened"}}}};
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"Spd", "Speed"},
        {"Valve[2].Open", "Valves[2].Opened"},  // outer and nested renamed in one pass
        {"Valves[2].Open", "Valves[2].Opened"},
        {"A", "B"},
        {"B", "A"},                              // a swap, never a merge
        {"1x.Spd", "1x.Spd"},                    // not a member name: it and the rest stay
        {"Speed.Spd", "Speed.Spd"},              // a scalar member has no members
        {"Valve[i][j].Open", "Valves[i][j].Opened"},
        {"", ""},
    };
    for (const auto& [path, expected] : cases)
        EXPECT_EQ(rename_member_path("Motor_UDT", path, renames, reg), expected) << path;
    // A type missing from the registry: only the first segment, by type name alone.
    EXPECT_EQ(rename_member_path("Broken_T", "Spd.Spd", {{"Broken_T", {{"Spd", "Speed"}}}}, reg), "Speed.Spd");
}

TEST(UdtRenames, MemberRenamePlanAndApply) {
    // Motor1 has an address that follows its name, Motor2 a foreign one, and Motor3 one built on
    // the base B. Other1 is of a type without renames, and the last two tags have no stamps.
    Json tags = Json::array({element("Motor1.Spd", "Motor1", "Motor_UDT", "Motor1.Spd"),
                             element("Motor2.Spd", "Motor2", "Motor_UDT", "HR:40001"),
                             element("Motor3.Spd", "Motor3", "Motor_UDT", "B.Spd", "B"),
                             element("Motor1.A", "Motor1", "Motor_UDT", "Motor1.A"),
                             element("Motor1.B", "Motor1", "Motor_UDT", "Motor1.B"),
                             element("Other1.Spd", "Other1", "Other_T", "Other1.Spd"),
                             Json{{"name", "Motor1.Spd.Bit0"}, {"bit_of_tag", "Motor1.Spd"}},
                             Json{{"name", "Plain.Spd"}}});
    const Json renames = {{"Motor_UDT", {{"Spd", "Speed"}, {"A", "B"}, {"B", "A"}}}, {"Empty", Json::object()}};
    // Motor3.Spd gets the address B.Speed, because the new address is built on the base and not on
    // the instance. A and B swap names without a conflict, as each name is given up in the same
    // plan.
    const Json plan = plan_member_renames(tags, renames, rename_motor_defs());
    EXPECT_EQ(json_dumps(plan), json_dumps(Json{{"names",
                                                 {{"Motor1.Spd", "Motor1.Speed"},
                                                  {"Motor2.Spd", "Motor2.Speed"},
                                                  {"Motor3.Spd", "Motor3.Speed"},
                                                  {"Motor1.A", "Motor1.B"},
                                                  {"Motor1.B", "Motor1.A"}}},
                                                {"addresses",
                                                 {{"Motor1.Spd", "Motor1.Speed"},
                                                  {"Motor3.Spd", "B.Speed"},
                                                  {"Motor1.A", "Motor1.B"},
                                                  {"Motor1.B", "Motor1.A"}}},
                                                {"conflicts", Json::array()}}));
    apply_member_renames(tags, plan);
    // The bit tag keeps its own name because it carries no instance stamp.
    EXPECT_EQ(rename_names_of(tags), (Strings{"Motor1.Speed", "Motor2.Speed", "Motor3.Speed", "Motor1.B", "Motor1.A",
                                       "Other1.Spd", "Motor1.Spd.Bit0", "Plain.Spd"}));
    EXPECT_EQ(tags[1]["plc_address"], "HR:40001");
    EXPECT_EQ(tags[2]["plc_address"], "B.Speed");
    EXPECT_EQ(tags[3]["plc_address"], "Motor1.B");
    // The link follows the renamed tag although the bit tag itself is not in the plan.
    EXPECT_EQ(tags[6]["bit_of_tag"], "Motor1.Speed");
    EXPECT_EQ(tags[0]["udt_instance"], "Motor1");

    // An empty member map gives a plan with its three keys, all empty.
    EXPECT_EQ(json_dumps(plan_member_renames(tags, {{"Motor_UDT", Json::object()}}, rename_motor_defs())),
              json_dumps(Json{{"names", Json::object()}, {"addresses", Json::object()}, {"conflicts", Json::array()}}));
}

TEST(UdtRenames, ConflictingMemberRenamesAreDroppedWhole) {
    // Motor1 already has a Speed tag that is not being renamed, so Spd cannot take its name.
    // Motor2 has none and can be renamed.
    Json tags = Json::array({element("Motor1.Spd", "Motor1", "Motor_UDT", "Motor1.Spd"),
                             element("Motor1.Speed", "Motor1", "Motor_UDT", "Motor1.Speed"),
                             element("Motor2.Spd", "Motor2", "Motor_UDT", "Motor2.Spd"),
                             Json{{"name", "Bit"}, {"bit_of_tag", "Motor1.Spd"}}});
    Json plan = plan_member_renames(tags, {{"Motor_UDT", {{"Spd", "Speed"}}}}, rename_motor_defs());
    // Conflicts list the new names that are taken, not the tags that wanted them. The braces
    // around a single string make a one-element array here.
    EXPECT_EQ(plan["conflicts"], (Json{"Motor1.Speed"}));
    plan["names"].erase("Motor1.Spd");  // the caller drops the conflicts; the address entry may stay
    apply_member_renames(tags, plan);
    EXPECT_EQ(rename_names_of(tags), (Strings{"Motor1.Spd", "Motor1.Speed", "Motor2.Speed", "Bit"}));
    // The address changes just for tags that are still in names, so the leftover address entry has
    // no effect. The bit link keeps the old name for the same reason.
    EXPECT_EQ(tags[0]["plc_address"], "Motor1.Spd");
    EXPECT_EQ(tags[3]["bit_of_tag"], "Motor1.Spd");
}

}  // namespace
}  // namespace velquor::logic
