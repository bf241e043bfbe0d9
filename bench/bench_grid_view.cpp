// Grid view costs: one offscreen paint of a full 20 x 20 grid with 30 merged ranges and every cell
// type at 800 x 600, the grown selection bounds over those merges, one tag value offered to all
// 400 cells, the divider hit test that every Edit-mode mouse move runs (goal: under 20 us), and
// the paints a cell drag costs while its target stays the same (goal: none).
#include <vector>

#include <benchmark/benchmark.h>

#include <QApplication>
#include <QImage>
#include <QMouseEvent>
#include <QPainter>

#include "core/json.h"
#include "hmi/widgets/grid_view.h"
#include "qt_bench_main.h"

namespace {

using velquor::GridCell;
using velquor::GridMergeRecord;
using velquor::GridView;
using velquor::Json;

void fill(GridView& g) {
    g.resize(800, 600);
    g.set_grid_rows(20);
    g.set_grid_cols(20);
    for (int r = 0; r < 20; ++r)
        for (int c = 0; c < 20; ++c) {
            GridCell& cell = g.cell(r, c);
            cell.cell_type = std::string(velquor::CELL_TYPES[static_cast<std::size_t>((r * 20 + c) % 5)]);
            cell.tag_name = "T" + std::to_string(c);
            cell.label = (r + c) % 3 == 0 ? "Label" : "";
            cell.unit = c % 2 ? "bar" : "";
            cell.access = (r + c) % 4 == 0 ? "Write" : "Read";
            cell.bg_color_tag = r % 5 == 0 ? "B" : "";
            cell.color_map = Json::array({Json{{"value", "1"}, {"color", "#ff0000"}}});
        }
    g._merges.clear();
    for (int i = 0; i < 30; ++i) g._merges.push_back(GridMergeRecord{(i / 5) * 3, (i % 5) * 4, 2, 2});
    for (int c = 0; c < 20; ++c) g.receive_tag("T" + std::to_string(c), Json(c * 5.5));
    g.receive_tag("B", Json(1));
}

void BM_PaintFullGrid(benchmark::State& state) {
    GridView g;
    fill(g);
    g.set_edit_mode(state.range(0) != 0);
    QImage image(800, 600, QImage::Format_ARGB32_Premultiplied);
    for (auto _ : state) {
        g.render(&image);
        benchmark::ClobberMemory();
    }
}
BENCHMARK(BM_PaintFullGrid)->Arg(0)->Arg(1)->ArgName("edit")->Unit(benchmark::kMillisecond);

void BM_SelBounds30Merges(benchmark::State& state) {
    GridView g;
    fill(g);
    // A range that reaches into several merged ranges and grows through them.
    g._selected_cell = velquor::CellPos{4, 5};
    g._sel_anchor = velquor::CellPos{1, 1};
    for (auto _ : state) benchmark::DoNotOptimize(g._sel_bounds());
}
BENCHMARK(BM_SelBounds30Merges)->Unit(benchmark::kMicrosecond);

void BM_ReceiveTag400Cells(benchmark::State& state) {
    GridView g;
    fill(g);
    const Json value(42.5);
    for (auto _ : state) g.receive_tag("T7", value);
}
BENCHMARK(BM_ReceiveTag400Cells)->Unit(benchmark::kMicrosecond);

// Pointer positions spread over the whole grid, dividers and cells alike.
std::vector<QPoint> sweep() {
    std::vector<QPoint> points;
    for (int y = 3; y < 600; y += 37)
        for (int x = 1; x < 800; x += 23) points.emplace_back(x, y);
    return points;
}

// Runs one step per iteration over the sweep's points, on a full grid in Edit mode.
template <class Step> void over_sweep(benchmark::State& state, Step step) {
    GridView g;
    fill(g);
    const std::vector<QPoint> points = sweep();
    std::size_t i = 0;
    for (auto _ : state) {
        step(g, points[i]);
        i = (i + 1) % points.size();
    }
}

void BM_DividerHitTest(benchmark::State& state) {
    over_sweep(state, [](GridView& g, QPoint p) { benchmark::DoNotOptimize(g._divider_at(p)); });
}
BENCHMARK(BM_DividerHitTest)->Unit(benchmark::kMicrosecond);

// The whole hover move of an idle grid: hit test, then the cursor.
void BM_DividerHoverMove(benchmark::State& state) {
    over_sweep(state, [](GridView& g, QPoint p) {
        QMouseEvent ev(QEvent::MouseMove, QPointF(p), QPointF(p), Qt::NoButton, Qt::NoButton, Qt::NoModifier);
        QApplication::sendEvent(&g, &ev);
    });
}
BENCHMARK(BM_DividerHoverMove)->Unit(benchmark::kMicrosecond);

struct PaintCounter : QObject {
    int paints = 0;
    bool eventFilter(QObject*, QEvent* e) override {
        if (e->type() == QEvent::Paint) ++paints;
        return false;
    }
};

void send_mouse(GridView& g, QEvent::Type type, QPointF p, Qt::MouseButtons held) {
    QMouseEvent ev(type, p, g.mapToGlobal(p), Qt::LeftButton, held, Qt::NoModifier);
    QApplication::sendEvent(&g, &ev);
}

// Moves of an active cell drag that stay over one cell; "paints" counts the grid's repaints.
void BM_CellDragSameTarget(benchmark::State& state) {
    GridView g;
    fill(g);
    g.show();
    PaintCounter counter;
    send_mouse(g, QEvent::MouseButtonPress, QPointF(20, 20), Qt::LeftButton);
    send_mouse(g, QEvent::MouseMove, QPointF(400, 300), Qt::LeftButton);
    QApplication::processEvents();
    g.installEventFilter(&counter);
    double dx = 0;
    for (auto _ : state) {
        dx = dx > 8 ? 0 : dx + 1;
        send_mouse(g, QEvent::MouseMove, QPointF(400 + dx, 300 + dx / 2), Qt::LeftButton);
        QApplication::processEvents();
    }
    state.counters["paints"] = counter.paints;
    send_mouse(g, QEvent::MouseButtonRelease, QPointF(20, 20), Qt::NoButton);
}
BENCHMARK(BM_CellDragSameTarget)->Unit(benchmark::kMicrosecond);

}  // namespace

VELQUOR_QT_BENCHMARK_MAIN();
