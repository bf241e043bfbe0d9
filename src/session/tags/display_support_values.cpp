/*
 * Reads JSON tag values as numbers, compares them, and formats doubles as Python would. Both
 * target comparisons share one template and differ only in how they read numbers from text. The
 * number texts go through one bounded formatter, and rounding to the shown value parses that
 * formatter's output back, so display and written value agree.
 */
#include "session/tags/display_support_values.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdint>

#include "core/tag_value.h"

namespace velquor {

std::optional<double> value_as_number(const Json& value) {
    if (value.is_boolean()) return value.get<bool>() ? 1.0 : 0.0;
    // Tested before the signed case because is_number_integer is also true for unsigned values,
    // and those above the int64 range would not survive that read.
    if (value.is_number_unsigned()) return static_cast<double>(value.get<std::uint64_t>());
    if (value.is_number_integer()) return static_cast<double>(value.get<std::int64_t>());
    if (value.is_number_float()) return value.get<double>();
    if (value.is_string()) {
        // Python's float() takes digit groups ("1_000"); the numbers of these rules have none.
        const std::string& text = value.get_ref<const std::string&>();
        if (text.find('_') != std::string::npos) return std::nullopt;
        return float_from_text(text);
    }
    return std::nullopt;
}

std::optional<double> value_as_py_float(const Json& value) {
    if (value.is_string()) return float_from_text(value.get_ref<const std::string&>());
    return value_as_number(value);
}

namespace {

// Numbers first, text as the fallback when either side has no numeric form. Value "1.0" matches
// target 1, and "1_000" matches 1000 only with the Python reader. Two NaNs stop at the numeric
// test and do not match, although their texts are equal.
template <class ReadNumber> bool matches_with(const Json& value, const Json& target, ReadNumber read) {
    if (target.is_null()) return false;
    if (target.is_string() && target.get_ref<const std::string&>().empty()) return false;
    const std::optional<double> v = read(value);
    const std::optional<double> t = read(target);
    if (v && t) return *v == *t;
    return value_to_text(value) == value_to_text(target);
}

}  // namespace

bool value_matches(const Json& value, const Json& target) { return matches_with(value, target, value_as_number); }

bool value_matches_py_float(const Json& value, const Json& target) {
    return matches_with(value, target, value_as_py_float);
}

bool values_equal(const Json& a, const Json& b) {
    const bool a_num = a.is_number() || a.is_boolean();
    const bool b_num = b.is_number() || b.is_boolean();
    if (a_num && b_num) {
        // Signed integers are compared exactly; as doubles, 9007199254740992 and 9007199254740993
        // would look equal.
        if (a.is_number_integer() && b.is_number_integer() && !a.is_number_unsigned() && !b.is_number_unsigned())
            return a.get<std::int64_t>() == b.get<std::int64_t>();
        return *value_as_number(a) == *value_as_number(b);
    }
    // A number never equals another kind, so 1 and "1" differ here, unlike in value_matches.
    if (a_num || b_num) return false;
    return a == b;
}

namespace {

constexpr long long kDisplayMaxDecimals = 17;

std::string non_finite_text(double value, bool upper) {
    // Tested first, since NaN fails the comparison below and would come out as "-inf".
    if (std::isnan(value)) return upper ? "NAN" : "nan";
    if (value > 0) return upper ? "INF" : "inf";
    return upper ? "-INF" : "-inf";
}

std::string format_with(double value, long long decimals, std::chars_format fmt) {
    // Out-of-range requests are held, not refused: -3 gives 0 decimals and 40 gives 17.
    const int digits = static_cast<int>(std::clamp(decimals, 0LL, kDisplayMaxDecimals));
    // 309 integer digits, a sign, a point and 17 decimals at the most.
    char buf[400];
    const auto res = std::to_chars(buf, buf + sizeof buf, value, fmt, digits);
    return std::string(buf, res.ptr);
}

}  // namespace

std::string format_fixed(double value, long long decimals) {
    if (!std::isfinite(value)) return non_finite_text(value, false);
    return format_with(value, decimals, std::chars_format::fixed);
}

// 1234.5 with 2 decimals gives "1.23E+03".
std::string format_scientific(double value, long long decimals) {
    if (!std::isfinite(value)) return non_finite_text(value, true);
    std::string s = format_with(value, decimals, std::chars_format::scientific);
    std::replace(s.begin(), s.end(), 'e', 'E');
    return s;
}

double rounded_as_shown(double value, long long decimals) {
    if (!std::isfinite(value)) return value;
    const std::string shown = format_fixed(value, decimals);
    double out = value;
    std::from_chars(shown.data(), shown.data() + shown.size(), out);
    // Turns a negative zero into 0: -0.4 with no decimals is shown as "-0" and read back as -0.0.
    return out + 0.0;
}

std::string truncated_integer_text(double value) {
    if (!std::isfinite(value)) return non_finite_text(value, false);
    // Adding 0.0 turns a truncated -0.0 into 0, as int() has no negative zero.
    return format_with(std::trunc(value) + 0.0, 0, std::chars_format::fixed);
}

}  // namespace velquor
