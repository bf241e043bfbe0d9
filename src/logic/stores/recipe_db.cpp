#include "logic/stores/recipe_db.h"

#include <algorithm>
#include <memory>

#include <sqlite3.h>

#include "core/csv_writer.h"
#include "core/py_number.h"

namespace velquor::recipe_db {
namespace {

using Handle = SqlitePathRegistry::Handle;

SqlitePathRegistry& connections() {
    static SqlitePathRegistry c;
    return c;
}

Handle find(const std::string& db_path) { return connections().find(db_path); }

// Runs `body`, turning SQLite's failures into this store's error kinds.
// Every call runs on the GUI thread, so none may run for long: past the deadline SQLite stops it.
// A schema step runs to its end without the deadline: creating the unique index of a large
// table may take longer, and the table is known to be one by then.
enum class Deadline { on, off };

template <typename F> auto guarded(SqliteDatabase& db, F&& body, Deadline bound = Deadline::on) {
    try {
        if (bound == Deadline::off) return body();
        return run_with_deadline(db, RECIPE_QUERY_DEADLINE, "recipe database", body);
    } catch (const SqliteError& e) {
        if (dynamic_cast<const RecipeDbError*>(&e)) throw;
        if (e.extended_code() == SQLITE_CONSTRAINT_UNIQUE)
            throw RecipeConstraintError(e.sqlite_message(), e.code(), e.extended_code());
        throw RecipeDbError(e.sqlite_message(), e.code(), e.extended_code());
    }
}

// Everything a recipe file holds; a file holding anything else is not opened.
const SqliteSchema& schema() {
    static const SqliteSchema s{
        {"CREATE TABLE IF NOT EXISTS recipe_entries (_recipe_row_id INTEGER PRIMARY KEY AUTOINCREMENT)"},
        {{"recipe_entries", "", "TEXT"}},
        {{UNIQUE_INDEX_NAME, "recipe_entries"}}};
    return s;
}

void ensure_schema(SqliteDatabase& db, const std::vector<std::string>& tags, const std::string& unique_tag) {
    schema().create_missing(db);
    std::vector<std::string> wanted = tags;
    if (!unique_tag.empty() && std::find(wanted.begin(), wanted.end(), unique_tag) == wanted.end())
        wanted.push_back(unique_tag);
    const std::vector<std::string> existing = db.table_columns("recipe_entries");
    for (const auto& name : wanted) {
        if (std::find(existing.begin(), existing.end(), name) != existing.end()) continue;
        db.exec(schema().add_column_sql("recipe_entries", name));
    }
    const std::string index = UNIQUE_INDEX_NAME;
    if (unique_tag.empty()) {
        db.exec("DROP INDEX IF EXISTS " + index);
        return;
    }
    const std::string q = sql_quote_identifier(unique_tag);
    auto dup = db.prepare("SELECT 1 FROM recipe_entries WHERE " + q + " IS NOT NULL GROUP BY " + q +
                          " HAVING COUNT(*) > 1 LIMIT 1");
    if (dup.step())
        throw RecipeValueError("Cannot mark \"" + unique_tag +
                               "\" as the unique key — duplicate values already exist for it in the recipe table.");
    db.exec("DROP INDEX IF EXISTS " + index);
    db.exec(schema().column_index_sql(index, unique_tag));
}

std::string joined_columns(const Json& values, const char* suffix) {
    std::string out;
    for (const auto& [name, value] : values.items()) {
        if (!out.empty()) out += ", ";
        out += sql_quote_identifier(name);
        out += suffix;
    }
    return out;
}

void bind_values(SqliteStatement& st, const Json& values) {
    int i = 1;
    for (const auto& [name, value] : values.items()) st.bind(i++, value_text(value));
}

}  // namespace

std::string value_text(const Json& value) {
    switch (value.type()) {
    case Json::value_t::null: return "";
    case Json::value_t::boolean: return value.get<bool>() ? "True" : "False";
    case Json::value_t::number_integer: return std::to_string(value.get<std::int64_t>());
    case Json::value_t::number_unsigned: return std::to_string(value.get<std::uint64_t>());
    case Json::value_t::number_float: return py_float_repr(value.get<double>());
    case Json::value_t::string: return value.get<std::string>();
    default: throw std::invalid_argument(std::string("a recipe value cannot be a JSON ") + value.type_name());
    }
}

void open_database(const std::string& db_path, const std::vector<std::string>& tags, const std::string& unique_tag) {
    Handle db = find(db_path);
    if (!db) {
        try {
            SqliteOptions options;
            options.double_quoted_strings = false;
            options.store = SqliteStore::Recipe;
            options.schema = &schema();
            db = connections().open(db_path, options);
        } catch (const SqliteError& e) {
            std::throw_with_nested(
                RecipeValueError("Cannot open recipe database at \"" + db_path + "\": " + e.sqlite_message()));
        } catch (const std::exception& e) {
            std::throw_with_nested(RecipeValueError("Cannot open recipe database at \"" + db_path + "\": " + e.what()));
        }
    }
    // A file of another program may hold a view or an index under the table's name: reading a
    // view can run without end, and the schema step would fail with SQLite's own words. Such a
    // file is not kept open.
    const std::string kind = guarded(*db, [&] { return db->object_type("recipe_entries"); });
    if (!kind.empty() && kind != "table") {
        connections().close(db_path);
        throw RecipeValueError("The file \"" + db_path + "\" is not a recipe database: its recipe_entries is " +
                               (kind == "index" ? "an " : "a ") + kind + ", not a table.");
    }
    guarded(*db, [&] { ensure_schema(*db, tags, unique_tag); }, Deadline::off);
}

void close_database(const std::string& db_path) { connections().close(db_path); }

void close_database() { connections().close_all(); }

bool is_open(const std::string& db_path) { return find(db_path) != nullptr; }

std::vector<std::string> open_paths() { return connections().paths(); }

bool save_values(const std::string& db_path, const Json& values, const std::string& unique_tag) {
    const Handle db = find(db_path);
    if (!db || !values.is_object() || values.empty()) return false;
    const std::string columns = joined_columns(values, "");
    std::string placeholders;
    for (std::size_t i = 0; i < values.size(); ++i) placeholders += i ? ", ?" : "?";
    std::string sql = "INSERT INTO recipe_entries (" + columns + ") VALUES (" + placeholders + ")";
    if (!unique_tag.empty() && values.contains(unique_tag)) {
        sql += " ON CONFLICT(" + sql_quote_identifier(unique_tag) + ")";
        std::string set;
        for (const auto& [name, value] : values.items()) {
            if (name == unique_tag) continue;
            if (!set.empty()) set += ", ";
            const std::string q = sql_quote_identifier(name);
            set += q + "=excluded." + q;
        }
        sql += set.empty() ? " DO NOTHING" : " DO UPDATE SET " + set;
    }
    guarded(*db, [&] {
        auto& st = db->prepare_cached(sql);
        bind_values(st, values);
        st.run();
        st.reset();
    });
    return true;
}

bool update_row(const std::string& db_path, std::int64_t row_id, const Json& values) {
    const Handle db = find(db_path);
    if (!db || !values.is_object() || values.empty()) return false;
    guarded(*db, [&] {
        auto& st = db->prepare_cached("UPDATE recipe_entries SET " + joined_columns(values, "=?") + " WHERE _recipe_row_id=?");
        bind_values(st, values);
        st.bind(static_cast<int>(values.size()) + 1, row_id);
        st.run();
        st.reset();
    });
    return true;
}

std::int64_t insert_blank_row(const std::string& db_path) {
    const Handle db = find(db_path);
    if (!db) return -1;
    return guarded(*db, [&] {
        std::lock_guard lock(db->mutex());
        auto& st = db->prepare_cached("INSERT INTO recipe_entries DEFAULT VALUES");
        const SqliteResetOnExit done(st);
        st.run();
        return db->last_insert_rowid();
    });
}

void delete_row(const std::string& db_path, std::int64_t row_id) {
    const Handle db = find(db_path);
    if (!db) return;
    guarded(*db, [&] {
        auto& st = db->prepare_cached("DELETE FROM recipe_entries WHERE _recipe_row_id=?");
        const SqliteResetOnExit done(st);
        st.bind(1, row_id).run();
    });
}

std::vector<Json> fetch_rows(const std::string& db_path, std::int64_t limit) {
    const Handle db = find(db_path);
    if (!db) return {};
    return guarded(*db, [&] {
        auto& st = db->prepare_cached("SELECT * FROM recipe_entries ORDER BY _recipe_row_id DESC LIMIT ?");
        const SqliteResetOnExit done(st);
        st.bind(1, limit);
        return st.all_rows();
    });
}

Json fetch_by_key(const std::string& db_path, const std::string& unique_tag, const Json& key_value) {
    const Handle db = find(db_path);
    if (!db || unique_tag.empty()) return nullptr;
    return guarded(*db, [&] {
        auto& st = db->prepare_cached("SELECT * FROM recipe_entries WHERE " + sql_quote_identifier(unique_tag) + " = ? LIMIT 1");
        const SqliteResetOnExit done(st);
        st.bind(1, value_text(key_value));
        return st.first_row();
    });
}

std::set<std::string> existing_values(const std::string& db_path, const std::string& col) {
    const Handle db = find(db_path);
    if (!db || col.empty()) return {};
    return guarded(*db, [&] {
        auto& st = db->prepare_cached("SELECT DISTINCT " + sql_quote_identifier(col) + " FROM recipe_entries");
        const SqliteResetOnExit done(st);
        std::set<std::string> out;
        while (st.step())
            if (!st.column_is_null(0)) out.insert(st.column_text(0));
        return out;
    });
}

std::vector<std::string> column_names(const std::string& db_path) {
    const Handle db = find(db_path);
    if (!db) return {};
    return guarded(*db, [&] {
        std::vector<std::string> names = db->table_columns("recipe_entries");
        std::erase(names, std::string("_recipe_row_id"));
        return names;
    });
}

void export_csv(const std::string& db_path, const std::string& path, std::int64_t limit, const Json& descriptions) {
    // Every row is read before the file is opened, as flat cells rather than row maps: a large
    // table then takes a fraction of the memory.
    std::vector<std::string> columns;
    std::vector<std::string> cells;
    std::size_t row_count = 0;
    if (const Handle db = find(db_path)) {
        guarded(*db, [&] {
            auto st = db->prepare("SELECT * FROM recipe_entries ORDER BY _recipe_row_id DESC LIMIT ?");
            st.bind(1, limit > 0 ? limit : std::int64_t{10000000});
            // SELECT * yields the id first, then the tag columns in table order.
            for (int c = 1; c < st.column_count(); ++c) columns.push_back(st.column_name(c));
            while (st.step() && ++row_count)
                for (int c = 1; c < st.column_count(); ++c) cells.push_back(st.column_is_null(c) ? std::string() : st.column_text(c));
        });
    }
    CsvFile file(path);
    CsvWriter& csv = file.writer();
    for (const auto& name : columns) {
        const auto it = descriptions.is_object() ? descriptions.find(name) : descriptions.end();
        if (descriptions.is_object() && it != descriptions.end()) csv.field(value_text(*it));
        else csv.field(name);
    }
    csv.end_row();
    for (std::size_t r = 0, i = 0; r < row_count; ++r) {
        for (std::size_t c = 0; c < columns.size(); ++c) csv.field(cells[i++]);
        csv.end_row();
    }
    file.finish();
}

}  // namespace velquor::recipe_db
