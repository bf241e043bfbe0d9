// MainWindow: installing a project into the shell and taking it down again, the window's title,
// closing the window, and the right dock.
#include <algorithm>

#include <QAction>
#include <QCloseEvent>
#include <QResizeEvent>
#include <QSpinBox>
#include <QSplitter>
#include <QTimer>

#include "core/error_log.h"
#include "core/version.h"
#include "hmi/canvas/canvas.h"
#include "comms/device_io_manager.h"
#include "hmi/main_window/main_window.h"
#include "session/data/data_services.h"
#include "hmi/panels/screen_bar.h"
#include "core/name_characters.h"
#include "hmi/qt_text.h"
#include "session/sql/sql_client.h"

namespace velquor {

namespace {

std::string title_for(const std::optional<std::string>& path, bool runtime) {
    // The path escaped as every stored name is shown: a file name must not be drawn as another.
    const std::string program = runtime ? std::string("Velquor Runtime v") + RUNTIME_VERSION
                                        : std::string("Velquor Studio v") + DEVTOOL_VERSION;
    return program + " \u2014 " + (path ? visible_name(*path) : std::string("Untitled"));
}

}  // namespace

void MainWindow::_set_title_for(const std::optional<std::string>& path) {
    setWindowTitle(to_qstring(title_for(path, _runtime_mode)));
}

// ---- The project's state ------------------------------------------------------------------

void MainWindow::_take_down_project() {
    // What belongs to the outgoing project's live work ends before its values are replaced; the
    // main PLC connection and Run mode are left to their own commands.
    _popups.close_all();
    _labels.stop_watch();
    _tag_servers.stop();
    // Pending retained values still belong to the outgoing project's file.
    _retained.flush_internal();
    // An open Logic Editor or routine editor edits the outgoing project's routines.
    _items._close_logic_editor();
    _items._close_item_windows();
    _exchange.close_dialog();
    _generators.close_auto_alarm_dialog();
    _device_io->disconnect_all();
    if (_run) _run->logic_timer->stop();
    _tag_value_cache.clear();
    _published.clear_tag_values();
    _data.sql_cells->reset_trigger_state();
    for (Json* memory : {&_data.report_trigger_prev, &_stores.twins, &_scan.sys_prev_values})
        *memory = Json::object();
    _data.transfers->reset_trigger_state();
    _data.transfers->invalidate_pairs();
    _stores.reset_trend();
    _stores.reset_xy();
    _tag_io.widget_services->reset_sampling();
    _tag_io.widget_services->reset_alarm_state();
    _tag_io.twin_services->reset();
    // Results still on their way belong to the outgoing project's tags.
    _data.sql_cells->detach_jobs();
    _retained.internal_dirty = Json::array();
    _data.close_data_windows();
    _data.services->close_run_databases();
    _data.services->reset_trigger_state();
}

void MainWindow::_install_project(ProjectState&& s) {
    _project = std::move(s);

    Json& exposed = _tag_io.opcua_exposed_tag_set;
    exposed = Json::array();
    if (const auto it = _project.opcua_server_config.find("tags"); it != _project.opcua_server_config.end() && it->is_array())
        for (const Json& t : *it)
            if (t.is_string() && std::find(exposed.begin(), exposed.end(), t) == exposed.end()) exposed.push_back(t);
    // The read path forwards values of exactly these tags to the OPC UA server.
    _tag_io.sync_opcua_exposed_tags();
    _publish_available_tags();

    // The edit surface on the first screen, out of master edit and popup design.
    _content = CanvasContent{};
    _reset_dialog_edit_state();
    _all_widget_dicts_cache.reset();
    _nav_denied_id.reset();
    _screen_bar->set_master_active(false);
    _canvas->set_master_edit_mode(false);
    const Json& first = _project.screens[0];
    const auto canvas_it = first.find("canvas");
    const Json data = canvas_it != first.end() && canvas_it->is_object() ? *canvas_it : Json::object();
    _canvas->clear_master();
    if (_runtime_mode) {
        // The runtime goes straight into Run mode, whose entry builds the screen it shows: built
        // here too, every widget would be held twice while the second copy is built. The canvas
        // belongs to no screen meanwhile, so nothing is stored from it, and the widget walk reads
        // the screen's saved record in its place.
        _canvas->load_dict(Json::object());
        _canvas_screen_id = nullptr;
    } else {
        _load_screen_record(data, first.value("screen_id", Json()));
    }
    _zone_grid.apply();
    _load_master_layer(_current_screen_master_id());
    // Undo never brings back a canvas of the previous project.
    _canvas->_undo_stack.clear();
    _canvas->save_snapshot();

    _device_io->configure(_project.device_io_modules);
    _refresh_project_views();
}

void MainWindow::_refresh_project_views() {
    _sync_spinners();
    _update_grid_label();
    _refresh_shell_panels();
    _reload_tag_panel();
}

void MainWindow::_sync_spinners() {
    if (!_shell.spin_cols || !_shell.spin_rows) return;
    const bool cols_blocked = _shell.spin_cols->blockSignals(true);
    const bool rows_blocked = _shell.spin_rows->blockSignals(true);
    _shell.spin_cols->setValue(_canvas->zone_cols);
    _shell.spin_rows->setValue(_canvas->zone_rows);
    _shell.spin_cols->blockSignals(cols_blocked);
    _shell.spin_rows->blockSignals(rows_blocked);
}

void MainWindow::_store_canvas_into_project() {
    if (!_editing_master_id.is_null()) {
        // The canvas shows the master being edited, not the current screen.
        if (Json* master = _find_master(_editing_master_id)) (*master)["canvas"] = _canvas->save_master();
        return;
    }
    // A canvas that belongs to no screen, or to another one, is never written into a record.
    _save_current_screen();
    if (Json* master = _find_master(_live_master_id)) (*master)["canvas"] = _canvas->save_master();
}

// ---- Closing the window ---------------------------------------------------------------------

void MainWindow::end_on_signal() {
    if (_ending_on_signal) return;
    _ending_on_signal = true;
    // What the editors hold goes into the project first, asking nothing: their later close
    // asks nothing either, so no box of theirs keeps the studio waiting.
    _editors_work.keep_all();
    try {
        (void)_files.write_recovery();
    } catch (const std::exception& e) {
        root_logger().error("The unsaved work could not be kept: {}", e.what());
    }
}

void MainWindow::closeEvent(QCloseEvent* event) {
    if (_closed_down) {
        QMainWindow::closeEvent(event);
        return;
    }
    // Asked first, while everything still runs: a close the user takes back has changed nothing.
    // Ended from outside, nobody is there to answer, and the work is in its recovery file.
    // A signal that comes while a question is open answers it with Cancel and closes right here.
    if (!_ending_on_signal && !_files.settle_before_close() && !_ending_on_signal) {
        event->ignore();
        return;
    }
    _closed_down = true;
    // Auto Alarms goes with the studio, and names in the log what it held ungenerated.
    _generators.close_auto_alarm_dialog();
    // The Run period ends here when nothing ended it before. Cameras kept running off-screen
    // hold their devices and read this window: they go before it.
    release_all_detached_sessions();
    if (_scan.engine) _scan.run_shutdown_routine();
    _retained.flush_all();
    if (!_ending_on_signal) _files.autosave_on_close();
    _labels.stop_watch();
    _labels.withdraw_bridge();
    _tag_servers.stop();
    sql::client().shutdown();
    QMainWindow::closeEvent(event);
}

// ---- The right dock -------------------------------------------------------------------------

void MainWindow::resizeEvent(QResizeEvent* event) {
    QMainWindow::resizeEvent(event);
    // Resize events arrive while the window is still being built.
    if (_right_splitter) _sync_right_splitter();
    if (_shell.btn_user) _mode.reposition_user_badge();
    if (_shell.comms_overlay) _mode.reposition_comms_overlay();
    if (_shell.shutdown_menu_btn) _power.reposition_button();
}

void MainWindow::_sync_right_splitter() {
    if (!_right_splitter || !_props || !_ai_panel) return;
    const int h = std::max(1, _right_splitter->height());
    int props = 0;
    if (!_props->isHidden() && !_ai_panel->isHidden()) props = h * 45 / 100;
    else if (!_props->isHidden()) props = h;
    // A splitter does not hand a hidden pane's space to its neighbour by itself.
    _right_splitter->setSizes({props, h - props});
}

void MainWindow::_on_toggle_ai_panel(bool checked) {
    const bool edit_mode = !(_shell.act_edit && _shell.act_edit->isChecked());
    const bool show = checked && edit_mode;
    _ai_panel->setVisible(show);
    if (show) {
        constexpr int RIGHT_MIN = 320;
        constexpr int CENTRE_MIN = 200;
        _right_dock->setVisible(true);
        QList<int> sizes = _main_splitter->sizes();
        if (sizes.size() == 3 && sizes[2] < RIGHT_MIN) {
            sizes[1] = std::max(CENTRE_MIN, sizes[1] - (RIGHT_MIN - sizes[2]));
            sizes[2] = RIGHT_MIN;
            _main_splitter->setSizes(sizes);
        }
    }
    _sync_right_splitter();
}

}  // namespace velquor
