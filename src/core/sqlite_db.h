#pragma once
// SQLite side files: a small RAII layer over the C API, and the process-wide registry that keeps
// one open handle per database file. Values always travel as bound parameters.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "core/json.h"

struct sqlite3;
struct sqlite3_stmt;

namespace velquor {

class SqliteError : public std::runtime_error {
public:
    SqliteError(const std::string& message, int code) : std::runtime_error(message), _code(code), _extended_code(code) {}
    // `sqlite_message` is SQLite's own text without this layer's context; `extended_code` the
    // extended result code (SQLITE_CONSTRAINT_UNIQUE and the like).
    SqliteError(const std::string& message, int code, std::string sqlite_message, int extended_code)
        : std::runtime_error(message), _code(code), _extended_code(extended_code), _sqlite_message(std::move(sqlite_message)) {}
    int code() const { return _code; }
    int extended_code() const { return _extended_code; }
    std::string sqlite_message() const { return _sqlite_message.empty() ? std::string(what()) : _sqlite_message; }

private:
    int _code;
    int _extended_code;
    std::string _sqlite_message;
};

// A name as a double-quoted SQL identifier: each double quote in it doubled.
std::string sql_quote_identifier(std::string_view name);

// Every kind of SQLite store the program opens and reads back, each named as its messages
// name it. A store of a new kind adds a value here.
enum class SqliteStore {
    Unnamed,  // a file opened by a tool or a test, not kept by the program
    DataLog,
    Recipe,
    TwinHistory,
    ComboItems,
    PanelModels,
    SqlOutbox,
    Retention,
};
inline constexpr SqliteStore SQLITE_STORES[] = {SqliteStore::DataLog,    SqliteStore::Recipe,
                                                SqliteStore::TwinHistory, SqliteStore::ComboItems,
                                                SqliteStore::PanelModels, SqliteStore::SqlOutbox,
                                                SqliteStore::Retention};
// "data log database", "recipe database" ...
const char* sqlite_store_label(SqliteStore store);

// A store file another user could have planted or may change is not opened, whatever store it
// is: what() and sqlite_message() say which file and why ("... is refused: owned by another
// user"); the file is left as it is. Its code is SQLITE_CANTOPEN.
class SqliteRefusedError : public SqliteError {
public:
    using SqliteError::SqliteError;
};

class SqliteDatabase;

// What a store makes in its file, described once: the store creates its objects from it, and a
// file it opens may hold nothing else. A file another program (or someone else) laid out
// otherwise, an extra table, an index on an expression, a CHECK or a DEFAULT that runs at every
// row, is refused before any of it is used.
struct SqliteSchema {
    // The statements that make each table and index when it is missing, in order
    // ("CREATE TABLE IF NOT EXISTS ...", "CREATE INDEX IF NOT EXISTS ..."). A table that gains
    // columns later (below) declares no table constraint: SQLite appends a new column at its end.
    std::vector<std::string> create;
    // A column that the store adds to a table of `create` with ALTER TABLE ... ADD COLUMN, as
    // the name (quoted) and `definition`: one name, or every name when `column` is empty (the
    // columns a log adds for its tags).
    struct AddedColumn {
        std::string table;
        std::string column;
        std::string definition;
    };
    std::vector<AddedColumn> added;
    // A UNIQUE index of a fixed name on the one column the store picks at run time.
    struct ColumnIndex {
        std::string name;
        std::string table;
    };
    std::vector<ColumnIndex> column_indexes;

    // Runs every statement of `create`.
    void create_missing(SqliteDatabase& db) const;
    // "ALTER TABLE <table> ADD COLUMN <quoted column> <definition>" of the rule for that column.
    std::string add_column_sql(std::string_view table, std::string_view column) const;
    // "CREATE UNIQUE INDEX <name> ON <table>(<quoted column>)".
    std::string column_index_sql(std::string_view name, std::string_view column) const;
    // Why the schema `file_sql` describes (rows of type, name, table, SQL text as SQLite keeps
    // them) is not one this description makes; empty when it is.
    struct Object {
        std::string type, name, table, sql;
        bool has_sql = true;
    };
    std::string foreign_object(const std::vector<Object>& file_objects) const;
};

struct SqliteOptions {
    // Which store the file is, for the log line that a refusal writes.
    SqliteStore store = SqliteStore::Unnamed;
    // What the store makes; a file holding anything else is refused. Without one (a tool's file)
    // only a trigger, a view or a virtual table is refused.
    const SqliteSchema* schema = nullptr;
    // SQLite's fallback that reads a double-quoted name that is no column as a string literal
    // (SQLITE_DBCONFIG_DQS_DML and _DDL). Off, a misspelt quoted column is an error.
    bool double_quoted_strings = true;
};

class SqliteStatement {
public:
    SqliteStatement(sqlite3* db, std::string_view sql);
    ~SqliteStatement();
    SqliteStatement(SqliteStatement&& other) noexcept;
    SqliteStatement& operator=(SqliteStatement&&) = delete;
    SqliteStatement(const SqliteStatement&) = delete;

