/*
 * Backs the value display widgets with a check that explains why a tag binding gives no single
 * value, a shared cache of fitted font sizes, and the painting of the Edit-mode badge. The binding
 * check looks the widget type up in the fixed type lists, then reads the tag's record. The font
 * cache is one static table used by every caller, so a size measured for one widget is reused by
 * the next that has the same key.
 */
#include "hmi/widgets/display_support.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdint>

#include <QColor>
#include <QFont>
#include <QHash>
#include <QPainter>
#include <QPen>
#include <QPointF>
#include <QPolygonF>
#include <QWidget>

#include "core/tag_value.h"

namespace velquor {

bool shows_one_number(std::string_view widget_type) {
    return std::find(ONE_NUMBER_WIDGET_TYPES.begin(), ONE_NUMBER_WIDGET_TYPES.end(), widget_type) !=
           ONE_NUMBER_WIDGET_TYPES.end();
}

bool shows_one_value(std::string_view widget_type) {
    return shows_one_number(widget_type) ||
           std::find(OTHER_ONE_VALUE_WIDGET_TYPES.begin(), OTHER_ONE_VALUE_WIDGET_TYPES.end(), widget_type) !=
               OTHER_ONE_VALUE_WIDGET_TYPES.end();
}

std::optional<std::string> one_value_binding_problem(std::string_view widget_type, const Json& tags,
                                                     const std::string& tag_name) {
    if (!shows_one_value(widget_type) || tag_name.empty() || !tags.is_array()) return std::nullopt;
    const Json* record = nullptr;
    for (const Json& tag : tags)
        if (tag.is_object() && tag.contains("name") && tag["name"] == tag_name) {
            record = &tag;
            break;
        }
    if (!record) return std::nullopt;
    const Json dim = record->value("array_dim", Json(1));
    // A dimension that is neither number nor text, or that gives no number, counts as 1, so the
    // tag is treated as a scalar.
    const double n = dim.is_number() || dim.is_string() ? value_as_number(dim).value_or(1.0) : 1.0;
    const std::string quoted = "\"" + tag_name + "\"";
    // A scalar fails n > 1 and goes on to the type check. The upper bound also keeps the cast to
    // long long in range.
    if (n > 1 && n <= 65536) {
        std::string told = quoted + " is an array of " + std::to_string(static_cast<long long>(n)) +
                           " values, and this widget shows one value: bind one element, such as \"" + tag_name +
                           "[0]\".";
        // What the widgets with a no-value text show bound whole.
        if (shows_one_number(widget_type) || widget_type == "DateTimeEntryWidget")
            told += " Bound whole it shows \"" + std::string(NO_VALUE_TEXT) + "\".";
        return told;
    }
    const Json type = record->value("data_type", Json(""));
    if (type == "STRING" && shows_one_number(widget_type))
        return quoted + " is a STRING tag, and this widget shows a number: it shows \"" + std::string(NO_VALUE_TEXT) +
               "\" while the text is not one.";
    return std::nullopt;
}

int shared_font_fit(char rule, const QString& text, int avail_w, int avail_h, const QFont& font,
                    const std::function<int()>& measure) {
    // Cleared when full: a fit is cheap to measure again.
    constexpr qsizetype kLimit = 4096;
    static QHash<QString, int> fits;
    // The rule comes first and 0x1f separates the other parts, so width 12 with height 3 cannot
    // share a key with width 1 and height 23.
    const QString key = QChar(rule) + text + QChar(0x1f) + QString::number(avail_w) + QChar(0x1f) +
                        QString::number(avail_h) + QChar(0x1f) + font.key();
    if (const auto known = fits.constFind(key); known != fits.constEnd()) return *known;
    // The result is kept for later callers, so measure must depend on nothing but the rule, text,
    // box and font in the key.
    const int best = measure();
    if (fits.size() >= kLimit) fits.clear();
    fits.insert(key, best);
    return best;
}

void set_style_sheet_if_changed(QWidget* widget, const QString& style) {
    if (widget->styleSheet() != style) widget->setStyleSheet(style);
}

void draw_edit_badge(QPainter& p, int width) {
    // For a width of 100 the centre is (88, 12) and the circle spans x 80 to 96.
    const double cx = width - 12.0;
    const double cy = 12.0;
    const QColor blue(0x25, 0x63, 0xab);
    p.save();
    p.setRenderHint(QPainter::Antialiasing, true);
    p.setPen(QPen(blue, 1));
    p.setBrush(QColor(0xdc, 0xe8, 0xf8));
    p.drawEllipse(QPointF(cx, cy), 8.0, 8.0);
    QPen shaft(blue, 1.4, Qt::SolidLine, Qt::RoundCap);
    p.setPen(shaft);
    p.drawLine(QPointF(cx - 3.2, cy + 3.2), QPointF(cx + 2, cy - 2));
    p.setPen(Qt::NoPen);
    p.setBrush(blue);
    p.drawPolygon(QPolygonF({QPointF(cx + 1.2, cy - 2.8), QPointF(cx + 3.6, cy - 4.6), QPointF(cx + 2.8, cy - 1.2)}));
    p.restore();
}

}  // namespace velquor
