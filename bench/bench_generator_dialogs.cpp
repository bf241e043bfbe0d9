// The analog scaling dialog opened on a stored configuration of 500 inputs (3,500 cell widgets)
// and generated. Target: under 300 ms offscreen (closing the dialog is not timed).
#include <chrono>
#include <cstdio>
#include <memory>

#include <QCoreApplication>
#include <benchmark/benchmark.h>

#include "hmi/generators/auto_analog_scale_dialog.h"
#include "qt_bench_main.h"

namespace {

using velquor::AutoAnalogScaleDialog;
using velquor::Json;

// Input i has its own upper limit of 100 + i, so the rows differ: input 3 scales AI_3 from
// 0..27648 to 0..103 into AI_3_Scaled.
Json spec500() {
    Json inputs = Json::array();
    for (int i = 0; i < 500; ++i)
        inputs.push_back({{"raw_tag", "AI_" + std::to_string(i)}, {"raw_min", 0.0}, {"raw_max", 27648.0},
                          {"eu_min", 0.0}, {"eu_max", 100.0 + i}, {"scaled_tag", "AI_" + std::to_string(i) + "_Scaled"}});
    return {{"name", "Auto_Analog_Scaling"}, {"inputs", inputs}};
}

// Builds the dialog from the stored configuration with empty callbacks and calls the generate step
// directly. The dialog is handed back so that the caller can destroy it outside the timing.
std::unique_ptr<AutoAnalogScaleDialog> open_and_generate(const Json& spec) {
    auto dlg = std::make_unique<AutoAnalogScaleDialog>(velquor::TagSourceFn{}, velquor::TagBrowserDialog::AddTags{}, spec);
    dlg->_generate();
    // Ends the program if the result is missing or does not hold 500 inputs, so a run that
    // generated less cannot pass for a fast one. The null test comes first because the lookup
    // needs a result.
    if (dlg->result.is_null() || dlg->result["inputs"].size() != 500) std::abort();
    return dlg;
}

// Takes ownership, destroys the dialog and delivers the events still queued, so they do not fall
// into the next timed opening.
void close_dialog(std::unique_ptr<AutoAnalogScaleDialog> dlg) {
    dlg.reset();
    QCoreApplication::sendPostedEvents();
}

void BM_AnalogScaleOpenGenerate500(benchmark::State& state) {
    const Json spec = spec500();
    for (auto _ : state) {
        auto dlg = open_and_generate(spec);
        state.PauseTiming();
        close_dialog(std::move(dlg));
        state.ResumeTiming();
    }
    state.SetLabel("target < 300 ms");
}
BENCHMARK(BM_AnalogScaleOpenGenerate500)->Unit(benchmark::kMillisecond);

void print_figure() {
    const Json spec = spec500();
    double best = 1e9;
    for (int i = 0; i < 3; ++i) {
        const auto t0 = std::chrono::steady_clock::now();
        auto dlg = open_and_generate(spec);
        // The clock is read before the dialog is closed, which keeps the teardown of its widgets
        // out of the figure.
        best = std::min(best, std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count());
        close_dialog(std::move(dlg));
    }
    std::printf("Auto analog scaling, 500 inputs opened and generated: %.1f ms (target < 300 ms)\n", best);
}

}  // namespace

int main(int argc, char** argv) { return velquor::bench::run_qt_benchmarks(argc, argv, print_figure); }
