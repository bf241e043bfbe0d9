#pragma once
// The six project tags every sequence step owns, named "<sequence><group suffix>.<step>", and how
// their names follow a renamed step. Plain text functions without state; any thread may call.
#include <array>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/json.h"

namespace velquor::logic {

struct StepTagGroup {
    std::string_view name_template;  // "{seq}" stands for the sequence name
    std::string_view data_type;
};

// Min and max settings, report value and status, time and maximum time, in creation order.
inline constexpr std::array<StepTagGroup, 6> STEP_TAG_GROUPS{{{"{seq}_Settings_Min", "REAL"},
                                                              {"{seq}_Settings_Max", "REAL"},
                                                              {"{seq}_Report_Values", "REAL"},
                                                              {"{seq}_Report_Status", "DINT"},
                                                              {"{seq}_Settings_Time", "DINT"},
                                                              {"{seq}_Settings_Time_Max", "DINT"}}};
inline constexpr std::string_view TIME_GROUP = "{seq}_Settings_Time";
inline constexpr std::string_view TIMEOUT_GROUP = "{seq}_Settings_Time_Max";
inline constexpr std::string_view TIME_SUFFIX = "_Settings_Time";
// Each group's template after the placeholder, with its data type, in table order.
const std::array<std::pair<std::string_view, std::string_view>, 6>& group_suffixes();

// The names are put together verbatim: nothing is trimmed, replaced or checked.
// {"name": ..., "data_type": ...} for the six tags, in table order.
Json step_tag_entries(std::string_view seq_name, std::string_view step_name);
std::vector<std::string> step_tag_names(std::string_view seq_name, std::string_view step_name);
std::string step_min_tag(std::string_view seq_name, std::string_view step_name);
std::string step_max_tag(std::string_view seq_name, std::string_view step_name);
std::string step_time_tag(std::string_view seq_name, std::string_view step_name);
std::string step_timeout_tag(std::string_view seq_name, std::string_view step_name);

// Old -> new name of the six tags when the step `old_step_name` becomes `new_step_name`, keeping
// whatever precedes "_Settings_Time.<old step>" in the step's stored time tag (the sequence name
// when the tags were made, and any old device prefix). Empty when the old step name is empty or
// the time tag does not end that way (exact case).
std::vector<std::pair<std::string, std::string>> rename_step_tag_names(std::string_view old_time_tag,
                                                                       std::string_view old_step_name,
                                                                       std::string_view new_step_name);

// The step part of the step tags' names for a step called `name`: the name as stored, or
// "Step<step_number>" when it is empty or only blanks; empty when such a step has no integer
// `step_number`. Creating the tags and renaming them follow this one rule, so a rename finds
// the tags that were made.
std::string step_tag_step_name(std::string_view name, const Json& step_number);

// The names the designer gives the step tags: the sequence's "name", "Seq" when it is absent or
// empty, and the step's name by step_tag_step_name. Every creator of
// step tags takes its names from here, so they always name the same tags.
struct StepTagNames {
    std::string seq_name;
    std::string step_name;
};
StepTagNames sequence_tag_names_for(const Json& sequence, const Json& step);

}  // namespace velquor::logic
