/*
 * Turns text and Json cells into the typed values that tags carry, and back into text. The ASCII
 * and number helpers do the parsing; coerce_tag_value picks among them by the type's name and is
 * lenient about spelling. cell_fit_for_tag is the strict gate: it checks size, then emptiness,
 * then spelling, and only then converts with coerce_tag_value and compares the result with the
 * type's range. Input that does not convert comes back as an empty optional or a CellFit reason,
 * and no state is kept between calls.
 */
#include "core/tag_value.h"

#include <cctype>
#include <charconv>
#include <cmath>
#include <limits>

#include "core/address_utils.h"
#include "core/datetime_value.h"
#include "core/json_codec.h"
#include "core/py_number.h"
#include "core/utf8.h"

namespace velquor {

namespace {

// The ASCII characters that Python's str.strip removes: 0x1C to 0x1F count as blanks here, which
// std::isspace in the C locale does not accept.
bool is_space(char c) { return c == ' ' || (c >= '\t' && c <= '\r') || (c >= '\x1c' && c <= '\x1f'); }
bool is_decimal_digit(char c) { return c >= '0' && c <= '9'; }

}  // namespace

// The result is a view into the caller's text and is valid only as long as that text. Text of
// blanks alone gives an empty view, since the second loop stops at b.
std::string_view strip_ascii(std::string_view text) {
    std::size_t b = 0, e = text.size();
    while (b < e && is_space(text[b])) ++b;
    while (e > b && is_space(text[e - 1])) --e;
    return text.substr(b, e - b);
}

// Bytes outside a to z stay as they are, so UTF-8 text remains intact and the locale has no
// influence.
std::string upper_ascii(std::string_view text) {
    std::string out(text);
    for (char& c : out) {
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    }
    return out;
}

std::string lower_ascii(std::string_view text) {
    std::string out(text);
    for (char& c : out) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return out;
}

// Accepts one optional sign and decimal digits, with blanks around them: " +7 " gives 7, while
// "1.0", "1_000", "- 5" and "-" give nothing.
std::optional<std::int64_t> int_from_text(std::string_view text) {
    std::string_view s = strip_ascii(text);
    if (s.empty()) return std::nullopt;
    bool negative = false;
    if (s[0] == '+' || s[0] == '-') {
        negative = s[0] == '-';
        s.remove_prefix(1);
    }
    if (s.empty()) return std::nullopt;
    // Collected unsigned, because the magnitude of the lowest int64, 2^63, does not fit a signed
    // one.
    std::uint64_t magnitude = 0;
    for (char c : s) {
        if (!is_decimal_digit(c)) return std::nullopt;
        const std::uint64_t d = static_cast<std::uint64_t>(c - '0');
        // Tested before multiplying, so the sum never wraps. With magnitude 1844674407370955161 a
        // next digit 5 just fits (18446744073709551615), while 6 lowers the limit to
        // 1844674407370955160 and is refused.
        if (magnitude > (std::numeric_limits<std::uint64_t>::max() - d) / 10) return std::nullopt;
        magnitude = magnitude * 10 + d;
    }
    constexpr std::uint64_t max_pos = static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());
    if (negative) {
        if (magnitude > max_pos + 1) return std::nullopt;
        // Returned directly, as negating this value as an int64 would overflow.
        if (magnitude == max_pos + 1) return std::numeric_limits<std::int64_t>::min();
        return -static_cast<std::int64_t>(magnitude);
    }
    if (magnitude > max_pos) return std::nullopt;
    return static_cast<std::int64_t>(magnitude);
}

// Only the encoding error becomes an empty result; any other exception reaches the caller.
std::optional<double> float_from_text(std::string_view text) {
    try {
        return py_float_from_text(text);
    } catch (const Utf8Error&) {
        return std::nullopt;  // bytes that are no text are no number either
    }
}

// A float is cut towards zero (-2.9 gives -2), but a string must already be a whole number: "2.9"
// gives nothing. Null, arrays and objects give nothing either.
std::optional<std::int64_t> value_to_int(const Json& value) {
    switch (value.type()) {
    case Json::value_t::boolean: return value.get<bool>() ? 1 : 0;
    case Json::value_t::number_integer: return value.get<std::int64_t>();
    case Json::value_t::number_unsigned: {
        const auto u = value.get<std::uint64_t>();
        if (u > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) return std::nullopt;
        return static_cast<std::int64_t>(u);
    }
    case Json::value_t::number_float: {
        // trunc leaves infinity and not-a-number unchanged for the check below, which must precede
        // the cast: converting an out-of-range double to an integer is undefined behaviour.
        const double d = std::trunc(value.get<double>());
        // 2^63 itself is outside the range; every double below it converts exactly.
        if (!std::isfinite(d) || d >= 9223372036854775808.0 || d < -9223372036854775808.0) return std::nullopt;
        return static_cast<std::int64_t>(d);
    }
    case Json::value_t::string: return int_from_text(value.get_ref<const std::string&>());
    default: return std::nullopt;
    }
}

