// A two-pump lift station built from its brief and scanned by the real logic engine against a
// simulated wet well: the lead pump alternates, each duty sequence hands the lead over in its
// last step (a step action on a tag of the brief's own) and the other duty sequence starts on
// it. Outputs are sampled every scan, at the tag and at the device.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "brief_lift_brief.h"
#include "brief_plant_fixture.h"

namespace velquor::brief_test {
namespace {

const PlantSession::DeviceIo LIFT_IO{
    {"Lift_Panel", {"INPUTS.Level_Start", "INPUTS.Dry_Run_OK", "OUTPUTS.Pump_1", "OUTPUTS.Pump_2", "OUTPUTS.Wash_Valve"}}};

// The well fills 10 % a second; a running pump empties it 30 % a second. The start float reads
// from 70 %, and keeps reading until 20 % (its hysteresis).
struct Well {
    PlantSession& s;
    double level = 60.0;
    bool start_float = false;
    explicit Well(PlantSession& session) : s(session) {
        s.model = [this](double dt) {
            const int running = s.out("OUTPUTS.Pump_1") + s.out("OUTPUTS.Pump_2");
            level = std::clamp(level + (10.0 - 30.0 * running) * dt, 0.0, 100.0);
            if (level >= 70.0) start_float = true;
            if (level <= 20.0) start_float = false;
            s.in("INPUTS.Level_Start", start_float);
            s.in("INPUTS.Dry_Run_OK", level > 5.0);
        };
        s.plant(0.0);
    }
};

// The lead passes from pump to pump every cycle: the step's write reaches its tag although both
// sequences' start conditions, the machine's start conditions and an alarm read that tag, and
// each pump runs its own cycles at its device. The lead as a tag of its own and as a member of a
// tag group of the brief.
TEST(LiftStationLead, EveryHandOverReachesTheLeadTagAndThePumpsAlternate) {
    for (const std::string lead : {"Lead_Pump", "Lift.Lead"})
    for (const bool machine_code : {false, true}) {
        SCOPED_TRACE(lead + (machine_code ? ", machine code" : ", interpreted"));
        const brief::BuildResult r = brief::build_project(lift_brief(lead), "/briefs/lift");
        PlantSession s(r.project, LIFT_IO, machine_code);
        Well w(s);
        // Per cycle: which pump ran (sampled at the device every scan) and the lead tag after it.
        std::vector<int> ran;
        std::vector<std::int64_t> lead_after;
        int both = 0;
        bool p1 = false, p2 = false, was_running = false;
        s.samplers.push_back([&] {
            const bool a = s.out("OUTPUTS.Pump_1"), b = s.out("OUTPUTS.Pump_2");
            both += a && b;
            p1 = p1 || a;
            p2 = p2 || b;
            const bool running = s.number("Duty_A.Step") != 0 || s.number("Duty_B.Step") != 0;
            if (was_running && !running) {
                ran.push_back(p1 && p2 ? 3 : p1 ? 1 : p2 ? 2 : 0);
                lead_after.push_back(s.number(lead));
                p1 = p2 = false;
            }
            was_running = running;
        });
        s.scans(5);
        ASSERT_EQ(s.number(lead), 1);
        s.pulse("HMI_CMD.Auto_Mode");
        ASSERT_TRUE(s.on("STATUS.Auto_Mode"));
        s.pulse("HMI_CMD.Start");
        ASSERT_TRUE(s.run_until([&] { return ran.size() >= 6; }, 120000)) << ::testing::PrintToString(ran);
        EXPECT_EQ(both, 0);
        EXPECT_EQ(ran, (std::vector<int>{1, 2, 1, 2, 1, 2})) << "the pump that ran each cycle";
        EXPECT_EQ(lead_after, (std::vector<std::int64_t>{2, 1, 2, 1, 2, 1})) << "the lead tag after each cycle";
        EXPECT_EQ(s.number("Scratch"), 9) << "the step's other action";
        EXPECT_TRUE(s.engine.last_scan_faults().empty()) << ::testing::PrintToString(s.engine.last_scan_faults());
    }
}

// The probe variables of the Alarms routine (a pair per device input it watches): tags of the
// brief named as two of them, in two letter cases, and read by Duty A's start condition, are
// tags of their own. Written TRUE, either blocks pump 1; the device's inputs do not reach them.
TEST(LiftStationNames, ATagNamedAsAProbeVariableIsATagOfItsOwn) {
    for (const char* probe : {"Al_In_1_1_A", "al_in_1_2_b"}) {
        SCOPED_TRACE(probe);
        Json b = lift_brief();
        b["tags"]["tags"].push_back(Json{{"name", probe}, {"data_type", "BOOL"}});
        b["sequences"]["items"][0]["start_condition"] =
            b["sequences"]["items"][0]["start_condition"].get<std::string>() + " AND NOT " + probe;
        const brief::BuildResult r = brief::build_project(b, "/briefs/lift");
        std::string tag;
        for (const std::string& l : todo_lines(r.report))
            if (l.rfind(std::string("Tag '") + probe + "': ", 0) == 0) tag = l.substr(l.rfind(" named ") + 7, l.size() - l.rfind(" named ") - 16);
        ASSERT_FALSE(tag.empty()) << ::testing::PrintToString(todo_lines(r.report));
        PlantSession s(r.project, LIFT_IO);
        Well w(s);
        s.v[tag] = true;
        int pump_1 = 0;
        s.samplers.push_back([&] { pump_1 += s.out("OUTPUTS.Pump_1"); });
        s.scans(5);
        s.pulse("HMI_CMD.Auto_Mode");
        s.pulse("HMI_CMD.Start");
        s.scans(200);  // the well rises past the start float
        EXPECT_TRUE(s.on(tag)) << "the device's input reached the brief's tag";
        EXPECT_EQ(pump_1, 0) << "pump 1 ran with its start blocked";
        s.v[tag] = false;
        EXPECT_TRUE(s.run_until([&] { return s.out("OUTPUTS.Pump_1"); }, 10000)) << "pump 1 runs once the tag lets it";
    }
}

// Tags of the brief that differ only in letter case, both named as one the build generates: a
// start condition is built on the one it writes exactly, and runs the pump on the level alone
// once that tag is TRUE. Written in neither letter case, the condition is not built, and the
// to-do line says why and what stands in its place.
TEST(LiftStationNames, AStartConditionOnTagsOfTwoLetterCasesIsBuiltAsWritten) {
    const struct {
        const char* written;
        const char* built;  // "" where the condition is not built
    } cases[] = {{"Auto_Run", "Auto_Run_2"}, {"AUTO_RUN", "AUTO_RUN_3"}, {"auto_run", ""}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.written);
        Json b = lift_brief();
        b["tags"]["tags"].push_back(Json{{"name", "Auto_Run"}, {"data_type", "BOOL"}});
        b["tags"]["tags"].push_back(Json{{"name", "AUTO_RUN"}, {"data_type", "BOOL"}});
        Json& start = b["sequences"]["items"][0]["start_condition"];
        start = start.get<std::string>() + " AND " + c.written;
        const brief::BuildResult r = brief::build_project(b, "/briefs/lift");
        const std::vector<std::string> todo = todo_lines(r.report);
        const auto line = std::find_if(todo.begin(), todo.end(),
                                       [](const std::string& l) { return l.find("Duty_A: start condition") != std::string::npos; });
        if (!*c.built) {
            ASSERT_NE(line, todo.end()) << ::testing::PrintToString(todo);
            EXPECT_NE(line->find("auto_run names more than one tag, in other letter cases: Auto_Run (tag Auto_Run_2), AUTO_RUN (tag AUTO_RUN_3)"),
                      std::string::npos) << *line;
            EXPECT_NE(line->find("AUTO mode AND Start AND STATUS.Ready used"), std::string::npos) << *line;
            continue;
        }
        EXPECT_EQ(line, todo.end()) << *line;
        PlantSession s(r.project, LIFT_IO);
        Well w(s);
        s.v[c.built] = true;
        s.v[std::string(c.built) == "Auto_Run_2" ? "AUTO_RUN_3" : "Auto_Run_2"] = false;
        s.scans(5);
        s.pulse("HMI_CMD.Auto_Mode");
        s.pulse("HMI_CMD.Start");
        ASSERT_TRUE(s.run_until([&] { return s.number("Duty_A.Step") == 0 && !s.on("INPUTS.Level_Start"); }, 20000));
        // The next cycle begins on the level, with no START.
        s.v["Lead_Pump"] = 1;
        EXPECT_TRUE(s.run_until([&] { return s.out("OUTPUTS.Pump_1"); }, 20000)) << "pump 1 runs on the level";
    }
}

// Tags of the brief that differ only in letter case, of which the second is renamed: Duty A's start
// condition and Duty B's hand-over step name one of them exactly. With that tag FALSE and the other
// TRUE, pump 1 never runs at its device; Duty B's step sets the tag it names (the other untouched),
// and then pump 1 runs on the level.
TEST(LiftStationNames, AStartAndAStepActionOnTagsOfTwoLetterCasesReachTheTagWritten) {
    const struct {
        const char* written;
        const char* built;
        const char* other;
    } cases[] = {{"Run_Ok", "Run_Ok", "RUN_OK_2"}, {"RUN_OK", "RUN_OK_2", "Run_Ok"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.written);
        Json b = lift_brief();
        b["tags"]["tags"].push_back(Json{{"name", "Run_Ok"}, {"data_type", "BOOL"}});
        b["tags"]["tags"].push_back(Json{{"name", "RUN_OK"}, {"data_type", "BOOL"}});
        Json& start = b["sequences"]["items"][0]["start_condition"];
        start = start.get<std::string>() + " AND " + c.written;
        Json& hand_over = b["sequences"]["items"][1]["steps"][1]["actions"];
        hand_over = hand_over.get<std::string>() + "; " + c.written + " := TRUE";
        const brief::BuildResult r = brief::build_project(b, "/briefs/lift");
        const std::vector<std::string> todo = todo_lines(r.report);
        EXPECT_EQ(std::count_if(todo.begin(), todo.end(), [](const std::string& l) { return l.rfind("Sequence Duty_", 0) == 0; }), 0)
            << ::testing::PrintToString(todo);
        PlantSession s(r.project, LIFT_IO);
        Well w(s);
        s.v[c.built] = false;
        s.v[c.other] = true;
        int pump_1 = 0;
        s.samplers.push_back([&] { pump_1 += s.out("OUTPUTS.Pump_1"); });
        s.scans(5);
        s.pulse("HMI_CMD.Auto_Mode");
        s.pulse("HMI_CMD.Start");
        ASSERT_TRUE(s.run_until([&] { return s.on("INPUTS.Level_Start"); }, 20000));
        s.scans(20);
        EXPECT_EQ(pump_1, 0) << "pump 1 started on " << c.other;
        // Duty B runs pump 2 and hands over; the other tag is FALSE now, so only the step's write
        // can let pump 1 start.
        s.v[c.other] = false;
        s.v["Lead_Pump"] = 2;
        ASSERT_TRUE(s.run_until([&] { return s.number("Duty_B.Step") != 0; }, 20000)) << "Duty B started";
        ASSERT_TRUE(s.run_until([&] { return s.number("Lead_Pump") == 1; }, 30000)) << "Duty B handed over";
        s.scans(2);
        // The sequence's action writes a BOOL as 1.
        const auto set = [&](const char* tag) { return s.v[tag] == true || s.v[tag] == 1; };
        EXPECT_TRUE(set(c.built)) << "the step's write reached " << c.built << ": " << s.v[c.built].dump();
        EXPECT_FALSE(set(c.other)) << "the step wrote " << c.other << ": " << s.v[c.other].dump();
        EXPECT_EQ(pump_1, 0);
        EXPECT_TRUE(s.run_until([&] { return s.out("OUTPUTS.Pump_1"); }, 30000)) << "pump 1 runs once " << c.built << " is TRUE";
        EXPECT_TRUE(s.engine.last_scan_faults().empty()) << ::testing::PrintToString(s.engine.last_scan_faults());
    }
}

}  // namespace
}  // namespace velquor::brief_test
