#pragma once
// The alarm banner's rules that need no widget: priorities and their colours, the default list, a
// row's fields, whether a live value matches a condition, and a new occurrence for the log. The
// banner uses them, and so does the Run-mode evaluation of every banner of the project.
#include <array>
#include <string>
#include <optional>
#include <string_view>

#include "core/json.h"
#include "session/data/alarm_log_store.h"

namespace velquor {

namespace alarm_banner {

inline constexpr std::array<const char*, 3> PRIORITIES{"Low", "Med", "High"};
inline constexpr std::array<const char*, 2> DISPLAY_MODES{"Popup", "Fixed"};
// Background and text of an active log row, by priority.
const char* priority_color(std::string_view priority);
const char* priority_text_color(std::string_view priority);
// The alarm list of a new banner: one row, tag empty, condition "1", message "Alarm 1".
Json DEFAULT_ALARMS();

// "Low", "Med" or "High": the stripped text when it is one of them, "Medium" and "Critical" of
// older projects as "Med" and "High", anything else (nothing included) as "Med".
std::string migrate_priority(std::string_view p);
std::string migrate_priority(const Json* p);

// Whether a live value (nullptr: none received yet) matches a condition text. Never for an
// empty condition; as numbers when both read as Python float() does (booleans as 1 and 0);
// otherwise by exact text, the value's text being "True"/"False", repr of a number, the text
// itself, or "None" for no value.
bool _value_matches(const Json* value, std::string_view target);

// A condition text read once for many checks: its number, when it reads as one.
struct AlarmCondition {
    AlarmCondition() = default;
    explicit AlarmCondition(std::string_view target);
    std::string text;
    std::optional<double> number;
};
// The same check as above with the condition read beforehand.
bool _value_matches(const Json* value, const AlarmCondition& condition);

// A text field of an alarm row: missing or null gives the fallback, a number its text.
std::string row_text(const Json& row, const char* key, const char* fallback = "");
// The local wall clock as a log entry's "occurred_at".
std::string now_text();
// A new, active, unacknowledged occurrence of the row.
AlarmLogEntryPtr new_occurrence(const Json& row, const std::string& occurred_at);

}  // namespace alarm_banner

}  // namespace velquor
