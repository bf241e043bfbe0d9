#pragma once
// The per-project store of Combo Box items that operators add in Run mode: one SQLite side file
// (<project>_combo_items.db) shared by every Combo Box of the project, rows keyed by widget_id.
// One store is active per process; the main window opens it on Run entry and closes it on Run
// exit, project load and new project. GUI thread only, so a read or write stops at
// COMBO_ITEMS_QUERY_DEADLINE with a SqliteTimeoutError; other database errors pass unchanged.
#include <chrono>
#include <stdexcept>
#include <string>
#include <vector>

#include "core/json.h"

namespace velquor::combo_items_db {

// The longest one read or write may take; past it SQLite stops the statement and a SqliteTimeoutError says so.
inline constexpr std::chrono::milliseconds COMBO_ITEMS_QUERY_DEADLINE{10000};

// The store could not be opened or prepared: "Cannot open Combo Box items database at "<path>":
// <reason>". No store is active afterwards and no connection stays open.
class ComboItemsOpenError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Makes db_path the active store, closing any previous one; the empty path only closes. The same
// path while it is open does nothing.
void set_active_db(const std::string& db_path);
void close();
bool is_open();
// The active store's path, empty when none is active.
std::string active_path();

// The widget's items ({"label", "value"} maps) in the order they were added; empty without a store.
std::vector<Json> load_items(const std::string& widget_id);
// Inserts one row and commits; false (nothing stored) when no store is active.
bool add_item(const std::string& widget_id, const std::string& label, const std::string& value);
// Deletes every row of the widget with that value and commits; false when no store is active.
bool remove_item(const std::string& widget_id, const std::string& value);

}  // namespace velquor::combo_items_db
