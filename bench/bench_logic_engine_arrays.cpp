// Element and member access from the logic engine's scan, against hand-written C++ (-O2) and
// python3 doing the same work, measured in the same run. Two programs, each over 100 elements
// per scan:
//   pid:  a PID step over ARRAY[1..100] OF PidLoop (five LREAL and a DINT), with CASE and ELSIF;
//   bits: a user block that counts an element's bits in a WHILE loop over a doubling mask, called for every element
//         of an array, with a text built every tenth element.
// Each runs interpreted (last argument 0) and as machine code (1). Targets with machine code:
// 3x native or better and 10x python3 or better, per element.
// Run by hand: build/bench/bench_logic_engine_arrays (--benchmark_repetitions=5 for min / median)
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <string>
#include <unordered_map>
#include <vector>

#include "logic/st/logic_engine.h"
#include "support/python_peer.h"
#include "support/temp_dir.h"

namespace {

using namespace velquor;
using namespace velquor::logic;

constexpr int ELEMENTS = 100;

Json main_routine(const std::string& source) {
    return Json::array({Json{{"routine_id", 1}, {"name", "Main"}, {"is_main", true}, {"source", source},
                             {"var_bindings", Json::object()}}});
}

template <class Fn>
double native_ns(Fn fn, std::int64_t calls) {
    using clock = std::chrono::steady_clock;
    const auto start = clock::now();
    for (std::int64_t i = 0; i < calls; ++i) fn();
    return std::chrono::duration<double, std::nano>(clock::now() - start).count() / static_cast<double>(calls);
}

const TagReader no_read = [](const std::string&) { return Json(); };
const TagWriter no_write = [](const std::string&, const Json&) {};

bool load_for(benchmark::State& state, LogicEngine& engine, bool machine_code, const Json& routines, const Json& udts,
              const Json& fbs) {
    engine.set_machine_code(machine_code);
    const auto messages = engine.load(routines, udts, fbs);
    if (!messages.empty()) {
        state.SkipWithError(messages.front().c_str());
        return false;
    }
    if (!machine_code) return true;
    if (!engine.wait_machine_code(std::chrono::seconds(60))) {
        state.SkipWithError("machine code not ready");
        return false;
    }
    engine.tick(no_read, no_write);
    if (engine.machine_code_routines() == 0) {
        state.SkipWithError("the routine stays interpreted (or the build has no machine-code tier)");
        return false;
    }
    return true;
}

// Engine, native and python3 figures of every run (--benchmark_repetitions) of each program, ns
// per element.
struct Figures {
    std::vector<double> interpreted, machine, native, python;
};
std::unordered_map<std::string, Figures> figures;

template <class Scan>
double time_scans(benchmark::State& state, Scan scan) {
    using clock = std::chrono::steady_clock;
    const auto start = clock::now();
    std::int64_t scans = 0;
    for (auto _ : state) {
        scan();
        ++scans;
    }
    return std::chrono::duration<double, std::nano>(clock::now() - start).count() / static_cast<double>(scans) / ELEMENTS;
}

void report(benchmark::State& state, const std::string& program, double engine_ns, double native) {
    Figures& f = figures[program];
    (state.range(0) ? f.machine : f.interpreted).push_back(engine_ns);
    f.native.push_back(native);
    state.counters["ns_per_element"] = engine_ns;
    state.counters["native_ns_per_element"] = native;
    state.counters["x_native"] = engine_ns / native;
}

// The best of five runs of `scans` scans of the script's Main, timed inside python3 (start-up
// excluded): ns per element.
const char* const PYTHON_TIMING = R"py(
import sys
scans = int(sys.argv[1])
best = None
for _ in range(5):
    start = time.perf_counter_ns()
    for _ in range(scans): m.scan()
    ns = (time.perf_counter_ns() - start) / scans / 100
    best = ns if best is None or ns < best else best
print(best)
)py";

