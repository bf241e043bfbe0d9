#include "core/datetime_value.h"

#include <chrono>
#include <cmath>
#include <ctime>

#include "core/tag_value.h"

namespace velquor::datetime_value {

namespace {

constexpr std::int64_t MS_PER_DAY = 86400000;

// Days from 1970-01-01 to a proleptic Gregorian date (H. Hinnant's days_from_civil).
constexpr std::int64_t days_from_civil(std::int64_t y, std::int64_t m, std::int64_t d) {
    y -= m <= 2 ? 1 : 0;
    const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
    const std::int64_t yoe = y - era * 400;
    const std::int64_t doy = (153 * (m > 2 ? m - 3 : m + 9) + 2) / 5 + d - 1;
    const std::int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return era * 146097 + doe - 719468;
}

struct Civil {
    std::int64_t year;
    int month;
    int day;
};

constexpr Civil civil_from_days(std::int64_t z) {
    z += 719468;
    const std::int64_t era = (z >= 0 ? z : z - 146096) / 146097;
    const std::int64_t doe = z - era * 146097;
    const std::int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const std::int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const std::int64_t mp = (5 * doy + 2) / 153;
    const int d = static_cast<int>(doy - (153 * mp + 2) / 5 + 1);
    const int m = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
    return {yoe + era * 400 + (m <= 2 ? 1 : 0), m, d};
}

static_assert(days_from_civil(1, 1, 1) * MS_PER_DAY == MIN_MS);
static_assert(days_from_civil(9999, 12, 31) * MS_PER_DAY + MS_PER_DAY - 1 == MAX_MS);

constexpr std::int64_t floor_div(std::int64_t a, std::int64_t b) {
    std::int64_t q = a / b;
    if ((a % b != 0) && ((a < 0) != (b < 0))) --q;
    return q;
}

bool is_leap(std::int64_t y) { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; }

int days_in_month(std::int64_t y, std::int64_t m) {
    static constexpr int lengths[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    return m == 2 && is_leap(y) ? 29 : lengths[m - 1];
}

// False with the reason in `why` (where one is given) for a refusal; the reason is made only then.
template <class Make>
bool refuse(std::string* why, Make&& make) {
    if (why) *why = make();
    return false;
}

bool calendar_fits(std::int64_t year, std::int64_t month, std::int64_t day, std::int64_t hour, std::int64_t minute,
                   std::int64_t second, std::int64_t microsecond, std::string* why) {
    if (year < 1 || year > 9999) return refuse(why, [&] { return "year " + std::to_string(year) + " is out of range"; });
    if (month < 1 || month > 12) return refuse(why, [] { return std::string("month must be in 1..12"); });
    if (day < 1 || day > days_in_month(year, month))
        return refuse(why, [] { return std::string("day is out of range for month"); });
    if (hour < 0 || hour > 23) return refuse(why, [] { return std::string("hour must be in 0..23"); });
    if (minute < 0 || minute > 59) return refuse(why, [] { return std::string("minute must be in 0..59"); });
    if (second < 0 || second > 59) return refuse(why, [] { return std::string("second must be in 0..59"); });
    if (microsecond < 0 || microsecond > 999999)
        return refuse(why, [] { return std::string("microsecond must be in 0..999999"); });
    return true;
}

void check_calendar(std::int64_t year, std::int64_t month, std::int64_t day, std::int64_t hour, std::int64_t minute,
                    std::int64_t second, std::int64_t microsecond) {
    std::string why;
    if (!calendar_fits(year, month, day, hour, minute, second, microsecond, &why)) throw DateTimeError(why);
}

std::int64_t wall_ms(std::int64_t year, std::int64_t month, std::int64_t day, std::int64_t hour, std::int64_t minute,
                     std::int64_t second, std::int64_t microsecond) {
    return days_from_civil(year, month, day) * MS_PER_DAY + ((hour * 60 + minute) * 60 + second) * 1000 +
           microsecond / 1000;
}

std::int64_t from_local_tm(const std::tm& tm, std::int64_t microsecond) {
    return wall_ms(tm.tm_year + 1900LL, tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec, microsecond);
}

std::int64_t convert(const Json& ms) {
    const auto v = value_to_int(ms);
    if (!v) throw DateTimeError("cannot convert " + value_to_text(ms) + " to a DATE_TIME value");
    return *v;
}

void two_digits(std::string& out, int v) {
    out.push_back(static_cast<char>('0' + v / 10 % 10));
    out.push_back(static_cast<char>('0' + v % 10));
}

constexpr std::string_view MONTH_ABBR[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                           "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

// The strftime fields of the display tables; every other character is copied.
void format_pattern(std::string& out, std::string_view pattern, const CalendarDateTime& dt) {
    for (std::size_t i = 0; i < pattern.size(); ++i) {
        const char c = pattern[i];
        if (c != '%' || i + 1 == pattern.size()) {
            out.push_back(c);
            continue;
        }
        switch (pattern[++i]) {
        case 'd': two_digits(out, dt.day); break;
        case 'm': two_digits(out, dt.month); break;
        case 'Y':
            two_digits(out, dt.year / 100);
            two_digits(out, dt.year % 100);
            break;
        case 'b': out += MONTH_ABBR[dt.month - 1]; break;
        case 'H': two_digits(out, dt.hour); break;
        case 'I': two_digits(out, dt.hour % 12 == 0 ? 12 : dt.hour % 12); break;
        case 'M': two_digits(out, dt.minute); break;
        case 'S': two_digits(out, dt.second); break;
        case 'p': out += dt.hour < 12 ? "AM" : "PM"; break;
        default:
            out.push_back('%');
            out.push_back(pattern[i]);
        }
    }
}

template <std::size_t N>
std::string_view pattern_for(const std::array<std::pair<std::string_view, std::string_view>, N>& table,
                             std::string_view key, std::string_view fallback) {
    for (const auto& [k, p] : table) {
        if (k == key) return p;
    }
    return fallback;
}

bool iequals_ascii(std::string_view a, std::string_view upper) {
    if (a.size() != upper.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        char c = a[i];
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
        if (c != upper[i]) return false;
    }
    return true;
}

// Reads the three text forms; each reader matches the whole text or nothing.
class TextReader {
public:
    explicit TextReader(std::string_view s, std::size_t pos = 0) : _s(s), _pos(pos) {}

    bool at_end() const { return _pos == _s.size(); }
    bool lit(char c) {
        if (_pos < _s.size() && _s[_pos] == c) {
            ++_pos;
            return true;
        }
        return false;
    }
    bool one_of(std::string_view chars) {
        if (_pos < _s.size() && chars.find(_s[_pos]) != std::string_view::npos) {
            ++_pos;
            return true;
        }
        return false;
    }
    // min to max ASCII digits; their text.
    std::optional<std::string_view> digits(std::size_t min, std::size_t max) {
        const std::size_t b = _pos;
        while (_pos < _s.size() && _pos - b < max && _s[_pos] >= '0' && _s[_pos] <= '9') ++_pos;
        if (_pos - b < min) return std::nullopt;
        return _s.substr(b, _pos - b);
    }

private:
    std::string_view _s;
    std::size_t _pos;
};

std::int64_t num(std::string_view digits) {
    std::int64_t v = 0;
    for (char c : digits) v = v * 10 + (c - '0');
    return v;
}

// Milliseconds of a fraction of 1 to 3 digits: "5" is 500, "05" is 50.
std::int64_t ms_frac(std::optional<std::string_view> digits) {
    if (!digits || digits->empty()) return 0;
    std::string d(*digits);
    d.resize(3, '0');
    return num(d);
}

struct Fields {
    std::string_view year, month, day;
    std::optional<std::string_view> hour, minute, second, fraction;
};

// A text of an impossible date is read on every pass of a loop as often as any: no throw.
std::optional<std::int64_t> make_or_none(const Fields& f) {
    std::int64_t ms = 0;
    if (!make_told({num(f.year), num(f.month), num(f.day), f.hour ? num(*f.hour) : 0, f.minute ? num(*f.minute) : 0,
                    f.second ? num(*f.second) : 0, ms_frac(f.fraction)},
                   ms, nullptr))
        return std::nullopt;
    return ms;
}

// "(DT|DATE_AND_TIME)#YYYY-M-D-h:m[:s[.fff]]", letters in any case.
std::optional<std::int64_t> read_iec(std::string_view s) {
    const std::size_t hash = s.find('#');
    if (hash == std::string_view::npos) return std::nullopt;
    const std::string_view prefix = s.substr(0, hash);
    if (!iequals_ascii(prefix, "DT") && !iequals_ascii(prefix, "DATE_AND_TIME")) return std::nullopt;
    TextReader r(s, hash + 1);
    Fields f;
    auto y = r.digits(4, 4);
    if (!y || !r.lit('-')) return std::nullopt;
    auto mo = r.digits(1, 2);
    if (!mo || !r.lit('-')) return std::nullopt;
    auto d = r.digits(1, 2);
    if (!d || !r.lit('-')) return std::nullopt;
    f.year = *y, f.month = *mo, f.day = *d;
    f.hour = r.digits(1, 2);
    if (!f.hour || !r.lit(':')) return std::nullopt;
    f.minute = r.digits(1, 2);
    if (!f.minute) return std::nullopt;
    if (r.lit(':')) {
        f.second = r.digits(1, 2);
        if (!f.second) return std::nullopt;
        if (r.lit('.')) {
            f.fraction = r.digits(1, 3);
            if (!f.fraction) return std::nullopt;
        }
    }
    if (!r.at_end()) return std::nullopt;
    return make_or_none(f);
}

// The optional "<sep>h:m[:s[.fff]]" tail of the ISO and day-first forms.
bool read_time_tail(TextReader& r, Fields& f, bool fraction_allowed) {
    if (r.at_end()) return true;
    if (!r.one_of(" T_")) return false;
    f.hour = r.digits(1, 2);
    if (!f.hour || !r.lit(':')) return false;
    f.minute = r.digits(1, 2);
    if (!f.minute) return false;
    if (r.lit(':')) {
        f.second = r.digits(1, 2);
        if (!f.second) return false;
        if (fraction_allowed && r.lit('.')) {
            f.fraction = r.digits(1, 3);
            if (!f.fraction) return false;
        }
    }
    return r.at_end();
}

// "YYYY-M-D[<sep>h:m[:s[.fff]]]"
std::optional<std::int64_t> read_iso(std::string_view s) {
    TextReader r(s);
    Fields f;
    auto y = r.digits(4, 4);
    if (!y || !r.lit('-')) return std::nullopt;
    auto mo = r.digits(1, 2);
    if (!mo || !r.lit('-')) return std::nullopt;
    auto d = r.digits(1, 2);
    if (!d) return std::nullopt;
    f.year = *y, f.month = *mo, f.day = *d;
    if (!read_time_tail(r, f, true)) return std::nullopt;
    return make_or_none(f);
}

// "D/M/YYYY[<sep>h:m[:s]]", each date separator one of "/", ".", "-".
std::optional<std::int64_t> read_dmy(std::string_view s) {
    TextReader r(s);
    Fields f;
    auto d = r.digits(1, 2);
    if (!d || !r.one_of("/.-")) return std::nullopt;
    auto mo = r.digits(1, 2);
    if (!mo || !r.one_of("/.-")) return std::nullopt;
    auto y = r.digits(4, 4);
    if (!y) return std::nullopt;
    f.year = *y, f.month = *mo, f.day = *d;
    if (!read_time_tail(r, f, false)) return std::nullopt;
    return make_or_none(f);
}

// "-?\d+"
std::optional<std::int64_t> read_bare_integer(std::string_view s) {
    std::string_view digits = s;
    if (!digits.empty() && digits[0] == '-') digits.remove_prefix(1);
    if (digits.empty()) return std::nullopt;
    for (char c : digits) {
        if (c < '0' || c > '9') return std::nullopt;
    }
    return int_from_text(s);
}

}  // namespace

bool is_date_time_type(std::string_view data_type) {
    return iequals_ascii(data_type, "DATE_TIME") || iequals_ascii(data_type, "DT") ||
           iequals_ascii(data_type, "DATE_AND_TIME");
}

bool is_date_time_type(const Json& data_type) {
    return data_type.is_string() && is_date_time_type(std::string_view(data_type.get_ref<const std::string&>()));
}

std::int64_t from_datetime(const CalendarDateTime& dt) {
    check_calendar(dt.year, dt.month, dt.day, dt.hour, dt.minute, dt.second, dt.microsecond);
    if (!dt.utc_offset_s) return wall_ms(dt.year, dt.month, dt.day, dt.hour, dt.minute, dt.second, dt.microsecond);
    // An aware record: its instant, seen on the machine's local wall clock.
    const std::int64_t utc_s = days_from_civil(dt.year, dt.month, dt.day) * 86400 +
                               (dt.hour * 60LL + dt.minute) * 60 + dt.second - *dt.utc_offset_s;
    const std::time_t t = static_cast<std::time_t>(utc_s);
    std::tm tm{};
    if (!localtime_r(&t, &tm)) throw DateTimeError("cannot convert the time to local time");
    return from_local_tm(tm, dt.microsecond);
}

CalendarDateTime to_datetime(std::int64_t v) {
    if (v < MIN_MS || v > MAX_MS) throw DateTimeRangeError("DATE_TIME value " + std::to_string(v) + " is out of range");
    const std::int64_t days = floor_div(v, MS_PER_DAY);
    std::int64_t rem = v - days * MS_PER_DAY;
    const Civil c = civil_from_days(days);
    CalendarDateTime dt;
    dt.year = static_cast<int>(c.year);
    dt.month = c.month;
    dt.day = c.day;
    dt.hour = static_cast<int>(rem / 3600000);
    rem %= 3600000;
    dt.minute = static_cast<int>(rem / 60000);
    rem %= 60000;
    dt.second = static_cast<int>(rem / 1000);
    dt.microsecond = static_cast<int>(rem % 1000) * 1000;
    return dt;
}

CalendarDateTime to_datetime(const Json& ms) { return to_datetime(convert(ms)); }

std::int64_t now_ms() {
    const auto now = std::chrono::system_clock::now();
    const auto us = std::chrono::duration_cast<std::chrono::microseconds>(now.time_since_epoch()).count();
    const std::time_t t = static_cast<std::time_t>(floor_div(us, 1000000));
    std::tm tm{};
    localtime_r(&t, &tm);
    return from_local_tm(tm, us - static_cast<std::int64_t>(t) * 1000000);
}

std::string local_stamp(std::time_t t, const char* format) {
    std::tm tm{};
    if (!localtime_r(&t, &tm)) return {};
    char buf[64];
    const std::size_t n = std::strftime(buf, sizeof buf, format, &tm);
    return std::string(buf, n);
}

std::string local_stamp_now(const char* format) { return local_stamp(std::time(nullptr), format); }

bool make_told(const std::int64_t (&fields)[7], std::int64_t& out, std::string* why) {
    const auto [year, month, day, hour, minute, second, millisecond] = fields;
    if (millisecond < 0 || millisecond > 999) return refuse(why, [] { return std::string("millisecond must be in 0..999"); });
    if (!calendar_fits(year, month, day, hour, minute, second, 0, why)) return false;
    out = wall_ms(year, month, day, hour, minute, second, millisecond * 1000);
    return true;
}

std::int64_t make(std::int64_t year, std::int64_t month, std::int64_t day, std::int64_t hour, std::int64_t minute,
                  std::int64_t second, std::int64_t millisecond) {
    std::int64_t out = 0;
    std::string why;
    if (!make_told({year, month, day, hour, minute, second, millisecond}, out, &why)) throw DateTimeError(why);
    return out;
}

std::string format_value(const Json& ms, std::string_view mode, std::string_view date_format,
                         std::string_view time_format) {
    if (ms.is_null() || ms.is_boolean()) return {};
    const auto v = value_to_int(ms);
    if (!v || *v < MIN_MS || *v > MAX_MS) return {};
    const CalendarDateTime dt = to_datetime(*v);
    std::string out;
    out.reserve(24);
    if (mode != "Time") format_pattern(out, pattern_for(DATE_FORMATS, date_format, "%d/%m/%Y"), dt);
    if (mode != "Date") {
        if (!out.empty()) out.push_back(' ');
        format_pattern(out, pattern_for(TIME_FORMATS, time_format, "%H:%M:%S"), dt);
    }
    return out;
}

std::string to_string(const Json& ms) { return format_value(ms); }

std::string_view date_pattern(std::string_view key) { return pattern_for(DATE_FORMATS, key, "%d/%m/%Y"); }
std::string_view time_pattern(std::string_view key) { return pattern_for(TIME_FORMATS, key, "%H:%M:%S"); }

std::optional<CalendarDateTime> read_pattern(std::string_view text, std::string_view pattern) {
    CalendarDateTime dt;
    std::size_t pos = 0;
    std::optional<int> hour12;
    std::optional<bool> pm;
    const auto digits = [&](int max_digits, int& out) {
        int n = 0, v = 0;
        while (n < max_digits && pos < text.size() && text[pos] >= '0' && text[pos] <= '9') {
            v = v * 10 + (text[pos++] - '0');
            ++n;
        }
        out = v;
        return n > 0 && (max_digits != 4 || n == 4);
    };
    for (std::size_t i = 0; i < pattern.size(); ++i) {
        const char c = pattern[i];
        if (c == ' ') {
            // Before AM/PM the blank may be left out; elsewhere at least one is needed.
            const bool before_ampm = i + 2 < pattern.size() && pattern[i + 1] == '%' && pattern[i + 2] == 'p';
            const std::size_t start = pos;
            while (pos < text.size() && text[pos] == ' ') ++pos;
            if (pos == start && !before_ampm) return std::nullopt;
            continue;
        }
        if (c != '%' || i + 1 == pattern.size()) {
            if (pos >= text.size() || text[pos] != c) return std::nullopt;
            ++pos;
            continue;
        }
        bool ok = true;
        switch (pattern[++i]) {
        case 'd': ok = digits(2, dt.day); break;
        case 'm': ok = digits(2, dt.month); break;
        case 'Y': ok = digits(4, dt.year); break;
        case 'H': ok = digits(2, dt.hour); break;
        case 'I': {
            int h = 0;
            ok = digits(2, h);
            hour12 = h;
            break;
        }
        case 'M': ok = digits(2, dt.minute); break;
        case 'S': ok = digits(2, dt.second); break;
        case 'b': {
            ok = false;
            if (pos + 3 > text.size()) break;
            const std::string word = lower_ascii(text.substr(pos, 3));
            for (int m = 0; m < 12; ++m) {
                if (lower_ascii(MONTH_ABBR[m]) == word) {
                    dt.month = m + 1;
                    ok = true;
                }
            }
            pos += 3;
            break;
        }
        case 'p': {
            ok = false;
            if (pos + 2 > text.size()) break;
            const std::string word = lower_ascii(text.substr(pos, 2));
            if (word == "am" || word == "pm") {
                pm = word == "pm";
                ok = true;
            }
            pos += 2;
            break;
        }
        default:
            ok = pos + 1 < text.size() && text[pos] == '%' && text[pos + 1] == pattern[i];
            pos += 2;
        }
        if (!ok) return std::nullopt;
    }
    if (pos != text.size()) return std::nullopt;
    if (hour12) {
        if (*hour12 < 1 || *hour12 > 12) return std::nullopt;
        dt.hour = *hour12 % 12 + (pm.value_or(false) ? 12 : 0);
    }
    if (!calendar_fits(dt.year, dt.month, dt.day, dt.hour, dt.minute, dt.second, 0, nullptr)) return std::nullopt;
    return dt;
}

std::optional<std::int64_t> parse_text(std::string_view text) { return parse_text(text, now_ms); }

std::optional<std::int64_t> parse_text(std::string_view text, const std::function<std::int64_t()>& now) {
    const std::string_view s = strip_ascii(text);
    if (s.empty()) return std::nullopt;
    if (iequals_ascii(s, "NOW")) return now();
    if (auto v = read_bare_integer(s)) return v;
    if (auto v = read_iec(s)) return v;
    if (auto v = read_iso(s)) return v;
    return read_dmy(s);
}

bool parse_told(const Json& value, std::optional<std::int64_t>& out, std::string* why) {
    switch (value.type()) {
    case Json::value_t::null:
    case Json::value_t::boolean: out = std::nullopt; return true;
    case Json::value_t::number_integer:
    case Json::value_t::number_unsigned:
    case Json::value_t::number_float: {
        if (value.is_number_float() && !std::isfinite(value.get<double>()))
            return refuse(why, [&] { return "cannot convert float " + value_to_text(value) + " to a DATE_TIME value"; });
        const auto v = value_to_int(value);
        if (!v) return refuse(why, [&] { return "number " + value_to_text(value) + " is out of range for a DATE_TIME value"; });
        out = v;
        return true;
    }
    case Json::value_t::string: out = parse_text(value.get_ref<const std::string&>()); return true;
    default: out = std::nullopt; return true;
    }
}

std::optional<std::int64_t> parse(const Json& value) {
    std::optional<std::int64_t> out;
    std::string why;
    if (!parse_told(value, out, &why)) throw DateTimeError(why);
    return out;
}

std::string to_iec_literal(const Json& ms) {
    const CalendarDateTime dt = to_datetime(ms);
    std::string out = "DT#";
    format_pattern(out, "%Y-%m-%d-%H:%M:%S", dt);
    return out;
}

bool field_told(const Json& ms, std::string_view name, std::int64_t& out, std::string* why, bool* out_of_range) {
    const auto converted = value_to_int(ms);
    if (!converted) return refuse(why, [&] { return "cannot convert " + value_to_text(ms) + " to a DATE_TIME value"; });
    const std::int64_t v = *converted;
    if (v < MIN_MS || v > MAX_MS) {
        if (out_of_range) *out_of_range = true;
        return refuse(why, [&] { return "DATE_TIME value " + std::to_string(v) + " is out of range"; });
    }
    const CalendarDateTime dt = to_datetime(v);
    if (name == "WEEKDAY") {
        // 1970-01-01 was a Thursday (4).
        out = ((floor_div(v, MS_PER_DAY) % 7) + 7 + 4) % 7;
        return true;
    }
    if (name == "MILLISECOND") {
        out = dt.microsecond / 1000;
        return true;
    }
    const std::string lower = lower_ascii(name);
    if (lower == "year") out = dt.year;
    else if (lower == "month") out = dt.month;
    else if (lower == "day") out = dt.day;
    else if (lower == "hour") out = dt.hour;
    else if (lower == "minute") out = dt.minute;
    else if (lower == "second") out = dt.second;
    else if (lower == "microsecond") out = dt.microsecond;
    else return refuse(why, [&] { return "unknown DATE_TIME component '" + std::string(name) + "'"; });
    return true;
}

std::int64_t field(const Json& ms, std::string_view name) {
    std::int64_t out = 0;
    std::string why;
    bool out_of_range = false;
    if (field_told(ms, name, out, &why, &out_of_range)) return out;
    if (out_of_range) throw DateTimeRangeError(why);
    throw DateTimeError(why);
}

}  // namespace velquor::datetime_value
