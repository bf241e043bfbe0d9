/*
 * Runs the pump health history store on real SQLite files in a temporary folder. Tests write and
 * read through the store's free functions, then check the file itself through a python3 script or
 * a second raw connection. The path text is the handle for each store call, so a test normally
 * opens a path first and passes the same string from then on. Open paths are state shared by the
 * whole process, which is why the fixture closes them after each test. Row ids are compared as
 * literal numbers, so the order of inserts within a test matters.
 */
#include "logic/stores/pump_health_db.h"

#include <cmath>
#include <chrono>
#include <limits>
#include <thread>

#include <gtest/gtest.h>
#include <sqlite3.h>

#include "core/json_codec.h"
#include "logic/stores/pump_health.h"
#include "support/python_peer.h"
#include "support/temp_dir.h"

namespace velquor::pump_health_db {
namespace {

namespace fs = std::filesystem;
using test::TempDir;

// The first argument picks the script's job and the second is the database path. The script runs
// as a separate process, so it sees only what the store has committed to the file. Its whole
// output has to be one JSON document.
Json peer(const std::vector<std::string>& args) {
    return Json::parse(test::run_python_script(VELQUOR_SOURCE_DIR "/tests/logic/data/twin_db_peer.py", args));
}

class TwinDb : public ::testing::Test {
protected:
    // Without a path this closes every open database. It runs before the fixture's members are
    // destroyed, so no connection outlives the temporary folder, and no path stays open for the
    // next test.
    void TearDown() override { close_database(); }
    std::string path(const std::string& name) const { return (_dir.path() / name).string(); }
    // A twin history file opened, for tests that only need one.
    std::string opened(const std::string& name = "twin.db") {
        // Tests pass this exact text back to the store. Another spelling of the same file would
        // not count as open.
        const std::string p = path(name);
        open_database(p);
        return p;
    }
    TempDir _dir;
};

// The order of the rows is kept, so one comparison with a list checks both which rows came back
// and that they came newest first.
std::vector<std::int64_t> ids(const std::vector<Json>& rows) {
    std::vector<std::int64_t> out;
    for (const auto& r : rows) out.push_back(r["id"].get<std::int64_t>());
    return out;
}

// "YYYY-MM-DD HH:MM:SS.mmm"
bool stamp_form(const std::string& s) {
    // A 'd' stands for one digit and any other character must match itself. The length check comes
    // first, so the loop never reads past either string. "2024-05-02 14:03:07.458" has 23
    // characters and passes; the same stamp without ".458" has 19 and fails. Only the form is
    // checked, so a month of 99 would pass too.
    const std::string digits = "dddd-dd-dd dd:dd:dd.ddd";
    if (s.size() != digits.size()) return false;
    for (std::size_t i = 0; i < s.size(); ++i)
        if (digits[i] == 'd' ? !(s[i] >= '0' && s[i] <= '9') : s[i] != digits[i]) return false;
    return true;
}

// The expected lists follow the column order of the table, not the alphabet, so this relies on
// Json handing out its keys in the order they were inserted.
std::vector<std::string> keys(const Json& row) {
    std::vector<std::string> out;
    for (const auto& [k, v] : row.items()) out.push_back(k);
    return out;
}

TEST_F(TwinDb, NewFileHasFiveTablesThreeIndexesAndTheLeakBoundaryLast) {
    // Neither folder exists yet, so opening has to create both.
    const std::string db = path("deep/er/twins.db");
    open_database(db);
    EXPECT_TRUE(is_open(db));
    open_database(db);  // again: the schema steps change nothing
    const Json schema = peer({"schema", db});
    // SQLite itself adds sqlite_sequence when a table uses AUTOINCREMENT, so the list holds five
    // tables of the store plus that one.
    EXPECT_EQ(schema["tables"], (Json{"pump_health_calibration", "pump_health_curves", "pump_health_cycles",
                                      "pump_health_leak_cycles", "pump_health_resets", "sqlite_sequence"}));
    // With widget_id first and id second, the rows of one twin lie in id order inside the index,
    // so its newest rows can be read without a sort.
    EXPECT_EQ(schema["indexes"], (Json{{"idx_pump_health_leak_widget", {"pump_health_leak_cycles", {"widget_id", "id"}}},
                                       {"idx_pump_health_resets_widget", {"pump_health_resets", {"widget_id", "id"}}},
                                       {"idx_pump_health_widget", {"pump_health_cycles", {"widget_id", "id"}}}}));
    // [name, type, not null, default, primary key position]
    const Json& columns = schema["columns"];
    // SQLite reports a default as the text of its SQL expression, hence "0" and not 0. The leak
    // boundary has to be last, because a column added to an existing table goes to the end and old
    // and new files should have the same layout.
    EXPECT_EQ(columns["pump_health_resets"],
              (Json{{"id", "INTEGER", 0, nullptr, 1},
                    {"widget_id", "TEXT", 1, nullptr, 0},
                    {"reset_at", "TEXT", 1, nullptr, 0},
                    {"boundary_cycle_id", "INTEGER", 1, nullptr, 0},
                    {"note", "TEXT", 0, nullptr, 0},
                    {"boundary_leak_cycle_id", "INTEGER", 0, "0", 0}}));
    // SQLite adds a NOT NULL column to a table only with a default that is not NULL. The default 1
    // also makes rows from before the column count as eligible.
    EXPECT_EQ(columns["pump_health_cycles"].back(), (Json{"baseline_eligible", "INTEGER", 1, "1", 0}));
    EXPECT_EQ(columns["pump_health_cycles"].size(), 11u);
    // The key positions 1, 2 and 3 form one composite key, so there is one row for each twin, kind
    // and phase. Saving a curve again replaces that row.
    EXPECT_EQ(columns["pump_health_curves"],
              (Json{{"widget_id", "TEXT", 1, nullptr, 1},
                    {"kind", "TEXT", 1, nullptr, 2},
                    {"phase", "TEXT", 1, nullptr, 3},
                    {"data_json", "TEXT", 1, nullptr, 0},
                    {"updated_at", "TEXT", 1, nullptr, 0}}));
    // SQLite does not imply NOT NULL for a text primary key, so the flag reads 0 here although
    // widget_id is the key.
    EXPECT_EQ(columns["pump_health_calibration"],
              (Json{{"widget_id", "TEXT", 0, nullptr, 1},
                    {"cal_factor_chamber", "REAL", 0, nullptr, 0},
                    {"cal_factor_part", "REAL", 0, nullptr, 0},
                    {"updated_at", "TEXT", 1, nullptr, 0}}));
    // pass_fail may be NULL, which keeps a cycle without a verdict apart from a failed one, stored
    // as 0.
    EXPECT_EQ(columns["pump_health_leak_cycles"],
              (Json{{"id", "INTEGER", 0, nullptr, 1},
                    {"widget_id", "TEXT", 1, nullptr, 0},
                    {"logged_at", "TEXT", 1, nullptr, 0},
                    {"chamber_slope", "REAL", 0, nullptr, 0},
                    {"part_slope", "REAL", 0, nullptr, 0},
                    {"leak_chamber", "REAL", 0, nullptr, 0},
                    {"leak_part", "REAL", 0, nullptr, 0},
                    {"is_calibration", "INTEGER", 1, nullptr, 0},
                    {"pass_fail", "INTEGER", 0, nullptr, 0}}));
}

TEST_F(TwinDb, OldFileGainsBothColumnsAndItsRowsKeepCounting) {
    const std::string db = path("old.db");
    // The script writes a file in the older layout, without the two later columns, and with rows
    // and a reset for the twin "old".
    peer({"old", db});
    open_database(db);
    const Json schema = peer({"schema", db});
    EXPECT_EQ(schema["columns"]["pump_health_cycles"].back()[0], "baseline_eligible");
    EXPECT_EQ(schema["columns"]["pump_health_resets"].back()[0], "boundary_leak_cycle_id");
    EXPECT_EQ(schema["indexes"].size(), 3u);

    // The old reset (boundary 1) still holds; its leak boundary reads 0, so every leak cycle counts.
    EXPECT_EQ(get_reset_boundary(db, "old"), 1);
    EXPECT_EQ(get_leak_reset_boundary(db, "old"), 0);
    const auto rows = fetch_recent(db, "old");
    // A boundary is exclusive: with boundary 1, the row with id 1 is hidden and the rows from id 2
    // on still count.
    ASSERT_EQ(ids(rows), (std::vector<std::int64_t>{3, 2}));
    for (const auto& r : rows) EXPECT_EQ(r["baseline_eligible"], 1);
    for (const auto& r : peer({"rows", db, "pump_health_resets"})) EXPECT_EQ(r["boundary_leak_cycle_id"], 0);
    insert_leak_cycle(db, "old", {.chamber_slope = 0.5});
    EXPECT_EQ(fetch_recent_leak_cycles(db, "old").size(), 1u);
}

TEST_F(TwinDb, PathThatIsNotOpenGivesTheEmptyResultsAndCreatesNoFile) {
    const std::string db = path("sub/never.db");
    EXPECT_FALSE(is_open(db));
    EXPECT_EQ(insert_cycle(db, "w", {.tau = 1.0}), "");
    EXPECT_EQ(insert_leak_cycle(db, "w", {.chamber_slope = 1.0}), "");
    EXPECT_EQ(record_baseline_reset(db, "w"), 0);
    EXPECT_EQ(get_reset_boundary(db, "w"), 0);
    EXPECT_EQ(get_leak_reset_boundary(db, "w"), 0);
    EXPECT_TRUE(fetch_recent(db, "w").empty());
    EXPECT_EQ(count_cycles(db, "w"), 0);
    EXPECT_TRUE(fetch_baseline(db, "w").empty());
    // A write to a path that is not open is dropped without an error. The read after it shows that
    // neither factor was kept.
    set_calibration(db, "w", 1.0, 2.0);
    const Calibration cal = get_calibration(db, "w");
    EXPECT_FALSE(cal.chamber || cal.part);
    save_curve(db, "w", "latest_test", "pumpdown", Json{{"values", {1}}});
    EXPECT_FALSE(load_curve(db, "w", "latest_test", "pumpdown"));
    clear_curves(db, "w");
    EXPECT_TRUE(fetch_recent_leak_cycles(db, "w").empty());
    close_database(db);
    close_database();
    // The file's folder does not exist either, so this proves that none of the calls above opened
    // or prepared the path on demand.
    EXPECT_FALSE(fs::exists(path("sub")));
}

TEST_F(TwinDb, OpenFailures) {
    test::write_file(path("plain.txt"), "not a folder");
    const std::string below_file = path("plain.txt/twin.db");
    try {
        open_database(below_file);
        // FAIL() records the failure and returns from the test, so the handler below sees only an
        // exception thrown by the store.
        FAIL() << "no error";
    } catch (const TwinDbOpenError& e) {
        const std::string prefix = "Cannot open Digital Twin database at \"" + below_file + "\": ";
        // rfind with start position 0 can match only at the beginning, so this is a starts-with
        // check. The reason after the prefix comes from below the store, so the next line only
        // asks that there is one.
        EXPECT_EQ(std::string(e.what()).rfind(prefix, 0), 0u) << e.what();
        EXPECT_GT(std::string(e.what()).size(), prefix.size());
        // rethrow_if_nested throws only when the exception carries another one inside, so this
        // checks that the original cause is still attached.
        EXPECT_THROW(std::rethrow_if_nested(e), std::exception);
    }
    EXPECT_FALSE(is_open(below_file));
    fs::create_directories(path("folder.db"));
    try {
        open_database(path("folder.db"));
        FAIL() << "no error";
    } catch (const TwinDbOpenError& e) {
        // A folder under the database's name is refused before SQLite is asked, by what it is.
        EXPECT_NE(std::string(e.what()).find("folder.db is refused: it is a folder"), std::string::npos) << e.what();
    }
    EXPECT_FALSE(is_open(path("folder.db")));

    // A file that is not a database opens, then fails at its schema: the database's own error,
    // and the path does not count as open.
    const std::string junk = path("junk.db");
    // SQLite reads the file lazily. Opening this one therefore works, and the missing header shows
    // up only at the first statement, as SQLITE_NOTADB.
    test::write_file(junk, std::string(4096, 'x'));
    try {
        open_database(junk);
        FAIL() << "no error";
    } catch (const TwinDbOpenError&) {
        FAIL() << "a schema failure is no open error";
    } catch (const SqliteError& e) {
        EXPECT_EQ(e.code(), SQLITE_NOTADB);
    }
    EXPECT_FALSE(is_open(junk));
    EXPECT_EQ(insert_cycle(junk, "w", {.tau = 1.0}), "");
    // The failed open must leave the foreign file byte for byte as it was.
    EXPECT_EQ(test::read_file(junk), std::string(4096, 'x'));
}

TEST_F(TwinDb, CyclesReadBackNewestFirstAsTypedRowMaps) {
    const std::string db = opened();
    // Fields that are not named stay empty and are stored as NULL, except baseline_eligible, which
    // is true unless a caller says otherwise.
    const std::string first = insert_cycle(db, "pump", {.tau = 2.5, .current_mean = 11.0, .z_tau = -0.5});
    insert_cycle(db, "pump", {.tau = 2.75, .temp_end = 40.25, .fused_z = 1.0, .baseline_eligible = false});
    insert_cycle(db, "pump", {});
    EXPECT_TRUE(stamp_form(first)) << first;

    const auto rows = fetch_recent(db, "pump");
    ASSERT_EQ(ids(rows), (std::vector<std::int64_t>{3, 2, 1}));
    EXPECT_EQ(keys(rows[0]), (std::vector<std::string>{"id", "widget_id", "logged_at", "tau", "current_mean", "temp_end",
                                                       "z_tau", "z_current", "z_temp", "fused_z", "baseline_eligible"}));
    const Json& oldest = rows[2];
    EXPECT_EQ(oldest["widget_id"], "pump");
    EXPECT_EQ(oldest["logged_at"], first);
    // The type is checked on its own because Json compares numbers by value: an integer 2 and a
    // real 2.0 would be equal. The same goes for baseline_eligible, which has to come back as the
    // integer 1 and not as a boolean.
    EXPECT_TRUE(oldest["tau"].is_number_float());
    EXPECT_EQ(oldest["tau"], 2.5);
    EXPECT_EQ(oldest["current_mean"], 11.0);
    EXPECT_TRUE(oldest["temp_end"].is_null());
    EXPECT_EQ(oldest["z_tau"], -0.5);
    EXPECT_TRUE(oldest["fused_z"].is_null());
    EXPECT_TRUE(oldest["baseline_eligible"].is_number_integer());
    EXPECT_EQ(oldest["baseline_eligible"], 1);
    EXPECT_EQ(rows[1]["baseline_eligible"], 0);
    EXPECT_TRUE(rows[0]["tau"].is_null());

    EXPECT_EQ(ids(fetch_recent(db, "pump", 2)), (std::vector<std::int64_t>{3, 2}));
    EXPECT_TRUE(fetch_recent(db, "pump", 0).empty());
    // A negative limit means no limit, as in SQLite's LIMIT, while 0 gives no rows. The smallest
    // 64-bit value covers the far end, where negating the limit would overflow.
    EXPECT_EQ(fetch_recent(db, "pump", -1).size(), 3u);
    EXPECT_EQ(fetch_recent(db, "pump", std::numeric_limits<std::int64_t>::min()).size(), 3u);
    EXPECT_EQ(count_cycles(db, "pump"), 3);
    EXPECT_TRUE(fetch_recent(db, "other").empty());

    const Json stored = peer({"rows", db, "pump_health_cycles"});
    // The script lists rows in ascending id order, the reverse of fetch_recent, so index 1 is the
    // row with id 2.
    EXPECT_EQ(stored[1]["temp_end"], 40.25);
    EXPECT_EQ(stored[1]["baseline_eligible"], 0);
}

TEST_F(TwinDb, ResetBoundariesPerTwinAndTable) {
    const std::string db = opened();
    // A twin without any row resets to boundary 0.
    EXPECT_EQ(record_baseline_reset(db, "a"), 0);
    EXPECT_EQ(get_reset_boundary(db, "a"), 0);

    // Both twins share one table and one id sequence, so the ids of a single twin have gaps: "a"
    // gets 1 and 3, "b" gets 2.
    insert_cycle(db, "a", {.tau = 1.0});       // id 1
    insert_cycle(db, "b", {.tau = 9.0});       // id 2
    insert_cycle(db, "a", {.tau = 1.1});       // id 3
    insert_leak_cycle(db, "a", {.chamber_slope = 0.1});  // leak id 1
    insert_leak_cycle(db, "b", {.chamber_slope = 0.2});  // leak id 2
    EXPECT_EQ(get_reset_boundary(db, "b"), 0);
    EXPECT_EQ(count_cycles(db, "a"), 2);

    // The boundary is the highest id of this twin, here 3. The leak boundary is taken from the
    // leak table in the same call and is 1, since leak id 2 belongs to "b".
    EXPECT_EQ(record_baseline_reset(db, "a", "service"), 3);
    EXPECT_EQ(get_reset_boundary(db, "a"), 3);
    EXPECT_EQ(get_leak_reset_boundary(db, "a"), 1);
    EXPECT_EQ(count_cycles(db, "a"), 0);
    EXPECT_TRUE(fetch_recent(db, "a").empty());
    // Passing false lets calibration cycles in as well, so only the boundary can make this list
    // empty.
    EXPECT_TRUE(fetch_recent_leak_cycles(db, "a", 500, false).empty());
    // The other twin's boundaries do not move.
    EXPECT_EQ(get_reset_boundary(db, "b"), 0);
    EXPECT_EQ(get_leak_reset_boundary(db, "b"), 0);
    EXPECT_EQ(count_cycles(db, "b"), 1);

    insert_cycle(db, "b", {.tau = 9.5});  // id 4
    insert_cycle(db, "a", {.tau = 1.2});  // id 5
    EXPECT_EQ(ids(fetch_recent(db, "a")), (std::vector<std::int64_t>{5}));
    EXPECT_EQ(ids(fetch_recent(db, "b")), (std::vector<std::int64_t>{4, 2}));
    // Nothing was deleted.
    EXPECT_EQ(peer({"rows", db, "pump_health_cycles"}).size(), 5u);
    const Json resets = peer({"rows", db, "pump_health_resets"});
    // A reset adds a row and does not replace the earlier one, so the first reset with boundary 0
    // is still stored. The newer one is the one that counts.
    ASSERT_EQ(resets.size(), 2u);
    EXPECT_EQ(resets[1]["note"], "service");
    EXPECT_EQ(resets[0]["note"], "");
    EXPECT_EQ(resets[1]["boundary_cycle_id"], 3);
    EXPECT_EQ(resets[1]["boundary_leak_cycle_id"], 1);

    // A NULL leak boundary written by another program reads 0.
    {
        // This is a connection of its own beside the store's. The update commits at once, and the
        // store sees it on its next read.
        SqliteDatabase raw(db);
        raw.exec("UPDATE pump_health_resets SET boundary_leak_cycle_id = NULL");
    }
    EXPECT_EQ(get_leak_reset_boundary(db, "a"), 0);
}

TEST_F(TwinDb, BaselineNeedsTenEligibleRowsAndTenValuesPerFeature) {
    const std::string db = opened();
    // Nine eligible rows with tau 2 to 10, one short of the ten that a baseline needs.
    for (int i = 0; i < 9; ++i) insert_cycle(db, "t", {.tau = 2.0 + i, .current_mean = 5.0, .temp_end = 30.0});
    // The file now holds 15 rows, but these six count neither toward the ten nor into the mean,
    // which a tau of 99 would shift visibly.
    for (int i = 0; i < 6; ++i) insert_cycle(db, "t", {.tau = 99.0, .baseline_eligible = false});
    EXPECT_TRUE(fetch_baseline(db, "t").empty());

    // The tenth eligible row lacks its current.
    insert_cycle(db, "t", {.tau = 11.0, .temp_end = 30.0});
    // Ten rows are now eligible, so tau and temp_end have ten values each. current_mean has only
    // nine and is left out by itself, without holding back the other two.
    const auto baseline = fetch_baseline(db, "t");
    EXPECT_EQ(baseline.size(), 2u);
    EXPECT_FALSE(baseline.count("current_mean"));
    ASSERT_TRUE(baseline.count("tau"));
    // The values 2 to 11 sum to 65, which gives a mean of 6.5. Their squared distances sum to
    // 82.5, and dividing by 10 gives 8.25. The deviation is thus that of a population; dividing by
    // 9 would give another result.
    EXPECT_DOUBLE_EQ(baseline.at("tau").mean, 6.5);
    EXPECT_DOUBLE_EQ(baseline.at("tau").stddev, std::sqrt(8.25));
    EXPECT_EQ(baseline.at("temp_end").mean, 30.0);
    EXPECT_EQ(baseline.at("temp_end").stddev, 0.0);

    // This row brings the tenth current value, so the third feature appears.
    insert_cycle(db, "t", {.tau = 12.0, .current_mean = 5.0, .temp_end = 30.0});
    EXPECT_EQ(fetch_baseline(db, "t").size(), 3u);
    EXPECT_EQ(fetch_baseline(db, "t").at("current_mean").stddev, 0.0);

    record_baseline_reset(db, "t");
    EXPECT_TRUE(fetch_baseline(db, "t").empty());
    EXPECT_TRUE(fetch_baseline(db, "other").empty());
}

TEST_F(TwinDb, LeakCyclesWithAndWithoutCalibrationCycles) {
    const std::string db = opened();
    // This calibration cycle takes id 1. It is left out by default and appears only when the last
    // argument of the fetch is false.
    insert_leak_cycle(db, "leak", {.chamber_slope = 0.5, .is_calibration = true});
    insert_leak_cycle(db, "leak",
                      {.chamber_slope = 0.25, .part_slope = -0.125, .leak_chamber = 1.0, .leak_part = 0.5,
                       .pass_fail = true});
    insert_leak_cycle(db, "leak", {.chamber_slope = 0.75, .leak_chamber = 3.0, .pass_fail = false});
    insert_leak_cycle(db, "other", {.chamber_slope = 1.0});

    const auto tests = fetch_recent_leak_cycles(db, "leak");
    ASSERT_EQ(ids(tests), (std::vector<std::int64_t>{3, 2}));
    EXPECT_EQ(keys(tests[0]), (std::vector<std::string>{"id", "widget_id", "logged_at", "chamber_slope", "part_slope",
                                                        "leak_chamber", "leak_part", "is_calibration", "pass_fail"}));
    EXPECT_EQ(tests[0]["pass_fail"], 0);
    EXPECT_TRUE(tests[0]["part_slope"].is_null());
    EXPECT_EQ(tests[1]["pass_fail"], 1);
    EXPECT_EQ(tests[1]["part_slope"], -0.125);
    EXPECT_EQ(tests[1]["is_calibration"], 0);

    const auto all = fetch_recent_leak_cycles(db, "leak", 500, false);
    ASSERT_EQ(ids(all), (std::vector<std::int64_t>{3, 2, 1}));
    EXPECT_EQ(all[2]["is_calibration"], 1);
    EXPECT_TRUE(all[2]["pass_fail"].is_null());
    EXPECT_EQ(ids(fetch_recent_leak_cycles(db, "leak", 1, false)), (std::vector<std::int64_t>{3}));
    EXPECT_TRUE(fetch_recent_leak_cycles(db, "leak", 0).empty());
    EXPECT_EQ(fetch_recent_leak_cycles(db, "leak", -1, false).size(), 3u);
}

TEST_F(TwinDb, CalibrationUpsert) {
    const std::string db = opened();
    Calibration cal = get_calibration(db, "leak");
    EXPECT_FALSE(cal.chamber || cal.part);
    set_calibration(db, "leak", 4.0, 2.5);
    cal = get_calibration(db, "leak");
    EXPECT_EQ(cal.chamber, 4.0);
    EXPECT_EQ(cal.part, 2.5);
    // An empty factor overwrites the stored 2.5 with NULL. The call always sets both factors, so a
    // caller who wants to keep one has to pass it again.
    set_calibration(db, "leak", 3.0, std::nullopt);
    cal = get_calibration(db, "leak");
    EXPECT_EQ(cal.chamber, 3.0);
    EXPECT_FALSE(cal.part);
    set_calibration(db, "other", std::nullopt, 1.0);
    const Json rows = peer({"rows", db, "pump_health_calibration"});
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_EQ(rows[0]["cal_factor_chamber"], 3.0);
    EXPECT_TRUE(rows[0]["cal_factor_part"].is_null());
    EXPECT_TRUE(rows[1]["cal_factor_chamber"].is_null());
}

TEST_F(TwinDb, CurvesUpsertLoadAndClear) {
    const std::string db = opened();
    const Json first = {{"values", {1.0, 2.5}}};
    const Json second = {{"values", {3.0}}};
    // Reads the first row without naming a curve, so it is meaningful only while the table holds a
    // single one.
    const auto updated_at = [&] {
        SqliteDatabase raw(db);
        return raw.prepare("SELECT updated_at FROM pump_health_curves").first_row()["updated_at"].get<std::string>();
    };
    save_curve(db, "a", "latest_test", "pumpdown", first);
    const std::string first_stamp = updated_at();
    // Stamps have millisecond resolution. Without the pause both saves could fall into the same
    // millisecond and the comparison below would fail. Comparing them as text works because all
    // fields have a fixed width and run from year to millisecond.
    std::this_thread::sleep_for(std::chrono::milliseconds(3));
    save_curve(db, "a", "latest_test", "pumpdown", second);
    EXPECT_EQ(load_curve(db, "a", "latest_test", "pumpdown"), second);
    EXPECT_GT(updated_at(), first_stamp);
    EXPECT_EQ(peer({"rows", db, "pump_health_curves"}).size(), 1u);
    EXPECT_FALSE(load_curve(db, "a", "latest_test", "chamber_rise"));

    // Each twin and kind gets all three phases, so the clears below can show that they match on
    // twin and kind and touch nothing else.
    for (const char* phase : {"pumpdown", "chamber_rise", "part_drop"}) {
        save_curve(db, "a", "baseline_running", phase, Json{{"n", 1}, {"mean", {1.0}}, {"m2", {0.0}}});
        save_curve(db, "a", "baseline_frozen", phase, Json{{"mean", {1.0}}, {"std", {0.0}}});
        save_curve(db, "b", "baseline_running", phase, Json{{"n", 1}, {"mean", {1.0}}, {"m2", {0.0}}});
    }
    save_curve(db, "a", "latest_calibration", "chamber_rise", second);
    // Removes three rows of "a". The frozen baseline, the latest curves and the running baseline
    // of "b" share phases or a kind with them and must stay.
    clear_curves(db, "a", "baseline_running");
    for (const char* phase : {"pumpdown", "chamber_rise", "part_drop"}) {
        EXPECT_FALSE(load_curve(db, "a", "baseline_running", phase));
        EXPECT_TRUE(load_curve(db, "a", "baseline_frozen", phase));
        EXPECT_TRUE(load_curve(db, "b", "baseline_running", phase));
    }
    EXPECT_TRUE(load_curve(db, "a", "latest_test", "pumpdown"));
    EXPECT_TRUE(load_curve(db, "a", "latest_calibration", "chamber_rise"));
    clear_curves(db, "a");
    // Without a kind every curve of "a" goes, which leaves the three rows of "b".
    EXPECT_EQ(peer({"rows", db, "pump_health_curves"}).size(), 3u);
    EXPECT_TRUE(load_curve(db, "b", "baseline_running", "part_drop"));
}

TEST_F(TwinDb, CurveTextIsPythonsDefaultJsonAndBadTextLoadsAsAbsent) {
    const std::string db = opened();
    // With no earlier state, the first curve becomes the mean itself, with a count of 1 and all
    // squared deviations 0.
    const pump_health::RunningBaselineState state =
        pump_health::update_running_baseline(std::nullopt, {0.1, 1e-7, 123456789.125, 2.0});
    // The values are picked for the places where number and text formats differ: 1e-07 with a
    // two-digit exponent, a real that needs 17 digits, negative zero, 1e16, infinity and NaN, then
    // an empty list, characters outside ASCII, a quote and a backslash.
    const Json maps[] = {
        pump_health::running_baseline_to_json(state),
        {{"mean", {0.30000000000000004, -0.0, 1e16}}, {"std", {std::numeric_limits<double>::infinity(), std::nan("")}}},
        {{"values", Json::array()}, {"label", "Pumpe \xC3\xBC \xE2\x80\x94 \"A\"\\"}, {"nested", {{"k", nullptr}, {"b", true}}}},
    };
    int i = 0;
    // The counter names the curves kind0 to kind2 in the order of the array; the checks below
    // refer to them by these names.
    for (const Json& m : maps) save_curve(db, "w", "kind" + std::to_string(i++), "pumpdown", m);
    const Json texts = peer({"curves", db});
    ASSERT_EQ(texts.size(), 3u);
    for (const auto& pair : texts) EXPECT_EQ(pair[0], pair[1]);
    EXPECT_EQ(texts[0][0], "{\"n\": 1, \"mean\": [0.1, 1e-07, 123456789.125, 2.0], \"m2\": [0.0, 0.0, 0.0, 0.0]}");
    EXPECT_EQ(pump_health::running_baseline_from_json(*load_curve(db, "w", "kind0", "pumpdown")), state);
    const auto second = load_curve(db, "w", "kind1", "pumpdown");
    ASSERT_TRUE(second);
    // NaN is not equal to itself, so comparing the whole map would fail even after a correct round
    // trip.
    EXPECT_TRUE(std::isnan((*second)["std"][1].get<double>()));

    // What cannot be encoded stores nothing.
    EXPECT_THROW(save_curve(db, "w", "kind9", "pumpdown", Json{{"label", "\xFF"}}), std::invalid_argument);
    EXPECT_FALSE(load_curve(db, "w", "kind9", "pumpdown"));

    {
        SqliteDatabase raw(db);
        // Cuts the JSON off in the middle of a list. Loading it has to give an empty result and
        // not an exception, and the other curves stay readable.
        raw.exec("UPDATE pump_health_curves SET data_json = '{\"values\": [1, ' WHERE kind = 'kind2'");
    }
    EXPECT_FALSE(load_curve(db, "w", "kind2", "pumpdown"));
    EXPECT_TRUE(load_curve(db, "w", "kind0", "pumpdown"));
}

TEST_F(TwinDb, EveryTimeStampHasMilliseconds) {
    const std::string db = opened();
    // One write for each of the five tables, which accounts for the five stamps counted below.
    insert_cycle(db, "w", {.tau = 1.0});
    insert_leak_cycle(db, "w", {.chamber_slope = 1.0});
    record_baseline_reset(db, "w");
    set_calibration(db, "w", 1.0, 1.0);
    save_curve(db, "w", "latest_test", "pumpdown", Json{{"values", {1}}});
    const Json stamps = peer({"stamps", db});
    ASSERT_EQ(stamps.size(), 5u);
    for (const auto& s : stamps) EXPECT_TRUE(stamp_form(s.get<std::string>())) << s;
}

TEST_F(TwinDb, WriterBlockedPastTheWaitFailsAndCommitsNothing) {
    const std::string db = opened();
    insert_cycle(db, "w", {.tau = 1.0});
    SqliteDatabase other(db);
    // An exclusive transaction on a second connection keeps the store from writing until it is
    // rolled back.
    other.exec("BEGIN EXCLUSIVE");
    const auto start = std::chrono::steady_clock::now();
    try {
        insert_cycle(db, "w", {.tau = 2.0});
        FAIL() << "no error";
    } catch (const SqliteError& e) {
        EXPECT_EQ(e.code(), SQLITE_BUSY);
    }
    // The store has to wait for the lock before it gives up, so this test takes at least 4.5
    // seconds. The steady clock keeps a change of the system time from spoiling the measurement.
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(4500));
    // The lock has to go before the count, which could otherwise run into it as well.
    other.exec("ROLLBACK");
    EXPECT_EQ(count_cycles(db, "w"), 1);
    // The connection is still usable once the lock is gone.
    insert_cycle(db, "w", {.tau = 3.0});
    // Two rows are those with tau 1.0 and 3.0: the refused write was not kept back and stored
    // later.
    EXPECT_EQ(count_cycles(db, "w"), 2);
}

TEST_F(TwinDb, TwoSpellingsOfOneFileAreTwoConnections) {
    fs::create_directories(path("dir"));
    const std::string plain = path("dir/twin.db");
    const std::string dotted = path("dir/./twin.db");
    open_database(plain);
    // Paths are compared as text and not resolved, so the "./" makes this a different path
    // although it names the same file.
    EXPECT_FALSE(is_open(dotted));
    open_database(dotted);
    insert_cycle(plain, "w", {.tau = 1.0});
    // Each spelling has its own connection, but a committed write lands in the shared file and is
    // seen through the other one.
    EXPECT_EQ(count_cycles(dotted, "w"), 1);
    close_database(plain);
    EXPECT_FALSE(is_open(plain));
    EXPECT_TRUE(is_open(dotted));
    // Closing one spelling must not disturb the other, which still writes to the file.
    insert_cycle(dotted, "w", {.tau = 2.0});
    EXPECT_EQ(count_cycles(dotted, "w"), 2);
    close_database();
    EXPECT_FALSE(is_open(dotted));
}

}  // namespace
}  // namespace velquor::pump_health_db
