/*
 * Paints one figure chosen by the stored shape type, from colours, alphas and a border width that
 * are read out of JSON at each paint. paintEvent prepares the fill, the pen and a rectangle inset
 * for the border, draws the flat figures itself and hands the solids to the _draw_ methods. Those
 * place their corners as fractions of that rectangle through _p and suggest depth with lighter and
 * darker tones of the one fill colour. Each relies on painting order, since later faces cover
 * parts of earlier ones.
 */
#include "hmi/widgets/shape.h"

#include <algorithm>

#include <QLinearGradient>
#include <QPainter>
#include <QPolygonF>
#include <QRadialGradient>

#include "core/py_number.h"
#include "hmi/widgets/stored_values.h"

namespace velquor {

namespace {

// Both colours also stand in the header as initial member values and have to be changed there too.
constexpr const char* kShapeFillColor = "#a8c4e8";
constexpr const char* kShapeBorderColor = "#2563ab";

// Rounds the stored alpha and clamps it before the cast, so a huge number cannot overflow the int:
// 127.6 gives 128, 300 gives 255 and -5 gives 0.
QColor with_alpha(QColor c, const Json& alpha, double fallback) {
    c.setAlpha(static_cast<int>(std::clamp(py_round(stored_number(alpha, fallback)), 0.0, 255.0)));
    return c;
}

// Shading across the body of the cylinder and the cone: dark edges, a highlight in the middle.
QLinearGradient body_gradient(const QRectF& rect, const QColor& fc) {
    // Both end points share the same y, so the tone changes only from left to right, whatever the
    // height of the figure.
    QLinearGradient g(QPointF(rect.left(), 0), QPointF(rect.right(), 0));
    g.setColorAt(0.0, fc.darker(130));
    g.setColorAt(0.5, fc.lighter(115));
    g.setColorAt(1.0, fc.darker(130));
    return g;
}

double centre_y(const QRectF& r) { return r.top() + r.height() / 2.0; }

}  // namespace

ShapeWidget::ShapeWidget(QWidget* parent) : HMIWidget(parent) {
    widget_label = "Shape";
    resize(120, 80);
    // Only the figure is painted, so the area around it has to let what lies behind show through.
    setAttribute(Qt::WA_TranslucentBackground, true);
    _show_through_container_sheets();
}

Json ShapeWidget::to_dict() const {
    Json d = HMIWidget::to_dict();
    d["shape_type"] = shape_type;
    d["line_dir"] = line_dir;
    d["fill_color"] = fill_color;
    d["fill_alpha"] = fill_alpha;
    d["border_color"] = border_color;
    d["border_width"] = border_width;
    d["border_alpha"] = border_alpha;
    return d;
}

void ShapeWidget::from_dict(const Json& d) {
    // The base reads its keys first: when it throws, none of the shape's own keys has changed yet.
    HMIWidget::from_dict(d);
    shape_type = stored_key(d, "shape_type", "Rectangle");
    line_dir = stored_key(d, "line_dir", "Horizontal");
    fill_color = stored_key(d, "fill_color", kShapeFillColor);
    fill_alpha = stored_key(d, "fill_alpha", 200);
    border_color = stored_key(d, "border_color", kShapeBorderColor);
    border_width = stored_key(d, "border_width", 2);
    border_alpha = stored_key(d, "border_alpha", 255);
    update();
}

// Maps fractions of the rectangle to a point, with (0, 0) at the top left and (1, 1) at the bottom
// right. For a rectangle at (1, 1) of size 118 by 78, (0.5, 0.28) gives (60, 22.84).
QPointF ShapeWidget::_p(const QRectF& rect, double fx, double fy) {
    return QPointF(rect.left() + fx * rect.width(), rect.top() + fy * rect.height());
}

QColor ShapeWidget::_fill() const { return with_alpha(stored_color(fill_color, kShapeFillColor), fill_alpha, 200); }

QColor ShapeWidget::_border() const { return with_alpha(stored_color(border_color, kShapeBorderColor), border_alpha, 255); }

// A negative width becomes 0, which paintEvent takes as no border.
double ShapeWidget::_border_width() const { return std::max(0.0, stored_number(border_width, 2)); }

void ShapeWidget::paintEvent(QPaintEvent* event) {
    {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        p.save();
        _apply_rotation(p);
        const double w = width();
        const double h = height();
        const QColor fc = _fill();
        const QColor bc = _border();
        const double bw = _border_width();
        // Qt draws a pen of width 0 as a one-pixel line, so no border needs NoPen.
        QPen pen = bw > 0 ? QPen(bc, bw) : QPen(Qt::NoPen);
        // Qt's default join is bevelled and would cut off the corners of a thick border.
        pen.setJoinStyle(Qt::MiterJoin);
        p.setPen(pen);
        const double half = bw / 2.0;
        // Inset by half the border so the outline stays inside the widget; a border wider than the
        // widget gives a negative size, drawn as Qt draws it.
        const QRectF rect(half, half, w - bw, h - bw);
        // A type that is not a string becomes empty and, like an unknown name, matches no branch:
        // no figure is drawn.
        const std::string type = shape_type.is_string() ? shape_type.get<std::string>() : std::string();
        if (type == "Rectangle") {
            p.setBrush(QBrush(fc));
            p.drawRect(rect);
        } else if (type == "Ellipse") {
            p.setBrush(QBrush(fc));
            p.drawEllipse(rect);
        } else if (type == "Line") {
            // A line consists of its border alone, so a width of 0 falls back to 2 to keep it
            // visible. It runs across the full widget, not the inset rectangle.
            QPen pen2(bc, bw > 0 ? bw : 2.0);
            pen2.setCapStyle(Qt::RoundCap);
            p.setPen(pen2);
            p.setBrush(Qt::NoBrush);
            // A direction that matches none of the first three, or is not a string, ends in the
            // last branch, the rising diagonal.
            const std::string dir = line_dir.is_string() ? line_dir.get<std::string>() : std::string();
            if (dir == LINE_DIRS[0])
                p.drawLine(QPointF(0, h / 2), QPointF(w, h / 2));
            else if (dir == LINE_DIRS[1])
                p.drawLine(QPointF(w / 2, 0), QPointF(w / 2, h));
            else if (dir == LINE_DIRS[2])
                p.drawLine(QPointF(0, 0), QPointF(w, h));
            else
                p.drawLine(QPointF(0, h), QPointF(w, 0));
        } else if (type == "Triangle") {
            p.setBrush(QBrush(fc));
            // The corners are inset by half the border directly, matching the edges of rect.
            p.drawPolygon(QPolygonF({QPointF(w / 2, half), QPointF(w - half, h - half), QPointF(half, h - half)}));
        } else if (type == "Cube") {
            _draw_cube(p, rect, fc, pen);
        } else if (type == "Sphere") {
            _draw_sphere(p, rect, fc, pen);
        } else if (type == "Cylinder") {
            _draw_cylinder(p, rect, fc, pen);
        } else if (type == "Cone") {
            _draw_cone(p, rect, fc, pen);
        } else if (type == "Pyramid") {
            _draw_pyramid(p, rect, fc, pen);
        }
        // Undoes the rotation; the closing block then ends the painter before the base class gets
        // the paint event.
        p.restore();
    }
    HMIWidget::paintEvent(event);
}

// Three faces meet at the point called center. The left, middle and right upright edges all span
// half the height (0.28 to 0.78, 0.5 to 1.0), which keeps the two side faces parallelograms. The
// top is lightest and the right side darkest, as if lit from the upper left.
void ShapeWidget::_draw_cube(QPainter& p, const QRectF& rect, const QColor& fc, const QPen& pen) const {
    const QPointF top = _p(rect, 0.5, 0.0);
    const QPointF left = _p(rect, 0.0, 0.28);
    const QPointF right = _p(rect, 1.0, 0.28);
    const QPointF center = _p(rect, 0.5, 0.5);
    const QPointF bl = _p(rect, 0.0, 0.78);
    const QPointF bc = _p(rect, 0.5, 1.0);
    const QPointF br = _p(rect, 1.0, 0.78);
    p.setPen(pen);
    p.setBrush(QBrush(fc.lighter(130)));
    p.drawPolygon(QPolygonF({top, right, center, left}));
    p.setBrush(QBrush(fc.darker(110)));
    p.drawPolygon(QPolygonF({left, center, bc, bl}));
    p.setBrush(QBrush(fc.darker(140)));
    p.drawPolygon(QPolygonF({right, br, bc, center}));
}

void ShapeWidget::_draw_sphere(QPainter& p, const QRectF& rect, const QColor& fc, const QPen& pen) const {
    const double cx = rect.left() + rect.width() / 2.0;
    const double cy = centre_y(rect);
    // The gradient takes the shorter side, while the ellipse fills the whole rectangle; beyond the
    // gradient's radius Qt continues the last, dark colour.
    const double r = std::min(rect.width(), rect.height()) / 2.0;
    // The highlight sits up and to the left of the middle: for 118 by 78, r is 39 and the shift is
    // 13.65 each way.
    const QPointF focus(cx - 0.35 * r, cy - 0.35 * r);
    QRadialGradient grad(focus, 1.4 * r, focus);
    grad.setColorAt(0.0, fc.lighter(170));
    grad.setColorAt(1.0, fc.darker(130));
    p.setPen(pen);
    p.setBrush(grad);
    p.drawEllipse(rect);
}

void ShapeWidget::_draw_cylinder(QPainter& p, const QRectF& rect, const QColor& fc, const QPen& pen) const {
    // The caps are ellipses 22% of the height, and the body runs between their centres: with a
    // height of 100, from 11 to 89.
    const double cap_h = 0.22 * rect.height();
    const QRectF top_rect(rect.left(), rect.top(), rect.width(), cap_h);
    const QRectF bot_rect(rect.left(), rect.bottom() - cap_h, rect.width(), cap_h);
    const double top_y = centre_y(top_rect);
    const double bot_y = centre_y(bot_rect);
    p.setPen(Qt::NoPen);
    p.setBrush(QBrush(fc.darker(140)));
    // The bottom ellipse goes first, so the body hides its upper half and only the lower rim
    // remains in view.
    p.drawEllipse(bot_rect);
    p.setBrush(body_gradient(rect, fc));
    p.drawRect(QRectF(rect.left(), top_y, rect.width(), bot_y - top_y));
    // The pen returns only now, since an outlined body would show straight lines across both caps.
    p.setPen(pen);
    p.drawLine(QPointF(rect.left(), top_y), QPointF(rect.left(), bot_y));
    p.drawLine(QPointF(rect.right(), top_y), QPointF(rect.right(), bot_y));
    p.setBrush(QBrush(fc.lighter(120)));
    // Drawn last, the top cap covers the straight upper edge of the body.
    p.drawEllipse(top_rect);
}

void ShapeWidget::_draw_cone(QPainter& p, const QRectF& rect, const QColor& fc, const QPen& pen) const {
    const QPointF apex = _p(rect, 0.5, 0.0);
    const double cap_h = 0.22 * rect.height();
    const QRectF base_rect(rect.left(), rect.bottom() - cap_h, rect.width(), cap_h);
    // The slanted sides end at the leftmost and rightmost points of the base ellipse, level with
    // its centre.
    const QPointF left_pt(rect.left(), centre_y(base_rect));
    const QPointF right_pt(rect.right(), centre_y(base_rect));
    p.setPen(Qt::NoPen);
    p.setBrush(body_gradient(rect, fc));
    p.drawPolygon(QPolygonF({apex, right_pt, left_pt}));
    p.setBrush(QBrush(fc.darker(140)));
    // The base is painted over the body, so the whole dark ellipse shows and hides the triangle's
    // straight lower edge. It has no outline; the pen is set afterwards for the two slanted sides
    // alone.
    p.drawEllipse(base_rect);
    p.setPen(pen);
    p.drawLine(apex, left_pt);
    p.drawLine(apex, right_pt);
}

// Two faces share the edge from the apex to the front corner. The outer base corners sit at 0.7 of
// the height and the front one at 1.0, which makes the base seem to come forward; the darker left
// face sets the two apart.
void ShapeWidget::_draw_pyramid(QPainter& p, const QRectF& rect, const QColor& fc, const QPen& pen) const {
    const QPointF apex = _p(rect, 0.5, 0.0);
    const QPointF base_left = _p(rect, 0.0, 0.7);
    const QPointF base_right = _p(rect, 1.0, 0.7);
    const QPointF base_front = _p(rect, 0.5, 1.0);
    p.setPen(pen);
    p.setBrush(QBrush(fc.darker(120)));
    p.drawPolygon(QPolygonF({apex, base_left, base_front}));
    p.setBrush(QBrush(fc.lighter(110)));
    p.drawPolygon(QPolygonF({apex, base_front, base_right}));
}

}  // namespace velquor
