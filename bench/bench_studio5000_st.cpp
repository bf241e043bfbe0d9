// The Studio 5000 ST rewriting passes over one generated 5,000-line routine with 20 timers and
// 50 function-block calls, and beside them one regular-expression scan of the same text as the
// reference. Target: all passes together under 25 ms. The counters give both times and their
// ratio (passes / one scan).
//
//   bench_studio5000_st [--benchmark_filter=...]
#include <benchmark/benchmark.h>

#include <chrono>
#include <string>
#include <vector>

#include "logic/exchange/studio5000_export.h"

namespace {

using namespace velquor;
using namespace velquor::studio5000;

// These sizes tie the generated text to the name sets given to the passes: generated_routine uses
// T0 to T19 and M0 to M49, and the benchmark registers the same names. Change them here, not in
// one of the two places.
constexpr int LINES = 5000;
constexpr int TIMERS = 20;
constexpr int FB_CALLS = 50;

std::string generated_routine() {
    std::string body;
    int line = 0;
    // Counts each line as it is appended, so branches that add two or three lines move the pattern
    // on by that much.
    const auto add = [&](const std::string& l) {
        body += l + "\n";
        ++line;
    };
    int timer = 0;
    int call = 0;
    while (line < LINES) {
        const std::string n = std::to_string(line);
        // The text repeats in blocks of 25 lines. The longer branches step over kinds 6, 11 and
        // 12, never over a kind tested below, so the blocks stay aligned and the text ends at
        // exactly 5000 lines.
        const int kind = line % 25;
        if (kind == 0 && timer < 4 * TIMERS) {
            const std::string t = "T" + std::to_string(timer % TIMERS);
            add("    " + t + "(IN:=(Step_" + n + " = 1) AND Ready, PT:=T#" + std::to_string(100 + line) + "MS);");
            ++timer;
        } else if (kind == 5 && call < FB_CALLS) {
            const std::string m = "M" + std::to_string(call);
            // The commas inside LIMIT belong to one argument, so the call cannot be split at every
            // comma. Stop is an input of Motor that is left out here.
            add("    " + m + "(Start := a_" + n + " AND b, Speed := LIMIT(0, x_" + n + ", 100));");
            add("    Run_" + n + " := " + m + ".Running;");
            ++call;
        } else if (kind == 10) {
            add("IF (TRUE) THEN");
            add("    Out_" + n + " := In_" + n + " AND (TRUE);");
            add("END_IF;");
        } else if (kind == 15) {
            add("    Msg_" + n + " := CONCAT(Prefix, Name_" + n + ");");
        } else if (kind == 20) {
            add("    Done_" + n + " := T" + std::to_string(line % TIMERS) + ".Q AND (Flag_" + n + " = 1);");
        } else {
            add("    Level_" + n + " := Level_" + n + " + Rate * 2; (* integrate *)");
        }
    }
    return body;
}

const Json& motor_blocks() {
    // Built on the first call and then returned by reference, so later iterations do not pay for
    // it again.
    static const Json fbs = Json::array({Json{{"name", "Motor"},
                                              {"source", "FUNCTION_BLOCK Motor\nVAR_INPUT Start : BOOL; Stop : BOOL; "
                                                         "Speed : REAL; END_VAR\nVAR_OUTPUT Running : BOOL; Fault : "
                                                         "BOOL; END_VAR\nRunning := Start AND NOT Stop;\n"
                                                         "END_FUNCTION_BLOCK"}}});
    return fbs;
}

std::string all_passes(const std::string& body, const NameSet& timers,
                       const std::map<std::string, std::string, std::less<>>& instances, const NameSet& bools,
                       std::vector<std::string>& warnings) {
    // The passes form a chain: each one reads the text the previous one returned, and they append
    // to one list of warnings. Reordering them changes what the later ones get to see.
    std::string out = _rockwellize_timers(body, timers, 10, "Main", warnings);
    out = _rockwellize_fb_calls(out, instances, motor_blocks(), "Main", warnings);
    out = _simplify_literal_bool_ifs(out, "Main", warnings);
    out = _simplify_bool_identities(out, "Main", warnings);
    out = _rockwellize_string_funcs(out, "Main", warnings);
    return _simplify_bool_literal_comparisons(out, bools, "Main", warnings);
}

void passes_on_a_large_routine(benchmark::State& state) {
    const std::string body = generated_routine();
    NameSet timers;
    for (int i = 0; i < TIMERS; ++i) timers.insert("T" + std::to_string(i));
    std::map<std::string, std::string, std::less<>> instances;
    for (int i = 0; i < FB_CALLS; ++i) instances.emplace("M" + std::to_string(i), "Motor");
    NameSet bools;
    // Flag_ names are listed as BOOL but Step_ names are not, so the text holds comparisons with 1
    // both on known BOOLs and on names the last pass is not told about.
    for (int i = 0; i < LINES; ++i) bools.insert("Flag_" + std::to_string(i));
    const PyRegex reference(R"(\b(CONCAT|DELETE|REAL_TO_STRING)\s*\()");

    using clock = std::chrono::steady_clock;
    double passes_ms = 0;
    double scan_ms = 0;
    for (auto _ : state) {
        std::vector<std::string> warnings;
        const auto t0 = clock::now();
        std::string out = all_passes(body, timers, instances, bools, warnings);
        const auto t1 = clock::now();
        // The scan reads the original body, not the converted text, so the reference does not
        // shift when a pass changes its output.
        auto matches = reference.finditer(body);
        const auto t2 = clock::now();
        // Few warnings or no call rewritten to Motor(M0, means the passes skipped work, and their
        // time would mean nothing. The check comes after t2, so it is in neither counter.
        if (warnings.size() < 5 || out.find("Motor(M0,") == std::string::npos)
            state.SkipWithError("the passes did not convert the routine");
        benchmark::DoNotOptimize(out);
        benchmark::DoNotOptimize(matches);
        passes_ms += std::chrono::duration<double, std::milli>(t1 - t0).count();
        scan_ms += std::chrono::duration<double, std::milli>(t2 - t1).count();
    }
    // The table's own time also includes the scan and the check, so compare passes_ms with the
    // target. The counters are means per iteration: 60 ms over 3 iterations gives 20.
    const double n = static_cast<double>(state.iterations());
    state.counters["passes_ms"] = passes_ms / n;
    state.counters["one_scan_ms"] = scan_ms / n;
    // Dividing the totals gives the same ratio as dividing the means; 20 ms against 2 ms is 10.
    // The test avoids a division by zero if the scan measures as no time.
    state.counters["ratio"] = scan_ms > 0 ? passes_ms / scan_ms : 0;
    state.counters["target_ms"] = 25;
}

}  // namespace

BENCHMARK(passes_on_a_large_routine)->Unit(benchmark::kMillisecond);
BENCHMARK_MAIN();
