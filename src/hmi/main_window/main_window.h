#pragma once
// The studio's main window: the shell around the canvas (panes, menus, toolbars, status bar,
// editing keys), the screens, masters and popup design on it, and the wiring between them and the
// objects it owns: the open project (`_project`), the Run session (`_run`, only while running),
// the item windows (`_items`), the Run-mode stores (`_stores`), the project-wide tag references
// (`_refs`), the tag servers, the label printing, the device watchdog, the builds and the power
// menu. Panels find what the window offers them through the hosts it registers on itself
// (window_hosts.h). GUI thread only; what other threads may read is published in `PublishedState`.
//
// Its own methods are spread over files named after their areas: main_window.cpp (construction
// and state), main_window_layout.cpp (panes and menus), main_window_toolbar.cpp (toolbar rows and
// status bar), main_window_editing.cpp (signal wiring, editing commands and keys) and
// main_window_screens.cpp (the screens and the palette, screen bar and project tree around them).
//
// Menu entries whose feature belongs to a part of the studio that is not built yet exist with
// their text, shortcut and tooltip but stay disabled and unconnected until that part lands.
#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <stdexcept>
#include <thread>
#include <string>
#include <tuple>
#include <unordered_map>
#include <utility>
#include <vector>

#include <QIcon>
#include <QMainWindow>
#include <QMetaType>
#include <QPointer>
#include <QStringList>
#include <QStyle>

#include "core/json.h"
#include "hmi/canvas/canvas_undo.h"
#include "comms/link_recovery.h"
#include "hmi/tags/editor_hooks.h"
#include "logic/st/logic_engine.h"
#include "logic/model/tag_cross_reference.h"
#include "hmi/logic_ui/logic_editor_common.h"
#include "hmi/main_window/item_windows.h"
#include "hmi/main_window/build_jobs.h"
#include "hmi/main_window/label_printing.h"
#include "hmi/main_window/device_watchdog.h"
#include "hmi/main_window/power_actions.h"
#include "hmi/main_window/project_references.h"
#include "hmi/main_window/shell_controls.h"
#include "hmi/main_window/tag_servers.h"
#include "hmi/run_mode/login_throttle.h"
#include "hmi/run_mode/run_prompter.h"
#include "hmi/run_mode/run_session.h"
#include "hmi/run_mode/run_stores.h"
#include "hmi/main_window/project_panel_hosts.h"
#include "hmi/project/project_document.h"
#include "hmi/runtime/data_services.h"
#include "hmi/runtime/data_transfers.h"
#include "hmi/runtime/camera_keep_running.h"
#include "hmi/runtime/sql_cell_jobs.h"
#include "hmi/runtime/twin_services.h"
#include "hmi/twins/twin_host.h"
#include "hmi/runtime/widget_services.h"
#include "hmi/tags/sim_io_devices.h"
#include "hmi/tags/tag_router.h"
#include "hmi/tools/hub_windows.h"
#include "hmi/tools/window_registry.h"
#include "hmi/widgets/chart_common.h"
#include "hmi/widgets/panel_hosts.h"

class QDialog;
class QScrollArea;
class QSplitter;
class QTabWidget;
class QTimer;

namespace velquor {

class AutoAlarmDialog;
class DeviceIODialog;

class BaseDriver;
class Canvas;
class DriverRegistry;
class DeviceIOManager;
class DataLogViewerDialog;
class DialogManagerDialog;
class DialogPopup;
struct DialogValueTarget;
class GridDialog;
class MasterManagerDialog;
class HMIWidget;
class Palette;
class ProjectExplorerPanel;
class RecipeEditorDialog;
class RecipeWidget;
class ScreenBar;
class TagBrowserPanel;
class PropertiesPanel;

// Text of a disabled entry, menu or control: the studio's text colour dimmed halfway to its
// window colour. The application palette and the menus' style sheets use it alike.
inline constexpr const char* C_DISABLED_FG = "#98a2b6";

// The application icon: "velquor.ico" beside the executable in a distributed build, in the
// "branding" folder of the source tree otherwise. Not tested for existence.
std::string app_icon_path();

// The standard icon at size x size pixels, every painted pixel recoloured to `color` with its
// alpha kept (Qt's dark-stroked icons are unreadable on the dark toolbar otherwise).
QIcon _tinted_icon(QStyle* style, QStyle::StandardPixmap pixmap, const QString& color = QStringLiteral("#c8d8f0"),
                   int size = 20);

// A failed project load; what() names the cause.
class ProjectLoadError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// The round power button at the bottom right in Run mode. A press calls the stored callable
// (nothing while none is set).
class ShutdownMenuButton : public QWidget {
    Q_OBJECT
public:
    explicit ShutdownMenuButton(std::function<void()> on_clicked, QWidget* parent = nullptr);
    void set_on_clicked(std::function<void()> on_clicked) { _on_clicked = std::move(on_clicked); }

protected:
    void mousePressEvent(QMouseEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

private:
    std::function<void()> _on_clicked;
};

// What threads other than the GUI thread may read of the window (the label engine's and the
// tag servers' threads): the GUI thread publishes copies here under the mutex; readers copy out.
// The mutex is held only while copying, never across a driver or network call.
class PublishedState {
public:
    void set_tag_value(const std::string& name, const Json& value);
    void set_available_tags(const Json& tags);
    void set_label_state(const Json& state);
    void clear_tag_values();

    std::optional<Json> tag_value(const std::string& name) const;
    Json available_tags() const;
    Json label_state() const;

private:
    mutable std::mutex _mutex;
    std::unordered_map<std::string, Json> _tag_values;
    Json _available_tags = Json::array();
    Json _label_state = Json::object();
};

class MainWindow : public QMainWindow {
    Q_OBJECT
    friend class DeviceWatchdog;
    friend class LabelPrinting;
    friend class MainConnection;
    friend class ProjectReferences;
    friend class LogicScan;
    friend class ProjectDataServices;
    friend class GeneratorCommands;
    friend class ProjectFiles;
    friend class StudioCommands;
public:
    MainWindow();
    ~MainWindow() override;

