// Element and member access from the logic engine's scan, against hand-written C++ (-O2) and
// python3 doing the same work, measured in the same run. Programs over 100 elements per scan
// unless said:
//   pid:  a PID step over ARRAY[1..100] OF PidLoop (five LREAL and a DINT), with CASE and ELSIF;
//   pidmixed: the same once one element's LREAL setpoint was stored as an integer, mid-run;
//   bits: a user block that counts an element's bits in a WHILE loop over a doubling mask, called for every element
//         of an array, with a text built every tenth element.
//   nested: a PID over elements whose gains are a structure of their own (a[i].pid.kp);
//   expr: elements found by an index computed from the counter (c[(i * 7) MOD 100 + 1]);
//   expr13: that index written at each of 13 accesses to one element's members;
//   small10: two arrays of 10 elements;
//   order8: eight members of an element read and written in another order than declared;
//   bounds: a FOR whose bounds are variables;
//   fixed: one statement, per scan: the scan's fixed cost, beside the two counter reads that time it.
// Each runs interpreted (last argument 0) and as machine code (1). Targets with machine code, per
// element: pid 2x native, the shapes 2.5x native, bits 3x native, and all 10x python3 or better;
// the fixed cost under 15 ns a scan (TARGETS).
// Run by hand: build/bench/bench_logic_engine_arrays (--benchmark_repetitions=5 for min / median)
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdint>
#include <fstream>
#include <initializer_list>
#include <string>
#include <unordered_map>
#include <vector>

#include "logic/st/logic_engine.h"
#include "logic/st/stdlib_clock.h"
#include "support/python_peer.h"
#include "support/temp_dir.h"