double python_ns(const char* source, int scans) {
    const test::TempDir dir;
    const auto script = dir / "program.py";
    std::ofstream(script) << source << PYTHON_TIMING;
    return std::stod(test::run_python_script(script.string(), {std::to_string(scans)}));
}

// One python3 run of a program, kept among its figures and shown as the row's time.
void python_row(benchmark::State& state, const std::string& program, const char* source, int scans) {
    const double ns = python_ns(source, scans);
    figures[program].python.push_back(ns);
    for (auto _ : state) state.SetIterationTime(ns * 1e-9);
    state.counters["ns_per_element"] = ns;
}

// ---- PID over an array of structures -------------------------------------------------------------

const char* const PID_UDT = "TYPE PidLoop : STRUCT SP : LREAL; PV : LREAL; Integral : LREAL; LastErr : LREAL; Out : LREAL; "
                            "Mode : DINT; END_STRUCT END_TYPE";

const char* const PID_SOURCE =
    "VAR loops : ARRAY[1..100] OF PidLoop; i : DINT; e : LREAL; d : LREAL; kp : LREAL := 0.8; ki : LREAL := 0.05;\n"
    "  kd : LREAL := 0.1; init : BOOL; END_VAR\n"
    "IF NOT init THEN\n"
    "  FOR i := 1 TO 100 DO loops[i].SP := i * 1.5; loops[i].Mode := i MOD 3; END_FOR;\n"
    "  init := TRUE;\n"
    "END_IF;\n"
    "FOR i := 1 TO 100 DO\n"
    "  e := loops[i].SP - loops[i].PV;\n"
    "  CASE loops[i].Mode OF\n"
    "    0: loops[i].Out := 0.0; loops[i].Integral := 0.0;\n"
    "    1: loops[i].Integral := loops[i].Integral + ki * e;\n"
    "       IF loops[i].Integral > 100.0 THEN loops[i].Integral := 100.0;\n"
    "       ELSIF loops[i].Integral < -100.0 THEN loops[i].Integral := -100.0;\n"
    "       END_IF;\n"
    "       d := e - loops[i].LastErr;\n"
    "       loops[i].Out := kp * e + loops[i].Integral + kd * d;\n"
    "  ELSE\n"
    "    loops[i].Out := loops[i].SP;\n"
    "  END_CASE;\n"
    "  loops[i].LastErr := e;\n"
    "  loops[i].PV := loops[i].PV + (loops[i].Out - loops[i].PV) * 0.1;\n"
    "END_FOR;\n";

struct PidLoop {
    double sp = 0, pv = 0, integral = 0, last_err = 0, out = 0;
    std::int32_t mode = 0;
};
struct NativePid {
    PidLoop loops[ELEMENTS];
    double kp = 0.8, ki = 0.05, kd = 0.1;
    NativePid() {
        for (int i = 1; i <= ELEMENTS; ++i) {
            loops[i - 1].sp = i * 1.5;
            loops[i - 1].mode = i % 3;
        }
    }
};

[[gnu::noinline]] void native_pid(NativePid& m) {
    for (PidLoop& l : m.loops) {
        const double e = l.sp - l.pv;
        switch (l.mode) {
        case 0:
            l.out = 0.0;
            l.integral = 0.0;
            break;
        case 1: {
            l.integral = l.integral + m.ki * e;
            if (l.integral > 100.0) l.integral = 100.0;
            else if (l.integral < -100.0) l.integral = -100.0;
            const double d = e - l.last_err;
            l.out = m.kp * e + l.integral + m.kd * d;
            break;
        }
        default: l.out = l.sp;
        }
        l.last_err = e;
        l.pv = l.pv + (l.out - l.pv) * 0.1;
    }
    benchmark::ClobberMemory();
}

