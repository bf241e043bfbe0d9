#pragma once
// DATE_TIME values: a signed count of milliseconds since 1970-01-01 00:00:00 local wall-clock time
// (proleptic Gregorian calendar, every day 86 400 000 ms, no zone, no daylight-saving shift). The
// unit is that of ST TIME, so DT - DT = TIME and DT + TIME = DT by plain integer arithmetic. Text
// exists only at the edges: display, initial values, forcing, ST conversions and DT literals.
// No state: every function may run on any thread. Callers name the module:
// datetime_value::parse, datetime_value::to_string.
#include <array>
#include <cstdint>
#include <ctime>
#include <functional>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>

#include "core/json.h"

namespace velquor::datetime_value {

// A value that does not convert, lies outside MIN_MS..MAX_MS, names an impossible date, or a
// component name that does not exist.
class DateTimeError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};
// Only for a value outside MIN_MS..MAX_MS: "DATE_TIME value <v> is out of range".
class DateTimeRangeError : public DateTimeError {
public:
    using DateTimeError::DateTimeError;
};

inline constexpr std::string_view TAG_TYPE = "DATE_TIME";
inline constexpr std::string_view ST_TYPE = "DT";

// 0001-01-01 00:00:00.000 and 9999-12-31 23:59:59.999.
inline constexpr std::int64_t MIN_MS = -62135596800000;
inline constexpr std::int64_t MAX_MS = 253402300799999;

inline constexpr std::array<std::string_view, 3> MODES{"Date & Time", "Date", "Time"};
inline constexpr std::string_view DEFAULT_DATE_FORMAT = "DD/MM/YYYY";
inline constexpr std::string_view DEFAULT_TIME_FORMAT = "HH:MM:SS";

// Display key to strftime-style pattern, in the order of the choice lists.
inline constexpr std::array<std::pair<std::string_view, std::string_view>, 5> DATE_FORMATS{{
    {"DD/MM/YYYY", "%d/%m/%Y"},
    {"MM/DD/YYYY", "%m/%d/%Y"},
    {"YYYY-MM-DD", "%Y-%m-%d"},
    {"DD-MMM-YYYY", "%d-%b-%Y"},
    {"DD.MM.YYYY", "%d.%m.%Y"},
}};
inline constexpr std::array<std::pair<std::string_view, std::string_view>, 4> TIME_FORMATS{{
    {"HH:MM:SS", "%H:%M:%S"},
    {"HH:MM", "%H:%M"},
    {"hh:MM:SS AP", "%I:%M:%S %p"},
    {"hh:MM AP", "%I:%M %p"},
}};

// A calendar date and time. `utc_offset_s` is read by from_datetime only: when set, the fields
// are that zone's wall clock and are converted to the machine's local time first.
struct CalendarDateTime {
    int year = 1970;
    int month = 1;
    int day = 1;
    int hour = 0;
    int minute = 0;
    int second = 0;
    int microsecond = 0;
    std::optional<int> utc_offset_s;

    bool operator==(const CalendarDateTime&) const = default;
};

// True for "DATE_TIME", "DT" and "DATE_AND_TIME" in any letter case (no trimming).
bool is_date_time_type(std::string_view data_type);
bool is_date_time_type(const Json& data_type);  // no value and non-texts give false
inline bool is_date_time_type(const char* data_type) { return is_date_time_type(std::string_view(data_type)); }
inline bool is_date_time_type(const std::string& data_type) { return is_date_time_type(std::string_view(data_type)); }

// Milliseconds of the record, sub-millisecond parts taken toward the past. No range check.
std::int64_t from_datetime(const CalendarDateTime& dt);
// The record of a value (integer-convertible: an integer, a float truncated, a whole-number
// text). DateTimeError when it does not convert, DateTimeRangeError outside MIN_MS..MAX_MS.
CalendarDateTime to_datetime(std::int64_t ms);
CalendarDateTime to_datetime(const Json& ms);

// The local wall clock now, sub-millisecond digits dropped.
std::int64_t now_ms();