namespace {

using namespace velquor;
using namespace velquor::logic;

// The ST sources and the python3 scripts spell this count out as 100 in their text, and the native
// index expressions take % 100 directly. A change here alone would leave the twins doing different
// amounts of work and the per-element figures no longer comparable.
constexpr int ELEMENTS = 100;

// Wraps one ST source as the whole routine list: a single routine flagged as main. Its
// var_bindings stay empty, so the program's variables are bound to nothing outside it.
Json main_routine(const std::string& source) {
    return Json::array({Json{{"routine_id", 1}, {"name", "Main"}, {"is_main", true}, {"source", source},
                             {"var_bindings", Json::object()}}});
}

// Reads the clock once before and once after the whole batch, so the cost of the two reads is
// spread over all calls. The result is ns per call; callers divide by the element count
// themselves. calls must be above zero, as it is the divisor.
template <class Fn>
double native_ns(Fn fn, std::int64_t calls) {
    using clock = std::chrono::steady_clock;
    const auto start = clock::now();
    for (std::int64_t i = 0; i < calls; ++i) fn();
    return std::chrono::duration<double, std::nano>(clock::now() - start).count() / static_cast<double>(calls);
}

// Stand in for tag access in every tick here. The programs bind no variables to tags, so a null
// value to read and a discarded write are all they need.
const TagReader no_read = [](const std::string&) { return Json(); };
const TagWriter no_write = [](const std::string&, const Json&) {};

// Brings the engine to the state a row wants to time. On false the row is already marked as
// skipped, and the caller must return at once without entering its timing loop. On true an
// interpreted engine has run no scan yet, while a machine-code engine has run exactly one.
bool load_for(benchmark::State& state, LogicEngine& engine, bool machine_code, const Json& routines, const Json& udts,
              const Json& fbs) {
    // The tier is chosen before the load, so that load already knows whether machine code is
    // wanted.
    engine.set_machine_code(machine_code);
    const auto messages = engine.load(routines, udts, fbs);
    // Any message from the load ends the row; only the first one is shown as its error text.
    if (!messages.empty()) {
        state.SkipWithError(messages.front().c_str());
        return false;
    }
    if (!machine_code) return true;
    // Without this wait the first timed scans could still run interpreted and be counted in the
    // machine-code figures. A minute without a result ends the row instead of timing the wrong
    // tier.
    if (!engine.wait_machine_code(std::chrono::seconds(60))) {
        state.SkipWithError("machine code not ready");
        return false;
    }
    // One untimed scan comes before the check, so the count is read after the program has really
    // run. It also takes the program's IF NOT init block out of the timed scans of the
    // machine-code row.
    engine.tick(no_read, no_write);
    // A count of zero means that Main did not move to machine code. The row is then skipped, so
    // that interpreted time is not reported under the machine-code heading.
    if (engine.machine_code_routines() == 0) {
        state.SkipWithError("the routine stays interpreted (or the build has no machine-code tier)");
        return false;
    }
    return true;
}

// Engine, native and python3 figures of every run (--benchmark_repetitions) of each program, ns
// per element.
struct Figures {
    // The first two are filled according to the row's argument. native gets a value from both the
    // interpreted and the machine-code row, since each of them times the twin again.
    std::vector<double> interpreted, machine, native, python;
};
// Keyed by the short program name. The engine rows and the python3 rows of one program must use
// the same key, and it must also stand in TARGETS, or print_summary shows nothing for it.
std::unordered_map<std::string, Figures> figures;

// Keeps its own clock around the benchmark loop, so that the figure can go into the summary as
// well as into the library's row. It divides by the scans counted and then by elements: 1000 scans
// of 100 elements in 2,000,000 ns give 20 ns per element. Callers reach it only after load_for has
// succeeded, so the loop has not been skipped.
template <class Scan>
double time_scans(benchmark::State& state, Scan scan, int elements = ELEMENTS) {
    using clock = std::chrono::steady_clock;
    const auto start = clock::now();
    std::int64_t scans = 0;
    for (auto _ : state) {
        scan();
        ++scans;
    }
    return std::chrono::duration<double, std::nano>(clock::now() - start).count() / static_cast<double>(scans) / elements;
}

// Stores the figures for print_summary and shows them as counters on the row. It reads
// state.range(0) to tell the two tiers apart, so it can only be called from a benchmark registered
// with an Arg.
void report(benchmark::State& state, const std::string& program, double engine_ns, double native) {
    Figures& f = figures[program];
    (state.range(0) ? f.machine : f.interpreted).push_back(engine_ns);
    // x_native below compares with the twin timed in this same call, while the summary compares
    // medians and minimums over everything collected here.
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
elements = int(sys.argv[2])
best = None
for _ in range(5):
    start = time.perf_counter_ns()
    for _ in range(scans): m.scan()
    ns = (time.perf_counter_ns() - start) / scans / elements
    best = ns if best is None or ns < best else best
print(best)
)py";

// Joins a program and the timing code into one script. The timing part uses names it does not
// define itself: the program text must import time and leave its instance in m. The arguments go
// in the order the script reads them, scans first and elements second.
double python_ns(const char* source, int scans, int elements) {
    const test::TempDir dir;
    const auto script = dir / "program.py";
    // The stream is a temporary, so it is flushed and closed at the end of this statement. python3
    // therefore finds the complete script when it is started on the next line.
    std::ofstream(script) << source << PYTHON_TIMING;
    // The script prints only its best figure, which is parsed here. Output that does not start
    // with a number makes std::stod throw.
    return std::stod(test::run_python_script(script.string(), {std::to_string(scans), std::to_string(elements)}));
}

// One python3 run of a program, kept among its figures and shown as the row's time.
void python_row(benchmark::State& state, const std::string& program, const char* source, int scans,
                int elements = ELEMENTS) {
    // The script has finished before the benchmark loop begins, so the start-up of python3 is not
    // in the time the row shows.
    const double ns = python_ns(source, scans, elements);
    figures[program].python.push_back(ns);
    // The library expects seconds, hence the factor: 2500 ns per element becomes 0.0000025 s. The
    // rows are registered with manual time and one iteration, so this loop only hands over the
    // figure.
    for (auto _ : state) state.SetIterationTime(ns * 1e-9);
    state.counters["ns_per_element"] = ns;
}

// ---- PID over an array of structures -------------------------------------------------------------

const char* const PID_UDT = "TYPE PidLoop : STRUCT SP : LREAL; PV : LREAL; Integral : LREAL; LastErr : LREAL; Out : LREAL; "
                            "Mode : DINT; END_STRUCT END_TYPE";

// The setpoints and modes are set in the first scan only. i MOD 3 puts 33 elements in mode 0, 34
// in mode 1 and 33 in the ELSE branch, so each scan goes through all three. For element 1 the
// first scan gives e = 1.5, Integral = 0.075, d = 1.5 and Out = 1.2 + 0.075 + 0.15 = 1.425, then
// PV = 0.1425.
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

// Holds the same members as the ST type, five doubles for the LREALs and a 32-bit integer for the
// DINT, so that the native loop walks comparable data.
struct PidLoop {
    double sp = 0, pv = 0, integral = 0, last_err = 0, out = 0;
    std::int32_t mode = 0;
};
struct NativePid {
    PidLoop loops[ELEMENTS];
    double kp = 0.8, ki = 0.05, kd = 0.1;
    // Does the work of the ST program's init block once, outside the timed calls. ST arrays start
    // at 1 here and C++ arrays at 0, hence loops[i - 1] while the values are still computed from
    // i.
    NativePid() {
        for (int i = 1; i <= ELEMENTS; ++i) {
            loops[i - 1].sp = i * 1.5;
            loops[i - 1].mode = i % 3;
        }
    }
};

// Must follow PID_SOURCE statement by statement, or the ratio to native loses its meaning.
// noinline keeps a real call for each scan, and ClobberMemory at the end makes the compiler treat
// the stores as seen, so repeated scans cannot be merged or dropped.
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
            // The integral is limited before the output is formed, so out uses the clamped value.
            // With integral = 99.9 and ki * e = 0.5 the sum 100.4 becomes 100.0.
            if (l.integral > 100.0) l.integral = 100.0;
            else if (l.integral < -100.0) l.integral = -100.0;
            // Needs the error of the previous scan, so it has to come before last_err is
            // overwritten below the switch.
            const double d = e - l.last_err;
            l.out = m.kp * e + l.integral + m.kd * d;
            break;
        }
        default: l.out = l.sp;
        }
        l.last_err = e;
        // Moves the process value a tenth of the way to the output just computed. This feeds the
        // next scan's error, so the numbers keep changing from scan to scan while they approach a
        // steady state.
        l.pv = l.pv + (l.out - l.pv) * 0.1;
    }
    benchmark::ClobberMemory();
}

// Each element is bound to l once per pass, where the ST text has to write loops[i] at each
// access. __slots__ keeps the members out of a per-object dictionary, which makes this the leaner
// way to write the peer.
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

// Pattern of the engine rows: load, time the native twin, time the scans, look for faults, report.
// The twin is timed before the benchmark loop, so its 20000 calls are not part of the engine's
// figure.
void BM_PidOverArray(benchmark::State& state) {
    LogicEngine engine;
    const Json udts = Json::array({Json{{"name", "PidLoop"}, {"source", PID_UDT}}});
    if (!load_for(state, engine, state.range(0) != 0, main_routine(PID_SOURCE), udts, Json::array())) return;
    NativePid m;
    const double native = native_ns([&] { native_pid(m); }, 20000) / ELEMENTS;
    const double ns = time_scans(state, [&] { engine.tick(no_read, no_write); });
    // A scan that ended with a fault may have left out part of its work, so the row is marked as
    // an error with the first fault's text. Only the faults of the last scan are looked at.
    if (!engine.last_scan_faults().empty()) state.SkipWithError(engine.last_scan_faults().front().c_str());
    report(state, "pid", ns, native);
}
// Registers two rows: argument 0 runs interpreted, argument 1 with machine code.
BENCHMARK(BM_PidOverArray)->Arg(0)->Arg(1);

