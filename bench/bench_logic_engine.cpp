// The logic engine's scan against hand-written C++ doing the same work. Each benchmark times the
// engine in its loop and the native version once beforehand, and prints the ratio of the two
// ("x_native") beside the engine's cost per statement, call or binding. A mixed program (counters,
// arithmetic, a standard function, a TON and a user function block per scan) runs beside its
// native twin and the same program in python3; the summary at the end prints the ratios.
// Targets: assignment and arithmetic at most 3x native, a TON call at most 2x, the mixed
// program at most 3x native and at least 10x faster than python3, 200 routines load in 50 ms.
// Rows whose last argument is 1 run the routines as machine code (waited for after the load);
// 0 runs them interpreted. A FOR-loop program of integer and real arithmetic, MOD and an IF, and
// the mixed program in a FOR loop (with its TON call and user block in every pass), run beside
// native C++ and python3 both ways; machine code targets: the loops within 2x native and 10x
// faster than python3, a scan of the mixed program within 3x, assignments and TON calls within
// 1.5x. The background compile of 200 routines of 200 lines is timed from the load.
// Run by hand: build/bench/bench_logic_engine
// Repeatable instruction counts: see the comment at the end of this file.
#include <benchmark/benchmark.h>

#include <time.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <string>
#include <thread>
#include <unordered_map>
#include <vector>

#include "logic/st/logic_engine.h"
#include "logic/st/stdlib_blocks.h"
#include "logic/st/stdlib_clock.h"
#include "support/python_peer.h"
#include "support/temp_dir.h"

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

// Loads `routines` into `engine` interpreted, or as machine code when `machine_code`, with the
// code installed (one pass) before the benchmark starts. False after a failure reported to `state`.
bool load_for(benchmark::State& state, LogicEngine& engine, bool machine_code, const Json& routines,
              const Json& fbs = Json::array()) {
    engine.set_machine_code(machine_code);
    if (!engine.load(routines, Json::array(), fbs).empty()) {
        state.SkipWithError("load failed");
        return false;
    }
    if (!machine_code) return true;
    if (!engine.wait_machine_code(std::chrono::seconds(60))) {
        state.SkipWithError("machine code not ready");
        return false;
    }
    engine.tick([](const std::string&) { return Json(); }, [](const std::string&, const Json&) {});
    if (engine.machine_code_routines() == 0) {
        state.SkipWithError("the routine stays interpreted (or the build has no machine-code tier)");
        return false;
    }
    return true;
}

std::string tier_key(const std::string& key, const benchmark::State& state, int arg) {
    return key + (state.range(arg) ? "/machine" : "");
}

// Enough calls for about two million units of work.
std::int64_t calls_for(int units) { return std::max<std::int64_t>(1, 2'000'000 / units); }

// The figures of the last run of each benchmark, for the summary: engine and native ns per unit.
struct Figure {
    double engine_ns = 0, native_ns = 0;
};
std::unordered_map<std::string, Figure> figures;

// Runs `scan` in the benchmark loop and reports the cost per unit and the ratio to `native`.
template <class Scan>
void run_against_native(benchmark::State& state, const std::string& key, Scan scan, double native_per_scan_ns, double units) {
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
    figures[key] = Figure{engine_ns / units, native_per_scan_ns / units};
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
    if (!load_for(state, engine, state.range(1) != 0, main_routine(source))) return;
    const TagReader read = [](const std::string&) { return Json(); };
    const TagWriter write = [](const std::string&, const Json&) {};

    std::vector<std::int64_t> x(static_cast<std::size_t>(n), 0);
    const double native = native_ns([&] { native_assignments(x); }, calls_for(n));
    benchmark::DoNotOptimize(x.data());
    run_against_native(state, tier_key("assignments/" + std::to_string(n), state, 1), [&] { engine.tick(read, write); }, native, n);
}
BENCHMARK(BM_Assignments)->ArgsProduct({{100, 1000}, {0, 1}});

// ---- a FOR loop of N passes: integer arithmetic, MOD, a real smoothing step, an IF --------------