    // ---- The project file's path ------------------------------------------------------------
    // The open project's path, unchanged as given; absent while untitled.
    const std::optional<std::string>& current_file() const { return _current_file_path; }
    void set_current_file(const std::string& path);
    void set_current_file(std::nullopt_t);
    // The Simulate I/O Devices choice, never in runtime mode.
    bool _sim_devices() const { return _sim_devices_pref && !_runtime_mode; }

    // Reads the project file and, once every value of it is built, takes the open project down
    // and installs the new one. Throws ProjectLoadError when the file cannot be read, is not
    // JSON or is not a project document; the open project is then untouched.
    void _load_project(const std::string& path);
    // Absent, or the warning for a file saved in a newer project format (set by _load_project).
    std::optional<std::string> _format_compat_warning;

    bool run_mode_active() const { return _run_mode_active; }

    // ---- Cross-thread values ------------------------------------------------------------------
    // GUI thread: the tag-value cache entry, published for other threads at once.
    void _set_cached_tag_value(const std::string& name, const Json& value);
    // GUI thread: publishes the current `_project.tags` (after any change to the list).
    void _publish_available_tags();
    // GUI thread: publishes the label print state.
    void _publish_label_state(const Json& state);
    // Any thread.
    const PublishedState& published() const { return _published; }

    // ---- Editing commands ---------------------------------------------------------------------
    void _copy_selected();
    void _paste_widget();
    // The canvas's undo rebuilds its widgets: their write signals are connected again.
    void _undo();
    void _on_delete();
    void _flush_undo_debounce();
    void _mark_unsaved();
    // True when there are no unsaved changes, or the user agreed to drop them.
    bool _confirm_discard();

    // ---- Tag list editor (main_window_tags.cpp) -------------------------------------------------
    // Hands the tag panel the project's tag list and installs its hooks; called once by _build_ui.
    void _install_tag_panel();
    // After the project's tag list was replaced as a whole (new project, open, imports, generated
    // tags): the panel shows it again and it is published.
    void _reload_tag_panel();
    // The panel's changes to the list arrive at `_on_tag_list_changed` (tag I/O routing).
    // The callables editors and generators get instead of the window; the tag operations forward
    // to the panel, so they act on whatever project is open when they are called.
    EditorHooks _editor_hooks();
    // The tag dock, `_tag_browser_panel`, as the panel it is.
    TagBrowserPanel* _tag_panel() const;

    // ---- Project-wide tag references (project_references*.cpp) ----------------------------------
    ProjectReferences _refs{*this};
    // ---- The live canvas around those rewrites and jumps (main_window_live_canvas.cpp) ---------
    // Writes the live canvas (screen, popup, report or master being edited) into its record.
    void _sync_live_canvas_to_project();
    // Shows the rewritten record of what the canvas holds.
    void _reload_live_canvas();
    void _jump_to_screen_widget(const Json& screen_id, const Json& widget_id);
    void _jump_to_dialog_widget(const Json& dialog_id, const Json& widget_id);
    void _jump_to_master_widget(const Json& master_id, const Json& widget_id);
    // Selects the canvas's widget of that id as a click would; nothing for an empty or unknown id.
    void _select_canvas_widget(const Json& widget_id);

    // ---- Members: the Run session -----------------------------------------------------------------
    // Exists exactly from Run entry (after the login) until Run mode is left.
    std::unique_ptr<RunSession> _run;
    // Makes the session and connects its timers to their handlers (from Run entry; tests call it
    // to run a handler without the rest of the entry).
    void _begin_run_session();
    // Stops its timers and lets it go; the window has no session from then on.
    void _end_run_session();

    // ---- Members: the open project ----------------------------------------------------------------
    // Every section the document stores, held once. A load installs a whole new state in its
    // place; editors keep references to its members, which stay where they are.
    ProjectState _project;
    std::optional<std::string> _current_file_path;

    // ---- Members: main PLC connection and Data Exchange devices -------------------------------
    std::shared_ptr<BaseDriver> _driver;
    std::unique_ptr<DeviceIOManager> _device_io;
    // Tag servers.
    Json _opcua_exposed_tag_set = Json::array();
    // SQL Server exchange.
    QTimer* _sql_cell_timer = nullptr;
    // What the main canvas holds, in one object: the screen shown (its index, and the id its
    // screen layer is bound to), the master its master layer holds, and the master or popup being
    // designed on it. Master edit and popup design are never on together. The members after it
    // are the names the rest of the window uses for its fields.
    struct CanvasContent {
        int current_screen = 0;          // index into the screen list; -1 only inside a delete
        Json canvas_screen_id = 1;       // screen_id the screen layer holds; null while loading or designing a popup
        Json live_master_id;             // master_id the master layer holds; null for none
        Json editing_master_id;          // non-null exactly while master edit is on
        Json editing_dialog_id;          // non-null exactly while a popup or report is designed
        std::string editing_popup_kind = "dialog";  // "report" only while a report is designed
        bool master_edit() const { return !editing_master_id.is_null(); }
        bool popup_design() const { return !editing_dialog_id.is_null(); }
        // Debug builds: stops the program when the fields contradict each other or the list.
        void check(const Json& screens) const;
    };
    CanvasContent _content;
    int& _current_screen = _content.current_screen;
    Json& _canvas_screen_id = _content.canvas_screen_id;
    Json& _live_master_id = _content.live_master_id;
    Json& _editing_master_id = _content.editing_master_id;
    // Every widget record of the project, built by its first user; null: rebuilt on next use.
    std::optional<Json> _all_widget_dicts_cache;
    // Run-mode recipe database paths by the text of a profile's "recipe_id"; filled when Run
    // mode opens the databases.
    std::map<std::string, std::string> _recipe_resolved_paths;
    Json _report_trigger_prev = Json::object();
    // Retained values.
    Json _internal_dirty = Json::array();
    QTimer* _internal_flush_timer = nullptr;
    // The Run-mode chart and twin stores, kept from one Run session to the next Edit mode.
    RunStores _stores;
    // What the panels ask of the open project, registered for them with the stores and the twins.
    ProjectPanelHosts _panel_hosts{_project, _current_file_path, _recipe_resolved_paths};
    // System data.
    double _sys_max_scan_ms = 0.0;
    Json _sys_prev_values = Json::object();
    QTimer* _system_data_timer = nullptr;
    // Devices and simulation.
    bool _sim_devices_pref = false;
    bool _device_connect_all_in_progress = false;
    // Editing and the tag-value cache.
    QTimer* _undo_debounce = nullptr;
    // GUI-thread tag-value cache; other threads read its published copy.
    std::unordered_map<std::string, Json> _tag_value_cache;
    bool _unsaved = false;
    // The window acts as a deployed runtime (opens into Run mode, never autosaves).
    bool _runtime_mode = false;