const char* const PID_PYTHON = R"py(
import time
class PidLoop:
    __slots__ = ('SP', 'PV', 'Integral', 'LastErr', 'Out', 'Mode')
    def __init__(self):
        self.SP = 0.0; self.PV = 0.0; self.Integral = 0.0; self.LastErr = 0.0; self.Out = 0.0; self.Mode = 0
class Main:
    def __init__(self):
        self.loops = [PidLoop() for _ in range(100)]
        self.kp = 0.8; self.ki = 0.05; self.kd = 0.1
        for i in range(1, 101):
            self.loops[i - 1].SP = i * 1.5; self.loops[i - 1].Mode = i % 3
    def scan(self):
        for i in range(1, 101):
            l = self.loops[i - 1]
            e = l.SP - l.PV
            if l.Mode == 0:
                l.Out = 0.0; l.Integral = 0.0
            elif l.Mode == 1:
                l.Integral = l.Integral + self.ki * e
                if l.Integral > 100.0: l.Integral = 100.0
                elif l.Integral < -100.0: l.Integral = -100.0
                d = e - l.LastErr
                l.Out = self.kp * e + l.Integral + self.kd * d
            else:
                l.Out = l.SP
            l.LastErr = e
            l.PV = l.PV + (l.Out - l.PV) * 0.1
m = Main()
)py";

void BM_PidOverArray(benchmark::State& state) {
    LogicEngine engine;
    const Json udts = Json::array({Json{{"name", "PidLoop"}, {"source", PID_UDT}}});
    if (!load_for(state, engine, state.range(0) != 0, main_routine(PID_SOURCE), udts, Json::array())) return;
    NativePid m;
    const double native = native_ns([&] { native_pid(m); }, 20000) / ELEMENTS;
    const double ns = time_scans(state, [&] { engine.tick(no_read, no_write); });
    if (!engine.last_scan_faults().empty()) state.SkipWithError(engine.last_scan_faults().front().c_str());
    report(state, "pid", ns, native);
}
BENCHMARK(BM_PidOverArray)->Arg(0)->Arg(1);

void BM_PythonPid(benchmark::State& state) { python_row(state, "pid", PID_PYTHON, 2000); }
BENCHMARK(BM_PythonPid)->UseManualTime()->Iterations(1);

// ---- bits of every element, by a user block with a WHILE loop, a text every tenth -------------------

const char* const BITS_FB =
    "FUNCTION_BLOCK BitCount\n"
    "VAR_INPUT W : DINT; END_VAR\n"
    "VAR_OUTPUT N : DINT; END_VAR\n"
    "VAR m : DINT; END_VAR\n"
    "N := 0; m := 1;\n"
    "WHILE m <= W DO\n"
    "  IF W MOD (m * 2) >= m THEN N := N + 1; END_IF;\n"
    "  m := m * 2;\n"
    "END_WHILE;\n"
    "END_FUNCTION_BLOCK";

const char* const BITS_SOURCE =
    "VAR data : ARRAY[1..100] OF DINT; bc : BitCount; i : DINT; total : DINT; msg : STRING; init : BOOL; END_VAR\n"
    "IF NOT init THEN\n"
    "  FOR i := 1 TO 100 DO data[i] := (i * 37) MOD 256; END_FOR;\n"
    "  init := TRUE;\n"
    "END_IF;\n"
    "total := 0;\n"
    "FOR i := 1 TO 100 DO\n"
    "  bc(W := data[i]);\n"
    "  total := total + bc.N;\n"
    "  IF i MOD 10 = 0 THEN msg := CONCAT('bits ', DINT_TO_STRING(bc.N)); END_IF;\n"
    "END_FOR;\n";

struct NativeBits {
    std::int32_t data[ELEMENTS];
    std::int64_t total = 0;
    std::string msg;
    NativeBits() {
        for (int i = 1; i <= ELEMENTS; ++i) data[i - 1] = (i * 37) % 256;
    }
};