std::string loop_source(int n) {
    return "VAR i : DINT; a : DINT; b : DINT; r : DINT; c : REAL; END_VAR\n"
           "FOR i := 1 TO " + std::to_string(n) + " DO\n"
           "  a := (a + i) MOD 1000;\n"
           "  b := b + a * 3 - i MOD 7;\n"
           "  c := c * 0.75 + b * 0.25;\n"
           "  IF a > 500 THEN r := r + 1; ELSE r := r - 1; END_IF;\n"
           "END_FOR;\n";
}

struct NativeLoop {
    std::int64_t a = 0, b = 0, r = 0;
    double c = 0.0;
};

[[gnu::noinline]] void native_loop(NativeLoop& m, std::int64_t n) {
    for (std::int64_t i = 1; i <= n; ++i) {
        m.a = (m.a + i) % 1000;
        m.b = m.b + m.a * 3 - i % 7;
        m.c = m.c * 0.75 + static_cast<double>(m.b) * 0.25;
        if (m.a > 500) m.r = m.r + 1;
        else m.r = m.r - 1;
    }
    benchmark::ClobberMemory();
}

const char* const LOOP_PYTHON = R"py(
import sys, time
class Main:
    def __init__(self):
        self.a = 0; self.b = 0; self.r = 0; self.c = 0.0
    def scan(self, n):
        for i in range(1, n + 1):
            self.a = (self.a + i) % 1000
            self.b = self.b + self.a * 3 - i % 7
            self.c = self.c * 0.75 + self.b * 0.25
            if self.a > 500: self.r = self.r + 1
            else: self.r = self.r - 1
m = Main()
n = int(sys.argv[1])
scans = max(1, 2000000 // n)
best = None
for _ in range(5):
    start = time.perf_counter_ns()
    for _ in range(scans): m.scan(n)
    ns = (time.perf_counter_ns() - start) / scans / n
    best = ns if best is None or ns < best else best
print(best)
)py";

std::unordered_map<std::string, double> python_loop_ns;  // by N, ns per iteration

void BM_LoopProgram(benchmark::State& state) {
    const auto n = static_cast<int>(state.range(0));
    LogicEngine engine;
    if (!load_for(state, engine, state.range(1) != 0, main_routine(loop_source(n)))) return;
    const TagReader read = [](const std::string&) { return Json(); };
    const TagWriter write = [](const std::string&, const Json&) {};
    NativeLoop m;
    const double native = native_ns([&] { native_loop(m, n); }, calls_for(n));
    benchmark::DoNotOptimize(m.r);
    run_against_native(state, tier_key("loop/" + std::to_string(n), state, 1), [&] { engine.tick(read, write); }, native, n);
    if (!engine.last_scan_faults().empty()) state.SkipWithError(engine.last_scan_faults().front().c_str());
}
BENCHMARK(BM_LoopProgram)->ArgsProduct({{100, 1000, 10000}, {0, 1}});

void BM_PythonLoopProgram(benchmark::State& state) {
    const auto n = static_cast<int>(state.range(0));
    const test::TempDir dir;
    const auto script = dir / "loop.py";
    std::ofstream(script) << LOOP_PYTHON;
    const double ns = std::stod(test::run_python_script(script.string(), {std::to_string(n)}));
    python_loop_ns[std::to_string(n)] = ns;
    for (auto _ : state) state.SetIterationTime(ns * 1e-9);
    state.counters["ns_per_iteration"] = ns;
}
BENCHMARK(BM_PythonLoopProgram)->Arg(100)->Arg(1000)->Arg(10000)->UseManualTime()->Iterations(1);

// ---- N timer calls in a FOR loop -----------------------------------------------------------------

