#pragma once
// Pairs of sequence names that are prefixes and suffixes of each other, of the names the build
// makes from a sequence (_Settings, _Report, _Step, _Alarm_ID, _Timer ...) and of the generated
// routines and variables, in both orders and in other letter cases. Each pair is one small
// machine with two sequences.
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "builder/brief/core.h"
#include "core/json.h"
#include "core/tag_value.h"

namespace velquor::brief_test {

inline const std::vector<std::pair<std::string, std::string>>& sequence_name_pairs() {
    static const std::vector<std::pair<std::string, std::string>> pairs = [] {
        std::vector<std::pair<std::string, std::string>> out;
        const char* const heads[] = {"Oven", "Filling", "IO Mapping", "Main", "Cycle Edge", "Al Read", "Al In 1",
                                     "Pump 1", "Settings", "Report"};
        const char* const tails[] = {" Settings", " Report", " Step", " Alarm", " Alarm ID", " Timer", " Cmd", " 2",
                                     "_2", " Settings Report", " Report Settings", " Report 2", " Settings Time",
                                     " STEP REAL", " Last Step"};
        for (const char* h : heads)
            for (const char* t : tails) {
                out.emplace_back(h, std::string(h) + t);
                out.emplace_back(std::string(h) + t, h);
                // The tail in front, and the pair in other letter cases.
                out.emplace_back(h, std::string(t + 1) + " " + h);
            }
        for (const char* h : heads) {
            std::string upper(h), lower(h);
            for (char& c : upper) c = static_cast<char>(c >= 'a' && c <= 'z' ? c - 32 : c);
            for (char& c : lower) c = static_cast<char>(c >= 'A' && c <= 'Z' ? c + 32 : c);
            out.emplace_back(h, upper);
            out.emplace_back(lower, std::string(h) + " Report");
            out.emplace_back(upper + " SETTINGS", lower);
        }
        for (const char* odd : {"Io Mapping", "io_mapping", "MAIN", "alarms", "Md auto", "cycle go", "Al Read 1",
                                "al in 1 1", "Cycle Armed 2", "STARTUP"})
            out.emplace_back(odd, std::string(odd) + " Report");
        out.emplace_back("PUMP_1", "Pump_1");
        out.emplace_back("Oven Report", "Oven Report");
        return out;
    }();
    return pairs;
}

// Two sequences of those names on one remote I/O: the first runs the pump until the part
// sensor, the second waits a second.
inline Json two_sequence_brief(const std::string& first, const std::string& second) {
    Json b = Json::parse(R"({"schema": "velquor.project_brief", "project": {"project_name": "Pairs"},
        "tags": {"tags": [], "udts": []},
        "io": {"devices": [{"name": "RIO", "protocol": "Modbus TCP", "address": "127.0.0.1", "port_unit": "1502 / 1"}],
               "io_list": [{"kind": "DI", "tag": "Part", "device": "RIO"}, {"kind": "DO", "tag": "Pump", "device": "RIO"}]}})");
    b["sequences"] = {{"items", Json::array({Json{{"name", first},
                                                  {"start_condition", "INPUTS.Part"},
                                                  {"steps", Json::array({Json{{"name", "Run"},
                                                                              {"actions", "OUTPUTS.Pump"},
                                                                              {"transition", "NOT INPUTS.Part"}}})}},
                                             Json{{"name", second},
                                                  {"steps", Json::array({Json{{"name", "Wait"}, {"time_s", 1}}})}}})}};
    return b;
}

