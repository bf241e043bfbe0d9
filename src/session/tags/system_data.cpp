/*
 * Supplies the built-in tags in two independent halves: values computed purely from a time passed
 * in, and constant tag records. The clock fields come from local milliseconds by integer
 * arithmetic, the flashers from seconds by their phase. The record lists are built on first use,
 * each from the one before it, and handed out as references to shared statics. One flasher table
 * feeds both halves, so a flasher's value and its record carry the same name.
 */
#include "session/tags/system_data.h"

#include <charconv>
#include <cmath>
#include <cstdio>
#include <utility>

namespace velquor {

namespace {

constexpr std::pair<const char*, double> FLASHERS[] = {
    {"_10Hz_Flasher", 10.0},  {"_5Hz_Flasher", 5.0}, {"_2.5Hz_Flasher", 2.5},     {"_2Hz_Flasher", 2.0},
    {"_1.25Hz_Flasher", 1.25}, {"_1Hz_Flasher", 1.0}, {"_0.625Hz_Flasher", 0.625}, {"_0.5Hz_Flasher", 0.5}};

Json tag_record(const char* name, const char* type, std::string description) {
    // Json reads the outer braces as an object only because each entry is a pair starting with a
    // string; an entry of another shape would turn the record into an array.
    return Json{{"name", name}, {"data_type", type}, {"plc_address", ""}, {"array_dim", 1}, {"description", std::move(description)}};
}

// 10, 2.5, 0.625: the shortest form that reads back the same.
std::string shortest(double v) {
    // The shortest form of a double takes at most 24 characters, so the result always fits and
    // r.ec needs no check.
    char buf[32];
    const auto r = std::to_chars(buf, buf + sizeof buf, v);
    return std::string(buf, r.ptr);
}

// Rounds down where C++ division rounds toward zero: -1 by 1000 gives -1, not 0. Times before 1970
// then fall in the second and day that contain them. b must not be zero.
std::int64_t time_floor_div(std::int64_t a, std::int64_t b) {
    std::int64_t q = a / b;
    if ((a % b != 0) && ((a < 0) != (b < 0))) --q;
    return q;
}

// Days since 1970-01-01 to a proleptic Gregorian date.
void civil_from_days(std::int64_t z, std::int64_t& y, int& m, int& d) {
    // Moves day 0 to 1 March of year 0, so that a leap day is the last day of its counted year.
    // Day 0 of 1970 becomes 719468: era 4, doe 135080, yoe 369, which is counted year 1969.
    z += 719468;
    const std::int64_t era = time_floor_div(z, 146097);
    const std::int64_t doe = z - era * 146097;
    const std::int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    y = yoe + era * 400;
    const std::int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    // Months count from March as 0, so January is 10 and February 11. For 1970-01-01 doy is 306,
    // which gives mp 10, d 1 and m 1.
    const std::int64_t mp = (5 * doy + 2) / 153;
    d = static_cast<int>(doy - (153 * mp + 2) / 5 + 1);
    m = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
    // January and February belong to the counted year that began the March before; this moves 1969
    // on to 1970 in the example.
    if (m <= 2) ++y;
}

}  // namespace

Json compute_clock_fields(std::int64_t local_ms) {
    const std::int64_t secs = time_floor_div(local_ms, 1000);
    const std::int64_t days = time_floor_div(secs, 86400);
    // Always 0 to 86399, since days was rounded down. A local_ms of -1 gives secs -1, days -1 and
    // sod 86399, shown as 31/12/1969_23:59:59.
    const std::int64_t sod = secs - days * 86400;
    std::int64_t year = 0;
    int month = 0, day = 0;
    civil_from_days(days, year, month, day);
    const int hour = static_cast<int>(sod / 3600), minute = static_cast<int>(sod / 60 % 60), second = static_cast<int>(sod % 60);
    char text[64];
    std::snprintf(text, sizeof text, "%02d/%02d/%04lld_%02d:%02d:%02d", day, month, static_cast<long long>(year), hour,
                  minute, second);
    Json out = Json::object();
    // The second remainder keeps the result in 0 to 99 for a negative year as well: -1 gives 99.
    out["_Year"] = ((year % 100) + 100) % 100;
    out["_Month"] = month;
    out["_Day"] = day;
    out["_Hour"] = hour;
    out["_Min"] = minute;
    out["_Sec"] = second;
    out["_Date_Time_Str"] = text;
    // The milliseconds are dropped downwards, so _Now names the same second as the fields above:
    // 1500 gives 1000.
    out["_Now"] = secs * 1000;
    return out;
}

Json compute_flashers(double t) {
    Json out = Json::object();
    for (const auto& [name, f] : FLASHERS) {
        // Counts half periods since t = 0, so no state is kept between calls and equal times give
        // equal flashers. At 2.5 Hz, t = 0.5 gives 2.5, floor 2, true; t = 0.3 gives 1.5, floor 1,
        // false.
        const double phase = std::floor(t * f * 2.0);
        out[name] = std::fmod(phase, 2.0) == 0.0;
    }
    return out;
}

const Json& system_data_tags() {
    static const Json tags = [] {
        const char* const ro = " Read-only, auto-maintained.";
        Json out = Json::array({
            tag_record("_Year", "SINT", std::string("Current year, 2 digits (e.g. 26 for 2026).") + ro),
            tag_record("_Month", "SINT", std::string("Current month (1-12).") + ro),
            tag_record("_Day", "SINT", std::string("Current day of month (1-31).") + ro),
            tag_record("_Hour", "SINT", std::string("Current hour, 24h format (0-23).") + ro),
            tag_record("_Min", "SINT", std::string("Current minute (0-59).") + ro),
            tag_record("_Sec", "SINT", std::string("Current second (0-59).") + ro),
            tag_record("_Date_Time_Str", "STRING",
                       std::string("Current date & time as \"DD/MM/YYYY_HH:MM:SS\" (e.g. \"26/07/2026_20:25:01\"), "
                                   "4-digit year, 24h clock.") +
                           ro),
            tag_record("_Now", "DATE_TIME",
                       std::string("Current date & time as a DATE_TIME value (whole seconds) -- bind a Date/Time "
                                   "Entry/Display or a DT variable to it.") +
                           ro),
            tag_record("_Running", "BOOL", std::string("True while the HMI is in Run mode.") + ro),
            tag_record("_Last_Scan_Time", "INT",
                       std::string("Duration of the most recent Logic Engine scan, in ms. 0 when the Logic Engine "
                                   "isn't running.") +
                           ro),
            tag_record("_Max_Scan_Time", "INT",
                       std::string("Longest Logic Engine scan since Run mode was last entered, in ms.") + ro),
            tag_record("_Always_ON", "BOOL", "Always True. Read-only."),
            tag_record("_First_Scan_Bit", "BOOL",
                       std::string("True for exactly one scan immediately after Run mode is entered, then False.") + ro),
            tag_record("_Device_Disconnected", "BOOL",
                       std::string("True while any configured Data Exchange device is disconnected.") + ro),
            tag_record("_Shutdown_Device", "BOOL",
                       "Write 1 (from a widget or a Logic Engine routine) to shut down the device this Runtime is "
                       "running on -- no confirmation prompt, fires once per Run-mode session. Read/Write. Only acts "
                       "on an actual deployed Runtime; writing it in the Dev Tool's own Run-mode preview does nothing "
                       "to this PC."),
        });
        // Added from the table compute_flashers() walks, so a new entry there gets both its record
        // and its value.
        for (const auto& [name, f] : FLASHERS)
            out.push_back(tag_record(name, "BOOL", "Free-running " + shortest(f) + " Hz, 50% duty square wave." + ro));
        return out;
    }();
    return tags;
}

const Json& system_tags() {
    static const Json tags = [] {
        Json out = Json::array({
            tag_record("System.CurrentUser", "String", "Username of the current logged-in operator (Run mode only)."),
            tag_record("System.CurrentUserGroup", "String", "User Group of the current logged-in operator (Run mode only)."),
        });
        for (const Json& t : system_data_tags()) out.push_back(t);
        return out;
    }();
    return tags;
}

// TagRouter copies these names at construction. A name listed here is left out of polling and its
// writes end in handle_system_tag_write(), so a record added to either list above also takes that
// name away from any device tag that bears it.
const std::unordered_set<std::string>& system_tag_names() {
    static const std::unordered_set<std::string> names = [] {
        std::unordered_set<std::string> out;
        for (const Json& t : system_tags()) out.insert(t["name"].get<std::string>());
        return out;
    }();
    return names;
}

}  // namespace velquor
