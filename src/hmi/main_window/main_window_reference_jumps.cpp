// Finding a tag's uses across the project, going to each, and what keeps a replace from running.
#include <QApplication>
#include <QDialog>
#include <QVariant>

#include <cmath>
#include <set>

#include "core/error_log.h"
#include "hmi/canvas/canvas.h"
#include "hmi/main_window/main_window.h"
#include "hmi/widgets/display_support.h"

namespace velquor {

namespace {

// Windows that hold no working copy of project data, so they never write an old tag back.
const std::set<std::string>& safe_window_classes() {
    static const std::set<std::string> names{"CrossReferenceDialog", "ReplaceTagDialog", "IODiagnosisDialog",
                                             "LogicDiagnosisDialog", "RoutineLiveViewDialog"};
    return names;
}

// The class name without its namespace, as the user knows the window.
std::string bare_class_name(const QObject* object) {
    const std::string name = object->metaObject()->className();
    const std::size_t colon = name.rfind("::");
    return colon == std::string::npos ? name : name.substr(colon + 2);
}

// A live view marks itself with a true "read_only" or "_read_only" property.
bool is_read_only_window(const QObject* object) {
    return object->property("read_only").toBool() || object->property("_read_only").toBool();
}

// An id as the widget-id text the canvas looks up: a number without a fraction is written whole.
std::string widget_id_text(const Json& id) {
    if (id.is_string()) return id.get<std::string>();
    if (id.is_number_integer()) return id.dump();
    if (id.is_number_float()) {
        const double v = id.get<double>();
        if (std::isfinite(v) && v == std::floor(v)) return std::to_string(static_cast<long long>(v));
        return id.dump();
    }
    return {};
}

}  // namespace

std::vector<std::string> MainWindow::_tag_replace_blockers() {
    if (_is_run_mode()) return {"Switch to Edit mode first."};
    std::vector<QWidget*> candidates;
    for (QWidget* w : QApplication::topLevelWidgets()) candidates.push_back(w);
    for (QDialog* d : findChildren<QDialog*>()) candidates.push_back(d);
    std::set<const QWidget*> seen;
    std::vector<std::string> recorded;
    for (QWidget* w : candidates) {
        if (seen.count(w) || !qobject_cast<QDialog*>(w) || !w->isVisible()) continue;
        seen.insert(w);
        if (safe_window_classes().count(bare_class_name(w)) || is_read_only_window(w)) continue;
        const std::string title = w->windowTitle().toStdString();
        recorded.push_back(title.empty() ? bare_class_name(w) : title);
    }
    if (!recorded.empty()) {
        std::vector<std::string> reasons{"Close these open editor windows first (they would save the old tag back):"};
        for (const std::string& title : recorded) reasons.push_back("   " + title);
        return reasons;
    }
    _sync_live_canvas_to_project();
    return {};
}

CrossReferenceRows MainWindow::_find_tag_cross_references(const std::string& tag_name) {
    // The whole live canvas, not only a popup being designed: the list then agrees with what a
    // Replace from it previews and changes.
    _sync_live_canvas_to_project();
    return find_all_references(_project_reference_view(), tag_name);
}

void MainWindow::_jump_to_tag_reference(const Json& target, std::optional<bool> live) {
    const std::string kind = json_text(target, "kind");
    const bool in_live = live ? *live : _is_run_mode();
    if (in_live && (kind == "ladder" || kind == "routine" || kind == "sequence")) {
        _items._jump_to_live_view(kind, target);
        return;
    }
    if (kind == "screen_widget") {
        _jump_to_screen_widget(json_member(target, "screen_id"), json_member(target, "widget_id"));
    } else if (kind == "dialog_widget") {
        _jump_to_dialog_widget(json_member(target, "dialog_id"), json_member(target, "widget_id"));
    } else if (kind == "master_widget") {
        _jump_to_master_widget(json_member(target, "master_id"), json_member(target, "widget_id"));
    } else if (kind == "routine") {
        _items._jump_to_routine(json_member(target, "routine_id"), target_number(target, "line"));
    } else if (kind == "sequence") {
        _items._jump_to_sequence(json_member(target, "sequence_id"), target_number(target, "step_number"));
    } else if (kind == "ladder") {
        _items._jump_to_ladder(json_member(target, "ladder_id"));
    } else if (kind == "recipe") {
        _data.on_manage_recipe();
    } else if (kind == "data_logging") {
        _data.on_manage_data_logging();
    } else if (kind == "data_transfer") {
        _data.on_manage_transfers();
    } else if (kind == "sql_cell_access") {
        _data.on_manage_sql_cell_access();
    } else if (kind == "report") {
        _data.on_manage_reports();
    }
}

void MainWindow::_select_canvas_widget(const Json& widget_id) {
    const std::string id = widget_id_text(widget_id);
    if (id.empty()) return;
    if (HMIWidget* widget = _canvas->_find_widget_by_id(id)) _canvas->_on_widget_selected(widget);
}

void MainWindow::_jump_to_screen_widget(const Json& screen_id, const Json& widget_id) {
    for (std::size_t i = 0; i < _project.screens.size(); ++i) {
        if (ids_equal(json_member(_project.screens[i], "screen_id"), screen_id)) {
            _switch_screen(static_cast<int>(i));
            break;
        }
    }
    _select_canvas_widget(widget_id);
}

void MainWindow::_jump_to_dialog_widget(const Json& dialog_id, const Json& widget_id) {
    _enter_dialog_edit(dialog_id);
    if (!values_equal(_editing_dialog_id, dialog_id) || _editing_popup_kind != "dialog") return;
    _select_canvas_widget(widget_id);
}

void MainWindow::_jump_to_master_widget(const Json& master_id, const Json& widget_id) {
    _enter_master_edit(master_id);
    _select_canvas_widget(widget_id);
}

}  // namespace velquor
