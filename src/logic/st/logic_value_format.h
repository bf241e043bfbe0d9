#pragma once
// The one display text of a live logic value, as the live tables show it: engine values
// (scalars, arrays, structures, block instances) and raw tag values alike. One line, no GUI.
#include <string>

#include "core/json.h"
#include "logic/st/st_value.h"

namespace velquor::logic {

// TRUE/FALSE; reals as ".3f" without trailing zeros, or ".3e" below 0.001; the first 8 array
// items then ", … (N total)"; {k=v} for structures; Type(pub=…) for block instances (a user
// block shows no member: "UserFbInstance()"); "None" for no value.
std::string fmt_logic_value(const StValue& v);
// The same rules for a tag value: an object reads as a structure.
std::string fmt_logic_value(const Json& v);
// An engine value as Json that the Json form above shows with the same text: Json keeps no type
// name, so a block instance becomes its display text (its private state left out).
Json to_display_json(const StValue& v);

}  // namespace velquor::logic
