#pragma once
// Math and date/time functions of ST. Angles are in radians; real arguments and results follow
// IEEE double precision, and a domain or range error fails the call. DT values are DATE_TIME
// milliseconds (core/datetime_value.h), so DT - DT is a TIME and DT + TIME a DT by plain
// integer arithmetic.
#include <array>

#include "logic/st/stdlib_functions.h"

namespace velquor::logic {

// EXPT, ABS, SQRT, LN, LOG, EXP, MIN, MAX, LIMIT, SCALE, TRUNC, SIN, COS, TAN, ASIN, ACOS, ATAN,
// ATAN2.
extern const std::array<FunctionEntry, 18> MATH_FUNCS;

// A function of one real with no value outside its domain (SQRT, LN, LOG, SIN, COS, TAN, ASIN,
// ACOS, ATAN), as its body computes it: `value` of a number where `outside` does not hold, which
// a caller may work out without the call; the call itself tells every other case. ABS has such a
// form for a real argument alone (of an integer it gives an integer).
struct RealForm {
    double (*value)(double);
    bool (*outside)(double);
    bool reals_only = false;
};
// The form of the function whose body is `told`, or nullptr for any other function.
const RealForm* real_form(StTryFunction told) noexcept;

// A function of two reals (EXPT, ATAN2), as its body computes it of two numbers: `value`, where
// `outside` does not hold of them and that value; the call itself tells every other case.
struct RealPairForm {
    double (*value)(double, double);
    bool (*outside)(double, double, double);
};
// The form of the function whose body is `told`, or nullptr for any other function.
const RealPairForm* real_pair_form(StTryFunction told) noexcept;

// NOW, MAKE_DT, DT_TO_STRING, STRING_TO_DT, DT_YEAR, DT_MONTH, DT_DAY, DT_HOUR, DT_MINUTE,
// DT_SECOND, DT_WEEKDAY. NOW gives the virtual time on a thread with a VirtualClock.
extern const std::array<FunctionEntry, 11> DATETIME_FUNCS;

}  // namespace velquor::logic