void BM_PythonPid(benchmark::State& state) { python_row(state, "pid", PID_PYTHON, 2000); }
// Manual time makes the library show the figure handed over by python_row. One iteration is
// enough, as the script does its own repeating: five passes of 2000 scans.
BENCHMARK(BM_PythonPid)->UseManualTime()->Iterations(1);

// ---- the PID after one element's setpoint is stored as an integer -----------------------------------

// What a user's program does now and then: an integer stored into an LREAL member (kept as it is,
// not converted), here at the 50th scan, so that nearly every timed scan runs with one element of
// another kind among 99 of the declared ones. The native twin stores the same value, converted.
const char* const PID_MIXED_SOURCE =
    "VAR loops : ARRAY[1..100] OF PidLoop; i : DINT; e : LREAL; d : LREAL; kp : LREAL := 0.8; ki : LREAL := 0.05;\n"
    "  kd : LREAL := 0.1; init : BOOL; n : DINT; END_VAR\n"
    "IF NOT init THEN\n"
    "  FOR i := 1 TO 100 DO loops[i].SP := i * 1.5; loops[i].Mode := i MOD 3; END_FOR;\n"
    "  init := TRUE;\n"
    "END_IF;\n"
    "n := n + 1;\n"
    "IF n = 50 THEN loops[37].SP := 40; END_IF;\n"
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

// Inherits the loops and gains, so native_pid can run on it unchanged and the only extra cost is
// the counter.
struct NativeMixedPid : NativePid {
    int n = 0;
};

[[gnu::noinline]] void native_mixed_pid(NativeMixedPid& m) {
    // Index 36 is the ST program's loops[37]. Since 37 MOD 3 = 1 this element takes the PID
    // branch, where its setpoint enters the arithmetic of each scan. The value drops from 55.5 to
    // 40, and the counter equals 50 in a single call, so the store happens once.
    if (++m.n == 50) m.loops[36].sp = 40;
    native_pid(m);
}

// Python also keeps the stored 40 as an int in the attribute, so the peer too works on one
// setpoint of another type from its 50th scan on.
const char* const PID_MIXED_PYTHON = R"py(
import time
class PidLoop:
    __slots__ = ('SP', 'PV', 'Integral', 'LastErr', 'Out', 'Mode')
    def __init__(self):
        self.SP = 0.0; self.PV = 0.0; self.Integral = 0.0; self.LastErr = 0.0; self.Out = 0.0; self.Mode = 0
class Main:
    def __init__(self):
        self.loops = [PidLoop() for _ in range(100)]
        self.kp = 0.8; self.ki = 0.05; self.kd = 0.1; self.n = 0
        for i in range(1, 101):
            self.loops[i - 1].SP = i * 1.5; self.loops[i - 1].Mode = i % 3
    def scan(self):
        self.n += 1
        if self.n == 50: self.loops[36].SP = 40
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

// The store comes when the program's own counter reaches 50. With machine code load_for has
// already run scan 1, so it falls in the 49th timed scan; interpreted it falls in the 50th.
void BM_PidWithAnElementOfAnotherKind(benchmark::State& state) {
    LogicEngine engine;
    const Json udts = Json::array({Json{{"name", "PidLoop"}, {"source", PID_UDT}}});
    if (!load_for(state, engine, state.range(0) != 0, main_routine(PID_MIXED_SOURCE), udts, Json::array())) return;
    NativeMixedPid m;
    const double native = native_ns([&] { native_mixed_pid(m); }, 20000) / ELEMENTS;
    const double ns = time_scans(state, [&] { engine.tick(no_read, no_write); });
    if (!engine.last_scan_faults().empty()) state.SkipWithError(engine.last_scan_faults().front().c_str());
    report(state, "pidmixed", ns, native);
}
BENCHMARK(BM_PidWithAnElementOfAnotherKind)->Arg(0)->Arg(1);

void BM_PythonPidWithAnElementOfAnotherKind(benchmark::State& state) {
    python_row(state, "pidmixed", PID_MIXED_PYTHON, 2000);
}
BENCHMARK(BM_PythonPidWithAnElementOfAnotherKind)->UseManualTime()->Iterations(1);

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

// The values lie between 0 and 255, so the block's loop makes at most 8 passes per element. For i
// = 10 the value is 370 MOD 256 = 114, binary 1110010, and the text becomes 'bits 4'. One block
// instance, bc, serves all elements, and so its N has to be read before the next call.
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

// The data is filled once, as in the ST init block. The largest product is 3700, well within an
// int.
struct NativeBits {
    std::int32_t data[ELEMENTS];
    std::int64_t total = 0;
    std::string msg;
    NativeBits() {
        for (int i = 1; i <= ELEMENTS; ++i) data[i - 1] = (i * 37) % 256;
    }
};

// Tests each bit by the remainder rather than a mask operation, as the ST block does. For w = 5: m
// = 1 gives 5 % 2 = 1, counted; m = 2 gives 5 % 4 = 1, not counted; m = 4 gives 5 % 8 = 5,
// counted; m = 8 ends the loop with 2. Zero or a negative w returns 0 at once. noinline keeps one
// call per element, like the block call it is compared with.
[[gnu::noinline]] std::int64_t native_bit_count(std::int64_t w) {
    std::int64_t n = 0, m = 1;
    while (m <= w) {
        if (w % (m * 2) >= m) ++n;
        // With 64-bit values the mask can pass the largest 32-bit input without overflowing, which
        // is what ends the loop.
        m *= 2;
    }
    return n;
}

// total starts again from zero in each scan, while msg is replaced ten times and keeps the text of
// element 100.
[[gnu::noinline]] void native_bits(NativeBits& m) {
    m.total = 0;
    for (int i = 1; i <= ELEMENTS; ++i) {
        const std::int64_t n = native_bit_count(m.data[i - 1]);
        m.total += n;
        if (i % 10 == 0) m.msg = "bits " + std::to_string(n);
    }
    benchmark::ClobberMemory();
}

