// Python's re and str methods as core builds them, against /usr/bin/python3 on the same text in
// the same run: search and sub over 10,000 lines of generated Structured Text with the
// generators' patterns (the target is at least 3 times Python's speed), and strip, splitlines
// and the case mappings (lower, upper, casefold) over 10 MB of mixed text. The strip row splits
// the text at LF first, as Python's does; split and splitlines hand out views into the text
// where Python makes a str of each part. The ratios are printed at the end.
//
//   bench_py_text [--benchmark_filter=...]
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <random>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "core/py_regex.h"
#include "core/py_text.h"

namespace {

using velquor::PyRegex;

// Times PyRegex and the py_ text functions on generated text and sets them beside python3 timings
// of the same bytes. fixture() builds the texts once, on first use, and writes them to two
// temporary files that the Python script reads. time_python() runs that script once and keeps its
// seconds by key in the shared Fixture, where BM_Python and print_ratios() look them up. main
// registers the benchmarks, runs the selected ones, then has print_ratios() measure our side again
// for the table. The temporary files must outlive that step, so main deletes them last.
struct Pattern {
    const char* key;
    const char* pattern;
    const char* repl;  // nullptr: a search on every line; else a sub over the whole text
};

// Identifiers, declarations, \bNAME\b renames and the whole-token rename of the tag tools.
const Pattern PATTERNS[] = {
    {"search_ident", R"([A-Za-z_][A-Za-z0-9_]*)", nullptr},
    {"search_assign", R"(^\s*(\w+)\s*:=\s*(\w+)\s*;)", nullptr},
    {"search_decl", R"(^\s*([A-Za-z_]\w*)\s*:\s*(BOOL|INT|DINT|REAL|STRING)\b)", nullptr},
    {"search_call", R"(\bCALL\s+Fill_Tank_42\s*;)", nullptr},
    {"sub_rename", R"(\bMotor_17\b)", "Pump_17"},
    {"sub_token", R"((?<![A-Za-z0-9_.:])Tank_3\.Level(?![A-Za-z0-9_.:]))", "Tank_3.Height"},
    {"sub_sanitize", R"([^A-Za-z0-9_]+)", "_"},
};

// The lines are st_text cut at its LFs, without the LF. An empty python_s means that Python has
// not been timed yet; once filled, it holds seconds under the Pattern keys and the five text
// operation names.
struct Fixture {
    std::string st_text;                // 10,000 lines
    std::vector<std::string> lines;
    std::string mixed;                  // ~10 MB
    std::filesystem::path st_file, mixed_file;
    std::map<std::string, double> python_s;
};

// Stays null until fixture() first runs, so the cleanup in main can find the files without
// building a fixture just to delete it.
Fixture* g_built = nullptr;

// Fills `lines` and returns the same lines joined. The fixed seed gives the same text on every run
// of the program, so timings from separate runs can be compared.
std::string make_st(std::vector<std::string>& lines) {
    std::mt19937 rng(7);
    const char* types[] = {"BOOL", "INT", "DINT", "REAL", "STRING"};
    std::string out;
    // Six line shapes take turns. Shape 2 always holds Tank_3.Level and shape 3 always holds
    // Motor_17, so both rename patterns have matches whatever the generator draws; CALL
    // Fill_Tank_42 turns up only when the draw from 50 gives 42.
    for (int i = 0; i < 10000; ++i) {
        std::string line;
        switch (i % 6) {
        case 0: line = "  Motor_" + std::to_string(rng() % 40) + " : " + types[rng() % 5] + "; (* Förderband *)"; break;
        case 1: line = "Motor_" + std::to_string(rng() % 40) + " := Tank_" + std::to_string(rng() % 9) + ".Level;"; break;
        case 2: line = "IF Tank_3.Level > " + std::to_string(rng() % 100) + ".5 THEN CALL Fill_Tank_" + std::to_string(rng() % 50) + "; END_IF;"; break;
        case 3: line = "    Valve_" + std::to_string(rng() % 30) + "_Open := NOT Motor_17 AND Level_Ok;"; break;
        case 4: line = "// Température du réservoir " + std::to_string(i) + " – 温度"; break;
        default: line = "Counter_" + std::to_string(i) + " := Counter_" + std::to_string(i) + " + 1;"; break;
        }
        lines.push_back(line);
        out += line;
        // The last line gets an LF too. The script's split at LF therefore ends in an empty
        // string, which its [:-1] drops to leave the same 10,000 lines.
        out += '\n';
    }
    return out;
}

std::string make_mixed() {
    // The pieces mix what the Unicode rules treat specially: spaces outside ASCII for strip, line
    // ends other than LF (CR LF, U+2028, vertical tab) for splitlines, and a capital sigma at the
    // end of a word, which Python lowers to ς instead of σ.
    const char* pieces[] = {"  Füllstand Tank 3 \t", "Température\u00a0", "温度センサー ", "ΣΑΣ Οδός", "\u3000 ok ",
                            "Line\r\n", "Ölpumpe läuft\n", "🚰 Wasser\u2028", "ASCII only text here ", "x\x0b"};
    std::string out;
    std::mt19937 rng(11);
    while (out.size() < 10'000'000) out += pieces[rng() % std::size(pieces)];
    return out;
}

// The static is built on the first call and shared by every benchmark, so callers fetch it before
// their timed loop to keep the building out of the figures.
Fixture& fixture() {
    static Fixture f = [] {
        Fixture fx;
        fx.st_text = make_st(fx.lines);
        fx.mixed = make_mixed();
        const auto dir = std::filesystem::temp_directory_path();
        // The process id keeps two runs at the same time from overwriting each other's files.
        fx.st_file = dir / ("velquor_bench_st_" + std::to_string(::getpid()) + ".txt");
        fx.mixed_file = dir / ("velquor_bench_mixed_" + std::to_string(::getpid()) + ".txt");
        // The unnamed stream closes at the end of the statement, so the text is fully on disk
        // before Python opens it. Binary mode keeps the line ends as generated.
        std::ofstream(fx.st_file, std::ios::binary) << fx.st_text;
        std::ofstream(fx.mixed_file, std::ios::binary) << fx.mixed;
        return fx;
    }();
    g_built = &f;
    return f;
}

// python3 runs every measured operation on the same files: the best of a few runs, in seconds.
void time_python(Fixture& f) {
    // One script run measures every key, so later calls reuse its figures.
    if (!f.python_s.empty()) return;
    std::string patterns = "P = [";
    for (const Pattern& p : PATTERNS) {
        // py_repr_str turns each string into a Python literal, so backslashes in the patterns
        // reach re.compile unchanged. A null repl becomes None, which makes the script search line
        // by line instead of substituting.
        patterns += "(" + velquor::py_repr_str(p.key) + ", " + velquor::py_repr_str(p.pattern) + ", " +
                    (p.repl ? velquor::py_repr_str(p.repl) : std::string("None")) + "),";
    }
    patterns += "]\n";
    // newline='' stops Python from turning CR LF into LF on reading, which would give it a
    // different text from ours. The patterns are compiled before the timing starts.
    const std::string script =
        "import re, sys, time\n" + patterns +
        "st = open(sys.argv[1], encoding='utf-8', newline='').read()\n"
        "mixed = open(sys.argv[2], encoding='utf-8', newline='').read()\n"
        "lines = st.split('\\n')[:-1]\n"
        "def best(fn, n=5):\n"
        "    times = []\n"
        "    for _ in range(n):\n"
        "        t = time.perf_counter(); fn(); times.append(time.perf_counter() - t)\n"
        "    return min(times)\n"
        "for key, pat, repl in P:\n"
        "    rx = re.compile(pat)\n"
        "    if repl is None:\n"
        "        print(key, best(lambda: [rx.search(l) for l in lines]))\n"
        "    else:\n"
        "        print(key, best(lambda: rx.sub(repl, st)))\n"
        "print('strip', best(lambda: [l.strip() for l in mixed.split('\\n')], 3))\n"
        "print('lower', best(lambda: mixed.lower(), 3))\n"
        "print('upper', best(lambda: mixed.upper(), 3))\n"
        "print('casefold', best(lambda: mixed.casefold(), 3))\n"
        "print('splitlines', best(lambda: mixed.splitlines(), 3))\n";
    const std::filesystem::path script_file = f.st_file.string() + ".py";
    std::ofstream(script_file) << script;
    const std::string cmd = "'" VELQUOR_PYTHON "' '" + script_file.string() + "' '" + f.st_file.string() + "' '" +
                            f.mixed_file.string() + "'";
    FILE* p = ::popen(cmd.c_str(), "r");
    if (p == nullptr) throw std::runtime_error("cannot run " VELQUOR_PYTHON);
    char buf[256];
    while (std::fgets(buf, sizeof buf, p) != nullptr) {
        std::istringstream in(buf);
        std::string key;
        double s = 0;
        // A line that does not read as a key and a number is ignored here; a result lost that way
        // shows up in the count check below.
        if (in >> key >> s) f.python_s[key] = s;
    }
    // pclose waits for Python to end, so the script is deleted only after its use.
    const int rc = ::pclose(p);
    std::filesystem::remove(script_file);
    // The 5 stands for strip, lower, upper, casefold and splitlines: with 7 patterns, 12 keys are
    // expected. An operation added to the script must raise this number, or the run throws.
    if (rc != 0 || f.python_s.size() != std::size(PATTERNS) + 5) throw std::runtime_error("python timing run failed");
}

// The PyRegex is constructed within the call, so its construction counts in our time. The returned
// count or length gives the caller a value to keep, so that the work is not optimised away.
std::size_t run_pattern(const Fixture& f, const Pattern& p) {
    const PyRegex rx(p.pattern);
    if (!p.repl) {
        std::size_t found = 0;
        for (const auto& line : f.lines) found += rx.search(line).has_value();
        return found;
    }
    return rx.sub(p.repl, f.st_text).size();
}

// Summing the stripped sizes makes the result depend on every line.
std::size_t strip_lines(const Fixture& f) {
    std::size_t n = 0;
    for (const auto& line : velquor::py_split(f.mixed, "\n")) n += velquor::py_strip(line).size();
    return n;
}

void BM_Regex(benchmark::State& state, const Pattern& p) {
    Fixture& f = fixture();
    for (auto _ : state) benchmark::DoNotOptimize(run_pattern(f, p));
}

void BM_Strip(benchmark::State& state) {
    Fixture& f = fixture();
    for (auto _ : state) benchmark::DoNotOptimize(strip_lines(f));
    // Total bytes over all iterations, from which the library reports a throughput.
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * f.mixed.size()));
}

