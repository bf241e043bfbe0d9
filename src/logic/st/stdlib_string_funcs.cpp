#include "logic/st/stdlib_string_funcs.h"

#include <algorithm>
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

[[gnu::always_inline]] inline ThrownAs done(StValue& out, StValue v) {
    out = std::move(v);
    return ThrownAs::nothing;
}

// A text result, once it is known to fit beside every text alive.
ThrownAs text_done(StValue& out, std::string&& text, std::string* why) {
    VQ_TOLD(text_room_told(text.size(), why));
    out = StValue(std::move(text));
    return ThrownAs::nothing;
}

ThrownAs text_done(StValue& out, std::string_view text, std::string* why) {
    VQ_TOLD(text_room_told(text.size(), why));
    out = StValue(text);
    return ThrownAs::nothing;
}

// IN must be a text or an array.
ThrownAs sequence_told(const StValue& in, std::string* why) {
    if (in.is_text() || in.is_array()) return ThrownAs::nothing;
    return tell(ThrownAs::type_error, why, [&] { return "'" + std::string(type_name(in)) + "' object is not subscriptable"; });
}

// Each of the arguments from `first` on as an integer, in order.
ThrownAs ints_told(Args a, std::size_t first, std::int64_t* x, std::string* why) {
    for (std::size_t i = first; i < a.size(); ++i)
        if (const ThrownAs t = try_to_int(a[i], x[i - first], why); failed(t)) return t;
    return ThrownAs::nothing;
}

std::size_t sequence_length(const StValue& in) {
    return in.is_text() ? text_length(in) : in.as_array().elements.size();
}

// The window [a, b) of a text or an array, both bounds clamped into 0..N.
StValue window(const StValue& in, std::int64_t a, std::int64_t b) {
    if (in.is_text()) {
        const std::size_t n = text_length(in);
        StValue part(text_window(in, clamp_bound(a, n), clamp_bound(b, n)));
        if (text_ascii(in)) mark_text_ascii(part);
        return part;
    }
    const auto& elements = in.as_array().elements;
    const std::size_t n = elements.size();
    const std::size_t lo = clamp_bound(a, n), hi = clamp_bound(b, n);
    std::vector<StValue> out;
    if (hi > lo) out.assign(elements.begin() + static_cast<std::ptrdiff_t>(lo), elements.begin() + static_cast<std::ptrdiff_t>(hi));
    return StValue(make_array(std::move(out)));
}