// Strings count by length alone, so "0" and "false" are true here, unlike in the BOOL branch of
// coerce_tag_value.
bool is_truthy(const Json& value) {
    switch (value.type()) {
    case Json::value_t::null: return false;
    case Json::value_t::boolean: return value.get<bool>();
    case Json::value_t::number_integer: return value.get<std::int64_t>() != 0;
    case Json::value_t::number_unsigned: return value.get<std::uint64_t>() != 0;
    case Json::value_t::number_float: return value.get<double>() != 0.0;
    case Json::value_t::string: return !value.get_ref<const std::string&>().empty();
    default: return !value.empty();
    }
}

// Sums the bytes of strings and object keys at every depth. Numbers, booleans, nulls and
// punctuation count as 0: {"ab": ["c", 12]} gives 3.
std::size_t text_bytes(const Json& value) {
    if (value.is_string()) return value.get_ref<const std::string&>().size();
    std::size_t n = 0;
    if (value.is_array()) {
        for (const Json& e : value) n += text_bytes(e);
    } else if (value.is_object()) {
        for (const auto& [key, member] : value.items()) n += key.size() + text_bytes(member);
    }
    return n;
}

// Null becomes empty text. The capitalised "True" and "False" still read back as BOOL, because
// coerce_tag_value lowers the case first.
std::string value_to_text(const Json& value) {
    switch (value.type()) {
    case Json::value_t::null: return {};
    case Json::value_t::boolean: return value.get<bool>() ? "True" : "False";
    case Json::value_t::number_integer: return std::to_string(value.get<std::int64_t>());
    case Json::value_t::number_unsigned: return std::to_string(value.get<std::uint64_t>());
    case Json::value_t::number_float: return py_float_repr(value.get<double>());
    case Json::value_t::string: return value.get<std::string>();
    default: return json_dumps(value);
    }
}

// BOOL never fails: "2" is true, "off" and "abc" are false. Whole-number types are held to 64 bits
// only, so SINT "300" gives 300; the type's own range is applied in cell_fit_for_tag. A type not
// listed keeps the raw text, blanks included.
std::optional<Json> coerce_tag_value(std::string_view data_type, std::string_view raw) {
    const std::string type = upper_ascii(data_type);
    if (type == "BOOL") {
        const std::string t = lower_ascii(strip_ascii(raw));
        if (t == "1" || t == "true" || t == "yes" || t == "on") return Json(true);
        const auto f = float_from_text(t);
        // Not-a-number is unequal to 0, so it counts as true.
        return Json(f ? !(*f == 0.0) : false);
    }
    // SINT is an 8-bit integer like the others; leaving it as text would send a string to an
    // integer register.
    if (type == "INT" || type == "DINT" || type == "SINT" || type == "TIME") {
        // A whole number is taken exactly, beyond the 53 bits of a double too.
        if (const auto i = int_from_text(raw)) return Json(*i);
        // Reached by fractions and exponents ("12.9" gives 12) and by whole numbers past 64 bits,
        // which the range check below then refuses.
        const auto f = float_from_text(raw);
        if (!f || !std::isfinite(*f)) return std::nullopt;
        const double t = std::trunc(*f);
        if (t < -9.2233720368547758e18 || t >= 9.2233720368547758e18) return std::nullopt;
        return Json(static_cast<std::int64_t>(t));
    }
    if (type == "REAL" || type == "LREAL") {
        const auto f = float_from_text(raw);
        if (!f) return std::nullopt;
        return Json(*f);
    }
    if (type == "DATE_TIME") {
        try {
            if (const auto ms = datetime_value::parse_text(raw)) return Json(*ms);
        } catch (const std::exception&) {
            // An unreadable date falls back to the number below.
        }
        // Also reached when parse_text returns nothing. The DINT branch does not recurse, so this
        // goes one level deep.
        return coerce_tag_value("DINT", raw);
    }
    return Json(std::string(raw));
}

bool converts_to_tag_type(std::string_view data_type, const Json& value) {
    return data_type.empty() || coerce_tag_value(data_type, value_to_text(value)).has_value();
}

namespace {

// A whole number as the system writes one: an optional "-" and decimal digits.
bool whole_number_text(std::string_view t) {
    if (!t.empty() && t[0] == '-') t.remove_prefix(1);
    if (t.empty()) return false;
    for (char c : t)
        if (!is_decimal_digit(c)) return false;
    return true;
}

// Also "inf" and "nan", which the range check refuses.
bool decimal_number_text(std::string_view t) {
    // Reads t[0], so the text must not be empty; cell_fit_for_tag has returned Empty before it
    // calls this.
    const std::string word = lower_ascii(t[0] == '-' ? t.substr(1) : t);
    return word == "inf" || word == "infinity" || word == "nan" || plain_decimal_text(t);
}

}  // namespace

