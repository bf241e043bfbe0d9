#pragma once
// The window's objects built as the main window builds them, each from the services it names,
// and no main window anywhere: a bare frame with every menu action and status-bar control made
// stands in for the shell, and small stand-ins record what the window itself would do (its
// project steps, its screens on the canvas, its notices). What other threads report is queued to
// the GUI thread as the window's signals would. A test initialises only what its path uses.
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include <QAction>
#include <QLabel>
#include <QTimer>
#include <QMainWindow>
#include <QMenu>
#include <QMetaObject>
#include <QPushButton>
#include <QSpinBox>
#include <QTimer>
#include <QToolBar>
#include <gtest/gtest.h>

#include "comms/base_driver.h"
#include "comms/device_io_manager.h"
#include "hmi/canvas/canvas.h"
#include "hmi/main_window/build_jobs.h"
#include "hmi/main_window/canvas_screens.h"
#include "hmi/main_window/device_exchange.h"
#include "hmi/main_window/device_watchdog.h"
#include "hmi/main_window/editor_hook_source.h"
#include "hmi/main_window/generator_commands.h"
#include "hmi/main_window/item_windows.h"
#include "hmi/main_window/label_printing.h"
#include "hmi/main_window/main_connection.h"
#include "hmi/main_window/open_project.h"
#include "hmi/main_window/power_actions.h"
#include "hmi/main_window/project_data_services.h"
#include "hmi/main_window/project_files.h"
#include "hmi/main_window/project_references.h"
#include "hmi/main_window/published_state.h"
#include "hmi/main_window/screen_files.h"
#include "hmi/main_window/shutdown_menu_button.h"
#include "hmi/main_window/studio_shell.h"
#include "hmi/main_window/tag_io.h"
#include "hmi/main_window/tag_servers.h"
#include "hmi/main_window/window_mode.h"
#include "hmi/main_window/zone_grid_commands.h"
#include "hmi/panels/tag_browser_panel.h"
#include "hmi/qt_text.h"
#include "hmi/run_mode/logic_scan.h"
#include "hmi/run_mode/retained_values.h"
#include "hmi/run_mode/run_mode_switch.h"
#include "hmi/run_mode/run_popups.h"
#include "hmi/run_mode/run_session.h"
#include "hmi/run_mode/scripted_prompter.h"
#include "hmi/run_mode/user_access.h"
#include "hmi/widgets/window_hosts.h"
#include "session/data/camera_keep_running.h"
#include "session/data/run_stores.h"
#include "session/project/project_document.h"
#include "support/settings_folder.h"
#include "support/temp_dir.h"

namespace velquor::test {

// The open project of a window that is not there: its notices are counted.
struct ProjectStandIn : OpenProject {
    // Shared by reference with the objects below, some through open and some as open.state
    // directly. It has to stay the same object for the whole test; a new project is moved into it,
    // never put beside it.
    ProjectState state;
    // Empty for an untitled project. file_path() returns a reference to this member, so a later
    // change shows through a reference a caller kept.
    std::optional<std::string> path;
    bool is_unsaved = false;
    // Counts calls, not changes: two mark_unsaved() calls followed by set_unsaved(false) leave
    // is_unsaved false and marks at 2. A test can thus still see that something marked the project
    // after a save cleared the flag.
    int marks = 0;
    int explorer_refreshes = 0;
    int shell_panel_refreshes = 0;
    int tag_panel_reloads = 0;

