#pragma once
// The Run-mode stores the charts and the twin widgets read: the trend history, the stored X-Y
// points and the twins' latest results. Run entry and a project change empty them; leaving Run
// mode keeps them, because Edit mode goes on showing the last run's charts and a report exported
// then prints their history. The window owns it and registers it as its charts' store host.
// GUI thread only.
#include <cstdint>

#include "core/json.h"
#include "session/data/chart_common_stores.h"

namespace velquor {

class RunStores : public ChartStoreHost {
public:
    TrendStore* trend_store() override { return &trend; }
    std::uint64_t trend_store_generation() const override { return _trend_generation; }
    XyChartStore* xy_chart_store() override { return &xy; }
    std::uint64_t xy_chart_store_generation() const override { return _xy_generation; }

    // An empty store in place of the old one, under a new generation.
    void reset_trend() {
        trend = TrendStore();
        ++_trend_generation;
    }
    void reset_xy() {
        xy = XyChartStore();
        ++_xy_generation;
    }

    // Trend chart history and stored X-Y points by widget_id; replaced only through the resets.
    TrendStore trend;
    XyChartStore xy;
    // Widget id to the twin's latest result (a map; readers accept absent keys).
    Json twins = Json::object();

private:
    std::uint64_t _trend_generation = 0;
    std::uint64_t _xy_generation = 0;
};

}  // namespace velquor
