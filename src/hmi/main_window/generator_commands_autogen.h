#pragma once
// What the generator commands' generated routines share: the routine list rules (a new
// generated routine, a free name, the other routines' bindings) and the guard that keeps a
// failing command inside its slot. GUI thread; nothing here keeps a reference into the list.
#include <exception>
#include <optional>
#include <string>
#include <vector>

#include "core/json.h"
#include "hmi/app/crash_report.h"
#include "logic/codegen/generated_routine.h"

namespace velquor::autogen {

// Runs `command`; whatever it throws goes to the failure box instead of through the toolkit.
template <class Command>
void run_guarded(Command&& command) noexcept {
    try {
        command();
    } catch (...) {
        _excepthook(describe_exception(std::current_exception()));
    }
}

// Index of the first routine whose `key` holds a non-empty map or list (or other truthy value).
std::optional<std::size_t> first_marked(const Json& routines, const char* key);
// Index of the first routine whose name is exactly `name`.
std::optional<std::size_t> first_named(const Json& routines, const std::string& name);

// The var_bindings maps of every routine but those at `skip`. The pointers are only good until
// the list changes.
std::vector<const Json*> other_bindings(const Json& routines, const std::vector<std::size_t>& skip = {});

// `wanted`, or `wanted` + "_2", "_3", ... when a routine other than the one at `skip` has that
// name (names compare exactly; a routine without one counts as "").
std::string free_routine_name(const Json& routines, const std::string& wanted, std::optional<std::size_t> skip);

// A new routine {routine_id, name, is_main, enabled, source, var_bindings}: the smallest free id,
// Main when the list has none. Not yet in the list.
Json new_generated_routine(Json& routines, const std::string& name, codegen::GeneratedRoutine routine);

// Main's calls of a generated routine follow its new name, unless Main is that routine or the
// old name is empty or unchanged.
void follow_rename_in_main(Json* main, const Json* renamed, const std::string& old_name, const std::string& new_name);

}  // namespace velquor::autogen