    ProjectStandIn() {
        // An untitled project as the window starts with.
        state.screens = Json::array({Json{{"screen_id", 1}, {"name", "Screen 1"}, {"canvas", Json::object()}}});
        state.grid_settings = blank_grid_settings();
        // With security off and no users, entering Run mode asks for no login.
        state.security = Json{{"enabled", false}, {"groups", Json::array()}, {"users", Json::array()}};
        state.tags = Json::array();
    }
    ProjectState& project() override { return state; }
    const std::optional<std::string>& file_path() const override { return path; }
    bool unsaved() const override { return is_unsaved; }
    void mark_unsaved() override {
        is_unsaved = true;
        ++marks;
    }
    // Leaves marks alone, so clearing the flag on a save or open does not disturb the count.
    void set_unsaved(bool unsaved) override { is_unsaved = unsaved; }
    void refresh_project_explorer() override { ++explorer_refreshes; }
    void refresh_shell_panels() override { ++shell_panel_refreshes; }
    void reload_tag_panel() override { ++tag_panel_reloads; }
};

// The screens on a canvas without a window: each call is recorded by its name.
struct ScreensStandIn : CanvasScreens {
    // Changed by set_current_screen, rebind_canvas_screen and load_master_layer, which leave no
    // entry in calls. A test checks those three here and the recorded steps in calls.
    CanvasContent content;
    // Method name, then for some calls the arguments after colons: switch_screen(2) adds
    // "switch_screen:2". The queries (canvas_content, current_screen_master_id, find_master,
    // find_dialog) are not recorded, so asking leaves no trace in a compared list.
    std::vector<std::string> calls;

    const CanvasContent& canvas_content() const override { return content; }
    // Recorded without moving content.current_screen; a test that needs the index to follow sets
    // it itself.
    void switch_screen(int idx) override { calls.push_back("switch_screen:" + std::to_string(idx)); }
    void set_current_screen(int idx) override { content.current_screen = idx; }
    void load_screen() override { calls.push_back("load_screen"); }
    void save_current_screen() override { calls.push_back("save_current_screen"); }
    void rebind_canvas_screen(const Json& screen_id) override { content.canvas_screen_id = screen_id; }
    void load_master_layer(const Json& master_id) override { content.live_master_id = master_id; }
    // A null Json: no screen has a master here, whatever the project state says.
    Json current_screen_master_id() override { return Json(); }
    void exit_master_edit() override { calls.push_back("exit_master_edit"); }
    void exit_dialog_edit() override { calls.push_back("exit_dialog_edit"); }
    void enter_dialog_edit(const Json& dialog_id, const std::string& kind) override {
        // dump() keeps JSON quoting, so the type of the id shows in the record: number 3 with kind
        // "popup" gives enter_dialog_edit:3:popup, while the string "3" appears in its quotes.
        calls.push_back("enter_dialog_edit:" + dialog_id.dump() + ":" + kind);
    }
    void flush_dialog_edit() override { calls.push_back("flush_dialog_edit"); }
    void sync_live_canvas_to_project() override { calls.push_back("sync_live_canvas_to_project"); }
    void reload_live_canvas() override { calls.push_back("reload_live_canvas"); }
    // The three jumps record their name without the ids, so a test can tell that a jump happened
    // but not where it went.
    void jump_to_screen_widget(const Json&, const Json&) override { calls.push_back("jump_to_screen_widget"); }
    void jump_to_dialog_widget(const Json&, const Json&) override { calls.push_back("jump_to_dialog_widget"); }
    void jump_to_master_widget(const Json&, const Json&) override { calls.push_back("jump_to_master_widget"); }
    void switch_to_screen_by_id(int screen_id) override { calls.push_back("switch_to_screen_by_id:" + std::to_string(screen_id)); }
    void navigate_from_tag(std::int64_t screen_id) override { calls.push_back("navigate_from_tag:" + std::to_string(screen_id)); }
    // Both lookups answer "not found" for any id, even if the test put masters or dialogs into the
    // project state.
    Json* find_master(const Json&) override { return nullptr; }
    Json* find_dialog(const Json&) override { return nullptr; }
    void push_cached_tag_values(Canvas*) override { calls.push_back("push_cached_tag_values"); }
};

// The window's own steps without a window: each call is recorded; an installed project takes the
// stand-in project's place, as the window's install does.
struct WindowStepsStandIn : RunModeWindow, IoDiagnosisHost, ProjectFilesWindow, ZoneGridWindow {
    explicit WindowStepsStandIn(ProjectStandIn& open) : _open(open) {}
    // One list for all four interfaces, so the order of steps is visible across them. Tests clear
    // it between two phases to compare the second on its own.
    std::vector<std::string> calls;