// Chosen by how the first letter sounds: "an INT", "an LREAL", "a SINT". An empty name gives "a ".
std::string type_with_article(std::string_view data_type) {
    const char first = data_type.empty() ? 'X' : static_cast<char>(std::toupper(static_cast<unsigned char>(data_type[0])));
    const bool an = first == 'A' || first == 'E' || first == 'I' || first == 'O' || first == 'L';
    return (an ? "an " : "a ") + std::string(data_type);
}

CellFit cell_fit_for_tag(std::string_view data_type, const Json& cell) {
    // Comes first, so the limit also holds for types without a format check and no oversized cell
    // is converted to text.
    if (text_bytes(cell) > MAX_WRITTEN_TEXT_BYTES) return CellFit::TooLong;
    std::string type = upper_ascii(data_type);
    const bool whole = type == "SINT" || type == "INT" || type == "DINT" || type == "TIME";
    const bool real = type == "REAL" || type == "LREAL";
    if (type != "BOOL" && !whole && !real && type != "DATE_TIME") return CellFit::Ok;
    const std::string text = value_to_text(cell);
    const std::string_view trimmed = strip_ascii(text);
    if (cell.is_null() || trimmed.empty()) return CellFit::Empty;
    if (type == "BOOL") {
        if (cell.is_boolean()) return CellFit::Ok;
        const std::string t = lower_ascii(trimmed);
        for (const char* word : {"1", "0", "true", "false", "yes", "no", "on", "off"})
            if (t == word) return CellFit::Ok;
        // Stricter than the conversion: "2" is refused here, though coerce_tag_value would read it
        // as true.
        return CellFit::NotOfType;
    }
    // Numbers in the form the system writes them: no "+", no digit separators, and for the
    // whole-number types no fraction or exponent (the conversion to a tag value would truncate
    // "1.9" and read "1_000" as a thousand).
    if (whole && !whole_number_text(trimmed)) return CellFit::NotOfType;
    if (real && !decimal_number_text(trimmed)) return CellFit::NotOfType;
    if (type == "DATE_TIME") {
        if (whole_number_text(trimmed)) return CellFit::Ok;
        try {
            return datetime_value::parse_text(text) ? CellFit::Ok : CellFit::NotOfType;
        } catch (const std::exception&) {
            return CellFit::NotOfType;
        }
    }
    const std::optional<Json> value = coerce_tag_value(type, text);
    if (!value) return whole ? CellFit::OutOfRange : CellFit::NotOfType;  // past 64 bits
    if (type == "TIME") type = "DINT";  // milliseconds in 32 bits
    const double v = value->is_number_integer() ? static_cast<double>(value->get<std::int64_t>()) : value->get<double>();
    // An infinite or not-a-number cell is no setpoint: a device would refuse it part way through.
    if (!std::isfinite(v)) return CellFit::OutOfRange;
    const auto range = type_range(type);
    // A type for which type_range gives no range has no limit beyond being finite.
    if (range && (v < range->minimum || v > range->maximum)) return CellFit::OutOfRange;
    return CellFit::Ok;
}

// 0 and 0.0 differ on purpose: the first makes an integer Json, the second a float.
Json first_tag_value(std::string_view data_type) {
    const std::string type = upper_ascii(data_type);
    if (type == "BOOL") return false;
    if (type == "SINT" || type == "INT" || type == "DINT" || type == "TIME" || type == "DATE_TIME") return 0;
    if (type == "REAL" || type == "LREAL") return 0.0;
    return "";
}

// Digits may be missing on one side of the point but not on both: "5." and "-.5" pass, "." does
// not. An exponent needs digits, so "1e" fails, and a leading "+" is refused.
bool plain_decimal_text(std::string_view t) {
    std::size_t i = !t.empty() && t[0] == '-' ? 1 : 0;
    // Moves i past a run of digits and returns its length, so the calls must follow the order of
    // the text.
    const auto digits = [&] {
        const std::size_t from = i;
        while (i < t.size() && is_decimal_digit(t[i])) ++i;
        return i - from;
    };
    std::size_t mantissa = digits();
    if (i < t.size() && t[i] == '.') {
        ++i;
        mantissa += digits();
    }
    if (mantissa == 0) return false;
    if (i < t.size() && (t[i] == 'e' || t[i] == 'E')) {
        ++i;
        if (i < t.size() && (t[i] == '+' || t[i] == '-')) ++i;
        if (digits() == 0) return false;
    }
    // Anything left over, such as a unit or a blank, makes the text no number.
    return i == t.size();
}

}  // namespace velquor
