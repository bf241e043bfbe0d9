// A finished pump-health cycle: scored against the twin's baseline in its real database, kept as
// the twin's result, its curve folded into the running band, its figures written to the PLC; the
// record rules it reads and the operator's baseline reset.
#include <gtest/gtest.h>

#include <cmath>

#include "logic/stores/pump_health.h"
#include "logic/stores/pump_health_db.h"
#include "twin_fixture.h"

using namespace velquor;
using namespace velquor::test;

namespace {

// Drives finalize_twin_cycle for one widget, "w", on top of the base fixture's fake hosts. A test
// that skips open_db runs without a database.
struct PumpHealthFinalize : TwinServicesTest {
    RuntimeTwinServices s{host, twins, walk};
    std::string db;

    void open_db() {
        db = (dir / "twin.db").string();
        pump_health_db::open_database(db);
        // The path is also entered under the widget's id, because reset_twin_baseline is given
        // that id and no path.
        s._twin_resolved_paths["w"] = db;
    }
    // Finishes one cycle with a decay of the given time constant. Without a current or a
    // temperature, tau is the one signal that can be scored.
    void cycle(const Json& cfg, double tau, std::vector<double> current = {}, std::optional<Json> temp = {}) {
        s.finalize_twin_cycle("w", cfg, db, decay(tau), current, temp);
    }
    // Indexing creates a missing entry, so a test that nothing was stored must ask the store with
    // contains() instead.
    const Json& result() { return twins.store["w"]; }
};

// Binds no output tags and no Baseline Activated tag, so cycles write nothing to the PLC and each
// one is learnt from.
const Json CFG = {{"type", "DigitalTwinWidget"}};

}  // namespace

TEST_F(PumpHealthFinalize, WithoutADatabaseCyclesCountInMemoryAndAreNeverScored) {
    const Json cfg = {{"tau_out_tag", "TauOut"}, {"z_tau_out_tag", "ZOut"}, {"current_out_tag", "IOut"},
                      {"temp_out_tag", "TOut"}, {"fused_z_out_tag", ""}};
    // The currents average to 3.0 and the temperature comes as text; the writes checked below show
    // it reaches the PLC as the number 21.5.
    cycle(cfg, 1.0, {2.0, 4.0}, Json("21.5"));
    EXPECT_EQ(result()["cycle_count"], 1);
    cycle(cfg, 1.0);
    const Json& r = result();
    EXPECT_EQ(r["cycle_count"], 2);
    EXPECT_NEAR(r["tau"].get<double>(), 1.0, 1e-9);
    // The mean current and end temperature are null again although the first cycle had both: each
    // result replaces the one before and is not merged with it.
    for (const char* key : {"z_tau", "z_current", "z_temp", "fused_z", "forecast_cycles", "current_mean", "temp_end"})
        EXPECT_TRUE(r[key].is_null()) << key;
    EXPECT_EQ(r["alarm"], false);
    EXPECT_EQ(r["flagged_signals"], Json::array());
    EXPECT_EQ(r["diagnosis"], "");
    EXPECT_EQ(r["history"], Json::array());
    // tau, the mean current and the end temperature are written; null figures never are.
    ASSERT_EQ(host.writes.size(), 4u);
    EXPECT_EQ(host.writes[0].first, "TauOut");
    EXPECT_EQ(host.writes[1], (std::pair<std::string, Json>{"IOut", 3.0}));
    EXPECT_EQ(host.writes[2], (std::pair<std::string, Json>{"TOut", 21.5}));
    // The second cycle brought no current or temperature, so tau alone makes up the fourth write.
    EXPECT_EQ(host.writes[3].first, "TauOut");
}

TEST_F(PumpHealthFinalize, TooFewSamplesOrNoDecayChangeNothingAnywhere) {
    open_db();
    const Json cfg = {{"tau_out_tag", "TauOut"}};
    // Called directly because cycle() can't pass odd samples: first a decay with too few of them,
    // then a flat line at 10, then a rise from 10 to 40. None gives a usable time constant.
    s.finalize_twin_cycle("w", cfg, db, decay(1.0, 3), {}, std::nullopt);
    s.finalize_twin_cycle("w", cfg, db, TwinSamples{{0, 10}, {1, 10}, {2, 10}, {3, 10}}, {}, std::nullopt);
    s.finalize_twin_cycle("w", cfg, db, TwinSamples{{0, 10}, {1, 20}, {2, 30}, {3, 40}}, {}, std::nullopt);
    EXPECT_FALSE(twins.store.contains("w"));
    EXPECT_TRUE(host.writes.empty());
    EXPECT_EQ(db_rows(db, "pump_health_cycles").size(), 0u);
    EXPECT_EQ(db_rows(db, "pump_health_curves").size(), 0u);
}

