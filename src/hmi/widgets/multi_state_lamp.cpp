/*
 * Shows one value as a column of lamps and converts the lamp list to and from records. No lit flag
 * is stored: painting and the blink timer both ask _lamp_lit, which compares _value with a lamp's
 * conditions each time. Blinking lamps share the single phase _blink_on and so flash together. A
 * new value, a mode change, a removal or a load ends in _sync_blink_timer, which runs the timer
 * only while a blinking lamp is lit outside edit mode. Loading accepts three record forms, and
 * saving writes keys for all of them.
 */
#include "hmi/widgets/multi_state_lamp.h"

#include <algorithm>
#include <array>

#include <QPainter>
#include <QPen>
#include <QRadialGradient>
#include <QRectF>

#include "core/tag_value.h"
#include "hmi/qt_text.h"
#include "hmi/widgets/display_support.h"

namespace velquor {

const char* const DEFAULT_LAMP_COLORS[6] = {"#ff1744", "#ffea00", "#00e676", "#2979ff", "#ff9100", "#ab47bc"};

namespace {

// Callers go straight on to use the value as a map, so this must not return.
[[noreturn]] void not_a_map(const char* what, const Json& v) {
    throw WidgetRecordError(std::string("a lamp ") + what + " must be a map, not " + v.type_name());
}

// The member of a map, or `fallback` when it is missing.
Json member_or(const Json& d, const char* key, Json fallback) {
    // Only a missing key gives the fallback; a key that is present with null gives null.
    const auto it = d.find(key);
    return it == d.end() ? std::move(fallback) : *it;
}

// Colour texts are required: a lamp is painted from it.
std::string colour_of(const Json& d) {
    const auto it = d.find("color");
    // A missing colour becomes grey, while one of another type throws. The text itself is not
    // checked for being a colour.
    if (it == d.end()) return "#808080";
    if (!it->is_string())
        throw WidgetRecordError(std::string("a lamp colour must be text, not ") + it->type_name());
    return it->get<std::string>();
}

}  // namespace

Json LampCondition::to_dict() const { return Json{{"trigger", trigger}, {"blink", blink}}; }

LampCondition LampCondition::from_dict(const Json& d) {
    if (!d.is_object()) not_a_map("condition", d);
    return LampCondition{member_or(d, "trigger", ""), member_or(d, "blink", false)};
}

Json Lamp::to_dict() const {
    Json conds = Json::array();
    for (const LampCondition& c : conditions) conds.push_back(c.to_dict());
    return Json{{"color", color}, {"conditions", conds}};
}

Lamp Lamp::from_dict(const Json& d) {
    if (!d.is_object()) not_a_map("record", d);
    Lamp lamp;
    lamp.color = colour_of(d);
    // A new Lamp already holds one blank condition, which would otherwise stay in front of the
    // loaded ones.
    lamp.conditions.clear();
    const auto it = d.find("conditions");
    if (it != d.end()) {
        if (!it->is_array()) throw WidgetRecordError("a lamp's \"conditions\" must be a list of maps");
        for (const Json& c : *it) lamp.conditions.push_back(LampCondition::from_dict(c));
    }
    // A missing or empty list still leaves one blank condition, the same minimum that
    // remove_condition keeps.
    if (lamp.conditions.empty()) lamp.conditions.emplace_back();
    return lamp;
}

std::vector<Lamp> default_lamps() {
    std::vector<Lamp> out;
    // The count also bounds the reads of DEFAULT_LAMP_COLORS, so it cannot go above 6 unless that
    // table grows too.
    for (int i = 0; i < DEFAULT_LAMP_COUNT; ++i)
        out.push_back(Lamp{DEFAULT_LAMP_COLORS[i], {LampCondition{std::to_string(i), i == 0}}});
    return out;
}

MultiStateLampWidget::MultiStateLampWidget(QWidget* parent) : HMIWidget(parent), lamps(default_lamps()) {
    widget_label = "Status";
    // The timer is both a member and a child of the widget. As a member it is destroyed before the
    // QObject base, and leaves the child list then, so it is not deleted twice.
    _blink_timer.setParent(this);
    _blink_timer.setInterval(500);
    connect(&_blink_timer, &QTimer::timeout, this, &MultiStateLampWidget::_on_blink_tick);
    // Each lamp gets 50 px and the caption 20: six lamps make 70 by 320.
    resize(70, 50 * static_cast<int>(lamps.size()) + 20);
}

Lamp& MultiStateLampWidget::add_lamp() {
    // Taken before the push, so the seventh lamp sees n = 6: it starts the colours again at index
    // 0 and gets the trigger "6". The returned reference holds only until the list next changes.
    const std::size_t n = lamps.size();
    lamps.push_back(Lamp{DEFAULT_LAMP_COLORS[n % 6], {LampCondition{std::to_string(n), false}}});
    return lamps.back();
}

void MultiStateLampWidget::remove_lamp(long long index) {
    const auto n = static_cast<long long>(lamps.size());
    // The index is signed, so a negative one is refused here and not wrapped to a huge position.
    // The last lamp cannot be removed.
    if (index < 0 || index >= n || n <= 1) return;
    lamps.erase(lamps.begin() + index);
    // The lamp just removed may have been the one that kept the timer running.
    _sync_blink_timer();
}

LampCondition* MultiStateLampWidget::add_condition(long long lamp_index) {
    if (lamp_index < 0 || lamp_index >= static_cast<long long>(lamps.size())) return nullptr;
    auto& conds = lamps[static_cast<std::size_t>(lamp_index)].conditions;
    conds.emplace_back();
    // The pointer goes stale once this lamp's conditions, or the lamp list, grow or shrink.
    return &conds.back();
}

void MultiStateLampWidget::remove_condition(long long lamp_index, long long cond_index) {
    if (lamp_index < 0 || lamp_index >= static_cast<long long>(lamps.size())) return;
    auto& conds = lamps[static_cast<std::size_t>(lamp_index)].conditions;
    const auto n = static_cast<long long>(conds.size());
    if (cond_index < 0 || cond_index >= n || n <= 1) return;
    conds.erase(conds.begin() + cond_index);
    _sync_blink_timer();
}

std::pair<bool, bool> MultiStateLampWidget::_lamp_lit(const Lamp& lamp) const {
    bool matched = false;
    bool blink = false;
    // The loop does not stop at the first match, because a later one can still add blinking: a
    // steady "1" followed by a blinking "1" gives {true, true} for a matching value.
    for (const LampCondition& c : lamp.conditions) {
        if (!value_matches(_value, c.trigger)) continue;
        matched = true;
        if (is_truthy(c.blink)) blink = true;
    }
    return {matched, blink};
}

bool MultiStateLampWidget::_any_blinking_lamp_lit() const {
    return std::any_of(lamps.begin(), lamps.end(), [this](const Lamp& l) {
        const auto [matched, blink] = _lamp_lit(l);
        return matched && blink;
    });
}

void MultiStateLampWidget::_on_blink_tick() {
    // A lamp is lit for one 500 ms tick and dark for the next, so a full blink takes a second.
    _blink_on = !_blink_on;
    update();
}

void MultiStateLampWidget::_sync_blink_timer() {
    const bool wanted = !edit_mode() && _any_blinking_lamp_lit();
    // A timer that already runs is left alone, so a stream of new values does not keep restarting
    // the blink. Starting and stopping both set the phase to lit, so a lamp begins its blinking
    // visibly on.
    if (wanted && !_blink_timer.isActive()) {
        _blink_on = true;
        _blink_timer.start();
    } else if (!wanted && _blink_timer.isActive()) {
        _blink_timer.stop();
        _blink_on = true;
    }
}

void MultiStateLampWidget::set_edit_mode(bool value) {
    HMIWidget::set_edit_mode(value);
    _sync_blink_timer();
}

void MultiStateLampWidget::set_value(const Json& value) {
    // Stored before the sync, which judges the lamps by _value.
    _value = value;
    _sync_blink_timer();
    update();
}

void MultiStateLampWidget::_draw_lamp(QPainter& p, const QRectF& rect, const QColor& color, bool lit) {
    // An unlit lamp is the same dark grey whatever its own colour.
    const QColor base = lit ? color : QColor(QStringLiteral("#3a3a3a"));
    QRadialGradient grad(QPointF(rect.center().x() - 0.15 * rect.width(), rect.center().y() - 0.15 * rect.height()),
                         rect.width());
    grad.setColorAt(0, lit ? base.lighter(160) : base.lighter(115));
    grad.setColorAt(1, lit ? base.darker(130) : base.darker(140));
    p.setBrush(grad);
    p.setPen(QPen(QColor(QStringLiteral("#222222")), 2));
    p.drawEllipse(rect);
}

void MultiStateLampWidget::paintEvent(QPaintEvent* event) {
    const double w = width();
    const double h = height();
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.save();
    _apply_rotation(p);
    // The caption strip is at least 20 high: font size 9 gives 20 and size 14 gives 22.
    const double c = std::max(font_size() + 8.0, 20.0);
    const double area = h - c;
    // The lamp list is public and may have been emptied; counting at least one avoids a division
    // by zero.
    const double n = std::max<double>(static_cast<double>(lamps.size()), 1.0);
    // At 70 by 320 with a caption of 20, six lamps get 50 each and a diameter of min(58, 42) = 42.
    const double s = area / n;
    // Too small a widget would give a negative diameter; lamps then shrink to nothing.
    const double d = std::max(0.0, std::min(w - 12, s - 8));
    const double x = w / 2.0;
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(QStringLiteral("#2a2a2a")));
    p.drawRoundedRect(QRectF(2, 4, w - 4, area - 4), 10, 10);
    for (std::size_t i = 0; d > 0 && i < lamps.size(); ++i) {
        const double y = s * static_cast<double>(i) + s / 2.0;
        const auto [matched, blink] = _lamp_lit(lamps[i]);
        // In edit mode the timer is stopped, and a matching blinking lamp shows steadily lit.
        const bool lit = matched && (!blink || _blink_on || edit_mode());
        _draw_lamp(p, QRectF(x - d / 2.0, y - d / 2.0, d, d), QColor(to_qstring(lamps[i].color)), lit);
    }
    p.setFont(_make_font());
    p.setPen(QColor(to_qstring(text_color)));
    p.drawText(QRectF(0, area, w, c), Qt::AlignCenter, to_qstring(widget_label));
    p.restore();
    // The painter is still in scope, so it is ended by hand before the base class paints on the
    // same widget.
    p.end();
    HMIWidget::paintEvent(event);
}

