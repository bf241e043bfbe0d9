#pragma once
// TrendChart: a scrolling strip chart of several curves. It never samples by itself: in Run mode
// the main window samples every trend chart of the project into its trend store, and a live
// chart pulls its own entry on a light timer, so its history survives screen changes. The
// operator drags or wheels back into that history and double-clicks back to the live edge.
#include <array>
#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "core/json.h"
#include "hmi/widgets/base.h"
#include "hmi/widgets/chart_common.h"

class QTimer;

namespace velquor {

class TrendCurve : public ChartCurve {
public:
    static constexpr std::size_t MAX_SAMPLES = 1000;
    TrendCurve() : ChartCurve(MAX_SAMPLES) {}
    static TrendCurve from_dict(const Json& d);
};

class TrendChart : public HMIWidget, public StripChartSettings {
    Q_OBJECT

public:
    static constexpr int MAX_SAMPLES = TREND_MAX_SAMPLES;
    static constexpr int POLL_INTERVAL_MS = 250;
    static constexpr int REFRESH_MS = 300;
    static constexpr const std::array<const char*, 8>& CURVE_PALETTE = SERIES_PALETTE;

    explicit TrendChart(QWidget* parent = nullptr);

    // The first curve stands for the widget's single tag.
    std::string single_tag() const override;
    void set_single_tag(const std::string& value) override;
    std::set<std::string> all_tags() const override;
    // A value of a curve tag pulls the store entry at once; the value itself comes from the store.
    void receive_tag(const std::string& name, const Json& value) override;
    void set_value(const Json& value) override;
    void set_edit_mode(bool value) override;
    void _update_fonts() override { update(); }

    Json to_dict() const override;
    // Throws WidgetRecordError when the record cannot be read (a base key or a chart key of the
    // wrong kind); the chart is then unchanged. Curve entries of the wrong kind load defaults.
    void from_dict(const Json& d) override;

    // Samples kept per curve: x_samples × max(1, history_multiplier), rounded, at most
    // MAX_SAMPLES, never below x_samples.
    long long history_samples() const;
    void set_time_span(double seconds);
    void set_history_multiplier(double mult);
    void _resize_curve_buffers();
    long long _max_pan() const;

    void _pull_curves();
    // Every curve gets a copy of the entry's newest values for its tag.
    void load_curves(const TrendStoreEntry& entry);
    // Empties every curve and removes this chart's entry from the store, for good.
    void clear_curves();

    std::string _next_curve_color() const { return next_color_for(curves); }
    // The reference is valid until the curve list changes.
    TrendCurve& add_curve();
    void remove_curve(long long index) { remove_series(curves, index); }

    // Y range of this paint before the span guard: the visible curves' whole history with 5 %
    // room when y_auto finds samples, else y_min to y_max.
    std::pair<double, double> _y_range() const;
    static std::string _format_ago(double seconds_ago) { return format_ago(seconds_ago); }
    std::vector<LegendEntry> _legend_entries() const;
    // The lag behind live in seconds, and the six time labels under the plot, left to right.
    double _pan_seconds() const;
    std::vector<std::string> _time_labels() const;

    // With the settings of StripChartSettings.
    std::vector<TrendCurve> curves;
    RecordNumber history_multiplier{2.0};
    bool y_auto = false;

    std::int64_t _last_pulled_sig = -1;
    // The store generation of the last pull's load.
    std::optional<std::uint64_t> _last_pulled_generation;
    QTimer* _refresh_timer = nullptr;
    long long _pan_samples = 0;
    std::optional<double> _drag_start_x;
    long long _drag_start_pan = 0;
    double _last_plot_w = 1.0;

protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;
    void wheelEvent(QWheelEvent* event) override;
};

}  // namespace velquor
