// Run-mode widget service costs over a project of 2,000 widgets with 50 alarm banners of 20 rows
// and 100 charts (50 trend, 50 stored X-Y): the banner and gate checks of one tag value that no
// banner names (target under 20 us) and one tick of both samplers with every chart due (target
// under 200 us).
#include <benchmark/benchmark.h>

#include "session/data/fake_services_host.h"

namespace {

using namespace velquor;
using velquor::test::FakeHost;

// Adds 50 banners and 100 charts first, then fills up with plain displays, so the total stays
// 2,000 if the earlier counts change.
void fill_project(FakeHost& host) {
    Json widgets = Json::array();
    for (int b = 0; b < 50; ++b) {
        Json rows = Json::array();
        // Each row has a tag of its own, Alarm_0_0 to Alarm_49_19, which makes 1,000 names for a
        // lookup to rule out.
        for (int r = 0; r < 20; ++r)
            rows.push_back(Json{{"tag", "Alarm_" + std::to_string(b) + "_" + std::to_string(r)}, {"condition", "1"},
                                {"message", "Alarm " + std::to_string(r)}, {"priority", "High"}, {"group", "Line"}});
        widgets.push_back(Json{{"type", "AlarmBannerWidget"}, {"widget_id", "banner" + std::to_string(b)},
                               {"alarms", rows}, {"active_message_out_tag", "Msg_" + std::to_string(b)}});
    }
    for (int c = 0; c < 50; ++c) {
        const std::string n = std::to_string(c);
        // A zero interval keeps the chart due at every tick. Its second curve reads the same U tag
        // as the X-Y chart of that number.
        widgets.push_back(Json{{"type", "TrendChart"}, {"widget_id", "trend" + n}, {"sample_interval_ms", 0},
                               {"curves", Json::array({{{"tag_name", "T" + n}}, {{"tag_name", "U" + n}}})}});
        widgets.push_back(Json{{"type", "StoredXYChartWidget"}, {"widget_id", "xy" + n}, {"sample_interval_ms", 0},
                               {"x_tag_name", "X" + n}, {"y_tag_name", "Y" + n}, {"y2_tag_name", "U" + n}});
        for (const char* p : {"T", "U", "X", "Y"}) host.values[p + n] = c * 1.5;
    }
    // The id comes from the current size, so the displays run from w150 to w1999 without a
    // duplicate.
    while (widgets.size() < 2000)
        widgets.push_back(Json{{"type", "NumericDisplay"}, {"widget_id", "w" + std::to_string(widgets.size())},
                               {"tag_name", "V"}, {"x", 10}, {"y", 20}, {"width", 100}, {"height", 30}});
    host.screens = Json::array({Json::object(), Json{{"canvas", Json{{"widgets", widgets}}}}});
    host.live = Json::array();
    host.modules = Json::array({Json{{"device_id", "d1"}, {"poll_enable_tag", "Gate1"}},
                                Json{{"device_id", "d2"}, {"poll_enable_tag", "Gate2"}}});
}

// Speed is neither an alarm row's tag nor Gate1 or Gate2, so the loop times the path where nothing
// matches.
void BM_TagValueChecksNoBannerNamesTheTag(benchmark::State& state) {
    FakeHost host;
    fill_project(host);
    RuntimeWidgetServices s(host);
    const Json value = 7;
    s.check_alarm_banner_transitions("Speed", value);  // every banner evaluated once
    for (auto _ : state) {
        s.check_alarm_banner_transitions("Speed", value);
        s.check_device_poll_enable_transitions("Speed", value);
    }
}
BENCHMARK(BM_TagValueChecksNoBannerNamesTheTag)->Unit(benchmark::kMicrosecond);

void BM_SamplerTickHundredCharts(benchmark::State& state) {
    FakeHost host;
    fill_project(host);
    RuntimeWidgetServices s(host);
    double now = 1.0;
    for (auto _ : state) {
        // The host's clock is moved by hand, 0.1 a pass and before the ticks, so the first pass
        // samples at 1.1 and the samplers see time advance without any waiting.
        now += 0.1;
        host.now = now;
        // Both samplers run in one iteration, so the reported time is their sum over all 100
        // charts.
        s.on_xy_chart_tick();
        s.on_trend_tick();
    }
}
BENCHMARK(BM_SamplerTickHundredCharts)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
