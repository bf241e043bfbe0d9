// The Auto-Generate Output Program dialog's start on a large project.
// find_outputs_tag_members over 100,000 tags (a tenth of them OUTPUTS members of two devices,
// the rest inputs, array elements and deeper members), target under 20 ms; and filling the
// dialog's output rows table with 500 rows, signals blocked, offscreen (a table of items only, no
// cell widgets), target under 200 ms.
//
//   bench_auto_output [--benchmark_filter=...]
#include <benchmark/benchmark.h>

#include <cstdio>
#include <string>
#include <utility>
#include <vector>

#include <QTableWidget>

#include "bench_timing.h"
#include "hmi/ladder/auto_output_dialog.h"
#include "logic/codegen/auto_output_rungs.h"
#include "qt_bench_main.h"

namespace {

using namespace velquor;

// Generates tag lists and output pairs, then times the output search over the tags and the filling
// of the dialog's table. Of ten tags in a row, only the one with i % 10 == 0 is a direct member of
// an outputs group, on alternating devices: 0 gives Soft_PLC:OUTPUTS.Valve_0, 10 gives
// Remote_IO:Outputs.Pump_10. The others are near misses or inputs, so 100,000 tags hold 10,000
// such members. print_figures() measures the same two jobs again and prints them beside their
// targets.
Json project_tags(int count) {
    Json tags = Json::array();
    for (int i = 0; i < count; ++i) {
        const std::string n = std::to_string(i);
        std::string name;
        switch (i % 10) {
            case 0: name = (i % 20 == 0 ? "Soft_PLC:OUTPUTS.Valve_" : "Remote_IO:Outputs.Pump_") + n; break;
            case 1: name = "Soft_PLC:OUTPUTS.Valve_" + n + ".Feedback"; break;
            case 2: name = "Soft_PLC:OUTPUTS.Array[" + n + "]"; break;
            case 3: name = "Soft_PLC:MAN_CMD.Valve_" + n; break;
            default: name = "Soft_PLC:INPUTS.Sensor_" + n; break;
        }
        tags.push_back(Json{{"name", name}, {"data_type", "BOOL"}, {"description", "Tag " + n}});
    }
    return tags;
}

const Json& large_project() {
    // Built on the first call and shared after that. Both callers fetch it before they start
    // timing, so the cost of making the tags stays out of the figures.
    static const Json tags = project_tags(100'000);
    return tags;
}

void outputs_tag_members(benchmark::State& state) {
    const Json& tags = large_project();
    for (auto _ : state) {
        auto found = auto_output::find_outputs_tag_members(tags);
        benchmark::DoNotOptimize(found);
    }
}
BENCHMARK(outputs_tag_members)->Unit(benchmark::kMillisecond);

std::vector<std::pair<std::string, std::string>> output_pairs(int count) {
    std::vector<std::pair<std::string, std::string>> pairs;
    for (int i = 0; i < count; ++i)
        pairs.emplace_back("Soft_PLC:OUTPUTS.Valve_" + std::to_string(i), "Soft_PLC:MAN_CMD.Valve_" + std::to_string(i));
    return pairs;
}

void fill_output_rows(benchmark::State& state) {
    // One dialog serves all the passes, so from the second on a fill meets a table that already
    // holds 500 rows. If it appended instead of replacing, the check would see 1,000.
    AutoOutputLadderDialog dialog{AutoOutputRequest{}};
    const auto pairs = output_pairs(500);
    for (auto _ : state) {
        dialog._fill_output_rows(pairs);
        if (dialog._table->rowCount() != 500) state.SkipWithError("the table should hold 500 rows");
    }
}
BENCHMARK(fill_output_rows)->Unit(benchmark::kMillisecond);

void print_figures() {
    const Json& tags = large_project();
    std::size_t members = 0;
    const double secs = bench::best_of(5, [&] {
        const auto found = auto_output::find_outputs_tag_members(tags);
        // An empty result counts as 0 members. The count kept is that of the last run, for
        // printing after the timing.
        members = found ? found->members.size() : 0;
    });
    std::printf("find_outputs_tag_members on %zu tags: %.2f ms, %zu members found (target < 20 ms)\n", tags.size(),
                secs * 1000.0, members);
    AutoOutputLadderDialog dialog{AutoOutputRequest{}};
    const auto pairs = output_pairs(500);
    const double fill = bench::best_of(5, [&] { dialog._fill_output_rows(pairs); });
    std::printf("filling %zu output rows, signals blocked, offscreen: %.2f ms (target < 200 ms)\n", pairs.size(),
                fill * 1000.0);
}

}  // namespace

int main(int argc, char** argv) { return velquor::bench::run_qt_benchmarks(argc, argv, print_figures); }
