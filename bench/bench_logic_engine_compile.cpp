// The machine-code tier's cost on a large project: 200 routines of about 200 lines each, written
// as a plant's routines are (IF/ELSIF, CASE, a FOR over an array, SQRT(ABS()), a TON and a CTU),
// loaded once uncalled (only Main runs) and once with Main calling every one of them. Reports
// the load's own time, the time from the end of the load until every routine has machine code
// (its quick code first), and until the routines each scan runs have their optimized code too,
// the CPU time those took, and the resident memory the tier adds beside the same load
// interpreted; then the same load again, whose code is not made again. Targets: compiled within
// 2 s of the load on 4 cores when all are called, the tier's memory within 50 MB, the load under
// 50 ms. Run it pinned to the cores to count, e.g.
//   taskset -c 0-3 build/bench/bench_logic_engine_compile
#include <benchmark/benchmark.h>

#include <malloc.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <string>

#include "logic/st/logic_engine.h"

namespace {

using namespace velquor;
using namespace velquor::logic;

constexpr int ROUTINES = 200;

// `salt`: a constant of each run's own (a timer preset), so that no run takes the code an earlier
// run of the process made.
std::string routine_source(int r, bool calls_all, int salt) {
    const std::string p = "r" + std::to_string(r) + "_";
    std::string s = "VAR " + p + "a : ARRAY[1..10] OF LREAL; " + p + "i : DINT; " + p + "n : DINT; " + p + "mode : DINT;\n";
    for (int k = 0; k < 5; ++k) {
        const std::string q = p + std::to_string(k);
        s += "  " + q + "x : LREAL; " + q + "s : LREAL; " + q + "t : TON; " + q + "c : CTU;\n";
    }
    s += "END_VAR\n";
    int lines = 7;
    for (int k = 0; lines < 200; ++k) {
        const std::string q = p + std::to_string(k % 5);
        s += p + "n := " + p + "n + 1;\n";
        s += "IF " + p + "n MOD 7 = " + std::to_string(k % 7) + " THEN\n  " + p + "mode := 1;\n";
        s += "ELSIF " + p + "n MOD 5 = 0 THEN\n  " + p + "mode := 2;\nELSE\n  " + p + "mode := 0;\nEND_IF;\n";
        s += "CASE " + p + "mode OF\n  1: " + q + "x := " + q + "x + 0.5;\n  2: " + q + "x := " + q + "x - 0.25;\n";
        s += "ELSE\n  " + q + "x := " + q + "x * 0.9;\nEND_CASE;\n";
        s += "FOR " + p + "i := 1 TO 10 DO\n  " + p + "a[" + p + "i] := " + p + "a[" + p + "i] * 0.5 + " + q + "x;\nEND_FOR;\n";
        s += q + "s := SQRT(ABS(" + p + "a[" + std::to_string(k % 10 + 1) + "] - " + q + "x));\n";
        s += q + "t(IN := " + q + "s > 1.0, PT := T#" + std::to_string(500 + salt) + "ms);\n";
        s += q + "c(CU := " + q + "t.Q, R := " + p + "n MOD 100 = 0, PV := 10);\n";
        lines += 22;
    }
    if (calls_all)
        for (int c = 1; c < ROUTINES; ++c) s += "CALL R" + std::to_string(c) + ";\n";
    return s;
}

Json routines(bool called, int salt) {
    Json out = Json::array();
    for (int r = 0; r < ROUTINES; ++r)
        out.push_back(Json{{"routine_id", r + 1}, {"name", "R" + std::to_string(r)}, {"is_main", r == 0},
                           {"source", routine_source(r, called && r == 0, salt)}, {"var_bindings", Json::object()}});
    return out;
}

double process_cpu_ms() {
    timespec t{};
    ::clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) * 1e3 + static_cast<double>(t.tv_nsec) / 1e6;
}

// Resident memory once what was freed went back to the system (or a load would reuse what the
// one before left).
double resident_mb() {
    ::malloc_trim(0);
    std::ifstream statm("/proc/self/statm");
    long size = 0, resident = 0;
    statm >> size >> resident;
    return static_cast<double>(resident) * static_cast<double>(::sysconf(_SC_PAGESIZE)) / (1024.0 * 1024.0);
}

const TagReader no_read = [](const std::string&) { return Json(); };
const TagWriter no_write = [](const std::string&, const Json&) {};

// The fastest of 20 scans, in ms.
double scan_ms(LogicEngine& engine) {
    double best = 1e30;
    for (int k = 0; k < 20; ++k) {
        const auto start = std::chrono::steady_clock::now();
        engine.tick(no_read, no_write);
        best = std::min(best, std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count());
    }
    return best;
}

