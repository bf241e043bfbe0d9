// Bar and X-Y chart costs: an offscreen paint of a 400 x 300 stored dual-axis chart with
// 2 x 1000 points (target under 6 ms), of a bar chart of 50 bars (under 2 ms), and a stored
// chart's pull that finds its entry unchanged (under 1 µs: one lookup, one compare, no copy,
// no repaint).
#include <benchmark/benchmark.h>

#include <cmath>
#include <string>

#include <QImage>
#include <QWidget>

#include "hmi/widgets/bar_chart.h"
#include "hmi/widgets/chart_common.h"
#include "hmi/widgets/stored_xy_chart.h"
#include "qt_bench_main.h"

namespace {

using namespace velquor;

class BenchHost : public QWidget, public ChartStoreHost {
public:
    XyChartStore store;
    TrendStore* trend_store() override { return nullptr; }
    std::uint64_t trend_store_generation() const override { return 1; }
    XyChartStore* xy_chart_store() override { return &store; }
    std::uint64_t xy_chart_store_generation() const override { return 1; }
};

// 1000 points of a loop through the plot: x sweeps, y1 and y2 follow slow sines of their own
// ranges.
XyChartEntry loop_entry() {
    XyChartEntry e(1000);
    for (int k = 0; k < 1000; ++k)
        e.append({50 + 45 * std::sin(k * 0.013), 50 + 40 * std::sin(k * 0.021), 500 + 400 * std::cos(k * 0.017)});
    return e;
}

void setup_dual(StoredXYChartWidget& c) {
    c.resize(400, 300);
    c.x_tag_name = "Flow";
    c.y_tag_name = "Pressure";
    c.y2_tag_name = "Power";
    c.y2_max = 1000;
    c.x_label = "Flow";
    c.y_label = "Pressure";
    c.y2_label = "Power";
    c.set_max_points(1000);
}

void BM_StoredXYDualPaint400x300(benchmark::State& state) {
    StoredXYChartWidget c;
    setup_dual(c);
    c.load_points(loop_entry());
    QImage img(400, 300, QImage::Format_ARGB32_Premultiplied);
    for (auto _ : state) {
        c.render(&img);
        benchmark::DoNotOptimize(img.constBits());
    }
}
BENCHMARK(BM_StoredXYDualPaint400x300)->Unit(benchmark::kMillisecond);

void BM_BarChart50BarsPaint(benchmark::State& state) {
    BarChartWidget c;
    c.resize(640, 240);
    c.bars[0].tag_name = "L0";
    for (int i = 1; i < 50; ++i) c.add_bar().tag_name = "L" + std::to_string(i);
    for (std::size_t i = 0; i < c.bars.size(); ++i) c.bars[i]._value = static_cast<double>((i * 37) % 101);
    QImage img(640, 240, QImage::Format_ARGB32_Premultiplied);
    for (auto _ : state) {
        c.render(&img);
        benchmark::DoNotOptimize(img.constBits());
    }
}
BENCHMARK(BM_BarChart50BarsPaint)->Unit(benchmark::kMillisecond);

void BM_StoredXYPullUnchanged(benchmark::State& state) {
    BenchHost host;
    auto* c = new StoredXYChartWidget(&host);
    setup_dual(*c);
    host.store[c->widget_id] = loop_entry();
    c->_pull_points();
    for (auto _ : state) {
        c->_pull_points();
        benchmark::DoNotOptimize(c->_last_pulled_len);
    }
}
BENCHMARK(BM_StoredXYPullUnchanged)->Unit(benchmark::kNanosecond);

}  // namespace

VELQUOR_QT_BENCHMARK_MAIN()
