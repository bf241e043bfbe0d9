#pragma once
// The cycle mathematics of the digital twins: the pump-down time constant, z-scores against a
// twin's baseline, the fused health index with its alarm labels and service forecast, leak-test
// rates with their calibration, and curves resampled onto the cycle's own span with a running
// per-point baseline. Stateless free functions; a degenerate input gives an absent result rather
// than an error. The numeric array rules they rest on (least-squares line, piecewise-linear
// interpolation, evenly spaced grid, population statistics) are kept here as well.
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "core/json.h"

namespace velquor::pump_health {

using OptReal = std::optional<double>;

// The per-bin running statistics of a phase's curves, stored as {"n", "mean", "m2"}.
struct RunningBaselineState {
    std::int64_t n = 0;
    std::vector<double> mean;
    std::vector<double> m2;
    bool operator==(const RunningBaselineState&) const = default;
};

struct AlarmLabels {
    std::vector<std::string> flagged;  // of "Tau", "Current", "Temp", in that order
    std::string diagnosis;
};

struct CurveBand {
    std::vector<double> mean;
    std::vector<double> stddev;  // stored under "std"
};

// The diagnosis hints.
inline constexpr const char* DIAGNOSIS_EXTERNAL =
    "possible external cause (leak/fixture/part) \u2014 check before servicing the pump";
inline constexpr const char* DIAGNOSIS_CORRELATED = "correlated rise \u2014 pump wear suspected";
inline constexpr const char* DIAGNOSIS_ISOLATED = "isolated signal \u2014 investigate before drawing conclusions";

// Tau of p(t) = p_ultimate + (p0 - p_ultimate)·exp(-t/tau) from a log-linear fit; absent for
// fewer than 4 samples, unequal lengths, non-finite input, equal times or no decay.
OptReal fit_tau(const std::vector<double>& times, const std::vector<double>& pressures, double p_ultimate);
OptReal zscore(OptReal value, OptReal baseline_mean, OptReal baseline_std);
OptReal fused_index(const std::vector<OptReal>& z_values);
AlarmLabels label_alarm(OptReal z_tau, OptReal z_current, OptReal z_temp, double alarm_sigma);
// Slope of the least-squares line; absent for fewer than 2 samples, unequal lengths or equal
// times. Non-finite input throws std::domain_error.
OptReal fit_linear_rate(const std::vector<double>& times, const std::vector<double>& values);
// The series at `n_bins` evenly spaced points from its first to its last time; absent for fewer
// than 2 samples, unequal lengths or a last time not after the first. A negative bin count
// throws std::invalid_argument.
std::optional<std::vector<double>> resample_fractional(const std::vector<double>& times,
                                                       const std::vector<double>& values, int n_bins = 30);
// Folds one curve into the state (Welford); a missing state or one of another bin count starts
// afresh. Throws std::overflow_error when the count cannot grow.
RunningBaselineState update_running_baseline(const std::optional<RunningBaselineState>& state,
                                             const std::vector<double>& new_values);
// Per-bin mean and population standard deviation; absent below 2 curves.
std::optional<CurveBand> baseline_curve_band(const std::optional<RunningBaselineState>& state);
OptReal calibration_factor(double certified_leak_rate, OptReal measured_slope);
OptReal leak_rate_estimate(OptReal measured_slope, OptReal cal_factor);
// Further cycles until the least-squares trend of the values (oldest first) reaches `target`;
// absent for fewer than 5 values, a flat or falling or weak trend, or a last value at or past the
// target. Non-finite input throws std::domain_error.
OptReal forecast_cycles_to_target(const std::vector<double>& recent_values, double target);

// The stored form of the state. A record that is no such map (not an object, lists that are not
// numbers or of unequal length, a negative or non-integer "n") reads as absent; a missing "n"
// reads 0. A count past 64 bits throws std::overflow_error.
Json running_baseline_to_json(const RunningBaselineState& state);
std::optional<RunningBaselineState> running_baseline_from_json(const Json& record);

// Numeric array rules.
struct Line {
    double slope;
    double intercept;
};
// Ordinary least-squares line y ≈ slope·x + intercept from centred two-pass sums; absent for
// fewer than 2 points, unequal lengths or all x equal. Non-finite input gives a non-finite line.
std::optional<Line> least_squares_line(const std::vector<double>& x, const std::vector<double>& y);
// Piecewise-linear interpolation at `x` in the increasing points (xp, fp), clamped to the end
// values outside them; NaN stays NaN. `xp` and `fp` are non-empty and of equal length.
double interp(double x, const std::vector<double>& xp, const std::vector<double>& fp);
// `n` evenly spaced fractions from 0.0 to exactly 1.0 (one point: 0.0).
std::vector<double> unit_grid(int n);
double mean(const std::vector<double>& values);  // of a non-empty list
// Population standard deviation (dividing by n) around the two-pass mean; of a non-empty list.
double population_std(const std::vector<double>& values);

}  // namespace velquor::pump_health
