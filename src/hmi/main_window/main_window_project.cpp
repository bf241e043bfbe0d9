// MainWindow: the project's lifecycle. New, open, save, close, the recent list, closing the
// window, the runtime start file, and the Help menu.
#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>

#include <QAction>
#include <QApplication>
#include <QCloseEvent>
#include <QColorDialog>
#include <QDesktopServices>
#include <QDialog>
#include <QFileDialog>
#include <QHBoxLayout>
#include <QMenu>
#include <QMessageBox>
#include <QProcess>
#include <QProcessEnvironment>
#include <QPushButton>
#include <QResizeEvent>
#include <QSettings>
#include <QSplitter>
#include <QSpinBox>
#include <QStatusBar>
#include <QTextBrowser>
#include <QTimer>
#include <QUrl>
#include <QVBoxLayout>

#include "core/app_paths.h"
#include "core/error_log.h"
#include "core/json_codec.h"
#include "core/user_docs.h"
#include "core/version.h"
#include "hmi/ai/ai_usage.h"
#include "hmi/canvas/canvas.h"
#include "hmi/canvas/hmi_model_db.h"
#include "hmi/canvas/hmi_model_manager_dialog.h"
#include "comms/base_driver.h"
#include "comms/device_io_manager.h"
#include "hmi/main_window/main_window.h"
#include "hmi/runtime/data_services.h"
#include "hmi/panels/screen_bar.h"
#include "hmi/qt_text.h"
#include "hmi/project/recent_projects.h"
#include "hmi/sql/sql_cell_access.h"
#include "hmi/sql/sql_client.h"

namespace fs = std::filesystem;

