// The brief editor page in headless Chromium, from its file URL: a brief filled and saved there
// builds a project with the importer, and a revision saved there updates that project. Fails, and
// says what to install, when node, chromium or playwright-core is missing.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <filesystem>
#include <sys/wait.h>

#include "brief_build_fixture.h"
#include "brief_declared_names.h"
#include "brief_expr_fixture.h"
#include "brief_name_pairs.h"
#include "brief_names_table.h"
#include "builder/brief/builder.h"
#include "builder/brief/core.h"
#include "builder/brief/expr.h"
#include "builder/brief/update.h"
#include "core/json_codec.h"
#include "support/programs.h"
#include "support/temp_dir.h"

namespace {

using namespace velquor;
namespace fs = std::filesystem;

// Holds the editor page and the C++ importer against each other, with the importer's results as
// the expected values. A Node script drives the page for one named phase; paths go in as
// environment variables, and results come back as files, an exit status and printed text. Phases
// that compare names or verdicts take a list of briefs and answer in the same order, so the tests
// match the two sides by index. The save and revise phases work on one brief folder and must run
// in that order. Each test has its own temporary folder, so none depends on another.
const fs::path PAGE = fs::path(VELQUOR_SOURCE_DIR) / "tools" / "Project_Brief" / "Project_Brief_Builder.html";

// Runs the page script in one phase against `work`; its exit status and what it printed. A page
// that does not answer within `bound_s` seconds is ended (status 124).
std::pair<int, std::string> run_page(const std::string& phase, const fs::path& work, const std::string& more = {},
                                     int bound_s = 600) {
    const test::BrowserTools tools = test::browser_tools(VELQUOR_SOURCE_DIR);
    // A missing tool is returned like a failed run, with the explanation in place of the output.
    // Callers print that text when the status is not 0, so the test fails with the install hint
    // instead of being skipped.
    if (!tools.missing.empty()) return {-1, tools.missing};
    // Only the paths are quoted here. `phase` and `more` go into the shell command as they are, so
    // `more` must start with a blank and quote its own values. HOME becomes the folder above
    // `work`, timeout sends its first signal after `bound_s` seconds and a kill ten seconds later,
    // and stderr is joined to stdout so that error messages reach the caller.
    const std::string cmd = "env PAGE=" + test::quoted(PAGE.string()) + " WORK=" + test::quoted(work.string()) +
                            " PHASE=" + phase + more + " CHROMIUM=" + test::quoted(tools.chromium.string()) +
                            " PLAYWRIGHT_CORE=" + test::quoted(tools.playwright.string()) + " HOME=" +
                            test::quoted(work.parent_path().string()) + " timeout -k 10 " + std::to_string(bound_s) +
                            " " + test::quoted(tools.node.string()) + " " +
                            test::quoted(std::string(VELQUOR_SOURCE_DIR) + "/tests/builder/brief/brief_page.js") +
                            " 2>&1";
    std::FILE* p = ::popen(cmd.c_str(), "r");
    std::string out;
    char buf[4096];
    while (std::size_t n = std::fread(buf, 1, sizeof buf, p)) out.append(buf, n);
    // The output is read to its end before this call, so the child cannot block on a full pipe
    // while it is being waited for. A shell that did not exit normally gives -1, the same value as
    // a missing tool; the text tells the two apart.
    const int status = ::pclose(p);
    return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, out};
}

// The first item with the name wins. The result points into `list`, so it is valid only as long as
// that list lives unchanged; do not pass a temporary.
const Json* named(const Json& list, const std::string& name) {
    for (const Json& item : list)
        if (item.value("name", std::string()) == name) return &item;
    return nullptr;
}

// An unknown sequence and one without steps both give an empty list, so compare the result with
// names that are expected to be there.
std::vector<std::string> step_names(const Json& project, const std::string& sequence) {
    std::vector<std::string> out;
    if (const Json* seq = named(project["sequences"], sequence))
        for (const Json& step : (*seq)["steps"]) out.push_back(step["name"]);
    return out;
}

// The outputs a step of a sequence switches on.
Json step_outputs(const Json& project, const std::string& sequence, const std::string& step) {
    // A missing sequence or step gives null, which is not equal to the empty array of a step that
    // switches nothing on. The output names come without their group, as in "Pump_Run".
    if (const Json* seq = named(project["sequences"], sequence))
        if (const Json* s = named((*seq)["steps"], step)) return (*s)["seq_outputs"];
    return Json();
}

