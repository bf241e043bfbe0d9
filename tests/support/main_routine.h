#pragma once
// A test project's logic: the one enabled Main routine, scanned every `scan_ms` (0 keeps the
// project's default scan time).
#include <string>

#include "core/json.h"

namespace velquor::test {

inline void put_main_routine(Json& doc, int scan_ms, const std::string& source, const Json& bindings) {
    doc["logic_engine_enabled"] = true;
    if (scan_ms > 0) doc["logic_scan_ms"] = scan_ms;
    doc["logic_routines"] = Json::array({Json{{"routine_id", 1},
                                              {"name", "Main"},
                                              {"enabled", true},
                                              {"is_main", true},
                                              {"source", source},
                                              {"var_bindings", bindings}}});
}

}  // namespace velquor::test
