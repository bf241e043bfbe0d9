// The Cross Reference and Replace Tag dialogs offscreen: filling the list with 5,000 rows (target
// under 200 ms) and one Replace Tag preview, as it runs after the typing pause, over the
// synthetic project of the reference engine's benchmark (target under 30 ms). The figures, the
// targets and how many previews one typed name caused are printed at the end.
//
//   bench_cross_reference_dialog [--benchmark_filter=...]
#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QLineEdit>
#include <QTableWidget>
#include <QThread>
#include <QTimer>
#include <cstdio>
#include <memory>

#include "bench_timing.h"
#include "cross_reference_project.h"
#include "hmi/tags/cross_reference_dialog.h"
#include "qt_bench_main.h"

namespace {

using velquor::Json;
using velquor::bench::tag;

double g_fill_ms = 0, g_preview_ms = 0;
int g_previews_per_name = 0;

Json many_rows(int n) {
    Json rows = Json::array();
    for (int i = 0; i < n; ++i)
        rows.push_back({{"category", i % 2 ? "Screen" : "Logic Routine"},
                        {"location", "Screen " + std::to_string(i / 100)},
                        {"detail", "Widget " + std::to_string(i) + " (tag_name)"},
                        {"target", {{"kind", "screen_widget"}, {"screen_id", i / 100}, {"widget_id", i}}},
                        {"destructive", i % 3 == 0}});
    return rows;
}

void BM_FillFiveThousandRows(benchmark::State& state) {
    const Json rows = many_rows(5000);
    velquor::CrossReferenceDialog dlg("Dev1:Tag_1", Json::array());
    dlg.show();
    for (auto _ : state) {
        g_fill_ms = velquor::bench::best_of(1, [&] { dlg._populate(rows); }) * 1000.0;
        benchmark::DoNotOptimize(dlg._table->rowCount());
    }
}
BENCHMARK(BM_FillFiveThousandRows)->Unit(benchmark::kMillisecond);

void BM_ReplacePreview(benchmark::State& state) {
    auto project = std::make_shared<Json>(velquor::bench::make_project());
    int previews = 0;
    velquor::ReplaceSupport s;
    s.tags = [project] { return (*project)["tags"]; };
    s.preview = [project, &previews](const std::string& o, const std::string& n) {
        ++previews;
        return velquor::preview_replace_impact(velquor::project_reference_view(*project), o, n);
    };
    velquor::ReplaceTagDialog dlg(tag(1234), std::make_shared<const velquor::ReplaceSupport>(std::move(s)));
    dlg.show();

    // A whole name typed key by key: the dry run runs once, after the pause.
    for (const QChar c : QString::fromStdString(tag(4321))) {
        dlg._edit->insert(QString(c));
        QCoreApplication::processEvents();
    }
    QElapsedTimer waited;
    waited.start();
    while (dlg._preview_timer->isActive() && waited.elapsed() < 5000) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        QThread::msleep(2);
    }
    g_previews_per_name = previews;

    for (auto _ : state) {
        g_preview_ms = velquor::bench::best_of(1, [&] { dlg._update_preview(); }) * 1000.0;
    }
}
BENCHMARK(BM_ReplacePreview)->Unit(benchmark::kMillisecond);

void print_figures() {
    std::printf("\nfill 5,000 rows:           %8.2f ms (target < 200 ms)\n", g_fill_ms);
    std::printf("one Replace Tag preview:   %8.2f ms (target < 30 ms)\n", g_preview_ms);
    std::printf("previews for one typed name: %d (after the 250 ms pause only)\n", g_previews_per_name);
}

}  // namespace

int main(int argc, char** argv) { return velquor::bench::run_qt_benchmarks(argc, argv, print_figures); }