// W, N and m are attributes of one BitCount object that is called for each element, so the peer
// keeps the block's variables between calls as the ST instance does.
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
    // Marks the twin's sum as used, so the compiler has to keep the counting that leads to it.
    benchmark::DoNotOptimize(m.total);
    const double ns = time_scans(state, [&] { engine.tick(no_read, no_write); });
    if (!engine.last_scan_faults().empty()) state.SkipWithError(engine.last_scan_faults().front().c_str());
    report(state, "bits", ns, native);
}
BENCHMARK(BM_BitsOverArray)->Arg(0)->Arg(1);

void BM_PythonBits(benchmark::State& state) { python_row(state, "bits", BITS_PYTHON, 1000); }
BENCHMARK(BM_PythonBits)->UseManualTime()->Iterations(1);

// ---- Shapes of arrays and structures, each beside its native and python3 twin --------------------

// One row of a program's engine figures: loaded, its twin timed, then the scans.
template <class Native>
void shape_row(benchmark::State& state, const std::string& program, const char* source, const Json& udts, int elements,
               Native native_scan) {
    LogicEngine engine;
    if (!load_for(state, engine, state.range(0) != 0, main_routine(source), udts, Json::array())) return;
    // Keeps the native work at 200000 element steps whatever the size: 2000 calls for 100
    // elements, 20000 for 10 and 200000 for 1. elements must lie between 1 and 200000, otherwise
    // the division or the call count becomes zero.
    const double native = native_ns(native_scan, 200000 / elements) / elements;
    const double ns = time_scans(state, [&] { engine.tick(no_read, no_write); }, elements);
    if (!engine.last_scan_faults().empty()) state.SkipWithError(engine.last_scan_faults().front().c_str());
    report(state, program, ns, native);
}

// Turns pairs of type name and ST source into the list that load takes, in the order given.
// BM_Nested lists Gains ahead of Loop, which has a member of that type.
Json udts_of(std::initializer_list<std::pair<const char*, const char*>> types) {
    Json out = Json::array();
    for (const auto& [name, source] : types) out.push_back(Json{{"name", name}, {"source", source}});
    return out;
}

// A nested structure: every element's gains a structure of their own (a[i].pid.kp).
const char* const NESTED_SOURCE =
    "VAR a : ARRAY[1..100] OF Loop; i : DINT; e : LREAL; init : BOOL; END_VAR\n"
    "IF NOT init THEN\n"
    "  FOR i := 1 TO 100 DO a[i].sp := i * 1.5; a[i].pid.kp := 0.8; a[i].pid.ki := 0.05; a[i].pid.kd := 0.1; END_FOR;\n"
    "  init := TRUE;\n"
    "END_IF;\n"
    "FOR i := 1 TO 100 DO\n"
    "  e := a[i].sp - a[i].pv;\n"
    "  a[i].acc := a[i].acc + a[i].pid.ki * e;\n"
    "  a[i].out := a[i].pid.kp * e + a[i].acc + a[i].pid.kd * (e - a[i].last);\n"
    "  a[i].last := e;\n"
    "  a[i].pv := a[i].pv + (a[i].out - a[i].pv) * 0.1;\n"
    "END_FOR;\n";
// The defaults equal the values the ST program stores in its init block, so the twin needs no
// setup for them.
struct Gains {
    double kp = 0.8, ki = 0.05, kd = 0.1;
};
struct NestedLoop {
    double sp = 0, pv = 0, acc = 0, out = 0, last = 0;
    Gains pid;
};
// Expects an array of ELEMENTS entries, as nothing here checks the length. The gains are reached
// through l.pid at each use, in line with a[i].pid.kp in the ST text.
[[gnu::noinline]] void native_nested(NestedLoop* a) {
    for (int i = 0; i < ELEMENTS; ++i) {
        NestedLoop& l = a[i];
        const double e = l.sp - l.pv;
        l.acc = l.acc + l.pid.ki * e;
        // Takes the accumulated part after this scan's addition and the error of the scan before,
        // so this line has to stay between the updates of acc and last. For sp = 1.5 the first
        // scan gives acc = 0.075 and out = 1.2 + 0.075 + 0.15 = 1.425.
        l.out = l.pid.kp * e + l.acc + l.pid.kd * (e - l.last);
        l.last = e;
        l.pv = l.pv + (l.out - l.pv) * 0.1;
    }
    benchmark::ClobberMemory();
}
const char* const NESTED_PYTHON = R"py(
import time
class Gains:
    __slots__ = ('kp', 'ki', 'kd')
    def __init__(self): self.kp = 0.8; self.ki = 0.05; self.kd = 0.1
class Loop:
    __slots__ = ('sp', 'pv', 'acc', 'out', 'last', 'pid')
    def __init__(self): self.sp = 0.0; self.pv = 0.0; self.acc = 0.0; self.out = 0.0; self.last = 0.0; self.pid = Gains()
class Main:
    def __init__(self):
        self.a = [Loop() for _ in range(100)]
        for i in range(1, 101): self.a[i - 1].sp = i * 1.5
    def scan(self):
        for i in range(1, 101):
            l = self.a[i - 1]
            e = l.sp - l.pv
            l.acc = l.acc + l.pid.ki * e
            l.out = l.pid.kp * e + l.acc + l.pid.kd * (e - l.last)
            l.last = e
            l.pv = l.pv + (l.out - l.pv) * 0.1