void BM_TimerCallsInFor(benchmark::State& state) {
    const auto n = static_cast<int>(state.range(0));
    const bool machine_code = state.range(1) != 0;
    const std::string source = "VAR t1 : TON; i : DINT; run : BOOL := TRUE; q : BOOL; END_VAR\n"
                               "FOR i := 1 TO " + std::to_string(n) + " DO\n"
                               "  t1(IN := run, PT := T#1s);\n"
                               "  q := t1.Q;\n"
                               "END_FOR;\n";
    LogicEngine engine;
    if (!load_for(state, engine, machine_code, main_routine(source))) return;
    const TagReader read = [](const std::string&) { return Json(); };
    const TagWriter write = [](const std::string&, const Json&) {};

    TON ton;
    const StValue run(true), pt(1000);
    StValue q;
    const double native = native_ns([&] { native_timer_calls(ton, n, run, pt, q); }, calls_for(n));
    run_against_native(state, tier_key("timers/" + std::to_string(n), state, 1), [&] { engine.tick(read, write); }, native, n);
}
BENCHMARK(BM_TimerCallsInFor)->ArgsProduct({{100, 1000}, {0, 1}});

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
    if (!load_for(state, engine, state.range(1) != 0, main_routine(source, bindings))) return;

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
        state, tier_key("bindings/" + std::to_string(n), state, 1),
        [&] {
            change_inputs();
            engine.tick(read, write);
        },
        native, n);
    state.counters["writes_per_scan"] = static_cast<double>(written) / static_cast<double>(state.iterations());
}
BENCHMARK(BM_Bindings)->ArgsProduct({{100, 1000}, {0, 1}});

// ---- the mixed program ---------------------------------------------------------------------------

// A user function block and a Main that use it, a TON, a standard function, integer and real
// arithmetic and an IF: one pass of Main is one scan.
const char* const MIXED_FB = "FUNCTION_BLOCK Scale\n"
                             "VAR_INPUT raw : DINT; gain : DINT; END_VAR\n"
                             "VAR_OUTPUT out : DINT; END_VAR\n"
                             "out := (raw * gain) MOD 10000;\n"
                             "END_FUNCTION_BLOCK\n";
const char* const MIXED_MAIN = "VAR n : DINT; a : DINT; b : DINT; r : DINT; c : REAL; run : BOOL := TRUE; q : BOOL;\n"
                               "  t1 : TON; s : Scale; END_VAR\n"
                               "n := n + 1;\n"
                               "a := (a + 7) MOD 1000;\n"
                               "b := a * 3 - n MOD 13;\n"
                               "c := LIMIT(0.0, c * 0.5 + b / 4, 1000.0);\n"
                               "IF a > 500 THEN r := r + 1; ELSE r := r - 1; END_IF;\n"
                               "t1(IN := run, PT := T#1s);\n"
                               "q := t1.Q;\n"
                               "s(raw := a, gain := 3);\n"
                               "r := r + s.out MOD 7;\n";

// The same program by hand: the block as a struct, the timer as the library's own TON.
struct NativeMixed {
    struct Scale {
        std::int64_t out = 0;
        void operator()(std::int64_t raw, std::int64_t gain) { out = (raw * gain) % 10000; }
    };
    std::int64_t n = 0, a = 0, b = 0, r = 0;
    double c = 0.0;
    bool run = true, q = false;
    TON t1;
    Scale s;
    StValue pt{1000};
};

[[gnu::noinline]] void native_mixed_scan(NativeMixed& m) {
    m.n = m.n + 1;
    m.a = (m.a + 7) % 1000;
    m.b = m.a * 3 - m.n % 13;
    m.c = std::clamp(m.c * 0.5 + static_cast<double>(m.b) / 4, 0.0, 1000.0);
    if (m.a > 500) m.r = m.r + 1;
    else m.r = m.r - 1;
    m.t1.update(StValue(m.run), m.pt);
    m.q = m.t1.Q.as_bool();
    m.s(m.a, 3);
    m.r = m.r + m.s.out % 7;
    benchmark::ClobberMemory();
}

// The same program in plain python3, timed inside python3 (start-up excluded): ns per scan.
const char* const MIXED_PYTHON = R"py(
import sys, time
class TON:
    def __init__(self):
        self.Q = False; self.ET = 0; self._since = None
    def __call__(self, IN, PT):
        now = time.monotonic_ns() // 1000000
        if IN:
            if self._since is None: self._since = now
            self.ET = min(now - self._since, PT); self.Q = self.ET >= PT
        else:
            self._since = None; self.ET = 0; self.Q = False
