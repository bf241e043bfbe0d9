#pragma once
// What the recipe panel and the report list need of the window they are shown in, and the
// reader through which the recipe panel lists saved recipe ids. The main window implements the
// hosts; the reader is installed by whoever opens the recipe databases for Run mode. GUI thread.
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/json.h"

namespace velquor {

// A window that holds the project's recipe profiles.
class RecipeHost {
public:
    virtual ~RecipeHost() = default;
    // The project's list of recipe profiles itself, in project order.
    virtual const Json& recipes() const = 0;
    // The database path opened for Run mode for the profile with this "recipe_id"; "" when the
    // profile's database is not open.
    virtual std::string recipe_resolved_path(const Json& recipe_id) const = 0;
};

// A window whose project a widget's own edit changes (a label renamed in place on the canvas).
class ProjectChangeHost {
public:
    virtual ~ProjectChangeHost() = default;
    // The project changed: the window shows it unsaved.
    virtual void mark_unsaved() = 0;
};

// A window that knows the open project's file.
class ProjectFileHost {
public:
    virtual ~ProjectFileHost() = default;
    // The project file's path; absent while the project is untitled.
    virtual const std::optional<std::string>& current_file() const = 0;
};

// A window that gives a newly placed Alarm Banner its starting alarm rows.
class AlarmSeedHost {
public:
    virtual ~AlarmSeedHost() = default;
    // The rows ({tag, condition, message, priority, group}) for a new banner, or null to keep
    // the banner's own placeholder row.
    virtual Json _auto_alarm_default_alarms() const = 0;
};

// Read access to the opened recipe databases.
class RecipeDbReader {
public:
    virtual ~RecipeDbReader() = default;
    // A connection for exactly this path is open; opens nothing.
    virtual bool is_open(const std::string& db_path) const = 0;
    // The newest rows first, at most `limit`, each a map from column name to text or null.
    // Throws on a database error.
    virtual std::vector<Json> fetch_rows(const std::string& db_path, std::int64_t limit) const = 0;
};

// The installed reader, or nullptr while none is (the recipe panel then lists no ids).
std::shared_ptr<RecipeDbReader> recipe_db_reader();
// Installs (or, with nullptr, removes) the process-wide reader.
void install_recipe_db_reader(std::shared_ptr<RecipeDbReader> reader);

}  // namespace velquor