// The window as a result: a text one once it fits beside every text alive.
ThrownAs window_told(const StValue& in, std::int64_t a, std::int64_t b, StValue& out, std::string* why) {
    if (!in.is_text()) return done(out, window(in, a, b));
    const std::size_t n = text_length(in);
    VQ_TOLD(text_done(out, text_window(in, clamp_bound(a, n), clamp_bound(b, n)), why));
    if (text_ascii(in)) mark_text_ascii(out);
    return ThrownAs::nothing;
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

int clamp_decimals(std::int64_t n) { return n < 0 ? 0 : (n > 15 ? 15 : static_cast<int>(n)); }

// The text of real_to_string_fix, or false where it would need more digits than it writes.
bool fixed_told(double v, int decimals, std::string& out, std::string* why) {
    if (!std::isfinite(v)) {
        out = non_finite_text(v);
        return true;
    }
    const int n = decimals < 0 ? 0 : (decimals > 15 ? 15 : decimals);
    const Decimal d = real_to_decimal(v);
    const std::string coefficient = quantize(d, n);
    if (coefficient.size() > 28) {
        if (why) *why = "the result would need more than 28 significant digits";
        return false;
    }
    out = fixed_text(d.negative, coefficient, n);
    return true;
}

// At least as many bytes as the printed form of `v` has, counted until `budget` is passed (then
// more than it): a text form that would outgrow the largest text is refused before it is built.
std::size_t printed_at_least(const StValue& v, std::size_t budget) {
    if (v.is_text()) return v.as_text().size() + 2;
    std::size_t n = 2;
    if (v.is_array()) {
        for (const StValue& e : v.as_array().elements)
            if ((n += printed_at_least(e, budget - std::min(n, budget)) + 2) > budget) return n;
    } else if (v.is_struct()) {
        for (const auto& [name, member] : v.as_struct())
            if ((n += name.size() + 4 + printed_at_least(member, budget - std::min(n, budget))) > budget) return n;
    }
    return n;
}

// The text form of `v` (a text as it is, anything else printed), unless it would be longer than
// the largest text.
ThrownAs text_form_told(const StValue& v, std::string& out, std::string* why) {
    if (v.is_text()) {
        out = v.as_text();
        return ThrownAs::nothing;
    }
    if (printed_at_least(v, MAX_TEXT_BYTES) > MAX_TEXT_BYTES) return tell_value_error(why, TEXT_TOO_LONG);
    out = str(v);
    if (out.size() > MAX_TEXT_BYTES) return tell_value_error(why, TEXT_TOO_LONG);
    return ThrownAs::nothing;
}

// ---- The functions -------------------------------------------------------------------------------

ThrownAs len(Args a, StValue& out, std::string* why) {
    if (!args_fit(a, 1, 1, why)) return ThrownAs::type_error;
    const StValue& in = a[0];
    if (in.is_text()) return done(out, StValue(static_cast<std::int64_t>(text_length(in))));
    if (in.is_array()) return done(out, StValue(static_cast<std::int64_t>(in.as_array().elements.size())));
    if (in.is_struct()) return done(out, StValue(static_cast<std::int64_t>(in.as_struct().size())));
    return tell(ThrownAs::type_error, why, [&] { return "object of type '" + std::string(type_name(in)) + "' has no len()"; });
}

ThrownAs concat(Args a, StValue& out, std::string* why) {
    if (!args_fit(a, 2, 2, why)) return ThrownAs::type_error;
    if (a[0].is_text() && a[1].is_text()) {
        // Two texts, the usual case: joined without copying either first.
        const std::string& x = a[0].as_text();
        const std::string& y = a[1].as_text();
        VQ_TOLD(text_room_told(x.size() + y.size(), why));
        // Put straight into the room of a text let go of before: a short join allocates nothing.
        StValue both = joined_text(x, y);
        if (text_ascii(a[0]) && text_ascii(a[1])) mark_text_ascii(both);
        return done(out, std::move(both));
    }
    std::string x, y;
    VQ_TOLD(text_form_told(a[0], x, why));
    VQ_TOLD(text_form_told(a[1], y, why));
    VQ_TOLD(text_room_told(x.size() + y.size(), why));
    return done(out, StValue(x + y));
}

ThrownAs mid(Args a, StValue& out, std::string* why) {
    if (!args_fit(a, 3, 3, why)) return ThrownAs::type_error;
    if (const ThrownAs t = sequence_told(a[0], why); failed(t)) return t;
    std::int64_t x[2] = {0, 0};
    if (const ThrownAs t = ints_told(a, 1, x, why); failed(t)) return t;
    const std::int64_t begin = sat_add(x[0], -1);
    return window_told(a[0], begin, sat_add(begin, x[1]), out, why);
}

ThrownAs left(Args a, StValue& out, std::string* why) {
    if (!args_fit(a, 2, 2, why)) return ThrownAs::type_error;
    if (const ThrownAs t = sequence_told(a[0], why); failed(t)) return t;
    std::int64_t length = 0;
    if (const ThrownAs t = try_to_int(a[1], length, why); failed(t)) return t;
    return window_told(a[0], 0, length, out, why);
}

ThrownAs right(Args a, StValue& out, std::string* why) {
    if (!args_fit(a, 2, 2, why)) return ThrownAs::type_error;
    if (const ThrownAs t = sequence_told(a[0], why); failed(t)) return t;
    if (!truthy(a[1])) return done(out, StValue(""));  // a zero length is not read as a number
    std::int64_t length = 0;
    if (const ThrownAs t = try_to_int(a[1], length, why); failed(t)) return t;
    const auto n = static_cast<std::int64_t>(sequence_length(a[0]));
    return window_told(a[0], sat_sub(n, length), n, out, why);
}

ThrownAs find(Args a, StValue& out, std::string* why) {
    if (!args_fit(a, 2, 2, why)) return ThrownAs::type_error;
    if (!a[0].is_text())
        return tell(ThrownAs::type_error, why, [&] { return "FIND needs a text to search, not '" + std::string(type_name(a[0])) + "'"; });
    if (!a[1].is_text()) return tell(ThrownAs::type_error, why, [&] { return "must be str, not " + std::string(type_name(a[1])); });
    const std::string& s = a[0].as_text();
    const std::size_t pos = s.find(a[1].as_text());
    if (pos == std::string::npos) return done(out, StValue(0));
    return done(out, StValue(static_cast<std::int64_t>(text_chars_before(a[0], pos)) + 1));
}

ThrownAs delete_(Args a, StValue& out, std::string* why) {
    if (!args_fit(a, 3, 3, why)) return ThrownAs::type_error;
    if (const ThrownAs t = sequence_told(a[0], why); failed(t)) return t;
    std::int64_t x[2] = {0, 0};
    if (const ThrownAs t = ints_told(a, 1, x, why); failed(t)) return t;
    const std::int64_t begin = sat_add(x[0], -1);
    const std::int64_t length = x[1];
    // A negative length deletes nothing (the two windows would overlap and repeat characters).
    if (length < 0) return done(out, a[0]);
    const auto n = static_cast<std::int64_t>(sequence_length(a[0]));
    const StValue head = window(a[0], 0, begin);
    const StValue tail = window(a[0], sat_add(begin, length), n);
    if (a[0].is_text()) {
        VQ_TOLD(text_room_told(head.as_text().size() + tail.as_text().size(), why));
        return done(out, StValue(head.as_text() + tail.as_text()));
    }
    std::vector<StValue> joined = head.as_array().elements;
    joined.insert(joined.end(), tail.as_array().elements.begin(), tail.as_array().elements.end());
    return done(out, StValue(make_array(std::move(joined))));
}

ThrownAs line_value(Args a, StValue& out, std::string* why) {
    if (!args_fit(a, 2, 3, why)) return ThrownAs::type_error;
    std::string text, label;
    VQ_TOLD(text_form_told(a[0], text, why));
    VQ_TOLD(text_form_told(a[1], label, why));
    const std::size_t found = text.find(label);
    if (found == std::string::npos) return done(out, StValue(""));
    const std::string_view rest = std::string_view(text).substr(found + label.size());
    std::size_t end = 0;
    while (end < rest.size()) {
        const auto [cp, len] = utf8_decode(rest, end);
        if ((len > 1 || cp < 0x80) && is_py_line_break(cp)) break;
        end += len;
    }
    const std::string_view value = strip_py_whitespace(rest.substr(0, end));
    std::int64_t index = 0;
    if (a.size() > 2)
        if (const ThrownAs t = try_to_int(a[2], index, why); failed(t)) return t;
    if (index <= 0) return text_done(out, value, why);
    std::int64_t word = 0;
    std::size_t pos = 0;
    while (pos < value.size()) {
        std::size_t len = 0;
        while (pos < value.size() && valid_space(value, pos, &len)) pos += len;
        if (pos >= value.size()) break;
        const std::size_t start = pos;
        while (pos < value.size() && !valid_space(value, pos, &len)) pos += len;
        if (++word == index) return text_done(out, value.substr(start, pos - start), why);
    }
    return done(out, StValue(""));
}

ThrownAs int_to_string(Args a, StValue& out, std::string* why) {
    if (!args_fit(a, 1, 1, why)) return ThrownAs::type_error;
    std::int64_t i = 0;
    if (const ThrownAs t = try_to_int(a[0], i, why); failed(t)) return t;
    char buffer[24];
    const auto written = std::to_chars(buffer, buffer + sizeof buffer, i);
    const std::string_view digits_text(buffer, static_cast<std::size_t>(written.ptr - buffer));
    VQ_TOLD(text_room_told(digits_text.size(), why));
    StValue digits(digits_text);
    mark_text_ascii(digits);
    return done(out, std::move(digits));
}

ThrownAs real_to_string_(Args a, StValue& out, std::string* why) {
    if (!args_fit(a, 1, 1, why)) return ThrownAs::type_error;
    double v = 0.0;
    if (const ThrownAs t = try_to_real(a[0], v, why); failed(t)) return t;
    return text_done(out, real_to_string(v), why);
}

// The value and the decimals (2 unless given) of the fixed and scientific forms.
ThrownAs real_and_decimals(Args a, double& v, int& decimals, std::string* why) {
    if (!args_fit(a, 1, 2, why)) return ThrownAs::type_error;
    if (const ThrownAs t = try_to_real(a[0], v, why); failed(t)) return t;
    decimals = 2;
    if (a.size() > 1 && std::isfinite(v)) {  // a non-finite value is written without its decimals
        std::int64_t n = 0;
        if (const ThrownAs t = try_to_int(a[1], n, why); failed(t)) return t;
        decimals = clamp_decimals(n);
    }
    return ThrownAs::nothing;
}

ThrownAs real_to_string_fix_(Args a, StValue& out, std::string* why) {
    double v = 0.0;
    int decimals = 2;
    if (const ThrownAs t = real_and_decimals(a, v, decimals, why); failed(t)) return t;
    std::string text;
    if (!fixed_told(v, decimals, text, why)) return ThrownAs::value_error;
    return text_done(out, std::move(text), why);
}

ThrownAs real_to_string_sci_(Args a, StValue& out, std::string* why) {
    double v = 0.0;
    int decimals = 2;
    if (const ThrownAs t = real_and_decimals(a, v, decimals, why); failed(t)) return t;
    return text_done(out, real_to_string_sci(v, decimals), why);
}

ThrownAs bool_to_string(Args a, StValue& out, std::string* why) {
    if (!args_fit(a, 1, 1, why)) return ThrownAs::type_error;
    return text_done(out, std::string_view(truthy(a[0]) ? "TRUE" : "FALSE"), why);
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

ThrownAs text_room_told(std::size_t bytes, std::string* why) { return text_room_beside_told(bytes, 0, why); }

namespace {

ThrownAs room_within_total(std::size_t bytes, std::size_t beside, std::string* why) {
    // Read without a lock: another thread's texts may come and go meanwhile, which moves the
    // total by what they hold, never the bound. What the OPC UA server holds for its clients has
    // a share of its own and never takes this room.
    const std::size_t counted = std::min(other_text_bytes(), OTHER_TEXT_BYTES);
    const std::size_t alive = std::min(counted + std::min(beside, OTHER_TEXT_BYTES), OTHER_TEXT_BYTES);
    if (bytes > OTHER_TEXT_BYTES - alive) [[unlikely]] {
        detail::t_room_refused = true;
        return tell_value_error(why, TEXTS_TOO_LARGE);
    }
    return ThrownAs::nothing;
}

}  // namespace

ThrownAs text_room_beside_told(std::size_t bytes, std::size_t beside, std::string* why) {
    if (bytes > MAX_TEXT_BYTES) [[unlikely]]
        return tell_value_error(why, TEXT_TOO_LONG);
    return room_within_total(bytes, beside, why);
}

ThrownAs total_room_told(std::size_t bytes, std::string* why) { return room_within_total(bytes, 0, why); }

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
    std::string out, why;
    if (!fixed_told(v, decimals, out, &why)) throw StValueError(why);
    return out;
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
    told_entry<&len>("LEN"),
    told_entry<&concat>("CONCAT"),
    told_entry<&mid>("MID"),
    told_entry<&left>("LEFT"),
    told_entry<&right>("RIGHT"),
    told_entry<&find>("FIND"),
    told_entry<&delete_>("DELETE"),
    told_entry<&line_value>("LINE_VALUE"),
    told_entry<&int_to_string>("SINT_TO_STRING"),
    told_entry<&int_to_string>("INT_TO_STRING"),
    told_entry<&int_to_string>("DINT_TO_STRING"),
    told_entry<&real_to_string_>("REAL_TO_STRING"),
    told_entry<&real_to_string_fix_>("REAL_TO_STRING_FIX"),
    told_entry<&real_to_string_sci_>("REAL_TO_STRING_SCI"),
    told_entry<&bool_to_string>("BOOL_TO_STRING"),
    told_entry<&string_to_int>("STRING_TO_INT"),
    told_entry<&string_to_int>("STRING_TO_DINT"),
    told_entry<&string_to_real>("STRING_TO_REAL"),
}};

}  // namespace velquor::logic
