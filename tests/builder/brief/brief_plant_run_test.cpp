// A project built from the tank plant's brief, scanned by the real logic engine against a small
// simulated tank: the remote I/O's bits follow the tank, the logic's outputs fill and drain it.
// The outputs are sampled every scan.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "brief_plant_fixture.h"

namespace velquor::brief_test {
namespace {

using brief::BuildResult;

const Json& tank_project() {
    static const Json project = brief::build_project(brief::load_brief(build_folder("tank plant")),
                                                     build_folder("tank plant")).project;
    return project;
}

const std::vector<std::string> TANK_IO{"INPUTS.Estop_OK",     "INPUTS.Tank_Full",    "INPUTS.Tank_Empty",
                                       "INPUTS.Pump_1_Running", "AI_RAW.Tank_Level", "OUTPUTS.Inlet_Valve",
                                       "OUTPUTS.Pump_1",        "OUTPUTS.Pump_2"};
const char* const TANK_OUTPUTS[] = {"OUTPUTS.Inlet_Valve", "OUTPUTS.Pump_1", "OUTPUTS.Pump_2"};

// The tank: the inlet raises the level 10 % a second, each pump lowers it 5 % a second; a feed
// and a leak of the plant's own (not the logic's) move it too. The switches and the level
// transmitter report it through the remote I/O, whose first read may come some scans after it
// connected.
struct Tank {
    PlantSession& s;
    double level = 0.0;
    double feed = 0.0, leak = 0.0;  // % a second, beside the logic's valve and pumps
    bool estop_ok = true;
    bool stuck_empty = false;  // the low switch reports empty whatever the level
    int silent_scans = 0;      // scans after connecting before the inputs' first read comes in

    explicit Tank(PlantSession& session) : s(session) {
        s.model = [this](double dt) { step(dt); };
        s.plant(0.0);
    }
    void step(double dt) {
        if (s.out("OUTPUTS.Inlet_Valve")) level += 10.0 * dt;
        if (s.out("OUTPUTS.Pump_1")) level -= 5.0 * dt;
        if (s.out("OUTPUTS.Pump_2")) level -= 5.0 * dt;
        level = std::clamp(level + (feed - leak) * dt, 0.0, 100.0);
        if (silent_scans > 0) {
            --silent_scans;
            return;
        }
        s.in("INPUTS.Estop_OK", estop_ok);
        s.in("INPUTS.Tank_Full", level >= 90.0);
        s.in("INPUTS.Tank_Empty", stuck_empty || level <= 5.0);
        s.in("INPUTS.Pump_1_Running", s.out("OUTPUTS.Pump_1"));
        s.in("AI_RAW.Tank_Level", static_cast<std::int64_t>(level * 100.0));
    }
    bool outputs_off() {
        return std::none_of(std::begin(TANK_OUTPUTS), std::end(TANK_OUTPUTS), [&](const char* o) { return s.out(o); });
    }
    // The plant's own feed fills the tank until the logic reads it full; its leak lowers it until
    // the logic reads it not full (the start condition's rise).
    bool fill_by_itself() {
        feed = 20.0;
        const bool full = s.run_until([&] { return s.on("INPUTS.Tank_Full"); }, 20000);
        feed = 0.0;
        return full;
    }
    bool leak_by_itself() {
        leak = 10.0;
        const bool below = s.run_until([&] { return !s.on("INPUTS.Tank_Full"); }, 20000);
        leak = 0.0;
        return below;
    }
};

class TankPlantRun : public ::testing::Test {
protected:
    TankPlantRun() : s(tank_project(), TANK_IO, "RIO"), tank(s) {}
    std::int64_t step() { return s.number("Fill_Cycle.Step"); }
    // Holds the sequence in Idle and every output off, sampled every scan, for `scans` scans.
    void expect_idle_and_off(int scans, const std::string& what) {
        for (int i = 0; i < scans; ++i) {
            s.scan();
            ASSERT_EQ(step(), 0) << what << ": the sequence started by itself after " << i << " scans";
            ASSERT_TRUE(tank.outputs_off()) << what << ": an output came on after " << i << " scans";
        }
    }

