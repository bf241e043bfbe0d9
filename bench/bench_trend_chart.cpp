// Trend chart costs: an offscreen paint of a 640 x 320 chart with 8 full curves and an automatic
// range (target under 5 ms), a pull that finds the store entry unchanged (under 1 µs: one
// lookup, one compare, no copy, no repaint) and a load of 8 × 1000 samples (under 50 µs).
#include <benchmark/benchmark.h>

#include <cmath>

#include <QImage>
#include <QPainter>
#include <QWidget>

#include "hmi/widgets/chart_common.h"
#include "hmi/widgets/trend.h"
#include "qt_bench_main.h"

namespace {

using namespace velquor;

class BenchHost : public QWidget, public ChartStoreHost {
public:
    TrendStore store;
    TrendStore* trend_store() override { return &store; }
    std::uint64_t trend_store_generation() const override { return 1; }
    XyChartStore* xy_chart_store() override { return nullptr; }
    std::uint64_t xy_chart_store_generation() const override { return 1; }
};

// A chart of 8 tagged curves, 1000 samples of history each, and the matching store entry.
// Smooth signals (slow sines), or, with `noise`, a jitter of a few pixels on every sample, which
// leaves the line nothing to merge.
TrendStoreEntry fill(TrendChart& c, bool noise = false) {
    // The largest window: all 1000 samples of each curve on the plot.
    c.x_samples = 1000;
    c.set_history_multiplier(1.0);
    c.curves[0].tag_name = "T0";
    for (int i = 1; i < 8; ++i) c.add_curve().tag_name = "T" + std::to_string(i);
    TrendStoreEntry e;
    for (int i = 0; i < 8; ++i) {
        SampleRing<double> r(1000);
        for (int k = 0; k < 1000; ++k) r.append(50 + 40 * std::sin(k * 0.01 + i) + (noise ? ((k * 7919) % 13) * 0.4 : 0.0));
        e.buffers.emplace("T" + std::to_string(i), std::move(r));
    }
    e.seq = 1;
    return e;
}

void BM_TrendPaint640x320(benchmark::State& state) {
    TrendChart c;
    c.resize(640, 320);
    c.y_auto = true;
    c.load_curves(fill(c, state.range(0) != 0));
    QImage img(640, 320, QImage::Format_ARGB32_Premultiplied);
    for (auto _ : state) {
        c.render(&img);
        benchmark::DoNotOptimize(img.constBits());
    }
}
BENCHMARK(BM_TrendPaint640x320)->ArgName("noisy")->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

void BM_TrendPullUnchanged(benchmark::State& state) {
    BenchHost host;
    auto* c = new TrendChart(&host);
    host.store[c->widget_id] = fill(*c);
    c->_pull_curves();
    for (auto _ : state) {
        c->_pull_curves();
        benchmark::DoNotOptimize(c->_last_pulled_sig);
    }
}
BENCHMARK(BM_TrendPullUnchanged)->Unit(benchmark::kNanosecond);

void BM_TrendLoad8x1000(benchmark::State& state) {
    TrendChart c;
    const TrendStoreEntry e = fill(c);
    for (auto _ : state) {
        c.load_curves(e);
        benchmark::DoNotOptimize(c.curves.back().data().size());
    }
}
BENCHMARK(BM_TrendLoad8x1000)->Unit(benchmark::kMicrosecond);

}  // namespace

VELQUOR_QT_BENCHMARK_MAIN()
