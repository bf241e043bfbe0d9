// MainWindow: what the canvas holds, written into the project and shown again around a
// project-wide rewrite, and going to one widget of a screen, popup or master.
#include <cmath>

#include "hmi/canvas/canvas.h"
#include "hmi/main_window/main_window.h"
#include "hmi/widgets/display_support.h"

namespace velquor {

namespace {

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

void MainWindow::_sync_live_canvas_to_project() {
    _save_current_screen();
    // A master deleted while it was being edited is passed over.
    if (!_editing_master_id.is_null())
        if (Json* master = _find_master(_editing_master_id)) (*master)["canvas"] = _canvas->save_master();
}

void MainWindow::_reload_live_canvas() {
    if (!_editing_master_id.is_null()) {
        if (Json* master = _find_master(_editing_master_id)) {
            const Json canvas = json_member(*master, "canvas");
            _canvas->load_master(canvas.is_object() ? canvas : Json::object());
        }
        return;
    }
    if (!_editing_dialog_id.is_null()) {
        _reload_edited_dialog();
        return;
    }
    if (_current_screen >= 0 && static_cast<std::size_t>(_current_screen) < _project.screens.size()) _load_screen();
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