TEST_F(PumpHealthFinalize, TheEleventhCycleIsTheFirstScoredAndTheBandIsPublishedFromTheTenth) {
    open_db();
    const Json cfg = {{"z_tau_out_tag", "Z"}, {"fused_z_out_tag", "F"}};
    // Tau varies from cycle to cycle and the temperature runs through 40, 41 and 42, so both gain
    // a spread to score against, while the current stays at 3.0.
    for (int i = 0; i < 10; ++i) {
        cycle(cfg, spread_tau(i), {3.0}, Json(40 + i % 3));
        EXPECT_TRUE(result()["z_tau"].is_null()) << i;
        EXPECT_TRUE(result()["fused_z"].is_null()) << i;
        // The band waits for ten contributing curves.
        EXPECT_EQ(pump_health_db::load_curve(db, "w", "baseline_frozen", "pumpdown").has_value(), i == 9) << i;
    }
    // Both output tags are bound, yet ten cycles wrote nothing, because the figures were still
    // null.
    EXPECT_TRUE(host.writes.empty());
    // Kept as a copy, to show further down that the eleventh cycle changes the published band.
    const Json band9 = *pump_health_db::load_curve(db, "w", "baseline_frozen", "pumpdown");
    ASSERT_EQ(band9["mean"].size(), 30u);

    // A tau well off the learnt ones, with a temperature of 41 close to the learnt average of
    // 40.9.
    cycle(cfg, 1.3, {3.0}, Json(41));
    const Json& r = result();
    EXPECT_EQ(r["cycle_count"], 11);
    ASSERT_TRUE(r["z_tau"].is_number());
    EXPECT_GT(r["z_tau"].get<double>(), 3.0);
    // The current never varied (no spread, no z-score); the temperature did.
    EXPECT_TRUE(r["z_current"].is_null());
    ASSERT_TRUE(r["z_temp"].is_number());
    // The fused index averages the signals that have a score: the sum is divided by two, so the
    // null current is left out and not counted as zero.
    EXPECT_DOUBLE_EQ(r["fused_z"].get<double>(), (r["z_tau"].get<double>() + r["z_temp"].get<double>()) / 2);
    // The ten unscored cycles left no entries in the history, so it holds this index alone.
    EXPECT_EQ(r["history"], Json::array({r["fused_z"]}));
    EXPECT_TRUE(r["forecast_cycles"].is_null());  // fewer than 5 history values
    EXPECT_NE(*pump_health_db::load_curve(db, "w", "baseline_frozen", "pumpdown"), band9);
    ASSERT_EQ(host.writes.size(), 2u);
    EXPECT_EQ(host.writes[0], (std::pair<std::string, Json>{"Z", r["z_tau"]}));
    EXPECT_EQ(host.writes[1], (std::pair<std::string, Json>{"F", r["fused_z"]}));

    const Json rows = db_rows(db, "pump_health_cycles");
    ASSERT_EQ(rows.size(), 11u);
    EXPECT_EQ(rows[10]["z_tau"], r["z_tau"]);
    // Scoring far off does not bar a cycle from the baseline; with no Baseline Activated tag
    // configured it is still learnt from.
    EXPECT_EQ(rows[10]["baseline_eligible"], 1);
    const Json latest = *pump_health_db::load_curve(db, "w", "latest_test", "pumpdown");
    EXPECT_EQ(latest["values"].size(), 30u);
}

