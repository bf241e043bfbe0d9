#include "hmi/widgets/tank_widget.h"

#include <algorithm>
#include <cmath>

#include <QLinearGradient>
#include <QPainter>
#include <QTimer>

#include "hmi/qt_text.h"
#include "hmi/widgets/display_support.h"
#include "hmi/widgets/equipment_support.h"
#include "hmi/widgets/stored_values.h"

namespace velquor {

namespace {
constexpr const char* kTankFillColor = "#2ea8e8";
}  // namespace

TankWidget::TankWidget(QWidget* parent) : HMIWidget(parent) {
    widget_label = "Tank";
    tag_min = 0.0;
    tag_max = 100.0;
    _fill_timer = make_animation_timer(this, 40);
    connect(_fill_timer, &QTimer::timeout, this, &TankWidget::_on_fill_tick);
    resize(120, 160);
    _show_through_container_sheets();
}

void TankWidget::_on_fill_tick() {
    const double gap = _value - _display_value;
    if (std::abs(gap) < 0.05) {
        _display_value = _value;
        _fill_timer->stop();
    } else {
        _display_value += gap * 0.2;
    }
    update();
}

void TankWidget::set_edit_mode(bool value) {
    HMIWidget::set_edit_mode(value);
    if (!value) return;
    _fill_timer->stop();
    _display_value = _value;
    update();
}

void TankWidget::settle_motion() {
    _fill_timer->stop();
    _display_value = _value;
    update();
}

void TankWidget::set_value(const Json& value) {
    const std::optional<double> v = value_as_number(value);
    _has_value = v.has_value();
    _value = v ? py_clamp(*v, tag_min, tag_max) : 0.0;
    if (edit_mode())
        _display_value = _value;
    else if (!_fill_timer->isActive())
        _fill_timer->start();
    update();
}

Json TankWidget::to_dict() const {
    Json d = HMIWidget::to_dict();
    d["units"] = units;
    d["decimals"] = decimals;
    d["fill_color"] = fill_color;
    d["tank_shape"] = tank_shape;
    return d;
}

void TankWidget::from_dict(const Json& d) {
    HMIWidget::from_dict(d);
    units = stored_key(d, "units", "%");
    decimals = stored_key(d, "decimals", 1);
    fill_color = stored_key(d, "fill_color", kTankFillColor);
    tank_shape = stored_key(d, "tank_shape", "Rectangle");
}

QPainterPath TankWidget::_outline_path(const QRectF& body) const {
    const double l = body.left(), t = body.top(), r = body.right(), b = body.bottom();
    const double w = body.width(), h = body.height();
    QPainterPath path;
    if (stored_is(tank_shape, "Cylinder")) {
        path.addRoundedRect(body, w / 2, std::min(w * 0.18, h * 0.15));
    } else if (stored_is(tank_shape, "Dome Top")) {
        const double dome_h = h * 0.22;
        path.moveTo(l, t + dome_h);
        path.arcTo(QRectF(l, t, w, 2 * dome_h), 180, -180);
        path.lineTo(r, b);
        path.lineTo(l, b);
        path.closeSubpath();
    } else if (stored_is(tank_shape, "Conical Bottom")) {
        const double cyl_bottom = b - h * 0.32;
        path.moveTo(l, t);
        path.lineTo(r, t);
        path.lineTo(r, cyl_bottom);
        path.lineTo(l + w / 2, b);
        path.lineTo(l, cyl_bottom);
        path.closeSubpath();
    } else if (stored_is(tank_shape, "Horizontal Cylinder")) {
        path.addRoundedRect(body, h / 2, h / 2);
    } else {
        path.addRect(body);
    }
    return path;
}

namespace {

// The contrast ratio of two colours by their relative luminance (1 to 21).
double contrast(const QColor& a, const QColor& b) {
    const auto luminance = [](const QColor& c) {
        const auto channel = [](double v) { return v <= 0.03928 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4); };
        return 0.2126 * channel(c.redF()) + 0.7152 * channel(c.greenF()) + 0.0722 * channel(c.blueF());
    };
    const double la = luminance(a), lb = luminance(b);
    return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

}  // namespace

std::string TankWidget::_value_text() const {
    if (!_has_value) return NO_VALUE_TEXT;
    return format_fixed(_value, stored_decimals(decimals, 1)) + stored_string(units, "%");
}

void TankWidget::paintEvent(QPaintEvent* event) {
    {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        p.save();
        _apply_rotation(p);
        const double w = width();
        const double h = height();
        const double label_h = caption_strip_height(font_size());
        const QRectF body(8, label_h, w - 16, h - label_h - 8);
        double ratio = (_display_value - tag_min) / std::max(tag_max - tag_min, 1e-09);
        ratio = std::max(std::min(ratio, 1.0), 0.0);
        const double fill_h = body.height() * ratio;
        const QRectF fill(body.left(), body.bottom() - fill_h, body.width(), fill_h);
        const QColor c = stored_color(fill_color, kTankFillColor);
        QLinearGradient grad(body.left(), 0, body.right(), 0);
        grad.setColorAt(0.0, c.darker(115));
        grad.setColorAt(0.5, c.lighter(115));
        grad.setColorAt(1.0, c.darker(115));

        const QPainterPath outline = _outline_path(body);
        p.setClipPath(outline);
        if (fill_h > 0) p.fillRect(fill, QBrush(grad));
        p.setClipping(false);
        p.setPen(QPen(QColor(0x55, 0x77, 0xaa), 2));
        p.setBrush(Qt::NoBrush);
        p.drawPath(outline);

        // The value is dark where it stands on the empty tank and on a light fill, white on a
        // dark fill; a text across the fill's edge is drawn in two parts, each in its colour.
        p.setFont(_make_font(std::max(8, font_size()), true));
        const QString value = to_qstring(_value_text());
        const QColor dark(0x1e, 0x2d, 0x4a), white(0xff, 0xff, 0xff);
        const QColor lightest = c.lighter(115);
        const QColor on_fill = contrast(lightest, dark) >= contrast(lightest, white) ? dark : white;
        const double level = body.bottom() - fill_h;
        const QRectF above(0, 0, w, level), below(0, level, w, h - level);
        for (const auto& [part, pen] : {std::pair{above, dark}, std::pair{below, on_fill}}) {
            // Nothing above a full tank, nothing below an empty one.
            if ((part == above && ratio >= 1.0) || (part == below && fill_h <= 0)) continue;
            p.save();
            p.setClipRect(part);
            p.setPen(pen);
            p.drawText(body, Qt::AlignCenter, value);
            p.restore();
        }

        draw_caption(p, _make_font(), text_color, widget_label, QRectF(0, 0, w, label_h));
        p.restore();
    }
    HMIWidget::paintEvent(event);
}

}  // namespace velquor
