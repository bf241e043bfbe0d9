/*
 * Draws a weighing platform with a load bar and a readout, and keeps the overload state that makes
 * them blink. set_value reduces the tag's value to a number, a has-number flag and an overload
 * flag; paintEvent reads these and changes none of them. Both set_value and set_edit_mode end in
 * _sync_blink_timer, the one place that starts or stops the timer, and each tick flips _blink_on
 * and repaints. The record's keys stay as JSON and get their defaults when they are read for
 * painting or for the overload rule.
 */
#include "hmi/widgets/scale_widget.h"

#include <algorithm>

#include <QFontMetricsF>
#include <QLinearGradient>
#include <QPainter>
#include <QTimer>

#include "core/py_number.h"
#include "hmi/qt_text.h"
#include "hmi/widgets/display_support.h"
#include "hmi/widgets/equipment_support.h"
#include "hmi/widgets/stored_values.h"

namespace velquor {

namespace {
// The header repeats these three colours as initial member values, so a change here needs the same
// change there.
constexpr const char* kPlatform = "#5c6b7a";
constexpr const char* kLoad = "#22a855";
constexpr const char* kOverload = "#c53030";
// The shrinking loop in paintEvent stops at this size, even for a reading that is still too wide.
constexpr int kSmallestReadout = 6;
}  // namespace

ScaleWidget::ScaleWidget(QWidget* parent) : HMIWidget(parent) {
    widget_label = "Scale";
    // _sync_blink_timer uses this pointer unchecked, so the timer has to exist before the first
    // value or mode change arrives.
    _blink_timer = make_animation_timer(this, 500);
    connect(_blink_timer, &QTimer::timeout, this, &ScaleWidget::_on_blink_tick);
    resize(140, 120);
    _show_through_container_sheets();
}

void ScaleWidget::set_edit_mode(bool value) {
    // The base call comes first because _sync_blink_timer reads edit_mode().
    HMIWidget::set_edit_mode(value);
    _sync_blink_timer();
    update();
}

double ScaleWidget::_capacity() const { return stored_number(capacity, 100.0); }

void ScaleWidget::set_value(const Json& value) {
    const std::optional<double> v = value_as_number(value);
    _has_value = v.has_value();
    // A value that is no number counts as 0, which empties the bar and ends an overload;
    // _has_value keeps that 0 out of the readout.
    _value = v ? *v : 0.0;
    const double cap = _capacity();
    // Reaching the capacity is already an overload: with 100, a value of 100 counts and 99.9 does
    // not. A capacity of 0 or less never overloads.
    _overloaded = _value >= cap && cap > 0;
    _sync_blink_timer();
    update();
}

void ScaleWidget::_sync_blink_timer() {
    const bool should_run = _overloaded && !edit_mode();
    // Without this return every new value during an overload would set _blink_on again and disturb
    // the blink.
    if (should_run == _blink_timer->isActive()) return;
    // Every start and stop leaves the overload look shown.
    _blink_on = true;
    run_timer_while(*_blink_timer, should_run);
}

void ScaleWidget::_on_blink_tick() {
    _blink_on = !_blink_on;
    update();
}

Json ScaleWidget::to_dict() const {
    Json d = HMIWidget::to_dict();
    d["units"] = units;
    d["decimals"] = decimals;
    d["capacity"] = capacity;
    d["color_platform"] = color_platform;
    d["color_load"] = color_load;
    d["color_overload"] = color_overload;
    return d;
}

void ScaleWidget::from_dict(const Json& d) {
    HMIWidget::from_dict(d);
    units = stored_key(d, "units", "kg");
    decimals = stored_key(d, "decimals", 1);
    capacity = stored_key(d, "capacity", 100.0);
    color_platform = stored_key(d, "color_platform", kPlatform);
    color_load = stored_key(d, "color_load", kLoad);
    color_overload = stored_key(d, "color_overload", kOverload);
}

double ScaleWidget::_ratio() const {
    const double cap = _capacity();
    // Written as a negation so that a NaN capacity gives 0 too, besides zero and negative ones.
    // With a capacity of 100, a value of 150 gives 1 and -20 gives 0.
    if (!(cap > 0)) return 0.0;
    return std::max(std::min(_value / cap, 1.0), 0.0);
}

std::string ScaleWidget::_value_text() const {
    if (!_has_value) return NO_VALUE_TEXT;
    return format_fixed(_value, stored_decimals(decimals, 1)) + " " + stored_string(units, "kg");
}

void ScaleWidget::paintEvent(QPaintEvent* event) {
    {
        // The painter lives in its own block so that it has ended before HMIWidget::paintEvent
        // runs; Qt allows one active painter on a widget at a time.
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        p.save();
        _apply_rotation(p);
        const double w = width();
        const double h = height();
        const double label_h = caption_strip_height(font_size());
        const double plat_h = h * 0.22;
        // The 8% left under the platform is exactly the height of the feet: at a height of 120 the
        // platform spans 84 to 110.4 and the feet reach 120.
        const double plat_top = h - plat_h - h * 0.08;
        const QRectF plat_rect(w * 0.06, plat_top, w * 0.88, plat_h);
        const double foot_w = w * 0.08;
        const double foot_h = h * 0.08;
        const QColor pc = stored_color(color_platform, kPlatform);
        const bool overload_look = _overloaded && _blink_on;

        p.setPen(QPen(pc.darker(160), 1.5));
        p.setBrush(QBrush(pc.darker(120)));
        p.drawRect(QRectF(plat_rect.left() + plat_rect.width() * 0.12, plat_rect.bottom(), foot_w, foot_h));
        p.drawRect(QRectF(plat_rect.right() - plat_rect.width() * 0.12 - foot_w, plat_rect.bottom(), foot_w, foot_h));

        QLinearGradient grad(0, plat_rect.top(), 0, plat_rect.bottom());
        grad.setColorAt(0.0, pc.lighter(130));
        grad.setColorAt(1.0, pc.darker(110));
        p.setPen(QPen(pc.darker(160), 2));
        p.setBrush(QBrush(grad));
        p.drawRoundedRect(plat_rect, 4, 4);

        const QRectF bar_rect(plat_rect.left() + 4, plat_rect.bottom() - plat_rect.height() * 0.3,
                              plat_rect.width() - 8, plat_rect.height() * 0.22);
        p.setPen(Qt::NoPen);
        p.setBrush(QBrush(pc.darker(140)));
        p.drawRoundedRect(bar_rect, 2, 2);

        const double ratio = _ratio();
        // In the dark half of the blink an overloaded bar is left out and its track stays empty; a
        // normal load is drawn whatever the blink phase.
        if (ratio > 0 && (_blink_on || !_overloaded)) {
            const QColor fill = _overloaded ? stored_color(color_overload, kOverload) : stored_color(color_load, kLoad);
            p.setBrush(QBrush(fill));
            p.drawRoundedRect(QRectF(bar_rect.left(), bar_rect.top(), bar_rect.width() * ratio, bar_rect.height()), 2,
                              2);
        }

        // The 16% is the 8% under the platform plus an equal gap between readout and platform.
        const double readout_h = h - label_h - plat_rect.height() - h * 0.16;
        const QRectF readout_rect(w * 0.1, label_h, w * 0.8, std::max(20.0, readout_h));
        p.setPen(QPen(QColor(0x3a, 0x46, 0x58), 1.5));
        p.setBrush(overload_look ? QBrush(stored_color(color_overload, kOverload)) : QBrush(QColor(0x1a, 0x22, 0x30)));
        p.drawRoundedRect(readout_rect, 4, 4);

        // The height sets the size; a reading too wide for the box at that size is drawn smaller
        // rather than cut at both ends.
        const QString reading = to_qstring(_value_text());
        // A box 50 high starts at size 21. The measuring font is built with the same arguments as
        // the drawing font, or the fit would not hold.
        int font = static_cast<int>(std::max(10.0, py_round(readout_rect.height() * 0.42)));
        while (font > kSmallestReadout &&
               QFontMetricsF(_make_font(font, true)).horizontalAdvance(reading) > readout_rect.width() - 6)
            --font;
        p.setFont(_make_font(font, true));
        p.setPen(overload_look ? QColor(0xff, 0xff, 0xff) : QColor(0x3c, 0xe0, 0x6a));
        p.drawText(readout_rect, Qt::AlignCenter, reading);

        draw_caption(p, _make_font(), text_color, widget_label, QRectF(0, 0, w, label_h));
        p.restore();
    }
    HMIWidget::paintEvent(event);
}

}  // namespace velquor