m = Main()
)py";
void BM_Nested(benchmark::State& state) {
    // Static, so pv, acc and last carry on when the library calls this function again. Only the
    // setpoints are written anew, each time with the same values as the ST init block.
    static NestedLoop a[ELEMENTS];
    for (int i = 0; i < ELEMENTS; ++i) a[i].sp = (i + 1) * 1.5;
    shape_row(state, "nested", NESTED_SOURCE,
              udts_of({{"Gains", "TYPE Gains : STRUCT kp : LREAL; ki : LREAL; kd : LREAL; END_STRUCT END_TYPE"},
                       {"Loop", "TYPE Loop : STRUCT sp : LREAL; pv : LREAL; acc : LREAL; out : LREAL; last : LREAL; pid : Gains; "
                                "END_STRUCT END_TYPE"}}),
              ELEMENTS, [&] { native_nested(a); });
}
BENCHMARK(BM_Nested)->Arg(0)->Arg(1);
void BM_PythonNested(benchmark::State& state) { python_row(state, "nested", NESTED_PYTHON, 2000); }
BENCHMARK(BM_PythonNested)->UseManualTime()->Iterations(1);

// An index computed by an expression (c[(i * 7) MOD 100 + 1]).
const char* const EXPR_SOURCE =
    "VAR c : ARRAY[1..100] OF DINT; i : DINT; s : DINT; init : BOOL; END_VAR\n"
    "IF NOT init THEN FOR i := 1 TO 100 DO c[i] := i * 3; END_FOR; init := TRUE; END_IF;\n"
    "s := 0;\n"
    "FOR i := 1 TO 100 DO\n"
    "  s := s + c[(i * 7) MOD 100 + 1];\n"
    "  c[(i * 3) MOD 100 + 1] := c[(i * 7) MOD 100 + 1] MOD 1000 + i;\n"
    "END_FOR;\n";
// Uses 64-bit integers for the DINT array. The stored values stay small: each write is at most 999
// + 100 = 1099.
struct NativeExpr {
    std::int64_t c[ELEMENTS];
    std::int64_t s = 0;
    NativeExpr() {
        for (int i = 1; i <= ELEMENTS; ++i) c[i - 1] = i * 3;
    }
};
[[gnu::noinline]] void native_expr(NativeExpr& m) {
    m.s = 0;
    for (std::int64_t i = 1; i <= ELEMENTS; ++i) {
        // The ST index (i * 7) MOD 100 + 1 counts from 1, so the + 1 falls away here: i = 15 gives
        // 105 % 100 = 5, the ST element 6. As 7 and 100 share no factor, the 100 passes read each
        // element exactly once, but not in storage order.
        m.s += m.c[(i * 7) % 100];
        // Writes change elements that later passes read, so the loop order matters. Pass 1 writes
        // index 3, and pass 29 reads it again, since 29 * 7 = 203. The read index is written out a
        // second time, as in the ST statement.
        m.c[(i * 3) % 100] = m.c[(i * 7) % 100] % 1000 + i;
    }
    benchmark::ClobberMemory();
}
const char* const EXPR_PYTHON = R"py(
import time
class Main:
    def __init__(self):
        self.c = [i * 3 for i in range(1, 101)]; self.s = 0
    def scan(self):
        self.s = 0
        c = self.c
        for i in range(1, 101):
            self.s = self.s + c[(i * 7) % 100]
            c[(i * 3) % 100] = c[(i * 7) % 100] % 1000 + i
m = Main()
)py";
void BM_ExprIndex(benchmark::State& state) {
    static NativeExpr m;
    shape_row(state, "expr", EXPR_SOURCE, Json::array(), ELEMENTS, [&] { native_expr(m); });
}
BENCHMARK(BM_ExprIndex)->Arg(0)->Arg(1);
void BM_PythonExprIndex(benchmark::State& state) { python_row(state, "expr", EXPR_PYTHON, 2000); }
BENCHMARK(BM_PythonExprIndex)->UseManualTime()->Iterations(1);

// The index expression written at each of 13 accesses to one element's members, as ST has no
// alias (c[(i * 7) MOD n + 1].level); the native and python3 twins compute it once, as their
// users would.
const char* const EXPR13_SOURCE =
    "VAR c : ARRAY[1..100] OF Tank; i : DINT; n : DINT := 100; s : LREAL; init : BOOL; END_VAR\n"
    "IF NOT init THEN FOR i := 1 TO 100 DO c[i].gain := 1.0 + i * 0.01; c[i].limit := 50.0; END_FOR; init := TRUE; END_IF;\n"
    "s := 0.0;\n"
    "FOR i := 1 TO 100 DO\n"
    "  c[(i * 7) MOD n + 1].level := c[(i * 7) MOD n + 1].level + c[(i * 7) MOD n + 1].inflow * 0.1\n"
    "                              - c[(i * 7) MOD n + 1].outflow * 0.1;\n"
    "  c[(i * 7) MOD n + 1].inflow := c[(i * 7) MOD n + 1].gain * 2.0;\n"
    "  c[(i * 7) MOD n + 1].outflow := c[(i * 7) MOD n + 1].level * 0.05;\n"
    "  IF c[(i * 7) MOD n + 1].level > c[(i * 7) MOD n + 1].limit THEN\n"
    "    c[(i * 7) MOD n + 1].alarm := TRUE;\n"
    "    c[(i * 7) MOD n + 1].level := c[(i * 7) MOD n + 1].limit;\n"
    "  ELSE\n"
    "    c[(i * 7) MOD n + 1].alarm := FALSE;\n"
    "  END_IF;\n"
    "  s := s + c[(i * 7) MOD n + 1].level;\n"
    "END_FOR;\n";