Json MultiStateLampWidget::to_dict() const {
    Json d = HMIWidget::to_dict();
    Json lamp_list = Json::array();
    Json states = Json::array();
    for (const Lamp& lamp : lamps) {
        lamp_list.push_back(lamp.to_dict());
        const LampCondition first = lamp.conditions.empty() ? LampCondition{} : lamp.conditions.front();
        // This form has room for one condition per lamp, so only the first goes in. The full lists
        // are under "lamps", which from_dict tries first.
        states.push_back(Json{{"trigger", first.trigger}, {"color", lamp.color}, {"blink", first.blink}});
    }
    d["lamps"] = lamp_list;
    d["states"] = states;
    static const std::array<const char*, 3> names{"red", "yellow", "green"};
    for (std::size_t i = 0; i < names.size(); ++i) {
        // Goes by position, not by colour: the top lamp is written under the "red" keys even if it
        // is blue. With fewer than three lamps, the remaining names get grey and a blank
        // condition.
        const Lamp lamp = i < lamps.size() ? lamps[i] : Lamp{"#808080", {}};
        const LampCondition first = lamp.conditions.empty() ? LampCondition{} : lamp.conditions.front();
        const std::string n = names[i];
        d["color_" + n] = lamp.color;
        d["trigger_" + n] = first.trigger;
        d["blink_" + n] = first.blink;
    }
    return d;
}