// Briefs whose names differ from another's, or from a generated one, only in letter case: two
// I/O points, two alarms, two steps of one sequence, a tag group beside a generated one, a
// device beside a sequence; and a tag group whose type a sequence's step types take. Each with
// the tags the project must give both.
// Two tags whose names differ only in letter case (an undotted tag of the brief beside another, a
// member of a tag group beside another, or a tag beside an I/O point's own name), of which one,
// both or neither is renamed, and a word that
// names them: written exactly as the first, exactly as the second, or in a third letter case. One
// small machine per word, the word in the machine's start conditions, the first sequence's start
// condition, the second sequence's step action ("<word> := TRUE") and an alarm's trigger.
struct LetterCaseCase {
    const char* what;
    std::string first, second;     // the two tags as the brief writes them
    std::string first_is, second_is;  // the tags the project has for them
    std::string written;
    std::string built;    // the tag every expression is built on; "" where none may be chosen
    std::string refused;  // what the refusal says of the word, where it is refused
    Json brief;
    std::vector<std::string> renames;  // the to-do lines of the renames
};
inline std::vector<LetterCaseCase> letter_case_cases() {
    std::vector<LetterCaseCase> out;
    const struct {
        const char* what;
        const char* first;
        const char* second;
        const char* first_is;
        const char* second_is;
        const char* third;  // the word in neither letter case
    } pairs[] = {
        {"the second renamed", "Run_Ok", "RUN_OK", "Run_Ok", "RUN_OK_2", "run_ok"},
        {"the second renamed, the upper case first", "RUN_OK", "Run_Ok", "RUN_OK", "Run_Ok_2", "run_OK"},
        {"both renamed, as a generated name", "Auto_Run", "AUTO_RUN", "Auto_Run_2", "AUTO_RUN_3", "auto_run"},
        {"members of one tag group, the second renamed", "Line.Run_Ok", "Line.RUN_OK", "Line.Run_Ok", "Line.RUN_OK_2",
         "Line.run_ok"},
        // An I/O point's own name (OUTPUTS.Pump, "Pump") beside a tag of the brief: neither renamed.
        {"neither renamed, an output's name beside a tag", "Pump", "PUMP", "OUTPUTS.Pump", "PUMP", "pump"},
    };
    for (const auto& p : pairs)
        for (int w = 0; w < 3; ++w) {
            LetterCaseCase c{p.what, p.first, p.second, p.first_is, p.second_is, w == 0 ? p.first : w == 1 ? p.second : p.third,
                             w == 0 ? p.first_is : w == 1 ? p.second_is : "", "", Json(), {}};
            const bool io_first = c.first_is == "OUTPUTS.Pump";  // the first is no tag of the brief
            const std::string first_spelling = c.first_is == c.first ? c.first : c.first + " (tag " + c.first_is + ")";
            const std::string second_spelling =
                c.second_is == c.second ? c.second : c.second + " (tag " + c.second_is + ")";
            if (c.built.empty())
                c.refused = c.written + " names more than one tag, in other letter cases: " +
                            (io_first ? second_spelling + ", " + first_spelling
                                                            : first_spelling + ", " + second_spelling) +
                            "; write it in the letter case of the one meant";
            Json b = two_sequence_brief("Fill", "Drain");
            if (!io_first) b["tags"]["tags"].push_back(Json{{"name", p.first}, {"data_type", "BOOL"}});
            b["tags"]["tags"].push_back(Json{{"name", p.second}, {"data_type", "BOOL"}});
            b["control"] = {{"start_conditions", c.written}};
            b["sequences"]["items"][0]["start_condition"] = "INPUTS.Part AND " + c.written;
            b["sequences"]["items"][1]["steps"][0]["actions"] = c.written + " := TRUE";
            b["alarms"] = {{"items", Json::array({Json{{"message", "Flag on"}, {"trigger", c.written}, {"reaction", "Warning only"}}})}};
            c.brief = std::move(b);
            for (const auto& [name, is] : {std::pair{c.first, c.first_is}, std::pair{c.second, c.second_is}})
                if (name != is && !io_first)
                    c.renames.push_back("Tag '" + name + "': " + name + " meets " +
                                        (is == "Auto_Run_2" || is == "AUTO_RUN_3" ? std::string("one the build generates")
                                                                                  : "tag " + c.first) +
                                        " -- named " + is + " instead.");
            out.push_back(std::move(c));
        }
    return out;
}

