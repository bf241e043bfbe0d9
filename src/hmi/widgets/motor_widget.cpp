/*
 * Draws a motor or pump in the colour of its state and turns its blades from a timer. set_value
 * reduces the tag value to _state, and _sync_timer then decides whether the timer runs; each tick
 * moves _anim_angle on and asks for a repaint. paintEvent chooses one of two drawings by
 * motor_shape, and both read the same two fields, through _state_color for the fill and directly
 * for the blade angle. Painting changes none of the widget's fields, so a repaint at any moment
 * shows the same picture for the same state and angle.
 */
#include "hmi/widgets/motor_widget.h"

#include <algorithm>
#include <cmath>
#include <numbers>

#include <QFontMetricsF>
#include <QPainter>
#include <QPainterPath>
#include <QRadialGradient>
#include <QTimer>

#include "core/py_number.h"
#include "core/tag_value.h"
#include "hmi/qt_text.h"
#include "hmi/widgets/display_support.h"
#include "hmi/widgets/equipment_support.h"
#include "hmi/widgets/stored_values.h"

namespace velquor {

const std::map<std::int64_t, std::string> MOTOR_STATES{{0, "Stopped"}, {1, "Running"}, {2, "Fault"}};

namespace {

constexpr const char* kStopped = "#94a3b8";
constexpr const char* kMotorRunning = "#22a855";
constexpr const char* kFault = "#c53030";

// The point at `angle_deg` (clockwise on screen, 0 to the right) and distance d from (px, py).
QPointF at_angle(double px, double py, double angle_deg, double d) {
    // Screen y grows downward, so plain cos and sin already turn clockwise: 90 degrees at distance
    // 10 from (50, 40) gives (50, 50), straight below.
    const double a = angle_deg * std::numbers::pi / 180.0;
    return QPointF(px + d * std::cos(a), py + d * std::sin(a));
}

// The floor wins over a small rounded size: with a floor of 7, 7.65 gives 8 and 5.1 gives 7.
int rounded_size(double v, int floor) { return static_cast<int>(std::max(static_cast<double>(floor), py_round(v))); }

}  // namespace

MotorWidget::MotorWidget(QWidget* parent) : HMIWidget(parent) {
    widget_label = "Motor";
    _timer = make_animation_timer(this, 40);
    connect(_timer, &QTimer::timeout, this, &MotorWidget::_on_tick);
    resize(100, 110);
    _show_through_container_sheets();
}

void MotorWidget::_on_tick() {
    // Thirty ticks make a full turn, 1.2 s at 40 ms each. The wrap keeps the angle from growing
    // for as long as the motor runs: 348 + 12 becomes 0.
    _anim_angle = py_mod(_anim_angle + 12.0, 360.0);
    update();
}

// Reads _state and the mode afresh, so call it after either has changed, not before.
void MotorWidget::_sync_timer() { run_timer_while(*_timer, _state == 1 && !edit_mode()); }

void MotorWidget::set_edit_mode(bool value) {
    // The base class takes the new mode first, because _sync_timer reads it back through
    // edit_mode().
    HMIWidget::set_edit_mode(value);
    _sync_timer();
}

void MotorWidget::set_value(const Json& value) {
    const std::optional<double> v = value_as_number(value);
    // NaN and infinity have no integer form, so they join the values that give no number at all in
    // the truth test below. Finite numbers are cut toward zero: 1.9 is Running and -0.5 is
    // Stopped.
    if (v && std::isfinite(*v)) {
        // Held within the 64-bit range before the conversion: 1e300 is an other integer, Stopped.
        _state = static_cast<std::int64_t>(std::clamp(std::trunc(*v), -9.2e18, 9.2e18));
    } else {
        // Yields 0 or 1 only; Fault has to arrive as a number from 2 up to, but not including, 3.
        _state = is_truthy(value) ? 1 : 0;
    }
    _sync_timer();
    update();
}

// Any state but 1 and 2 gets the stopped colour, in step with _paint_circular, which writes the
// text of state 0 for a state it does not know.
QColor MotorWidget::_state_color() const {
    if (_state == 1) return stored_color(color_running, kMotorRunning);
    if (_state == 2) return stored_color(color_fault, kFault);
    return stored_color(color_stopped, kStopped);
}

Json MotorWidget::to_dict() const {
    Json d = HMIWidget::to_dict();
    // These go out as they are held; a default that painting falls back on does not find its way
    // into the record.
    d["motor_shape"] = motor_shape;
    d["color_stopped"] = color_stopped;
    d["color_running"] = color_running;
    d["color_fault"] = color_fault;
    return d;
}

void MotorWidget::from_dict(const Json& d) {
    HMIWidget::from_dict(d);
    motor_shape = stored_key(d, "motor_shape", "Circular");
    color_stopped = stored_key(d, "color_stopped", kStopped);
    color_running = stored_key(d, "color_running", kMotorRunning);
    color_fault = stored_key(d, "color_fault", kFault);
}

void MotorWidget::paintEvent(QPaintEvent* event) {
    {
        // The inner block destroys this painter before the base class paints, since Qt allows one
        // active painter on a widget at a time.
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        p.save();
        _apply_rotation(p);
        if (stored_is(motor_shape, "Pump Skid"))
            _paint_pump_skid(p);
        else
            _paint_circular(p);
        p.restore();
    }
    HMIWidget::paintEvent(event);
}

void MotorWidget::_paint_circular(QPainter& p) const {
    const double w = width();
    const double h = height();
    const double label_h = caption_strip_height(font_size());
    const QColor color = _state_color();
    // With a caption strip of 20, a 100 by 110 widget gives min(84, 80) = 80: a disc of radius 40
    // centred at (50, 45).
    const double diameter = std::min(w - 16, h - label_h - 10);
    const double cx = w / 2;
    const double cy = (h - label_h) / 2;
    const double r = diameter / 2;

    // Centre and focal point both sit up and to the left, which puts the highlight there. The far
    // rim is about 1.42 r away, beyond the gradient's 1.3 r, and keeps the dark end colour.
    QRadialGradient grad(QPointF(cx - 0.3 * r, cy - 0.3 * r), 1.3 * r, QPointF(cx - 0.3 * r, cy - 0.3 * r));
    grad.setColorAt(0, color.lighter(140));
    grad.setColorAt(1, color.darker(130));
    p.setBrush(QBrush(grad));
    p.setPen(QPen(color.darker(180), 2));
    p.drawEllipse(QRectF(cx - r, cy - r, diameter, diameter));

    p.setPen(QPen(QColor(0xff, 0xff, 0xff), 2));
    // One angle drives all three spokes: at 12 degrees they point to 12, 132 and 252.
    for (int k = 0; k < 3; ++k) p.drawLine(QPointF(cx, cy), at_angle(cx, cy, _anim_angle + 120.0 * k, 0.6 * r));

    const auto it = MOTOR_STATES.find(_state);
    // Key 0 must stay in MOTOR_STATES, as at() throws without it; a state such as 7 takes its text
    // from there.
    const std::string& text = it == MOTOR_STATES.end() ? MOTOR_STATES.at(0) : it->second;
    // The state on a plate under the hub: as wide as the body, or as the widget where the body
    // is smaller than the word; a smaller font where even that is too narrow. It keeps clear of
    // the caption below.
    const QString state_text = to_qstring(text);
    int state_size = rounded_size(0.85 * font_size(), 7);
    const double room = std::max(diameter, w - 6);
    // The 6 added to the width leaves room for the 3 px of padding on each side of the word. The
    // search ends at size 6 even if the word is still too wide.
    while (state_size > 6 && QFontMetricsF(_make_font(state_size)).horizontalAdvance(state_text) + 6 > room)
        --state_size;
    p.setFont(_make_font(state_size));
    const QFontMetricsF state_fm(p.font());
    // For a body of 30, a widget 60 wide and a word of 45, room is 54 and the box becomes 51 wide.
    const double box_w = std::max(diameter, std::min(room, state_fm.horizontalAdvance(state_text) + 6));
    const double box_h = std::max(0.5 * r, state_fm.height());
    // The box starts 0.35 r below the hub, is lifted if it would reach into the caption, and never
    // starts above the widget's top edge.
    const double box_top = std::max(0.0, std::min(cy + 0.35 * r, h - label_h - box_h));
    const QRectF text_box(cx - box_w / 2, box_top, box_w, box_h);
    // The blades end under a plate of the body's colour: white on white cannot be read.
    const QRectF ink = p.boundingRect(text_box, Qt::AlignCenter, state_text).adjusted(-3, -1, 3, 1) & text_box;
    p.setPen(Qt::NoPen);
    p.setBrush(color);
    p.drawRoundedRect(ink, 3, 3);
    p.setPen(QColor(0xff, 0xff, 0xff));
    p.drawText(text_box, Qt::AlignCenter, state_text);

    draw_caption(p, _make_font(), text_color, widget_label, QRectF(0, h - label_h, w, label_h));
}

// The parts are placed in a chain: the coupling starts at the motor's right edge and the pump is
// measured from the coupling's. Moving or widening the motor therefore shifts everything to its
// right.
void MotorWidget::_paint_pump_skid(QPainter& p) const {
    const double w = width();
    const double h = height();
    const double label_h = caption_strip_height(font_size());
    const QColor color = _state_color();
    const double body_h = h - label_h;
    const double cy = 0.52 * body_h;
    const double motor_w = 0.44 * w;
    const double motor_h = 0.55 * body_h;
    const QRectF motor_rect(0.06 * w, cy - motor_h / 2, motor_w, motor_h);
    const double fan_r = 0.42 * motor_h;
    // The fan is centred on the motor's left edge and drawn before the body, which then covers its
    // right half. Drawn later, the whole fan would lie over the motor.
    const double fan_cx = motor_rect.left();
    const int n_ribs = 5;
    const double plate_w = 0.55 * motor_rect.width();
    const double plate_h = 0.34 * motor_h;
    const QRectF plate(motor_rect.center().x() - plate_w / 2, motor_rect.bottom() - plate_h - 3, plate_w, plate_h);
    const double coupling_w = 0.08 * w;
    const QRectF coupling_rect(motor_rect.right(), cy - 0.22 * motor_h, coupling_w, 0.44 * motor_h);
    const double pump_cx = coupling_rect.right() + 0.28 * body_h;
    const double pump_r = 0.32 * body_h;
    const QRectF base_rect(pump_cx - 0.5 * pump_r, cy + 0.75 * pump_r, pump_r, 0.35 * pump_r);

    p.setPen(QPen(QColor(0x2a, 0x2f, 0x36), 1.5));
    p.setBrush(QColor(0x3a, 0x40, 0x48));
    p.drawEllipse(QPointF(fan_cx, cy), fan_r, fan_r);
    p.setPen(QPen(QColor(0x9a, 0xa4, 0xb0), 1.3));
    for (int k = 0; k < 4; ++k)
        p.drawLine(QPointF(fan_cx, cy), at_angle(fan_cx, cy, _anim_angle + 90.0 * k, 0.75 * fan_r));

    p.setPen(QPen(color.darker(160), 1.5));
    p.setBrush(QBrush(color));
    p.drawRoundedRect(motor_rect, 4, 4);
    p.setPen(QPen(color.darker(130), 1.2));
    // Starting at 1 leaves out the left edge, so five sections need four lines, at each fifth of
    // the width.
    for (int i = 1; i < n_ribs; ++i) {
        const double x = motor_rect.left() + motor_rect.width() * i / n_ribs;
        p.drawLine(QPointF(x, motor_rect.top() + 2), QPointF(x, motor_rect.bottom() - 2));
    }

    p.setPen(QPen(QColor(0x1e, 0x2d, 0x4a), 1));
    p.setBrush(QColor(0xf5, 0xd9, 0x0a));
    p.drawRect(plate);
    // The label goes on the plate here, not in a caption strip, and its size follows the plate's
    // height, with 6 as the least.
    p.setFont(_make_font(rounded_size(0.6 * plate_h, 6), true));
    p.setPen(QColor(0x1e, 0x2d, 0x4a));
    p.drawText(plate, Qt::AlignCenter, to_qstring(widget_label));

    p.setPen(QPen(QColor(0x5c, 0x66, 0x72), 1.2));
    p.setBrush(QColor(0xaa, 0xb4, 0xc0));
    p.drawRect(coupling_rect);

    // The pump's left side reaches 0.04 body_h into the coupling, so it is drawn after it to hide
    // the joint.
    QPainterPath volute;
    volute.addEllipse(QPointF(pump_cx, cy), pump_r, pump_r);
    p.setPen(QPen(QColor(0x3d, 0x45, 0x50), 1.5));
    p.setBrush(QColor(0x7e, 0x89, 0x96));
    p.drawPath(volute);

    p.setBrush(QColor(0x5c, 0x66, 0x72));
    p.drawRect(base_rect);

    p.setPen(QPen(QColor(0x3d, 0x45, 0x50), 1.2));
    p.setBrush(QColor(0x9a, 0xa4, 0xb0));
    // The upper port ends 0.95 pump_r above the centre, just inside the circle, so no gap shows
    // between the two.
    p.drawRect(QRectF(pump_cx - 0.22 * pump_r, cy - pump_r - 0.35 * pump_r, 0.44 * pump_r, 0.4 * pump_r));
    p.drawRect(QRectF(pump_cx + 0.7 * pump_r, cy - 0.22 * pump_r, 0.4 * pump_r, 0.44 * pump_r));
}

}  // namespace velquor