void MultiStateLampWidget::from_dict(const Json& d) {
    // The base keys are checked ahead of the lamps, so a record that fails in either part throws
    // before anything in the widget changes.
    if (const auto problem = base_record_problem(d)) throw WidgetRecordError(*problem);
    // The whole new list is built before anything is applied, so a bad entry changes nothing.
    std::vector<Lamp> loaded;
    const auto lamps_it = d.find("lamps");
    const auto states_it = d.find("states");
    // A missing or empty list means the next older form is tried, while a value that is not a list
    // is an error.
    const auto usable = [&d](Json::const_iterator it) {
        if (it == d.end()) return false;
        if (!it->is_array()) throw WidgetRecordError(std::string("widget record key \"") + it.key() +
                                                     "\" must be a list of maps, not " + it->type_name());
        return !it->empty();
    };
    if (usable(lamps_it)) {
        for (const Json& e : *lamps_it) loaded.push_back(Lamp::from_dict(e));
    } else if (usable(states_it)) {
        for (const Json& e : *states_it) {
            if (!e.is_object()) not_a_map("state", e);
            // Each state becomes a lamp with a single condition.
            loaded.push_back(Lamp{colour_of(e), {LampCondition{member_or(e, "trigger", ""), member_or(e, "blink", false)}}});
        }
    } else {
        // The oldest form: three fixed lamps, top to bottom red, yellow, green.
        const auto colour = [&d](const char* key, const char* fallback) {
            const auto it = d.find(key);
            if (it == d.end()) return std::string(fallback);
            if (!it->is_string()) throw WidgetRecordError(std::string("widget record key \"") + key + "\" must be text");
            return it->get<std::string>();
        };
        // A record with none of these keys gives red for "2", blinking, yellow for "1" and green
        // for "0". This numbering differs from default_lamps(), where red is "0".
        loaded.push_back(Lamp{colour("color_red", "#ff1744"),
                              {LampCondition{member_or(d, "trigger_red", "2"), member_or(d, "blink_red", true)}}});
        loaded.push_back(Lamp{colour("color_yellow", "#ffea00"),
                              {LampCondition{member_or(d, "trigger_yellow", "1"), member_or(d, "blink_yellow", false)}}});
        loaded.push_back(Lamp{colour("color_green", "#00e676"),
                              {LampCondition{member_or(d, "trigger_green", "0"), member_or(d, "blink_green", false)}}});
    }
    if (loaded.empty()) loaded = default_lamps();
    HMIWidget::from_dict(d);
    lamps = std::move(loaded);
    // Comes last because it reads the new lamps; the value held from before the load is matched
    // against them.
    _sync_blink_timer();
}

}  // namespace velquor