// The verdicts the page stored in the brief are the importer's own.
void expect_importers_verdicts(const Json& doc) {
    const Json verdicts = brief::check_brief(doc);
    // The equal size is what allows the indexing below. A failed ASSERT leaves only this helper,
    // and the calling test carries on.
    ASSERT_EQ(doc["expression_check"].size(), verdicts.size()) << doc["expression_check"].dump(1);
    for (std::size_t i = 0; i < verdicts.size(); ++i) {
        const Json& page = doc["expression_check"][i];
        // Only these keys are compared, so other keys in the saved verdicts do not matter here.
        // The verdicts test further down compares whole entries.
        for (const char* key : {"where", "kind", "text", "status", "resolved", "not_recognised", "problems"})
            EXPECT_EQ(page[key], verdicts[i][key]) << key << " of " << verdicts[i].dump();
    }
}

bool has_tag(const Json& project, const std::string& name) { return named(project["tags"], name) != nullptr; }

// The names the page gives every brief of `briefs` (its "names" phase, within 120 s); null when
// it did not answer, which the call has failed.
Json names_the_page_gives(const fs::path& work, const Json& briefs) {
    write_json_file(work / "briefs.json", briefs);
    write_json_file(work / "words.json", Json::array());
    const auto [status, out] = run_page("names", work,
                                        " BRIEFS=" + test::quoted((work / "briefs.json").string()) +
                                            " WORDS=" + test::quoted((work / "words.json").string()) +
                                            " OUT=" + test::quoted((work / "names.json").string()),
                                        120);
    // The function returns a value, so it cannot use the ASSERT macros, which return without one.
    // It records the failure itself and hands back null; the timeout gets its own message because
    // the printed output may say nothing about it.
    if (status == 124) ADD_FAILURE() << "the page did not answer within 120 s";
    else if (status != 0) ADD_FAILURE() << out;
    return status == 0 ? read_json_file(work / "names.json") : Json();
}

