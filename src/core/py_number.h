#pragma once
// Number rules of the system, which are Python's: round half to even, repr/str of floats,
// floor division and modulo with the divisor's sign.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace velquor {

// Python's round(x): half to even, result as a double (NaN and infinities unchanged). Python
// returns an int, so a zero result is +0.0 (round(-0.4) is 0, not -0.0).
double py_round(double x);
// Python's round(x, ndigits) for floats, exact as CPython does it (correctly rounded decimal, ties
// to even on the exact binary value: round(2.675, 2) == 2.67). Keeps the sign of zero as Python
// does; throws std::overflow_error("rounded value too large to represent") where Python raises
// OverflowError (round(1.7e308, -308)).
double py_round(double x, int ndigits);
// round(x) converted to an integer; throws std::overflow_error for NaN, infinities and values
// outside int64 (Python raises ValueError/OverflowError there, or would need a big integer).
std::int64_t py_round_to_int(double x);

// repr(x) == str(x) for a Python float: shortest text that reads back the same, "inf", "-inf",
// "nan", exponent form when the decimal exponent is < -4 or >= 16 ("1e+16", "1e-05"), and a
// trailing ".0" for integral values in fixed form.
std::string py_float_repr(double x);
inline std::string py_float_str(double x) { return py_float_repr(x); }
// The same text written to `out`, which must hold at least 32 chars; returns the end, like
// std::to_chars. For writers that format many numbers.
char* py_float_repr_to(double x, char* out);

// Integer // and % as Python: the quotient floors, the remainder takes the divisor's sign.
// Division by zero throws std::domain_error("integer division or modulo by zero"); the one
// overflowing case INT64_MIN // -1 throws std::overflow_error.
std::int64_t py_floordiv(std::int64_t a, std::int64_t b);
std::int64_t py_mod(std::int64_t a, std::int64_t b);
// Float // and %: Python's float_floor_div and float_rem (a zero divisor throws
// std::domain_error("float floor division by zero") / ("float modulo")).
double py_floordiv(double a, double b);
double py_mod(double a, double b);

// Python's float(text): white space around the number (ASCII and Unicode, but not U+001C to
// U+001F), a sign, decimal digits of any script, single underscores between digits, a fraction
// and an exponent, or "inf", "infinity", "nan" in any letter case; "-nan" keeps its sign bit.
// Out of range gives an infinity or zero as in Python. nullopt where Python raises ValueError;
// Utf8Error for text that is not UTF-8.
std::optional<double> py_float_from_text(std::string_view text);
// The same, throwing std::invalid_argument with Python's message
// ("could not convert string to float: '1x'").
double py_float(std::string_view text);

// Python's int(text, base): base 0 or 2 to 36 (0 reads the prefix 0x, 0o, 0b, and refuses
// leading zeros), white space around, a sign, single underscores between digits and after a
// prefix. Throws std::invalid_argument with Python's message ("invalid literal for int() with
// base 10: 'x'", "int() base must be >= 2 and <= 36, or 0") and std::overflow_error for a
// number that Python reads but that is outside the signed 64-bit range.
std::int64_t py_int(std::string_view text, int base = 10);
// int(x) of a float: truncation toward zero. NaN throws std::invalid_argument ("cannot convert
// float NaN to integer"), infinities and values outside the signed 64-bit range
// std::overflow_error.
std::int64_t py_int(double x);
// The decimal text of int(x) for any finite float, however large: 1e20 gives
// "100000000000000000000", -12.9 gives "-12" (a negative value that truncates to zero gives "0").
// NaN throws std::invalid_argument, infinities std::overflow_error, as py_int does.
std::string py_int_text(double x);

// str(i) == repr(i) of an integer.
std::string py_int_str(std::int64_t i);

}  // namespace velquor
