// Properties panel section costs: one edit of a trend chart with 8 curves copied to two selected
// siblings (target: under 2 ms), and the stored X-Y chart's form of about 30 controls rebuilt
// (target: under 30 ms).
#include <chrono>
#include <cstdio>

#include <benchmark/benchmark.h>

#include <QApplication>

#include "hmi/canvas/canvas.h"
#include "hmi/properties/properties_panel.h"
#include "hmi/widgets/stored_xy_chart.h"
#include "hmi/widgets/trend.h"
#include "qt_bench_main.h"

namespace {

using velquor::Canvas;
using velquor::HMIWidget;
using velquor::PropertiesPanel;

double g_apply_ms = 0.0;
double g_rebuild_ms = 0.0;

velquor::TrendChart* trend_with_curves(Canvas& canvas, int x) {
    auto* t = new velquor::TrendChart;
    t->resize(200, 120);
    canvas.add_widget(t, QPoint(x, 40));
    while (t->curves.size() < 8) t->add_curve().tag_name = "Tag" + std::to_string(t->curves.size());
    return t;
}

void BM_ApplyTrendTwoSiblings(benchmark::State& state) {
    Canvas canvas;
    PropertiesPanel panel;
    panel.set_canvas(&canvas);
    std::vector<HMIWidget*> sel = {trend_with_curves(canvas, 40), trend_with_curves(canvas, 300),
                                   trend_with_curves(canvas, 560)};
    canvas._selected_widgets = sel;
    auto* shown = static_cast<velquor::TrendChart*>(sel.back());
    panel.set_widget(shown);
    int n = 0;
    const auto start = std::chrono::steady_clock::now();
    std::int64_t runs = 0;
    for (auto _ : state) {
        const double v = ++n;
        panel._apply([&] { shown->y_min = v; });
        ++runs;
    }
    g_apply_ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count() /
                 static_cast<double>(std::max<std::int64_t>(runs, 1));
}
BENCHMARK(BM_ApplyTrendTwoSiblings)->Unit(benchmark::kMicrosecond);

void BM_RebuildStoredXySection(benchmark::State& state) {
    Canvas canvas;
    PropertiesPanel panel;
    panel.set_canvas(&canvas);
    auto* chart = new velquor::StoredXYChartWidget;
    chart->resize(220, 180);
    canvas.add_widget(chart, QPoint(40, 40));
    const auto start = std::chrono::steady_clock::now();
    std::int64_t runs = 0;
    for (auto _ : state) {
        panel.set_widget(chart);
        // The old form goes on the next turn of the event loop; count that too.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        ++runs;
    }
    g_rebuild_ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count() /
                   static_cast<double>(std::max<std::int64_t>(runs, 1));
}
BENCHMARK(BM_RebuildStoredXySection)->Unit(benchmark::kMillisecond);

void report() {
    std::printf("apply on a trend chart with 8 curves and 2 selected siblings: %.3f ms (target < 2 ms)\n", g_apply_ms);
    std::printf("stored X-Y chart section rebuild: %.3f ms (target < 30 ms)\n", g_rebuild_ms);
}

}  // namespace

int main(int argc, char** argv) { return velquor::bench::run_qt_benchmarks(argc, argv, report); }