TEST(BriefPage, SavesABriefThatBuildsAProjectAndARevisionThatUpdatesIt) {
    test::TempDir tmp;
    // One level below the temporary folder, so that the HOME which run_page derives from the
    // parent of `work` lies inside that folder too.
    const fs::path work = tmp / "briefs";
    fs::create_directories(work);
    std::string named_file;  // the project file the page says the name gives
    {
        const auto [status, out] = run_page("new", work);
        ASSERT_EQ(status, 0) << out;
        // Exit status 0 is not enough: the script must also have printed its closing line, so a
        // run that ended early without an error still fails.
        ASSERT_NE(out.find("brief page: all checks passed"), std::string::npos) << out;
        const std::string note = "project name note: Project file: ";
        const std::size_t at = out.find(note);
        ASSERT_NE(at, std::string::npos) << out;
        // The file name runs from the end of the note to the next blank or line end. A name with a
        // blank in it would be cut short, and the comparison with the written file would fail.
        const std::size_t from = at + note.size();
        named_file = out.substr(from, out.find_first_of(" \n", from) - from);
    }
    const fs::path brief_dir = work / "Filler_Line_2_Brief";
    const Json rev1 = brief::load_brief(brief_dir.string());
    EXPECT_EQ(rev1["revision"], 1);
    EXPECT_EQ(brief::project_folder_name(rev1), "Filler_Line_2");
    EXPECT_EQ(read_json_file(brief_dir / "history" / "brief_rev_001.json"), rev1);
    ASSERT_EQ(rev1["attachments"]["files"].size(), 1u);
    const auto logo = brief::attachment_path(brief_dir, rev1["attachments"]["files"][0]["saved_path"].get<std::string>());
    // The path is tested before it is dereferenced, since attachment_path can give no result for a
    // saved path.
    ASSERT_TRUE(logo && fs::is_regular_file(*logo));

    expect_importers_verdicts(rev1);

    auto built = brief::build_project(rev1, brief_dir.string());
    const std::string project =
        brief::write_project(built.project, built.report, built.applied, rev1, (tmp / "Filler_Line_2").string(),
                             brief::project_folder_name(rev1));
    // The file the page named, written straight into the chosen folder.
    EXPECT_EQ(fs::path(project).filename().string(), named_file);
    EXPECT_EQ(fs::path(project).parent_path(), tmp / "Filler_Line_2");
    const Json p1 = read_json_file(project);
    for (const char* tag : {"INPUTS.Start_PB", "INPUTS.Clamp_Closed", "OUTPUTS.Clamp_Valve", "OUTPUTS.Pump_Run"})
        EXPECT_TRUE(has_tag(p1, tag)) << tag;
    EXPECT_EQ(step_names(p1, "Main_Cycle"), (std::vector<std::string>{"Clamp_Part", "Pump"}));
    EXPECT_EQ(step_outputs(p1, "Main_Cycle", "Pump"), Json::array({"Pump_Run"}));

    {
        const auto [status, out] = run_page("revise", work);
        ASSERT_EQ(status, 0) << out;
        ASSERT_NE(out.find("brief page: all checks passed"), std::string::npos) << out;
    }
    // The second page run has rewritten the brief in the same folder, while `rev1` still holds
    // what was loaded before it. The history check below therefore compares the old file with its
    // earlier content and would notice if saving revision 2 had touched it.
    const Json rev2 = brief::load_brief(brief_dir.string());
    EXPECT_EQ(rev2["revision"], 2);
    EXPECT_EQ(read_json_file(brief_dir / "history" / "brief_rev_001.json"), rev1) << "revision 1's history is kept";
    EXPECT_EQ(read_json_file(brief_dir / "history" / "brief_rev_002.json"), rev2);
    EXPECT_EQ(rev2["attachments"], rev1["attachments"]);
    expect_importers_verdicts(rev2);

    // Only the project's path goes in, so the plan finds the brief's new state by way of the
    // project. The project must still be the one built from revision 1 at this point; that is why
    // the old revision is 1 and exactly one change entry, that of revision 2, is expected.
    const brief::UpdatePlan plan = brief::plan_update(project);
    EXPECT_EQ(plan.old_revision, 1);
    EXPECT_EQ(plan.new_revision, 2);
    ASSERT_EQ(plan.brief_changes.size(), 1u);
    EXPECT_EQ(plan.brief_changes[0].revision_note, "pump step keeps the clamp");
    EXPECT_EQ(plan.brief_changes[0].changes_text,
              (std::vector<std::string>{"Pump step renamed", "Clamp held while pumping"}));
    EXPECT_TRUE(plan.compile_errors.empty()) << testing::PrintToString(plan.compile_errors);
    brief::apply_update(plan);
    // Read again after the update, because apply_update works on the project file and `p1` still
    // holds the old content. The output lists are compared as arrays, so their order counts:
    // Pump_Run comes before the added Clamp_Valve.
    const Json p2 = read_json_file(project);
    EXPECT_EQ(step_names(p2, "Main_Cycle"), (std::vector<std::string>{"Clamp_Part", "Pump_On"}));
    EXPECT_EQ(step_outputs(p2, "Main_Cycle", "Pump_On"), Json::array({"Pump_Run", "Clamp_Valve"}));
    EXPECT_EQ(brief::applied_info(project)["revision"], 2);
    EXPECT_TRUE(has_tag(p2, "ALARMS.Door_Open"));
    // Planning once more from the updated file must find nothing to do, which shows that the
    // update also recorded the revision it applied.
    EXPECT_TRUE(brief::plan_update(project).up_to_date());
}

