// The switch between Edit and Run mode, full screen and the Escape way out.
//
// Services that Run mode starts but that have not landed yet (tool windows) are simply absent from the sequence; their steps join it when they do.
#include <QAction>
#include <QApplication>
#include <QLabel>
#include <QMenuBar>
#include <QPushButton>
#include <QScrollArea>
#include <QStatusBar>
#include <QTimer>
#include <QToolBar>

#include "core/error_log.h"
#include "core/file_trust.h"
#include "core/tag_value.h"
#include "hmi/canvas/canvas.h"
#include "session/data/combo_items_db.h"
#include "comms/device_io_manager.h"
#include "hmi/main_window/canvas_screens.h"
#include "hmi/main_window/device_exchange.h"
#include "hmi/main_window/device_watchdog.h"
#include "hmi/main_window/generator_commands.h"
#include "hmi/main_window/item_windows.h"
#include "hmi/main_window/main_connection.h"
#include "hmi/main_window/project_data_services.h"
#include "hmi/main_window/shell_controls.h"
#include "hmi/main_window/shutdown_menu_button.h"
#include "hmi/main_window/tag_io.h"
#include "hmi/main_window/tag_servers.h"
#include "hmi/main_window/tinted_icon.h"
#include "hmi/main_window/power_actions.h"
#include "hmi/run_mode/logic_scan.h"
#include "hmi/run_mode/retained_values.h"
#include "hmi/run_mode/run_popups.h"
#include "hmi/run_mode/run_session.h"
#include "hmi/run_mode/user_access.h"
#include "session/data/run_stores.h"
#include "session/project/project_document.h"
#include "hmi/run_mode/run_mode_switch.h"
#include "hmi/qt_text.h"
#include "hmi/panels/screen_bar.h"
#include "session/access/security.h"
#include "session/data/data_services.h"

