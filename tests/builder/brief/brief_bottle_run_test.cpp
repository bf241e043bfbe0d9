// The bottle line's brief built and scanned by the real logic engine against a simulated line:
// an infeed conveyor and a filler with its level probe on one remote I/O, a capper whose clamp
// and head are interlocked on a guard door on a second unit, a reject gate, an E-stop read as a
// NOT input and three sequences. The outputs are sampled every scan.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "brief_plant_fixture.h"
#include "core/device_tags.h"

namespace velquor::brief_test {
namespace {

// The project, with the guard alarm's reaction as given.
Json bottle_project(const std::string& guard_reaction) {
    Json b = brief::load_brief(build_folder("bottle line"));
    b["alarms"]["items"][1]["reaction"] = guard_reaction;
    return brief::build_project(b, build_folder("bottle line")).project;
}

const PlantSession::DeviceIo BOTTLE_IO{
    {"Line_IO",
     {"INPUTS.Estop_OK", "INPUTS.Bottle_At_Filler", "INPUTS.Level_High", "INPUTS.Bottle_At_Capper",
      "OUTPUTS.Infeed_Conveyor", "OUTPUTS.Filler_Valve", "OUTPUTS.Reject_Gate"}},
    {"Capper_RIO", {"INPUTS.Guard_Closed", "INPUTS.Clamp_Closed", "INPUTS.Head_Down", "OUTPUTS.Clamp_Valve",
                    "OUTPUTS.Capper_Head"}}};
const char* const BOTTLE_OUTPUTS[] = {"OUTPUTS.Infeed_Conveyor", "OUTPUTS.Filler_Valve", "OUTPUTS.Reject_Gate",
                                      "OUTPUTS.Clamp_Valve", "OUTPUTS.Capper_Head"};
const char* const GUARDED[] = {"OUTPUTS.Clamp_Valve", "OUTPUTS.Capper_Head"};
const char* const REACTIONS[] = {"Warning only", "Stop the cycle", "Stop at end of cycle"};

// Every step of AUTO: the sequence and its step number.
const std::pair<const char*, std::int64_t> STEPS[] = {{"Filling", 10}, {"Filling", 20}, {"Filling", 30},
                                                      {"Capping", 10}, {"Capping", 20}, {"Capping", 30},
                                                      {"Capping", 40}, {"Reject", 10},  {"Reject", 20}};

// The line: a bottle reaches the filler after the conveyor has run 0.5 s (the one there leaves
// after 0.2 s), the probe reads it full after 1 s of the valve, the clamp closes in 0.2 s and
// the head comes down in 0.3 s, each going back as fast once its valve is off.
struct Line {
    PlantSession& s;
    bool estop_ok = true, guard_closed = true;
    bool at_filler = false;
    double conveyor = 0.0, filled = 0.0, clamp = 0.0, head = 0.0;

