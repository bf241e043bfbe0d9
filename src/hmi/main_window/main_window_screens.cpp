// MainWindow: the screens of the project and the three shell panels around the canvas (widget
// palette, screen tab bar, project tree). The panels only report what the user does; the window
// changes its lists here and pushes the new state back.
#include <QAction>
#include <QPushButton>
#include <QStatusBar>

#include <cassert>
#include <set>
#include <utility>

#include "core/shown_text.h"
#include "core/error_log.h"
#include "hmi/canvas/canvas.h"
#include "comms/device_io_manager.h"
#include "hmi/main_window/main_window.h"
#include "hmi/panels/palette.h"
#include "hmi/panels/project_explorer.h"
#include "hmi/properties/properties_panel.h"
#include "hmi/qt_text.h"
#include "hmi/run_mode/run_prompter.h"
#include "hmi/panels/screen_bar.h"
#include "session/access/security.h"
#include "session/tags/tag_router.h"
#include "hmi/widgets/display_support.h"

namespace velquor {

namespace {

Logger& screens_log() { return get_logger("screens"); }

bool valid_screen_index(const Json& list, int idx) { return idx >= 0 && static_cast<std::size_t>(idx) < list.size(); }

std::string id_text(const Json& id) { return id.is_null() ? std::string("None") : id.dump(); }


}  // namespace

void MainWindow::_wire_shell_panels() {
    connect(_screen_bar, &ScreenBar::screen_selected, this, &MainWindow::_switch_screen);
    connect(_screen_bar, &ScreenBar::screen_add_requested, this, &MainWindow::_add_screen);
    connect(_screen_bar, &ScreenBar::screen_delete_requested, this, &MainWindow::_delete_screen);
    connect(_screen_bar, &ScreenBar::screen_rename_requested, this, &MainWindow::_rename_screen);
    connect(_screen_bar, &ScreenBar::master_requested, this, &MainWindow::_toggle_master_edit);
    connect(_screen_bar, &ScreenBar::screen_export_requested, this, [this](int idx) { _screen_files.export_screen(idx); });
    connect(_screen_bar, &ScreenBar::screen_import_requested, this, [this] { _screen_files.import_screen(); });
    connect(_shell.act_edit, &QAction::toggled, _screen_bar, [this](bool run) { _screen_bar->set_edit_mode(!run); });

    connect(_project_explorer, &ProjectExplorerPanel::screen_activated, this, &MainWindow::_switch_screen);
    connect(_project_explorer, &ProjectExplorerPanel::dialog_activated, this, &MainWindow::_on_project_dialog_activated);
    connect(_project_explorer, &ProjectExplorerPanel::master_activated, this,
            &MainWindow::_on_project_master_node_activated);
    _shell.act_master_manager->setEnabled(true);
    connect(_shell.act_master_manager, &QAction::triggered, this, &MainWindow::_on_open_master_manager);

    // The palette row and the toolbar action are one tool: the row asks the action to flip, and
    // the row's look follows the action however it was flipped (row, toolbar, Esc, Run mode).
    connect(_palette, &Palette::connect_pipe_toggled, this, [this] { _shell.act_connect_pipe->trigger(); });
    connect(_shell.act_connect_pipe, &QAction::toggled, _palette, &Palette::set_connect_pipe_active);

    _refresh_shell_panels();
}

void MainWindow::_refresh_shell_panels() {
    _screen_bar->refresh(_project.screens, _current_screen);
    _refresh_project_explorer();
    _palette->refresh();
}

void MainWindow::_refresh_project_explorer() {
    _project_explorer->refresh(_project.screens, _project.dialogs, _project.masters, _current_screen, _project.logic_routines, _project.sequences,
                               _project.ladder_routines, _project.logic_function_blocks);
}

void CanvasContent::check(const Json& screens) const {
#ifndef NDEBUG
    // Master edit and popup design exclude each other; the edited master is the one shown.
    assert(!(master_edit() && popup_design()));
    assert(!master_edit() || ids_equal(editing_master_id, live_master_id));
    // A designed popup holds the canvas: no screen is bound meanwhile.
    assert(!popup_design() || canvas_screen_id.is_null());
    assert(current_screen >= -1 && (current_screen == -1 || valid_screen_index(screens, current_screen)));
    // A bound screen is the current record (a record that failed to load stays unbound).
    assert(canvas_screen_id.is_null() || current_screen == -1 ||
           values_equal(json_member(screens[static_cast<std::size_t>(current_screen)], "screen_id"), canvas_screen_id));
#else
    (void)screens;
#endif
}

Json* MainWindow::_find_master(const Json& master_id) {
    if (master_id.is_null() || !_project.masters.is_array()) return nullptr;
    for (Json& m : _project.masters)
        if (ids_equal(json_member(m, "master_id"), master_id)) return &m;
    return nullptr;
}

Json MainWindow::_current_screen_master_id() {
    if (!valid_screen_index(_project.screens, _current_screen)) return nullptr;
    const Json& id = json_member(_project.screens[static_cast<std::size_t>(_current_screen)], "master_id");
    return _find_master(id) ? id : Json();
}

void MainWindow::_load_master_layer(const Json& master_id) {
    _canvas->clear_master();
    if (const Json* master = _find_master(master_id)) {
        const Json& data = json_member(*master, "canvas");
        try {
            _canvas->load_master(data.is_object() ? data : Json::object());
        } catch (const CanvasRecordError& e) {
            screens_log().error("master template {} could not be loaded: {}", id_text(master_id), e.what());
        }
    }
    _live_master_id = master_id;
}

void MainWindow::_save_current_screen() {
    if (!valid_screen_index(_project.screens, _current_screen)) return;
    // Master edit stores the master layer itself; the screen layer is not being edited.
    if (_content.master_edit()) return;
    // The canvas holds the designed popup or report: that record is the one stored.
    if (_content.popup_design()) {
        _flush_dialog_edit();
        return;
    }
    // Nothing bound: the canvas holds no screen's content (a record that failed to load), so
    // writing it would wipe that record.
    if (_canvas_screen_id.is_null()) return;
    Json& rec = _project.screens[static_cast<std::size_t>(_current_screen)];
    const Json& expected = json_member(rec, "screen_id");
    if (!values_equal(expected, _canvas_screen_id)) {
        screens_log().warning(
            "[SAFETY] _save_current_screen refused: canvas holds screen_id={} but current_screen index {} expects "
            "screen_id={}",
            id_text(_canvas_screen_id), _current_screen, id_text(expected));
        statusBar()->showMessage(QString::fromUtf8("Warning: skipped a screen save due to an internal state mismatch "
                                                   "\u2014 see console for details. Please verify your screens before "
                                                   "saving the project."),
                                 8000);
        return;
    }
    rec["canvas"] = _canvas->to_dict();
}

void MainWindow::_switch_screen(int idx) {
    // Only the call that a navigation request made is that request's.
    const std::optional<std::int64_t> from_tag = std::exchange(_nav_request, std::nullopt);
    _exit_dialog_edit();
    if (_content.master_edit()) _exit_master_edit();
    if (idx == _current_screen || !valid_screen_index(_project.screens, idx)) return;
    // A large screen turns the event loop while it loads; a switch asked meanwhile (a navigation
    // tag) waits for the next one.
    if (_canvas->loading()) return;
    if (_is_run_mode()) {
        const Json& target = _project.screens[static_cast<std::size_t>(idx)];
        const std::vector<std::string> groups = allowed_groups_of(target);
        if (!groups.empty() && !is_authorized(groups)) {
            // Remembered before the box opens: values polled while it is open find it.
            if (from_tag) _nav_denied_id = *from_tag;
            _mode.prompter->warning("Access Denied",
                                   "Your user group is not authorized to view \"" + visible_name(json_text(target, "name")) + "\".");
            return;
        }
    }
    _save_current_screen();
    if (Json* master = _find_master(_live_master_id)) (*master)["canvas"] = _canvas->save_master();

    _current_screen = idx;
    _all_widget_dicts_cache.reset();
    _nav_denied_id.reset();
    _load_screen();
    // The new screen's tags join what the running drivers poll (without restarting them), and its
    // widgets' writes are wired.
    if (_conn.driver || _device_io->any_connected()) {
        const std::set<std::string> tags = _canvas->all_tags();
        _tag_io.router->subscribe_tags(std::vector<std::string>(tags.begin(), tags.end()), false);
    }
    _tag_io.connect_write_signals();
    if (!valid_screen_index(_project.screens, idx)) return;  // a handler of the pushed values changed the list
    const Json& rec = _project.screens[static_cast<std::size_t>(idx)];
    const Json screen_id = json_member(rec, "screen_id");
    statusBar()->showMessage(to_qstring("Screen [" + id_text(screen_id) + "] " + visible_name(json_text(rec, "name"))), 2000);
    _content.check(_project.screens);
    _sync_screen_nav_tag(screen_id);
}

void MainWindow::_switch_to_screen_by_id(int screen_id) {
    const Json wanted(static_cast<std::int64_t>(screen_id));
    for (std::size_t i = 0; i < _project.screens.size(); ++i)
        if (ids_equal(json_member(_project.screens[i], "screen_id"), wanted)) return _switch_screen(static_cast<int>(i));
}

void MainWindow::_navigate_from_tag(std::int64_t screen_id) {
    if (_nav_denied_id == screen_id) return;
    _nav_denied_id.reset();
    const Json wanted(screen_id);
    for (std::size_t i = 0; i < _project.screens.size(); ++i) {
        if (!ids_equal(json_member(_project.screens[i], "screen_id"), wanted)) continue;
        _nav_request = screen_id;
        _switch_screen(static_cast<int>(i));
        _nav_request.reset();
        return;
    }
}

void MainWindow::_sync_screen_nav_tag(const Json& screen_id) {
    if (_project.screen_nav_tag.empty() || _canvas->edit_mode() || screen_id.is_null()) return;
    // A tag that already holds the shown id (the PLC drove the switch) is not written back.
    const auto it = _tag_value_cache.find(_project.screen_nav_tag);
    if (it != _tag_value_cache.end()) {
        const std::optional<std::int64_t> held = truncated_number(it->second);
        if (held && values_equal(Json(*held), screen_id)) return;
    }
    _on_widget_write(to_qstring(_project.screen_nav_tag), screen_id);
}

void MainWindow::_load_screen_record(const Json& data, const Json& screen_id) {
    _canvas_screen_id = nullptr;
    try {
        _canvas->load_dict(data);
        _canvas_screen_id = screen_id;
    } catch (const CanvasRecordError& e) {
        // The record stays as it is; the canvas shows an empty screen that is never stored over it.
        _canvas->load_dict(Json::object());
        screens_log().error("screen {} could not be loaded: {}", id_text(screen_id), e.what());
        statusBar()->showMessage(QStringLiteral("This screen could not be loaded: ") + to_qstring(visible_text(e.what())), 8000);
    }
}

bool MainWindow::_confirm_large_screen(std::size_t widgets, std::size_t bytes) {
    // Nobody to ask (an unattended panel): a screen past its budget is not built, one that only
    // holds many widgets is.
    if (_runtime_mode || !_mode.prompter) return bytes <= Canvas::SCREEN_BUILD_BUDGET;
    const auto mb = [](std::size_t n) { return std::to_string((n + (1u << 19)) >> 20) + " MB"; };
    return _mode.prompter->confirm(
        "Large Screen", "This screen holds " + std::to_string(widgets) + " widgets, about " + mb(bytes) +
                            " to build; a screen is given " + std::to_string(Canvas::LARGE_SCREEN_WIDGETS) +
                            " widgets and " + mb(Canvas::SCREEN_BUILD_BUDGET) +
                            ". Building it takes a long time and much memory, and the studio may run out of "
                            "memory.\n\nLoad it anyway?");
}

void MainWindow::_load_screen() {
    if (_canvas->loading()) return;
    // Ending the design loads the current screen itself.
    if (_content.popup_design()) {
        _exit_dialog_edit();
        return;
    }
    const int idx = _current_screen;
    if (!valid_screen_index(_project.screens, idx)) return;
    // The panel lets go of the old content's widgets before they are destroyed.
    if (PropertiesPanel* panel = _properties_panel()) panel->set_widget(nullptr);
    const Json& rec = _project.screens[static_cast<std::size_t>(idx)];
    const Json& canvas = json_member(rec, "canvas");
    const Json data = canvas.is_object() ? canvas : Json::object();
    _load_screen_record(data, json_member(rec, "screen_id"));
    // The project-wide grid overrides whatever grid the record carried.
    _zone_grid.apply();
    _load_master_layer(_current_screen_master_id());

    // One undo history per shown screen: an undo right after a switch must not bring the previous
    // screen's widgets onto this one.
    _canvas->_undo_stack.clear();
    _canvas->save_snapshot();

    // The new widgets show the last known values at once, without a device read.
    _scan.push_system_tags();
    _push_cached_tag_values();

    _screen_bar->set_current(idx);
    _refresh_project_explorer();
}

void MainWindow::_push_cached_tag_values(Canvas* canvas) {
    Canvas* c = canvas ? canvas : _canvas;
    if (!c) return;
    for (const std::string& name : c->all_tags()) {
        const auto it = _tag_value_cache.find(name);
        if (it != _tag_value_cache.end()) c->update_tag(name, it->second);
    }
}

void MainWindow::_add_screen() {
    _save_current_screen();
    const std::int64_t n = _screen_files.next_screen_id(_project.screens);
    _project.screens.push_back(Json{{"screen_id", n}, {"name", "Screen " + std::to_string(n)}, {"canvas", Json::object()}});
    _screen_bar->refresh(_project.screens, _current_screen);
    _refresh_project_explorer();
    _switch_screen(static_cast<int>(_project.screens.size()) - 1);
    _mark_unsaved();
}

void MainWindow::_delete_screen(int idx) {
    if (_project.screens.size() <= 1 || !valid_screen_index(_project.screens, idx)) return;
    // While the indexes are still the ones the design knows.
    _exit_dialog_edit();
    if (idx != _current_screen) _save_current_screen();
    _project.screens.erase(static_cast<std::size_t>(idx));
    const int last = static_cast<int>(_project.screens.size()) - 1;
    const int target = idx < _current_screen ? _current_screen - 1 : std::min(_current_screen, last);
    // No screen is current until the switch, so it neither skips the target nor stores the
    // canvas into any record.
    _current_screen = -1;
    _screen_bar->refresh(_project.screens, target);
    _refresh_project_explorer();
    _switch_screen(target);
    _mark_unsaved();
}

void MainWindow::_rename_screen(int idx, const QString& name) {
    if (!valid_screen_index(_project.screens, idx)) return;
    Json& rec = _project.screens[static_cast<std::size_t>(idx)];
    if (!rec.is_object()) return;
    // Accepted as offered, the rename changes nothing, and the project stays saved.
    if (rec.contains("name") && rec["name"] == to_std(name)) return;
    rec["name"] = to_std(name);
    _screen_bar->refresh(_project.screens, _current_screen);
    _refresh_project_explorer();
    _mark_unsaved();
}

}  // namespace velquor
