/*
 * Works out how many samples a trend chart keeps, with the conversion from double to integer held
 * within range.
 */
#include "session/data/chart_common_stores.h"

#include <cmath>
#include <limits>

#include "core/py_number.h"

namespace velquor {

std::int64_t round_count(double x) {
    if (std::isnan(x)) return 0;
    const double r = py_round(x);
    // 2^63 is the first double beyond the range.
    if (r >= 9223372036854775808.0) return std::numeric_limits<std::int64_t>::max();
    if (r < -9223372036854775808.0) return std::numeric_limits<std::int64_t>::min();
    return static_cast<std::int64_t>(r);
}

long long trend_history_samples(long long x_samples, double history_multiplier) {
    // The order of arguments makes a NaN multiplier count as 1.0.
    const double m = std::max(1.0, history_multiplier);
    const long long h = round_count(static_cast<double>(x_samples) * m);
    // 300 samples times 2.5 give 750, and times 5 are cut from 1500 to 1000; 1200 samples stay
    // 1200, above the cap.
    return std::max(x_samples, std::min<long long>(TREND_MAX_SAMPLES, h));
}

}  // namespace velquor
