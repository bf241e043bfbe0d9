#pragma once
// The retention store: retentive tag values kept across a restart, the way a PLC's battery-backed
// memory does. One SQLite file per project and purpose ("_soft_plc_retain.db" keyed by soft-PLC
// address, "_internal_retain.db" keyed by tag name), each holding the one table
//   retentive_values (tag_address TEXT PRIMARY KEY, value TEXT)
// with the current value text of every key. The caller converts loaded texts back to its tags'
// data types. Each file is opened once (through the process's SQLite registry) and reused for
// every load and save; every operation may be called from any thread. Errors are not caught:
// SqliteError and std::filesystem::filesystem_error reach the caller. Run entry loads on the GUI
// thread, so a load or save stops at RETENTION_QUERY_DEADLINE with a SqliteTimeoutError.
#include <chrono>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "core/json.h"
#include "core/sqlite_db.h"

namespace velquor::soft_plc_retention_db {

// The longest one load or save may take; past it SQLite stops the statement and a SqliteTimeoutError says so.
inline constexpr std::chrono::milliseconds RETENTION_QUERY_DEADLINE{10000};

// The open handle of the file, opening it first when needed: the folder is created, then the
// file and its table. A failed open keeps nothing, so the next call tries again from the start.
std::shared_ptr<SqliteDatabase> open_database(const std::filesystem::path& db_path);
// Closes every file this store opened, or one of them; a path it has not opened is a no-op.
void close_database();
void close_database(const std::filesystem::path& db_path);

// Every stored row, key to value text. Creates the folder, file and empty table when missing.
std::map<std::string, std::string> load_values(const std::filesystem::path& db_path);

// Upserts every pair in one transaction (rolled back when it fails). An empty batch does nothing,
// not even open the file. Values are stored as text: no value "", booleans "True"/"False",
// integers in decimal, floats as Python's repr, texts unchanged.
void save_values(const std::filesystem::path& db_path, const std::vector<std::pair<std::string, Json>>& values);
// The same for an object of key to value.
void save_values(const std::filesystem::path& db_path, const Json& values);

}  // namespace velquor::soft_plc_retention_db
