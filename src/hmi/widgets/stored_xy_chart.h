#pragma once
// StoredXYChartWidget: one or two Y tags against an X tag, in sampling order, the second on a
// right axis of its own. It never samples: in Run mode the main window samples every such chart
// of the project into its X-Y store, and a live chart copies its own entry on a light timer, so
// its trace keeps growing while another screen is shown. The points are never saved.
#include <cstdint>
#include <optional>
#include <set>
#include <string>

#include "core/json.h"
#include "hmi/widgets/base.h"
#include "hmi/widgets/chart_common.h"
#include "hmi/widgets/xy_plot.h"

class QTimer;

namespace velquor {

class StoredXYChartWidget : public HMIWidget, public XyChartSettings, public XySecondSeries {
    Q_OBJECT

public:
    static constexpr int MAX_XY_POINTS = XY_MAX_POINTS;
    static constexpr int DEFAULT_SAMPLE_INTERVAL_MS = XY_DEFAULT_SAMPLE_INTERVAL_MS;
    static constexpr int _REFRESH_MS = 300;

    explicit StoredXYChartWidget(QWidget* parent = nullptr);

    // The non-empty ones of the three tags.
    std::set<std::string> all_tags() const override;
    // A value of one of the three tags pulls at once (in Edit mode too); the value itself comes
    // from the store.
    void receive_tag(const std::string& name, const Json& value) override;
    void set_value(const Json& /*value*/) override {}
    void set_edit_mode(bool value) override;
    void _update_fonts() override { update(); }

    // Copies this chart's store entry when it changed since the last load.
    void _pull_points();
    // The buffer becomes a copy of the newest max_points points, oldest first.
    void load_points(const XyChartEntry& points);
    // Empties the buffer and, in place, this chart's store entry.
    void clear_points();
    // max_points = n held within 2 to MAX_XY_POINTS; the buffer keeps its newest points.
    void set_max_points(long long n);

    Json to_dict() const override;
    // Throws WidgetRecordError when the record cannot be read; the chart is then unchanged.
    void from_dict(const Json& d) override;

    // What a pull compared the store entry by at the last load: the store's generation, the
    // entry's append count and its length.
    struct PullMark {
        std::uint64_t generation = 0;
        std::uint64_t appended = 0;
        std::size_t size = 0;
        bool operator==(const PullMark&) const = default;
    };

    XyChartEntry _points;
    // Points in the buffer after the last load; -1 before the first.
    long long _last_pulled_len = -1;
    std::optional<PullMark> _last_pulled_mark;
    QTimer* _refresh_timer = nullptr;

protected:
    void paintEvent(QPaintEvent* event) override;
};

}  // namespace velquor
