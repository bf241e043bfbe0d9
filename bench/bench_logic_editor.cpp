// Filling a three-column binding table with ResizeToContents columns, with and without the bulk
// update guard: without it every cell change re-measures the columns (quadratic in the rows).
// Also the declaration scan that completion runs over a routine's text on each request.
#include <benchmark/benchmark.h>

#include <QApplication>
#include <QHeaderView>
#include <QTableWidget>

#include "logic/st/st_vocabulary.h"
#include "hmi/logic_ui/logic_editor_common.h"
#include "qt_bench_main.h"

namespace {

void fill(QTableWidget& table, int rows) {
    table.setRowCount(rows);
    for (int r = 0; r < rows; ++r) {
        table.setItem(r, 0, new QTableWidgetItem(QStringLiteral("Var%1").arg(r)));
        table.setItem(r, 1, new QTableWidgetItem(QStringLiteral("BOOL")));
        table.setItem(r, 2, new QTableWidgetItem(QStringLiteral("Tag_%1").arg(r)));
    }
}

QTableWidget* make_table() {
    auto* t = new QTableWidget(0, 3);
    for (int c = 0; c < 3; ++c) t->horizontalHeader()->setSectionResizeMode(c, QHeaderView::ResizeToContents);
    t->resize(600, 400);
    t->show();
    return t;
}

void BM_FillGuarded(benchmark::State& state) {
    const int rows = static_cast<int>(state.range(0));
    for (auto _ : state) {
        QTableWidget* t = make_table();
        {
            velquor::BulkTableUpdate guard(t);
            fill(*t, rows);
        }
        QApplication::processEvents();
        delete t;
    }
}
BENCHMARK(BM_FillGuarded)->Arg(1000)->Arg(4000)->Unit(benchmark::kMillisecond);

void BM_FillUnguarded(benchmark::State& state) {
    const int rows = static_cast<int>(state.range(0));
    for (auto _ : state) {
        QTableWidget* t = make_table();
        fill(*t, rows);
        QApplication::processEvents();
        delete t;
    }
}
BENCHMARK(BM_FillUnguarded)->Arg(1000)->Unit(benchmark::kMillisecond);

void BM_DeclarationScan2000(benchmark::State& state) {
    std::string text = "VAR\n";
    for (int i = 0; i < 2000; ++i) text += "  Var" + std::to_string(i) + " : TON;\n";
    text += "END_VAR\n";
    for (auto _ : state) benchmark::DoNotOptimize(velquor::st_vocab::var_decl_types(text));
}
BENCHMARK(BM_DeclarationScan2000)->Unit(benchmark::kMicrosecond);

}  // namespace

VELQUOR_QT_BENCHMARK_MAIN()