class Scale:
    def __init__(self): self.out = 0
    def __call__(self, raw, gain): self.out = (raw * gain) % 10000
class Main:
    def __init__(self):
        self.n = 0; self.a = 0; self.b = 0; self.r = 0; self.c = 0.0; self.run = True; self.q = False
        self.t1 = TON(); self.s = Scale()
    def scan(self):
        self.n = self.n + 1
        self.a = (self.a + 7) % 1000
        self.b = self.a * 3 - self.n % 13
        self.c = max(0.0, min(self.c * 0.5 + self.b / 4, 1000.0))
        if self.a > 500: self.r = self.r + 1
        else: self.r = self.r - 1
        self.t1(self.run, 1000)
        self.q = self.t1.Q
        self.s(self.a, 3)
        self.r = self.r + self.s.out % 7
m = Main()
scans = int(sys.argv[1])
best = None
for _ in range(5):
    start = time.perf_counter_ns()
    for _ in range(scans): m.scan()
    ns = (time.perf_counter_ns() - start) / scans
    best = ns if best is None or ns < best else best
print(best)
)py";

double python_mixed_ns = 0;

void BM_MixedProgram(benchmark::State& state) {
    LogicEngine engine;
    const Json fbs = Json::array({Json{{"name", "Scale"}, {"source", MIXED_FB}}});
    if (!load_for(state, engine, state.range(0) != 0, main_routine(MIXED_MAIN), fbs)) return;
    const TagReader read = [](const std::string&) { return Json(); };
    const TagWriter write = [](const std::string&, const Json&) {};
    NativeMixed m;
    const double native = native_ns([&] { native_mixed_scan(m); }, 200000);
    benchmark::DoNotOptimize(m.r);
    run_against_native(state, tier_key("mixed", state, 0), [&] { engine.tick(read, write); }, native, 1);
    if (!engine.last_scan_faults().empty()) state.SkipWithError(engine.last_scan_faults().front().c_str());
}
BENCHMARK(BM_MixedProgram)->Arg(0)->Arg(1);

// ---- the mixed program in a FOR loop of N passes --------------------------------------------------

std::string mixed_loop_source(int n) {
    return "VAR i : DINT; a : DINT; b : DINT; r : DINT; c : REAL; run : BOOL := TRUE; q : BOOL;\n"
           "  t1 : TON; s : Scale; END_VAR\n"
           "FOR i := 1 TO " + std::to_string(n) + " DO\n"
           "  a := (a + i) MOD 1000;\n"
           "  b := a * 3 - i MOD 7;\n"
           "  c := c * 0.75 + b * 0.25;\n"
           "  IF a > 500 THEN r := r + 1; ELSE r := r - 1; END_IF;\n"
           "  t1(IN := run, PT := T#1s);\n"
           "  q := t1.Q;\n"
           "  s(raw := a, gain := 3);\n"
           "  r := r + s.out MOD 7;\n"
           "END_FOR;\n";
}

[[gnu::noinline]] void native_mixed_loop(NativeMixed& m, std::int64_t n) {
    for (std::int64_t i = 1; i <= n; ++i) {
        m.a = (m.a + i) % 1000;
        m.b = m.a * 3 - i % 7;
        m.c = m.c * 0.75 + static_cast<double>(m.b) * 0.25;
        if (m.a > 500) m.r = m.r + 1;
        else m.r = m.r - 1;
        m.t1.update(StValue(m.run), m.pt);
        m.q = m.t1.Q.as_bool();
        m.s(m.a, 3);
        m.r = m.r + m.s.out % 7;
    }
    benchmark::ClobberMemory();
}

const char* const MIXED_LOOP_PYTHON = R"py(
import sys, time
class TON:
    def __init__(self):
        self.Q = False; self.ET = 0; self._since = None
    def __call__(self, IN, PT):
        now = time.monotonic_ns() // 1000000
        if IN:
            if self._since is None: self._since = now
            self.ET = min(now - self._since, PT); self.Q = self.ET >= PT
        else:
            self._since = None; self.ET = 0; self.Q = False
class Scale:
    def __init__(self): self.out = 0
    def __call__(self, raw, gain): self.out = (raw * gain) % 10000
