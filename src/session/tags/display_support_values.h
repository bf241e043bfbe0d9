#pragma once
// Live tag values as the display widgets and the Run-mode services read them: as numbers, compared
// with a configured target text or with each other, and Python's number texts.
#include <optional>
#include <string>

#include "core/json.h"

namespace velquor {

// A live value as a number: integers and floats as they are, true and false as 1 and 0, a text
// when it holds one decimal number (white space around it, an exponent, inf, infinity and nan in
// any case allowed). nullopt for anything else.
std::optional<double> value_as_number(const Json& value);
// Python's float() of a live value: as value_as_number, and a text may also group its digits
// with single underscores ("1_000"), as the grid view's cells read their tags.
std::optional<double> value_as_py_float(const Json& value);

// Whether a received value matches a configured target. An empty target never matches. When both
// sides have a numeric form they match when equal as doubles (NaN matches nothing); otherwise the
// value's text form ("True", "1.5", the text itself) must equal the target's exactly.
bool value_matches(const Json& value, const Json& target);
// value_matches with both sides read by value_as_py_float.
bool value_matches_py_float(const Json& value, const Json& target);

// Python's == between two tag values: numbers (booleans included) by value, so 1, 1.0 and true are
// equal and NaN differs from itself; other kinds only equal to the same kind and content.
bool values_equal(const Json& a, const Json& b);
// Two record ids (screen, master, popup) by values_equal; a null id matches nothing.
inline bool ids_equal(const Json& a, const Json& b) { return !a.is_null() && !b.is_null() && values_equal(a, b); }

// An operator's entry held to a widget's range: max(lo, min(hi, v)) as Python evaluates it, so a
// NaN entry gives hi and lo wins when it exceeds hi.
inline double clamp_entry(double v, double lo, double hi) {
    const double capped = v < hi ? v : hi;
    return capped > lo ? capped : lo;
}

// Python's "%.{decimals}f" and "%.{decimals}E": correctly rounded from the exact binary value, ties
// to even; nan and the infinities as "nan", "inf", "-inf" (upper case in the E form). decimals is
// held within 0..17, the most digits a double can carry.
std::string format_fixed(double value, long long decimals);
std::string format_scientific(double value, long long decimals);
// The number format_fixed shows, read back: a control that shows a value with `decimals` digits
// writes exactly that (57.4 shown as 57 writes 57, not a fraction a driver would truncate).
// Non-finite values come back unchanged; a negative zero becomes 0.
double rounded_as_shown(double value, long long decimals);

// Python's str(int(x)): the integer part, truncated toward zero, in full decimal digits ("-0.5"
// gives "0"). Non-finite values, which int() refuses, give "inf", "-inf" or "nan".
std::string truncated_integer_text(double value);

}  // namespace velquor
