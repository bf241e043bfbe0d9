#pragma once
// The data-log store: one SQLite file per data log, table log_entries with the row id, the local
// time stamp and one TEXT column per logged tag, an optional unique index on the key tag's
// column that turns a write of a stored key into an update, cell reads and writes by key, and
// CSV output. The open files are held in one process-wide registry keyed by the caller's path
// text. Everything runs on the GUI thread; nothing here catches, hides or logs an error.
#include <chrono>
#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/json.h"
#include "core/sqlite_db.h"

namespace velquor::data_logger {

inline constexpr const char* UNIQUE_INDEX_NAME = "idx_log_entries_unique_key";
// What export_csv reads at most when it is given no limit, and what the viewer asks for.
inline constexpr std::int64_t MAX_ROWS = 10000000;
// The longest one operation may take; past it SQLite stops the statement and a DataLogDbError says so.
inline constexpr std::chrono::milliseconds DATA_LOG_QUERY_DEADLINE{10000};

// A message for the user, raised only by open_database: the file cannot be opened or created,
// the unique key cannot be marked because of duplicates, or a tag's name cannot be a column.
class DataLogOpenError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// A failure that SQLite reports, with SQLite's own message. (File errors of the CSV output are
// std::filesystem::filesystem_error.)
class DataLogDbError : public SqliteError {
public:
    DataLogDbError(const std::string& message, int code, int extended_code)
        : SqliteError(message, code, message, extended_code) {}
};

// Why a tag cannot have a column of its own (a reserved name in any letter case, a NUL), or nothing.
std::optional<std::string> unusable_tag_name(const std::string& tag);

void open_database(const std::string& db_path, const std::vector<std::string>& tags = {},
                   const std::string& unique_tag = "");
void close_database(const std::string& db_path);
void close_database();
bool is_open(const std::string& db_path);
std::vector<std::string> open_paths();

// Writes one row from `values` (an object from tag name to value, in its key order), or updates
// the row of a stored key when `unique_tag` is one of its keys. Returns the row's time stamp, or
// "" when the path is not open or `values` is empty.
std::string log_values(const std::string& db_path, const Json& values, const std::string& unique_tag = "");

// Row maps: `id`, `logged_at`, then every tag column in table order (text, or null for NULL).
std::vector<Json> fetch_rows(const std::string& db_path, std::int64_t limit = 500);
// Rows read column by column into one text buffer per column, with null flags: a few bytes per
// cell instead of one map per row, for reads of millions of rows.
struct RowColumns {
    std::vector<std::string> names;  // "logged_at", then the tag columns in table order
    std::size_t rows = 0;
    struct Column {
        std::string text;                 // every cell's text, back to back
        std::vector<std::uint64_t> ends;  // where each cell's text ends
        std::vector<bool> null;
    };
    std::vector<Column> columns;

    std::string_view cell(std::size_t col, std::size_t row) const {
        const Column& c = columns[col];
        const std::uint64_t begin = row == 0 ? 0 : c.ends[row - 1];
        return std::string_view(c.text).substr(begin, c.ends[row] - begin);
    }
    bool is_null(std::size_t col, std::size_t row) const { return columns[col].null[row]; }
};
// The newest `limit` rows, newest first; no columns when the path is not open.
RowColumns fetch_columns(const std::string& db_path, std::int64_t limit);
// write_csv over the rows `order` of `rows`, in that order.
void write_csv(const std::string& db_path, const std::string& path, const RowColumns& rows,
               const std::vector<std::size_t>& order, const Json& descriptions = Json::object());

// The row whose unique column holds the key's text, or null.
Json fetch_by_key(const std::string& db_path, const std::string& unique_tag, const Json& key_value);
// (found, the cell as text or null). The caller has resolved `column` against column_names.
std::pair<bool, Json> fetch_cell(const std::string& db_path, const std::string& unique_tag, const Json& key_value,
                                 const std::string& column);
std::vector<std::string> column_names(const std::string& db_path);
// True when at least one row changed. Never adds a row and leaves `logged_at` alone.
bool update_cell(const std::string& db_path, const std::string& unique_tag, const Json& key_value,
                 const std::string& column, const Json& value);

// "Logged At" and the database's tag columns (headed by `descriptions`, an object from tag name
// to text, where it names the tag), one record per row map in the given order.
void write_csv(const std::string& db_path, const std::string& path, const std::vector<Json>& rows,
               const Json& descriptions = Json::object());
// The newest `limit` rows (MAX_ROWS when 0 or less), newest first, through write_csv.
void export_csv(const std::string& db_path, const std::string& path, std::int64_t limit = 0,
                const Json& descriptions = Json::object());

// The stamp of a write at `t`: local time "YYYY-MM-DD HH:MM:SS.mmm", the sub-millisecond part
// dropped.
std::string log_stamp(std::chrono::system_clock::time_point t);

}  // namespace velquor::data_logger
