/*
 * Runs routine export and import against small hand-built projects. One half follows a bundle out:
 * the tags, data types, function blocks and devices a routine reaches are gathered, written to a
 * temporary file and loaded again through its checks. The other half follows it in: plan_import
 * compares a bundle with the project, import_plan_text puts the plan into words, and apply_import
 * adds to the project's lists. The stages are tested apart, so several tests fill a
 * RoutineImportPlan by hand instead of planning first.
 */
#include <gtest/gtest.h>

#include <fstream>

#include "core/json_codec.h"
#include "logic/exchange/routine_bundle.h"
#include "logic/st/st_parse_error.h"
#include "../../support/json_peer.h"
#include "../../support/temp_dir.h"

namespace velquor {
namespace {

// An empty addr makes the address equal to the name, and an empty device leaves the device_id key
// out instead of storing an empty text. The plan tests depend on both.
Json tag(const std::string& name, const std::string& type, const std::string& device = "", const std::string& addr = "") {
    Json t = {{"name", name}, {"data_type", type}, {"plc_address", addr.empty() ? name : addr}, {"array_dim", 1}};
    if (!device.empty()) t["device_id"] = device;
    return t;
}

// Word1 is bound nowhere and is reached through its bit Word1.3. Pump.Connected has an empty
// address and must end up in neither the tags nor the missing list. Speed is not bound, so it
// stays behind. Inner is reached through Motor, and nothing names Unused.
struct Fixture {
    Json tags = Json::array({tag("Start", "BOOL", "dev1"), tag("Word1", "INT", "dev1"),
                             {{"name", "Word1.3"}, {"data_type", "BOOL"}, {"plc_address", "Word1.3"}, {"bit_of_tag", " Word1 "}, {"bit_index", 3}},
                             {{"name", "Pump.Connected"}, {"data_type", "BOOL"}, {"plc_address", ""}},
                             tag("Speed", "REAL", "dev2")});
    Json udts = Json::array({{{"udt_id", 1}, {"name", "Motor"}, {"source", "TYPE Motor : STRUCT\n  Drive : Inner;\nEND_STRUCT END_TYPE"}},
                             {{"udt_id", 2}, {"name", "Inner"}, {"source", "TYPE Inner : STRUCT\n  On : BOOL;\nEND_STRUCT END_TYPE"}},
                             {{"udt_id", 3}, {"name", "Unused"}, {"source", "TYPE Unused : STRUCT\n  On : BOOL;\nEND_STRUCT END_TYPE"}}});
    Json fbs = Json::array({{{"fb_id", 1}, {"name", "Debounce"},
                             {"source", "FUNCTION_BLOCK Debounce\nVAR_INPUT\n  m : Motor;\nEND_VAR\nVAR\n  t : TON;\nEND_VAR\nEND_FUNCTION_BLOCK"}}});
    Json devices = Json::array({{{"device_id", "dev1"}, {"name", "Press"}, {"protocol", "Modbus TCP"}}});
    // The bindings include blanks around a name (b), a tag that does not exist (d) and a repeat
    // (e). Helper is called inside the IF and again after it, so the search for calls has to enter
    // branches and drop repeats.
    Json routine = {{"routine_id", 7}, {"name", "Pump"}, {"is_main", true}, {"enabled", false},
                    {"source", "VAR\n  d : Debounce;\n  arr : ARRAY[1..2] OF Motor;\nEND_VAR\n"
                               "IF a THEN CALL Helper; ELSE CALL Other; END_IF;\nCALL Helper;\n"},
                    {"var_bindings", {{"a", "Start"}, {"b", " Word1.3 "}, {"c", "Pump.Connected"}, {"d", "Gone"}, {"e", "Start"}}},
                    {"system_role", "startup"}, {"io_mapping_source", "x"}};
};

TEST(RoutineBundle, ExportCarriesWhatTheRoutineNeeds) {
    Fixture f;
    test::TempDir dir;
    const Json bundle = export_routine(f.routine, f.tags, dir / "p.hmiroutine", f.udts, f.fbs, f.devices, "1.2.3");
    std::vector<std::string> keys;
    for (auto it = bundle.begin(); it != bundle.end(); ++it) keys.push_back(it.key());
    // The names are compared in order and are not alphabetical, so a Json type that sorted its
    // keys would fail here.
    EXPECT_EQ(keys, (std::vector<std::string>{"format", "version", "exported_by_devtool_version", "routine", "tags",
                                              "function_blocks", "udt_defs", "devices", "called_routines", "missing_tags"}));
    EXPECT_FALSE(bundle["routine"].contains("routine_id"));
    EXPECT_FALSE(bundle["routine"].contains("system_role"));
    EXPECT_FALSE(bundle["routine"].contains("io_mapping_source"));
    std::vector<std::string> tag_names;
    for (const Json& t : bundle["tags"]) tag_names.push_back(t["name"]);
    EXPECT_EQ(tag_names, (std::vector<std::string>{"Start", "Word1.3", "Word1"}));  // bit parent follows its bit
    EXPECT_EQ(bundle["missing_tags"], Json::array({"Gone"}));
    EXPECT_EQ(bundle["function_blocks"].size(), 1u);
    std::vector<std::string> udt_names;
    for (const Json& u : bundle["udt_defs"]) udt_names.push_back(u["name"]);
    // Motor is reached twice, from the routine's array and from Debounce, yet appears once and
    // ahead of the Inner it needs.
    EXPECT_EQ(udt_names, (std::vector<std::string>{"Motor", "Inner"}));
    EXPECT_EQ(bundle["called_routines"], Json::array({"Helper", "Other"}));
    EXPECT_EQ(bundle["devices"], Json::parse(R"([{"device_id":"dev1","name":"Press","protocol":"Modbus TCP"}])"));
    // The file is checked in several ways: parsed back it equals the bundle, its bytes equal the
    // project-file form of json_dumps, and a Python script that dumps the same file gives the same
    // text.
    EXPECT_EQ(read_json_file(dir / "p.hmiroutine"), bundle);
    EXPECT_EQ(test::read_file(dir / "p.hmiroutine"), json_dumps(bundle, DumpOptions::project_file()));
    EXPECT_EQ(test::read_file(dir / "p.hmiroutine"), test::run_python_script(test::JSON_PEER, {"dump", (dir / "p.hmiroutine").string()}));
    EXPECT_EQ(load_bundle(dir / "p.hmiroutine"), bundle) << "read back with its key order";
    // The same bytes behind a byte-order mark must be refused, and as a BundleError with the
    // read-failure wording.
    test::write_file(dir / "bom.hmiroutine", "\xEF\xBB\xBF" + test::read_file(dir / "p.hmiroutine"));
    try {
        load_bundle(dir / "bom.hmiroutine");
        ADD_FAILURE() << "a byte-order mark was accepted";
    } catch (const BundleError& e) {
        // rfind with position 0 can match just at the start, so this tests the prefix and leaves
        // the rest of the message free.
        EXPECT_EQ(std::string(e.what()).rfind("Could not read routine export file: ", 0), 0u) << e.what();
    }

    EXPECT_EQ(export_summary("Pump", bundle),
              "Exported routine \"Pump\" with 3 tag(s), 1 Function Block(s), 2 Data Type(s).\n\n"
              "Tags reference these Data Exchange device(s) -- the target project needs a device with the same name:\nPress\n\n"
              "This routine CALLs (not included in the export):\nHelper, Other\n\n"
              "Warning -- these bound tag(s) don't exist in this project and were NOT included:\nGone");
}

// A parse error has to come before the file is written, so that none is left behind.
TEST(RoutineBundle, ExportOfABrokenSourceWritesNothing) {
    Fixture f;
    test::TempDir dir;
    f.routine["source"] = "IF THEN";
    EXPECT_THROW(export_routine(f.routine, f.tags, dir / "x.hmiroutine", f.udts, f.fbs, f.devices, "1"), logic::ParseError);
    EXPECT_FALSE(std::filesystem::exists(dir / "x.hmiroutine"));
    // An empty source parses, so this export gets as far as writing and fails on the folders that
    // do not exist.
    f.routine["source"] = "";
    EXPECT_THROW(export_routine(f.routine, f.tags, dir / "file" / "below" / "x.hmiroutine", f.udts, f.fbs, f.devices, "1"),
                 JsonFileError);
}

TEST(RoutineBundle, LoadChecksInOrder) {
    test::TempDir dir;
    // The stream is a temporary that closes at the end of its statement, so the text is on disk
    // before load_bundle reads it. The cases overwrite one file, whose path also appears in some
    // expected messages.
    auto write = [&](const std::string& text) {
        const auto p = dir / "b.hmiroutine";
        std::ofstream(p, std::ios::binary) << text;
        return p;
    };
    // Leaves both the routine object and the bundle open: "}}" closes the two, while a case
    // beginning with "}," closes the routine and goes on in the bundle.
    const std::string ok_head = R"({"format":"hmi_logic_routine_bundle","version":1,"routine":{"name":"R")";
    // The rows follow the checks: readable JSON, format, version, routine name, source, then the
    // lists. The version 2 row has no routine either, yet the version is what gets reported. A
    // missing version reads as None and is refused like a newer one, and a blank name counts as
    // missing. A list that is null fails, although the last line of this test shows that an absent
    // one is accepted.
    const std::pair<std::string, std::string> cases[] = {
        {"{", "Could not read routine export file: "},
        {"[1]", "\"" + (dir / "b.hmiroutine").string() + "\" is not a Logic Editor routine export file."},
        {R"({"format":"other"})", "\"" + (dir / "b.hmiroutine").string() + "\" is not a Logic Editor routine export file."},
        {R"({"format":"hmi_logic_routine_bundle","version":2})",
         "This routine export was created by a newer version of this app (file version 2, this app supports up to 1). Please update the app first."},
        {R"({"format":"hmi_logic_routine_bundle"})",
         "This routine export was created by a newer version of this app (file version None, this app supports up to 1). Please update the app first."},
        {R"({"format":"hmi_logic_routine_bundle","version":1,"routine":{"name":"  "}})", "Routine export file is missing its routine data."},
        {ok_head + R"(,"source":5}})", "Routine export file has an invalid routine source."},
        {ok_head + R"(},"tags":[],"udt_defs":{}})", "Routine export file has an invalid \"udt_defs\" list."},
        {ok_head + R"(},"tags":null})", "Routine export file has an invalid \"tags\" list."},
        // Entries the import reads by key must be records, names must be texts.
        {ok_head + R"(},"tags":[{"name":"A"},"B"]})", "Routine export file has an invalid \"tags\" list."},
        {ok_head + R"(},"devices":[[]]})", "Routine export file has an invalid \"devices\" list."},
        {ok_head + R"(},"called_routines":["A",5]})", "Routine export file has an invalid \"called_routines\" list."},
        {ok_head + R"(},"missing_tags":[null]})", "Routine export file has an invalid \"missing_tags\" list."},
    };
    for (const auto& [text, message] : cases) {
        try {
            load_bundle(write(text));
            ADD_FAILURE() << text;
        } catch (const BundleError& e) {
            EXPECT_EQ(std::string(e.what()).substr(0, message.size()), message) << text;
        }
    }
    EXPECT_THROW(load_bundle(dir / "none.hmiroutine"), BundleError);
    EXPECT_EQ(load_bundle(write(ok_head + "}}"))["routine"]["name"], "R");
}

// The tag with a blank name is skipped, as no list of the plan includes it. Function blocks are
// matched by name and not by fb_id: FbNew shares id 1 with FbSame and is still new.
TEST(RoutineBundle, PlanSortsTagsDefinitionsAndDevices) {
    Json bundle = {{"routine", {{"name", "Pump"}}},
                   {"tags", Json::array({tag("New1", "INT", "fileDev"), tag("Same", "BOOL"), tag("Diff", "INT", "", "40001"),
                                         {{"name", " "}}})},
                   {"function_blocks", Json::array({{{"fb_id", 1}, {"name", "FbNew"}, {"source", "s"}},
                                                    {{"fb_id", 1}, {"name", "FbSame"}, {"source", " same\n"}},
                                                    {{"fb_id", 2}, {"name", "FbDiff"}, {"source", "b"}}})},
                   {"udt_defs", Json::array({{{"udt_id", 1}, {"name", "UNew"}, {"source", "u"}}})},
                   {"devices", Json::array({{{"device_id", "fileDev"}, {"name", " PRESS "}, {"protocol", "S7"}},
                                            {{"device_id", "known"}, {"name", "x"}},
                                            {{"device_id", "lost"}, {"name", ""}, {"protocol", "MC"}}})},
                   {"called_routines", Json::array({"Main", "Nope"})},
                   {"missing_tags", Json::array({"Gone"})}};
    // Same agrees although it is written differently: an empty address stands for the tag's own
    // name, array_dim 0 for 1, and internal false for no key. The file has address Same, array_dim
    // 1 and no internal.
    const Json project_tags = Json::array({{{"name", "Same"}, {"data_type", "BOOL"}, {"plc_address", ""}, {"array_dim", 0}, {"internal", false}},
                                           tag("Diff", "DINT")});
    const Json fbs = Json::array({{{"fb_id", 1}, {"name", "FbSame"}, {"source", "same"}}, {{"fb_id", 2}, {"name", "FbDiff"}, {"source", "a"}}});
    // The device known matches by id even though the names x and K differ. fileDev has no such id
    // here, but " PRESS " equals press once trimmed and compared without case, so it maps to p7.
    // lost matches neither way and is missing.
    const Json devices = Json::array({{{"device_id", "known"}, {"name", "K"}}, {{"device_id", "p7"}, {"name", "press"}}});
    const Json routines = Json::array({{{"name", "Main"}, {"is_main", true}}, {{"name", "Pump"}}});
    const RoutineImportPlan plan = plan_import(bundle, project_tags, Json::array(), fbs, devices, routines);

    ASSERT_EQ(plan.new_tags.size(), 1u);
    EXPECT_EQ(plan.new_tags[0]["device_id"], "p7");  // remapped by device name
    EXPECT_EQ(plan.same_tags, (std::vector<std::string>{"Same"}));
    ASSERT_EQ(plan.conflicting_tags.size(), 1u);
    EXPECT_EQ(plan.conflicting_tags[0].differences.size(), 2u);
    EXPECT_EQ(plan.conflicting_tags[0].differences[0].first, "data_type");
    EXPECT_EQ(plan.new_function_blocks.size(), 1u);
    EXPECT_EQ(plan.conflicting_function_blocks, (std::vector<std::string>{"FbDiff"}));
    EXPECT_EQ(plan.new_udt_defs.size(), 1u);
    ASSERT_EQ(plan.missing_devices.size(), 1u);
    EXPECT_EQ(plan.missing_devices[0]["device_id"], "lost");
    EXPECT_EQ(plan.device_remap.size(), 1u);
    EXPECT_EQ(plan.missing_called_routines, (std::vector<std::string>{"Nope"}));
    EXPECT_TRUE(plan.name_taken);

    // Warnings come in a fixed order, with conflicting tags first, then conflicting definitions,
    // missing devices and matched devices. The name in the summary is the one passed in, not the
    // bundle's Pump.
    const auto [summary, warnings] = import_plan_text("Pump_2", plan);
    EXPECT_EQ(summary, "Routine: \"Pump_2\"\nNew tags to create: 1\nTags already here (same definition): 1\n"
                       "Function Blocks to add: FbNew\nData Types to add: UNew");
    ASSERT_EQ(warnings.size(), 6u);
    EXPECT_EQ(warnings[0], "These tags already exist here with a DIFFERENT definition and are left unchanged (the routine "
                           "will use this project's version):\n  \u2022 Diff (data_type: here='DINT', file='INT'; "
                           "plc_address: here='Diff', file='40001')");
    EXPECT_EQ(warnings[1], "These Function Blocks / Data Types exist here with different source and are left unchanged:\n  FbDiff");
    EXPECT_EQ(warnings[2].substr(warnings[2].find(":\n")), ":\n  ? (MC, id lost)");
    EXPECT_EQ(warnings[3], "1 device reference(s) matched to this project's device of the same name.");
    EXPECT_EQ(warnings[5], "Bound tag(s) that were already missing in the exporting project (not in the file):\n  Gone");
}

TEST(RoutineBundle, PlanTextCapsConflictLinesAtFifteen) {
    RoutineImportPlan plan;
    // T0 to T14 are printed and the remaining two become one closing line. In a difference the
    // project's value comes before the file's, so the true here prints as here=True.
    for (int i = 0; i < 17; ++i) plan.conflicting_tags.push_back({"T" + std::to_string(i), {{"internal", {Json(true), Json(false)}}}});
    const auto warnings = import_plan_text("R", plan).second;
    ASSERT_EQ(warnings.size(), 1u);
    EXPECT_NE(warnings[0].find("  \u2022 T14 (internal: here=True, file=False)"), std::string::npos);
    EXPECT_EQ(warnings[0].find("T15 ("), std::string::npos);
    EXPECT_EQ(warnings[0].substr(warnings[0].rfind('\n') + 1), "  \u2026 and 2 more");
}

TEST(RoutineBundle, ConflictValuesInPythonsPrintedForm) {
    RoutineImportPlan plan;
    // The values are printed as Python would show them: true becomes True, null becomes None,
    // texts take single quotes, and empty objects and arrays print as {} and [].
    plan.conflicting_tags.push_back(
        {"Recipe", {{"data_type", {Json{{"kind", "udt"}, {"size", 2.5}, {"on", true}}, Json::object()}},
                    {"array_dim", {Json::array({2, "x", nullptr}), Json::array()}}}});
    const auto warnings = import_plan_text("R", plan).second;
    ASSERT_EQ(warnings.size(), 1u);
    EXPECT_NE(warnings[0].find("  \u2022 Recipe (data_type: here={'kind': 'udt', 'size': 2.5, 'on': True}, file={}; "
                               "array_dim: here=[2, 'x', None], file=[])"),
              std::string::npos)
        << warnings[0];
}

// Pump and Pump_2 are taken; pump_3 differs in letter case and so does not block Pump_3. Pump_1 is
// free but is not offered.
TEST(RoutineBundle, UniqueNames) {
    const Json routines = Json::array({{{"name", "Pump"}}, {{"name", "Pump_2"}}, {{"name", "pump_3"}}});
    EXPECT_EQ(unique_routine_name("Valve", routines), "Valve");
    EXPECT_EQ(unique_routine_name("Pump", routines), "Pump_3");
}

TEST(RoutineBundle, ApplyAddsEverythingAndKeepsIdsUnique) {
    Json bundle = {{"routine", {{"name", "Pump"}, {"is_main", true}, {"source", "x := 1;"}, {"system_role", "startup"},
                                {"routine_id", 1}}}};
    RoutineImportPlan plan;
    plan.new_tags = Json::array({tag("A", "BOOL"), tag("B", "BOOL")});
    plan.new_udt_defs = Json::array({{{"udt_id", 1}, {"name", "U"}}, {{"udt_id", 5}, {"name", "V"}}});
    plan.new_function_blocks = Json::array({{{"fb_id", 1}, {"name", "F"}}});
    Json routines = Json::array({{{"routine_id", 1}, {"name", "Main"}, {"is_main", true}}, {{"routine_id", 3}, {"name", "X"}}});
    Json udts = Json::array({{{"udt_id", 1}, {"name", "Old"}}});
    Json fbs = Json::array({{{"fb_id", 1}, {"name", "OldF"}}, {{"fb_id", 2}, {"name", "OldG"}}});
    Json asked;
    // Names just A although A and B are asked for, which shows that created is the callback's
    // answer and not the requested list.
    const AddTagsFn add = [&](const Json& entries) {
        asked = entries;
        return std::vector<std::string>{"A"};
    };
    const auto [routine, created] = apply_import(bundle, plan, routines, udts, fbs, add, "");
    EXPECT_EQ(asked, plan.new_tags);
    EXPECT_EQ(created, (std::vector<std::string>{"A"}));
    // U's id 1 is taken by Old and becomes 2, V keeps its free 5, and F skips 1 and 2 to get 3.
    EXPECT_EQ(udts[1]["udt_id"], 2);
    EXPECT_EQ(udts[2]["udt_id"], 5);
    EXPECT_EQ(fbs[2]["fb_id"], 3);
    EXPECT_EQ(routine, routines.back());
    // Ids 1 and 3 are in use, so the routine gets 2 and the bundle's own 1 is ignored.
    EXPECT_EQ(routine["routine_id"], 2);
    EXPECT_EQ(routine["name"], "Pump");
    // is_main is cleared although the bundle says true, so Main stays the one main routine.
    // enabled and var_bindings are filled in because the bundle has neither.
    EXPECT_EQ(routine["is_main"], false);
    EXPECT_EQ(routine["enabled"], true);
    EXPECT_EQ(routine["var_bindings"], Json::object());
    EXPECT_FALSE(routine.contains("system_role"));

    RoutineImportPlan tags_only;
    tags_only.new_tags = plan.new_tags;
    // Runs on the lists changed above, so routine ids 1, 2 and 3 are taken and 4 is next. Without
    // a callback no tags are created, though the plan holds two, and this is not an error.
    const auto [second, none] = apply_import(bundle, tags_only, routines, udts, fbs, nullptr, "Pump_2");
    EXPECT_TRUE(none.empty());
    EXPECT_EQ(second["name"], "Pump_2");
    EXPECT_EQ(second["routine_id"], 4);
}

// An empty address without the internal flag marks a built-in tag, here Clock; Flag's address is
// empty too, but it is internal and travels. Bare has no address key at all, which is not the same
// as an empty one. Bit travels although its parent Word does not exist, and Word is listed as
// missing.
TEST(RoutineBundle, TagClosureKeepsOnlyWhatMayTravel) {
    const Json tags = Json::array({{{"name", "Clock"}, {"plc_address", ""}},
                                   {{"name", "Flag"}, {"plc_address", ""}, {"internal", true}},
                                   {{"name", "Bare"}, {"data_type", "INT"}},
                                   {{"name", "Bit"}, {"plc_address", "Bit"}, {"bit_of_tag", "Word"}},
                                   {{"name", "Bare"}, {"data_type", "REAL"}}});
    // The number and the blank text are skipped, and " Flag" and "Flag " are one name once
    // trimmed, placed where it first appears.
    const Json routine{{"var_bindings", {{"a", "Clock"}, {"b", " Flag"}, {"c", "Bare"}, {"d", 5}, {"e", "  "},
                                         {"f", "Bit"}, {"g", "Flag "}}}};
    EXPECT_EQ(referenced_tag_names(routine), (std::vector<std::string>{"Clock", "Flag", "Bare", "Bit"}));
    const RoutineTags r = resolve_routine_tags(routine, tags);
    EXPECT_EQ(r.included, Json::array({tags[1], tags[2], tags[3]})) << "the first of two names";
    EXPECT_EQ(r.missing, (std::vector<std::string>{"Word"}));
    EXPECT_EQ(r.built_in, (std::vector<std::string>{"Clock"}));
}

TEST(RoutineBundle, PlanMatchesTrimmedNamesAndNormalisedIdentities) {
    const Json bundle = {{"routine", {{"name", "R"}}},
                         {"tags", Json::array({{{"name", " Pump_Run "}, {"data_type", "BOOL"}, {"plc_address", "X1"}, {"internal", 1}},
                                               {{"name", "Level"}, {"data_type", "INT"}, {"plc_address", "Level"},
                                                {"array_dim", 1}, {"bit_index", 0}, {"description", "file"}},
                                               {{"name", "Flow"}, {"data_type", "REAL"}}})},
                         {"udt_defs", Json::array({{{"name", "U"}, {"source", "a"}}, {{"name", "U"}, {"source", "b"}}})}};
    // The first Level is REAL and would conflict; the second agrees with the file, so the later
    // entry decides. The file's bit_index 0 and its description do not count as differences.
    const Json project_tags = Json::array({{{"name", "Pump_Run"}, {"data_type", "BOOL"}, {"plc_address", "X1"}, {"internal", true}},
                                           {{"name", "pump_run"}, {"data_type", "INT"}},
                                           {{"name", "Level"}, {"data_type", "REAL"}},
                                           {{"name", "Level"}, {"data_type", "INT"}, {"plc_address", ""}},
                                           {{"name", "flow"}, {"data_type", "REAL"}}});
    const RoutineImportPlan plan = plan_import(bundle, project_tags, Json(), Json(), Json(), Json());
    EXPECT_EQ(plan.same_tags, (std::vector<std::string>{"Pump_Run", "Level"}))
        << "1 and true are one flag; the later of two project tags is compared";
    ASSERT_EQ(plan.new_tags.size(), 1u);
    EXPECT_EQ(plan.new_tags[0]["name"], "Flow") << "names compare with their letter case";
    // The two U entries differ in source, but they are compared with the project and not with each
    // other.
    EXPECT_EQ(plan.new_udt_defs.size(), 2u) << "both are new against the list as it was";
}

TEST(RoutineBundle, MakeRoutineTakesTheFirstFreeIdAndClearsTheProjectKeys) {
    const Json bundle = {{"routine", {{"name", "Pump"}, {"enabled", false}, {"auto_output_source", {{"x", 1}}},
                                      {"var_bindings", nullptr}, {"extra", "kept"}}}};
    const Json routines = Json::array({{{"routine_id", 1}}, {{"routine_id", 2}}, {{"routine_id", 4}}});
    const Json r = make_routine(bundle, routines, "");
    // Ids 1, 2 and 4 are taken, which leaves 3. auto_output_source is dropped while the unfamiliar
    // key extra is kept. A null var_bindings becomes an empty object, a missing source becomes
    // empty text, and enabled stays false because the bundle gives it.
    EXPECT_EQ(r, (Json{{"name", "Pump"}, {"enabled", false}, {"var_bindings", Json::object()}, {"extra", "kept"},
                       {"routine_id", 3}, {"is_main", false}, {"source", ""}}));
    // Null in place of the routine list counts as no routines, so numbering starts at 1.
    EXPECT_EQ(make_routine(bundle, Json(), "Other")["routine_id"], 1);
    EXPECT_EQ(make_routine(bundle, Json(), "Other")["name"], "Other");
}

}  // namespace
}  // namespace velquor
