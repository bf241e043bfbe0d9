#pragma once
// XYChartWidget: one tag's value against another's. It samples on its own clock: a received
// value is only kept as its axis's latest, and in Run mode a timer records the latest pair as one
// point at every tick, so the trace advances steadily whether or not the tags change. The points
// live only in the widget.
#include <optional>
#include <set>
#include <string>
#include <utility>

#include "core/json.h"
#include "hmi/widgets/base.h"
#include "hmi/widgets/chart_common.h"
#include "hmi/widgets/xy_plot.h"

class QTimer;

namespace velquor {

class XYChartWidget : public HMIWidget, public XyChartSettings {
    Q_OBJECT

public:
    static constexpr int MAX_XY_POINTS = XY_MAX_POINTS;
    static constexpr int DEFAULT_SAMPLE_INTERVAL_MS = XY_DEFAULT_SAMPLE_INTERVAL_MS;

    explicit XYChartWidget(QWidget* parent = nullptr);

    // The non-empty ones of the two axis tags.
    std::set<std::string> all_tags() const override;
    // Keeps a value that reads as a number as the latest of the axis or axes on that tag.
    void receive_tag(const std::string& name, const Json& value) override;
    void set_value(const Json& /*value*/) override {}
    void set_edit_mode(bool value) override;
    void _update_fonts() override { update(); }

    // Records the latest pair once both axes have a value.
    void _on_sample_tick();
    // Empties the buffer; the latest values stay.
    void clear_points();
    // max_points = n held within 2 to MAX_XY_POINTS; the buffer keeps its newest pairs.
    void set_max_points(long long n);

    Json to_dict() const override;
    // Throws WidgetRecordError when the record cannot be read; the chart is then unchanged.
    void from_dict(const Json& d) override;

    std::optional<double> _last_x;
    std::optional<double> _last_y;
    SampleRing<std::pair<double, double>> _points;
    QTimer* _sample_timer = nullptr;

protected:
    void paintEvent(QPaintEvent* event) override;
};

}  // namespace velquor