// Briefs whose expressions take every path of the languages: aliases in two groups, actuator sides
// without a cell, recipes, alarm names taken twice, letters outside ASCII, brackets, comparisons,
// assignments of every value kind.
Json tricky_brief() {
    // The raw string needs its own delimiter because the JSON contains a bracket followed by a
    // quote, as in "RECIPE.FillTime >= 3)", which would end a plain one. The \n in the actions is
    // therefore an escape for the JSON parser. Several expressions are broken on purpose, such as
    // "(TankLevel > 1" without its closing bracket. The names test also builds this brief, so
    // additions may hold bad expressions but nothing that makes build_project throw.
    return Json::parse(R"json({
  "schema": "velquor.project_brief",
  "project": {"project_name": "Trick"},
  "tags": {"case_style": "PascalCase", "tags": [{"name": "CNT.Total", "data_type": "DINT"}, {"name": "  "}]},
  "io": {"io_list": [
    {"kind": " di ", "tag": "Pump"}, {"kind": "DO", "tag": "Pump"}, {"kind": "DI", "tag": "Pump"},
    {"kind": "AI", "tag": "Tank level"}, {"kind": "AO", "tag": "Speed SP"}, {"kind": "DX", "tag": "Nope"},
    {"kind": "DI", "tag": "Spare 3"}, {"kind": "DI", "tag": "Tür zu"}, {"kind": "DO", "tag": "3 way valve"}]},
  "recipes": {"enabled": true, "params": [{"name": "Fill time", "data_type": "DINT"}, {"name": "Temp"}]},
  "alarms": {"items": [{"message": "Too hot", "trigger": "TankLevel > 90.5 XOR NOT (Pump_2 OR RECIPE.FillTime >= 3)"},
                       {"message": "Too hot", "trigger": "ALARMS.Too_Hot_2 AND ALARMS.Too_Hot"},
                       {"trigger": "  "}, {"message": "", "trigger": "(TankLevel > 1"},
                       {"message": "x", "trigger": "SpeedSP"}, {"message": "y", "trigger": "5"},
                       {"message": "z", "trigger": "Pump"}, {"message": "w", "trigger": "INPUTS.T_r_zu == TRUE"}]},
  "actuators": {"items": [
    {"name": "Valve", "out_a": "OUTPUTS.Pump", "fb_b": "INPUTS.Pump"},
    {"name": "Gate", "out_a": "Tank level", "fb_a": "INPUTS.TankLevel", "manual_interlock": "NOT Valve.B"},
    {"out_a": "OUTPUTS.Pump"}, {"name": "Arm", "fb_a": "OUTPUTS.Pump", "out_b": "SpeedSP"}]},
  "control": {"start_conditions": "STATUS.Ready and not Valve.ret and Arm.Extend"},
  "sequences": {"items": [
    {"name": "Main cycle", "start_condition": "Main_Cycle.Step = 0",
     "steps": [{"name": "Fill", "actions": "Valve.A; SpeedSP := 12.5, CNT.Total = CNT.Total", "transition": "TankLevel > 50"},
               {"name": "Wait", "actions": "Valve.B on;;\nPump off", "transition": "Main_Cycle_STEP.Fill"},
               {"name": "Bad", "actions": "X := 1e3, TRUE, Main_Cycle.Step := 1, Pump_3 ON extra, Gate.A, Arm.B := and",
                "transition": "NOT"},
               {"name": "", "actions": ";", "transition": "Pump_2 <> Pump_3"},
               {"name": "Sides", "actions": "Arm.A, Valve.Forward", "transition": "Gate.Extended AND Arm.Retracted"}]},
    {"steps": [{"name": "Only", "actions": "RECIPE.Temp := -2, INPUTS.Pump := 1", "transition": "Sequence_2.Step > RECIPE.Temp"}]}]}
})json");
}

TEST(BriefPage, ChecksExpressionsAsTheImporterDoes) {
    test::TempDir tmp;
    Json fixture = brief::load_brief(brief_test::fixture_folder());
    // Replaces the fixture's whole control section, so its only start condition is this one, with
    // lower-case operators and an input named without its group.
    fixture["control"] = {{"start_conditions", "STATUS.Auto_Mode and not Stop_PB"}};
    const Json briefs = Json::array({fixture, brief_test::full_brief(), tricky_brief()});
    write_json_file(tmp / "briefs.json", briefs);
    const auto [status, out] =
        run_page("verdicts", tmp.path(), " BRIEFS=" + test::quoted((tmp / "briefs.json").string()) +
                                              " OUT=" + test::quoted((tmp / "verdicts.json").string()));
    ASSERT_EQ(status, 0) << out;
    const Json page = read_json_file(tmp / "verdicts.json");
    ASSERT_EQ(page.size(), briefs.size());
    for (std::size_t b = 0; b < briefs.size(); ++b) {
        const Json importer = brief::check_brief(briefs[b]);
        // Without this check, two empty lists would count as agreement.
        ASSERT_FALSE(importer.empty());
        ASSERT_EQ(page[b].size(), importer.size()) << "brief " << b << ": " << page[b].dump(1);
        for (std::size_t i = 0; i < importer.size(); ++i) EXPECT_EQ(page[b][i], importer[i]) << "brief " << b;
    }
}

