#pragma once
// A two-pump lift station's brief: lead/lag alternation by a step action on a tag of the brief's
// own that both duty sequences' start conditions, the machine's start conditions and an alarm
// read; a wash valve; a remote I/O panel.
#include <string>

#include "brief_build_fixture.h"

namespace velquor::brief_test {

// The lead tag as the brief names it: the hand-over writes it, both start conditions read it.
inline Json lift_brief(const std::string& lead = "Lead_Pump") {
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
    // The pumps run only while the dry-run float is up; the wash valve never opens with a pump.
    b["actuators"] = Json{
        {"items", Json::array({Json{{"name", "Pump 1"}, {"type", "Motor"}, {"out_a", "OUTPUTS.Pump_1"},
                                    {"manual_interlock", "INPUTS.Dry_Run_OK"}},
                               Json{{"name", "Pump 2"}, {"type", "Motor"}, {"out_a", "OUTPUTS.Pump_2"},
                                    {"manual_interlock", "INPUTS.Dry_Run_OK"}},
                               Json{{"name", "Wash"}, {"type", "Valve"}, {"out_a", "OUTPUTS.Wash_Valve"},
                                    {"manual_interlock", "NOT OUTPUTS.Pump_1 AND NOT OUTPUTS.Pump_2"}}})}};
    // The machine's start conditions and an alarm read the lead too.
    b["control"] = Json{{"start_conditions", "INPUTS.Dry_Run_OK AND " + lead + " > 0"}};
    b["alarms"] = Json{{"items", Json::array({Json{{"message", "No lead pump"}, {"trigger", lead + " > 2"},
                                                   {"reaction", "Warning only"}}})}};
    return b;
}

}  // namespace velquor::brief_test
