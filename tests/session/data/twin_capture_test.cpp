// The twins' capture side: which records are tracked and offered, where their databases go, the
// edges of the evacuation and hold windows on the fake clock and what each finished window hands
// to its finaliser; a whole saved project's twin recorded in its real database.
#include <gtest/gtest.h>

#include <filesystem>

#include "logic/stores/pump_health_db.h"
#include "support/test_log.h"
#include "twin_fixture.h"

using namespace velquor;
using namespace velquor::test;

namespace {

// One finished window as a finaliser received it. All three kinds share this struct, so a field
// the kind doesn't use keeps its empty value: part is filled only for "hold", current and temp
// only for "pump", and calibration means something only for "hold".
struct Handed {
    std::string kind;  // "pump", "leak_pumpdown", "hold"
    std::string wid;
    // Empty when no database was opened for the twin. The finaliser is called all the same, so
    // tests read "" here as "ran without history".
    std::string db_path;
    TwinSamples samples;
    TwinSamples part;
    std::vector<double> current;
    std::optional<Json> temp;
    bool calibration = false;
};

// Records what the tick hands over instead of analysing it.
class RecordingTwins : public RuntimeTwinServices {
public:
    using RuntimeTwinServices::RuntimeTwinServices;
    // In call order, which lets tests check both the order of twins within a tick and the order of
    // windows within one twin.
    std::vector<Handed> handed;
    // Optional hook, run after the entry is stored. If it throws, the failed call still shows up
    // in handed.
    std::function<void()> on_finalize;

    void finalize_twin_cycle(const std::string& wid, const Json&, const std::string& db, const TwinSamples& samples,
                             const std::vector<double>& current, const std::optional<Json>& temp) override {
        handed.push_back({"pump", wid, db, samples, {}, current, temp, false});
        if (on_finalize) on_finalize();
    }
    void finalize_leak_pumpdown_cycle(const std::string& wid, const Json&, const std::string& db,
                                      const TwinSamples& samples) override {
        handed.push_back({"leak_pumpdown", wid, db, samples, {}, {}, std::nullopt, false});
        if (on_finalize) on_finalize();
    }
    // Keeps the chamber curve in samples and the part curve in part. This override doesn't run
    // on_finalize, so a throwing hook affects only the two pump-down kinds.
    void finalize_twin_leak_cycle(const std::string& wid, const Json&, const std::string& db, const TwinSamples& chamber,
                                  const TwinSamples& part, bool calibration) override {
        handed.push_back({"hold", wid, db, chamber, part, {}, std::nullopt, calibration});
    }
};

// Drives the real tick code against the fixture's fake host and clock, with only the finalisers
// replaced. Tests set tag values, call tick() and then look at s.handed or at the per-twin state.
struct TwinCapture : TwinServicesTest {
    RecordingTwins s{host, twins, walk};
    // Ticks first and moves the clock afterwards, so step is the gap to the next tick, not the
    // time before this one. With now at 50.0, tick(0.25) samples at 50.0 and leaves the clock at
    // 50.25.
    void tick(double step = 0.1) {
        s.on_twin_tick();
        host.now += step;
    }
};

// The least a twin needs in order to be tracked. It has no current or temperature tag, so captures
// made with it hand over an empty current list and no temperature.
const Json PUMP_TAGS = {{"pressure_tag", "P"}, {"evac_tag", "Evac"}};

}  // namespace

