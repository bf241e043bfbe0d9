#pragma once
// The studio's main window: the shell around the canvas (panes, menus, toolbars, status bar,
// editing keys), the screens, masters and popup design on it, and the wiring between them and
// the objects it owns: the open project (`_project`), the Run session (`_run`, only while
// running), and the feature objects beside it, each holding its own state and commands (the
// comment at each member says what). Each object is handed the few services it uses and never the
// window: the shell (`_studio_shell`), the window mode (`_modes`), plain members such as the Run
// session or the tag-value cache, the other objects, and the narrow interfaces the window itself
// implements (the open project, the screens on the canvas, its own steps for one object). The
// window builds them, connects its signals to them, and is their only includer. Panels find what
// the window offers them through the hosts it registers on itself (window_hosts.h). GUI thread
// only; what other threads may read is published in `PublishedState`.
//
// Its own methods are spread over files named after their areas: main_window.cpp (construction
// and state), main_window_layout.cpp (panes and menus), main_window_toolbar.cpp (toolbar rows and
// status bar), main_window_editing.cpp (signal wiring, editing commands and keys) and
// main_window_screens.cpp (the screens and the palette, screen bar and project tree around them).
//
// Menu entries whose feature belongs to a part of the studio that is not built yet exist with
// their text, shortcut and tooltip but stay disabled and unconnected until that part lands.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include <QIcon>
#include <QMainWindow>
#include <QMetaType>
#include <QStringList>
#include <QStyle>

#include "core/json.h"
#include "session/project/canvas_undo.h"
#include "hmi/logic_ui/logic_editor_common.h"
#include "hmi/main_window/item_windows.h"
#include "hmi/main_window/build_jobs.h"
#include "hmi/main_window/label_printing.h"
#include "hmi/main_window/main_connection.h"
#include "hmi/main_window/device_exchange.h"
#include "hmi/main_window/device_watchdog.h"
#include "hmi/main_window/editor_hook_source.h"
#include "hmi/main_window/generator_commands.h"
#include "hmi/main_window/power_actions.h"
#include "hmi/main_window/project_files.h"
#include "hmi/main_window/project_references.h"
#include "hmi/main_window/screen_files.h"
#include "hmi/main_window/canvas_screens.h"
#include "hmi/main_window/open_project.h"
#include "hmi/main_window/published_state.h"
#include "hmi/main_window/shell_controls.h"
#include "hmi/main_window/shutdown_menu_button.h"
#include "hmi/main_window/tinted_icon.h"
#include "hmi/main_window/window_mode.h"
#include "hmi/main_window/studio_shell.h"
#include "hmi/main_window/studio_commands.h"
#include "hmi/main_window/tag_io.h"
#include "hmi/main_window/tag_servers.h"
#include "hmi/main_window/zone_grid_commands.h"
#include "hmi/run_mode/run_mode_state.h"
#include "hmi/tools/unsaved_work.h"
#include "hmi/run_mode/run_popups.h"
#include "hmi/run_mode/logic_scan.h"
#include "hmi/run_mode/retained_values.h"
#include "hmi/run_mode/run_mode_switch.h"
#include "hmi/run_mode/run_session.h"
#include "session/data/run_stores.h"
#include "hmi/run_mode/user_access.h"
#include "hmi/main_window/project_data_services.h"
#include "hmi/main_window/project_panel_hosts.h"
#include "session/project/project_document.h"

class QScrollArea;
class QSplitter;
class QTabWidget;
class QTimer;

