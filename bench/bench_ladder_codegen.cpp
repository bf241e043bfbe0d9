// The ladder generator on a large routine: 1,000 rungs of 6 contacts (two in a branch, one an
// edge contact) and 3 outputs (a coil, a timer, a counter with its copy tag).
// generate_st plus build_var_bindings, target under 15 ms; and the same plus parse_routine of
// the text, which the Ladder Designer's sync runs after every edit.
//
//   bench_ladder_codegen [--benchmark_filter=...]
#include <benchmark/benchmark.h>

#include <string>

#include "logic/codegen/ladder_codegen.h"
#include "logic/st/st_parser.h"

namespace {

using namespace velquor;

Json contact(const std::string& tag, const char* op, const std::string& instance = "") {
    Json c{{"type", "contact"}, {"op", op}, {"tag", tag}};
    if (!instance.empty()) c["instance"] = instance;
    return c;
}

Json big_routine(int rungs) {
    Json list = Json::array();
    for (int i = 0; i < rungs; ++i) {
        const std::string n = std::to_string(i);
        const std::string m = std::to_string((i + 1) % rungs);
        Json branch{{"type", "parallel"},
                    {"items", Json::array({Json{{"type", "series"}, {"items", Json::array({contact("Line.In_" + n, "XIC")})}},
                                           Json{{"type", "series"}, {"items", Json::array({contact("Manual_" + n, "XIC")})}}})}};
        Json condition{{"type", "series"},
                       {"items", Json::array({contact("Start_" + n, "XIC"), contact("Fault_" + n, "XIO"), branch,
                                              contact("Push_" + n, "OSR", "Edge_" + n),
                                              contact("Ready_" + n, "XIC")})}};
        Json outputs = Json::array(
            {Json{{"type", "coil"}, {"tag", "Out.Valve_" + n}},
             Json{{"type", "timer"}, {"instance", "Delay_" + n}, {"preset_ms", 1500}},
             Json{{"type", "counter"}, {"instance", "Count_" + n}, {"preset", 10},
                  {"reset_condition", contact("Start_" + m, "XIC")}, {"acc_tag", "Counts.C_" + n}}});
        list.push_back({{"comment", "Rung " + n}, {"condition", std::move(condition)}, {"outputs", std::move(outputs)}});
    }
    return Json{{"name", "Big"}, {"rungs", std::move(list)}};
}

void generate(benchmark::State& state) {
    const Json routine = big_routine(1000);
    for (auto _ : state) {
        auto text = laddergen::generate_st(routine);
        auto bindings = laddergen::build_var_bindings(routine);
        benchmark::DoNotOptimize(text);
        benchmark::DoNotOptimize(bindings);
    }
}

void generate_and_parse(benchmark::State& state) {
    const Json routine = big_routine(1000);
    for (auto _ : state) {
        const std::string text = laddergen::generate_st(routine);
        auto bindings = laddergen::build_var_bindings(routine);
        auto tree = logic::parse_routine(text);
        benchmark::DoNotOptimize(bindings);
        benchmark::DoNotOptimize(tree);
    }
}

}  // namespace

BENCHMARK(generate)->Name("generate_st+bindings/1000_rungs")->Unit(benchmark::kMillisecond);
BENCHMARK(generate_and_parse)->Name("generate_st+bindings+parse/1000_rungs")->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
