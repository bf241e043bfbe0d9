// A scan whose loop faults on every pass, interpreted and as machine code: what one faulting pass
// costs in a scan of a thousand faults (the anchor, measured in the same run) and in one of a
// million, where all but the first MAX_RUN_FAULTS are only counted. Target: a pass of the million
// at most 1.2x a pass of the thousand (a fault past the cap costs no more than one kept), and the
// scan's fault list of the million is MAX_RUN_FAULTS + 1 lines. And for every place a division
// can sit (an assignment's value, a condition, a CASE selector, a FOR bound, a function's argument,
// a block's input, an element's index, a block's body and one nested in it), and for the other
// faults given back (an element past its array's end, a text that converts to no number, a text
// as an index, an integer result past 64 bits, a conversion of another bad text each pass, library
// functions failing on another value each pass, a variable left unknown, motion blocks of no axis), one
// scan of a million passes each faulting there against its anchor, the same loop without the
// fault, in the same run: target under 2 s a scan in either tier; min and median of 9 scans each.
// And fault-free loops as users write them, each against the first of them in the same run (to
// set a build's figures against another's, run both back to back).
// Run by hand: build/bench/bench_scan_faults (--benchmark_filter=CleanLoop for those alone)
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <map>
#include <string>
#include <tuple>
#include <vector>

#include "logic/st/logic_engine.h"
#include "logic/st/st_runtime.h"
#include "logic/st/stdlib_motion.h"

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

// The places a division can sit, each a statement that divides by z once a pass: z is 0 in the
// faulting scan (a fault on every pass) and 1 in its anchor, the same loop without a fault.
struct Place {
    const char* name;
    const char* statement;
    // Variables of its own, in the faulting scan and in its anchor.
    const char* faulting_vars = "";
    const char* clean_vars = "";
};

