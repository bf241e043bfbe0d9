#include "core/py_number.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <limits>
#include <stdexcept>
#include <string_view>
#include <system_error>

#include "core/py_text.h"

namespace velquor {

double py_round(double x) {
    if (!std::isfinite(x)) return x;
    // CPython's float.__round__ without ndigits: round half away, then fix the exact halves.
    double r = std::round(x);
    if (std::fabs(x - r) == 0.5) r = 2.0 * std::round(x / 2.0);
    // Python returns an int here, and ints have no negative zero.
    return r + 0.0;
}

namespace {

// Exact decimal expansion of a finite non-negative double: every digit before and after the point.
// A double m * 2^e has exactly max(0, -e) digits after the decimal point, so asking to_chars for
// that many digits involves no rounding at all.
struct ExactDecimal {
    char buf[1500];
    std::string_view integer;   // no sign, at least "0"
    std::string_view fraction;  // exact, may be empty
};

void exact_decimal(double ax, ExactDecimal& out) {
    int e2 = 0;
    std::frexp(ax, &e2);  // ax = f * 2^e2, f in [0.5, 1)
    int lowest_bit = e2 - std::numeric_limits<double>::digits;
    if (lowest_bit < -1074) lowest_bit = -1074;
    const int frac_digits = lowest_bit < 0 ? -lowest_bit : 0;
    auto res = std::to_chars(out.buf, out.buf + sizeof out.buf, ax, std::chars_format::fixed, frac_digits);
    std::string_view text(out.buf, static_cast<std::size_t>(res.ptr - out.buf));
    const auto dot = text.find('.');
    if (dot == std::string_view::npos) {
        out.integer = text;
        out.fraction = {};
    } else {
        out.integer = text.substr(0, dot);
        out.fraction = text.substr(dot + 1);
    }
}

}  // namespace

double py_round(double x, int ndigits) {
    if (!std::isfinite(x) || x == 0.0) return x;
    // CPython's bounds: beyond them x is its own rounding, or rounds to a signed zero.
    constexpr int ndigits_max = static_cast<int>((53 - (-1021)) * 0.30103);
    constexpr int ndigits_min = -static_cast<int>((1024 + 1) * 0.30103);
    if (ndigits > ndigits_max) return x;
    if (ndigits < ndigits_min) return 0.0 * x;

    ExactDecimal dec;
    exact_decimal(std::fabs(x), dec);
    if (ndigits >= 0 && static_cast<std::size_t>(ndigits) >= dec.fraction.size()) return x;

    // All digits in a row; the cut keeps `cut` of them.
    std::string digits;
    digits.reserve(dec.integer.size() + dec.fraction.size());
    digits.append(dec.integer).append(dec.fraction);
    const long cut = static_cast<long>(dec.integer.size()) + ndigits;

    std::string kept;
    if (cut > 0) kept.assign(digits, 0, static_cast<std::size_t>(cut));
    if (cut >= 0) {
        const char next = static_cast<std::size_t>(cut) < digits.size() ? digits[static_cast<std::size_t>(cut)] : '0';
        bool rest_nonzero = false;
        for (std::size_t i = static_cast<std::size_t>(cut) + 1; i < digits.size() && !rest_nonzero; ++i)
            rest_nonzero = digits[i] != '0';
        const bool last_odd = !kept.empty() && ((kept.back() - '0') & 1) != 0;
        // Correctly rounded, ties to even: what _Py_dg_dtoa mode 3 gives.
        if (next > '5' || (next == '5' && (rest_nonzero || last_odd))) {
            std::size_t i = kept.size();
            while (i > 0 && kept[i - 1] == '9') kept[--i] = '0';
            if (i == 0) kept.insert(kept.begin(), '1');
            else ++kept[i - 1];
        }
    }
    // cut < 0: the value is below a tenth of the unit and rounds to zero.

    std::string text = x < 0 ? "-" : "";
    text += kept.empty() ? std::string("0") : kept;
    text += 'e';
    text += std::to_string(-ndigits);
    double rounded = 0.0;
    const auto res = std::from_chars(text.data(), text.data() + text.size(), rounded);
    if (res.ec == std::errc::result_out_of_range)
        throw std::overflow_error("rounded value too large to represent");
    return rounded;
}

std::int64_t py_round_to_int(double x) {
    if (std::isnan(x)) throw std::overflow_error("cannot convert float NaN to integer");
    if (std::isinf(x)) throw std::overflow_error("cannot convert float infinity to integer");
    const double r = py_round(x);
    // [-2^63, 2^63) is exactly the int64 range; both bounds are exact doubles.
    if (!(r >= -9223372036854775808.0 && r < 9223372036854775808.0))
        throw std::overflow_error("rounded value out of the 64-bit integer range");
    return static_cast<std::int64_t>(r);
}

char* py_float_repr_to(double x, char* out) {
    auto put = [&out](std::string_view t) {
        for (char c : t) *out++ = c;
        return out;
    };
    if (std::isnan(x)) return put("nan");
    if (std::isinf(x)) return put(x < 0 ? "-inf" : "inf");

    // Shortest round-trip digits, then Python's layout (format_float_short, repr mode).
    char buf[40];
    const auto res = std::to_chars(buf, buf + sizeof buf, x, std::chars_format::scientific);
    const char* p = buf;
    if (*p == '-') {
        *out++ = '-';
        ++p;
    }
    char digits[24];
    std::size_t nd = 0;
    while (*p != 'e') {
        if (*p != '.') digits[nd++] = *p;
        ++p;
    }
    ++p;  // 'e'
    const bool exp_negative = *p == '-';
    ++p;  // to_chars always writes the exponent's sign
    int exp10 = 0;
    std::from_chars(p, res.ptr, exp10);
    if (exp_negative) exp10 = -exp10;

    const int decpt = exp10 + 1;
    if (exp10 < -4 || exp10 >= 16) {
        *out++ = digits[0];
        if (nd > 1) {
            *out++ = '.';
            for (std::size_t i = 1; i < nd; ++i) *out++ = digits[i];
        }
        *out++ = 'e';
        *out++ = exp_negative ? '-' : '+';
        const int ae = exp_negative ? -exp10 : exp10;
        if (ae < 10) *out++ = '0';
        out = std::to_chars(out, out + 4, ae).ptr;
    } else if (decpt <= 0) {
        *out++ = '0';
        *out++ = '.';
        for (int i = 0; i < -decpt; ++i) *out++ = '0';
        for (std::size_t i = 0; i < nd; ++i) *out++ = digits[i];
    } else if (static_cast<std::size_t>(decpt) >= nd) {
        for (std::size_t i = 0; i < nd; ++i) *out++ = digits[i];
        for (std::size_t i = nd; i < static_cast<std::size_t>(decpt); ++i) *out++ = '0';
        *out++ = '.';
        *out++ = '0';
    } else {
        for (std::size_t i = 0; i < nd; ++i) {
            if (i == static_cast<std::size_t>(decpt)) *out++ = '.';
            *out++ = digits[i];
        }
    }
    return out;
}

std::string py_float_repr(double x) {
    char buf[32];
    return std::string(buf, py_float_repr_to(x, buf));
}

std::int64_t py_floordiv(std::int64_t a, std::int64_t b) {
    if (b == 0) throw std::domain_error("integer division or modulo by zero");
    if (b == -1) {
        if (a == std::numeric_limits<std::int64_t>::min())
            throw std::overflow_error("integer overflow: INT64_MIN // -1 does not fit in 64 bits");
        return -a;
    }
    std::int64_t q = a / b;
    const std::int64_t r = a % b;
    if (r != 0 && ((r < 0) != (b < 0))) --q;
    return q;
}

std::int64_t py_mod(std::int64_t a, std::int64_t b) {
    if (b == 0) throw std::domain_error("integer division or modulo by zero");
    if (b == -1) return 0;  // INT64_MIN % -1 would trap in C++
    std::int64_t r = a % b;
    if (r != 0 && ((r < 0) != (b < 0))) r += b;
    return r;
}

namespace {

// CPython's _float_div_mod.
void float_div_mod(double vx, double wx, double& floordiv, double& mod) {
    mod = std::fmod(vx, wx);
    // fmod is exact, so vx - mod is mathematically a multiple of wx; the division is close to an
    // integer and gets snapped below.
    double div = (vx - mod) / wx;
    if (mod != 0.0) {
        if ((wx < 0) != (mod < 0)) {
            mod += wx;
            div -= 1.0;
        }
    } else {
        mod = std::copysign(0.0, wx);
    }
    if (div != 0.0) {
        floordiv = std::floor(div);
        if (div - floordiv > 0.5) floordiv += 1.0;
    } else {
        floordiv = std::copysign(0.0, vx / wx);
    }
}

}  // namespace

double py_floordiv(double a, double b) {
    if (b == 0.0) throw std::domain_error("float floor division by zero");
    double q = 0.0, m = 0.0;
    float_div_mod(a, b, q, m);
    return q;
}

double py_mod(double a, double b) {
    if (b == 0.0) throw std::domain_error("float modulo");
    // CPython's float_rem.
    double mod = std::fmod(a, b);
    if (mod != 0.0) {
        if ((b < 0) != (mod < 0)) mod += b;
    } else {
        mod = std::copysign(0.0, b);
    }
    return mod;
}


// ---- Numbers from text ----------------------------------------------------------------------

namespace {

// CPython's _PyUnicode_TransformDecimalAndSpaceToASCII: ASCII stays, other white space becomes a
// blank and decimal digits of any script their ASCII digit. Anything else cannot be part of a
// number; it becomes '?', which no grammar accepts.
std::string ascii_number_text(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    std::size_t pos = 0;
    while (pos < text.size()) {
        const char32_t cp = next_utf8(text, pos);
        if (cp < 127) out += static_cast<char>(cp);
        else if (is_py_whitespace(cp)) out += ' ';
        else if (py_char_isdecimal(cp)) out += static_cast<char>('0' + py_char_decimal_value(cp));
        else out += '?';
    }
    return out;
}

// Python's Py_ISSPACE: the white space that float() and int() skip once the text is ASCII.
bool ascii_space(char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }

std::string_view strip_ascii_space(std::string_view s) {
    while (!s.empty() && ascii_space(s.front())) s.remove_prefix(1);
    while (!s.empty() && ascii_space(s.back())) s.remove_suffix(1);
    return s;
}

bool ascii_digit(char c) { return c >= '0' && c <= '9'; }

bool ascii_iequals(std::string_view a, std::string_view lower) {
    if (a.size() != lower.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        char x = a[i];
        if (x >= 'A' && x <= 'Z') x = static_cast<char>(x - 'A' + 'a');
        if (x != lower[i]) return false;
    }
    return true;
}

// CPython's _Py_string_to_number_with_underscores: single underscores only between digits.
std::optional<std::string> without_underscores(std::string_view s) {
    if (s.find('_') == std::string_view::npos) return std::string(s);
    std::string out;
    char prev = '\0';
    for (const char c : s) {
        if (c == '_') {
            if (!ascii_digit(prev)) return std::nullopt;
        } else {
            out += c;
            if (prev == '_' && !ascii_digit(c)) return std::nullopt;
        }
        prev = c;
    }
    if (prev == '_') return std::nullopt;
    return out;
}

// _PyOS_string_to_double on the whole text: [sign] (digits [. digits] | . digits) [e [sign] digits],
// or inf, infinity, nan.
std::optional<double> ascii_float(std::string_view s) {
    bool negative = false;
    std::string_view body = s;
    if (!body.empty() && (body[0] == '+' || body[0] == '-')) {
        negative = body[0] == '-';
        body.remove_prefix(1);
    }
    if (ascii_iequals(body, "inf") || ascii_iequals(body, "infinity"))
        return negative ? -std::numeric_limits<double>::infinity() : std::numeric_limits<double>::infinity();
    if (ascii_iequals(body, "nan"))
        return negative ? -std::numeric_limits<double>::quiet_NaN() : std::numeric_limits<double>::quiet_NaN();

    // Check the grammar first: from_chars accepts forms (hex, "nan(...)") that float() does not.
    std::size_t i = 0, int_digits = 0, frac_digits = 0;
    while (i < body.size() && ascii_digit(body[i])) ++i, ++int_digits;
    if (i < body.size() && body[i] == '.') {
        ++i;
        while (i < body.size() && ascii_digit(body[i])) ++i, ++frac_digits;
    }
    if (int_digits + frac_digits == 0) return std::nullopt;
    const std::size_t mantissa_end = i;
    if (i < body.size() && (body[i] == 'e' || body[i] == 'E')) {
        ++i;
        if (i < body.size() && (body[i] == '+' || body[i] == '-')) ++i;
        std::size_t exp_digits = 0;
        while (i < body.size() && ascii_digit(body[i])) ++i, ++exp_digits;
        if (exp_digits == 0) return std::nullopt;
    }
    if (i != body.size()) return std::nullopt;

    double value = 0.0;
    const auto res = std::from_chars(body.data(), body.data() + body.size(), value, std::chars_format::general);
    if (res.ec == std::errc::result_out_of_range) {
        // Overflow gives an infinity, underflow zero: decide from where the first significant
        // digit sits once the exponent is applied.
        long long exponent = 0;
        if (mantissa_end < body.size()) {
            std::string_view e = body.substr(mantissa_end + 1);
            bool eneg = false;
            if (!e.empty() && (e[0] == '+' || e[0] == '-')) {
                eneg = e[0] == '-';
                e.remove_prefix(1);
            }
            for (const char c : e)
                if (exponent < 100000) exponent = exponent * 10 + (c - '0');
            if (eneg) exponent = -exponent;
        }
        long long position = 0;  // decimal exponent of the first non-zero digit, plus one
        bool found = false;
        long long digit_index = 0;
        for (std::size_t k = 0; k < mantissa_end; ++k) {
            if (body[k] == '.') continue;
            if (body[k] != '0') {
                position = static_cast<long long>(int_digits) - digit_index;
                found = true;
                break;
            }
            ++digit_index;
        }
        value = (found && position + exponent > 0) ? std::numeric_limits<double>::infinity() : 0.0;
    }
    return negative ? -value : value;
}

}  // namespace

std::optional<double> py_float_from_text(std::string_view text) {
    // ASCII text, the usual case, is read in place; other text is first mapped to ASCII.
    std::string mapped;
    std::string_view s = text;
    if (std::any_of(text.begin(), text.end(), [](char c) { return static_cast<unsigned char>(c) >= 0x80; })) {
        mapped = ascii_number_text(text);
        s = mapped;
    }
    s = strip_ascii_space(s);
    if (s.empty()) return std::nullopt;
    if (s.find('_') == std::string_view::npos) return ascii_float(s);
    const auto plain = without_underscores(s);
    if (!plain) return std::nullopt;
    return ascii_float(*plain);
}

double py_float(std::string_view text) {
    if (auto v = py_float_from_text(text)) return *v;
    throw std::invalid_argument("could not convert string to float: " + py_repr_str(text));
}

std::int64_t py_int(std::string_view text, int base) {
    if (base != 0 && (base < 2 || base > 36)) throw std::invalid_argument("int() base must be >= 2 and <= 36, or 0");
    const auto invalid = [&]() -> std::invalid_argument {
        std::string shown = py_repr_str(text);
        return std::invalid_argument("invalid literal for int() with base " + std::to_string(base) + ": " + shown);
    };
    const std::string ascii = ascii_number_text(text);
    std::string_view s = strip_ascii_space(ascii);
    bool negative = false;
    if (!s.empty() && (s[0] == '+' || s[0] == '-')) {
        negative = s[0] == '-';
        s.remove_prefix(1);
    }
    // The prefix of base 0, and the optional prefix of bases 2, 8 and 16.
    int b = base;
    bool prefixed = false;
    if (s.size() >= 2 && s[0] == '0') {
        const char p = static_cast<char>(s[1] | 0x20);
        const int pb = p == 'x' ? 16 : p == 'o' ? 8 : p == 'b' ? 2 : 0;
        if (pb != 0 && (b == 0 || b == pb)) {
            b = pb;
            prefixed = true;
            s.remove_prefix(2);
        }
    }
    if (b == 0) {
        // No prefix: decimal, where only zeros may begin with "0".
        b = 10;
        if (!s.empty() && s[0] == '0') {
            for (const char c : s)
                if (c != '0' && c != '_') throw invalid();
        }
    }
    if (prefixed && !s.empty() && s[0] == '_') s.remove_prefix(1);  // "0x_1f"
    if (s.empty() || s[0] == '_') throw invalid();
    std::uint64_t magnitude = 0;
    bool overflow = false;
    char prev = '\0';
    bool any_digit = false;
    for (const char c : s) {
        if (c == '_') {
            if (prev == '_') throw invalid();
            prev = '_';
            continue;
        }
        int d = 36;
        if (ascii_digit(c)) d = c - '0';
        else if (c >= 'a' && c <= 'z') d = c - 'a' + 10;
        else if (c >= 'A' && c <= 'Z') d = c - 'A' + 10;
        if (d >= b) throw invalid();
        any_digit = true;
        prev = c;
        const auto ub = static_cast<std::uint64_t>(b);
        if (magnitude > (std::numeric_limits<std::uint64_t>::max() - static_cast<std::uint64_t>(d)) / ub)
            overflow = true;
        else
            magnitude = magnitude * ub + static_cast<std::uint64_t>(d);
    }
    if (!any_digit || prev == '_') throw invalid();
    constexpr std::uint64_t max_pos = static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());
    if (overflow || magnitude > max_pos + (negative ? 1 : 0))
        throw std::overflow_error("int() of " + py_repr_str(text) + " is outside the 64-bit integer range");
    if (negative) return magnitude == max_pos + 1 ? std::numeric_limits<std::int64_t>::min() : -static_cast<std::int64_t>(magnitude);
    return static_cast<std::int64_t>(magnitude);
}

std::int64_t py_int(double x) {
    if (std::isnan(x)) throw std::invalid_argument("cannot convert float NaN to integer");
    if (std::isinf(x)) throw std::overflow_error("cannot convert float infinity to integer");
    const double t = std::trunc(x);
    if (!(t >= -9223372036854775808.0 && t < 9223372036854775808.0))
        throw std::overflow_error("int() of " + py_float_repr(x) + " is outside the 64-bit integer range");
    return static_cast<std::int64_t>(t);
}

std::string py_int_str(std::int64_t i) { return std::to_string(i); }

std::string py_int_text(double x) {
    if (std::isnan(x)) throw std::invalid_argument("cannot convert float NaN to integer");
    if (std::isinf(x)) throw std::overflow_error("cannot convert float infinity to integer");
    // A truncated double is an exact integer; fixed notation with no fraction writes every digit
    // of it (up to 309 for the largest), and + 0.0 turns -0.0 into the "0" that int() gives.
    const double t = std::trunc(x) + 0.0;
    char buf[400];
    const auto res = std::to_chars(buf, buf + sizeof buf, t, std::chars_format::fixed, 0);
    return std::string(buf, res.ptr);
}

}  // namespace velquor