// limit starts at 50 as in the ST init block, while gain is set by the constructor of
// NativeExpr13.
struct NativeTank {
    double level = 0, inflow = 0, outflow = 0, gain = 0, limit = 50;
    bool alarm = false;
};
struct NativeExpr13 {
    NativeTank c[ELEMENTS];
    // A member and not a constant, since n is a variable in the ST program too: the remainder is
    // taken by a value read from memory.
    std::int64_t n = ELEMENTS;
    double s = 0;
    NativeExpr13() {
        for (int i = 1; i <= ELEMENTS; ++i) c[i - 1].gain = 1.0 + i * 0.01;
    }
};
// Finds the element once per pass and works through the reference. The members are then read and
// written in the ST program's order, with inflow and outflow still holding the previous scan's
// values when level is updated.
[[gnu::noinline]] void native_expr13(NativeExpr13& m) {
    m.s = 0;
    for (std::int64_t i = 1; i <= ELEMENTS; ++i) {
        NativeTank& t = m.c[(i * 7) % m.n];
        t.level = t.level + t.inflow * 0.1 - t.outflow * 0.1;
        t.inflow = t.gain * 2.0;
        t.outflow = t.level * 0.05;
        // Both branches come into use. A level left alone settles where 0.2 * gain = 0.005 *
        // level, that is at 40 * gain, so a gain above 1.25 carries it past 50. That holds for the
        // tanks with i from 26 to 100 once enough scans have run; the others stay in the else
        // branch.
        if (t.level > t.limit) {
            t.alarm = true;
            // Comes after outflow is computed, so outflow still depends on the level before it was
            // cut back to the limit.
            t.level = t.limit;
        } else {
            t.alarm = false;
        }
        m.s += t.level;
    }
    benchmark::ClobberMemory();
}
const char* const EXPR13_PYTHON = R"py(
import time
class Tank:
    __slots__ = ('level', 'inflow', 'outflow', 'gain', 'limit', 'alarm')
    def __init__(self, gain): self.level = 0.0; self.inflow = 0.0; self.outflow = 0.0; self.gain = gain; self.limit = 50.0; self.alarm = False
class Main:
    def __init__(self):
        self.c = [Tank(1.0 + i * 0.01) for i in range(1, 101)]; self.n = 100; self.s = 0.0
    def scan(self):
        self.s = 0.0
        for i in range(1, 101):
            t = self.c[(i * 7) % self.n]
            t.level = t.level + t.inflow * 0.1 - t.outflow * 0.1
            t.inflow = t.gain * 2.0
            t.outflow = t.level * 0.05
            if t.level > t.limit:
                t.alarm = True
                t.level = t.limit
            else:
                t.alarm = False
            self.s = self.s + t.level
m = Main()
)py";
// The two C++ and ST sides differ on purpose in how often the index is computed, so x_native here
// includes what the repeated index costs the engine.
void BM_ExprIndexAtEveryAccess(benchmark::State& state) {
    static NativeExpr13 m;
    shape_row(state, "expr13", EXPR13_SOURCE,
              udts_of({{"Tank", "TYPE Tank : STRUCT level : LREAL; inflow : LREAL; outflow : LREAL; gain : LREAL; "
                                "limit : LREAL; alarm : BOOL; END_STRUCT END_TYPE"}}),
              ELEMENTS, [&] { native_expr13(m); });
}
BENCHMARK(BM_ExprIndexAtEveryAccess)->Arg(0)->Arg(1);
void BM_PythonExprIndexAtEveryAccess(benchmark::State& state) { python_row(state, "expr13", EXPR13_PYTHON, 2000); }
BENCHMARK(BM_PythonExprIndexAtEveryAccess)->UseManualTime()->Iterations(1);

// Arrays of 10 elements: the scan's own cost weighs on each element.
constexpr int SMALL = 10;
const char* const SMALL_SOURCE =
    "VAR x : ARRAY[1..10] OF LREAL; y : ARRAY[1..10] OF LREAL; i : DINT; END_VAR\n"
    "FOR i := 1 TO 10 DO x[i] := x[i] * 0.5 + y[i]; y[i] := y[i] * 0.75 + 1.0; END_FOR;\n";
// Both arrays start at zero, like the ST variables that are given no initial value.
struct NativeSmall {
    double x[SMALL] = {}, y[SMALL] = {};
};
// x takes the y of the previous scan, since y is updated after it. From zero the first three scans
// give x = 0, 1, 2.25 and y = 1, 1.75, 2.3125. They approach 8 and 4, so the values stay bounded
// however many scans are run.
[[gnu::noinline]] void native_small(NativeSmall& m) {
    for (int i = 0; i < SMALL; ++i) {
        m.x[i] = m.x[i] * 0.5 + m.y[i];
        m.y[i] = m.y[i] * 0.75 + 1.0;
    }
    benchmark::ClobberMemory();
}
const char* const SMALL_PYTHON = R"py(
import time
class Main:
    def __init__(self):
        self.x = [0.0] * 10; self.y = [0.0] * 10
    def scan(self):
        x = self.x; y = self.y
        for i in range(1, 11):
            x[i - 1] = x[i - 1] * 0.5 + y[i - 1]
            y[i - 1] = y[i - 1] * 0.75 + 1.0
m = Main()
)py";
void BM_Small(benchmark::State& state) {
    static NativeSmall m;
    shape_row(state, "small10", SMALL_SOURCE, Json::array(), SMALL, [&] { native_small(m); });
}
BENCHMARK(BM_Small)->Arg(0)->Arg(1);
// Passes SMALL as the element count too, since the default would divide the time by 100. Ten times
// the scans of the 100-element rows keep the python3 work at 200000 element steps a pass.
void BM_PythonSmall(benchmark::State& state) { python_row(state, "small10", SMALL_PYTHON, 20000, SMALL); }
BENCHMARK(BM_PythonSmall)->UseManualTime()->Iterations(1);

// Eight members read and written in another order than declared.
const char* const ORDER_SOURCE =
    "VAR r : ARRAY[1..100] OF R8; i : DINT; END_VAR\n"
    "FOR i := 1 TO 100 DO\n"
    "  r[i].a := r[i].a MOD 1000 + 1;\n"
    "  r[i].b := r[i].c * 0.5 + r[i].a;\n"
    "  r[i].d := r[i].b - r[i].h;\n"
    "  r[i].c := r[i].d * 0.25 + r[i].e;\n"
    "  r[i].g := r[i].f + r[i].b * 0.125;\n"
    "  r[i].h := r[i].g * 0.5;\n"
    "END_FOR;\n";
