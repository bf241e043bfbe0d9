#pragma once
// Millimetres to printer dots, the one conversion both label generators use. What each command
// takes of the result is command_limits' business.
#include <cstdint>

#include "core/json.h"

namespace velquor::label {

// (mm x dpi) / 25.4 in double precision, rounded to the nearest integer with ties to even.
// SpecError when the result is not finite or does not fit an integer.
std::int64_t mm_to_dots(double mm, std::int64_t dpi);
// The same for a map value; SpecError naming `what` when it is not a number or its dots do not
// fit an integer.
std::int64_t mm_to_dots(const Json& mm, std::int64_t dpi, const char* what = "mm");

}  // namespace velquor::label
