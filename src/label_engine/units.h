#pragma once
// Millimetres to printer dots, the one conversion both label generators use.
#include <cstdint>

#include "core/json.h"

namespace velquor::label {

// The most dots a position or size on a label may take: ZPL's label width (^PW) and length (^LL)
// stop at 32000, and no label printer prints past that.
inline constexpr std::int64_t MAX_LABEL_DOTS = 32000;
// The longest label side written in millimetres (TSPL's SIZE, GAP and OFFSET): 32000 dots at the
// lowest resolution label printers have (152 dpi), about 5.3 m.
inline constexpr double MAX_LABEL_MM = 5000;

// (mm x dpi) / 25.4 in double precision, rounded to the nearest integer with ties to even.
// SpecError when the result is not finite or does not fit an integer.
std::int64_t mm_to_dots(double mm, std::int64_t dpi);
// The same for a map value; SpecError naming `what` when it is not a number, or when the dots are
// past MAX_LABEL_DOTS either way.
std::int64_t mm_to_dots(const Json& mm, std::int64_t dpi, const char* what = "mm");
// SpecError naming `what` when the millimetres `mm` are past MAX_LABEL_MM either way.
void check_label_mm(double mm, const char* what);

}  // namespace velquor::label
