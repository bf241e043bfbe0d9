#pragma once
// Per-print copies of a label spec with "{{field}}" placeholders in the elements' `text`
// and `data` filled from one data row.
#include <string>
#include <string_view>

#include "core/json.h"

namespace velquor::label {

// A copy of `spec` whose elements' text and data have their placeholders replaced; the result
// always has an `elements` list. SpecError when `elements` is not a list or an element is not a
// map. The arguments are not changed.
Json fill_spec(const Json& spec, const Json& row);

// `value` with every placeholder whose name is a key of `row` replaced by the text form of that
// value; other placeholders stay as written, inserted values are not scanned again.
std::string substitute(std::string_view value, const Json& row);

}  // namespace velquor::label
