// The tag reference layer on a synthetic project of 100 screens of 100 widgets, 300 routines,
// 50 sequences and 10,000 tags: the project-wide search for one tag (target under 10 ms), one
// rename preview on a deep copy (under 30 ms) and the count-only impact of a 500-tag device
// rename (under 2 s). The figures and their targets are printed at the end.
//
//   bench_tag_cross_reference [--benchmark_filter=...]
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <string>

#include "cross_reference_project.h"
#include "logic/model/tag_cross_reference.h"

namespace {

using velquor::Json;

using velquor::bench::make_project;
using velquor::bench::tag;

Json& project() {
    static Json p = make_project();
    return p;
}

double g_find_ms = 0, g_preview_ms = 0, g_device_ms = 0;

template <class F>
double time_ms(F&& f) {
    const auto t0 = std::chrono::steady_clock::now();
    f();
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
}

void BM_FindAllReferences(benchmark::State& state) {
    const velquor::ProjectReferenceView view = velquor::project_reference_view(project());
    std::size_t rows = 0;
    for (auto _ : state) {
        g_find_ms = time_ms([&] { rows = velquor::find_all_references(view, tag(1234)).size(); });
        benchmark::DoNotOptimize(rows);
    }
    state.counters["rows"] = static_cast<double>(rows);
}
BENCHMARK(BM_FindAllReferences)->Unit(benchmark::kMillisecond);

void BM_PreviewRename(benchmark::State& state) {
    const velquor::ProjectReferenceView view = velquor::project_reference_view(project());
    int total = 0;
    for (auto _ : state) {
        g_preview_ms = time_ms([&] { total = velquor::preview_rename_impact(view, tag(1234), "Renamed").total(); });
        benchmark::DoNotOptimize(total);
    }
    state.counters["changed"] = total;
}
BENCHMARK(BM_PreviewRename)->Unit(benchmark::kMillisecond);

void BM_DeviceRenameCountOnly(benchmark::State& state) {
    const velquor::ProjectReferenceView view = velquor::project_reference_view(project());
    int total = 0;
    for (auto _ : state) {
        g_device_ms = time_ms([&] {
            const velquor::DeviceTagRenames renames = velquor::rename_device_tags(*view.tags, Json(1), "Dev1", "Dev9");
            velquor::RenameCounts impact;
            for (const auto& [from, to] : renames.mapping) impact += velquor::count_rename_impact(view, from, to);
            total = impact.total();
        });
        benchmark::DoNotOptimize(total);
    }
    state.counters["changed"] = total;
}
BENCHMARK(BM_DeviceRenameCountOnly)->Unit(benchmark::kMillisecond)->Iterations(2);

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    std::printf("\nfind_all_references:              %8.2f ms (target < 10 ms)\n", g_find_ms);
    std::printf("deep copy + rename preview:       %8.2f ms (target < 30 ms)\n", g_preview_ms);
    std::printf("count-only 500-pair device rename: %7.1f ms (target < 2000 ms)\n", g_device_ms);
    return 0;
}
