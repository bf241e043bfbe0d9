#include "hmi/widgets/stored_xy_chart.h"

#include <algorithm>
#include <vector>

#include <QTimer>

#include "hmi/qt_text.h"

namespace velquor {

StoredXYChartWidget::StoredXYChartWidget(QWidget* parent) : HMIWidget(parent), _points(capacity()) {
    widget_label = "Stored X-Y Chart";
    set_font_size(8);
    _logical_font_size = 8.0;
    _refresh_timer = new QTimer(this);
    connect(_refresh_timer, &QTimer::timeout, this, &StoredXYChartWidget::_pull_points);
    resize(220, 180);
}

std::set<std::string> StoredXYChartWidget::all_tags() const {
    std::set<std::string> tags;
    for (const std::string* t : {&x_tag_name, &y_tag_name, &y2_tag_name})
        if (!t->empty()) tags.insert(*t);
    return tags;
}

void StoredXYChartWidget::receive_tag(const std::string& name, const Json& /*value*/) {
    if (name == x_tag_name || name == y_tag_name || name == y2_tag_name) _pull_points();
}

void StoredXYChartWidget::set_edit_mode(bool value) {
    HMIWidget::set_edit_mode(value);
    if (value) {
        _refresh_timer->stop();
    } else {
        _pull_points();
        _refresh_timer->start(_REFRESH_MS);
    }
}

void StoredXYChartWidget::_pull_points() {
    ChartStoreHost* host = find_chart_store_host(this);
    if (!host) return;
    XyChartStore* store = host->xy_chart_store();
    if (!store) return;
    const auto it = store->find(widget_id);
    static const XyChartEntry no_entry;
    const XyChartEntry& entry = it == store->end() ? no_entry : it->second;
    // A full entry keeps its length while it takes new points, and a new store may reach the old
    // one's length; the append count and the generation tell both apart.
    const PullMark mark{host->xy_chart_store_generation(), entry.appended(), entry.size()};
    if (_last_pulled_len >= 0 && _last_pulled_mark == mark) return;
    load_points(entry);
    _last_pulled_mark = mark;
}

void StoredXYChartWidget::load_points(const XyChartEntry& points) {
    _points = XyChartEntry::copy_newest(points, capacity());
    _last_pulled_len = static_cast<long long>(_points.size());
    // A load from elsewhere (the report generator) leaves the next pull to compare afresh.
    _last_pulled_mark.reset();
    update();
}

void StoredXYChartWidget::clear_points() {
    _points.clear();
    _last_pulled_len = 0;
    _last_pulled_mark.reset();
    if (ChartStoreHost* host = find_chart_store_host(this)) {
        if (XyChartStore* store = host->xy_chart_store()) {
            const auto it = store->find(widget_id);
            std::uint64_t appended = 0;
            if (it != store->end()) {
                it->second.clear();
                appended = it->second.appended();
            }
            _last_pulled_mark = PullMark{host->xy_chart_store_generation(), appended, 0};
        }
    }
    update();
}

void StoredXYChartWidget::set_max_points(long long n) {
    clamp_max_points(n);
    _points.resize(capacity());
}

Json StoredXYChartWidget::to_dict() const {
    Json d = HMIWidget::to_dict();
    write_xy_settings(d, *this, this);
    return d;
}

void StoredXYChartWidget::from_dict(const Json& d) {
    if (const auto problem = base_record_problem(d)) throw WidgetRecordError(*problem);
    XyChartSettings settings;
    XySecondSeries second;
    read_xy_settings(d, settings, &second);

    HMIWidget::from_dict(d);
    static_cast<XyChartSettings&>(*this) = std::move(settings);
    static_cast<XySecondSeries&>(*this) = std::move(second);
    _points = XyChartEntry(capacity());
    _last_pulled_len = -1;
    _last_pulled_mark.reset();
}

void StoredXYChartWidget::paintEvent(QPaintEvent* event) {
    const int fs = std::max(6, font_size());
    const XyPlot plot(width(), height(), fs, _make_font(fs), _make_font(fs, true), *this, this);
    std::vector<XyTrace> traces(1);
    traces[0].colour = QColor(to_qstring(point_color));
    traces[0].pts.reserve(_points.size());
    for (std::size_t i = 0; i < _points.size(); ++i)
        traces[0].pts.emplace_back(plot.to_px(_points[i].x), plot.to_py(_points[i].y1));
    if (plot.dual()) {
        XyTrace& second = traces.emplace_back();
        second.colour = QColor(to_qstring(point_color2));
        second.pts.reserve(_points.size());
        for (std::size_t i = 0; i < _points.size(); ++i)
            if (const XyPoint& pt = _points[i]; pt.y2) second.pts.emplace_back(plot.to_px(pt.x), plot.to_py2(*pt.y2));
    }
    plot.paint(*this, traces, show_lines, widget_label, text_color);
    HMIWidget::paintEvent(event);
}

}  // namespace velquor
