// The P&ID symbol drawings. Each lays its figure out in the drawing rectangle by fractions of its
// size, so the symbol scales with the widget; the few sizes in pixels stay fixed. The frame has
// set the line pen and a solid fill brush before the call.
#include <cmath>
#include <numbers>

#include <QPainter>
#include <QPainterPath>
#include <QPolygonF>

#include "hmi/widgets/pid_symbol.h"

namespace velquor {

namespace {

QPointF centre(const QRectF& r) { return QPointF(r.left() + r.width() / 2.0, r.top() + r.height() / 2.0); }

}  // namespace

// Two triangles whose tips meet at the centre line, 62% of the way down. In a 100 by 100 rectangle
// they span x 18 to 82 and y 46 to 78 and meet at (50, 62). The control valve and the regulator
// work out the 0.62 again for their stems, so a change here has to be made there too.
void PIDSymbolWidget::_draw_bowtie(QPainter& painter, const QRectF& rect) {
    const double cx = centre(rect).x();
    const double yb = rect.top() + 0.62 * rect.height();
    const double half_w = 0.32 * rect.width();
    const double hb = 0.16 * rect.height();
    painter.drawPolygon(QPolygonF({QPointF(cx - half_w, yb - hb), QPointF(cx - half_w, yb + hb), QPointF(cx, yb)}));
    painter.drawPolygon(QPolygonF({QPointF(cx + half_w, yb - hb), QPointF(cx + half_w, yb + hb), QPointF(cx, yb)}));
}

// The shorter side sets the radius, so the casing stays a circle in an oblong rectangle: 92 by 78
// gives 35.1. The casing is drawn before the brush is darkened, and so keeps the plain fill behind
// the impeller.
void PIDSymbolWidget::_draw_pump(QPainter& painter, const QRectF& rect, const QColor& fc, const QPen&) const {
    const QPointF c = centre(rect);
    const double r = 0.9 * std::min(rect.width(), rect.height()) / 2.0;
    painter.drawEllipse(c, r, r);
    const QPolygonF impeller({QPointF(c.x() - 0.4 * r, c.y() - 0.5 * r), QPointF(c.x() - 0.4 * r, c.y() + 0.5 * r),
                              QPointF(c.x() + 0.55 * r, c.y())});
    painter.setBrush(QBrush(fc.darker(135)));
    painter.drawPolygon(impeller);
}

// The stem runs from the bowtie's meeting point up to ys, which is also the actuator circle's
// lowest point, so the two just touch. Both the circle's radius and the stem come from the height
// alone.
void PIDSymbolWidget::_draw_control_valve(QPainter& painter, const QRectF& rect, const QColor&, const QPen&) const {
    const double cx = centre(rect).x();
    const double yb = rect.top() + 0.62 * rect.height();
    const double ys = rect.top() + 0.1 * rect.height();
    const double a = 0.16 * rect.height();
    _draw_bowtie(painter, rect);
    painter.drawLine(QPointF(cx, yb), QPointF(cx, ys));
    // The actuator stands on the stem's top end and so mostly above the drawing rectangle.
    const QRectF actuator(cx - a, ys - 2 * a, 2 * a, 2 * a);
    painter.drawEllipse(actuator);
    const double yc = actuator.top() + actuator.height() / 2.0;
    // The line reaches 0.7 of the radius to each side, so its ends stay inside the circle.
    painter.drawLine(QPointF(cx - 0.7 * a, yc), QPointF(cx + 0.7 * a, yc));
}

void PIDSymbolWidget::_draw_check_valve(QPainter& painter, const QRectF& rect, const QColor& fc,
                                        const QPen& pen) const {
    const QPointF c = centre(rect);
    const double r = 0.85 * std::min(rect.width(), rect.height()) / 2.0;
    painter.drawEllipse(c, r, r);
    painter.setBrush(QBrush(fc.darker(140)));
    painter.drawPolygon(QPolygonF({QPointF(c.x() - 0.4 * r, c.y() - 0.45 * r),
                                   QPointF(c.x() - 0.4 * r, c.y() + 0.45 * r), QPointF(c.x() + 0.5 * r, c.y())}));
    painter.setPen(pen);
    // The bar stands at the same x as the triangle's tip, so the tip touches it at mid-height.
    painter.drawLine(QPointF(c.x() + 0.5 * r, c.y() - 0.5 * r), QPointF(c.x() + 0.5 * r, c.y() + 0.5 * r));
}

// The heights build on each other: the base lies at 90% of the height, the spring's top at 12%,
// and the body takes 40% of the distance between them, which puts its tip at 58.8%.
void PIDSymbolWidget::_draw_relief_valve(QPainter& painter, const QRectF& rect, const QColor&, const QPen& pen) const {
    const double cx = centre(rect).x();
    const double h = rect.height();
    const double yf = rect.bottom() - 0.1 * h;
    const double top_y = rect.top() + 0.12 * h;
    const double half_w = 0.22 * rect.width();
    const double body_top = yf - 0.4 * (yf - top_y);
    constexpr int steps = 4;
    painter.drawPolygon(QPolygonF({QPointF(cx - half_w, yf), QPointF(cx + half_w, yf), QPointF(cx, body_top)}));
    painter.setPen(pen);
    QPolygonF spring({QPointF(cx, body_top)});
    // Odd steps swing right and even ones left while the spring climbs evenly. With a height of
    // 100 the points lie at 47.1, 35.4, 23.7 and 12.
    for (int i = 1; i <= steps; ++i)
        spring << QPointF(i % 2 == 1 ? cx + 0.5 * half_w : cx - 0.5 * half_w, body_top - (body_top - top_y) * i / steps);
    painter.drawPolyline(spring);
    painter.drawLine(QPointF(cx, top_y), QPointF(cx, top_y - 0.08 * h));
}

void PIDSymbolWidget::_draw_pressure_regulator(QPainter& painter, const QRectF& rect, const QColor&,
                                               const QPen& pen) const {
    const double cx = centre(rect).x();
    const double w = rect.width();
    const double h = rect.height();
    const double yb = rect.top() + 0.62 * h;
    const double hb = 0.16 * h;
    _draw_bowtie(painter, rect);
    const double ya = rect.top() + 0.28 * h;
    // The stem ends inside the diaphragm's ellipse, at 37.6% of the height, while the ellipse
    // reaches down to 44%. The filled ellipse drawn next covers that end, so this order matters.
    painter.drawLine(QPointF(cx, yb), QPointF(cx, ya + 0.6 * hb));
    const double dia_half_w = 0.3 * w;
    const QRectF dia_rect(cx - dia_half_w, ya - 0.16 * h, 2 * dia_half_w, 2 * 0.16 * h);
    painter.drawEllipse(dia_rect);
    painter.drawLine(QPointF(cx - dia_half_w, ya), QPointF(cx + dia_half_w, ya));
    const double spring_top = dia_rect.top() - 0.1 * h;
    constexpr int n = 3;
    QPolygonF zig({QPointF(cx, dia_rect.top())});
    for (int i = 1; i <= n; ++i)
        zig << QPointF(i % 2 == 1 ? cx + 0.3 * dia_half_w : cx - 0.3 * dia_half_w,
                       dia_rect.top() - (dia_rect.top() - spring_top) * i / n);
    // A polyline is neither closed nor filled, so the spring stays an open zigzag. It rises from
    // the ellipse's top, at 12% of the height, to 2%.
    painter.drawPolyline(zig);
    // The sense line from the downstream side back to the diaphragm: an open line, not filled.
    painter.setPen(_dashed_pen());
    const double sense_x = rect.right() - 0.06 * w;
    QPainterPath sense;
    sense.moveTo(sense_x, yb);
    sense.lineTo(sense_x, ya);
    sense.lineTo(cx + dia_half_w, ya);
    // drawPath fills even an open path as if its ends were joined, so the brush has to be off
    // here.
    painter.setBrush(Qt::NoBrush);
    painter.drawPath(sense);
    painter.setPen(pen);
}

// The tube line enters and leaves at mid-height on the rectangle's edges, with five turning points
// between. For a width of 120 they lie at x 20, 40, 60, 80 and 100, alternately 18% of the height
// above and below the middle.
void PIDSymbolWidget::_draw_heat_exchanger(QPainter& painter, const QRectF& rect, const QColor&,
                                           const QPen& pen) const {
    const double cy = centre(rect).y();
    const double seg_w = rect.width() / 6.0;
    painter.drawRoundedRect(rect, 6, 6);
    painter.setPen(pen);
    QPolygonF tubes({QPointF(rect.left(), cy)});
    for (int i = 1; i <= 5; ++i)
        tubes << QPointF(rect.left() + i * seg_w, i % 2 == 1 ? cy - 0.18 * rect.height() : cy + 0.18 * rect.height());
    tubes << QPointF(rect.right(), cy);
    painter.drawPolyline(tubes);
}

void PIDSymbolWidget::_draw_compressor(QPainter& painter, const QRectF& rect, const QColor&, const QPen& pen) const {
    // The corners go round in order, with the short side on the left, 70% of the height, and the
    // full height on the right.
    painter.drawPolygon(QPolygonF({_p(rect, 0.15, 0.15), _p(rect, 0.85, 0.0), _p(rect, 0.85, 1.0), _p(rect, 0.15, 0.85)}));
    painter.setPen(pen);
    const QPointF c = centre(rect);
    const double r = 0.18 * std::min(rect.width(), rect.height());
    for (int k = 0; k < 6; ++k) {
        // Six spokes 60 degrees apart, turned into radians for cos and sin. The first points
        // right, and since y grows downwards the next ones go clockwise.
        const double a = k * 60.0 * std::numbers::pi / 180.0;
        painter.drawLine(c, QPointF(c.x() + r * std::cos(a), c.y() + r * std::sin(a)));
    }
}

void PIDSymbolWidget::_draw_filter(QPainter& painter, const QRectF& rect, const QColor&, const QPen&) const {
    painter.drawPolygon(QPolygonF({_p(rect, 0.1, 0.1), _p(rect, 0.9, 0.1), _p(rect, 0.5, 0.9)}));
    painter.setPen(_dashed_pen());
    const double y = rect.top() + 0.5 * rect.height();
    // At this height the triangle spans 30% to 70% of the width, so the dashed line, from 25% to
    // 75%, sticks out a little on both sides.
    painter.drawLine(QPointF(rect.left() + 0.25 * rect.width(), y), QPointF(rect.right() - 0.25 * rect.width(), y));
}

void PIDSymbolWidget::_draw_storage_tank(QPainter& painter, const QRectF& rect, const QColor&, const QPen&) const {
    const double d = 0.22 * rect.height();
    QPainterPath shell;
    shell.moveTo(rect.left(), rect.top() + d);
    // Qt counts arc angles anticlockwise from the right, so starting at 180 with a sweep of -180
    // goes from the left edge over the top to the right. The box is 2 * d high, so the arc starts
    // exactly at the moveTo point and no extra line joins them.
    shell.arcTo(QRectF(rect.left(), rect.top(), rect.width(), 2 * d), 180, -180);
    shell.lineTo(rect.right(), rect.bottom());
    shell.lineTo(rect.left(), rect.bottom());
    shell.closeSubpath();
    painter.drawPath(shell);
    // The vent rises above the dome, past the rectangle's top on purpose.
    const double cx = centre(rect).x();
    painter.drawLine(QPointF(cx, rect.top()), QPointF(cx, rect.top() - 0.08 * rect.height()));
}

void PIDSymbolWidget::_draw_pressure_vessel(QPainter& painter, const QRectF& rect, const QColor&, const QPen&) const {
    const double e = 0.16 * rect.height();
    QPainterPath shell;
    shell.moveTo(rect.left(), rect.top() + e);
    shell.arcTo(QRectF(rect.left(), rect.top(), rect.width(), 2 * e), 180, -180);
    shell.lineTo(rect.right(), rect.bottom() - e);
    // The bottom cap carries on clockwise from the right edge, through the lowest point to the
    // left one; closeSubpath then draws the left wall. Both caps take the same depth e, which
    // keeps the straight walls equal.
    shell.arcTo(QRectF(rect.left(), rect.bottom() - 2 * e, rect.width(), 2 * e), 0, -180);
    shell.closeSubpath();
    painter.drawPath(shell);
    const double cx = centre(rect).x();
    painter.drawLine(QPointF(cx, rect.top()), QPointF(cx, rect.top() - 0.08 * rect.height()));
    painter.drawLine(QPointF(cx, rect.bottom()), QPointF(cx, rect.bottom() + 0.08 * rect.height()));
}

// The motor fills the top 18% of the height and the vessel the lower 68%, so the shaft shows in
// the gap between them. The vessel is painted first because its fill would otherwise hide the
// shaft and blades.
void PIDSymbolWidget::_draw_mixer(QPainter& painter, const QRectF& rect, const QColor& fc, const QPen& pen) const {
    const double w = rect.width();
    const double h = rect.height();
    const double cx = centre(rect).x();
    const QRectF vessel(rect.left(), rect.top() + 0.32 * h, w, (1 - 0.32) * h);
    const QRectF motor(cx - 0.18 * w, rect.top(), 0.36 * w, 0.18 * h);
    const double yi = vessel.top() + 0.68 * vessel.height();
    const double b = 0.2 * w;
    // The blade's rise comes from its width, not from the height, so the crossed blades keep their
    // slope of 0.45 whatever the rectangle's shape.
    const double k = 0.45 * b;
    const double radius = 0.12 * std::min(vessel.width(), vessel.height());
    painter.drawRoundedRect(vessel, radius, radius);
    painter.setBrush(QBrush(fc.darker(120)));
    painter.drawRoundedRect(motor, 3, 3);
    painter.setBrush(QBrush(fc));
    painter.setPen(pen);
    painter.drawLine(QPointF(cx, motor.bottom()), QPointF(cx, yi));
    painter.drawLine(QPointF(cx - b, yi - k), QPointF(cx + b, yi + k));
    painter.drawLine(QPointF(cx - b, yi + k), QPointF(cx + b, yi - k));
}

void PIDSymbolWidget::_draw_flange(QPainter& painter, const QRectF& rect, const QColor&, const QPen&) const {
    painter.setPen(_heavy_pen());
    const QPointF c = centre(rect);
    const double half = 0.3 * rect.height();
    painter.drawLine(QPointF(rect.left(), c.y()), QPointF(rect.right(), c.y()));
    // The two faces stand a fixed 8 pixels apart. With a line width of 2 the heavy pen is 4 wide,
    // which leaves 4 pixels clear between them; a wider line narrows that gap.
    painter.drawLine(QPointF(c.x() - 4, c.y() - half), QPointF(c.x() - 4, c.y() + half));
    painter.drawLine(QPointF(c.x() + 4, c.y() - half), QPointF(c.x() + 4, c.y() + half));
}

// The outline runs along the top edge to the right and back along the bottom, and this order keeps
// it from crossing itself. With a height of 100 the left end is 50 high and the right end 22,
// tapering between 40% and 70% of the width.
void PIDSymbolWidget::_draw_reducer(QPainter& painter, const QRectF& rect, const QColor&, const QPen&) const {
    const double cy = centre(rect).y();
    const double big = 0.5 * rect.height() / 2.0;
    const double small = 0.22 * rect.height() / 2.0;
    const double l = rect.left();
    const double w = rect.width();
    painter.drawPolygon(QPolygonF({QPointF(l, cy - big), QPointF(l + 0.4 * w, cy - big), QPointF(l + 0.7 * w, cy - small),
                                   QPointF(rect.right(), cy - small), QPointF(rect.right(), cy + small),
                                   QPointF(l + 0.7 * w, cy + small), QPointF(l + 0.4 * w, cy + big),
                                   QPointF(l, cy + big)}));
}

}  // namespace velquor