TEST_F(PumpHealthFinalize, AlarmAndHintFollowTheFusedIndexAtExactlyAlarmSigma) {
    open_db();
    for (int i = 0; i < 10; ++i) cycle(CFG, spread_tau(i));
    // Scored twice from the same baseline: once to learn the index, once with it as the level.
    const Json probe = {{"baseline_activated_tag", "Learn"}};
    // "Learn" never gets a value, so the baseline is not active and this cycle leaves it as it
    // was. The same tau can then be scored again with the same result.
    cycle(probe, 1.3);
    const double fused = result()["fused_z"].get<double>();
    cycle({{"baseline_activated_tag", "Learn"}, {"alarm_sigma", fused}}, 1.3);
    // Exact equality is meant: any learning from the probe cycle would have moved the index.
    EXPECT_EQ(result()["fused_z"], fused);
    EXPECT_EQ(result()["alarm"], true);
    EXPECT_EQ(result()["flagged_signals"], Json::array({"Tau"}));
    EXPECT_EQ(result()["diagnosis"], pump_health::DIAGNOSIS_EXTERNAL);
    // The smallest double above the index is enough to clear the alarm, so the level itself counts
    // as an alarm and anything above the index does not.
    cycle({{"baseline_activated_tag", "Learn"}, {"alarm_sigma", std::nextafter(fused, 1e9)}}, 1.3);
    EXPECT_EQ(result()["alarm"], false);
    EXPECT_EQ(result()["diagnosis"], "");
    // Cycles run while the Baseline Activated tag had no value were recorded, not learnt from.
    const Json rows = db_rows(db, "pump_health_cycles");
    ASSERT_EQ(rows.size(), 13u);
    for (std::size_t i = 10; i < 13; ++i) EXPECT_EQ(rows[i]["baseline_eligible"], 0);
    // Ten curves from the learning cycles and none from the three scored ones.
    EXPECT_EQ((*pump_health_db::load_curve(db, "w", "baseline_running", "pumpdown"))["n"], 10);
}

TEST_F(PumpHealthFinalize, AnExcludedCurrentIsStoredAndWrittenButNeverScored) {
    open_db();
    const Json cfg = {{"current_enabled", false}, {"current_out_tag", "IOut"}};
    // The currents run from 1 to 10, so they do have a spread; the missing score below comes from
    // the exclusion and not from a constant signal, as it does in the test of the eleventh cycle.
    for (int i = 0; i < 10; ++i) cycle(cfg, 1.0, {1.0 + i});
    cycle(cfg, 1.0, {40.0});
    EXPECT_EQ(result()["current_mean"], 40.0);
    EXPECT_TRUE(result()["z_current"].is_null());
    EXPECT_EQ(result()["flagged_signals"], Json::array());
    EXPECT_EQ(host.writes.back(), (std::pair<std::string, Json>{"IOut", 40.0}));
    EXPECT_EQ(db_rows(db, "pump_health_cycles")[10]["current_mean"], 40.0);
}

TEST_F(PumpHealthFinalize, AForecastComesOnceFiveScoredCyclesTrendTowardTheTarget) {
    open_db();
    for (int i = 0; i < 10; ++i) cycle(CFG, spread_tau(i));
    // The baseline stays as learnt; the target lies far beyond the rising index.
    const Json cfg = {{"baseline_activated_tag", "Learn"}, {"forecast_target_sigma", 1000}};
    for (int i = 0; i < 5; ++i) {
        cycle(cfg, 1.05 + 0.01 * i);
        // The cycle with i = 4 brings the fifth history value, and with it the first forecast.
        EXPECT_EQ(result()["forecast_cycles"].is_null(), i < 4) << i;
    }
    EXPECT_GT(result()["forecast_cycles"].get<double>(), 0.0);
    EXPECT_EQ(result()["history"].size(), 5u);
}

