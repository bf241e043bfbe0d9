/*
 * Converts millimetres to whole printer dots, with a plain overload that does the arithmetic and a
 * map-value overload that adds the field name to its errors.
 */
#include "label_engine/units.h"

#include <cmath>
#include <string>

#include "core/py_number.h"
#include "label_engine/label_errors.h"
#include "label_engine/spec_values.h"

namespace velquor::label {

std::int64_t mm_to_dots(double mm, std::int64_t dpi) {
    // For example 15 mm at 203 dpi is 119.88, so 120 dots.
    const double dots = mm * static_cast<double>(dpi) / 25.4;
    if (!std::isfinite(dots)) throw SpecError("cannot convert " + text_form(Json(mm)) + " mm to dots");
    const double r = py_round(dots);
    // Keeps the cast below defined: 9.2e18 is just under 2^63.
    if (std::fabs(r) >= 9.2e18) throw SpecError("cannot convert " + text_form(Json(mm)) + " mm to dots");
    return static_cast<std::int64_t>(r);
}

std::int64_t mm_to_dots(const Json& mm, std::int64_t dpi, const char* what) {
    const double v = number_value(mm, what);
    // number_value stays outside the try, so its own message for a non-number passes through
    // unchanged.
    try {
        return mm_to_dots(v, dpi);
    } catch (const SpecError&) {
        throw SpecError("'" + std::string(what) + "' is past what a label printer prints: " + text_form(mm) +
                        " mm at " + std::to_string(dpi) + " dpi");
    }
}

}  // namespace velquor::label
