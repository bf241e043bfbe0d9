#pragma once
// BarChartWidget: a live comparison chart. Each bar shows the latest value of its own tag, and
// all bars share one value axis, standing vertically or lying horizontally. It keeps no history.
#include <array>
#include <set>
#include <string>
#include <vector>

#include "core/json.h"
#include "hmi/widgets/base.h"
#include "hmi/widgets/chart_common.h"

namespace velquor {

// One bar: the saved keys (tag_name, label, color) and its current value, never saved.
struct BarItem : SeriesKeys {
    double _value = 0.0;
    // Whether its tag gave a number: until one comes, and after a value that is none, the bar is
    // empty and its value line shows NO_VALUE_TEXT.
    bool _has_value = false;

    Json to_dict() const;
    // The keys of an entry with their defaults (one of the wrong kind, or every key of an entry
    // that is not a map, too); the value starts at 0.
    static BarItem from_dict(const Json& d);
};

class BarChartWidget : public HMIWidget {
    Q_OBJECT

public:
    static constexpr const std::array<const char*, 8>& BAR_PALETTE = SERIES_PALETTE;
    static constexpr std::array<const char*, 2> BAR_ORIENTATIONS{"Vertical", "Horizontal"};

    explicit BarChartWidget(QWidget* parent = nullptr);

    // The first bar stands for the widget's single tag.
    std::string single_tag() const override;
    void set_single_tag(const std::string& value) override;
    std::set<std::string> all_tags() const override { return series_tags(bars); }
    // Every bar on the tag takes the value; one repaint when any took it.
    void receive_tag(const std::string& name, const Json& value) override;
    // Feeds bar 0.
    void set_value(const Json& value) override;
    void _update_fonts() override { update(); }

    std::string _next_bar_color() const { return next_color_for(bars); }
    // The reference is valid until the bar list changes.
    BarItem& add_bar();
    // Ignored for an index out of range and for the last bar.
    void remove_bar(long long index) { remove_series(bars, index); }

    Json to_dict() const override;
    // Throws WidgetRecordError when the record cannot be read (a base key or a chart key of the
    // wrong kind, "bars" not a list); the chart is then unchanged.
    void from_dict(const Json& d) override;

    std::vector<BarItem> bars;
    // Exactly "Vertical" stands the bars up; any other text lays them down.
    std::string orientation = "Vertical";
    RecordNumber value_min{0.0};
    RecordNumber value_max{100.0};
    bool show_grid = true;
    bool show_values = true;

protected:
    void paintEvent(QPaintEvent* event) override;
};

// A bar's fill of its slot: (value - lo) / span held within 0 to 1 (a value that is not a number
// fills the bar).
double bar_ratio(double value, double lo, double span);

}  // namespace velquor