    // ---- Logic Editor (main_window_logic.cpp) ---------------------------------------------------
    // Connects the Tools menu's Logic Editor command (once, from _wire_signals).
    void _wire_logic_editor();
    // Raises the open Logic Editor, or opens one over the project's logic lists.
    void _on_manage_logic();
    // Closes an open Logic Editor (its read-back runs) and forgets it: before a project is loaded,
    // a blank project is started or Run mode is left.
    void _close_logic_editor();
    QPointer<QDialog> _logic_editor_dlg;

    // ---- Hooks and item windows (main_window_hooks.cpp, main_window_managers.cpp) -----------------
    // Who receives which hooks.
    enum class HookReceiver {
        LogicEditor, SequenceEditor, SequenceView, LadderEditor, LadderView, LadderManager, RoutineView,
        TagPicker  // the data logging and recipe dialogs: tag_source only
    };
    WindowHooks _window_hooks(HookReceiver receiver);
    // The editors, designers, live views and diagnosis windows of the project's items.
    ItemWindows _items{*this};
    void _on_manage_data_logging();
    void _configure_data_logging(Json& dl_data);
    void _on_manage_recipe();
    // Connects the item windows' commands, each once its window can be made (once, from the
    // constructor).
    void _wire_item_window_commands();

    // ---- Members: panes (built by _build_ui) ----------------------------------------------------
    QSplitter* _main_splitter = nullptr;
    QWidget* _left_dock = nullptr;
    QTabWidget* _left_tabs = nullptr;
    Palette* _palette = nullptr;
    QWidget* _tag_browser_panel = nullptr;
    ProjectExplorerPanel* _project_explorer = nullptr;
    ScreenBar* _screen_bar = nullptr;
    QScrollArea* _scroll = nullptr;
    Canvas* _canvas = nullptr;
    QWidget* _right_dock = nullptr;
    QSplitter* _right_splitter = nullptr;
    QWidget* _props = nullptr;
    QWidget* _ai_panel = nullptr;

    // ---- Screens and the shell panels (main_window_screens.cpp) --------------------------------
    // A store into a record whose id differs from `_canvas_screen_id` is refused.
    // Pushes the window's lists into the palette, the screen bar and the project tree (after a
    // project is installed or a list changed).
    void _refresh_shell_panels();
    void _refresh_project_explorer();
    // Connects the three panels to the window (once, from _wire_signals).
    void _wire_shell_panels();
    // Writes the canvas's screen layer into the current screen's record (refused when the bound
    // id and the record's disagree).
    void _save_current_screen();
    // Shows screen idx; an index that is current or out of range is ignored.
    void _switch_screen(int idx);
    // Loads the current screen's record (and its master) into the canvas.
    void _load_screen();
    // Loads a screen record into the canvas and binds the canvas to screen_id; a record that cannot
    // be loaded leaves an empty canvas bound to no screen, so nothing is stored over the record.
    void _load_screen_record(const Json& data, const Json& screen_id);
    // Asked before a screen of more widgets than the canvas builds without a word; a runtime
    // never waits on a box and loads it.
    bool _confirm_large_screen(std::size_t widgets);
    void _add_screen();
    void _delete_screen(int idx);
    void _rename_screen(int idx, const QString& name);
    // Empties the master layer and loads that master's widgets (none for null or a missing
    // master); `_live_master_id` becomes the id.
    void _load_master_layer(const Json& master_id);
    // The first master template with this id, or nullptr.
    Json* _find_master(const Json& master_id);
    // The current screen's master_id when it names an existing master; null otherwise.
    Json _current_screen_master_id();
    // A screen id asked for by the Screen Navigation Tag (a poll or a write). A request that
    // Run-mode rights refuse is remembered, and the same id asked again shows no second box
    // until another id is asked or a switch succeeds: a PLC holding the tag would otherwise
    // stack one box per poll.
    void _navigate_from_tag(std::int64_t screen_id);
    std::optional<std::int64_t> _nav_denied_id;
    std::optional<std::int64_t> _nav_request;
    // Run mode: writes the shown screen's id to the Screen Navigation Tag unless it holds it.
    void _sync_screen_nav_tag(const Json& screen_id);

    // ---- Master templates (main_window_masters.cpp) ----------------------------------------------
    void _on_open_master_manager();
    void _assign_master_to_current_screen(const Json& master_id);
    void _toggle_master_edit();
    void _enter_master_edit(const Json& master_id);
    void _exit_master_edit();
    // After the manager changed the list: a layer whose master is gone is never stored into a
    // master that took its id later.
    // Leaves master edit without storing when the edited master was deleted, and reloads the
    // master layer when its master was; `deleted_ids` is emptied.
    void _drop_layers_of_deleted_masters(std::vector<Json>& deleted_ids);
    // Master edit ends; the layer goes into its master only when `store` is true.
    void _leave_master_edit(bool store);
    void _on_project_master_node_activated(qint64 master_id);

