// Connector painting: two segments from card edge through the handle's centre to card edge, an
// arrowhead at the target, and the rubber band. Cards and handles, being child widgets, are
// painted over it by Qt.
#include <cmath>

#include <QPaintEvent>
#include <QPainter>
#include <QPolygon>

#include "core/py_number.h"
#include "hmi/sequence/sequence_canvas.h"
#include "logic/model/sequence_canvas_rules.h"

namespace velquor {

namespace {

namespace rules = sequence_canvas;

rules::Point edge_of(const QRect& r, QPoint toward) {
    return rules::edge_point({r.x(), r.y(), r.width(), r.height()}, {toward.x(), toward.y()});
}

QPoint to_qpoint(rules::Point p) { return {p.x, p.y}; }

}  // namespace

void SequenceCanvas::paintEvent(QPaintEvent* event) {
    static const QColor arrow_t("#2563ab");
    static const QColor arrow_a("#cc6a1a");
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    // The same clip Qt applies anyway, made explicit so connectors wholly outside it are skipped:
    // a scroll area shows a small part of a large diagram.
    p.setClipRegion(event->region());
    if (const Json* list = steps()) {
        for (const Json& s : *list) {
            const std::optional<std::int64_t> n = rules::step_number_of(s);
            const StepCardWidget* from = n ? _cards.value(*n).data() : nullptr;
            if (!from) continue;
            const Json& transitions = json_member(s, "transitions");
            if (transitions.is_array()) {
                for (std::size_t i = 0; i < 2 && i < transitions.size(); ++i)
                    _draw_arrow(p, from, rules::json_whole_number(json_member(transitions[i], "target_step")),
                                {*n, i == 0 ? "T1" : "T2"}, arrow_t);
            }
            const Json& timeout = json_member(s, "timeout_next_step");
            if (!timeout.is_null()) _draw_arrow(p, from, rules::json_whole_number(timeout), {*n, "A"}, arrow_a);
        }
    }
    if (_rb_start && _rb_end) {
        QPen pen(QColor("#2563ab"), 1, Qt::DashLine);
        p.setPen(pen);
        p.setBrush(QColor(37, 99, 171, 40));
        p.drawRect(QRect(*_rb_start, *_rb_end).normalized());
    }
}

void SequenceCanvas::_draw_arrow(QPainter& painter, const StepCardWidget* from_card,
                                 std::optional<std::int64_t> target_step, const ConnectorKey& key,
                                 const QColor& color) const {
    if (!target_step || !from_card) return;
    const StepCardWidget* to_card = _cards.value(*target_step);
    const WaypointHandle* handle = _waypoints.value(key);
    if (!to_card || !handle) return;
    const QPoint bend = handle->geometry().center();
    const QPoint start = to_qpoint(edge_of(from_card->geometry(), bend));
    const QPoint end = to_qpoint(edge_of(to_card->geometry(), bend));
    // Pen width and arrowhead length stay inside this margin.
    constexpr int kReach = 10;
    if (painter.hasClipping()) {
        const QRect bounds = QRect(start, bend).normalized().united(QRect(bend, end).normalized());
        if (!painter.clipBoundingRect().toAlignedRect().intersects(bounds.adjusted(-kReach, -kReach, kReach, kReach)))
            return;
    }
    // Flat caps: every segment end lies under a card, the handle or the arrowhead, so round caps
    // would look the same and cost four times as much to rasterise.
    painter.setPen(QPen(color, 2, Qt::SolidLine, Qt::FlatCap));
    painter.drawLine(start, bend);
    painter.drawLine(bend, end);
    _draw_arrowhead(painter, bend, end, color);
}

void SequenceCanvas::_draw_arrowhead(QPainter& painter, QPoint pa, QPoint pb, const QColor& color) {
    constexpr double kPi = 3.14159265358979323846;
    const double angle = std::atan2(pb.y() - pa.y(), pb.x() - pa.x());
    const auto corner = [&](double a) {
        return QPoint(static_cast<int>(py_round(pb.x() - 8 * std::cos(a))), static_cast<int>(py_round(pb.y() - 8 * std::sin(a))));
    };
    painter.setBrush(color);
    painter.setPen(QPen(color));
    painter.drawPolygon(QPolygon({pb, corner(angle - kPi / 7), corner(angle + kPi / 7)}));
}

}  // namespace velquor