class Main:
    def __init__(self):
        self.a = 0; self.b = 0; self.r = 0; self.c = 0.0; self.run = True; self.q = False
        self.t1 = TON(); self.s = Scale()
    def scan(self, n):
        for i in range(1, n + 1):
            self.a = (self.a + i) % 1000
            self.b = self.a * 3 - i % 7
            self.c = self.c * 0.75 + self.b * 0.25
            if self.a > 500: self.r = self.r + 1
            else: self.r = self.r - 1
            self.t1(self.run, 1000)
            self.q = self.t1.Q
            self.s(self.a, 3)
            self.r = self.r + self.s.out % 7
m = Main()
n = int(sys.argv[1])
scans = max(1, 1000000 // n)
best = None
for _ in range(5):
    start = time.perf_counter_ns()
    for _ in range(scans): m.scan(n)
    ns = (time.perf_counter_ns() - start) / scans / n
    best = ns if best is None or ns < best else best
print(best)
)py";

std::unordered_map<std::string, double> python_mixed_loop_ns;  // by N, ns per iteration

void BM_MixedLoopProgram(benchmark::State& state) {
    const auto n = static_cast<int>(state.range(0));
    LogicEngine engine;
    const Json fbs = Json::array({Json{{"name", "Scale"}, {"source", MIXED_FB}}});
    if (!load_for(state, engine, state.range(1) != 0, main_routine(mixed_loop_source(n)), fbs)) return;
    const TagReader read = [](const std::string&) { return Json(); };
    const TagWriter write = [](const std::string&, const Json&) {};
    NativeMixed m;
    const double native = native_ns([&] { native_mixed_loop(m, n); }, calls_for(n));
    benchmark::DoNotOptimize(m.r);
    run_against_native(state, tier_key("mixed_loop/" + std::to_string(n), state, 1), [&] { engine.tick(read, write); }, native,
                       n);
    if (!engine.last_scan_faults().empty()) state.SkipWithError(engine.last_scan_faults().front().c_str());
}
BENCHMARK(BM_MixedLoopProgram)->ArgsProduct({{100, 1000, 10000}, {0, 1}});

void BM_PythonMixedLoopProgram(benchmark::State& state) {
    const auto n = static_cast<int>(state.range(0));
    const test::TempDir dir;
    const auto script = dir / "mixed_loop.py";
    std::ofstream(script) << MIXED_LOOP_PYTHON;
    const double ns = std::stod(test::run_python_script(script.string(), {std::to_string(n)}));
    python_mixed_loop_ns[std::to_string(n)] = ns;
    for (auto _ : state) state.SetIterationTime(ns * 1e-9);
    state.counters["ns_per_iteration"] = ns;
}
BENCHMARK(BM_PythonMixedLoopProgram)->Arg(100)->Arg(1000)->Arg(10000)->UseManualTime()->Iterations(1);

void BM_PythonMixedProgram(benchmark::State& state) {
    const test::TempDir dir;
    const auto script = dir / "mixed.py";
    std::ofstream(script) << MIXED_PYTHON;
    python_mixed_ns = std::stod(test::run_python_script(script.string(), {"200000"}));
    for (auto _ : state) state.SetIterationTime(python_mixed_ns * 1e-9);
    state.counters["ns_per_scan"] = python_mixed_ns;
}
BENCHMARK(BM_PythonMixedProgram)->UseManualTime()->Iterations(1);

// ---- one read of the monotonic clock ---------------------------------------------------------------

// A scan reads the block clock once per timer call, as the native program does (its TON), and
// the work clock twice for its own duration: the summary shows the mixed ratio without those
// reads.
double clock_read_ns = 0, work_clock_read_ns = 0;