    // Parameters are 1-based, as in SQL's "?" markers.
    SqliteStatement& bind_null(int index);
    SqliteStatement& bind(int index, std::int64_t value);
    SqliteStatement& bind(int index, int value) { return bind(index, static_cast<std::int64_t>(value)); }
    SqliteStatement& bind(int index, double value);
    SqliteStatement& bind(int index, std::string_view text);
    SqliteStatement& bind(int index, const char* text) { return bind(index, std::string_view(text)); }
    SqliteStatement& bind(int index, const std::string& text) { return bind(index, std::string_view(text)); }
    SqliteStatement& bind_blob(int index, const void* data, std::size_t size);
    // A Json scalar: null, bool (as 0/1), integer, float or string; anything else is an error.
    SqliteStatement& bind(int index, const Json& value);

    // Runs one step; true while a row is available.
    bool step();
    // Runs to completion (for statements without rows).
    void run();
    void reset();

    int column_count() const;
    bool column_is_null(int col) const;
    std::int64_t column_int(int col) const;
    double column_double(int col) const;
    std::string column_text(int col) const;
    std::vector<std::uint8_t> column_blob(int col) const;
    std::string column_name(int col) const;
    // The column as a Json scalar by its storage class (BLOBs as their bytes in a string).
    Json column_value(int col) const;
    // The current row as an object from column name to column_value, in result order.
    Json row_object() const;
    // Steps through the result: every row as row_object, or the first one (null when none).
    std::vector<Json> all_rows();
    Json first_row();

private:
    void check(int rc, const char* what) const;
    sqlite3* _db;
    sqlite3_stmt* _stmt = nullptr;
};

// Resets a statement when the scope ends. A cached query read only in part (its first row, or
// up to an error) would otherwise stay active until its next use, holding its read of the file:
// other connections could not write, and a schema change on this one would be refused.
class SqliteResetOnExit {
public:
    explicit SqliteResetOnExit(SqliteStatement& st) : _st(st) {}
    ~SqliteResetOnExit() { _st.reset(); }
    SqliteResetOnExit(const SqliteResetOnExit&) = delete;
    SqliteResetOnExit& operator=(const SqliteResetOnExit&) = delete;

private:
    SqliteStatement& _st;
};

class SqliteDatabase {
public:
    // Opens (creating when missing) the file; throws SqliteError naming the path on failure.
    // The file and its journals must be plain files of this user (or root) that group and others
    // cannot write, in a folder where no one else can replace them, and its schema may hold no
    // trigger, view or virtual table (no store makes one): else SqliteRefusedError, logged once.
    explicit SqliteDatabase(const std::filesystem::path& path, const SqliteOptions& options = {});
    ~SqliteDatabase();
    SqliteDatabase(const SqliteDatabase&) = delete;
    SqliteDatabase& operator=(const SqliteDatabase&) = delete;

    void exec(std::string_view sql);
    SqliteStatement prepare(std::string_view sql);
    // A prepared statement kept with this connection for reuse, reset and without bindings:
    // preparing a wide insert costs more than running it. SQLite prepares it again by itself
    // after the schema changes. The reference is valid until the next call; one thread at a time.
    SqliteStatement& prepare_cached(const std::string& sql);
    // The column names of a table in table order (the second field of PRAGMA table_info).
    // `table` is spliced into the SQL: a name of the caller's code, never outside input.
    std::vector<std::string> table_columns(std::string_view table);
    // What the schema holds under `name` ("table", "view", "index", "trigger"), or empty text.
    std::string object_type(std::string_view name);
    std::int64_t last_insert_rowid() const;
    int changes() const;
    const std::filesystem::path& path() const { return _path; }
    // Held by callers that run several statements as one unit from more than one thread.
    std::recursive_mutex& mutex() { return _mutex; }

