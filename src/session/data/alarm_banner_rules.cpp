/*
 * Holds the rules by which an alarm row becomes a log entry: when a tag value meets the row's
 * condition, which priority it has and how that is coloured. Rows are loosely typed JSON, so the
 * readers here replace missing or null fields with defaults, and new_occurrence() builds on them.
 */
#include "session/data/alarm_banner_rules.h"

#include <memory>
#include <optional>

#include "core/datetime_value.h"
#include "core/py_text.h"
#include "core/tag_value.h"
#include "session/tags/display_support_values.h"

namespace velquor {

namespace alarm_banner {

const char* priority_color(std::string_view priority) {
    if (priority == "Low") return "#f5d90a";
    if (priority == "High") return "#e53935";
    // "Med" and any unknown name share this colour.
    return "#f5921b";
}

const char* priority_text_color(std::string_view priority) { return priority == "High" ? "#ffffff" : "#1e2d4a"; }

Json DEFAULT_ALARMS() {
    Json row = Json::object();
    row["tag"] = "";
    row["condition"] = "1";
    row["message"] = "Alarm 1";
    row["priority"] = "Med";
    row["group"] = "";
    return Json::array({row});
}

std::string migrate_priority(std::string_view p) {
    const std::string_view s = py_strip(p);
    for (const char* known : PRIORITIES)
        if (s == known) return known;
    // These two names are mapped onto the current ones; anything else unknown becomes "Med".
    if (s == "Medium") return "Med";
    if (s == "Critical") return "High";
    return "Med";
}

std::string migrate_priority(const Json* p) {
    if (!p || p->is_null()) return "Med";
    return migrate_priority(p->is_string() ? p->get<std::string>() : value_to_text(*p));
}

bool _value_matches(const Json* value, std::string_view target) { return _value_matches(value, AlarmCondition(target)); }

// The number is parsed once here, so one condition can be tested against many values without
// parsing its text again.
AlarmCondition::AlarmCondition(std::string_view target) : text(target), number(float_from_text(target)) {}

bool _value_matches(const Json* value, const AlarmCondition& condition) {
    // An empty condition never matches, not even an empty text value.
    if (condition.text.empty()) return false;
    const std::optional<double> v = value ? value_as_py_float(*value) : std::nullopt;
    // Numbers are compared as numbers, so a condition written "1.00" matches a value of 1; text is
    // compared only when either side is not a number.
    if (v && condition.number) return *v == *condition.number;
    // A missing or null value matches just the literal condition "None".
    if (!value || value->is_null()) return condition.text == "None";
    return value_to_text(*value) == condition.text;
}

std::string row_text(const Json& row, const char* key, const char* fallback) {
    if (!row.is_object()) return fallback;
    const auto it = row.find(key);
    if (it == row.end() || it->is_null()) return fallback;
    return it->is_string() ? it->get<std::string>() : value_to_text(*it);
}

std::string now_text() { return datetime_value::local_stamp_now(); }

AlarmLogEntryPtr new_occurrence(const Json& row, const std::string& occurred_at) {
    auto entry = std::make_shared<AlarmLogEntry>();
    entry->message = row_text(row, "message");
    entry->occurred_at = occurred_at;
    entry->active = true;
    // The key is checked first because `[]` on a const object requires it to exist; a null pointer
    // makes the priority "Med".
    const Json* priority = row.is_object() && row.contains("priority") ? &row["priority"] : nullptr;
    entry->priority = migrate_priority(priority);
    entry->group = row_text(row, "group");
    entry->ack = false;
    return entry;
}

}  // namespace alarm_banner

}  // namespace velquor