    // ---- Popup and report design, Run-mode popups (main_window_popups.cpp) ----------------------
    // While a popup or report is designed the canvas holds it instead of the current screen; the
    // screen's own undo history waits in `_screen_undo_stack` until the design ends.
    Json& _editing_dialog_id = _content.editing_dialog_id;
    std::string& _editing_popup_kind = _content.editing_popup_kind;
    std::optional<UndoStack> _screen_undo_stack;
    // Connects the menu, palette and explorer entries of popups (once, from _wire_signals).
    void _wire_popups();
    // The first record with that id in list order, or nullptr (a record without the key never matches).
    Json* _find_dialog(const Json& dialog_id);
    Json* _find_report(const Json& report_id);
    Json* _find_popup(const Json& popup_id, const std::string& kind);
    // The record being designed, or nullptr.
    Json* _edited_popup();
    static Json _dialog_canvas_data(const Json& entry, const std::string& kind);
    void _enter_dialog_edit(const Json& dialog_id, const std::string& kind = "dialog");
    void _design_dialog(const Json& dialog_data);
    void _set_dialog_edit_ui(const Json* entry);
    void _flush_dialog_edit();
    void _exit_dialog_edit();
    void _reload_edited_dialog();
    // New, Close and Open: the design state goes without storing anything.
    void _reset_dialog_edit_state();
    void _on_manage_dialogs();
    void _on_project_dialog_activated(qint64 dialog_id);
    // Runs the dialog manager modally (exec when unset; a seam for tests).
    std::function<int(DialogManagerDialog&)> _dialog_manager_runner;

    // The open window of that popup, or nullptr.
    DialogPopup* _open_dialog(std::int64_t dialog_id) const;
    void _close_all_dialogs();
    // Run mode only: opens the popups whose auto-open value the tag's new value matches and
    // closes the ones it no longer matches.
    void _check_dialog_auto_open(const std::string& tag_name, const Json& value);
    static bool _dialog_value_matches(const Json& value, const std::string& target);
    // The popups watching each auto-open tag, in list order, their values read once; rebuilt when
    // the popup list may have changed.
    struct AutoOpenRule {
        std::optional<int> dialog_id;  // none: the record's id cannot be read
        std::shared_ptr<const DialogValueTarget> target;
    };
    using AutoOpenIndex = std::unordered_map<std::string, std::vector<AutoOpenRule>>;
    std::shared_ptr<const AutoOpenIndex> _auto_open_index;
    std::size_t _auto_open_index_size = 0;
    void _invalidate_auto_open_index() { _auto_open_index.reset(); }
    // Records that were refused, each named in the log once.
    std::set<std::string> _dialog_problems_logged;

    // ---- Screen Settings and bundles (main_window_screen_settings.cpp, main_window_bundles.cpp) --
    void _on_screen_settings();
    // Runs the Screen Settings dialog modally (exec when unset; a seam for tests).
    std::function<int(QDialog&)> _screen_settings_runner;
    // Message boxes, file choosers and the name prompt of the bundle commands.
    LogicPrompts _prompts = LogicPrompts::standard();
    // The smallest id from 1 up that no screen uses (a screen without an id counts as 0).
    static std::int64_t _next_screen_id(const Json& screens);
    void _export_screen(int idx);
    void _import_screen();
    void _export_master(const Json& master_id);
    void _import_master();
    void _maybe_adopt_bundle_grid(const Json& grid_settings, const std::string& dialog_title);

    // ---- Settings screens and data logs for sequences, manual pictures, tag workbooks
    //      (main_window_auto_generation.cpp) --------------------------------------------------------
    // Connects and enables the six commands (once, from the constructor).
    void _init_auto_generation_commands();
    void _on_auto_settings_screen();
    void _on_auto_data_logging();
    void _on_export_manual_pictures();
    void _on_export_tags_to_excel();
    void _on_save_tags_excel_template();
    void _on_import_tags_from_excel();

    // ---- Generated routines: IO_Mapping, Auto Alarms, analog scaling (main_window_autogen.cpp,
    //      main_window_auto_alarms.cpp) and the Data Exchange tag requests
    //      (main_window_device_tags.cpp) ----------------------------------------------------------
    // Writes the IO_Mapping routine of `mappings` (never empty) into the first routine named
    // exactly "IO_Mapping", or creates that routine and calls it from Main; its routine_id.
    Json _upkeep_io_mapping(const Json& mappings);
    void _on_generate_io_mapping_from_excel();
    void _on_auto_analog_scale();
    // The non-modal Auto Alarms dialog, at most one; null while none is open.
    QPointer<AutoAlarmDialog> _auto_alarm_dialog;
    void _on_auto_alarms();
    void _close_auto_alarm_dialog();
    void _on_auto_alarm_dialog_accepted(AutoAlarmDialog* dlg);
    void _on_generate_tags_requested(const Json& module);
    void _on_import_tags_requested(const Json& module);
    void _on_auto_assign_tags_requested(const Json& module, const Json& mappings);
    void _apply_generated_tags(Json new_available_tags, const std::vector<std::string>& removed_names);
    // Opens the routine with this id in its editor (raised when already open).
    void _show_generated_routine(const Json& routine_id);
    // The project tree and an open Logic Editor after the routine list changed.
    void _refresh_routine_views();

    // ---- Zone grid (main_window_grid.cpp) -------------------------------------------------------
    // The project's grid settings onto the canvas (sizes at 100 %).
    void _apply_grid_settings();
    // The grid settings rebuilt from the canvas, the panel model name kept.
    void _sync_grid_settings_from_canvas();
    void _on_grid_cfg();
    // Runs the grid dialog modally (exec when unset; a seam for tests).
    std::function<int(GridDialog&)> _grid_dialog_runner;
    // Runs the master manager modally (exec when unset; a seam for tests).
    std::function<int(MasterManagerDialog&)> _master_manager_runner;

    // ---- The menu actions, toolbar rows and status bar ------------------------------------------
    ShellControls _shell;

    // ---- Tag I/O routing (main_window_tag_io.cpp) ----------------------------------------------
    // The routing decisions live in TagRouter; the window connects it to the canvas, the popups
    // and the services. Services that land later fill the hooks below; until then they are empty.
public:
    static constexpr std::string_view _INTERNAL_ROUTE = INTERNAL_ROUTE;
    // The main driver whose initial read runs (its polling waits for the read to end).
    std::shared_ptr<BaseDriver> _plc_initial_read_driver;
    // Open popup windows in opening order, at most one per dialog id; an entry goes when its
    // window finishes.
    std::vector<std::pair<std::int64_t, QPointer<DialogPopup>>> _open_dialogs;
    std::function<void(const std::string&)> _invalidate_logic_output_hook;
    std::function<void(const std::string&)> _note_internal_write_hook;
    std::function<bool(const std::string&, const Json&)> _device_reconnect_write_hook;
    std::function<void(const Json&)> _shutdown_tag_write_hook;
    std::unique_ptr<TagRouterHost> _tag_router_host;
    std::unique_ptr<TagRouter> _tag_router;

