/*
 * Runs a strip chart whose data moves in separate steps: an incoming tag value only overwrites
 * that tag's latest value, a timer tick appends the latest values to the visible curves, and
 * painting maps the buffered samples to pixels. Leaving Edit mode starts the timer and entering it
 * stops it. The curves share one time window but pick their value scale by axis name. Buffer
 * capacity follows the window's sample count, so loading a record, changing the time span and
 * adding a curve each size the buffers to match.
 */
#include "hmi/widgets/dual_axis_trend.h"

#include <algorithm>
#include <cmath>

#include <QFontMetrics>
#include <QPainter>
#include <QPen>
#include <QRectF>
#include <QTimer>

#include "hmi/qt_text.h"
#include "hmi/widgets/display_support.h"
#include "hmi/widgets/record_keys.h"

namespace velquor {

Json DualAxisCurve::to_dict() const {
    Json d = ChartCurve::to_dict();
    d["axis"] = axis;
    return d;
}

DualAxisCurve DualAxisCurve::from_dict(const Json& d) {
    // The curve starts on "Left" and only an exact "Right" moves it, so a missing or mistyped axis
    // needs no handling of its own.
    DualAxisCurve c;
    c.read_dict(d);
    if (d.is_object()) {
        const auto it = d.find("axis");
        if (it != d.end() && it->is_string() && *it == "Right") c.axis = "Right";
    }
    return c;
}

// The chart starts with one curve, so single_tag and set_single_tag have a target at once. The
// timer is created here but not started.
DualAxisTrendChart::DualAxisTrendChart(QWidget* parent)
    : HMIWidget(parent), StripChartSettings(POLL_INTERVAL_MS), curves(1) {
    widget_label = "Trend (2 Axis)";
    set_font_size(7);
    _logical_font_size = 7.0;
    _sample_timer = new QTimer(this);
    connect(_sample_timer, &QTimer::timeout, this, &DualAxisTrendChart::_on_sample_tick);
    resize(320, 180);
}

std::string DualAxisTrendChart::single_tag() const {
    return curves.empty() ? std::string() : curves.front().tag_name;
}

void DualAxisTrendChart::set_single_tag(const std::string& value) {
    if (!curves.empty()) curves.front().tag_name = value;
}

std::set<std::string> DualAxisTrendChart::all_tags() const { return series_tags(curves); }

void DualAxisTrendChart::receive_tag(const std::string& name, const Json& value) {
    // A value that gives no number leaves the previous one in place, and the next ticks go on
    // appending that older number.
    if (const std::optional<double> v = value_as_py_float(value)) _last_values[name] = *v;
}

void DualAxisTrendChart::set_value(const Json& value) {
    if (!curves.empty()) receive_tag(curves.front().tag_name, value);
}

int DualAxisTrendChart::_timer_interval() const { return sample_timer_interval(sample_interval_ms); }

void DualAxisTrendChart::set_edit_mode(bool value) {
    HMIWidget::set_edit_mode(value);
    if (value)
        _sample_timer->stop();
    else
        _sample_timer->start(_timer_interval());
}

// Appends one held value per visible curve, even when no new value came since the last tick. A
// hidden curve, or one whose tag has had no numeric value yet, gets no sample, and the chart
// repaints only if some curve grew.
void DualAxisTrendChart::_on_sample_tick() {
    bool changed = false;
    for (DualAxisCurve& c : curves) {
        if (!c.visible || c.tag_name.empty()) continue;
        const auto it = _last_values.find(c.tag_name);
        if (it == _last_values.end()) continue;
        c.append(it->second);
        changed = true;
    }
    if (changed) update();
}

void DualAxisTrendChart::set_time_span(double seconds) {
    // The window is derived first because the buffers are then sized from x_samples.
    derive_window(seconds, MAX_SAMPLES);
    for (DualAxisCurve& c : curves) c.resize_buffer(capacity_of(x_samples));
}

DualAxisCurve& DualAxisTrendChart::add_curve() {
    DualAxisCurve c;
    // The colour is chosen before the curve joins the list, so the choice looks only at the curves
    // already there.
    c.color = _next_curve_color();
    c.resize_buffer(capacity_of(x_samples));
    curves.push_back(std::move(c));
    return curves.back();
}

// ---- Record -----------------------------------------------------------------------------------

Json DualAxisTrendChart::to_dict() const {
    Json d = HMIWidget::to_dict();
    write_window(d);
    write_axes(d);
    d["y_label"] = y_label;
    d["y2_min"] = y2_min.to_json();
    d["y2_max"] = y2_max.to_json();
    d["y2_label"] = y2_label;
    write_look(d);
    write_series(d, curves);
    return d;
}

void DualAxisTrendChart::from_dict(const Json& d) {
    namespace rk = record_keys;
    // A bad base record throws before any member is touched, and the settings and right-axis keys
    // are read into locals before the first assignment.
    if (const auto problem = base_record_problem(d)) throw WidgetRecordError(*problem);
    const StripChartSettings settings = StripChartSettings::read(d, POLL_INTERVAL_MS);
    const auto r_y2_min = rk::number(d, "y2_min");
    const auto r_y2_max = rk::number(d, "y2_max");
    const auto r_y2_label = rk::text(d, "y2_label");

    HMIWidget::from_dict(d);
    // Assigns only the settings part of the object, leaving the widget base and the other chart
    // members alone.
    static_cast<StripChartSettings&>(*this) = settings;
    y2_min = r_y2_min.value_or(RecordNumber(0.0));
    y2_max = r_y2_max.value_or(RecordNumber(100.0));
    y2_label = r_y2_label.value_or("");
    curves = read_series<DualAxisCurve>(d);
    for (DualAxisCurve& c : curves) c.resize_buffer(capacity_of(x_samples));
    update();
}

// ---- Painting ---------------------------------------------------------------------------------

std::pair<double, double> DualAxisTrendChart::_range_for(const std::string& axis) const {
    if (axis == "Right") return {y2_min.value(), y2_max.value()};
    return {y_min.value(), y_max.value()};
}

std::vector<LegendEntry> DualAxisTrendChart::_legend_entries() const {
    std::vector<LegendEntry> entries;
    // Each entry carries the curve's index in the full list, not its place in the legend: with the
    // second of three curves hidden, the entries hold 0 and 2.
    for (std::size_t i = 0; i < curves.size(); ++i) {
        const DualAxisCurve& c = curves[i];
        if (c.visible)
            entries.push_back(
                {i, legend_text(c.label, c.tag_name, c.axis == "Right" ? " (R)" : ""), QColor(to_qstring(c.color))});
    }
    return entries;
}

void DualAxisTrendChart::paintEvent(QPaintEvent* event) {
    const int w = width();
    const int h = height();
    const int fs = std::max(6, font_size());
    const QFont font = _make_font(fs);
    const QFontMetrics fm(font);
    const int title_h = fs + 6;
    const int lbl_w = show_y_labels ? fm.horizontalAdvance(QString::fromUtf8(TICK_MEASURE_TEXT)) + 4 : 4;
    const int y_axis_w = y_label.empty() ? 0 : fm.horizontalAdvance(to_qstring(y_label)) + 4;
    const int ml = y_axis_w + lbl_w + 2;
    const int y2_axis_w = y2_label.empty() ? 0 : fm.horizontalAdvance(to_qstring(y2_label)) + 4;
    const int mr = lbl_w + y2_axis_w + 4;
    const int x_lbl_h = show_x_labels ? fs + 4 : 4;
    const int x_axis_h = x_label.empty() ? 0 : fs + 2;
    const int mb = x_lbl_h + x_axis_h + 2;
    // The floor of 10 pixels keeps the plot width positive when the margins take up the whole
    // widget.
    const int pw = std::max(10, w - ml - mr);
    std::vector<std::vector<LegendEntry>> rows;
    // The legend wraps to the plot width, and its row count then sets the top margin and so the
    // plot height. The width must therefore be settled first.
    if (show_legend) rows = legend_rows(fm, fs, pw, _legend_entries());
    const int legend_h = show_legend ? legend_height(fs, rows.size()) : 0;
    const int mt = title_h + legend_h + 2;
    const int ph = std::max(10, h - mt - mb);
    const auto [y_lo, y_hi] = _range_for("Left");
    // The small floor keeps an empty or inverted range from dividing by zero or turning the scale
    // over.
    const double span = std::max(y_hi - y_lo, 1e-09);
    const auto [y2_lo, y2_hi] = _range_for("Right");
    const double span2 = std::max(y2_hi - y2_lo, 1e-09);
    const QRectF plot(ml, mt, pw, ph);
    // Fraction 0 is the top of the plot and 1 the bottom, held 2 pixels inside the edges: with mt
    // 40 and ph 100, fractions 0, 0.5 and 1 give 42, 90 and 138.
    const auto frac_to_py = [&](double f) {
        const double py = mt + ph * f;
        return std::max<double>(mt + 2, std::min<double>(mt + ph - 2, py));
    };
    // Scales a value on its own axis: 25 on a range of 0 to 100 gives fraction 0.75, three
    // quarters of the way down. Values outside the range are pinned to the nearer edge.
    const auto to_py = [&](double val, const std::string& axis) {
        const bool right = axis == "Right";
        const double lo = right ? y2_lo : y_lo;
        const double sp = right ? span2 : span;
        const double f = 1.0 - (val - lo) / sp;
        return frac_to_py(std::max(0.0, std::min(1.0, f)));
    };

    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setFont(font);
    p.fillRect(QRectF(0, 0, w, h), QColor(to_qstring(bg_color)));

    std::vector<double> tick_ys;
    for (int i = 0; i <= 4; ++i) tick_ys.push_back(frac_to_py(i / 4.0));
    // A short plot labels fewer ticks rather than stacking their labels.
    const std::vector<bool> labelled = spaced_tick_labels(tick_ys, fm.height());
    for (int i = 0; i <= 4; ++i) {
        // Ticks run from the top down, so a range of 0 to 100 is labelled 100, 75, 50, 25, 0. Both
        // axes share these five heights, and one labelling decision covers both sides.
        const double f = i / 4.0;
        const double py = tick_ys[static_cast<std::size_t>(i)];
        if (show_y_grid) draw_grid_line(p, i == 0 || i == 4, ml, py, ml + pw, py);
        if (show_y_labels && labelled[static_cast<std::size_t>(i)]) {
            p.setPen(CHART_TICK_TEXT);
            const QString left = to_qstring(format_fixed(y_hi - span * f, 1));
            const int tw = fm.horizontalAdvance(left);
            p.drawText(QRectF(ml - tw - 4, py - fs / 2.0 - 1, tw, fs + 2), Qt::AlignRight | Qt::AlignVCenter, left);
            const QString right = to_qstring(format_fixed(y2_hi - span2 * f, 1));
            p.drawText(QRectF(ml + pw + 4, py - fs / 2.0 - 1, fm.horizontalAdvance(right) + 4, fs + 2),
                       Qt::AlignLeft | Qt::AlignVCenter, right);
        }
    }
    if (!y_label.empty())
        draw_turned_title(p, to_qstring(y_label), QPointF(fs + 2, mt + ph / 2.0), -90, ph, fs);
    if (!y2_label.empty())
        draw_turned_title(p, to_qstring(y2_label), QPointF(w - fs - 2, mt + ph / 2.0), 90, ph, fs);
    draw_time_axis(p, ml, mt, pw, ph, show_x_grid,
                   show_x_labels ? time_axis_labels(time_span_sec.value()) : std::vector<std::string>{}, x_lbl_h,
                   x_label, fs);

    // Clipping cuts off whatever a curve would draw outside the plot, including samples placed
    // left of it. It is lifted again before the frame, title and legend are drawn.
    p.setClipRect(plot);
    std::vector<QPointF> pts;
    for (const DualAxisCurve& c : curves) {
        if (!c.visible || c.data().empty()) continue;
        const long long n = static_cast<long long>(c.data().size());
        const bool full = n >= x_samples;
        // Until the window is full the samples spread over the whole width: three samples lie at
        // 0, 1/2 and 1. The floor of 1 avoids dividing by zero for a single sample.
        const double denom = static_cast<double>(std::max<long long>((full ? x_samples : n) - 1, 1));
        // Zero or negative: with x_samples 5 and 7 samples held, the offset is -2, so the first
        // two fall left of the plot and the last five fill it.
        const long long offset = full ? x_samples - n : 0;
        pts.clear();
        for (long long i = 0; i < n; ++i)
            pts.emplace_back(ml + pw * static_cast<double>(offset + i) / denom,
                             to_py(c.data()[static_cast<std::size_t>(i)], c.axis));
        draw_series_line(p, pts, QColor(to_qstring(c.color)));
    }
    p.setClipping(false);

    // Crisp, as on the trend chart: an antialiased 1 px line on whole pixels blends two rows.
    p.save();
    p.setRenderHint(QPainter::Antialiasing, false);
    p.setPen(QPen(CHART_EDGE_GRID, 1));
    p.setBrush(Qt::NoBrush);
    p.drawRect(plot);
    p.restore();

    p.setPen(QColor(to_qstring(text_color)));
    p.setFont(_make_font(fs, true));
    draw_chart_title(p, QRectF(ml, 2, pw, title_h - 2), to_qstring(widget_label), QRectF(3, 2, w - 6, title_h - 2));
    if (show_legend) {
        p.setFont(font);
        paint_legend(p, fm, fs, ml, title_h + 2, rows);
    }
    draw_widget_border(p, w, h);
    // Qt allows one active painter on a widget, so this one ends before the base class handles the
    // event.
    p.end();
    HMIWidget::paintEvent(event);
}

}  // namespace velquor
