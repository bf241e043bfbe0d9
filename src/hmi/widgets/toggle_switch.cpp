#include "hmi/widgets/toggle_switch.h"

#include <algorithm>
#include <cmath>
#include <utility>

#include <QColor>
#include <QMouseEvent>
#include <QPainter>
#include <QTimer>

#include "core/py_number.h"
#include "hmi/qt_text.h"
#include "hmi/widgets/input_values.h"

namespace velquor {

namespace {
constexpr double kStep = 0.12;
}

ToggleSwitchWidget::ToggleSwitchWidget(QWidget* parent) : HMIWidget(parent) {
    widget_label = "Switch";
    _anim_timer = new QTimer(this);
    _anim_timer->setInterval(15);
    connect(_anim_timer, &QTimer::timeout, this, &ToggleSwitchWidget::_on_anim_tick);
    resize(90, 70);
}

ToggleSwitchWidget::~ToggleSwitchWidget() {
    // Writes still waiting for the scan go while the signal still reaches its receivers.
    _end_press_writes();
}

void ToggleSwitchWidget::set_edit_mode(bool value) {
    HMIWidget::set_edit_mode(value);
    _tap = LastTap{};
}

void ToggleSwitchWidget::_update_fonts() { update(); }

Json ToggleSwitchWidget::to_dict() const {
    Json d = HMIWidget::to_dict();
    d["color_on"] = color_on;
    d["color_off"] = color_off;
    d["write_value"] = write_value;
    return d;
}

void ToggleSwitchWidget::from_dict(const Json& d) {
    using namespace input_values;
    const auto con = read_text(d, "color_on");
    const auto coff = read_text(d, "color_off");
    const auto value = read_scalar(d, "write_value");
    HMIWidget::from_dict(d);
    color_on = con.value_or("#22a855");
    color_off = coff.value_or("#94a3b8");
    write_value = value.value_or(Json(1));
    _knob_frac = _knob_target = _value ? 1.0 : 0.0;
    update();
}

void ToggleSwitchWidget::set_value(const Json& value) {
    // A value polled during a press waits for the release; the logic's answer to the last tap
    // (written in a scan after it) is no poll from before it and is the state at once.
    const bool undecided = !_tap.decided;
    _tap.reported(this);
    if (_held && !(undecided && _tap.decided)) {
        _polled_while_held = value;
        return;
    }
    _value = input_values::is_on(value);
    _animate_to(_value ? 1.0 : 0.0);
}

void ToggleSwitchWidget::settle_motion() {
    _anim_timer->stop();
    _knob_frac = _knob_target;
    update();
}

void ToggleSwitchWidget::_animate_to(double target) {
    _knob_target = target;
    if (!_anim_timer->isActive()) _anim_timer->start();
}

void ToggleSwitchWidget::_on_anim_tick() {
    if (std::fabs(_knob_target - _knob_frac) <= kStep) {
        _knob_frac = _knob_target;
        _anim_timer->stop();
    } else {
        _knob_frac += _knob_target > _knob_frac ? kStep : -kStep;
    }
    update();
}

void ToggleSwitchWidget::mousePressEvent(QMouseEvent* event) {
    HMIWidget::mousePressEvent(event);
    if (!edit_mode() && event->button() == Qt::LeftButton) {
        _held = true;
        // On the press path from the first press, so that the second press of a quick pair (a
        // double-click to the window system) reaches here as the press it is.
        _press_writes();
    }
}

void ToggleSwitchWidget::_end_hold() {
    _held = false;
    if (std::optional<Json> polled = std::exchange(_polled_while_held, std::nullopt)) set_value(*polled);
}

void ToggleSwitchWidget::hideEvent(QHideEvent* event) {
    HMIWidget::hideEvent(event);
    _end_hold();
}

void ToggleSwitchWidget::mouseReleaseEvent(QMouseEvent* event) {
    const bool was_active = _gesture_in_progress();
    const bool left = event->button() == Qt::LeftButton;
    HMIWidget::mouseReleaseEvent(event);
    if (edit_mode() || was_active || tag_name.empty() || !left) {
        if (left) _end_hold();
        return;
    }
    // A value polled during the press predates the command; the echo of the write settles it.
    _held = false;
    _polled_while_held.reset();
    const QString tag = to_qstring(tag_name);
    // Decided when the write's turn comes, after the scan that read the tap before (see
    // PushButton::_on_clicked).
    const auto write = [this, tag] {
        const bool on = _tap.toggle_state(_value ? 1.0 : 0.0, this, to_std(tag)) == 0.0;
        _tap.ask(on ? 1.0 : 0.0);
        _tap.written(on ? 1.0 : 0.0, this, to_std(tag));
        emit write_tag(tag, on ? write_value : Json(0));
    };
    _press_writes().write(this, write);
}

QColor ToggleSwitchWidget::_track_color() const {
    const QColor on(to_qstring(color_on));
    const QColor off(to_qstring(color_off));
    // An invalid colour reads as black, component by component.
    const auto comp = [this](int a, int b) {
        return static_cast<int>(py_round(a + (b - a) * _knob_frac));
    };
    const auto rgb = [](const QColor& c, int which) {
        if (!c.isValid()) return 0;
        return which == 0 ? c.red() : which == 1 ? c.green() : c.blue();
    };
    return QColor(comp(rgb(off, 0), rgb(on, 0)), comp(rgb(off, 1), rgb(on, 1)), comp(rgb(off, 2), rgb(on, 2)));
}

void ToggleSwitchWidget::paintEvent(QPaintEvent* event) {
    {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        p.save();
        _apply_rotation(p);
        const int w = width();
        const int h = height();
        const int label_h = std::max(font_size() + 8, 20);
        const int track_h = std::min(h - label_h - 8, 32);
        const int track_w = std::min(w - 16, 2 * track_h);
        // At sizes too small for the formulas the track and knob are left out; the caption stays.
        if (track_h > 6 && track_w >= track_h) {
            const QRectF track((w - track_w) / 2.0, (h - label_h - track_h) / 2.0 + 4, track_w, track_h);
            p.setPen(Qt::NoPen);
            p.setBrush(_track_color());
            p.drawRoundedRect(track, track_h / 2.0, track_h / 2.0);
            const double knob_d = track_h - 6;
            const double knob_x = track.left() + 3 + (track_w - knob_d - 6) * _knob_frac;
            p.setPen(QPen(QColor("#ffffff"), 1));
            p.setBrush(QColor("#ffffff"));
            p.drawEllipse(QRectF(knob_x, track.top() + 3, knob_d, knob_d));
        }
        p.setFont(_make_font());
        p.setPen(QColor(to_qstring(text_color)));
        p.drawText(QRect(0, h - label_h, w, label_h), Qt::AlignCenter, to_qstring(widget_label));
        p.restore();
    }
    HMIWidget::paintEvent(event);
}

}  // namespace velquor
