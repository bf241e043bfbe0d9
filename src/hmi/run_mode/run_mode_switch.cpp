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
#include "core/tag_value.h"
#include "hmi/canvas/canvas.h"
#include "session/data/combo_items_db.h"
#include "comms/device_io_manager.h"
#include "hmi/main_window/main_window.h"
#include "hmi/run_mode/run_mode_switch.h"
#include "hmi/qt_text.h"
#include "hmi/panels/screen_bar.h"
#include "session/access/security.h"
#include "session/data/data_services.h"

namespace velquor {

namespace {

bool login_required(const Json& security) {
    if (!security.is_object()) return false;
    const auto en = security.find("enabled");
    const auto users = security.find("users");
    return en != security.end() && en->is_boolean() && en->get<bool>() && users != security.end() &&
           users->is_array() && !users->empty();
}

}  // namespace

RunModeSwitch::RunModeSwitch(MainWindow& w) : _w(w) {}

void RunModeSwitch::init() {
    prompter = std::make_unique<MessageBoxPrompter>(&_w, &_w._users.login_throttle);
    if (_w._shell.act_fullscreen)
        connect(_w._shell.act_fullscreen, &QAction::toggled, this, [this](bool checked) { on_fullscreen(checked); });
    _w._exchange.auto_connect_on_startup_hook = [this] { _w._conn.auto_connect_on_startup(); };
    _w._tag_io.shutdown_tag_write_hook = [this](const Json& value) { _w._power.handle_shutdown_tag_write(value); };
    if (_w._shell.shutdown_menu_btn) _w._shell.shutdown_menu_btn->set_on_clicked([this] { _w._power.on_menu(); });
    _w._conn.init();
}

bool RunModeSwitch::is_run_mode() const {
    return _w._runtime_mode || (_w._shell.act_edit && _w._shell.act_edit->isChecked());
}

std::optional<int> RunModeSwitch::resolve_authorized_screen() const {
    if (!_w._project.screens.is_array() || _w._project.screens.empty()) return std::nullopt;
    const auto n = static_cast<int>(_w._project.screens.size());
    if (_w._current_screen >= 0 && _w._current_screen < n &&
        is_authorized(allowed_groups_of(_w._project.screens[static_cast<std::size_t>(_w._current_screen)])))
        return _w._current_screen;
    for (int i = 0; i < n; ++i)
        if (is_authorized(allowed_groups_of(_w._project.screens[static_cast<std::size_t>(i)]))) return i;
    return std::nullopt;
}

void RunModeSwitch::begin_session() {
    _w._run = std::make_unique<RunSession>(&_w);
    connect(_w._run->xy_chart_timer, &QTimer::timeout, this, [this] { _w._tag_io.widget_services->on_xy_chart_tick(); });
    // The twins read what the trend sampler has just taken.
    connect(_w._run->trend_timer, &QTimer::timeout, this, [this] { _w._tag_io.widget_services->on_trend_tick(); });
    connect(_w._run->trend_timer, &QTimer::timeout, this, [this] { _w._tag_io.twin_services->on_twin_tick(); });
    connect(_w._run->logic_timer, &QTimer::timeout, this, [this] { _w._scan.on_tick(); });
    connect(_w._run->device_io_watchdog_timer, &QTimer::timeout, this, [this] { _w._devices.on_tick(); });
}

void RunModeSwitch::end_session() {
    if (!_w._run) return;
    _w._conn.stop_main_plc_reconnect();
    _w._run->stop_timers();
    // Leaving may happen inside one of the session's own timer handlers (a box of a scan, answered
    // with Stop): the object goes once that handler has returned. A child of the window, it goes
    // with the window should that come first.
    RunSession* ended = _w._run.release();
    QTimer::singleShot(0, &_w, [ended] { delete ended; });
}

void RunModeSwitch::toggle(bool checked) {
    if (checked) enter_run();
    else leave_run();
}

void RunModeSwitch::set_mode_label(bool run) {
    if (!_w._shell.lbl_mode) return;
    _w._shell.lbl_mode->setText(run ? QStringLiteral("RUN MODE") : QStringLiteral("EDIT MODE"));
    _w._shell.lbl_mode->setStyleSheet(QStringLiteral("color:%1; padding:0 8px; border-right:1px solid #2a3f63;")
                                 .arg(run ? "#2ecc71" : "#f59e0b"));
}

void RunModeSwitch::apply_run_view(bool run) {
    if (_w._shell.act_connect_pipe) _w._shell.act_connect_pipe->setChecked(false);
    if (_w._canvas) _w._canvas->set_edit_mode(!run);
    _w._set_editing_actions_enabled(!run);
    if (_w._canvas) {
        _w._canvas->show_zones = run ? false : (_w._shell.act_grid_toggle && _w._shell.act_grid_toggle->isChecked());
        _w._canvas->update();
    }
    if (_w._screen_bar) _w._screen_bar->set_edit_mode(!run);
    if (_w._scroll) {
        _w._scroll->setAlignment(run ? Qt::AlignCenter : (Qt::AlignLeft | Qt::AlignTop));
        _w._scroll->setHorizontalScrollBarPolicy(run ? Qt::ScrollBarAlwaysOff : Qt::ScrollBarAsNeeded);
        _w._scroll->setVerticalScrollBarPolicy(run ? Qt::ScrollBarAlwaysOff : Qt::ScrollBarAsNeeded);
    }
}

void RunModeSwitch::enter_run() {
    ++_w._conn.run_session;
    _w._users.login_throttle.reset();
    // The login's choice, held until the designer's canvas is saved.
    std::optional<int> run_screen;
    // Warnings of the entry wait until the connect pass has begun: a modal box opened earlier
    // would let the logic tick run STARTUP before any device is marked as connecting.
    std::vector<std::pair<std::string, std::string>> warnings;

    if (login_required(_w._project.security)) {
        std::optional<LoginResult> login;
        for (;;) {
            login = prompter->login(_w._project.security);
            if (login && !login->username.empty()) break;
            if (_w._runtime_mode && prompter->retry_login()) continue;
            _w._shell.act_edit->setChecked(false);
            return;
        }
        set_security_enabled(true);
        set_current_session(login->username, login->group);
        _w._scan.push_system_tags();
        const std::optional<int> screen = resolve_authorized_screen();
        if (!screen) {
            prompter->critical("Access Denied", "This user isn't authorized to view any screen.");
            clear_current_session();
            _w._shell.act_edit->setChecked(false);
            return;
        }
        run_screen = screen;
        if (_w._shell.btn_user) {
            _w._shell.btn_user->setText(to_qstring("\xF0\x9F\x91\xA4 " + login->username + " (" + login->group + ")"));
            _w._shell.btn_user->show();
            reposition_user_badge();
        }
    } else {
        set_security_enabled(false);
        if (_w._shell.btn_user) _w._shell.btn_user->hide();
    }
    begin_session();
    // The designer's logic tools would stay above the full-screen Run window.
    _w._items._close_logic_editor();
    _w._exchange.close_dialog();
    _w._generators.close_auto_alarm_dialog();
    if (_w._shell.comms_overlay) {
        _w._shell.comms_overlay->show();
        reposition_comms_overlay();
    }
    if (_w._shell.shutdown_menu_btn) {
        _w._shell.shutdown_menu_btn->show();
        _w._power.reposition_button();
    }

    _w._data.report_trigger_prev = Json::object();
    _w._data.sql_cells->reset_trigger_state();
    _w._data.transfers->reset_trigger_state();
    _w._data.services->reset_trigger_state();
    _w._all_widget_dicts_cache.reset();
    _w._tag_io.widget_services->reset_sampling();
    _w._stores.reset_xy();
    _w._run->xy_chart_timer->start(XY_CHART_TICK_MS);
    _w._stores.reset_trend();
    _w._run->trend_timer->start(XY_CHART_TICK_MS);
    _w._stores.twins = Json::object();
    _w._tag_io.twin_services->open_run_databases(warnings);
    if (_w._project.device_io_modules.is_array() && !_w._project.device_io_modules.empty())
        _w._run->device_io_watchdog_timer->start(DEVICE_IO_WATCHDOG_MS);

    _w._retained.seed_tag_initial_values();
    _w._retained.load_internal_tags();
    try {
        // The empty path of an untitled project only closes the store.
        combo_items_db::set_active_db(_w._data.combo_items_db_path());
    } catch (const std::exception& e) {
        warnings.emplace_back("Combo Box", e.what());
    }

    _w._scan.start(warnings);
    _w._data.services->open_run_databases(warnings);
    _w._scan.sys_max_scan_ms = 0.0;

    _w._popups.close_all();
    apply_run_view(true);
    _w._run->edit_zoom = _w._canvas->_zoom;
    _w._exit_dialog_edit();
    _w._exit_master_edit();
    _w._save_current_screen();
    if (run_screen) _w._current_screen = *run_screen;
    _w._canvas->_set_zoom(1.0);
    _w._load_screen();
    if (_w._canvas->auto_display_sizing) _w._canvas->_set_zoom(static_cast<double>(_w._canvas->manual_scale));
    if (!_w._runtime_mode) _w._conn.auto_connect_on_startup();
    _w._tag_io.connect_write_signals();

    if (_w._left_dock) _w._left_dock->hide();
    if (_w._right_dock) _w._right_dock->hide();
    if (_w._ai_panel) _w._ai_panel->hide();
    _w._sync_right_splitter();
    _w._shell.act_edit->setText(QString::fromUtf8("\u23F9  Stop"));
    _w._shell.act_edit->setIcon(_tinted_icon(_w.style(), QStyle::SP_MediaStop, QStringLiteral("#ff5c5c")));
    if (!_w.isFullScreen()) {
        if (_w._shell.act_fullscreen) _w._shell.act_fullscreen->setChecked(true);
        on_fullscreen(true);
    }
    set_mode_label(true);
    _w._run_mode_active = true;

    const std::uint64_t session = _w._conn.run_session;
    for (const auto& [title, text] : warnings) {
        // A box answered after the operator left Run mode has nothing left to warn about.
        if (session != _w._conn.run_session || !_w._run_mode_active) break;
        prompter->warning(title, text);
    }
}

void RunModeSwitch::leave_run() {
    _w._run_mode_active = false;
    clear_current_session();
    _w._scan.push_system_tags();
    if (_w._shell.btn_user) _w._shell.btn_user->hide();
    if (_w._shell.comms_overlay) _w._shell.comms_overlay->hide();
    if (_w._shell.shutdown_menu_btn) _w._shell.shutdown_menu_btn->hide();
    release_all_detached_sessions();
    if (_w._scan.engine) _w._scan.run_shutdown_routine();
    _w._retained.flush_internal();
    // A Run entry that its login ended has made no session.
    if (_w._run) _w._run->stop_timers();
    if (_w._scan.engine) _w._scan.engine->stop();
    _w._items._close_logic_editor();
    _w._exchange.close_dialog();
    _w._generators.close_auto_alarm_dialog();
    _w._tag_servers.stop();
    combo_items_db::close();
    _w._data.close_data_windows();
    _w._items._close_item_windows();
    _w._data.services->close_run_databases();
    _w._tag_io.twin_services->close_run_databases();

    _w._popups.close_all();
    apply_run_view(false);
    if (_w._runtime_mode) {
        end_session();
        _w.close();
        return;
    }
    _w._conn.on_disconnect();
    _w._conn.set_comms_ui_connected(false);
    _w._device_io->disconnect_all();
    _w._exit_dialog_edit();
    _w._exit_master_edit();
    _w._save_current_screen();
    if (_w._run) _w._canvas->_set_zoom(_w._run->edit_zoom);
    _w._load_screen();
    if (_w.isFullScreen()) {
        if (_w._shell.act_fullscreen) _w._shell.act_fullscreen->setChecked(false);
        on_fullscreen(false);
    }
    if (_w._left_dock) _w._left_dock->show();
    if (_w._right_dock) _w._right_dock->show();
    if (_w._ai_panel) _w._ai_panel->setVisible(_w._shell.act_ai_panel && _w._shell.act_ai_panel->isChecked());
    if (_w._props) _w._props->show();
    _w._sync_right_splitter();
    _w._shell.act_edit->setText(QString::fromUtf8("\u25B6  Run"));
    _w._shell.act_edit->setIcon(_tinted_icon(_w.style(), QStyle::SP_MediaPlay, QStringLiteral("#3ddc73")));
    set_mode_label(false);
    end_session();
}

void RunModeSwitch::reposition_user_badge() {
    if (!_w._shell.btn_user) return;
    _w._shell.btn_user->adjustSize();
    _w._shell.btn_user->move(_w.width() - _w._shell.btn_user->width() - 10, 10);
    _w._shell.btn_user->raise();
}

void RunModeSwitch::reposition_comms_overlay() {
    if (!_w._shell.comms_overlay) return;
    _w._shell.comms_overlay->adjustSize();
    int x = _w.width() - _w._shell.comms_overlay->width() - 10;
    if (_w._shell.btn_user && _w._shell.btn_user->isVisible()) x -= _w._shell.btn_user->width() + 10;
    _w._shell.comms_overlay->move(x, 10);
    _w._shell.comms_overlay->raise();
}

void RunModeSwitch::on_fullscreen(bool checked) {
    const QList<QToolBar*> bars = _w.findChildren<QToolBar*>();
    if (checked) {
        if (_w._left_dock) _w._left_dock->hide();
        if (_w._right_dock) _w._right_dock->hide();
        for (QToolBar* b : bars) b->hide();
        if (_w.menuBar()) _w.menuBar()->hide();
        _w.statusBar()->hide();
        _w.showFullScreen();
        return;
    }
    _w.showMaximized();
    if (_w.menuBar()) _w.menuBar()->show();
    for (QToolBar* b : bars) b->show();
    _w.statusBar()->show();
    const bool edit = !(_w._shell.act_edit && _w._shell.act_edit->isChecked());
    if (_w._left_dock) _w._left_dock->setVisible(edit);
    if (_w._right_dock) _w._right_dock->setVisible(edit);
    if (_w._props) _w._props->setVisible(edit);
    if (_w._ai_panel) _w._ai_panel->setVisible(edit && _w._shell.act_ai_panel && _w._shell.act_ai_panel->isChecked());
    _w._sync_right_splitter();
}

void RunModeSwitch::perform_escape_exit() {
    if (_w._runtime_mode) {
        _w.close();
    } else if (_w._shell.act_edit && _w._shell.act_edit->isChecked()) {
        _w._shell.act_edit->setChecked(false);
    } else {
        if (_w._shell.act_fullscreen) _w._shell.act_fullscreen->setChecked(false);
        on_fullscreen(false);
    }
}

}  // namespace velquor
