/*
 * Stores the history of digital twins in SQLite files and reads it back, through a process-wide
 * registry of open connections. A path must go through open_database first; until then writes do
 * nothing and reads return empty results. Reads and writes take their own shared handle from the
 * registry and work under a deadline, and writes also run in a transaction. A baseline reset
 * deletes no cycles: it records the highest cycle ids so far, and the cycle reads then return only
 * rows above them. Calibration factors and curves are kept apart from that boundary, one current
 * row per key, and outlast a reset.
 */
#include "logic/stores/pump_health_db.h"

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <iterator>
#include <memory>
#include <mutex>

#include "core/json_codec.h"
#include "logic/stores/data_logger.h"
#include "logic/stores/pump_health.h"

namespace velquor::pump_health_db {
namespace {

namespace fs = std::filesystem;
using Handle = std::shared_ptr<SqliteDatabase>;

// Keyed by the path text as given: unlike core's registry, two spellings of one file hold two
// connections here.
struct Connections {
    // Guards the map alone and is held just for lookups and changes to it, so a slow query on one
    // file does not block access to another.
    std::mutex mutex;
    std::map<std::string, Handle> open;
};

Connections& connections() {
    // Built on first use; the language guarantees a single construction even when several threads
    // arrive together.
    static Connections c;
    return c;
}

Handle find(const std::string& db_path) {
    Connections& c = connections();
    std::lock_guard lock(c.mutex);
    const auto it = c.open.find(db_path);
    // Hands out a copy of the shared pointer, so a connection closed by another thread stays alive
    // until the operation using it has finished.
    return it == c.open.end() ? nullptr : it->second;
}

std::string stamp() { return data_logger::log_stamp(std::chrono::system_clock::now()); }

// Runs one operation. The twin engine and the charts call from the GUI thread, so none may run
// for long: past the deadline SQLite stops it.
template <typename F> auto guarded(SqliteDatabase& db, F&& body) {
    // The body's result is passed through, which lets the reads return their rows straight from
    // the lambda.
    return run_with_deadline(db, TWIN_DB_QUERY_DEADLINE, "Digital Twin database", std::forward<F>(body));
}

// Has to name the same tables as schema(). A table added there but not here would skip the check
// in refuse_foreign_objects.
constexpr const char* TABLES[] = {"pump_health_cycles", "pump_health_resets", "pump_health_calibration",
                                  "pump_health_curves", "pump_health_leak_cycles"};

// A twin's file is the user's choice, so it may be another program's: a view under a table's
// name could be read without end, and an index there would fail the schema step in SQLite's words.
void refuse_foreign_objects(SqliteDatabase& db, const std::string& db_path) {
    for (const char* table : TABLES) {
        const std::string kind = guarded(db, [&] { return db.object_type(table); });
        // An empty kind is accepted: the name is still free, and ensure_schema creates the table
        // afterwards.
        if (!kind.empty() && kind != "table")
            throw TwinDbOpenError("The file \"" + db_path + "\" is not a Digital Twin database: its " + table + " is " +
                                  (kind == "index" ? "an " : "a ") + kind + ", not a table.");
    }
}

void bind_optional(SqliteStatement& st, int index, const OptReal& value) {
    // An absent value is bound as NULL explicitly, because resetting a statement in SQLite keeps
    // its earlier bindings, and a skipped parameter could carry over the previous row's value.
    // NULL also lets fetch_baseline leave the value out instead of averaging in a zero.
    if (value) st.bind(index, *value);
    else st.bind_null(index);
}

// SQLite has no boolean type, so flags are stored as 1 or 0, the values that the baseline_eligible
// and is_calibration conditions compare with.
void bind_flag(SqliteStatement& st, int index, bool value) { st.bind(index, std::int64_t{value ? 1 : 0}); }

// Everything a twin's file holds; a file holding anything else is not opened. The two columns
// that later versions added come by ALTER TABLE, in a new file as in an old one, so that both
// read the same.
const SqliteSchema& schema() {
    // Static because open_database passes its address on in the options. IF NOT EXISTS leaves an
    // existing table as it is, so a column written into a CREATE TABLE text would never reach
    // older files. A new column needs an entry in the list of added columns and a matching call in
    // ensure_schema.
    static const SqliteSchema s{
        {"CREATE TABLE IF NOT EXISTS pump_health_cycles ("
         "id INTEGER PRIMARY KEY AUTOINCREMENT, widget_id TEXT NOT NULL, logged_at TEXT NOT NULL, "
         "tau REAL, current_mean REAL, temp_end REAL, z_tau REAL, z_current REAL, z_temp REAL, fused_z REAL)",
         "CREATE INDEX IF NOT EXISTS idx_pump_health_widget ON pump_health_cycles (widget_id, id)",
         "CREATE TABLE IF NOT EXISTS pump_health_resets ("
         "id INTEGER PRIMARY KEY AUTOINCREMENT, widget_id TEXT NOT NULL, reset_at TEXT NOT NULL, "
         "boundary_cycle_id INTEGER NOT NULL, note TEXT)",
         "CREATE INDEX IF NOT EXISTS idx_pump_health_resets_widget ON pump_health_resets (widget_id, id)",
         "CREATE TABLE IF NOT EXISTS pump_health_calibration ("
         "widget_id TEXT PRIMARY KEY, cal_factor_chamber REAL, cal_factor_part REAL, updated_at TEXT NOT NULL)",
         "CREATE TABLE IF NOT EXISTS pump_health_curves ("
         "widget_id TEXT NOT NULL, kind TEXT NOT NULL, phase TEXT NOT NULL, data_json TEXT NOT NULL, "
         "updated_at TEXT NOT NULL, PRIMARY KEY (widget_id, kind, phase))",
         "CREATE TABLE IF NOT EXISTS pump_health_leak_cycles ("
         "id INTEGER PRIMARY KEY AUTOINCREMENT, widget_id TEXT NOT NULL, logged_at TEXT NOT NULL, "
         "chamber_slope REAL, part_slope REAL, leak_chamber REAL, leak_part REAL, "
         "is_calibration INTEGER NOT NULL, pass_fail INTEGER)",
         "CREATE INDEX IF NOT EXISTS idx_pump_health_leak_widget ON pump_health_leak_cycles (widget_id, id)"},
        {{"pump_health_cycles", "baseline_eligible", "INTEGER NOT NULL DEFAULT 1"},
         {"pump_health_resets", "boundary_leak_cycle_id", "INTEGER DEFAULT 0"}},
        {}};
    return s;
}

void add_column_when_missing(SqliteDatabase& db, const char* table, const std::string& column) {
    // ALTER TABLE ADD COLUMN has no IF NOT EXISTS form in SQLite and fails on a duplicate name, so
    // the present columns are looked up first.
    const auto columns = db.table_columns(table);
    if (std::find(columns.begin(), columns.end(), column) == columns.end()) db.exec(schema().add_column_sql(table, column));
}

// Runs at every open: completes a file that an earlier version or an interrupted open left short.
void ensure_schema(SqliteDatabase& db) {
    // One transaction covers all steps, so a failure midway leaves the file as it was. The tables
    // come first, since the added columns need them to exist.
    db.transaction([&] {
        schema().create_missing(db);
        add_column_when_missing(db, "pump_health_cycles", "baseline_eligible");
        add_column_when_missing(db, "pump_health_resets", "boundary_leak_cycle_id");
    });
}

// The newest reset row's boundary column of the twin, 0 without one (or when NULL).
std::int64_t boundary(SqliteDatabase& db, const std::string& widget_id, const char* sql) {
    // Held from binding to reset, because the cached statement belongs to the connection and
    // threads share it: another caller binding it in between would change whose boundary is read.
    std::lock_guard lock(db.mutex());
    auto& st = db.prepare_cached(sql);
    st.bind(1, widget_id);
    // Automatic ids start at 1, so a boundary of 0 lets the whole history through the "id > ?"
    // conditions.
    const std::int64_t out = st.step() && !st.column_is_null(0) ? st.column_int(0) : 0;
    // The value is copied out before the reset, which ends the read and makes the statement ready
    // for its next use.
    st.reset();
    return out;
}

// Runs one writing statement and commits it; false (touching nothing) when the path is not open.
template <typename Bind> bool write(const std::string& db_path, const char* sql, Bind&& bind) {
    const Handle db = find(db_path);
    if (!db) return false;
    // The deadline wraps the transaction and not just the statement, so beginning and committing
    // count towards it too. A failure leaves as an exception, so true is returned only after a
    // commit.
    guarded(*db, [&] {
        db->transaction([&] {
            auto& st = db->prepare_cached(sql);
            // The callback must bind every parameter of the statement, with NULL where there is no
            // value.
            bind(st);
            st.run();
            st.reset();
        });
    });
    return true;
}

// Comparing ids works because AUTOINCREMENT never hands out an id again, even after rows are
// deleted: whatever is inserted after a reset lies above its boundary.
constexpr const char* kCycleBoundarySql =
    "SELECT boundary_cycle_id FROM pump_health_resets WHERE widget_id = ? ORDER BY id DESC LIMIT 1";
// Leak cycles are numbered in a table of their own, so they need their own boundary. One reset may
// hold 40 for the cycles and 12 for the leak cycles.
constexpr const char* kLeakBoundarySql =
    "SELECT boundary_leak_cycle_id FROM pump_health_resets WHERE widget_id = ? ORDER BY id DESC LIMIT 1";

std::vector<Json> rows_above(SqliteDatabase& db, const char* sql, const std::string& widget_id, std::int64_t above,
                             std::int64_t limit) {
    std::lock_guard lock(db.mutex());
    auto& st = db.prepare_cached(sql);
    // Every statement passed in must take the twin, the boundary and the limit in this order.
    // SQLite reads a negative limit as no limit.
    st.bind(1, widget_id).bind(2, above).bind(3, limit);
    std::vector<Json> rows = st.all_rows();
    st.reset();
    return rows;
}

}  // namespace

void open_database(const std::string& db_path) {
    // Opening a path that is already open is allowed. The existing connection is kept, but its
    // tables are checked and completed again, since the file may have changed in the meantime.
    Handle db = find(db_path);
    if (db) {
        try {
            refuse_foreign_objects(*db, db_path);
        } catch (const TwinDbOpenError&) {
            // Removes the registry entry before the error travels on, so is_open does not report a
            // file that was just refused. The local handle keeps the connection alive until this
            // function is left.
            close_database(db_path);
            throw;
        }
        ensure_schema(*db);
        return;
    }
    const std::string prefix = "Cannot open Digital Twin database at \"" + db_path + "\": ";
    try {
        const fs::path parent = fs::path(db_path).parent_path();
        // A bare file name such as "twin.db" has no parent, and there is no directory to create
        // for it.
        if (!parent.empty()) fs::create_directories(parent);
        SqliteOptions options;
        options.double_quoted_strings = false;
        options.store = SqliteStore::TwinHistory;
        options.schema = &schema();
        db = std::make_shared<SqliteDatabase>(fs::path(db_path), options);
    } catch (const fs::filesystem_error& e) {
        // The specific handlers must precede the one for std::exception, which would catch
        // filesystem errors as well. Only the error code's text is taken, as the prefix already
        // names the path, and the original exception stays nested inside the new one.
        std::throw_with_nested(TwinDbOpenError(prefix + e.code().message()));
    } catch (const SqliteError& e) {
        std::throw_with_nested(TwinDbOpenError(prefix + e.sqlite_message()));
    } catch (const std::exception& e) {
        std::throw_with_nested(TwinDbOpenError(prefix + e.what()));
    }
    // Entered only once its schema is complete: a file that cannot be used (not a database, not
    // writable, another program's) must not count as open.
    refuse_foreign_objects(*db, db_path);
    // Should this step or the check before it throw, db is the only handle, and the new connection
    // is closed with it.
    ensure_schema(*db);
    Connections& c = connections();
    std::lock_guard lock(c.mutex);
    c.open.emplace(db_path, db);
}

void close_database(const std::string& db_path) {
    // Declared before the lock and therefore destroyed after it: if this was the last handle, the
    // connection closes once the registry is free again, and other threads need not wait for that.
    Handle db;
    Connections& c = connections();
    std::lock_guard lock(c.mutex);
    const auto it = c.open.find(db_path);
    if (it == c.open.end()) return;
    db = std::move(it->second);
    c.open.erase(it);
}

void close_database() {
    std::map<std::string, Handle> closing;
    Connections& c = connections();
    std::lock_guard lock(c.mutex);
    // Emptying the registry by a swap keeps the locked part short. The connections are released
    // when closing is destroyed, after the lock, and those still in use last until their operation
    // ends.
    closing.swap(c.open);
}

bool is_open(const std::string& db_path) { return find(db_path) != nullptr; }

std::string insert_cycle(const std::string& db_path, const std::string& widget_id, const CycleValues& values) {
    // Taken once, so the returned text is exactly the row's logged_at. An empty return tells the
    // caller that the path is not open and nothing was stored.
    const std::string ts = stamp();
    const bool done = write(db_path,
                            "INSERT INTO pump_health_cycles (widget_id, logged_at, tau, current_mean, temp_end, z_tau, "
                            "z_current, z_temp, fused_z, baseline_eligible) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?)",
                            [&](SqliteStatement& st) {
                                st.bind(1, widget_id).bind(2, ts);
                                // The order must follow the column list of the statement, since
                                // the values are bound by position: these seven fill parameters 3
                                // to 9, after the twin and the time and before the flag at 10.
                                const OptReal* fields[] = {&values.tau,     &values.current_mean, &values.temp_end,
                                                           &values.z_tau,   &values.z_current,    &values.z_temp,
                                                           &values.fused_z};
                                int i = 3;
                                for (const OptReal* f : fields) bind_optional(st, i++, *f);
                                bind_flag(st, 10, values.baseline_eligible);
                            });
    return done ? ts : "";
}

std::string insert_leak_cycle(const std::string& db_path, const std::string& widget_id,
                              const LeakCycleValues& values) {
    const std::string ts = stamp();
    const bool done = write(db_path,
                            "INSERT INTO pump_health_leak_cycles (widget_id, logged_at, chamber_slope, part_slope, "
                            "leak_chamber, leak_part, is_calibration, pass_fail) VALUES (?, ?, ?, ?, ?, ?, ?, ?)",
                            [&](SqliteStatement& st) {
                                st.bind(1, widget_id).bind(2, ts);
                                bind_optional(st, 3, values.chamber_slope);
                                bind_optional(st, 4, values.part_slope);
                                bind_optional(st, 5, values.leak_chamber);
                                bind_optional(st, 6, values.leak_part);
                                bind_flag(st, 7, values.is_calibration);
                                // Keeps three outcomes apart: 1 for a pass, 0 for a failure and
                                // NULL for a cycle without a verdict.
                                if (values.pass_fail) bind_flag(st, 8, *values.pass_fail);
                                else st.bind_null(8);
                            });
    return done ? ts : "";
}

std::int64_t record_baseline_reset(const std::string& db_path, const std::string& widget_id,
                                   const std::string& note) {
    const Handle db = find(db_path);
    // A result of 0 can mean that the path is not open or that the twin has no cycles yet.
    if (!db) return 0;
    const std::string ts = stamp();
    std::int64_t cycle_boundary = 0;
    guarded(*db, [&] {
        db->transaction([&] {
            // The boundaries are read by the insert itself, so no other writer slips between.
            auto& insert = db->prepare_cached(
                "INSERT INTO pump_health_resets (widget_id, reset_at, boundary_cycle_id, note, boundary_leak_cycle_id) "
                "VALUES (?1, ?2, (SELECT COALESCE(MAX(id), 0) FROM pump_health_cycles WHERE widget_id = ?1), ?3, "
                "(SELECT COALESCE(MAX(id), 0) FROM pump_health_leak_cycles WHERE widget_id = ?1))");
            // The numbered parameter ?1 occurs several times in the statement, and one binding
            // fills them all. If the twin's highest ids are 41 and 7, the row stores those two,
            // and fetch_recent starts at cycle 42. COALESCE supplies 0 where MAX finds no rows.
            insert.bind(1, widget_id).bind(2, ts).bind(3, note);
            insert.run();
            insert.reset();
            auto& written = db->prepare_cached("SELECT boundary_cycle_id FROM pump_health_resets WHERE id = ?");
            // Reads back the row just written, within the same transaction and before another
            // insert on this connection can change the last row id.
            written.bind(1, db->last_insert_rowid());
            if (written.step()) cycle_boundary = written.column_int(0);
            written.reset();
        });
    });
    return cycle_boundary;
}

std::int64_t get_reset_boundary(const std::string& db_path, const std::string& widget_id) {
    const Handle db = find(db_path);
    return db ? guarded(*db, [&] { return boundary(*db, widget_id, kCycleBoundarySql); }) : 0;
}

std::int64_t get_leak_reset_boundary(const std::string& db_path, const std::string& widget_id) {
    const Handle db = find(db_path);
    return db ? guarded(*db, [&] { return boundary(*db, widget_id, kLeakBoundarySql); }) : 0;
}

std::vector<Json> fetch_recent(const std::string& db_path, const std::string& widget_id, std::int64_t limit) {
    const Handle db = find(db_path);
    if (!db) return {};
    return guarded(*db, [&] {
        // The boundary argument is evaluated before rows_above starts, so its lock is already
        // released when rows_above takes its own. Rows come newest first and include those not
        // eligible for the baseline.
        return rows_above(*db,
                          "SELECT * FROM pump_health_cycles WHERE widget_id = ? AND id > ? ORDER BY id DESC LIMIT ?",
                          widget_id, boundary(*db, widget_id, kCycleBoundarySql), limit);
    });
}

std::int64_t count_cycles(const std::string& db_path, const std::string& widget_id) {
    const Handle db = find(db_path);
    if (!db) return 0;
    return guarded(*db, [&] {
        const std::int64_t above = boundary(*db, widget_id, kCycleBoundarySql);
        // Counts every cycle since the reset, eligible or not, so the number can exceed the rows
        // behind fetch_baseline: of 12 cycles with 3 ineligible ones, the baseline uses 9.
        auto& st = db->prepare_cached("SELECT COUNT(*) FROM pump_health_cycles WHERE widget_id = ? AND id > ?");
        st.bind(1, widget_id).bind(2, above);
        const std::int64_t n = st.step() ? st.column_int(0) : 0;
        st.reset();
        return n;
    });
}

std::map<std::string, FeatureBaseline> fetch_baseline(const std::string& db_path, const std::string& widget_id) {
    const Handle db = find(db_path);
    if (!db) return {};
    constexpr std::size_t features = std::size(FEATURE_COLUMNS);
    std::vector<double> values[features];
    std::size_t rows = 0;
    guarded(*db, [&] {
        const std::int64_t above = boundary(*db, widget_id, kCycleBoundarySql);
        // The selected columns must stand in the order of FEATURE_COLUMNS, because index f serves
        // both to read the column and to name the result.
        auto& st = db->prepare_cached(
            "SELECT tau, current_mean, temp_end FROM pump_health_cycles "
            "WHERE widget_id = ? AND id > ? AND baseline_eligible = 1 ORDER BY id ASC");
        st.bind(1, widget_id).bind(2, above);
        while (st.step()) {
            // Counts a row even when some of its features are NULL, so rows is never smaller than
            // the number of values of a feature.
            ++rows;
            for (std::size_t f = 0; f < features; ++f)
                if (!st.column_is_null(static_cast<int>(f))) values[f].push_back(st.column_double(static_cast<int>(f)));
        }
        st.reset();
    });
    std::map<std::string, FeatureBaseline> out;
    if (rows < static_cast<std::size_t>(MIN_BASELINE_ROWS)) return out;
    for (std::size_t f = 0; f < features; ++f) {
        // Checked again for each feature, as NULLs are skipped column by column: one feature may
        // fall short while the others have enough. It is then missing from the map instead of
        // resting on too few values.
        if (values[f].size() < static_cast<std::size_t>(MIN_BASELINE_ROWS)) continue;
        out[FEATURE_COLUMNS[f]] = FeatureBaseline{pump_health::mean(values[f]), pump_health::population_std(values[f])};
    }
    return out;
}

void set_calibration(const std::string& db_path, const std::string& widget_id, OptReal cal_factor_chamber,
                     OptReal cal_factor_part) {
    const std::string ts = stamp();
    // A twin has one calibration row, and both factors are replaced together. Passing an absent
    // factor therefore clears the stored one, so a caller changing only one must pass the other
    // along.
    write(db_path,
          "INSERT INTO pump_health_calibration (widget_id, cal_factor_chamber, cal_factor_part, updated_at) "
          "VALUES (?, ?, ?, ?) ON CONFLICT(widget_id) DO UPDATE SET cal_factor_chamber = excluded.cal_factor_chamber, "
          "cal_factor_part = excluded.cal_factor_part, updated_at = excluded.updated_at",
          [&](SqliteStatement& st) {
              st.bind(1, widget_id);
              bind_optional(st, 2, cal_factor_chamber);
              bind_optional(st, 3, cal_factor_part);
              st.bind(4, ts);
          });
}

Calibration get_calibration(const std::string& db_path, const std::string& widget_id) {
    const Handle db = find(db_path);
    if (!db) return {};
    return guarded(*db, [&] {
        auto& st = db->prepare_cached(
            "SELECT cal_factor_chamber, cal_factor_part FROM pump_health_calibration WHERE widget_id = ?");
        st.bind(1, widget_id);
        Calibration out;
        // Each factor stays absent on its own when its column is NULL, and both do when the twin
        // has no row.
        if (st.step()) {
            if (!st.column_is_null(0)) out.chamber = st.column_double(0);
            if (!st.column_is_null(1)) out.part = st.column_double(1);
        }
        st.reset();
        return out;
    });
}

void save_curve(const std::string& db_path, const std::string& widget_id, const std::string& kind,
                const std::string& phase, const Json& data) {
    // Spares the work of turning the curve into text when the path is not open. The write looks
    // the path up again, so a close in between just means that nothing is stored.
    if (!find(db_path)) return;
    const std::string text = json_dumps(data);
    const std::string ts = stamp();
    write(db_path,
          "INSERT INTO pump_health_curves (widget_id, kind, phase, data_json, updated_at) VALUES (?, ?, ?, ?, ?) "
          "ON CONFLICT(widget_id, kind, phase) DO UPDATE SET data_json = excluded.data_json, "
          "updated_at = excluded.updated_at",
          [&](SqliteStatement& st) { st.bind(1, widget_id).bind(2, kind).bind(3, phase).bind(4, text).bind(5, ts); });
}

std::optional<Json> load_curve(const std::string& db_path, const std::string& widget_id, const std::string& kind,
                               const std::string& phase) {
    const Handle db = find(db_path);
    if (!db) return std::nullopt;
    std::optional<std::string> text;
    guarded(*db, [&] {
        auto& st = db->prepare_cached(
            "SELECT data_json FROM pump_health_curves WHERE widget_id = ? AND kind = ? AND phase = ?");
        st.bind(1, widget_id).bind(2, kind).bind(3, phase);
        // Only the text is fetched under the deadline; parsing waits until the statement is reset
        // and the database is no longer needed.
        if (st.step()) text = st.column_text(0);
        st.reset();
    });
    if (!text) return std::nullopt;
    try {
        return json_loads(*text);
    } catch (const JsonParseError&) {
        // Text that cannot be parsed counts as no stored curve, so one damaged row does not stop
        // the caller.
        return std::nullopt;
    }
}

void clear_curves(const std::string& db_path, const std::string& widget_id, const std::optional<std::string>& kind) {
    write(db_path,
          kind ? "DELETE FROM pump_health_curves WHERE widget_id = ? AND kind = ?"
               : "DELETE FROM pump_health_curves WHERE widget_id = ?",
          [&](SqliteStatement& st) {
              st.bind(1, widget_id);
              // Must follow the same condition as the choice of statement: without a kind the text
              // has a single parameter, and a second binding would be out of range. That form
              // deletes the twin's curves of every kind.
              if (kind) st.bind(2, *kind);
          });
}

std::vector<Json> fetch_recent_leak_cycles(const std::string& db_path, const std::string& widget_id,
                                           std::int64_t limit, bool test_cycles_only) {
    const Handle db = find(db_path);
    if (!db) return {};
    // Fixed texts only; the calibration filter is one more fixed condition.
    const char* sql = test_cycles_only ? "SELECT * FROM pump_health_leak_cycles WHERE widget_id = ? AND id > ? "
                                         "AND is_calibration = 0 ORDER BY id DESC LIMIT ?"
                                       : "SELECT * FROM pump_health_leak_cycles WHERE widget_id = ? AND id > ? "
                                         "ORDER BY id DESC LIMIT ?";
    // Uses the boundary of the leak cycles; that of the pump-down cycles counts ids of a different
    // table and would cut at the wrong row.
    return guarded(*db,
                   [&] { return rows_above(*db, sql, widget_id, boundary(*db, widget_id, kLeakBoundarySql), limit); });
}

}  // namespace velquor::pump_health_db