    void set_editing_actions_enabled(bool enabled) override {
        // The flag is written as 1 or 0: entering Run mode leaves "set_editing_actions_enabled:0"
        // and leaving it "set_editing_actions_enabled:1".
        calls.push_back(std::string("set_editing_actions_enabled:") + (enabled ? "1" : "0"));
    }
    void sync_right_splitter() override { calls.push_back("sync_right_splitter"); }
    // The value is left out of the record; only the tag name is kept.
    void io_diagnosis_write(const QString& tag_name, const Json&) override {
        calls.push_back("io_diagnosis_write:" + to_std(tag_name));
    }
    void io_diag_watch_changed(const QStringList&) override { calls.push_back("io_diag_watch_changed"); }
    void take_down_project() override { calls.push_back("take_down_project"); }
    // Moves the new project into the existing state object, so references to open.state held
    // elsewhere stay valid and see the new content. The path and the unsaved flag are not touched;
    // they change through their own calls.
    void install_project(ProjectState&& state) override {
        calls.push_back("install_project");
        _open.state = std::move(state);
    }
    // Copies nothing from the canvas, so what a save writes is the state as the test prepared it.
    void store_canvas_into_project() override { calls.push_back("store_canvas_into_project"); }
    // Besides recording, this changes the path that file_path() reports; set_title_for only
    // records. An empty path is logged as "(none)" in both.
    void set_file_path(const std::optional<std::string>& path) override {
        calls.push_back("set_file_path:" + path.value_or("(none)"));
        _open.path = path;
    }
    void set_title_for(const std::optional<std::string>& path) override {
        calls.push_back("set_title_for:" + path.value_or("(none)"));
    }
    void update_grid_label() override { calls.push_back("update_grid_label"); }
    void sync_spinners() override { calls.push_back("sync_spinners"); }
    // Reports that no open editor holds anything up, so the caller goes on. It is not recorded.
    bool settle_open_editors() override { return true; }

private:
    ProjectStandIn& _open;
};

// Members are built in the order declared and destroyed in reverse. Several take references to
// members declared further down, since they depend on each other in circles: mode is given conn
// and conn is given mode. Binding such a reference early is allowed, using it is not, so a
// constructor must not call into an object declared later. Keep this in mind when moving a member
// or adding work to a constructor.
struct WindowObjects {
    // ---- The services ---------------------------------------------------------------------------
    QMainWindow frame;
    // Handed to shell and scan before its pointers are set; make_controls fills them in the
    // constructor body, after all members are built.
    ShellControls controls;
    ShellPanes panes;
    // A test may replace single functions after construction, such as message or save_file, and
    // the objects that ask through the shell then use the replacement.
    LogicPrompts prompts = LogicPrompts::standard();
    StudioShell shell{frame, controls, panes, prompts};
    WindowMode modes;
    ProjectStandIn open;
    ScreensStandIn screens;
    WindowStepsStandIn steps{open};
    // Empty outside Run mode. The mode switch fills it on entry and empties it on leaving; the
    // other objects are given the pointer itself, not a session, so they can notice both.
    std::unique_ptr<RunSession> run;
    // The tag-value cache, given to both hooks and tag_io.
    std::unordered_map<std::string, Json> tag_values;
    PublishedState published;
    std::optional<Json> all_widget_dicts_cache;
    RunStores stores;
    std::function<void()> sync_device_connection_tags;
    std::filesystem::path root_dir;
    DeviceIOManager device_io;
    // Where the driver threads' values go once tag I/O is up (init_tag_io).
    std::function<void(const QString&, const Json&)> receive_value;
    // Every report the label engine's and the bridge's threads made.
    std::vector<std::string> label_reports;