    std::optional<Json> _coerce_tag_value(const std::string& data_type, const std::string& raw) const;
    // Re-reads the OPC UA server's exposed tags from its settings.
    void _sync_opcua_exposed_tags();
    // The main canvas's widgets (screen and master layers) wired to the window's handlers, by
    // class name and by signature: write_tag(QString, velquor::Json) to _on_widget_write, a push
    // button's navigate_screen(int) and open_dialog_requested(int) to the slots
    // _switch_to_screen_by_id(int) and _open_dialog_by_id(int), and the recipe widget's requests.
    // A signal or a handler slot that does not exist yet is left out. Connecting twice wires once.
    void _connect_write_signals();
    void _disconnect_write_signals();

    // Simulated I/O devices (main_window_sim_io.cpp).
    SimulatedDeviceFeeds _sim_feeds;
    Json _device_conn_prev = Json::object();
    std::function<void()> _sync_device_connection_tags_hook;
    std::function<void()> _auto_connect_on_startup_hook;
    // The device inputs fed by the current logic, rebuilt when the routines, tags or devices changed.
    const FeedSources& _sim_device_sources();
    void _update_sim_devices_ui();

public slots:
    void _on_toggle_sim_devices(bool checked);
    void _on_tag_received(const QString& tag_name, const velquor::Json& value);
    void _on_soft_plc_tag_changed(const QString& tag_name, const QString& address);
    void _on_widget_write(const QString& tag, const velquor::Json& value);
    void _on_opcua_tag_written(const QString& tag, const velquor::Json& value);
    void _on_label_tag_written(const QString& tag, const velquor::Json& value);
    void _on_tag_list_changed();
    void _on_disconnect();

private:
    void _init_tag_io();
    // ---- End of tag I/O routing ------------------------------------------------------------------

public:
    // ---- Run-mode widget services (main_window_widget_services.cpp) ----------------------------
    // The walk, the samplers, the banners and the gates; the state they keep lives in the service.
    std::unique_ptr<WidgetServicesHost> _widget_services_host;
    std::unique_ptr<RuntimeWidgetServices> _widget_services;

private:
    // Connects the sampling timers and registers the services with the router (from _init_tag_io).
    void _init_widget_services();

public:
    // ---- Digital twins and camera keep-running (main_window_twins.cpp) ------------------------
    // The capture state, the twins' open databases and the detached cameras live in the services.
    std::unique_ptr<TwinServicesHost> _twin_services_host;
    std::unique_ptr<RuntimeTwinServices> _twin_services;
    std::unique_ptr<CameraKeepRunningService> _camera_keep_running;

private:
    // Connects the twin tick after the trend sampler and registers the camera check (from _init_tag_io).
    void _init_twin_services();

    // ---- Cameras on the window (main_window_cameras.cpp) ---------------------------------------
public slots:
    // A camera stored what an operator taught it: the project has changed, also in Run mode.
    void _on_camera_teaching_stored();

public:
    // ---- Run-mode data services (main_window_data_services.cpp) --------------------------------
    // Data-log and recipe triggers, Database File Tags, acknowledge tags; the state they keep
    // (trigger maps, the data logs' open files) lives in the service.
    std::unique_ptr<DataServicesHost> _data_services_host;
    std::unique_ptr<RuntimeDataServices> _data_services;
    // By the text of the record's id; an entry goes when its window finishes.
    std::map<std::string, QPointer<DataLogViewerDialog>> _open_data_log_viewers;
    std::map<std::string, QPointer<RecipeEditorDialog>> _open_recipe_editors;
    // The project's side files: its path and the fallback folder.
    SideFiles _side_files() const;
    std::filesystem::path _writable_db_dir(const std::filesystem::path& folder) const;
    void _update_recipe_widget_status(const std::string& profile_name, const std::string& text);
    void _for_recipe_widgets_showing(const std::string& profile_name, const std::function<void(RecipeWidget&)>& act);
    void _open_data_log_viewer_for(const Json& log);
    void _open_recipe_editor_for(const Json& recipe, bool read_only = false);
    void _configure_recipe(Json& recipe);
    // Run exit, project load and new: every data-log viewer and recipe editor closes.
    void _close_data_windows();

public slots:
    void _on_recipe_save_requested(const QString& profile_name, const QString& uid);
    void _on_recipe_load_requested(const QString& profile_name, const QString& uid);
    void _on_recipe_edit_requested(const QString& profile_name, bool read_only = false);
    void _on_io_diagnosis_write(const QString& tag_name, const velquor::Json& value);
    void _on_io_diag_watch_changed(const QStringList& tags);

private:
    void _init_data_services();

public:
    // ---- Data transfers (main_window_data_transfers.cpp) ---------------------------------------
    // The transfers' trigger states and pair cache live in the runner.
    std::unique_ptr<DataTransfers> _data_transfer_runner;
    // Bumped whenever `_project.tags` is replaced or changed; keys the transfers' pair cache.
    std::uint64_t _available_tags_generation = 0;
    void _on_manage_data_transfers();

private:
    void _init_data_transfers();

public:
    // ---- SQL cell and row access (main_window_sql_cells.cpp) -----------------------------------
    // The trigger states and pending jobs live in the runner.
    std::unique_ptr<SqlCellJobs> _sql_cells;
    // Where the jobs go; null: the studio's SQL client service (a seam for tests).
    std::shared_ptr<logic::SqlClient> _sql_cell_client;
    void _on_manage_sql_connections();
    void _on_manage_sql_cell_access();

private:
    void _init_sql_cells();

public:
    // ---- Report triggers and export (main_window_reports.cpp) ----------------------------------
    void _check_report_triggers(const std::string& tag_name, const Json& value);
    void _export_report(const Json& report);
    // The PDF in the project's folder; empty while the project has never been saved.
    std::string _resolve_report_pdf_path(const Json& report) const;
    void _on_manage_reports();

private:
    void _init_reports();

public:
    // ---- Run mode and the logic scan (main_window_run*.cpp, main_window_logic_tick.cpp) --------
    static constexpr int _XY_CHART_TICK_MS = 100;
    static constexpr int _DEVICE_IO_WATCHDOG_MS = 3000;
    static constexpr double _STARTUP_DEVICE_WAIT_S = 15.0;
    std::unique_ptr<logic::LogicEngine> _logic_engine;
    // Raised by the connect-all worker itself, read by every logic tick.
    std::atomic<bool> _device_initial_read_in_progress{false};
    // Message boxes and the login of Run entry go through this, so tests answer them.
    std::unique_ptr<RunPrompter> _run_prompter;
    // Seconds on a monotonic clock (a seam for tests of the STARTUP wait).
    std::function<double()> _monotonic_clock;
    double _monotonic_now() const;
    // Counts Run sessions; a connect pass remembers the one it started in.
    std::uint64_t _run_session = 0;

