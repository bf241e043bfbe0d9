// The brief commands' own cost on the GUI thread: New Project from Brief from the picked folder to
// the shown preview (read, build, preview dialog) for a generated 500-point brief, target under
// 1 s; the update report of a plan with 500 change lines and 50 conflicts, target under 50 ms.
#include <benchmark/benchmark.h>

#include <QApplication>

#include <cstdio>
#include <filesystem>
#include <string>

#include "bench_timing.h"
#include "brief_bench.h"
#include "qt_bench_main.h"
#include "core/json_codec.h"
#include "builder/brief/builder.h"
#include "builder/brief/core_widgets.h"
#include "hmi/brief_import/widget_defaults.h"
#include "hmi/brief_import/dialog.h"
#include "hmi/brief_import/update_dialog.h"
#include "support/temp_dir.h"

namespace {

using namespace velquor;
using namespace velquor::brief;
namespace fs = std::filesystem;

struct BriefFolder {
    test::TempDir root;
    fs::path dir = root / "Bench_Brief";
    BriefFolder() {
        fs::create_directories(dir);
        write_json_file(dir / "brief.json", bench::generated_brief(1), DumpOptions{1, true, std::nullopt, std::nullopt});
    }
};

// What the command does between the folder picker and the shown preview.
std::size_t to_preview(const BriefFolder& f) {
    Json brief = load_brief(f.dir.string());
    BuildResult built = build_project(brief, f.dir.string());
    NewFromBriefDialog dialog(std::move(brief), f.dir.string(), std::move(built.project), std::move(built.report),
                              std::move(built.applied));
    return dialog.created_path.size();
}

UpdatePlan big_plan() {
    UpdatePlan plan("/plants/Line 4/Bench.hmi", "/plants/Line 4/Bench_Brief", 3, 4);
    plan.brief_changes = {{4, "Points & alarms", {"io list <500 rows>", "alarms 'low air'"}}};
    for (int i = 0; i < 500; ++i)
        plan.project_changes.push_back("changes tag Point_" + std::to_string(i) + " (description, \"scale\" <0..100>)");
    for (int i = 0; i < 50; ++i) plan.conflicts.push_back("routine Seq_" + std::to_string(i) + " (source)");
    plan.new_todo = plan.conflicts;
    return plan;
}

void BM_NewFromBriefToPreview(benchmark::State& state) {
    BriefFolder f;
    for (auto _ : state) benchmark::DoNotOptimize(to_preview(f));
}
BENCHMARK(BM_NewFromBriefToPreview)->Unit(benchmark::kMillisecond);

void BM_UpdatePreviewHtml(benchmark::State& state) {
    const UpdatePlan plan = big_plan();
    for (auto _ : state) benchmark::DoNotOptimize(preview_html(plan).size());
}
BENCHMARK(BM_UpdatePreviewHtml)->Unit(benchmark::kMicrosecond);

void figures() {
    BriefFolder f;
    const double flow = bench::best_of(3, [&] { to_preview(f); });
    const Json brief = load_brief(f.dir.string());
    const BuildResult built = build_project(brief, f.dir.string());
    const double html = bench::best_of(5, [&] { _html(brief, built.report, f.root.path().string(), "Bench"); });
    std::printf("\nNew Project from Brief, picked folder to shown preview (500 points): %.1f ms (target < 1000 ms); "
                "the preview text alone: %.2f ms\n",
                flow * 1e3, html * 1e3);
    const UpdatePlan plan = big_plan();
    const double report = bench::best_of(5, [&] { preview_html(plan); });
    std::printf("Update report of 500 changes and 50 conflicts: %.2f ms (target < 50 ms)\n", report * 1e3);
}

}  // namespace

int main(int argc, char** argv) {
    return velquor::bench::run_qt_benchmarks(argc, argv, figures, velquor::brief::load_widget_defaults);
}
