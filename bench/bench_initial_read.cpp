// The targets of an initial read over a large tag list: one pass through a map by name, so the
// cost grows with the list, not with the list times the number of bit tags.
#include <benchmark/benchmark.h>

#include <QApplication>

#include "core/json.h"
#include "hmi/main_window/main_window.h"
#include "qt_bench_main.h"

namespace {

using velquor::Json;
using velquor::MainWindow;

// `words` word tags, each with two bit tags, and a device tag for every tenth word.
Json tag_list(int words) {
    Json tags = Json::array();
    for (int i = 0; i < words; ++i) {
        const std::string word = "W" + std::to_string(i);
        tags.push_back(Json{{"name", word}, {"data_type", "INT"}, {"plc_address", "D" + std::to_string(i)}});
        for (int b = 0; b < 2; ++b)
            tags.push_back(Json{{"name", word + ".b" + std::to_string(b)}, {"data_type", "BOOL"}, {"bit_of_tag", word},
                                {"bit_index", b}});
        if (i % 10 == 0)
            tags.push_back(Json{{"name", "Dev" + std::to_string(i)}, {"data_type", "INT"}, {"device_id", "d1"},
                                {"plc_address", "D" + std::to_string(i)}});
    }
    return tags;
}

void BM_InitialReadTargets(benchmark::State& state) {
    MainWindow w;
    w._project.tags = tag_list(static_cast<int>(state.range(0)));
    std::size_t n = 0;
    for (auto _ : state) {
        const Json targets = w._conn.initial_read_targets(std::nullopt);
        n = targets.size();
        benchmark::DoNotOptimize(n);
    }
    state.counters["targets"] = static_cast<double>(n);
    state.SetComplexityN(state.range(0));
}
BENCHMARK(BM_InitialReadTargets)->Arg(1000)->Arg(4000)->Unit(benchmark::kMillisecond)->Complexity();

}  // namespace

VELQUOR_QT_BENCHMARK_MAIN();