    // ---- The objects, in the window's order ---------------------------------------------------
    RunModeSwitch mode{open.state, shell, modes, steps, screens, run, all_widget_dicts_cache,
                       stores, tag_io, scan, conn, device_io, devices, exchange,
                       tag_servers, data, retained, popups, items, generators, power, users};
    ProjectReferences refs{open, shell, screens, mode, items, data};
    // The initializer of conn names conn inside its report lambdas. That works because the lambdas
    // run later, when conn exists. The connection change is passed straight on in the caller's
    // thread, while the end of the initial read comes from a thread of its own and is queued.
    MainConnection conn{open, shell, modes, mode, run, tag_io, device_io, devices,
                        sync_device_connection_tags, retained, tag_servers, data, files,
                        MainConnection::Reports{
                            [this](bool connected) { conn.on_driver_connection_changed(connected); },
                            [this](std::shared_ptr<BaseDriver> plc, const Json& values) {
                                // plc and values are captured by value: the shared pointer keeps
                                // the driver alive until the queued call has run, even if the
                                // connection has let go of it by then.
                                queue([this, plc, values] { conn.on_plc_initial_read_finished(plc, values); });
                            }}};
    RetainedValues retained{frame, open.state, tag_io, conn, data, screens};
    ProjectDataServices data{open, shell, screens, mode, tag_io, hooks, device_io, popups, stores};
    EditorHookSource hooks{open.state, panes, tag_values, refs};
    ItemWindows items{open, shell, hooks, scan, tag_io, device_io, conn, steps};
    RunPopups popups{open.state, shell, screens, mode, tag_io, scan, conn, device_io};
    ScreenFiles screen_files{open, shell, screens, mode, tag_io, hooks, zone_grid};
    GeneratorCommands generators{open, shell, screens, hooks, items, exchange, screen_files, data, conn};
    ZoneGridCommands zone_grid{open, shell, steps};
    TagIO tag_io{open, shell, mode, screens, tag_values, published, all_widget_dicts_cache, conn, device_io, popups, data,
                 labels, scan, stores,
                 TagIO::Reports{[this](const QString& tag_name, const Json& value) {
                                    // Values that arrive before init_tag_io are dropped, since
                                    // calling an empty std::function would throw. No queue() is
                                    // needed here: the receiver itself holds a value from another
                                    // thread until the GUI thread's turn.
                                    if (receive_value) receive_value(tag_name, value);
                                },
                                [this](const QString& tag_name, const QString& address) {
                                    // The strings are copied into the queued call because the
                                    // references end with the report. The router is used when the
                                    // call runs, so init_tag_io has to come first.
                                    queue([this, tag_name, address] {
                                        tag_io.router->on_soft_plc_tag_changed(to_std(tag_name), to_std(address));
                                    });
                                }}};
    LogicScan scan{frame, open.state, controls, modes, run, tag_io, conn, device_io, devices, exchange, items};
    PowerActions power{shell, modes, mode, scan, retained, run};
    UserAccess users{open, shell, screens, mode, scan};
    TagServers tag_servers{open, shell, mode, tag_io, hooks, [this](const QString& tag, const Json& value) {
                               queue([this, tag, value] {
                                   // A client's write goes through the router, marked with where
                                   // it came from, instead of straight into tag_values. This path
                                   // too needs init_tag_io first.
                                   tag_io.router->on_external_write(ExternalWriter::OpcUaClient, to_std(tag), value);
                               });
                           }};
    DeviceExchange exchange{open, shell, modes, run, tag_io, device_io, devices, sync_device_connection_tags,
                            refs, hooks, generators};
    DeviceWatchdog devices{open.state, modes, panes, tag_io, device_io, conn, scan, data,
                           [this](const Json& reconnected) {
                               // The Json is copied into the call, so the result outlives the
                               // reconnect that reported it.
                               queue([this, reconnected] { devices.on_reconnect_finished(reconnected); });
                           }};
    BuildJobs builds{shell, root_dir};
    ProjectFiles files{open, steps, shell, modes, data, labels, conn};
    LabelPrinting labels{open, shell, tag_io, published,
                         LabelPrinting::Reports{
                             [this](const QString& tag_name, const Json&) {
                                 // Only the tag name is noted and nothing is passed to tag_io, so
                                 // a label engine's write does not change a tag here.
                                 label_reports.push_back("write:" + to_std(tag_name));
                             },
                             [this](const QStringList&) { label_reports.push_back("subscribe"); },
                             [this](const Json&) { label_reports.push_back("assign"); },
                             [this](const QString& tag_name, const Json&, WriteAnswerCallback answer) {
                                 label_reports.push_back("bridge write:" + to_std(tag_name));
                                 // Answers at once with Taken, so the caller gets its reply
                                 // without the event loop turning. The write itself reaches no
                                 // tag.
                                 answer({WriteAnswer::Kind::Taken, {}});
                             }}};

