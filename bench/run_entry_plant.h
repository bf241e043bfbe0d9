#pragma once
// A realistic large plant as a machine brief: 10,000 I/O points with descriptions and scaling on
// 40 remote I/O devices (Modbus TCP and EtherNet/IP, all on 127.0.0.1), 150 cylinders with both
// feedbacks and timeouts, 400 alarms on inputs, 20 sequences of 10 steps and 30 screens.
#include <cstdint>
#include <string>
#include <vector>

#include "core/json.h"

namespace velquor::bench {

struct PlantSize {
    int points = 10000;
    int devices = 40;
    int actuators = 150;
    int alarms = 400;
    int sequences = 20;
    int steps = 10;
    int screens = 30;
};

// The brief of that plant; device d listens (or does not) on ports[d % ports.size()].
inline Json plant_brief(const PlantSize& size, const std::vector<std::uint16_t>& ports) {
    // Points come in blocks of ten per station: DI DI DI DO DO DI AI AI AO DI.
    const char* kinds[] = {"DI", "DI", "DI", "DO", "DO", "DI", "AI", "AI", "AO", "DI"};
    const auto tag_of = [](int i) { return "Station " + std::to_string(i / 10) + " point " + std::to_string(i % 10); };
    const auto name_of = [](int i) { return "Station_" + std::to_string(i / 10) + "_Point_" + std::to_string(i % 10); };
    Json rows = Json::array();
    for (int i = 0; i < size.points; ++i) {
        const std::string kind = kinds[i % 10];
        Json r{{"kind", kind},
               {"tag", tag_of(i)},
               {"device", "RIO " + std::to_string((i / 10) % size.devices)},
               {"description", "Line " + std::to_string(i / 1000) + ", station " + std::to_string(i / 10) + ": " +
                                   (kind == "DI" ? "proximity sensor" : kind == "DO" ? "valve coil" : "level transmitter")},
               {"address", std::to_string(i / 10 / size.devices * 10 + i % 10)}};
        if (kind == "AI" || kind == "AO")
            r.update(Json{{"units", "mm"}, {"raw_min", 0}, {"raw_max", 27648}, {"eng_min", 0}, {"eng_max", 500}});
        rows.push_back(std::move(r));
    }
    const char* protocols[] = {"Modbus TCP", "EtherNet/IP"};
    Json devices = Json::array();
    for (int d = 0; d < size.devices; ++d)
        devices.push_back(Json{{"name", "RIO " + std::to_string(d)},
                               {"protocol", protocols[d % 2]},
                               {"address", "127.0.0.1"},
                               {"port_unit", std::to_string(ports[static_cast<std::size_t>(d) % ports.size()]) + " / 1"}});
    // Cylinder c drives station c's two outputs and watches its first two inputs.
    Json actuators = Json::array();
    for (int c = 0; c < size.actuators; ++c)
        actuators.push_back(Json{{"name", "Cylinder " + std::to_string(c)},
                                 {"type", "cylinder"},
                                 {"out_a", name_of(c * 10 + 3)},
                                 {"out_b", name_of(c * 10 + 4)},
                                 {"fb_a", name_of(c * 10)},
                                 {"fb_b", name_of(c * 10 + 1)},
                                 {"manual_interlock", "NOT " + name_of(c * 10 + 2)},
                                 {"timeout_s", 5}});
    Json alarms = Json::array();
    const char* priorities[] = {"High", "Med", "Low"};
    for (int a = 0; a < size.alarms; ++a)
        alarms.push_back(Json{{"message", "Station " + std::to_string(a) + " guard open"},
                              {"trigger", "NOT " + name_of(a * 10 + 9)},
                              {"priority", priorities[a % 3]},
                              {"reaction", a % 4 == 0 ? "warning" : "stop immediately"}});
    Json sequences = Json::array();
    for (int s = 0; s < size.sequences; ++s) {
        Json steps = Json::array();
        for (int k = 0; k < size.steps; ++k) {
            const int station = 200 + s * size.steps + k;
            steps.push_back(Json{{"name", "Step " + std::to_string(k)},
                                 {"actions", name_of(station * 10 + 3) + " = TRUE"},
                                 {"transition", name_of(station * 10 + 5)},
                                 {"timeout_s", 30}});
        }
        sequences.push_back(Json{{"name", "Sequence " + std::to_string(s)}, {"steps", std::move(steps)}});
    }
    const char* screen_kinds[] = {"Main", "Man", "Alarms", "Settings", "Trends", "Overview"};
    Json screens = Json::array();
    for (int i = 0; i < size.screens; ++i)
        screens.push_back(Json{{"name", std::string(screen_kinds[i % 6]) + (i < 6 ? "" : " " + std::to_string(i))},
                               {"purpose", "Line " + std::to_string(i)}});
    return Json{{"project", {{"project_name", "Plant"}}},
                {"tags", {{"case_style", "Title_Snake"}}},
                {"io", {{"io_list", std::move(rows)}, {"devices", std::move(devices)}}},
                {"actuators", {{"items", std::move(actuators)}}},
                {"alarms", {{"items", std::move(alarms)}}},
                {"sequences", {{"items", std::move(sequences)}}},
                {"screens", {{"items", std::move(screens)}}}};
}

}  // namespace velquor::bench
