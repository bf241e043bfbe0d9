#include "logic/stores/pump_health.h"

#include <cmath>
#include <limits>
#include <random>
#include <stdexcept>

#include <gtest/gtest.h>

#include "core/json_codec.h"

namespace velquor::pump_health {
namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();
const OptReal none = std::nullopt;

std::vector<double> reals(const Json& list) { return list.get<std::vector<double>>(); }

const Json& numpy_tables() {
    static const Json tables =
        read_json_file(std::string(VELQUOR_SOURCE_DIR) + "/tests/logic/data/pump_health_numpy.json");
    return tables;
}

// Equal to floating-point accuracy: a few ulps of the larger magnitude involved.
void expect_close(double actual, double expected, double scale, const std::string& where) {
    EXPECT_NEAR(actual, expected, 1e-12 * std::max({1.0, std::fabs(expected), scale})) << where;
}

std::vector<double> decay(const std::vector<double>& t, double p_ult, double p0, double tau) {
    std::vector<double> p;
    for (const double ti : t) p.push_back(p_ult + (p0 - p_ult) * std::exp(-ti / tau));
    return p;
}

TEST(PumpHealth, FitTauOfTheTextbookCasesAndEveryDegenerateInput) {
    const std::vector<double> t = {0, 1, 2, 3};
    ASSERT_TRUE(fit_tau(t, decay(t, 5, 105, 2.0), 5));
    EXPECT_NEAR(*fit_tau(t, decay(t, 5, 105, 2.0), 5), 2.0, 1e-12);

    // The last three differences are floored to 1e-6 and enter the fit as ln(1e-6).
    const auto floored = fit_tau(t, {105, 5, 5, 5}, 5);
    ASSERT_TRUE(floored);
    const double slope = (-1.5 * std::log(100.0) + 1.5 * std::log(1e-6)) / 5.0;
    EXPECT_NEAR(slope, -5.5262, 1e-4);
    EXPECT_NEAR(*floored, -1.0 / slope, 1e-12);
    EXPECT_NEAR(*floored, 0.18096, 1e-5);
    // Pressures below the ultimate one are floored the same way.
    EXPECT_NEAR(*fit_tau(t, {105, 4, -20, 5}, 5), *floored, 1e-12);

    const struct {
        const char* what;
        std::vector<double> times, pressures;
        double p_ultimate;
    } absent[] = {
        {"three samples", {0, 1, 2}, {105, 41.8, 18.5}, 5},
        {"rising", {0, 1, 2, 3}, {10, 20, 30, 40}, 5},
        {"flat", {0, 1, 2, 3}, {50, 50, 50, 50}, 5},
        {"all at the floor", {0, 1, 2, 3}, {1, 2, 3, 4}, 5},
        {"lengths differ", {0, 1, 2, 3}, {105, 41.8, 18.5, 9.0, 6.0}, 5},
        {"equal times", {0.1, 0.1, 0.1, 0.1}, {105, 41.8, 18.5, 9.0}, 5},
        {"NaN pressure", {0, 1, 2, 3}, {105, kNaN, 18.5, 9.0}, 5},
        {"infinite pressure", {0, 1, 2, 3}, {kInf, 41.8, 18.5, 9.0}, 5},
        {"infinite time", {0, 1, 2, kInf}, {105, 41.8, 18.5, 9.0}, 5},
        {"NaN ultimate pressure", {0, 1, 2, 3}, {105, 41.8, 18.5, 9.0}, kNaN},
        {"infinite ultimate pressure", {0, 1, 2, 3}, {105, 41.8, 18.5, 9.0}, -kInf},
        {"times too wide to square", {0, 1e160, 2e160, 3e160}, {105, 41.8, 18.5, 9.0}, 5},
    };
    for (const auto& c : absent) EXPECT_FALSE(fit_tau(c.times, c.pressures, c.p_ultimate)) << c.what;
}

TEST(PumpHealth, ZscoreAndFusedIndex) {
    EXPECT_FALSE(zscore(3, 1, 0));
    EXPECT_FALSE(zscore(3, 1, -1));
    EXPECT_EQ(zscore(3, 1, 2), 1.0);
    EXPECT_EQ(zscore(-3, 1, 0.5), -8.0);
    EXPECT_FALSE(zscore(none, 1, 2));
    EXPECT_FALSE(zscore(3, none, 2));
    EXPECT_FALSE(zscore(3, 1, none));

    EXPECT_FALSE(fused_index({}));
    EXPECT_FALSE(fused_index({none, none, none}));
    EXPECT_EQ(fused_index({none, 2.0, 4.0}), 3.0);
    EXPECT_EQ(fused_index({-1.5}), -1.5);
    EXPECT_EQ(fused_index({1.0, 2.0, 6.0}), 3.0);
}

TEST(PumpHealth, LabelAlarmFlagsOnlyRisesAndChoosesTheHint) {
    const struct {
        OptReal tau, current, temp;
        std::vector<std::string> flagged;
        std::string diagnosis;
    } cases[] = {
        {none, none, none, {}, ""},
        {3.0, 1.0, none, {"Tau"}, DIAGNOSIS_EXTERNAL},
        {2.5, 2.5, none, {"Tau", "Current"}, DIAGNOSIS_CORRELATED},
        {1.0, none, 3.0, {"Temp"}, DIAGNOSIS_ISOLATED},
        {none, 2.6, none, {"Current"}, DIAGNOSIS_ISOLATED},
        {-9.0, 0.0, 0.0, {}, ""},
        {9.0, 9.0, 9.0, {"Tau", "Current", "Temp"}, DIAGNOSIS_CORRELATED},
        {2.4999999, -30.0, 2.5, {"Temp"}, DIAGNOSIS_ISOLATED},
        {kNaN, kNaN, kNaN, {}, ""},
    };
    for (const auto& c : cases) {
        const AlarmLabels got = label_alarm(c.tau, c.current, c.temp, 2.5);
        EXPECT_EQ(got.flagged, c.flagged);
        EXPECT_EQ(got.diagnosis, c.diagnosis);
    }
    EXPECT_EQ(std::string(DIAGNOSIS_EXTERNAL),
              "possible external cause (leak/fixture/part) \xE2\x80\x94 check before servicing the pump");
}

TEST(PumpHealth, FitLinearRate) {
    EXPECT_FALSE(fit_linear_rate({1.0}, {4.0}));
    EXPECT_FALSE(fit_linear_rate({}, {}));
    EXPECT_FALSE(fit_linear_rate({0, 1, 2}, {1, 2}));
    EXPECT_FALSE(fit_linear_rate({0.3, 0.3, 0.3}, {1, 2, 3}));
    EXPECT_EQ(fit_linear_rate({0, 2}, {10, 6}), -2.0);
    EXPECT_NEAR(*fit_linear_rate({0, 0.1, 0.2, 0.3}, {1.0, 1.5, 2.0, 2.5}), 5.0, 1e-12);
    // A solver failure is the caller's to see, not an absent rate.
    EXPECT_THROW(fit_linear_rate({0, 1, 2}, {1, kNaN, 3}), std::domain_error);
    EXPECT_THROW(fit_linear_rate({0, kInf}, {1, 3}), std::domain_error);
    EXPECT_THROW(fit_linear_rate({0, 1e160, 2e160}, {1, 2, 3}), std::domain_error);
}

TEST(PumpHealth, ResampleFractional) {
    EXPECT_FALSE(resample_fractional({0}, {1}));
    EXPECT_FALSE(resample_fractional({0, 1, 2}, {1, 2}));
    EXPECT_FALSE(resample_fractional({0, 0}, {1, 2}));
    EXPECT_FALSE(resample_fractional({5, 7, 4}, {1, 2, 3}));
    EXPECT_EQ(resample_fractional({0, 10}, {0, 100}, 3), (std::vector<double>{0, 50, 100}));
    EXPECT_EQ(resample_fractional({0, 10}, {0, 100}, 1), (std::vector<double>{0}));
    EXPECT_EQ(resample_fractional({0, 10}, {0, 100}, 0), (std::vector<double>{}));
    EXPECT_THROW(resample_fractional({0, 10}, {0, 100}, -1), std::invalid_argument);
    // The sample checks come first: too few samples stay absent whatever the bin count.
    EXPECT_FALSE(resample_fractional({0}, {1}, -1));

    std::mt19937 gen(7);
    std::uniform_real_distribution<double> step(0.05, 0.15), value(-1e3, 1e3);
    for (int round = 0; round < 20; ++round) {
        std::vector<double> t = {0.0}, v = {value(gen)};
        for (int i = 0; i < 5 + round * 7; ++i) t.push_back(t.back() + step(gen)), v.push_back(value(gen));
        const auto curve = resample_fractional(t, v);
        ASSERT_TRUE(curve);
        ASSERT_EQ(curve->size(), 30u);
        EXPECT_EQ(curve->front(), v.front());
        EXPECT_NEAR(curve->back(), v.back(), 1e-9);
    }
}

TEST(PumpHealth, RunningBaselineAndItsBand) {
    const RunningBaselineState first = update_running_baseline(std::nullopt, {1, 3});
    EXPECT_EQ(first, (RunningBaselineState{1, {1, 3}, {0, 0}}));
    const RunningBaselineState second = update_running_baseline(first, {3, 3});
    EXPECT_EQ(second, (RunningBaselineState{2, {2, 3}, {2, 0}}));
    EXPECT_EQ(first.n, 1);

    const auto band = baseline_curve_band(second);
    ASSERT_TRUE(band);
    EXPECT_EQ(band->mean, (std::vector<double>{2, 3}));
    EXPECT_EQ(band->stddev, (std::vector<double>{1, 0}));
    EXPECT_FALSE(baseline_curve_band(first));
    EXPECT_FALSE(baseline_curve_band(std::nullopt));

    // Another bin count discards the old state.
    const RunningBaselineState wide{7, std::vector<double>(30, 4.0), std::vector<double>(30, 1.0)};
    const RunningBaselineState narrow = update_running_baseline(wide, std::vector<double>(20, 9.0));
    EXPECT_EQ(narrow, (RunningBaselineState{1, std::vector<double>(20, 9.0), std::vector<double>(20, 0.0)}));
    // So does one whose lists disagree.
    EXPECT_EQ(update_running_baseline(RunningBaselineState{4, {1, 1}, {0}}, {5, 6}).n, 1);

    // Folded one by one, the band is the population mean and deviation of every curve per bin.
    std::mt19937 gen(11);
    std::normal_distribution<double> noise(100.0, 15.0);
    std::optional<RunningBaselineState> state;
    std::vector<std::vector<double>> columns(30);
    for (int c = 0; c < 40; ++c) {
        std::vector<double> curve;
        for (int b = 0; b < 30; ++b) curve.push_back(noise(gen) * (b + 1)), columns[b].push_back(curve.back());
        state = update_running_baseline(state, curve);
    }
    const auto folded = baseline_curve_band(state);
    ASSERT_TRUE(folded);
    for (int b = 0; b < 30; ++b) {
        expect_close(folded->mean[b], mean(columns[b]), 1e3 * (b + 1), "mean " + std::to_string(b));
        EXPECT_NEAR(folded->stddev[b], population_std(columns[b]), 1e-9 * (b + 1)) << b;
    }

    const RunningBaselineState full{std::numeric_limits<std::int64_t>::max(), {1}, {0}};
    EXPECT_THROW(update_running_baseline(full, {1}), std::overflow_error);
}

TEST(PumpHealth, RunningBaselineStoredForm) {
    const RunningBaselineState s{2, {2, 3.5}, {2, 0}};
    const Json record = running_baseline_to_json(s);
    EXPECT_EQ(json_dumps(record), "{\"n\": 2, \"mean\": [2.0, 3.5], \"m2\": [2.0, 0.0]}");
    EXPECT_EQ(running_baseline_from_json(json_loads(json_dumps(record))), s);
    // A missing count reads 0, missing lists read empty.
    EXPECT_EQ(running_baseline_from_json(json_loads(R"({"mean": [1], "m2": [0]})")), (RunningBaselineState{0, {1}, {0}}));
    EXPECT_EQ(running_baseline_from_json(Json::object()), RunningBaselineState{});
    for (const char* bad : {R"([1, 2])", R"({"n": -1, "mean": [], "m2": []})", R"({"n": 2.0, "mean": [1], "m2": [0]})",
                            R"({"n": "2", "mean": [1], "m2": [0]})", R"({"n": 2, "mean": [1, "x"], "m2": [0, 0]})",
                            R"({"n": 2, "mean": [1, 2], "m2": [0]})", R"({"n": 2, "mean": 1, "m2": 0})", "null"})
        EXPECT_FALSE(running_baseline_from_json(json_loads(bad))) << bad;
    EXPECT_THROW(running_baseline_from_json(json_loads(R"({"n": 9223372036854775808, "mean": [], "m2": []})")),
                 std::overflow_error);
}

TEST(PumpHealth, CalibrationAndLeakRate) {
    EXPECT_EQ(calibration_factor(2.0, -0.5), 4.0);
    EXPECT_EQ(calibration_factor(2.0, 0.5), 4.0);
    EXPECT_FALSE(calibration_factor(2.0, 1e-10));
    EXPECT_FALSE(calibration_factor(2.0, -1e-10));
    EXPECT_FALSE(calibration_factor(2.0, none));
    EXPECT_DOUBLE_EQ(calibration_factor(2.0, 1e-9).value_or(0), 2e9);

    EXPECT_EQ(leak_rate_estimate(-0.25, 4.0), 1.0);
    EXPECT_EQ(leak_rate_estimate(0.25, 4.0), 1.0);
    EXPECT_FALSE(leak_rate_estimate(0.25, none));
    EXPECT_FALSE(leak_rate_estimate(none, 4.0));
}

TEST(PumpHealth, ForecastCyclesToTarget) {
    const struct {
        std::vector<double> values;
        double target;
        OptReal cycles;
    } cases[] = {
        {{0, 1, 2, 3, 4}, 6, 2.0},
        {{0, 1, 2, 3}, 6, none},
        {{1, 1, 1, 1, 1}, 6, none},
        {{4, 3, 2, 1, 0}, 6, none},
        {{0, 1, 2, 3, 7}, 6, none},
        {{0, 1, 2, 3, 6}, 6, none},
        {{1, 1.5, 2, 2.5, 3, 3.5}, 5, 3.0},
        // A rising slope that is small against the scatter forecasts nothing.
        {{0, 10, 0, 10, 0.5}, 20, none},
        {{2, 2, 2, 2, 2 + 1e-12}, 6, none},
    };
    for (const auto& c : cases) {
        const auto got = forecast_cycles_to_target(c.values, c.target);
        ASSERT_EQ(got.has_value(), c.cycles.has_value()) << ::testing::PrintToString(c.values);
        if (got) {
            EXPECT_NEAR(*got, *c.cycles, 1e-12);
        }
    }
    EXPECT_THROW(forecast_cycles_to_target({0, 1, kNaN, 3, 4}, 6), std::domain_error);
    EXPECT_THROW(forecast_cycles_to_target({0, 1, 2, 3, kInf}, 6), std::domain_error);
    EXPECT_THROW(forecast_cycles_to_target({0, 1, 2, 3, 4}, kNaN), std::domain_error);
    EXPECT_FALSE(forecast_cycles_to_target({0, 1, kNaN, 3}, 6));
}

TEST(PumpHealth, ArrayRulesMatchNumpy) {
    const Json& tables = numpy_tables();
    for (const auto& row : tables["polyfit"]) {
        const auto x = reals(row["x"]), y = reals(row["y"]);
        const auto line = least_squares_line(x, y);
        ASSERT_TRUE(line);
        double scale = 0;
        for (const double v : y) scale = std::max(scale, std::fabs(v));
        const std::string where = "polyfit n=" + std::to_string(x.size());
        EXPECT_NEAR(line->slope, row["slope"].get<double>(), 1e-9 * std::max(1.0, std::fabs(row["slope"].get<double>())))
            << where;
        EXPECT_NEAR(line->intercept, row["intercept"].get<double>(), 1e-9 * std::max(1.0, scale)) << where;
    }
    for (const auto& row : tables["interp"]) {
        const auto xp = reals(row["xp"]), fp = reals(row["fp"]), x = reals(row["x"]), out = reals(row["out"]);
        for (std::size_t i = 0; i < x.size(); ++i) expect_close(interp(x[i], xp, fp), out[i], 50, "interp");
    }
    for (const auto& row : tables["linspace"]) {
        EXPECT_EQ(unit_grid(row["n"].get<int>()), reals(row["grid"])) << "linspace n=" << row["n"];
    }
    for (const auto& row : tables["std"]) {
        const auto v = reals(row["values"]);
        const double m = row["mean"].get<double>(), s = row["std"].get<double>();
        EXPECT_NEAR(mean(v), m, 1e-13 * std::max(std::fabs(m), 1e-300)) << v.size();
        EXPECT_NEAR(population_std(v), s, 1e-12 * std::max(std::fabs(m), std::fabs(s))) << v.size();
    }
    for (const auto& row : tables["fit_tau"]) {
        const auto tau = fit_tau(reals(row["times"]), reals(row["pressures"]), row["p_ultimate"].get<double>());
        ASSERT_TRUE(tau);
        EXPECT_NEAR(*tau, row["tau"].get<double>(), 1e-10 * row["tau"].get<double>());
    }
    for (const auto& row : tables["resample"]) {
        const auto got = resample_fractional(reals(row["times"]), reals(row["values"]), row["n_bins"].get<int>());
        ASSERT_TRUE(got);
        const auto want = reals(row["out"]);
        ASSERT_EQ(got->size(), want.size());
        for (std::size_t i = 0; i < want.size(); ++i) expect_close((*got)[i], want[i], 1000, "resample");
    }
}

TEST(PumpHealth, InterpClampsAndKeepsNaN) {
    const std::vector<double> xp = {0, 1, 2}, fp = {10, 20, 40};
    EXPECT_EQ(interp(-0.1, xp, fp), 10);
    EXPECT_EQ(interp(2.0000001, xp, fp), 40);
    EXPECT_EQ(interp(1.0, xp, fp), 20);
    EXPECT_EQ(interp(1.5, xp, fp), 30);
    EXPECT_TRUE(std::isnan(interp(kNaN, xp, fp)));
    EXPECT_EQ(interp(5, {3}, {7}), 7);
    // Equal inner times: the value of the later point, as numpy gives.
    EXPECT_EQ(interp(1.0, {0, 1, 1, 2}, {0, 5, 9, 10}), 9);
    EXPECT_EQ(interp(1.5, {0, 1, 1, 2}, {0, 5, 9, 10}), 9.5);
}

}  // namespace
}  // namespace velquor::pump_health