    WindowObjects() {
        make_controls();
        // The frame owns this and the other widgets made here. As the first member it is destroyed
        // last, so they outlive the objects that use them.
        panes.canvas = new Canvas(&frame);
        panes.tag_browser_panel = new TagBrowserPanel(&frame);
        // The window's own timer of the SQL cell jobs.
        data.sql_cell_timer = new QTimer(&frame);
        // Sets the interval without starting the timer.
        data.sql_cell_timer->setInterval(50);
    }
    // The body runs while all members still exist. What needs several objects together has to
    // happen here, because member destruction then takes them away one by one, starting with
    // labels.
    ~WindowObjects() {
        // A test may end while still in Run mode, for instance after a failed assertion. The
        // action is unchecked before toggle(false), the same order the tests use.
        if (controls.act_edit->isChecked()) {
            controls.act_edit->setChecked(false);
            mode.toggle(false);
        }
        // As the window goes: threads end before the objects do.
        conn.end_worker_threads();
        // The report lambdas capture this and reach into other members, so their sources are ended
        // before any member goes.
        labels.end();
        tag_servers.stop();
        conn.stop_main_plc_reconnect();
        release_all_detached_sessions();
        // Done while the frame still exists, since the hosts are looked up by it.
        WindowHosts::of(&frame).clear();
    }
    // A copy's references and captured this would still point into the first object. Declaring
    // these also leaves the class without implicit moves.
    WindowObjects(const WindowObjects&) = delete;
    WindowObjects& operator=(const WindowObjects&) = delete;

    // The router and the Run-mode services, with values from other threads queued to this one.
    void init_tag_io() {
        // The receiver is fetched after init; from then on the values tag_io reports are let
        // through.
        tag_io.init();
        receive_value = tag_io.value_receiver();
    }

private:
    // What a report from another thread does: run on the GUI thread, as a queued signal would.
    void queue(std::function<void()> call) {
        // Posts the call even when the caller is already on the GUI thread, so its effect is never
        // visible right after the report; a test waits with something like QTest::qWaitFor. With
        // the frame as context, Qt discards calls still pending when the frame is destroyed.
        QMetaObject::invokeMethod(&frame, std::move(call), Qt::QueuedConnection);
    }