// Id "a" appears twice on purpose, because the two scans settle duplicates in opposite ways:
// tracking ends with the last record's tags (P2), the picker keeps the first one's label. The twin
// without an evac tag is left out of tracking yet still offered, and the chart appears in neither.
TEST_F(TwinCapture, TrackingTakesCompleteTwinsWithTheLaterRecordAndThePickerEveryTwinWithTheFirst) {
    place(Json::array({twin_record("DigitalTwinWidget", "a", {{"pressure_tag", "P"}, {"evac_tag", "E"}, {"label", "first"}}),
                       twin_record("LeakTestTwinWidget", "no-evac", {{"pressure_tag", "P"}}),
                       twin_record("TrendChart", "chart", PUMP_TAGS),
                       twin_record("LeakTestTwinWidget", "b", {{"pressure_tag", "P"}, {"evac_tag", "E"}, {"label", "  "},
                                                              {"widget_label", "Leak B"}}),
                       twin_record("DigitalTwinWidget", "a", {{"pressure_tag", "P2"}, {"evac_tag", "E"}, {"label", "second"}})}));
    const auto scan = s.scan_digital_twins();
    std::vector<std::string> ids;
    for (const auto& [id, rec] : *scan) ids.push_back(id);
    EXPECT_EQ(ids, (std::vector<std::string>{"a", "b"}));
    EXPECT_EQ((*scan->find("a"))["pressure_tag"], "P2");

    const Json picker = s.scan_all_twin_widgets();
    ASSERT_EQ(picker.size(), 3u);
    EXPECT_EQ(picker[0], (Json{{"widget_id", "a"}, {"label", "first"}, {"type", "DigitalTwinWidget"}}));
    EXPECT_EQ(picker[1]["widget_id"], "no-evac");
    // A label of blanks counts as missing, so widget_label is used instead. With both missing, as
    // for "new" below, the type name is shown.
    EXPECT_EQ(picker[2]["label"], "Leak B");

    // The picker sees the live canvas, not the walk cached before the last edit.
    host.live.push_back(twin_record("DigitalTwinWidget", "new", {{"label", ""}}));
    const Json again = s.scan_all_twin_widgets();
    ASSERT_EQ(again.size(), 4u);
    EXPECT_EQ(again[3]["label"], "DigitalTwinWidget");
}

// A db_path override is trimmed and wins over the label; a relative one is joined to the project's
// folder, or kept as written when there is no project. Otherwise the name is built from project
// and label: "Pump #2/A " is trimmed and its # and / become _, giving Line1_Pump
// _2_A_digitaltwin.db. With neither project nor override the path is empty.
TEST_F(TwinCapture, DatabasePathsFollowTheOverrideElseTheProjectAndLabel) {
    const std::string folder = dir.path().string();
    struct Case {
        std::optional<std::string> project;
        Json cfg;
        std::string expected;
    } cases[] = {
        {folder + "/Line1.hmi", {{"label", "Pump #2/A "}}, folder + "/Line1_Pump _2_A_digitaltwin.db"},
        {folder + "/Line1.hmi", {{"label", "   "}}, folder + "/Line1_Digital Twin_digitaltwin.db"},
        {folder + "/Line1.hmi", Json::object(), folder + "/Line1_Digital Twin_digitaltwin.db"},
        {folder + "/Line1.hmi", {{"label", "x"}, {"db_path", " hist/twin.db "}}, folder + "/hist/twin.db"},
        {folder + "/Line1.hmi", {{"db_path", "C:\\data\\twin.db"}}, "C:\\data\\twin.db"},
        {std::nullopt, {{"db_path", "hist/twin.db"}}, "hist/twin.db"},
        {std::nullopt, {{"label", "Pump"}}, ""},
    };
    for (const Case& c : cases) {
        twins.files.project_path = c.project;
        EXPECT_EQ(s.resolve_digital_twin_db_path("any", c.cfg), c.expected) << c.cfg.dump();
    }
}

// Text is matched without regard to case but isn't trimmed, so " 1" is off, although a padded
// number is accepted as a pressure. Numbers are on when they aren't zero, so 0.5 counts.
TEST_F(TwinCapture, EvacuationIsOnByTheTriggerRule) {
    struct Case {
        Json value;
        bool on;
    } cases[] = {{"TRUE", true}, {"on", true}, {"1", true}, {"yes", false}, {" 1", false}, {2, true},
                 {0.5, true},    {0, false},   {false, false}, {"", false}, {nullptr, false}};
    place(Json::array({twin_record("DigitalTwinWidget", "t", PUMP_TAGS)}));
    set("P", 100.0);
    for (const Case& c : cases) {
        // Each case starts with no state, so an "on" left by the case before can't carry over into
        // the result.
        s._twin_cycle_state.clear();
        set("Evac", c.value);
        tick();
        EXPECT_EQ(s._twin_cycle_state["t"].active, c.on) << c.value.dump();
    }
    // No value at all is off.
    s._twin_cycle_state.clear();
    // Removes the tag altogether, which differs from the null value tried in the table.
    host.values.erase("Evac");
    tick();
    EXPECT_FALSE(s._twin_cycle_state["t"].active);
}

