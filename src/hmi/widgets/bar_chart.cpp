#include "hmi/widgets/bar_chart.h"

#include <algorithm>

#include <QFontMetrics>
#include <QPainter>
#include <QPen>
#include <QRectF>

#include "hmi/qt_text.h"
#include "hmi/widgets/display_support.h"
#include "hmi/widgets/record_keys.h"

namespace velquor {

namespace {

const QColor CHART_BACKGROUND{0xf8, 0xfa, 0xff};
const QColor VALUE_TEXT{0x1e, 0x2d, 0x4a};

// The caption of a bar: its label, else its tag, else an em dash.
QString bar_caption(const BarItem& b) { return legend_text(b.label, b.tag_name); }

}  // namespace

Json BarItem::to_dict() const {
    Json d = Json::object();
    write_keys(d);
    return d;
}

BarItem BarItem::from_dict(const Json& d) {
    BarItem b;
    b.read_keys(d);
    return b;
}

BarChartWidget::BarChartWidget(QWidget* parent) : HMIWidget(parent), bars(1) {
    widget_label = "Bar Chart";
    set_font_size(8);
    _logical_font_size = 8.0;
    resize(220, 160);
}

std::string BarChartWidget::single_tag() const { return bars.empty() ? std::string() : bars.front().tag_name; }

void BarChartWidget::set_single_tag(const std::string& value) {
    if (!bars.empty()) bars.front().tag_name = value;
}

void BarChartWidget::receive_tag(const std::string& name, const Json& value) {
    bool changed = false;
    std::optional<double> v;
    bool converted = false;
    for (BarItem& b : bars) {
        if (b.tag_name != name) continue;
        if (!converted) {
            v = value_as_py_float(value);
            converted = true;
        }
        b._has_value = v.has_value();
        b._value = v ? *v : 0.0;
        changed = true;
    }
    if (changed) update();
}

void BarChartWidget::set_value(const Json& value) {
    if (bars.empty()) return;
    const std::optional<double> v = value_as_py_float(value);
    bars.front()._has_value = v.has_value();
    bars.front()._value = v ? *v : 0.0;
    update();
}

BarItem& BarChartWidget::add_bar() {
    BarItem b;
    b.color = _next_bar_color();
    bars.push_back(std::move(b));
    return bars.back();
}

Json BarChartWidget::to_dict() const {
    Json d = HMIWidget::to_dict();
    d["orientation"] = orientation;
    d["value_min"] = value_min.to_json();
    d["value_max"] = value_max.to_json();
    d["show_grid"] = show_grid;
    d["show_values"] = show_values;
    write_series(d, bars, "bars");
    return d;
}

void BarChartWidget::from_dict(const Json& d) {
    namespace rk = record_keys;
    if (const auto problem = base_record_problem(d)) throw WidgetRecordError(*problem);
    const auto r_orientation = rk::text(d, "orientation");
    const auto r_min = rk::number(d, "value_min");
    const auto r_max = rk::number(d, "value_max");
    const auto r_grid = rk::flag(d, "show_grid");
    const auto r_values = rk::flag(d, "show_values");
    const auto list = d.find("bars");
    if (list != d.end() && !list->is_array()) rk::wrong_kind("bars", "a list", *list);

    HMIWidget::from_dict(d);
    orientation = r_orientation.value_or("Vertical");
    value_min = r_min.value_or(RecordNumber(0.0));
    value_max = r_max.value_or(RecordNumber(100.0));
    show_grid = r_grid.value_or(true);
    show_values = r_values.value_or(true);
    bars = read_series<BarItem>(d, "bars");
}

// ---- Painting ---------------------------------------------------------------------------------

double bar_ratio(double value, double lo, double span) {
    // min first, then max, each keeping its limit unless the value passes it: a value that is
    // not a number gives 1, so the bar is full.
    return std::max(0.0, std::min(1.0, (value - lo) / span));
}

void BarChartWidget::paintEvent(QPaintEvent* event) {
    const int w = width();
    const int h = height();
    const int fs = std::max(6, font_size());
    const QFont font = _make_font(fs);
    const QFontMetrics fm(font);
    const int title_h = fs + 6;
    const bool vertical = orientation == BAR_ORIENTATIONS[0];
    const double lo = value_min;
    const double span = axis_span(value_min, value_max);
    const int max_text_w = fm.horizontalAdvance(to_qstring(format_fixed(value_max, 0)));

    const int lbl_h = fs + 4;
    double ml;
    int mb;
    int mr = 8;
    if (vertical) {
        ml = max_text_w + 6;
        mb = lbl_h + (show_values ? fs + 3 : 0) + 4;
    } else {
        int widest = bars.empty() ? 40 : 0;
        for (const BarItem& b : bars) widest = std::max(widest, fm.horizontalAdvance(bar_caption(b)));
        ml = std::min(static_cast<double>(widest + 6), w * 0.4);
        mb = fs + 6;
        if (show_values) mr += max_text_w + 6;
    }
    const int mt = title_h;
    const double pw = std::max(10.0, w - ml - mr);
    const double ph = std::max(10, h - mt - mb);
    const QRectF plot(ml, mt, pw, ph);

    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setFont(font);
    p.fillRect(rect(), CHART_BACKGROUND);
    p.fillRect(plot, Qt::white);

    std::vector<double> tick_ys;
    for (int i = 0; i <= 4; ++i) tick_ys.push_back(mt + ph * (1 - i / 4.0));
    // A short plot labels fewer ticks rather than stacking their labels.
    const std::vector<bool> labelled = spaced_tick_labels(tick_ys, fm.height());
    for (int i = 0; i <= 4; ++i) {
        const bool edge = i == 0 || i == 4;
        if (vertical) {
            const double py = tick_ys[static_cast<std::size_t>(i)];
            if (show_grid) draw_grid_line(p, edge, ml, py, ml + pw, py);
            if (!labelled[static_cast<std::size_t>(i)]) continue;
            p.setPen(CHART_TICK_TEXT);
            const QString txt = to_qstring(format_fixed(grid_value(lo, span, i), 0));
            const int tw = fm.horizontalAdvance(txt);
            // As tall as the font's line, centred on the grid line: a shorter box cuts the glyphs.
            p.drawText(QRectF(ml - tw - 4, py - fm.height() / 2.0, tw, fm.height()), Qt::AlignRight | Qt::AlignVCenter,
                       txt);
        } else {
            const double px = ml + pw * i / 4;
            if (show_grid) draw_grid_line(p, edge, px, mt, px, mt + ph);
        }
    }

    const double n = static_cast<double>(std::max<std::size_t>(1, bars.size()));
    for (std::size_t i = 0; i < bars.size(); ++i) {
        const BarItem& b = bars[i];
        const QColor colour(to_qstring(b.color));
        const double ratio = bar_ratio(b._value, lo, span);
        const QString value_text =
            b._has_value ? to_qstring(format_fixed(b._value, 1)) : QString::fromLatin1(NO_VALUE_TEXT);
        p.setBrush(colour);
        p.setPen(QPen(colour.darker(130), 1));
        if (vertical) {
            const double slot_w = pw / n;
            const double bar_w = slot_w * 0.7;
            const double bx = ml + slot_w * static_cast<double>(i) + (slot_w - bar_w) / 2;
            const double bar_h = ph * ratio;
            const double by = mt + ph - bar_h;
            p.drawRect(QRectF(bx, by, bar_w, bar_h));
            if (show_values) {
                p.setPen(VALUE_TEXT);
                const double mid = by - fs / 2.0 - 2;
                p.drawText(QRectF(bx, mid - fm.height() / 2.0, bar_w, fm.height()), Qt::AlignCenter, value_text);
            }
            p.setPen(colour);
            p.drawText(QRectF(bx - 4, mt + ph + 2, bar_w + 8, lbl_h), Qt::AlignCenter, bar_caption(b));
        } else {
            const double slot_h = ph / n;
            const double bar_h = slot_h * 0.7;
            const double by = mt + slot_h * static_cast<double>(i) + (slot_h - bar_h) / 2;
            const double bar_w = pw * ratio;
            p.drawRect(QRectF(ml, by, bar_w, bar_h));
            p.setPen(colour);
            p.drawText(QRectF(4, by, ml - 8, bar_h), Qt::AlignRight | Qt::AlignVCenter, bar_caption(b));
            if (show_values) {
                p.setPen(VALUE_TEXT);
                p.drawText(QRectF(ml + bar_w + 4, by, mr, bar_h), Qt::AlignLeft | Qt::AlignVCenter, value_text);
            }
        }
    }
    p.setBrush(Qt::NoBrush);

    // Crisp, as on the other charts: an antialiased 1 px line on whole pixels blends two rows.
    p.save();
    p.setRenderHint(QPainter::Antialiasing, false);
    p.setPen(QPen(CHART_EDGE_GRID, 1));
    p.drawRect(plot);
    p.restore();

    p.setPen(QColor(to_qstring(text_color)));
    p.setFont(_make_font(fs, true));
    draw_chart_title(p, QRectF(3, 2, w - 6, title_h - 2), to_qstring(widget_label));
    draw_widget_border(p, w, h);
    p.end();
    HMIWidget::paintEvent(event);
}

}  // namespace velquor
