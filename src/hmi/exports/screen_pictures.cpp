#include "hmi/exports/screen_pictures.h"

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <memory>
#include <optional>
#include <string_view>

#include <QApplication>
#include <QDir>

#include "core/py_text.h"
#include "core/tag_value.h"
#include "hmi/canvas/canvas.h"
#include "hmi/logic/screen_export.h"
#include "hmi/qt_text.h"
#include "hmi/widgets/image_widget.h"
#include "hmi/widgets/label.h"

namespace velquor::screen_pictures {

namespace {

int grid_number(const Json& grid, const char* key, int fallback) {
    const Json& v = json_member(grid, key);
    return v.is_number() && std::isfinite(v.get<double>()) ? static_cast<int>(std::clamp(v.get<double>(), -1e6, 1e6))
                                                           : fallback;
}

const Json& map_or_empty(const Json& record, const char* key) {
    static const Json empty = Json::object();
    const Json& v = json_member(record, key);
    return v.is_object() ? v : empty;
}

}  // namespace

Json initial_value(const Json& tag) {
    const Json& value = json_member(tag, "initial_value");
    if (value.is_null() || (value.is_string() && value.get<std::string>().empty())) return Json();
    if (!value.is_string() || json_member(tag, "data_type") == Json("STRING")) return value;
    const std::string text = value.get<std::string>();
    const std::string lower = py_lower(text);
    if (lower == "true") return Json(true);
    if (lower == "false") return Json(false);
    // Python's float() grammar: no locale, no hexadecimal.
    if (const std::optional<double> number = float_from_text(text)) return Json(*number);
    return value;
}

std::string picture_file_name(const Json& name, std::set<std::string>& taken) {
    const std::string text = name.is_string() ? name.get<std::string>() : std::string();
    // Characters Windows refuses in file names; a run of them becomes one dash.
    static constexpr std::string_view kRefused = "\\/:*?\"<>|";
    std::string safe;
    bool in_run = false;
    for (const char c : text) {
        if (kRefused.find(c) != std::string_view::npos) {
            if (!in_run) safe += '-';
            in_run = true;
        } else {
            safe += c;
            in_run = false;
        }
    }
    std::string base(py_strip(safe, " ."));
    if (base.empty()) base = "Screen";
    std::string candidate = base;
    for (int counter = 2; taken.count(py_lower(candidate)); ++counter) candidate = base + "_" + std::to_string(counter);
    taken.insert(py_lower(candidate));
    return candidate + ".png";
}

void clear_design_placeholders(HMIWidget& widget) {
    if (auto* image = qobject_cast<ImageWidget*>(&widget)) {
        if (image->_active_pixmap().isNull()) image->hide();
    } else if (auto* label = qobject_cast<StaticLabel*>(&widget)) {
        const bool no_value = !label->_tag_value || label->_tag_value->is_null();
        if (!label->tag_name.empty() && no_value && label->widget_label == "Label") {
            label->widget_label.clear();
            label->refresh_labels();
        }
    }
}

QImage render_screen(const Json& screen, const Json* master, const Json& grid, const Json& tags) {
    const auto canvas = std::make_unique<Canvas>();
    canvas->picture_only = true;
    canvas->load_dict(map_or_empty(screen, "canvas"));
    const Json& sizing = json_member(grid, "auto_display_sizing");
    const Json& scale = json_member(grid, "manual_scale");
    canvas->apply_grid(grid_number(grid, "zone_cols", canvas->zone_cols), grid_number(grid, "zone_rows", canvas->zone_rows),
                       grid_number(grid, "zone_w", static_cast<int>(canvas->_logical_zone_w)),
                       grid_number(grid, "zone_h", static_cast<int>(canvas->_logical_zone_h)), is_truthy(sizing),
                       scale.is_number() ? scale.get<double>() : 1.0);
    if (master) canvas->load_master(map_or_empty(*master, "canvas"));
    // Widgets that must not start anything (a camera's capture) keep their design look.
    canvas->set_edit_mode(false);
    canvas->show_zones = false;
    if (canvas->auto_display_sizing) canvas->_set_zoom(canvas->manual_scale);

    const std::set<std::string> used = canvas->all_tags();
    if (tags.is_array())
        for (const Json& tag : tags) {
            const std::string name = json_text(tag, "name");
            if (!used.count(name)) continue;
            const Json value = initial_value(tag);
            if (!value.is_null()) canvas->update_tag(name, value);
        }
    std::vector<HMIWidget*> widgets = canvas->_widgets;
    widgets.insert(widgets.end(), canvas->_master_widgets.begin(), canvas->_master_widgets.end());
    for (HMIWidget* w : widgets) clear_design_placeholders(*w);

    canvas->setAttribute(Qt::WA_DontShowOnScreen);
    canvas->show();
    QApplication::processEvents();
    QImage picture = canvas->grab().toImage();
    canvas->hide();
    return picture;
}

std::vector<std::string> export_pictures(const Json& screens, const Json& masters, const Json& grid, const Json& tags,
                                         const std::string& folder) {
    std::filesystem::create_directories(std::filesystem::path(folder));
    const QDir dir(to_qstring(folder));
    const MasterIndex index(masters);
    std::vector<std::string> written;
    std::set<std::string> taken;
    if (!screens.is_array()) return written;
    for (const Json& screen : screens) {
        const QImage picture = render_screen(screen, index.master_of(screen), grid, tags);
        const std::string file = picture_file_name(json_member(screen, "name"), taken);
        if (!picture.save(dir.filePath(to_qstring(file)), "PNG"))
            throw PictureWriteError("Could not write " + file);
        written.push_back(file);
    }
    return written;
}

}  // namespace velquor::screen_pictures
