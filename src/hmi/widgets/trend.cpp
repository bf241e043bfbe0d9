/*
 * Copies stored samples into the curves and paints a window of them that can be moved into the
 * past. In Run mode a timer tick or a value for a curve's tag starts a pull, which loads the
 * chart's store entry unless its sequence number and the store generation match the last load.
 * Mouse and wheel move _pan_samples, the count of samples the view lags behind the newest, which
 * the curve window and time labels are derived from. Each paint clamps that lag again and records
 * the plot width that the next drag needs to turn pixels into samples.
 */
#include "hmi/widgets/trend.h"

#include <algorithm>
#include <cmath>

#include <QFontMetrics>
#include <QMouseEvent>
#include <QPainter>
#include <QPen>
#include <QRectF>
#include <QTimer>
#include <QWheelEvent>

#include "core/py_number.h"
#include "hmi/qt_text.h"
#include "hmi/widgets/display_support.h"
#include "hmi/widgets/record_keys.h"

namespace velquor {

TrendCurve TrendCurve::from_dict(const Json& d) {
    TrendCurve c;
    c.read_dict(d);
    return c;
}

// Starts with one default curve, so set_single_tag has an entry to write to. The timer is only
// connected here; set_edit_mode(false) starts it.
TrendChart::TrendChart(QWidget* parent)
    : HMIWidget(parent), StripChartSettings(POLL_INTERVAL_MS), curves(1) {
    widget_label = "Trend";
    set_font_size(7);
    _logical_font_size = 7.0;
    _refresh_timer = new QTimer(this);
    connect(_refresh_timer, &QTimer::timeout, this, &TrendChart::_pull_curves);
    resize(300, 160);
}

std::string TrendChart::single_tag() const { return curves.empty() ? std::string() : curves.front().tag_name; }

void TrendChart::set_single_tag(const std::string& value) {
    if (!curves.empty()) curves.front().tag_name = value;
}

std::set<std::string> TrendChart::all_tags() const { return series_tags(curves); }

// One match is enough, because a pull refreshes the whole chart; returning there avoids a second
// pull when two curves share a tag.
void TrendChart::receive_tag(const std::string& name, const Json& /*value*/) {
    for (const TrendCurve& c : curves) {
        if (c.tag_name == name) {
            _pull_curves();
            return;
        }
    }
}

void TrendChart::set_value(const Json& /*value*/) {}

void TrendChart::set_edit_mode(bool value) {
    HMIWidget::set_edit_mode(value);
    if (value) {
        _refresh_timer->stop();
        _pan_samples = 0;
    } else {
        // Pulls at once, so the stored history shows without waiting for the first timer tick.
        _pull_curves();
        _refresh_timer->start(REFRESH_MS);
    }
}

long long TrendChart::history_samples() const { return trend_history_samples(x_samples, history_multiplier.value()); }

void TrendChart::set_time_span(double seconds) {
    derive_window(seconds, MAX_SAMPLES);
    _resize_curve_buffers();
}

void TrendChart::set_history_multiplier(double mult) {
    // A factor of 0.5 is stored as 1, so the history covers at least one full window.
    history_multiplier = std::max(1.0, mult);
    _resize_curve_buffers();
}

void TrendChart::_resize_curve_buffers() {
    const long long cap = history_samples();
    for (TrendCurve& c : curves) c.resize_buffer(capacity_of(cap));
    // Bounds the lag by capacity, not by samples held: with room for 600, a window of 200 and a
    // lag of 500, it drops to 400. The next paint applies the tighter limit of _max_pan.
    _pan_samples = std::min(_pan_samples, std::max<long long>(0, cap - x_samples));
}

// The longest curve sets the limit: lengths 500 and 120 with a window of 200 allow a lag of 300.
// The size is made signed before the subtraction, so a history shorter than the window gives 0 and
// not a huge unsigned number.
long long TrendChart::_max_pan() const {
    std::size_t longest = 0;
    for (const TrendCurve& c : curves) longest = std::max(longest, c.data().size());
    return std::max<long long>(0, static_cast<long long>(longest) - x_samples);
}

void TrendChart::_pull_curves() {
    ChartStoreHost* host = find_chart_store_host(this);
    if (!host) return;
    const TrendStore* store = host->trend_store();
    if (!store) return;
    const auto it = store->find(widget_id);
    if (it == store->end()) return;
    const std::uint64_t generation = host->trend_store_generation();
    // Both marks must match to skip the copy, so an equal sequence number in another store
    // generation still loads. An entry without a sequence number counts as 0, which differs from
    // the reset mark -1, so it loads after a reset too.
    if (it->second.seq.value_or(0) == _last_pulled_sig && _last_pulled_generation == generation) return;
    load_curves(it->second);
    // load_curves records only the sequence number, so the generation has to be noted here, once
    // the load is done.
    _last_pulled_generation = generation;
}

void TrendChart::load_curves(const TrendStoreEntry& entry) {
    const std::size_t cap = capacity_of(history_samples());
    for (TrendCurve& c : curves) {
        const SampleRing<double>* source = entry.buffer(c.tag_name);
        // A curve whose tag has no buffer in the entry gets an empty ring, so samples of a tag it
        // had before do not stay on the plot.
        c._data = source ? SampleRing<double>::copy_newest(*source, cap) : SampleRing<double>(cap);
    }
    _last_pulled_sig = entry.seq.value_or(0);
    update();
}

void TrendChart::clear_curves() {
    for (TrendCurve& c : curves) c._data.clear();
    _last_pulled_sig = -1;
    _last_pulled_generation.reset();
    _pan_samples = 0;
    // Without the erase, the marks just reset would make the next pull copy the old samples
    // straight back.
    if (ChartStoreHost* host = find_chart_store_host(this))
        if (TrendStore* store = host->trend_store()) store->erase(widget_id);
    update();
}

TrendCurve& TrendChart::add_curve() {
    TrendCurve c;
    // The colour is chosen while the new curve is not yet in the list, so its default colour plays
    // no part in the choice.
    c.color = _next_curve_color();
    c.resize_buffer(capacity_of(history_samples()));
    curves.push_back(std::move(c));
    return curves.back();
}

// ---- Navigation -------------------------------------------------------------------------------

void TrendChart::mousePressEvent(QMouseEvent* event) {
    if (!edit_mode() && event->button() == Qt::LeftButton) {
        _drag_start_x = event->position().x();
        // Moves are measured from this starting lag, not from the previous move, so rounding
        // errors do not add up during a drag. A set _drag_start_x is also what marks a drag as
        // running.
        _drag_start_pan = _pan_samples;
        event->accept();
        return;
    }
    HMIWidget::mousePressEvent(event);
}

void TrendChart::mouseMoveEvent(QMouseEvent* event) {
    if (!_drag_start_x) {
        HMIWidget::mouseMoveEvent(event);
        return;
    }
    const double dx = event->position().x() - *_drag_start_x;
    // A window of 200 samples on a plot 400 pixels wide gives 0.5 samples per pixel, so dragging
    // 60 pixels to the right goes 30 samples further back. Dragging left returns towards live and
    // stops at 0.
    const double per_pixel = static_cast<double>(x_samples) / std::max(1.0, _last_plot_w);
    const long long delta = round_count(dx * per_pixel);
    _pan_samples = std::max<long long>(0, std::min(_max_pan(), _drag_start_pan + delta));
    update();
    event->accept();
}

void TrendChart::mouseReleaseEvent(QMouseEvent* event) {
    if (!_drag_start_x) {
        HMIWidget::mouseReleaseEvent(event);
        return;
    }
    _drag_start_x.reset();
    event->accept();
}

void TrendChart::mouseDoubleClickEvent(QMouseEvent* event) {
    if (edit_mode()) {
        HMIWidget::mouseDoubleClickEvent(event);
        return;
    }
    // Qt delivers this event in place of the second press, so no new drag begins and the release
    // that follows goes to the base class.
    _pan_samples = 0;
    update();
    event->accept();
}

void TrendChart::wheelEvent(QWheelEvent* event) {
    if (edit_mode()) {
        HMIWidget::wheelEvent(event);
        return;
    }
    // Qt reports 120 units for one notch of a common wheel; finer devices give fractions of a
    // notch.
    const double notches = event->angleDelta().y() / 120.0;
    // One notch moves a twentieth of the window: 10 samples for a window of 200. A window of 15
    // would give 0, so the step is at least 1.
    const long long step = std::max<long long>(1, py_floordiv(static_cast<std::int64_t>(x_samples), std::int64_t{20}));
    const long long moved = round_count(notches * static_cast<double>(step));
    _pan_samples = std::max<long long>(0, std::min(_max_pan(), _pan_samples + moved));
    update();
    event->accept();
}

// ---- Record -----------------------------------------------------------------------------------

Json TrendChart::to_dict() const {
    Json d = HMIWidget::to_dict();
    write_window(d);
    d["history_multiplier"] = history_multiplier.to_json();
    write_axes(d);
    d["y_auto"] = y_auto;
    d["y_label"] = y_label;
    write_look(d);
    write_series(d, curves);
    return d;
}

void TrendChart::from_dict(const Json& d) {
    namespace rk = record_keys;
    // The checks and reads that can reject the record come before HMIWidget::from_dict, the first
    // call that changes the chart. A throwing read placed after it would leave the chart half
    // loaded.
    if (const auto problem = base_record_problem(d)) throw WidgetRecordError(*problem);
    const StripChartSettings settings = StripChartSettings::read(d, POLL_INTERVAL_MS);
    const auto r_y_auto = rk::flag(d, "y_auto");
    const auto r_mult = rk::number(d, "history_multiplier");

    HMIWidget::from_dict(d);
    // Assigning through the base reference replaces the shared strip-chart settings alone and
    // leaves the rest of the widget as it is.
    static_cast<StripChartSettings&>(*this) = settings;
    y_auto = r_y_auto.value_or(false);
    history_multiplier = r_mult.value_or(RecordNumber(2.0));
    curves = read_series<TrendCurve>(d);
    // Needs the new window, multiplier and curve list in place, since the capacity is computed
    // from the first two and applied to the third.
    _resize_curve_buffers();
    // The curves were just replaced, so the marks are reset to let the next pull fill them even if
    // the store entry has not moved on.
    _last_pulled_sig = -1;
    _last_pulled_generation.reset();
    _pan_samples = 0;
    update();
}

// ---- Painting ---------------------------------------------------------------------------------

std::pair<double, double> TrendChart::_y_range() const {
    if (y_auto) {
        // Samples that are not finite give no usable range; they are left out of it.
        bool any = false;
        double lo = 0.0;
        double hi = 0.0;
        // Samples outside the visible window count too, so panning by itself does not change the
        // scale.
        for (const TrendCurve& c : curves) {
            if (!c.visible) continue;
            const SampleRing<double>& data = c.data();
            for (std::size_t i = 0; i < data.size(); ++i) {
                const double v = data[i];
                if (!std::isfinite(v)) continue;
                if (!any) {
                    lo = hi = v;
                    any = true;
                } else {
                    lo = std::min(lo, v);
                    hi = std::max(hi, v);
                }
            }
        }
        if (any) {
            // Samples from 10 to 30 give 9 to 31. A flat line at 5 has no spread to take 5 % of,
            // so it gets 4 to 6.
            double pad = (hi - lo) * 0.05;
            if (pad == 0.0) pad = 1.0;
            return {lo - pad, hi + pad};
        }
    }
    return {y_min.value(), y_max.value()};
}

std::vector<LegendEntry> TrendChart::_legend_entries() const {
    std::vector<LegendEntry> entries;
    for (std::size_t i = 0; i < curves.size(); ++i) {
        const TrendCurve& c = curves[i];
        // The index is the position in curves, not in the legend: with the second of three curves
        // hidden, the entries carry 0 and 2.
        if (c.visible) entries.push_back({i, legend_text(c.label, c.tag_name), QColor(to_qstring(c.color))});
    }
    return entries;
}

double TrendChart::_pan_seconds() const {
    // A lag of 40 samples taken every 250 ms is 10 seconds.
    return static_cast<double>(_pan_samples) * static_cast<double>(sample_interval_ms) / 1000.0;
}

std::vector<std::string> TrendChart::_time_labels() const {
    return time_axis_labels(time_span_sec.value(), _pan_seconds());
}

void TrendChart::paintEvent(QPaintEvent* event) {
    const int w = width();
    const int h = height();
    const int fs = std::max(6, font_size());
    const QFont font = _make_font(fs);
    const QFontMetrics fm(font);
    const int title_h = fs + 6;
    const int y_lbl_w = show_y_labels ? fm.horizontalAdvance(QString::fromUtf8(TICK_MEASURE_TEXT)) + 4 : 4;
    const int y_axis_w = y_label.empty() ? 0 : fm.horizontalAdvance(to_qstring(y_label)) + 4;
    const int ml = y_axis_w + y_lbl_w + 2;
    const int x_lbl_h = show_x_labels ? fs + 4 : 4;
    const int x_axis_h = x_label.empty() ? 0 : fs + 2;
    const int mb = x_lbl_h + x_axis_h + 2;
    const int mr = 8;
    const int pw = std::max(10, w - ml - mr);
    _last_plot_w = pw;
    // The held history can shrink between events, for example when a curve is removed, so the lag
    // is limited again before the seconds, labels and curve window are derived from it.
    _pan_samples = std::max<long long>(0, std::min(_pan_samples, _max_pan()));
    const double pan_sec = _pan_seconds();
    // The order matters from here: the plot width decides how the legend wraps, the rows give the
    // legend height, and that height decides where the plot starts and how tall it is.
    std::vector<std::vector<LegendEntry>> rows;
    if (show_legend) rows = legend_rows(fm, fs, pw, _legend_entries());
    const int legend_h = show_legend ? legend_height(fs, rows.size()) : 0;
    const int mt = title_h + legend_h + 2;
    const int ph = std::max(10, h - mt - mb);
    const auto [y_lo, y_hi] = _y_range();
    // The floor keeps to_py from dividing by zero when both limits are equal.
    const double span = std::max(y_hi - y_lo, 1e-09);
    const QRectF plot(ml, mt, pw, ph);
    // With the plot at 20, 100 pixels high, and a range of 0 to 10, the value 7.5 lands at 45.
    // Results are held 2 pixels inside the plot, so 10 and 15 both land at 22 and a value above
    // the range runs along the edge.
    const auto to_py = [&](double val) {
        const double py = mt + ph * (1.0 - (val - y_lo) / span);
        return std::max<double>(mt + 2, std::min<double>(mt + ph - 2, py));
    };

    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setFont(font);
    const QColor bg(to_qstring(bg_color));
    p.fillRect(QRectF(0, 0, w, h), bg);
    p.fillRect(plot, bg);

    // The positions are collected first because the choice of which labels fit needs all five at
    // once.
    std::vector<double> tick_ys;
    for (int i = 0; i <= 4; ++i) tick_ys.push_back(to_py(y_lo + span * i / 4));
    // A short plot labels fewer ticks rather than stacking their labels.
    const std::vector<bool> labelled = spaced_tick_labels(tick_ys, fm.height());
    for (int i = 0; i <= 4; ++i) {
        const double val = y_lo + span * i / 4;
        const double py = tick_ys[static_cast<std::size_t>(i)];
        if (show_y_grid) draw_grid_line(p, i == 0 || i == 4, ml, py, ml + pw, py);
        if (show_y_labels && labelled[static_cast<std::size_t>(i)]) {
            p.setPen(CHART_TICK_TEXT);
            const QString txt = to_qstring(format_fixed(val, 1));
            const int tw = fm.horizontalAdvance(txt);
            p.drawText(QRectF(ml - tw - 4, py - fs / 2.0 - 1, tw, fs + 2), Qt::AlignRight | Qt::AlignVCenter, txt);
        }
    }
    if (!y_label.empty())
        draw_turned_title(p, to_qstring(y_label), QPointF(fs + 2, mt + ph / 2.0), -90, ph, fs);
    draw_time_axis(p, ml, mt, pw, ph, show_x_grid, show_x_labels ? _time_labels() : std::vector<std::string>{},
                   x_lbl_h, x_label, fs);

    // Clipping starts after the axis labels, which lie outside the plot, and must end before the
    // title and legend are drawn.
    p.setClipRect(plot);
    std::vector<QPointF> pts;
    for (const TrendCurve& c : curves) {
        if (!c.visible || c.data().empty()) continue;
        const long long n_all = static_cast<long long>(c.data().size());
        // With 500 samples, a lag of 50 and a window of 200, samples 250 to 449 are drawn. A curve
        // of 30 samples at that lag ends at 0 and shows nothing.
        const long long end = std::max<long long>(0, n_all - _pan_samples);
        const long long begin = std::max<long long>(0, end - x_samples);
        pts.clear();
        if (begin < end) {
            const long long n = end - begin;
            // n points have n - 1 gaps, so the first sits on the left edge and the last on the
            // right. A single sample would divide by zero; with 1 instead it lands on the left
            // edge.
            const double denom = static_cast<double>(std::max<long long>(n - 1, 1));
            for (long long j = 0; j < n; ++j)
                pts.emplace_back(ml + pw * static_cast<double>(j) / denom,
                                 to_py(c.data()[static_cast<std::size_t>(begin + j)]));
        }
        draw_series_line(p, pts, QColor(to_qstring(c.color)));
    }
    p.setClipping(false);

    // The frame is drawn crisp: an antialiased 1 px line on whole pixels would be a blend of two
    // rows of neither colour.
    const bool panned = _pan_samples > 0;
    // The save and restore bring antialiasing back for the text and legend that follow.
    p.save();
    p.setRenderHint(QPainter::Antialiasing, false);
    p.setPen(panned ? QPen(QColor(0xe0, 0xa0, 0x30), 1.5) : QPen(CHART_EDGE_GRID, 1));
    p.setBrush(Qt::NoBrush);
    p.drawRect(plot);
    p.restore();

    p.setPen(QColor(to_qstring(text_color)));
    p.setFont(_make_font(fs, true));
    draw_chart_title(p, QRectF(ml, 2, pw, title_h - 2), to_qstring(widget_label), QRectF(3, 2, w - 6, title_h - 2));
    if (panned) {
        const QFont pan_font = _make_font(std::max(6, fs - 1));
        p.setFont(pan_font);
        const QString note = to_qstring(format_ago(pan_sec)) + QStringLiteral("  (dbl-click = live)");
        const int tw = QFontMetrics(pan_font).horizontalAdvance(note);
        p.setPen(QColor(0xc0, 0x78, 0x00));
        p.drawText(QRectF(ml + pw - tw - 4, 2, tw, title_h - 2), Qt::AlignRight | Qt::AlignVCenter, note);
    }
    if (show_legend) {
        // The rows were measured with this font, and the title and lag note have changed it since.
        p.setFont(font);
        paint_legend(p, fm, fs, ml, title_h + 2, rows);
    }
    draw_widget_border(p, w, h);
    // Qt allows one active painter per widget, so this one ends before the base class handler
    // runs.
    p.end();
    HMIWidget::paintEvent(event);
}

}  // namespace velquor