namespace velquor {

class BaseDriver;
class Canvas;
class DeviceIOManager;
class DialogManagerDialog;
class GridDialog;
class MasterManagerDialog;
class HMIWidget;
class Palette;
class ProjectExplorerPanel;
class ScreenBar;
class TagBrowserPanel;
class PropertiesPanel;

// Text of a disabled entry, menu or control: the studio's text colour dimmed halfway to its
// window colour. The application palette and the menus' style sheets use it alike.
inline constexpr const char* C_DISABLED_FG = "#98a2b6";

// The application icon: "velquor.ico" beside the executable in a distributed build, in the
// "branding" folder of the source tree otherwise. Not tested for existence.
std::string app_icon_path();

class MainWindow : public QMainWindow,
                   public OpenProject,
                   public CanvasScreens,
                   public RunModeWindow,
                   public IoDiagnosisHost,
                   public ProjectFilesWindow,
                   public ZoneGridWindow {
    Q_OBJECT
public:
    MainWindow();
    ~MainWindow() override;

    // ---- The project file's path ------------------------------------------------------------
    // The open project's path, unchanged as given; absent while untitled.
    const std::optional<std::string>& current_file() const { return _current_file_path; }
    // The studio is being ended from outside (a signal): unsaved work goes to a recovery file
    // (never over the project file) and closing asks nothing. Call before the event loops end.
    void end_on_signal();
    // Closing has run its steps (once per window, whichever close comes first).
    bool closed_down() const { return _closed_down; }
    void set_current_file(const std::string& path);
    void set_current_file(std::nullopt_t);
    // The Simulate I/O Devices choice, never in runtime mode.
    bool _sim_devices() const { return _modes.sim_devices(); }

    bool run_mode_active() const { return _modes.run_mode_active; }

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

    // ---- Tag list editor (main_window_tags.cpp) -------------------------------------------------
    // Hands the tag panel the project's tag list and installs its hooks; called once by _build_ui.
    void _install_tag_panel();
    // After the project's tag list was replaced as a whole (new project, open, imports, generated
    // tags): the panel shows it again and it is published.
    void _reload_tag_panel();
    // The panel's changes to the list arrive at `_on_tag_list_changed` (tag I/O routing).
    // The tag dock, `_tag_browser_panel`, as the panel it is.
    TagBrowserPanel* _tag_panel() const;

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

    // ---- Members: the shell the objects below are handed (studio_shell.h) ---------------------
    // The panes; `_shell` (the controls) and `_prompts` are named by `_studio_shell` in place.
    ShellPanes _panes;
    StudioShell _studio_shell{*this, _shell, _panes, _prompts};
    // The studio or a runtime, Edit or Run mode, simulated devices or real ones (window_mode.h).
    WindowMode _modes;

    // ---- The open project and the screens on the canvas, as the objects are handed them ---------
    ProjectState& project() override { return _project; }
    const std::optional<std::string>& file_path() const override { return _current_file_path; }
    bool unsaved() const override { return _unsaved; }
    void mark_unsaved() override { _mark_unsaved(); }
    void set_unsaved(bool unsaved) override { _unsaved = unsaved; }
    void refresh_project_explorer() override { _refresh_project_explorer(); }
    void refresh_shell_panels() override { _refresh_shell_panels(); }
    void reload_tag_panel() override { _reload_tag_panel(); }
    const CanvasContent& canvas_content() const override { return _content; }
    void switch_screen(int idx) override { _switch_screen(idx); }
    void set_current_screen(int idx) override { _current_screen = idx; }
    void load_screen() override { _load_screen(); }
    void save_current_screen() override { _save_current_screen(); }
    void rebind_canvas_screen(const Json& screen_id) override { _canvas_screen_id = screen_id; }
    void load_master_layer(const Json& master_id) override { _load_master_layer(master_id); }
    Json current_screen_master_id() override { return _current_screen_master_id(); }
    void exit_master_edit() override { _exit_master_edit(); }
    void exit_dialog_edit() override { _exit_dialog_edit(); }
    void enter_dialog_edit(const Json& dialog_id, const std::string& kind) override { _enter_dialog_edit(dialog_id, kind); }
    void flush_dialog_edit() override { _flush_dialog_edit(); }
    void sync_live_canvas_to_project() override { _sync_live_canvas_to_project(); }
    void reload_live_canvas() override { _reload_live_canvas(); }
    void jump_to_screen_widget(const Json& screen_id, const Json& widget_id) override {
        _jump_to_screen_widget(screen_id, widget_id);
    }
    void jump_to_dialog_widget(const Json& dialog_id, const Json& widget_id) override {
        _jump_to_dialog_widget(dialog_id, widget_id);
    }
    void jump_to_master_widget(const Json& master_id, const Json& widget_id) override {
        _jump_to_master_widget(master_id, widget_id);
    }
    void switch_to_screen_by_id(int screen_id) override { _switch_to_screen_by_id(screen_id); }
    Json* find_master(const Json& master_id) override { return _find_master(master_id); }
    Json* find_dialog(const Json& dialog_id) override { return _find_dialog(dialog_id); }
    void push_cached_tag_values(Canvas* canvas) override { _push_cached_tag_values(canvas); }
    void navigate_from_tag(std::int64_t screen_id) override { _navigate_from_tag(screen_id); }
    // ---- The window's steps the Run switch takes ---------------------------------------------------
    void set_editing_actions_enabled(bool enabled) override { _set_editing_actions_enabled(enabled); }
    void sync_right_splitter() override { _sync_right_splitter(); }
    // ---- The window's steps around a project file (main_window_project.cpp) -------------------
    void take_down_project() override { _take_down_project(); }
    void install_project(ProjectState&& state) override { _install_project(std::move(state)); }
    void store_canvas_into_project() override { _store_canvas_into_project(); }
    void set_file_path(const std::optional<std::string>& path) override {
        if (path) set_current_file(*path);
        else set_current_file(std::nullopt);
    }
    void set_title_for(const std::optional<std::string>& path) override { _set_title_for(path); }
    bool settle_open_editors() override { return _editors_work.settle(); }
    bool editor_work_saved_on_answer() const override { return _editors_work.saved_on_answer(); }
    // ---- The window's steps after the grid changed (main_window_toolbar.cpp, main_window_project.cpp)
    void update_grid_label() override { _update_grid_label(); }
    void sync_spinners() override { _sync_spinners(); }
    // ---- What the IO Diagnosis window asks of the window (main_window_panel_requests.cpp) ---------
    void io_diagnosis_write(const QString& tag_name, const Json& value) override { _on_io_diagnosis_write(tag_name, value); }
    void io_diag_watch_changed(const QStringList& tags) override { _on_io_diag_watch_changed(tags); }

    // ---- Members: the Run session -----------------------------------------------------------------
    // Exists exactly from Run entry (after the login) until Run mode is left; `_mode` makes and
    // ends it.
    std::unique_ptr<RunSession> _run;

    // ---- Members: the open project ----------------------------------------------------------------
    // Every section the document stores, held once. A load installs a whole new state in its
    // place; editors keep references to its members, which stay where they are.
    ProjectState _project;
    std::optional<std::string> _current_file_path;
    // The work open editors hold: every close and the end on a signal ask it. Made before any
    // editor, which joins it for its life.
    UnsavedWork _editors_work;

    // ---- Members: main PLC connection and Data Exchange devices -------------------------------
    std::unique_ptr<DeviceIOManager> _device_io;
    // Run entry and leaving, full screen, the Escape way out and the Run-mode prompter
    // (run_mode_switch.cpp). Before the objects that hold it as their Run state.
    RunModeSwitch _mode{_project, _studio_shell, _modes, *this, *this, _run, _all_widget_dicts_cache,
                        _stores, _tag_io, _scan, _conn, *_device_io, _devices, _exchange,
                        _tag_servers, _data, _retained, _popups, _items, _generators, _power, _users};
    // Project-wide tag references (project_references*.cpp).
    ProjectReferences _refs{*this, _studio_shell, *this, _mode, _items, _data};
    // After `_device_io`: its worker threads are joined before the device manager goes, and it
    // goes after every member that may still reach the main driver.
    MainConnection _conn{*this, _studio_shell, _modes, _mode, _run, _tag_io, *_device_io, _devices,
                         _sync_device_connection_tags_hook, _retained, _tag_servers, _data, _files,
                         MainConnection::Reports{
                             [this](bool connected) { emit _driver_connection_changed(connected); },
                             [this](std::shared_ptr<BaseDriver> plc, const Json& values) {
                                 emit _plc_initial_read_finished(std::move(plc), values);
                             }}};
    // What the main canvas holds (canvas_screens.h). The members after it are the names the rest
    // of the window uses for its fields.
    CanvasContent _content;
    int& _current_screen = _content.current_screen;
    // Members of `_content`, a member itself: they never move.
    Json& _canvas_screen_id = _content.canvas_screen_id;
    Json& _live_master_id = _content.live_master_id;
    Json& _editing_master_id = _content.editing_master_id;
    // Every widget record of the project, built by its first user; null: rebuilt on next use.
    std::optional<Json> _all_widget_dicts_cache;
    // Start values, Internal tags and the soft PLC's retention (retained_values.cpp).
    RetainedValues _retained{*this, _project, _tag_io, _conn, _data, *this};
    // The Run-mode chart and twin stores, kept from one Run session to the next Edit mode.
    RunStores _stores;
    // The data logs, recipes, data transfers, SQL cell access and reports (project_data_services*.cpp).
    // Before `_panel_hosts`, which reads its recipe database paths in place.
    ProjectDataServices _data{*this, _studio_shell, *this, _mode, _tag_io, _hooks, *_device_io, _popups, _stores};
    // What the panels ask of the open project, registered for them with the stores and the twins.
    ProjectPanelHosts _panel_hosts{_project, _current_file_path, _data.recipe_resolved_paths};
    // Devices and simulation.
    bool& _sim_devices_pref = _modes.sim_devices_pref;
    // Editing and the tag-value cache.
    QTimer* _undo_debounce = nullptr;
    // GUI-thread tag-value cache; other threads read its published copy.
    std::unordered_map<std::string, Json> _tag_value_cache;
    // What other threads may read: copies the GUI thread publishes.
    PublishedState _published;
    bool _unsaved = false;
    // The window acts as a deployed runtime (opens into Run mode, never autosaves).
    bool& _runtime_mode = _modes.runtime_mode;

    // ---- Hooks and item windows (editor_hook_source.cpp, main_window_managers.cpp) --------------
    // The callables editors, generators and item windows get instead of the window.
    EditorHookSource _hooks{_project, _panes, _tag_value_cache, _refs};
    // The Logic Editor and the editors, designers, live views and diagnosis windows of the
    // project's items, with the project tree's entries into them.
    ItemWindows _items{*this, _studio_shell, _hooks, _scan, _tag_io, *_device_io, _conn, *this};
    // Connects the item windows' commands, each once its window can be made (once, from the
    // constructor).
    void _wire_item_window_commands();

    // ---- Members: panes (built by _build_ui) ----------------------------------------------------
    // Members of `_panes`, a member itself: they never move.
    QSplitter*& _main_splitter = _panes.main_splitter;
    QWidget*& _left_dock = _panes.left_dock;
    QTabWidget*& _left_tabs = _panes.left_tabs;
    Palette*& _palette = _panes.palette;
    QWidget*& _tag_browser_panel = _panes.tag_browser_panel;
    ProjectExplorerPanel*& _project_explorer = _panes.project_explorer;
    ScreenBar*& _screen_bar = _panes.screen_bar;
    QScrollArea*& _scroll = _panes.scroll;
    Canvas*& _canvas = _panes.canvas;
    QWidget*& _right_dock = _panes.right_dock;
    QSplitter*& _right_splitter = _panes.right_splitter;
    QWidget*& _props = _panes.props;
    QWidget*& _ai_panel = _panes.ai_panel;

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
    bool _confirm_large_screen(std::size_t widgets, std::size_t bytes);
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

    // ---- Popup and report design (main_window_popups.cpp), Run-mode popups (run_popups.cpp) ----
    // While a popup or report is designed the canvas holds it instead of the current screen; the
    // screen's own undo history waits in `_screen_undo_stack` until the design ends.
    // A member of `_content`, a member itself: it never moves.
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

    // The Run-mode popup windows and their auto-open rules; `_open_dialog_by_id` stays a slot of
    // the window, as the widgets that open popups find it by its signature.
    RunPopups _popups{_project, _studio_shell, *this, _mode, _tag_io, _scan, _conn, *_device_io};

    // ---- Screen Settings and the screen and master bundles (screen_files.cpp) -----------------
    ScreenFiles _screen_files{*this, _studio_shell, *this, _mode, _tag_io, _hooks, _zone_grid};
    // Message boxes, file choosers and name prompts of the window's commands and of its objects'.
    LogicPrompts _prompts = LogicPrompts::standard();

    // ---- Generated project content: settings screens, data logs, manual pictures, tag workbooks,
    //      IO_Mapping, analog scaling, Auto Alarms, Data Exchange tag requests
    //      (generator_commands*.cpp) ---------------------------------------------------------------
    GeneratorCommands _generators{*this, _studio_shell, *this, _hooks, _items, _exchange, _screen_files, _data, _conn};

    // ---- The zone grid's commands (zone_grid_commands.cpp) -----------------------------------
    ZoneGridCommands _zone_grid{*this, _studio_shell, *this};

    // Runs the master manager modally (exec when unset; a seam for tests).
    std::function<int(MasterManagerDialog&)> _master_manager_runner;

    // ---- The menu actions, toolbar rows and status bar ------------------------------------------
    ShellControls _shell;

    // ---- Tag I/O routing, the Run-mode widget services, the digital twins and camera
    //      keep-running (tag_io*.cpp) -----------------------------------------------------------
    // The router and the services are read by the Run session, the logic scan and the main
    // connection; before `_scan`, whose scan reaches the router and so goes first.
    TagIO _tag_io{*this,
                  _studio_shell,
                  _mode,
                  *this,
                  _tag_value_cache,
                  _published,
                  _all_widget_dicts_cache,
                  _conn,
                  *_device_io,
                  _popups,
                  _data,
                  _labels,
                  _scan,
                  _stores,
                  TagIO::Reports{[this](const QString& tag_name, const Json& value) { emit _tag_value_received(tag_name, value); },
                                 [this](const QString& tag_name, const QString& address) {
                                     emit _soft_plc_tag_changed(tag_name, address);
                                 }}};

    // Pushes the devices' Connected tags; the device watchdog sets it (a seam for tests).
    std::function<void()> _sync_device_connection_tags_hook;

public slots:
    // The Simulate I/O Devices entry, connected by name; the device exchange carries it out.
    void _on_toggle_sim_devices(bool checked) { _exchange.on_toggle_sim_devices(checked); }
    // The tag I/O routing's slots (main_window_tag_io.cpp), found by signature; TagIO does the work.
    void _on_tag_received(const QString& tag_name, const velquor::Json& value);
    void _on_soft_plc_tag_changed(const QString& tag_name, const QString& address);
    void _on_widget_write(const QString& tag, const velquor::Json& value);
    void _on_opcua_tag_written(const QString& tag, const velquor::Json& value);
    void _on_label_tag_written(const QString& tag, const velquor::Json& value);
    void _on_tag_list_changed();

    // A camera stored what an operator taught it: the project has changed, also in Run mode
    // (main_window_cameras.cpp).
    void _on_camera_teaching_stored();

    // ---- Recipe panel and IO Diagnosis requests (main_window_panel_requests.cpp) -----------------
    // The recipe panels find these by signature; the data services answer them.
    void _on_recipe_save_requested(const QString& profile_name, const QString& uid);
    void _on_recipe_load_requested(const QString& profile_name, const QString& uid);
    void _on_recipe_edit_requested(const QString& profile_name, bool read_only = false);
    void _on_io_diagnosis_write(const QString& tag_name, const velquor::Json& value);
    void _on_io_diag_watch_changed(const QStringList& tags);

public:
    // ---- Run mode and the logic scan (run_mode_switch.cpp, logic_scan*.cpp) ---------------------
    // The logic scan and System Data (logic_scan*.cpp).
    LogicScan _scan{*this, _project, _shell, _modes, _run, _tag_io, _conn, *_device_io, _devices, _exchange, _items};
    bool _is_run_mode() const { return _mode.is_run_mode(); }

    // The main canvas, or that one, shows the cached value of each of its tags.
    void _push_cached_tag_values(Canvas* canvas = nullptr);

    // The power button's menu and the device shutdown (power_actions.cpp).
    PowerActions _power{_studio_shell, _modes, _mode, _scan, _retained, _run};

    // ---- Run-mode login and User Management (user_access.cpp) -----------------------------------
    UserAccess _users{*this, _studio_shell, *this, _mode, _scan};
    // ---- Tag servers (tag_servers.cpp) -----------------------------------------------------------
    TagServers _tag_servers{*this, _studio_shell, _mode, _tag_io, _hooks,
                            [this](const QString& tag, const Json& value) { emit _opcua_write_received(tag, value); }};

    // ---- The Data Exchange dialog and simulated I/O devices (device_exchange.cpp) --------------
    DeviceExchange _exchange{*this, _studio_shell, _modes, _run, _tag_io, *_device_io, _devices,
                             _sync_device_connection_tags_hook, _refs, _hooks, _generators};

    // ---- The devices' computed tags and the device watchdog (device_watchdog.cpp) ---------------
    // After `_device_io`: its reconnect thread is joined before the device manager goes.
    DeviceWatchdog _devices{_project, _modes, _panes, _tag_io, *_device_io, _conn, _scan, _data,
                            [this](const Json& reconnected) { emit _device_reconnect_finished(reconnected); }};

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
    void _on_toggle_edit(bool checked) { _mode.toggle(checked); }
    // The arrow-key nudge; the canvas finds it through the meta-object.
    void _nudge_selected(int key, bool big_step);
    void _on_widget_selected(velquor::HMIWidget* widget);
    void _on_zone_hovered(const QString& label);
    void _on_properties_changed();
    void _on_connect_pipe_toggled(bool checked);

    // ---- Build Runtime and Build Development Tool (build_jobs.cpp) ---------------------------
public:
    BuildJobs _builds{_studio_shell, _root_dir};

    // ---- Project lifecycle (main_window_project.cpp, project_files.cpp) ---------------------
public:
    // The folder of HELP.md, "docs" and "Projects": the source tree in a developer build, the
    // program's folder in a distributed one.
    std::filesystem::path _root_dir;
    // New, open, save, close and the recent list (project_files.cpp).
    ProjectFiles _files{*this, *this, _studio_shell, _modes, _data, _labels, _conn};
    void _sync_spinners();
    // Brings the views of the project up to date after a project was installed.
    void _refresh_project_views();
    // The right dock: properties above the AI assistant, 45 to 55 when both show.
    void _sync_right_splitter();
    void _on_toggle_ai_panel(bool checked);

    // ---- Help, Tools, PLC exports, AI cost and To-Do commands (studio_commands*.cpp) -----------
    StudioCommands _commands{*this, _studio_shell, _modes, _mode, _root_dir, _files, _labels,
                             [this] { emit _ai_usage_changed(); }};
    void _on_ai_builder() { _commands.on_ai_builder(); }
    void _on_new_from_brief() { _commands.on_new_from_brief(); }
    void _on_brief_builder() { _commands.on_brief_builder(); }
    void _on_update_from_brief() { _commands.on_update_from_brief(); }

    // A bridge client's write, queued to the GUI thread from the bridge's request thread; `answer`
    // hears its outcome.
    void _queue_label_bridge_write(const QString& tag, const velquor::Json& value, velquor::WriteAnswerCallback answer);
    // ---- Label print set-up, its watch and the label tag bridge (label_printing*.cpp) ----------
    LabelPrinting _labels{*this, _studio_shell, _tag_io, _published,
                          LabelPrinting::Reports{
                              [this](const QString& tag_name, const Json& value) {
                                  emit _label_tag_write_requested(tag_name, value);
                              },
                              [this](const QStringList& names) { emit _label_tag_subscribe_requested(names); },
                              [this](const Json& payload) { emit _label_project_assign_requested(payload); },
                              [this](const QString& tag_name, const Json& value, WriteAnswerCallback answer) {
                                  _queue_label_bridge_write(tag_name, value, std::move(answer));
                              }}};

protected:
    void keyPressEvent(QKeyEvent* event) override;
    void closeEvent(QCloseEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    bool _ending_on_signal = false;
    bool _closed_down = false;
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

    bool& _run_mode_active = _modes.run_mode_active;
};

}  // namespace velquor

#include "hmi/json_metatype.h"
Q_DECLARE_METATYPE(std::shared_ptr<velquor::BaseDriver>)
