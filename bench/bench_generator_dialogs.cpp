// The analog scaling dialog opened on a stored configuration of 500 inputs (3,500 cell widgets)
// and generated. Target: under 300 ms offscreen.
#include <cstdio>

#include <benchmark/benchmark.h>

#include "bench_timing.h"
#include "hmi/generators/auto_analog_scale_dialog.h"
#include "qt_bench_main.h"

namespace {

velquor::Json spec500() {
    velquor::Json inputs = velquor::Json::array();
    for (int i = 0; i < 500; ++i)
        inputs.push_back({{"raw_tag", "AI_" + std::to_string(i)}, {"raw_min", 0.0}, {"raw_max", 27648.0},
                          {"eu_min", 0.0}, {"eu_max", 100.0 + i}, {"scaled_tag", "AI_" + std::to_string(i) + "_Scaled"}});
    return {{"name", "Auto_Analog_Scaling"}, {"inputs", inputs}};
}

void open_and_generate(const velquor::Json& spec) {
    velquor::AutoAnalogScaleDialog dlg({}, {}, spec);
    dlg._generate();
    if (dlg.result.is_null() || dlg.result["inputs"].size() != 500) std::abort();
}

void BM_AnalogScaleOpenGenerate500(benchmark::State& state) {
    const velquor::Json spec = spec500();
    for (auto _ : state) open_and_generate(spec);
    state.SetLabel("target < 300 ms");
}
BENCHMARK(BM_AnalogScaleOpenGenerate500)->Unit(benchmark::kMillisecond);

void print_figure() {
    const velquor::Json spec = spec500();
    const double s = velquor::bench::best_of(3, [&] { open_and_generate(spec); });
    std::printf("Auto analog scaling, 500 inputs opened and generated: %.1f ms (target < 300 ms)\n", s * 1000.0);
}

}  // namespace

int main(int argc, char** argv) { return velquor::bench::run_qt_benchmarks(argc, argv, print_figure); }