    // BEGIN ... COMMIT, rolled back when the body throws.
    template <typename F> void transaction(F&& body) {
        std::lock_guard lock(_mutex);
        exec("BEGIN");
        try {
            body();
        } catch (...) {
            try {
                exec("ROLLBACK");
            } catch (...) {
            }
            throw;
        }
        exec("COMMIT");
    }

private:
    friend class SqliteDeadline;
    std::filesystem::path _path;
    sqlite3* _db = nullptr;
    // Set by SqliteDeadline: a statement run by that thread after this steady-clock time stops.
    std::atomic<std::int64_t> _deadline_ns{0};
    std::atomic<std::thread::id> _deadline_thread{};
    std::recursive_mutex _mutex;
    std::map<std::string, SqliteStatement, std::less<>> _cached;
};

// While it lives, every statement this thread runs on `db` stops with SQLITE_INTERRUPT once
// `limit` has passed (a query over an endless view, a scan that would freeze the window).
// Statements of other threads on the same connection are not affected. Nested deadlines keep
// the earlier one.
class SqliteDeadline {
public:
    SqliteDeadline(SqliteDatabase& db, std::chrono::milliseconds limit);
    ~SqliteDeadline();
    SqliteDeadline(const SqliteDeadline&) = delete;
    SqliteDeadline& operator=(const SqliteDeadline&) = delete;

private:
    SqliteDatabase& _db;
    std::int64_t _previous_ns = 0;
    std::thread::id _previous_thread;
};

// A statement that a store's deadline stopped, with a message for the user that names the kind
// of store and its file: "The recipe database /p/r.db did not answer within 10 seconds; the
// operation was stopped." Its code is SQLITE_INTERRUPT.
class SqliteTimeoutError : public SqliteError {
public:
    SqliteTimeoutError(std::string_view store, const std::filesystem::path& path, std::chrono::milliseconds limit);
    // True when `e` is a statement stopped by a deadline (or already this error).
    static bool stopped(const SqliteError& e);
};

// Runs `body` as one operation of a store that the GUI thread calls: under the connection's lock
// (the deadline is one per connection) and a SqliteDeadline of `limit`. A statement the deadline
// stops ends the call with SqliteTimeoutError naming `store` ("recipe database") and the file;
// every other error passes unchanged.
template <typename F>
auto run_with_deadline(SqliteDatabase& db, std::chrono::milliseconds limit, std::string_view store, F&& body) {
    std::lock_guard lock(db.mutex());
    try {
        const SqliteDeadline deadline(db, limit);
        return body();
    } catch (const SqliteTimeoutError&) {
        throw;
    } catch (const SqliteError& e) {
        if (!SqliteTimeoutError::stopped(e)) throw;
        throw SqliteTimeoutError(store, db.path(), limit);
    }
}

// One handle per database file for the whole process, keyed by the absolute, normalised path
// (its folder made canonical; a link under the file's own name is refused, never followed).
class SqliteRegistry {
public:
    // `options` apply when this call creates the handle; a handle already open is returned as it is.
    static std::shared_ptr<SqliteDatabase> open(const std::filesystem::path& path, const SqliteOptions& options = {});
    // Drops the registry's handle; the file closes once the last holder lets go.
    static void close(const std::filesystem::path& path);
    static void close_all();
    static std::filesystem::path key(const std::filesystem::path& path);
};

// The open databases of one store, keyed by the caller's path text exactly as given (two
// spellings of one file are two entries), in the order of opening. Every entry holds the
// handle of SqliteRegistry, so one file still has one connection.
class SqlitePathRegistry {
public:
    using Handle = std::shared_ptr<SqliteDatabase>;
    Handle find(const std::string& path) const;
    // Creates the missing parent folders, opens the file through SqliteRegistry and enters it.
    // What the file system or SQLite throws reaches the caller, and nothing is entered then.
    Handle open(const std::string& path, const SqliteOptions& options);
    // Drops the entry; the registry's handle goes once no other entry holds it. A path that is
    // not open is ignored.
    void close(const std::string& path);
    void close_all();
    std::vector<std::string> paths() const;

private:
    std::vector<std::pair<std::string, Handle>> _entries;
};

}  // namespace velquor
