// The colour dialog's custom colour swatches and their per-user setting.
#include "hmi/properties/custom_colors.h"

#include <QColor>
#include <QColorDialog>
#include <QPointer>
#include <QSettings>

#include "core/json_codec.h"
#include "hmi/qt_text.h"

namespace velquor {

namespace {

Json stored_swatches() {
    const QVariant value = QSettings().value(CUSTOM_COLORS_SETTINGS_KEY, QString());
    if (value.typeId() != QMetaType::QString) return Json::array();
    const std::string text = to_std(value.toString());
    if (text.empty()) return Json::array();
    try {
        Json parsed = json_loads(text);
        // Only a list is read by position; anything else counts as no swatches at all.
        return parsed.is_array() ? parsed : Json::array();
    } catch (const std::exception&) {
        return Json::array();
    }
}

}  // namespace

void load_into_dialog(const std::optional<Json>& colors) {
    const Json list = colors ? (colors->is_array() ? *colors : Json::array()) : stored_swatches();
    for (int i = 0; i < NUM_SLOTS; ++i) {
        const std::size_t slot = static_cast<std::size_t>(i);
        QColor color(QStringLiteral("#ffffff"));
        if (slot < list.size()) {
            const Json& entry = list[slot];
            // A text that names no colour goes through as the invalid colour it makes.
            if (entry.is_string()) color = QColor(to_qstring(entry.get<std::string>()));
        }
        QColorDialog::setCustomColor(i, color);
    }
}

Json read_from_dialog() {
    Json names = Json::array();
    for (int i = 0; i < NUM_SLOTS; ++i) names.push_back(to_std(QColorDialog::customColor(i).name()));
    return names;
}

void save_to_settings(const Json& colors) {
    QSettings().setValue(CUSTOM_COLORS_SETTINGS_KEY, to_qstring(json_dumps(colors)));
}

QColorDialog& shared_color_dialog() {
    // Made again only if a parent it was lent to took it along when it went.
    static QPointer<QColorDialog> dialog;
    if (!dialog) {
        dialog = new QColorDialog;
        dialog->setOption(QColorDialog::DontUseNativeDialog, true);
    }
    return *dialog;
}

}  // namespace velquor