TEST_F(PumpHealthFinalize, ResetBaselineNeedsAnOpenDatabaseAndStartsTheCountAgain) {
    // No database is open yet, so the reset is refused and the operator is told why.
    EXPECT_FALSE(s.reset_twin_baseline("w", "Pump 1"));
    ASSERT_EQ(twins.messages.size(), 1u);
    EXPECT_EQ(twins.messages[0],
              (std::pair<std::string, int>{
                  "\"Pump 1\" has no active Digital Twin database to reset \u2014 start Run mode first.", 4000}));

    open_db();
    for (int i = 0; i < 10; ++i) cycle(CFG, spread_tau(i));
    // Calibration data is planted beside the baseline, to show that the reset leaves it alone.
    pump_health_db::save_curve(db, "w", "latest_calibration", "pumpdown", Json{{"values", {1.0}}});
    pump_health_db::set_calibration(db, "w", 2.0, std::nullopt);
    EXPECT_TRUE(s.reset_twin_baseline("w", "Pump 1"));
    EXPECT_EQ(twins.messages.back().first, "\"Pump 1\": baseline reset \u2014 rebuilding from the next cycle.");
    // The shown result is emptied at once and does not wait for the next cycle.
    EXPECT_EQ(result(), Json::object());
    for (const char* kind : {"baseline_running", "baseline_frozen"})
        EXPECT_FALSE(pump_health_db::load_curve(db, "w", kind, "pumpdown")) << kind;
    EXPECT_TRUE(pump_health_db::load_curve(db, "w", "latest_test", "pumpdown"));
    EXPECT_TRUE(pump_health_db::load_curve(db, "w", "latest_calibration", "pumpdown"));
    EXPECT_EQ(pump_health_db::get_calibration(db, "w").chamber, 2.0);

    // A tau of 3.0 would score far off the old baseline; a null score and a count of 1 show that
    // nothing of it is used.
    cycle(CFG, 3.0);
    EXPECT_EQ(result()["cycle_count"], 1);
    EXPECT_TRUE(result()["z_tau"].is_null());  // the old baseline is gone
}

TEST_F(PumpHealthFinalize, RecordRulesReadTheirTagsByTheTriggerRule) {
    // A number in the tag wins, also as text ("2.5" gives 2.5) and also when it is 0. Text such as
    // "high", or no value, falls back to the configured 3.0. With an empty tag name the 7 in "PU"
    // is ignored and the default 5.0 applies.
    struct PCase {
        Json cfg;
        std::optional<Json> tag_value;
        double expected;
    } p_cases[] = {
        {{{"p_ultimate_tag", "PU"}, {"p_ultimate", 3.0}}, Json("2.5"), 2.5},
        {{{"p_ultimate_tag", "PU"}, {"p_ultimate", 3.0}}, Json("high"), 3.0},
        {{{"p_ultimate_tag", "PU"}, {"p_ultimate", 3.0}}, std::nullopt, 3.0},
        {{{"p_ultimate_tag", "PU"}, {"p_ultimate", 3.0}}, Json(0), 0.0},
        {{{"p_ultimate_tag", ""}}, Json(7), 5.0},
        {Json::object(), std::nullopt, 5.0},
        {{{"p_ultimate", "4.5"}}, std::nullopt, 4.5},
    };
    for (const PCase& c : p_cases) {
        // Removes the previous case's value, so that a case without one really sees an unset tag.
        host.values.erase("PU");
        if (c.tag_value) set("PU", *c.tag_value);
        EXPECT_EQ(s.twin_effective_p_ultimate(c.cfg), c.expected) << c.cfg.dump();
    }
    // Unreadable text in the configuration throws, whereas in the tag it falls back to the
    // configured figure.
    EXPECT_THROW(s.twin_effective_p_ultimate({{"p_ultimate", "low"}}), std::invalid_argument);

    // With no tag bound the baseline is active; once one is bound, it needs a value that counts as
    // on.
    EXPECT_TRUE(s.twin_is_baseline_active(Json::object()));
    EXPECT_FALSE(s.twin_is_baseline_active({{"baseline_activated_tag", "B"}}));  // bound, no value yet
    set("B", "On");
    EXPECT_TRUE(s.twin_is_baseline_active({{"baseline_activated_tag", "B"}}));
    // The default lookup uses another key, finds no binding and reports active. Naming the
    // pumpdown key finds "B2", which has no value, so the next line reports inactive.
    EXPECT_TRUE(s.twin_is_baseline_active({{"pumpdown_baseline_activated_tag", "B2"}}));
    EXPECT_FALSE(s.twin_is_baseline_active({{"pumpdown_baseline_activated_tag", "B2"}}, "pumpdown_baseline_activated_tag"));
    // The opposite default to the baseline's: with no tag bound, a cycle is an ordinary one and
    // not a calibration.
    EXPECT_FALSE(s.twin_is_calibration_cycle(Json::object()));
    set("C", 0);
    EXPECT_FALSE(s.twin_is_calibration_cycle({{"cycle_type_tag", "C"}}));
    set("C", "TRUE");
    EXPECT_TRUE(s.twin_is_calibration_cycle({{"cycle_type_tag", "C"}}));
}
