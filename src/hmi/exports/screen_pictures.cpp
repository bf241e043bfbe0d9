#include "hmi/exports/screen_pictures.h"

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <memory>
#include <optional>
#include <string_view>

#include <QApplication>
#include <QDir>
#include <QFontMetrics>
#include <QScrollArea>
#include <QVBoxLayout>

#include "core/safe_file.h"
#include "core/py_number.h"
#include "core/py_text.h"
#include "core/tag_value.h"
#include "hmi/canvas/canvas.h"
#include "logic/exchange/screen_export.h"
#include "hmi/qt_text.h"
#include "hmi/sequence/sequence_canvas.h"
#include "hmi/widgets/label.h"
#include "hmi/widgets/piston_widget.h"
#include "hmi/widgets/tank_widget.h"
#include "hmi/widgets/toggle_switch.h"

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
    // An Image with no picture keeps its placeholder: the screen shows it so.
    if (auto* label = qobject_cast<StaticLabel*>(&widget)) {
        const bool no_value = !label->_tag_value || label->_tag_value->is_null();
        if (!label->tag_name.empty() && no_value && label->widget_label == "Label") {
            label->widget_label.clear();
            label->refresh_labels();
        }
    }
}

QImage render_screen(const Json& screen, const Json* master, const Json& grid, const Json& tags) {
    // In a holder styled as the studio's view of a screen, whose rules reach the widgets.
    const auto holder = std::make_unique<QScrollArea>();
    holder->setStyleSheet(canvas_view_style());
    holder->setAttribute(Qt::WA_DontShowOnScreen);
    auto* canvas = new Canvas;
    holder->setWidget(canvas);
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
    for (HMIWidget* w : widgets) {
        // The families that glide to a new value are pictured at their goal, not on the way.
        if (auto* tank = dynamic_cast<TankWidget*>(w)) tank->settle_motion();
        if (auto* piston = dynamic_cast<PistonWidget*>(w)) piston->settle_motion();
        if (auto* toggle = dynamic_cast<ToggleSwitchWidget*>(w)) toggle->settle_motion();
        clear_design_placeholders(*w);
    }

    holder->show();
    QApplication::processEvents();
    QImage picture = canvas->grab().toImage();
    holder->hide();
    return picture;
}

QImage crop(const QImage& image, const QRect& area) {
    const double r = image.devicePixelRatio();
    const auto px = [r](int v) { return static_cast<int>(py_round(v * r)); };
    return image.copy(QRect(px(area.x()), px(area.y()), px(area.width()), px(area.height())));
}

void fit_card_text(StepCardWidget& card) {
    constexpr double kMinPt = 5.0;
    constexpr double kShrink = 0.96;
    QVBoxLayout* layout = card._layout;
    const QMargins margins = layout->contentsMargins();
    const int available = card.contentsRect().width() - margins.left() - margins.right();
    const auto shrink = [](std::initializer_list<QLabel*> labels) {
        for (QLabel* l : labels) {
            QFont f = l->font();
            f.setPointSizeF(f.pointSizeF() * kShrink);
            l->setFont(f);
        }
    };
    QLabel* name = card._lbl_name;
    // The picture shrinks the whole name where the designer's card shortens it.
    if (!name->toolTip().isEmpty()) name->setText(name->toolTip());
    while (QFontMetrics(name->font()).horizontalAdvance(name->text()) > available && name->font().pointSizeF() > kMinPt)
        shrink({name});
    const auto too_tall = [&] {
        layout->invalidate();
        const QRect inside = card.contentsRect();
        return layout->totalHeightForWidth(inside.width()) > inside.height();
    };
    if (!too_tall()) return;
    layout->setContentsMargins(margins.left(), 1, margins.right(), 1);
    layout->setSpacing(0);
    while (too_tall() && card._lbl_desc->font().pointSizeF() > kMinPt) shrink({card._lbl_desc});
    while (too_tall() && card._lbl_num->font().pointSizeF() > kMinPt)
        shrink({card._lbl_num, card._lbl_name, card._lbl_desc, card._lbl_time});
}

QImage render_sequence(const Json& sequence) {
    constexpr int kDiagramMargin = 16;
    // A copy of its own: the export never touches the project's record.
    const auto view = std::make_unique<SequenceCanvas>(Json(sequence), nullptr, true);
    view->setAttribute(Qt::WA_DontShowOnScreen);
    view->show();
    QApplication::processEvents();
    for (StepCardWidget* card : view->all_cards()) fit_card_text(*card);
    QApplication::processEvents();
    QRect area;
    for (StepCardWidget* card : view->all_cards()) area = area.united(card->geometry());
    for (const auto& [key, handle] : view->_waypoints)
        if (handle) area = area.united(handle->geometry());
    area = area.adjusted(-kDiagramMargin, -kDiagramMargin, kDiagramMargin, kDiagramMargin).intersected(view->rect());
    QImage picture = crop(view->grab().toImage(), area);
    view->hide();
    return picture;
}

std::vector<std::string> export_pictures(const Json& screens, const Json& masters, const Json& grid, const Json& tags,
                                         const Json& sequences, const std::string& folder) {
    std::filesystem::create_directories(std::filesystem::path(folder));
    const QDir dir(to_qstring(folder));
    const MasterIndex index(masters);
    std::vector<std::string> written;
    std::set<std::string> taken;
    const auto save = [&](const QImage& picture, const Json& name) {
        const std::string file = picture_file_name(name, taken);
        // Through the safe writer: a link in the folder is followed, a pipe or device there is refused.
        try {
            FileReplacement out(std::filesystem::path(to_std(dir.filePath(to_qstring(file)))));
            if (!picture.save(to_qstring(out.temp().string()), "PNG")) throw PictureWriteError("Could not write " + file);
            out.commit();
        } catch (const FileWriteError& e) {
            throw PictureWriteError("Could not write " + file + ": " + e.reason());
        }
        written.push_back(file);
    };
    if (screens.is_array())
        for (const Json& screen : screens)
            save(render_screen(screen, index.master_of(screen), grid, tags), json_member(screen, "name"));
    if (sequences.is_array())
        for (const Json& sequence : sequences) {
            const Json& steps = json_member(sequence, "steps");
            if (!steps.is_array() || steps.empty()) continue;
            save(render_sequence(sequence), Json("Sequence - " + json_text(sequence, "name")));
        }
    return written;
}

}  // namespace velquor::screen_pictures
