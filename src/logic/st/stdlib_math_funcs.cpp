#include "logic/st/stdlib_math_funcs.h"

#include <cmath>
#include <limits>
#include <optional>
#include <string>

#include "core/datetime_value.h"
#include "logic/st/stdlib_clock.h"

namespace velquor::logic {

namespace {

using Args = std::span<const StValue>;

[[noreturn]] void domain_error() { throw StValueError("math domain error"); }
[[noreturn]] void range_error() { throw StValueError("math range error"); }

double real1(Args a) {
    expect_args(a, 1, 1);
    return to_real(a[0]);
}

// ---- Math ----------------------------------------------------------------------------------------

StValue _expt(Args a) {
    expect_args(a, 2, 2);
    const double base = to_real(a[0]);
    const double exponent = to_real(a[1]);
    if (base == 0.0 && exponent < 0.0 && std::isfinite(exponent)) throw StValueError("0.0 cannot be raised to a negative power");
    // No real result; the value kinds have no complex number to give instead.
    if (base < 0.0 && std::isfinite(base) && std::isfinite(exponent) && exponent != std::floor(exponent))
        throw StValueError("negative number cannot be raised to a fractional power");
    const double r = std::pow(base, exponent);
    if (std::isinf(r) && std::isfinite(base) && std::isfinite(exponent)) throw StValueError("Numerical result out of range");
    return StValue(r);
}

StValue _abs(Args a) {
    expect_args(a, 1, 1);
    const StValue& x = a[0];
    switch (x.kind()) {
    case StValue::Kind::Bool: return StValue(x.as_int());
    case StValue::Kind::Int:
        if (x.as_int() == std::numeric_limits<std::int64_t>::min())
            throw StValueError("integer result out of the 64-bit range");
        return StValue(x.as_int() < 0 ? -x.as_int() : x.as_int());
    case StValue::Kind::Real: return StValue(std::fabs(x.as_real()));
    default: throw StTypeError("bad operand type for abs(): '" + std::string(type_name(x)) + "'");
    }
}

// real1 without a throw.
ThrownAs real1_told(Args a, double& x, std::string* why) {
    if (!args_fit(a, 1, 1, why)) return ThrownAs::type_error;
    return try_to_real(a[0], x, why);
}

ThrownAs domain_told(std::string* why) {
    if (why) *why = "math domain error";
    return ThrownAs::value_error;
}

// A function of one real that has no value where `outside` holds.
template <double (*F)(double), bool (*OUTSIDE)(double)>
ThrownAs real_function(Args a, StValue& out, std::string* why) {
    double x = 0.0;
    if (const ThrownAs t = real1_told(a, x, why); t != ThrownAs::nothing) return t;
    if (OUTSIDE(x)) return domain_told(why);
    out = StValue(F(x));
    return ThrownAs::nothing;
}

double sqrt_(double x) { return std::sqrt(x); }
double ln_(double x) { return std::log(x); }
double log_(double x) { return std::log10(x); }
bool negative(double x) { return x < 0.0; }
bool not_positive(double x) { return x <= 0.0; }
bool outside_unit(double x) { return x < -1.0 || x > 1.0; }

StValue _exp(Args a) {
    const double x = real1(a);
    const double r = std::exp(x);
    if (std::isinf(r) && std::isfinite(x)) range_error();
    return StValue(r);
}

StValue _min(Args a) {
    expect_args(a, 2, 2);
    return py_lt(a[1], a[0]) ? a[1] : a[0];
}

StValue _max(Args a) {
    expect_args(a, 2, 2);
    return py_gt(a[1], a[0]) ? a[1] : a[0];
}

StValue _limit(Args a) {
    expect_args(a, 3, 3);
    const StValue& mn = a[0];
    const StValue& val = a[1];
    const StValue& mx = a[2];
    const StValue& m = py_lt(val, mx) ? val : mx;
    return py_gt(m, mn) ? m : mn;
}

StValue _scale(Args a) {
    expect_args(a, 5, 5);
    const double val = to_real(a[0]), in_min = to_real(a[1]), in_max = to_real(a[2]);
    const double out_min = to_real(a[3]), out_max = to_real(a[4]);
    const double span = in_max - in_min;
    if (span == 0.0) throw StValueError("float division by zero");
    return StValue((val - in_min) * (out_max - out_min) / span + out_min);
}

ThrownAs trunc_told(Args a, StValue& out, std::string* why) {
    if (!args_fit(a, 1, 1, why)) return ThrownAs::type_error;
    std::int64_t i = 0;
    if (const ThrownAs t = try_to_int(a[0], i, why); t != ThrownAs::nothing) return t;
    out = StValue(i);
    return ThrownAs::nothing;
}

// sin, cos, tan: an infinite argument is a domain error, NaN passes through.
template <double (*F)(double)>
StValue periodic(Args a) {
    const double x = real1(a);
    if (std::isinf(x)) domain_error();
    return StValue(F(x));
}

double sin_(double x) { return std::sin(x); }
double cos_(double x) { return std::cos(x); }
double tan_(double x) { return std::tan(x); }
double asin_(double x) { return std::asin(x); }
double acos_(double x) { return std::acos(x); }

StValue _atan(Args a) { return StValue(std::atan(real1(a))); }

StValue _atan2(Args a) {
    expect_args(a, 2, 2);
    const double y = to_real(a[0]);
    const double x = to_real(a[1]);
    return StValue(std::atan2(y, x));
}

// ---- Date and time -------------------------------------------------------------------------------

// The value as the date/time services take it; nothing for arrays, structures and instances.
std::optional<Json> scalar_json(const StValue& v) {
    switch (v.kind()) {
    case StValue::Kind::Array:
    case StValue::Kind::Struct:
    case StValue::Kind::Fb: return std::nullopt;
    default: return to_json(v);
    }
}

StValue _now(Args a) {
    expect_args(a, 0, 0);
    return StValue(st_now_ms());
}

StValue _make_dt(Args a) {
    expect_args(a, 3, 7);
    std::int64_t f[7] = {0, 0, 0, 0, 0, 0, 0};
    for (std::size_t i = 0; i < a.size(); ++i) f[i] = to_int(a[i]);
    try {
        return StValue(datetime_value::make(f[0], f[1], f[2], f[3], f[4], f[5], f[6]));
    } catch (const datetime_value::DateTimeError& e) {
        throw StValueError(e.what());
    }
}

StValue _dt_to_string(Args a) {
    expect_args(a, 1, 1);
    const auto j = scalar_json(a[0]);
    return StValue(j ? datetime_value::to_string(*j) : std::string());
}

StValue _string_to_dt(Args a) {
    expect_args(a, 1, 1);
    std::optional<std::int64_t> ms;
    try {
        if (const auto j = scalar_json(a[0])) ms = datetime_value::parse(*j);
        else ms = datetime_value::parse_text(str(a[0]));
    } catch (const datetime_value::DateTimeError& e) {
        throw StValueError(e.what());
    }
    if (!ms) throw StValueError("'" + str(a[0]) + "' is not a date/time");
    return StValue(*ms);
}

template <const char* Field>
StValue dt_field(Args a) {
    expect_args(a, 1, 1);
    if (!scalar_json(a[0])) to_int(a[0]);  // throws: no integer reading
    try {
        return StValue(datetime_value::field(*scalar_json(a[0]), Field));
    } catch (const datetime_value::DateTimeError& e) {
        throw StValueError(e.what());
    }
}

constexpr char YEAR[] = "YEAR";
constexpr char MONTH[] = "MONTH";
constexpr char DAY[] = "DAY";
constexpr char HOUR[] = "HOUR";
constexpr char MINUTE[] = "MINUTE";
constexpr char SECOND[] = "SECOND";
constexpr char WEEKDAY[] = "WEEKDAY";

}  // namespace

constexpr std::array<FunctionEntry, 18> MATH_FUNCS{{
    {"EXPT", &_expt},
    {"ABS", &_abs},
    told_entry<&real_function<sqrt_, negative>>("SQRT"),
    told_entry<&real_function<ln_, not_positive>>("LN"),
    told_entry<&real_function<log_, not_positive>>("LOG"),
    {"EXP", &_exp},
    {"MIN", &_min},
    {"MAX", &_max},
    {"LIMIT", &_limit},
    {"SCALE", &_scale},
    told_entry<&trunc_told>("TRUNC"),
    {"SIN", &periodic<sin_>},
    {"COS", &periodic<cos_>},
    {"TAN", &periodic<tan_>},
    told_entry<&real_function<asin_, outside_unit>>("ASIN"),
    told_entry<&real_function<acos_, outside_unit>>("ACOS"),
    {"ATAN", &_atan},
    {"ATAN2", &_atan2},
}};

constexpr std::array<FunctionEntry, 11> DATETIME_FUNCS{{
    {"NOW", &_now},
    {"MAKE_DT", &_make_dt},
    {"DT_TO_STRING", &_dt_to_string},
    {"STRING_TO_DT", &_string_to_dt},
    {"DT_YEAR", &dt_field<YEAR>},
    {"DT_MONTH", &dt_field<MONTH>},
    {"DT_DAY", &dt_field<DAY>},
    {"DT_HOUR", &dt_field<HOUR>},
    {"DT_MINUTE", &dt_field<MINUTE>},
    {"DT_SECOND", &dt_field<SECOND>},
    {"DT_WEEKDAY", &dt_field<WEEKDAY>},
}};

}  // namespace velquor::logic
