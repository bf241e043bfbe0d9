// Logic Diagnosis and the routine live view offscreen: one diagnosis refresh at the scan rate
// with 200, 1,000 and 5,000 variables, every value changed since the last scan (target under
// 5 ms at 1,000), and one tick of a routine live view with 500 bindings (target under 2 ms).
// The figures and targets are printed at the end.
//
//   bench_logic_views [--benchmark_filter=...]
#include <benchmark/benchmark.h>

#include <QTableWidget>
#include <QTimer>
#include <cstdio>
#include <map>
#include <string>

#include "bench_timing.h"
#include "hmi/logic_ui/logic_diagnosis_dialog.h"
#include "hmi/logic_ui/routine_live_view_dialog.h"
#include "qt_bench_main.h"

namespace {

using velquor::Json;

std::map<int, double> g_refresh_ms;
double g_tick_ms = 0;

// A mixed engine snapshot: booleans, integers, reals, texts, arrays and structures.
Json snapshot(int n, int scan) {
    Json s = Json::object();
    for (int i = 0; i < n; ++i) {
        const std::string name = "Var_" + std::to_string(i);
        switch (i % 6) {
        case 0: s[name] = (i + scan) % 2 == 0; break;
        case 1: s[name] = i + scan; break;
        case 2: s[name] = (i + scan) * 0.25; break;
        case 3: s[name] = "text " + std::to_string(scan); break;
        case 4: s[name] = Json::array({scan, 1, 2, 3, 4, 5, 6, 7, 8, 9}); break;
        default: s[name] = {{"Speed", scan * 1.5}, {"Running", scan % 2 == 0}}; break;
        }
    }
    return s;
}

void BM_DiagnosisRefresh(benchmark::State& state) {
    const int n = static_cast<int>(state.range(0));
    const Json a = snapshot(n, 1), b = snapshot(n, 2);
    velquor::LogicDiagnosisDialog dlg(a, 0.4, Json::object());
    dlg.show();
    bool flip = false;
    double best = 1e9;
    for (auto _ : state) {
        flip = !flip;
        best = std::min(best, velquor::bench::best_of(1, [&] { dlg.refresh(flip ? b : a, 0.4, Json::object()); }));
        benchmark::DoNotOptimize(dlg._table->rowCount());
    }
    g_refresh_ms[n] = best * 1000.0;
}
BENCHMARK(BM_DiagnosisRefresh)->Arg(200)->Arg(1000)->Arg(5000)->Unit(benchmark::kMillisecond);

void BM_RoutineViewTick(benchmark::State& state) {
    Json routine{{"routine_id", 1}, {"name", "Main"}, {"source", "x := 1;\n"}, {"var_bindings", Json::object()}};
    for (int i = 0; i < 500; ++i) routine["var_bindings"]["Var_" + std::to_string(i)] = "Tag_" + std::to_string(i);
    int scan = 0;
    velquor::WindowHooks hooks;
    hooks.live_tag_value = [&scan](const std::string& tag) { return Json(static_cast<int>(tag.size()) + scan); };
    velquor::RoutineLiveViewDialog view([&routine] { return &routine; }, hooks);
    view._timer->stop();  // ticked by hand
    view.show();
    double best = 1e9;
    for (auto _ : state) {
        ++scan;
        best = std::min(best, velquor::bench::best_of(1, [&] { view._refresh_values(); }));
    }
    g_tick_ms = best * 1000.0;
}
BENCHMARK(BM_RoutineViewTick)->Unit(benchmark::kMillisecond);

void print_figures() {
    for (const auto& [n, ms] : g_refresh_ms)
        std::printf("Logic Diagnosis refresh, %5d variables: %7.3f ms%s\n", n, ms, n == 1000 ? " (target < 5 ms)" : "");
    std::printf("Routine live view tick, 500 bindings:     %7.3f ms (target < 2 ms)\n", g_tick_ms);
}

}  // namespace

int main(int argc, char** argv) { return velquor::bench::run_qt_benchmarks(argc, argv, print_figures); }
