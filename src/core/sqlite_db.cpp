#include "core/sqlite_db.h"

#include <algorithm>
#include <cctype>
#include <chrono>
#include <map>
#include <mutex>
#include <set>
#include <thread>

#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "core/error_log.h"
#include "core/file_trust.h"
#include "core/outside_file.h"

namespace fs = std::filesystem;

namespace velquor {

SqliteStatement::SqliteStatement(sqlite3* db, std::string_view sql) : _db(db) {
    const int rc = sqlite3_prepare_v2(db, sql.data(), static_cast<int>(sql.size()), &_stmt, nullptr);
    if (rc != SQLITE_OK) {
        const std::string message = sqlite3_errmsg(db);
        throw SqliteError("cannot prepare SQL statement: " + message, rc, message, sqlite3_extended_errcode(db));
    }
    if (!_stmt) throw SqliteError("empty SQL statement", SQLITE_MISUSE);
}

SqliteStatement::~SqliteStatement() {
    if (_stmt) sqlite3_finalize(_stmt);
}

SqliteStatement::SqliteStatement(SqliteStatement&& other) noexcept : _db(other._db), _stmt(other._stmt) {
    other._stmt = nullptr;
}

void SqliteStatement::check(int rc, const char* what) const {
    if (rc != SQLITE_OK) {
        const std::string message = sqlite3_errmsg(_db);
        throw SqliteError(std::string(what) + ": " + message, rc, message, sqlite3_extended_errcode(_db));
    }
}

SqliteStatement& SqliteStatement::bind_null(int index) {
    check(sqlite3_bind_null(_stmt, index), "cannot bind parameter");
    return *this;
}

SqliteStatement& SqliteStatement::bind(int index, std::int64_t value) {
    check(sqlite3_bind_int64(_stmt, index, value), "cannot bind parameter");
    return *this;
}

SqliteStatement& SqliteStatement::bind(int index, double value) {
    check(sqlite3_bind_double(_stmt, index, value), "cannot bind parameter");
    return *this;
}

SqliteStatement& SqliteStatement::bind(int index, std::string_view text) {
    check(sqlite3_bind_text64(_stmt, index, text.data(), text.size(), SQLITE_TRANSIENT, SQLITE_UTF8),
          "cannot bind parameter");
    return *this;
}

SqliteStatement& SqliteStatement::bind_blob(int index, const void* data, std::size_t size) {
    check(sqlite3_bind_blob64(_stmt, index, data, size, SQLITE_TRANSIENT), "cannot bind parameter");
    return *this;
}

SqliteStatement& SqliteStatement::bind(int index, const Json& value) {
    switch (value.type()) {
    case Json::value_t::null: return bind_null(index);
    case Json::value_t::boolean: return bind(index, static_cast<std::int64_t>(value.get<bool>() ? 1 : 0));
    case Json::value_t::number_integer: return bind(index, value.get<std::int64_t>());
    case Json::value_t::number_unsigned: {
        const auto u = value.get<std::uint64_t>();
        if (u > static_cast<std::uint64_t>(INT64_MAX)) return bind(index, static_cast<double>(u));
        return bind(index, static_cast<std::int64_t>(u));
    }
    case Json::value_t::number_float: return bind(index, value.get<double>());
    case Json::value_t::string: return bind(index, std::string_view(value.get_ref<const std::string&>()));
    default: throw SqliteError(std::string("cannot store a JSON ") + value.type_name() + " in SQLite", SQLITE_MISMATCH);
    }
}

bool SqliteStatement::step() {
    const int rc = sqlite3_step(_stmt);
    if (rc == SQLITE_ROW) return true;
    if (rc == SQLITE_DONE) return false;
    const std::string message = sqlite3_errmsg(_db);
    const int extended = sqlite3_extended_errcode(_db);
    sqlite3_reset(_stmt);
    throw SqliteError("SQL statement failed: " + message, rc, message, extended);
}

void SqliteStatement::run() {
    while (step()) {
    }
}

void SqliteStatement::reset() {
    sqlite3_reset(_stmt);
    sqlite3_clear_bindings(_stmt);
}

int SqliteStatement::column_count() const { return sqlite3_column_count(_stmt); }
bool SqliteStatement::column_is_null(int col) const { return sqlite3_column_type(_stmt, col) == SQLITE_NULL; }
std::int64_t SqliteStatement::column_int(int col) const { return sqlite3_column_int64(_stmt, col); }
double SqliteStatement::column_double(int col) const { return sqlite3_column_double(_stmt, col); }

std::string SqliteStatement::column_text(int col) const {
    const auto* p = reinterpret_cast<const char*>(sqlite3_column_text(_stmt, col));
    return p ? std::string(p, static_cast<std::size_t>(sqlite3_column_bytes(_stmt, col))) : std::string();
}

std::vector<std::uint8_t> SqliteStatement::column_blob(int col) const {
    const auto* p = static_cast<const std::uint8_t*>(sqlite3_column_blob(_stmt, col));
    const int n = sqlite3_column_bytes(_stmt, col);
    return p ? std::vector<std::uint8_t>(p, p + n) : std::vector<std::uint8_t>();
}

std::string SqliteStatement::column_name(int col) const {
    const char* n = sqlite3_column_name(_stmt, col);
    return n ? n : "";
}

Json SqliteStatement::column_value(int col) const {
    switch (sqlite3_column_type(_stmt, col)) {
    case SQLITE_NULL: return nullptr;
    case SQLITE_INTEGER: return column_int(col);
    case SQLITE_FLOAT: return column_double(col);
    case SQLITE_BLOB: {
        const auto bytes = column_blob(col);
        return std::string(bytes.begin(), bytes.end());
    }
    default: return column_text(col);
    }
}

Json SqliteStatement::row_object() const {
    Json row = Json::object();
    const int n = column_count();
    for (int c = 0; c < n; ++c) row[column_name(c)] = column_value(c);
    return row;
}

std::vector<Json> SqliteStatement::all_rows() {
    std::vector<Json> rows;
    while (step()) rows.push_back(row_object());
    return rows;
}

Json SqliteStatement::first_row() { return step() ? row_object() : Json(nullptr); }

std::string sql_quote_identifier(std::string_view name) {
    std::string out;
    out.reserve(name.size() + 2);
    out += '"';
    for (const char c : name) {
        if (c == '"') out += '"';
        out += c;
    }
    out += '"';
    return out;
}

const char* sqlite_store_label(SqliteStore store) {
    switch (store) {
    case SqliteStore::DataLog: return "data log database";
    case SqliteStore::Recipe: return "recipe database";
    case SqliteStore::TwinHistory: return "Digital Twin database";
    case SqliteStore::ComboItems: return "Combo Box items database";
    case SqliteStore::PanelModels: return "panel-model database";
    case SqliteStore::SqlOutbox: return "SQL outbox";
    case SqliteStore::Retention: return "retention database";
    case SqliteStore::Unnamed: break;
    }
    return "database";
}

namespace {

[[noreturn]] void refuse(const fs::path& path, SqliteStore store, const std::string& name, const std::string& why) {
    log_side_file_refusal(sqlite_store_label(store), name, why);
    const std::string message = name + " is refused: " + why;
    throw SqliteRefusedError("cannot open database " + path.string() + ": " + message, SQLITE_CANTOPEN, message,
                             SQLITE_CANTOPEN);
}

// A database and its journals have fixed names, often in a project's folder: SQLite would write
// through a link planted under one of them, wait on a pipe, replay a journal someone else wrote,
// or take values and schema from a file another user put there or may still change. Each name
// must be free or a plain file of one link that only this user (or root) can write, in a folder
// where no one else can put another file in its place. A store's file this user cannot write
// (root's, say) would fail at every write: it is refused before anything of it is read.
void refuse_untrusted_names(const fs::path& path, SqliteStore store) {
    if (std::string why = side_file_refusal(path); !why.empty()) refuse(path, store, path.string(), why);
    for (const char* suffix : {"-journal", "-wal", "-shm"}) {
        const std::string name = path.string() + suffix;
        struct stat st {};
        if (::lstat(name.c_str(), &st) != 0) continue;
        std::string why = side_file_refusal(name);
        if (why.empty() && (st.st_mode & 0222) == 0) why = "it is read-only";  // SQLite would delete it
        if (!why.empty()) refuse(path, store, name, why);
    }
    if (store == SqliteStore::Unnamed) return;
    const fs::path folder = path.has_parent_path() ? path.parent_path() : fs::path(".");
    struct stat st {};
    if (::lstat(path.c_str(), &st) == 0 && ::access(path.c_str(), R_OK | W_OK) != 0)
        refuse(path, store, path.string(), "this user cannot write it");
    else if (::access(folder.c_str(), W_OK | X_OK) != 0 && errno == EACCES)
        refuse(path, store, path.string(), "this user cannot write its folder (" + folder.string() + ")");
}

// What the schema holds that no store of this program makes: a trigger runs its own statements
// at every write, a view or a virtual table runs whatever it was defined as at every read, and
// an index on an expression, a CHECK or a DEFAULT runs at every row. With the store's own
// description anything it does not make is refused; without one only the first three are.
void refuse_foreign_schema(sqlite3* db, const fs::path& path, const SqliteOptions& options) {
    static constexpr const char* SQL = "SELECT type, name, tbl_name, sql FROM sqlite_master";
    std::vector<SqliteSchema::Object> objects;
    try {
        SqliteStatement st(db, SQL);
        while (st.step())
            objects.push_back({st.column_text(0), st.column_text(1), st.column_text(2), st.column_text(3),
                               !st.column_is_null(3)});
    } catch (const SqliteError&) {
        // No schema to read (not a database, damaged, locked by a process of this user): the
        // store's own first statement fails with its own words, or reads what this user wrote.
        return;
    }
    std::string why;
    if (options.schema) {
        why = options.schema->foreign_object(objects);
    } else {
        for (const auto& o : objects) {
            const bool is_virtual = o.type == "table" && o.sql.rfind("CREATE VIRTUAL TABLE", 0) == 0;
            if (o.type != "trigger" && o.type != "view" && !is_virtual) continue;
            why = "it holds a " + (is_virtual ? std::string("virtual table") : o.type) + " \"" + o.name +
                  "\" that this program did not make";
            break;
        }
    }
    if (!why.empty()) refuse(path, options.store, path.string(), why);
}

// SQL text as a list of tokens, so that two texts compare alike whatever their white space and
// comments and the letter case of their keywords. Quoted names and strings keep their text.
struct SqlToken {
    char kind;  // 'w' word or number (upper-cased), 'q' quoted name, 's' string, 'p' punctuation
    std::string text;
    bool operator==(const SqlToken&) const = default;
};

std::vector<SqlToken> sql_tokens(std::string_view sql) {
    std::vector<SqlToken> out;
    std::size_t i = 0;
    const auto word_char = [](unsigned char c) { return std::isalnum(c) || c == '_' || c == '$' || c >= 0x80; };
    while (i < sql.size()) {
        const unsigned char c = static_cast<unsigned char>(sql[i]);
        if (std::isspace(c)) {
            ++i;
        } else if (c == '-' && i + 1 < sql.size() && sql[i + 1] == '-') {
            while (i < sql.size() && sql[i] != '\n') ++i;
        } else if (c == '/' && i + 1 < sql.size() && sql[i + 1] == '*') {
            const std::size_t end = sql.find("*/", i + 2);
            i = end == std::string_view::npos ? sql.size() : end + 2;
        } else if (c == '"' || c == '\'' || c == '`' || c == '[') {
            const char close = c == '[' ? ']' : static_cast<char>(c);
            std::string text;
            ++i;
            while (i < sql.size()) {
                if (sql[i] == close) {
                    if (close != ']' && i + 1 < sql.size() && sql[i + 1] == close) {
                        text += close;
                        i += 2;
                        continue;
                    }
                    ++i;
                    break;
                }
                text += sql[i++];
            }
            out.push_back({c == '\'' ? 's' : 'q', std::move(text)});
        } else if (word_char(c)) {
            std::string text;
            while (i < sql.size() && word_char(static_cast<unsigned char>(sql[i])))
                text += static_cast<char>(std::toupper(static_cast<unsigned char>(sql[i++])));
            out.push_back({'w', std::move(text)});
        } else {
            out.push_back({'p', std::string(1, static_cast<char>(c))});
            ++i;
        }
    }
    return out;
}

// The tokens of a creating statement as SQLite keeps its text: without "IF NOT EXISTS".
std::vector<SqlToken> kept_tokens(std::string_view create) {
    std::vector<SqlToken> t = sql_tokens(create);
    for (std::size_t i = 0; i + 2 < t.size(); ++i)
        if (t[i] == SqlToken{'w', "IF"} && t[i + 1] == SqlToken{'w', "NOT"} && t[i + 2] == SqlToken{'w', "EXISTS"}) {
            t.erase(t.begin() + static_cast<std::ptrdiff_t>(i), t.begin() + static_cast<std::ptrdiff_t>(i) + 3);
            break;
        }
    return t;
}

bool same_name(const SqlToken& t, std::string_view name) {
    if (t.kind != 'w' && t.kind != 'q') return false;
    if (t.text.size() != name.size()) return false;
    for (std::size_t i = 0; i < name.size(); ++i)
        if (std::toupper(static_cast<unsigned char>(t.text[i])) != std::toupper(static_cast<unsigned char>(name[i])))
            return false;
    return true;
}

// The name an object's creating statement gives: the word after TABLE or INDEX.
std::string created_name(const std::vector<SqlToken>& t) {
    for (std::size_t i = 0; i + 1 < t.size(); ++i)
        if (t[i].kind == 'w' && (t[i].text == "TABLE" || t[i].text == "INDEX")) return t[i + 1].text;
    return {};
}

bool equal_names(std::string_view a, std::string_view b) {
    return same_name(SqlToken{'q', std::string(a)}, b);
}

}  // namespace

void SqliteSchema::create_missing(SqliteDatabase& db) const {
    for (const std::string& sql : create) db.exec(sql);
}

std::string SqliteSchema::add_column_sql(std::string_view table, std::string_view column) const {
    for (const AddedColumn& a : added)
        if (a.table == table && (a.column.empty() || a.column == column))
            return "ALTER TABLE " + std::string(table) + " ADD COLUMN " + sql_quote_identifier(column) + " " + a.definition;
    throw SqliteError("no column " + std::string(column) + " is added to " + std::string(table), SQLITE_MISUSE);
}

std::string SqliteSchema::column_index_sql(std::string_view name, std::string_view column) const {
    for (const ColumnIndex& c : column_indexes)
        if (c.name == name) return "CREATE UNIQUE INDEX " + c.name + " ON " + c.table + "(" + sql_quote_identifier(column) + ")";
    throw SqliteError("no index " + std::string(name) + " is made", SQLITE_MISUSE);
}

std::string SqliteSchema::foreign_object(const std::vector<Object>& file_objects) const {
    std::map<std::string, std::vector<SqlToken>> made;  // upper-cased name -> kept tokens
    std::map<std::string, std::string> made_type;
    bool sequence = false;
    for (const std::string& sql : create) {
        auto t = kept_tokens(sql);
        std::string name = created_name(t);
        for (const SqlToken& tok : t)
            if (tok == SqlToken{'w', "AUTOINCREMENT"}) sequence = true;
        const bool index = std::find(t.begin(), t.end(), SqlToken{'w', "INDEX"}) != t.end();
        made_type[name] = index ? "index" : "table";
        made[std::move(name)] = std::move(t);
    }
    const auto upper = [](std::string s) {
        for (char& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
        return s;
    };
    const auto held = [](const Object& o) {
        return "it holds " + std::string(o.type == "index" ? "an " : "a ") + o.type + " \"" + o.name +
               "\" that this program did not make";
    };
    const auto unlike = [](const Object& o) {
        return "its " + o.type + " \"" + o.name + "\" is not the one this program makes";
    };
    for (const Object& o : file_objects) {
        if (o.type != "table" && o.type != "index") return held(o);
        if (o.type == "table" && o.sql.rfind("CREATE VIRTUAL TABLE", 0) == 0)
            return "it holds a virtual table \"" + o.name + "\" that this program did not make";
        const std::vector<SqlToken> file = sql_tokens(o.sql);
        // SQLite's own: the sequence table of AUTOINCREMENT, the index of a UNIQUE or PRIMARY KEY.
        if (o.type == "table" && equal_names(o.name, "sqlite_sequence")) {
            if (sequence && file == sql_tokens("CREATE TABLE sqlite_sequence(name,seq)")) continue;
            return held(o);
        }
        if (o.type == "index" && !o.has_sql && upper(o.name).rfind(upper("sqlite_autoindex_" + o.table + "_"), 0) == 0 &&
            made_type.count(upper(o.table)) && made_type[upper(o.table)] == "table")
            continue;
        const auto it = made.find(upper(o.name));
        if (it != made.end() && made_type[it->first] == o.type) {
            const std::vector<SqlToken>& own = it->second;
            if (file == own) continue;
            // A table the store widened: its own columns, then ", <quoted name> <definition>" for
            // each added one, before the closing parenthesis.
            bool widened = false;
            if (o.type == "table" && own.size() > 1 && file.size() > own.size() && own.back() == SqlToken{'p', ")"} &&
                file.back() == SqlToken{'p', ")"} && std::equal(own.begin(), own.end() - 1, file.begin())) {
                widened = true;
                std::size_t i = own.size() - 1;
                const std::size_t end = file.size() - 1;
                while (widened && i < end) {
                    if (!(file[i] == SqlToken{'p', ","}) || i + 1 >= end) {
                        widened = false;
                        break;
                    }
                    const SqlToken& column = file[i + 1];
                    std::size_t next = i + 2;
                    while (next < end && !(file[next] == SqlToken{'p', ","})) ++next;
                    const std::vector<SqlToken> definition(file.begin() + static_cast<std::ptrdiff_t>(i) + 2,
                                                           file.begin() + static_cast<std::ptrdiff_t>(next));
                    bool allowed = false;
                    for (const AddedColumn& a : added) {
                        if (!equal_names(a.table, o.name)) continue;
                        // A name, quoted as the store writes it or bare as another writer may have.
                        if (a.column.empty() ? column.kind != 'q' && column.kind != 'w' : !same_name(column, a.column))
                            continue;
                        if (definition == sql_tokens(a.definition)) allowed = true;
                    }
                    widened = allowed;
                    i = next;
                }
            }
            if (widened) continue;
            return unlike(o);
        }
        if (o.type == "index") {
            bool own_index = false;
            for (const ColumnIndex& c : column_indexes) {
                if (!equal_names(c.name, o.name)) continue;
                const std::vector<SqlToken> expected = sql_tokens("CREATE UNIQUE INDEX " + c.name + " ON " + c.table + "(");
                own_index = file.size() == expected.size() + 2 && std::equal(expected.begin(), expected.end(), file.begin()) &&
                            file[expected.size()].kind == 'q' && file.back() == SqlToken{'p', ")"};
                if (!own_index) return unlike(o);
            }
            if (own_index) continue;
        }
        return held(o);
    }
    return {};
}

namespace {

}  // namespace

SqliteDatabase::SqliteDatabase(const fs::path& path, const SqliteOptions& options) : _path(path) {
    refuse_untrusted_names(path, options.store);
    // No link is followed, not even one planted between the look above and this open; the
    // folders are taken as the real ones, so a project reached through a linked folder opens.
    const fs::path real = SqliteRegistry::key(path);
    const int rc = sqlite3_open_v2(real.c_str(), &_db,
                                   SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_FULLMUTEX |
                                       SQLITE_OPEN_NOFOLLOW,
                                   nullptr);
    if (rc != SQLITE_OK) {
        const std::string message = _db ? sqlite3_errmsg(_db) : sqlite3_errstr(rc);
        sqlite3_close(_db);
        _db = nullptr;
        throw SqliteError("cannot open database " + path.string() + ": " + message, rc, message, rc);
    }
    sqlite3_busy_timeout(_db, 5000);
    // Checked every few thousand VM steps: a statement past its caller's deadline is interrupted.
    sqlite3_progress_handler(
        _db, 4000,
        [](void* self) -> int {
            auto* db = static_cast<SqliteDatabase*>(self);
            const std::int64_t at = db->_deadline_ns.load(std::memory_order_relaxed);
            if (at == 0 || db->_deadline_thread.load(std::memory_order_relaxed) != std::this_thread::get_id()) return 0;
            return std::chrono::steady_clock::now().time_since_epoch().count() > at ? 1 : 0;
        },
        this);
    if (!options.double_quoted_strings) {
        sqlite3_db_config(_db, SQLITE_DBCONFIG_DQS_DML, 0, nullptr);
        sqlite3_db_config(_db, SQLITE_DBCONFIG_DQS_DDL, 0, nullptr);
    }
    try {
        // A file another user made under the free name between the look and the open is theirs:
        // the folder lets no one swap it afterwards, so this second look holds.
        refuse_untrusted_names(path, options.store);
        refuse_foreign_schema(_db, path, options);
    } catch (...) {
        sqlite3_close_v2(_db);
        _db = nullptr;
        throw;
    }
}

SqliteDatabase::~SqliteDatabase() {
    _cached.clear();
    if (_db) sqlite3_close_v2(_db);
}

void SqliteDatabase::exec(std::string_view sql) {
    std::lock_guard lock(_mutex);
    char* error = nullptr;
    const std::string text(sql);
    const int rc = sqlite3_exec(_db, text.c_str(), nullptr, nullptr, &error);
    if (rc != SQLITE_OK) {
        const std::string message = error ? error : sqlite3_errstr(rc);
        sqlite3_free(error);
        throw SqliteError("SQL failed on " + _path.string() + ": " + message, rc, message, sqlite3_extended_errcode(_db));
    }
}

SqliteStatement SqliteDatabase::prepare(std::string_view sql) { return SqliteStatement(_db, sql); }

SqliteStatement& SqliteDatabase::prepare_cached(const std::string& sql) {
    auto it = _cached.find(sql);
    if (it == _cached.end()) {
        // Statement texts are few per connection; a store that builds many just starts over.
        if (_cached.size() >= 64) _cached.clear();
        it = _cached.emplace(sql, prepare(sql)).first;
    }
    it->second.reset();
    return it->second;
}
std::string SqliteDatabase::object_type(std::string_view name) {
    // SQLite compares object names without regard to ASCII letter case.
    auto st = prepare("SELECT type FROM sqlite_master WHERE name = ? COLLATE NOCASE AND type IN ('table', 'view', 'index', 'trigger')");
    st.bind(1, name);
    return st.step() ? st.column_text(0) : std::string();
}

SqliteDeadline::SqliteDeadline(SqliteDatabase& db, std::chrono::milliseconds limit) : _db(db) {
    _previous_ns = db._deadline_ns.load();
    _previous_thread = db._deadline_thread.load();
    const std::int64_t at =
        (std::chrono::steady_clock::now() + limit).time_since_epoch().count();
    db._deadline_thread.store(std::this_thread::get_id());
    db._deadline_ns.store(_previous_ns != 0 && _previous_ns < at ? _previous_ns : at);
}

SqliteDeadline::~SqliteDeadline() {
    _db._deadline_ns.store(_previous_ns);
    _db._deadline_thread.store(_previous_thread);
}

namespace {
std::string timeout_message(std::string_view store, const fs::path& path, std::chrono::milliseconds limit) {
    const auto ms = limit.count();
    // Whole seconds as the stores' limits are; a limit below one second still names its unit.
    const std::string span = ms % 1000 == 0 ? std::to_string(ms / 1000) + (ms == 1000 ? " second" : " seconds")
                                            : std::to_string(ms) + " milliseconds";
    return "The " + std::string(store) + " " + path.string() + " did not answer within " + span +
           "; the operation was stopped.";
}
}  // namespace

SqliteTimeoutError::SqliteTimeoutError(std::string_view store, const fs::path& path, std::chrono::milliseconds limit)
    : SqliteError(timeout_message(store, path, limit), SQLITE_INTERRUPT, timeout_message(store, path, limit),
                  SQLITE_INTERRUPT) {}

bool SqliteTimeoutError::stopped(const SqliteError& e) { return e.code() == SQLITE_INTERRUPT; }

std::vector<std::string> SqliteDatabase::table_columns(std::string_view table) {
    auto st = prepare("PRAGMA table_info(" + std::string(table) + ")");
    std::vector<std::string> names;
    while (st.step()) names.push_back(st.column_text(1));
    return names;
}

std::int64_t SqliteDatabase::last_insert_rowid() const { return sqlite3_last_insert_rowid(_db); }
int SqliteDatabase::changes() const { return sqlite3_changes(_db); }

namespace {
struct Registry {
    std::mutex mutex;
    std::map<fs::path, std::shared_ptr<SqliteDatabase>> open;
};
Registry& registry() {
    static Registry r;
    return r;
}
}  // namespace

fs::path SqliteRegistry::key(const fs::path& path) {
    // The folder is made canonical, the database's own name is not: a link planted under that
    // name must reach the constructor's refusal as the link it is, not as the file it names.
    const fs::path absolute = fs::absolute(path).lexically_normal();
    if (!absolute.has_filename()) return absolute;
    std::error_code ec;
    const fs::path folder = fs::weakly_canonical(absolute.parent_path(), ec);
    return ec ? absolute : folder / absolute.filename();
}

std::shared_ptr<SqliteDatabase> SqliteRegistry::open(const fs::path& path, const SqliteOptions& options) {
    const fs::path k = key(path);
    Registry& r = registry();
    std::lock_guard lock(r.mutex);
    auto it = r.open.find(k);
    if (it != r.open.end()) return it->second;
    auto db = std::make_shared<SqliteDatabase>(k, options);
    r.open.emplace(k, db);
    return db;
}

void SqliteRegistry::close(const fs::path& path) {
    Registry& r = registry();
    std::lock_guard lock(r.mutex);
    r.open.erase(key(path));
}

void SqliteRegistry::close_all() {
    Registry& r = registry();
    std::lock_guard lock(r.mutex);
    r.open.clear();
}

SqlitePathRegistry::Handle SqlitePathRegistry::find(const std::string& path) const {
    for (const auto& [p, db] : _entries)
        if (p == path) return db;
    return nullptr;
}

namespace {

// Why `folder` could not be made, in words a user can act on: where the system only says that a
// name exists, the name on its way that is a link leading nowhere, or no folder, is told.
std::string folder_not_made(const fs::path& folder, const std::error_code& ec) {
    if (ec != std::errc::file_exists) return ec.message();
    fs::path walked;
    for (const fs::path& part : folder) {
        walked /= part;
        std::error_code e;
        const fs::file_status link = fs::symlink_status(walked, e);
        if (e || !fs::exists(link)) break;
        const fs::file_status target = fs::status(walked, e);
        if (fs::is_symlink(link) && !fs::exists(target)) return "\"" + walked.string() + "\" is a link that leads nowhere";
        if (!fs::is_directory(target)) return "\"" + walked.string() + "\" is not a folder";
    }
    return ec.message();
}

}  // namespace

SqlitePathRegistry::Handle SqlitePathRegistry::open(const std::string& path, const SqliteOptions& options) {
    if (Handle db = find(path)) return db;
    // Taken as written: a path that climbs with ".." out of folders that are not there would
    // otherwise make them first, and leave them behind.
    const fs::path file = fs::path(path).lexically_normal();
    const fs::path parent = file.parent_path();
    std::error_code ec;
    if (!parent.empty() && !fs::is_directory(parent, ec)) {
        fs::create_directories(parent, ec);
        if (ec) {
            const std::string why = "its folder \"" + parent.string() + "\" cannot be made: " + folder_not_made(parent, ec);
            throw SqliteError("cannot open database " + file.string() + ": " + why, SQLITE_CANTOPEN, why, SQLITE_CANTOPEN);
        }
    }
    Handle db = SqliteRegistry::open(file, options);
    _entries.emplace_back(path, db);
    return db;
}

void SqlitePathRegistry::close(const std::string& path) {
    for (auto it = _entries.begin(); it != _entries.end(); ++it) {
        if (it->first != path) continue;
        const Handle db = it->second;
        _entries.erase(it);
        for (const auto& entry : _entries)
            if (entry.second == db) return;
        SqliteRegistry::close(db->path());
        return;
    }
}

void SqlitePathRegistry::close_all() {
    while (!_entries.empty()) close(std::string(_entries.back().first));
}

std::vector<std::string> SqlitePathRegistry::paths() const {
    std::vector<std::string> out;
    out.reserve(_entries.size());
    for (const auto& entry : _entries) out.push_back(entry.first);
    return out;
}

}  // namespace velquor