void BM_Lower(benchmark::State& state) {
    Fixture& f = fixture();
    for (auto _ : state) benchmark::DoNotOptimize(velquor::py_lower(f.mixed));
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * f.mixed.size()));
}

// The mapping is a template argument, so each instance has the plain benchmark signature that
// RegisterBenchmark takes.
template <std::string (*Fn)(std::string_view)>
void BM_Case(benchmark::State& state) {
    Fixture& f = fixture();
    for (auto _ : state) benchmark::DoNotOptimize(Fn(f.mixed));
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * f.mixed.size()));
}

void BM_Splitlines(benchmark::State& state) {
    Fixture& f = fixture();
    for (auto _ : state) benchmark::DoNotOptimize(velquor::py_splitlines(f.mixed));
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * f.mixed.size()));
}

// Does no work in the loop: it reports the seconds already measured, which is why it is registered
// with manual time and a single iteration. An unknown key makes at() throw.
void BM_Python(benchmark::State& state, const char* key) {
    Fixture& f = fixture();
    time_python(f);
    for (auto _ : state) state.SetIterationTime(f.python_s.at(key));
}

// Keeps the fastest run, the one least disturbed by other load. The start value of 1e9 seconds is
// replaced by the first real run; `runs` must be at least 1.
template <class Fn>
double best_seconds(Fn&& fn, int runs) {
    double best = 1e9;
    for (int i = 0; i < runs; ++i) {
        const auto t0 = std::chrono::steady_clock::now();
        benchmark::DoNotOptimize(fn());
        best = std::min(best, std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count());
    }
    return best;
}

