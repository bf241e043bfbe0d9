#pragma once
// Pictures of the project's screens for the manual: the values the pictures show and the names
// of the files they are written to.
#include <set>
#include <string>

#include "core/json.h"

namespace velquor::screen_pictures {

// The value a picture shows for a tag record before any live value: null when the record has no
// initial value; text of a STRING tag and stored numbers or flags unchanged; "true"/"false" in
// any case as flags; decimal number text as a double; any other text unchanged.
Json initial_value(const Json& tag);

// A Windows-safe ".png" file name for `name` (text or null), unique within `taken` regardless of
// letter case; the new name is added to `taken` in lower case.
std::string picture_file_name(const Json& name, std::set<std::string>& taken);

}  // namespace velquor::screen_pictures
