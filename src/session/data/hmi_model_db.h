#pragma once
// The installation-wide list of operator-panel models (name, physical size, resolution) that new
// projects and the zone grid take their resolution from. One SQLite file shared by every project
// and every studio process of the installation, "hmi_models.db" in "hmi_model_authority" below
// the program's folder, or below the per-machine data folder when an installed program cannot
// write its own folder. One connection per process, opened on first use; no Qt.
//
// A record (`PanelModelRecord`) is a map {"id", "name", "size", "width", "height"}; `size` may be
// null. Values are stored as given: trimming and checks are the caller's.
#include <array>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "core/json.h"

namespace velquor::hmi_model_db {

// The longest one operation may take; past it SQLite stops the statement and a DatabaseError says so.
inline constexpr std::chrono::milliseconds PANEL_MODEL_QUERY_DEADLINE{10000};

// Any failure of the store: a folder or file that cannot be opened, a lock held past the busy
// timeout, a full disk, an operation past PANEL_MODEL_QUERY_DEADLINE. Nothing of the failed call
// is committed.
class DatabaseError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// The name is already used by another model (exact comparison); the table is unchanged.
class IntegrityError : public DatabaseError {
public:
    using DatabaseError::DatabaseError;
};

inline constexpr int SCHEMA_VERSION = 1;

struct StandardModel {
    const char* name;
    const char* size;
    int width;
    int height;
};
// Written once per database file, in this order, so a new file holds them with ids 1 to 4.
inline constexpr std::array<StandardModel, 4> VELQUOR_MODELS{{
    {"Harnet 7", "7 Inches", 1024, 600},
    {"Quillon 10", "10.1 Inches", 1280, 800},
    {"Dorvik 15", "15 Inches", 1024, 768},
    {"Dorvik 17", "17 Inches", 1280, 1024},
}};
// The placeholder rows that files written before the seeding existed held; the seeding removes
// them. They were never real panel models, so no user row carries these names.
inline constexpr std::array<const char*, 3> OLD_PLACEHOLDER_MODELS{{
    "Generic 7in Placeholder",
    "Generic 10in Placeholder",
    "Generic 15in Placeholder",
}};

// Every model, ordered by name ignoring letter case.
std::vector<Json> list_models();
// The model with that id, nothing when no row has it.
std::optional<Json> get_model(std::int64_t model_id);
// The new row's id (never one a deleted row had). IntegrityError for a name already used.
std::int64_t add_model(const std::string& name, const std::string& size, std::int64_t width, std::int64_t height);
// An id no row has changes nothing. IntegrityError when renaming onto another model's name.
void update_model(std::int64_t model_id, const std::string& name, const std::string& size, std::int64_t width,
                  std::int64_t height);
void delete_model(std::int64_t model_id);

// The file the store prefers: below the program's folder unless set_path chose another.
std::filesystem::path preferred_path();
// The file the open connection uses; empty before the first operation.
std::filesystem::path active_path();

// Tests: closes the connection and makes `path` the preferred file in place of the one below the
// program's folder (the fallback below the per-machine data folder still applies).
void set_path(const std::filesystem::path& path);
// Closes the connection and goes back to the program's folder.
void reset();

}  // namespace velquor::hmi_model_db
