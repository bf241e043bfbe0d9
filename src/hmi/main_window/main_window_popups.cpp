// MainWindow: popup dialogs and report pages. In Edit mode one of them is designed in place on
// the main canvas while the current screen waits in its record; in Run mode popups open over the
// screens as windows of their own, from push buttons or from their auto-open tag's value.
#include <climits>

#include <QAction>
#include <QMetaMethod>
#include <QSpinBox>
#include <QStatusBar>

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

namespace velquor {

namespace {

Logger& popups_log() { return get_logger("popups"); }

bool valid_index(const Json& list, int idx) { return idx >= 0 && static_cast<std::size_t>(idx) < list.size(); }

std::string kind_label(const std::string& kind) { return kind == "report" ? "Report" : "Dialog"; }

// The record's field as the status line shows it; the default when the key is absent.
std::string shown_field(const Json& record, const char* key, const char* fallback) {
    const auto it = record.find(key);
    return it == record.end() ? std::string(fallback) : value_to_text(*it);
}

Json* first_with_id(Json& list, const char* key, const Json& id) {
    if (id.is_null() || !list.is_array()) return nullptr;
    for (Json& record : list)
        if (record.is_object() && ids_equal(json_member(record, key), id)) return &record;
    return nullptr;
}

// The handler slot of a popup's request, when the window has it yet.
void connect_if_handled(QObject* popup, const char* signal, QObject* window, const char* slot) {
    const QMetaObject* pm = popup->metaObject();
    const QMetaObject* wm = window->metaObject();
    const int si = pm->indexOfSignal(QMetaObject::normalizedSignature(signal).constData());
    const int hi = wm->indexOfSlot(QMetaObject::normalizedSignature(slot).constData());
    if (si >= 0 && hi >= 0) QObject::connect(popup, pm->method(si), window, wm->method(hi));
}

}  // namespace

void MainWindow::_wire_popups() {
    _shell.act_dialogs->setEnabled(true);
    connect(_shell.act_dialogs, &QAction::triggered, this, &MainWindow::_on_manage_dialogs);
    connect(_palette, &Palette::open_dialogs_requested, this, &MainWindow::_on_manage_dialogs);
    connect(_screen_bar, &ScreenBar::dialog_exit_requested, this, &MainWindow::_exit_dialog_edit);
    _shell.act_screens->setEnabled(true);
    connect(_shell.act_screens, &QAction::triggered, this, &MainWindow::_on_screen_settings);
}

// ---- Records ------------------------------------------------------------------------------------

Json* MainWindow::_find_dialog(const Json& dialog_id) { return first_with_id(_project.dialogs, "dialog_id", dialog_id); }

Json* MainWindow::_find_report(const Json& report_id) { return first_with_id(_project.reports, "report_id", report_id); }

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
    const std::string kind = kind_arg == "report" ? "report" : "dialog";
    if (!_find_popup(dialog_id, kind)) return;
    const std::string label = kind_label(kind);
    if (!_canvas->edit_mode()) {
        statusBar()->showMessage(to_qstring("Switch to Edit mode to design a " + label + "."), 4000);
        return;
    }
    if (_content.popup_design() && ids_equal(_editing_dialog_id, dialog_id) && _editing_popup_kind == kind) return;
    _flush_undo_debounce();
    if (!_content.popup_design()) {
        if (_content.master_edit()) _exit_master_edit();
        _save_current_screen();
        if (Json* master = _find_master(_live_master_id)) (*master)["canvas"] = _canvas->save_master();
        // The history object itself is set aside, so the screen gets back exactly what it had.
        _screen_undo_stack.emplace(std::move(_canvas->_undo_stack));
        _canvas->_undo_stack.clear();
    } else {
        _flush_dialog_edit();
    }
    _editing_dialog_id = dialog_id;
    _editing_popup_kind = kind;
    if (PropertiesPanel* panel = _properties_panel()) panel->set_widget(nullptr);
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
        if (_screen_undo_stack) _canvas->_undo_stack = std::move(*_screen_undo_stack);
        _screen_undo_stack.reset();
        _canvas->save_snapshot();
        _connect_write_signals();
        statusBar()->showMessage(to_qstring("This " + label + " could not be loaded: " + e.what()), 8000);
        return;
    }
    _canvas->_undo_stack.clear();
    _canvas->save_snapshot();
    _all_widget_dicts_cache.reset();
    _refresh_project_explorer();

    const std::string size =
        kind == "report" ? shown_field(record, "page_size", "A4") + " " + shown_field(record, "orientation", "Portrait")
                         : shown_field(record, "width", "400") + " x " + shown_field(record, "height", "300");
    statusBar()->showMessage(to_qstring("Editing " + label + " \"" + json_text(record, "name") + "\" (" + size +
                                        ") \u2014 click \"Done\" in the screen bar, or any screen tab, to return."),
                             0);
    _content.check(_project.screens);
}

