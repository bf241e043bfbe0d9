#include "logic/st/stdlib_string_funcs.h"

#include <charconv>
#include <cmath>
#include <cstdint>
#include <limits>
#include <string_view>
#include <vector>

#include "core/py_number.h"
#include "core/py_text.h"

namespace velquor::logic {

namespace {

using Args = std::span<const StValue>;

// ---- Windows ---------------------------------------------------------------------------------------

std::int64_t sat_add(std::int64_t a, std::int64_t b) {
    std::int64_t r = 0;
    if (!__builtin_add_overflow(a, b, &r)) return r;
    return b > 0 ? std::numeric_limits<std::int64_t>::max() : std::numeric_limits<std::int64_t>::min();
}

std::int64_t sat_sub(std::int64_t a, std::int64_t b) {
    std::int64_t r = 0;
    if (!__builtin_sub_overflow(a, b, &r)) return r;
    return b < 0 ? std::numeric_limits<std::int64_t>::max() : std::numeric_limits<std::int64_t>::min();
}

std::size_t clamp_bound(std::int64_t x, std::size_t n) {
    if (x <= 0) return 0;
    return static_cast<std::uint64_t>(x) >= n ? n : static_cast<std::size_t>(x);
}

[[noreturn]] void not_subscriptable(const StValue& v) {
    throw StTypeError("'" + std::string(type_name(v)) + "' object is not subscriptable");
}

// IN must be a text or an array.
void check_sequence(const StValue& in) {
    if (!in.is_text() && !in.is_array()) not_subscriptable(in);
}

std::size_t sequence_length(const StValue& in) {
    return in.is_text() ? text_length(in) : in.as_array().elements.size();
}

// The window [a, b) of a text or an array, both bounds clamped into 0..N.
StValue window(const StValue& in, std::int64_t a, std::int64_t b) {
    if (in.is_text()) {
        const std::size_t n = text_length(in);
        return StValue(text_window(in, clamp_bound(a, n), clamp_bound(b, n)));
    }
    const auto& elements = in.as_array().elements;
    const std::size_t n = elements.size();
    const std::size_t lo = clamp_bound(a, n), hi = clamp_bound(b, n);
    std::vector<StValue> out;
    if (hi > lo) out.assign(elements.begin() + static_cast<std::ptrdiff_t>(lo), elements.begin() + static_cast<std::ptrdiff_t>(hi));
    return StValue(make_array(std::move(out)));
}

// ---- Line breaks and words ---------------------------------------------------------------------

bool valid_space(std::string_view s, std::size_t pos, std::size_t* len) {
    const auto [cp, n] = utf8_decode(s, pos);
    *len = n;
    return (n > 1 || cp < 0x80) && is_py_whitespace(cp);
}

// ---- Decimal digits of REAL_TO_STRING ----------------------------------------------------------

// digits x 10^exponent, digits without leading zeros ("0" for zero).
struct Decimal {
    bool negative = false;
    std::string digits = "0";
    int exponent = 0;
    bool is_zero() const { return digits == "0"; }
};

std::string strip_zeros(std::string d) {
    const std::size_t nz = d.find_first_not_of('0');
    if (nz == std::string::npos) return "0";
    d.erase(0, nz);
    return d;
}

// A text of real_to_string (finite): "-12.345", "5", "1e-05", "1.1258999e+15".
Decimal parse_decimal(std::string_view s) {
    Decimal d;
    std::size_t i = 0;
    if (i < s.size() && (s[i] == '-' || s[i] == '+')) d.negative = s[i++] == '-';
    std::string digits;
    int frac = 0;
    bool point = false;
    for (; i < s.size() && s[i] != 'e' && s[i] != 'E'; ++i) {
        if (s[i] == '.') {
            point = true;
            continue;
        }
        digits += s[i];
        if (point) ++frac;
    }
    int exp = 0;
    if (i < s.size()) std::from_chars(s.data() + i + 1 + (s[i + 1] == '+' ? 1 : 0), s.data() + s.size(), exp);
    d.digits = strip_zeros(std::move(digits));
    d.exponent = exp - frac;
    return d;
}

// The decimal number that real_to_string writes for v.
Decimal real_to_decimal(double v) { return parse_decimal(real_to_string(v)); }

// d rounded to n decimal places, half away from zero: the coefficient of the result, whose
// exponent is -n.
std::string quantize(const Decimal& d, int n) {
    if (d.exponent >= -n) {
        if (d.is_zero()) return "0";
        return d.digits + std::string(static_cast<std::size_t>(d.exponent + n), '0');
    }
    const auto drop = static_cast<std::size_t>(-n - d.exponent);
    std::string c = d.digits;
    if (c.size() < drop + 1) c.insert(0, drop + 1 - c.size(), '0');
    std::string keep = c.substr(0, c.size() - drop);
    if (c[c.size() - drop] >= '5') {
        std::size_t k = keep.size();
        while (k > 0 && keep[k - 1] == '9') keep[--k] = '0';
        if (k == 0) keep.insert(0, 1, '1');
        else ++keep[k - 1];
    }
    return strip_zeros(std::move(keep));
}

// A coefficient with n decimal places in plain fixed notation; zero has no sign.
std::string fixed_text(bool negative, const std::string& coefficient, int n) {
    std::string c = coefficient;
    if (c.size() < static_cast<std::size_t>(n) + 1) c.insert(0, static_cast<std::size_t>(n) + 1 - c.size(), '0');
    std::string out = negative && coefficient != "0" ? "-" : "";
    out.append(c, 0, c.size() - static_cast<std::size_t>(n));
    if (n > 0) {
        out += '.';
        out.append(c, c.size() - static_cast<std::size_t>(n), std::string::npos);
    }
    return out;
}

std::string non_finite_text(double v) {
    if (std::isnan(v)) return "NaN";
    return v < 0 ? "-INF" : "INF";
}

int clamp_decimals(const StValue& decimals) {
    const std::int64_t n = to_int(decimals);
    return n < 0 ? 0 : (n > 15 ? 15 : static_cast<int>(n));
}

// ---- The functions -------------------------------------------------------------------------------

StValue _len(Args a) {
    expect_args(a, 1, 1);
    const StValue& in = a[0];
    if (in.is_text()) return StValue(static_cast<std::int64_t>(text_length(in)));
    if (in.is_array()) return StValue(static_cast<std::int64_t>(in.as_array().elements.size()));
    if (in.is_struct()) return StValue(static_cast<std::int64_t>(in.as_struct().size()));
    throw StTypeError("object of type '" + std::string(type_name(in)) + "' has no len()");
}

StValue _concat(Args a) {
    expect_args(a, 2, 2);
    if (a[0].is_text() && a[1].is_text()) {
        // Two texts, the usual case: joined without copying either first.
        const std::string& x = a[0].as_text();
        const std::string& y = a[1].as_text();
        std::string out;
        out.reserve(x.size() + y.size());
        out.append(x).append(y);
        return StValue(std::move(out));
    }
    return StValue(str(a[0]) + str(a[1]));
}

StValue _mid(Args a) {
    expect_args(a, 3, 3);
    check_sequence(a[0]);
    const std::int64_t begin = sat_add(to_int(a[1]), -1);
    const std::int64_t length = to_int(a[2]);
    return window(a[0], begin, sat_add(begin, length));
}

StValue _left(Args a) {
    expect_args(a, 2, 2);
    check_sequence(a[0]);
    return window(a[0], 0, to_int(a[1]));
}

StValue _right(Args a) {
    expect_args(a, 2, 2);
    check_sequence(a[0]);
    if (!truthy(a[1])) return StValue("");  // a zero length is not read as a number
    const std::int64_t length = to_int(a[1]);
    const auto n = static_cast<std::int64_t>(sequence_length(a[0]));
    return window(a[0], sat_sub(n, length), n);
}

StValue _find(Args a) {
    expect_args(a, 2, 2);
    if (!a[0].is_text()) throw StTypeError("FIND needs a text to search, not '" + std::string(type_name(a[0])) + "'");
    if (!a[1].is_text()) throw StTypeError("must be str, not " + std::string(type_name(a[1])));
    const std::string& s = a[0].as_text();
    const std::size_t pos = s.find(a[1].as_text());
    if (pos == std::string::npos) return StValue(0);
    return StValue(static_cast<std::int64_t>(text_chars_before(a[0], pos)) + 1);
}

StValue _delete(Args a) {
    expect_args(a, 3, 3);
    check_sequence(a[0]);
    const std::int64_t begin = sat_add(to_int(a[1]), -1);
    const std::int64_t length = to_int(a[2]);
    // A negative length deletes nothing (the two windows would overlap and repeat characters).
    if (length < 0) return a[0];
    const auto n = static_cast<std::int64_t>(sequence_length(a[0]));
    const StValue head = window(a[0], 0, begin);
    const StValue tail = window(a[0], sat_add(begin, length), n);
    if (a[0].is_text()) return StValue(head.as_text() + tail.as_text());
    std::vector<StValue> out = head.as_array().elements;
    out.insert(out.end(), tail.as_array().elements.begin(), tail.as_array().elements.end());
    return StValue(make_array(std::move(out)));
}

StValue _line_value(Args a) {
    expect_args(a, 2, 3);
    const std::string text = str(a[0]);
    const std::string label = str(a[1]);
    const std::size_t found = text.find(label);
    if (found == std::string::npos) return StValue("");
    const std::string_view rest = std::string_view(text).substr(found + label.size());
    std::size_t end = 0;
    while (end < rest.size()) {
        const auto [cp, len] = utf8_decode(rest, end);
        if ((len > 1 || cp < 0x80) && is_py_line_break(cp)) break;
        end += len;
    }
    const std::string_view value = strip_py_whitespace(rest.substr(0, end));
    const std::int64_t index = a.size() > 2 ? to_int(a[2]) : 0;
    if (index <= 0) return StValue(value);
    std::int64_t word = 0;
    std::size_t pos = 0;
    while (pos < value.size()) {
        std::size_t len = 0;
        while (pos < value.size() && valid_space(value, pos, &len)) pos += len;
        if (pos >= value.size()) break;
        const std::size_t start = pos;
        while (pos < value.size() && !valid_space(value, pos, &len)) pos += len;
        if (++word == index) return StValue(value.substr(start, pos - start));
    }
    return StValue("");
}

StValue _int_to_string(Args a) {
    expect_args(a, 1, 1);
    return StValue(std::to_string(to_int(a[0])));
}

StValue _real_to_string(Args a) {
    expect_args(a, 1, 1);
    return StValue(real_to_string(to_real(a[0])));
}

StValue _real_to_string_fix(Args a) {
    expect_args(a, 1, 2);
    const double v = to_real(a[0]);
    if (!std::isfinite(v)) return StValue(non_finite_text(v));
    return StValue(real_to_string_fix(v, a.size() > 1 ? clamp_decimals(a[1]) : 2));
}

StValue _real_to_string_sci(Args a) {
    expect_args(a, 1, 2);
    const double v = to_real(a[0]);
    if (!std::isfinite(v)) return StValue(non_finite_text(v));
    return StValue(real_to_string_sci(v, a.size() > 1 ? clamp_decimals(a[1]) : 2));
}

StValue _bool_to_string(Args a) {
    expect_args(a, 1, 1);
    return StValue(truthy(a[0]) ? "TRUE" : "FALSE");
}

// The text's number, as a real first: "12.7" is 12.
ThrownAs string_to_int(Args a, StValue& out, std::string* why) {
    if (!args_fit(a, 1, 1, why)) return ThrownAs::type_error;
    double d = 0.0;
    if (const ThrownAs t = try_to_real(a[0], d, why); t != ThrownAs::nothing) return t;
    std::int64_t i = 0;
    if (const ThrownAs t = try_to_int(StValue(d), i, why); t != ThrownAs::nothing) return t;
    out = StValue(i);
    return ThrownAs::nothing;
}

ThrownAs string_to_real(Args a, StValue& out, std::string* why) {
    if (!args_fit(a, 1, 1, why)) return ThrownAs::type_error;
    double d = 0.0;
    if (const ThrownAs t = try_to_real(a[0], d, why); t != ThrownAs::nothing) return t;
    out = StValue(d);
    return ThrownAs::nothing;
}

// Significant digits of a number's text: the mantissa's digits without leading and trailing
// zeros (at least 1).
int significant_digits(std::string_view text) {
    std::string digits;
    for (const char c : text) {
        if (c == 'e' || c == 'E') break;
        if (c >= '0' && c <= '9') digits += c;
    }
    const std::size_t first = digits.find_first_not_of('0');
    if (first == std::string::npos) return 1;
    const std::size_t last = digits.find_last_not_of('0');
    return static_cast<int>(last - first + 1);
}

}  // namespace

// ---- REAL text forms -----------------------------------------------------------------------------

std::string real_to_string(double v) {
    if (std::isnan(v)) return "nan";
    if (std::isinf(v)) return v > 0 ? "inf" : "-inf";
    if (v == std::trunc(v) && std::fabs(v) < 1e15) return std::to_string(static_cast<std::int64_t>(v));
    // Halfway between the largest float and 2^128: from here on a float rounds to infinity.
    constexpr double FLOAT_LIMIT = 0x1.ffffffp127;
    if (std::fabs(v) < FLOAT_LIMIT && static_cast<double>(static_cast<float>(v)) == v) {
        // A 32-bit value: the fewest significant digits (at most 9) that give back that float,
        // each candidate rounded to nearest. No text shorter than the float's shortest
        // round-trip form can give it back, so the search starts at that length.
        char buf[48];
        const auto shortest = std::to_chars(buf, buf + sizeof buf, static_cast<float>(v));
        for (int p = significant_digits(std::string_view(buf, static_cast<std::size_t>(shortest.ptr - buf))); p <= 9; ++p) {
            const auto written = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::general, p);
            double back = 0.0;
            std::from_chars(buf, written.ptr, back);
            if (std::fabs(back) >= FLOAT_LIMIT) continue;
            if (static_cast<double>(static_cast<float>(back)) == v) return std::string(buf, written.ptr);
        }
    }
    return py_float_repr(v);
}