[[gnu::noinline]] std::int64_t native_bit_count(std::int64_t w) {
    std::int64_t n = 0, m = 1;
    while (m <= w) {
        if (w % (m * 2) >= m) ++n;
        m *= 2;
    }
    return n;
}

[[gnu::noinline]] void native_bits(NativeBits& m) {
    m.total = 0;
    for (int i = 1; i <= ELEMENTS; ++i) {
        const std::int64_t n = native_bit_count(m.data[i - 1]);
        m.total += n;
        if (i % 10 == 0) m.msg = "bits " + std::to_string(n);
    }
    benchmark::ClobberMemory();
}

const char* const BITS_PYTHON = R"py(
import time
class BitCount:
    def __init__(self):
        self.W = 0; self.N = 0; self.m = 0
    def __call__(self, W):
        self.W = W
        self.N = 0; self.m = 1
        while self.m <= self.W:
            if self.W % (self.m * 2) >= self.m: self.N = self.N + 1
            self.m = self.m * 2
class Main:
    def __init__(self):
        self.data = [(i * 37) % 256 for i in range(1, 101)]
        self.bc = BitCount(); self.total = 0; self.msg = ''
    def scan(self):
        self.total = 0
        for i in range(1, 101):
            self.bc(W=self.data[i - 1])
            self.total = self.total + self.bc.N
            if i % 10 == 0: self.msg = 'bits ' + str(self.bc.N)
m = Main()
)py";

void BM_BitsOverArray(benchmark::State& state) {
    LogicEngine engine;
    const Json fbs = Json::array({Json{{"name", "BitCount"}, {"source", BITS_FB}}});
    if (!load_for(state, engine, state.range(0) != 0, main_routine(BITS_SOURCE), Json::array(), fbs)) return;
    NativeBits m;
    const double native = native_ns([&] { native_bits(m); }, 20000) / ELEMENTS;
    benchmark::DoNotOptimize(m.total);
    const double ns = time_scans(state, [&] { engine.tick(no_read, no_write); });
    if (!engine.last_scan_faults().empty()) state.SkipWithError(engine.last_scan_faults().front().c_str());
    report(state, "bits", ns, native);
}
BENCHMARK(BM_BitsOverArray)->Arg(0)->Arg(1);

void BM_PythonBits(benchmark::State& state) { python_row(state, "bits", BITS_PYTHON, 1000); }
BENCHMARK(BM_PythonBits)->UseManualTime()->Iterations(1);

// "min / median" of a program's runs.
std::string min_median(std::vector<double> v) {
    if (v.empty()) return "-";
    std::sort(v.begin(), v.end());
    char text[64];
    std::snprintf(text, sizeof text, "%.2f / %.2f", v.front(), v[v.size() / 2]);
    return text;
}

void print_summary() {
    std::printf("\nns per element, min / median of the runs (targets with machine code: <= 3x native, >= 10x python3)\n");
    std::printf("%-6s %18s %18s %18s %18s\n", "", "interpreted", "machine code", "native C++", "python3");
    for (const char* program : {"pid", "bits"}) {
        const auto it = figures.find(program);
        if (it == figures.end()) continue;
        const Figures& f = it->second;
        std::printf("%-6s %18s %18s %18s %18s\n", program, min_median(f.interpreted).c_str(), min_median(f.machine).c_str(),
                    min_median(f.native).c_str(), min_median(f.python).c_str());
        if (f.machine.empty() || f.native.empty() || f.python.empty()) continue;
        std::vector<double> m = f.machine, n = f.native, p = f.python;
        std::sort(m.begin(), m.end());
        std::sort(n.begin(), n.end());
        std::sort(p.begin(), p.end());
        const double mm = m[m.size() / 2], nm = n[n.size() / 2], pm = p[p.size() / 2];
        std::printf("%-6s machine code at the medians: %.2fx native, %.1fx faster than python3\n", program, mm / nm, pm / mm);
    }
}

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    print_summary();
    benchmark::Shutdown();
    return 0;
}
