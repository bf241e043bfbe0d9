#pragma once
// The one kind of value each tag data type fixes, and the conversion of any tag value to it, for
// the places where a value's kind is visible outside: an OPC UA node's data type, the web
// viewer's JSON.
#include <optional>
#include <string_view>

#include "core/json.h"

namespace velquor {

// The kind of value a tag of the data type holds wherever a kind is fixed (an OPC UA node's
// data type, the web viewer's JSON): BOOL a boolean, the whole-number types (SINT, INT, DINT,
// TIME, DATE_TIME) an integer, REAL and LREAL a real, STRING a text. Other types (UDT, none, one
// not known) fix no kind.
enum class TagValueKind { Any, Boolean, Integer, Real, Text };
TagValueKind tag_value_kind(std::string_view data_type);

// The value in the kind of its tag's data type, by the rules of coerce_tag_value, a list element
// by element: a boolean counts as 0 or 1 where a number is needed, a real is truncated toward
// zero for a whole-number type, and a number or boolean becomes its text for STRING, except the
// integer 0, which the untyped sources (the soft PLC, the simulator, the internal store) report
// for a tag never written: a STRING that holds no value is "". A type that fixes no kind takes
// any value but null unchanged. nullopt for no value (null) and, where the type fixes a kind, for
// a map, a list inside a list and what does not convert (a text that is no number, a real that
// is not finite or too large for a whole number).
std::optional<Json> value_in_tag_kind(std::string_view data_type, const Json& value);

}  // namespace velquor
