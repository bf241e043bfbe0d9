/*
 * Draws a belt whose look follows one flag, _running, which set_value takes from the tag. That
 * flag picks the fill colour, decides whether chevrons are drawn and, together with Edit mode,
 * whether the timer runs. Each tick moves _chevron_offset one step and asks for a repaint;
 * paintEvent reads the phase and changes nothing. Code that changes the flag or the mode has to
 * call _sync_timer afterwards, or the animation no longer matches the state.
 */
#include "hmi/widgets/conveyor_widget.h"

#include <algorithm>

#include <QPainter>
#include <QPolygonF>
#include <QTimer>

#include "core/py_number.h"
#include "hmi/widgets/equipment_support.h"
#include "hmi/widgets/input_values.h"
#include "hmi/widgets/stored_values.h"

namespace velquor {

namespace {
constexpr const char* kConveyorIdle = "#94a3b8";
constexpr const char* kConveyorRunning = "#3a4a63";
constexpr const char* kChevron = "#fbbf24";
}  // namespace

ConveyorWidget::ConveyorWidget(QWidget* parent) : HMIWidget(parent) {
    widget_label = "Conveyor";
    _timer = make_animation_timer(this, 60);
    connect(_timer, &QTimer::timeout, this, &ConveyorWidget::_on_tick);
    resize(180, 60);
    _show_through_container_sheets();
}

void ConveyorWidget::set_value(const Json& value) {
    _running = input_values::is_on(value);
    _sync_timer();
    update();
}

// The base goes first because _sync_timer reads edit_mode(). In Edit mode a running belt keeps its
// colour and chevrons, but they stand still.
void ConveyorWidget::set_edit_mode(bool value) {
    HMIWidget::set_edit_mode(value);
    _sync_timer();
}

Json ConveyorWidget::to_dict() const {
    Json d = HMIWidget::to_dict();
    d["direction"] = direction;
    d["belt_width"] = belt_width;
    d["color_idle"] = color_idle;
    d["color_running"] = color_running;
    d["color_chevron"] = color_chevron;
    return d;
}

void ConveyorWidget::from_dict(const Json& d) {
    HMIWidget::from_dict(d);
    direction = stored_key(d, "direction", "Horizontal");
    belt_width = stored_key(d, "belt_width", 30);
    color_idle = stored_key(d, "color_idle", kConveyorIdle);
    color_running = stored_key(d, "color_running", kConveyorRunning);
    color_chevron = stored_key(d, "color_chevron", kChevron);
}

void ConveyorWidget::_on_tick() {
    // The phase wraps at the pitch: 20, 22, then 24 becomes 0. The pattern repeats every 24 px, so
    // the wrap shows no jump.
    _chevron_offset = py_mod(_chevron_offset + 2.0, _CHEVRON_PITCH);
    update();
}

void ConveyorWidget::_sync_timer() { run_timer_while(*_timer, _running && !edit_mode()); }

double ConveyorWidget::_belt_thickness() const { return std::max(10.0, stored_number(belt_width, 30.0)); }

// The inner block ends the painter before the base paints, since Qt allows one active painter on a
// widget at a time.
void ConveyorWidget::paintEvent(QPaintEvent* event) {
    {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        p.save();
        _apply_rotation(p);
        const double w = width();
        const double h = height();
        const double b = _belt_thickness();
        // A direction other than "Vertical" is drawn horizontally.
        const bool vertical = stored_is(direction, "Vertical");
        const QRectF belt = vertical ? QRectF((w - b) / 2, 0, b, h) : QRectF(0, (h - b) / 2, w, b);
        const double length = vertical ? h : w;
        const QColor c = _running ? stored_color(color_running, kConveyorRunning) : stored_color(color_idle, kConveyorIdle);

        p.setPen(QPen(c.darker(140), 2));
        p.setBrush(QBrush(c));
        p.drawRoundedRect(belt, 4, 4);

        // A 30 px belt gets rollers of radius 10.5, centred 12.5 px from each end, which leaves a
        // 2 px gap there.
        const double r = 0.35 * b;
        p.setPen(QPen(c.darker(160), 1.5));
        p.setBrush(QBrush(c.lighter(120)));
        if (vertical) {
            p.drawEllipse(QPointF(w / 2, r + 2), r, r);
            p.drawEllipse(QPointF(w / 2, h - r - 2), r, r);
        } else {
            p.drawEllipse(QPointF(r + 2, h / 2), r, r);
            p.drawEllipse(QPointF(w - r - 2, h / 2), r, r);
        }
        if (_running) _draw_chevrons(p, belt, vertical, length);
        p.restore();
    }
    HMIWidget::paintEvent(event);
}

void ConveyorWidget::_draw_chevrons(QPainter& p, const QRectF& belt, bool vertical, double length) const {
    p.save();
    p.setPen(Qt::NoPen);
    p.setBrush(QBrush(stored_color(color_chevron, kChevron)));
    // Chevrons start and finish outside the belt, so the clip cuts them at its ends; the restore
    // below lifts it.
    p.setClipRect(belt, Qt::IntersectClip);
    const double a = 0.28 * std::min(belt.height(), belt.width());
    const double t = std::max(2.0, 0.35 * a);
    // Starting one pitch early lets a chevron slide in instead of popping up. At length 180 and
    // phase 0 the positions run from -24 to 192.
    for (double pos = _chevron_offset - _CHEVRON_PITCH; pos < length + _CHEVRON_PITCH; pos += _CHEVRON_PITCH) {
        if (vertical) {
            const double cx = belt.center().x();
            const double cy = belt.top() + pos;
            // The tip lies at the larger y, so the chevron points down, the way a growing phase
            // moves it.
            p.drawPolygon(QPolygonF({QPointF(cx - a, cy - a + t), QPointF(cx, cy + t), QPointF(cx + a, cy - a + t),
                                     QPointF(cx + a, cy - a), QPointF(cx, cy), QPointF(cx - a, cy - a)}));
        } else {
            const double cx = belt.left() + pos;
            const double cy = belt.center().y();
            p.drawPolygon(QPolygonF({QPointF(cx - a + t, cy - a), QPointF(cx + t, cy), QPointF(cx - a + t, cy + a),
                                     QPointF(cx - a, cy + a), QPointF(cx, cy), QPointF(cx - a, cy - a)}));
        }
    }
    p.restore();
}

}  // namespace velquor