void MainWindow::_design_dialog(const Json& dialog_data) {
    _enter_dialog_edit(json_member(dialog_data, "dialog_id"), "dialog");
}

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

void MainWindow::_flush_dialog_edit() {
    if (Json* entry = _edited_popup()) (*entry)["canvas"] = _canvas->to_dict();
}

void MainWindow::_exit_dialog_edit() {
    if (!_content.popup_design()) return;
    _flush_undo_debounce();
    _flush_dialog_edit();
    _editing_dialog_id = nullptr;
    _editing_popup_kind = "dialog";
    _set_dialog_edit_ui(nullptr);
    if (valid_index(_project.screens, _current_screen)) _load_screen();
    _canvas->_undo_stack = _screen_undo_stack ? std::move(*_screen_undo_stack) : UndoStack();
    _screen_undo_stack.reset();
    _canvas->save_snapshot();
    _all_widget_dicts_cache.reset();
    _connect_write_signals();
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

void MainWindow::_reset_dialog_edit_state() {
    _editing_dialog_id = nullptr;
    _editing_popup_kind = "dialog";
    _screen_undo_stack.reset();
    _set_dialog_edit_ui(nullptr);
}

void MainWindow::_on_manage_dialogs() {
    _exit_dialog_edit();
    DialogManagerDialog dlg(_project.dialogs, [this] { return _all_browsable_tags(); }, this);
    if (_dialog_manager_runner) _dialog_manager_runner(dlg);
    else dlg.exec();
    _invalidate_auto_open_index();
    if (dlg.changed) {
        _mark_unsaved();
        _refresh_project_explorer();
    }
    if (PropertiesPanel* panel = _properties_panel()) panel->refresh();
    if (dlg.design_dialog_id) _enter_dialog_edit(Json(*dlg.design_dialog_id), "dialog");
}

void MainWindow::_on_project_dialog_activated(qint64 dialog_id) {
    if (const Json* record = _find_dialog(Json(static_cast<std::int64_t>(dialog_id)))) _design_dialog(Json(*record));
}

// ---- Run-mode popup windows ---------------------------------------------------------------------

DialogPopup* MainWindow::_open_dialog(std::int64_t dialog_id) const {
    for (const auto& [id, popup] : _open_dialogs)
        if (id == dialog_id && popup) return popup;
    return nullptr;
}

void MainWindow::_open_dialog_by_id(int dialog_id) {
    const std::int64_t id = dialog_id;
    if (DialogPopup* open = _open_dialog(id)) {
        open->raise();
        open->activateWindow();
        return;
    }
    const Json* found = _find_dialog(Json(id));
    if (!found) {
        statusBar()->showMessage(to_qstring("No Dialog with ID " + std::to_string(id) +
                                            " found \u2014 check the button's Target Dialog in Properties."),
                                 5000);
        return;
    }
    // A record that cannot be read is refused rather than shown half-built; the auto-open rule
    // asks again with every value of its tag, so the log names it once.
    const std::vector<std::string> problems = dialog_record_problems(*found);
    if (!problems.empty()) {
        const std::string text = py_join(", ", problems);
        if (_dialog_problems_logged.insert(std::to_string(id) + ":" + text).second)
            popups_log().error("Dialog {} cannot be opened: {} unreadable", id, text);
        statusBar()->showMessage(to_qstring("Dialog " + std::to_string(id) + " cannot be opened: " + text +
                                            " \u2014 fix it in Project \u2192 Dialogs\u2026"),
                                 5000);
        return;
    }
    auto* popup = new DialogPopup(*found, this);
    popup->setAttribute(Qt::WA_DeleteOnClose);
    connect(popup, &DialogPopup::write_tag_requested, this, &MainWindow::_on_widget_write);
    connect(popup, &DialogPopup::navigate_screen_requested, this, &MainWindow::_switch_to_screen_by_id);
    connect(popup, &DialogPopup::open_dialog_requested, this, &MainWindow::_open_dialog_by_id);
    connect_if_handled(popup, "recipe_save_requested(QString,QString)", this, "_on_recipe_save_requested(QString,QString)");
    connect_if_handled(popup, "recipe_load_requested(QString,QString)", this, "_on_recipe_load_requested(QString,QString)");
    connect_if_handled(popup, "recipe_edit_requested(QString,bool)", this, "_on_recipe_edit_requested(QString,bool)");
    connect(popup, &QDialog::finished, this, [this, id, popup] {
        std::erase_if(_open_dialogs, [&](const auto& entry) { return entry.first == id && (!entry.second || entry.second == popup); });
    });
    _open_dialogs.emplace_back(id, popup);
    // The same condition as a screen switch: Data Exchange devices feed popup widgets too.
    if (_conn.driver || _device_io->any_connected()) {
        const std::set<std::string> tags = popup->canvas->all_tags();
        _tag_router->subscribe_tags(std::vector<std::string>(tags.begin(), tags.end()), false);
    }
    _push_system_tags();
    // A handler of the pushed values may have closed it already.
    if (_open_dialog(id) != popup) return;
    _push_cached_tag_values(popup->canvas);
    popup->show();
}

void MainWindow::_close_all_dialogs() {
    const auto open = _open_dialogs;
    for (const auto& [id, popup] : open)
        if (popup) popup->close();
    _open_dialogs.clear();
    // Every mode switch and project change passes here: the popup list is read afresh after it.
    _invalidate_auto_open_index();
}

bool MainWindow::_dialog_value_matches(const Json& value, const std::string& target) {
    return dialog_value_matches(value, target);
}

void MainWindow::_check_dialog_auto_open(const std::string& tag_name, const Json& value) {
    // Popup windows belong to Run mode: in Edit mode a live tag would pop them over the designer.
    if (!_is_run_mode()) return;
    if (!_auto_open_index || _auto_open_index_size != _project.dialogs.size()) {
        auto index = std::make_shared<AutoOpenIndex>();
        if (_project.dialogs.is_array())
            for (const Json& d : _project.dialogs) {
                const std::string tag = json_text(d, "auto_open_tag");
                if (tag.empty()) continue;
                AutoOpenRule rule;
                const auto id = value_to_int(json_member(d, "dialog_id"));
                if (id && *id >= INT_MIN && *id <= INT_MAX) rule.dialog_id = static_cast<int>(*id);
                rule.target = std::make_shared<const DialogValueTarget>(json_text(d, "auto_open_value"));
                (*index)[tag].push_back(std::move(rule));
            }
        _auto_open_index = std::move(index);
        _auto_open_index_size = _project.dialogs.is_array() ? _project.dialogs.size() : 0;
    }
    // Held here: opening a popup delivers values, which may rebuild the index meanwhile.
    const std::shared_ptr<const AutoOpenIndex> index = _auto_open_index;
    const auto it = index->find(tag_name);
    if (it == index->end()) return;
    for (const AutoOpenRule& rule : it->second) {
        if (!rule.dialog_id) {
            if (_dialog_problems_logged.insert("auto-open:" + tag_name).second)
                popups_log().error("a Dialog watching tag \"{}\" has no readable dialog_id; it never opens", tag_name);
            statusBar()->showMessage(to_qstring("A Dialog watching tag \"" + tag_name +
                                                "\" has no readable ID and cannot be opened."),
                                     5000);
            continue;
        }
        const bool match = rule.target->matches(value);
        DialogPopup* open = _open_dialog(*rule.dialog_id);
        if (match && !open) _open_dialog_by_id(*rule.dialog_id);
        else if (!match && open) open->close();
    }
}

}  // namespace velquor
