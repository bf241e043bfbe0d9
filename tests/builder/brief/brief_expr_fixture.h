#pragma once
// The brief of the expression tests: the fixture brief with the points, tags and actuators the
// language tables name, and the one tag context those tables share.
#include <string>

#include "brief_fixture.h"
#include "builder/brief/core.h"
#include "builder/brief/expr.h"

namespace velquor::brief_test {

// Beside the fixture brief's own names: inputs A, B, C, Part_Present, Clamp_Closed and Door;
// outputs Pump_Run, Clamp_Close, Clamp_Open and Door (so "Door" is in two groups); the REAL
// output Speed_SP; the INT tag L; actuator Clamp (Output A Clamp_Close, Feedback A
// Clamp_Closed, Output B Clamp_Open, no Feedback B) and actuator Gate whose cells name no point.
inline Json language_brief() {
    Json brief = brief::load_brief(fixture_folder());
    Json& rows = brief["io"]["io_list"];
    const char* rows_of[][2] = {{"DI", "A"},           {"DI", "b"},           {"DI", "C"},
                                {"DI", "Part_Present"}, {"DI", "Clamp_Closed"}, {"DI", "Door"},
                                {"DO", "Pump_Run"},    {"DO", "Clamp_Close"}, {"DO", "Clamp_Open"},
                                {"DO", "Door"},        {"AO", "Speed_SP"}};
    for (const auto& [kind, tag] : rows_of) rows.push_back(Json{{"kind", kind}, {"tag", tag}, {"device", "RIO 3"}});
    brief["tags"]["tags"].push_back(Json{{"name", "L"}, {"data_type", "INT"}});
    brief["actuators"]["items"].push_back(
        Json{{"name", "Clamp"}, {"out_a", "Clamp_Close"}, {"fb_a", "Clamp_Closed"}, {"out_b", "Clamp_Open"}});
    brief["actuators"]["items"].push_back(Json{{"name", "Gate"}, {"out_a", "Gate coil K3"}, {"fb_a", "Gate switch"}});
    return brief;
}

inline const brief::TagContext& language_context() {
    static const brief::TagContext ctx = brief::build_context(language_brief());
    return ctx;
}

}  // namespace velquor::brief_test
