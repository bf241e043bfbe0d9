// A two-pump lift station built from its brief and scanned by the real logic engine against a
// simulated wet well: the lead pump alternates, each duty sequence hands the lead over in its
// last step (a step action on a tag of the brief's own) and the other duty sequence starts on
// it. Outputs are sampled every scan, at the tag and at the device.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "brief_plant_fixture.h"

namespace velquor::brief_test {
namespace {

// The lead tag as the brief names it: the hand-over writes it, both start conditions read it.
Json lift_brief(const std::string& lead = "Lead_Pump") {
    Json b = small_brief(
        Json::array({io("DI", "Level Start", "Lift Panel"), io("DI", "Dry Run OK", "Lift Panel"),
                     io("DO", "Pump 1", "Lift Panel"), io("DO", "Pump 2", "Lift Panel"),
                     io("DO", "Wash Valve", "Lift Panel")}),
        Json::array({dev("Lift Panel", "Modbus TCP", {{"address", "127.0.0.1"}, {"port_unit", "1502 / 1"}})}));
    b["project"]["project_name"] = "Lift Station";
    b["tags"]["tags"] = Json::array({Json{{"name", lead}, {"data_type", "DINT"}, {"initial", 1}, {"retentive", true}},
                                     Json{{"name", "Scratch"}, {"data_type", "DINT"}}});
    const auto duty = [&](const char* name, int me, int other, const char* pump) {
        return Json{{"name", name},
                    {"start_condition", "INPUTS.Level_Start AND INPUTS.Dry_Run_OK AND " + lead + " = " + std::to_string(me)},
                    {"steps", Json::array({Json{{"name", "Pump down"},
                                                {"actions", std::string("OUTPUTS.") + pump},
                                                {"transition", "NOT INPUTS.Level_Start"},
                                                {"timeout_s", 30},
                                                {"on_timeout", "Alarm + stop"}},
                                           Json{{"name", "Hand over"},
                                                {"actions", lead + " := " + std::to_string(other) + "; Scratch := 9"},
                                                {"time_s", 1}}})}};
    };
    b["sequences"] = Json{{"items", Json::array({duty("Duty A", 1, 2, "Pump_1"), duty("Duty B", 2, 1, "Pump_2")})}};
    // The machine's start conditions and an alarm read the lead too.
    b["control"] = Json{{"start_conditions", "INPUTS.Dry_Run_OK AND " + lead + " > 0"}};
    b["alarms"] = Json{{"items", Json::array({Json{{"message", "No lead pump"}, {"trigger", lead + " > 2"},
                                                   {"reaction", "Warning only"}}})}};
    return b;
}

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

}  // namespace
}  // namespace velquor::brief_test