// The stamp logs, stores and lists write: the local wall clock at `t` through strftime `format`
// ("%Y-%m-%d %H:%M:%S" unless told); empty when `t` has no local time.
inline constexpr const char* LOCAL_STAMP_FORMAT = "%Y-%m-%d %H:%M:%S";
std::string local_stamp(std::time_t t, const char* format = LOCAL_STAMP_FORMAT);
std::string local_stamp_now(const char* format = LOCAL_STAMP_FORMAT);

// DateTimeError for a field outside its range (year 1-9999, month 1-12, day of the month,
// hour 0-23, minute and second 0-59, millisecond 0-999).
std::int64_t make(std::int64_t year, std::int64_t month, std::int64_t day, std::int64_t hour = 0,
                  std::int64_t minute = 0, std::int64_t second = 0, std::int64_t millisecond = 0);

// make without a throw, its fields in that order: false with the DateTimeError's text in `why`
// where one is given (the text is made only then).
bool make_told(const std::int64_t (&fields)[7], std::int64_t& out, std::string* why);

// Display text; "" for no value, booleans and anything that does not convert or is out of range.
// Unknown date or time keys fall back to "%d/%m/%Y" and "%H:%M:%S"; mode "Date" shows the date
// alone, "Time" the time alone, anything else both joined by a blank. Never throws.
std::string format_value(const Json& ms, std::string_view mode = MODES[0],
                         std::string_view date_format = DEFAULT_DATE_FORMAT,
                         std::string_view time_format = DEFAULT_TIME_FORMAT);
// format_value with every default: "DD/MM/YYYY HH:MM:SS".
std::string to_string(const Json& ms);

// A value from a number (integer part), "NOW", a bare integer text, an IEC literal
// ("DT#2024-03-05-14:07:09.25"), an ISO text ("2024-03-05T14:07:09") or a day-first text
// ("05/03/2024 14:07"). nullopt for no value, booleans, unreadable text and impossible dates.
// Throws DateTimeError only for a float that is not finite or whose integer part leaves the
// signed 64-bit range.
std::optional<std::int64_t> parse(const Json& value);
// parse without a throw: false with the DateTimeError's text in `why` where one is given.
bool parse_told(const Json& value, std::optional<std::int64_t>& out, std::string* why);
std::optional<std::int64_t> parse_text(std::string_view text);
// The same, with "NOW" read from `now` (the local wall clock in milliseconds) instead of now_ms.
std::optional<std::int64_t> parse_text(std::string_view text, const std::function<std::int64_t()>& now);

// The strftime-style pattern of a date or time key; an unknown key gives the default's pattern,
// as format_value renders it.
std::string_view date_pattern(std::string_view key);
std::string_view time_pattern(std::string_view key);

// Reads back a text that format_value writes with `pattern`: one or two digits where it writes
// two, the month abbreviation and AM or PM in any letter case, and one or more blanks where it
// writes one. Fields the pattern does not name keep the record's defaults (1970-01-01 00:00:00).
// nullopt when the text does not match whole, or names an impossible date or time (a 12-hour
// hour outside 1..12 included).
std::optional<CalendarDateTime> read_pattern(std::string_view text, std::string_view pattern);

// "DT#YYYY-MM-DD-HH:MM:SS", milliseconds dropped; errors as to_datetime.
std::string to_iec_literal(const Json& ms);

// A component: "WEEKDAY" (Sunday = 0) and "MILLISECOND" in upper case only; "year", "month",
// "day", "hour", "minute", "second", "microsecond" in any letter case. Errors as to_datetime, and
// DateTimeError for any other name.
std::int64_t field(const Json& ms, std::string_view name);
// field without a throw: false with the error's text in `why` where one is given, and
// `out_of_range` set where a DateTimeRangeError would be thrown.
bool field_told(const Json& ms, std::string_view name, std::int64_t& out, std::string* why,
                bool* out_of_range = nullptr);

// Years below 1000 are written with leading zeros ("0999") by the display patterns and the IEC
// literal, so that parse reads them back.

}  // namespace velquor::datetime_value
