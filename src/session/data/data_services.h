#pragma once
// The Run-mode data services that a PLC drives through tags: data-log triggers (log a record,
// open the viewer, recall a record, read or write one logged cell), recipe triggers (save, load,
// edit), the Database File Tags that switch either to another file, the acknowledge tags that
// answer, and the connect-time handshake that clears them. The rules live here behind a small
// host (the main window), so that tests drive them without a whole window. GUI thread only.
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "core/json.h"
#include "session/data/run_side_files.h"
#include "session/tags/tag_router.h"

namespace velquor {

class Logger;

// What the services need of the window that holds them.
class DataServicesHost {
public:
    virtual ~DataServicesHost() = default;

    // ---- The project's live lists ------------------------------------------------------------
    virtual const Json& data_logging_configs() const = 0;
    virtual const Json& recipes() const = 0;
    virtual const Json& sql_cell_access() const = 0;
    // recipe_id text to the database in use (the recipe panels read it too).
    virtual std::map<std::string, std::string>& recipe_resolved_paths() = 0;

    // ---- Tags --------------------------------------------------------------------------------
    virtual const std::unordered_map<std::string, Json>& tag_values() const = 0;
    // The operator-write path; it runs the whole trigger tail for the tag before returning.
    virtual void widget_write(const std::string& name, const Json& value) = 0;
    virtual TagRoute resolve_tag_driver(const std::string& name) const = 0;
    virtual bool device_connected(const std::string& device_id) const = 0;
    virtual std::string tag_data_type(const std::string& name) const = 0;
    // Why `value` cannot reach the tag's device address whole (TagRouter::write_refusal), or
    // nothing when it can.
    virtual std::optional<std::string> tag_write_refusal(const std::string& name, const Json& value) const = 0;
    // Why a write to the tag would be refused now because its link is down (TagRouter::link_down_for).
    virtual std::optional<std::string> tag_link_down(const std::string& name) const = 0;

    // ---- Files, messages, the event loop -----------------------------------------------------
    virtual SideFiles side_files() const = 0;
    virtual void status_message(const std::string& text, int ms) = 0;
    // Runs `op` at the next turn of the event loop (dropped when the host goes first).
    virtual void post(std::function<void()> op) = 0;

    // ---- Windows of the records --------------------------------------------------------------
    virtual void open_data_log_viewer(const Json& log) = 0;
    virtual void refresh_data_log_viewer(const std::string& data_log_id) = 0;
    virtual void close_data_log_viewer(const std::string& data_log_id) = 0;
    virtual void update_recipe_widget_status(const std::string& profile_name, const std::string& text) = 0;
    virtual void refresh_recipe_widgets(const std::string& profile_name) = 0;
    virtual void open_recipe_editor(const Json& recipe, bool read_only) = 0;
    virtual void close_recipe_editor(const std::string& recipe_id) = 0;
};

// A value as messages show it: text unchanged, null as None, True/False, numbers as Python.
std::string message_text(const Json& value);
// The value as fixed-point text with `decimals` places, read by Python's format rule: the
// entry's text is the precision ("2" and 2 format; 2.0, true and -1 do not), the value is taken
// as a float (booleans as 1 and 0, numeric text by its number); unchanged when either fails.
Json format_decimals(const Json& value, const Json& decimals);
// A record's field as text; absent, null or not text: empty.
const std::string& record_text(const Json& record, std::string_view key);
// The record's id as the services key it: the text of `data_log_id` or `recipe_id`.
std::string record_id(const Json& record, std::string_view key);

class RuntimeDataServices {
public:
    explicit RuntimeDataServices(DataServicesHost& host) : _host(host) {}

    // ---- Acknowledge and handshake -------------------------------------------------------------
    // Writes `state` to the tag named by the record's field `key` (trimmed); nothing when empty.
    void write_data_log_ack(const Json& record, std::string_view key, bool state);
    // The connect-time pass of the main connection (true) or of the Data Exchange devices.
    void push_data_log_handshake_tags(bool main_driver);
    // The same for one device that connected again later.
    void push_device_handshake_tags(const std::string& device_id);

