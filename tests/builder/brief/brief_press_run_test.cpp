// The press line's brief built and scanned by the real logic engine against a simulated line: two
// press stations that start on their rest position ("part present AND press up") and share one
// conveyor, guarded by interlocks, an E-stop, a guard and a recipe's air threshold. The outputs
// are sampled every scan.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <string>

#include "brief_plant_fixture.h"

namespace velquor::brief_test {
namespace {

const Json& press_project() {
    static const Json project = brief::build_project(brief::load_brief(build_folder("press line")),
                                                     build_folder("press line")).project;
    return project;
}

const std::vector<std::string> LINE_IO{
    "INPUTS.Estop_OK",   "INPUTS.Guard_Closed", "INPUTS.Part_At_1",      "INPUTS.Press_1_Up",     "INPUTS.Press_1_Down",
    "INPUTS.Part_At_2",  "INPUTS.Press_2_Up",   "INPUTS.Press_2_Down",   "AI_RAW.Air_Pressure",   "OUTPUTS.Press_1_Valve",
    "OUTPUTS.Press_2_Valve", "OUTPUTS.Conveyor"};
const char* const LINE_OUTPUTS[] = {"OUTPUTS.Press_1_Valve", "OUTPUTS.Press_2_Valve", "OUTPUTS.Conveyor"};

// The line: a press moves between up (0) and down (1) in 1 s while its valve is on, and back
// when it is off; the conveyor carries the parts out of both stations after 0.5 s of running.
struct Line {
    PlantSession& s;
    double press[2] = {0.0, 0.0};
    bool part[2] = {false, false};
    double carried = 0.0;  // seconds the conveyor has run with parts on it
    bool estop_ok = true, guard_closed = true;
    double air_bar = 6.0;
    int silent_scans = 0;

