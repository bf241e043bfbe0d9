#pragma once
// The `.hmi` project document and the project state it holds, without Qt: reading a document into
// the state (defaults, upgrades of older shapes, type checks), writing the state back in the fixed
// key order, and the blank project. The main window installs a state only once it is built whole,
// so a document that fails leaves the open project as it was.
#include <functional>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "core/json.h"
#include "logic/model/project_limits.h"
#include "session/data/alarm_log_store.h"

namespace velquor {

// A document that cannot become a project; what() names the key and the cause.
class ProjectDocumentError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// The 32 top-level keys, in the order they are written.
inline constexpr const char* PROJECT_KEYS[] = {
    "version",          "saved_by_devtool_version", "screen_nav_tag",     "screens",
    "masters",          "dialogs",                  "tags",               "security",
    "data_logging_configs", "io_diagnosis_watch",   "recipes",            "logic_routines",
    "logic_udt_defs",   "logic_function_blocks",    "logic_scan_ms",      "logic_engine_enabled",
    "ladder_routines",  "sequences",                "reports",            "data_transfers",
    "alarm_log_store",  "custom_colors",            "screen_grid",        "plc_connection",
    "device_io_modules", "opcua_server",            "web_viewer",         "sql_connections",
    "sql_cell_access",  "label_project_path",       "label_project",      "label_project_name",
};

Json default_opcua_server_config();
// Whether `after` differs from `before` other than by keys of `defaults` that `before` lacked and
// `after` holds at their default value: what a configuration window fills in as it opens is no
// edit of the record.
bool differs_beyond_defaults(const Json& before, const Json& after, const Json& defaults);
Json default_web_viewer_config();
Json default_data_logging();
// A new data log for the list `configs`: `data_log_id` the lowest positive id no record holds,
// `name` "Data Log " and that id, then the keys of default_data_logging in their order.
Json new_data_log_config(const Json& configs);
Json default_recipe_fields();
// A new recipe profile for the list `recipes`: `recipe_id` the lowest positive id no profile holds,
// `name` "Recipe " and that id, then the keys of default_recipe_fields in their order.
Json new_recipe_profile(const Json& recipes);
// A new report for the list `reports`: `report_id` the lowest positive id no report holds, `name`
// "Report " and that id, an A4 portrait page without tags and an empty canvas.
Json new_report_record(const Json& reports);
Json default_logic_routine_fields();
Json default_data_transfer_fields();

// The seven grid keys, each from `source` when present (an empty map gives the canvas defaults).
// ProjectDocumentError when a present zone count or size is not a whole number.
Json grid_settings_from(const Json& source);
// The grid of a blank project; a panel model ({"name", "width", "height"}) sizes the zones.
Json blank_grid_settings(const Json* panel_model = nullptr);

// Everything of a project that the document stores, one member per top-level key.
struct ProjectState {
    std::string screen_nav_tag;
    Json screens = Json::array();
    Json masters = Json::array();
    Json dialogs = Json::array();
    Json tags = Json::array();
    Json security = Json::object();
    Json data_logging_configs = Json::array();
    Json io_diag_watch = Json::array();
    Json recipes = Json::array();
    Json logic_routines = Json::array();
    Json logic_udt_defs = Json::array();
    Json logic_function_blocks = Json::array();
    int logic_scan_ms = 50;
    bool logic_engine_enabled = true;
    Json ladder_routines = Json::array();
    Json sequences = Json::array();
    Json reports = Json::array();
    Json data_transfers = Json::array();
    AlarmLogStore alarm_log_store;
    Json custom_colors = Json::array();
    Json grid_settings = Json::object();
    Json plc_connection = Json::object();
    Json device_io_modules = Json::array();
    Json opcua_server_config = default_opcua_server_config();
    Json web_viewer_config = default_web_viewer_config();
    Json sql_connections = Json::object();
    Json sql_cell_access = Json::array();
    std::optional<std::string> label_project_path;
    Json label_project_data;  // null: no label project
    std::string label_project_name;
};

struct ProjectLoadOptions {
    // The colour dialog's custom swatches, for a document that carries none of its own shape.
    Json custom_colors = Json::array();
    // Completes one SQL cell access entry; absent, entries are kept as stored.
    std::function<Json(const Json&)> normalize_sql_cell = {};
    // A deployed runtime shows no status message.
    bool runtime_mode = false;
};

// The logic scan period the Logic Editor offers, in milliseconds; a project's value outside it is
// taken at the nearest end, with a setting warning.
inline constexpr int LOGIC_SCAN_MS_MIN = 10;
inline constexpr int LOGIC_SCAN_MS_MAX = 10000;

struct ProjectLoadResult {
    ProjectState state;
    // Set for a document of a newer format; the project still loads in full.
    std::optional<std::string> format_warning;
    // The status-bar message of the old Soft-PLC device upgrade, when one ran.
    std::optional<std::string> status_message;
    // One line for each setting of the file that could not be used as it was written (a port of
    // no port, a scan period past the editor's range, a grid of no column, a null switch), each naming
    // the value written and the value used; they are logged as well.
    std::vector<std::string> setting_warnings;
};

// The warning for a document of a newer format than this studio writes, or none. `file_name`
// is the last component of the path. ProjectDocumentError when `version` is not a number.
std::optional<std::string> format_compat_warning(const Json& doc, const std::string& file_name);

// Builds the whole project state of a parsed document; changes nothing outside the result.
// ProjectDocumentError for a top level that is no map, a version that is no number, no screen,
// a section of the wrong JSON type, a tag, screen, widget or routine that is no map (named by
// its index, counting from 0), or more of them than the limits above.
ProjectLoadResult project_from_document(const Json& doc, const std::string& file_name,
                                        const ProjectLoadOptions& options = {});
// The same for a document the caller gives up (a file just read): its sections are moved into
// the state instead of copied, which saves a copy of the whole document. What is left of `doc`
// afterwards, also after an error, is unspecified.
ProjectLoadResult project_from_document(Json&& doc, const std::string& file_name, const ProjectLoadOptions& options = {});

// The document of a state: version keys first, then the other 30 in their fixed order.
Json project_to_document(const ProjectState& state);

// The blank project: one empty screen, the system routines and Main, the given swatches.
ProjectState blank_project_state(const Json* panel_model, const Json& custom_colors);

// Removes the Data Exchange devices of protocol "soft_plc"; the first enabled one with imported
// tags becomes the main connection when there is none. Returns the status message, or none when
// there was no such device.
std::optional<std::string> migrate_legacy_soft_plc_devices(ProjectState& state);

}  // namespace velquor