// A declaration the load refuses (a type it does not know) leaves its variable unknown to every
// statement: the faulting scan's, beside the anchor's that is a DINT.
constexpr const char* UNKNOWN = "uv : LINT; ";
constexpr const char* KNOWN = "uv : DINT; ";
// An integer where a text goes, against a text.
constexpr const char* NUMBER = "w : DINT := 5; ";
constexpr const char* TEXT = "w : STRING := 'b'; ";
// A motion block's axis: a number, against the axis structure.
constexpr const char* NO_AXIS = "ax : DINT; ";
constexpr const char* AXIS = "ax : AXIS_REF; ";
const Place PLACES[] = {
    {"assignment", "x := 100 / z;"},
    {"element's value", "a[1] := 100 MOD z;"},
    {"unary operand", "x := -(100 / z);"},
    {"IF condition", "IF 100 / z > 1000 THEN r := r + 1; END_IF;"},
    {"ELSIF condition", "IF q THEN r := 0; ELSIF 100 / z > 1000 THEN r := r + 1; END_IF;"},
    {"NOT condition", "q := NOT (100 / z > 1);"},
    {"WHILE condition", "WHILE 100 / z > 1000 DO r := r + 1; END_WHILE;"},
    {"REPEAT condition", "REPEAT r := r + 1; UNTIL 100 / z > 0 END_REPEAT;"},
    {"CASE selector", "CASE 100 MOD z OF 1: r := r + 1; END_CASE;"},
    {"FOR bound", "FOR k := 100 / z TO 0 DO r := r + 1; END_FOR;"},
    {"function argument", "x := ABS(100 / z);"},
    {"library call argument", "x := LIMIT(0, 100 / z, 1000);"},
    {"block input", "f1(d := 100 / z);"},
    {"standard block input", "t(IN := q, PT := 100 MOD z);"},
    {"element index read", "r := a[100 MOD z];"},
    {"element index store", "a[100 MOD z] := r;"},
    {"block body", "f2(d := z);"},
    {"nested block body", "f3(d := z);"},
    // The other faults given back: an element past its array's end, read and stored (a[20] in the
    // faulting scan, a[0] in its anchor), and a text that converts to no number ('' against '12').
    {"element past the end", "r := r + a[(1 - z) * 20];"},
    {"store past the end", "a[(1 - z) * 20] := r;"},
    {"text conversion", "r := r + STRING_TO_DINT(LEFT('12', z * 2));"},
    // A text as an index ('' against '0'), an integer result past 64 bits (2^62 * 2 against
    // 2^62 * 1), and a conversion of another text on every pass (prefixes of 'abcdefghij' against
    // those of '1234567890').
    {"text index", "r := r + a[LEFT('0', z)];"},
    {"64-bit overflow", "r := b * (2 - z);"},
    {"another text each pass", "r := r + STRING_TO_DINT(MID(s, 1, (j MOD 10) + 1));"},
    // Library functions failing on another value each pass: a result past the reals (10^400
    // against 10^0), an integer where a text goes, a text that is no date ('ab' against '12').
    {"power past the reals", "x := EXPT(10.0, 400 * (1 - z) + j MOD 10);"},
    {"exponential past reals", "x := EXP(1000.0 * (1 - z) + j MOD 10);"},
    {"FIND of a number", "r := r + FIND(s, w);", NUMBER, TEXT},
    {"LEN of a number", "r := r + LEN(w);", NUMBER, TEXT},
    {"MID of a number", "u := MID(w, 1, 1);", NUMBER, TEXT},
    {"no date each pass", "r := r + STRING_TO_DT(MID(s, 1, (j MOD 10) + 1));"},
    // A variable left unknown, read in other places than an operator's operand.
    {"unknown negated", "r := -uv;", UNKNOWN, KNOWN},
    {"unknown argument", "x := SQRT(uv);", UNKNOWN, KNOWN},
    {"unknown index", "r := a[uv];", UNKNOWN, KNOWN},
    {"unknown power base", "x := EXPT(uv, 2.0);", UNKNOWN, KNOWN},
    // A standard block's update failing on an input of a wrong kind: a text preset, against a number.
    {"timer with a text preset", "t(IN := TRUE, PT := w);", TEXT, NUMBER},
    // A text past 28 significant digits (10^20 with 15 decimals, against j with them).
    {"fixed text past digits", "u := REAL_TO_STRING_FIX(1.0E20 * (1 - z) + j, 15);"},
    // Motion blocks of no axis (a number, against an axis): each answers in its Error, which the
    // statement after it turns into a fault.
    {"power of no axis", "mp(Axis := ax, Enable := TRUE); IF mp.Error THEN r := r / z; END_IF;", NO_AXIS, AXIS},
    {"move of no axis",
     "ma(Axis := ax, Execute := TRUE, Position := 10.0); IF ma.Error THEN r := r / z; END_IF;", NO_AXIS, AXIS},
};

// Box passes its input on; Div divides by it in its body, and Outer calls a Div in its own.
const Json PLACE_BLOCKS = Json::array({Json{{"name", "Box"},
                                             {"source", "FUNCTION_BLOCK Box\nVAR_INPUT d : LREAL; END_VAR\n"
                                                        "VAR_OUTPUT y : LREAL; END_VAR\ny := d;\nEND_FUNCTION_BLOCK"}},
                                        Json{{"name", "Div"},
                                             {"source", "FUNCTION_BLOCK Div\nVAR_INPUT d : DINT; END_VAR\n"
                                                        "VAR_OUTPUT y : DINT; n : DINT; END_VAR\nn := n + 1;\ny := 100 / d;\n"
                                                        "END_FUNCTION_BLOCK"}},
                                        Json{{"name", "Outer"},
                                             {"source", "FUNCTION_BLOCK Outer\nVAR_INPUT d : DINT; END_VAR\n"
                                                        "VAR_OUTPUT y : DINT; END_VAR VAR inner : Div; END_VAR\n"
                                                        "inner(d := d);\ny := inner.y;\nEND_FUNCTION_BLOCK"}}});

