/*
 * Reads, builds and repairs sequence records held as Json, checking the kind of a value before
 * using it, since records may lack keys or hold the wrong type. Tag clean-up runs in a set order:
 * collect a step's or sequence's tag names while the record still exists, remove it, then pass the
 * names and the remaining sequences to the ownership filter. The report texts take the step
 * numbers gathered by a delete or renumber. Nothing is kept between calls; returned pointers refer
 * into the caller's records.
 */
#include "logic/model/sequence_record.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <set>
#include <stdexcept>
#include <unordered_set>

#include "logic/st/routine_calls.h"
#include "logic/model/sequence_step_tags.h"
#include "logic/st/st_name_rules.h"

namespace velquor::logic {

// `own` is told apart by address, not by content, so it must be the element inside `sequences`; a
// copy of it would be reported as sharing the prefix with itself.
const Json* sequence_sharing_prefix(const Json& sequences, const Json& own) {
    if (!sequences.is_array()) return nullptr;
    const std::string prefix = seqgen::_sanitize_name(json_text(own, "name"));
    for (const Json& other : sequences)
        if (&other != &own && seqgen::_sanitize_name(json_text(other, "name")) == prefix) return &other;
    return nullptr;
}

std::int64_t next_sequence_id(const Json& sequences) {
    return static_cast<std::int64_t>(smallest_free_id(sequences, "sequence_id"));
}

std::string default_sequence_name(std::int64_t id) { return "Sequence" + std::to_string(id); }

Json new_sequence_record(std::int64_t id, const std::string& name) {
    Json rec = Json::object();
    rec["sequence_id"] = id;
    rec["name"] = name;
    rec["start_condition"] = Json::array();
    rec["steps"] = Json::array();
    return rec;
}

namespace {

// One body serves the const and the mutable look-up. The result points into the "steps" array, so
// adding or removing steps can leave it dangling.
template <typename J>
J* find_step_in(J& sequence, std::int64_t number) {
    if (!sequence.is_object()) return nullptr;
    const auto it = sequence.find("steps");
    if (it == sequence.end() || !it->is_array()) return nullptr;
    for (auto& step : *it) {
        const Json& n = json_member(step, "step_number");
        // Only integers match: a step stored with the real 10.0 is not found for 10. With
        // duplicate numbers the first in list order wins.
        if (n.is_number_integer() && n.template get<std::int64_t>() == number) return &step;
    }
    return nullptr;
}

Json new_transition() {
    Json t = Json::object();
    t["terms"] = Json::array();
    t["target_step"] = nullptr;
    return t;
}

}  // namespace

Json* find_step(Json& sequence, std::int64_t number) { return find_step_in(sequence, number); }
const Json* find_step(const Json& sequence, std::int64_t number) { return find_step_in(sequence, number); }

std::vector<std::int64_t> step_numbers(const Json& sequence) {
    std::vector<std::int64_t> out;
    const Json& steps = json_member(sequence, "steps");
    if (!steps.is_array()) return out;
    for (const Json& step : steps) {
        const Json& n = json_member(step, "step_number");
        if (n.is_number_integer()) out.push_back(n.get<std::int64_t>());
    }
    return out;
}

void pad_transitions(Json& step, std::size_t slots) {
    if (!step.is_object()) return;
    // Indexing creates a missing key as null, which the next line then turns into a list. Padding
    // only grows: with two slots, one entry gains one more, while three stay three.
    Json& list = step["transitions"];
    if (!list.is_array()) list = Json::array();
    while (list.size() < slots) list.push_back(new_transition());
}

void ensure_action_lists(Json& step) {
    if (!step.is_object()) return;
    for (const char* key : {"on_activate", "while_active", "on_deactivate"}) {
        Json& list = step[key];
        if (!list.is_array()) list = Json::array();
    }
}

// The names come from the current sequence and step names, so after either is renamed this no
// longer yields the old tags.
std::vector<std::string> step_auto_tag_names(const Json& sequence, const Json& step) {
    try {
        const StepTagNames names = sequence_tag_names_for(sequence, step);
        return step_tag_names(names.seq_name, names.step_name);
    } catch (const std::invalid_argument&) {
        return {};  // neither a name nor a number: the step owns no tags
    }
}

// Steps that share a name put the same tags in the list more than once.
std::vector<std::string> sequence_auto_tag_names(const Json& sequence) {
    std::vector<std::string> out;
    const Json& steps = json_member(sequence, "steps");
    if (!steps.is_array()) return out;
    for (const Json& step : steps) {
        if (!step.is_object()) continue;
        const std::vector<std::string> six = step_auto_tag_names(sequence, step);
        out.insert(out.end(), six.begin(), six.end());
    }
    return out;
}

std::int64_t whole_seconds_value(double seconds) {
    // nearbyint rounds half to even in the default rounding mode.
    return std::isfinite(seconds) ? static_cast<std::int64_t>(std::nearbyint(seconds)) : 0;
}

std::string whole_seconds_text(const Json& seconds) {
    if (!seconds.is_number()) return "0";
    // Integers are written directly, without passing through double, so large values keep every
    // digit.
    if (seconds.is_number_integer()) return seconds.dump();
    return std::to_string(whole_seconds_value(seconds.get<double>()));
}

// Unlike the name look-up, this lets std::invalid_argument through, so the step needs a name or an
// integer number. Entries are matched by tag name, not position; a "time_secs" of 2.5 gives the
// time tag "2".
Json step_auto_tag_entries(const Json& sequence, const Json& step) {
    const StepTagNames names = sequence_tag_names_for(sequence, step);
    Json entries = step_tag_entries(names.seq_name, names.step_name);
    const std::string time_tag = step_time_tag(names.seq_name, names.step_name);
    const std::string timeout_tag = step_timeout_tag(names.seq_name, names.step_name);
    for (Json& e : entries) {
        const std::string name = json_text(e, "name");
        if (name == time_tag) e["initial_value"] = whole_seconds_text(json_member(step, "time_secs"));
        else if (name == timeout_tag) e["initial_value"] = whole_seconds_text(json_member(step, "timeout_secs"));
    }
    return entries;
}

// `sequences` must already be without the deleted steps, or their tags still count as owned and
// none is released.
std::vector<std::string> tags_no_longer_used(const std::vector<std::string>& names, const Json& sequences) {
    std::unordered_set<std::string> owned;
    if (sequences.is_array()) {
        for (const Json& seq : sequences) {
            const Json& steps = json_member(seq, "steps");
            if (!steps.is_array()) continue;
            for (const Json& step : steps) {
                if (!step.is_object()) continue;
                for (std::string& n : step_auto_tag_names(seq, step)) owned.insert(std::move(n));
                // A step may name a tag it does not derive, so these count as owned too.
                for (const char* key : {"time_tag", "timeout_tag"}) {
                    const std::string t = json_text(step, key);
                    if (!t.empty()) owned.insert(t);
                }
            }
        }
    }
    std::vector<std::string> out;
    std::unordered_set<std::string> seen;
    // With names A, B, A and B still owned, the result is just A.
    for (const std::string& n : names)
        if (!owned.count(n) && seen.insert(n).second) out.push_back(n);
    return out;
}

// Takes a copy, so sorting leaves the caller's list alone. A step holding two changed references
// occurs twice in the input: 30, 10, 30 becomes "#10, #30".
std::string step_list_text(std::vector<std::int64_t> numbers) {
    std::sort(numbers.begin(), numbers.end());
    numbers.erase(std::unique(numbers.begin(), numbers.end()), numbers.end());
    std::string out;
    for (const std::int64_t n : numbers) {
        if (!out.empty()) out += ", ";
        out += "#" + std::to_string(n);
    }
    return out;
}

std::string renumber_report(std::int64_t old_number, std::int64_t new_number,
                            const std::vector<std::int64_t>& repointed) {
    return "Step #" + std::to_string(old_number) + " renumbered to #" + std::to_string(new_number) +
           ". Updated the transition/timeout target on: " + step_list_text(repointed);
}

std::string delete_label(const std::vector<std::int64_t>& numbers) {
    if (numbers.size() == 1) return "step #" + std::to_string(numbers.front());
    return std::to_string(numbers.size()) + " selected steps";
}

std::string delete_report(const std::string& label, const std::vector<std::int64_t>& cleared) {
    std::string head = label;
    // The cast is needed because toupper is undefined for negative char values. A label starting
    // with a digit, such as "3 selected steps", stays as it is.
    if (!head.empty()) head[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(head[0])));
    return head + " deleted. Cleared a dangling transition/timeout target on: " + step_list_text(cleared);
}

// The index holds pointers, so `logic_routines` must outlive it and stay unchanged while it is
// used.
RoutinesById routines_by_id(const Json& logic_routines) {
    RoutinesById by_id;
    if (!logic_routines.is_array()) return by_id;
    for (const auto& routine : logic_routines) {
        const Json& id = json_member(routine, "routine_id");
        // Keying by JSON text keeps kinds apart: the number 5 and the string "5" are different
        // keys, so a link must store the id in the same kind as the routine does.
        if (!id.is_null()) by_id[id.dump()] = &routine;
    }
    return by_id;
}

const Json* linked_routine(const RoutinesById& routines, const Json& sequence) {
    const Json& linked = json_member(sequence, "linked_routine_id");
    if (linked.is_null()) return nullptr;
    const auto found = routines.find(linked.dump());
    return found == routines.end() ? nullptr : found->second;
}

}  // namespace velquor::logic
