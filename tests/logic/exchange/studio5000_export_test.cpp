// The whole L5X document: shapes, block order, warnings, the file, and reading it back.
#include <algorithm>
#include <cctype>
#include <set>
#include <sstream>

#include <gtest/gtest.h>
#include <pugixml.hpp>

#include "core/l5x_parser.h"
#include "logic/exchange/l5x_import.h"
#include "logic/exchange/studio5000_export.h"
#include "studio5000_support.h"
#include "support/python_peer.h"
#include "support/temp_dir.h"

using namespace velquor;
using namespace velquor::studio5000;
using velquor::test::TempDir;

namespace {

const char* const kNoNamespace = "No device-prefixed tag ('Name:Rest') found in this project -- nothing exported.";

struct Exported {
    ExportResult result;
    std::string bytes;
    pugi::xml_document doc;
};

// The export of `project` into `dir`, read back as bytes and as a document.
std::unique_ptr<Exported> run_export(const TempDir& dir, const Json& project, ExportParams params = {}) {
    auto e = std::make_unique<Exported>();
    e->result = export_project(project, dir.path().string(), params);
    e->bytes = test::read_file(e->result.path);
    const pugi::xml_parse_result r = e->doc.load_buffer(e->bytes.data(), e->bytes.size());
    EXPECT_TRUE(r) << r.description();
    return e;
}

std::vector<std::string> attr_names(const pugi::xml_node& node) {
    std::vector<std::string> out;
    for (const auto& a : node.attributes()) out.push_back(a.name());
    return out;
}

std::string lower(std::string s) {
    for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

Json export_tag(const std::string& name, const std::string& type) { return {{"name", name}, {"data_type", type}}; }
Json st(const std::string& id, const std::string& name, const std::string& source, Json extra = Json::object()) {
    Json r{{"routine_id", id}, {"name", name}, {"source", source}, {"var_bindings", Json::object()}};
    r.update(extra);
    return r;
}
Json contact(const char* t) { return {{"type", "contact"}, {"op", "XIC"}, {"tag", t}}; }
Json coil(const char* t) { return {{"type", "coil"}, {"op", "OTE"}, {"tag", t}}; }

// A ladder routine with a series condition, a coil, a timer and a counter.
Json ladder_fixture(const std::string& name) {
    return {{"name", name},
            {"rungs",
             {{{"condition", {{"type", "series"}, {"items", {contact("PLC1:Start"), contact("PLC1:Motor.Run")}}}},
               {"outputs", {coil("PLC1:Lamp"), {{"type", "timer"}, {"instance", "T1"}, {"preset_ms", 1500}}}}},
              {{"condition", contact("PLC1:Lamp")},
               {"outputs", {{{"type", "counter"}, {"fb_type", "CTU"}, {"instance", "C1"}, {"preset", 7}}}}}}}};
}

Json fixture_project() {
    return {{"screen_nav_tag", "PLC1:Main"},
            {"tags",
             {export_tag("PLC1:Start", "BOOL"), export_tag("PLC1:Lamp", "BOOL"), export_tag("PLC1:Motor.Run", "BOOL"),
              export_tag("PLC1:Motor.Speed", "REAL"), export_tag("PLC1:Level", "INT"), export_tag("Aux:Other", "BOOL")}},
            {"logic_routines",
             {st("r1", "Main", "VAR\n    T1 : DINT;\n    Count : INT := 4;\nEND_VAR\nCount := Count + 1;\nCALL Missing;",
                 {{"is_main", true}}),
              st("r2", "Helper", "VAR\n    Stale : BOOL;\nEND_VAR\nStale := NOT Stale;", {{"var_bindings", {{"Stale", "PLC1:Gone"}}}}),
              st("r3", "Linked", "x := 1;")}},
            {"ladder_routines", {[] {
                 Json l = ladder_fixture("Pump");
                 l["linked_routine_id"] = "r3";
                 return l;
             }()}},
            {"logic_function_blocks", Json::array()}};
}

std::string blank_dates(std::string text) {
    static const PyRegex re(R"#((ExportDate|ProjectCreationDate|LastModifiedDate)="[^"]*")#");
    return re.sub("\\1=\"\"", text);
}

}  // namespace

TEST(Studio5000Export, EmptyProjectEqualsTheGoldenFile) {
    TempDir dir;
    const auto e = run_export(dir, Json::object());
    EXPECT_EQ(e->result.warnings, std::vector<std::string>{kNoNamespace});
    EXPECT_EQ(e->result.path, (dir / "HMI_Export.L5X").string());
    ASSERT_GE(e->bytes.size(), 3u);
    EXPECT_EQ(e->bytes.substr(0, 3), "\xEF\xBB\xBF");
    EXPECT_EQ(e->bytes.find('\r'), std::string::npos);
    const std::string golden = test::read_file(VELQUOR_SOURCE_DIR "/tests/logic/exchange/studio5000_export/empty_project.L5X");
    EXPECT_EQ(blank_dates(e->bytes), golden);
    // Every date attribute carries the same moment.
    const auto root = e->doc.child("RSLogix5000Content");
    EXPECT_EQ(root.attribute("ExportDate").value(), std::string(root.child("Controller").attribute("LastModifiedDate").value()));
    // An independent reader accepts the file.
    EXPECT_EQ(test::run_python_script(VELQUOR_SOURCE_DIR "/tests/peers/xml_check.py", {e->result.path}), "ok\n");
}

TEST(Studio5000Export, WholeProjectInvariants) {
    TempDir dir;
    const auto e = run_export(dir, fixture_project());
    const auto root = e->doc.child("RSLogix5000Content");
    EXPECT_EQ(attr_names(root), (std::vector<std::string>{"SchemaRevision", "SoftwareRevision", "TargetName", "TargetType",
                                                          "ContainsContext", "ExportDate", "ExportOptions"}));
    EXPECT_STREQ(root.attribute("TargetName").value(), "PLC1");
    const auto ctrl = root.child("Controller");
    EXPECT_EQ(attr_names(ctrl),
              (std::vector<std::string>{"Use", "Name", "ProcessorType", "MajorRev", "MinorRev", "TimeSlice",
                                        "ShareUnusedTimeSlice", "ProjectCreationDate", "LastModifiedDate",
                                        "SFCExecutionControl", "SFCRestartPosition", "SFCLastScan",
                                        "MatchProjectToController", "CanUseRPIFromProducer",
                                        "InhibitAutomaticFirmwareUpdate", "PassThroughConfiguration",
                                        "DownloadProjectDocumentationAndExtendedProperties",
                                        "DownloadProjectCustomProperties", "ReportMinorOverflow"}));
    EXPECT_EQ(e->doc.select_nodes("//DataType").size(), 1u);  // Motor
    EXPECT_TRUE(ctrl.child("Modules"));

    const auto program = ctrl.child("Programs").child("Program");
    std::vector<std::string> routines, types;
    for (const auto& r : program.child("Routines").children("Routine")) {
        routines.push_back(r.attribute("Name").value());
        types.push_back(r.attribute("Type").value());
    }
    // The linked ST routine is replaced by its ladder routine; ST comes before RLL.
    EXPECT_EQ(routines, (std::vector<std::string>{"Main", "Helper", "Pump"}));
    EXPECT_EQ(types, (std::vector<std::string>{"ST", "ST", "RLL"}));
    EXPECT_STREQ(program.attribute("MainRoutineName").value(), "Main");
    EXPECT_EQ(std::string(ctrl.select_node("Tasks/Task/ScheduledPrograms/ScheduledProgram").node().attribute("Name").value()),
              program.attribute("Name").value());
    ASSERT_EQ(e->doc.select_nodes("//STContent").size(), 2u);
    for (const auto& r : e->doc.select_nodes("//STContent")) {
        int expected = 0;
        for (const auto& l : r.node().children("Line")) EXPECT_EQ(l.attribute("Number").as_int(-1), expected++);
    }
    // The ST local T1 and the ladder timer T1 would be one tag twice: the first stays.
    for (const auto& tags : e->doc.select_nodes("//Tags")) {
        std::set<std::string> seen;
        for (const auto& t : tags.node().children("Tag"))
            EXPECT_TRUE(seen.insert(lower(t.attribute("Name").value())).second) << t.attribute("Name").value();
    }
    EXPECT_STREQ(program.select_node("Tags/Tag[@Name='T1']").node().attribute("DataType").value(), "DINT");
    EXPECT_STREQ(program.select_node("Tags/Tag[@Name='C1']").node().attribute("DataType").value(), "COUNTER");
    EXPECT_STREQ(program.select_node("Tags/Tag[@Name='Stale']").node().attribute("DataType").value(), "BOOL");
    EXPECT_TRUE(e->doc.select_nodes("//*[@Use]").size() == 1u);  // the controller's own "Target"
    const auto& w = e->result.warnings;
    auto has = [&w](const std::string& start) {
        return std::any_of(w.begin(), w.end(), [&](const std::string& x) { return x.starts_with(start); });
    };
    EXPECT_TRUE(has("1 tag(s) outside the 'PLC1:' namespace were excluded from the export."));
    EXPECT_TRUE(has("Alias tag 'Stale' points at 'Gone'"));
    EXPECT_TRUE(has("Program tag 'T1' has the same name as 'T1'"));
    EXPECT_TRUE(has("JSR target 'Missing' (from a 'call Missing;' statement)"));

    // The controller tags read back through the project's own L5X reader.
    std::vector<std::string> names;
    for (const L5XTag& t : parse_l5x(e->result.path)) names.push_back(t.name);
    for (const char* want : {"Start", "Lamp", "Level", "Motor.Run", "Motor.Speed"})
        EXPECT_NE(std::find(names.begin(), names.end(), want), names.end()) << want;
    EXPECT_EQ(test::run_python_script(VELQUOR_SOURCE_DIR "/tests/peers/xml_check.py", {e->result.path}), "ok\n");
}

TEST(Studio5000Export, LadderRoutineContextRoundTrips) {
    TempDir dir;
    const Json ladder = ladder_fixture("Pump");
    const Json project = {{"tags", {export_tag("PLC1:Start", "BOOL"), export_tag("PLC1:Lamp", "BOOL"), export_tag("PLC1:Motor.Run", "BOOL")}},
                          {"ladder_routines", {ladder}}};
    ExportParams params;
    params.project_name = "Pump";
    params.export_as = "routine";
    const auto e = run_export(dir, project, params);
    EXPECT_TRUE(e->result.warnings.empty()) << e->result.warnings.front();
    const auto root = e->doc.child("RSLogix5000Content");
    EXPECT_EQ(attr_names(root), (std::vector<std::string>{"SchemaRevision", "SoftwareRevision", "TargetName", "TargetType",
                                                          "TargetSubType", "TargetClass", "ContainsContext", "ExportDate",
                                                          "ExportOptions"}));
    EXPECT_STREQ(root.attribute("TargetSubType").value(), "RLL");
    EXPECT_STREQ(root.attribute("TargetName").value(), "Pump");
    EXPECT_EQ(attr_names(root.child("Controller")), (std::vector<std::string>{"Use", "Name"}));
    EXPECT_FALSE(e->doc.select_node("//Modules"));
    EXPECT_FALSE(e->doc.select_node("//Tasks"));
    // Every tag and routine is an import target; data types carry no Use.
    EXPECT_EQ(e->doc.select_nodes("//Tag[not(@Use='Target')] | //Routine[not(@Use='Target')]").size(), 0u);
    EXPECT_GT(e->doc.select_nodes("//Tag").size(), 3u);
    EXPECT_EQ(e->doc.select_nodes("//DataType[@Use]").size(), 0u);

    // The rung import gives back the same rungs and presets.
    const auto ids = l5ximport::list_rll_routines(e->result.path);
    ASSERT_EQ(ids.size(), 1u);
    const l5ximport::RllImport back = l5ximport::import_rll_routine(e->result.path, ids[0]);
    const RllRoutine original = build_rll_routine(ladder, "PLC1");
    const RllRoutine again = build_rll_routine(back.routine, "");
    EXPECT_EQ(again.content, original.content);
    EXPECT_EQ(again.instance_tags, original.instance_tags);
    EXPECT_EQ(test::run_python_script(VELQUOR_SOURCE_DIR "/tests/peers/xml_check.py", {e->result.path}), "ok\n");
}

TEST(Studio5000Export, MainRoutineAndCrossRoutineMerges) {
    struct Case {
        const char* what;
        Json routines;
        Json ladders;
        const char* main;  // nullptr: no MainRoutineName
        bool missing_main_warning;
    };
    const Json src = "x := 1;";
    const Case cases[] = {
        {"last enabled is_main wins",
         {st("a", "A", src, {{"is_main", true}}), st("b", "B", src, {{"is_main", true}}),
          st("c", "C", src, {{"is_main", true}, {"enabled", false}})},
         Json::array(), "B", false},
        {"a linked main routine is written as its ladder, so the ladder is the main routine",
         {st("a", "A", src, {{"is_main", true}}), st("b", "B", src)},
         {ladder_fixture("L0"), [] { Json l = ladder_fixture("L"); l["linked_routine_id"] = "a"; return l; }()}, "L",
         false},
        {"first ladder routine is the fallback", Json::array(), {ladder_fixture("L1"), ladder_fixture("L2")}, "L1", false},
        {"ST only without is_main", {st("a", "A", src)}, Json::array(), nullptr, true},
        {"no routine at all", Json::array(), Json::array(), nullptr, false},
    };
    const std::string missing = "No routine marked is_main -- Studio 5000 program will have no MainRoutineName set.";
    for (const auto& c : cases) {
        TempDir dir;
        const auto e = run_export(dir, {{"tags", {export_tag("PLC1:Start", "BOOL")}}, {"logic_routines", c.routines},
                                        {"ladder_routines", c.ladders}});
        const auto program = e->doc.select_node("//Program").node();
        if (c.main) {
            EXPECT_STREQ(program.attribute("MainRoutineName").value(), c.main) << c.what;
            // The main routine is one the file holds.
            EXPECT_TRUE(program.child("Routines").find_child_by_attribute("Routine", "Name", c.main)) << c.what;
        } else {
            EXPECT_FALSE(program.attribute("MainRoutineName")) << c.what;
        }
        const auto& w = e->result.warnings;
        EXPECT_EQ(std::count(w.begin(), w.end(), missing), c.missing_main_warning ? 1 : 0) << c.what;
    }
}

TEST(Studio5000Export, AliasesInstancesAndJumpWarnings) {
    TempDir dir;
    const std::string fb = "FUNCTION_BLOCK Dose\nVAR_INPUT\n    Go : BOOL;\nEND_VAR\nVAR_OUTPUT\n    Done : BOOL;\nEND_VAR\n"
                           "Done := Go;\nEND_FUNCTION_BLOCK";
    const Json routines = {
        st("a", "A", "VAR\n    L : BOOL;\nEND_VAR\nL := TRUE;\nD1(Go := L);\nCALL Zeta;\nCALL Off;",
           {{"var_bindings", {{"L", "PLC1:Gone1"}}}}),
        st("b", "B", "VAR\n    L : BOOL;\nEND_VAR\nL := FALSE;\nD1(Go := L);\nCALL Alpha;\nCALL Zeta;",
           {{"var_bindings", {{"L", "PLC1:Gone2"}}}}),
        st("c", "Off", "x := 1;", {{"enabled", false}})};
    Json project = {{"tags", {export_tag("PLC1:Start", "BOOL")}}, {"logic_routines", routines},
                    {"logic_function_blocks", {{{"name", "Dose"}, {"source", fb}}}}};
    const auto one = run_export(dir, project);
    const auto& w = one->result.warnings;
    auto count_with = [&w](const std::string& piece) {
        return std::count_if(w.begin(), w.end(), [&](const std::string& x) { return x.find(piece) != std::string::npos; });
    };
    EXPECT_EQ(count_with("Alias tag 'L' is bound to two different real tags across routines ('Gone1' and 'Gone2')"), 1);
    EXPECT_EQ(count_with("Alias tag 'L' points at 'Gone1'"), 1);
    EXPECT_EQ(count_with("instance 'D1' is called but never declared in the source project -- auto-declared as a tag of type 'Dose'"), 2);
    EXPECT_STREQ(one->doc.select_node("//Program/Tags/Tag[@Name='D1']").node().attribute("DataType").value(), "Dose");
    EXPECT_STREQ(one->doc.select_node("//Program/Tags/Tag[@Name='L']").node().attribute("DataType").value(), "BOOL");
    // Missing jump targets once each, in text order; the disabled routine counts as missing.
    std::vector<std::string> jsr;
    for (const auto& x : w)
        if (x.starts_with("JSR target '")) jsr.push_back(x.substr(12, x.find('\'', 12) - 12));
    EXPECT_EQ(jsr, (std::vector<std::string>{"Alpha", "Off", "Zeta"}));

    // Two definitions: no type to infer, one warning per routine and instance, no tag.
    project["logic_function_blocks"].push_back({{"name", "Other"}, {"source", fb}});
    TempDir dir2;
    const auto two = run_export(dir2, project);
    const auto& w2 = two->result.warnings;
    EXPECT_EQ(std::count_if(w2.begin(), w2.end(),
                            [](const std::string& x) {
                                return x.find("instance 'D1' is called but never declared, and the project has 2 function "
                                              "block definitions") != std::string::npos;
                            }),
              2);
    EXPECT_FALSE(two->doc.select_node("//Program/Tags/Tag[@Name='D1']"));
    EXPECT_EQ(two->doc.select_nodes("//AddOnInstructionDefinition").size(), 2u);
}

TEST(Studio5000Export, NamesTaskAndNamespaceOptions) {
    struct Case {
        Json project;
        ExportParams params;
        const char* controller;
        const char* rate;
        const char* watchdog;
    };
    auto with = [](auto set) {
        ExportParams p;
        set(p);
        return p;
    };
    const Case cases[] = {
        {{{"screen_nav_tag", "PLC1:Main_Screen"}}, {}, "PLC1", "10", "500"},
        {{{"screen_nav_tag", "Plain"}}, with([](ExportParams& p) { p.scan_ms = 25; }), "Plain", "25", "500"},
        {{{"screen_nav_tag", ":Odd"}}, with([](ExportParams& p) { p.scan_ms = 100; }), "HMI_Export", "100", "1000"},
        {{{"screen_nav_tag", "PLC1:X"}}, with([](ExportParams& p) { p.controller_name = "Given"; }), "Given", "10", "500"},
        {Json::object(), with([](ExportParams& p) { p.export_as = "Routine"; }), "HMI_Export", "10", "500"},
    };
    for (const auto& c : cases) {
        TempDir dir;
        const auto e = run_export(dir, c.project, c.params);
        EXPECT_STREQ(e->doc.select_node("//Controller").node().attribute("Name").value(), c.controller);
        const auto task = e->doc.select_node("//Task").node();
        EXPECT_STREQ(task.attribute("Rate").value(), c.rate);
        EXPECT_STREQ(task.attribute("Watchdog").value(), c.watchdog);
    }
    // Only "sim:" tags: no namespace, and the unprefixed namespace leaves them out.
    TempDir dir;
    const auto sim = run_export(dir, {{"tags", {export_tag("sim:A", "BOOL"), export_tag("sim:B", "BOOL")}}});
    EXPECT_EQ(sim->result.warnings,
              (std::vector<std::string>{kNoNamespace, "2 tag(s) outside the unprefixed namespace were excluded from the export."}));
    // An empty prefix given picks the unprefixed tags without asking.
    ExportParams plain;
    plain.tag_prefix = "";
    TempDir dir2;
    const auto unprefixed = run_export(dir2, {{"tags", {export_tag("A", "BOOL"), export_tag("PLC1:B", "BOOL")}}}, plain);
    EXPECT_EQ(unprefixed->result.warnings,
              (std::vector<std::string>{"1 tag(s) outside the unprefixed namespace were excluded from the export."}));
}

TEST(Studio5000Export, BadInputAndUnsafeNames) {
    TempDir dir;
    // Names that would leave the chosen folder are refused before anything is written.
    for (const char* name : {"../up", "a/b", "a\\b", "..", ""}) {
        ExportParams p;
        p.project_name = name;
        EXPECT_THROW(export_project(Json::object(), (dir / "out").string(), p), std::invalid_argument) << name;
    }
    EXPECT_FALSE(std::filesystem::exists(dir / "out"));
    EXPECT_FALSE(std::filesystem::exists(dir / "up.L5X"));

    // Sections of the wrong kind count as empty, each with a warning; the file is still written.
    const auto e = run_export(dir, {{"tags", "nope"}, {"logic_routines", 3}, {"ladder_routines", Json::object()}});
    EXPECT_EQ(e->result.warnings,
              (std::vector<std::string>{"Project section 'tags' is not a list -- treated as empty.",
                                        "Project section 'logic_routines' is not a list -- treated as empty.",
                                        "Project section 'ladder_routines' is not a list -- treated as empty.", kNoNamespace}));

    // A folder that cannot be made raises; an older export is replaced whole.
    test::write_file(dir / "blocker", "x");
    EXPECT_THROW(export_project(Json::object(), (dir / "blocker" / "sub").string()), std::filesystem::filesystem_error);
    test::write_file(dir / "HMI_Export.L5X", "old");
    const auto again = run_export(dir, Json::object());
    EXPECT_TRUE(again->bytes.starts_with("\xEF\xBB\xBF<?xml"));
    for (const auto& entry : std::filesystem::directory_iterator(dir.path()))
        EXPECT_EQ(entry.path().filename().string().find(".tmp"), std::string::npos) << entry.path();
}

TEST(Studio5000Export, SameNameIgnoringCaseIsWrittenOnce) {
    TempDir dir;
    const Json project = {
        {"tags", {export_tag("PLC1:Start", "BOOL")}},
        {"logic_routines",
         {st("a", "Pump", "VAR\n    Speed : INT;\nEND_VAR\nSpeed := 1;"), st("b", "Other", "VAR\n    SPEED : INT;\nEND_VAR\nSPEED := 2;")}},
        {"ladder_routines", {ladder_fixture("PUMP")}}};
    const auto e = run_export(dir, project);
    EXPECT_EQ(e->doc.select_nodes("//Routine").size(), 2u);
    EXPECT_EQ(e->doc.select_nodes("//Program/Tags/Tag[@Name='Speed' or @Name='SPEED']").size(), 1u);
    const auto& w = e->result.warnings;
    EXPECT_NE(std::find(w.begin(), w.end(),
                        "Routine 'PUMP' has the same name as 'Pump' (Studio 5000 ignores letter case) -- kept the first."),
              w.end());
    EXPECT_NE(std::find(w.begin(), w.end(),
                        "Program tag 'SPEED' has the same name as 'Speed' (Studio 5000 ignores letter case) -- kept the first."),
              w.end());
}

TEST(Studio5000Export, ConflictingLocalsKeepTheFirstRoutines) {
    TempDir dir;
    const Json project = {
        {"tags", {export_tag("PLC1:Start", "BOOL")}},
        {"logic_routines",
         {st("a", "A", "VAR\n    Cnt : INT;\n    M : STRING := 'one';\nEND_VAR\nCnt := 1;"),
          st("b", "B", "VAR\n    Cnt : DINT;\n    M : STRING := 'two';\nEND_VAR\nCnt := 2;")}}};
    const auto e = run_export(dir, project);
    const auto& w = e->result.warnings;
    for (const char* want : {"Local tag 'Cnt' declared with two different types across routines ('INT' and 'DINT') -- kept the first.",
                             "STRING tag 'M' has conflicting initial values across routines ('one' and 'two') -- kept the first."})
        EXPECT_NE(std::find(w.begin(), w.end(), want), w.end()) << want;
    EXPECT_STREQ(e->doc.select_node("//Program/Tags/Tag[@Name='Cnt']").node().attribute("DataType").value(), "INT");
    const auto m = e->doc.select_node("//Program/Tags/Tag[@Name='M']").node();
    ASSERT_TRUE(m);
    std::ostringstream text;
    m.print(text);
    EXPECT_NE(text.str().find("one"), std::string::npos) << text.str();
}

namespace {

std::set<std::string> program_tag_names(const pugi::xml_document& doc) {
    std::set<std::string> out;
    for (const auto& x : doc.select_nodes("//Program/Tags/Tag")) out.insert(x.node().attribute("Name").value());
    return out;
}

std::vector<std::string> rung_texts(const pugi::xml_document& doc) {
    std::vector<std::string> out;
    for (const auto& x : doc.select_nodes("//Rung/Text")) out.push_back(x.node().child_value());
    return out;
}

Json edge(const char* op, const char* t, const char* instance) {
    return {{"type", "contact"}, {"op", op}, {"tag", t}, {"instance", instance}};
}

}  // namespace

TEST(Studio5000Export, EdgeContactsKeepTheirTagThroughTheRungImport) {
    TempDir dir;
    // A counter stepped by a rising edge behind an interlock, and a falling edge in a branch.
    const Json ladder = {
        {"name", "Count"},
        {"rungs",
         {{{"condition", {{"type", "series"}, {"items", {contact("Enable"), edge("OSR", "F", "F_os")}}}},
           {"outputs", {{{"type", "counter"}, {"fb_type", "CTU"}, {"instance", "Cnt"}, {"preset", 3}}}}},
          {{"condition", {{"type", "parallel"}, {"items", {contact("Manual"), edge("OSF", "F", "F_fall")}}}},
           {"outputs", {coil("Lamp")}}}}}};
    const Json project = {{"tags", {export_tag("Enable", "BOOL"), export_tag("F", "BOOL"), export_tag("Manual", "BOOL"), export_tag("Lamp", "BOOL")}},
                          {"ladder_routines", {ladder}}};
    ExportParams params;
    params.tag_prefix = "";
    const auto e = run_export(dir, project, params);
    // The one-shot runs on the watched tag alone with both of its operands, and the contact reads its output bit.
    EXPECT_EQ(rung_texts(e->doc),
              (std::vector<std::string>{"[XIC(F)OSR(F_os,F_os_Q),XIO(F)]XIC(Enable)XIC(F_os_Q)CTU(Cnt);",
                                        "[XIC(F)OSF(F_fall,F_fall_Q),XIO(F)][XIC(Manual),XIC(F_fall_Q)]OTE(Lamp);"}));
    // Both operands of each one-shot are declared BOOL tags.
    for (const char* name : {"F_os", "F_os_Q", "F_fall", "F_fall_Q"}) {
        const auto t = e->doc.select_node(("//Program/Tags/Tag[@Name='" + std::string(name) + "']").c_str()).node();
        EXPECT_STREQ(t.attribute("DataType").value(), "BOOL") << name;
    }
    // The project's own importer reads the edge contacts back with their tags, without a warning about them.
    const auto ids = l5ximport::list_rll_routines(e->result.path);
    ASSERT_EQ(ids.size(), 1u);
    const l5ximport::RllImport back = l5ximport::import_rll_routine(e->result.path, ids[0]);
    for (const std::string& w : back.warnings) EXPECT_EQ(w.find("CLK"), std::string::npos) << w;
    const Json& rungs = back.routine["rungs"];
    EXPECT_EQ(rungs[0]["condition"]["items"][1], edge("OSR", "F", "F_os"));
    EXPECT_EQ(rungs[1]["condition"]["items"][0]["items"][1]["items"][0], edge("OSF", "F", "F_fall"));
    EXPECT_EQ(build_rll_routine(back.routine, "").content, build_rll_routine(ladder, "").content);
    // A reader other than the project's own takes the file as well-formed.
    EXPECT_EQ(test::run_python_script(VELQUOR_SOURCE_DIR "/tests/peers/xml_check.py", {e->result.path}), "ok\n");
}

TEST(Studio5000Export, IllegalRoutineAndInstanceNamesAreRenamedLikeTags) {
    TempDir dir;
    const Json ladder = {
        {"name", "Ladder <One> & \"two\""},
        {"rungs",
         {{{"condition", contact("Start")},
           {"outputs", {{{"type", "timer"}, {"fb_type", "TON"}, {"instance", "T 1"}, {"preset_ms", 500}}}}},
          {{"condition", {{"type", "fb_bit"}, {"instance", "T 1"}, {"field", "Q"}}}, {"outputs", {coil("Lamp")}}},
          {{"condition", edge("OSR", "Start", "")}, {"outputs", {coil("Lamp")}}}}}};
    const Json project = {
        {"tags", {export_tag("Start", "BOOL"), export_tag("Lamp", "BOOL")}},
        {"logic_routines", {st("a", "3 Phase Pump", "x := 1;\nCALL Helper_;", {{"is_main", true}}), st("b", "Helper_", "x := 2;")}},
        {"ladder_routines", {ladder}}};
    ExportParams params;
    params.tag_prefix = "";
    const auto e = run_export(dir, project, params);
    std::vector<std::string> routines;
    for (const auto& x : e->doc.select_nodes("//Routine")) routines.push_back(x.node().attribute("Name").value());
    EXPECT_EQ(routines, (std::vector<std::string>{"N3_Phase_Pump", "Helper", "Ladder_One_two"}));
    for (const std::string& r : routines) EXPECT_FALSE(_needs_studio_rename(r)) << r;
    EXPECT_STREQ(e->doc.select_node("//Program").node().attribute("MainRoutineName").value(), "N3_Phase_Pump");
    // The call follows the routine it names, so no jump is left without a target.
    const auto pump = e->doc.select_node("//Routine[@Name='N3_Phase_Pump']").node();
    EXPECT_STREQ(pump.child("STContent").find_child_by_attribute("Line", "Number", "1").child_value(), "JSR(Helper,0);");
    // The instance is renamed wherever the routine names it, and declared under the new name.
    EXPECT_EQ(rung_texts(e->doc), (std::vector<std::string>{"XIC(Start)TON(T_1);", "XIC(T_1.Q)OTE(Lamp);",
                                                            "[XIC(Start)OSR(OS_Start,OS_Start_Q),XIO(Start)]XIC(OS_Start_Q)OTE(Lamp);"}));
    const std::set<std::string> tags = program_tag_names(e->doc);
    EXPECT_TRUE(tags.contains("T_1"));
    EXPECT_FALSE(tags.contains("T 1"));
    const auto& w = e->result.warnings;
    auto has = [&w](const std::string& piece) {
        return std::any_of(w.begin(), w.end(), [&](const std::string& x) { return x.find(piece) != std::string::npos; });
    };
    EXPECT_TRUE(has("Routine '3 Phase Pump' isn't a legal Studio 5000 routine name"));
    EXPECT_TRUE(has("-- renamed to 'Ladder_One_two' in the export."));
    EXPECT_TRUE(has("Routine 'Helper_' isn't a legal"));
    EXPECT_TRUE(has("instance 'T 1' isn't a legal Studio 5000 tag name"));
    EXPECT_FALSE(has("JSR target"));
}

TEST(Studio5000Export, EveryTimerARoutineCallsIsDeclared) {
    TempDir dir;
    const std::string source =
        "VAR\n    T1 : TON;\n    T2 : TON;\n    T3 : TON;\n    Done : BOOL;\nEND_VAR\n"
        "T1(IN:=Start, PT := T#2s);\n"                          // a call shape the rewriting does not know
        "T2(IN:=Start, PT:=T#500MS); T3(IN:=Done, PT:=T#1MS);\n"  // a second call on one line
        "T3(IN:=Start, PT:=T#100MS);\n"
        "Done := T1.Q AND T2.Q;";
    const Json project = {{"tags", {export_tag("Start", "BOOL")}},
                          {"logic_routines", {st("a", "Main", source, {{"is_main", true}})}}};
    ExportParams params;
    params.tag_prefix = "";
    const auto e = run_export(dir, project, params);
    const std::set<std::string> tags = program_tag_names(e->doc);
    std::string body;
    for (const auto& x : e->doc.select_nodes("//Routine[@Name='Main']/STContent/Line"))
        body += std::string(x.node().child_value()) + "\n";
    // Each timer is either rewritten as a whole (its accumulator declared) or called on a declared instance.
    static const PyRegex call(R"((\w+)\s*\(\s*IN\s*:=)");
    std::set<std::string> called;
    for (const auto& m : call.finditer(body)) called.insert(m.str(1));
    EXPECT_EQ(called, (std::set<std::string>{"T1", "T3"}));
    for (const std::string& t : called) EXPECT_TRUE(tags.contains(t)) << t << " in\n" << body;
    EXPECT_TRUE(tags.contains("T2ACC"));
    EXPECT_FALSE(tags.contains("T1ACC"));
    EXPECT_FALSE(tags.contains("T3ACC"));
    // A kept timer's reads stay reads of the instance; a rewritten one's become accumulator compares.
    EXPECT_NE(body.find("Done := T1.Q AND (T2ACC >= 500);"), std::string::npos) << body;
    const auto& w = e->result.warnings;
    EXPECT_TRUE(std::any_of(w.begin(), w.end(), [](const std::string& x) {
        return x.find("Routine 'Main': TON instance(s) (T1, T3) called in a form this export can't rewrite") == 0;
    }));
    EXPECT_TRUE(std::any_of(w.begin(), w.end(), [](const std::string& x) {
        return x.find("Routine 'Main': 1 TON instance(s) (T2) replaced") == 0;
    }));
}

TEST(Studio5000Export, CallsOfALinkedRoutineJumpToItsLadder) {
    TempDir dir;
    // The ST routine that a ladder routine keeps in sync is written as that ladder, so a call of it
    // jumps to the ladder; a call of a routine that is not written at all is still reported.
    Json ladder = ladder_fixture("Conveyor Line");
    ladder["linked_routine_id"] = "c";
    const Json project = {
        {"tags", {export_tag("PLC1:Start", "BOOL")}},
        {"logic_routines",
         {st("m", "Main", "CALL Conv_ST;\nCALL Gone;\nCALL Conv_ST;", {{"is_main", true}}), st("c", "Conv_ST", "x := 1;"),
          st("g", "Gone", "x := 2;", {{"enabled", false}})}},
        {"ladder_routines", {ladder}}};
    const auto e = run_export(dir, project);
    std::vector<std::string> lines;
    for (const auto& x : e->doc.select_nodes("//Routine[@Name='Main']/STContent/Line")) lines.push_back(x.node().child_value());
    EXPECT_EQ(lines, (std::vector<std::string>{"JSR(Conveyor_Line,0);", "JSR(Gone,0);", "JSR(Conveyor_Line,0);"}));
    EXPECT_TRUE(e->doc.select_node("//Routine[@Name='Conveyor_Line'][@Type='RLL']"));
    const auto& w = e->result.warnings;
    EXPECT_EQ(std::count_if(w.begin(), w.end(), [](const std::string& x) { return x.starts_with("JSR target"); }), 1);
    EXPECT_TRUE(std::find(w.begin(), w.end(),
                          "JSR target 'Gone' (from a 'call Gone;' statement) is not among the exported routines -- check "
                          "whether that routine is disabled or was renamed.") != w.end());
}
