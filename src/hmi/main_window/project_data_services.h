#pragma once
// The project's data services and their managers: the data logs and recipes a PLC drives through
// tags (RuntimeDataServices, with the viewers and recipe editors they open), the data transfers,
// SQL cell and row access with the SQL client service that follows the open project, and the
// reports exported when their trigger tag rises. Their triggers fire in Edit mode too (the
// simulator and the soft PLC feed them), so their state lives here for the window's lifetime;
// Run entry and a project change reset it. The rules live in the runtime classes; this object
// hands them the project's lists and the window's tag paths. GUI thread only: the SQL client's
// answers are polled from here, never delivered from its threads.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include <QObject>
#include <QPointer>

#include "core/json.h"
#include "hmi/main_window/studio_shell.h"
#include "session/data/run_side_files.h"
#include "session/data/data_services.h"
#include "session/data/data_transfers.h"
#include "session/data/sql_cell_jobs.h"

class QTimer;

namespace velquor {

class CanvasScreens;
class DataLogViewerDialog;
class DeviceIOManager;
class EditorHookSource;
class OpenProject;
class RunModeState;
class RunPopups;
class RunStores;
class TagIO;
struct ProjectState;
class RecipeEditorDialog;
class RecipeWidget;

class ProjectDataServices : public QObject {
public:
    ProjectDataServices(OpenProject& open, StudioShell& shell, CanvasScreens& screens, RunModeState& run_mode, TagIO& tag_io,
                        EditorHookSource& hooks, DeviceIOManager& device_io, RunPopups& popups, RunStores& stores);
    ~ProjectDataServices() override;

    // Makes the services, registers their consumers with the tag router and enables their menu
    // entries (once, from the window's tag I/O set-up).
    void init();

    // ---- Data logs and recipes ------------------------------------------------------------------
    // Data-log and recipe triggers, Database File Tags, acknowledge tags; the state they keep
    // (trigger maps, the data logs' open files) lives in the service.
    std::unique_ptr<DataServicesHost> services_host;
    std::unique_ptr<RuntimeDataServices> services;
    // By the text of the record's id; an entry goes when its window finishes.
    std::map<std::string, QPointer<DataLogViewerDialog>> open_data_log_viewers;
    std::map<std::string, QPointer<RecipeEditorDialog>> open_recipe_editors;
    // Run-mode recipe database paths by the text of a profile's "recipe_id"; filled when Run
    // mode opens the databases. The recipe panels read it in place.
    std::map<std::string, std::string> recipe_resolved_paths;
    // The project's side databases: beside the project file, else in the fallback folder. Empty:
    // the per-machine data folder's "Data" folder (a seam for tests).
    std::filesystem::path side_file_fallback_dir;
    // The project's side files: its path and the fallback folder.
    SideFiles side_files() const;
    std::string side_file_path(std::string_view suffix) const;
    // The same name in the fallback folder, whatever the project's folder allows; empty while
    // the project was never saved.
    std::string side_fallback_path(std::string_view suffix) const;
    std::string combo_items_db_path() const;
    std::filesystem::path writable_db_dir(const std::filesystem::path& folder) const;
    void update_recipe_widget_status(const std::string& profile_name, const std::string& text);
    void for_recipe_widgets_showing(const std::string& profile_name, const std::function<void(RecipeWidget&)>& act);
    // `modal`: the viewer opens over a modal window (the Data Logging manager), which would
    // otherwise hold it behind itself, unusable.
    void open_data_log_viewer_for(const Json& log, bool modal = false);
    // The manager's View Data...: the viewer, on the rows an earlier Run logged when the log is
    // not open now; else a box over `over` saying why there is nothing to show.
    void view_data_log(const Json& log, QWidget* over);
    void open_recipe_editor_for(const Json& recipe, bool read_only = false);
    void configure_recipe(Json& recipe);
    // Run exit, project load and new: every data-log viewer and recipe editor closes.
    void close_data_windows();
    void on_manage_data_logging();
    void configure_data_logging(Json& dl_data);
    void on_manage_recipe();

    // ---- Data transfers -------------------------------------------------------------------------
    // The transfers' trigger states and pair cache live in the runner.
    std::unique_ptr<DataTransfers> transfers;
    // Bumped whenever `_project.tags` is replaced or changed; keys the transfers' pair cache.
    std::uint64_t available_tags_generation = 0;
    void run_all_transfers_once();
    // Tests see when a connect has run the transfers.
    std::function<void()> run_all_transfers_once_hook;
    void on_manage_transfers();

    // ---- SQL cell and row access ----------------------------------------------------------------
    // The trigger states and pending jobs live in the runner.
    std::unique_ptr<SqlCellJobs> sql_cells;
    // Where the jobs go; null: the studio's SQL client service (a seam for tests).
    std::shared_ptr<logic::SqlClient> sql_cell_client;
    // Polls the pending jobs while there are any; a child of the window.
    QTimer* sql_cell_timer = nullptr;
    void on_manage_sql_connections();
    void on_manage_sql_cell_access();
    // The SQL client service follows the open project: its connections and the outbox beside
    // `project_path` (none: a project never saved).
    void reconfigure_sql_client(const Json& connections, const std::optional<std::string>& project_path);

    // ---- Report triggers and export -------------------------------------------------------------
    Json report_trigger_prev = Json::object();
    void check_report_triggers(const std::string& tag_name, const Json& value);
    void export_report(const Json& report);
    // The PDF in the project's folder; empty while the project has never been saved.
    std::string resolve_report_pdf_path(const Json& report) const;
    void on_manage_reports();

private:
    void init_transfers();
    void init_sql_cells();
    void init_reports();

    OpenProject& _open;
    ProjectState& _project;
    StudioShell& _shell;
    CanvasScreens& _screens;
    RunModeState& _run_mode;
    TagIO& _tag_io;
    EditorHookSource& _hooks;
    DeviceIOManager& _device_io;
    RunPopups& _popups;
    RunStores& _stores;
};

}  // namespace velquor
