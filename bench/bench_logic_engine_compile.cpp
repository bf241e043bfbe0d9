// The machine-code tier's cost on a large project: 200 routines of about 200 lines each, written
// as a plant's routines are (IF/ELSIF, CASE, a FOR over an array, SQRT(ABS()), a TON and a CTU),
// loaded once uncalled (only Main runs) and once with Main calling every one of them. Reports
// the load's own time, the time from the end of the load until every routine has machine code
// (its quick code first), and until the routines each scan runs have their optimized code too,
// the CPU time those took, and the resident memory the tier adds beside the same load
// interpreted; then the same load again, whose code is not made again; then the same load in new
// processes, cold and again with the code the cold one kept on disk, beside the same load
// interpreted in a new process (the anchor of the load and of the memory); and one routine of
// 1,000 to 32,000 lines, its compile time and its lead over the interpreter; and a routine of 20,000
// lines of loops in new processes, cold and with its code stored. Targets, on 4 cores
// with all called: first code within 2 s of the load, all optimized code within 6 s of it and
// 20 CPU s at most, the load under 50 ms, the tier's memory within 50 MB and its peak within
// 80 MB; again with the code on disk, all optimized code in place within 0.5 s and no compile
// thread busy after it. Run it pinned to the cores to count, e.g.
//   taskset -c 0-3 build/bench/bench_logic_engine_compile
#include <benchmark/benchmark.h>

#include <malloc.h>
#include <spawn.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "logic/st/logic_engine.h"

extern char** environ;

