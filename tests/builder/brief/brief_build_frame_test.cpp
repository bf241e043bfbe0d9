// The project build's frame: panel size and zone grid, the Linux test and serial port names,
// the set-up state, the project document with its report summary and applied record, and the
// refusals that end a build with nothing returned.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <set>

#include "brief_build_fixture.h"
#include "core/version.h"
#include "support/python_peer.h"

namespace {

using namespace velquor;
using namespace velquor::brief;
using namespace velquor::brief_test;

TEST(BriefBuildFrame, ZoneSizeTakesTheFirstDivisorOfThePreferenceList) {
    // Candidates are tried in a fixed order and the first that divides the pixel count wins, not
    // the largest: 600 is divisible by both 40 and 50 and gives 40, while 900 is not a multiple of
    // 40 and gives 50. 1008 divides by 48 and by 16, and 48 is tried first. When nothing fits, as
    // with 1366 or 7, the result falls back to 40, so a caller has to expect a remainder.
    const std::vector<std::pair<std::int64_t, std::int64_t>> cases{
        {1280, 40}, {1024, 32}, {1008, 48}, {1050, 50}, {900, 50}, {272, 16}, {1366, 40}, {0, 40}, {7, 40}, {600, 40}};
    for (const auto& [px, zone] : cases) EXPECT_EQ(_zone(px), zone) << px;
}

TEST(BriefBuildFrame, ResolutionReadsTheFirstPairOfThreeOrFourDigitRuns) {
    // The match is not anchored to whole numbers. In "54321x600" only the last four digits before
    // the separator count, giving 4321, and in "1920x10800" the fifth digit is dropped, giving
    // 1080. A single digit such as the 7 in "7in" is skipped. If either side has fewer than three
    // digits ("1024x60"), or there is no second number, both values fall back together to 1280 by
    // 800.
    const std::vector<std::tuple<std::string, std::int64_t, std::int64_t>> cases{
        {"1280x800", 1280, 800},       {"1920 x 1080 px", 1920, 1080}, {"7in 800x480", 800, 480},
        {"800 by 1280", 800, 1280},    {"54321x600", 4321, 600},       {"1920x10800", 1920, 1080},
        {"1024x60", 1280, 800},        {"", 1280, 800},                {"12345", 1280, 800},
        {"1280", 1280, 800}};
    for (const auto& [text, w, h] : cases) {
        const auto [rw, rh] = _resolution(text);
        EXPECT_EQ(rw, w) << text;
        EXPECT_EQ(rh, h) << text;
    }
}

TEST(BriefBuildFrame, GridFollowsThePanelTable) {
    struct Case {
        Json target;
        std::int64_t sw, sh, zw, zh, cols, rows;
    };
    // Width and height choose their zone size separately, so zones need not be square: 1024x600
    // gives 32 by 40 pixels, hence 1024/32 = 32 columns and 600/40 = 15 rows. For 1366 no size
    // divides evenly, so the width falls back to 40 and the column count is rounded down: 1366/40
    // = 34, with 6 pixels left over.
    const std::vector<Case> cases{
        {Json(), 1280, 800, 40, 40, 32, 20},
        {Json{{"resolution", "1024x600"}}, 1024, 600, 32, 40, 32, 15},
        {Json{{"resolution", "1366 x 768"}}, 1366, 768, 40, 32, 34, 24},
        {Json{{"resolution", "1920x1080"}}, 1920, 1080, 40, 40, 48, 27},
    };
    for (const Case& c : cases) {
        Json b = small_brief(Json::array());
        // A null target leaves the brief's own target section alone, so the first case checks the
        // default panel.
        if (!c.target.is_null()) b["target"] = c.target;
        const auto pb = built_to(b, 1);
        const BuildState& s = pb->state();
        EXPECT_EQ(s.SW, c.sw);
        EXPECT_EQ(s.SH, c.sh);
        EXPECT_EQ(s.grid, (Json{{"zone_cols", c.cols}, {"zone_rows", c.rows}, {"zone_w", c.zw}, {"zone_h", c.zh},
                                {"auto_display_sizing", false}, {"manual_scale", 1.0}, {"hmi_model_name", ""}}))
            << c.target.dump();
        EXPECT_EQ(s.grid.dump(), Json::parse(s.grid.dump()).dump()) << "key order";
    }
}

TEST(BriefBuildFrame, LinuxTargetAndSerialPortNames) {
    // Either field is enough to make the target Linux, and letter case does not matter ("LINUX
    // box"). The short board names have to stand as words of their own: "Pi 5" and "CM5-based"
    // match, while the same letters inside "API" or "Pipe" do not.
    const std::vector<std::tuple<std::string, std::string, bool>> linux_cases{
        {"Raspberry Pi CM4", "", true}, {"", "Pi 5", true},       {"CM5-based", "", true},
        {"API box", "", false},         {"Pipe", "", false},      {"Windows panel PC", "", false},
        {"EDATEC", "ED-HMI3010", true}, {"Ubuntu", "LINUX box", true}};
    for (const auto& [hw, model, want] : linux_cases)
        EXPECT_EQ(_is_linux(Json{{"target", {{"hardware", hw}, {"hardware_model", model}}}}), want) << hw << model;
    EXPECT_FALSE(_is_linux(Json::object()));

    // Both branches are exercised from their inputs, whatever platform runs the test.
    const std::vector<std::tuple<std::string, std::string, std::string>> ports{
        {"COM3", "COM3", "/dev/com3"},        {"com03", "COM03", "/dev/com03"},
        {"  /dev/ttyUSB0 ", "/dev/ttyUSB0", "/dev/ttyUSB0"}, {"ttyUSB0", "COM0", "/dev/com0"},
        {"RS485 port 2", "COM485", "/dev/com485"},           {"", "COM1", "/dev/com1"},
        {"/DEV/ttyS0", "COM0", "/dev/com0"}};
    // A trimmed address that begins with lower-case "/dev/" passes through unchanged on both
    // platforms. Anything else is reduced to its first run of digits, kept as written, so "com03"
    // gives COM03 and "RS485 port 2" gives COM485, not COM2. "/DEV/ttyS0" misses the prefix
    // because of its case and ends as port 0. Without digits the port is 1.
    for (const auto& [addr, windows, linux] : ports) {
        EXPECT_EQ(_serial_port(addr, false), windows) << addr;
        EXPECT_EQ(_serial_port(addr, true), linux) << addr;
    }
}

TEST(BriefBuildFrame, IdentKeepsEveryCharacterPosition) {
    EXPECT_EQ(_ident("Feed Conveyor"), "Feed_Conveyor");
    EXPECT_EQ(_ident("RIO-1"), "RIO_1");
    // Replacement is one for one, with no trimming or merging, so two spaces become two
    // underscores. A leading digit also stays, which means the result is not yet a valid ST name.
    EXPECT_EQ(_ident("  "), "__");
    EXPECT_EQ(_ident("2nd"), "2nd");
    EXPECT_EQ(_ident(""), "");
}

TEST(BriefBuildFrame, SetUpDefaultsAndParsedStartConditions) {
    Json b = small_brief(Json::array({io("DI", "Guard closed", "RIO 1")}));
    // A start condition made only of blanks counts as none: the trimmed text is empty and no parse
    // result is stored. An empty accent colour likewise falls back to the default instead of being
    // kept.
    b["control"] = {{"start_conditions", "   "}};
    b["screens"] = {{"accent_color", ""}};
    auto pb = built_to(b, 1);
    const BuildState& s = pb->state();
    EXPECT_EQ(s.accent, "#21D4B4");
    EXPECT_TRUE(s.sc_txt.empty());
    EXPECT_FALSE(s.rdy.has_value());
    EXPECT_EQ(s.case_style, "");
    EXPECT_EQ(s.name, "Cell");
    EXPECT_EQ(s.built, (Json{{"start", 0}, {"transitions", 0}, {"actions", 0}, {"interlocks", 0},
                             {"alarm_conditions", 0}, {"actuators", 0}, {"actuator_timeouts", 0}, {"ready", false}}));
    EXPECT_EQ(s.report, (Json{{"created", Json::array()}, {"todo", Json::array()}, {"users", Json::array()}}));

    b["control"] = {{"start_conditions", "  INPUTS.Guard_Closed "}};
    // The set-up is computed during the build, so the changed brief needs a new builder. Replacing
    // pb ends the first one, and s refers to its state; from here on the state is read through pb
    // again.
    pb = built_to(b, 1);
    ASSERT_TRUE(pb->state().rdy.has_value());
    EXPECT_TRUE(pb->state().rdy->ok);
    EXPECT_EQ(pb->state().sc_txt, "INPUTS.Guard_Closed");
}

TEST(BriefBuildFrame, FullFixtureGivesTheDocumentKeysInOrder) {
    const BuildResult r = build_project(full_brief(), build_folder("build_full"));
    const std::vector<std::string> keys{"version", "saved_by_devtool_version", "screen_nav_tag", "screens", "masters",
                                        "dialogs", "tags", "security", "data_logging_configs", "io_diagnosis_watch",
                                        "recipes", "logic_routines", "logic_udt_defs", "logic_function_blocks",
                                        "logic_scan_ms", "logic_engine_enabled", "ladder_routines", "sequences",
                                        "reports", "data_transfers", "alarm_log_store", "custom_colors", "screen_grid",
                                        "plc_connection", "device_io_modules", "opcua_server", "web_viewer",
                                        "label_project_path"};
    std::vector<std::string> got;
    for (const auto& [k, v] : r.project.items()) got.push_back(k);
    // The two lists are compared as sequences, so a key that is added, dropped or merely moved in
    // the project document fails here.
    EXPECT_EQ(got, keys);
    const Json& p = r.project;
    EXPECT_EQ(p["version"], PROJECT_FORMAT_VERSION);
    EXPECT_EQ(p["saved_by_devtool_version"], DEVTOOL_VERSION);
    EXPECT_EQ(p["logic_scan_ms"], 100);
    EXPECT_EQ(p["plc_connection"], (Json{{"driver_type", "soft_plc"}, {"kwargs", Json::object()}, {"imported_file_path", ""}}));
    EXPECT_EQ(p["custom_colors"], (Json::array({"#0F766E", "#14213D", "#22a855", "#c53030", "#f59e0b"})));
    EXPECT_EQ(p["screen_grid"]["zone_w"], 32);
    EXPECT_EQ(p["masters"][0]["canvas"]["background_color"], BG);
    EXPECT_EQ(p["device_io_modules"].size(), 4u);
    EXPECT_TRUE(p["label_project_path"].is_null());

    // Debian's python3 reads the document back with every tag's retentive flag written out.
    const auto file = std::filesystem::temp_directory_path() / ("brief_build_" + std::to_string(::getpid()) + ".hmi");
    // The process id in the name keeps test processes running at the same time from sharing a
    // file. The stream is a temporary, so it is flushed and closed at the end of this statement,
    // before Python opens the file.
    std::ofstream(file) << p.dump(2);
    const Json back = Json::parse(test::run_python_script(build_folder("read_project.py"), {file.string()}));
    std::filesystem::remove(file);
    EXPECT_EQ(back["keys"].get<std::vector<std::string>>(), keys);
    EXPECT_EQ(back["retentive"], Json::array({"bool"}));
    EXPECT_EQ(back["tags"].size(), p["tags"].size());
    EXPECT_EQ(back["grid"], p["screen_grid"]);
}

TEST(BriefBuildFrame, ReportSummaryLeadsAndClosingToDosEnd) {
    const BuildResult r = build_project(full_brief(), "/b");
    const Json& created = r.report["created"];
    // The checks below index lines up to created[9], so a short report has to stop the test here.
    ASSERT_GE(created.size(), 10u);
    EXPECT_EQ(created[1], "4 Data Exchange devices: RIO 1, RIO 2, Drive 1, Scanner");
    EXPECT_EQ(created[2], "I/O: 2 DI, 1 DO, 1 AI, 1 AO");
    EXPECT_EQ(created[9],
              "From tag expressions: 1 sequence start conditions, 2 step transitions, 1 step action lists, "
              "1 actuators, 0 manual interlocks, 1 actuator timeout alarms, 2 alarm conditions; STATUS.Ready from "
              "the start conditions");
    // Many tags belong to one UDT instance. The set counts each instance once, which is the figure
    // the summary line gives.
    std::set<std::string> instances;
    for (const Json& t : r.project["tags"])
        if (t.contains("udt_instance")) instances.insert(t["udt_instance"].get<std::string>());
    EXPECT_EQ(created[0], std::to_string(r.project["tags"].size()) + " tags (" + std::to_string(instances.size()) +
                              " UDT instances, " + std::to_string(r.project["logic_udt_defs"].size()) + " UDT types)");
    EXPECT_EQ(created[5], "2 Sequence Designer sequences (steps, delays, timeouts)");
    EXPECT_TRUE(created[6].get<std::string>().ends_with(" alarms, 2 recipe parameters")) << created[6];
    const auto todo = todo_lines(r.report);
    // The size is unsigned, so size() - 3 would wrap to a huge index if the list held fewer than
    // three lines.
    ASSERT_GE(todo.size(), 3u);
    EXPECT_EQ(todo[todo.size() - 3],
              "Data logging (trigger?): values '?' -- create the Data Log with the right tags and trigger.");
    EXPECT_EQ(todo[todo.size() - 2], "Extra feature requested: OPC UA to MES.");
    EXPECT_EQ(todo.back(), "A reference project was attached -- its screens/sequences were not copied (rule-based import).");

    // The I/O numbers start at 1 separately for inputs and outputs and follow the order of the I/O
    // list. The folder is recorded just as it was passed in.
    EXPECT_EQ(r.applied, (Json{{"brief_folder", "/b"},
                               {"revision", 7},
                               {"saved_at", "2026-12-20 09:30"},
                               {"built_by", "Dev Tool: File > New Project from Brief"},
                               {"di_numbers", {{"1", "INPUTS.Start_PB"}, {"2", "INPUTS.Guard_Closed"}}},
                               {"do_numbers", {{"1", "OUTPUTS.Pump"}}},
                               {"note", "I/O numbers follow the brief's I/O list. Append new I/O at the end."}}));
}

TEST(BriefBuildFrame, MinimalBriefBuildsWithDefaults) {
    const BuildResult r = build_project(minimal_brief());
    EXPECT_EQ(r.project["logic_scan_ms"], 50);
    EXPECT_EQ(r.project["screen_grid"]["zone_cols"], 32);
    EXPECT_EQ(r.project["screen_grid"]["zone_rows"], 20);
    EXPECT_EQ(r.report["created"][1], "0 Data Exchange devices: none");
    EXPECT_EQ(r.report["created"][4], "no outputs -> no Output_Program");
    EXPECT_EQ(r.report["created"][6], "0 alarms, 0 recipe parameters");
    // Without start conditions the line ends after the alarm count; the clause about STATUS.Ready
    // seen with the full fixture is left out.
    EXPECT_EQ(r.report["created"][9],
              "From tag expressions: 0 sequence start conditions, 0 step transitions, 0 step action lists, "
              "0 actuators, 0 manual interlocks, 0 actuator timeout alarms, 0 alarm conditions");
    EXPECT_TRUE(r.applied["revision"].is_null());
    EXPECT_EQ(r.project["io_diagnosis_watch"], (Json::array({"STATUS.Mode_No", "Active_Alarm_ID"})));
    // Two builds share nothing.
    const BuildResult again = build_project(minimal_brief());
    EXPECT_EQ(again.report, r.report);
    EXPECT_EQ(again.project["tags"], r.project["tags"]);
}

TEST(BriefBuildFrame, RefusalsEndTheBuildWithTheirMessage) {
    const auto message = build_refusal;
    Json b = small_brief(Json::array());
    b["project"] = {{"project_name", "  // "}};
    EXPECT_EQ(message(b), "the brief has no project name");

    b = small_brief(Json::array());
    b["target"] = {{"scan_ms", "fast"}};
    EXPECT_EQ(message(b), "target scan_ms: 'fast' is not a whole number");
    // Zero is a whole number and does not refuse the build; "(built)" is what build_refusal
    // returns when the build went through.
    b["target"] = {{"scan_ms", 0}};
    EXPECT_EQ(message(b), "(built)");
    // A fractional number is cut, not rounded: 75.9 becomes 75.
    b["target"] = {{"scan_ms", 75.9}};
    EXPECT_EQ(build_project(b).project["logic_scan_ms"], 75);

    b = small_brief(Json::array());
    // An empty I/O list is accepted, as the other small briefs show, but the key itself has to be
    // present.
    b.erase("io");
    EXPECT_EQ(message(b), "missing key 'io'");
}

}  // namespace
