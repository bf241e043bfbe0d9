#pragma once
// The STARTUP and SHUTDOWN routines every project carries, and the source of a new routine.
#include "core/json.h"

namespace velquor {

// Eight lines: the empty VAR and VAR_IN_OUT sections a new routine starts with.
inline constexpr const char* _DEFAULT_ROUTINE_SOURCE = "VAR\n\nEND_VAR\n\nVAR_IN_OUT\n\nEND_VAR\n\n";

struct SystemRoutine {
    const char* role;
    const char* name;
    const char* label;
    const char* comment;
};

inline constexpr SystemRoutine SYSTEM_ROUTINES[] = {
    {"startup", "STARTUP", "Once at Runtime launch",
     "// Runs ONCE when the Runtime starts (Run mode entered),\n"
     "// before the first scan of Main. Use it to initialise tags/variables.\n"},
    {"shutdown", "SHUTDOWN", "Once at Runtime exit",
     "// Runs ONCE when the Runtime exits (Run mode left, Exit Runtime,\n"
     "// Reboot/Shutdown Device). Use it to put outputs in a safe state.\n"},
};

// Gives the routine list its system routines: a routine that already has the role is kept, one
// with the routine's name is adopted, otherwise a new routine is inserted at the role's position
// (STARTUP first, SHUTDOWN second) with the smallest free positive id. Elements that are not maps
// are left alone. Returns true when the list changed. std::invalid_argument when it is no list.
bool ensure_system_routines(Json& routines);

}  // namespace velquor