// The names table, and briefs with Modbus units in and out of range: the page names every point,
// sequence and extra tag as the importer does, reads every expression as its check does, marks
// each row the importer renames, and reads the ST words as the importer's identifier rule does.
TEST(BriefPage, NamesAsTheImporterGivesThem) {
    test::TempDir tmp;
    Json briefs = Json::array();
    // The table's briefs must come first: further down, an index below the table's size is taken
    // as the number of the table row.
    for (const brief_test::NameCase& c : brief_test::name_cases()) briefs.push_back(brief_test::names_brief(c));
    // The number after the slash is the unit: 248 is just above the range and 0 is its lower end.
    // The entries without a slash cover a field with a single number. The test does not say which
    // of them is wrong, only that both sides agree.
    for (const char* pu : {"502 / 1", "25021", "502 / 248", "7", "502 / 0"}) {
        Json b = brief_test::names_brief(brief_test::name_cases()[0]);
        b["io"]["devices"][0]["port_unit"] = pu;
        briefs.push_back(b);
    }
    briefs.push_back(tricky_brief());
    briefs.push_back(brief_test::full_brief());
    std::vector<std::string> words{"Pump", "_Time", "Fill_2", "x", "", "2nd", "Pump Group", "A.B", "T#1S", "a-b",
                                   "Zeit\xc3\xa4", "X1", "Udt", "Sint", "Call", "Function_Block", "dt", "Var_In_Out",
                                   "Date_And_Time", "End_Function_Block", "Exit", "By"};
    // Each word is tried in upper and lower case, with some mixed forms in the list above. The
    // importer decides which of them are reserved, so a word that is not can stay in the list.
    for (const char* w : {"AND", "ARRAY", "BOOL", "BY", "CALL", "CASE", "DATE_AND_TIME", "DATE_TIME", "DINT", "DO",
                          "DT", "ELSE", "ELSIF", "END_CASE", "END_FOR", "END_FUNCTION_BLOCK", "END_IF", "END_REPEAT",
                          "END_STRUCT", "END_TYPE", "END_VAR", "END_WHILE", "EXIT", "FALSE", "FOR", "FUNCTION_BLOCK",
                          "IF", "INT", "LREAL", "MOD", "NOT", "OF", "OR", "REAL", "REPEAT", "RETURN", "SINT", "STRING",
                          "STRUCT", "THEN", "TIME", "TO", "TRUE", "TYPE", "UDT", "UNTIL", "VAR", "VAR_INPUT",
                          "VAR_IN_OUT", "VAR_OUTPUT", "WHILE", "XOR", "LINT", "WORD", "FUNCTION", "PROGRAM"}) {
        words.push_back(w);
        std::string lower(w);
        for (char& ch : lower) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
        words.push_back(lower);
    }
    write_json_file(tmp / "briefs.json", briefs);
    write_json_file(tmp / "words.json", Json(words));
    const auto [status, out] =
        run_page("names", tmp.path(), " BRIEFS=" + test::quoted((tmp / "briefs.json").string()) +
                                           " WORDS=" + test::quoted((tmp / "words.json").string()) +
                                           " OUT=" + test::quoted((tmp / "names.json").string()));
    ASSERT_EQ(status, 0) << out;
    const Json page = read_json_file(tmp / "names.json");

    for (std::size_t i = 0; i < words.size(); ++i) {
        // The page answers each word with a pair: whether it is an identifier as it stands, and
        // the name it becomes.
        EXPECT_EQ(page["identifiers"][i][0], brief::is_st_identifier(words[i])) << words[i];
        EXPECT_EQ(page["identifiers"][i][1], brief::st_identifier(words[i])) << words[i];
    }
    ASSERT_EQ(page["briefs"].size(), briefs.size());
    for (std::size_t b = 0; b < briefs.size(); ++b) {
        SCOPED_TRACE("brief " + std::to_string(b));
        const Json& p = page["briefs"][b];
        Json points = Json::array();
        for (const brief::IoPoint& pt : brief::io_points(briefs[b])) points.push_back(pt.tag);
        EXPECT_EQ(p["points"], points);
        const brief::BriefNames names = brief::brief_names(briefs[b]);
        EXPECT_EQ(p["sequences"], Json(names.sequences));
        Json tags = Json::array();
        // A row without a name counts as an empty one, so the list keeps one entry for each tag
        // row and stays in step with the page's.
        for (const Json& t : briefs[b]["tags"]["tags"]) tags.push_back(names.tag(t.value("name", "")));
        EXPECT_EQ(p["tags"], tags);
        EXPECT_EQ(p["verdicts"], brief::check_brief(briefs[b]));

        // What the page marks beside a field, and what the importer lists.
        const auto mark = [&](const std::string& path, const char* level) {
            for (const Json& f : p["found"])
                if (f["path"] == path && f["level"] == level) return true;
            return false;
        };
        const std::vector<std::string> todo = brief_test::todo_lines(brief::build_project(briefs[b]).report);
        const auto listed = [&](const std::string& part) {
            return std::any_of(todo.begin(), todo.end(), [&](const std::string& l) { return l.find(part) != std::string::npos; });
        };
        // The paths below fit only the layout names_brief makes for a table row. The briefs with
        // other port and unit values, and the two larger ones, skip this block but not the unit
        // check after it.
        if (b < brief_test::name_cases().size()) {
            const brief_test::NameCase& c = brief_test::name_cases()[b];
            EXPECT_EQ(mark("sequences/items/0/name", "w"), listed("Sequence 1 '")) << p["found"].dump();
            // The page's paths count from 0 and the to-do lines from 1, so io_list/1 is row 2, the
            // named input. In the same way items/0 is Sequence 1, and steps/0 is step 10.
            EXPECT_EQ(mark("io/io_list/1/tag", "w"), listed("I/O list row 2:"));
            EXPECT_EQ(mark("sequences/items/0/steps/0/name", "w"), listed(" step 10 '" + std::string(c.step) + "': "));
            EXPECT_EQ(mark("tags/tags/0/name", "w"), listed("'" + std::string(c.group))) << ::testing::PrintToString(todo);
            for (const Json& v : p["verdicts"]) EXPECT_EQ(v["status"], "structured") << v.dump();
        }
        // Checked for every brief: a unit in range, or a brief without devices, must leave both
        // the mark and the to-do line out.
        EXPECT_EQ(mark("io/devices/0/port_unit", "e"), listed("is outside Modbus's 0 to 247")) << briefs[b]["io"]["devices"].dump();
    }
}

