#pragma once
// The Auto Alarms routine: every scan it writes into one Target Tag the ID of the first alarm in
// the list whose conditions hold, or 0. Also the starting alarm lists of a new Alarm Banner: one
// row per configured alarm and one per sequence step time-out. Headless and stateless; no call
// changes its arguments.
#include "core/json.h"
#include "logic/codegen/generated_routine.h"
#include "logic/st/st_name_rules.h"

namespace velquor::auto_alarm_codegen {

// The declared type of the Target Tag when known_tags gives none.
inline constexpr const char* DEFAULT_TARGET_TYPE = "DINT";

// The routine of `config` ({target_tag, alarms: [{id, message, conditions: [{join, type, value,
// onoff}]}]}). Condition tags missing from `known_tags` are BOOL. `taken_locals`: local names
// other routines bind to other tags, numbered around. The first problem throws ValidationError:
// the alarm list, then each alarm in turn, then the Target Tag.
codegen::GeneratedRoutine generate_st(const Json& config, const seqgen::KnownTags& known_tags = {},
                                      const seqgen::NameSet& taken_locals = {});

// What keeps a condition row from being written: for a BOOL Tag row whose value is blank, or a
// name whose first part is a reserved word (AND, Q.Running), which no routine can declare, the
// rest of the sentence "Alarm #N's condition row K ..." ; empty for every other row. The Auto
// Alarms dialog refuses with it before it closes, the generator after.
std::string condition_row_problem(const Json& row);

// One banner row {tag, condition, message, priority "Med", group ""} per complete alarm of
// `config`; incomplete alarms are left out, nothing is refused.
Json default_alarm_entries(const Json& config);

// One banner row per step with a TimeOut of every sequence whose linked routine binds the
// sequence's "<name>_Alarm_ID" variable to a tag; the group is the sequence's name. Nothing is
// refused: what is incomplete is left out.
Json step_timeout_alarm_entries(const Json& sequences, const Json& logic_routines);

}  // namespace velquor::auto_alarm_codegen
