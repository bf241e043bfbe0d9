// Building the Mitsubishi driver's batched read plan for 10,000 addresses: the first build of a
// connection (every address parsed) and a rebuild (parses cached), as after a refused block.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <string>
#include <vector>

#include "comms/drivers/mitsubishi_driver.h"

namespace {

// A project's worth of addresses: words, double words, reals, strings, bits of words, relays,
// inputs and link relays, with gaps between the groups as real programs have them.
std::vector<std::string> addresses() {
    std::vector<std::string> out;
    out.reserve(10000);
    for (int i = 0; i < 4000; ++i) out.push_back("D" + std::to_string(i + (i / 50) * 40));
    for (int i = 0; i < 1000; ++i) out.push_back("D" + std::to_string(20000 + 2 * i) + ":DINT");
    for (int i = 0; i < 1000; ++i) out.push_back("R" + std::to_string(3 * i) + ":REAL");
    for (int i = 0; i < 200; ++i) out.push_back("D" + std::to_string(30000 + 11 * i) + ":STRING[20]");
    for (int i = 0; i < 800; ++i) out.push_back("D" + std::to_string(9000 + i / 16) + "." + "0123456789ABCDEF"[i % 16]);
    for (int i = 0; i < 2000; ++i) out.push_back("M" + std::to_string(i + (i / 100) * 80));
    char hex[16];
    for (int i = 0; i < 600; ++i) {
        std::snprintf(hex, sizeof hex, "X%X", i);
        out.push_back(hex);
    }
    for (int i = 0; i < 400; ++i) {
        std::snprintf(hex, sizeof hex, "B%X", 0x100 + 2 * i);
        out.push_back(hex);
    }
    return out;
}

void BM_McReadPlanFirstBuild(benchmark::State& state) {
    const auto tags = addresses();
    std::size_t blocks = 0;
    for (auto _ : state) {
        velquor::MitsubishiDriver driver;  // a fresh address cache, as after connect
        const auto plan = driver._build_read_plan(tags);
        blocks = plan.blocks.size();
        benchmark::DoNotOptimize(blocks);
    }
    state.counters["addresses"] = static_cast<double>(tags.size());
    state.counters["blocks"] = static_cast<double>(blocks);
    state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(tags.size()));
}

void BM_McReadPlanRebuild(benchmark::State& state) {
    const auto tags = addresses();
    velquor::MitsubishiDriver driver;
    driver._build_read_plan(tags);
    std::size_t blocks = 0;
    for (auto _ : state) {
        const auto plan = driver._build_read_plan(tags);
        blocks = plan.blocks.size();
        benchmark::DoNotOptimize(blocks);
    }
    state.counters["addresses"] = static_cast<double>(tags.size());
    state.counters["blocks"] = static_cast<double>(blocks);
    state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(tags.size()));
}

BENCHMARK(BM_McReadPlanFirstBuild)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_McReadPlanRebuild)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
