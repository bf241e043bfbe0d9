#pragma once
// DualAxisTrendChart: a scrolling strip chart with a Left and a Right value axis, each curve
// scaled against the one it names. It samples for itself: it keeps the latest value of each of
// its tags and, in Run mode, appends it to every curve once per sample interval (sample and
// hold). Its samples live only in the widget.
#include <array>
#include <map>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "core/json.h"
#include "hmi/widgets/base.h"
#include "hmi/widgets/chart_common.h"

class QTimer;

namespace velquor {

class DualAxisCurve : public ChartCurve {
public:
    static constexpr std::size_t MAX_SAMPLES = 1000;
    DualAxisCurve() : ChartCurve(MAX_SAMPLES) {}

    // "Left" or "Right".
    std::string axis = "Left";

    Json to_dict() const;
    // An axis other than exactly "Left" or "Right" loads as "Left".
    static DualAxisCurve from_dict(const Json& d);
};

class DualAxisTrendChart : public HMIWidget, public StripChartSettings {
    Q_OBJECT

public:
    static constexpr int MAX_SAMPLES = 1000;
    static constexpr int POLL_INTERVAL_MS = 500;
    static constexpr std::array<const char*, 2> AXIS_SIDES{"Left", "Right"};
    static constexpr const std::array<const char*, 8>& CURVE_PALETTE = SERIES_PALETTE;

    explicit DualAxisTrendChart(QWidget* parent = nullptr);

    std::string single_tag() const override;
    void set_single_tag(const std::string& value) override;
    std::set<std::string> all_tags() const override;
    // Keeps the value as the tag's latest; one that does not read as a number is ignored.
    void receive_tag(const std::string& name, const Json& value) override;
    void set_value(const Json& value) override;
    void set_edit_mode(bool value) override;
    void _update_fonts() override { update(); }

    Json to_dict() const override;
    // Throws WidgetRecordError when the record cannot be read; the chart is then unchanged.
    void from_dict(const Json& d) override;

    void _on_sample_tick();
    void set_time_span(double seconds);
    // The sampling timer's interval: at least 50 ms.
    int _timer_interval() const;

    std::string _next_curve_color() const { return next_color_for(curves); }
    // The reference is valid until the curve list changes.
    DualAxisCurve& add_curve();
    void remove_curve(long long index) { remove_series(curves, index); }

    // The fixed range of an axis: y2_min..y2_max for "Right", else y_min..y_max.
    std::pair<double, double> _range_for(const std::string& axis) const;
    static std::string _format_ago(double seconds_ago) { return format_ago(seconds_ago); }
    std::vector<LegendEntry> _legend_entries() const;

    // With the settings of StripChartSettings (the Left axis is y_min, y_max, y_label).
    std::vector<DualAxisCurve> curves;
    std::map<std::string, double> _last_values;
    QTimer* _sample_timer = nullptr;
    RecordNumber y2_min{0.0};
    RecordNumber y2_max{100.0};
    std::string y2_label;

protected:
    void paintEvent(QPaintEvent* event) override;
};

}  // namespace velquor