// A million passes of the place's statement, as users write such a loop.
Json place_loop(const Place& place, bool faults) {
    const std::string source = "VAR i : DINT; j : DINT; k : DINT; r : DINT; x : LREAL; q : BOOL; a : ARRAY[0..1] OF DINT; "
                               "f1 : Box; f2 : Div; f3 : Outer; t : TON; mp : MC_Power; ma : MC_MoveAbsolute; b : DINT := 4611686018427387904; s : STRING := '" +
                               std::string(faults ? "abcdefghij" : "1234567890") + "'; z : DINT := " +
                               std::string(faults ? "0" : "1") + "; u : STRING; " +
                               (faults ? place.faulting_vars : place.clean_vars) +
                               "END_VAR\nFOR i := 1 TO 1000 DO\nFOR j := 1 TO 1000 DO\n" + place.statement +
                               "\nEND_FOR;\nEND_FOR;";
    return Json::array({Json{{"routine_id", 1}, {"name", "Main"}, {"is_main", true}, {"source", source},
                             {"var_bindings", Json::object()}}});
}

// By place, machine code and faults.
std::map<std::tuple<std::size_t, bool, bool>, MinMedian> place_seconds;

// Fault-free loops as users write them, a million passes a scan: what giving faults back must not
// slow. Each is set against the first, the anchor, measured in the same run and tier.
const Place CLEAN_LOOPS[] = {
    {"integer and real", "x := x + 100 / (z + 1);"},
    {"math functions", "r := SQRT(j) + LN(j);"},
    {"reals", "r := r * 0.5 + 1.0 / (rz + 2.0);"},
    {"elements", "arr[j MOD 10] := arr[(j + 1) MOD 10] + 1;"},
    {"text conversion", "x := STRING_TO_DINT(s2);"},
    {"real comparison", "IF r < rz + 0.5 THEN x := x + 1; END_IF;"},
};

Json clean_loop(const Place& loop) {
    const std::string source = "VAR i : DINT; j : DINT; x : DINT; z : DINT; arr : ARRAY[0..9] OF DINT; r : REAL; rz : REAL; "
                               "s2 : STRING := '12345'; END_VAR\nFOR i := 1 TO 1000 DO\nFOR j := 1 TO 1000 DO\n" +
                               std::string(loop.statement) + "\nEND_FOR;\nEND_FOR;";
    return Json::array({Json{{"routine_id", 1}, {"name", "Main"}, {"is_main", true}, {"source", source},
                             {"var_bindings", Json::object()}}});
}

// By loop and machine code.
std::map<std::pair<std::size_t, bool>, MinMedian> clean_seconds;

void BM_CleanLoop(benchmark::State& state, std::size_t loop, bool machine) {
    LogicEngine engine;
    engine.set_machine_code(machine);
    const auto messages = engine.load(clean_loop(CLEAN_LOOPS[loop]), Json::array());
    if (!messages.empty()) return state.SkipWithError(messages.front().c_str());
    if (machine && !engine.wait_machine_code(std::chrono::seconds(60))) return state.SkipWithError("no machine code");
    const TagReader read = [](const std::string&) { return Json(); };
    const TagWriter write = [](const std::string&, const Json&) {};
    engine.tick(read, write);
    if (machine && engine.machine_code_routines() == 0) return state.SkipWithError("the routine stays interpreted");
    if (!engine.last_scan_faults().empty()) return state.SkipWithError(engine.last_scan_faults().front().c_str());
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
    clean_seconds[{loop, machine}] = m;
}

