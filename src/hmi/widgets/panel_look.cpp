/*
 * Builds the panels' style-sheet strings in one place and applies them, checking colour text
 * before it goes into a sheet.
 */
#include "hmi/widgets/panel_look.h"

#include <QColor>
#include <QFont>
#include <QLabel>
#include <QVBoxLayout>
#include <QWidget>

#include "hmi/qt_text.h"

namespace velquor {

void apply_panel_look(QWidget* widget, QVBoxLayout* layout) {
    if (layout) {
        layout->setContentsMargins(8, 6, 8, 6);
        layout->setSpacing(4);
    }
    const QString sheet = panel_sheet();
    // Setting a style sheet makes Qt restyle the widget, so an equal one is not set again.
    if (widget->styleSheet() != sheet) widget->setStyleSheet(sheet);
}

QString panel_sheet() { return QStringLiteral("background:#f8faff; border:1px solid #b0bcd4;"); }

void style_panel_caption(QLabel* caption, QFont font, const std::string& text_color) {
    font.setBold(true);
    caption->setFont(font);
    caption->setStyleSheet(caption_color_style(text_color));
}

QString caption_color_style(const std::string& text_color) {
    const QString colour = to_qstring(text_color);
    // Text such as "red; border:0" is no colour name, so it gives an empty sheet.
    if (!QColor::isValidColorName(colour)) return QString();
    return QStringLiteral("color:") + colour + QStringLiteral(";");
}

}  // namespace velquor