std::string real_to_string_fix(double v, int decimals) {
    if (!std::isfinite(v)) return non_finite_text(v);
    const int n = decimals < 0 ? 0 : (decimals > 15 ? 15 : decimals);
    const Decimal d = real_to_decimal(v);
    const std::string coefficient = quantize(d, n);
    if (coefficient.size() > 28) throw StValueError("the result would need more than 28 significant digits");
    return fixed_text(d.negative, coefficient, n);
}

std::string real_to_string_sci(double v, int decimals) {
    if (!std::isfinite(v)) return non_finite_text(v);
    const int n = decimals < 0 ? 0 : (decimals > 15 ? 15 : decimals);
    const Decimal d = real_to_decimal(v);
    int e = 0;
    std::string mantissa = "0";
    if (!d.is_zero()) {
        e = d.exponent + static_cast<int>(d.digits.size()) - 1;
        Decimal m = d;
        m.exponent = d.exponent - e;
        mantissa = quantize(m, n);
        if (mantissa.size() > static_cast<std::size_t>(n) + 1) {  // rounded up to 10
            ++e;
            m.exponent = d.exponent - e;
            mantissa = quantize(m, n);
        }
    }
    std::string out = fixed_text(d.negative, mantissa, n);
    out += 'E';
    out += e < 0 ? '-' : '+';
    const int ae = e < 0 ? -e : e;
    if (ae < 10) out += '0';
    out += std::to_string(ae);
    return out;
}

constexpr std::array<FunctionEntry, 18> STRING_FUNCS{{
    {"LEN", &_len},
    {"CONCAT", &_concat},
    {"MID", &_mid},
    {"LEFT", &_left},
    {"RIGHT", &_right},
    {"FIND", &_find},
    {"DELETE", &_delete},
    {"LINE_VALUE", &_line_value},
    {"SINT_TO_STRING", &_int_to_string},
    {"INT_TO_STRING", &_int_to_string},
    {"DINT_TO_STRING", &_int_to_string},
    {"REAL_TO_STRING", &_real_to_string},
    {"REAL_TO_STRING_FIX", &_real_to_string_fix},
    {"REAL_TO_STRING_SCI", &_real_to_string_sci},
    {"BOOL_TO_STRING", &_bool_to_string},
    told_entry<&string_to_int>("STRING_TO_INT"),
    told_entry<&string_to_int>("STRING_TO_DINT"),
    told_entry<&string_to_real>("STRING_TO_REAL"),
}};

}  // namespace velquor::logic
