/*
 * Shows a value as a lamp that is on or off, with a caption beside it. set_value reduces each
 * incoming value to a bool, and painting picks the colour from that. The layout runs from right to
 * left: _lamp_rect places the lamp from the widget's size, font size and ratio, and _caption_rect
 * takes what is left. Both are computed anew on each call, so a changed setting needs only a
 * repaint.
 */
#include "hmi/widgets/indicator.h"

#include <algorithm>
#include <cmath>

#include <QFontMetricsF>
#include <QPainter>
#include <QPen>
#include <QPolygonF>
#include <QRadialGradient>

#include "core/tag_value.h"
#include "hmi/qt_text.h"
#include "hmi/widgets/record_keys.h"

namespace velquor {

namespace {
constexpr double kSmallestCaptionPt = 5.0;
}  // namespace

bool indicator_value_on(const Json& value) { return visibility_value_truth(value); }

Indicator::Indicator(QWidget* parent) : HMIWidget(parent) {
    widget_label = "Indicator";
    // The font size is set before the measuring below, because the lamp's size, and so the
    // caption's box, depends on it.
    set_font_size(9);
    _logical_font_size = 9.0;
    resize(100, 80);
    // At 100 px the caption box is narrower than the default caption itself: a new indicator is
    // made as wide as its caption needs.
    const double needed = QFontMetricsF(_make_font()).horizontalAdvance(to_qstring(widget_label)) + width() -
                          _caption_rect().width();
    if (needed > width()) resize(static_cast<int>(std::ceil(needed)), height());
}

void Indicator::set_value(const Json& value) {
    _value = indicator_value_on(value);
    update();
}

QRectF Indicator::_lamp_rect() const {
    double d = font_size() * lamp_ratio;
    // A ratio that is not a finite number (hand-edited record) draws the smallest lamp.
    if (!std::isfinite(d)) d = 4.0;
    d = std::max(4.0, d);
    const double l = lamp_shape == "Rectangle" ? 1.6 * d : d;
    // The lamp's right edge always lies 8 px inside the widget. At width 100 with d = 36, a circle
    // spans 56 to 92 and a rectangle, 57.6 wide, spans 34.4 to 92.
    const double cx = width() - 8 - l / 2.0;
    const double cy = height() / 2.0;
    return QRectF(cx - l / 2.0, cy - d / 2.0, l, d);
}

QRectF Indicator::_caption_rect() const {
    const double left = HANDLE_SIZE + 2;
    // The width stops at zero when a large lamp reaches over the caption's area, so the box never
    // turns negative.
    return QRectF(left, 0, std::max(0.0, _lamp_rect().left() - 8 - left), height());
}

void Indicator::paintEvent(QPaintEvent* event) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setFont(_make_font());
    const QRectF box = _lamp_rect();
    const double l = box.width();
    const double d = box.height();
    const QPointF c = box.center();
    const QColor base(to_qstring(_value ? color_on : color_off));
    // The bright centre sits 15% up and left of the middle, which makes the lamp look lit from
    // there. For a 36 px circle that is 5.4 px each way, with a radius of 18.
    QRadialGradient grad(QPointF(c.x() - 0.15 * l, c.y() - 0.15 * d), std::max(l, d) / 2.0);
    grad.setColorAt(0, base.lighter(150));
    grad.setColorAt(1, base.darker(150));
    p.setBrush(grad);
    p.setPen(QPen(base.darker(200), 2, Qt::SolidLine));
    if (lamp_shape == "Rectangle") {
        p.drawRoundedRect(box, 3, 3);
    } else if (lamp_shape == "Triangle") {
        p.drawPolygon(QPolygonF({QPointF(c.x(), box.top()), box.bottomRight(), box.bottomLeft()}));
    } else {
        p.drawEllipse(box);
    }
    // A caption wider than its box (a narrow indicator, a long caption) is set smaller, and
    // loses its end to an ellipsis only below the smallest legible size.
    const QRectF caption = _caption_rect();
    const QString text = to_qstring(widget_label);
    QFont font = p.font();
    const double wide = QFontMetricsF(font).horizontalAdvance(text);
    if (wide > caption.width() && caption.width() > 0 && font.pointSizeF() > 0) {
        // The size shrinks in proportion, with 3% to spare as text width does not scale exactly. A
        // 12 pt caption 150 px wide in a 100 px box gets 7.76 pt; a 9 pt one 200 px wide would get
        // 4.37, so it stops at 5 and is elided.
        font.setPointSizeF(std::max(kSmallestCaptionPt, font.pointSizeF() * caption.width() / wide * 0.97));
        p.setFont(font);
    }
    p.setPen(QColor(to_qstring(text_color)));
    p.drawText(caption, Qt::AlignVCenter | Qt::AlignLeft,
               QFontMetricsF(font).elidedText(text, Qt::ElideRight, caption.width()));
    p.end();
    HMIWidget::paintEvent(event);
}

Json Indicator::to_dict() const {
    Json d = HMIWidget::to_dict();
    d["color_on"] = color_on;
    d["color_off"] = color_off;
    // The number is written in its original form only while lamp_ratio still equals it. After an
    // edit from 4 to 5.5, the new value is written instead.
    d["lamp_ratio"] = _lamp_ratio_record.value() == lamp_ratio ? _lamp_ratio_record.to_json() : Json(lamp_ratio);
    d["lamp_shape"] = lamp_shape;
    return d;
}

void Indicator::from_dict(const Json& d) {
    namespace rk = record_keys;
    // All keys are checked before the base class applies anything, so a throw cannot leave a
    // partly applied record.
    if (const auto problem = base_record_problem(d)) throw WidgetRecordError(*problem);
    const auto r_on = rk::text(d, "color_on");
    const auto r_off = rk::text(d, "color_off");
    const auto r_ratio = rk::number(d, "lamp_ratio");
    const auto r_shape = rk::text(d, "lamp_shape");
    HMIWidget::from_dict(d);
    color_on = r_on.value_or("#00e676");
    color_off = r_off.value_or("#444444");
    _lamp_ratio_record = r_ratio.value_or(RecordNumber(4.0));
    lamp_ratio = _lamp_ratio_record;
    lamp_shape = r_shape.value_or("Circle");
    update();
}

}  // namespace velquor
