#pragma once
// How Main reaches the other routines: the CALL line a new routine gets, the CALL lines a deleted
// routine leaves behind, and the small list rules every routine, data type and function block
// list shares (Main, the smallest free id).
#include <set>
#include <string>
#include <string_view>

#include "core/json.h"

namespace velquor {

// The first record whose is_main is true, or nullptr.
Json* find_main_routine(Json& routines);

// The smallest positive integer that no record of the list carries under `key`; a record without
// a whole-number value counts as 0.
long long smallest_free_id(const Json& records, std::string_view key);

// The "name" of every record of the list (empty for one without a text name).
std::set<std::string> record_names(const Json& records);

// A new routine record for the list, not yet appended: the smallest free id, the name "Routine"
// and that id, Main when no routine of the list is, enabled, the default source, no bindings.
Json new_routine_record(Json& routines);

// The system role entry's "Runs" text for a record with a known role, "Every scan (Main)" for
// Main, otherwise empty.
std::string routine_runs_text(const Json& routine);

// True when `source` holds a "CALL <name>;" statement (case-sensitive, white space allowed around
// the name, comments not skipped).
bool source_calls_routine(std::string_view source, std::string_view routine_name);

// Appends "CALL <name>;" to Main's source unless there is no Main, the name is Main's or a system
// routine's, or Main already calls it. True when the line was added.
bool add_call_to_main(Json& routines, const std::string& routine_name);

// How many "CALL <name>;" statements outside line comments Main's source holds.
int count_calls_in_main(Json& routines, const std::string& routine_name);

// Removes those statements from Main's source; a line left blank by the removal goes as well.
// Returns the number removed. Used when a routine is deleted, so Main keeps compiling.
int remove_calls_from_main(Json& routines, const std::string& routine_name);

// `source` without the lines that start with a "CALL <name>;" statement: the blanks and tabs
// before it, those after its semicolon and the line end go with it. A call after other text on
// its line, or in another letter case, stays. Used when a generated routine is taken away.
std::string remove_call_lines(std::string_view source, std::string_view routine_name);

// `source` with every "CALL <old_name>;" statement (anywhere, any white space inside) written as
// "CALL <new_name>;". Used when a generated routine is renamed, so Main still reaches it.
std::string rename_calls(std::string_view source, std::string_view old_name, std::string_view new_name);

}  // namespace velquor