// Members stand in the order of the ST type, h first and a last, while the scan begins with a.
// Reordering them here would remove the very access pattern this row measures.
struct R8 {
    double h = 0, g = 0, f = 0, e = 0, d = 0, c = 0, b = 0;
    std::int64_t a = 0;
};
[[gnu::noinline]] void native_order(R8* r) {
    for (int i = 0; i < ELEMENTS; ++i) {
        R8& x = r[i];
        // Keeps a between 1 and 1000: 999 becomes 1000, and 1000 becomes 0 + 1 = 1.
        x.a = x.a % 1000 + 1;
        x.b = x.c * 0.5 + static_cast<double>(x.a);
        // Reads h as the previous scan left it, because h is written last. From zero the first
        // scan gives a = 1, b = 1, d = 1, c = 0.25, g = 0.125 and h = 0.0625; the second one
        // subtracts that 0.0625.
        x.d = x.b - x.h;
        x.c = x.d * 0.25 + x.e;
        x.g = x.f + x.b * 0.125;
        x.h = x.g * 0.5;
    }
    benchmark::ClobberMemory();
}
const char* const ORDER_PYTHON = R"py(
import time
class R8:
    __slots__ = ('h', 'g', 'f', 'e', 'd', 'c', 'b', 'a')
    def __init__(self): self.h = self.g = self.f = self.e = self.d = self.c = self.b = 0.0; self.a = 0
class Main:
    def __init__(self): self.r = [R8() for _ in range(100)]
    def scan(self):
        for i in range(1, 101):
            x = self.r[i - 1]
            x.a = x.a % 1000 + 1
            x.b = x.c * 0.5 + x.a
            x.d = x.b - x.h
            x.c = x.d * 0.25 + x.e
            x.g = x.f + x.b * 0.125
            x.h = x.g * 0.5
m = Main()
)py";
void BM_Order(benchmark::State& state) {
    static R8 r[ELEMENTS];
    shape_row(state, "order8", ORDER_SOURCE,
              udts_of({{"R8", "TYPE R8 : STRUCT h : LREAL; g : LREAL; f : LREAL; e : LREAL; d : LREAL; c : LREAL; b : LREAL; "
                              "a : DINT; END_STRUCT END_TYPE"}}),
              ELEMENTS, [&] { native_order(r); });
}
BENCHMARK(BM_Order)->Arg(0)->Arg(1);
void BM_PythonOrder(benchmark::State& state) { python_row(state, "order8", ORDER_PYTHON, 2000); }
BENCHMARK(BM_PythonOrder)->UseManualTime()->Iterations(1);

// A FOR whose bounds are variables.
const char* const BOUNDS_SOURCE =
    "VAR x : ARRAY[1..100] OF LREAL; v : ARRAY[1..100] OF LREAL; lo : DINT := 1; hi : DINT := 100; i : DINT; "
    "k : LREAL := 0.01; END_VAR\n"
    "FOR i := lo TO hi DO v[i] := v[i] + (50.0 - x[i]) * k; x[i] := x[i] + v[i] * k; END_FOR;\n";
// The bounds and the factor are members, so the loop takes them from memory as the ST program
// takes its variables. lo and hi count from 1 and must stay within 1 to ELEMENTS, as the loop
// indexes with i - 1 and makes no check.
struct NativeBounds {
    double x[ELEMENTS] = {}, v[ELEMENTS] = {};
    std::int64_t lo = 1, hi = ELEMENTS;
    double k = 0.01;
};
[[gnu::noinline]] void native_bounds(NativeBounds& m) {
    for (std::int64_t i = m.lo; i <= m.hi; ++i) {
        // v is updated first, and x then moves by the new v. In the first scan v becomes 50 * 0.01
        // = 0.5 and x becomes 0.5 * 0.01 = 0.005.
        m.v[i - 1] = m.v[i - 1] + (50.0 - m.x[i - 1]) * m.k;
        m.x[i - 1] = m.x[i - 1] + m.v[i - 1] * m.k;
    }
    benchmark::ClobberMemory();
}
const char* const BOUNDS_PYTHON = R"py(
import time
class Main:
    def __init__(self):
        self.x = [0.0] * 100; self.v = [0.0] * 100; self.lo = 1; self.hi = 100; self.k = 0.01
    def scan(self):
        x = self.x; v = self.v; k = self.k
        for i in range(self.lo, self.hi + 1):
            v[i - 1] = v[i - 1] + (50.0 - x[i - 1]) * k
            x[i - 1] = x[i - 1] + v[i - 1] * k
m = Main()
)py";
void BM_VarBounds(benchmark::State& state) {
    static NativeBounds m;
    shape_row(state, "bounds", BOUNDS_SOURCE, Json::array(), ELEMENTS, [&] { native_bounds(m); });
}
BENCHMARK(BM_VarBounds)->Arg(0)->Arg(1);
void BM_PythonVarBounds(benchmark::State& state) { python_row(state, "bounds", BOUNDS_PYTHON, 2000); }
BENCHMARK(BM_PythonVarBounds)->UseManualTime()->Iterations(1);

// A scan's fixed cost: one statement, timed per scan (the scan's own clock reads included).
const char* const FIXED_SOURCE = "VAR x : DINT; END_VAR\nx := x + 1;\n";
// ClobberMemory forces x to be stored and loaded again in each call. Without it the additions of
// many calls could be folded into one.
[[gnu::noinline]] void native_fixed(std::int64_t& x) {
    x = x + 1;
    benchmark::ClobberMemory();
}
const char* const FIXED_PYTHON = R"py(
import time
class Main:
    def __init__(self): self.x = 0
    def scan(self): self.x = self.x + 1
