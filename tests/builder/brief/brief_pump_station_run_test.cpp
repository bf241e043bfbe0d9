// A duty/standby pump station built from its brief and scanned by the real logic engine against
// two simulated pumps on remote I/O units of their own: each pump is kept apart from the other by
// its interlock and has a running feedback whose ON time-out is a stopping alarm. The duty step's
// time equals that time-out, so the alarm and the step's end fall in one scan. Outputs are
// sampled at the devices every scan.
#include <gtest/gtest.h>

#include <string>

#include "brief_plant_fixture.h"

namespace velquor::brief_test {
namespace {

Json pump_station_brief() {
    Json b = small_brief(
        Json::array({io("DI", "Estop OK", "Pump A RIO"), io("DI", "Sump Not Empty", "Pump A RIO"),
                     io("DI", "Pump A Running FB", "Pump A RIO"), io("DO", "Pump A Run", "Pump A RIO"),
                     io("DI", "Pump B Running FB", "Pump B RIO"), io("DO", "Pump B Run", "Pump B RIO")}),
        Json::array({dev("Pump A RIO", "Modbus TCP", {{"address", "127.0.0.1"}, {"port_unit", "1502 / 1"}}),
                     dev("Pump B RIO", "Modbus TCP", {{"address", "127.0.0.1"}, {"port_unit", "1503 / 1"}})}));
    b["project"]["project_name"] = "Pump Station";
    b["control"] = Json{{"start_conditions", "INPUTS.Sump_Not_Empty AND INPUTS.Estop_OK"}};
    b["alarms"] = Json{{"items", Json::array({Json{{"message", "Emergency stop"}, {"trigger", "NOT INPUTS.Estop_OK"},
                                                   {"priority", "High"}, {"reaction", "Stop the cycle"}}})}};
    b["actuators"] = Json{
        {"items", Json::array({Json{{"name", "PumpA"}, {"type", "Motor"}, {"out_a", "OUTPUTS.Pump_A_Run"},
                                    {"fb_a", "INPUTS.Pump_A_Running_FB"},
                                    {"manual_interlock", "NOT OUTPUTS.Pump_B_Run AND INPUTS.Sump_Not_Empty"},
                                    {"timeout_s", 3}},
                               Json{{"name", "PumpB"}, {"type", "Motor"}, {"out_a", "OUTPUTS.Pump_B_Run"},
                                    {"fb_a", "INPUTS.Pump_B_Running_FB"},
                                    {"manual_interlock", "INPUTS.Sump_Not_Empty AND NOT OUTPUTS.Pump_A_Run"},
                                    {"timeout_s", 3}}})}};
    b["sequences"] = Json{
        {"items", Json::array({Json{{"name", "Station"},
                                    {"steps", Json::array({Json{{"name", "Duty A"}, {"actions", "OUTPUTS.Pump_A_Run"}, {"time_s", 3}},
                                                           Json{{"name", "Swap to B"}, {"actions", "OUTPUTS.Pump_B_Run"}, {"time_s", 3}},
                                                           Json{{"name", "Rest"}, {"actions", ""}, {"time_s", 0.5}}})}}})}};
    return b;
}

const PlantSession::DeviceIo PUMP_IO{
    {"Pump_A_RIO", {"INPUTS.Estop_OK", "INPUTS.Sump_Not_Empty", "INPUTS.Pump_A_Running_FB", "OUTPUTS.Pump_A_Run"}},
    {"Pump_B_RIO", {"INPUTS.Pump_B_Running_FB", "OUTPUTS.Pump_B_Run"}}};

// A pump whose feedback never comes (a tripped overload) raises its ON time-out, a stopping alarm,
// in the very scan its step's time runs out. The cycle stops there: the next step's pump is not
// switched on for a single scan, at its device or on its output tag, in any scan whose stopping
// alarm is TRUE.
TEST(PumpStationStops, NoOutputComesOnInTheScanAStoppingAlarmIsRaised) {
    const Json project = brief::build_project(pump_station_brief(), "/briefs/pumps").project;
    for (const bool machine_code : {false, true}) {
        SCOPED_TRACE(machine_code ? "machine code" : "interpreted");
        PlantSession s(project, PUMP_IO, machine_code);
        bool a_feedback_works = false;
        s.model = [&](double) {
            s.in("INPUTS.Estop_OK", true);
            s.in("INPUTS.Sump_Not_Empty", true);
            s.in("INPUTS.Pump_A_Running_FB", a_feedback_works && s.out("OUTPUTS.Pump_A_Run"));
            s.in("INPUTS.Pump_B_Running_FB", s.out("OUTPUTS.Pump_B_Run"));
        };
        int b_on_scans = 0, b_on_in_stop = 0, both_on = 0;
        s.samplers.push_back([&] {
            const bool stop = s.on("STATUS.Alarm_Stop");
            b_on_scans += s.out("OUTPUTS.Pump_B_Run");
            b_on_in_stop += stop && (s.out("OUTPUTS.Pump_B_Run") || s.on("OUTPUTS.Pump_B_Run"));
            both_on += s.out("OUTPUTS.Pump_A_Run") && s.out("OUTPUTS.Pump_B_Run");
        });
        s.scans(5);
        ASSERT_TRUE(s.alarms().empty()) << ::testing::PrintToString(s.alarms());
        s.pulse("HMI_CMD.Auto_Mode");
        s.pulse("HMI_CMD.Start");
        ASSERT_TRUE(s.run_until([&] { return s.on("ALARMS.PumpA_On_Timeout"); }, 5000)) << "Pump A's time-out";
        s.scans(20);
        EXPECT_TRUE(s.on("STATUS.Alarm_Stop"));
        EXPECT_EQ(b_on_scans, 0) << "Pump B switched on as the cycle stopped";
        EXPECT_EQ(b_on_in_stop, 0);

        // The control: with Pump A's feedback the duty passes to B, and the cycle runs on.
        a_feedback_works = true;
        s.pulse("HMI_CMD.Reset");
        ASSERT_FALSE(s.on("STATUS.Alarm_Stop"));
        s.pulse("HMI_CMD.Auto_Mode");
        s.pulse("HMI_CMD.Start");
        EXPECT_TRUE(s.run_until([&] { return s.out("OUTPUTS.Pump_B_Run"); }, 5000)) << "Swap to B runs Pump B";
        EXPECT_EQ(both_on, 0);
    }
}

// MANUAL: the E-stop's alarm stops every manual command. Read in the very scan the operator
// presses one, or with one already on, the pump is not on in any scan whose stopping alarm is
// TRUE, on its output tag or at its device. A routine of the user's that runs after the alarms
// (a lamp that shows the alarm through a manual command) still drives its output from that scan
// on. Every scan is sampled.
TEST(PumpStationStops, NoManualOutputIsOnInTheScanAStoppingAlarmIsRaised) {
    struct Case {
        const char* name;
        int on_before;  // scans the command is on before the E-stop is read
        bool lamp;      // Pump B shows STATUS.Any_Alarm through its manual command
    };
    const Case cases[] = {{"pressed in the alarm's scan", 0, false}, {"on before the alarm", 10, false},
                          {"pressed in the alarm's scan, a lamp routine after the alarms", 0, true}};
    for (const Case& c : cases)
        for (const bool machine_code : {false, true}) {
            SCOPED_TRACE(std::string(c.name) + (machine_code ? ", machine code" : ", interpreted"));
            Json project = brief::build_project(pump_station_brief(), "/briefs/pumps").project;
            if (c.lamp) {
                Json& routines = project["logic_routines"];
                routines.push_back(brief::routine(static_cast<std::int64_t>(routines.size()) + 1, "Lamp",
                                                  "VAR_INPUT\n    Lamp_On : BOOL;\nEND_VAR\nVAR_IN_OUT\n    Lamp_Out : BOOL;\n"
                                                  "END_VAR\nLamp_Out := Lamp_On;\n",
                                                  Json{{"Lamp_On", "STATUS.Any_Alarm"}, {"Lamp_Out", "MAN_CMD.Pump_B_Run"}}));
                for (Json& r : routines)
                    if (r["name"] == "Main") {
                        std::string src = r["source"];
                        src.insert(src.find("CALL Output_Program;"), "CALL Lamp;\n");
                        r["source"] = src;
                    }
            }
            PlantSession s(project, PUMP_IO, machine_code);
            bool estop_ok = true;
            s.model = [&](double) {
                s.in("INPUTS.Estop_OK", estop_ok);
                s.in("INPUTS.Sump_Not_Empty", true);
                s.in("INPUTS.Pump_A_Running_FB", s.out("OUTPUTS.Pump_A_Run"));
                s.in("INPUTS.Pump_B_Running_FB", s.out("OUTPUTS.Pump_B_Run"));
            };
            int on_in_stop = 0, at_device_after = 0, lamp_scans = 0, stop_scans = 0;
            bool stopped_before = false;
            s.samplers.push_back([&] {
                const bool stop = s.on("STATUS.Alarm_Stop");
                on_in_stop += stop && s.on("OUTPUTS.Pump_A_Run");
                // The device is given the scan's outputs at the next scan's start.
                at_device_after += stopped_before && s.out("OUTPUTS.Pump_A_Run");
                stop_scans += stop;
                lamp_scans += stop && s.on("OUTPUTS.Pump_B_Run");
                stopped_before = stop;
            });
            s.scans(5);
            ASSERT_TRUE(s.on("STATUS.Man_Mode"));
            ASSERT_TRUE(s.alarms().empty()) << ::testing::PrintToString(s.alarms());
            s.v["MAN_CMD.Pump_A_Run"] = true;
            s.scans(c.on_before);
            if (c.on_before) {
                EXPECT_TRUE(s.on("OUTPUTS.Pump_A_Run")) << "the command runs the pump";
            }
            estop_ok = false;
            s.plant(0);  // the E-stop reaches the scan that reads the command
            s.v["MAN_CMD.Pump_A_Run"] = true;
            s.scans(10);
            ASSERT_TRUE(s.on("ALARMS.Emergency_Stop")) << ::testing::PrintToString(s.alarms());
            EXPECT_EQ(on_in_stop, 0) << "Pump A's output was on in a scan whose stopping alarm was TRUE";
            EXPECT_EQ(at_device_after, 0) << "Pump A was on at its device after the alarm's scan";
            EXPECT_FALSE(s.on("MAN_CMD.Pump_A_Run")) << "the alarm ends the command";
            if (c.lamp) {
                EXPECT_EQ(lamp_scans, stop_scans) << "the lamp shows the alarm from its first scan";
            } else {
                EXPECT_EQ(lamp_scans, 0);
            }
        }
}

}  // namespace
}  // namespace velquor::brief_test