    bool _is_run_mode() const;
    std::optional<int> _resolve_authorized_screen() const;
    void _on_fullscreen(bool checked);
    void _perform_escape_exit();
    // Carries out one connection request of the main PLC; true when a driver connected.
    bool _do_connect(const std::string& driver_type, Json settings);
    void _auto_connect_on_startup();
    void _set_comms_ui_connected(bool connected);

    void _on_logic_tick();
    void _logic_tick_once();
    // The last failure a tick ended with, so a fault repeating every scan is logged once.
    std::string _logic_tick_failure;
    void _log_logic_scan_faults(const std::vector<std::string>& faults);
    // Engine scope, last scan time and errors; the bound tags' cached values when the engine is off.
    // for_display: block instances as their display text, for the tables that only show values.
    std::tuple<Json, double, Json> _current_logic_snapshot(bool for_display = false);
    Json _live_tag_snapshot() const;
    void _run_logic_system_routine(const std::string& label,
                                   const std::function<std::vector<std::string>(const logic::TagReader&, const logic::TagWriter&)>& run);
    void _run_logic_shutdown_routine();
    Json _logic_read_tag(const std::string& tag);
    // "Tag=value (destination)", as the STARTUP and SHUTDOWN log lines list writes.
    std::string _system_routine_write_record(const std::string& tag, const Json& value);

    void _seed_main_initial_values();

    // System Data (main_window_run_system.cpp). The clocks are seams for tests.
    std::function<std::int64_t()> _system_clock_ms;
    std::function<double()> _system_wall_s;
    void _on_system_data_tick();
    void _push_system_tags();
    void _push_cached_tag_values(Canvas* canvas = nullptr);
    bool _any_device_disconnected() const;

    // Start values and retention (main_window_run_retention.cpp).
    std::set<std::string> _soft_plc_retained_tags;
    // Empty: the per-machine data folder's "Data" folder (a seam for tests).
    std::filesystem::path _side_file_fallback_dir;
    std::string _side_file_path(std::string_view suffix) const;
    std::string _soft_plc_retention_db_path() const;
    std::string _internal_retention_db_path() const;
    std::string _combo_items_db_path() const;

    // The SQL client service follows the open project (main_window_sql_client.cpp): its
    // connections and the outbox beside `project_path` (none: a project never saved).
    void _reconfigure_sql_client(const Json& connections, const std::optional<std::string>& project_path);
    Json _internal_tag_default(const std::string& data_type) const;
    void _seed_tag_initial_values();
    void _load_internal_tags();
    void _note_internal_write(const std::string& name);
    void _flush_internal_retention();
    void _flush_soft_plc_retention();
    void _enable_soft_plc_retention();

    // The power button's menu and the device shutdown (power_actions.cpp).
    PowerActions _power{*this};
    // The user badge sits 10 px from the top-right corner; the comms overlay to its left.
    void _reposition_user_badge();
    void _reposition_comms_overlay();
    void _on_device_connect_all_done(std::uint64_t session,
                                     const std::vector<std::pair<std::string, std::string>>& errors);

private:
    void _init_run_mode();
    void _enter_run_mode();
    void _leave_run_mode();
    void _apply_run_view(bool run);
    void _set_mode_label(bool run);
    // Last member of the block: joined before the device manager it uses goes away.
    std::jthread _connect_all_worker;
    // ---- End of Run mode ---------------------------------------------------------------------------

public:
    // ---- Run-mode login (main_window_login.cpp) --------------------------------------------------
    // Failed logins of the Run session, shared by the entry's and the badge's dialogs; reset on entry.
    LoginThrottle _login_throttle;
    // The badge: another operator logs in without leaving Run mode.
    void _on_switch_user_clicked();
    // ---- End of Run-mode login -------------------------------------------------------------------
    // ---- User Management (main_window_users.cpp) ------------------------------------------------
    // Connects Project > User Management… (once, from _wire_signals).
    void _wire_users();
    // The users and groups dialog over the live security map; an edit marks the project unsaved
    // and refreshes the properties panel, whose authorization rows list the groups.
    void _on_manage_users();
    // ---- End of User Management ------------------------------------------------------------------
    // ---- Tag servers (tag_servers.cpp) -----------------------------------------------------------
    TagServers _tag_servers{*this};

