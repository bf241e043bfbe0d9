/*
 * Turns the curves and readings of recorded cycles into fits, scores, a forecast and a running
 * baseline. The three fitting functions share least_squares_line, which centres its sums through
 * mean. Scores from zscore can be averaged by fused_index and held against a threshold by
 * label_alarm, both of which pass over absent ones. Curves take another path: resample_fractional
 * brings them to a common number of bins, update_running_baseline folds them in one at a time, and
 * baseline_curve_band derives the spread from the accumulated sums. Nothing is kept between calls,
 * so the caller carries the baseline state forward.
 */
#include "logic/stores/pump_health.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <stdexcept>

namespace velquor::pump_health {
namespace {

bool all_finite(const std::vector<double>& values) {
    return std::all_of(values.begin(), values.end(), [](double v) { return std::isfinite(v); });
}

void require_finite(const std::vector<double>& values, const char* what) {
    if (!all_finite(values)) throw std::domain_error(std::string(what) + " holds a value that is not finite");
}

// Reads a list of numbers; absent when it is not one.
std::optional<std::vector<double>> number_list(const Json& record, const char* key) {
    // A missing key gives an empty list, while a value of the wrong kind gives an absent result,
    // so running_baseline_from_json can tell an incomplete record from a malformed one.
    const auto it = record.find(key);
    if (it == record.end()) return std::vector<double>{};
    if (!it->is_array()) return std::nullopt;
    std::vector<double> out;
    out.reserve(it->size());
    for (const auto& v : *it) {
        if (!v.is_number()) return std::nullopt;
        out.push_back(v.get<double>());
    }
    return out;
}

}  // namespace

double mean(const std::vector<double>& values) {
    double sum = 0.0;
    for (const double v : values) sum += v;
    return sum / static_cast<double>(values.size());
}

double population_std(const std::vector<double>& values) {
    const double m = mean(values);
    double sum = 0.0;
    for (const double v : values) sum += (v - m) * (v - m);
    return std::sqrt(sum / static_cast<double>(values.size()));
}

std::optional<Line> least_squares_line(const std::vector<double>& x, const std::vector<double>& y) {
    // The length test comes first because x.front() below needs at least one element.
    if (x.size() < 2 || x.size() != y.size()) return std::nullopt;
    // Compared exactly: the mean of equal values need not equal them, which would fake a spread.
    if (std::all_of(x.begin(), x.end(), [&](double v) { return v == x.front(); })) return std::nullopt;
    const double mx = mean(x);
    const double my = mean(y);
    double sxx = 0.0;
    double sxy = 0.0;
    for (std::size_t i = 0; i < x.size(); ++i) {
        const double dx = x[i] - mx;
        sxx += dx * dx;
        sxy += dx * (y[i] - my);
    }
    // Sums that overflow would give a plausible but wrong slope (a finite sum over an infinite one).
    const double slope = std::isfinite(sxx) && std::isfinite(sxy) ? sxy / sxx : std::numeric_limits<double>::quiet_NaN();
    return Line{slope, my - slope * mx};
}

double interp(double x, const std::vector<double>& xp, const std::vector<double>& fp) {
    if (std::isnan(x)) return x;
    const std::size_t n = xp.size();
    if (x < xp.front()) return fp.front();
    if (x > xp.back()) return fp.back();
    // The last j with xp[j] <= x; bounded whatever the order of the inner points.
    std::size_t lo = 0;
    std::size_t hi = n;
    while (lo < hi) {
        const std::size_t mid = lo + (hi - lo) / 2;
        if (x >= xp[mid]) lo = mid + 1;
        else hi = mid;
    }
    // The search leaves lo one past the wanted point. With xp = 0, 10, 20 and x = 12 it ends at lo
    // = 2, so j = 1 and the segment runs from 10 to 20.
    const std::size_t j = lo == 0 ? 0 : lo - 1;
    // An x equal to the last point lands here, as does a list of one point. Without this return, j
    // + 1 would read past the end.
    if (j >= n - 1) return fp[n - 1];
    // An exact hit returns the stored value, free of rounding and of any infinite slope in the
    // segment that follows.
    if (xp[j] == x) return fp[j];
    const double slope = (fp[j + 1] - fp[j]) / (xp[j + 1] - xp[j]);
    double r = slope * (x - xp[j]) + fp[j];
    // An infinite slope from one side may still be finite from the other.
    if (std::isnan(r)) {
        r = slope * (x - xp[j + 1]) + fp[j + 1];
        // Two equal infinite ends make the slope infinity minus infinity, which is NaN from either
        // side, so their common value is returned.
        if (std::isnan(r) && fp[j] == fp[j + 1]) r = fp[j];
    }
    return r;
}

std::vector<double> unit_grid(int n) {
    if (n < 0) throw std::invalid_argument("Number of samples, " + std::to_string(n) + ", must be non-negative.");
    std::vector<double> grid(static_cast<std::size_t>(n));
    if (n == 0) return grid;
    grid[0] = 0.0;
    if (n == 1) return grid;
    // For n = 5 the step is 0.25 and the grid 0, 0.25, 0.5, 0.75, 1. The last entry is assigned
    // below instead of computed, because (n - 1) * step may round to something other than 1.
    const double step = 1.0 / static_cast<double>(n - 1);
    for (int k = 1; k < n - 1; ++k) grid[static_cast<std::size_t>(k)] = k * step;
    grid.back() = 1.0;
    return grid;
}

OptReal fit_tau(const std::vector<double>& times, const std::vector<double>& pressures, double p_ultimate) {
    if (times.size() < 4 || times.size() != pressures.size()) return std::nullopt;
    if (!std::isfinite(p_ultimate) || !all_finite(times) || !all_finite(pressures)) return std::nullopt;
    std::vector<double> log_y;
    log_y.reserve(pressures.size());
    // The floor keeps readings at or below the ultimate pressure usable: the logarithm of zero or
    // of a negative number would be infinite or NaN and spoil the whole fit.
    for (const double p : pressures) log_y.push_back(std::log(std::max(p - p_ultimate, 1e-6)));
    const auto line = least_squares_line(times, log_y);
    if (!line || !std::isfinite(line->slope)) return std::nullopt;
    if (line->slope >= 0) return std::nullopt;
    // The logarithm of an exponential decay falls by 1 / tau per unit of time, so a slope of -0.5
    // gives a tau of 2. The test above has ruled out a zero slope.
    return -1.0 / line->slope;
}

OptReal zscore(OptReal value, OptReal baseline_mean, OptReal baseline_std) {
    // A baseline without spread has no scale to measure a deviation by, and would divide by zero
    // here.
    if (!value || !baseline_mean || !baseline_std || *baseline_std <= 0) return std::nullopt;
    return (*value - *baseline_mean) / *baseline_std;
}

OptReal fused_index(const std::vector<OptReal>& z_values) {
    std::vector<double> present;
    for (const auto& z : z_values)
        if (z) present.push_back(*z);
    // Only the scores present count towards the mean: 2, absent and 4 give 3, not 2. An empty list
    // must stop here, since mean would divide zero by zero.
    if (present.empty()) return std::nullopt;
    return mean(present);
}

AlarmLabels label_alarm(OptReal z_tau, OptReal z_current, OptReal z_temp, double alarm_sigma) {
    AlarmLabels out;
    const std::pair<OptReal, const char*> signals[] = {{z_tau, "Tau"}, {z_current, "Current"}, {z_temp, "Temp"}};
    for (const auto& [z, name] : signals)
        if (z && *z >= alarm_sigma) out.flagged.emplace_back(name);
    // The count of flagged signals decides before their names do. Tau with Current is therefore
    // correlated, Tau alone external, and Current or Temp alone isolated.
    if (out.flagged.empty()) out.diagnosis = "";
    else if (out.flagged.size() >= 2) out.diagnosis = DIAGNOSIS_CORRELATED;
    else if (out.flagged.front() == "Tau") out.diagnosis = DIAGNOSIS_EXTERNAL;
    else out.diagnosis = DIAGNOSIS_ISOLATED;
    return out;
}

OptReal fit_linear_rate(const std::vector<double>& times, const std::vector<double>& values) {
    if (times.size() < 2 || times.size() != values.size()) return std::nullopt;
    require_finite(times, "the times");
    require_finite(values, "the values");
    const auto line = least_squares_line(times, values);
    if (!line) return std::nullopt;
    // Finite samples can still be large enough for the squared sums to overflow, which
    // least_squares_line reports as a NaN slope.
    if (!std::isfinite(line->slope)) throw std::domain_error("the least-squares line does not fit these samples");
    return line->slope;
}

std::optional<std::vector<double>> resample_fractional(const std::vector<double>& times,
                                                       const std::vector<double>& values, int n_bins) {
    if (times.size() < 2 || times.size() != values.size()) return std::nullopt;
    const double t0 = times.front();
    const double t1 = times.back();
    if (t1 <= t0) return std::nullopt;
    std::vector<double> out = unit_grid(n_bins);
    // Each fraction is mapped onto the curve's own time span, so curves of different durations
    // line up bin by bin. Times from 10 to 30 with 5 bins are read at 10, 15, 20, 25 and 30.
    for (double& f : out) f = interp(t0 + f * (t1 - t0), times, values);
    return out;
}

RunningBaselineState update_running_baseline(const std::optional<RunningBaselineState>& state,
                                             const std::vector<double>& new_values) {
    const std::size_t bins = new_values.size();
    RunningBaselineState next;
    if (state && state->mean.size() == bins && state->m2.size() == bins && state->n >= 0) {
        next = *state;
    } else {
        next.mean.assign(bins, 0.0);
        next.m2.assign(bins, 0.0);
    }
    // Tested before the increment, because signed overflow is undefined behaviour.
    if (next.n == std::numeric_limits<std::int64_t>::max())
        throw std::overflow_error("the running baseline cannot count more curves");
    next.n += 1;
    const double n = static_cast<double>(next.n);
    for (std::size_t i = 0; i < bins; ++i) {
        const double x = new_values[i];
        const double delta = x - next.mean[i];
        next.mean[i] += delta / n;
        // Uses the old mean in delta and the updated mean in the second factor, so the order of
        // these lines matters. With n = 1, mean 2 and m2 0, a new value 4 gives delta 2, mean 3
        // and m2 = 2 * (4 - 3) = 2, from which baseline_curve_band derives sqrt(2 / 2) = 1.
        next.m2[i] += delta * (x - next.mean[i]);
    }
    return next;
}

std::optional<CurveBand> baseline_curve_band(const std::optional<RunningBaselineState>& state) {
    if (!state || state->n < 2) return std::nullopt;
    CurveBand band;
    band.mean = state->mean;
    band.stddev.reserve(state->m2.size());
    const double n = static_cast<double>(state->n);
    for (const double m2 : state->m2) band.stddev.push_back(std::sqrt(m2 / n));
    return band;
}

OptReal calibration_factor(double certified_leak_rate, OptReal measured_slope) {
    // A slope this close to zero would blow the factor up to a meaningless size. Otherwise a
    // certified rate of 0.002 over a slope of 0.01 gives 0.2, and leak_rate_estimate turns a later
    // slope of 0.02 into 0.004.
    if (!measured_slope || std::fabs(*measured_slope) < 1e-9) return std::nullopt;
    return certified_leak_rate / std::fabs(*measured_slope);
}

OptReal leak_rate_estimate(OptReal measured_slope, OptReal cal_factor) {
    if (!measured_slope || !cal_factor) return std::nullopt;
    return std::fabs(*measured_slope) * *cal_factor;
}

OptReal forecast_cycles_to_target(const std::vector<double>& recent_values, double target) {
    const std::size_t n = recent_values.size();
    if (n < 5) return std::nullopt;
    require_finite(recent_values, "the history");
    if (!std::isfinite(target)) throw std::domain_error("the forecast target is not finite");
    const double s = population_std(recent_values);
    if (s < 1e-9) return std::nullopt;
    std::vector<double> x(n);
    for (std::size_t i = 0; i < n; ++i) x[i] = static_cast<double>(i);
    // The x values are the distinct indices 0 to n - 1 and n is at least 5, so the line is present
    // and can be dereferenced without a test.
    const double a = least_squares_line(x, recent_values)->slope;
    const double rise = a * static_cast<double>(n - 1);
    // The fitted climb over the whole window must reach a tenth of the scatter: with a standard
    // deviation of 2, at least 0.2. A weaker trend would put the target absurdly far away.
    if (a <= 0 || rise < 0.1 * s) return std::nullopt;
    const double last = recent_values.back();
    if (last >= target) return std::nullopt;
    // Counts from the last value itself, not from the fitted line. The values 1, 2, 3, 4, 5 with
    // target 8 have slope 1 and give (8 - 5) / 1 = 3 cycles.
    return (target - last) / a;
}

Json running_baseline_to_json(const RunningBaselineState& state) {
    return Json{{"n", state.n}, {"mean", state.mean}, {"m2", state.m2}};
}

std::optional<RunningBaselineState> running_baseline_from_json(const Json& record) {
    if (!record.is_object()) return std::nullopt;
    RunningBaselineState state;
    if (const auto it = record.find("n"); it != record.end()) {
        // Unsigned values are checked first, because they also pass as integers below and one
        // above the signed maximum would turn into a wrong count when read as int64.
        if (it->is_number_unsigned() && it->get<std::uint64_t>() > static_cast<std::uint64_t>(INT64_MAX))
            throw std::overflow_error("the running baseline's count does not fit 64 bits");
        if (!it->is_number_integer()) return std::nullopt;
        state.n = it->get<std::int64_t>();
        if (state.n < 0) return std::nullopt;
    }
    auto m = number_list(record, "mean");
    auto m2 = number_list(record, "m2");
    // Two missing lists are both empty and so pass as equal. Such a state has no bins, and
    // update_running_baseline starts afresh when a curve with bins arrives.
    if (!m || !m2 || m->size() != m2->size()) return std::nullopt;
    state.mean = std::move(*m);
    state.m2 = std::move(*m2);
    return state;
}

}  // namespace velquor::pump_health
