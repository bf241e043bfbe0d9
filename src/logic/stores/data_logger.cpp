#include "logic/stores/data_logger.h"

#include <algorithm>
#include <ctime>
#include <optional>

#include <sqlite3.h>

#include "core/datetime_value.h"
#include "core/csv_writer.h"
#include "core/tag_value.h"

namespace velquor::data_logger {
namespace {

using Handle = SqlitePathRegistry::Handle;

SqlitePathRegistry& connections() {
    static SqlitePathRegistry c;
    return c;
}

// Runs `body`, handing SQLite's failures on as this store's database errors.
// The viewer and the editors read on the GUI thread: past the deadline SQLite stops the statement.
// A schema step runs to its end without the deadline: creating the unique index of a large
// table may take longer, and the table is known to be one by then.
enum class Deadline { on, off };

template <typename F> auto guarded(SqliteDatabase& db, F&& body, Deadline bound = Deadline::on) {
    try {
        if (bound == Deadline::off) return body();
        return run_with_deadline(db, DATA_LOG_QUERY_DEADLINE, "data log", body);
    } catch (const DataLogDbError&) {
        throw;
    } catch (const SqliteError& e) {
        throw DataLogDbError(e.sqlite_message(), e.code(), e.extended_code());
    }
}

// Everything a data log's file holds; a file holding anything else is not opened.
const SqliteSchema& schema() {
    static const SqliteSchema s{
        {"CREATE TABLE IF NOT EXISTS log_entries ("
         "id INTEGER PRIMARY KEY AUTOINCREMENT, "
         "logged_at TEXT NOT NULL)",
         "CREATE INDEX IF NOT EXISTS idx_log_entries_time ON log_entries(logged_at)"},
        {{"log_entries", "", "TEXT"}},
        {{UNIQUE_INDEX_NAME, "log_entries"}}};
    return s;
}

void ensure_schema(SqliteDatabase& db, const std::vector<std::string>& tags, const std::string& unique_tag) {
    schema().create_missing(db);
    const std::vector<std::string> existing = db.table_columns("log_entries");
    for (const auto& tag : tags) {
        if (std::find(existing.begin(), existing.end(), tag) != existing.end()) continue;
        db.exec(schema().add_column_sql("log_entries", tag));
    }
    if (unique_tag.empty() || std::find(tags.begin(), tags.end(), unique_tag) == tags.end()) {
        db.exec(std::string("DROP INDEX IF EXISTS ") + UNIQUE_INDEX_NAME);
        return;
    }
    const std::string index = UNIQUE_INDEX_NAME;
    const std::string q = sql_quote_identifier(unique_tag);
    auto dup = db.prepare("SELECT 1 FROM log_entries WHERE " + q + " IS NOT NULL GROUP BY " + q +
                          " HAVING COUNT(*) > 1 LIMIT 1");
    if (dup.step())
        throw DataLogOpenError("Cannot mark \"" + unique_tag +
                               "\" as the unique key — duplicate values already exist for it in the log.");
    db.exec("DROP INDEX IF EXISTS " + index);
    db.exec(schema().column_index_sql(index, unique_tag));
}

}  // namespace

// Why a tag cannot have a column of its own, or nothing. SQLite compares column names without
// regard to ASCII letter case, so "ID" would be the row id and "Logged_At" the time stamp; a NUL
// would cut the name short inside the SQL text.
std::optional<std::string> unusable_tag_name(const std::string& tag) {
    if (tag.find('\0') != std::string::npos) {
        std::string shown;
        for (const char c : tag) shown += c == '\0' ? std::string("\\0") : std::string(1, c);
        return "Cannot log the tag \"" + shown + "\": a column name cannot hold a NUL character.";
    }
    const std::string low = lower_ascii(tag);
    if (low == "id" || low == "logged_at") return "Cannot log the tag \"" + tag + "\": it is a reserved column name.";
    return std::nullopt;
}

void open_database(const std::string& db_path, const std::vector<std::string>& tags, const std::string& unique_tag) {
    for (const auto& tag : tags)
        if (auto problem = unusable_tag_name(tag)) throw DataLogOpenError(*problem);
    Handle db = connections().find(db_path);
    if (!db) {
        const std::string prefix = "Cannot open data log database at \"" + db_path + "\": ";
        try {
            SqliteOptions options;
            options.double_quoted_strings = false;
            options.store = SqliteStore::DataLog;
            options.schema = &schema();
            db = connections().open(db_path, options);
        } catch (const SqliteError& e) {
            std::throw_with_nested(DataLogOpenError(prefix + e.sqlite_message()));
        } catch (const std::exception& e) {
            std::throw_with_nested(DataLogOpenError(prefix + e.what()));
        }
    }
    // A file of another program may hold a view or an index under the table's name: reading a
    // view can run without end, and the schema step would fail with SQLite's own words. Such a
    // file is not kept open.
    const std::string kind = guarded(*db, [&] { return db->object_type("log_entries"); });
    if (!kind.empty() && kind != "table") {
        connections().close(db_path);
        throw DataLogOpenError("The file \"" + db_path + "\" is not a data log: its log_entries is " +
                               (kind == "index" ? "an " : "a ") + kind + ", not a table.");
    }
    guarded(*db, [&] { ensure_schema(*db, tags, unique_tag); }, Deadline::off);
}

void close_database(const std::string& db_path) { connections().close(db_path); }

void close_database() { connections().close_all(); }

bool is_open(const std::string& db_path) { return connections().find(db_path) != nullptr; }

std::vector<std::string> open_paths() { return connections().paths(); }

std::string log_stamp(std::chrono::system_clock::time_point t) {
    using namespace std::chrono;
    const auto ms = floor<milliseconds>(t.time_since_epoch());
    const auto secs = floor<seconds>(ms);
    std::string out = datetime_value::local_stamp(static_cast<std::time_t>(secs.count()));
    const auto milli = static_cast<int>((ms - secs).count());
    out += '.';
    out += static_cast<char>('0' + milli / 100);
    out += static_cast<char>('0' + milli / 10 % 10);
    out += static_cast<char>('0' + milli % 10);
    return out;
}

std::string log_values(const std::string& db_path, const Json& values, const std::string& unique_tag) {
    const Handle db = connections().find(db_path);
    if (!db || !values.is_object() || values.empty()) return "";
    // The store never adds columns, so a reserved name could only reach the row id or the stamp.
    for (const auto& [name, value] : values.items())
        if (auto problem = unusable_tag_name(name)) throw DataLogDbError(*problem, SQLITE_ERROR, SQLITE_ERROR);
    const std::string stamp = log_stamp(std::chrono::system_clock::now());
    std::string columns = "logged_at";
    std::string placeholders = "?";
    for (const auto& [name, value] : values.items()) {
        columns += ", " + sql_quote_identifier(name);
        placeholders += ", ?";
    }
    std::string sql = "INSERT INTO log_entries (" + columns + ") VALUES (" + placeholders + ")";
    if (!unique_tag.empty() && values.contains(unique_tag)) {
        sql += " ON CONFLICT(" + sql_quote_identifier(unique_tag) + ") DO UPDATE SET ";
        for (const auto& [name, value] : values.items()) {
            if (name == unique_tag) continue;
            const std::string q = sql_quote_identifier(name);
            sql += q + "=excluded." + q + ", ";
        }
        sql += "logged_at=excluded.logged_at";
    }
    guarded(*db, [&] {
        auto& st = db->prepare_cached(sql);
        st.bind(1, stamp);
        int i = 2;
        for (const auto& [name, value] : values.items()) st.bind(i++, value_to_text(value));
        st.run();
        st.reset();
    });
    return stamp;
}

std::vector<Json> fetch_rows(const std::string& db_path, std::int64_t limit) {
    const Handle db = connections().find(db_path);
    if (!db) return {};
    return guarded(*db, [&] {
        auto& st = db->prepare_cached("SELECT * FROM log_entries ORDER BY id DESC LIMIT ?");
        const SqliteResetOnExit done(st);
        st.bind(1, limit);
        return st.all_rows();
    });
}

RowColumns fetch_columns(const std::string& db_path, std::int64_t limit) {
    RowColumns out;
    const Handle db = connections().find(db_path);
    if (!db) return out;
    out.names.push_back("logged_at");
    for (auto& name : column_names(db_path)) out.names.push_back(std::move(name));
    out.columns.resize(out.names.size());
    guarded(*db, [&] {
        std::string select;
        for (const auto& name : out.names) select += (select.empty() ? "" : ", ") + sql_quote_identifier(name);
        auto st = db->prepare("SELECT " + select + " FROM log_entries ORDER BY id DESC LIMIT ?");
        st.bind(1, limit);
        while (st.step()) {
            for (std::size_t c = 0; c < out.columns.size(); ++c) {
                RowColumns::Column& col = out.columns[c];
                const bool null = st.column_is_null(static_cast<int>(c));
                if (!null) col.text += st.column_text(static_cast<int>(c));
                col.ends.push_back(col.text.size());
                col.null.push_back(null);
            }
            ++out.rows;
        }
        return 0;
    });
    return out;
}

Json fetch_by_key(const std::string& db_path, const std::string& unique_tag, const Json& key_value) {
    const Handle db = connections().find(db_path);
    if (!db || unique_tag.empty()) return nullptr;
    return guarded(*db, [&] {
        auto& st = db->prepare_cached("SELECT * FROM log_entries WHERE " + sql_quote_identifier(unique_tag) + " = ? LIMIT 1");
        const SqliteResetOnExit done(st);
        st.bind(1, value_to_text(key_value));
        return st.first_row();
    });
}

std::pair<bool, Json> fetch_cell(const std::string& db_path, const std::string& unique_tag, const Json& key_value,
                                 const std::string& column) {
    const Handle db = connections().find(db_path);
    if (!db || unique_tag.empty()) return {false, nullptr};
    return guarded(*db, [&]() -> std::pair<bool, Json> {
        auto& st = db->prepare_cached("SELECT " + sql_quote_identifier(column) + " FROM log_entries WHERE " +
                                      sql_quote_identifier(unique_tag) + " = ? LIMIT 1");
        const SqliteResetOnExit done(st);
        st.bind(1, value_to_text(key_value));
        if (!st.step()) return {false, nullptr};
        return {true, st.column_is_null(0) ? Json(nullptr) : Json(st.column_text(0))};
    });
}

std::vector<std::string> column_names(const std::string& db_path) {
    const Handle db = connections().find(db_path);
    if (!db) return {};
    return guarded(*db, [&] {
        std::vector<std::string> names = db->table_columns("log_entries");
        std::erase_if(names, [](const std::string& n) { return n == "id" || n == "logged_at"; });
        return names;
    });
}

bool update_cell(const std::string& db_path, const std::string& unique_tag, const Json& key_value,
                 const std::string& column, const Json& value) {
    const Handle db = connections().find(db_path);
    if (!db || unique_tag.empty()) return false;
    return guarded(*db, [&] {
        std::lock_guard lock(db->mutex());
        auto& st = db->prepare_cached("UPDATE log_entries SET " + sql_quote_identifier(column) + " = ? WHERE " +
                                      sql_quote_identifier(unique_tag) + " = ?");
        st.bind(1, value_to_text(value));
        st.bind(2, value_to_text(key_value));
        st.run();
        st.reset();
        return db->changes() > 0;
    });
}

namespace {
// "Logged At", then each tag column's description where there is one, else its name.
void write_heading(CsvWriter& csv, const std::vector<std::string>& columns, const Json& descriptions) {
    csv.field("Logged At");
    for (std::size_t c = 1; c < columns.size(); ++c) {
        const auto it = descriptions.is_object() ? descriptions.find(columns[c]) : descriptions.end();
        csv.field(descriptions.is_object() && it != descriptions.end() ? value_to_text(*it) : columns[c]);
    }
    csv.end_row();
}
}  // namespace

void write_csv(const std::string& db_path, const std::string& path, const std::vector<Json>& rows,
               const Json& descriptions) {
    std::vector<std::string> columns{"logged_at"};
    for (auto& name : column_names(db_path)) columns.push_back(std::move(name));
    CsvFile file(path);
    CsvWriter& csv = file.writer();
    write_heading(csv, columns, descriptions);
    for (const Json& row : rows) {
        for (const auto& name : columns) {
            const auto it = row.find(name);
            if (it == row.end()) csv.field("");
            else if (it->is_string()) csv.field(it->get_ref<const std::string&>());
            else csv.field(value_to_text(*it));
        }
        csv.end_row();
    }
    file.finish();
}

void write_csv(const std::string& db_path, const std::string& path, const RowColumns& rows,
               const std::vector<std::size_t>& order, const Json& descriptions) {
    std::vector<std::string> columns{"logged_at"};
    for (auto& name : column_names(db_path)) columns.push_back(std::move(name));
    // Where each database column stands in the read rows; a column added since reads empty.
    std::vector<int> source;
    for (const auto& name : columns) {
        const auto it = std::find(rows.names.begin(), rows.names.end(), name);
        source.push_back(it == rows.names.end() ? -1 : static_cast<int>(it - rows.names.begin()));
    }
    CsvFile file(path);
    CsvWriter& csv = file.writer();
    write_heading(csv, columns, descriptions);
    for (const std::size_t r : order) {
        for (const int c : source) csv.field(c < 0 ? std::string_view() : rows.cell(static_cast<std::size_t>(c), r));
        csv.end_row();
    }
    file.finish();
}

void export_csv(const std::string& db_path, const std::string& path, std::int64_t limit, const Json& descriptions) {
    write_csv(db_path, path, fetch_rows(db_path, limit > 0 ? limit : MAX_ROWS), descriptions);
}

}  // namespace velquor::data_logger
