/*
 * Holds the newest value of each axis, copies the pair into a ring buffer on timer ticks, and
 * turns it into pixels only while painting. Stored points stay in tag units, so a changed axis
 * range also moves points already recorded. The timer runs only after set_edit_mode(false), which
 * is also where the sampling interval is read.
 */
#include "hmi/widgets/xy_chart.h"

#include <algorithm>
#include <vector>

#include <QTimer>

#include "hmi/qt_text.h"
#include "hmi/widgets/display_support.h"

namespace velquor {

// The settings base is built before the members, so capacity() already sees the default max_points
// of 200.
XYChartWidget::XYChartWidget(QWidget* parent) : HMIWidget(parent), _points(capacity()) {
    widget_label = "X-Y Chart";
    set_font_size(8);
    _logical_font_size = 8.0;
    _sample_timer = new QTimer(this);
    connect(_sample_timer, &QTimer::timeout, this, &XYChartWidget::_on_sample_tick);
    resize(220, 180);
}

std::set<std::string> XYChartWidget::all_tags() const {
    std::set<std::string> tags;
    for (const std::string* t : {&x_tag_name, &y_tag_name})
        if (!t->empty()) tags.insert(*t);
    return tags;
}

void XYChartWidget::receive_tag(const std::string& name, const Json& value) {
    const std::optional<double> v = value_as_py_float(value);
    if (!v) return;
    if (name == x_tag_name) _last_x = v;
    if (name == y_tag_name) _last_y = v;
}

void XYChartWidget::set_edit_mode(bool value) {
    HMIWidget::set_edit_mode(value);
    if (value)
        _sample_timer->stop();
    else
        _sample_timer->start(sample_timer_interval(sample_interval_ms));
}

void XYChartWidget::_on_sample_tick() {
    // Until both axes have had a value there is no pair, and the tick records nothing.
    if (!_last_x || !_last_y) return;
    _points.append({*_last_x, *_last_y});
    update();
}

void XYChartWidget::clear_points() {
    _points.clear();
    update();
}

void XYChartWidget::set_max_points(long long n) {
    // Clamp first, because capacity() reads max_points: n = 5000 is held to 1000 before the buffer
    // is resized.
    clamp_max_points(n);
    _points.resize(capacity());
}

Json XYChartWidget::to_dict() const {
    Json d = HMIWidget::to_dict();
    write_xy_settings(d, *this);
    return d;
}

void XYChartWidget::from_dict(const Json& d) {
    if (const auto problem = base_record_problem(d)) throw WidgetRecordError(*problem);
    XyChartSettings settings;
    read_xy_settings(d, settings);

    // Both steps that can refuse the record come before this line, so a throw there leaves the
    // widget as it was.
    HMIWidget::from_dict(d);
    static_cast<XyChartSettings&>(*this) = std::move(settings);
    _points = SampleRing<std::pair<double, double>>(capacity());
}

void XYChartWidget::paintEvent(QPaintEvent* event) {
    const int fs = std::max(6, font_size());
    const XyPlot plot(width(), height(), fs, _make_font(fs), _make_font(fs, true), *this);
    std::vector<XyTrace> traces(1);
    traces[0].colour = QColor(to_qstring(point_color));
    traces[0].pts.reserve(_points.size());
    for (std::size_t i = 0; i < _points.size(); ++i)
        traces[0].pts.emplace_back(plot.to_px(_points[i].first), plot.to_py(_points[i].second));
    plot.paint(*this, traces, show_lines, widget_label, text_color);
    // plot.paint() has ended its own painter by now, so the base class can paint on the widget in
    // turn.
    HMIWidget::paintEvent(event);
}

}  // namespace velquor
