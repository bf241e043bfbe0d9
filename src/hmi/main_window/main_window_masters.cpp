// MainWindow: master templates. The manager dialog over the project's list, assigning a master to
// the current screen, and master edit, in which the master layer (not the screen's own widgets)
// is edited in place on the main canvas until the user returns to screen editing.
#include <QStatusBar>

#include "hmi/canvas/canvas.h"
#include "hmi/canvas/master_manager_dialog.h"
#include "hmi/main_window/main_window.h"
#include "hmi/panels/screen_bar.h"
#include "hmi/properties/properties_panel.h"
#include "hmi/qt_text.h"
#include "hmi/widgets/display_support.h"
#include "hmi/tools/unsaved_work.h"

namespace velquor {

namespace {


bool named_in(const std::vector<Json>& ids, const Json& id) {
    for (const Json& d : ids)
        if (ids_equal(d, id)) return true;
    return false;
}

}  // namespace

void MainWindow::_on_open_master_manager() {
    const bool valid = _current_screen >= 0 && static_cast<std::size_t>(_current_screen) < _project.screens.size();
    const std::string screen_name = valid ? json_text(_project.screens[static_cast<std::size_t>(_current_screen)], "name") : std::string();
    MasterManagerDialog* open = nullptr;
    MasterManagerDialog dlg(
        _project.masters, [this](const Json& master_id) { _screen_files.export_master(master_id); },
        [this] { _screen_files.import_master(); }, screen_name, !_current_screen_master_id().is_null(),
        [this, &open](const Json& master_id) {
            // A master added with a deleted one's id must not receive that one's layer.
            if (open) _drop_layers_of_deleted_masters(open->deleted_ids);
            _assign_master_to_current_screen(master_id);
        },
        this);
    open = &dlg;
    // A signal while it is open finds its edits, made in place, reported.
    new InPlaceEdits(&dlg, [&dlg] { return dlg.changed; });
    if (_master_manager_runner) _master_manager_runner(dlg);
    else dlg.exec();
    if (dlg.changed) {
        _drop_layers_of_deleted_masters(dlg.deleted_ids);
        _mark_unsaved();
        _refresh_project_explorer();
    }
    if (!dlg.result.is_null()) _enter_master_edit(dlg.result);
}

void MainWindow::_drop_layers_of_deleted_masters(std::vector<Json>& deleted_ids) {
    if (deleted_ids.empty()) return;
    const bool editing_gone = _content.master_edit() && named_in(deleted_ids, _editing_master_id);
    const bool live_gone = named_in(deleted_ids, _live_master_id);
    deleted_ids.clear();
    if (editing_gone) {
        // Its edits went with the master; nothing is stored into whatever took its id.
        _leave_master_edit(false);
    } else if (live_gone && !_content.master_edit()) {
        _load_master_layer(_current_screen_master_id());
        _tag_io.connect_write_signals();
    }
}

void MainWindow::_assign_master_to_current_screen(const Json& master_id) {
    if (_current_screen < 0 || static_cast<std::size_t>(_current_screen) >= _project.screens.size()) return;
    if (_content.master_edit()) _exit_master_edit();
    if (Json* live = _find_master(_live_master_id)) (*live)["canvas"] = _canvas->save_master();
    Json& rec = _project.screens[static_cast<std::size_t>(_current_screen)];
    if (!rec.is_object()) return;
    rec["master_id"] = master_id;
    _load_master_layer(master_id);
    _mark_unsaved();
    _refresh_project_explorer();
    _content.check(_project.screens);
}

void MainWindow::_toggle_master_edit() {
    if (_content.master_edit()) {
        _exit_master_edit();
        return;
    }
    _on_open_master_manager();
    // The button flipped on its click; it stays checked exactly while master edit is on.
    _screen_bar->set_master_active(_content.master_edit());
}

void MainWindow::_enter_master_edit(const Json& master_id) {
    if (!_find_master(master_id)) return;
    const Json id = master_id;  // the argument may live in a record that the steps below replace
    _exit_dialog_edit();
    Json* m = _find_master(id);
    if (_content.master_edit() && !ids_equal(_editing_master_id, id)) {
        _exit_master_edit();
    } else if (_content.master_edit()) {
        // Re-entering the same master keeps every edit made so far.
        (*m)["canvas"] = _canvas->save_master();
    }
    _save_current_screen();
    _editing_master_id = id;
    _load_master_layer(id);
    _screen_bar->set_master_active(true);
    _canvas->set_master_edit_mode(true);
    if (PropertiesPanel* panel = _properties_panel()) panel->set_widget(nullptr);
    _all_widget_dicts_cache.reset();
    _refresh_project_explorer();

    bool assigned = false;
    for (const Json& s : _project.screens)
        if (s.is_object() && s.contains("master_id") && ids_equal(s["master_id"], id)) assigned = true;
    const Json* record = _find_master(id);
    statusBar()->showMessage(
        to_qstring("Editing Master Template \"" + (record ? visible_name(json_text(*record, "name")) : std::string()) +
                   "\" \u2014 changes appear on every screen assigned to it" +
                   (assigned ? std::string()
                             : std::string(" \u2014 not yet assigned to any screen (see Screen Settings' \"Master\" "
                                           "column)"))),
        0);
    _content.check(_project.screens);
}

void MainWindow::_exit_master_edit() { _leave_master_edit(true); }

void MainWindow::_leave_master_edit(bool store) {
    if (!_content.master_edit()) return;
    if (store)
        if (Json* m = _find_master(_editing_master_id)) (*m)["canvas"] = _canvas->save_master();
    _editing_master_id = nullptr;
    _screen_bar->set_master_active(false);
    _canvas->set_master_edit_mode(false);
    if (PropertiesPanel* panel = _properties_panel()) panel->set_widget(nullptr);
    _load_master_layer(_current_screen_master_id());
    _all_widget_dicts_cache.reset();
    _tag_io.connect_write_signals();
    statusBar()->showMessage(QStringLiteral("Returned to screen editing"), 2000);
    _refresh_project_explorer();
    _content.check(_project.screens);
}

void MainWindow::_on_project_master_node_activated(qint64 master_id) {
    _enter_master_edit(Json(static_cast<std::int64_t>(master_id)));
}

}  // namespace velquor
