// MainWindow: the Screen Settings table. Every screen's id, name, allowed groups, background and
// master, and the Screen Navigation Tag, edited in one modal dialog and applied together on OK.
#include <QStatusBar>
#include <QTableWidget>

#include "hmi/canvas/canvas.h"
#include "hmi/canvas/screen_settings_dialog.h"
#include "hmi/main_window/main_window.h"
#include "hmi/panels/screen_bar.h"
#include "hmi/properties/properties_panel.h"
#include "hmi/qt_text.h"
#include "hmi/widgets/display_support.h"

namespace velquor {

namespace {

bool same_master(const Json& a, const Json& b) { return (a.is_null() && b.is_null()) || ids_equal(a, b); }

Json text_array(const QStringList& list) {
    Json out = Json::array();
    for (const QString& s : list) out.push_back(to_std(s));
    return out;
}

}  // namespace

void MainWindow::_on_screen_settings() {
    _exit_dialog_edit();
    QStringList groups;
    const Json& names = json_member(_project.security, "groups");
    if (names.is_array())
        for (const Json& g : names)
            if (g.is_string()) groups << to_qstring(g.get<std::string>());
    ScreenSettingsDialog dlg(
        _project.screens, _current_screen, _canvas->background_color, _project.masters, groups, _project.screen_nav_tag,
        [this](const QString& current) {
            PropertiesPanel* panel = _properties_panel();
            return panel ? panel->_get_color(current) : QColor();
        },
        {}, this);
    const int result = _screen_settings_runner ? _screen_settings_runner(dlg) : dlg.exec();
    if (result != QDialog::Accepted) return;

    _project.screen_nav_tag = dlg.screen_nav_tag();
    const int rows = std::min<int>(dlg._table->rowCount(), static_cast<int>(_project.screens.size()));
    for (int r = 0; r < rows; ++r) {
        Json& s = _project.screens[static_cast<std::size_t>(r)];
        if (!s.is_object()) continue;
        const bool shown = r == _current_screen;
        if (const std::optional<std::int64_t> id = dlg.screen_id_at(r)) {
            s["screen_id"] = *id;
            // The canvas stays bound to its screen, so the next store is not refused.
            if (shown) _canvas_screen_id = *id;
        }
        if (const std::optional<std::string> name = dlg.name_at(r)) s["name"] = *name;
        s["allowed_groups"] = text_array(dlg.allowed_groups_by_row[static_cast<std::size_t>(r)]);
        const Json chosen_master = dlg.master_id_by_row[static_cast<std::size_t>(r)];
        const bool master_changed = shown && !same_master(json_member(s, "master_id"), chosen_master);
        s["master_id"] = chosen_master;
        const QString& bg = dlg.bg_by_row[static_cast<std::size_t>(r)];
        if (shown) {
            // The record takes it at the next store of the live canvas.
            _canvas->background_color = bg;
            _canvas->_apply_background_color();
        } else {
            const Json& stored = json_member(s, "canvas");
            Json canvas = stored.is_object() ? stored : Json::object();
            canvas["background_color"] = to_std(bg);
            s["canvas"] = std::move(canvas);
        }
        if (master_changed) {
            // The master being edited keeps its own widgets; the new one's never go into it.
            if (_content.master_edit()) _exit_master_edit();
            if (Json* live = _find_master(_live_master_id)) (*live)["canvas"] = _canvas->save_master();
            _load_master_layer(_current_screen_master_id());
            _tag_io.connect_write_signals();
        }
    }
    _screen_bar->refresh(_project.screens, _current_screen);
    _refresh_project_explorer();
    _mark_unsaved();
    _content.check(_project.screens);
}

}  // namespace velquor
