// A leak-test twin's finished windows: the pump-down scored as a major-leak check, the hold window
// calibrated against a standard or judged pass or fail, each recorded in the twin's real database,
// kept as the twin's result and written to the PLC; and a whole captured cycle reaching the
// result the widgets take.
#include <gtest/gtest.h>

#include <cmath>

#include "logic/stores/pump_health_db.h"
#include "twin_fixture.h"

using namespace velquor;
using namespace velquor::test;

namespace {

// A straight rise of `slope` per second over 2 s.
TwinSamples ramp(double slope, double start = 10.0, int n = 21) {
    TwinSamples out;
    for (int i = 0; i < n; ++i) out.emplace_back(i * 0.1, start + slope * i * 0.1);
    return out;
}

const Json OUT_TAGS = {{"pass_fail_out_tag", "Pass"}, {"leak_chamber_out_tag", "LC"}, {"leak_part_out_tag", "LP"},
                       {"calibration_std_leak_rate", 2.0}, {"reject_limit", 2.0}};

struct LeakTestFinalize : TwinServicesTest {
    RuntimeTwinServices s{host, twins, walk};
    std::string db;

    void open_db() {
        db = (dir / "leak.db").string();
        pump_health_db::open_database(db);
    }
    void calibrate(double chamber_slope, std::optional<double> part_slope = std::nullopt) {
        s.finalize_twin_leak_cycle("L", OUT_TAGS, db, ramp(chamber_slope), part_slope ? ramp(*part_slope) : TwinSamples{},
                                   true);
    }
    void test_cycle(double chamber_slope, std::optional<double> part_slope = std::nullopt, const Json& cfg = OUT_TAGS) {
        s.finalize_twin_leak_cycle("L", cfg, db, ramp(chamber_slope), part_slope ? ramp(*part_slope) : TwinSamples{},
                                   false);
    }
    const Json& result() { return twins.store["L"]; }
};

}  // namespace

TEST_F(LeakTestFinalize, ACalibrationStoresFactorsAndNothingElse) {
    open_db();
    calibrate(0.5, -0.25);
    const auto cal = pump_health_db::get_calibration(db, "L");
    ASSERT_TRUE(cal.chamber && cal.part);
    EXPECT_NEAR(*cal.chamber, 4.0, 1e-9);
    EXPECT_NEAR(*cal.part, 8.0, 1e-9);
    EXPECT_TRUE(host.writes.empty());
    EXPECT_FALSE(twins.store.contains("L"));
    const Json rows = db_rows(db, "pump_health_leak_cycles");
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0]["is_calibration"], 1);
    EXPECT_TRUE(rows[0]["pass_fail"].is_null());
    EXPECT_TRUE(rows[0]["leak_chamber"].is_null());
    for (const char* phase : {"chamber_rise", "part_drop"}) {
        EXPECT_TRUE(pump_health_db::load_curve(db, "L", "latest_calibration", phase)) << phase;
        EXPECT_FALSE(pump_health_db::load_curve(db, "L", "latest_test", phase)) << phase;
    }
    // A flat standard leaves no usable factor for that signal, and replaces the old one.
    calibrate(0.5, 0.0);
    EXPECT_FALSE(pump_health_db::get_calibration(db, "L").part);
    // Without a database a calibration stores nothing anywhere.
    s.finalize_twin_leak_cycle("L", OUT_TAGS, "", ramp(0.5), {}, true);
    EXPECT_FALSE(twins.store.contains("L"));
}

TEST_F(LeakTestFinalize, ATestCycleBeforeAnyCalibrationIsRecordedUndecided) {
    open_db();
    test_cycle(0.5, -0.2);
    EXPECT_TRUE(host.writes.empty());
    EXPECT_FALSE(twins.store.contains("L"));
    const Json rows = db_rows(db, "pump_health_leak_cycles");
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_TRUE(rows[0]["pass_fail"].is_null());
    EXPECT_EQ(rows[0]["is_calibration"], 0);
    EXPECT_NEAR(rows[0]["chamber_slope"].get<double>(), 0.5, 1e-9);
    EXPECT_TRUE(pump_health_db::load_curve(db, "L", "latest_test", "chamber_rise"));
}

