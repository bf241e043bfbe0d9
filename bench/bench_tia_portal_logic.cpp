// The logic side of the TIA Portal export: a whole synthetic project (5,000 tags in 50 UDT groups,
// one function block and 150 routines that bind tags, call each other, rescale, time and
// concatenate) exported to its file, and one 5,000-line routine through build_scl_routine.
// Targets: the project export under 1 s; the routine under 30 ms.
//
//   bench_tia_portal_logic [--benchmark_filter=...]
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "core/json.h"
#include "logic/exchange/tia_portal_export.h"
#include "support/temp_dir.h"

namespace {

using namespace velquor;

// Builds a synthetic project as Json and times two entry points of the exporter on it.
// synthetic_project joins the tags, one function block and a chain of 150 routines, and
// BM_ExportProject passes the result to export_project. BM_LongRoutine goes one level lower: it
// infers the UDTs from the same tags, derives the renames and then calls build_scl_routine alone.
// The input is built before the loops start, so its cost stays out of the figures. Tags and
// routine bindings must keep the same PLC1:Line<g>.V<m> naming, or the bindings would point at
// nothing.
constexpr int GROUPS = 50;
constexpr int MEMBERS = 100;

Json synthetic_tags() {
    Json tags = Json::array();
    static const char* const TYPES[] = {"BOOL", "INT", "DINT", "REAL"};
    // The type follows m % 4, so V0 and V4 are BOOL, V1 is INT and V3 is REAL. The bindings in
    // synthetic_routine rely on this: Run and Cmd need a BOOL, Raw an INT and Speed a REAL.
    for (int g = 0; g < GROUPS; ++g)
        for (int m = 0; m < MEMBERS; ++m)
            tags.push_back(Json{{"name", "PLC1:Line" + std::to_string(g) + ".V" + std::to_string(m)},
                                {"data_type", TYPES[m % 4]}});
    return tags;
}

// `lines` statement lines in blocks of ten, each block bound to one tag group and calling the
// routine `callee` when there is one.
Json synthetic_routine(const std::string& name, int lines, int group, const std::string& callee) {
    std::string source = "VAR\n  Raw : INT;\n  Level : REAL;\n  Step : INT;\n  T1 : TON;\n  Msg : STRING;\n"
                         "  Count : DINT := 0;\nEND_VAR\n";
    if (!callee.empty()) source += "call " + callee + ";\n";
    // Integer division: 30 lines give 3 blocks and 5000 give 500, while a remainder below ten is
    // dropped. The declarations and the call come on top of `lines`.
    for (int i = 0; i < lines / 10; ++i) {
        source += "Level := SCALE(Raw, 0, 27648, 0, 100);\n"
                  "IF Run AND Level > 50.0 THEN\n"
                  "  T1(IN := Run, PT := T#500MS);\n"
                  "END_IF;\n"
                  "IF T1.ET >= T#250MS THEN Step := Step + 1; END_IF;\n"
                  "Msg := CONCAT(CONCAT('Step ', Msg), '!');\n"
                  "Count := Count + EXPT(Step, 2);\n"
                  "Speed := Speed * 0.5 + Level;\n"
                  "(* one more block of the same work *)\n"
                  "Cmd := NOT Cmd;\n";
    }
    // Wraps round the groups, so R0, R50 and R100 all bind to Line0.
    const std::string g = "PLC1:Line" + std::to_string(group % GROUPS) + ".";
    return Json{{"name", name},
                {"source", source},
                {"var_bindings",
                 Json{{"Raw", g + "V1"}, {"Run", g + "V0"}, {"Speed", g + "V3"}, {"Cmd", g + "V4"}}}};
}

Json synthetic_project() {
    Json routines = Json::array();
    // R0 calls nothing and each later routine calls the one before it, which makes one chain 150
    // deep.
    for (int i = 0; i < 150; ++i)
        routines.push_back(synthetic_routine("R" + std::to_string(i), 30, i, i > 0 ? "R" + std::to_string(i - 1) : ""));
    // The last routine is the head of the call chain. The index must follow the loop count above.
    routines[149]["is_main"] = true;
    const Json motor{{"name", "Motor"},
                     {"source",
                      "FUNCTION_BLOCK Motor\nVAR_INPUT Start : BOOL; END_VAR\nVAR_OUTPUT Running : BOOL; END_VAR\n"
                      "VAR Delay : TON; END_VAR\nDelay(IN := Start, PT := T#2000MS);\nRunning := Delay.Q;\n"
                      "END_FUNCTION_BLOCK"}};
    return Json{{"tags", synthetic_tags()},
                {"logic_function_blocks", Json::array({motor})},
                {"logic_routines", routines}};
}

void BM_ExportProject(benchmark::State& state) {
    const Json project = synthetic_project();
    test::TempDir dir;
    for (auto _ : state) {
        auto result = tia_portal::export_project(project, dir.path().string(), "Bench");
        benchmark::DoNotOptimize(result);
    }
    state.counters["tags"] = GROUPS * MEMBERS;
    state.counters["routines"] = 150;
}
BENCHMARK(BM_ExportProject)->Unit(benchmark::kMillisecond);

void BM_LongRoutine(benchmark::State& state) {
    std::vector<std::string> warnings;
    const Json tags = synthetic_tags();
    const auto inferred = studio5000::infer_udts(tags, "PLC1", warnings);
    const auto names = tia_portal::_sanitize_project_names(inferred.udts, inferred.flat_tags, warnings);
    const Json routine = synthetic_routine("Long", 5000, 7, "Other");
    // Holds the callee's name as well as the routine's own, although no block is built here for
    // Other.
    const tia_portal::NameSet exported{"Other", "Long"};
    for (auto _ : state) {
        auto block = tia_portal::build_scl_routine(routine, "PLC1", inferred.udts, inferred.flat_tags, Json::array(),
                                                   exported, "HMI_Tags", &names.renames);
        benchmark::DoNotOptimize(block);
    }
    state.counters["lines"] = 5000;
}
BENCHMARK(BM_LongRoutine)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
