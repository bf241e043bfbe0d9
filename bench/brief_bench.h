#pragma once
// A generated machine brief of plant size: 500 I/O points on 20 devices, 28 sequences, 40 alarms
// and 30 screens in revision 1; revision 2 adds points, a sequence and alarms.
#include <string>

#include "core/json.h"
#include "builder/brief/core.h"

namespace velquor::bench {

// The brief's 20 remote I/O devices, one of three protocols each, all on this machine.
inline Json generated_devices() {
    const char* protocols[] = {"Modbus RTU", "Modbus TCP", "EtherNet/IP"};
    Json devices = Json::array();
    for (int d = 0; d < 20; ++d)
        devices.push_back(Json{{"name", "RIO " + std::to_string(d)}, {"protocol", protocols[d % 3]},
                               {"address", "127.0.0.1"}, {"port_unit", "502 / " + std::to_string(d + 1)}});
    return devices;
}

inline Json generated_brief(int rev) {
    Json rows = Json::array();
    const char* kinds[] = {"DI", "AI", "DO", "AI", "DI", "AO"};
    const int points = rev == 1 ? 500 : 510;
    for (int i = 0; i < points; ++i)
        rows.push_back(Json{{"kind", kinds[i % 6]}, {"tag", "Point " + std::to_string(i)},
                            {"device", "RIO " + std::to_string(i % 20)}});
    const Json devices = generated_devices();
    Json alarms = Json::array();
    for (int a = 0; a < (rev == 1 ? 40 : 45); ++a) alarms.push_back(Json{{"message", "Alarm " + std::to_string(a)}});
    Json seqs = Json::array();
    for (int s = 0; s < (rev == 1 ? 28 : 29); ++s)
        seqs.push_back(Json{{"name", "Seq " + std::to_string(s)}, {"steps", Json::array({Json{{"name", "Run"}}})}});
    Json screens = Json::array();
    const char* screen_kinds[] = {"Main", "Man", "Alarms", "Settings", "Trends", "Overview"};
    for (int i = 0; i < 30; ++i)
        screens.push_back(Json{{"name", std::string(screen_kinds[i % 6]) + (i < 6 ? "" : " " + std::to_string(i))}});
    return Json{{"schema", brief::BRIEF_SCHEMA},
                {"revision", rev},
                {"project", {{"project_name", "Bench"}}},
                {"tags", {{"case_style", "Title_Snake"}}},
                {"io", {{"io_list", rows}, {"devices", devices}}},
                {"alarms", {{"items", alarms}}},
                {"sequences", {{"items", seqs}}},
                {"screens", {{"items", screens}}},
                {"security", {{"enabled", true}, {"groups", Json::array({Json{{"group", "Operator"}}})}}}};
}

}  // namespace velquor::bench