void BM_PlaceScan(benchmark::State& state, std::size_t place, bool machine, bool faults) {
    LogicEngine engine;
    engine.set_machine_code(machine);
    const Json udts = Json::array({Json{{"name", "AXIS_REF"}, {"source", std::string(AXIS_REF_UDT_SOURCE)}}});
    const auto messages = engine.load(place_loop(PLACES[place], faults), udts, PLACE_BLOCKS);
    const bool refused_as_meant = messages.size() == 1 && faults && PLACES[place].faulting_vars == UNKNOWN &&
                                  messages.front().find("Unknown type 'LINT'") != std::string::npos;
    if (!messages.empty() && !refused_as_meant) return state.SkipWithError(messages.front().c_str());
    if (machine && !engine.wait_machine_code(std::chrono::seconds(60))) return state.SkipWithError("no machine code");
    const TagReader read = [](const std::string&) { return Json(); };
    const TagWriter write = [](const std::string&, const Json&) {};
    engine.tick(read, write);
    if (machine && engine.machine_code_routines() == 0) return state.SkipWithError("the routine stays interpreted");
    // The faulting loop keeps the first faults and counts the rest; its anchor has none.
    if (engine.last_scan_faults().size() != (faults ? MAX_RUN_FAULTS + 1 : 0))
        return state.SkipWithError(("unexpected faults: " + std::to_string(engine.last_scan_faults().size())).c_str());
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
    place_seconds[{place, machine, faults}] = m;
}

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
    for (std::size_t l = 0; l < std::size(CLEAN_LOOPS); ++l)
        for (const bool machine : {false, true})
            benchmark::RegisterBenchmark(
                (std::string("BM_CleanLoop/") + CLEAN_LOOPS[l].name + (machine ? "/machine" : "/interpreted")).c_str(),
                BM_CleanLoop, l, machine)
                ->Unit(benchmark::kMillisecond)
                ->Iterations(9);
    for (std::size_t p = 0; p < std::size(PLACES); ++p)
        for (const bool machine : {false, true})
            for (const bool faults : {false, true})
                benchmark::RegisterBenchmark((std::string("BM_PlaceScan/") + PLACES[p].name + (machine ? "/machine" : "/interpreted") +
                                              (faults ? "/faulting" : "/clean"))
                                                 .c_str(),
                                             BM_PlaceScan, p, machine, faults)
                    ->Unit(benchmark::kMillisecond)
                    ->Iterations(9);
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
    std::printf("  %-22s %-12s %21s %21s %8s\n", "place", "tier", "faulting min/median", "clean min/median", "");
    for (std::size_t p = 0; p < std::size(PLACES); ++p)
        for (const bool machine : {false, true}) {
            const auto clean = place_seconds.find({p, machine, false});
            const auto faulting = place_seconds.find({p, machine, true});
            if (clean == place_seconds.end() || faulting == place_seconds.end()) continue;
            std::printf("  %-22s %-12s %8.1f / %8.1f ms %8.1f / %8.1f ms  %s\n", PLACES[p].name,
                        machine ? "machine code" : "interpreted", faulting->second.min * 1e3, faulting->second.median * 1e3,
                        clean->second.min * 1e3, clean->second.median * 1e3, faulting->second.median < 2.0 ? "met" : "NOT MET");
        }
    std::printf("\nFault-free loops of a million passes, against the first (the anchor) in the same tier:\n");
    std::printf("  %-22s %-12s %21s %10s\n", "loop", "tier", "min/median", "/anchor");
    for (std::size_t l = 0; l < std::size(CLEAN_LOOPS); ++l)
        for (const bool machine : {false, true}) {
            const auto m = clean_seconds.find({l, machine});
            const auto anchor = clean_seconds.find({0, machine});
            if (m == clean_seconds.end() || anchor == clean_seconds.end()) continue;
            std::printf("  %-22s %-12s %8.1f / %8.1f ms %9.2fx\n", CLEAN_LOOPS[l].name, machine ? "machine code" : "interpreted",
                        m->second.min * 1e3, m->second.median * 1e3, m->second.median / anchor->second.median);
        }
    return 0;
}