    explicit Line(PlantSession& session) : s(session) {
        s.model = [this](double dt) { step(dt); };
        s.plant(0.0);
    }
    void step(double dt) {
        if (s.out("OUTPUTS.Infeed_Conveyor")) {
            conveyor += dt;
            if (conveyor >= 0.2 && conveyor < 0.5 && at_filler) {
                at_filler = false;
                filled = 0.0;
            }
            if (conveyor >= 0.5) at_filler = true;
        } else {
            conveyor = 0.0;
        }
        if (s.out("OUTPUTS.Filler_Valve") && at_filler) filled += dt;
        clamp = std::clamp(clamp + (s.out("OUTPUTS.Clamp_Valve") ? dt : -dt) / 0.2, 0.0, 1.0);
        head = std::clamp(head + (s.out("OUTPUTS.Capper_Head") ? dt : -dt) / 0.3, 0.0, 1.0);
        s.in("INPUTS.Estop_OK", estop_ok);
        s.in("INPUTS.Guard_Closed", guard_closed);
        s.in("INPUTS.Bottle_At_Filler", at_filler);
        s.in("INPUTS.Level_High", filled >= 1.0);
        s.in("INPUTS.Bottle_At_Capper", true);
        s.in("INPUTS.Clamp_Closed", clamp >= 1.0);
        s.in("INPUTS.Head_Down", head >= 1.0);
    }
    bool any_on(const char* const* begin, const char* const* end) {
        return std::any_of(begin, end, [&](const char* o) { return s.out(o); });
    }
    bool outputs_off() { return !any_on(std::begin(BOTTLE_OUTPUTS), std::end(BOTTLE_OUTPUTS)); }
    bool guarded_on() { return any_on(std::begin(GUARDED), std::end(GUARDED)); }
};

// AUTO, then START held until the sequence's step is reached.
bool start_and_reach(PlantSession& s, const std::string& step_tag, std::int64_t at) {
    s.scans(5);
    s.pulse("HMI_CMD.Auto_Mode");
    s.v["HMI_CMD.Start"] = true;
    const bool reached = s.run_until([&] { return s.number(step_tag) == at; }, 5000);
    s.v["HMI_CMD.Start"] = false;
    return reached;
}

// Opening the guard drops the clamp and head in every step of AUTO, whatever the guard alarm's
// reaction; closing it again, with nobody pressing anything, brings neither back, not for one
// scan. The operator's START (after RESET where the alarm stopped the cycle) does.
TEST(BottleLineGuard, ClosingTheGuardRestartsNoMotionInAnyStepWithAnyReaction) {
    for (const char* reaction : REACTIONS) {
        const Json project = bottle_project(reaction);
        for (const auto& [seq, at] : STEPS) {
            const std::string what = std::string(reaction) + ", " + seq + " step " + std::to_string(at);
            SCOPED_TRACE(what);
            PlantSession s(project, BOTTLE_IO);
            Line line(s);
            const std::string step_tag = std::string(seq) + ".Step";
            ASSERT_TRUE(start_and_reach(s, step_tag, at));
            const bool capping = s.number("Capping.Step") >= 10 && s.number("Capping.Step") <= 30;
            // The logic reads the open guard in the next scan, and IO_Mapping hands what it
            // switched to the device at the start of the one after.
            line.guard_closed = false;
            s.scans(2);
            int on = 0;
            s.samplers.push_back([&] {
                if (line.guarded_on()) ++on;
            });
            s.scans(10);
            line.guard_closed = true;
            s.scans(30);
            EXPECT_EQ(on, 0) << "clamp or head on in " << on << " scans after the guard opened";
            s.samplers.clear();

            if (std::string(reaction) == "Stop the cycle") s.pulse("HMI_CMD.Reset");
            s.pulse("HMI_CMD.Start");
            if (capping || std::string(reaction) == "Stop the cycle") {
                EXPECT_TRUE(s.run_until([&] { return s.out("OUTPUTS.Clamp_Valve"); }, 1000)) << "START brings the clamp back";
            }
            EXPECT_TRUE(s.run_until([&] { return s.number("Capping.Step") == 0 && s.number("Filling.Step") == 0; }, 10000))
                << "the cycle runs to its end";
            EXPECT_FALSE(s.on("STATUS.Alarm_Stop")) << ::testing::PrintToString(s.alarms());
        }
    }
}

// A guard closed while START is held releases nothing: only a press that begins after the
// guard dropped the clamp counts. START pressed while the guard is still open does not either.
// Interpreted and as machine code.
TEST(BottleLineGuard, OnlyAStartPressedAfterTheDropReleasesTheClamp) {
    for (const bool machine_code : {false, true}) {
        SCOPED_TRACE(machine_code ? "machine code" : "interpreted");
        PlantSession s(bottle_project("Warning only"), BOTTLE_IO, machine_code);
        Line line(s);
        s.scans(5);
        s.pulse("HMI_CMD.Auto_Mode");
        s.v["HMI_CMD.Start"] = true;
        ASSERT_TRUE(s.run_until([&] { return s.number("Capping.Step") == 10; }, 1000));
        s.scans(1);
        line.guard_closed = false;
        s.scans(6);
        ASSERT_FALSE(line.guarded_on());
        line.guard_closed = true;
        int on = 0;
        s.samplers.push_back([&] {
            if (line.guarded_on()) ++on;
        });
        s.scans(10);
        s.v["HMI_CMD.Start"] = false;
        s.scans(3);
        line.guard_closed = false;
        s.scans(2);
        s.pulse("HMI_CMD.Start");
        line.guard_closed = true;
        s.scans(10);
        EXPECT_EQ(on, 0) << "the clamp came back in " << on << " scans without a START pressed after the drop";
        s.samplers.clear();
        s.pulse("HMI_CMD.Start");
        EXPECT_TRUE(s.run_until([&] { return s.out("OUTPUTS.Clamp_Valve"); }, 500));
    }
}

// A timed step does not count its time while an interlock holds the output it switches on: the
// guard opened in Capping's 0.5 s Lift (the clamp holding the bottle) keeps the step in Lift, with
// the clamp released, while the guard is open and until START brings the clamp back; then Lift
// counts on from where it stood and the bottle is released only after the clamp has held it the
// step's 0.5 s. The clamp is sampled at its device every scan.
TEST(BottleLineGuard, ATimedStepCountsItsTimeOnlyWhileTheInterlockLetsItsOutputRun) {
    for (const bool machine_code : {false, true}) {
        SCOPED_TRACE(machine_code ? "machine code" : "interpreted");
        PlantSession s(bottle_project("Warning only"), BOTTLE_IO, machine_code);
        Line line(s);
        std::int64_t lift_scans = 0, clamped_in_lift = 0;
        s.samplers.push_back([&] {
            if (s.number("Capping.Step") == 30) {
                ++lift_scans;
                clamped_in_lift += s.out("OUTPUTS.Clamp_Valve");
            }
        });
        ASSERT_TRUE(start_and_reach(s, "Capping.Step", 30));
        s.scans(3);  // 0.15 s into Lift
        line.guard_closed = false;
        s.scans(40);  // 2 s, longer than the step's time
        EXPECT_EQ(s.number("Capping.Step"), 30) << "Lift ran out with the guard open";
        EXPECT_FALSE(s.out("OUTPUTS.Clamp_Valve"));
        line.guard_closed = true;
        s.scans(20);
        EXPECT_EQ(s.number("Capping.Step"), 30) << "Lift ran out with its clamp held";
        s.pulse("HMI_CMD.Start");
        ASSERT_TRUE(s.run_until([&] { return s.number("Capping.Step") == 0; }, 10000)) << "the capping runs to its end";
        EXPECT_FALSE(s.on("STATUS.Alarm_Stop")) << ::testing::PrintToString(s.alarms());
        // 0.5 s of clamping is 10 scans; a scan either way for the guard's and START's edges.
        EXPECT_GE(clamped_in_lift, 9) << "the clamp held the bottle " << clamped_in_lift * 50 << " ms in Lift";
        EXPECT_LE(clamped_in_lift, 14);
        EXPECT_GE(lift_scans, 10 + 40 + 20) << "Lift's held time was counted";
    }
}

// In MANUAL the operator's held command is the operator's act: the guard drops the clamp and
// closing it lets the held command through again.
TEST(BottleLineGuard, AHeldManualCommandDrivesTheClampAgainOnceTheGuardCloses) {
    PlantSession s(bottle_project("Warning only"), BOTTLE_IO);
    Line line(s);
    s.scans(5);
    ASSERT_TRUE(s.on("STATUS.Man_Mode"));
    s.v["MAN_CMD.Clamp_Valve"] = true;
    ASSERT_TRUE(s.run_until([&] { return s.out("OUTPUTS.Clamp_Valve"); }, 500));
    line.guard_closed = false;
    EXPECT_TRUE(s.run_until([&] { return !s.out("OUTPUTS.Clamp_Valve"); }, 200));
    line.guard_closed = true;
    s.scans(2);
    s.v["MAN_CMD.Clamp_Valve"] = true;  // the operator holds the button
    EXPECT_TRUE(s.run_until([&] { return s.out("OUTPUTS.Clamp_Valve"); }, 500));
}

// Each device stops answering in every step of AUTO: its inputs stand still until its driver
// tells the link is lost (two polls and a time-out later), and from then every output of the
// machine, on either device, is off within one scan and stays off until RESET and START.
TEST(BottleLineDevices, ADeadDeviceStopsEveryOutputWithinOneScanOfItsLoss) {
    const Json project = bottle_project("Warning only");
    constexpr std::int64_t DRIVER_TIMEOUT_MS = 2000;  // the drivers' default request time-out
    for (const Json& m : project["device_io_modules"]) {
        const std::string device = sanitize_device_prefix(m["name"].get<std::string>());
        const std::int64_t bound_ms = 2 * m["poll_interval_ms"].get<std::int64_t>() + DRIVER_TIMEOUT_MS;
        for (const auto& [seq, at] : STEPS) {
            SCOPED_TRACE(device + " lost in " + seq + " step " + std::to_string(at));
            PlantSession s(project, BOTTLE_IO);
            Line line(s);
            ASSERT_TRUE(start_and_reach(s, std::string(seq) + ".Step", at));
            s.silent.insert(device);
            s.scans(static_cast<int>(bound_ms / PlantSession::SCAN_MS));
            // The driver tells the loss after this scan; the next one reads it and switches every
            // output off, and IO_Mapping hands that to the devices at the start of the one after.
            s.down.insert(device);
            s.scans(2);
            for (const char* o : BOTTLE_OUTPUTS) EXPECT_FALSE(s.on(o)) << o << " on in the scan that read the loss";
            s.scan();
            EXPECT_TRUE(line.outputs_off());
            int on = 0;
            s.samplers.push_back([&] {
                if (!line.outputs_off()) ++on;
            });
            s.scans(20);
            s.silent.erase(device);
            s.down.erase(device);
            s.scans(20);
            EXPECT_EQ(on, 0) << "an output came on in " << on << " scans after the loss";
            s.samplers.clear();
            EXPECT_TRUE(s.on("ALARMS." + device + "_Comm_Fail"));
            s.pulse("HMI_CMD.Reset");
            s.pulse("HMI_CMD.Start");
            EXPECT_TRUE(s.run_until([&] { return s.number("Filling.Step") != 0; }, 500)) << "RESET and START run again";
        }
    }
}

}  // namespace
}  // namespace velquor::brief_test
