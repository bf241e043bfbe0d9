// Properties panel section costs: one edit of a trend chart with 8 curves copied to two selected
// siblings (target: under 2 ms), the stored X-Y chart's form of about 30 controls rebuilt
// (target: under 30 ms), one spin-box step with 50 multi-state lamps of 6 lamps selected
// (target: under 20 ms), the form of a lamp widget with 12 lamps of 3 conditions rebuilt
// (target: under 30 ms), one Min edit of a 20 x 20 grid view's cell with 5 selected sibling
// grids (target: under 30 ms) and the cell editor rebuilt for one cell (target: under 16 ms).
#include <chrono>
#include <cstdio>

#include <benchmark/benchmark.h>

#include <QApplication>
#include <QSpinBox>
#include <QVBoxLayout>

#include "hmi/canvas/canvas.h"
#include "hmi/properties/properties_panel.h"
#include "hmi/properties/section_kit.h"
#include "hmi/widgets/grid_view.h"
#include "hmi/widgets/multi_state_lamp.h"
#include "hmi/widgets/stored_xy_chart.h"
#include "hmi/widgets/trend.h"
#include "qt_bench_main.h"

namespace {

using velquor::Canvas;
using velquor::HMIWidget;
using velquor::PropertiesPanel;

double g_apply_ms = 0.0;
double g_rebuild_ms = 0.0;
double g_lamp_step_ms = 0.0;
double g_lamp_rebuild_ms = 0.0;
double g_grid_apply_ms = 0.0;
double g_cell_editor_ms = 0.0;

velquor::GridView* full_grid(Canvas& canvas, int x) {
    auto* g = new velquor::GridView;
    g->resize(400, 300);
    canvas.add_widget(g, QPoint(x, 40));
    g->set_grid_rows(20);
    g->set_grid_cols(20);
    for (int r = 0; r < 20; ++r)
        for (int c = 0; c < 20; ++c) {
            g->cell(r, c).tag_name = "T" + std::to_string(r * 20 + c);
            g->cell(r, c).label = "Cell";
        }
    return g;
}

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

void BM_SpinStepFiftyLampWidgets(benchmark::State& state) {
    Canvas canvas;
    PropertiesPanel panel;
    panel.set_canvas(&canvas);
    std::vector<HMIWidget*> sel;
    for (int i = 0; i < 50; ++i) {
        auto* lamp = new velquor::MultiStateLampWidget;
        lamp->resize(70, 320);
        canvas.add_widget(lamp, QPoint(40 + 80 * (i % 10), 40 + 330 * (i / 10)));
        sel.push_back(lamp);
    }
    canvas._selected_widgets = sel;
    panel.set_widget(sel.back());
    // The font size box: every step is an edit copied to the other 49.
    QSpinBox* spin = nullptr;
    for (QSpinBox* s : panel.findChildren<QSpinBox*>())
        if (s->minimum() == 6 && s->maximum() == 96) {
            spin = s;
            break;
        }
    if (!spin) {
        state.SkipWithError("no font size box in the lamp form");
        return;
    }
    bool up = true;
    const auto start = std::chrono::steady_clock::now();
    std::int64_t runs = 0;
    for (auto _ : state) {
        if (up) spin->stepUp();
        else spin->stepDown();
        up = !up;
        ++runs;
    }
    g_lamp_step_ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count() /
                     static_cast<double>(std::max<std::int64_t>(runs, 1));
}
BENCHMARK(BM_SpinStepFiftyLampWidgets)->Unit(benchmark::kMillisecond);

void BM_RebuildTwelveLampSection(benchmark::State& state) {
    Canvas canvas;
    PropertiesPanel panel;
    panel.set_canvas(&canvas);
    auto* lamp = new velquor::MultiStateLampWidget;
    while (lamp->lamps.size() < 12) lamp->add_lamp();
    for (std::size_t i = 0; i < lamp->lamps.size(); ++i)
        while (lamp->lamps[i].conditions.size() < 3) lamp->add_condition(static_cast<long long>(i));
    lamp->resize(70, 620);
    canvas.add_widget(lamp, QPoint(40, 40));
    const auto start = std::chrono::steady_clock::now();
    std::int64_t runs = 0;
    for (auto _ : state) {
        panel.set_widget(lamp);
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        ++runs;
    }
    g_lamp_rebuild_ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count() /
                        static_cast<double>(std::max<std::int64_t>(runs, 1));
}
BENCHMARK(BM_RebuildTwelveLampSection)->Unit(benchmark::kMillisecond);

void BM_ApplyGridMinFiveSiblings(benchmark::State& state) {
    Canvas canvas;
    PropertiesPanel panel;
    panel.set_canvas(&canvas);
    std::vector<HMIWidget*> sel;
    for (int i = 0; i < 6; ++i) sel.push_back(full_grid(canvas, 40 + i * 420));
    canvas._selected_widgets = sel;
    auto* shown = static_cast<velquor::GridView*>(sel.back());
    panel.set_widget(shown);
    int n = 0;
    const auto start = std::chrono::steady_clock::now();
    std::int64_t runs = 0;
    for (auto _ : state) {
        const double v = ++n;
        panel._apply([&] { shown->cell(3, 4).value_min = v; });
        ++runs;
    }
    g_grid_apply_ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count() /
                      static_cast<double>(std::max<std::int64_t>(runs, 1));
}
BENCHMARK(BM_ApplyGridMinFiveSiblings)->Unit(benchmark::kMillisecond);

void BM_RebuildCellEditor(benchmark::State& state) {
    Canvas canvas;
    PropertiesPanel panel;
    panel.set_canvas(&canvas);
    auto* g = full_grid(canvas, 40);
    QWidget container;
    auto* vbox = new QVBoxLayout(&container);
    QSpinBox row, col;
    row.setValue(0);
    col.setValue(0);
    const auto start = std::chrono::steady_clock::now();
    std::int64_t runs = 0;
    for (auto _ : state) {
        velquor::rebuild_cell_editor(panel, g, vbox, &row, &col);
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        ++runs;
    }
    g_cell_editor_ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count() /
                       static_cast<double>(std::max<std::int64_t>(runs, 1));
}
BENCHMARK(BM_RebuildCellEditor)->Unit(benchmark::kMillisecond);

void report() {
    std::printf("apply on a trend chart with 8 curves and 2 selected siblings: %.3f ms (target < 2 ms)\n", g_apply_ms);
    std::printf("stored X-Y chart section rebuild: %.3f ms (target < 30 ms)\n", g_rebuild_ms);
    std::printf("spin-box step with 50 lamp widgets of 6 lamps selected: %.3f ms (target < 20 ms)\n", g_lamp_step_ms);
    std::printf("lamp section rebuild, 12 lamps of 3 conditions: %.3f ms (target < 30 ms)\n", g_lamp_rebuild_ms);
    std::printf("Min edit of a 20 x 20 grid with 5 selected sibling grids: %.3f ms (target < 30 ms)\n",
                g_grid_apply_ms);
    std::printf("grid cell editor rebuild for one cell: %.3f ms (target < 16 ms)\n", g_cell_editor_ms);
}

}  // namespace

int main(int argc, char** argv) { return velquor::bench::run_qt_benchmarks(argc, argv, report); }