m = Main()
)py";
// Passes 1 as the element count, so the same helper yields ns per scan here.
void BM_Fixed(benchmark::State& state) {
    static std::int64_t x = 0;
    shape_row(state, "fixed", FIXED_SOURCE, Json::array(), 1, [&] { native_fixed(x); });
}
BENCHMARK(BM_Fixed)->Arg(0)->Arg(1);
// 200000 scans of one statement, as a single scan is far too short to be timed well on few
// repetitions.
void BM_PythonFixed(benchmark::State& state) { python_row(state, "fixed", FIXED_PYTHON, 200000, 1); }
BENCHMARK(BM_PythonFixed)->UseManualTime()->Iterations(1);

// The fixed cost's anchor: the two counter reads a scan times itself with (last_scan_ms), taken
// back to back as the fixed row's scans take them, and nothing else.
std::vector<double> clock_reads;
// Puts its result into clock_reads instead of calling report: it is registered without an Arg, and
// report reads state.range(0). It has no tier and no twin, and print_summary uses the figure only
// beneath the fixed row.
void BM_ScanClockReads(benchmark::State& state) {
    double sum = 0;
    const double ns = time_scans(
        state,
        [&] {
            // Creating the timer and asking for the elapsed time are the two reads being measured.
            // The sum keeps their result in use, so the compiler cannot discard it.
            const WorkTimer timer;
            sum += timer.elapsed_ns();
        },
        1);
    benchmark::DoNotOptimize(sum);
    clock_reads.push_back(ns);
    state.counters["ns_per_scan"] = ns;
}
BENCHMARK(BM_ScanClockReads);

// "min / median" of a program's runs.
std::string min_median(std::vector<double> v) {
    // A row left out by a command-line filter or skipped has no figures; the table then shows a
    // dash.
    if (v.empty()) return "-";
    std::sort(v.begin(), v.end());
    char text[64];
    // For an even count this takes the upper of the two middle values: 1, 2, 3, 4 print as 1.00 /
    // 3.00.
    std::snprintf(text, sizeof text, "%.2f / %.2f", v.front(), v[v.size() / 2]);
    return text;
}

// Each program's targets with machine code: the most times native (0: none, figures only), the
// least times faster than python3 (0: none), and for the fixed cost the most ns a scan.
struct Target {
    const char* program;
    double x_native, x_python, ns;
};
// The order here is the order of the printed table. Each name must equal the key used with report
// and python_row, as the lookup is by that text.
const Target TARGETS[] = {{"pid", 2.0, 10, 0},     {"pidmixed", 0, 0, 0}, {"bits", 3.0, 10, 0},    {"nested", 2.5, 10, 0}, {"expr", 2.5, 10, 0},
                          {"small10", 2.5, 10, 0}, {"order8", 2.5, 10, 0},  {"bounds", 2.5, 10, 0}, {"expr13", 2.5, 10, 0},
                          {"fixed", 0, 0, 15}};

// Needs at least one value, since it indexes without a check; print_summary makes sure of that
// first. It picks the same middle element as min_median, so the ratios agree with the table.
double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

// Prints one table line per program that has figures, followed by a line of ratios and the
// verdict. Runs after all benchmarks, since they fill figures and clock_reads.
void print_summary() {
    std::printf("\nns per element (fixed: per scan), min / median of the runs\n");
    std::printf("%-8s %18s %18s %18s %18s\n", "", "interpreted", "machine code", "native C++", "python3");
    for (const Target& t : TARGETS) {
        // find, not the index operator, so that asking for a program that was not run adds no
        // empty entry.
        const auto it = figures.find(t.program);
        if (it == figures.end()) continue;
        const Figures& f = it->second;
        std::printf("%-8s %18s %18s %18s %18s\n", t.program, min_median(f.interpreted).c_str(), min_median(f.machine).c_str(),
                    min_median(f.native).c_str(), min_median(f.python).c_str());
        // The ratios need all three sides, so a filtered run without, say, the python3 rows still
        // gets its table line but no verdict.
        if (f.machine.empty() || f.native.empty() || f.python.empty()) continue;
        const double mm = median(f.machine), nm = median(f.native), pm = median(f.python);
        const double mn = *std::min_element(f.machine.begin(), f.machine.end()) / *std::min_element(f.native.begin(), f.native.end());
        // Has to be tested first: the fixed row's x_native is 0 as well, and it would otherwise
        // fall into the branch without a target.
        if (t.ns > 0) {
            std::printf("%-8s machine code %.2f ns a scan at the median (target %.0f ns: %s), %.1fx faster than python3\n",
                        t.program, mm, t.ns, mm <= t.ns ? "met" : "missed", pm / mm);
            if (!clock_reads.empty())
                std::printf("%-8s of which the scan's two counter reads alone take %s ns\n", t.program,
                            min_median(clock_reads).c_str());
        } else if (t.x_native == 0) {
            // No target of its own: the cost of the element of another kind, beside the pid row.
            std::printf("%-8s machine code %.2fx native at the mins, %.2fx at the medians, %.1fx faster than python3\n",
                        t.program, mn, mm / nm, pm / mm);
        } else {
            // Judged at the medians, and both limits must hold. For pid, 3.8 ns against 2.0 native
            // and 50 in python3 gives 1.9x and 13.2x, which is met; with python3 at 30 the 7.9x
            // would make it missed.
            const bool met = mm / nm <= t.x_native && pm / mm >= t.x_python;
            std::printf("%-8s machine code %.2fx native at the mins, %.2fx at the medians (target %.1fx), %.1fx faster than "
                        "python3 (target %.0fx): %s\n",
                        t.program, mn, mm / nm, t.x_native, pm / mm, t.x_python, met ? "met" : "missed");
        }
    }
}

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    // Initialize has taken the library's own options out of argv, so anything left is a mistyped
    // or unknown one. The run then ends with status 1 before any benchmark starts.
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    print_summary();
    benchmark::Shutdown();
    // A missed target is only printed; the exit status stays 0.
    return 0;
}
