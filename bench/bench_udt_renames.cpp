// UDT renames carried into a project. Targets: the logic rewrite over 100 routines of 200 lines
// under 50 ms; planning and applying member renames for 500 instances in a list of 50,000 tags
// under 200 ms. Run by hand: build/bench/bench_udt_renames
#include <benchmark/benchmark.h>

#include <string>

#include "logic/model/udt_editor_renames.h"
#include "logic/model/udt_editor_types.h"

namespace {

using namespace velquor;

// Times two ways of carrying UDT renames into project data: rewriting routine sources with their
// bindings, and renaming the tags of UDT instances. The definitions here already hold the new
// names, Speed and Opened, while the routines and tags still use Spd and Open. Both benchmarks
// build their input once as `base` and work on a fresh copy in each pass.
Json definitions() {
    return Json::array(
        {{{"name", "Valve_T"}, {"source", "TYPE Valve_T : STRUCT Opened : BOOL; Pos : INT; END_STRUCT END_TYPE"}},
         {{"name", "Motor_T"},
          {"source", "TYPE Motor_T : STRUCT Speed : REAL; Run : BOOL; Fault : BOOL; Valves : ARRAY[0..3] OF Valve_T; "
                     "END_STRUCT END_TYPE"}}});
}

// Maps a type to its old and new member names. The outer key is the type's new name, Motor_T, even
// though the routines still declare Old_T.
Json member_renames() { return Json{{"Motor_T", {{"Spd", "Speed"}}}, {"Valve_T", {{"Open", "Opened"}}}}; }

// 200 lines: a declaration block with UDT, array and scalar variables, then member accesses,
// comments and arithmetic.
std::string routine(int seed) {
    std::string s = "VAR\n";
    for (int i = 0; i < 8; ++i) s += "  M" + std::to_string(i) + " : Old_T;\n";
    s += "  Ms : ARRAY[0..9] OF Old_T;\n  Level : REAL;\n  Count : DINT;\nEND_VAR\n";
    // The declarations above take 13 lines: VAR, eight M variables, Ms, Level, Count and END_VAR.
    // The loop adds the other 187.
    int lines = 13;
    for (int n = 0; lines < 200; ++n, ++lines) {
        const std::string i = std::to_string((n + seed) % 8);
        switch (n % 4) {
            case 0: s += "M" + i + ".Spd := Level * 1.5 + M" + i + ".Valves[2].Open;\n"; break;
            // The trailing comment also contains an old member name, so the rewrite meets one
            // outside the code.
            case 1: s += "Ms[" + i + "].Spd := Ms[Count].Valves[1].Open;  // Ms.Spd\n"; break;
            case 2: s += "IF M" + i + ".Run AND NOT M" + i + ".Fault THEN Count := Count + 1; END_IF;\n"; break;
            default: s += "Level := Level + 0.25;\n"; break;
        }
    }
    return s;
}

void BM_LogicRewrite100Routines(benchmark::State& state) {
    const Json defs = definitions();
    const Json types = {{"Old_T", "Motor_T"}};
    const Json members = member_renames();
    Json base = Json::array();
    for (int r = 0; r < 100; ++r)
        base.push_back(Json{{"name", "R" + std::to_string(r)}, {"source", routine(r)},
                            {"var_bindings", {{"M0.Spd", "Line.M0.Spd"}, {"Ms[1].Spd", "Line.Ms1.Spd"}}}});
    for (auto _ : state) {
        // The copies are made off the clock. Without them a second pass would start from names
        // that were already rewritten and have less to do.
        state.PauseTiming();
        Json routines = base;
        Json blocks = Json::array();
        state.ResumeTiming();
        benchmark::DoNotOptimize(logic::apply_udt_renames_to_logic(routines, blocks, types, members, defs));
    }
}
BENCHMARK(BM_LogicRewrite100Routines)->Unit(benchmark::kMillisecond);

void BM_MemberRenames500Instances(benchmark::State& state) {
    const Json defs = definitions();
    const Json members = member_renames();
    Json base = Json::array();
    // Six tags for each of 500 instances make 3,000. Spd and the two Open paths hold renamed
    // members; Run, Fault and Pos keep their names. Open is reached through Motor_T's Valves
    // array, so the nested type has to be resolved from the definitions.
    for (int i = 0; i < 500; ++i) {
        const std::string inst = "Motor" + std::to_string(i);
        for (const char* path : {"Spd", "Run", "Fault", "Valves[0].Open", "Valves[1].Open", "Valves[2].Pos"})
            base.push_back(Json{{"name", inst + "." + path}, {"plc_address", inst + "." + path}, {"udt_type", "Motor_T"},
                                {"udt_instance", inst}, {"udt_base_address", inst}});
    }
    // Starts at the current size, 3,000, so 47,000 plain tags bring the list to exactly 50,000.
    // They have no UDT fields.
    for (int i = static_cast<int>(base.size()); i < 50'000; ++i)
        base.push_back(Json{{"name", "Plain" + std::to_string(i)}, {"plc_address", "HR:" + std::to_string(i)}});
    for (auto _ : state) {
        state.PauseTiming();
        Json tags = base;
        state.ResumeTiming();
        // The plan is made from the same tags it is then applied to, and both steps are timed
        // together.
        const Json plan = logic::plan_member_renames(tags, members, defs);
        logic::apply_member_renames(tags, plan);
        benchmark::DoNotOptimize(tags);
    }
}
BENCHMARK(BM_MemberRenames500Instances)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