namespace velquor {

namespace {

constexpr const char* FILE_FILTER = "HMI Project (*.hmi);;All Files (*)";

std::string title_for(const std::optional<std::string>& path) {
    return std::string("Velquor Studio v") + DEVTOOL_VERSION + " \u2014 " + (path ? *path : std::string("Untitled"));
}

// The colour dialog's custom swatches: a new project starts with the studio-wide ones.
Json dialog_custom_colors() {
    Json colors = Json::array();
    for (int i = 0; i < QColorDialog::customCount(); ++i)
        colors.push_back(to_std(QColorDialog::customColor(i).name(QColor::HexRgb)));
    return colors;
}

}  // namespace

// ---- Recent list --------------------------------------------------------------------------

std::vector<std::string> load_recent_projects() {
    const QVariant value = QSettings().value(_RECENT_SETTINGS_KEY);
    std::vector<std::string> out;
    if (value.typeId() == QMetaType::QString) {
        if (!value.toString().isEmpty()) out.push_back(to_std(value.toString()));
    } else if (value.canConvert<QVariantList>()) {
        for (const QVariant& v : value.toList())
            if (v.typeId() == QMetaType::QString && !v.toString().isEmpty()) out.push_back(to_std(v.toString()));
    }
    if (out.size() > static_cast<std::size_t>(_RECENT_MAX)) out.resize(_RECENT_MAX);
    return out;
}

void save_recent_projects(const std::vector<std::string>& paths) {
    QStringList list;
    for (const std::string& p : paths) {
        if (list.size() >= _RECENT_MAX) break;
        list.append(to_qstring(p));
    }
    QSettings().setValue(_RECENT_SETTINGS_KEY, list);
}

void add_recent_project(const std::string& path) { save_recent_projects(recent_list_with(load_recent_projects(), path)); }

// ---- Wiring -------------------------------------------------------------------------------

void MainWindow::_wire_project_actions() {
    _panel_model_picker = [this] { return _pick_panel_model(); };
#if VELQUOR_DISTRIBUTED_BUILD
    _root_dir = program_dir();
#else
    _root_dir = fs::path(VELQUOR_SOURCE_ROOT);
#endif
    const std::pair<QAction*, void (MainWindow::*)()> commands[] = {
        {_shell.act_new, &MainWindow::_on_new},
        {_shell.act_open, &MainWindow::_on_open},
        {_shell.act_save, &MainWindow::_on_save},
        {_shell.act_save_as, &MainWindow::_on_save_as},
        {_shell.act_close_project, &MainWindow::_on_close_project},
        {_shell.act_runtime, &MainWindow::_on_create_runtime},
        {_shell.act_export_tia_portal, &MainWindow::_on_export_tia_portal},
        {_shell.act_help, &MainWindow::_on_show_help},
        {_shell.act_user_manual, &MainWindow::_on_open_user_manual},
        {_shell.act_open_demo, &MainWindow::_on_open_demo_project},
        {_shell.act_about, &MainWindow::_on_show_about},
        {_shell.act_launch_vornel, &MainWindow::_on_launch_vornel},
    };
    for (const auto& [action, slot] : commands) {
        if (!action) continue;
        action->setEnabled(true);
        connect(action, &QAction::triggered, this, slot);
    }
    _shell.m_recent->setEnabled(true);
    connect(_shell.m_recent, &QMenu::aboutToShow, this, &MainWindow::_rebuild_recent_menu);
    _labels.wire();
    _wire_plc_exports();
    _wire_deploy();
}

void MainWindow::_set_title_for(const std::optional<std::string>& path) { setWindowTitle(to_qstring(title_for(path))); }

// ---- The project's state ------------------------------------------------------------------

void MainWindow::_take_down_project() {
    // What belongs to the outgoing project's live work ends before its values are replaced; the
    // main PLC connection and Run mode are left to their own commands.
    _close_all_dialogs();
    _labels.stop_watch();
    _tag_servers.stop();
    // Pending retained values still belong to the outgoing project's file.
    _flush_internal_retention();
    // An open Logic Editor or routine editor edits the outgoing project's routines.
    _close_logic_editor();
    _items._close_item_windows();
    _close_device_io_dialog();
    _close_auto_alarm_dialog();
    _device_io->disconnect_all();
    if (_run) _run->logic_timer->stop();
    _tag_value_cache.clear();
    _published.clear_tag_values();
    _sql_cells->reset_trigger_state();
    for (Json* memory : {&_report_trigger_prev, &_stores.twins, &_sys_prev_values})
        *memory = Json::object();
    _data_transfer_runner->reset_trigger_state();
    _data_transfer_runner->invalidate_pairs();
    _stores.reset_trend();
    _stores.reset_xy();
    _widget_services->reset_sampling();
    _widget_services->reset_alarm_state();
    _twin_services->reset();
    // Results still on their way belong to the outgoing project's tags.
    _sql_cells->detach_jobs();
    _internal_dirty = Json::array();
    _close_data_windows();
    _data_services->close_run_databases();
    _data_services->reset_trigger_state();
}

void MainWindow::_install_project(ProjectState&& s) {
    _project = std::move(s);

    _opcua_exposed_tag_set = Json::array();
    if (const auto it = _project.opcua_server_config.find("tags"); it != _project.opcua_server_config.end() && it->is_array())
        for (const Json& t : *it)
            if (t.is_string() && std::find(_opcua_exposed_tag_set.begin(), _opcua_exposed_tag_set.end(), t) ==
                                     _opcua_exposed_tag_set.end())
                _opcua_exposed_tag_set.push_back(t);
    // The read path forwards values of exactly these tags to the OPC UA server.
    _sync_opcua_exposed_tags();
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
    _load_screen_record(data, first.value("screen_id", Json()));
    _apply_grid_settings();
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

// ---- Loading and opening --------------------------------------------------------------------

void MainWindow::_load_project(const std::string& path) {
    // Everything of the new project is built before the open one is touched.
    ProjectLoadResult loaded;
    try {
        const Json doc = read_json_file(fs::path(path));
        ProjectLoadOptions options;
        options.custom_colors = dialog_custom_colors();
        options.runtime_mode = _runtime_mode;
        options.normalize_sql_cell = [](const Json& stored) {
            Json entry = stored;
            try {
                return sql_cell_access::normalize(entry);
            } catch (const sql_cell_access::SqlCellAccessError& e) {
                throw ProjectDocumentError("The project's \"sql_cell_access\" is not valid: " + std::string(e.what()));
            }
        };
        loaded = project_from_document(doc, fs::path(path).filename().string(), options);
    } catch (const JsonParseError& e) {
        throw ProjectLoadError("The file is not valid JSON: " + std::string(e.what()));
    } catch (const JsonFileError& e) {
        throw ProjectLoadError(e.what());
    } catch (const ProjectDocumentError& e) {
        throw ProjectLoadError(e.what());
    }
    _take_down_project();
    // No statement of the outgoing project runs on a connection of the new one.
    _reconfigure_sql_client(Json::object(), path);
    _install_project(std::move(loaded.state));
    _reconfigure_sql_client(_project.sql_connections, path);
    _shell.act_label_print_clear->setEnabled(_labels.has_setup());
    // Silent: an unattended runtime must never wait on a box.
    _labels.start_watch(fs::absolute(fs::path(path)).parent_path(), true, path);
    _format_compat_warning = loaded.format_warning;
    if (loaded.status_message) statusBar()->showMessage(to_qstring(*loaded.status_message), 10000);
}

void MainWindow::_open_project_path(const std::string& path) {
    try {
        _load_project(path);
        set_current_file(path);
        _set_title_for(path);
        _unsaved = false;
        add_recent_project(path);
        if (_format_compat_warning && !_format_compat_warning->empty())
            QMessageBox::warning(this, QStringLiteral("Project Format Warning"), to_qstring(*_format_compat_warning));
    } catch (const std::exception& e) {
        QMessageBox::critical(this, QStringLiteral("Error"), QStringLiteral("Failed to load: ") + to_qstring(e.what()));
    }
}

void MainWindow::_on_open() {
    if (!_confirm_discard()) return;
    const QString start = to_qstring(_browse_start_dir().string());
    const QString chosen = QFileDialog::getOpenFileName(this, QStringLiteral("Open Project"), start, FILE_FILTER);
    if (chosen.isEmpty()) return;
    _open_project_path(to_std(chosen));
}

void MainWindow::_on_open_recent(const std::string& path) {
    std::error_code ec;
    if (!fs::is_regular_file(fs::path(path), ec)) {
        const auto answer = QMessageBox::question(
            this, QStringLiteral("Project Not Found"),
            QStringLiteral("This project no longer exists:\n") + to_qstring(path) +
                QStringLiteral("\n\nRemove it from the recent list?"),
            QMessageBox::Yes | QMessageBox::No);
        if (answer == QMessageBox::Yes) save_recent_projects(recent_list_without(load_recent_projects(), path));
        return;
    }
    if (!_confirm_discard()) return;
    _open_project_path(path);
}

void MainWindow::_rebuild_recent_menu() {
    _shell.m_recent->clear();
    const std::vector<std::string> list = load_recent_projects();
    if (list.empty()) {
        _shell.m_recent->addAction(QStringLiteral("(No recent projects)"))->setEnabled(false);
        return;
    }
    int number = 1;
    for (const std::string& path : list) {
        QAction* a = _shell.m_recent->addAction(to_qstring(recent_menu_text(number++, path)));
        a->setToolTip(to_qstring(path));
        a->setStatusTip(to_qstring(path));
        connect(a, &QAction::triggered, this, [this, path] { _on_open_recent(path); });
    }
    _shell.m_recent->setToolTipsVisible(true);
    _shell.m_recent->addSeparator();
    connect(_shell.m_recent->addAction(QStringLiteral("Clear Recent List")), &QAction::triggered, this,
            [] { save_recent_projects({}); });
}

fs::path MainWindow::_projects_dir() {
    const fs::path preferred = _root_dir / "Projects";
    std::error_code ec;
    fs::create_directories(preferred, ec);
    if (!ec && fs::is_directory(preferred)) return preferred;
    const char* home = std::getenv("HOME");
    const fs::path documents = fs::path(home ? home : "") / "Documents";
    const fs::path legacy = documents / "Dravo Projects";
    const fs::path chosen = fs::is_directory(legacy, ec) ? legacy : documents / "Velquor Projects";
    fs::create_directories(chosen);  // a failure here reaches the caller's error report
    return chosen;
}

void MainWindow::_on_open_projects_folder() {
    const fs::path folder = _current_file_path && !_current_file_path->empty()
                                ? fs::absolute(fs::path(*_current_file_path)).parent_path()
                                : _projects_dir();
    if (!QDesktopServices::openUrl(QUrl::fromLocalFile(to_qstring(folder.string()))))
        QMessageBox::warning(this, QStringLiteral("Couldn't open Explorer"),
                             QStringLiteral("No file manager could open the folder:\n") + to_qstring(folder.string()));
}

fs::path MainWindow::_browse_start_dir() {
    if (_current_file_path && !_current_file_path->empty()) return fs::path(*_current_file_path).parent_path();
    for (const std::string& entry : load_recent_projects()) {
        const fs::path folder = fs::path(entry).parent_path();
        std::error_code ec;
        if (fs::is_directory(folder, ec)) return folder;
    }
    return _projects_dir();
}

// ---- Saving ---------------------------------------------------------------------------------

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

void MainWindow::_save_project(const std::string& path) {
    // An editor that applies its value when it loses focus writes it before anything is read.
    if (QWidget* focus = QApplication::focusWidget(); focus && focus != this) focus->clearFocus();
    _store_canvas_into_project();
    write_json_file(fs::path(path), project_to_document(_project));
}

void MainWindow::_on_save() {
    if (!_current_file_path || _current_file_path->empty()) {
        const QString chosen = QFileDialog::getSaveFileName(this, QStringLiteral("Save Project"),
                                                            to_qstring(_browse_start_dir().string()), FILE_FILTER);
        if (chosen.isEmpty()) return;
        std::string path = to_std(chosen);
        if (!path.ends_with(".hmi")) path += ".hmi";
        set_current_file(path);
    }
    try {
        _save_project(*_current_file_path);
        _set_title_for(_current_file_path);
        _unsaved = false;
        add_recent_project(*_current_file_path);
        _reconfigure_sql_client(_project.sql_connections, _current_file_path);
    } catch (const std::exception& e) {
        QMessageBox::critical(this, QStringLiteral("Error"), QStringLiteral("Failed to save: ") + to_qstring(e.what()));
    }
}

void MainWindow::_on_save_as() {
    const QString chosen = QFileDialog::getSaveFileName(this, QStringLiteral("Save Project As"),
                                                        to_qstring(_browse_start_dir().string()), FILE_FILTER);
    if (chosen.isEmpty()) return;
    std::string path = to_std(chosen);
    if (!path.ends_with(".hmi")) path += ".hmi";
    // The AI costs spent on the project so far go along with it to its new name.
    (void)ai_usage::carry_ledger_over(_current_file_path, path);
    set_current_file(path);
    _on_save();
}

// ---- New and Close Project ------------------------------------------------------------------

void MainWindow::_on_new() {
    if (!_confirm_discard()) return;
    std::optional<Json> model;
    if (_panel_model_picker) model = _panel_model_picker();
    _reset_to_blank_project(model ? &*model : nullptr);
}

std::optional<Json> MainWindow::_pick_panel_model() {
    try {
        HMIModelManagerDialog picker(this, true);
        if (picker.exec() != QDialog::Accepted) return std::nullopt;
        return picker.selected_model;
    } catch (const hmi_model_db::DatabaseError& e) {
        // A new project still starts: with the default grid, as when no model is picked.
        get_logger("hmi_model_db").error("New project without a panel model: {}", e.what());
        return std::nullopt;
    }
}

void MainWindow::_on_close_project() {
    if (_unsaved) {
        _on_save();
        if (_unsaved) return;  // cancelled or failed: the project stays open as it was
    }
    _reset_to_blank_project(nullptr);
}

void MainWindow::_reset_to_blank_project(const Json* chosen_model) {
    ProjectState blank = blank_project_state(chosen_model, dialog_custom_colors());
    if (_conn.driver) _conn.on_disconnect();
    _take_down_project();
    // The tag servers, SQL connections and label set-up belong to the outgoing project too: a
    // blank project must not serve, write or print with them.
    _sql_cells->reset_trigger_state();
    _reconfigure_sql_client(Json::object(), std::nullopt);
    _install_project(std::move(blank));
    _reconfigure_sql_client(_project.sql_connections, std::nullopt);
    _shell.act_label_print_clear->setEnabled(false);
    set_current_file(std::nullopt);
    _set_title_for(std::nullopt);
    _unsaved = false;
}

// ---- Closing the window ---------------------------------------------------------------------

void MainWindow::_autosave_on_close() {
    if (_runtime_mode || !_unsaved || !_current_file_path || _current_file_path->empty()) return;
    try {
        _save_project(*_current_file_path);
        _unsaved = false;
    } catch (const std::exception& e) {
        QMessageBox::warning(this, QStringLiteral("Autosave Failed"),
                             QStringLiteral("Could not autosave the project on exit:\n") + to_qstring(e.what()));
    }
}

void MainWindow::closeEvent(QCloseEvent* event) {
    // An untitled project has no file to autosave into: its work is lost unless the user is asked.
    if (!_runtime_mode && _unsaved && (!_current_file_path || _current_file_path->empty())) {
        const auto answer = QMessageBox::question(
            this, QStringLiteral("Unsaved changes"),
            QStringLiteral("This project has never been saved. Save it before closing?"),
            QMessageBox::Save | QMessageBox::Discard | QMessageBox::Cancel, QMessageBox::Save);
        if (answer != QMessageBox::Save && answer != QMessageBox::Discard) {
            event->ignore();
            return;
        }
        if (answer == QMessageBox::Save) {
            _on_save();
            if (_unsaved) {
                event->ignore();
                return;
            }
        }
    }
    // The Run period ends here when nothing ended it before. Cameras kept running off-screen
    // hold their devices and read this window: they go before it.
    release_all_detached_sessions();
    if (_logic_engine) _run_logic_shutdown_routine();
    _flush_soft_plc_retention();
    _autosave_on_close();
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
    if (_shell.btn_user) _reposition_user_badge();
    if (_shell.comms_overlay) _reposition_comms_overlay();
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

// ---- Runtime start file ---------------------------------------------------------------------

void MainWindow::_on_create_runtime() {
    if (_unsaved || !_current_file_path || _current_file_path->empty()) _on_save();
    if (!_current_file_path || _current_file_path->empty()) return;
    const fs::path project = fs::absolute(fs::path(*_current_file_path));
    const QString chosen = QFileDialog::getSaveFileName(this, QStringLiteral("Create Runtime File"),
                                                        to_qstring(runtime_start_file_default(project).string()),
                                                        QStringLiteral("Batch File (*.bat)"));
    if (chosen.isEmpty()) return;
    std::string path = to_std(chosen);
    if (!path.ends_with(".bat")) path += ".bat";
    const std::string text = runtime_start_file_text(executable_path().string(), project.string());
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << text;
    out.close();
    if (!out) {
        QMessageBox::critical(this, QStringLiteral("Error"),
                              QStringLiteral("Failed to create runtime file:\n") +
                                  to_qstring("Cannot write " + path + ": " + std::strerror(errno)));
        return;
    }
    QMessageBox::information(this, QStringLiteral("Runtime File Created"),
                             QStringLiteral("Runtime launcher created:\n") + to_qstring(path) +
                                 QStringLiteral("\n\nDouble-click it to open this project directly in Run mode, "
                                                "without the designer UI."));
}

// ---- Label printing program ------------------------------------------------------------------

fs::path MainWindow::_vornel_program() const {
#if VELQUOR_DISTRIBUTED_BUILD
#ifdef _WIN32
    return program_dir() / "Vornel" / "Vornel.exe";
#else
    return program_dir() / "Vornel" / "vornel";
#endif
#else
    // The developer build makes the label program beside the studio.
    return program_dir() / "vornel";
#endif
}

void MainWindow::_on_launch_vornel() {
    // The studio's own environment with the bridge's address and token laid over it.
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    for (const auto& [name, value] : _labels.ensure_bridge()) env.insert(to_qstring(name), to_qstring(value));
    const fs::path exe = _vornel_program();
    std::error_code ec;
    if (!fs::is_regular_file(exe, ec)) {
        QMessageBox::warning(
            this, QStringLiteral("Vornel"),
            VELQUOR_DISTRIBUTED_BUILD
                ? QStringLiteral("Vornel executable not found:\n") + to_qstring(exe.string()) +
                      QStringLiteral("\n\nIt needs to be built and bundled alongside this Development Tool build.")
                : QStringLiteral("Vornel not found at:\n") + to_qstring(exe.string()));
        return;
    }
    QProcess process;
    process.setProgram(to_qstring(exe.string()));
    process.setWorkingDirectory(to_qstring(exe.parent_path().string()));
    process.setProcessEnvironment(env);
    qint64 pid = 0;
    if (!process.startDetached(&pid))
        QMessageBox::warning(this, QStringLiteral("Vornel"),
                             QStringLiteral("Could not launch Vornel:\n") + process.errorString());
}

// ---- Help -----------------------------------------------------------------------------------

fs::path MainWindow::_help_file_path() const { return _root_dir / "HELP.md"; }

void MainWindow::_on_show_help() {
    const fs::path path = _help_file_path();
    std::string text;
    std::ifstream in(path, std::ios::binary);
    bool read = false;
    if (in) {
        text.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
        read = !in.bad();
    }
    if (!read) {
        text = "# Help file not found\n\nExpected it at:\n\n`" + path.string() +
               "`\n\nSee CHANGELOG.md / UPDATE_LOG.md in the project folder instead.";
    }
    QDialog dlg(this);
    dlg.setWindowTitle(QString::fromUtf8("Velquor Studio \u2014 Help"));
    dlg.resize(720, 640);
    dlg.setStyleSheet(QStringLiteral("background:#f0f2f7;"));
    auto* layout = new QVBoxLayout(&dlg);
    auto* view = new QTextBrowser(&dlg);
    view->setObjectName(QStringLiteral("help_view"));
    view->setOpenExternalLinks(true);
    view->setStyleSheet(QStringLiteral("background:#ffffff; color:#1e2d4a; border:1px solid #c8d0e0; padding:8px;"));
    view->setMarkdown(to_qstring(text));
    layout->addWidget(view, 1);
    auto* row = new QHBoxLayout;
    row->addStretch();
    auto* close = new QPushButton(QStringLiteral("Close"), &dlg);
    close->setStyleSheet(
        QStringLiteral("QPushButton{background:#2563ab;color:white;padding:4px 14px;border-radius:4px;}"));
    connect(close, &QPushButton::clicked, &dlg, &QDialog::accept);
    row->addWidget(close);
    layout->addLayout(row);
    dlg.exec();
}

void MainWindow::_on_open_user_manual() {
    const fs::path path = _root_dir / "docs" / MANUAL_FILE;
    std::error_code ec;
    if (!fs::is_regular_file(path, ec)) {
        QMessageBox::warning(this, QStringLiteral("User Manual"),
                             QStringLiteral("The User Manual was not found:\n") + to_qstring(path.string()));
        return;
    }
    if (!QDesktopServices::openUrl(QUrl::fromLocalFile(to_qstring(path.string()))))
        QMessageBox::warning(this, QStringLiteral("User Manual"),
                             QStringLiteral("No PDF viewer could open the User Manual. It is here:\n") +
                                 to_qstring(path.string()));
}

void MainWindow::_on_open_demo_project() {
    if (!_confirm_discard()) return;
    fs::path result;
    try {
        const fs::path projects = _projects_dir();
        const fs::path copy = installed_demo_path(projects);
        bool refresh = false;
        std::error_code ec;
        if (fs::is_regular_file(copy, ec)) {
            QMessageBox box(this);
            box.setWindowTitle(QStringLiteral("Open Demo Project"));
            box.setText(QStringLiteral("You already have a copy of the demo project:\n") + to_qstring(copy.string()));
            box.setInformativeText(QStringLiteral(
                "Open your copy, or replace it with a fresh copy (your changes to the demo will be lost)?"));
            QPushButton* mine = box.addButton(QStringLiteral("Open My Copy"), QMessageBox::AcceptRole);
            QPushButton* fresh = box.addButton(QStringLiteral("Fresh Copy"), QMessageBox::DestructiveRole);
            box.addButton(QMessageBox::Cancel);
            box.setDefaultButton(mine);
            box.exec();
            if (box.clickedButton() != mine && box.clickedButton() != fresh) return;
            refresh = box.clickedButton() == fresh;
        }
        result = install_demo_from(_root_dir / "docs" / DEMO_DIR, projects, refresh);
    } catch (const std::exception& e) {
        QMessageBox::warning(this, QStringLiteral("Open Demo Project"), to_qstring(e.what()));
        return;
    }
    _open_project_path(result.string());
}

void MainWindow::_on_show_about() {
    QMessageBox::about(
        this, QStringLiteral("About Velquor Studio"),
        QStringLiteral("<h3>Velquor Studio</h3><p>Version ") + QString::fromUtf8(DEVTOOL_VERSION) +
            QStringLiteral("<br>Project file format ") + QString::number(PROJECT_FORMAT_VERSION) + QStringLiteral("</p>") +
            QString::fromUtf8("<p>A screen designer for building industrial HMI/SCADA projects \u2014 screens, widgets, "
                              "tags, alarms, recipes, reports, and data logging \u2014 and exporting them as a "
                              "standalone Runtime.</p><p>See <b>Help \u2192 Help\u2026</b> for the full usage guide.</p>"));
}

}  // namespace velquor