void BM_ClockRead(benchmark::State& state) {
    std::int64_t sum = 0;
    const double ns = native_ns([&] { sum += platform_monotonic_us(); }, 2'000'000);
    // The work clock once its counter's rate is known.
    sum += work_clock_ns();
    std::this_thread::sleep_for(std::chrono::milliseconds(60));
    sum += work_clock_ns();
    work_clock_read_ns = native_ns([&] { sum += work_clock_ns(); }, 2'000'000);
    benchmark::DoNotOptimize(sum);
    clock_read_ns = ns;
    state.counters["work_clock_ns_per_read"] = work_clock_read_ns;
    for (auto _ : state) benchmark::DoNotOptimize(platform_monotonic_us());
    state.counters["ns_per_read"] = ns;
}
BENCHMARK(BM_ClockRead);

// ---- load of N routines of 200 lines -------------------------------------------------------------

double load_200_ms = 0;

void BM_LoadRoutines(benchmark::State& state) {
    const auto count = static_cast<int>(state.range(0));
    Json routines = Json::array();
    for (int r = 0; r < count; ++r) {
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
    engine.set_machine_code(false);
    double best_ms = 1e9;
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        const auto messages = engine.load(routines, Json::array());
        best_ms = std::min(best_ms, std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count());
        if (!messages.empty()) state.SkipWithError(messages.front().c_str());
        benchmark::DoNotOptimize(engine.loaded());
    }
    if (count == 200) load_200_ms = best_ms;
    state.counters["lines_per_s"] =
        benchmark::Counter(200.0 * count, benchmark::Counter::kIsIterationInvariantRate);
}
BENCHMARK(BM_LoadRoutines)->Arg(100)->Arg(200)->Unit(benchmark::kMillisecond);

// ---- 200 routines of 200 lines compiled to machine code in the background -------------------------

double compile_200_ms = 0, load_200_machine_ms = 0, compile_200_cpu_ms = 0;
double compile_200_called_ms = 0, compile_200_called_cpu_ms = 0, load_200_interpreted_ms = 0, reload_200_ms = 0;

double process_cpu_ms() {
    timespec t{};
    ::clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) * 1e3 + static_cast<double>(t.tv_nsec) / 1e6;
}

// Routines that no scan runs get quicker code than those the main routine CALLs: the second
// argument 1 has the main routine CALL every other one.
void BM_CompileRoutines(benchmark::State& state) {
    const auto count = static_cast<int>(state.range(0));
    const bool called = state.range(1) != 0;
    Json routines = Json::array();
    for (int r = 0; r < count; ++r) {
        std::string source = "VAR\n";
        for (int k = 0; k < 20; ++k) source += "  v" + std::to_string(r) + "_" + std::to_string(k) + " : DINT;\n";
        source += "  c" + std::to_string(r) + " : REAL;\nEND_VAR\n";
        int lines = 23;
        int k = 0;
        while (lines < 200) {
            const std::string v = "v" + std::to_string(r) + "_" + std::to_string(k % 20);
            source += "IF " + v + " > 10 THEN\n  " + v + " := (" + v + " + 3) MOD 100;\nEND_IF;\n";
            source += "c" + std::to_string(r) + " := c" + std::to_string(r) + " * 0.5 + " + v + " / 4;\n";
            lines += 4;
            ++k;
        }
        if (r == 0 && called)
            for (int c = 1; c < count; ++c) source += "CALL R" + std::to_string(c) + ";\n";
        routines.push_back(Json{{"routine_id", r + 1}, {"name", "R" + std::to_string(r)}, {"is_main", r == 0},
                                {"source", source}, {"var_bindings", Json::object()}});
    }
    // The same load interpreted only, beside it: what the tier adds to the load itself.
    double interpreted_load_ms = 1e9;
    {
        LogicEngine interpreted;
        interpreted.set_machine_code(false);
        for (int k = 0; k < 3; ++k) {
            const auto start = std::chrono::steady_clock::now();
            const auto messages = interpreted.load(routines, Json::array());
            interpreted_load_ms = std::min(
                interpreted_load_ms, std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count());
            if (!messages.empty()) state.SkipWithError(messages.front().c_str());
        }
    }
    LogicEngine engine;
    engine.set_machine_code(true);
    double best_ms = 1e9, best_load_ms = 1e9, best_cpu_ms = 1e9;
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        const auto messages = engine.load(routines, Json::array());
        const auto loaded = std::chrono::steady_clock::now();
        const double cpu_at_load = process_cpu_ms();
        if (!messages.empty()) state.SkipWithError(messages.front().c_str());
        if (!engine.wait_machine_code(std::chrono::seconds(120))) state.SkipWithError("machine code not ready");
        const auto done = std::chrono::steady_clock::now();
        best_cpu_ms = std::min(best_cpu_ms, process_cpu_ms() - cpu_at_load);
        best_load_ms = std::min(best_load_ms, std::chrono::duration<double, std::milli>(loaded - start).count());
        best_ms = std::min(best_ms, std::chrono::duration<double, std::milli>(done - loaded).count());
        if (engine.machine_code_planned() != static_cast<std::size_t>(count)) state.SkipWithError("routines stay interpreted");
    }
    // A load while the one before still compiles: that compile ends off the loading thread.
    double reload_ms = 1e9;
    for (int k = 0; k < 3; ++k) {
        engine.load(routines, Json::array());
        const auto start = std::chrono::steady_clock::now();
        engine.load(routines, Json::array());
        reload_ms = std::min(reload_ms, std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count());
        engine.wait_machine_code(std::chrono::seconds(120));
    }
    state.counters["reload_while_compiling_ms"] = reload_ms;
    if (count == 200 && !called) {
        reload_200_ms = reload_ms;
        load_200_interpreted_ms = interpreted_load_ms;
        compile_200_ms = best_ms;
        compile_200_cpu_ms = best_cpu_ms;
        load_200_machine_ms = best_load_ms;
    }
    if (count == 200 && called) {
        compile_200_called_ms = best_ms;
        compile_200_called_cpu_ms = best_cpu_ms;
    }
    state.counters["load_ms"] = best_load_ms;
    state.counters["load_interpreted_ms"] = interpreted_load_ms;
    state.counters["compile_ms"] = best_ms;
    state.counters["compile_cpu_ms"] = best_cpu_ms;
}
BENCHMARK(BM_CompileRoutines)->Args({20, 0})->Args({200, 0})->Args({200, 1})->Unit(benchmark::kMillisecond)->Iterations(3);

