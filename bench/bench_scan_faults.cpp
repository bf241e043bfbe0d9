// A scan whose loop faults on every pass, interpreted and as machine code: what one faulting pass
// costs in a scan of a thousand faults (the anchor, measured in the same run) and in one of a
// million, where all but the first MAX_RUN_FAULTS are only counted. Target: a pass of the million
// at most 1.2x a pass of the thousand (a fault past the cap costs no more than one kept), and the
// scan's fault list of the million is MAX_RUN_FAULTS + 1 lines.
// Run by hand: build/bench/bench_scan_faults
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <map>
#include <string>

#include "logic/st/logic_engine.h"
#include "logic/st/st_runtime.h"

namespace {

using namespace velquor;
using namespace velquor::logic;

// `outer` x 1,000 passes, each a division by zero.
Json faulting_loop(int outer) {
    const std::string source = "VAR i : DINT; j : DINT; x : DINT; d : DINT; END_VAR\nFOR i := 1 TO " + std::to_string(outer) +
                               " DO\nFOR j := 1 TO 1000 DO\nx := x / d;\nEND_FOR;\nEND_FOR;";
    return Json::array({Json{{"routine_id", 1}, {"name", "Main"}, {"is_main", true}, {"source", source},
                             {"var_bindings", Json::object()}}});
}

std::map<std::pair<int, bool>, double> ns_per_pass;  // by outer passes and machine code
std::map<bool, std::size_t> kept_lines;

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
    return 0;
}
