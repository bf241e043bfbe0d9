#include "session/data/hmi_model_db.h"

#include <chrono>
#include <memory>
#include <string_view>
#include <type_traits>

#include <sqlite3.h>

#include "core/app_paths.h"
#include "core/error_log.h"
#include "core/sqlite_db.h"

namespace fs = std::filesystem;

namespace velquor::hmi_model_db {
namespace {

constexpr const char* DB_FOLDER = "hmi_model_authority";
constexpr const char* DB_FILE = "hmi_models.db";
constexpr const char* SELECT_COLUMNS = "SELECT id, name, size, width, height FROM hmi_models";
// A statement on this tiny table takes well under a millisecond; anything this slow waited on
// another process's lock (SQLite's busy timeout is 5 s).
constexpr auto LOCK_WAIT_LOG = std::chrono::milliseconds(200);

Logger& model_db_log() { return get_logger("hmi_model_db"); }

struct State {
    std::optional<fs::path> override_path;
    std::unique_ptr<SqliteDatabase> conn;
};
State& state() {
    static State s;
    return s;
}

// Everything the panel-model file holds; a file holding anything else is not opened.
const SqliteSchema& schema() {
    static const SqliteSchema s{{"CREATE TABLE IF NOT EXISTS hmi_models ("
                                 "id INTEGER PRIMARY KEY AUTOINCREMENT, "
                                 "name TEXT UNIQUE NOT NULL, "
                                 "size TEXT, "
                                 "width INTEGER NOT NULL, "
                                 "height INTEGER NOT NULL)"},
                                {},
                                {}};
    return s;
}

void create_table(SqliteDatabase& db) { schema().create_missing(db); }

std::int64_t user_version(SqliteDatabase& db) {
    SqliteStatement st = db.prepare("PRAGMA user_version");
    return st.step() ? st.column_int(0) : 0;
}

// Runs once per file, so models the user adds or deletes later are never touched again. The
// version is read again under the write lock: two studios starting together seed once.
void seed_velquor_models(SqliteDatabase& db) {
    if (user_version(db) >= SCHEMA_VERSION) return;
    std::lock_guard lock(db.mutex());
    db.exec("BEGIN IMMEDIATE");
    try {
        if (user_version(db) < SCHEMA_VERSION) {
            SqliteStatement del = db.prepare("DELETE FROM hmi_models WHERE name=?");
            for (const char* name : OLD_PLACEHOLDER_MODELS) {
                del.reset();
                del.bind(1, name).run();
            }
            SqliteStatement ins =
                db.prepare("INSERT OR REPLACE INTO hmi_models (name, size, width, height) VALUES (?, ?, ?, ?)");
            for (const StandardModel& m : VELQUOR_MODELS) {
                ins.reset();
                ins.bind(1, m.name).bind(2, m.size).bind(3, m.width).bind(4, m.height).run();
            }
            db.exec("PRAGMA user_version = " + std::to_string(SCHEMA_VERSION));
        }
        db.exec("COMMIT");
    } catch (...) {
        try {
            db.exec("ROLLBACK");
        } catch (...) {
        }
        throw;
    }
}

fs::path default_path() { return program_dir() / DB_FOLDER / DB_FILE; }

// The preferred file when its folder can be written, else the same names below the per-machine
// data folder: an installed program (Program Files, /opt) cannot write its own folder.
fs::path usable_path() {
    const fs::path preferred = preferred_path();
    if (is_writable_dir(preferred.parent_path())) return preferred;
    const fs::path fallback = app_data_dir(true) / DB_FOLDER / DB_FILE;
    fs::create_directories(fallback.parent_path());
    model_db_log().info("Cannot write {}; the panel-model database is {}", preferred.parent_path().string(), fallback.string());
    return fallback;
}

// The shared connection, opened and prepared on first use. A connection is kept only once it is
// prepared, so a failure (a lock held past the timeout) is retried by the next operation.
SqliteDatabase& connection() {
    State& s = state();
    if (s.conn) return *s.conn;
    auto db = std::make_unique<SqliteDatabase>(usable_path(), SqliteOptions{.store = SqliteStore::PanelModels, .schema = &schema()});
    create_table(*db);
    seed_velquor_models(*db);
    s.conn = std::move(db);
    return *s.conn;
}

Json read_record(const SqliteStatement& st) {
    Json r = Json::object();
    for (int c = 0; c < st.column_count(); ++c) r[st.column_name(c)] = st.column_value(c);
    return r;
}

// Runs one operation on the connection, turning the layers' errors into this store's and logging
// a wait on another process's lock. The dialogs call from the GUI thread, so past the deadline
// SQLite stops the operation; opening and seeding the file run to their end before it.
template <typename F> auto guarded(std::string_view what, F&& body) {
    const auto started = std::chrono::steady_clock::now();
    const auto waited = [&] {
        return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - started);
    };
    const auto note_wait = [&] {
        if (const auto ms = waited(); ms >= LOCK_WAIT_LOG)
            model_db_log().warning("Panel-model database: {} waited {} ms for a lock", what, ms.count());
    };
    try {
        SqliteDatabase& db = connection();
        const auto bounded = [&] {
            return run_with_deadline(db, PANEL_MODEL_QUERY_DEADLINE, "panel-model database", [&] { return body(db); });
        };
        if constexpr (std::is_void_v<std::invoke_result_t<F&, SqliteDatabase&>>) {
            bounded();
            note_wait();
        } else {
            auto result = bounded();
            note_wait();
            return result;
        }
    } catch (const SqliteError& e) {
        if (e.code() == SQLITE_BUSY || e.code() == SQLITE_LOCKED)
            model_db_log().warning("Panel-model database: {} gave up after {} ms: the file is locked by another program", what,
                          waited().count());
        if (e.extended_code() == SQLITE_CONSTRAINT_UNIQUE) throw IntegrityError(e.sqlite_message());
        throw DatabaseError(e.what());
    } catch (const fs::filesystem_error& e) {
        throw DatabaseError(std::string("cannot open the panel-model database: ") + e.what());
    }
}

}  // namespace