TEST_F(TwinCapture, APumpDownIsSampledFromItsRisingTickAndHandedOverAtItsFallingTick) {
    place(Json::array({twin_record("DigitalTwinWidget", "t",
                                   {{"pressure_tag", "P"}, {"evac_tag", "Evac"}, {"current_tag", "I"}, {"temp_tag", "T"}})}));
    // A start other than zero shows that sample times count from the rising tick. Steps of 0.25
    // are exact in binary, so the times can be compared with == below.
    host.now = 50.0;
    set("P", 900.0);
    set("I", "3.5");
    set("T", "hot");
    set("Evac", true);
    tick(0.25);
    set("P", "  400 ");  // a numeric text counts
    set("I", "n/a");  // skipped for this tick only
    tick(0.25);
    set("P", 200.0);
    set("I", 2);
    set("T", 41);
    set("Evac", false);
    tick();
    ASSERT_EQ(s.handed.size(), 1u);
    const Handed& h = s.handed[0];
    EXPECT_EQ(h.kind, "pump");
    EXPECT_EQ(h.db_path, "");
    // The ticks ran at 50.0, 50.25 and 50.5. The last one saw the trigger off and closed the
    // window before taking its 200.0.
    EXPECT_EQ(h.samples, (TwinSamples{{0.0, 900.0}, {0.25, 400.0}}));  // nothing on the falling tick
    // Only the first tick adds a current. The list can be shorter than samples, so its entries
    // can't be paired with them by index.
    EXPECT_EQ(h.current, (std::vector<double>{3.5}));
    ASSERT_TRUE(h.temp);
    EXPECT_EQ(*h.temp, 41);  // read once, at the end, as stored
    // The state entry outlives the capture, but its samples must be emptied or they would run into
    // the next one.
    EXPECT_TRUE(s._twin_cycle_state["t"].samples.empty());
}

// The window opens on the trigger even if the pressure is unreadable. The first capture gets its
// only sample on the third tick, at 0.2 rather than 0.0, because time still runs from the rising
// tick. The second gets none and is handed over with an empty list, so finalisers must accept
// that.
TEST_F(TwinCapture, ACaptureWhosePressureNeverConvertsHandsOverNothingAndLogsOnce) {
    place(Json::array({twin_record("DigitalTwinWidget", "t", PUMP_TAGS)}));
    LogCapture log;
    set("P", "bad");
    set("Evac", 1);
    tick();
    tick();
    set("P", 10.0);
    tick();  // the first pair comes later than 0.0
    set("Evac", 0);
    tick();
    ASSERT_EQ(s.handed.size(), 1u);
    ASSERT_EQ(s.handed[0].samples.size(), 1u);
    EXPECT_NEAR(s.handed[0].samples[0].first, 0.2, 1e-9);
    EXPECT_FALSE(s.handed[0].temp);
    EXPECT_TRUE(s.handed[0].current.empty());
    // Two unreadable ticks, one warning.
    EXPECT_EQ(log.count("velquor.twins", "WARNING", "P is not a number"), 1);

    set("P", "bad");
    set("Evac", 1);
    tick();
    set("Evac", 0);
    tick();
    ASSERT_EQ(s.handed.size(), 2u);
    EXPECT_TRUE(s.handed[1].samples.empty());
}

// The pump-down covers ticks one to three and reads PD; the hold covers ticks two and three and
// reads P and PP. Each window has its own zero time, so the hold's first sample is at 0.0 although
// the pump-down is then at 0.1.
TEST_F(TwinCapture, ALeakTwinSamplesItsPumpDownGaugeAndItsHoldWindowIndependently) {
    place(Json::array({twin_record("LeakTestTwinWidget", "L",
                                   {{"pressure_tag", "P"}, {"evac_tag", "Evac"}, {"pumpdown_pressure_tag", "PD"},
                                    {"hold_tag", "Hold"}, {"part_pressure_tag", "PP"}, {"cycle_type_tag", "Cal"}})}));
    set("P", 1.0);
    set("PD", 500.0);
    set("PP", 80.0);
    set("Evac", true);
    tick();
    set("Hold", true);  // overlaps the pump-down
    set("Cal", true);  // changed during the hold: only its value at the end counts
    tick();
    set("P", 1.5);
    set("Cal", false);
    tick();
    set("Evac", false);
    set("Hold", false);  // both end on one tick
    tick();
    // When both windows end on one tick, the pump-down is handed over before the hold.
    ASSERT_EQ(s.handed.size(), 2u);
    EXPECT_EQ(s.handed[0].kind, "leak_pumpdown");
    EXPECT_EQ(s.handed[0].samples, (TwinSamples{{0.0, 500.0}, {0.1, 500.0}, {0.2, 500.0}}));
    EXPECT_EQ(s.handed[1].kind, "hold");
    ASSERT_EQ(s.handed[1].samples.size(), 2u);
    EXPECT_EQ(s.handed[1].samples[0], (std::pair<double, double>{0.0, 1.0}));
    EXPECT_EQ(s.handed[1].samples[1].second, 1.5);
    EXPECT_EQ(s.handed[1].part.size(), 2u);
    // The cycle type was true when the hold began and false when it ended.
    EXPECT_FALSE(s.handed[1].calibration);
}

