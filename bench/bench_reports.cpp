// The web viewer's screen export of a large project: 100 screens of 100 widgets each, half of
// them of drawable types, with a master template. Target: under 20 ms per export.
#include <benchmark/benchmark.h>

#include <cstdio>

#include "bench_timing.h"
#include "hmi/logic/screen_export.h"

using namespace velquor;

namespace {

const char* const kTypes[] = {"NumericDisplay", "PushButton", "TrendChart", "Slider"};

Json big_project() {
    Json screens = Json::array();
    for (int s = 1; s <= 100; ++s) {
        Json widgets = Json::array();
        for (int i = 0; i < 100; ++i)
            widgets.push_back(Json{{"type", kTypes[i % 4]}, {"widget_id", i}, {"x", i}, {"y", i}, {"w", 80}, {"h", 40},
                                   {"tag", "Line.Tag" + std::to_string(i)}, {"auth_mode", "none"},
                                   {"pens", Json::array({"A", "B"})}});
        screens.push_back(Json{{"screen_id", s}, {"name", "Screen" + std::to_string(s)}, {"master_id", 1},
                               {"canvas", Json{{"zone_cols", 21}, {"zone_rows", 17}, {"zone_w", 35}, {"zone_h", 25},
                                               {"widgets", std::move(widgets)}}}});
    }
    return screens;
}

const Json& project() {
    static const Json p = big_project();
    return p;
}
const Json& masters() {
    static const Json m = Json::array({Json{{"master_id", 1},
        {"canvas", Json{{"widgets", Json::array({Json{{"type", "StaticLabel"}, {"widget_id", 900}}})}}}}});
    return m;
}

void BM_ExportProject(benchmark::State& state) {
    for (auto _ : state) benchmark::DoNotOptimize(export_project(project(), masters()));
}
BENCHMARK(BM_ExportProject)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    const double s = bench::best_of(5, [] { benchmark::DoNotOptimize(export_project(project(), masters())); });
    std::printf("export_project, 100 screens x 100 widgets: %.2f ms (target < 20 ms)\n", s * 1000);
    benchmark::Shutdown();
    return 0;
}