// Sequence names that are prefixes and suffixes of each other and of the generated names, and
// names that differ only in letter case: the page names and checks every brief within a time
// bound, as the importer does.
TEST(BriefPage, NamesEverySequencePairInBoundedTime) {
    test::TempDir tmp;
    Json briefs = Json::array();
    for (const auto& [first, second] : brief_test::sequence_name_pairs())
        briefs.push_back(brief_test::two_sequence_brief(first, second));
    const std::vector<brief_test::CaseCase> cases = brief_test::case_cases();
    for (const brief_test::CaseCase& c : cases) briefs.push_back(c.brief);
    const Json page = names_the_page_gives(tmp.path(), briefs);
    ASSERT_EQ(page["briefs"].size(), briefs.size());
    for (std::size_t b = 0; b < briefs.size(); ++b) {
        // The trace reads two sequence names, so each brief from the case list must also have two
        // named sequences, or this line throws before anything is compared.
        SCOPED_TRACE(briefs[b]["sequences"]["items"][0]["name"].get<std::string>() + " / " +
                     briefs[b]["sequences"]["items"][1]["name"].get<std::string>());
        EXPECT_EQ(page["briefs"][b]["sequences"], Json(brief::brief_names(briefs[b]).sequences));
        Json points = Json::array();
        for (const brief::IoPoint& pt : brief::io_points(briefs[b])) points.push_back(pt.tag);
        EXPECT_EQ(page["briefs"][b]["points"], points);
        Json tags = Json::array();
        for (const Json& t : briefs[b]["tags"]["tags"]) tags.push_back(brief::brief_names(briefs[b]).tag(t.value("name", "")));
        EXPECT_EQ(page["briefs"][b]["tags"], tags);
        EXPECT_EQ(page["briefs"][b]["verdicts"], brief::check_brief(briefs[b]));
    }
    // The names the build makes of devices, alarms and recipe parameters, and a mark beside each
    // row it renames, saying what its to-do line says.
    const std::size_t first_case = briefs.size() - cases.size();
    for (std::size_t k = 0; k < cases.size(); ++k) {
        SCOPED_TRACE(cases[k].what);
        const Json& p = page["briefs"][first_case + k];
        const brief::BuildResult r = brief::build_project(cases[k].brief);
        Json devices = Json::array(), alarms = Json::array(), recipes = Json::array();
        for (const Json& m : r.project["device_io_modules"]) devices.push_back(m["name"]);
        // Takes the tags that start with "ALARMS.", in project order, and stops at as many as the
        // page named. Further alarm tags in the project are ignored, while too few make the
        // comparison below fail.
        for (const Json& t : r.project["tags"])
            if (t["name"].get<std::string>().rfind("ALARMS.", 0) == 0 && alarms.size() < p["alarms"].size())
                alarms.push_back(t["name"]);
        // Each pass replaces the list, so the last recipe's tags are the ones compared. A project
        // without recipes leaves the empty array.
        for (const Json& rc : r.project["recipes"]) recipes = rc["tags"];
        EXPECT_EQ(p["devices"], devices);
        EXPECT_EQ(p["alarms"], alarms);
        EXPECT_EQ(p["recipes"], recipes);
        for (const std::string& line : cases[k].todo) {
            // The mark's text must begin with the expected line but may go on after it. Only
            // warnings count, and the field the mark stands beside is not looked at.
            const bool marked = std::any_of(p["found"].begin(), p["found"].end(), [&](const Json& f) {
                return f["level"] == "w" && f["text"].get<std::string>().rfind(line, 0) == 0;
            });
            EXPECT_TRUE(marked) << line << " in " << p["found"].dump();
        }
    }
}

