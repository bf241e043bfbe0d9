#pragma once
// The recipe databases: one SQLite file per recipe profile, table recipe_entries with one TEXT
// column per tag after the row id, an optional unique index on the key tag's column, and a
// process-wide registry of open connections keyed by the caller's path text. Everything runs on
// the GUI thread; nothing here catches, hides or logs an error.
#include <chrono>
#include <cstdint>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

#include "core/json.h"
#include "core/sqlite_db.h"

namespace velquor::recipe_db {

inline constexpr const char* UNIQUE_INDEX_NAME = "idx_recipe_entries_unique_key";
// The longest one operation may take; past it SQLite stops the statement and a RecipeDbError says so.
inline constexpr std::chrono::milliseconds RECIPE_QUERY_DEADLINE{10000};

// A message for the user: the database cannot be opened (the underlying failure is nested), the
// file's recipe_entries is no table, or a unique key cannot be designated because of duplicates.
class RecipeValueError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// A failure that SQLite reports, with SQLite's own message.
class RecipeDbError : public SqliteError {
public:
    RecipeDbError(const std::string& message, int code, int extended_code)
        : SqliteError(message, code, message, extended_code) {}
};

// A write that the unique index refuses.
class RecipeConstraintError : public RecipeDbError {
public:
    using RecipeDbError::RecipeDbError;
};

// The text a value is stored as: null "", booleans "True"/"False", integers in decimal, reals as
// Python's repr, text unchanged; arrays and objects are refused (std::invalid_argument).
std::string value_text(const Json& value);

void open_database(const std::string& db_path, const std::vector<std::string>& tags = {},
                   const std::string& unique_tag = "");
void close_database(const std::string& db_path);
void close_database();
bool is_open(const std::string& db_path);
std::vector<std::string> open_paths();

// `values` is an object from tag name to value, written in its key order.
bool save_values(const std::string& db_path, const Json& values, const std::string& unique_tag = "");
bool update_row(const std::string& db_path, std::int64_t row_id, const Json& values);
std::int64_t insert_blank_row(const std::string& db_path);
void delete_row(const std::string& db_path, std::int64_t row_id);

// Row maps: `_recipe_row_id` first, then every column in table order (text, or null for NULL).
std::vector<Json> fetch_rows(const std::string& db_path, std::int64_t limit = 500);
Json fetch_by_key(const std::string& db_path, const std::string& unique_tag, const Json& key_value);
std::set<std::string> existing_values(const std::string& db_path, const std::string& col);
std::vector<std::string> column_names(const std::string& db_path);

// Writes the table (newest first, at most `limit` rows when above 0) to `path`; header texts
// from `descriptions` (an object from column name to text) where it names the column.
void export_csv(const std::string& db_path, const std::string& path, std::int64_t limit = 0,
                const Json& descriptions = Json::object());

}  // namespace velquor::recipe_db
