// The AI panel's system prompt over a large project (20,000 tags ranked, a stable sort, 300
// kept) and the live value text of a structure holding ten 1,000-element arrays.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <string>
#include <vector>

#include "bench_timing.h"
#include "core/json.h"
#include "logic/st/logic_value_format.h"
#include "hmi/logic_ui/logic_ai_panel.h"
#include "qt_bench_main.h"

namespace {

using namespace velquor;

Json many_tags() {
    static const char* const words[] = {"Pump", "Start", "Tank", "Level", "Valve", "Motor", "Run", "Fault"};
    Json tags = Json::array();
    for (int i = 0; i < 20000; ++i)
        tags.push_back(Json{{"name", std::string(words[i % 8]) + "_" + words[(i / 8) % 8] + "_" + std::to_string(i)},
                            {"data_type", "REAL"},
                            {"description", "Tag number " + std::to_string(i)}});
    return tags;
}

logic::StValue big_structure() {
    std::vector<logic::StructValue::Member> members;
    for (int m = 0; m < 10; ++m) {
        std::vector<logic::StValue> items(1000, logic::StValue(1.25));
        members.emplace_back("A" + std::to_string(m), logic::StValue(logic::make_array(std::move(items), 1)));
    }
    return logic::StValue(logic::make_struct(std::move(members)));
}

// The panel's own prompt builder, inside a real panel of a routine with 20,000 tags.
std::unique_ptr<LogicAiPanel> panel_with(const Json& tags) {
    RoutineAiHooks hooks;
    hooks.get_source = [] { return QString("VAR_INPUT Start : BOOL; END_VAR\n"); };
    hooks.tag_source = [&tags] { return tags; };
    auto panel = std::make_unique<LogicAiPanel>(std::move(hooks));
    return panel;
}

void BM_SystemPrompt20kTags(benchmark::State& state) {
    const Json tags = many_tags();
    const std::string message = "start the pump when the tank level is low";
    for (auto _ : state) benchmark::DoNotOptimize(logic_system_prompt(
        "", grounded_tag_block(tags, message), grounded_udt_block(Json::array())));
}
BENCHMARK(BM_SystemPrompt20kTags)->Unit(benchmark::kMillisecond);

void BM_FormatBigStructure(benchmark::State& state) {
    const logic::StValue v = big_structure();
    for (auto _ : state) benchmark::DoNotOptimize(logic::fmt_logic_value(v));
}
BENCHMARK(BM_FormatBigStructure)->Unit(benchmark::kMicrosecond);

void figures() {
    const Json tags = many_tags();
    auto panel = panel_with(tags);
    const double prompt_s = bench::best_of(20, [&] { benchmark::DoNotOptimize(panel->build_system_prompt()); });
    const logic::StValue v = big_structure();
    const double fmt_s = bench::best_of(200, [&] { benchmark::DoNotOptimize(logic::fmt_logic_value(v)); });
    std::printf("system prompt, 20000 tags: %.2f ms (target < 20 ms)\n", prompt_s * 1e3);
    std::printf("value text, structure of ten 1000-element arrays: %.2f us (target < 50 us)\n", fmt_s * 1e6);
}

}  // namespace

int main(int argc, char** argv) { return velquor::bench::run_qt_benchmarks(argc, argv, figures); }