    // The loops go over the addresses of the pointers, so each listed control gets its object in
    // one statement. A control added to ShellControls needs a place here before a test follows a
    // path that uses it.
    void make_controls() {
        for (QAction** a :
             {&controls.act_new, &controls.act_new_from_brief, &controls.act_brief_builder, &controls.act_update_from_brief,
              &controls.act_ai_builder, &controls.act_todo, &controls.act_open, &controls.act_save, &controls.act_save_as,
              &controls.act_close_project, &controls.act_runtime, &controls.act_export_studio5000,
              &controls.act_export_tia_portal, &controls.act_export_manual_pictures, &controls.act_exit, &controls.act_undo,
              &controls.act_copy, &controls.act_paste, &controls.act_dup, &controls.act_select_all, &controls.act_group,
              &controls.act_ungroup, &controls.act_del, &controls.act_grid_cfg, &controls.act_screens, &controls.act_users,
              &controls.act_data_logging, &controls.act_view_io_diag, &controls.act_device_io,
              &controls.act_opcua_server, &controls.act_gen_io_mapping_excel, &controls.act_export_tags_excel,
              &controls.act_import_tags_excel, &controls.act_tags_excel_template, &controls.act_recipe,
              &controls.act_auto_alarms, &controls.act_auto_settings_screen, &controls.act_auto_data_logging,
              &controls.act_auto_output_program, &controls.act_auto_analog_scale, &controls.act_master_manager,
              &controls.act_dialogs, &controls.act_reports, &controls.act_data_transfers, &controls.act_sql_connections,
              &controls.act_sql_cell_access, &controls.act_label_print_setup, &controls.act_label_print_clear,
              &controls.act_connect, &controls.act_disconnect, &controls.act_logic_editor, &controls.act_sequence_designer,
              &controls.act_ladder_designer, &controls.act_view_logic_diag, &controls.act_launch_vornel,
              &controls.act_deploy_device, &controls.act_help, &controls.act_user_manual, &controls.act_open_demo,
              &controls.act_about, &controls.act_run_sep, &controls.act_align_l, &controls.act_align_r,
              &controls.act_align_t, &controls.act_align_b, &controls.act_align_ch, &controls.act_align_cv,
              &controls.act_space_h, &controls.act_space_v})
            *a = new QAction(&frame);
        // isChecked() stays false on an action that is not checkable. Run mode depends on this for
        // act_edit, and so does the destructor, which reads it to decide whether to leave Run
        // mode.
        for (QAction** a : {&controls.act_edit, &controls.act_fullscreen, &controls.act_grid_toggle, &controls.act_ai_panel,
                            &controls.act_sim_devices, &controls.act_connect_pipe}) {
            *a = new QAction(&frame);
            (*a)->setCheckable(true);
        }
        controls.m_recent = new QMenu(&frame);
        controls.toolbar = new QToolBar(&frame);
        controls.toolbar2 = new QToolBar(&frame);
        controls.spin_cols = new QSpinBox(&frame);
        controls.spin_rows = new QSpinBox(&frame);
        for (QLabel** l : {&controls.lbl_zone, &controls.lbl_grid, &controls.lbl_zoom, &controls.lbl_sim_io, &controls.lbl_mode,
                           &controls.lbl_comms, &controls.lbl_comms_overlay})
            *l = new QLabel(&frame);
        for (QPushButton** b : {&controls.btn_sim_toggle, &controls.btn_comms, &controls.btn_ai_cost, &controls.btn_user,
                                &controls.btn_io_diag, &controls.btn_logic_diag, &controls.btn_sim_toggle_overlay,
                                &controls.btn_comms_overlay})
            *b = new QPushButton(&frame);
        // For the same reason as the actions above: setChecked has no effect on a button that is
        // not checkable.
        controls.btn_sim_toggle->setCheckable(true);
        controls.btn_sim_toggle_overlay->setCheckable(true);
        controls.comms_overlay = new QWidget(&frame);
        controls.shutdown_menu_btn = new ShutdownMenuButton({}, &frame);
    }
};

// Per-user settings and the per-machine data folder of the test's own, and the objects.
struct WindowObjectsTest : ::testing::Test {
    // Declared first and so destroyed last, after the members that work inside it.
    TempDir dir;
    std::optional<SettingsInFolder> settings_folder;
    std::optional<ScopedEnv> data_folder;
    std::unique_ptr<WindowObjects> objects;
    void SetUp() override {
        // Both redirections are in place before the objects are built, so whatever a constructor
        // reads or writes lands in the test's folder and not in the user's.
        settings_folder.emplace(dir.path());
        data_folder.emplace("LOCALAPPDATA", (dir / "appdata").c_str());
        objects = std::make_unique<WindowObjects>();
        // Assigned after construction, so builds was created while this path was still empty. The
        // folder itself is not made here.
        objects->root_dir = dir / "root";
    }
    void TearDown() override {
        // The reverse of SetUp: the destructor may still leave Run mode and end threads, and that
        // has to happen while the settings and data folders are the test's own.
        objects.reset();
        data_folder.reset();
        settings_folder.reset();
    }
};

}  // namespace velquor::test