namespace velquor {

namespace {
// How the end of a Run session is told to a request it cuts.
const std::string RUN_MODE_ENDED = "stopped: Run mode ended";
}  // namespace

// Decides whether a Run entry must ask for a login. Missing keys, a non-boolean "enabled" and an
// empty user list all count as no: {"enabled": true, "users": []} gives false, since a login that
// nobody could pass would shut everyone out.
bool login_required(const Json& security) {
    if (!security.is_object()) return false;
    const auto en = security.find("enabled");
    const auto users = security.find("users");
    // The type is tested before the value is read, so "enabled": 1 or "enabled": "true" reads as
    // off instead of raising a JSON type error.
    return en != security.end() && en->is_boolean() && en->get<bool>() && users != security.end() &&
           users->is_array() && !users->empty();
}

// Wiring is left to init(). The session pointer is bound by reference, as a unique_ptr cannot be
// copied, so begin_session and end_session change it for whoever else looks at the same pointer.
RunModeSwitch::RunModeSwitch(ProjectState& project, StudioShell& shell, WindowMode& modes, RunModeWindow& window,
                             CanvasScreens& screens, std::unique_ptr<RunSession>& run,
                             std::optional<Json>& all_widget_dicts_cache, RunStores& stores, TagIO& tag_io, LogicScan& scan,
                             MainConnection& conn, DeviceIOManager& device_io, DeviceWatchdog& devices,
                             DeviceExchange& exchange, TagServers& tag_servers, ProjectDataServices& data,
                             RetainedValues& retained, RunPopups& popups, ItemWindows& items, GeneratorCommands& generators,
                             PowerActions& power, UserAccess& users)
    : _project(project), _shell(shell), _modes(modes), _window(window), _screens(screens), _run(run),
      _all_widget_dicts_cache(all_widget_dicts_cache), _stores(stores), _tag_io(tag_io), _scan(scan), _conn(conn),
      _device_io(device_io), _devices(devices), _exchange(exchange), _tag_servers(tag_servers), _data(data),
      _retained(retained), _popups(popups), _items(items), _generators(generators), _power(power), _users(users) {}

// Must run before the first Run entry: enter_run uses the prompter without a null check. The
// controls have to exist by now too, because a missing one is skipped here and gets no connection
// later.
void RunModeSwitch::init() {
    prompter = std::make_unique<MessageBoxPrompter>(&_shell.window, &_users.login_throttle);
    _passing_notice_timer.setSingleShot(true);
    // Fires when the passing notice has had its time. Hiding the label changes the overlay's
    // width, so the overlay is placed again.
    connect(&_passing_notice_timer, &QTimer::timeout, this, [this] {
        if (QLabel* notice = _shell.controls.lbl_run_passing_notice) {
            notice->clear();
            notice->hide();
            reposition_comms_overlay();
        }
    });
    if (_shell.controls.act_fullscreen)
        connect(_shell.controls.act_fullscreen, &QAction::toggled, this, [this](bool checked) { on_fullscreen(checked); });
    // The hooks capture this object, so it has to outlive the calls made through them. In the
    // deployed runtime enter_run does not start the auto connect itself; this hook hands the same
    // call to the device exchange.
    _exchange.auto_connect_on_startup_hook = [this] { _conn.auto_connect_on_startup(); };
    _tag_io.shutdown_tag_write_hook = [this](const Json& value) { _power.handle_shutdown_tag_write(value); };
    if (_shell.controls.shutdown_menu_btn) _shell.controls.shutdown_menu_btn->set_on_clicked([this] { _power.on_menu(); });
    _conn.init();
}

// Already true while enter_run is still working, because the action is checked by then. The
// run_mode_active flag differs: it is set near the end of the entry and cleared as the first step
// of leaving.
bool RunModeSwitch::is_run_mode() const {
    return _modes.runtime_mode || (_shell.controls.act_edit && _shell.controls.act_edit->isChecked());
}

// Picks the screen a fresh login lands on: the current one if the user may see it, else the first
// allowed in list order. With four screens, 2 current and just 1 and 3 allowed, the result is 1.
// The session must be set before the call, since the groups are checked against the logged-in
// user. Empty means that there is no screen to show.
std::optional<int> RunModeSwitch::resolve_authorized_screen() const {
    if (!_project.screens.is_array() || _project.screens.empty()) return std::nullopt;
    const auto n = static_cast<int>(_project.screens.size());
    // The current index may be out of range, so it is checked against the list before it is used
    // as a subscript.
    if (_screens.canvas_content().current_screen >= 0 && _screens.canvas_content().current_screen < n &&
        is_authorized(allowed_groups_of(_project.screens[static_cast<std::size_t>(_screens.canvas_content().current_screen)])))
        return _screens.canvas_content().current_screen;
    for (int i = 0; i < n; ++i)
        if (is_authorized(allowed_groups_of(_project.screens[static_cast<std::size_t>(i)]))) return i;
    return std::nullopt;
}

// Makes the session object and connects its timers without starting them; enter_run starts the
// chart, trend and watchdog timers once their data is reset. The connections end with the timers
// when the session is deleted.
void RunModeSwitch::begin_session() {
    _run = std::make_unique<RunSession>(&_shell.window);
    connect(_run->xy_chart_timer, &QTimer::timeout, this, [this] { _tag_io.widget_services->on_xy_chart_tick(); });
    // The twins read what the trend sampler has just taken.
    connect(_run->trend_timer, &QTimer::timeout, this, [this] { _tag_io.widget_services->on_trend_tick(); });
    // Connected after the trend tick on purpose: Qt calls the slots of one signal in the order
    // they were connected.
    connect(_run->trend_timer, &QTimer::timeout, this, [this] { _tag_io.twin_services->on_twin_tick(); });
    connect(_run->logic_timer, &QTimer::timeout, this, [this] { _scan.on_tick(); });
    connect(_run->device_io_watchdog_timer, &QTimer::timeout, this, [this] { _devices.on_tick(); });
}

// Does nothing when no session was made. The shared pointer is null as soon as this returns,
// though the object itself lives on until the event loop comes round, so nothing may read the
// session after this call.
void RunModeSwitch::end_session() {
    if (!_run) return;
    _conn.stop_main_plc_reconnect();
    _run->stop_timers();
    // Leaving may happen inside one of the session's own timer handlers (a box of a scan, answered
    // with Stop): the object goes once that handler has returned. A child of the window, it goes
    // with the window should that come first.
    RunSession* ended = _run.release();
    // The window is the context object of the call: if it is destroyed first, Qt drops the call
    // and the child is deleted once, by its parent.
    QTimer::singleShot(0, &_shell.window, [ended] { delete ended; });
}

// An unchecking made by enter_run itself after a cancelled editor question is ignored here; any
// other one runs the full leaving sequence.
void RunModeSwitch::toggle(bool checked) {
    if (checked) enter_run();
    else if (!_entry_declined) leave_run();
}

void RunModeSwitch::set_mode_label(bool run) {
    if (!_shell.controls.lbl_mode) return;
    _shell.controls.lbl_mode->setText(run ? QStringLiteral("RUN MODE") : QStringLiteral("EDIT MODE"));
    _shell.controls.lbl_mode->setStyleSheet(QStringLiteral("color:%1; padding:0 8px; border-right:1px solid #2a3f63;")
                                 .arg(run ? "#2ecc71" : "#f59e0b"));
}

// Switches the canvas, screen bar and scroll area between the two modes, for both enter_run and
// leave_run. It touches neither the zoom nor the loaded screen; the callers do that around it.
void RunModeSwitch::apply_run_view(bool run) {
    if (_shell.controls.act_connect_pipe) _shell.controls.act_connect_pipe->setChecked(false);
    if (_shell.panes.canvas) _shell.panes.canvas->set_edit_mode(!run);
    _window.set_editing_actions_enabled(!run);
    if (_shell.panes.canvas) {
        // Zones never show in Run mode; back in Edit mode they follow the grid action again, so
        // the designer's choice survives a Run.
        _shell.panes.canvas->show_zones = run ? false : (_shell.controls.act_grid_toggle && _shell.controls.act_grid_toggle->isChecked());
        _shell.panes.canvas->update();
    }
    if (_shell.panes.screen_bar) _shell.panes.screen_bar->set_edit_mode(!run);
    if (_shell.panes.scroll) {
        _shell.panes.scroll->setAlignment(run ? Qt::AlignCenter : (Qt::AlignLeft | Qt::AlignTop));
        _shell.panes.scroll->setHorizontalScrollBarPolicy(run ? Qt::ScrollBarAlwaysOff : Qt::ScrollBarAsNeeded);
        _shell.panes.scroll->setVerticalScrollBarPolicy(run ? Qt::ScrollBarAlwaysOff : Qt::ScrollBarAsNeeded);
    }
}

// The order carries the meaning: questions that can stop the entry, then the session, the cleared
// trigger and sample state, the stored values, the logic scan, the screen, the connections and
// last the warnings. The edit action and the canvas must exist, as they are used unchecked.
void RunModeSwitch::enter_run() {
    // Run runs the project as it stands, and the designer's windows close for it: the work an
    // editor holds is asked about first, and Cancel stays in Edit mode with everything open.
    if (!_window.settle_open_editors()) {
        // Nothing of Run began: the switch goes back without the steps of leaving it, which
        // would close the very editor the user kept open.
        _entry_declined = true;
        // The toggled signal is emitted inside this call, so the flag has to be up before it and
        // down again right after it.
        _shell.controls.act_edit->setChecked(false);
        _entry_declined = false;
        return;
    }
    // Numbers the entry, so code that waited in a modal box can tell whether the Run it belongs to
    // is still the current one.
    ++_conn.run_session;
    _users.login_throttle.reset();
    // The login's choice, held until the designer's canvas is saved.
    std::optional<int> run_screen;
    // Warnings of the entry wait until the connect pass has begun: a modal box opened earlier
    // would let the logic tick run STARTUP before any device is marked as connecting.
    std::vector<std::pair<std::string, std::string>> warnings;

    if (login_required(_project.security)) {
        std::optional<LoginResult> login;
        for (;;) {
            login = prompter->login(_project.security);
            // An empty user name is treated like a cancelled login. The runtime can then ask
            // again; the studio gives up at once.
            if (login && !login->username.empty()) break;
            if (_modes.runtime_mode && prompter->retry_login()) continue;
            // Unlike the cancelled editor question, this goes through leave_run, which therefore
            // has to cope with a session that was never made.
            _shell.controls.act_edit->setChecked(false);
            return;
        }
        set_security_enabled(true);
        // The session comes before the system tags are pushed and the screen is resolved, as both
        // depend on who is logged in.
        set_current_session(login->username, login->group);
        _scan.push_system_tags();
        const std::optional<int> screen = resolve_authorized_screen();
        if (!screen) {
            prompter->critical("Access Denied", "This user isn't authorized to view any screen.");
            clear_current_session();
            _shell.controls.act_edit->setChecked(false);
            return;
        }
        run_screen = screen;
        if (_shell.controls.btn_user) {
            _shell.controls.btn_user->setText(to_qstring("\xF0\x9F\x91\xA4 " + login->username + " (" + login->group + ")"));
            _shell.controls.btn_user->show();
            reposition_user_badge();
        }
    } else {
        set_security_enabled(false);
        if (_shell.controls.btn_user) _shell.controls.btn_user->hide();
    }
    // Made after the last point where the entry can be refused, so no timers or locks have to be
    // undone for a failed login.
    begin_session();
    // The designer's logic tools would stay above the full-screen Run window.
    _items._close_logic_editor();
    _exchange.close_dialog();
    _generators.close_auto_alarm_dialog();
    if (_shell.controls.comms_overlay) {
        _shell.controls.comms_overlay->show();
        reposition_comms_overlay();
    }
    if (_shell.controls.shutdown_menu_btn) {
        _shell.controls.shutdown_menu_btn->show();
        _power.reposition_button();
    }

    // Trigger states, samples and the widget cache start fresh, so nothing left from an earlier
    // Run or from editing is compared with the first values of this one.
    _data.report_trigger_prev = Json::object();
    _data.sql_cells->reset_trigger_state();
    _data.transfers->reset_trigger_state();
    _data.services->reset_trigger_state();
    // Has to come before the Internal start values are offered to the logs further down, which
    // relies on this hold.
    _conn.hold_rows_for_run_entry();
    _all_widget_dicts_cache.reset();
    _tag_io.widget_services->reset_sampling();
    _stores.reset_xy();
    _run->xy_chart_timer->start(XY_CHART_TICK_MS);
    _stores.reset_trend();
    _run->trend_timer->start(XY_CHART_TICK_MS);
    _stores.twins = Json::object();
    _tag_io.twin_services->open_run_databases(warnings);
    // A project without device modules has nothing to watch, so the timer stays off.
    if (_project.device_io_modules.is_array() && !_project.device_io_modules.empty())
        _run->device_io_watchdog_timer->start(DEVICE_IO_WATCHDOG_MS);

    std::string lock;
    std::string own_lock;
    // An empty path means no lock is tried. If just the fallback path fails, the lock is still
    // tried on the main path with an empty fallback. In no case does a locking problem stop the
    // Run entry.
    try {
        lock = _data.side_file_path("_side_stores.lock");
        if (!lock.empty()) own_lock = _data.side_fallback_path("_side_stores.lock");
    } catch (const std::exception& e) {
        get_logger("run").warning("The side stores of this project are not locked: {}", e.what());
    }
    if (!lock.empty()) {
        // Kept in the session, so it lasts as long as the session object does. It is taken before
        // the retained values are read, so that a second instance is noticed in the log first.
        _run->side_store_lock = std::make_unique<SideStoreLock>(lock, own_lock);
        if (!_run->side_store_lock->refused().empty() && _run->side_store_lock->held())
            get_logger("run").warning("The side stores of this project are locked through {} instead", own_lock);
        // Both instances run; the last writer wins in the stores they share, so the log says it.
        if (_run->side_store_lock->held_elsewhere())
            get_logger("run").warning(
                "Another instance holds the side stores of this project ({}): retained values and the other "
                "side stores are shared with it, and the last writer wins.",
                lock);
        else if (!_run->side_store_lock->held())
            get_logger("run").warning("The side stores of this project are not locked: {}", _run->side_store_lock->problem());
    }
    // Both steps come before the scan starts, so the logic finds start and retained values in
    // place. load_internal_tags also fills the list of names that is offered to the logs below.
    _retained.seed_tag_initial_values();
    _retained.load_internal_tags();
    try {
        // The empty path of an untitled project only closes the store.
        combo_items_db::set_active_db(_data.combo_items_db_path());
    } catch (const std::exception& e) {
        warnings.emplace_back("Combo Box", e.what());
    }

    _scan.start(warnings);
    _data.services->open_run_databases(warnings);
    // Inside the Run entry's hold: a row they trigger waits for the devices' first values.
    _retained.offer_internal_start_values_to_logs();
    // The longest scan time is counted per Run; a slow scan of the previous one must not show
    // here.
    _scan.sys_max_scan_ms = 0.0;

    _popups.close_all();
    apply_run_view(true);
    // Remembered before the zoom goes to 1.0; leave_run gives it back to the designer.
    _run->edit_zoom = _shell.panes.canvas->_zoom;
    _screens.exit_dialog_edit();
    _screens.exit_master_edit();
    // The save must precede the change of screen. With the designer on screen 3 and a login that
    // lands on 0, switching first would leave the edited canvas to be saved while 0 is current.
    _screens.save_current_screen();
    if (run_screen) _screens.set_current_screen(*run_screen);
    _shell.panes.canvas->_set_zoom(1.0);
    _screens.load_screen();
    // Values that came before the screen was built (initial values, retained ones, STARTUP's
    // writes) found none of its banners: those make their entries now.
    _tag_io.widget_services->evaluate_new_alarm_banners();
    if (_shell.panes.canvas->auto_display_sizing) _shell.panes.canvas->_set_zoom(static_cast<double>(_shell.panes.canvas->manual_scale));
    if (!_modes.runtime_mode) _conn.auto_connect_on_startup();
    _tag_io.connect_write_signals();

    if (_shell.panes.left_dock) _shell.panes.left_dock->hide();
    if (_shell.panes.right_dock) _shell.panes.right_dock->hide();
    if (_shell.panes.ai_panel) _shell.panes.ai_panel->hide();
    _window.sync_right_splitter();
    _shell.controls.act_edit->setText(QString::fromUtf8("\u23F9  Stop"));
    _shell.controls.act_edit->setIcon(_tinted_icon(_shell.window.style(), QStyle::SP_MediaStop, QStringLiteral("#ff5c5c")));
    if (!_shell.window.isFullScreen()) {
        // Checking the action already calls on_fullscreen through the connection made in init. The
        // direct call covers a missing action or one that was checked before, which emits no
        // signal; a second call ends in the same state.
        if (_shell.controls.act_fullscreen) _shell.controls.act_fullscreen->setChecked(true);
        on_fullscreen(true);
    }
    set_mode_label(true);
    _modes.run_mode_active = true;

    // If the operator stops and starts Run again while a box is open, the number goes from, say, 5
    // to 6 and the remaining warnings of entry 5 are dropped, even though Run mode is active
    // again.
    const std::uint64_t session = _conn.run_session;
    for (const auto& [title, text] : warnings) {
        // The unattended runtime waits for no click: it runs without what was refused, and says so
        // once (a store another user may change has told its refusal already).
        if (_modes.runtime_mode) {
            if (!carries_logged_refusal(text)) get_logger("run").warning("{}: {}", title, text);
            continue;
        }
        // A box answered after the operator left Run mode has nothing left to warn about.
        if (session != _conn.run_session || !_modes.run_mode_active) break;
        prompter->warning(title, text);
    }
}

// Also runs after a login that ended the entry, so the session and the logic engine may both be
// absent. Logic and retention finish first, then the services close, and the designer's view comes
// back last.
void RunModeSwitch::leave_run() {
    _modes.run_mode_active = false;
    clear_current_session();
    _scan.push_system_tags();
    if (_shell.controls.btn_user) _shell.controls.btn_user->hide();
    if (_shell.controls.comms_overlay) _shell.controls.comms_overlay->hide();
    if (_shell.controls.shutdown_menu_btn) _shell.controls.shutdown_menu_btn->hide();
    release_all_detached_sessions();
    // The shutdown routine runs while servers, databases and connections are still open, and
    // before the flush, so its writes to retentive Internal tags are saved as well.
    if (_scan.engine) _scan.run_shutdown_routine();
    _retained.flush_internal();
    // A Run entry that its login ended has made no session.
    if (_run) _run->stop_timers();
    // Stopped after the session's timers, so no further logic tick comes in behind it.
    if (_scan.engine) _scan.engine->stop();
    _items._close_logic_editor();
    _exchange.close_dialog();
    _generators.close_auto_alarm_dialog();
    _tag_servers.stop();
    combo_items_db::close();
    _data.close_data_windows();
    _items._close_item_windows();
    _data.services->close_run_databases();
    _tag_io.twin_services->close_run_databases();

    _popups.close_all();
    apply_run_view(false);
    // The runtime has no Edit mode to return to: the session ends and the window closes, and the
    // restoring steps below are skipped.
    if (_modes.runtime_mode) {
        end_session();
        _shell.window.close();
        return;
    }
    _conn.on_disconnect(RUN_MODE_ENDED);
    _conn.set_comms_ui_connected(false);
    _device_io.disconnect_all(RUN_MODE_ENDED);
    _screens.exit_dialog_edit();
    _screens.exit_master_edit();
    _screens.save_current_screen();
    // Without a session the zoom was never changed and there is no remembered value to restore.
    if (_run) _shell.panes.canvas->_set_zoom(_run->edit_zoom);
    _screens.load_screen();
    if (_shell.window.isFullScreen()) {
        if (_shell.controls.act_fullscreen) _shell.controls.act_fullscreen->setChecked(false);
        on_fullscreen(false);
    }
    if (_shell.panes.left_dock) _shell.panes.left_dock->show();
    if (_shell.panes.right_dock) _shell.panes.right_dock->show();
    if (_shell.panes.ai_panel) _shell.panes.ai_panel->setVisible(_shell.controls.act_ai_panel && _shell.controls.act_ai_panel->isChecked());
    if (_shell.panes.props) _shell.panes.props->show();
    _window.sync_right_splitter();
    _shell.controls.act_edit->setText(QString::fromUtf8("\u25B6  Run"));
    _shell.controls.act_edit->setIcon(_tinted_icon(_shell.window.style(), QStyle::SP_MediaPlay, QStringLiteral("#3ddc73")));
    set_mode_label(false);
    // Last, because the remembered zoom is read from the session above, and because the side store
    // lock it holds should outlast the flush and the closing of the databases.
    end_session();
}

void RunModeSwitch::reposition_user_badge() {
    if (!_shell.controls.btn_user) return;
    _shell.controls.btn_user->adjustSize();
    // Placed by hand, not by a layout: in a window 1920 wide a badge of 150 goes to x = 1760,
    // which leaves 10 pixels at the right edge.
    _shell.controls.btn_user->move(_shell.window.width() - _shell.controls.btn_user->width() - 10, 10);
    _shell.controls.btn_user->raise();
}

void RunModeSwitch::reposition_comms_overlay() {
    if (!_shell.controls.comms_overlay) return;
    _shell.controls.comms_overlay->adjustSize();
    int x = _shell.window.width() - _shell.controls.comms_overlay->width() - 10;
    // With the same window and badge, an overlay of 300 starts at 1610 and moves to 1450, so it
    // ends at 1750, 10 pixels left of the badge. The badge's width must therefore be settled
    // first.
    if (_shell.controls.btn_user && _shell.controls.btn_user->isVisible()) x -= _shell.controls.btn_user->width() + 10;
    _shell.controls.comms_overlay->move(x, 10);
    _shell.controls.comms_overlay->raise();
}

void RunModeSwitch::show_run_notice(const std::string& text, int for_ms) {
    const bool passing = for_ms > 0;
    QLabel* notice = passing ? _shell.controls.lbl_run_passing_notice : _shell.controls.lbl_run_notice;
    if (!notice) return;
    const QString line = QString::fromUtf8("\u26A0 ") + to_qstring(text);
    // Every server that failed stays said; of the writes only the latest matters.
    const bool add = !passing && notice->isVisibleTo(notice->parentWidget()) && !notice->text().isEmpty();
    notice->setText(add ? notice->text() + u'\n' + line : line);
    notice->show();
    // Starting a running timer restarts it: a second notice of 5000 ms that arrives after 3000 ms
    // still shows for its full 5000.
    if (passing) _passing_notice_timer.start(for_ms);
    reposition_comms_overlay();
}

// Going full screen hides the docks, toolbars, menu and status bar. Coming back always maximizes
// the window, whatever size it had before.
void RunModeSwitch::on_fullscreen(bool checked) {
    const QList<QToolBar*> bars = _shell.window.findChildren<QToolBar*>();
    if (checked) {
        if (_shell.panes.left_dock) _shell.panes.left_dock->hide();
        if (_shell.panes.right_dock) _shell.panes.right_dock->hide();
        for (QToolBar* b : bars) b->hide();
        if (_shell.window.menuBar()) _shell.window.menuBar()->hide();
        _shell.window.statusBar()->hide();
        _shell.window.showFullScreen();
        return;
    }
    _shell.window.showMaximized();
    if (_shell.window.menuBar()) _shell.window.menuBar()->show();
    for (QToolBar* b : bars) b->show();
    _shell.window.statusBar()->show();
    // Full screen can be left while Run goes on; the toolbars return then, but the designer's
    // docks stay hidden.
    const bool edit = !(_shell.controls.act_edit && _shell.controls.act_edit->isChecked());
    if (_shell.panes.left_dock) _shell.panes.left_dock->setVisible(edit);
    if (_shell.panes.right_dock) _shell.panes.right_dock->setVisible(edit);
    if (_shell.panes.props) _shell.panes.props->setVisible(edit);
    if (_shell.panes.ai_panel) _shell.panes.ai_panel->setVisible(edit && _shell.controls.act_ai_panel && _shell.controls.act_ai_panel->isChecked());
    _window.sync_right_splitter();
}

// Takes one step out per call: the runtime closes its window, a running studio goes back to Edit
// mode, and a studio in Edit mode just leaves full screen.
void RunModeSwitch::perform_escape_exit() {
    if (_modes.runtime_mode) {
        _shell.window.close();
    } else if (_shell.controls.act_edit && _shell.controls.act_edit->isChecked()) {
        _shell.controls.act_edit->setChecked(false);
    } else {
        if (_shell.controls.act_fullscreen) _shell.controls.act_fullscreen->setChecked(false);
        on_fullscreen(false);
    }
}

}  // namespace velquor