struct CaseCase {
    const char* what;
    Json brief;
    std::vector<std::string> tags;
    std::vector<std::string> todo = {};  // what the to-do lines say of each rename
    std::vector<std::pair<std::string, std::string>> types = {};  // a tag's data type the brief gave it
};
inline std::vector<CaseCase> case_cases() {
    std::vector<CaseCase> out;
    Json b = two_sequence_brief("Fill", "Drain");
    b["io"]["io_list"].push_back(Json{{"kind", "DI"}, {"tag", "PART"}, {"device", "RIO"}});
    out.push_back({"I/O points", b, {"INPUTS.Part", "INPUTS.RIO_PART"}});
    b = two_sequence_brief("Fill", "Drain");
    b["alarms"] = {{"items", Json::array({Json{{"message", "Door open"}, {"trigger", "INPUTS.Part"}},
                                          Json{{"message", "DOOR OPEN"}, {"trigger", "NOT INPUTS.Part"}}})}};
    out.push_back({"alarms", b, {"ALARMS.Door_Open", "ALARMS.DOOR_OPEN_2"}});
    b = two_sequence_brief("Fill", "Drain");
    b["sequences"]["items"][1]["steps"].push_back(Json{{"name", "WAIT"}, {"time_s", 1}});
    out.push_back({"steps", b, {"Drain_STEP.Wait", "Drain_STEP.WAIT_2"}});
    b = two_sequence_brief("Fill", "Drain");
    b["tags"]["tags"].push_back(Json{{"name", "status.Extra"}, {"data_type", "BOOL"}});
    b["tags"]["tags"].push_back(Json{{"name", "Fill_step.Extra"}, {"data_type", "BOOL"}});
    out.push_back({"tag groups", b, {"status_2.Extra", "Fill_step_2.Extra", "STATUS.Ready"}});
    b = two_sequence_brief("rio", "Io Mapping");
    out.push_back({"a device and a generated routine", b, {"Rio_2.Step", "Io_Mapping_2.Step"}});
    b = two_sequence_brief("Bar Report", "Drain");
    b["tags"]["tags"].push_back(Json{{"name", "Bar_Report_Values.Extra"}, {"data_type", "REAL"}});
    out.push_back({"a tag group of a sequence's step type", b, {"Bar_Report_Values_2.Extra", "Bar_Report.Step"}});

    // The names the build makes of the brief's devices, alarms and recipe parameters.
    for (const char* message : {"RIO comm fail", "RIO COMM FAIL"}) {
        b = two_sequence_brief("Fill", "Drain");
        b["alarms"] = {{"items", Json::array({Json{{"message", message}, {"trigger", "INPUTS.Part"}}})}};
        const std::string m = std::string(message) == "RIO comm fail" ? "RIO_Comm_Fail_2" : "RIO_COMM_FAIL_2";
        out.push_back({"an alarm beside a device's communication alarm", b, {"ALARMS.RIO_Comm_Fail", "ALARMS." + m},
                       {"Alarm '" + std::string(message) + "': ALARMS." + m.substr(0, m.size() - 2) +
                        " meets device RIO's communication alarm -- named ALARMS." + m + " instead."}});
    }
    b = two_sequence_brief("Fill", "Drain");
    b["alarms"] = {{"items", Json::array({Json{{"message", "Door open"}, {"trigger", "INPUTS.Part"}}})}};
    b["recipes"] = {{"enabled", true}, {"params", Json::array({Json{{"name", "Speed"}}})}};
    b["io"]["devices"] = Json::array();
    b["io"]["io_list"] = Json::array();
    std::vector<std::string> tags, todo;
    std::int64_t row = 0;
    for (const char* group : {"Status", "Alarms", "Inputs", "outputs", "RECIPE", "Hmi_Cmd", "Man_cmd", "Seq_Out"}) {
        b["io"]["devices"].push_back(
            Json{{"name", group}, {"protocol", "Modbus TCP"}, {"address", "127.0.0.1"}, {"port_unit", "1502 / 1"}});
        b["io"]["io_list"].push_back(Json{{"kind", "DI"}, {"tag", std::string("Part ") + group}, {"device", group}});
        tags.push_back(std::string(group) + "_2.DI");
        todo.push_back("Device '" + std::string(group) + "' (device list row " + std::to_string(++row) + "): its tags' group " +
                       group + " meets one the build generates -- named " + group + "_2 instead.");
    }
    b["io"]["io_list"].push_back(Json{{"kind", "DO"}, {"tag", "Pump"}, {"device", "Status"}});
    for (const char* t : {"STATUS.Ready", "ALARMS.Door_Open", "RECIPE.Speed", "INPUTS.Part_Status", "OUTPUTS.Pump"})
        tags.push_back(t);
    out.push_back({"devices named as the generated tag groups", b, tags, todo});
    for (const auto& [first, second, second_is] :
         {std::tuple{"RIO", "rio", "rio_2"}, std::tuple{"RIO 1", "RIO-1", "RIO-1_2"}}) {
        b = two_sequence_brief("Fill", "Drain");
        b["io"]["devices"][0]["name"] = first;
        for (Json& r : b["io"]["io_list"]) r["device"] = first;
        b["io"]["devices"].push_back(
            Json{{"name", second}, {"protocol", "Modbus TCP"}, {"address", "127.0.0.1"}, {"port_unit", "1502 / 2"}});
        b["io"]["io_list"].push_back(Json{{"kind", "DI"}, {"tag", "Level"}, {"device", second}});
        const std::string prefix = std::string(second_is) == "RIO-1_2" ? "RIO_1_2" : second_is;
        const std::string first_prefix = std::string(first) == "RIO 1" ? "RIO_1" : first;
        out.push_back({"two devices whose tags' groups meet", b,
                       {first_prefix + ".DO", prefix + ".DI", "ALARMS." + prefix + "_Comm_Fail"},
                       {"Device '" + std::string(second) + "' (device list row 2): its tags' group " +
                        (std::string(second) == "RIO-1" ? "RIO_1" : second) + " meets device " + first + "'s tags -- named " +
                        second_is + " instead."}});
    }
    b = two_sequence_brief("Fill", "Drain");
    b["tags"]["tags"].push_back(Json{{"name", "Auto_Run"}, {"data_type", "DINT"}});
    b["tags"]["tags"].push_back(Json{{"name", "links_ok"}, {"data_type", "BOOL"}});
    b["tags"]["tags"].push_back(Json{{"name", "Al_Stopped"}, {"data_type", "BOOL"}});
    b["sequences"]["items"][1]["steps"][0]["actions"] = "Auto_Run := 7";
    out.push_back({"undotted tags named as generated ones", b, {"Auto_Run_2", "links_ok_2", "Al_Stopped_2"},
                   {"Tag 'Auto_Run': Auto_Run meets one the build generates -- named Auto_Run_2 instead.",
                    "Tag 'links_ok': links_ok meets one the build generates -- named links_ok_2 instead.",
                    "Tag 'Al_Stopped': Al_Stopped meets one the build generates -- named Al_Stopped_2 instead."}});
    // Two tags in two letter cases, both named as a generated one, that start conditions read as
    // written and in neither case: the page reads them as the importer does.
    b = two_sequence_brief("Fill", "Drain");
    b["tags"]["tags"].push_back(Json{{"name", "Auto_Run"}, {"data_type", "BOOL"}});
    b["tags"]["tags"].push_back(Json{{"name", "AUTO_RUN"}, {"data_type", "BOOL"}});
    b["sequences"]["items"][0]["start_condition"] = "INPUTS.Part AND Auto_Run";
    b["sequences"]["items"][1]["start_condition"] = "INPUTS.Part AND auto_run";
    out.push_back({"tags of two letter cases in start conditions", b, {"Auto_Run_2", "AUTO_RUN_3"},
                   {"Tag 'Auto_Run': Auto_Run meets one the build generates -- named Auto_Run_2 instead.",
                    "Tag 'AUTO_RUN': AUTO_RUN meets one the build generates -- named AUTO_RUN_3 instead."}});
    // Every name the build generates, as an undotted tag of the brief and again in lower case, a
    // machine each: both are renamed with their types kept, the second clear of the first's new
    // name too.
    for (const std::string& g : brief::generated_names()) {
        b = two_sequence_brief("Fill", "Drain");
        const std::string lower = lower_ascii(g);
        b["tags"]["tags"].push_back(Json{{"name", g}, {"data_type", "DINT"}});
        b["tags"]["tags"].push_back(Json{{"name", lower}, {"data_type", "REAL"}});
        out.push_back({"undotted tags named as a generated name, in two letter cases", b, {g + "_2", lower + "_3"},
                       {"Tag '" + g + "': " + g + " meets one the build generates -- named " + g + "_2 instead.",
                        "Tag '" + lower + "': " + lower + " meets one the build generates -- named " + lower + "_3 instead."},
                       {{g + "_2", "DINT"}, {lower + "_3", "REAL"}}});
    }
    // The variables a sequence's routine numbers by its steps and overrides.
    b = two_sequence_brief("Fill", "Drain");
    for (const char* name : {"Fill_Desc_S10", "fill_pt_s10", "Drain_Desc_Idle", "DRAIN_DESC_DONE", "Fill_Ovr0_Active"})
        b["tags"]["tags"].push_back(Json{{"name", name}, {"data_type", "INT"}});
    out.push_back({"undotted tags named as a sequence routine's variables", b,
                   {"Fill_Desc_S10_2", "fill_pt_s10_2", "Drain_Desc_Idle_2", "DRAIN_DESC_DONE_2", "Fill_Ovr0_Active_2"},
                   {"Tag 'Fill_Desc_S10': Fill_Desc_S10 meets sequence 1 (Fill) -- named Fill_Desc_S10_2 instead.",
                    "Tag 'DRAIN_DESC_DONE': DRAIN_DESC_DONE meets sequence 2 (Drain) -- named DRAIN_DESC_DONE_2 instead."},
                   {{"fill_pt_s10_2", "INT"}}});
    // Undotted tags of the brief that meet each other in another letter case or one of its tag
    // groups: the later one is renamed, clear of the names the others keep.
    b = two_sequence_brief("Fill", "Drain");
    for (const auto& [name, type] : {std::pair{"Speed", "DINT"}, std::pair{"SPEED", "REAL"}, std::pair{"Speed_2", "BOOL"},
                                     std::pair{"valve", "BOOL"}, std::pair{"Valve.Open", "BOOL"},
                                     std::pair{"Valve_UDT", "DINT"}})
        b["tags"]["tags"].push_back(Json{{"name", name}, {"data_type", type}});
    out.push_back({"undotted tags beside each other and a tag group", b, {"Speed", "Speed_2", "SPEED_3", "valve_2", "Valve.Open", "Valve_UDT_2"},
                   {"Tag 'SPEED': SPEED meets tag Speed -- named SPEED_3 instead.",
                    "Tag 'valve': valve meets tag group Valve -- named valve_2 instead.",
                    "Tag 'Valve_UDT': Valve_UDT meets tag group Valve's type -- named Valve_UDT_2 instead."},
                   {{"Speed", "DINT"}, {"SPEED_3", "REAL"}, {"Speed_2", "BOOL"}}});
    b = two_sequence_brief("Fill", "Drain");
    b["recipes"] = {{"enabled", true}, {"params", Json::array({Json{{"name", "Speed"}}, Json{{"name", "SPEED"}}, Json{{"name", "speed"}}})}};
    out.push_back({"recipe parameters", b, {"RECIPE.Speed", "RECIPE.SPEED_2", "RECIPE.speed_2_2"},
                   {"Recipe parameter 'SPEED': RECIPE.SPEED meets another parameter -- named RECIPE.SPEED_2 instead.",
                    "Recipe parameter 'speed': RECIPE.speed meets another parameter -- named RECIPE.speed_2_2 instead."}});
    for (const LetterCaseCase& c : letter_case_cases())
        out.push_back({c.what, c.brief, {c.first_is, c.second_is}, c.renames});
    return out;
}

}  // namespace velquor::brief_test
