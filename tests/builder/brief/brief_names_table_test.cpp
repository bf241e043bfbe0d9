// The names table: every case builds a machine whose logic compiles, names each renamed row in a
// to-do line, reads every expression written with the brief's own names as the importer's check
// does (structured), and runs: START starts the renamed sequence, its renamed step switches the
// output on and the renamed input ends it.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "brief_names_table.h"
#include "brief_plant_fixture.h"
#include "builder/brief/expr.h"

namespace velquor::brief_test {
namespace {

// Each table row goes through one chain: its brief is built, the result's tags, routines and to-do
// lines are compared with the row's expected names, and the same project then runs in a plant
// session. The tag check is an exact match, so a name that differs only in letter case does not
// pass. The run addresses everything by the project's names, so it depends on the same renames the
// checks before it cover.
bool has_tag(const Json& project, const std::string& name) {
    return std::any_of(project["tags"].begin(), project["tags"].end(), [&](const Json& t) { return t["name"] == name; });
}

TEST(BriefNamesTable, EveryNameBuildsAMachineThatRuns) {
    for (const NameCase& c : name_cases()) {
        SCOPED_TRACE(std::string(c.sequence) + " / " + c.step + " / " + c.io + " / " + c.group);
        const Json b = names_brief(c);
        brief::BuildResult r;
        // A throw here ends the whole test and the later rows are not tried, because nothing below
        // has a project to look at. The EXPECT checks let the loop go on to the next row.
        ASSERT_NO_THROW(r = brief::build_project(b)) << build_refusal(b);
        const std::string seq = c.sequence_is, step = c.step_is, io = std::string("INPUTS.") + c.io_is;
        for (const std::string& tag : {seq + ".Step", seq + "_STEP." + step, io, std::string(c.group_is) + ".Run"})
            EXPECT_TRUE(has_tag(r.project, tag)) << tag;
        std::vector<std::string> routines;
        for (const Json& rt : r.project["logic_routines"]) routines.push_back(rt["name"]);
        EXPECT_EQ(std::count(routines.begin(), routines.end(), seq), 1) << ::testing::PrintToString(routines);
        // The generated routine keeps its name and the brief's sequence gives way: for "Main" the
        // project holds one Main and one Main_2. Counting, instead of only finding, also catches
        // two routines with the same name.
        for (const char* generated : {"Main", "Alarms", "Modes", "Cycle_Start", "Seq_Outputs", "Output_Program"})
            EXPECT_EQ(std::count(routines.begin(), routines.end(), generated), 1) << generated;

        const std::vector<std::string> todo = todo_lines(r.report);
        const auto mentions = [&](const std::string& part) {
            return std::any_of(todo.begin(), todo.end(), [&](const std::string& l) { return l.find(part) != std::string::npos; });
        };
        // A rename names its row.
        EXPECT_EQ(mentions("Sequence 1 '" + std::string(c.sequence) + "': "), seq != c.sequence)
            << ::testing::PrintToString(todo);
        // The quote is left open because the group is only the start of the tag's name, as in
        // 'Pump Group.Run.
        EXPECT_EQ(mentions("'" + std::string(c.group)), std::string(c.group_is) != c.group) << ::testing::PrintToString(todo);
        EXPECT_EQ(mentions("I/O list row 2: INPUTS." + std::string(c.io) + " "), std::string(c.io_is) != c.io);

        for (const Json& v : brief::check_brief(b))
            EXPECT_EQ(v["status"], "structured") << v.dump();
        for (const Json& rt : r.project["logic_routines"])
            EXPECT_EQ(rt["source"].get<std::string>().find("TODO"), std::string::npos) << rt["name"];

        PlantSession s(r.project, {"INPUTS.Part", io, "OUTPUTS.Pump"}, "RIO");
        s.model = [&](double) {};
        s.in("INPUTS.Part", true);
        s.in(io, false);
        // With INPUTS.Part this completes the start condition. The named input stays false until
        // the step is seen running, since it is that step's transition.
        s.v[std::string(c.group_is) + ".Run"] = true;
        s.scans(5);
        s.pulse("HMI_CMD.Auto_Mode");
        ASSERT_TRUE(s.on("STATUS.Auto_Mode")) << "AUTO holds";
        s.pulse("HMI_CMD.Start");
        EXPECT_EQ(s.number(seq + ".Step"), 10) << "START runs the sequence";
        EXPECT_TRUE(s.run_until([&] { return s.out("OUTPUTS.Pump"); }, 500)) << "its step switches the output on";
        s.in(io, true);
        EXPECT_TRUE(s.run_until([&] { return s.number(seq + ".Step") == 20; }, 500)) << "the named input ends the step";
        EXPECT_TRUE(s.engine.last_scan_faults().empty()) << ::testing::PrintToString(s.engine.last_scan_faults());
    }
}

}  // namespace
}  // namespace velquor::brief_test
