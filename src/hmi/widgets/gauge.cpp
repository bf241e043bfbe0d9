#include "hmi/widgets/gauge.h"

#include <algorithm>
#include <cmath>
#include <numbers>
#include <utility>
#include <vector>

#include <QFontMetricsF>
#include <QPainter>
#include <QRegion>
#include <QPen>
#include <QRectF>

#include "core/py_number.h"
#include "hmi/qt_text.h"
#include "hmi/widgets/display_support.h"
#include "hmi/widgets/record_keys.h"

namespace velquor {
namespace {

Json default_zones() {
    return Json::array({Json{{"value", "60"}, {"color", "#00e676"}}, Json{{"value", "85"}, {"color", "#ffea00"}},
                        Json{{"value", "100"}, {"color", "#ff1744"}}});
}

// Python's round() to an int, for layout sizes (finite, small values only).
int nearest(double x) { return static_cast<int>(py_round(x)); }

}  // namespace

Gauge::Gauge(QWidget* parent) : HMIWidget(parent), color_map(default_zones()) {
    widget_label = "Gauge";
    set_font_size(9);
    _logical_font_size = 9.0;
    resize(160, 110);
}

void Gauge::set_value(const Json& value) {
    const std::optional<double> v = value_as_number(value);
    _has_value = v.has_value();
    if (!v) {
        _value = 0.0;
        update();
        return;
    }
    const double lo = std::min<double>(tag_min, tag_max);
    const double hi = std::max<double>(tag_min, tag_max);
    // Comparisons as written so that NaN ends at the top of the range.
    const double x = *v < hi ? *v : hi;
    _value = x > lo ? x : lo;
    update();
}

double Gauge::_ratio() const {
    const double span = tag_max - tag_min;
    double ratio = span == 0.0 ? 0.0 : (_value - tag_min) / span;
    ratio = std::min(ratio, 1.0);
    ratio = std::max(ratio, 0.0);
    // A NaN range end leaves no position; the needle rests at the start.
    return std::isnan(ratio) ? 0.0 : ratio;
}

QColor Gauge::_arc_color(double ratio) const {
    const double pct = ratio * 100.0;
    std::vector<std::pair<double, std::string>> zones;
    if (color_map.is_array()) {
        for (const Json& entry : color_map) {
            if (!entry.is_object()) continue;
            const auto v = entry.find("value");
            const std::optional<double> bound = v == entry.end() ? std::optional<double>(100.0) : value_as_number(*v);
            if (!bound) continue;
            const auto c = entry.find("color");
            zones.emplace_back(*bound, c != entry.end() && c->is_string() ? c->get<std::string>() : "#00e676");
        }
    }
    if (zones.empty()) return QColor(QStringLiteral("#00e676"));
    std::stable_sort(zones.begin(), zones.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    for (const auto& [bound, colour] : zones)
        if (bound >= pct) return QColor(to_qstring(colour));
    return QColor(to_qstring(zones.back().second));
}

std::string Gauge::_reading_text() const { return _has_value ? format_fixed(_value, 1) : std::string(NO_VALUE_TEXT); }
std::string Gauge::_min_text() const { return truncated_integer_text(tag_min); }
std::string Gauge::_max_text() const { return truncated_integer_text(tag_max); }

void Gauge::paintEvent(QPaintEvent* event) {
    const double W = width();
    const double H = height();
    const int F = font_size();
    const int B = std::max(7, F);
    // The label strip holds the label's line whole, however large its font has grown.
    const double S = std::max<double>(B + 6, QFontMetricsF(_make_font(B)).height());
    // The whole dial inside the box: the arc's top (half its 10 px pen above the radius) under
    // the label strip, its two ends (half the radius below the pivot) and the units line under
    // the pivot above the bottom edge.
    const double pen = 5.0;
    const double U = QFontMetricsF(_make_font(B)).height();
    const double below_pivot = 6 + U;
    const double room = H - 1 - S - pen;
    const double by_height = std::min((room - pen) * 2.0 / 3.0, room - below_pivot);
    // A widget narrower than 24 px would give a negative radius; nothing is drawn inside out.
    const double R = std::max(0.0, std::min((W - 24) / 2.0, by_height));
    const double cx = W / 2.0;
    const double under = std::max(R / 2.0 + pen, below_pivot);
    const double cy = S + pen + R + std::max(0.0, room - R - under) / 2.0;
    const QRectF dial(cx - R, cy - R, 2 * R, 2 * R);
    const double L = 0.75 * R;
    const int V = std::max(8, std::min(nearest(2.0 * F), nearest(0.22 * R)));
    const int M = std::max(6, nearest(0.75 * F));

    const double ratio = _ratio();
    const double theta = (210.0 - 240.0 * ratio) * std::numbers::pi / 180.0;
    const int sweep = static_cast<int>(std::trunc(-240.0 * ratio)) * 16;
    const QColor text(to_qstring(text_color));

    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(QPen(QColor(QStringLiteral("#dce8f0")), 10, Qt::SolidLine, Qt::RoundCap));
    p.drawArc(dial, 3360, -3840);
    p.setPen(QPen(_arc_color(ratio), 8, Qt::SolidLine, Qt::RoundCap));
    p.drawArc(dial, 3360, sweep);
    // The reading takes the width inside the arc at its height (at least 80 px), and a reading
    // still too wide for it is drawn smaller rather than cut at both ends.
    const QString reading = to_qstring(_reading_text());
    const double reading_w = std::max(80.0, 1.6 * R);
    int reading_size = V;
    while (reading_size > 6 && QFontMetricsF(_make_font(reading_size, true)).horizontalAdvance(reading) > reading_w)
        --reading_size;
    // Each text in a box as tall as its font's line, centred where the layout puts it.
    const double reading_h = std::max<double>(V + 6, QFontMetricsF(_make_font(reading_size, true)).height());
    const double reading_mid = cy - R / 2.0 + (V + 6) / 2.0;
    const QFontMetricsF reading_fm(_make_font(reading_size, true));
    const double reading_adv = reading_fm.horizontalAdvance(reading);
    const QRectF reading_glyphs(cx - reading_adv / 2.0 - 3, reading_mid - reading_fm.height() / 2.0, reading_adv + 6,
                                reading_fm.height());

    // The needle passes behind the reading: it is left out where the figures stand, so a needle
    // pointing up does not run through them.
    const QPen needle(QColor(QStringLiteral("#333344")), 2);
    p.setPen(needle);
    p.setClipRegion(QRegion(rect()).subtracted(QRegion(reading_glyphs.toAlignedRect())));
    p.drawLine(QPointF(cx, cy), QPointF(cx + L * std::cos(theta), cy - L * std::sin(theta)));
    p.setClipping(false);
    p.setBrush(QColor(QStringLiteral("#333344")));
    p.drawEllipse(QPointF(cx, cy), 4.0, 4.0);
    p.setBrush(Qt::NoBrush);

    p.setFont(_make_font(reading_size, true));
    p.setPen(text);
    p.drawText(QRectF(cx - reading_w / 2.0, reading_mid - reading_h / 2.0, reading_w, reading_h), Qt::AlignCenter,
               reading);
    p.setFont(_make_font(B));
    p.drawText(QRectF(0, 2, W, S), Qt::AlignCenter, to_qstring(widget_label));
    p.drawText(QRectF(0, cy + 6, W, U), Qt::AlignCenter, to_qstring(units));
    // The range's ends beside the pivot; on a dial too narrow for them beside the reading, an
    // end that would run into the reading (or the other end) is left out.
    const QFont end_font = _make_font(M);
    const QFontMetricsF end_fm(end_font);
    const QString lo = to_qstring(_min_text()), hi = to_qstring(_max_text());
    const QRectF lo_glyphs(8, cy - 12, end_fm.horizontalAdvance(lo), end_fm.height());
    const QRectF hi_glyphs(W - 8 - end_fm.horizontalAdvance(hi), cy - 12, end_fm.horizontalAdvance(hi), end_fm.height());
    const bool lo_shown = !lo_glyphs.intersects(reading_glyphs);
    const bool hi_shown = !hi_glyphs.intersects(reading_glyphs) && !(lo_shown && hi_glyphs.intersects(lo_glyphs.adjusted(-3, 0, 3, 0)));
    p.setFont(end_font);
    p.setPen(QColor(QStringLiteral("#8899bb")));
    const double end_w = std::max({32.0, lo_glyphs.width(), hi_glyphs.width()});
    const double end_h = std::max(14.0, end_fm.height());
    if (lo_shown) p.drawText(QRectF(8, cy - 12, end_w, end_h), Qt::AlignLeft, lo);
    if (hi_shown) p.drawText(QRectF(W - 8 - end_w, cy - 12, end_w, end_h), Qt::AlignRight, hi);
    p.end();
    HMIWidget::paintEvent(event);
}

Json Gauge::to_dict() const {
    Json d = HMIWidget::to_dict();
    d["units"] = units;
    d["color_map"] = color_map;
    return d;
}

void Gauge::from_dict(const Json& d) {
    namespace rk = record_keys;
    if (const auto problem = base_record_problem(d)) throw WidgetRecordError(*problem);
    const auto r_units = rk::text(d, "units");
    const auto r_zones = rk::list_of_maps(d, "color_map");
    HMIWidget::from_dict(d);
    units = r_units.value_or("");
    if (r_zones) color_map = *r_zones;
    update();
}

}  // namespace velquor
