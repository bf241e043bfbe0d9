// A project built from the tank plant's brief, scanned by the real logic engine against a small
// simulated tank: the remote I/O's bits follow the tank, the logic's outputs fill and drain it.
#include <gtest/gtest.h>

#include <map>
#include <string>

#include "brief_build_fixture.h"
#include "logic/st/logic_engine.h"
#include "logic/st/logic_simulation.h"

namespace velquor::brief_test {
namespace {

using brief::BuildResult;

Json tank_brief() { return brief::load_brief(build_folder("tank plant")); }

// The device tag that IO_Mapping copies to or from an I/O tag, found in the routine's text.
std::string device_tag_of(const Json& routines, const std::string& io_tag) {
    for (const Json& r : routines) {
        if (r["name"] != "IO_Mapping") continue;
        // Bindings name the tags; the routine copies "<io var> := <device var>;" or the reverse.
        std::map<std::string, std::string> var_of;
        for (const auto& [var, tag] : r["var_bindings"].items()) var_of[tag.get<std::string>()] = var;
        const std::string& src = r["source"].get_ref<const std::string&>();
        const auto io_var = var_of.find(io_tag);
        const std::string io_name = io_var == var_of.end() ? io_tag : io_var->second;
        for (const auto& [tag, var] : var_of) {
            if (tag == io_tag) continue;
            if (src.find(io_name + " := " + var + ";") != std::string::npos ||
                src.find(var + " := " + io_name + ";") != std::string::npos)
                return tag;
        }
    }
    return {};
}

// The engine's tags and a tank: the inlet raises the level 10 % a second, each pump lowers it
// 5 % a second; the switches and the level transmitter report it through the remote I/O.
struct Plant {
    std::map<std::string, Json> v;
    double level = 0.0;
    std::map<std::string, std::string> dev;  // I/O tag -> device tag
    bool estop_ok = true;
    bool connected = true;

    explicit Plant(const Json& project) {
        const Json& routines = project["logic_routines"];
        // The tag cache starts from the tags' initial values (the steps' Settings times).
        for (const Json& t : project["tags"]) {
            const std::string init = t.value("initial_value", "");
            if (init.empty()) continue;
            if (t["data_type"] == "DINT" || t["data_type"] == "INT") v[t["name"]] = std::stoll(init);
            else if (t["data_type"] == "REAL") v[t["name"]] = std::stod(init);
        }
        for (const char* t : {"INPUTS.Estop_OK", "INPUTS.Tank_Full", "INPUTS.Tank_Empty", "INPUTS.Pump_1_Running",
                              "OUTPUTS.Inlet_Valve", "OUTPUTS.Pump_1", "OUTPUTS.Pump_2"})
            dev[t] = device_tag_of(routines, t);
    }
    bool out(const char* t) { return v[dev[t]] == true; }
    void step(double seconds) {
        if (out("OUTPUTS.Inlet_Valve")) level += 10.0 * seconds;
        if (out("OUTPUTS.Pump_1")) level -= 5.0 * seconds;
        if (out("OUTPUTS.Pump_2")) level -= 5.0 * seconds;
        level = std::clamp(level, 0.0, 100.0);
        publish();
    }
    void publish() {
        v["RIO.Connected"] = connected;
        if (!connected) return;
        v[dev["INPUTS.Estop_OK"]] = estop_ok;
        v[dev["INPUTS.Tank_Full"]] = level >= 90.0;
        v[dev["INPUTS.Tank_Empty"]] = level <= 5.0;
        v[dev["INPUTS.Pump_1_Running"]] = out("OUTPUTS.Pump_1");
    }
    logic::TagReader reader() {
        return [this](const std::string& t) {
            const auto it = v.find(t);
            return it == v.end() ? Json() : it->second;
        };
    }
    logic::TagWriter writer() {
        return [this](const std::string& t, const Json& value) { v[t] = value; };
    }
};

class TankPlantRun : public ::testing::Test {
protected:
    void SetUp() override {
        r = brief::build_project(tank_brief(), build_folder("tank plant"));
        plant = std::make_unique<Plant>(r.project);
        for (const auto& [io, d] : plant->dev) ASSERT_FALSE(d.empty()) << io << " has no device tag";
        ASSERT_TRUE(engine.load(r.project["logic_routines"], r.project["logic_udt_defs"]).empty());
        plant->publish();
        sim = std::make_unique<logic::LogicSimulation>(engine, plant->reader(), plant->writer());
        ASSERT_TRUE(sim->start().empty());
    }
    Json& v(const std::string& t) { return plant->v[t]; }
    void scans(int n) {
        for (int i = 0; i < n; ++i) {
            sim->scan(50);
            plant->step(0.05);
        }
    }
    bool run_until(const std::function<bool()>& done, std::int64_t limit_ms) {
        for (std::int64_t t = 0; t < limit_ms; t += 50) {
            if (done()) return true;
            scans(1);
        }
        return done();
    }
    void pulse(const char* tag) {
        v(tag) = true;
        scans(3);
        v(tag) = false;
        scans(3);
    }
    std::int64_t step() { return v("Fill_Cycle.Step").is_number() ? v("Fill_Cycle.Step").get<std::int64_t>() : -1; }
    bool outputs_off() {
        return !plant->out("OUTPUTS.Inlet_Valve") && !plant->out("OUTPUTS.Pump_1") && !plant->out("OUTPUTS.Pump_2");
    }