    // ---- Paths ---------------------------------------------------------------------------------
    std::string resolve_data_log_db_path(const Json& log) const;
    std::string resolve_data_log_file_name(std::string_view name) const;
    std::string resolve_recipe_db_path(const Json& recipe) const;
    std::string data_log_db_file_tag_value(const std::string& db_path) const;
    void apply_data_log_db_file_tag(const Json& log, const Json& value);
    void apply_recipe_db_file_tag(const Json& recipe, const Json& value);

    // ---- Data logs -----------------------------------------------------------------------------
    void check_data_logging_triggers(const std::string& tag_name, const Json& value);
    // A start value that is in place before the logs open and never arrives as a value (an
    // Internal tag's retained or initial value): the logs' triggers see it once, as they see a
    // device's start-up values, so a trigger on from the start rises.
    void check_data_logging_start_value(const std::string& tag_name, const Json& value);
    // While held, a rising log or recipe save trigger writes its row only when the hold ends:
    // start-up feeds its first values one tag after another, in tag-list order, and a trigger
    // listed before the tags its row holds would otherwise find them without values.
    void hold_rows(bool held);
    bool perform_data_recall(const Json& log);
    std::string resolve_data_log_cell_column(const Json& log, const std::string& db_path, const Json& raw);
    bool perform_data_log_cell_op(const Json& log, const std::string& op);

    // ---- Recipes -------------------------------------------------------------------------------
    void check_recipe_triggers(const std::string& tag_name, const Json& value);
    bool perform_recipe_load(const Json& recipe, const Json& key_value);
    void on_recipe_save_requested(const std::string& profile_name, const std::string& uid);
    void on_recipe_load_requested(const std::string& profile_name, const std::string& uid);
    // The first profile of that exact name, or null.
    const Json* recipe_by_name(const std::string& profile_name) const;
    // The profile with that recipe_id text now, or null.
    const Json* recipe_by_id(const std::string& recipe_id) const;
    const Json* data_log_by_id(const std::string& data_log_id) const;

    // ---- Lifecycle -----------------------------------------------------------------------------
    // Run entry: opens the database of every enabled data log, then of every enabled recipe
    // profile, that lists tags. Boxes to show go to `warnings` as (title, text).
    void open_run_databases(std::vector<std::pair<std::string, std::string>>& warnings);
    // Run exit, project load and new: every side database closed, no log or profile active.
    void close_run_databases();
    // Run entry, project load and new.
    void reset_trigger_state();

    // ---- State (the maps of the main window) ---------------------------------------------------
    std::unordered_map<std::string, bool> _data_log_log_trigger_prev;
    std::unordered_map<std::string, bool> _data_log_retrieve_trigger_prev;
    std::unordered_map<std::string, bool> _data_log_get_data_trigger_prev;
    std::map<std::pair<std::string, std::string>, bool> _data_log_cell_trigger_prev;
    std::unordered_map<std::string, bool> _recipe_save_trigger_prev;
    std::unordered_map<std::string, bool> _recipe_load_trigger_prev;
    std::unordered_map<std::string, bool> _recipe_edit_trigger_prev;
    // data_log_id text to the database in use; a log is active while it has an entry.
    std::map<std::string, std::string> _data_log_resolved_paths;

private:
    struct FileSwitch;
    // One line naming the database when the project's folder could not be written and it is kept
    // in the fallback folder instead.
    void _tell_kept_elsewhere(Logger& area, const std::string& heading, const std::string& path) const;
    // Moves one record to the file its Database File Tag names (data logs and recipes alike).
    void _switch_db_file(const Json& record, const std::string& id, const Json& value, const FileSwitch& how);
    void _handshake_pass(const std::function<bool(const TagRoute&)>& in_pass);
    void _check_data_logging(const std::string& tag, const Json& value, bool switch_files);
    void _log_record(const Json& log, const std::string& path);
    void _post_cell_op(const Json& log, const char* op, const char* ack_key);
    // Rows and recipe saves of rising triggers held back while a pass of values runs.
    struct HeldRow {
        std::string id;
        bool recipe = false;
    };
    int _row_holds = 0;
    std::vector<HeldRow> _held_rows;
    void _save_recipe_from_trigger(const Json& recipe, const std::string& path);

    DataServicesHost& _host;
    // The file name each record's Database File Tag last asked for, by record id: a value resent
    // by a polled driver returns before any file is touched.
    std::unordered_map<std::string, std::string> _data_log_db_file_last;
    std::unordered_map<std::string, std::string> _recipe_db_file_last;
};

}  // namespace velquor