std::vector<Json> list_models() {
    return guarded("list_models", [](SqliteDatabase& db) {
        std::vector<Json> out;
        SqliteStatement st = db.prepare(std::string(SELECT_COLUMNS) + " ORDER BY name COLLATE NOCASE");
        while (st.step()) out.push_back(read_record(st));
        return out;
    });
}

std::optional<Json> get_model(std::int64_t model_id) {
    return guarded("get_model", [model_id](SqliteDatabase& db) -> std::optional<Json> {
        SqliteStatement st = db.prepare(std::string(SELECT_COLUMNS) + " WHERE id=?");
        st.bind(1, model_id);
        if (!st.step()) return std::nullopt;
        return read_record(st);
    });
}

std::int64_t add_model(const std::string& name, const std::string& size, std::int64_t width, std::int64_t height) {
    return guarded("add_model", [&](SqliteDatabase& db) {
        std::lock_guard lock(db.mutex());
        db.prepare("INSERT INTO hmi_models (name, size, width, height) VALUES (?, ?, ?, ?)")
            .bind(1, name)
            .bind(2, size)
            .bind(3, width)
            .bind(4, height)
            .run();
        return db.last_insert_rowid();
    });
}

void update_model(std::int64_t model_id, const std::string& name, const std::string& size, std::int64_t width,
                  std::int64_t height) {
    guarded("update_model", [&](SqliteDatabase& db) {
        db.prepare("UPDATE hmi_models SET name=?, size=?, width=?, height=? WHERE id=?")
            .bind(1, name)
            .bind(2, size)
            .bind(3, width)
            .bind(4, height)
            .bind(5, model_id)
            .run();
    });
}

void delete_model(std::int64_t model_id) {
    guarded("delete_model", [model_id](SqliteDatabase& db) {
        db.prepare("DELETE FROM hmi_models WHERE id=?").bind(1, model_id).run();
    });
}

fs::path preferred_path() {
    const State& s = state();
    return s.override_path ? *s.override_path : default_path();
}

fs::path active_path() {
    const State& s = state();
    return s.conn ? s.conn->path() : fs::path();
}

void set_path(const fs::path& path) {
    State& s = state();
    s.conn.reset();
    s.override_path = path;
}

void reset() {
    State& s = state();
    s.conn.reset();
    s.override_path.reset();
}

}  // namespace velquor::hmi_model_db
