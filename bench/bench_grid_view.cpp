// Grid view costs: one offscreen paint of a full 20 x 20 grid with 30 merged ranges and every cell
// type at 800 x 600, the grown selection bounds over those merges, and one tag value offered to
// all 400 cells.
#include <benchmark/benchmark.h>

#include <QImage>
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

}  // namespace

VELQUOR_QT_BENCHMARK_MAIN();
