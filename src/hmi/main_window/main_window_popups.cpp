// MainWindow: popup dialogs and report pages designed in place on the main canvas, while the
// current screen waits in its record. In Run mode popups open over the screens as windows of
// their own (run_popups.cpp).
#include <QAction>
#include <QSpinBox>
#include <QStatusBar>

#include "core/shown_text.h"
#include "core/error_log.h"
#include "core/py_text.h"
#include "core/tag_value.h"
#include "hmi/canvas/canvas.h"
#include "hmi/canvas/dialog_manager.h"
#include "hmi/canvas/dialog_popup.h"
#include "hmi/canvas/popup_design.h"
#include "comms/device_io_manager.h"
#include "hmi/main_window/main_window.h"
#include "hmi/panels/palette.h"
#include "hmi/panels/project_explorer.h"
#include "hmi/panels/screen_bar.h"
#include "hmi/properties/properties_panel.h"
#include "hmi/qt_text.h"
#include "hmi/widgets/display_support.h"
#include "hmi/tools/unsaved_work.h"

namespace velquor {

namespace {

// Swaps what the one main canvas shows: the current screen, or the record of a dialog or report
// being designed. On entry the screen and its master are stored, the screen's undo history moves
// to _screen_undo_stack, and an id and a kind name the open record. Leaving goes the other way:
// the canvas is written into that record, the id is cleared, the screen is loaded and its history
// put back. The dialog manager ends a running design first and may start the next one when it
// closes.
Logger& popups_log() { return get_logger("popups"); }

// The sign is tested before the cast, because -1 as size_t would be a huge number. An empty list
// has no valid index.
bool valid_index(const Json& list, int idx) { return idx >= 0 && static_cast<std::size_t>(idx) < list.size(); }

std::string kind_label(const std::string& kind) { return kind == "report" ? "Report" : "Dialog"; }

// The record's field as the status line shows it; the default when the key is absent.
std::string shown_field(const Json& record, const char* key, const char* fallback) {
    const auto it = record.find(key);
    return it == record.end() ? std::string(fallback) : value_to_text(*it);
}

// A null id matches nothing, so a record without an id is not found by accident. With duplicate
// ids the first wins. The pointer leads into the list itself and is good only until the list is
// resized or replaced.
Json* first_with_id(Json& list, const char* key, const Json& id) {
    if (id.is_null() || !list.is_array()) return nullptr;
    for (Json& record : list)
        if (record.is_object() && ids_equal(json_member(record, key), id)) return &record;
    return nullptr;
}

}  // namespace

void MainWindow::_wire_popups() {
    _shell.act_dialogs->setEnabled(true);
    connect(_shell.act_dialogs, &QAction::triggered, this, &MainWindow::_on_manage_dialogs);
    connect(_palette, &Palette::open_dialogs_requested, this, &MainWindow::_on_manage_dialogs);
    connect(_screen_bar, &ScreenBar::dialog_exit_requested, this, &MainWindow::_exit_dialog_edit);
    _shell.act_screens->setEnabled(true);
    connect(_shell.act_screens, &QAction::triggered, this, [this] { _screen_files.on_screen_settings(); });
}

// ---- Records ------------------------------------------------------------------------------------

Json* MainWindow::_find_dialog(const Json& dialog_id) { return first_with_id(_project.dialogs, "dialog_id", dialog_id); }

Json* MainWindow::_find_report(const Json& report_id) { return first_with_id(_project.reports, "report_id", report_id); }

// Dialogs and reports are numbered apart: dialog 3 and report 3 can both exist, so an id needs its
// kind. A kind other than "report" is looked up among the dialogs.
Json* MainWindow::_find_popup(const Json& popup_id, const std::string& kind) {
    return kind == "report" ? _find_report(popup_id) : _find_dialog(popup_id);
}

Json* MainWindow::_edited_popup() {
    if (!_content.popup_design()) return nullptr;
    return _find_popup(_editing_dialog_id, _editing_popup_kind);
}

Json MainWindow::_dialog_canvas_data(const Json& entry, const std::string& kind) { return dialog_canvas_data(entry, kind); }

// ---- Design on the main canvas ----------------------------------------------------------------

void MainWindow::_enter_dialog_edit(const Json& dialog_id_arg, const std::string& kind_arg) {
    // Copies: the arguments may live in records that the steps below store into.
    const Json dialog_id = dialog_id_arg;
    // Reduced to two values, so the comparison with _editing_popup_kind below is exact.
    const std::string kind = kind_arg == "report" ? "report" : "dialog";
    if (!_find_popup(dialog_id, kind)) return;
    const std::string label = kind_label(kind);
    if (!_canvas->edit_mode()) {
        statusBar()->showMessage(to_qstring("Switch to Edit mode to design a " + label + "."), 4000);
        return;
    }
    // Opening the popup already being designed changes nothing: a reload from its record would
    // drop canvas edits not yet flushed.
    if (_content.popup_design() && ids_equal(_editing_dialog_id, dialog_id) && _editing_popup_kind == kind) return;
    // Before the history is moved, so a pending snapshot does not end up in the popup's history.
    _flush_undo_debounce();
    // Only the step from a screen sets a history aside. Going from dialog 1 to dialog 2 flushes
    // dialog 1 and leaves the stored history alone, so "Done" still returns the screen's own.
    if (!_content.popup_design()) {
        if (_content.master_edit()) _exit_master_edit();
        _save_current_screen();
        if (Json* master = _find_master(_live_master_id)) (*master)["canvas"] = _canvas->save_master();
        // The history object itself is set aside, so the screen gets back exactly what it had.
        _screen_undo_stack.emplace(std::move(_canvas->_undo_stack));
        _canvas->_undo_stack.clear();
    } else {
        // Must come before the new id is set: the flush finds its record by that id and would
        // otherwise write the old canvas into the new popup.
        _flush_dialog_edit();
    }
    _editing_dialog_id = dialog_id;
    _editing_popup_kind = kind;
    if (PropertiesPanel* panel = _properties_panel()) panel->set_widget(nullptr);
    // From here the canvas belongs to no screen, so a save of the current screen cannot store the
    // popup's widgets in it.
    _canvas_screen_id = nullptr;
    _canvas->clear_master();
    _live_master_id = nullptr;

    const Json record = *_find_popup(dialog_id, kind);
    _set_dialog_edit_ui(&record);
    try {
        _canvas->load_dict(_dialog_canvas_data(record, kind));
    } catch (const CanvasRecordError& e) {
        // Designing an empty canvas would store it over the record at the first save: the
        // design is not started, and the record keeps what it holds.
        popups_log().error("{} {} could not be loaded for design: {}", label, dialog_id.dump(), e.what());
        _editing_popup_kind = "dialog";
        _editing_dialog_id = nullptr;
        _set_dialog_edit_ui(nullptr);
        _load_screen();
        // After the screen is loaded, so that loading leaves no trace in the restored history.
        if (_screen_undo_stack) _canvas->_undo_stack = std::move(*_screen_undo_stack);
        _screen_undo_stack.reset();
        _canvas->save_snapshot();
        _tag_io.connect_write_signals();
        statusBar()->showMessage(to_qstring(visible_text("This " + label + " could not be loaded: " + e.what())), 8000);
        return;
    }
    // The popup as loaded becomes the first snapshot, so undo stops there and cannot reach what
    // the canvas showed before.
    _canvas->_undo_stack.clear();
    _canvas->save_snapshot();
    _all_widget_dicts_cache.reset();
    _refresh_project_explorer();

    // A dialog without stored sizes reads "400 x 300", a report without page fields "A4 Portrait".
    const std::string size =
        kind == "report" ? shown_field(record, "page_size", "A4") + " " + shown_field(record, "orientation", "Portrait")
                         : shown_field(record, "width", "400") + " x " + shown_field(record, "height", "300");
    statusBar()->showMessage(to_qstring("Editing " + label + " \"" + visible_name(json_text(record, "name")) + "\" (" + size +
                                        ") \u2014 click \"Done\" in the screen bar, or any screen tab, to return."),
                             0);
    _content.check(_project.screens);
}

void MainWindow::_design_dialog(const Json& dialog_data) {
    _enter_dialog_edit(json_member(dialog_data, "dialog_id"), "dialog");
}

// A null entry restores the controls for screens. With an entry, _editing_popup_kind must already
// be set, since the screen bar's label is taken from it.
void MainWindow::_set_dialog_edit_ui(const Json* entry) {
    _canvas->min_canvas_size = entry ? QSize(0, 0) : QSize(600, 400);
    if (entry)
        _screen_bar->set_dialog_active(to_qstring(json_text(*entry, "name")), to_qstring(kind_label(_editing_popup_kind)));
    else
        _screen_bar->set_dialog_active(std::nullopt);
    // The project-wide zone grid is not the design's: its controls rest while one is designed.
    for (QAction* a : {_shell.act_grid_cfg})
        if (a) a->setEnabled(!entry);
    for (QSpinBox* s : {_shell.spin_cols, _shell.spin_rows})
        if (s) s->setEnabled(!entry);
}

// Replaces only the record's "canvas" and does nothing when no design is open or its record is
// gone.
void MainWindow::_flush_dialog_edit() {
    if (Json* entry = _edited_popup()) (*entry)["canvas"] = _canvas->to_dict();
}

void MainWindow::_exit_dialog_edit() {
    if (!_content.popup_design()) return;
    _flush_undo_debounce();
    // While the id is still set, as the record is found by it.
    _flush_dialog_edit();
    _editing_dialog_id = nullptr;
    _editing_popup_kind = "dialog";
    _set_dialog_edit_ui(nullptr);
    // Without a valid current screen there is nothing to load, and the canvas keeps its content.
    if (valid_index(_project.screens, _current_screen)) _load_screen();
    _canvas->_undo_stack = _screen_undo_stack ? std::move(*_screen_undo_stack) : UndoStack();
    _screen_undo_stack.reset();
    _canvas->save_snapshot();
    _all_widget_dicts_cache.reset();
    _tag_io.connect_write_signals();
    _refresh_project_explorer();
    statusBar()->showMessage(QStringLiteral("Returned to screen editing"), 2000);
    _content.check(_project.screens);
}

void MainWindow::_reload_edited_dialog() {
    const Json* entry = _edited_popup();
    if (!entry) return;
    if (PropertiesPanel* panel = _properties_panel()) panel->set_widget(nullptr);
    try {
        _canvas->load_dict(_dialog_canvas_data(*entry, _editing_popup_kind));
    } catch (const CanvasRecordError& e) {
        popups_log().error("the designed {} could not be reloaded: {}", kind_label(_editing_popup_kind), e.what());
    }
}

// Unlike _exit_dialog_edit, this stores nothing and drops the set-aside history: a project being
// installed must not receive a canvas or undo steps of the one before.
void MainWindow::_reset_dialog_edit_state() {
    _editing_dialog_id = nullptr;
    _editing_popup_kind = "dialog";
    _screen_undo_stack.reset();
    _set_dialog_edit_ui(nullptr);
}

void MainWindow::_on_manage_dialogs() {
    // Flushes a running design into its record before the manager works on the same list. Without
    // a design it returns at once.
    _exit_dialog_edit();
    DialogManagerDialog dlg(_project.dialogs, [this] { return _hooks.all_browsable_tags(); }, this);
    // A signal while it is open finds its edits, made in place, reported.
    new InPlaceEdits(&dlg, [&dlg] { return dlg.changed; });
    if (_dialog_manager_runner) _dialog_manager_runner(dlg);
    else dlg.exec();
    _popups.invalidate_auto_open_index();
    if (dlg.changed) {
        _mark_unsaved();
        _refresh_project_explorer();
    }
    if (PropertiesPanel* panel = _properties_panel()) panel->refresh();
    // Last, once the manager has closed and its edits are reported, so the design starts from the
    // records as edited.
    if (dlg.design_dialog_id) _enter_dialog_edit(Json(*dlg.design_dialog_id), "dialog");
}

void MainWindow::_on_project_dialog_activated(qint64 dialog_id) {
    // An id that matches no dialog is ignored.
    if (const Json* record = _find_dialog(Json(static_cast<std::int64_t>(dialog_id)))) _design_dialog(Json(*record));
}

void MainWindow::_open_dialog_by_id(int dialog_id) { _popups.open(dialog_id); }

}  // namespace velquor
