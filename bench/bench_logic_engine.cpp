// The logic engine's scan against hand-written C++ doing the same work. Each benchmark times the
// engine in its loop and the native version once beforehand, and prints the ratio of the two
// ("x_native") beside the engine's cost per statement, call or binding.
// Targets: assignments at most 100 ns per statement, within 10x of native.
// Run by hand: build/bench/bench_logic_engine
// Repeatable instruction counts: see the comment at the end of this file.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <unordered_map>
#include <vector>

#include "logic/st/logic_engine.h"
#include "logic/st/stdlib_blocks.h"

namespace {

using namespace velquor;
using namespace velquor::logic;

Json main_routine(const std::string& source, Json bindings = Json::object()) {
    return Json::array({Json{{"routine_id", 1}, {"name", "Main"}, {"is_main", true}, {"source", source},
                             {"var_bindings", std::move(bindings)}}});
}

// Nanoseconds per call of `fn`, over a fixed number of calls (so that instruction counts under
// callgrind repeat exactly).
template <class Fn>
double native_ns(Fn fn, std::int64_t calls) {
    using clock = std::chrono::steady_clock;
    const auto start = clock::now();
    for (std::int64_t i = 0; i < calls; ++i) fn();
    return std::chrono::duration<double, std::nano>(clock::now() - start).count() / static_cast<double>(calls);
}

// Enough calls for about two million units of work.
std::int64_t calls_for(int units) { return std::max<std::int64_t>(1, 2'000'000 / units); }

// Runs `scan` in the benchmark loop and reports the cost per unit and the ratio to `native`.
template <class Scan>
void run_against_native(benchmark::State& state, Scan scan, double native_per_scan_ns, double units) {
    using clock = std::chrono::steady_clock;
    const auto start = clock::now();
    std::int64_t scans = 0;
    for (auto _ : state) {
        scan();
        ++scans;
    }
    const double engine_ns = std::chrono::duration<double, std::nano>(clock::now() - start).count() / static_cast<double>(scans);
    state.counters["ns_per_unit"] = engine_ns / units;
    state.counters["native_ns_per_unit"] = native_per_scan_ns / units;
    state.counters["x_native"] = engine_ns / native_per_scan_ns;
}

// ---- N assignments xK := (xK + K) MOD 1000; ------------------------------------------------------

// The native programs are functions of their own, so that callgrind lists them beside the engine.
[[gnu::noinline]] void native_assignments(std::vector<std::int64_t>& x) {
    const auto n = static_cast<std::int64_t>(x.size());
    for (std::int64_t k = 0; k < n; ++k) x[static_cast<std::size_t>(k)] = (x[static_cast<std::size_t>(k)] + k + 1) % 1000;
    benchmark::ClobberMemory();
}

[[gnu::noinline]] void native_timer_calls(TON& ton, int n, const StValue& run, const StValue& pt, StValue& q) {
    for (int i = 1; i <= n; ++i) {
        ton.update(run, pt);
        q = ton.Q;
    }
    benchmark::DoNotOptimize(q);
}

void BM_Assignments(benchmark::State& state) {
    const auto n = static_cast<int>(state.range(0));
    std::string source = "VAR\n";
    for (int k = 1; k <= n; ++k) source += "  x" + std::to_string(k) + " : DINT;\n";
    source += "END_VAR\n";
    for (int k = 1; k <= n; ++k) {
        const std::string x = "x" + std::to_string(k);
        source += x + " := (" + x + " + " + std::to_string(k) + ") MOD 1000;\n";
    }
    LogicEngine engine;
    if (!engine.load(main_routine(source), Json::array()).empty()) state.SkipWithError("load failed");
    const TagReader read = [](const std::string&) { return Json(); };
    const TagWriter write = [](const std::string&, const Json&) {};

    std::vector<std::int64_t> x(static_cast<std::size_t>(n), 0);
    const double native = native_ns([&] { native_assignments(x); }, calls_for(n));
    benchmark::DoNotOptimize(x.data());
    run_against_native(state, [&] { engine.tick(read, write); }, native, n);
}
BENCHMARK(BM_Assignments)->Arg(100)->Arg(1000);

// ---- N timer calls in a FOR loop -----------------------------------------------------------------

void BM_TimerCallsInFor(benchmark::State& state) {
    const auto n = static_cast<int>(state.range(0));
    const std::string source = "VAR t1 : TON; i : DINT; run : BOOL := TRUE; q : BOOL; END_VAR\n"
                               "FOR i := 1 TO " + std::to_string(n) + " DO\n"
                               "  t1(IN := run, PT := T#1s);\n"
                               "  q := t1.Q;\n"
                               "END_FOR;\n";
    LogicEngine engine;
    if (!engine.load(main_routine(source), Json::array()).empty()) state.SkipWithError("load failed");
    const TagReader read = [](const std::string&) { return Json(); };
    const TagWriter write = [](const std::string&, const Json&) {};

    TON ton;
    const StValue run(true), pt(1000);
    StValue q;
    const double native = native_ns([&] { native_timer_calls(ton, n, run, pt, q); }, calls_for(n));
    run_against_native(state, [&] { engine.tick(read, write); }, native, n);
}
BENCHMARK(BM_TimerCallsInFor)->Arg(100)->Arg(1000);

// ---- N input and N output bindings, half the inputs changing each scan ---------------------------

void BM_Bindings(benchmark::State& state) {
    const auto n = static_cast<int>(state.range(0));
    std::string source = "VAR_INPUT\n";
    for (int k = 0; k < n; ++k) source += "  i" + std::to_string(k) + " : DINT;\n";
    source += "END_VAR\nVAR_OUTPUT\n";
    for (int k = 0; k < n; ++k) source += "  o" + std::to_string(k) + " : DINT;\n";
    source += "END_VAR\n";
    for (int k = 0; k < n; ++k) source += "o" + std::to_string(k) + " := i" + std::to_string(k) + ";\n";
    Json bindings = Json::object();
    std::vector<std::string> in_tags, out_tags;
    for (int k = 0; k < n; ++k) {
        in_tags.push_back("In" + std::to_string(k));
        out_tags.push_back("Out" + std::to_string(k));
        bindings["i" + std::to_string(k)] = in_tags.back();
        bindings["o" + std::to_string(k)] = out_tags.back();
    }
    LogicEngine engine;
    if (!engine.load(main_routine(source, bindings), Json::array()).empty()) state.SkipWithError("load failed");

    std::unordered_map<std::string, Json> tags;
    for (const auto& t : in_tags) tags[t] = 0;
    std::int64_t written = 0;
    std::int64_t tick_no = 0;
    // Half of the inputs (the even ones) change every scan.
    auto change_inputs = [&] {
        ++tick_no;
        for (int k = 0; k < n; k += 2) tags[in_tags[static_cast<std::size_t>(k)]] = tick_no;
    };
    const TagReader read = [&](const std::string& tag) {
        const auto it = tags.find(tag);
        return it == tags.end() ? Json() : it->second;
    };
    const TagWriter write = [&](const std::string& tag, const Json& value) {
        tags[tag] = value;
        ++written;
    };

    // The same scan by hand: read every input, copy it, write the outputs that changed.
    std::vector<Json> last(static_cast<std::size_t>(n));
    const double native = native_ns(
        [&] {
            change_inputs();
            for (int k = 0; k < n; ++k) {
                const Json v = read(in_tags[static_cast<std::size_t>(k)]);
                if (v != last[static_cast<std::size_t>(k)]) {
                    write(out_tags[static_cast<std::size_t>(k)], v);
                    last[static_cast<std::size_t>(k)] = v;
                }
            }
        },
        calls_for(n));
    written = 0;
    run_against_native(
        state,
        [&] {
            change_inputs();
            engine.tick(read, write);
        },
        native, n);
    state.counters["writes_per_scan"] = static_cast<double>(written) / static_cast<double>(state.iterations());
}
BENCHMARK(BM_Bindings)->Arg(100)->Arg(1000);

// ---- load of 100 routines of 200 lines -----------------------------------------------------------

void BM_Load100Routines(benchmark::State& state) {
    Json routines = Json::array();
    for (int r = 0; r < 100; ++r) {
        std::string source = "VAR\n";
        for (int k = 0; k < 20; ++k) source += "  v" + std::to_string(r) + "_" + std::to_string(k) + " : DINT;\n";
        source += "  t" + std::to_string(r) + " : TON;\nEND_VAR\n";
        int lines = 23;
        int k = 0;
        while (lines < 200) {
            const std::string v = "v" + std::to_string(r) + "_" + std::to_string(k % 20);
            source += "IF " + v + " > 10 THEN\n  " + v + " := (" + v + " + 3) MOD 100;\nEND_IF;\n";
            source += "t" + std::to_string(r) + "(IN := " + v + " > 5, PT := T#2s);\n";
            lines += 4;
            ++k;
        }
        routines.push_back(Json{{"routine_id", r + 1}, {"name", "R" + std::to_string(r)}, {"is_main", r == 0},
                                {"source", source}, {"var_bindings", Json::object()}});
    }
    LogicEngine engine;
    for (auto _ : state) {
        const auto messages = engine.load(routines, Json::array());
        if (!messages.empty()) state.SkipWithError(messages.front().c_str());
        benchmark::DoNotOptimize(engine.loaded());
    }
    state.counters["lines_per_s"] = benchmark::Counter(20000.0, benchmark::Counter::kIsIterationInvariantRate);
}
BENCHMARK(BM_Load100Routines)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();

// Instruction counts that do not depend on the machine's load, under callgrind (one command line):
//   valgrind --tool=callgrind --callgrind-out-file=cg.out build/bench/bench_logic_engine
//       --benchmark_filter='BM_Assignments/1000$' --benchmark_min_time=0.01
//   callgrind_annotate --inclusive=yes cg.out | grep -E 'LogicEngine::tick|native_'
// Divide each function's inclusive Ir by its number of calls (callgrind_annotate --tree=caller, or
// kcachegrind): Ir per engine scan against Ir per native run of the same program.
