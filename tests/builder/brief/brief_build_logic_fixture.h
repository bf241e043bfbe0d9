#pragma once
// The project builder run up to one of its logic stages, and look-ups in the routines it made.
#include <memory>
#include <string>
#include <vector>

#include "brief_build_fixture.h"

namespace velquor::brief_test {

enum class Upto { tags, io_modes, actuators, sequences, alarms, outputs };

inline std::unique_ptr<brief::ProjectBuilder> logic_to(const Json& b, Upto last) {
    auto pb = built_to(b, 6);
    if (last >= Upto::io_modes) pb->io_mode_routines();
    if (last >= Upto::actuators) pb->actuators_routine();
    if (last >= Upto::sequences) pb->sequence_routines();
    if (last >= Upto::alarms) pb->alarm_routines();
    if (last >= Upto::outputs) pb->output_and_system_routines();
    return pb;
}

inline std::vector<std::string> routine_names(const Json& routines) {
    std::vector<std::string> out;
    for (const Json& r : routines) out.push_back(r["name"].get<std::string>());
    return out;
}

// The routine of that name, or an empty map.
inline Json routine_named(const Json& routines, const std::string& name) {
    for (const Json& r : routines)
        if (r["name"] == name) return r;
    return Json::object();
}

inline std::string source_of(const Json& routines, const std::string& name) {
    const Json r = routine_named(routines, name);
    return r.contains("source") ? r["source"].get<std::string>() : std::string("(no routine ") + name + ")";
}

}  // namespace velquor::brief_test
