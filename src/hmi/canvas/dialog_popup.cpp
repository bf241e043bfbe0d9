#include "hmi/canvas/dialog_popup.h"

#include <algorithm>
#include <string>
#include <vector>

#include <QMetaObject>
#include <QScrollArea>
#include <QVBoxLayout>

#include "core/error_log.h"
#include "core/py_text.h"
#include "core/tag_value.h"
#include "hmi/canvas/canvas.h"
#include "hmi/canvas/dialog_manager.h"
#include "hmi/qt_text.h"
#include "hmi/widgets/widget_wiring.h"

namespace velquor {

namespace {

Logger& popup_log() { return get_logger("dialog_popup"); }

// A size field: absent gives the default, a number is truncated, a text must be a whole decimal
// number. Anything else gives the default and a note of what was wrong.
std::int64_t size_field(const Json& record, const char* key, std::int64_t fallback, std::vector<std::string>& problems) {
    const auto it = record.find(key);
    if (it == record.end()) return fallback;
    if (const auto v = value_to_int(*it)) return *v;
    problems.push_back(std::string(key) + " " + it->dump());
    return fallback;
}

// The fields the window is built from, each read once, with what could not be read.
struct PopupFields {
    std::int64_t dialog_id = 0;
    std::int64_t width = DIALOG_DEFAULT_W;
    std::int64_t height = DIALOG_DEFAULT_H;
    std::vector<std::string> problems;
};

PopupFields read_popup_fields(const Json& record) {
    PopupFields f;
    const auto id_it = record.find("dialog_id");
    if (const auto id = id_it == record.end() ? std::nullopt : value_to_int(*id_it)) f.dialog_id = *id;
    else f.problems.push_back(id_it == record.end() ? "no dialog_id" : "dialog_id " + id_it->dump());
    f.width = size_field(record, "width", DIALOG_DEFAULT_W, f.problems);
    f.height = size_field(record, "height", DIALOG_DEFAULT_H, f.problems);
    return f;
}

const Json& as_record(const Json& dialog_data) {
    static const Json EMPTY = Json::object();
    return dialog_data.is_object() ? dialog_data : EMPTY;
}

}  // namespace

std::vector<std::string> dialog_record_problems(const Json& dialog_data) {
    if (!dialog_data.is_object()) return {"not a map"};
    std::vector<std::string> problems = read_popup_fields(dialog_data).problems;
    const auto canvas_it = dialog_data.find("canvas");
    if (canvas_it != dialog_data.end() && !canvas_it->is_null() && !canvas_it->is_object())
        problems.push_back(std::string("canvas is a ") + canvas_it->type_name());
    return problems;
}

DialogPopup::DialogPopup(const Json& dialog_data, QWidget* parent) : QDialog(parent) {
    const Json& record = as_record(dialog_data);
    PopupFields fields = read_popup_fields(record);
    std::vector<std::string>& problems = fields.problems;
    dialog_id = fields.dialog_id;

    const auto name_it = record.find("name");
    setWindowTitle(name_it == record.end() ? QStringLiteral("Dialog") : shown_name(value_to_text(*name_it)));
    setModal(false);

    const auto w = std::max<std::int64_t>(DIALOG_MIN_W, fields.width);
    const auto h = std::max<std::int64_t>(DIALOG_MIN_H, fields.height);
    // Qt's widget size limit.
    const int width = static_cast<int>(std::min<std::int64_t>(w, QWIDGETSIZE_MAX));
    const int height = static_cast<int>(std::min<std::int64_t>(h, QWIDGETSIZE_MAX));
    resize(width, height);
    setStyleSheet(QStringLiteral("background:#eef1f8;"));

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    auto* scroll = new QScrollArea(this);
    scroll->setWidgetResizable(false);
    scroll->setStyleSheet(QStringLiteral("border:none; background:#d8dce8;"));

    canvas = new Canvas;
    canvas->show_zones = false;
    canvas->set_edit_mode(false);
    // In the scroll area before the widgets are built: a widget moved under the scroll area's
    // style sheet after it is styled is styled all over again.
    scroll->setWidget(canvas);
    const auto canvas_it = record.find("canvas");
    const bool has_canvas = canvas_it != record.end() && !canvas_it->is_null() && !canvas_it->empty();
    try {
        canvas->load_dict(has_canvas ? *canvas_it : Json{{"widgets", Json::array()}});
    } catch (const CanvasRecordError& e) {
        problems.push_back(std::string("canvas: ") + e.what());
        canvas->load_dict(Json{{"widgets", Json::array()}});
    }
    canvas->setMinimumSize(0, 0);
    canvas->resize(width, height);
    layout->addWidget(scroll);

    if (!problems.empty())
        popup_log().warning("Dialog {} ({}): {} unreadable, opened with the defaults", dialog_id,
                      to_std(windowTitle()), py_join(", ", problems));

    wire_popup_widgets(canvas->_widgets, this);
    // Recipe panels list the project's recipe profiles, which they find through the window chain:
    // only now does it run through this popup to the main window.
    for (HMIWidget* widget : canvas->_widgets)
        if (is_instance_of(widget, "RecipeWidget") && widget->metaObject()->indexOfMethod("_refresh_databases()") >= 0)
            QMetaObject::invokeMethod(widget, "_refresh_databases", Qt::DirectConnection);
}

}  // namespace velquor
