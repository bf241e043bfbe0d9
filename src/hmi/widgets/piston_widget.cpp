#include "hmi/widgets/piston_widget.h"

#include <algorithm>
#include <cmath>

#include <QPainter>
#include <QTimer>

#include "hmi/widgets/equipment_support.h"
#include "hmi/widgets/input_values.h"
#include "hmi/widgets/quarter_turn.h"
#include "hmi/widgets/stored_values.h"

namespace velquor {

namespace {
constexpr const char* kBarrel = "#5c6b7a";
constexpr const char* kRod = "#c9ced6";
constexpr const char* kPistonRunning = "#e0a72e";
// The slowest glide a stored speed of 0 or below is held to: a full stroke in about 14 s.
constexpr double kMinSpeed = 0.01;
}  // namespace

bool _is_truthy(const Json& value) { return input_values::is_on(value); }

PistonWidget::PistonWidget(QWidget* parent) : HMIWidget(parent) {
    widget_label = "Piston";
    _timer = make_animation_timer(this, 30);
    connect(_timer, &QTimer::timeout, this, &PistonWidget::_on_tick);
    resize(160, 60);
    _show_through_container_sheets();
}

void PistonWidget::set_edit_mode(bool value) {
    HMIWidget::set_edit_mode(value);
    if (value) {
        _timer->stop();
        _moving = false;
        _extension = _target;
        update();
    } else {
        _sync_timer();
    }
}

void PistonWidget::set_value(const Json& value) { _command(_is_truthy(value) ? 1.0 : 0.0); }

void PistonWidget::receive_tag(const std::string& name, const Json& value) {
    if (name == tag_name) set_value(value);
    const std::string fwd = stored_string(tag_forward, "");
    if (!fwd.empty() && name == fwd && _is_truthy(value)) _command(1.0);
    const std::string rev = stored_string(tag_reverse, "");
    if (!rev.empty() && name == rev && _is_truthy(value)) _command(0.0);
}

std::set<std::string> PistonWidget::all_tags() const {
    std::set<std::string> tags = HMIWidget::all_tags();
    if (const std::string fwd = stored_string(tag_forward, ""); !fwd.empty()) tags.insert(fwd);
    if (const std::string rev = stored_string(tag_reverse, ""); !rev.empty()) tags.insert(rev);
    return tags;
}

Json PistonWidget::to_dict() const {
    Json d = HMIWidget::to_dict();
    d["direction"] = direction;
    d["move_speed"] = move_speed;
    d["color_barrel"] = color_barrel;
    d["color_rod"] = color_rod;
    d["color_running"] = color_running;
    d["tag_forward"] = tag_forward;
    d["tag_reverse"] = tag_reverse;
    return d;
}

void PistonWidget::from_dict(const Json& d) {
    HMIWidget::from_dict(d);
    direction = stored_key(d, "direction", "Horizontal");
    move_speed = stored_key(d, "move_speed", 0.15);
    tag_forward = stored_key(d, "tag_forward", "");
    tag_reverse = stored_key(d, "tag_reverse", "");
    color_barrel = stored_key(d, "color_barrel", kBarrel);
    color_rod = stored_key(d, "color_rod", kRod);
    color_running = stored_key(d, "color_running", kPistonRunning);
}

bool PistonWidget::_is_perpendicular(double rotation) { return is_quarter_turn(rotation); }

std::pair<double, double> PistonWidget::_effective_dims() const { return quarter_turn_dims(*this, rotation); }

void PistonWidget::set_rotation(double new_rotation) { set_quarter_turn_rotation(*this, new_rotation); }

void PistonWidget::settle_motion() {
    _timer->stop();
    _moving = false;
    _extension = _target;
    update();
}

void PistonWidget::_command(double new_target) {
    if (new_target == _target) return;
    _target = new_target;
    if (edit_mode()) {
        _extension = _target;
        update();
        return;
    }
    _moving = true;
    _sync_timer();
}

void PistonWidget::_sync_timer() { run_timer_while(*_timer, _moving && !edit_mode()); }

double PistonWidget::_speed() const { return std::clamp(stored_number(move_speed, 0.15), kMinSpeed, 1.0); }

void PistonWidget::_on_tick() {
    const double diff = _target - _extension;
    if (std::abs(diff) < 0.01) {
        _extension = _target;
        _moving = false;
        _timer->stop();
    } else {
        _extension += diff * _speed();
    }
    update();
}

void PistonWidget::paintEvent(QPaintEvent* event) {
    {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        p.save();
        const auto [W, H] = _effective_dims();
        _apply_rotation(p, W, H);
        const bool vertical = stored_is(direction, "Vertical");
        const QColor barrel = stored_color(color_barrel, kBarrel);
        const QColor rod = _moving ? stored_color(color_running, kPistonRunning) : stored_color(color_rod, kRod);
        const double barrel_len = 0.42 * (vertical ? H : W);
        const double thickness = 0.55 * (vertical ? W : H);
        const double rod_thick = 0.32 * thickness;
        const double max_rod_len = (vertical ? H : W) - barrel_len;
        const double rod_len = max_rod_len * (0.15 + 0.85 * _extension);
        QRectF barrel_rect, rod_rect, head_rect;
        if (vertical) {
            barrel_rect = QRectF((W - thickness) / 2, 0, thickness, barrel_len);
            rod_rect = QRectF((W - rod_thick) / 2, barrel_len, rod_thick, rod_len);
            head_rect = QRectF((W - 1.8 * rod_thick) / 2, barrel_len + rod_len - 0.9 * rod_thick, 1.8 * rod_thick,
                               0.9 * rod_thick);
        } else {
            barrel_rect = QRectF(0, (H - thickness) / 2, barrel_len, thickness);
            rod_rect = QRectF(barrel_len, (H - rod_thick) / 2, rod_len, rod_thick);
            head_rect = QRectF(barrel_len + rod_len - 0.9 * rod_thick, (H - 1.8 * rod_thick) / 2, 0.9 * rod_thick,
                               1.8 * rod_thick);
        }
        p.setPen(QPen(rod.darker(140), 1.5));
        p.setBrush(QBrush(rod));
        p.drawRect(rod_rect);
        p.drawRect(head_rect);
        p.setPen(QPen(barrel.darker(150), 2));
        p.setBrush(QBrush(barrel));
        p.drawRoundedRect(barrel_rect, 4, 4);
        p.restore();
    }
    HMIWidget::paintEvent(event);
}

}  // namespace velquor
