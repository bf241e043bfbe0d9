// The tag side of the TIA Portal export on a synthetic project: 5,000 tags in 50 UDT groups
// (name sanitising, type blocks, data block and the file), and the same at twice the size.
// Targets: under 200 ms for 5,000 tags; 10,000 tags at most 2.2 times as long.
//
//   bench_tia_portal [--benchmark_filter=...]
#include <benchmark/benchmark.h>

#include <string>

#include "core/json.h"
#include "logic/exchange/tia_portal_export.h"
#include "support/temp_dir.h"

namespace {

using namespace velquor;

// Per group: members of mixed types, arrays among them; one group and one member per group carry
// a reserved name and are renamed.
Json synthetic_project(int groups, int members_per_group) {
    Json tags = Json::array();
    static const char* const TYPES[] = {"BOOL", "INT", "DINT", "REAL", "STRING", "TIME"};
    for (int g = 0; g < groups; ++g) {
        const std::string group = g == 0 ? std::string("Date") : "Line" + std::to_string(g);
        for (int m = 0; m < members_per_group; ++m) {
            Json t = {{"name", "PLC1:" + group + "." + (m == 0 ? std::string("In") : "Value_" + std::to_string(m))},
                      {"data_type", TYPES[m % 6]},
                      {"initial_value", std::to_string(m)}};
            if (m % 7 == 0) t["array_dim"] = 8;
            tags.push_back(std::move(t));
        }
    }
    return Json{{"tags", tags}};
}

void BM_TagSide(benchmark::State& state) {
    const int groups = static_cast<int>(state.range(0));
    const Json project = synthetic_project(groups, 100);
    test::TempDir dir;
    for (auto _ : state) {
        auto result = tia_portal::export_project(project, dir.path().string(), "Bench");
        benchmark::DoNotOptimize(result);
    }
    state.counters["tags"] = groups * 100.0;
}
BENCHMARK(BM_TagSide)->Arg(50)->Arg(100)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