    // ---- Data Exchange dialog (main_window_device_io.cpp) -------------------------------------
    // At most one, non-modal; it edits a copy of `_project.device_io_modules` until its Save.
    QPointer<DeviceIODialog> _device_io_dialog;
    void _open_device_io_dialog();
    void _on_device_io_modules_saved(const Json& modules);
    // Closes an open dialog as Cancel does (its edits dropped) and forgets it.
    void _close_device_io_dialog();

private:
    void _init_device_io_dialog();
    // ---- End of tag servers ------------------------------------------------------------------------

public:
    // ---- Main PLC connection and initial reads (main_window_run_connect.cpp,
    // main_window_run_initial_read.cpp) -----------------------------------------------------------
    // Builds the main drivers (the process-wide registry when null; a seam for tests).
    const DriverRegistry* _driver_registry = nullptr;
    // Tests see when a connect settles its services (after the services themselves ran).
    std::function<void(bool main_driver)> _push_data_log_handshake_tags_hook;
    std::function<void()> _run_all_data_transfers_once_hook;
    void _on_connect();
    // The toolbar's connect button: disconnects while a main driver exists, else opens Connect.
    void _on_connect_btn();
    void _on_toggle_sim_mode(bool checked);
    void _connect_simulation_mode();
    void _connect_programmed_plc();
    void _set_sim_toggle_ui(bool is_sim);
    // Adds the UDT types whose names are new (case-insensitive); the names added.
    std::vector<std::string> _register_udt_defs(const Json& defs);
    // Adds or replaces tags by name; tags absent from `new_tags` are kept.
    void _merge_available_tags(const Json& new_tags);
    void _push_data_log_handshake_tags(bool main_driver);
    void _run_all_data_transfers_once();
    // Tag name to the address read for it, for the main PLC (no device) or one device, in tag
    // list order, each name once; a bit tag maps to its source word's address.
    using ReadTargets = std::vector<std::pair<std::string, std::string>>;
    ReadTargets _initial_read_targets(const std::optional<std::string>& device_id) const;
    // Any thread: the targets' addresses, each once, in first-seen order.
    static std::vector<std::string> _distinct_addresses(const ReadTargets& targets);
    // Any thread: tag name to the value read at its address, for the addresses `read` holds.
    static Json _initial_values_from_read(const ReadTargets& targets, const Json& read);
    void _start_plc_initial_read();
    void _apply_initial_tag_values(const Json& values);

public slots:
    void _on_driver_connection_changed(bool connected);
    void _on_plc_initial_read_finished(std::shared_ptr<velquor::BaseDriver> driver, const velquor::Json& values);

private:
    void _init_main_plc_connection();
    // A warning box of a connect; held while the start-up connect runs (see _auto_connect_on_startup).
    void _connect_warning(const std::string& title, const std::string& text);
    std::optional<std::vector<std::pair<std::string, std::string>>> _held_connect_boxes;
    // The main PLC, then the device pass.
    void _auto_connect_steps();
    // Initial-read threads of the main PLC; each holds its own reference to its driver.
    struct InitialReadThread {
        std::shared_ptr<std::atomic<bool>> done;
        std::jthread thread;
        std::weak_ptr<BaseDriver> driver;  // to cut its read short when the window goes
    };
    std::vector<InitialReadThread> _plc_initial_read_threads;
    // The window is going: the drivers' blocking I/O is cut short from this thread, then the
    // initial-read, connect-all and reconnect threads are joined, which no longer waits for a
    // device's answer or timeout.
    void _end_worker_threads();
    // Driver threads reach the window through the gate; it closes when the window goes, so a
    // report from a driver that outlives the window finds no window instead of a dangling one.
    struct ThreadGate {
        std::mutex mutex;
        MainWindow* window = nullptr;
    };
    struct ThreadGateOwner {
        std::shared_ptr<ThreadGate> gate = std::make_shared<ThreadGate>();
        ~ThreadGateOwner() {
            std::lock_guard lock(gate->mutex);
            gate->window = nullptr;
        }
    };
    ThreadGateOwner _thread_gate;

public:
    // ---- Main PLC reconnect (main_window_plc_reconnect.cpp) ------------------------------------
    // In Run mode a polled main PLC whose link is down (lost, or not up at Run entry) is
    // reconnected in place by a worker thread of the Run session; the window re-reads it and
    // resumes polling.
    // Workers told to stop (by a new connect or the session's end) that may still be inside a
    // connect; joined when the window goes.
    std::vector<std::unique_ptr<LinkReconnector>> _retired_plc_reconnects;
    // The current main driver's type and connect settings.
    std::string _main_plc_type;
    Json _main_plc_settings = Json::object();
    // The driver whose first connect (Run entry) is running on the worker.
    std::shared_ptr<BaseDriver> _main_plc_connecting;
    // Set by the Run-entry connect: a polled PLC then connects off the GUI thread.
    bool _connect_in_background = false;
    void _start_main_plc_reconnect(const std::shared_ptr<BaseDriver>& driver);
    void _stop_main_plc_reconnect();
    // GUI thread: one attempt of the worker; one that opened the link re-reads the PLC.
    void _on_main_plc_attempt(const std::shared_ptr<BaseDriver>& driver, bool ok, const std::string& error);
    // The main driver's link is up, or it is being connected.
    void _set_comms_ui_connecting();
    // The status-callback wiring of a polled main driver (reports only while it is `_driver`).
    void _watch_main_driver(const std::shared_ptr<BaseDriver>& driver);
    // A failed connect: a box, or in an unattended runtime the status bar and the log.
    void _report_connect_failure(const std::string& text);
    // ---- End of main PLC reconnect -------------------------------------------------------------
    // ---- End of main PLC connection ----------------------------------------------------------------

public:
    // ---- The devices' computed tags and the device watchdog (device_watchdog.cpp) ---------------
    // After `_device_io`: its reconnect thread is joined before the device manager goes.
    DeviceWatchdog _devices{*this};
    // Project tags, then the device tags: what every tag picker offers (main_window_tags.cpp).
    Json _all_browsable_tags() const;
    Json _device_connection_tags() const;

public:
    // ---- Properties panel (main_window_properties.cpp) ------------------------------------------
    // The panel in `_props`.
    PropertiesPanel* _properties_panel() const;
    // Makes the panel with its sources and the canvas, for the right-hand column.
    PropertiesPanel* _build_properties_panel();
    // Selection to the panel, and the panel's edits to the unsaved mark and the undo timer.
    void _wire_properties_panel();
    // A capture of the colour dialog's swatches: kept and saved per user when it differs.
    void _on_custom_colors_changed(const Json& colors);

signals:
    // Work done on other threads comes back to the GUI thread only through these; every
    // connection of them has the window as its context, so delivery from a worker is queued.
    void _tag_value_received(const QString& tag_name, const velquor::Json& value);
    void _soft_plc_tag_changed(const QString& tag_name, const QString& address);
    void _opcua_write_received(const QString& tag_name, const velquor::Json& value);
    void _label_tag_write_requested(const QString& tag_name, const velquor::Json& value);
    void _label_tag_subscribe_requested(const QStringList& names);
    void _label_project_assign_requested(const velquor::Json& payload);
    void _driver_connection_changed(bool connected);
    void _device_reconnect_finished(const velquor::Json& reconnected);
    void _device_connect_all_finished(const velquor::Json& errors);
    void _plc_initial_read_finished(std::shared_ptr<velquor::BaseDriver> driver, const velquor::Json& values);
    void _device_initial_values_ready(const velquor::Json& values);
    void _ai_usage_changed();

public slots:
    // The first screen with this id; nothing when none has it.
    void _switch_to_screen_by_id(int screen_id);
    // Opens (or raises) the popup window of that dialog id over the screens.
    void _open_dialog_by_id(int dialog_id);
    void _on_toggle_edit(bool checked);
    // The arrow-key nudge; the canvas finds it through the meta-object.
    void _nudge_selected(int key, bool big_step);
    void _on_widget_selected(velquor::HMIWidget* widget);
    void _on_zone_hovered(const QString& label);
    void _on_properties_changed();
    void _on_connect_pipe_toggled(bool checked);