// Argument: 1 when Main calls every routine. Each iteration is a fresh engine, so the memory the
// tier adds is measured beside the same load interpreted, made first and kept meanwhile.
void BM_CompileRealisticRoutines(benchmark::State& state) {
    const bool called = state.range(0) != 0;
    static int runs = 0;
    const Json project = routines(called, ++runs);
    double load_ms = 0, compile_ms = 0, optimized_ms = 0, first_cpu = 0, cpu_ms = 0, interpreted_mb = 0, machine_mb = 0;
    double interpreted_scan = 0, quick_scan = 0, optimized_scan = 0, again_ms = 0, again_load_ms = 0, reused = 0;
    for (auto _ : state) {
        // Kept while the other loads, so that what it takes is not handed to the other again.
        LogicEngine interpreted;
        {
            const double before = resident_mb();
            interpreted.set_machine_code(false);
            const auto messages = interpreted.load(project, Json::array());
            if (!messages.empty()) state.SkipWithError(messages.front().c_str());
            interpreted.tick(no_read, no_write);
            interpreted_mb = resident_mb() - before;
        }
        const double before = resident_mb();
        LogicEngine engine;
        engine.set_machine_code(true);
        const auto start = std::chrono::steady_clock::now();
        const auto messages = engine.load(project, Json::array());
        const auto loaded = std::chrono::steady_clock::now();
        const double cpu_at_load = process_cpu_ms();
        if (!messages.empty()) state.SkipWithError(messages.front().c_str());
        if (!engine.wait_first_machine_code(std::chrono::seconds(300))) state.SkipWithError("machine code not ready");
        const auto first = std::chrono::steady_clock::now();
        const double first_cpu_ms = process_cpu_ms() - cpu_at_load;
        // Every routine runs as machine code from the next pass on.
        engine.tick(no_read, no_write);
        if (engine.machine_code_routines() != static_cast<std::size_t>(ROUTINES)) state.SkipWithError("routines stay interpreted");
        if (!engine.wait_machine_code(std::chrono::seconds(300))) state.SkipWithError("machine code not ready");
        const auto done = std::chrono::steady_clock::now();
        cpu_ms = process_cpu_ms() - cpu_at_load;
        engine.tick(no_read, no_write);
        optimized_scan = scan_ms(engine);
        interpreted_scan = scan_ms(interpreted);
        {
            // The same routines loaded again in this process: their code is not made again.
            LogicEngine again;
            again.set_machine_code(true);
            const auto reload = std::chrono::steady_clock::now();
            again.load(project, Json::array());
            const auto reloaded = std::chrono::steady_clock::now();
            again.wait_machine_code(std::chrono::seconds(300));
            again_ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - reloaded).count();
            again_load_ms = std::chrono::duration<double, std::milli>(reloaded - reload).count();
            reused = static_cast<double>(again.machine_code_reused());
        }
        {
            // The quick code alone, as it runs until the optimized code is installed.
            LogicEngine quick;
            quick.set_machine_code(true);
            quick.set_machine_code_optimized(false);
            quick.load(project, Json::array());
            quick.wait_machine_code(std::chrono::seconds(300));
            quick.tick(no_read, no_write);
            quick_scan = scan_ms(quick);
        }
        machine_mb = resident_mb() - before;
        load_ms = std::chrono::duration<double, std::milli>(loaded - start).count();
        compile_ms = std::chrono::duration<double, std::milli>(first - loaded).count();
        optimized_ms = std::chrono::duration<double, std::milli>(done - loaded).count();
        first_cpu = first_cpu_ms;
        state.counters["load_ms"] = load_ms;
        state.counters["compile_ms"] = compile_ms;
        state.counters["first_cpu_ms"] = first_cpu;
        state.counters["optimized_ms"] = optimized_ms;
        state.counters["compile_cpu_ms"] = cpu_ms;
        state.counters["interpreted_mb"] = interpreted_mb;
        state.counters["tier_mb"] = machine_mb - interpreted_mb;
        state.counters["scan_interpreted_ms"] = interpreted_scan;
        state.counters["scan_quick_ms"] = quick_scan;
        state.counters["scan_optimized_ms"] = optimized_scan;
        state.counters["again_ms"] = again_ms;
        state.counters["again_reused"] = reused;
    }
    std::printf("%s: load %.1f ms, every routine machine code %.0f ms after it (%.0f CPU ms), optimized code of the "
                "routines each scan runs %.0f ms after it (%.0f CPU ms in all), interpreted %.1f MB, the tier adds %.1f MB\n",
                called ? "all called" : "uncalled", load_ms, compile_ms, first_cpu, optimized_ms, cpu_ms, interpreted_mb,
                machine_mb - interpreted_mb);
    std::printf("%s: loaded again (%.1f ms), all code ready %.0f ms after it, %.0f codes not made again\n",
                called ? "all called" : "uncalled", again_load_ms, again_ms, reused);
    std::printf("%s: one scan %.2f ms interpreted, %.2f ms with the quick code, %.2f ms with the optimized code\n",
                called ? "all called" : "uncalled", interpreted_scan, quick_scan, optimized_scan);
}
BENCHMARK(BM_CompileRealisticRoutines)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->Iterations(1);

}  // namespace

BENCHMARK_MAIN();
