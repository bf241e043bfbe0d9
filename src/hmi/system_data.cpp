/*
 * Turns plain time numbers into Json objects of tag values and keeps no state between calls. Local
 * milliseconds are cut into whole seconds, days and second of day with a division that rounds
 * down, and the day count becomes a calendar date by integer arithmetic alone. The flashers come
 * from the time passed in, so equal arguments give equal states.
 */
#include "hmi/system_data.h"

#include <cmath>
#include <cstdio>
#include <utility>

namespace velquor {

namespace {

// C++ division truncates toward zero; this one rounds down, so times before 1970 land in the right
// day: -1 / 86400 gives 0 with remainder -1, the signs differ, and q becomes -1. b must not be
// zero.
std::int64_t floor_div(std::int64_t a, std::int64_t b) {
    std::int64_t q = a / b;
    if ((a % b != 0) && ((a < 0) != (b < 0))) --q;
    return q;
}

// Days since 1970-01-01 to a proleptic Gregorian date.
void civil_from_days(std::int64_t z, std::int64_t& y, int& m, int& d) {
    // Counts from 1 March of year 0, which puts the leap day at the end of a counted year. For z =
    // 0: era 4, doe 135080, yoe 369, doy 306, mp 10, hence day 1, month 1, and year 1969 raised to
    // 1970 because January belongs to the next calendar year.
    z += 719468;
    const std::int64_t era = floor_div(z, 146097);
    const std::int64_t doe = z - era * 146097;
    const std::int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    y = yoe + era * 400;
    const std::int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const std::int64_t mp = (5 * doy + 2) / 153;
    d = static_cast<int>(doy - (153 * mp + 2) / 5 + 1);
    m = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
    if (m <= 2) ++y;
}

}  // namespace

Json compute_clock_fields(std::int64_t local_ms) {
    const std::int64_t secs = floor_div(local_ms, 1000);
    const std::int64_t days = floor_div(secs, 86400);
    const std::int64_t sod = secs - days * 86400;
    std::int64_t year = 0;
    int month = 0, day = 0;
    civil_from_days(days, year, month, day);
    const int hour = static_cast<int>(sod / 3600), minute = static_cast<int>(sod / 60 % 60), second = static_cast<int>(sod % 60);
    char text[64];
    std::snprintf(text, sizeof text, "%02d/%02d/%04lld_%02d:%02d:%02d", day, month, static_cast<long long>(year), hour,
                  minute, second);
    Json out = Json::object();
    // The extra + 100 keeps the result in 0 to 99 for negative years too.
    out["_Year"] = ((year % 100) + 100) % 100;
    out["_Month"] = month;
    out["_Day"] = day;
    out["_Hour"] = hour;
    out["_Min"] = minute;
    out["_Sec"] = second;
    out["_Date_Time_Str"] = text;
    out["_Now"] = secs * 1000;
    return out;
}

Json compute_flashers(double t) {
    static const std::pair<const char*, double> FLASHERS[] = {
        {"_10Hz_Flasher", 10.0}, {"_5Hz_Flasher", 5.0},     {"_2.5Hz_Flasher", 2.5},   {"_2Hz_Flasher", 2.0},
        {"_1.25Hz_Flasher", 1.25}, {"_1Hz_Flasher", 1.0}, {"_0.625Hz_Flasher", 0.625}, {"_0.5Hz_Flasher", 0.5}};
    Json out = Json::object();
    for (const auto& [name, f] : FLASHERS) {
        // Numbers the half periods: 2.5 Hz at t = 0.3 gives floor(1.5) = 1, which is odd, so
        // false.
        const double phase = std::floor(t * f * 2.0);
        out[name] = std::fmod(phase, 2.0) == 0.0;
    }
    return out;
}

}  // namespace velquor