    explicit Line(PlantSession& session) : s(session) {
        s.model = [this](double dt) { step(dt); };
        s.plant(0.0);
    }
    void step(double dt) {
        for (int i = 0; i < 2; ++i) {
            const bool valve = s.out(i == 0 ? "OUTPUTS.Press_1_Valve" : "OUTPUTS.Press_2_Valve");
            press[i] = std::clamp(press[i] + (valve ? 1.0 : -1.0) * dt, 0.0, 1.0);
        }
        if (s.out("OUTPUTS.Conveyor") && (part[0] || part[1])) {
            carried += dt;
            if (carried >= 0.5) {
                part[0] = part[1] = false;
                carried = 0.0;
            }
        }
        if (silent_scans > 0) {
            --silent_scans;
            return;
        }
        s.in("INPUTS.Estop_OK", estop_ok);
        s.in("INPUTS.Guard_Closed", guard_closed);
        for (int i = 0; i < 2; ++i) {
            const std::string n = std::to_string(i + 1);
            s.in("INPUTS.Part_At_" + n, part[i]);
            s.in("INPUTS.Press_" + n + "_Up", press[i] <= 0.0);
            s.in("INPUTS.Press_" + n + "_Down", press[i] >= 1.0);
        }
        s.in("AI_RAW.Air_Pressure", static_cast<std::int64_t>(air_bar * 1000.0));
    }
    bool outputs_off() {
        return std::none_of(std::begin(LINE_OUTPUTS), std::end(LINE_OUTPUTS), [&](const char* o) { return s.out(o); });
    }
};

struct LineSession {
    PlantSession s{press_project(), LINE_IO, "RIO1"};
    Line line{s};
    std::int64_t step(int station) { return s.number("Station_" + std::to_string(station) + ".Step"); }
    // AUTO with no part in station 1, then a part: the rest-position condition rises and starts it.
    void start_station_1() {
        s.scans(5);
        s.pulse("HMI_CMD.Auto_Mode");
        line.part[0] = true;
        ASSERT_TRUE(s.run_until([&] { return step(1) == 10; }, 1000)) << "the part starts station 1";
    }
};

// STOP and every alarm that stops the cycle, in every step of station 1: the station goes to Idle
// with its outputs off, the press returns up under its part, which is the start condition rising
// again, and nothing starts: not the release of the cause, not RESET (also while the press is still
// returning), not the rise itself. START does.
TEST(PressLineStops, NothingRestartsAfterAStopInAnyStep) {
    struct Cause {
        const char* what;
        std::function<void(LineSession&)> apply, release;
    };
    const Cause causes[] = {
        {"STOP", [](LineSession& l) { l.s.pulse("HMI_CMD.Stop"); }, [](LineSession&) {}},
        {"E-stop", [](LineSession& l) { l.line.estop_ok = false; }, [](LineSession& l) { l.line.estop_ok = true; }},
        {"guard opened", [](LineSession& l) { l.line.guard_closed = false; },
         [](LineSession& l) { l.line.guard_closed = true; }},
        {"air below the recipe's minimum", [](LineSession& l) { l.line.air_bar = 3.0; },
         [](LineSession& l) { l.line.air_bar = 6.0; }},
        {"lost remote I/O", [](LineSession& l) { l.s.connected = false; }, [](LineSession& l) { l.s.connected = true; }},
    };
    for (const std::int64_t at : {10, 20, 30, 40})
        for (const Cause& c : causes)
            for (const bool reset_while_returning : {false, true}) {
                const std::string what = std::string(c.what) + " in step " + std::to_string(at) +
                                         (reset_while_returning ? ", RESET while the press returns" : "");
                SCOPED_TRACE(what);
                LineSession l;
                l.start_station_1();
                ASSERT_FALSE(::testing::Test::HasFatalFailure());
                ASSERT_TRUE(l.s.run_until([&] { return l.step(1) == at; }, 10000));
                l.s.scans(5);  // the step under way: the press on its way down in step 10
                c.apply(l);
                ASSERT_TRUE(l.s.run_until([&] { return l.step(1) == 0; }, 1000)) << "the stop sends it to Idle";
                ASSERT_TRUE(l.s.run_until([&] { return l.line.outputs_off(); }, 500));
                int out_of_idle = 0;
                l.s.samplers.push_back([&] {
                    if (l.step(1) != 0 || l.step(2) != 0 || !l.line.outputs_off()) ++out_of_idle;
                });
                if (reset_while_returning) {
                    c.release(l);
                    l.s.scans(2);  // the released input reaches the logic; the press is still on its way up
                    ASSERT_FALSE(l.s.on("INPUTS.Press_1_Up") && at <= 20);
                    l.s.pulse("HMI_CMD.Reset");
                    l.s.scans(20);
                } else {
                    l.s.scans(20);
                    c.release(l);
                    l.s.scans(20);
                    l.s.pulse("HMI_CMD.Reset");
                }
                l.s.scans(100);
                EXPECT_TRUE(l.s.on("INPUTS.Press_1_Up"));
                EXPECT_TRUE(l.s.alarms().empty()) << ::testing::PrintToString(l.s.alarms());
                EXPECT_EQ(out_of_idle, 0) << "scans with a station out of Idle or an output on";
                l.s.samplers.clear();
                l.line.part[0] = true;  // the Index step may have carried it out
                l.s.scans(5);
                l.s.pulse("HMI_CMD.Start");
                EXPECT_EQ(l.step(1), 10) << "START runs the next cycle";
            }
}

// With the guard open the presses' interlock is FALSE: their manual commands never switch a valve
// on, not even for one scan. With a press down the shared conveyor's interlock is FALSE: neither
// its manual command nor a station's Index step runs it.
TEST(PressLineInterlocks, NoOutputIsOnWhileItsInterlockIsFalse) {
    LineSession l;
    std::map<std::string, int> on_against;
    l.s.samplers.push_back([&] {
        if (!l.s.on("INPUTS.Guard_Closed") || !l.line.guard_closed)
            for (const char* valve : {"OUTPUTS.Press_1_Valve", "OUTPUTS.Press_2_Valve"})
                if (l.s.out(valve)) ++on_against[valve];
        if ((l.line.press[0] > 0.0 || l.line.press[1] > 0.0) && l.s.out("OUTPUTS.Conveyor")) ++on_against["conveyor"];
    });
    l.s.scans(5);
    l.line.guard_closed = false;
    l.s.scans(5);
    for (int press = 0; press < 10; ++press)
        for (const char* cmd : {"MAN_CMD.Press_1_Valve", "MAN_CMD.Press_2_Valve"}) {
            l.s.v[cmd] = true;
            l.s.scans(6);
            l.s.v[cmd] = false;
            l.s.scans(4);
        }
    l.line.guard_closed = true;
    l.s.scans(5);
    // The open guard's alarm stopped the machine: its held commands ended with it.
    l.s.v["MAN_CMD.Press_1_Valve"] = true;
    l.s.scans(5);
    EXPECT_FALSE(l.s.on("INPUTS.Press_1_Down")) << "a command given before RESET";
    l.s.pulse("HMI_CMD.Reset");
    l.s.v["MAN_CMD.Press_1_Valve"] = true;
    ASSERT_TRUE(l.s.run_until([&] { return l.s.on("INPUTS.Press_1_Down"); }, 2000)) << "the guard closed, the press runs";
    for (int press = 0; press < 10; ++press) {
        l.s.v["MAN_CMD.Conveyor"] = true;
        l.s.scans(6);
        l.s.v["MAN_CMD.Conveyor"] = false;
        l.s.scans(4);
    }
    l.s.v["MAN_CMD.Press_1_Valve"] = false;
    ASSERT_TRUE(l.s.run_until([&] { return l.s.on("INPUTS.Press_1_Up"); }, 2000));
    l.s.scans(5);
    l.s.v["MAN_CMD.Conveyor"] = true;
    EXPECT_TRUE(l.s.run_until([&] { return l.s.out("OUTPUTS.Conveyor"); }, 500)) << "both presses up: the conveyor runs";
    l.s.v["MAN_CMD.Conveyor"] = false;

    // AUTO: station 2 presses while station 1 wants to index; the conveyor waits for press 2.
    l.s.pulse("HMI_CMD.Reset");  // the guard's alarm
    ASSERT_TRUE(l.s.alarms().empty()) << ::testing::PrintToString(l.s.alarms());
    l.s.pulse("HMI_CMD.Auto_Mode");
    l.line.part[0] = true;
    ASSERT_TRUE(l.s.run_until([&] { return l.step(1) == 30; }, 5000));
    l.line.part[1] = true;
    ASSERT_TRUE(l.s.run_until([&] { return l.step(2) == 10; }, 1000));
    ASSERT_TRUE(l.s.run_until([&] { return l.step(1) == 0 && l.step(2) == 0; }, 15000)) << "both cycles end";
    EXPECT_FALSE(l.line.part[0] || l.line.part[1]) << "the conveyor carried the parts out";
    EXPECT_TRUE(on_against.empty()) << ::testing::PrintToString(on_against);
    EXPECT_TRUE(l.s.alarms().empty()) << ::testing::PrintToString(l.s.alarms());
}

// Run entry, again and again, the remote I/O connected first and its inputs in up to four seconds
// later (longer than the presses' movement timeout): a healthy line raises no alarm.
TEST(PressLineRunEntry, AHealthyLineRaisesNoAlarmAtRunEntry) {
    for (int run = 0; run < 12; ++run) {
        SCOPED_TRACE("run " + std::to_string(run));
        PlantSession s(press_project(), LINE_IO, "RIO1", run == 5);
        Line line(s);
        s.forget_device_values();
        line.silent_scans = run == 11 ? 80 : run * 3;
        const std::vector<std::string> seen = s.alarms_over(120);
        EXPECT_TRUE(seen.empty()) << ::testing::PrintToString(seen);
    }
}

}  // namespace
}  // namespace velquor::brief_test
