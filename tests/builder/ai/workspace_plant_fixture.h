/*
 * Builds a complete project document in memory, so a test can change it freely without a data
 * file. Small helpers shape the tag and routine records, and one function joins them with UDT
 * definitions, a screen and a master. A second builder takes that result and extends it, partly by
 * array position, so the order of the UDT definitions matters. The test class gives every test its
 * own workspace over a new plant project and a helper for calls that must be refused. Another
 * helper asks python3 for reference values.
 */
#pragma once
// A small project shaped like one the brief import builds: Main calling Permissives, Alarms and
// Output_Program; INPUTS, SEQ_OUT, OUTPUTS, ALARMS and Motor groups as UDT instances; one master
// and one screen, each with an alarm banner. Permissives runs a TON of 1 s from INPUTS.Go to
// SEQ_OUT.Lamp, which Output_Program passes to OUTPUTS.Lamp.
#include <functional>
#include <string>

#include <gtest/gtest.h>

#include "core/json_codec.h"
#include "builder/ai/workspace.h"
#include "support/json_peer.h"
#include "support/python_peer.h"
#include "support/temp_dir.h"

namespace velquor::ai_builder_test {

// The PLC address is always the tag's own name. With a `udt` the record also gets three UDT keys:
// "INPUTS.Go" with "INPUTS_UDT" gets the instance and base address "INPUTS". Without one, as for
// Active_Alarm_ID, those keys are absent rather than empty.
inline Json plant_tag(const std::string& name, const std::string& type, const std::string& desc = "",
                      const std::string& udt = "", const std::string& initial = "") {
    Json t{{"name", name},           {"data_type", type}, {"description", desc}, {"plc_address", name},
           {"array_dim", 1},         {"initial_value", initial}, {"retentive", false}};
    if (!udt.empty()) {
        // A name without a dot would be taken whole, because substr accepts npos as its length.
        const std::string group = name.substr(0, name.find('.'));
        t["udt_type"] = udt;
        t["udt_instance"] = group;
        t["udt_base_address"] = group;
    }
    return t;
}

// `bindings` maps each member path used in the source to a tag name; in this project both sides
// are the same text.
inline Json plant_routine(int id, const std::string& name, const std::string& source, const Json& bindings,
                          bool main = false) {
    return Json{{"routine_id", id}, {"name", name},     {"is_main", main},
                {"enabled", true},  {"source", source}, {"var_bindings", bindings}};
}

// Three parts must agree by name: the udt given to each tag, the UDT's own name, and the type the
// routines declare for the group. Motor.Speed and Active_Alarm_ID are tags that no routine here
// reads or writes.
inline Json plant_project() {
    Json tags = Json::array({
        plant_tag("INPUTS.Go", "BOOL", "Go button", "INPUTS_UDT"),
        plant_tag("INPUTS.Stop", "BOOL", "Stop button", "INPUTS_UDT"),
        plant_tag("SEQ_OUT.Lamp", "BOOL", "", "SEQ_OUT_UDT"),
        plant_tag("OUTPUTS.Lamp", "BOOL", "Lamp", "OUTPUTS_UDT"),
        plant_tag("ALARMS.Door_Open", "BOOL", "Door open", "ALARMS_UDT"),
        plant_tag("ALARMS.E_Stop", "BOOL", "", "ALARMS_UDT"),
        plant_tag("Motor.Speed", "REAL", "Motor speed", "Motor_UDT"),
        plant_tag("Active_Alarm_ID", "DINT", "First active alarm"),
    });
    // sequence_project replaces the sources at indexes 1 and 2, so SEQ_OUT_UDT and OUTPUTS_UDT
    // must stay second and third.
    Json udts = Json::array({
        Json{{"udt_id", 1}, {"name", "INPUTS_UDT"}, {"source", "TYPE INPUTS_UDT :\nSTRUCT\n    Go : BOOL;\n    Stop : BOOL;\nEND_STRUCT\nEND_TYPE"}, {"descriptions", Json::object()}},
        Json{{"udt_id", 2}, {"name", "SEQ_OUT_UDT"}, {"source", "TYPE SEQ_OUT_UDT :\nSTRUCT\n    Lamp : BOOL;\nEND_STRUCT\nEND_TYPE"}, {"descriptions", Json::object()}},
        Json{{"udt_id", 3}, {"name", "OUTPUTS_UDT"}, {"source", "TYPE OUTPUTS_UDT :\nSTRUCT\n    Lamp : BOOL;\nEND_STRUCT\nEND_TYPE"}, {"descriptions", Json::object()}},
        Json{{"udt_id", 4}, {"name", "ALARMS_UDT"}, {"source", "TYPE ALARMS_UDT :\nSTRUCT\n    Door_Open : BOOL;\n    E_Stop : BOOL;\nEND_STRUCT\nEND_TYPE"}, {"descriptions", Json::object()}},
        Json{{"udt_id", 5}, {"name", "Motor_UDT"}, {"source", "TYPE Motor_UDT :\nSTRUCT\n    Speed : REAL;\nEND_STRUCT\nEND_TYPE"}, {"descriptions", Json::object()}},
    });
    // Main calls Permissives before Output_Program, so a lamp value set in SEQ_OUT reaches OUTPUTS
    // in the same pass. The bindings cover every member of a declared group, even unused ones:
    // Permissives binds INPUTS.Stop but reads only INPUTS.Go.
    Json routines = Json::array({
        plant_routine(1, "Main", "CALL Permissives;\nCALL Alarms;\nCALL Output_Program;\n", Json::object(), true),
        plant_routine(2, "Permissives",
                      "VAR_INPUT\n    INPUTS : INPUTS_UDT;\nEND_VAR\nVAR_IN_OUT\n    SEQ_OUT : SEQ_OUT_UDT;\nEND_VAR\n"
                      "VAR\n    Lamp_Delay : TON;\nEND_VAR\n"
                      "Lamp_Delay(IN := INPUTS.Go, PT := T#1s);\nSEQ_OUT.Lamp := Lamp_Delay.Q;\n",
                      Json{{"INPUTS.Go", "INPUTS.Go"}, {"INPUTS.Stop", "INPUTS.Stop"}, {"SEQ_OUT.Lamp", "SEQ_OUT.Lamp"}}),
        plant_routine(3, "Alarms",
                      "VAR_INPUT\n    INPUTS : INPUTS_UDT;\nEND_VAR\nVAR_IN_OUT\n    ALARMS : ALARMS_UDT;\nEND_VAR\n"
                      "ALARMS.E_Stop := INPUTS.Stop;\n",
                      Json{{"INPUTS.Go", "INPUTS.Go"}, {"INPUTS.Stop", "INPUTS.Stop"},
                           {"ALARMS.Door_Open", "ALARMS.Door_Open"}, {"ALARMS.E_Stop", "ALARMS.E_Stop"}}),
        plant_routine(4, "Output_Program",
                      "VAR_INPUT\n    SEQ_OUT : SEQ_OUT_UDT;\nEND_VAR\nVAR_IN_OUT\n    OUTPUTS : OUTPUTS_UDT;\nEND_VAR\n"
                      "OUTPUTS.Lamp := SEQ_OUT.Lamp;\n",
                      Json{{"SEQ_OUT.Lamp", "SEQ_OUT.Lamp"}, {"OUTPUTS.Lamp", "OUTPUTS.Lamp"}}),
    });
    // The same record is copied into the screen and the master, so both banners carry the
    // widget_id "b1".
    Json banner{{"type", "AlarmBannerWidget"}, {"widget_id", "b1"}, {"x", 0.0}, {"y", 0.0}, {"alarms", Json::array()}};
    Json project = Json::object();
    project["version"] = 3;
    project["project_name"] = "Plant";
    project["tags"] = std::move(tags);
    project["logic_udt_defs"] = std::move(udts);
    project["logic_routines"] = std::move(routines);
    project["screens"] = Json::array({Json{{"screen_id", 1}, {"name", "MAIN"}, {"canvas", Json{{"widgets", Json::array({banner})}}}}});
    project["masters"] = Json::array({Json{{"master_id", 1}, {"name", "Master"}, {"canvas", Json{{"widgets", Json::array({banner})}}}}});
    return project;
}

// The plant project with the tags a sequence's start condition and overrides read, and a pump
// output a step can switch on through SEQ_OUT.
inline Json sequence_project() {
    // The routines stay as plant_project made them: Output_Program still copies only Lamp, and no
    // binding names the new tags.
    Json p = plant_project();
    Json& tags = p["tags"];
    for (const char* m : {"Auto_Mode", "Man_Mode", "Ready", "Alarm_Stop"})
        tags.push_back(plant_tag(std::string("STATUS.") + m, "BOOL", "", "STATUS_UDT"));
    for (const char* m : {"Start", "Stop"}) tags.push_back(plant_tag(std::string("HMI_CMD.") + m, "BOOL", "", "HMI_CMD_UDT"));
    // Appended at the end, so the tags of SEQ_OUT and OUTPUTS no longer stand next to each other
    // in the list.
    tags.push_back(plant_tag("SEQ_OUT.Pump", "BOOL", "", "SEQ_OUT_UDT"));
    tags.push_back(plant_tag("SEQ_OUT.Horn", "BOOL", "", "SEQ_OUT_UDT"));
    tags.push_back(plant_tag("OUTPUTS.Pump", "BOOL", "Pump", "OUTPUTS_UDT"));
    tags.push_back(plant_tag("OUTPUTS.Horn", "BOOL", "Horn", "OUTPUTS_UDT"));
    Json& udts = p["logic_udt_defs"];
    // The members must match the tags added above, so the whole source text is replaced to declare
    // Pump and Horn beside Lamp.
    udts[1]["source"] = "TYPE SEQ_OUT_UDT :\nSTRUCT\n    Lamp : BOOL;\n    Pump : BOOL;\n    Horn : BOOL;\nEND_STRUCT\nEND_TYPE";
    udts[2]["source"] = "TYPE OUTPUTS_UDT :\nSTRUCT\n    Lamp : BOOL;\n    Pump : BOOL;\n    Horn : BOOL;\nEND_STRUCT\nEND_TYPE";
    // The ids 6 and 7 continue after the plant project's 1 to 5, which keeps every udt_id unique.
    udts.push_back(Json{{"udt_id", 6}, {"name", "STATUS_UDT"},
                        {"source", "TYPE STATUS_UDT :\nSTRUCT\n    Auto_Mode : BOOL;\n    Man_Mode : BOOL;\n    Ready : BOOL;\n"
                                   "    Alarm_Stop : BOOL;\nEND_STRUCT\nEND_TYPE"},
                        {"descriptions", Json::object()}});
    udts.push_back(Json{{"udt_id", 7}, {"name", "HMI_CMD_UDT"},
                        {"source", "TYPE HMI_CMD_UDT :\nSTRUCT\n    Start : BOOL;\n    Stop : BOOL;\nEND_STRUCT\nEND_TYPE"},
                        {"descriptions", Json::object()}});
    return p;
}

// What python3 prints for `expression` (Python source; `import json, uuid` is done).
inline std::string python_value(const std::string& expression) {
    // The expression is pasted into str(), so a string comes back without quotes and a true value
    // as "True". `dir` stays in scope until the script has run.
    test::TempDir dir;
    const auto py = dir.path() / "value.py";
    test::write_text(py, "import json, sys, uuid\nsys.stdout.write(str(" + expression + "))\n");
    return test::run_python_script(py.string(), {});
}

// A test over a workspace of the plant project.
class PlantWorkspaceTest : public ::testing::Test {
protected:
    // The refusal's text; the copy and the change list must be exactly as before.
    std::string refusal(const std::function<void()>& call) {
        // Only a ToolError counts as a refusal; another exception leaves this helper and fails the
        // test. If the call returns normally, the failure is recorded and an empty text comes
        // back, so the caller's own comparison still runs.
        const std::string before = ws.result_json();
        const auto changes = ws.changes;
        try {
            call();
        } catch (const ai_builder::ToolError& e) {
            EXPECT_EQ(ws.result_json(), before) << e.what();
            EXPECT_EQ(ws.changes, changes);
            return e.what();
        }
        ADD_FAILURE() << "not refused";
        return {};
    }

    // GoogleTest constructs a new fixture object for each test, so changes to `ws` never carry
    // over to the next one.
    ai_builder::Workspace ws{plant_project()};
};

}  // namespace velquor::ai_builder_test