void print_summary() {
    std::printf("\n%-28s %10s %10s %8s %s\n", "program", "engine ns", "native ns", "ratio", "target");
    const auto row = [](const char* label, const std::string& key, const char* target) {
        const auto it = figures.find(key);
        if (it == figures.end()) return;
        const Figure& f = it->second;
        std::printf("%-28s %10.2f %10.2f %7.2fx %s\n", label, f.engine_ns, f.native_ns, f.engine_ns / f.native_ns, target);
    };
    row("assignment (of 100)", "assignments/100", "<= 3x");
    row("assignment (of 1000)", "assignments/1000", "<= 3x");
    row("assignment (of 100), mc", "assignments/100/machine", "<= 1.5x");
    row("assignment (of 1000), mc", "assignments/1000/machine", "<= 1.5x");
    row("binding (of 100)", "bindings/100", "");
    row("binding (of 100), mc", "bindings/100/machine", "");
    for (const char* n : {"100", "1000", "10000"}) {
        const std::string key = std::string("loop/") + n;
        row(("FOR-loop pass (N=" + std::string(n) + ")").c_str(), key, "");
        row(("FOR-loop pass (N=" + std::string(n) + "), mc").c_str(), key + "/machine", "<= 2x");
        const auto py = python_loop_ns.find(n);
        const auto mc = figures.find(key + "/machine");
        const auto interp = figures.find(key);
        if (py != python_loop_ns.end() && mc != figures.end() && interp != figures.end())
            std::printf("  python3 %.2f ns per pass: interpreted %.1fx, machine code %.1fx faster (target >= 10x)\n", py->second,
                        py->second / interp->second.engine_ns, py->second / mc->second.engine_ns);
    }
    row("TON call (of 100)", "timers/100", "<= 2x");
    row("TON call (of 1000)", "timers/1000", "<= 2x");
    row("TON call (of 100), mc", "timers/100/machine", "<= 1.5x");
    row("TON call (of 1000), mc", "timers/1000/machine", "<= 1.5x");
    for (const char* n : {"100", "1000", "10000"}) {
        const std::string key = std::string("mixed_loop/") + n;
        row(("mixed FOR pass (N=" + std::string(n) + ")").c_str(), key, "");
        row(("mixed FOR pass (N=" + std::string(n) + "), mc").c_str(), key + "/machine", "<= 2x");
        const auto py = python_mixed_loop_ns.find(n);
        const auto mc = figures.find(key + "/machine");
        const auto interp = figures.find(key);
        if (py != python_mixed_loop_ns.end() && mc != figures.end() && interp != figures.end())
            std::printf("  python3 %.2f ns per pass: interpreted %.1fx, machine code %.1fx faster (target >= 10x)\n", py->second,
                        py->second / interp->second.engine_ns, py->second / mc->second.engine_ns);
    }
    row("mixed program, one scan", "mixed", "<= 3x");
    row("mixed program, one scan, mc", "mixed/machine", "<= 3x");
    const auto mixed = figures.count("mixed/machine") ? figures.find("mixed/machine") : figures.find("mixed");
    if (mixed != figures.end() && python_mixed_ns > 0)
        std::printf("mixed program in python3: %.1f ns per scan; the engine is %.1fx faster (target >= 10x)\n",
                    python_mixed_ns, python_mixed_ns / mixed->second.engine_ns);
    if (mixed != figures.end() && clock_read_ns > 0) {
        const double reads = clock_read_ns + 2 * work_clock_read_ns;
        const double engine = mixed->second.engine_ns - reads;
        const double native = mixed->second.native_ns - clock_read_ns;
        std::printf("one clock read: %.1f ns, one work clock read %.1f ns; mixed program without them (one and two per "
                    "engine scan, one clock read per native run): %.1f ns against %.1f ns, %.2fx\n",
                    clock_read_ns, work_clock_read_ns, engine, native, engine / native);
        // What each target leaves the scan's work once the reads no scan can do without are
        // taken: beside what native C++ takes for the same work.
        std::printf("after its clock reads (%.1f ns), a scan within 3x native leaves %.1f ns for the work, and "
                    "within python3 / 10 %.1f ns; native C++ does that work in %.1f ns\n",
                    reads, 3 * mixed->second.native_ns - reads, python_mixed_ns / 10 - reads, native);
    }
    if (load_200_ms > 0) std::printf("load of 200 routines of 200 lines: %.1f ms (target < 50 ms)\n", load_200_ms);
    if (compile_200_ms > 0)
        std::printf("200 routines of 200 lines as machine code: load %.1f ms (target < 50 ms), compiled %.1f ms after it "
                    "(target < 2000 ms)\n",
                    load_200_machine_ms, compile_200_ms);
    if (load_200_interpreted_ms > 0)
        std::printf("  the same load interpreted only: %.1f ms\n", load_200_interpreted_ms);
    if (reload_200_ms > 0) std::printf("  a load while the one before still compiles: %.1f ms\n", reload_200_ms);
    if (compile_200_cpu_ms > 0)
        std::printf("  the compile's CPU time: %.1f ms over %u threads\n", compile_200_cpu_ms,
                    std::max(1u, std::thread::hardware_concurrency() / 2));
    if (compile_200_called_ms > 0)
        std::printf("200 routines of 200 lines, all CALLed by the main one: compiled %.1f ms after the load, %.1f ms of "
                    "CPU\n",
                    compile_200_called_ms, compile_200_called_cpu_ms);
    std::printf("(mc: machine code; ratios are against native C++)\n");
}

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    print_summary();
    return 0;
}

// Instruction counts that do not depend on the machine's load, under callgrind (one command line):
//   valgrind --tool=callgrind --callgrind-out-file=cg.out build/bench/bench_logic_engine
//       --benchmark_filter='BM_Assignments/1000$' --benchmark_min_time=0.01
//   callgrind_annotate --inclusive=yes cg.out | grep -E 'LogicEngine::tick|native_'
// Divide each function's inclusive Ir by its number of calls (callgrind_annotate --tree=caller, or
// kcachegrind): Ir per engine scan against Ir per native run of the same program.