// Both sides timed the same way (best of five), and the ratio Python / ours.
void print_ratios() {
    Fixture& f = fixture();
    time_python(f);
    std::printf("\n%-16s %12s %12s %8s\n", "operation", "ours ms", "python ms", "ratio");
    // With ours at 0.002 s and Python at 0.008 s the row shows 2.000, 8.000 and 4.0x; above 1
    // means ours is faster.
    const auto row = [&](const char* key, double ours) {
        const double py = f.python_s.at(key);
        std::printf("%-16s %12.3f %12.3f %7.1fx\n", key, ours * 1e3, py * 1e3, py / ours);
    };
    for (const Pattern& p : PATTERNS) row(p.key, best_seconds([&] { return run_pattern(f, p); }, 5));
    row("strip", best_seconds([&] { return strip_lines(f); }, 3));
    row("lower", best_seconds([&] { return velquor::py_lower(f.mixed).size(); }, 3));
    row("upper", best_seconds([&] { return velquor::py_upper(f.mixed).size(); }, 3));
    row("casefold", best_seconds([&] { return velquor::py_casefold(f.mixed).size(); }, 3));
    row("splitlines", best_seconds([&] { return velquor::py_splitlines(f.mixed).size(); }, 3));
}

}  // namespace

int main(int argc, char** argv) {
    for (const Pattern& p : PATTERNS) {
        benchmark::RegisterBenchmark((std::string("BM_Regex/") + p.key).c_str(), BM_Regex, p)->Unit(benchmark::kMillisecond);
        benchmark::RegisterBenchmark((std::string("BM_Python/") + p.key).c_str(), BM_Python, p.key)
            ->UseManualTime()
            ->Iterations(1)
            ->Unit(benchmark::kMillisecond);
    }
    benchmark::RegisterBenchmark("BM_Strip", BM_Strip)->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark("BM_Lower", BM_Lower)->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark("BM_Upper", BM_Case<velquor::py_upper>)->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark("BM_Casefold", BM_Case<velquor::py_casefold>)->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark("BM_Splitlines", BM_Splitlines)->Unit(benchmark::kMillisecond);
    for (const char* key : {"strip", "lower", "upper", "casefold", "splitlines"})
        benchmark::RegisterBenchmark((std::string("BM_Python/") + key).c_str(), BM_Python, key)
            ->UseManualTime()
            ->Iterations(1)
            ->Unit(benchmark::kMillisecond);
    benchmark::Initialize(&argc, argv);
    // Leaves on a mistyped option before any fixture is built, so no files remain.
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    // Covers every operation, whatever the filter selected, and so builds the fixture and runs
    // Python if no benchmark has done so.
    print_ratios();
    benchmark::Shutdown();
    std::error_code ec;
    if (g_built != nullptr) {
        // The error_code overload keeps a failed delete from throwing at the end of a finished
        // run.
        std::filesystem::remove(g_built->st_file, ec);
        std::filesystem::remove(g_built->mixed_file, ec);
    }
    return 0;
}
