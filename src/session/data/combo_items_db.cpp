/*
 * Stores the items of Combo Box widgets in one SQLite file that is active for the whole process. A
 * path has to be set before the item calls do anything: with no open database, loading gives an
 * empty list, and adding or removing returns false. Each query runs under a deadline through the
 * same wrapper. The handle and its path are set together after a successful open and cleared
 * together on close.
 */
#include "session/data/combo_items_db.h"

#include <ctime>
#include <exception>
#include <filesystem>
#include <memory>
#include <system_error>

#include "core/datetime_value.h"
#include "core/sqlite_db.h"

namespace velquor::combo_items_db {

namespace {

struct Store {
    std::shared_ptr<SqliteDatabase> db;
    std::string path;
};

Store& store() {
    static Store s;
    return s;
}

std::string now_text() { return datetime_value::local_stamp_now(); }

// One read or write of the active store. Everything runs on the GUI thread, so none may run for
// long: past the deadline SQLite stops it.
template <typename F> auto guarded(SqliteDatabase& db, F&& body) {
    return run_with_deadline(db, COMBO_ITEMS_QUERY_DEADLINE, "Combo Box items database", std::forward<F>(body));
}

[[noreturn]] void open_failed(const std::string& path, const std::string& reason) {
    throw ComboItemsOpenError("Cannot open Combo Box items database at \"" + path + "\": " + reason);
}

}  // namespace

// Everything the items file holds; a file holding anything else is not opened.
const SqliteSchema& items_schema() {
    // The index holds widget id and then row id, which matches the load query's filter and its
    // order.
    static const SqliteSchema s{
        {"CREATE TABLE IF NOT EXISTS combo_items (id INTEGER PRIMARY KEY AUTOINCREMENT, "
         "widget_id TEXT NOT NULL, label TEXT NOT NULL, value TEXT NOT NULL, added_at TEXT NOT NULL)",
         "CREATE INDEX IF NOT EXISTS idx_combo_items_widget ON combo_items (widget_id, id)"},
        {},
        {}};
    return s;
}

void set_active_db(const std::string& db_path) {
    Store& s = store();
    // Paths are compared as text, so another spelling of the same file closes and reopens it.
    // After a failed open the stored path is empty, so the same path is tried again.
    if (db_path == s.path && (s.db || db_path.empty())) return;
    // The previous database is closed before the new one is tried, so a failed open leaves none
    // active.
    close();
    if (db_path.empty()) return;
    const std::filesystem::path path(db_path);
    // A bare file name has no parent directory to create.
    if (path.has_parent_path()) {
        std::error_code ec;
        std::filesystem::create_directories(path.parent_path(), ec);
        if (ec) open_failed(db_path, ec.message());
    }
    std::shared_ptr<SqliteDatabase> db;
    try {
        db = SqliteRegistry::open(path, {.store = SqliteStore::ComboItems, .schema = &items_schema()});
        // A damaged file opens lazily and only fails here; that is the same failure to the caller.
        items_schema().create_missing(*db);
    } catch (const std::exception& e) {
        if (db) {
            // The local handle is dropped before the registry is told to close the file, in the
            // same order as in close().
            db.reset();
            SqliteRegistry::close(path);
        }
        open_failed(db_path, e.what());
    }
    // Reached only once the tables exist, so is_open() does not report a database whose setup
    // failed.
    s.db = std::move(db);
    s.path = db_path;
}

void close() {
    Store& s = store();
    if (s.db) {
        // Copied while the database is still held, because the registry needs the path after the
        // handle is gone.
        const std::filesystem::path path = s.db->path();
        s.db.reset();
        SqliteRegistry::close(path);
    }
    s.path.clear();
}

bool is_open() { return store().db != nullptr; }

std::string active_path() { return store().path; }

std::vector<Json> load_items(const std::string& widget_id) {
    std::vector<Json> out;
    const Store& s = store();
    if (!s.db) return out;
    guarded(*s.db, [&] {
        // Row ids grow with each insert, so items come back in the order they were added, and one
        // removed and added again moves to the end.
        SqliteStatement st = s.db->prepare("SELECT label, value FROM combo_items WHERE widget_id = ? ORDER BY id");
        st.bind(1, widget_id);
        while (st.step()) out.push_back(Json{{"label", st.column_text(0)}, {"value", st.column_text(1)}});
    });
    return out;
}

// Nothing in the table forbids duplicates: adding the same value twice gives two rows, and
// remove_item deletes both.
bool add_item(const std::string& widget_id, const std::string& label, const std::string& value) {
    const Store& s = store();
    if (!s.db) return false;
    guarded(*s.db, [&] {
        SqliteStatement st =
            s.db->prepare("INSERT INTO combo_items (widget_id, label, value, added_at) VALUES (?, ?, ?, ?)");
        st.bind(1, widget_id).bind(2, label).bind(3, value).bind(4, now_text());
        st.run();
    });
    return true;
}

// True means that the statement ran, also when no row had that value.
bool remove_item(const std::string& widget_id, const std::string& value) {
    const Store& s = store();
    if (!s.db) return false;
    guarded(*s.db, [&] {
        SqliteStatement st = s.db->prepare("DELETE FROM combo_items WHERE widget_id = ? AND value = ?");
        st.bind(1, widget_id).bind(2, value);
        st.run();
    });
    return true;
}

}  // namespace velquor::combo_items_db
