#pragma once
// The rules the sequence designer and the sequence list apply to sequence records: ids, step
// look-ups, the padding an edited step gets, the six tag names a step owns and which of them may
// go when steps or sequences go, and the texts of the renumber and delete reports. Plain data
// functions without state; any thread may call.
#include <cstdint>
#include <string>
#include <unordered_map>
#include <vector>

#include "core/json.h"

namespace velquor::logic {

// The lowest positive id no sequence has (a record without an integer id counts as 0).
std::int64_t next_sequence_id(const Json& sequences);
// The logic routines by "routine_id" (its JSON text); a later routine wins an id it shares with
// an earlier one, and routines without an id are left out. Views into `logic_routines`.
using RoutinesById = std::unordered_map<std::string, const Json*>;
RoutinesById routines_by_id(const Json& logic_routines);
// The routine of the index that the sequence's "linked_routine_id" names, or null.
const Json* linked_routine(const RoutinesById& routines, const Json& sequence);
// "Sequence" and the id: the name a new sequence is offered.
std::string default_sequence_name(std::int64_t id);
// A new record: "sequence_id", "name", "start_condition" and "steps", in this order.
Json new_sequence_record(std::int64_t id, const std::string& name);
// Another record of `sequences` (not `own` itself) whose name gives the generator the same
// variable prefix, so that both routines would drive one step register in the engine's one
// scope; null when there is none.
const Json* sequence_sharing_prefix(const Json& sequences, const Json& own);

// The first step of the sequence whose "step_number" equals `number`, or null.
Json* find_step(Json& sequence, std::int64_t number);
const Json* find_step(const Json& sequence, std::int64_t number);
// The "step_number" of every step that has an integer one, in list order.
std::vector<std::int64_t> step_numbers(const Json& sequence);

// Makes the step's "transitions" a list of at least `slots` entries, appending {"terms": [],
// "target_step": null}. A value that is no list cannot hold a transition and is replaced; entries
// that are no maps stay where they are.
void pad_transitions(Json& step, std::size_t slots = 2);
// Creates "on_activate", "while_active" and "on_deactivate" as empty lists where they are no lists.
void ensure_action_lists(Json& step);

// The six tag names of a step as the designer names them ("Seq" and "Step<n>" stand in for empty
// names); none for a step with neither a name nor an integer number.
std::vector<std::string> step_auto_tag_names(const Json& sequence, const Json& step);
// The six names of every step, in step order.
std::vector<std::string> sequence_auto_tag_names(const Json& sequence);
// The six entries handed to the tag-adding hook; the time and time-out tags carry the step's
// seconds as whole-number text (DINT), half to even.
Json step_auto_tag_entries(const Json& sequence, const Json& step);
// The whole seconds a DINT time tag holds for `seconds`, half to even (2.5 gives 2).
std::int64_t whole_seconds_value(double seconds);
// The whole-second text a DINT time tag holds for `seconds`: "5" for 5.0, "2" for 2.5.
std::string whole_seconds_text(const Json& seconds);

// The names of `names` that no step of `sequences` still owns: neither derives it nor names it in
// "time_tag" or "timeout_tag". Step and sequence names need not be unique, so two steps may share
// their tags; those stay until the last such step is gone. Order is kept, repeats dropped.
std::vector<std::string> tags_no_longer_used(const std::vector<std::string>& names, const Json& sequences);

// "#10, #30": the distinct numbers, ascending.
std::string step_list_text(std::vector<std::int64_t> numbers);
// "Step #<old> renumbered to #<new>. Updated the transition/timeout target on: #..".
std::string renumber_report(std::int64_t old_number, std::int64_t new_number, const std::vector<std::int64_t>& repointed);
// "step #<n>" for one step, "<count> selected steps" for several.
std::string delete_label(const std::vector<std::int64_t>& numbers);
// The label with its first letter upper-cased, " deleted. Cleared a dangling transition/timeout
// target on: " and the cleared steps.
std::string delete_report(const std::string& label, const std::vector<std::int64_t>& cleared);

}  // namespace velquor::logic
