#pragma once
// Names a brief may give that meet what the build makes or the ST language: generated routine
// names and other items' names for sequences, ST words for I/O points and steps, extra-tag groups
// with blanks, leading digits or generated names. One small machine per case, whose expressions
// use the brief's own names; the names each case's project has.
#include <string>
#include <vector>

#include "core/json.h"

namespace velquor::brief_test {

struct NameCase {
    const char* sequence;  // as the brief names them
    const char* step;
    const char* io;
    const char* group;     // of the extra tag <group>.Run
    // The names the project gives them.
    const char* sequence_is;
    const char* step_is;
    const char* io_is;
    const char* group_is;
};

inline const std::vector<NameCase>& name_cases() {
    static const std::vector<NameCase> cases{
        {"Main", "Exit", "Time", "Pump Group", "Main_2", "_Exit", "_Time", "Pump_Group"},
        {"Alarms", "Time", "Return", "2nd Group", "Alarms_2", "_Time", "_Return", "_2nd_Group"},
        {"Modes", "2nd fill", "Mod", "MAN_CMD", "Modes_2", "_2nd_Fill", "_Mod", "MAN_CMD_2"},
        {"Cycle Start", "Case", "Type", "SEQ_STATUS", "Cycle_Start_2", "_Case", "_Type", "SEQ_STATUS_2"},
        {"Seq Outputs", "Fill", "Var", "Extra", "Seq_Outputs_2", "Fill", "_Var", "Extra"},
        {"Output Program", "Fill", "Array", "STATUS", "Output_Program_2", "Fill", "_Array", "STATUS"},
        {"STARTUP", "Fill", "String", "HMI_CMD", "STARTUP_2", "Fill", "_String", "HMI_CMD"},
        {"If", "Fill", "Real", "Extra", "_If", "Fill", "_Real", "Extra"},
        {"1st fill", "Fill", "Int", "Extra", "_1st_Fill", "Fill", "_Int", "Extra"},
        {"HMI", "Fill", "Bool", "Extra", "HMI_2", "Fill", "_Bool", "Extra"},
        {"RIO", "Fill", "Guard", "Extra", "RIO_2", "Fill", "Guard", "Extra"},
        {"Active Alarm ID", "Fill", "Xor", "Extra", "Active_Alarm_ID_2", "Fill", "_Xor", "Extra"},
        {"Md Auto", "Fill", "Exit", "Extra", "Md_Auto_2", "Fill", "_Exit", "Extra"},
        {"Fill", "Fill", "Guard", "Fill_STEP_REAL", "Fill", "Fill", "Guard", "Fill_STEP_REAL_2"},
        {"Press", "Fill", "Case", "Press_STEP", "Press", "Fill", "_Case", "Press_STEP"},
    };
    return cases;
}

// One case's machine: a part sensor, the named input and an output on a Modbus TCP remote I/O;
// the named sequence starts on "<group>.Run AND INPUTS.Part", its named step switches the output
// on and waits for the named input; a warning alarm reads the input and the step. Every
// expression writes the names as the brief gives them (a group with a blank, which no expression
// can write, by its ST name).
inline Json names_brief(const NameCase& c) {
    const std::string io = c.io, step = c.step, seq = c.sequence;
    const std::string group = std::string(c.group).find(' ') == std::string::npos ? c.group : c.group_is;
    // The step's tag as the brief's own names give it: the sequence's and step's names styled.
    const auto styled = [](const std::string& text) {
        std::string out;
        bool up = true;
        for (char ch : text) {
            if (ch == ' ' || ch == '_') {
                if (!out.empty() && out.back() != '_') out += '_';
                up = true;
                continue;
            }
            out += up && ch >= 'a' && ch <= 'z' ? static_cast<char>(ch - 32) : ch;
            up = false;
        }
        return out;
    };
    // A name with a leading digit is no word of an expression: the brief writes its ST name.
    const std::string own_seq = styled(seq)[0] >= '0' && styled(seq)[0] <= '9' ? std::string(c.sequence_is) : styled(seq);
    Json b = Json::parse(R"({"schema": "velquor.project_brief", "project": {"project_name": "Names"},
        "tags": {"tags": [], "udts": []},
        "io": {"devices": [{"name": "RIO", "protocol": "Modbus TCP", "address": "127.0.0.1", "port_unit": "1502 / 1"}]}})");
    b["io"]["io_list"] = Json::array({Json{{"kind", "DI"}, {"tag", "Part"}, {"device", "RIO"}},
                                      Json{{"kind", "DI"}, {"tag", io}, {"device", "RIO"}},
                                      Json{{"kind", "DO"}, {"tag", "Pump"}, {"device", "RIO"}}});
    b["tags"]["tags"].push_back(Json{{"name", std::string(c.group) + ".Run"}, {"data_type", "BOOL"}});
    b["sequences"] = {{"items", Json::array({Json{
                                    {"name", seq},
                                    {"start_condition", group + ".Run AND INPUTS.Part"},
                                    {"steps", Json::array({Json{{"name", step},
                                                                {"actions", "OUTPUTS.Pump"},
                                                                {"transition", "INPUTS." + io}},
                                                           Json{{"name", "Rest"}, {"time_s", 1}}})}}})}};
    b["alarms"] = {{"items", Json::array({Json{{"message", "Odd"},
                                                {"trigger", "INPUTS." + io + " AND " + own_seq + "_STEP." + styled(step)},
                                                {"reaction", "Warning only"}}})}};
    return b;
}

}  // namespace velquor::brief_test
