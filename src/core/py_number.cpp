#include "core/py_number.h"

#include <charconv>
#include <cmath>
#include <limits>
#include <stdexcept>
#include <string_view>
#include <system_error>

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

}  // namespace velquor