    PlantSession s;
    Tank tank;
};

// A healthy plant starts without an alarm; AUTO alone starts nothing, START runs the steps on the
// tank's switches, and STOP mid-fill leaves the sequence in Idle with the outputs off until START.
TEST_F(TankPlantRun, HealthyStartThenAutoStartStepsAndStopStaysIdle) {
    s.scans(10);
    EXPECT_TRUE(s.alarms().empty()) << ::testing::PrintToString(s.alarms());
    EXPECT_EQ(s.v["Active_Alarm_ID"], 0);
    s.pulse("HMI_CMD.Auto_Mode");
    ASSERT_TRUE(s.on("STATUS.Auto_Mode"));
    s.scans(20);
    EXPECT_EQ(step(), 0) << "AUTO alone starts no cycle";
    EXPECT_TRUE(tank.outputs_off());

    s.pulse("HMI_CMD.Start");
    EXPECT_EQ(step(), 10);
    s.scans(3);
    EXPECT_TRUE(s.out("OUTPUTS.Inlet_Valve"));
    ASSERT_TRUE(s.run_until([&] { return step() == 20; }, 15000)) << "the tank fills to its high switch";
    ASSERT_TRUE(s.run_until([&] { return step() == 30; }, 5000));
    s.scans(3);  // the outputs reach the device through Output_Program and IO_Mapping
    EXPECT_TRUE(s.out("OUTPUTS.Pump_1") && s.out("OUTPUTS.Pump_2"));
    ASSERT_TRUE(s.run_until([&] { return step() == 40; }, 15000)) << "the pumps empty the tank";
    ASSERT_TRUE(s.run_until([&] { return step() == 10; }, 5000)) << "the level-type start restarts the cycle";

    s.scans(10);
    ASSERT_EQ(step(), 10);
    s.pulse("HMI_CMD.Stop");
    expect_idle_and_off(100, "STOP while filling");
    EXPECT_LT(tank.level, 90.0);
    s.pulse("HMI_CMD.Start");
    EXPECT_EQ(step(), 10) << "a new START runs the cycle again";
}

// STOP and every alarm that stops the cycle, in every step: the sequence goes to Idle with its
// outputs off, and neither the release of the cause, nor RESET, nor the start condition falling
// and rising again by itself (the plant's own feed and leak) starts it. START does.
TEST(TankPlantStops, NothingRestartsAfterAStopInAnyStep) {
    struct Cause {
        const char* what;
        std::function<void(PlantSession&, Tank&)> apply, release;
    };
    const Cause causes[] = {
        {"STOP", [](PlantSession& s, Tank&) { s.pulse("HMI_CMD.Stop"); }, [](PlantSession&, Tank&) {}},
        {"E-stop", [](PlantSession&, Tank& t) { t.estop_ok = false; }, [](PlantSession&, Tank& t) { t.estop_ok = true; }},
        {"tank overflow (both switches)", [](PlantSession&, Tank& t) { t.stuck_empty = true; t.level = std::max(t.level, 91.0); },
         [](PlantSession&, Tank& t) { t.stuck_empty = false; }},
        {"lost remote I/O", [](PlantSession& s, Tank&) { s.connected = false; },
         [](PlantSession& s, Tank&) { s.connected = true; }},
    };
    for (const std::int64_t at : {10, 20, 30, 40})
        for (const Cause& c : causes) {
            const std::string what = std::string(c.what) + " in step " + std::to_string(at);
            SCOPED_TRACE(what);
            PlantSession s(tank_project(), TANK_IO, "RIO");
            Tank tank(s);
            const auto step = [&] { return s.number("Fill_Cycle.Step"); };
            s.scans(5);
            s.pulse("HMI_CMD.Auto_Mode");
            s.pulse("HMI_CMD.Start");
            ASSERT_TRUE(s.run_until([&] { return step() == at; }, 30000));
            s.scans(2);
            c.apply(s, tank);
            ASSERT_TRUE(s.run_until([&] { return step() == 0; }, 1000)) << "the stop sends the sequence to Idle";
            ASSERT_TRUE(s.run_until([&] { return tank.outputs_off(); }, 500)) << "the outputs follow the Idle step";
            std::vector<int> on_scans;
            s.samplers.push_back([&] {
                if (step() != 0 || !tank.outputs_off()) on_scans.push_back(1);
            });
            s.scans(20);
            c.release(s, tank);
            s.scans(20);
            s.pulse("HMI_CMD.Reset");
            s.scans(20);
            EXPECT_TRUE(s.alarms().empty()) << ::testing::PrintToString(s.alarms());
            // The tank fills by itself until full, then leaks until it is not: NOT Tank_Full falls
            // and rises again with nobody pressing START.
            ASSERT_TRUE(tank.fill_by_itself());
            ASSERT_TRUE(tank.leak_by_itself());
            s.scans(60);
            EXPECT_TRUE(on_scans.empty()) << on_scans.size() << " scans with the sequence out of Idle or an output on";
            s.samplers.clear();

            // The tank is just below full: the cycle may already have filled it in the pulse's scans.
            s.pulse("HMI_CMD.Start");
            EXPECT_GE(step(), 10) << "START runs the next cycle";
        }
}

// The start condition's own rise starts a cycle again when it begins after RESET or after AUTO
// was selected again, either while the condition was FALSE and after it had been TRUE since the
// stop: the first rise after a stop may be the stop's own doing.
TEST_F(TankPlantRun, TheStartConditionStartsAgainOnceArmedWhileFalse) {
    const auto starts_on_the_next_rise = [&](const char* what) {
        tank.leak = 10.0;
        EXPECT_TRUE(s.run_until([&] { return step() == 10; }, 10000)) << what;
        tank.leak = 0.0;
    };
    ASSERT_TRUE(tank.fill_by_itself());
    s.pulse("HMI_CMD.Auto_Mode");
    expect_idle_and_off(10, "AUTO with the tank full");
    starts_on_the_next_rise("the rise after the first AUTO starts a cycle");
    ASSERT_TRUE(s.run_until([&] { return step() == 20; }, 15000));
    s.pulse("HMI_CMD.Stop");
    expect_idle_and_off(20, "STOP with the tank full");
    s.pulse("HMI_CMD.Reset");  // the condition (NOT Tank_Full) is FALSE, but has not been TRUE since the stop
    ASSERT_TRUE(tank.leak_by_itself());
    expect_idle_and_off(40, "the first rise after the stop");
    ASSERT_TRUE(tank.fill_by_itself());
    s.pulse("HMI_CMD.Reset");
    expect_idle_and_off(20, "RESET with the tank full");
    starts_on_the_next_rise("the rise after RESET starts the cycle");

    // MANUAL, the condition TRUE and FALSE again, then AUTO with the tank full: its next rise starts.
    ASSERT_TRUE(s.run_until([&] { return step() == 20; }, 15000));
    s.pulse("HMI_CMD.Man_Mode");
    expect_idle_and_off(10, "MANUAL");
    ASSERT_TRUE(tank.leak_by_itself());
    ASSERT_TRUE(tank.fill_by_itself());
    s.pulse("HMI_CMD.Auto_Mode");
    expect_idle_and_off(10, "AUTO again with the tank full");
    starts_on_the_next_rise("the rise after AUTO starts the cycle");
}

// The RESET that clears a stopping alarm arms nothing: an E-stop while idle in AUTO, the tank
// leaking and filling again during the alarm, RESET, and the next leak starts no cycle. A second
// RESET, with no alarm left to clear, arms the start condition again, and its next rise starts.
TEST_F(TankPlantRun, TheResetThatClearsAStoppingAlarmArmsNothing) {
    ASSERT_TRUE(tank.fill_by_itself());
    s.pulse("HMI_CMD.Auto_Mode");
    expect_idle_and_off(10, "AUTO with the tank full");
    tank.estop_ok = false;
    s.scans(5);
    ASSERT_TRUE(s.on("ALARMS.E_stop_Pressed"));
    ASSERT_TRUE(tank.leak_by_itself());
    ASSERT_TRUE(tank.fill_by_itself());
    tank.estop_ok = true;
    s.scans(5);
    s.pulse("HMI_CMD.Reset");
    ASSERT_TRUE(s.alarms().empty()) << ::testing::PrintToString(s.alarms());
    tank.leak = 10.0;
    expect_idle_and_off(60, "the leak after the RESET that cleared the E-stop");
    tank.leak = 0.0;

    ASSERT_TRUE(tank.fill_by_itself());
    s.pulse("HMI_CMD.Reset");
    tank.leak = 10.0;
    EXPECT_TRUE(s.run_until([&] { return step() == 10; }, 10000)) << "the rise after a second RESET starts the cycle";
}

// A START counts only when its press begins after the stop: START pressed during STOP and still
// held when STOP is let go starts nothing; the next press does.
TEST_F(TankPlantRun, AStartHeldThroughTheStopStartsNothing) {
    s.pulse("HMI_CMD.Auto_Mode");
    s.v["HMI_CMD.Stop"] = true;
    s.scans(3);
    s.v["HMI_CMD.Start"] = true;
    s.scans(3);
    s.v["HMI_CMD.Stop"] = false;
    expect_idle_and_off(20, "STOP let go with START held");
    s.v["HMI_CMD.Start"] = false;
    s.scans(3);
    s.pulse("HMI_CMD.Start");
    EXPECT_EQ(step(), 10) << "a START pressed after the stop runs the cycle";
}

// A stopping alarm sends the cycle to Idle and keeps it there after RESET until START; the
// step's own timeout raises its alarm when the tank cannot fill.
TEST_F(TankPlantRun, StoppingAlarmAndStepTimeoutLeaveTheSequenceIdle) {
    s.pulse("HMI_CMD.Auto_Mode");
    s.pulse("HMI_CMD.Start");
    ASSERT_EQ(step(), 10);
    tank.estop_ok = false;
    s.scans(10);
    EXPECT_TRUE(s.on("ALARMS.E_stop_Pressed"));
    EXPECT_EQ(step(), 0);
    EXPECT_TRUE(tank.outputs_off());
    tank.estop_ok = true;
    s.scans(10);
    s.pulse("HMI_CMD.Reset");
    EXPECT_FALSE(s.on("ALARMS.E_stop_Pressed"));
    expect_idle_and_off(100, "RESET alone");

    // The inlet is blocked: the fill step times out after its 30 s, stops the cycle and stays.
    s.pulse("HMI_CMD.Start");
    ASSERT_EQ(step(), 10);
    tank.leak = 10.0;  // as much leaves as the valve lets in
    ASSERT_TRUE(s.run_until([&] { return step() != 10; }, 32000));
    s.scans(10);
    EXPECT_EQ(step(), 0);
    EXPECT_TRUE(s.on("ALARMS.Fill_Cycle_Step_Timeout"));
    EXPECT_TRUE(s.on("STATUS.Alarm_Stop"));
    expect_idle_and_off(100, "the timeout's alarm");
}

// In MANUAL with the tank full, the inlet valve's interlock (NOT Tank_Full) is FALSE: the valve's
// manual command never switches it on, not even for one scan; below full it does.
TEST_F(TankPlantRun, AManualCommandAgainstAFalseInterlockNeverSwitchesTheOutput) {
    tank.level = 95.0;
    s.scans(5);
    ASSERT_TRUE(s.on("INPUTS.Tank_Full"));
    int on = 0, sampled = 0;
    s.samplers.push_back([&] {
        ++sampled;
        if (s.out("OUTPUTS.Inlet_Valve")) ++on;
    });
    for (int press = 0; press < 10; ++press) {
        s.v["MAN_CMD.Inlet_Valve"] = true;
        s.scans(10);
        s.v["MAN_CMD.Inlet_Valve"] = false;
        s.scans(5);
    }
    EXPECT_EQ(on, 0) << "the inlet valve was on in " << on << " of " << sampled << " scans";
    EXPECT_TRUE(s.on("STATUS.Man_Mode"));
    s.samplers.clear();

    tank.level = 50.0;
    s.scans(5);
    s.v["MAN_CMD.Inlet_Valve"] = true;
    EXPECT_TRUE(s.run_until([&] { return s.out("OUTPUTS.Inlet_Valve"); }, 500)) << "the interlock lets it through";
    // The tank reaching full closes the valve at once, whatever the command says.
    tank.feed = 20.0;
    ASSERT_TRUE(s.run_until([&] { return tank.level >= 90.0; }, 10000));
    EXPECT_TRUE(s.run_until([&] { return !s.out("OUTPUTS.Inlet_Valve"); }, 300));
}

// Run entry, again and again, with the remote I/O connected first and its inputs coming in up to
// a dozen scans later, interpreted and as machine code: a healthy plant raises no alarm, and an
// E-stop that is really pressed does.
TEST(TankPlantRunEntry, AHealthyPlantRaisesNoAlarmAtRunEntry) {
    for (int run = 0; run < 12; ++run) {
        SCOPED_TRACE("run " + std::to_string(run));
        PlantSession s(tank_project(), TANK_IO, "RIO", run % 4 == 3);
        Tank tank(s);
        tank.silent_scans = run;
        s.forget_device_values();
        const std::vector<std::string> seen = s.alarms_over(60);
        EXPECT_TRUE(seen.empty()) << ::testing::PrintToString(seen);
        s.pulse("HMI_CMD.Auto_Mode");
        s.pulse("HMI_CMD.Start");
        EXPECT_EQ(s.number("Fill_Cycle.Step"), 10) << "START runs with no alarm to reset";
    }
    {
        PlantSession s(tank_project(), TANK_IO, "RIO");
        Tank tank(s);
        s.forget_device_values();
        tank.silent_scans = 5;
        tank.estop_ok = false;
        s.scans(20);
        EXPECT_TRUE(s.on("ALARMS.E_stop_Pressed")) << "an E-stop pressed at Run entry raises its alarm once read";
    }
}

// A remote I/O that is connected but whose inputs never come in raises its own communication
// alarm, and none of the alarms on its inputs; one that is not connected raises it at once.
TEST(TankPlantRunEntry, ADeviceWhoseInputsNeverComeRaisesItsCommunicationAlarm) {
    PlantSession s(tank_project(), TANK_IO, "RIO");
    Tank tank(s);
    for (const std::string& t : TANK_IO) s.v.erase(s.dev[t]);
    tank.silent_scans = 1000000;
    s.scans(14 * 20);
    EXPECT_TRUE(s.alarms().empty()) << ::testing::PrintToString(s.alarms());
    s.scans(2 * 20);
    EXPECT_TRUE(s.on("ALARMS.RIO_Comm_Fail"));
    EXPECT_FALSE(s.on("ALARMS.E_stop_Pressed"));

    PlantSession away(tank_project(), TANK_IO, "RIO");
    Tank absent(away);
    away.connected = false;
    away.forget_device_values();
    away.scans(10);
    EXPECT_TRUE(away.on("ALARMS.RIO_Comm_Fail"));
    EXPECT_FALSE(away.on("ALARMS.E_stop_Pressed"));
    away.connected = true;
    away.scans(10);
    EXPECT_FALSE(away.on("ALARMS.E_stop_Pressed"));
    absent.estop_ok = false;
    away.scans(5);
    EXPECT_TRUE(away.on("ALARMS.E_stop_Pressed")) << "a later loss of the E-stop still raises it";
}

}  // namespace
}  // namespace velquor::brief_test