    // ---- Build Runtime and Build Development Tool (build_jobs.cpp) ---------------------------
public:
    BuildJobs _builds{*this};

    // ---- Project lifecycle (main_window_project.cpp) ----------------------------------------
public:
    // The folder of HELP.md, "docs" and "Projects": the source tree in a developer build, the
    // program's folder in a distributed one.
    std::filesystem::path _root_dir;
    // Picks the panel model of a new project (the model manager in picker mode); nothing gives the
    // default grid.
    std::function<std::optional<Json>()> _panel_model_picker;
    // The picker itself; a store that cannot be opened is logged and picks nothing.
    std::optional<Json> _pick_panel_model();

    // Writes the project to `path` (through a temporary file renamed over it); throws on failure.
    void _save_project(const std::string& path);
    void _on_save();
    void _on_save_as();
    void _on_new();
    void _on_close_project();
    void _reset_to_blank_project(const Json* chosen_model);
    // Every failure ends in a message box.
    void _open_project_path(const std::string& path);
    void _on_open();
    void _on_open_recent(const std::string& path);
    void _rebuild_recent_menu();
    std::filesystem::path _projects_dir();
    std::filesystem::path _browse_start_dir();
    // Shows the open project's folder, else the projects folder, in the desktop's file manager.
    void _on_open_projects_folder();
    void _sync_spinners();
    // Brings the views of the project up to date after a project was installed.
    void _refresh_project_views();
    void _autosave_on_close();
    // The right dock: properties above the AI assistant, 45 to 55 when both show.
    void _sync_right_splitter();
    void _on_toggle_ai_panel(bool checked);
    // AI service access (main_window_ai.cpp): the assistant's View entry, and the AI cost button
    // that follows the ledger.
    void _wire_ai_panel();
    void _wire_ai_cost_display();
    void _update_ai_cost_label();
    void _show_ai_cost_runs();
    void _end_ai_usage_notice();
    // The ledger's listener reaches the window through this; cleared when the window goes.
    std::shared_ptr<struct AiUsageNotice> _ai_usage_notice;
    std::filesystem::path _help_file_path() const;
    void _on_show_help();
    void _on_open_user_manual();
    void _on_open_demo_project();
    void _on_show_about();
    void _on_create_runtime();
    // ---- Deploy to a panel (main_window_deploy.cpp) ---------------------------------------------
    void _wire_deploy();
    // The Linux/Pi runtime folder: dist/ of the source tree in a developer build, beside the
    // program in a distributed one.
    std::filesystem::path _linux_runtime_dir() const;
    void _on_deploy_device();
    // ---- PLC tool exports (main_window_exports.cpp) --------------------------------------------
    void _wire_plc_exports();
    void _on_export_studio5000();
    // Saves when needed; the saved project file, or nothing when the project stays unsaved.
    std::optional<std::filesystem::path> _saved_project_file();
    void _on_export_tia_portal();
    // Starts the label printing program as a process of its own; the studio keeps no handle.
    void _on_launch_vornel();
    std::filesystem::path _vornel_program() const;

    // ---- Label print set-up, its watch and the label tag bridge (label_printing*.cpp) ----------
    LabelPrinting _labels{*this};

protected:
    void keyPressEvent(QKeyEvent* event) override;
    void closeEvent(QCloseEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    void _wire_project_actions();
    // File > Project To-Do List: the open project's list in its dialog (once, from the constructor).
    void _wire_project_todo();
    void _on_project_todo();
    void _install_project(ProjectState&& state);
    void _take_down_project();
    void _store_canvas_into_project();
    void _set_title_for(const std::optional<std::string>& path);

private:
    void _build_ui();
    void _build_menu();
    void _build_toolbar();
    void _build_statusbar();
    void _wire_signals();
    void _update_grid_label();
    void _set_editing_actions_enabled(bool enabled);

    // Zone-grid commands (once, from _wire_signals).
    void _wire_grid_commands();
    void _on_grid_toggle(bool checked);
    void _on_cols_changed(int v);
    void _on_rows_changed(int v);
    // The project tree's routine entries (once, from _wire_signals).
    void _wire_project_tree_routines();
    // Edits that function block in its (modal) editor.
    void _jump_to_function_block(qint64 fb_id);
    // Adds a function block and opens its editor; a cancelled one is not kept.
    void _add_function_block_from_explorer();

    bool _run_mode_active = false;
    PublishedState _published;
};

// The recent-projects list in the per-user settings store, newest first, at most 10 entries.
std::vector<std::string> load_recent_projects();
void save_recent_projects(const std::vector<std::string>& paths);
// Makes the path absolute, drops entries naming the same file and puts it first.
void add_recent_project(const std::string& path);

}  // namespace velquor

#include "hmi/json_metatype.h"
Q_DECLARE_METATYPE(std::shared_ptr<velquor::BaseDriver>)