    BuildResult r;
    logic::LogicEngine engine;
    std::unique_ptr<Plant> plant;
    std::unique_ptr<logic::LogicSimulation> sim;
};

// A healthy plant starts without an alarm; AUTO alone starts nothing, START runs the steps on the
// tank's switches, and STOP mid-fill leaves the sequence in Idle with the outputs off until START.
TEST_F(TankPlantRun, HealthyStartThenAutoStartStepsAndStopStaysIdle) {
    scans(10);
    EXPECT_NE(v("ALARMS.E_stop_Pressed"), true) << "the E-stop input is healthy from the first read";
    EXPECT_NE(v("STATUS.Any_Alarm"), true);
    EXPECT_EQ(v("Active_Alarm_ID"), 0);
    pulse("HMI_CMD.Auto_Mode");
    ASSERT_EQ(v("STATUS.Auto_Mode"), true);
    scans(20);
    EXPECT_EQ(step(), 0) << "AUTO alone starts no cycle";
    EXPECT_TRUE(outputs_off());

    pulse("HMI_CMD.Start");
    EXPECT_EQ(step(), 10);
    scans(3);
    EXPECT_TRUE(plant->out("OUTPUTS.Inlet_Valve"));
    ASSERT_TRUE(run_until([&] { return step() == 20; }, 15000)) << "the tank fills to its high switch";
    ASSERT_TRUE(run_until([&] { return step() == 30; }, 5000));
    scans(3);  // the outputs reach the device through Output_Program and IO_Mapping
    EXPECT_TRUE(plant->out("OUTPUTS.Pump_1") && plant->out("OUTPUTS.Pump_2"));
    ASSERT_TRUE(run_until([&] { return step() == 40; }, 15000)) << "the pumps empty the tank";
    ASSERT_TRUE(run_until([&] { return step() == 10; }, 5000)) << "the level-type start restarts the cycle";

    // STOP while filling: Idle, the valve closes, and the tank that is not full starts nothing.
    scans(10);
    ASSERT_EQ(step(), 10);
    pulse("HMI_CMD.Stop");
    scans(100);
    EXPECT_EQ(step(), 0);
    EXPECT_TRUE(outputs_off());
    EXPECT_LT(plant->level, 90.0);

    pulse("HMI_CMD.Start");
    EXPECT_EQ(step(), 10) << "a new START runs the cycle again";
}

// A stopping alarm sends the cycle to Idle and keeps it there after RESET until START; the
// step's own timeout raises its alarm when the tank cannot fill.
TEST_F(TankPlantRun, StoppingAlarmAndStepTimeoutLeaveTheSequenceIdle) {
    pulse("HMI_CMD.Auto_Mode");
    pulse("HMI_CMD.Start");
    ASSERT_EQ(step(), 10);
    plant->estop_ok = false;
    scans(10);
    EXPECT_EQ(v("ALARMS.E_stop_Pressed"), true);
    EXPECT_EQ(step(), 0);
    EXPECT_TRUE(outputs_off());
    plant->estop_ok = true;
    scans(10);
    pulse("HMI_CMD.Reset");
    EXPECT_NE(v("ALARMS.E_stop_Pressed"), true);
    scans(100);
    EXPECT_EQ(step(), 0) << "RESET alone starts nothing";
    EXPECT_TRUE(outputs_off());

    // The inlet is blocked: the fill step times out after its 30 s, stops the cycle and stays.
    pulse("HMI_CMD.Start");
    ASSERT_EQ(step(), 10);
    plant->level = 0.0;
    for (int i = 0; i < 31 * 20 && step() == 10; ++i) {
        sim->scan(50);
        plant->publish();  // no inflow
    }
    scans(10);
    EXPECT_EQ(step(), 0);
    EXPECT_EQ(v("ALARMS.Fill_Cycle_Step_Timeout"), true);
    EXPECT_EQ(v("STATUS.Alarm_Stop"), true);
    scans(100);
    EXPECT_EQ(step(), 0) << "the timeout's alarm keeps the sequence in Idle";
    EXPECT_TRUE(outputs_off());
}

// Before the remote I/O has answered, and in the scan its inputs are copied, no input alarm
// latches; a later loss of the E-stop still raises it.
TEST_F(TankPlantRun, InputAlarmsWaitForTheirDeviceToAnswer) {
    plant->connected = false;
    plant->v.erase(plant->dev["INPUTS.Estop_OK"]);
    scans(10);
    EXPECT_NE(v("ALARMS.E_stop_Pressed"), true) << "no answer yet from the remote I/O";
    EXPECT_EQ(v("ALARMS.RIO_Comm_Fail"), true);
    plant->connected = true;
    scans(10);
    EXPECT_NE(v("ALARMS.E_stop_Pressed"), true);
    EXPECT_NE(v("ALARMS.Tank_Overflow"), true);
    plant->estop_ok = false;
    scans(5);
    EXPECT_EQ(v("ALARMS.E_stop_Pressed"), true);
}

}  // namespace
}  // namespace velquor::brief_test