TEST_F(LeakTestFinalize, EstimatesAreJudgedAgainstTheRejectLimit) {
    open_db();
    calibrate(0.5, -0.25);  // factors 4 and 8; limit 2
    struct Case {
        double chamber;
        std::optional<double> part;
        bool pass;
    } cases[] = {
        {0.25, std::nullopt, true},
        {-0.25, std::nullopt, true},  // a falling chamber reads the same positive estimate
        {0.6, std::nullopt, false},
        {0.1, -0.26, false},  // the part alone fails it
        {0.1, 0.2, true},
    };
    for (const Case& c : cases) {
        host.writes.clear();
        test_cycle(c.chamber, c.part);
        ASSERT_FALSE(host.writes.empty());
        EXPECT_EQ(host.writes[0], (std::pair<std::string, Json>{"Pass", c.pass})) << c.chamber;
        EXPECT_EQ(result()["pass_fail"], c.pass) << c.chamber;
        EXPECT_NEAR(result()["leak_chamber"].get<double>(), std::abs(c.chamber) * 4.0, 1e-9);
        EXPECT_EQ(host.writes.size(), c.part ? 3u : 2u);
        EXPECT_EQ(result()["leak_part"].is_null(), !c.part);
    }
    const Json rows = db_rows(db, "pump_health_leak_cycles");
    ASSERT_EQ(rows.size(), 6u);
    EXPECT_EQ(rows[3]["pass_fail"], 0);
    EXPECT_EQ(rows[5]["pass_fail"], 1);

    // The standard's own slope reads its certified rate; an estimate equal to the limit passes.
    test_cycle(0.5);
    const double estimate = result()["leak_chamber"].get<double>();
    EXPECT_NEAR(estimate, 2.0, 1e-9);
    Json cfg = OUT_TAGS;
    cfg["reject_limit"] = estimate;
    test_cycle(0.5, std::nullopt, cfg);
    EXPECT_EQ(result()["pass_fail"], true);
    cfg["reject_limit"] = std::nextafter(estimate, 0.0);
    test_cycle(0.5, std::nullopt, cfg);
    EXPECT_EQ(result()["pass_fail"], false);
}

TEST_F(LeakTestFinalize, ANullPartFactorLeavesTheChamberToDecideAlone) {
    open_db();
    calibrate(0.5, 0.0);
    test_cycle(0.25, -5.0);  // a steep part drop, but no factor to read it with
    EXPECT_EQ(result()["pass_fail"], true);
    EXPECT_TRUE(result()["leak_part"].is_null());
    // Too few chamber samples: the window is dropped even with part samples.
    const Json before = result();
    s.finalize_twin_leak_cycle("L", OUT_TAGS, db, ramp(9.0, 10.0, 1), ramp(1.0), false);
    EXPECT_EQ(result(), before);
    EXPECT_EQ(db_rows(db, "pump_health_leak_cycles").size(), 2u);
}

