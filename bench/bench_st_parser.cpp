// Structured Text parser throughput: one generated 5,000-line routine, a project of 100 routines
// of 200 lines, and one 200-line routine on its own. Targets: at least 20 MB/s; a 200-line
// routine in under 1 ms. Run by hand: build/bench/bench_st_parser
//
// The timed part is the parse, from source text to the finished tree. Freeing the tree belongs
// to whoever drops it later and runs with the clock stopped; the *WithFree variants time both.
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "logic/st/st_parser.h"

namespace {

// A routine of exactly `lines` lines in the style of the project's own routines: declarations,
// timer calls, scaling arithmetic, IF/ELSIF chains, CASE step machines, loops and comments.
std::string generate_routine(int lines, int seed) {
    std::vector<std::string> out;
    out.reserve(static_cast<std::size_t>(lines) + 16);
    const int decls = std::max(4, lines / 50);
    out.push_back("VAR_INPUT");
    out.push_back("    Start_PB : BOOL; Stop_PB : BOOL; Raw_" + std::to_string(seed) + " : INT;");
    out.push_back("END_VAR");
    out.push_back("VAR");
    for (int i = 0; i < decls; ++i)
        out.push_back("    Tmr" + std::to_string(i) + " : TON; Level" + std::to_string(i) +
                      " : REAL := 0.0; Step" + std::to_string(i) + " : DINT; // state " + std::to_string(i));
    out.push_back("    Stamp : DT := DT#2026-10-25-14:30:00;");
    out.push_back("    Buf : ARRAY[0..99] OF INT;");
    out.push_back("END_VAR");
    int n = 0;
    while (static_cast<int>(out.size()) < lines) {
        const std::string i = std::to_string(n % decls);
        const std::string k = std::to_string(n);
        switch (n % 6) {
            case 0:
                out.push_back("// Scaling of analog input " + k);
                out.push_back("Level" + i + " := (INT_TO_REAL(Raw_" + std::to_string(seed) +
                              ") - 0.0) / (27648.0 - 0.0) * (100.0 - -10.0) + -10.0;");
                break;
            case 1:
                out.push_back("Tmr" + i + "(IN := Start_PB AND NOT Stop_PB AND Level" + i +
                              " > 5.0, PT := T#1500MS);");
                break;
            case 2:
                out.push_back("IF Tmr" + i + ".Q AND Step" + i + " = 0 THEN");
                out.push_back("    Step" + i + " := Step" + i + " + 1;");
                out.push_back("ELSIF Level" + i + " >= 95.5 OR Stop_PB THEN");
                out.push_back("    Step" + i + " := 0; Buf[Step" + i + " MOD 100] := Buf[0] - 1;");
                out.push_back("ELSE");
                out.push_back("    CALL Alarm_Handling;");
                out.push_back("END_IF;");
                break;
            case 3:
                out.push_back("CASE Step" + i + " OF");
                out.push_back("    1: Level" + i + " := LIMIT(0.0, Level" + i + ", 100.0);");
                out.push_back("    2, 3: Stamp := Stamp + T#1H30M;");
                out.push_back("ELSE");
                out.push_back("    Step" + i + " := 0;");
                out.push_back("END_CASE;");
                break;
            case 4:
                out.push_back("FOR Step" + i + " := 0 TO 9 BY 1 DO");
                out.push_back("    Buf[Step" + i + "] := Buf[Step" + i + "] * 2 + 'x' = 'y';");
                out.push_back("END_FOR;");
                break;
            default:
                out.push_back("(* Interlock " + k + " *) Motor_" + k + ".Run := Start_PB XOR Stop_PB;");
                break;
        }
        ++n;
    }
    out.resize(static_cast<std::size_t>(lines));
    // A cut might leave an open block: close whatever the last lines opened.
    std::string text;
    int open_if = 0, open_case = 0, open_for = 0;
    for (const auto& line : out) {
        text += line;
        text += '\n';
        if (line.rfind("IF ", 0) == 0) ++open_if;
        if (line == "END_IF;") --open_if;
        if (line.rfind("CASE ", 0) == 0) ++open_case;
        if (line == "END_CASE;") --open_case;
        if (line.rfind("FOR ", 0) == 0) ++open_for;
        if (line == "END_FOR;") --open_for;
    }
    for (; open_if > 0; --open_if) text += "END_IF;\n";
    for (; open_case > 0; --open_case) text += "END_CASE;\n";
    for (; open_for > 0; --open_for) text += "END_FOR;\n";
    return text;
}

// Parses `sources` once per iteration; the trees are freed outside the timed part unless
// `time_free` is set.
void parse_all(benchmark::State& state, const std::vector<std::string>& sources, bool time_free) {
    std::size_t bytes = 0;
    for (const auto& source : sources) bytes += source.size();
    std::vector<velquor::logic::RoutineAst> trees;
    trees.reserve(sources.size());
    for (auto _ : state) {
        for (const auto& source : sources) trees.push_back(velquor::logic::parse_routine(source));
        benchmark::DoNotOptimize(trees.data());
        if (!time_free) state.PauseTiming();
        trees.clear();
        if (!time_free) state.ResumeTiming();
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes));
    state.counters["source_KB"] = static_cast<double>(bytes) / 1024.0;
}

std::vector<std::string> project(int routines, int lines) {
    std::vector<std::string> sources;
    for (int r = 0; r < routines; ++r) sources.push_back(generate_routine(lines, r));
    return sources;
}

void BM_ParseRoutine5000Lines(benchmark::State& state) { parse_all(state, project(1, 5000), false); }
BENCHMARK(BM_ParseRoutine5000Lines)->Unit(benchmark::kMillisecond);

void BM_ParseProject100Routines200Lines(benchmark::State& state) { parse_all(state, project(100, 200), false); }
BENCHMARK(BM_ParseProject100Routines200Lines)->Unit(benchmark::kMillisecond);

void BM_ParseRoutine200Lines(benchmark::State& state) { parse_all(state, project(1, 200), false); }
BENCHMARK(BM_ParseRoutine200Lines)->Unit(benchmark::kMicrosecond);

void BM_ParseRoutine5000LinesWithFree(benchmark::State& state) { parse_all(state, project(1, 5000), true); }
BENCHMARK(BM_ParseRoutine5000LinesWithFree)->Unit(benchmark::kMillisecond);

void BM_ParseProject100Routines200LinesWithFree(benchmark::State& state) {
    parse_all(state, project(100, 200), true);
}
BENCHMARK(BM_ParseProject100Routines200LinesWithFree)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