TEST_F(TwinCapture, AHoldWithoutAPartGaugeHandsAnEmptyPartList) {
    place(Json::array({twin_record("LeakTestTwinWidget", "L",
                                   {{"pressure_tag", "P"}, {"evac_tag", "Evac"}, {"hold_tag", "Hold"}, {"cycle_type_tag", "Cal"}})}));
    set("P", 1.0);
    set("Cal", "on");
    set("Hold", true);
    tick();
    tick();
    set("Hold", false);
    tick();
    ASSERT_EQ(s.handed.size(), 1u);
    EXPECT_TRUE(s.handed[0].part.empty());
    // The text "on" is accepted for the cycle type, as it is for the evacuation trigger.
    EXPECT_TRUE(s.handed[0].calibration);
}

TEST_F(TwinCapture, RunEntryOpensDatabasesAndARisingPumpDownClearsOnlyTheLatestTestCurve) {
    place(Json::array({twin_record("LeakTestTwinWidget", "L", {{"pressure_tag", "P"}, {"evac_tag", "Evac"}, {"hold_tag", "Hold"}}),
                       twin_record("DigitalTwinWidget", "incomplete", {{"pressure_tag", "P"}})}));
    std::vector<std::pair<std::string, std::string>> warnings;
    s.open_run_databases(warnings);
    EXPECT_TRUE(warnings.empty());
    // The twin without an evac tag isn't tracked, so it gets no database and no warning either.
    ASSERT_EQ(s._twin_resolved_paths.size(), 1u);
    const std::string db = s._twin_resolved_paths["L"];
    EXPECT_EQ(db, (dir / "Line1_Pump_digitaltwin.db").string());
    ASSERT_TRUE(pump_health_db::is_open(db));

    // Both kinds are seeded so that the deletion below can be seen to take one and leave the
    // other.
    for (const char* kind : {"latest_test", "latest_calibration"})
        pump_health_db::save_curve(db, "L", kind, "pumpdown", Json{{"values", {1.0}}});
    set("P", 1.0);
    set("Hold", true);
    tick();
    EXPECT_TRUE(pump_health_db::load_curve(db, "L", "latest_test", "pumpdown"));  // a hold deletes nothing
    set("Evac", true);
    tick();
    // The old test curve goes at the rising tick, before the new pump-down has produced anything.
    EXPECT_FALSE(pump_health_db::load_curve(db, "L", "latest_test", "pumpdown"));
    EXPECT_TRUE(pump_health_db::load_curve(db, "L", "latest_calibration", "pumpdown"));
    set("Evac", false);
    set("Hold", false);
    tick();
    ASSERT_EQ(s.handed.size(), 2u);
    EXPECT_EQ(s.handed[0].db_path, db);
    EXPECT_EQ(s.handed[1].db_path, db);

    s.close_run_databases();
    EXPECT_FALSE(pump_health_db::is_open(db));
    EXPECT_TRUE(s._twin_resolved_paths.empty());
}

TEST_F(TwinCapture, AnUnopenableDatabaseLeavesTheTwinRunningWithoutHistory) {
    // A plain file sits where the path needs a folder, so the database can't be created beneath
    // it.
    test::write_file(dir / "blocker", "a file where a folder should be");
    place(Json::array({twin_record("DigitalTwinWidget", "t", {{"pressure_tag", "P"}, {"evac_tag", "Evac"},
                                                              {"db_path", (dir / "blocker" / "x.db").string()}})}));
    LogCapture log;
    std::vector<std::pair<std::string, std::string>> warnings;
    s.open_run_databases(warnings);
    ASSERT_EQ(warnings.size(), 1u);
    EXPECT_EQ(warnings[0].first, "Digital Twin");
    // rfind with position 0 is a prefix check; the rest of the message is left open.
    EXPECT_EQ(warnings[0].second.rfind("Pump: Cannot open Digital Twin database at \"", 0), 0u) << warnings[0].second;
    EXPECT_EQ(log.count("velquor.twins", "ERROR", "runs without history"), 1);
    EXPECT_TRUE(s._twin_resolved_paths.empty());
    set("P", 1.0);
    set("Evac", true);
    tick();
    set("Evac", false);
    tick();
    ASSERT_EQ(s.handed.size(), 1u);
    EXPECT_EQ(s.handed[0].db_path, "");

    // Never saved: a status message instead of a box.
    twins.files.project_path.reset();
    // Placed again without the db_path override, so that the path depends on the project, which is
    // now unset.
    place(Json::array({twin_record("DigitalTwinWidget", "t", PUMP_TAGS)}));
    warnings.clear();
    s.open_run_databases(warnings);
    EXPECT_TRUE(warnings.empty());
    ASSERT_EQ(twins.messages.size(), 1u);
    EXPECT_EQ(twins.messages[0], (std::pair<std::string, int>{"Digital Twin \"Pump\" disabled: save the project first", 4000}));
}

