#include "hmi/widgets/ruler_widget.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <vector>

#include <QFontMetrics>
#include <QPainter>
#include <QPolygonF>

#include "core/py_format.h"
#include "core/py_number.h"
#include "hmi/qt_text.h"
#include "hmi/widgets/display_support.h"
#include "hmi/widgets/quarter_turn.h"
#include "hmi/widgets/stored_values.h"

namespace velquor {

namespace {

constexpr const char* kRulerLineColor = "#1e2d4a";
constexpr const char* kPointerColor = "#c53030";

// Places value v on the axis from `start` (min_value) to `end` (max_value), unclamped.
struct AxisMap {
    double min;
    double span;
    double start;
    double end;
    double operator()(double v) const { return start + (v - min) / span * (end - start); }
};

// Across the scale: the pointer strip, the tick area below (beside) it with the base line near
// its start, and the label strip at the far side.
struct Strips {
    double pointer;
    double major_len;
    double minor_len;
    double baseline;
};

Strips strips(double across, double label, int text_h) {
    Strips s;
    s.pointer = std::max(8.0, 0.7 * text_h);
    const double tick_area = std::max(6.0, across - label - s.pointer);
    s.major_len = 0.7 * tick_area;
    s.minor_len = 0.35 * tick_area;
    s.baseline = s.pointer + 0.08 * tick_area;
    return s;
}

QPen line_pen(const Json& colour) { return QPen(stored_color(colour, kRulerLineColor), 1.5); }

void draw_pointer(QPainter& p, const Json& colour, const QPolygonF& triangle) {
    const QColor c = stored_color(colour, kPointerColor);
    p.setPen(QPen(c.darker(140), 1));
    p.setBrush(QBrush(c));
    p.drawPolygon(triangle);
}

}  // namespace

RulerWidget::RulerWidget(QWidget* parent) : HMIWidget(parent) {
    widget_label = "Ruler";
    resize(340, 70);
    _show_through_container_sheets();
}

double RulerWidget::_min() const { return stored_number(min_value, 0.0); }
double RulerWidget::_max() const { return stored_number(max_value, 10.0); }
double RulerWidget::_step() const { return stored_number(major_step, 1.0); }

long long RulerWidget::_minor_per_major() const {
    // A fractional count keeps its whole part; the spacing rule bounds the drawing anyway.
    const double n = std::trunc(stored_number(minor_per_major, 10.0));
    return static_cast<long long>(std::clamp(n, -1e9, 1e9));
}

void RulerWidget::set_value(const Json& value) {
    const std::optional<double> v = value_as_number(value);
    if (!v) return;
    const double mx = _max();
    const double mn = _min();
    // Python's max(min_value, min(max_value, v)): each keeps its first operand unless the other
    // compares strictly smaller (greater), so NaN lands on max_value.
    const double inner = *v < mx ? *v : mx;
    _value = inner > mn ? inner : mn;
    update();
}

Json RulerWidget::to_dict() const {
    Json d = HMIWidget::to_dict();
    d["orientation"] = orientation;
    d["min_value"] = min_value;
    d["max_value"] = max_value;
    d["major_step"] = major_step;
    d["minor_per_major"] = minor_per_major;
    d["line_color"] = line_color;
    d["pointer_color"] = pointer_color;
    return d;
}

void RulerWidget::from_dict(const Json& d) {
    HMIWidget::from_dict(d);
    orientation = stored_key(d, "orientation", "Horizontal");
    min_value = stored_key(d, "min_value", 0.0);
    max_value = stored_key(d, "max_value", 10.0);
    major_step = stored_key(d, "major_step", 1.0);
    minor_per_major = stored_key(d, "minor_per_major", 10);
    line_color = stored_key(d, "line_color", kRulerLineColor);
    pointer_color = stored_key(d, "pointer_color", kPointerColor);
}

bool RulerWidget::_is_perpendicular(double rotation) { return is_quarter_turn(rotation); }

std::pair<double, double> RulerWidget::_effective_dims() const { return quarter_turn_dims(*this, rotation); }

void RulerWidget::set_rotation(double new_rotation) { set_quarter_turn_rotation(*this, new_rotation); }

double RulerWidget::_major_count() const {
    const double span = _max() - _min();
    const double step = _step();
    if (!(step > 0) || !(span > 0)) return 0;
    return py_round(span / step);
}

std::vector<double> RulerWidget::_major_values() const {
    const double mn = _min();
    const double step = _step();
    const double count = _major_count();
    if (!(count + 1 <= MAX_MAJOR_TICKS)) return {mn, mn + count * step};
    std::vector<double> out;
    const auto n = static_cast<long long>(count);
    out.reserve(static_cast<std::size_t>(n + 1));
    // From the index, not by repeated addition: the last tick lands on max_value without drift.
    for (long long i = 0; i <= n; ++i) out.push_back(mn + static_cast<double>(i) * step);
    return out;
}

std::string RulerWidget::_fmt(double value) { return py_format_value(Json(value), "g"); }

template <class At, class Major, class Minor>
void RulerWidget::_paint_ticks(double axis_length, const At& at, const Major& major, const Minor& minor) const {
    const double mn = _min();
    const double step = _step();
    const double count = _major_count();
    const double spacing = count > 0 ? std::abs(step / (_max() - mn) * axis_length)
                                     : std::numeric_limits<double>::infinity();
    if (!(count + 1 <= MAX_MAJOR_TICKS) || !(spacing >= MIN_TICK_SPACING)) {
        // Too dense to draw tick by tick (a tiny step would stall the screen): the two ends only.
        major(at(mn), mn);
        major(at(_max()), _max());
        return;
    }
    const std::vector<double> majors = _major_values();
    for (double v : majors) major(at(v), v);
    const long long n = _minor_per_major();
    if (n <= 1 || majors.size() < 2 || spacing / static_cast<double>(n) < MIN_TICK_SPACING) return;
    const double minor_step = step / static_cast<double>(n);
    for (std::size_t i = 0; i + 1 < majors.size(); ++i)
        for (long long j = 1; j < n; ++j) minor(at(majors[i] + static_cast<double>(j) * minor_step));
}

namespace {

struct TickLabel {
    double at;  // the tick's place along the axis
    QString text;
    double extent;  // the text's length along the axis
};

// Which labels are drawn: each that keeps a gap to the last one drawn, so neighbours never run
// into each other ("9" and "10" read "910"); the two ends are always drawn.
std::vector<bool> labels_apart(const std::vector<TickLabel>& labels, double gap) {
    std::vector<bool> shown(labels.size(), false);
    const auto apart = [&](std::size_t a, std::size_t b) {
        return std::abs(labels[a].at - labels[b].at) >= (labels[a].extent + labels[b].extent) / 2.0 + gap;
    };
    std::size_t last = 0;
    for (std::size_t i = 0; i < labels.size(); ++i) {
        if (i == 0 || apart(last, i)) {
            shown[i] = true;
            last = i;
        }
    }
    // The end label takes the place of the last one drawn before it, unless that is the start.
    if (labels.size() > 1 && !shown.back() && last != 0) {
        shown[last] = false;
        shown.back() = true;
    }
    return shown;
}

}  // namespace

void RulerWidget::_paint_horizontal(QPainter& p, double w, double h) const {
    const QFont font = _make_font();
    const QFontMetrics fm(font);
    const int text_h = fm.height();
    const double label_h = std::max(text_h + 2, 14);
    const Strips s = strips(h, label_h, text_h);
    const double pointer_h = s.pointer;
    const double major_len = s.major_len;
    const double minor_len = s.minor_len;
    const double baseline_y = s.baseline;
    const double margin = std::max(10.0, fm.horizontalAdvance(to_qstring(_fmt(_max()))) / 2.0 + 2);
    const double x0 = margin;
    const double x1 = w - margin;
    const AxisMap x_for{_min(), std::max(_max() - _min(), 1e-9), x0, x1};
    const QPen pen = line_pen(line_color);
    const QPen text_pen(QColor(to_qstring(text_color)));

    p.setPen(pen);
    p.drawLine(QPointF(x0, baseline_y), QPointF(x1, baseline_y));
    p.setFont(font);
    std::vector<TickLabel> labels;
    _paint_ticks(
        x1 - x0, x_for,
        [&](double x, double v) {
            p.setPen(pen);
            p.drawLine(QPointF(x, baseline_y), QPointF(x, baseline_y + major_len));
            const QString text = to_qstring(_fmt(v));
            labels.push_back({x, text, static_cast<double>(fm.horizontalAdvance(text))});
        },
        [&](double x) {
            p.setPen(pen);
            p.drawLine(QPointF(x, baseline_y), QPointF(x, baseline_y + minor_len));
        });
    p.setPen(text_pen);
    const std::vector<bool> shown = labels_apart(labels, fm.horizontalAdvance(QLatin1Char(' ')));
    for (std::size_t i = 0; i < labels.size(); ++i) {
        if (!shown[i]) continue;
        const double half = std::max(20.0, labels[i].extent / 2.0 + 1);
        p.drawText(QRectF(labels[i].at - half, baseline_y + major_len + 1, 2 * half, label_h),
                   Qt::AlignHCenter | Qt::AlignTop, labels[i].text);
    }
    if (tag_name.empty()) return;
    const double px = x_for(_value);
    const double size = std::max(4.0, 0.6 * pointer_h);
    draw_pointer(p, pointer_color,
                 QPolygonF({QPointF(px, baseline_y - 1), QPointF(px - 0.6 * size, baseline_y - 1 - size),
                            QPointF(px + 0.6 * size, baseline_y - 1 - size)}));
}

void RulerWidget::_paint_vertical(QPainter& p, double w, double h) const {
    const QFont font = _make_font();
    const QFontMetrics fm(font);
    const int text_h = fm.height();
    const double label_w = std::max(fm.horizontalAdvance(to_qstring(_fmt(_max()))) + 4, 24);
    const Strips s = strips(w, label_w, text_h);
    const double pointer_w = s.pointer;
    const double major_len = s.major_len;
    const double minor_len = s.minor_len;
    const double baseline_x = s.baseline;
    const double margin = std::max(10.0, text_h / 2.0 + 2);
    const double y0 = h - margin;
    const double y1 = margin;
    const AxisMap y_for{_min(), std::max(_max() - _min(), 1e-9), y0, y1};
    const QPen pen = line_pen(line_color);
    const QPen text_pen(QColor(to_qstring(text_color)));

    p.setPen(pen);
    p.drawLine(QPointF(baseline_x, y0), QPointF(baseline_x, y1));
    p.setFont(font);
    std::vector<TickLabel> labels;
    _paint_ticks(
        y0 - y1, y_for,
        [&](double y, double v) {
            p.setPen(pen);
            p.drawLine(QPointF(baseline_x, y), QPointF(baseline_x + major_len, y));
            labels.push_back({y, to_qstring(_fmt(v)), static_cast<double>(fm.ascent() + fm.descent())});
        },
        [&](double y) {
            p.setPen(pen);
            p.drawLine(QPointF(baseline_x, y), QPointF(baseline_x + minor_len, y));
        });
    p.setPen(text_pen);
    const std::vector<bool> shown = labels_apart(labels, 2);
    for (std::size_t i = 0; i < labels.size(); ++i)
        if (shown[i])
            p.drawText(QRectF(baseline_x + major_len + 1, labels[i].at - text_h / 2.0, label_w, text_h),
                       Qt::AlignLeft | Qt::AlignVCenter, labels[i].text);
    if (tag_name.empty()) return;
    const double py = y_for(_value);
    const double size = std::max(4.0, 0.6 * pointer_w);
    draw_pointer(p, pointer_color,
                 QPolygonF({QPointF(baseline_x - 1, py), QPointF(baseline_x - 1 - size, py - 0.6 * size),
                            QPointF(baseline_x - 1 - size, py + 0.6 * size)}));
}

void RulerWidget::paintEvent(QPaintEvent* event) {
    {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        p.save();
        const auto [w, h] = _effective_dims();
        _apply_rotation(p, w, h);
        if (orientation.is_string() && orientation.get_ref<const std::string&>() == "Vertical")
            _paint_vertical(p, w, h);
        else
            _paint_horizontal(p, w, h);
        p.restore();
    }
    HMIWidget::paintEvent(event);
}

}  // namespace velquor