TEST_F(LeakTestFinalize, ThePumpDownWritesItsZScoreOnceTheBaselineExists) {
    open_db();
    const Json cfg = {{"tau_out_tag", "ZT"}, {"cycle_type_tag", "Cal"}};
    for (int i = 0; i < 10; ++i) {
        s.finalize_leak_pumpdown_cycle("L", cfg, db, decay(spread_tau(i)));
        EXPECT_TRUE(result()["z_tau"].is_null());
    }
    EXPECT_TRUE(host.writes.empty());
    set("Cal", true);  // a pump-down of a calibration cycle is scored and shown, never learnt from
    s.finalize_leak_pumpdown_cycle("L", cfg, db, decay(1.2));
    ASSERT_EQ(host.writes.size(), 1u);
    EXPECT_EQ(host.writes[0].first, "ZT");
    EXPECT_EQ(host.writes[0].second, result()["z_tau"]);
    EXPECT_GT(result()["z_tau"].get<double>(), 5.0);
    EXPECT_EQ(result()["cycle_count"], 11);
    const Json rows = db_rows(db, "pump_health_cycles");
    ASSERT_EQ(rows.size(), 11u);
    EXPECT_EQ(rows[10]["baseline_eligible"], 0);
    EXPECT_TRUE(rows[10]["fused_z"].is_null());
    EXPECT_TRUE(rows[10]["current_mean"].is_null());
    EXPECT_TRUE(pump_health_db::load_curve(db, "L", "latest_calibration", "pumpdown"));
    EXPECT_EQ((*pump_health_db::load_curve(db, "L", "baseline_running", "pumpdown"))["n"], 10);
}

TEST_F(LeakTestFinalize, WithoutADatabaseEachAnalysedPhaseRaisesTheCount) {
    s.finalize_leak_pumpdown_cycle("L", OUT_TAGS, "", decay(1.0));
    s.finalize_twin_leak_cycle("L", OUT_TAGS, "", ramp(0.5), {}, false);  // undecided: no calibration
    EXPECT_EQ(result()["cycle_count"], 1);
    s.finalize_leak_pumpdown_cycle("L", OUT_TAGS, "", decay(1.0));
    EXPECT_EQ(result()["cycle_count"], 2);
    EXPECT_TRUE(result()["z_tau"].is_null());
}

// The widgets take a result when its result_seq changes: the hold result of a cycle carries the
// count its pump-down already set, yet the last cycle's pass/fail reaches them.
TEST_F(TwinServicesTest, EveryCapturedLeakCycleReachesTheResultTheWidgetsTake) {
    RuntimeTwinServices s(host, twins, walk);
    Json cfg = twin_record("LeakTestTwinWidget", "L", {{"pressure_tag", "P"}, {"evac_tag", "Evac"}, {"hold_tag", "Hold"},
                                                      {"cycle_type_tag", "Cal"}, {"pass_fail_out_tag", "Pass"},
                                                      {"calibration_std_leak_rate", 1.0}, {"reject_limit", 1.0}});
    place(Json::array({cfg}));
    std::vector<std::pair<std::string, std::string>> warnings;
    s.open_run_databases(warnings);
    ASSERT_TRUE(warnings.empty());

    // What a twin widget does every 300 ms.
    Json shown_pass;
    Json taken_seq = 0;
    const auto widget_refresh = [&] {
        const Json& r = twins.store["L"];
        if (r.value("result_seq", Json(0)) == taken_seq) return;
        taken_seq = r.value("result_seq", Json(0));
        shown_pass = r.value("pass_fail", Json());
    };
    const auto leak_cycle = [&](bool calibration, double rise) {
        set("Cal", calibration);
        run_pump_down(host, s, {.tau = 1.0});
        widget_refresh();
        set("Hold", true);
        for (int i = 0; i < 10; ++i) {
            set("P", 10.0 + rise * i * 0.1);
            s.on_twin_tick();
            host.now += 0.1;
        }
        set("Hold", false);
        s.on_twin_tick();
        widget_refresh();
    };
    leak_cycle(true, 0.5);  // the standard: factor 2
    leak_cycle(false, 0.25);  // estimate 0.5: pass
    EXPECT_EQ(shown_pass, true);
    const Json count_after_pass = twins.store["L"]["cycle_count"];
    leak_cycle(false, 0.75);  // estimate 1.5: fail, the last cycle of the run
    EXPECT_EQ(shown_pass, false);
    EXPECT_EQ(twins.store["L"]["cycle_count"], count_after_pass.get<int>() + 1);
    EXPECT_EQ(host.values["Pass"], false);
    s.close_run_databases();
}
