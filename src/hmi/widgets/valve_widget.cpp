#include "hmi/widgets/valve_widget.h"

#include <algorithm>
#include <cmath>
#include <numbers>

#include <QMouseEvent>
#include <QPainter>
#include <QPolygonF>
#include <QTimer>

#include "core/py_number.h"
#include "core/tag_value.h"
#include "hmi/qt_text.h"
#include "hmi/widgets/display_support.h"
#include "hmi/widgets/equipment_support.h"
#include "hmi/widgets/momentary_release.h"
#include "hmi/widgets/stored_values.h"

namespace velquor {

namespace {
constexpr const char* kOpen = "#22a855";
constexpr const char* kClosed = "#c53030";
constexpr const char* kMoving = "#f59e0b";
}  // namespace

ValveWidget::ValveWidget(QWidget* parent) : HMIWidget(parent) {
    widget_label = "Valve";
    _timer = make_animation_timer(this, 40);
    connect(_timer, &QTimer::timeout, this, &ValveWidget::_on_tick);
    resize(110, 100);
    _show_through_container_sheets();
}

ValveWidget::~ValveWidget() {
    // The signal still reaches its receivers here: the ValveWidget part is alive until this ends.
    _end_press_writes();
}

void ValveWidget::set_edit_mode(bool value) {
    HMIWidget::set_edit_mode(value);
    _tap = LastTap{};
    _sync_timer();
}

void ValveWidget::set_value(const Json& value) {
    const std::optional<double> v = value_as_number(value);
    _value = v ? *v : (is_truthy(value) ? 1.0 : 0.0);
    // A toggle without a command tag writes the tag it shows.
    if (stored_string(write_tag_name, "").empty()) _tap.reported(this);
    _sync_timer();
    update();
}

std::set<std::string> ValveWidget::all_tags() const {
    std::set<std::string> tags = HMIWidget::all_tags();
    const std::string cmd = stored_string(write_tag_name, "");
    if (!cmd.empty() && stored_is(write_mode, "toggle")) tags.insert(cmd);
    return tags;
}

void ValveWidget::receive_tag(const std::string& name, const Json& value) {
    const std::string cmd = stored_string(write_tag_name, "");
    if (!cmd.empty() && name == cmd) {
        const std::optional<double> v = value_as_number(value);
        // A not-a-number reading is unequal to zero, so it counts as on.
        _cmd_value = (v ? !(*v == 0.0) : is_truthy(value)) ? 1 : 0;
        _tap.reported(this);
        if (name != tag_name) return;
    }
    HMIWidget::receive_tag(name, value);
}

Json ValveWidget::to_dict() const {
    Json d = HMIWidget::to_dict();
    d["valve_shape"] = valve_shape;
    d["color_open"] = color_open;
    d["color_closed"] = color_closed;
    d["color_moving"] = color_moving;
    d["write_mode"] = write_mode;
    d["write_tag_name"] = write_tag_name;
    return d;
}

void ValveWidget::from_dict(const Json& d) {
    HMIWidget::from_dict(d);
    valve_shape = stored_key(d, "valve_shape", "Bowtie");
    color_open = stored_key(d, "color_open", kOpen);
    color_closed = stored_key(d, "color_closed", kClosed);
    color_moving = stored_key(d, "color_moving", kMoving);
    if (d.contains("write_mode"))
        write_mode = d["write_mode"];
    else  // older records had a click-to-toggle flag
        write_mode = is_truthy(stored_key(d, "click_to_toggle", false)) ? "toggle" : "none";
    write_tag_name = stored_key(d, "write_tag_name", "");
}

bool ValveWidget::_is_moving() const { return !(_value == 0.0 || _value == 1.0); }

QColor ValveWidget::_state_color() const {
    if (_value == 1.0) return stored_color(color_open, kOpen);
    if (_value == 0.0) return stored_color(color_closed, kClosed);
    const QColor c = stored_color(color_moving, kMoving);
    if (edit_mode()) return c;
    const double factor = py_round(100.0 + 30.0 * std::sin(_pulse_phase));
    return c.lighter(static_cast<int>(factor));
}

void ValveWidget::_sync_timer() { run_timer_while(*_timer, _is_moving() && !edit_mode()); }

void ValveWidget::_on_tick() {
    _pulse_phase = py_mod(_pulse_phase + 0.15, 2 * std::numbers::pi);
    update();
}

std::string ValveWidget::_write_target() const {
    const std::string cmd = stored_string(write_tag_name, "");
    return cmd.empty() ? tag_name : cmd;
}

void ValveWidget::mousePressEvent(QMouseEvent* event) {
    HMIWidget::mousePressEvent(event);
    if (edit_mode() || tag_name.empty() || event->button() != Qt::LeftButton) return;
    if (stored_is(write_mode, "toggle")) {
        // On the press path from the first press, so that the second press of a quick pair (a
        // double-click to the window system) reaches the release as the tap it is.
        _press_writes();
        return;
    }
    if (!stored_is(write_mode, "momentary")) return;
    // The 0 goes to the tag the press wrote 1 to.
    const QString target = to_qstring(_write_target());
    _press_writes().press(
        this, [this, target] { emit write_tag(target, Json(1)); }, [this, target] { emit write_tag(target, Json(0)); });
}

void ValveWidget::mouseReleaseEvent(QMouseEvent* event) {
    const bool gesture = _gesture_in_progress();
    HMIWidget::mouseReleaseEvent(event);
    if (edit_mode() || gesture || tag_name.empty() || event->button() != Qt::LeftButton) return;
    if (stored_is(write_mode, "toggle")) {
        const QString target = to_qstring(_write_target());
        // Decided when the write's turn comes, after the scan that read the tap before (see
        // PushButton::_on_clicked): from what the last tap asked while that stands, as a value
        // reported from before its write would make this tap write the same again.
        _press_writes().write(this, [this, target] {
            const bool shown = stored_string(write_tag_name, "").empty() ? _value == 1.0 : _cmd_value != 0;
            const bool open = _tap.toggle_state(shown ? 1.0 : 0.0, this, to_std(target)) == 0.0;
            _tap.ask(open ? 1.0 : 0.0);
            _tap.written(open ? 1.0 : 0.0, this, to_std(target));
            emit write_tag(target, Json(open ? 1 : 0));
        });
    } else if (stored_is(write_mode, "momentary") && !_press_writes().release()) {
        // A release whose press was interrupted still commands OFF, as every momentary release does.
        const QString target = to_qstring(_write_target());
        _press_writes().write(this, [this, target] { emit write_tag(target, Json(0)); });
    }
}

void ValveWidget::paintEvent(QPaintEvent* event) {
    {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        p.save();
        _apply_rotation(p);
        if (stored_is(valve_shape, "Electric Actuator"))
            _paint_electric_actuator(p);
        else
            _paint_bowtie(p);
        p.restore();
    }
    HMIWidget::paintEvent(event);
}

void ValveWidget::_paint_bowtie(QPainter& p) const {
    const double w = width();
    const double h = height();
    const double label_h = caption_strip_height(font_size());
    const QColor c = _state_color();
    const double margin = 14;
    const double cy = (h - label_h) * 0.42;
    const double body_h = std::min((h - label_h) * 0.5, w * 0.4);

    p.setPen(QPen(QColor(0x88, 0x99, 0xbb), 4));
    p.drawLine(QPointF(0, cy), QPointF(margin, cy));
    p.drawLine(QPointF(w - margin, cy), QPointF(w, cy));

    p.setPen(QPen(c.darker(150), 2));
    p.setBrush(QBrush(c));
    p.drawPolygon(QPolygonF({QPointF(margin, cy - body_h / 2), QPointF(margin, cy + body_h / 2), QPointF(w / 2, cy)}));
    p.drawPolygon(
        QPolygonF({QPointF(w - margin, cy - body_h / 2), QPointF(w - margin, cy + body_h / 2), QPointF(w / 2, cy)}));

    const double stem_top = cy - body_h / 2 - 16;
    p.setPen(QPen(QColor(0x55, 0x77, 0xaa), 3));
    p.drawLine(QPointF(w / 2, cy), QPointF(w / 2, stem_top));

    p.setPen(QPen(c.darker(150), 2));
    p.setBrush(QBrush(c));
    p.drawRect(QRectF(w / 2 - 12, stem_top - 10, 24, 10));

    draw_caption(p, _make_font(), text_color, widget_label, QRectF(0, h - label_h, w, label_h));
}

void ValveWidget::_paint_electric_actuator(QPainter& p) const {
    const double w = width();
    const double h = height();
    const double label_h = caption_strip_height(font_size());
    const QColor c = _state_color();
    const double body_area_h = h - label_h;
    const double cy = body_area_h * 0.72;
    const double body_w = std::min(w * 0.34, body_area_h * 0.6);
    const double body_h = body_w * 0.85;

    p.setPen(QPen(QColor(0x88, 0x99, 0xbb), 4));
    p.drawLine(QPointF(0, cy), QPointF(w / 2 - body_w / 2, cy));
    p.drawLine(QPointF(w / 2 + body_w / 2, cy), QPointF(w, cy));
    p.drawLine(QPointF(w / 2, cy + body_h / 2), QPointF(w / 2, cy + body_h / 2 + 10));

    const QRectF body_rect(w / 2 - body_w / 2, cy - body_h / 2, body_w, body_h);
    p.setPen(QPen(QColor(0x3d, 0x45, 0x50), 1.5));
    p.setBrush(QColor(0x9a, 0xa4, 0xb0));
    p.drawRoundedRect(body_rect, 4, 4);

    const double stack_w = body_w * 0.8;
    const QRectF yoke_rect(w / 2 - stack_w * 0.28, body_rect.top() - body_h * 0.22, stack_w * 0.56, body_h * 0.22);
    p.setPen(QPen(QColor(0x5c, 0x66, 0x72), 1.2));
    p.setBrush(QColor(0xaa, 0xb4, 0xc0));
    p.drawRect(yoke_rect);

    const double stack_h = body_area_h * 0.42;
    const QRectF stack_rect(w / 2 - stack_w / 2, yoke_rect.top() - stack_h, stack_w, stack_h);
    p.setPen(QPen(c.darker(150), 2));
    p.setBrush(QBrush(c));
    p.drawRoundedRect(stack_rect, 3, 3);

    const double dome_r = stack_w * 0.42;
    const QRectF dome_rect(w / 2 - dome_r, stack_rect.top() - dome_r * 0.9, 2 * dome_r, dome_r * 1.4);
    p.setPen(QPen(c.darker(160), 1.5));
    p.setBrush(QBrush(c.lighter(115)));
    p.drawChord(dome_rect, 0, 2880);

    p.setFont(_make_font(static_cast<int>(std::max(6.0, py_round(body_h * 0.32))), true));
    p.setPen(QColor(0x1e, 0x2d, 0x4a));
    p.drawText(body_rect, Qt::AlignCenter, to_qstring(widget_label));
}

}  // namespace velquor
