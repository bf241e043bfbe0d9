// MainWindow: the screens of the project and the three shell panels around the canvas (widget
// palette, screen tab bar, project tree). The panels only report what the user does; the window
// changes its lists here and pushes the new state back.
#include <QAction>
#include <QPushButton>
#include <QStatusBar>

#include <set>

#include "core/error_log.h"
#include "hmi/canvas/canvas.h"
#include "hmi/comms/device_io_manager.h"
#include "hmi/main_window/main_window.h"
#include "hmi/panels/palette.h"
#include "hmi/panels/project_explorer.h"
#include "hmi/qt_text.h"
#include "hmi/run_mode/run_prompter.h"
#include "hmi/panels/screen_bar.h"
#include "hmi/run_mode/security.h"

namespace velquor {

namespace {

Logger& screens_log() { return get_logger("screens"); }

bool valid_index(const Json& list, int idx) { return idx >= 0 && static_cast<std::size_t>(idx) < list.size(); }

std::string id_text(const Json& id) { return id.is_null() ? std::string("None") : id.dump(); }

}  // namespace

void MainWindow::_wire_shell_panels() {
    connect(_screen_bar, &ScreenBar::screen_selected, this, &MainWindow::_switch_screen);
    connect(_screen_bar, &ScreenBar::screen_add_requested, this, &MainWindow::_add_screen);
    connect(_screen_bar, &ScreenBar::screen_delete_requested, this, &MainWindow::_delete_screen);
    connect(_screen_bar, &ScreenBar::screen_rename_requested, this, &MainWindow::_rename_screen);
    // Screen export and import, master editing and in-place dialog editing are not in this
    // version: their signals stay unconnected, so the bar shows those entries disabled.
    _screen_bar->_master_btn->setEnabled(false);
    _screen_bar->_master_btn->setStyleSheet(
        _screen_bar->_master_btn->styleSheet() +
        QStringLiteral(" QPushButton:disabled { background:#eef1f8; color:#a3adc2; border-color:#c8d0e0; }"));
    connect(_act_edit, &QAction::toggled, _screen_bar, [this](bool run) { _screen_bar->set_edit_mode(!run); });

    connect(_project_explorer, &ProjectExplorerPanel::screen_activated, this, &MainWindow::_switch_screen);
    // The editors of these items are not in this version yet.
    auto not_yet = [this](const char* what) {
        return [what](qint64 id) { screens_log().debug("no editor for {} {} in this version", what, id); };
    };
    connect(_project_explorer, &ProjectExplorerPanel::dialog_activated, this, not_yet("dialog"));
    connect(_project_explorer, &ProjectExplorerPanel::master_activated, this, not_yet("master template"));
    connect(_project_explorer, &ProjectExplorerPanel::sequence_activated, this, not_yet("sequence"));
    connect(_project_explorer, &ProjectExplorerPanel::ladder_activated, this, not_yet("ladder routine"));

    // The palette row and the toolbar action are one tool: the row asks the action to flip, and
    // the row's look follows the action however it was flipped (row, toolbar, Esc, Run mode).
    connect(_palette, &Palette::connect_pipe_toggled, this, [this] { _act_connect_pipe->trigger(); });
    connect(_act_connect_pipe, &QAction::toggled, _palette, &Palette::set_connect_pipe_active);

    _refresh_shell_panels();
}

void MainWindow::_refresh_shell_panels() {
    _screen_bar->refresh(_screens, _current_screen);
    _refresh_project_explorer();
    _palette->refresh();
}

void MainWindow::_refresh_project_explorer() {
    _project_explorer->refresh(_screens, _dialogs, _masters, _current_screen, _logic_routines, _sequences,
                               _ladder_routines, _logic_function_blocks);
}

Json* MainWindow::_find_master(const Json& master_id) {
    for (Json& m : _masters)
        if (m.is_object() && m.contains("master_id") && m["master_id"] == master_id) return &m;
    return nullptr;
}

Json MainWindow::_current_screen_master_id() {
    if (!valid_index(_screens, _current_screen)) return nullptr;
    const Json& rec = _screens[static_cast<std::size_t>(_current_screen)];
    if (!rec.is_object() || !rec.contains("master_id") || rec["master_id"].is_null()) return nullptr;
    return _find_master(rec["master_id"]) ? rec["master_id"] : Json();
}

void MainWindow::_save_current_screen() {
    if (!valid_index(_screens, _current_screen)) return;
    // Nothing bound: the canvas holds no screen's content (a record that failed to load), so
    // writing it would wipe that record.
    if (_canvas_screen_id.is_null()) return;
    Json& rec = _screens[static_cast<std::size_t>(_current_screen)];
    const Json expected = rec.is_object() && rec.contains("screen_id") ? rec["screen_id"] : Json();
    if (expected != _canvas_screen_id) {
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
    if (idx == _current_screen || !valid_index(_screens, idx)) return;
    // A large screen turns the event loop while it loads; a switch asked meanwhile (a navigation
    // tag) waits for the next one.
    if (_canvas->loading()) return;
    if (_is_run_mode()) {
        const Json& target = _screens[static_cast<std::size_t>(idx)];
        const std::vector<std::string> groups = allowed_groups_of(target);
        if (!groups.empty() && !is_authorized(groups)) {
            const std::string name = target.is_object() && target.contains("name") && target["name"].is_string()
                                         ? target["name"].get<std::string>()
                                         : std::string();
            _run_prompter->warning("Access Denied", "Your user group is not authorized to view \"" + name + "\".");
            return;
        }
    }
    _save_current_screen();
    if (!_live_master_id.is_null())
        if (Json* master = _find_master(_live_master_id)) (*master)["canvas"] = _canvas->save_master();

    _current_screen = idx;
    _load_screen();
    // The new screen's tags join what the running drivers poll (without restarting them), and its
    // widgets' writes are wired.
    if (_driver || _device_io->any_connected()) {
        const std::set<std::string> tags = _canvas->all_tags();
        _subscribe_tags(std::vector<std::string>(tags.begin(), tags.end()), false);
    }
    _connect_write_signals();
    const Json& rec = _screens[static_cast<std::size_t>(idx)];
    const Json screen_id = rec.is_object() && rec.contains("screen_id") ? rec["screen_id"] : Json();
    const std::string name = rec.is_object() && rec.contains("name") && rec["name"].is_string()
                                 ? rec["name"].get<std::string>()
                                 : std::string();
    statusBar()->showMessage(to_qstring("Screen [" + id_text(screen_id) + "] " + name), 2000);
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
        statusBar()->showMessage(QStringLiteral("This screen could not be loaded: ") + QString::fromUtf8(e.what()), 8000);
    }
}

bool MainWindow::_confirm_large_screen(std::size_t widgets) {
    if (_runtime_mode || !_run_prompter) return true;
    return _run_prompter->confirm(
        "Large Screen", "This screen holds " + std::to_string(widgets) + " widgets, more than " +
                            std::to_string(Canvas::LARGE_SCREEN_WIDGETS) +
                            ". Building it takes a long time and much memory, and the studio may run out of "
                            "memory.\n\nLoad it anyway?");
}

void MainWindow::_load_screen() {
    if (_canvas->loading()) return;
    const int idx = _current_screen;
    if (!valid_index(_screens, idx)) return;
    const Json& rec = _screens[static_cast<std::size_t>(idx)];
    Json data = rec.is_object() && rec.contains("canvas") ? rec["canvas"] : Json::object();
    if (data.is_null() || (data.is_object() && data.empty())) data = Json::object();
    const Json screen_id = rec.is_object() && rec.contains("screen_id") ? rec["screen_id"] : Json();
    _load_screen_record(data, screen_id);

    _canvas->clear_master();
    const Json master_id = _current_screen_master_id();
    if (!master_id.is_null()) {
        const Json* master = _find_master(master_id);
        try {
            _canvas->load_master(master->is_object() && master->contains("canvas") ? (*master)["canvas"] : Json::object());
        } catch (const CanvasRecordError& e) {
            screens_log().error("master template {} could not be loaded: {}", id_text(master_id), e.what());
        }
    }
    _live_master_id = master_id;

    // One undo history per shown screen: an undo right after a switch must not bring the previous
    // screen's widgets onto this one.
    _canvas->_undo_stack.clear();
    _canvas->save_snapshot();

    _screen_bar->set_current(idx);
    _refresh_project_explorer();
}

void MainWindow::_add_screen() {
    _save_current_screen();
    long long n = 1;
    auto taken = [this](long long id) {
        for (const Json& s : _screens)
            if (s.is_object() && s.contains("screen_id") && s["screen_id"] == id) return true;
        return false;
    };
    while (taken(n)) ++n;
    _screens.push_back(Json{{"screen_id", n}, {"name", "Screen " + std::to_string(n)}, {"canvas", Json::object()}});
    _screen_bar->refresh(_screens, _current_screen);
    _refresh_project_explorer();
    _switch_screen(static_cast<int>(_screens.size()) - 1);
    _mark_unsaved();
}

void MainWindow::_delete_screen(int idx) {
    if (_screens.size() <= 1 || !valid_index(_screens, idx)) return;
    if (idx != _current_screen) _save_current_screen();
    _screens.erase(static_cast<std::size_t>(idx));
    const int last = static_cast<int>(_screens.size()) - 1;
    const int target = idx < _current_screen ? _current_screen - 1 : std::min(_current_screen, last);
    // No screen is current until the switch, so it neither skips the target nor stores the
    // canvas into any record.
    _current_screen = -1;
    _screen_bar->refresh(_screens, target);
    _refresh_project_explorer();
    _switch_screen(target);
    _mark_unsaved();
}

void MainWindow::_rename_screen(int idx, const QString& name) {
    if (!valid_index(_screens, idx)) return;
    Json& rec = _screens[static_cast<std::size_t>(idx)];
    if (!rec.is_object()) return;
    rec["name"] = to_std(name);
    _screen_bar->refresh(_screens, _current_screen);
    _refresh_project_explorer();
    _mark_unsaved();
}

}  // namespace velquor