namespace {

// A new empty folder under the system's temporary folder for compiled code; empty when none can be made.
std::string fresh_code_folder() {
    std::string folder = (std::filesystem::temp_directory_path() / "velquor-bench-code-XXXXXX").string();
    return ::mkdtemp(folder.data()) ? folder : std::string();
}

using namespace velquor;
using namespace velquor::logic;

constexpr int ROUTINES = 200;

// `salt`: a constant of each run's own (a timer preset), so that no run takes the code an earlier
// run of the process made.
std::string routine_source(int r, bool calls_all, int salt, int length = 200) {
    const std::string p = "r" + std::to_string(r) + "_";
    std::string s = "VAR " + p + "a : ARRAY[1..10] OF LREAL; " + p + "i : DINT; " + p + "n : DINT; " + p + "mode : DINT;\n";
    for (int k = 0; k < 5; ++k) {
        const std::string q = p + std::to_string(k);
        s += "  " + q + "x : LREAL; " + q + "s : LREAL; " + q + "t : TON; " + q + "c : CTU;\n";
    }
    s += "END_VAR\n";
    int lines = 7;
    for (int k = 0; lines < length; ++k) {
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

// One routine of about `lines` lines as a plant's long routine is written: loops whose bodies are
// 40 lines of real math each, which the tier makes as many pieces.
Json loop_routine(int salt, int lines) {
    std::string s = "VAR i : DINT; j : DINT; r : REAL; END_VAR\n";
    std::string forty;
    for (int n = 0; n < 40; ++n) forty += "r := r + SIN(r) * COS(r) + SQRT(ABS(r) + " + std::to_string(salt) + ".0);\n";
    for (int k = 0; k < lines / 42; ++k) s += "FOR j := 1 TO 3 DO\n" + forty + "END_FOR;\n";
    return Json::array({Json{{"routine_id", 1}, {"name", "Long"}, {"is_main", true}, {"source", s},
                             {"var_bindings", Json::object()}}});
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

double ms_between(std::chrono::steady_clock::time_point a, std::chrono::steady_clock::time_point b) {
    return std::chrono::duration<double, std::milli>(b - a).count();
}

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

// One routine of `lines` lines (Main, the same statements as above over and over): the time from
// the end of the load until its optimized code is in, the CPU time that took, and one scan's
// time interpreted beside the same with that code (the lead). Targets, on 4 cores: a routine
// of 32,000 lines within 8 s, and a lead of at least 4x at every length.
void BM_CompileOneLongRoutine(benchmark::State& state) {
    const int lines = static_cast<int>(state.range(0));
    static int runs = 0;
    const Json project = Json::array({Json{{"routine_id", 1}, {"name", "Long"}, {"is_main", true},
                                           {"source", routine_source(0, false, 5000 + ++runs, lines)},
                                           {"var_bindings", Json::object()}}});
    double ready_ms = 0, cpu_ms = 0, interpreted_scan = 0, optimized_scan = 0, pieces = 0;
    for (auto _ : state) {
        LogicEngine interpreted;
        interpreted.set_machine_code(false);
        if (const auto messages = interpreted.load(project, Json::array()); !messages.empty())
            state.SkipWithError(messages.front().c_str());
        interpreted.tick(no_read, no_write);
        LogicEngine engine;
        engine.set_machine_code(true);
        engine.load(project, Json::array());
        const auto loaded = std::chrono::steady_clock::now();
        const double cpu_at_load = process_cpu_ms();
        if (!engine.wait_machine_code(std::chrono::seconds(300))) state.SkipWithError("machine code not ready");
        ready_ms = ms_between(loaded, std::chrono::steady_clock::now());
        cpu_ms = process_cpu_ms() - cpu_at_load;
        engine.tick(no_read, no_write);
        if (engine.machine_code_routines() != 1) state.SkipWithError("the routine stays interpreted");
        pieces = static_cast<double>(engine.machine_code_pieces());
        // Alternated, so that both see the same load of the machine.
        interpreted_scan = optimized_scan = 1e30;
        for (int k = 0; k < 5; ++k) {
            interpreted_scan = std::min(interpreted_scan, scan_ms(interpreted));
            optimized_scan = std::min(optimized_scan, scan_ms(engine));
        }
    }
    state.counters["ready_ms"] = ready_ms;
    state.counters["cpu_ms"] = cpu_ms;
    state.counters["lead"] = interpreted_scan / optimized_scan;
    std::printf("one routine of %d lines: optimized code %.0f ms after the load (%.0f CPU ms, %.0f pieces); one scan "
                "%.3f ms interpreted, %.3f ms as machine code: a lead of %.1fx (targets: 32,000 lines within 8 s, a lead "
                "of 4x)\n",
                lines, ready_ms, cpu_ms, pieces, interpreted_scan, optimized_scan, interpreted_scan / optimized_scan);
}
BENCHMARK(BM_CompileOneLongRoutine)->Arg(1000)->Arg(4000)->Arg(16000)->Arg(32000)->Unit(benchmark::kMillisecond)->Iterations(1);

// What a process of its own measures of one load (see child_main): the load, the time after it
// until every routine has its first code and until all code is in, the code it compiled and took
// from the disk, its resident memory at the end and at its peak, the CPU time from the end of the
// load until all code is in, and the CPU time of the idle process in the quarter second after that
// (a compile thread still busy shows there).
struct ChildLoad {
    double load_ms = -1, first_ms = -1, ready_ms = -1, compiled = -1, stored = -1, resident_mb = -1, peak_mb = -1;
    double cpu_ms = -1, idle_cpu_ms = -1;
};

constexpr const char* CHILD_FLAG = "--load-in-a-process-of-its-own=";
constexpr int LONG_LINES = 20000;

// The same routines loaded by a new process, `app_data` its per-user data folder.
ChildLoad load_in_new_process(const std::string& app_data, bool called, int salt, bool machine_code = true,
                              bool long_routine = false) {
    const std::string out = app_data + "/report";
    const std::string self = std::filesystem::read_symlink("/proc/self/exe").string();
    std::string program = self;
    std::string flag = CHILD_FLAG + std::to_string(called ? 1 : 0) + std::string(machine_code ? "" : "i") +
                       std::string(long_routine ? "L" : "") + "," +
                       std::to_string(salt) + "," + out;
    char* argv[] = {program.data(), flag.data(), nullptr};
    std::vector<std::string> env_s;
    for (char** e = environ; *e; ++e)
        if (std::strncmp(*e, "LOCALAPPDATA=", 13) != 0) env_s.emplace_back(*e);
    env_s.push_back("LOCALAPPDATA=" + app_data);
    std::vector<char*> envp;
    for (std::string& e : env_s) envp.push_back(e.data());
    envp.push_back(nullptr);
    pid_t pid = -1;
    ChildLoad r;
    if (::posix_spawn(&pid, self.c_str(), nullptr, nullptr, argv, envp.data()) != 0) return r;
    int status = 0;
    ::waitpid(pid, &status, 0);
    std::ifstream in(out);
    in >> r.load_ms >> r.first_ms >> r.ready_ms >> r.compiled >> r.stored >> r.resident_mb >> r.peak_mb >> r.cpu_ms >> r.idle_cpu_ms;
    return r;
}

double peak_mb() {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line))
        if (line.rfind("VmHWM:", 0) == 0) return std::stod(line.substr(6)) / 1024.0;
    return -1;
}

int child_main(const std::string& request) {
    const auto comma = request.find(','), second = request.find(',', comma + 1);
    const std::string how = request.substr(0, comma);
    const bool called = how[0] == '1';
    const bool machine_code = how.find('i') == std::string::npos;  // "1i", "0i": interpreted, the memory's anchor
    const bool long_routine = how.find('L') != std::string::npos;   // "0L": one long routine of loops
    const int salt = std::stoi(request.substr(comma + 1, second - comma - 1));
    const Json project = long_routine ? loop_routine(salt, LONG_LINES) : routines(called, salt);
    const std::size_t expected = long_routine ? 1 : static_cast<std::size_t>(ROUTINES);
    LogicEngine engine;
    engine.set_machine_code(machine_code);
    const auto start = std::chrono::steady_clock::now();
    if (!engine.load(project, Json::array()).empty()) return 1;
    const auto loaded = std::chrono::steady_clock::now();
    const double cpu_at_load = process_cpu_ms();
    if (!machine_code) {
        engine.tick(no_read, no_write);
        std::ofstream(request.substr(second + 1)) << ms_between(start, loaded) << " 0 0 0 0 " << resident_mb() << ' ' << peak_mb()
                                               << " 0 0\n";
        return 0;
    }
    if (!engine.wait_first_machine_code(std::chrono::seconds(300))) return 1;
    const auto first = std::chrono::steady_clock::now();
    if (!engine.wait_machine_code(std::chrono::seconds(300))) return 1;
    const auto ready = std::chrono::steady_clock::now();
    const double cpu_ms = process_cpu_ms() - cpu_at_load;
    engine.tick(no_read, no_write);
    const double cpu_before_idle = process_cpu_ms();
    std::this_thread::sleep_for(std::chrono::milliseconds(250));
    const double idle_cpu_ms = process_cpu_ms() - cpu_before_idle;
    if (engine.machine_code_routines() != expected) return 1;
    const auto ms = [](auto a, auto b) { return ms_between(a, b); };
    std::ofstream(request.substr(second + 1)) << ms(start, loaded) << ' ' << ms(loaded, first) << ' ' << ms(loaded, ready) << ' '
                                           << engine.machine_code_compiled() << ' ' << engine.machine_code_stored() << ' '
                                           << resident_mb() << ' ' << peak_mb() << ' ' << cpu_ms << ' ' << idle_cpu_ms << '\n';
    return 0;
}

// The same routines loaded by a new process, cold (nothing on disk) and again (the code the
// cold one stored on disk): min / median of 5 of each.
void BM_LoadedAgainInANewProcess(benchmark::State& state) {
    const bool called = state.range(0) != 0;
    constexpr int RUNS = 5;
    std::vector<ChildLoad> cold, warm, interpreted;
    for (auto _ : state) {
        for (int k = 0; k < RUNS; ++k) {
            {
                const std::string folder = fresh_code_folder();
                if (folder.empty()) state.SkipWithError("no temporary folder");
                interpreted.push_back(load_in_new_process(folder, called, 1000 + k, false));
                std::error_code ec;
                std::filesystem::remove_all(folder, ec);
            }
            const std::string folder = fresh_code_folder();
            if (folder.empty()) state.SkipWithError("no temporary folder");
            cold.push_back(load_in_new_process(folder, called, 1000 + k));
            warm.push_back(load_in_new_process(folder, called, 1000 + k));
            std::error_code ec;
            std::filesystem::remove_all(folder, ec);
            if (cold.back().ready_ms < 0 || warm.back().ready_ms < 0) state.SkipWithError("a load failed");
        }
    }
    const auto min_median = [](const std::vector<ChildLoad>& runs, double ChildLoad::*field) {
        std::vector<double> v;
        for (const ChildLoad& r : runs) v.push_back(r.*field);
        std::sort(v.begin(), v.end());
        return std::pair{v.front(), v[v.size() / 2]};
    };
    const char* what = called ? "all called" : "uncalled";
    const auto interpreted_load = min_median(interpreted, &ChildLoad::load_ms);
    std::printf("%s, interpreted in a new process (the load's anchor): load %.1f / %.1f ms\n", what, interpreted_load.first,
                interpreted_load.second);
    const auto interpreted_resident = min_median(interpreted, &ChildLoad::resident_mb);
    const auto interpreted_peak = min_median(interpreted, &ChildLoad::peak_mb);
    std::printf("%s, interpreted in a new process (the memory's anchor): resident %.0f / %.0f MB (peak %.0f / %.0f MB)\n", what,
                interpreted_resident.first, interpreted_resident.second, interpreted_peak.first, interpreted_peak.second);
    for (const auto& [name, runs] : {std::pair{"cold", &cold}, std::pair{"loaded again in a new process", &warm}}) {
        const auto load = min_median(*runs, &ChildLoad::load_ms);
        const auto first = min_median(*runs, &ChildLoad::first_ms);
        const auto ready = min_median(*runs, &ChildLoad::ready_ms);
        const auto resident = min_median(*runs, &ChildLoad::resident_mb);
        const auto peak = min_median(*runs, &ChildLoad::peak_mb);
        const auto compiled = min_median(*runs, &ChildLoad::compiled);
        const auto stored = min_median(*runs, &ChildLoad::stored);
        const auto cpu = min_median(*runs, &ChildLoad::cpu_ms);
        const auto idle = min_median(*runs, &ChildLoad::idle_cpu_ms);
        std::printf("%s, %s: load %.1f / %.1f ms, first code %.0f / %.0f ms and all code %.0f / %.0f ms after it, "
                    "%.0f compiled, %.0f from the disk, resident %.0f / %.0f MB (peak %.0f / %.0f MB)\n",
                    what, name, load.first, load.second, first.first, first.second, ready.first, ready.second,
                    compiled.second, stored.second, resident.first, resident.second, peak.first, peak.second);
        std::printf("%s, %s: the tier adds %.0f MB at the medians and %.0f MB at its peak (targets 50 MB and 80 MB)\n", what, name,
                    resident.second - interpreted_resident.second, peak.second - interpreted_peak.second);
        std::printf("%s, %s: %.1f / %.1f CPU s until all code is in, then %.0f / %.0f CPU ms in a quarter second idle "
                    "(targets: cold, first code within 2 s, all code within 6 s and 20 CPU s, the load under 50 ms; "
                    "again, all code within 0.5 s, no compile thread busy after it)\n",
                    what, name, cpu.first / 1e3, cpu.second / 1e3, idle.first, idle.second);
        const std::string prefix = runs == &cold ? "cold_" : "again_";
        state.counters[prefix + "ready_median_ms"] = ready.second;
        state.counters[prefix + "first_median_ms"] = first.second;
        state.counters[prefix + "resident_median_mb"] = resident.second;
        state.counters[prefix + "compiled"] = compiled.second;
        state.counters[prefix + "cpu_median_ms"] = cpu.second;
        state.counters[prefix + "idle_cpu_median_ms"] = idle.second;
    }
}
BENCHMARK(BM_LoadedAgainInANewProcess)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->Iterations(1);

// One routine of 20,000 lines of loops (see loop_routine) loaded by a new process, cold and again
// with the code the cold one stored: the time from the end of the load until its code is in and
// the CPU time that took, min / median of 3 of each. Target: again, a tenth of the cold CPU time
// at most (its code is linked, not made).
void BM_LongRoutineLoadedAgainInANewProcess(benchmark::State& state) {
    constexpr int RUNS = 3;
    std::vector<ChildLoad> cold, warm;
    for (auto _ : state) {
        for (int k = 0; k < RUNS; ++k) {
            const std::string folder = fresh_code_folder();
            if (folder.empty()) state.SkipWithError("no temporary folder");
            cold.push_back(load_in_new_process(folder, false, 2000 + k, true, true));
            warm.push_back(load_in_new_process(folder, false, 2000 + k, true, true));
            std::error_code ec;
            std::filesystem::remove_all(folder, ec);
            if (cold.back().ready_ms < 0 || warm.back().ready_ms < 0) state.SkipWithError("a load failed");
        }
    }
    const auto min_median = [](const std::vector<ChildLoad>& runs, double ChildLoad::*field) {
        std::vector<double> v;
        for (const ChildLoad& r : runs) v.push_back(r.*field);
        std::sort(v.begin(), v.end());
        return std::pair{v.front(), v[v.size() / 2]};
    };
    for (const auto& [name, runs] : {std::pair{"cold", &cold}, std::pair{"loaded again in a new process", &warm}}) {
        const auto ready = min_median(*runs, &ChildLoad::ready_ms);
        const auto cpu = min_median(*runs, &ChildLoad::cpu_ms);
        std::printf("one routine of %d lines of loops, %s: all code %.0f / %.0f ms after the load, %.2f / %.2f CPU s, "
                    "%.0f compiled, %.0f from the disk\n",
                    LONG_LINES, name, ready.first, ready.second, cpu.first / 1e3, cpu.second / 1e3,
                    min_median(*runs, &ChildLoad::compiled).second, min_median(*runs, &ChildLoad::stored).second);
        const std::string prefix = runs == &cold ? "cold_" : "again_";
        state.counters[prefix + "ready_median_ms"] = ready.second;
        state.counters[prefix + "cpu_median_ms"] = cpu.second;
    }
    const double share = min_median(warm, &ChildLoad::cpu_ms).second / min_median(cold, &ChildLoad::cpu_ms).second;
    std::printf("one routine of %d lines of loops: again, %.3f of the cold CPU time (target: 0.1 at most)\n", LONG_LINES, share);
    state.counters["again_cpu_share"] = share;
}
BENCHMARK(BM_LongRoutineLoadedAgainInANewProcess)->Unit(benchmark::kMillisecond)->Iterations(1);

}  // namespace

int main(int argc, char** argv) {
    if (argc == 2 && std::strncmp(argv[1], CHILD_FLAG, std::strlen(CHILD_FLAG)) == 0)
        return child_main(argv[1] + std::strlen(CHILD_FLAG));
    // The code this process compiles is kept in a folder of its own, removed at the end: each
    // run starts cold, whatever an earlier run stored.
    const std::string folder = fresh_code_folder();
    if (folder.empty()) return 1;
    ::setenv("LOCALAPPDATA", folder.c_str(), 1);
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    std::error_code ec;
    std::filesystem::remove_all(folder, ec);
    return 0;
}
