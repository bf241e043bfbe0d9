#pragma once
// Which tags one sequence step's actions and one of its transitions name: the scans the delete
// check and the sequence editors share. Plain functions over the records; any thread may call.
#include <string>
#include <string_view>
#include <vector>

#include "core/json.h"

namespace velquor::logic {

// The tag-like names of free ST text, left to right: identifiers with their ":" device part and
// "." members, each with a literal "[n]" index when `keep_index` (else the index is dropped).
// Quoted texts, comments and typed literals (T#5S, 16#FF) are skipped, as are tokens beginning
// with a digit. Literals and reserved words are not filtered here.
std::vector<std::string> st_name_tokens(std::string_view text, bool keep_index);

// The distinct tags a step's on_activate, while_active and on_deactivate rows name, trimmed, in
// first-seen order: tag1 and tag2 of each row, or the names of its raw_st when that is not blank.
// Blanks, literals and reserved words are left out.
std::vector<std::string> _step_referenced_tags(const Json& step);
// The same over one transition's terms, with raw ST split by the generator's token pattern: an
// indexed name stays one name ("Arr[3]", "Arr[Idx]"); letter case counts.
std::vector<std::string> _transition_referenced_tags(const Json& transition);

}  // namespace velquor::logic
