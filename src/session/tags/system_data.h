#pragma once
// The built-in System Data tags: their records, and the values that need no device (clock fields
// and the free-running flashers). Qt-free so the arithmetic is tested on its own.
#include <cstdint>
#include <string>
#include <unordered_set>

#include "core/json.h"

namespace velquor {

// _Year (two digits) to _Now, in push order, from a local wall-clock DATE_TIME in milliseconds.
Json compute_clock_fields(std::int64_t local_ms);
// The eight 50 % flashers from the UTC wall clock in seconds: true while floor(t * f * 2) is even.
Json compute_flashers(double t);

// The 23 System Data tag records {name, data_type, plc_address "", array_dim 1, description}, in
// their fixed order. Never stored in a project.
const Json& system_data_tags();
// The two operator tags ("System.CurrentUser", "System.CurrentUserGroup"), then the System Data
// tags: the built-in tags that tag pickers offer besides the project's own.
const Json& system_tags();
// The names of `system_tags()`: what the write routing recognises as built in.
const std::unordered_set<std::string>& system_tag_names();

}  // namespace velquor
