#include "logic/st/system_routines.h"

#include <algorithm>
#include <set>
#include <stdexcept>
#include <string>

namespace velquor {

namespace {

bool has_text(const Json& routine, const char* key, const char* value) {
    const auto it = routine.find(key);
    return it != routine.end() && it->is_string() && it->get_ref<const std::string&>() == value;
}

long long smallest_free_id(const Json& routines) {
    std::set<long long> used;
    for (const Json& r : routines) {
        if (!r.is_object()) continue;
        const auto it = r.find("routine_id");
        // A routine without a whole-number id counts as id 0, which never blocks a positive id.
        if (it != r.end() && it->is_number_integer()) used.insert(it->get<long long>());
    }
    long long id = 1;
    while (used.count(id)) ++id;
    return id;
}

}  // namespace

bool ensure_system_routines(Json& routines) {
    if (!routines.is_array()) throw std::invalid_argument("The routine list is not a list.");
    bool changed = false;
    std::size_t position = 0;
    for (const SystemRoutine& sys : SYSTEM_ROUTINES) {
        bool found = false;
        for (const Json& r : routines)
            if (r.is_object() && has_text(r, "system_role", sys.role)) found = true;
        if (!found) {
            for (Json& r : routines) {
                if (r.is_object() && has_text(r, "name", sys.name)) {
                    r["system_role"] = sys.role;
                    r["is_main"] = false;
                    found = true;
                    changed = true;
                    break;
                }
            }
        }
        if (!found) {
            Json routine = Json::object();
            routine["routine_id"] = smallest_free_id(routines);
            routine["name"] = sys.name;
            routine["is_main"] = false;
            routine["enabled"] = true;
            routine["source"] = std::string(sys.comment) + "\n" + _DEFAULT_ROUTINE_SOURCE;
            routine["var_bindings"] = Json::object();
            routine["system_role"] = sys.role;
            const std::size_t at = std::min(position, routines.size());
            routines.insert(routines.begin() + static_cast<std::ptrdiff_t>(at), std::move(routine));
            changed = true;
        }
        ++position;
    }
    return changed;
}

}  // namespace velquor
