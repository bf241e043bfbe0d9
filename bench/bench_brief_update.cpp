// Planning and applying a brief revision update of a generated project: 500 I/O points on 20
// devices, 28 sequences (40 routines), 40 alarms and 30 screens in revision 1; revision 2 adds points, a
// sequence and alarms. Planning makes two full builds, the merge, the alarm regeneration and one
// logic engine load; the target is under 2 s on the GUI thread.
#include <benchmark/benchmark.h>

#include <QApplication>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>

#include "bench_timing.h"
#include "qt_bench_main.h"
#include "core/json_codec.h"
#include "builder/brief/builder.h"
#include "builder/brief/core_widgets.h"
#include "hmi/brief_import/widget_defaults.h"
#include "builder/brief/update.h"
#include "brief_bench.h"
#include "support/temp_dir.h"

namespace {

using namespace velquor;
using namespace velquor::brief;
namespace fs = std::filesystem;

struct Folder {
    test::TempDir root;
    fs::path brief_dir = root / "Bench_Brief";
    std::string project;

    // A fresh project at revision 1 with revision 2 in its brief folder.
    void make(int n) {
        const DumpOptions one{1, true, std::nullopt, std::nullopt};
        fs::create_directories(brief_dir / "history");
        const Json rev1 = bench::generated_brief(1);
        write_json_file(brief_dir / "history" / "brief_rev_001.json", rev1, one);
        write_json_file(brief_dir / "brief.json", bench::generated_brief(2), one);
        const BuildResult r = build_project(rev1, brief_dir.string());
        project = write_project(r.project, r.report, r.applied, rev1, (root / std::to_string(n)).string(), "Bench");
    }
};

void BM_BriefUpdatePlan(benchmark::State& state) {
    Folder f;
    f.make(0);
    for (auto _ : state) benchmark::DoNotOptimize(plan_update(f.project).conflicts.size());
}
BENCHMARK(BM_BriefUpdatePlan)->Unit(benchmark::kMillisecond);

void figures() {
    Folder f;
    f.make(0);
    const UpdatePlan plan = plan_update(f.project);
    std::printf("\nUpdate plan: %zu tags, %zu routines, %zu screens merged; %zu change lines, %zu conflicts, "
                "%zu compile errors\n",
                plan.merged->at("tags").size(), plan.merged->at("logic_routines").size(),
                plan.merged->at("screens").size(), plan.project_changes.size(), plan.conflicts.size(),
                plan.compile_errors.size());
    const double t = bench::best_of(3, [&] { plan_update(f.project); });
    std::printf("plan_update, rev 1 -> rev 2: %.1f ms (target < 2000 ms)\n", t * 1e3);
    int n = 1;
    // The apply alone, on a plan made beforehand.
    double best = 1e9;
    for (int i = 0; i < 3; ++i) {
        f.make(n++);
        const UpdatePlan p = plan_update(f.project);
        const auto t0 = std::chrono::steady_clock::now();
        apply_update(p);
        best = std::min(best, std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count());
    }
    std::printf("apply_update of that plan: %.1f ms\n", best * 1e3);
}

}  // namespace

int main(int argc, char** argv) {
    return velquor::bench::run_qt_benchmarks(argc, argv, figures, velquor::brief::load_widget_defaults);
}
