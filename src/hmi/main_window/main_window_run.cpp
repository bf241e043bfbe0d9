// MainWindow: the switch between Edit and Run mode, full screen and the Escape way out.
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
#include "core/tag_value.h"
#include "hmi/canvas/canvas.h"
#include "hmi/widgets/combo_items_db.h"
#include "comms/device_io_manager.h"
#include "hmi/main_window/main_window.h"
#include "hmi/qt_text.h"
#include "hmi/panels/screen_bar.h"
#include "hmi/run_mode/run_side_files.h"
#include "hmi/run_mode/security.h"
#include "hmi/runtime/data_services.h"

namespace velquor {

namespace {

// Asks for a login only if "enabled" is a real boolean true and "users" is a non-empty array.
// {"enabled": true, "users": []} gives false, as there would be no user to log in as.
bool login_required(const Json& security) {
    if (!security.is_object()) return false;
    const auto en = security.find("enabled");
    const auto users = security.find("users");
    return en != security.end() && en->is_boolean() && en->get<bool>() && users != security.end() &&
           users->is_array() && !users->empty();
}

}  // namespace

// Has to run before the first Run entry, because _enter_run_mode uses _run_prompter without a null
// test. The prompter keeps a pointer to _login_throttle, the same object that each entry resets.
void MainWindow::_init_run_mode() {
    _run_prompter = std::make_unique<MessageBoxPrompter>(this, &_login_throttle);
    if (_shell.act_fullscreen) connect(_shell.act_fullscreen, &QAction::toggled, this, &MainWindow::_on_fullscreen);
    _exchange.auto_connect_on_startup_hook = [this] { _conn.auto_connect_on_startup(); };
    _shutdown_tag_write_hook = [this](const Json& value) { _power.handle_shutdown_tag_write(value); };
    if (_shell.shutdown_menu_btn) _shell.shutdown_menu_btn->set_on_clicked([this] { _power.on_menu(); });
    _conn.init();
}

// Turns true as soon as the action is checked, so it already holds during _enter_run_mode, whereas
// _run_mode_active is set only near the end of it.
bool MainWindow::_is_run_mode() const { return _runtime_mode || (_shell.act_edit && _shell.act_edit->isChecked()); }

// Prefers the current screen and otherwise takes the first permitted one: with screen 2 current
// but barred, 0 barred and 1 allowed, the result is 1. is_authorized is given no user, so the
// session has to be set beforehand.
std::optional<int> MainWindow::_resolve_authorized_screen() const {
    if (!_project.screens.is_array() || _project.screens.empty()) return std::nullopt;
    const auto n = static_cast<int>(_project.screens.size());
    if (_current_screen >= 0 && _current_screen < n &&
        is_authorized(allowed_groups_of(_project.screens[static_cast<std::size_t>(_current_screen)])))
        return _current_screen;
    for (int i = 0; i < n; ++i)
        if (is_authorized(allowed_groups_of(_project.screens[static_cast<std::size_t>(i)]))) return i;
    return std::nullopt;
}

std::string MainWindow::_side_file_path(std::string_view suffix) const {
    return run_side_file_path(_current_file_path, suffix, _data.side_files().fallback_dir);
}
std::string MainWindow::_combo_items_db_path() const { return _side_file_path("_combo_items.db"); }

// Only creates the session and wires its timers; starting them is left to the steps of
// _enter_run_mode.
void MainWindow::_begin_run_session() {
    _run = std::make_unique<RunSession>(this);
    connect(_run->xy_chart_timer, &QTimer::timeout, this, [this] { _widget_services->on_xy_chart_tick(); });
    // The twins read what the trend sampler has just taken.
    connect(_run->trend_timer, &QTimer::timeout, this, [this] { _widget_services->on_trend_tick(); });
    // Qt calls the slots of one signal in the order they were connected, so this has to stay
    // behind the trend connection.
    connect(_run->trend_timer, &QTimer::timeout, this, [this] { _twin_services->on_twin_tick(); });
    connect(_run->logic_timer, &QTimer::timeout, this, [this] { _scan.on_tick(); });
    connect(_run->device_io_watchdog_timer, &QTimer::timeout, this, [this] { _devices.on_tick(); });
}

void MainWindow::_end_run_session() {
    if (!_run) return;
    _conn.stop_main_plc_reconnect();
    _run->stop_timers();
    // Leaving may happen inside one of the session's own timer handlers (a box of a scan, answered
    // with Stop): the object goes once that handler has returned. A child of the window, it goes
    // with the window should that come first.
    RunSession* ended = _run.release();
    // _run is null from here on, so tests of it see no session while the object still awaits
    // deletion. With the window as context the call is dropped if the window dies first, which
    // rules out a second delete.
    QTimer::singleShot(0, this, [ended] { delete ended; });
}

void MainWindow::_on_toggle_edit(bool checked) {
    if (checked) _enter_run_mode();
    else _leave_run_mode();
}

void MainWindow::_set_mode_label(bool run) {
    if (!_shell.lbl_mode) return;
    _shell.lbl_mode->setText(run ? QStringLiteral("RUN MODE") : QStringLiteral("EDIT MODE"));
    _shell.lbl_mode->setStyleSheet(QStringLiteral("color:%1; padding:0 8px; border-right:1px solid #2a3f63;")
                                 .arg(run ? "#2ecc71" : "#f59e0b"));
}

// Shared by entering and leaving, so that whatever Run mode changes in the view is set back by the
// same lines. The connect tool is switched off in both directions.
void MainWindow::_apply_run_view(bool run) {
    if (_shell.act_connect_pipe) _shell.act_connect_pipe->setChecked(false);
    if (_canvas) _canvas->set_edit_mode(!run);
    _set_editing_actions_enabled(!run);
    if (_canvas) {
        // Back in Edit mode the zones follow the grid toggle, which brings back the designer's
        // choice and does not simply turn them on.
        _canvas->show_zones = run ? false : (_shell.act_grid_toggle && _shell.act_grid_toggle->isChecked());
        _canvas->update();
    }
    if (_screen_bar) _screen_bar->set_edit_mode(!run);
    if (_scroll) {
        _scroll->setAlignment(run ? Qt::AlignCenter : (Qt::AlignLeft | Qt::AlignTop));
        _scroll->setHorizontalScrollBarPolicy(run ? Qt::ScrollBarAlwaysOff : Qt::ScrollBarAsNeeded);
        _scroll->setVerticalScrollBarPolicy(run ? Qt::ScrollBarAlwaysOff : Qt::ScrollBarAsNeeded);
    }
}

// Goes through login, session, cleared run state, tag values, scan, screen, connections and window
// layout, in that order. Both early returns lie before _begin_run_session, so an entry that is
// turned away leaves no session behind.
void MainWindow::_enter_run_mode() {
    // Gives this entry its own number, which the warning loop at the end uses to notice that the
    // entry is over.
    ++_conn.run_session;
    _login_throttle.reset();
    // The login's choice, held until the designer's canvas is saved.
    std::optional<int> run_screen;
    // Warnings of the entry wait until the connect pass has begun: a modal box opened earlier
    // would let the logic tick run STARTUP before any device is marked as connecting.
    std::vector<std::pair<std::string, std::string>> warnings;

    if (login_required(_project.security)) {
        std::optional<LoginResult> login;
        for (;;) {
            login = _run_prompter->login(_project.security);
            if (login && !login->username.empty()) break;
            // A missing result or an empty username counts as cancelled. A runtime window may
            // offer another try; in the editor, cancelling goes straight back to Edit mode.
            if (_runtime_mode && _run_prompter->retry_login()) continue;
            _shell.act_edit->setChecked(false);
            return;
        }
        // The session has to be set before _resolve_authorized_screen, which judges the screens by
        // the user logged in.
        set_security_enabled(true);
        set_current_session(login->username, login->group);
        _scan.push_system_tags();
        const std::optional<int> screen = _resolve_authorized_screen();
        if (!screen) {
            _run_prompter->critical("Access Denied", "This user isn't authorized to view any screen.");
            clear_current_session();
            _shell.act_edit->setChecked(false);
            return;
        }
        run_screen = screen;
        if (_shell.btn_user) {
            _shell.btn_user->setText(to_qstring("\xF0\x9F\x91\xA4 " + login->username + " (" + login->group + ")"));
            _shell.btn_user->show();
            _reposition_user_badge();
        }
    } else {
        set_security_enabled(false);
        if (_shell.btn_user) _shell.btn_user->hide();
    }
    _begin_run_session();
    // The designer's logic tools would stay above the full-screen Run window.
    _items._close_logic_editor();
    _exchange.close_dialog();
    _generators.close_auto_alarm_dialog();
    if (_shell.comms_overlay) {
        _shell.comms_overlay->show();
        _reposition_comms_overlay();
    }
    if (_shell.shutdown_menu_btn) {
        _shell.shutdown_menu_btn->show();
        _power.reposition_button();
    }

    // Drops the trigger states of an earlier run, which would otherwise serve as the previous
    // values in this run's first comparison.
    _data.report_trigger_prev = Json::object();
    _data.sql_cells->reset_trigger_state();
    _data.transfers->reset_trigger_state();
    _data.services->reset_trigger_state();
    _all_widget_dicts_cache.reset();
    _widget_services->reset_sampling();
    _stores.reset_xy();
    // Each store is emptied before its timer starts, so no tick adds to the samples of an earlier
    // run. Both timers use the same interval.
    _run->xy_chart_timer->start(_XY_CHART_TICK_MS);
    _stores.reset_trend();
    _run->trend_timer->start(_XY_CHART_TICK_MS);
    _stores.twins = Json::object();
    _twin_services->open_run_databases(warnings);
    if (_project.device_io_modules.is_array() && !_project.device_io_modules.empty())
        _run->device_io_watchdog_timer->start(_DEVICE_IO_WATCHDOG_MS);

    // Initial values come first and the retained ones are loaded over them; the other way round
    // the seeds could replace what was retained.
    _retained.seed_tag_initial_values();
    _retained.load_internal_tags();
    try {
        // The empty path of an untitled project only closes the store.
        combo_items_db::set_active_db(_combo_items_db_path());
    } catch (const std::exception& e) {
        warnings.emplace_back("Combo Box", e.what());
    }

    _scan.start(warnings);
    _data.services->open_run_databases(warnings);
    _scan.sys_max_scan_ms = 0.0;

    _popups.close_all();
    _apply_run_view(true);
    // Has to be read before the zoom is set to 1.0 below; _leave_run_mode puts it back.
    _run->edit_zoom = _canvas->_zoom;
    // Dialog and master editing end first, so that what _save_current_screen stores is the screen.
    _exit_dialog_edit();
    _exit_master_edit();
    _save_current_screen();
    // Changes only after the save. Were the index switched first, the designer's canvas would be
    // stored under the screen chosen by the login.
    if (run_screen) _current_screen = *run_screen;
    _canvas->_set_zoom(1.0);
    _load_screen();
    // Applied after the load and in place of the 1.0 above, but only where auto_display_sizing is
    // on.
    if (_canvas->auto_display_sizing) _canvas->_set_zoom(static_cast<double>(_canvas->manual_scale));
    if (!_runtime_mode) _conn.auto_connect_on_startup();
    _connect_write_signals();

    if (_left_dock) _left_dock->hide();
    if (_right_dock) _right_dock->hide();
    if (_ai_panel) _ai_panel->hide();
    _sync_right_splitter();
    _shell.act_edit->setText(QString::fromUtf8("\u23F9  Stop"));
    _shell.act_edit->setIcon(_tinted_icon(style(), QStyle::SP_MediaStop, QStringLiteral("#ff5c5c")));
    if (!isFullScreen()) {
        if (_shell.act_fullscreen) _shell.act_fullscreen->setChecked(true);
        // setChecked emits toggled only on a change, so this call covers an action that is absent
        // or already checked. Running the handler twice gives the same result.
        _on_fullscreen(true);
    }
    _set_mode_label(true);
    _run_mode_active = true;

    // Each box lets events through, so the mode can change while one is open. If entry 3 is
    // stopped and entry 4 begun meanwhile, _run_mode_active is true again, but 3 differs from 4
    // and the old warnings end.
    const std::uint64_t session = _conn.run_session;
    for (const auto& [title, text] : warnings) {
        // A box answered after the operator left Run mode has nothing left to warn about.
        if (session != _conn.run_session || !_run_mode_active) break;
        _run_prompter->warning(title, text);
    }
}

// Also serves an entry that was turned away at login, hence the tests of _run.
void MainWindow::_leave_run_mode() {
    _run_mode_active = false;
    clear_current_session();
    _scan.push_system_tags();
    if (_shell.btn_user) _shell.btn_user->hide();
    if (_shell.comms_overlay) _shell.comms_overlay->hide();
    if (_shell.shutdown_menu_btn) _shell.shutdown_menu_btn->hide();
    release_all_detached_sessions();
    // Runs while the engine still exists and before the devices are disconnected below, so its
    // writes can still go out. The flush of the retained tags follows, so that it includes what
    // the routine changed.
    if (_scan.engine) _scan.run_shutdown_routine();
    _retained.flush_internal();
    // A Run entry that its login ended has made no session.
    if (_run) _run->stop_timers();
    if (_scan.engine) _scan.engine->stop();
    _items._close_logic_editor();
    _exchange.close_dialog();
    _generators.close_auto_alarm_dialog();
    _tag_servers.stop();
    combo_items_db::close();
    _data.close_data_windows();
    _items._close_item_windows();
    _data.services->close_run_databases();
    _twin_services->close_run_databases();

    _popups.close_all();
    _apply_run_view(false);
    // A runtime window has no Edit mode to go back to, so it ends the session and closes.
    if (_runtime_mode) {
        _end_run_session();
        close();
        return;
    }
    _conn.on_disconnect();
    _conn.set_comms_ui_connected(false);
    _device_io->disconnect_all();
    _exit_dialog_edit();
    _exit_master_edit();
    _save_current_screen();
    // Without a session no zoom was recorded, and the canvas keeps the one it has.
    if (_run) _canvas->_set_zoom(_run->edit_zoom);
    _load_screen();
    if (isFullScreen()) {
        if (_shell.act_fullscreen) _shell.act_fullscreen->setChecked(false);
        _on_fullscreen(false);
    }
    if (_left_dock) _left_dock->show();
    if (_right_dock) _right_dock->show();
    if (_ai_panel) _ai_panel->setVisible(_shell.act_ai_panel && _shell.act_ai_panel->isChecked());
    if (_props) _props->show();
    _sync_right_splitter();
    _shell.act_edit->setText(QString::fromUtf8("\u25B6  Run"));
    _shell.act_edit->setIcon(_tinted_icon(style(), QStyle::SP_MediaPlay, QStringLiteral("#3ddc73")));
    _set_mode_label(false);
    // Comes after the zoom has been restored, because edit_zoom lives in the session.
    _end_run_session();
}

void MainWindow::_reposition_user_badge() {
    if (!_shell.btn_user) return;
    _shell.btn_user->adjustSize();
    _shell.btn_user->move(width() - _shell.btn_user->width() - 10, 10);
    _shell.btn_user->raise();
}

// Sits to the left of the user badge when that is visible. In a window 1280 wide, an overlay of
// 200 and a badge of 150 give 1280 - 200 - 10 = 1070, less 160, so x is 910. The badge should have
// its final size first.
void MainWindow::_reposition_comms_overlay() {
    if (!_shell.comms_overlay) return;
    _shell.comms_overlay->adjustSize();
    int x = width() - _shell.comms_overlay->width() - 10;
    if (_shell.btn_user && _shell.btn_user->isVisible()) x -= _shell.btn_user->width() + 10;
    _shell.comms_overlay->move(x, 10);
    _shell.comms_overlay->raise();
}

void MainWindow::_on_fullscreen(bool checked) {
    const QList<QToolBar*> bars = findChildren<QToolBar*>();
    if (checked) {
        if (_left_dock) _left_dock->hide();
        if (_right_dock) _right_dock->hide();
        for (QToolBar* b : bars) b->hide();
        if (menuBar()) menuBar()->hide();
        statusBar()->hide();
        showFullScreen();
        return;
    }
    showMaximized();
    if (menuBar()) menuBar()->show();
    for (QToolBar* b : bars) b->show();
    statusBar()->show();
    // Full screen can be left while Run is still on; the docks and panels then stay hidden, and
    // only the menu, tool bars and status bar return.
    const bool edit = !(_shell.act_edit && _shell.act_edit->isChecked());
    if (_left_dock) _left_dock->setVisible(edit);
    if (_right_dock) _right_dock->setVisible(edit);
    if (_props) _props->setVisible(edit);
    if (_ai_panel) _ai_panel->setVisible(edit && _shell.act_ai_panel && _shell.act_ai_panel->isChecked());
    _sync_right_splitter();
}

// Takes the strongest exit that applies: a runtime window closes, a running editor goes back to
// Edit mode, and an editor that is not running only leaves full screen.
void MainWindow::_perform_escape_exit() {
    if (_runtime_mode) {
        close();
    } else if (_shell.act_edit && _shell.act_edit->isChecked()) {
        _shell.act_edit->setChecked(false);
    } else {
        if (_shell.act_fullscreen) _shell.act_fullscreen->setChecked(false);
        _on_fullscreen(false);
    }
}

}  // namespace velquor