// Twins are ticked in placement order, so calls 1 and 3 belong to "bad" and throw, while 2 and 4
// belong to "good".
TEST_F(TwinCapture, AFailingTwinIsLoggedOnceAndTheOthersGoOn) {
    place(Json::array({twin_record("DigitalTwinWidget", "bad", PUMP_TAGS), twin_record("DigitalTwinWidget", "good", PUMP_TAGS)}));
    LogCapture log;
    int calls = 0;
    s.on_finalize = [&] {
        if (++calls % 2 == 1) throw std::runtime_error("disk full");
    };
    set("P", 1.0);
    for (int cycle = 0; cycle < 2; ++cycle) {
        set("Evac", true);
        tick();
        set("Evac", false);
        tick();
    }
    // The first twin's finaliser fails each time; the second is still handed its cycles.
    ASSERT_EQ(s.handed.size(), 4u);
    EXPECT_EQ(s.handed[1].wid, "good");
    EXPECT_EQ(s.handed[3].wid, "good");
    // The capture must be closed even though its finaliser threw; left active, it would be
    // finalised again on the next tick with the trigger off.
    EXPECT_FALSE(s._twin_cycle_state["bad"].active);  // not finalised twice
    // Two failures, one log line.
    EXPECT_EQ(log.count("velquor.twins", "ERROR", "disk full"), 1);
}

TEST_F(TwinCapture, RunExitAbandonsAnOpenCaptureAndTheNextEntryReopensIt) {
    place(Json::array({twin_record("DigitalTwinWidget", "t", PUMP_TAGS)}));
    std::vector<std::pair<std::string, std::string>> warnings;
    s.open_run_databases(warnings);
    set("P", 1.0);
    set("Evac", true);
    tick();
    s.close_run_databases();  // the timer stops: no more ticks
    EXPECT_TRUE(s.handed.empty());
    s.open_run_databases(warnings);
    // With the state gone, the trigger that stayed on through the exit counts as a fresh rising
    // edge on the next tick, and the new capture takes that tick's time as its zero.
    EXPECT_TRUE(s._twin_cycle_state.empty());
    host.now = 100.0;
    tick();
    EXPECT_TRUE(s._twin_cycle_state["t"].active);
    EXPECT_EQ(s._twin_cycle_state["t"].t0, 100.0);
}

// A saved project's twin, captured from synthetic pump-downs into its real database.
TEST_F(TwinServicesTest, ElevenPumpDownsOfASavedProjectAreRecordedAndTheEleventhIsScored) {
    // The real services rather than the recorder, so the finaliser analyses each cycle and writes
    // it to the database.
    RuntimeTwinServices s(host, twins, walk);
    place(Json::array({twin_record("DigitalTwinWidget", "pump2", {{"pressure_tag", "P"}, {"evac_tag", "Evac"},
                                                                  {"label", "Pump #2/A "}})}));
    std::vector<std::pair<std::string, std::string>> warnings;
    s.open_run_databases(warnings);
    ASSERT_TRUE(warnings.empty());
    for (int i = 0; i < 11; ++i) run_pump_down(host, s, {.tau = spread_tau(i)});
    s.close_run_databases();
    const std::string db = (dir / "Line1_Pump _2_A_digitaltwin.db").string();
    ASSERT_TRUE(std::filesystem::exists(db));
    const Json rows = db_rows(db, "pump_health_cycles");
    ASSERT_EQ(rows.size(), 11u);
    int scored = 0;
    for (const Json& r : rows) scored += r["z_tau"].is_null() ? 0 : 1;
    // Together with the next check this proves that the first ten rows have no z_tau and only the
    // eleventh has one.
    EXPECT_EQ(scored, 1);
    EXPECT_FALSE(rows[10]["z_tau"].is_null());
    EXPECT_EQ(twins.store["pump2"]["cycle_count"], 11);
}
