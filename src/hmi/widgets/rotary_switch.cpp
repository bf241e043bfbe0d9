#include "hmi/widgets/rotary_switch.h"

#include <algorithm>
#include <cmath>
#include <memory>
#include <numbers>
#include <optional>
#include <utility>

#include <QMouseEvent>
#include <QPainter>
#include <QRadialGradient>

#include "core/tag_value.h"
#include "hmi/qt_text.h"
#include "hmi/widgets/display_support.h"
#include "hmi/widgets/input_values.h"

namespace velquor {

Json RotarySwitchWidget::default_states() {
    return Json::array({Json{{"label", "OFF"}, {"value", "0"}}, Json{{"label", "HAND"}, {"value", "1"}},
                        Json{{"label", "AUTO"}, {"value", "2"}}});
}

bool rotary_value_matches(const Json& value, const std::string& target) {
    std::optional<double> a;
    if (value.is_boolean() || value.is_number())
        a = value_as_py_float(value);
    else if (value.is_string())
        a = float_from_text(value.get<std::string>());
    const std::optional<double> b = float_from_text(target);
    if (a && b) return *a == *b;
    return input_values::text_form(value) == target;
}

RotarySwitchWidget::RotarySwitchWidget(QWidget* parent) : HMIWidget(parent) {
    widget_label = "Selector";
    for (const Json& s : default_states()) states.push_back(s);
    knob_color = "#8899aa";
    pointer_color = "#2563ab";
    set_font_size(9);
    resize(120, 140);
}

void RotarySwitchWidget::_update_fonts() { update(); }

Json RotarySwitchWidget::to_dict() const {
    Json d = HMIWidget::to_dict();
    d["states"] = Json::array();
    for (const Json& s : states) d["states"].push_back(s);
    d["knob_color"] = knob_color;
    d["pointer_color"] = pointer_color;
    return d;
}

void RotarySwitchWidget::from_dict(const Json& d) {
    using namespace input_values;
    auto st = read_item_list(d, "states");
    const auto kc = read_text(d, "knob_color");
    const auto pc = read_text(d, "pointer_color");
    HMIWidget::from_dict(d);
    if (st) {
        states = std::move(*st);
    } else {
        states.clear();
        for (const Json& s : default_states()) states.push_back(s);
    }
    knob_color = kc.value_or("#8899aa");
    pointer_color = pc.value_or("#2563ab");
    update();
}

void RotarySwitchWidget::set_value(const Json& value) {
    // While the operator holds the knob the position is theirs; the last poll waits for the
    // release. The logic's answer to the last tap (written in a scan after it) is no poll from
    // before it and is the position at once.
    const bool undecided = !_tap.decided;
    _tap.reported(this);
    if (_held && !(undecided && _tap.decided)) {
        _polled_while_held = value;
        return;
    }
    // A value that matches no position shows none: the operator must not read a position the
    // machine is not in.
    _current_index = _position_of(value);
    _matched = _current_index >= 0;
    update();
}

int RotarySwitchWidget::_position_of(const Json& value) const {
    for (std::size_t i = 0; i < states.size(); ++i)
        if (rotary_value_matches(value, input_values::item_text(states[i], "value"))) return static_cast<int>(i);
    return -1;
}

double RotarySwitchWidget::_position_angle(int index) const {
    const auto n = static_cast<double>(states.size());
    if (n <= 1) return START_DEG;
    return START_DEG + index * SWEEP_DEG / (n - 1);
}

std::tuple<double, double, double> RotarySwitchWidget::_knob_geometry() const {
    const int w = width();
    const int h = height();
    const int fs = font_size();
    const int label_h = std::max(fs + 8, 20);
    const int state_h = std::max(fs + 6, 18);
    const int dial_area_h = std::max(6, h - label_h - state_h);
    const int diameter = std::max(6, std::min(w - 16, dial_area_h - 10));
    return {w / 2.0, label_h + dial_area_h / 2.0, diameter / 2.0};
}

int RotarySwitchWidget::_nearest_index_for_point(const QPointF& point) const {
    const auto [cx, cy, r] = _knob_geometry();
    (void)r;
    const double dx = point.x() - cx;
    const double dy = point.y() - cy;
    // As math.degrees: one multiplication by 180/pi, so straight up comes out as exactly 0.
    double angle = std::atan2(dy, dx) * (180.0 / std::numbers::pi) + 90.0;
    if (angle > 180.0) angle -= 360.0;
    angle = std::clamp(angle, START_DEG, START_DEG + SWEEP_DEG);
    int best = 0;
    double best_diff = std::fabs(_position_angle(0) - angle);
    for (int i = 1; i < static_cast<int>(states.size()); ++i) {
        const double diff = std::fabs(_position_angle(i) - angle);
        if (diff < best_diff) {
            best = i;
            best_diff = diff;
        }
    }
    return best;
}

RotarySwitchWidget::~RotarySwitchWidget() {
    // Writes still waiting for the scan go while the signal still reaches its receivers.
    _end_press_writes();
}

void RotarySwitchWidget::set_edit_mode(bool value) {
    HMIWidget::set_edit_mode(value);
    _tap = LastTap{};
}

void RotarySwitchWidget::mousePressEvent(QMouseEvent* event) {
    HMIWidget::mousePressEvent(event);
    if (!edit_mode() && event->button() == Qt::LeftButton) {
        _held = true;
        // On the press path from the first press, so that the second press of a quick pair (a
        // double-click to the window system) reaches here as the press it is.
        _press_writes();
    }
}

void RotarySwitchWidget::hideEvent(QHideEvent* event) {
    HMIWidget::hideEvent(event);
    _end_hold(false);
}

void RotarySwitchWidget::_end_hold(bool wrote) {
    _held = false;
    std::optional<Json> polled = std::exchange(_polled_while_held, std::nullopt);
    // A poll taken during the hold predates the write, whose echo settles the knob.
    if (polled && !wrote) set_value(*polled);
}

void RotarySwitchWidget::mouseReleaseEvent(QMouseEvent* event) {
    const bool was_active = _gesture_in_progress();
    const QPointF pos = event->position();
    const bool left = event->button() == Qt::LeftButton;
    HMIWidget::mouseReleaseEvent(event);
    if (edit_mode() || was_active || tag_name.empty() || !left || states.empty()) {
        if (left) _end_hold(false);
        return;
    }
    const int index = _nearest_index_for_point(pos);
    _held = false;
    std::optional<Json> polled = std::exchange(_polled_while_held, std::nullopt);
    const QString tag = to_qstring(tag_name);
    const Json v(input_values::item_text(states[static_cast<std::size_t>(index)], "value"));
    // Decided when the write's turn comes, after the scan that read the tap before (see
    // PushButton::_on_clicked): a position the knob stands at is not written again.
    const auto at_once = std::make_shared<bool>(true);
    const auto write = [this, tag, v, index, polled, at_once] {
        int standing = static_cast<int>(_tap.state(_matched ? _current_index : -1));
        // A write of the tag still on its way to its device is the position the device takes next.
        if (const std::optional<Json> going = write_on_its_way(this, to_std(tag))) standing = _position_of(*going);
        if (index == standing) {
            // A poll taken during the hold is the state then; a later one has come in since.
            if (*at_once && polled) set_value(*polled);
            return;
        }
        _tap.ask(index);
        _tap.written(index, this, to_std(tag));
        emit write_tag(tag, v);
    };
    _press_writes().write(this, write);
    *at_once = false;
}

void RotarySwitchWidget::paintEvent(QPaintEvent* event) {
    {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        p.save();
        _apply_rotation(p);
        const auto [cx, cy, r] = _knob_geometry();
        const auto along = [cx = cx, cy = cy](double deg, double dist) {
            const double a = (deg - 90.0) * std::numbers::pi / 180.0;
            return QPointF(cx + dist * std::cos(a), cy + dist * std::sin(a));
        };
        const QColor c(to_qstring(knob_color));
        QRadialGradient grad(QPointF(cx - 0.3 * r, cy - 0.3 * r), 1.4 * r);
        grad.setColorAt(0, c.lighter(140));
        grad.setColorAt(1, c.darker(120));
        p.setBrush(grad);
        p.setPen(QPen(c.darker(160), std::max(1.0, 0.08 * r)));
        p.drawEllipse(QPointF(cx, cy), r, r);
        p.setPen(QPen(QColor("#ffffff"), std::max(1.0, 0.06 * r)));
        for (int i = 0; i < static_cast<int>(states.size()); ++i) {
            const double a = _position_angle(i);
            p.drawLine(along(a, 0.75 * r), along(a, 0.95 * r));
        }
        // An index left past the end by an edit of the positions shows the first position; a tag
        // value that matched none (index -1) shows no pointer and no position name.
        const bool in_range = _current_index >= 0 && _current_index < static_cast<int>(states.size());
        const bool none = _current_index < 0;
        const int shown = in_range ? _current_index : 0;
        const QColor pc(to_qstring(pointer_color));
        if (!states.empty() && !none) {
            QPen pen(pc, std::max(2.0, 0.12 * r), Qt::SolidLine, Qt::RoundCap);
            p.setPen(pen);
            p.drawLine(QPointF(cx, cy), along(_position_angle(shown), 0.7 * r));
        }
        p.setPen(Qt::NoPen);
        p.setBrush(pc);
        const double hub = std::max(2.0, 0.12 * r);
        p.drawEllipse(QPointF(cx, cy), hub, hub);
        const int w = width();
        const int h = height();
        const int label_h = std::max(font_size() + 8, 20);
        const int state_h = std::max(font_size() + 6, 18);
        p.setPen(QColor(to_qstring(text_color)));
        p.setFont(_make_font(std::nullopt, true));
        const QString state_label =
            states.empty() || none ? QString() : to_qstring(input_values::item_text(states[static_cast<std::size_t>(shown)], "label"));
        p.drawText(QRect(0, h - state_h, w, state_h), Qt::AlignCenter, state_label);
        p.setFont(_make_font());
        p.drawText(QRect(0, 0, w, label_h), Qt::AlignCenter, to_qstring(widget_label));
        p.restore();
    }
    HMIWidget::paintEvent(event);
}

}  // namespace velquor
