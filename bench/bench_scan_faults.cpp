// A scan whose loop faults on every pass, interpreted and as machine code: what one faulting pass
// costs in a scan of a thousand faults (the anchor, measured in the same run) and in one of a
// million, where all but the first MAX_RUN_FAULTS are only counted. Target: a pass of the million
// at most 1.2x a pass of the thousand (a fault past the cap costs no more than one kept), and the
// scan's fault list of the million is MAX_RUN_FAULTS + 1 lines. And the whole scan of the million
// against the same loop without faults (its anchor, in the same run): target under 2 s a scan in
// either tier.
// Run by hand: build/bench/bench_scan_faults
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include "logic/st/logic_engine.h"
#include "logic/st/st_runtime.h"

namespace {

using namespace velquor;
using namespace velquor::logic;

// `outer` x 1,000 passes, each a division by zero (by one, without faults).
Json faulting_loop(int outer, bool faults = true) {
    const std::string source = "VAR i : DINT; j : DINT; x : DINT; d : DINT := " + std::string(faults ? "0" : "1") +
                               "; END_VAR\nFOR i := 1 TO " + std::to_string(outer) +
                               " DO\nFOR j := 1 TO 1000 DO\nx := x / d;\nEND_FOR;\nEND_FOR;";
    return Json::array({Json{{"routine_id", 1}, {"name", "Main"}, {"is_main", true}, {"source", source},
                             {"var_bindings", Json::object()}}});
}

std::map<std::pair<int, bool>, double> ns_per_pass;  // by outer passes and machine code
std::map<bool, std::size_t> kept_lines;
struct MinMedian {
    double min = 0, median = 0;
};
std::map<std::pair<bool, bool>, MinMedian> scan_seconds;  // by machine code and faults

// One scan of the million passes, faulting or not.
void BM_MillionPassScan(benchmark::State& state) {
    const bool machine = state.range(0) != 0;
    const bool faults = state.range(1) != 0;
    LogicEngine engine;
    engine.set_machine_code(machine);
    if (!engine.load(faulting_loop(1000, faults), Json::array()).empty()) return state.SkipWithError("load failed");
    if (machine && !engine.wait_machine_code(std::chrono::seconds(60))) return state.SkipWithError("no machine code");
    const TagReader read = [](const std::string&) { return Json(); };
    const TagWriter write = [](const std::string&, const Json&) {};
    engine.tick(read, write);
    using clock = std::chrono::steady_clock;
    std::vector<double> seconds;
    for (auto _ : state) {
        const auto start = clock::now();
        engine.tick(read, write);
        seconds.push_back(std::chrono::duration<double>(clock::now() - start).count());
    }
    std::sort(seconds.begin(), seconds.end());
    const MinMedian m{seconds.front(), seconds[seconds.size() / 2]};
    state.counters["scan_s_min"] = m.min;
    state.counters["scan_s_median"] = m.median;
    scan_seconds[{machine, faults}] = m;
}
BENCHMARK(BM_MillionPassScan)->Args({0, 0})->Args({0, 1})->Args({1, 0})->Args({1, 1})->Unit(benchmark::kMillisecond)->Iterations(9);

void BM_FaultingScan(benchmark::State& state) {
    const int outer = static_cast<int>(state.range(0));
    const bool machine = state.range(1) != 0;
    LogicEngine engine;
    engine.set_machine_code(machine);
    if (!engine.load(faulting_loop(outer), Json::array()).empty()) return state.SkipWithError("load failed");
    if (machine && !engine.wait_machine_code(std::chrono::seconds(60))) return state.SkipWithError("no machine code");
    const TagReader read = [](const std::string&) { return Json(); };
    const TagWriter write = [](const std::string&, const Json&) {};
    engine.tick(read, write);
    if (machine && engine.machine_code_routines() == 0) return state.SkipWithError("the routine stays interpreted");
    using clock = std::chrono::steady_clock;
    const auto start = clock::now();
    std::int64_t scans = 0;
    for (auto _ : state) {
        engine.tick(read, write);
        ++scans;
    }
    const double passes = 1000.0 * outer * static_cast<double>(scans);
    const double ns = std::chrono::duration<double, std::nano>(clock::now() - start).count() / passes;
    state.counters["ns_per_faulting_pass"] = ns;
    state.counters["fault_lines"] = static_cast<double>(engine.last_scan_faults().size());
    ns_per_pass[{outer, machine}] = ns;
    if (outer == 1000) kept_lines[machine] = engine.last_scan_faults().size();
}
BENCHMARK(BM_FaultingScan)->Args({1, 0})->Args({1000, 0})->Args({1, 1})->Args({1000, 1})->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    std::printf("\nA faulting pass in a scan of a million faults against one of a thousand (target at most 1.2x):\n");
    for (const bool machine : {false, true}) {
        const auto anchor = ns_per_pass.find({1, machine});
        const auto large = ns_per_pass.find({1000, machine});
        if (anchor == ns_per_pass.end() || large == ns_per_pass.end()) continue;
        const double ratio = large->second / anchor->second;
        std::printf("  %-12s %8.1f ns against %8.1f ns: %.2fx %s; %zu fault lines kept (target %zu)\n",
                    machine ? "machine code" : "interpreted", large->second, anchor->second, ratio,
                    ratio <= 1.2 ? "met" : "NOT MET", kept_lines[machine], MAX_RUN_FAULTS + 1);
    }
    std::printf("\nOne scan of a million passes, each faulting, against the same loop without faults (target under 2 s):\n");
    for (const bool machine : {false, true}) {
        const auto clean = scan_seconds.find({machine, false});
        const auto faulting = scan_seconds.find({machine, true});
        if (clean == scan_seconds.end() || faulting == scan_seconds.end()) continue;
        std::printf("  %-12s min %.4f s, median %.4f s against min %.4f s, median %.4f s without faults: %s\n",
                    machine ? "machine code" : "interpreted", faulting->second.min, faulting->second.median,
                    clean->second.min, clean->second.median, faulting->second.median < 2.0 ? "met" : "NOT MET");
    }
    return 0;
}
