/*
 * Computes the ST math and date/time functions, each as a body that tells its failure by return
 * value. A body checks the argument count, converts the arguments, tests for inputs without a
 * result, and only then stores the result through done(). The tables wrap these bodies with
 * told_entry, which adds the throwing form. real_form() and real_pair_form() give the bare
 * arithmetic behind some bodies, looked up by the body's address, so the value and its failure
 * test must stay the ones the body itself uses.
 */
#include "logic/st/stdlib_math_funcs.h"

#include <cmath>
#include <limits>
#include <optional>
#include <string>

#include "core/datetime_value.h"
#include "logic/st/stdlib_clock.h"
#include "logic/st/stdlib_string_funcs.h"

namespace velquor::logic {

namespace {

using Args = std::span<const StValue>;

constexpr const char* DOMAIN_ERROR = "math domain error";
constexpr const char* RANGE_ERROR = "math range error";

// The one real argument of a function of one real. Inlined with done() into every body: a
// fault-free call then costs its tests and the math alone.
[[gnu::always_inline]] inline ThrownAs real1_told(Args a, double& x, std::string* why) {
    // The count comes first because a[0] exists only once it has passed.
    if (!args_fit(a, 1, 1, why)) return ThrownAs::type_error;
    return try_to_real(a[0], x, why);
}

// Each argument as a real, in order; inlined as real1_told is.
[[gnu::always_inline]] inline ThrownAs reals_told(Args a, double* x, std::string* why) {
    // `x` must have room for every argument, so callers check the count before this. The first
    // argument that fails decides the error, and the later ones are not converted.
    for (std::size_t i = 0; i < a.size(); ++i)
        if (const ThrownAs t = try_to_real(a[i], x[i], why); failed(t)) return t;
    return ThrownAs::nothing;
}

// The bodies here write `out` through this function alone, so a call that fails in one of their
// own tests leaves `out` as it was.
[[gnu::always_inline]] inline ThrownAs done(StValue& out, StValue v) {
    out = std::move(v);
    return ThrownAs::nothing;
}

// ---- Math ----------------------------------------------------------------------------------------

// EXPT's failures, each of the base and the exponent (the last of the power too).
bool negative_power_of_zero(double base, double exponent) { return base == 0.0 && exponent < 0.0 && std::isfinite(exponent); }
// No real result; the value kinds have no complex number to give instead.
bool fractional_power_of_negative(double base, double exponent) {
    // An exponent is fractional where it differs from its floor: 2.5 against 2.0 does, 3.0 does
    // not, so -2.0 to the power 3.0 goes on and gives -8.0.
    return base < 0.0 && std::isfinite(base) && std::isfinite(exponent) && exponent != std::floor(exponent);
}
bool power_out_of_range(double base, double exponent, double power) {
    return std::isinf(power) && std::isfinite(base) && std::isfinite(exponent);
}
double power(double base, double exponent) { return std::pow(base, exponent); }
// All three failures in one test, for callers of the pair form, who need no separate texts. It
// must cover the same cases as expt().
bool power_outside(double base, double exponent, double p) {
    return negative_power_of_zero(base, exponent) || fractional_power_of_negative(base, exponent) ||
           power_out_of_range(base, exponent, p);
}

ThrownAs expt(Args a, StValue& out, std::string* why) {
    if (!args_fit(a, 2, 2, why)) return ThrownAs::type_error;
    double x[2] = {0.0, 0.0};
    if (const ThrownAs t = reals_told(a, x, why); failed(t)) return t;
    const double base = x[0], exponent = x[1];
    // Tested before the power is computed: 0.0 to the power -1.0 comes out infinite, and the range
    // test below would report it with the wrong text.
    if (negative_power_of_zero(base, exponent)) return tell_value_error(why, "0.0 cannot be raised to a negative power");
    if (fractional_power_of_negative(base, exponent))
        return tell_value_error(why, "negative number cannot be raised to a fractional power");
    const double r = power(base, exponent);
    if (power_out_of_range(base, exponent, r)) return tell_value_error(why, "Numerical result out of range");
    return done(out, StValue(r));
}

ThrownAs abs_(Args a, StValue& out, std::string* why) {
    if (!args_fit(a, 1, 1, why)) return ThrownAs::type_error;
    const StValue& x = a[0];
    switch (x.kind()) {
    // A BOOL gives an integer, so TRUE becomes 1.
    case StValue::Kind::Bool: return done(out, StValue(x.as_int()));
    case StValue::Kind::Int:
        // The smallest 64-bit integer has no positive counterpart (the largest is one less in
        // magnitude), and negating it would be signed overflow, which is undefined.
        if (x.as_int() == std::numeric_limits<std::int64_t>::min())
            return tell_value_error(why, "integer result out of the 64-bit range");
        return done(out, StValue(x.as_int() < 0 ? -x.as_int() : x.as_int()));
    case StValue::Kind::Real: return done(out, StValue(std::fabs(x.as_real())));
    default:
        return tell(ThrownAs::type_error, why, [&] { return "bad operand type for abs(): '" + std::string(type_name(x)) + "'"; });
    }
}

// A function of one real that has no value where `outside` holds.
template <double (*F)(double), bool (*OUTSIDE)(double)>
ThrownAs real_function(Args a, StValue& out, std::string* why) {
    double x = 0.0;
    if (const ThrownAs t = real1_told(a, x, why); failed(t)) return t;
    // The domain tests are plain comparisons or isinf, all false for NaN, so a NaN argument gets
    // past them and comes out of F as NaN.
    if (OUTSIDE(x)) [[unlikely]]
        return tell_value_error(why, DOMAIN_ERROR);
    return done(out, StValue(F(x)));
}

// The standard functions are overloaded; these wrappers have one signature each, so they can serve
// as template arguments and as pointers in the forms below.
double sqrt_(double x) { return std::sqrt(x); }
double ln_(double x) { return std::log(x); }
double log_(double x) { return std::log10(x); }
bool negative(double x) { return x < 0.0; }
// Zero is refused too, since its logarithm would be minus infinity.
bool not_positive(double x) { return x <= 0.0; }
bool outside_unit(double x) { return x < -1.0 || x > 1.0; }
bool never(double) { return false; }
double fabs_(double x) { return std::fabs(x); }

ThrownAs exp_(Args a, StValue& out, std::string* why) {
    double x = 0.0;
    if (const ThrownAs t = real1_told(a, x, why); failed(t)) return t;
    const double r = std::exp(x);
    // Overflow shows only in the result: 1000.0 is finite but its exponential is not, so the call
    // fails, while an infinite argument gives infinity. A large negative argument merely
    // underflows to 0.
    if (std::isinf(r) && std::isfinite(x)) return tell_value_error(why, RANGE_ERROR);
    return done(out, StValue(r));
}

ThrownAs min_(Args a, StValue& out, std::string* why) {
    if (!args_fit(a, 2, 2, why)) return ThrownAs::type_error;
    bool lower = false;
    // The second argument wins only when strictly lower, so on a tie the first is returned. The
    // result is the argument itself, with its own kind. max_() settles ties the same way.
    if (const ThrownAs t = try_py_lt(a[1], a[0], lower, why); failed(t)) return t;
    return done(out, lower ? a[1] : a[0]);
}

ThrownAs max_(Args a, StValue& out, std::string* why) {
    if (!args_fit(a, 2, 2, why)) return ThrownAs::type_error;
    bool higher = false;
    if (const ThrownAs t = try_py_gt(a[1], a[0], higher, why); failed(t)) return t;
    return done(out, higher ? a[1] : a[0]);
}

// Takes the lower of value and upper bound, then the higher of that and the lower bound. LIMIT(0,
// 15, 10) goes from 15 to 10 and returns 10. With crossed bounds the lower bound wins: LIMIT(10,
// 5, 0) first gives 0, then 10.
ThrownAs limit(Args a, StValue& out, std::string* why) {
    if (!args_fit(a, 3, 3, why)) return ThrownAs::type_error;
    const StValue& mn = a[0];
    const StValue& val = a[1];
    const StValue& mx = a[2];
    bool below = false, above = false;
    if (const ThrownAs t = try_py_lt(val, mx, below, why); failed(t)) return t;
    const StValue& m = below ? val : mx;
    if (const ThrownAs t = try_py_gt(m, mn, above, why); failed(t)) return t;
    return done(out, above ? m : mn);
}

// Linear mapping without clamping: 5 from the range 0..10 to 0..100 gives 5 * 100 / 10 + 0 = 50,
// and 15 gives 150. A reversed range works as well, as only a span of exactly 0 is refused.
ThrownAs scale(Args a, StValue& out, std::string* why) {
    if (!args_fit(a, 5, 5, why)) return ThrownAs::type_error;
    double x[5] = {};
    if (const ThrownAs t = reals_told(a, x, why); failed(t)) return t;
    const auto [val, in_min, in_max, out_min, out_max] = x;
    const double span = in_max - in_min;
    if (span == 0.0) return tell_value_error(why, "float division by zero");
    return done(out, StValue((val - in_min) * (out_max - out_min) / span + out_min));
}

ThrownAs trunc_told(Args a, StValue& out, std::string* why) {
    if (!args_fit(a, 1, 1, why)) return ThrownAs::type_error;
    std::int64_t i = 0;
    if (const ThrownAs t = try_to_int(a[0], i, why); failed(t)) return t;
    return done(out, StValue(i));
}

double sin_(double x) { return std::sin(x); }
double cos_(double x) { return std::cos(x); }
double tan_(double x) { return std::tan(x); }
double asin_(double x) { return std::asin(x); }
double acos_(double x) { return std::acos(x); }
double atan_(double x) { return std::atan(x); }
// sin, cos, tan: an infinite argument is a domain error, NaN passes through.
bool infinite(double x) { return std::isinf(x); }

double arc_tangent(double y, double x) { return std::atan2(y, x); }
// atan2 has a value for every pair of reals, so no case is outside.
bool never_of_two(double, double, double) { return false; }

ThrownAs atan2_(Args a, StValue& out, std::string* why) {
    if (!args_fit(a, 2, 2, why)) return ThrownAs::type_error;
    double x[2] = {0.0, 0.0};
    if (const ThrownAs t = reals_told(a, x, why); failed(t)) return t;
    // The first argument is y and the second x: ATAN2(1, 0) is a quarter turn, about 1.5708.
    return done(out, StValue(arc_tangent(x[0], x[1])));
}

// ---- Date and time -------------------------------------------------------------------------------

// The value as the date/time services take it; nothing for arrays, structures and instances.
std::optional<Json> scalar_json(const StValue& v) {
    // An empty result tells the caller to choose its own handling: dt_to_string() gives an empty
    // text, string_to_dt() parses the value's text, and dt_field() tries an integer conversion.
    switch (v.kind()) {
    case StValue::Kind::Array:
    case StValue::Kind::Struct:
    case StValue::Kind::Fb: return std::nullopt;
    default: return to_json(v);
    }
}

ThrownAs now(Args a, StValue& out, std::string* why) {
    if (!args_fit(a, 0, 0, why)) return ThrownAs::type_error;
    return done(out, StValue(st_now_ms()));
}

ThrownAs make_dt(Args a, StValue& out, std::string* why) {
    if (!args_fit(a, 3, 7, why)) return ThrownAs::type_error;
    // Fields that are not given stay 0, so a call with three arguments still hands over all seven.
    // The array size must match the largest count accepted above.
    std::int64_t f[7] = {0, 0, 0, 0, 0, 0, 0};
    for (std::size_t i = 0; i < a.size(); ++i)
        if (const ThrownAs t = try_to_int(a[i], f[i], why); failed(t)) return t;
    std::int64_t ms = 0;
    if (!datetime_value::make_told(f, ms, why)) return ThrownAs::value_error;
    return done(out, StValue(ms));
}

ThrownAs dt_to_string(Args a, StValue& out, std::string* why) {
    if (!args_fit(a, 1, 1, why)) return ThrownAs::type_error;
    const auto j = scalar_json(a[0]);
    std::string text = j ? datetime_value::to_string(*j) : std::string();
    VQ_TOLD(text_room_told(text.size(), why));
    return done(out, StValue(std::move(text)));
}

ThrownAs string_to_dt(Args a, StValue& out, std::string* why) {
    if (!args_fit(a, 1, 1, why)) return ThrownAs::type_error;
    std::optional<std::int64_t> ms;
    // Parsing can fail in two ways: parse_told() returns false, having been given `why` for its
    // own text, or it succeeds but leaves `ms` empty, which is reported below with the value
    // quoted.
    if (const auto j = scalar_json(a[0])) {
        if (!datetime_value::parse_told(*j, ms, why)) return ThrownAs::value_error;
    } else {
        ms = datetime_value::parse_text(str(a[0]));
    }
    if (!ms) return tell(ThrownAs::value_error, why, [&] { return "'" + str(a[0]) + "' is not a date/time"; });
    return done(out, StValue(*ms));
}

template <const char* Field>
ThrownAs dt_field(Args a, StValue& out, std::string* why) {
    if (!args_fit(a, 1, 1, why)) return ThrownAs::type_error;
    // Each field name makes its own instance of this body, so every DT_ function has a body of its
    // own while sharing the code.
    std::optional<Json> j = scalar_json(a[0]);
    if (!j) {
        // No integer reading of an array, a structure or an instance: its failure is told.
        std::int64_t i = 0;
        if (const ThrownAs t = try_to_int(a[0], i, why); failed(t)) return t;
        j = Json(i);
    }
    std::int64_t v = 0;
    if (!datetime_value::field_told(*j, Field, v, why)) return ThrownAs::value_error;
    return done(out, StValue(v));
}

// Named arrays because a string literal cannot be a template argument; dt_field needs an object
// with static storage.
constexpr char YEAR[] = "YEAR";
constexpr char MONTH[] = "MONTH";
constexpr char DAY[] = "DAY";
constexpr char HOUR[] = "HOUR";
constexpr char MINUTE[] = "MINUTE";
constexpr char SECOND[] = "SECOND";
constexpr char WEEKDAY[] = "WEEKDAY";

}  // namespace

// The size is written here and in the header, and both must change with the list. With too few
// entries the array would still compile, ending in entries with an empty name and no function.
constexpr std::array<FunctionEntry, 18> MATH_FUNCS{{
    told_entry<&expt>("EXPT"),
    told_entry<&abs_>("ABS"),
    told_entry<&real_function<sqrt_, negative>>("SQRT"),
    told_entry<&real_function<ln_, not_positive>>("LN"),
    told_entry<&real_function<log_, not_positive>>("LOG"),
    told_entry<&exp_>("EXP"),
    told_entry<&min_>("MIN"),
    told_entry<&max_>("MAX"),
    told_entry<&limit>("LIMIT"),
    told_entry<&scale>("SCALE"),
    told_entry<&trunc_told>("TRUNC"),
    told_entry<&real_function<sin_, infinite>>("SIN"),
    told_entry<&real_function<cos_, infinite>>("COS"),
    told_entry<&real_function<tan_, infinite>>("TAN"),
    told_entry<&real_function<asin_, outside_unit>>("ASIN"),
    told_entry<&real_function<acos_, outside_unit>>("ACOS"),
    told_entry<&real_function<atan_, never>>("ATAN"),
    told_entry<&atan2_>("ATAN2"),
}};

// Recognises a function by the address of its body and returns a pointer into a static table, so
// the form never has to be freed. EXP is left out because its failure depends on the result, while
// `outside` sees only the argument. For ABS the caller must heed reals_only: an integer -3 sent
// through fabs_ would become 3.0 instead of 3.
const RealForm* real_form(StTryFunction told) noexcept {
    struct Known {
        StTryFunction told;
        RealForm form;
    };
    static constexpr Known KNOWN[] = {
        {&real_function<sqrt_, negative>, {sqrt_, negative}},  {&real_function<ln_, not_positive>, {ln_, not_positive}},
        {&real_function<log_, not_positive>, {log_, not_positive}}, {&real_function<sin_, infinite>, {sin_, infinite}},
        {&real_function<cos_, infinite>, {cos_, infinite}},    {&real_function<tan_, infinite>, {tan_, infinite}},
        {&real_function<asin_, outside_unit>, {asin_, outside_unit}},
        {&real_function<acos_, outside_unit>, {acos_, outside_unit}}, {&real_function<atan_, never>, {atan_, never}},
        {&abs_, {fabs_, never, true}},
    };
    for (const Known& k : KNOWN)
        if (k.told == told) return &k.form;
    return nullptr;
}

// A caller computes `value` first and passes it to `outside` as the third operand, since overflow
// in EXPT can be seen only in the power itself.
const RealPairForm* real_pair_form(StTryFunction told) noexcept {
    static constexpr RealPairForm POWER{power, power_outside}, ARC_TANGENT{arc_tangent, never_of_two};
    if (told == &expt) return &POWER;
    if (told == &atan2_) return &ARC_TANGENT;
    return nullptr;
}

constexpr std::array<FunctionEntry, 11> DATETIME_FUNCS{{
    told_entry<&now>("NOW"),
    told_entry<&make_dt>("MAKE_DT"),
    told_entry<&dt_to_string>("DT_TO_STRING"),
    told_entry<&string_to_dt>("STRING_TO_DT"),
    told_entry<&dt_field<YEAR>>("DT_YEAR"),
    told_entry<&dt_field<MONTH>>("DT_MONTH"),
    told_entry<&dt_field<DAY>>("DT_DAY"),
    told_entry<&dt_field<HOUR>>("DT_HOUR"),
    told_entry<&dt_field<MINUTE>>("DT_MINUTE"),
    told_entry<&dt_field<SECOND>>("DT_SECOND"),
    told_entry<&dt_field<WEEKDAY>>("DT_WEEKDAY"),
}};

}  // namespace velquor::logic