// Every name the machines' generated routines declare, read back from their builds, as tags of
// the brief in two letter cases: the page names each tag as the build does, renames and all.
TEST(BriefPage, NamesATagAsTheBuildWhereTheGeneratedRoutinesDeclareItsName) {
    test::TempDir tmp;
    Json briefs = Json::array();
    std::vector<std::string> machines;
    for (const auto& [machine, b] : brief_test::declared_name_machines()) {
        briefs.push_back(brief_test::naming_every_declared_name(b));
        machines.push_back(machine);
    }
    const Json page = names_the_page_gives(tmp.path(), briefs);
    ASSERT_EQ(page["briefs"].size(), briefs.size());
    for (std::size_t b = 0; b < briefs.size(); ++b) {
        SCOPED_TRACE(machines[b]);
        const brief::BuildResult r = brief::build_project(briefs[b]);
        // Maps a name in the brief to the name the build's report gives it. A tag that is missing
        // from the map kept its name, so the loop below then expects the brief's own name from the
        // page.
        const std::map<std::string, std::string> renamed = brief_test::renamed_tags(r.report);
        const Json& tags = page["briefs"][b]["tags"];
        ASSERT_EQ(tags.size(), briefs[b]["tags"]["tags"].size());
        for (std::size_t i = 0; i < tags.size(); ++i) {
            const std::string n = briefs[b]["tags"]["tags"][i]["name"];
            const auto it = renamed.find(n);
            EXPECT_EQ(tags[i], it == renamed.end() ? n : it->second) << n;
        }
    }
}

TEST(BriefPage, DownloadsBriefJsonWhereTheBrowserHasNoFolderAccess) {
    test::TempDir tmp;
    const fs::path work = tmp / "briefs";
    fs::create_directories(work);
    const auto [status, out] = run_page("download", work);
    ASSERT_EQ(status, 0) << out;
    ASSERT_NE(out.find("brief page: all checks passed"), std::string::npos) << out;
    // Loading by folder shows that the downloaded file lies where the importer looks for it and
    // under the name it expects. The fields checked next come from this loaded copy, not from what
    // the script printed.
    const Json doc = brief::load_brief((work / "Bench_Press_Brief").string());
    EXPECT_EQ(doc["revision"], 2);
    EXPECT_EQ(doc["project"]["customer"], "Press Works");
    EXPECT_EQ(brief::project_folder_name(doc), "Bench_Press");
    // The build only has to succeed; no project is written and its content is not compared.
    EXPECT_NO_THROW(brief::build_project(doc, (work / "Bench_Press_Brief").string()));
}

}  // namespace
