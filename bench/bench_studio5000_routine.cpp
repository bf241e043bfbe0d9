// The Studio 5000 conversion of one ST routine: a generated 5,000-line routine with 300 tag
// bindings (all confirmed among the exported tags, so the final substitution is one alternation
// over 300 names) and 20 timers, target under 50 ms; beside it a batch of 100 typical routines
// (40 lines, 12 bindings, 2 timers), as a whole export of a mid-sized project would convert them.
//
//   bench_studio5000_routine [--benchmark_filter=...]
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "logic/exchange/studio5000_export.h"

namespace {

using namespace velquor;
using namespace velquor::studio5000;

// Pairs a routine with the UDT inference over the tags it binds. build_st_routine needs both, and
// preparing them together keeps the inference out of the timed loops.
struct Generated {
    Json routine;
    UdtInference tags;
};

// lines counts statements, not lines of text: two of the eight kinds span three lines, so 5000
// statements give 7500 lines of body. bindings and timers must be above zero, since both are used
// as divisors.
Generated generated_routine(int lines, int bindings, int timers, const std::string& name) {
    std::string decls = "VAR\n";
    for (int t = 0; t < timers; ++t) decls += "    T" + std::to_string(t) + " : TON;\n";
    decls += "    Msg : STRING;\n    Count : DINT := 0;\nEND_VAR\nVAR_IN_OUT\n";
    Json map = Json::object();
    Json tag_list = Json::array();
    for (int b = 0; b < bindings; ++b) {
        const std::string n = std::to_string(b);
        // Odd bindings are UDT members, with a double underscore in the local name where the tag
        // has a dot: b = 9 binds Grp2__Sig_9 to PLC1:Grp2.Sig_9.
        const std::string local = b % 2 ? "Grp" + std::to_string(b % 7) + "__Sig_" + n : "Sig_" + n;
        const std::string real = b % 2 ? "PLC1:Grp" + std::to_string(b % 7) + ".Sig_" + n : "PLC1:Sig_" + n;
        decls += "    " + local + " : BOOL;\n";
        map[local] = real;
        tag_list.push_back(Json{{"name", real}, {"data_type", "BOOL"}});
    }
    decls += "END_VAR\n";
    std::string body;
    for (int i = 0; i < lines; ++i) {
        const std::string a = map.begin().key();
        const auto it = std::next(map.begin(), i % bindings);
        // For an even number of bindings the two picks always differ, because their distance 6i +
        // 3 is odd. With 300 bindings, i = 1 picks entries 1 and 10.
        const auto jt = std::next(map.begin(), (i * 7 + 3) % bindings);
        const std::string t = "T" + std::to_string(i % timers);
        switch (i % 8) {
        case 0: body += t + "(IN:=" + it.key() + " AND NOT " + jt.key() + ", PT:=T#" + std::to_string(100 + i) + "MS);\n"; break;
        case 1: body += jt.key() + " := " + t + ".Q AND (" + it.key() + " = 1);\n"; break;
        case 2: body += "IF " + it.key() + " THEN\n    Msg := 'Running';\nEND_IF;\n"; break;
        // The binding's name stands inside a comment here, so the conversion also meets names that
        // are not code.
        case 3: body += "Count := Count + 1; (* " + it.key() + " *)\n"; break;
        case 4: body += "IF (TRUE) THEN\n    " + it.key() + " := " + jt.key() + " AND (TRUE);\nEND_IF;\n"; break;
        case 5: body += "Msg := CONCAT(Msg, 'x');\n"; break;
        case 6: body += "IF " + t + ".ET >= T#50MS THEN " + it.key() + " := TRUE; END_IF;\n"; break;
        default: body += jt.key() + " := " + it.key() + " OR " + jt.key() + ";\n"; break;
        }
    }
    std::vector<std::string> warnings;
    return {Json{{"name", name}, {"source", decls + body}, {"var_bindings", map}}, infer_udts(tag_list, "PLC1", warnings)};
}

void large_routine(benchmark::State& state) {
    const Generated g = generated_routine(5000, 300, 20, "Main");
    for (auto _ : state) {
        StRoutineResult r = build_st_routine(g.routine, "PLC1", 10, g.tags.udts, g.tags.flat_tags);
        // Guards against a fast but incomplete conversion: an alias tag left over or a TIME
        // literal in the body reports an error. Kinds 0 and 6 above supply the literals, one as a
        // timer preset and one in a comparison.
        if (!r.alias_tags.empty() || r.body.find("T#") != std::string::npos)
            state.SkipWithError("the conversion left bindings or TIME literals");
        benchmark::DoNotOptimize(r);
    }
    state.counters["target_ms"] = 50;
}

void batch_of_typical_routines(benchmark::State& state) {
    std::vector<Generated> batch;
    // The routines differ in name only, so the batch measures repeated conversion of one typical
    // text.
    for (int i = 0; i < 100; ++i) batch.push_back(generated_routine(40, 12, 2, "R" + std::to_string(i)));
    for (auto _ : state) {
        // One iteration covers the whole batch: 80 ms in the table means 0.8 ms a routine.
        for (const Generated& g : batch) {
            StRoutineResult r = build_st_routine(g.routine, "PLC1", 10, g.tags.udts, g.tags.flat_tags);
            benchmark::DoNotOptimize(r);
        }
    }
    state.counters["routines"] = 100;
}

}  // namespace

BENCHMARK(large_routine)->Unit(benchmark::kMillisecond);
BENCHMARK(batch_of_typical_routines)->Unit(benchmark::kMillisecond);
BENCHMARK_MAIN();
