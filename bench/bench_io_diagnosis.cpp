// The IO Diagnosis window offscreen: filling the tag list with 1,000, 5,000 and 20,000 tags
// (target under 50 ms at 5,000), and live updates of a tag whose row is shown (target at least
// 50,000 per second) and of one the filter hides (at least 500,000 per second). The figures and
// the targets are printed at the end.
//
//   bench_io_diagnosis [--benchmark_filter=...]
#include <benchmark/benchmark.h>

#include <QLineEdit>
#include <cstdio>
#include <map>

#include "bench_timing.h"
#include "hmi/tools/io_diagnosis_dialog.h"
#include "qt_bench_main.h"

namespace {

using velquor::IODiagnosisDialog;
using velquor::Json;

std::map<int, double> g_fill_ms;
double g_visible_per_s = 0, g_hidden_per_s = 0;

Json many_tags(int n) {
    static const char* types[] = {"BOOL", "INT", "REAL", "DINT", "STRING", "DATE_TIME"};
    Json tags = Json::array();
    for (int i = 0; i < n; ++i)
        tags.push_back({{"name", "Tag_" + std::to_string(i)},
                        {"data_type", types[i % 6]},
                        {"description", "Device " + std::to_string(i / 50) + " channel " + std::to_string(i % 50)}});
    return tags;
}

Json cached_values(int n) {
    Json values = Json::object();
    for (int i = 0; i < n; i += 2) values["Tag_" + std::to_string(i)] = i % 3 ? Json(i * 0.5) : Json(i % 2 == 0);
    return values;
}

void BM_PopulateTagList(benchmark::State& state) {
    const int n = static_cast<int>(state.range(0));
    IODiagnosisDialog dlg(many_tags(n), cached_values(n), Json::array({"Tag_1", "Tag_2"}));
    dlg.show();
    for (auto _ : state) {
        g_fill_ms[n] = velquor::bench::best_of(3, [&] { dlg._populate_left(); }) * 1000.0;
        benchmark::DoNotOptimize(dlg._left_table->rowCount());
    }
}
BENCHMARK(BM_PopulateTagList)->Arg(1000)->Arg(5000)->Arg(20000)->Unit(benchmark::kMillisecond)->Iterations(1);

// Updates per second of one tag, cycling through values of every kind.
double updates_per_second(IODiagnosisDialog& dlg, const std::string& name, int calls) {
    const Json values[] = {Json(1), Json(0), Json(2.5), Json(true), Json("on")};
    const double s = velquor::bench::best_of(3, [&] {
        for (int i = 0; i < calls; ++i) dlg.update_tag(name, values[i % 5]);
    });
    return calls / s;
}

void BM_UpdateTag(benchmark::State& state) {
    const bool hidden = state.range(0) != 0;
    IODiagnosisDialog dlg(many_tags(5000), Json::object(), Json::array({"Tag_7"}));
    dlg.show();
    // Hidden: the filter leaves the tag out of the list and it is not watched.
    const std::string name = hidden ? "Tag_8" : "Tag_7";
    if (hidden) dlg._filter->setText("Tag_7");
    for (auto _ : state) {
        const double rate = updates_per_second(dlg, name, hidden ? 500000 : 100000);
        (hidden ? g_hidden_per_s : g_visible_per_s) = rate;
    }
}
BENCHMARK(BM_UpdateTag)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->Iterations(1);

void print_figures() {
    for (const auto& [n, ms] : g_fill_ms) std::printf("fill %6d tags: %8.1f ms%s\n", n, ms, n == 5000 ? "  (target < 50 ms)" : "");
    std::printf("update_tag, row shown:  %10.0f calls/s  (target >= 50,000)\n", g_visible_per_s);
    std::printf("update_tag, row hidden: %10.0f calls/s  (target >= 500,000)\n", g_hidden_per_s);
}

}  // namespace

int main(int argc, char** argv) { return velquor::bench::run_qt_benchmarks(argc, argv, print_figures); }
