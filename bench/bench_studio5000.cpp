// The L5X builders over a synthetic project: 5,000 tags (UDT members, flat tags, array
// elements), 200 ST routines, 50 function blocks and 50 ladder routines of 200 rungs. Namespace,
// UDT inference, DataType and tag elements, instance discovery, ST routine elements, add-on
// instructions and RLL. Target: under 1 s, and linear: twice the project at most 2.2 times as
// long. Both figures are printed before Google Benchmark's table.
//
//   bench_studio5000 [--benchmark_filter=...]
#include <benchmark/benchmark.h>

#include <cstdio>
#include <string>

#include "bench_timing.h"
#include "logic/exchange/studio5000_export.h"

namespace {

using namespace velquor;
using namespace velquor::studio5000;

// Holds one generated input for build_all. make_project fills it ahead of time, so callers can
// leave the cost of composing text and JSON out of what they measure. The tags travel as one
// array, because prefix choice and UDT inference need to see them together; routines, blocks and
// ladders are handed to their builders one entry at a time.
struct Project {
    Json tags = Json::array();
    std::vector<std::string> routines;
    std::vector<Json> function_blocks;
    std::vector<Json> ladders;
};

Project make_project(int scale) {
    Project p;
    // scale multiplies how many tags, routines, blocks and ladders there are, but not the size of
    // one of them (20 IF blocks a routine, 200 rungs a ladder). Scale 2 is therefore twice the
    // work for a builder with linear cost.
    const int tags = 5000 * scale;
    for (int i = 0; i < tags; ++i) {
        const std::string n = std::to_string(i);
        switch (i % 4) {
        // This case takes every fourth i and the motor number changes every 40, so a motor gets
        // ten members: i = 0, 4, ... 36 give Motor0.Speed0 to Motor0.Speed36, and i = 40 starts
        // Motor1.
        case 0: p.tags.push_back({{"name", "PLC1:Motor" + std::to_string(i / 40) + ".Speed" + n}, {"data_type", "REAL"}, {"initial_value", "1.5"}}); break;
        case 1: p.tags.push_back({{"name", "PLC1:Flag" + n}, {"data_type", "BOOL"}, {"description", "flag " + n}}); break;
        // Five elements of each array are listed: i = 2, 6, 10, 14, 18 give Lv0[2] to Lv0[18], and
        // i = 22 starts Lv1[2]. array_dim states the full size, which the listed indexes do not
        // reach.
        case 2: p.tags.push_back({{"name", "PLC1:Lv" + std::to_string(i / 20) + "[" + std::to_string(i % 20) + "]"}, {"data_type", "DINT"}, {"array_dim", 20}}); break;
        default: p.tags.push_back({{"name", "Other" + n}, {"data_type", "INT"}}); break;
        }
    }
    for (int r = 0; r < 200 * scale; ++r) {
        std::string src = "VAR\n  Count : DINT := 3;\n  Gain : REAL := 2.5;\n  Name : STRING := 'pump';\n  T1 : TON;\nEND_VAR\n";
        for (int s = 0; s < 20; ++s) {
            const std::string k = std::to_string(s);
            // Inst0 to Inst19 are called but not declared in the VAR block above, so
            // find_undeclared_fb_instances has twenty names to look for in each routine.
            src += "IF Count > " + k + " THEN\n  Count := Count + 1;\n  Inst" + k + "(IN := TRUE, PT := T#1S);\nEND_IF;\n";
        }
        p.routines.push_back(std::move(src));
    }
    for (int f = 0; f < 50 * scale; ++f) {
        const std::string src = "FUNCTION_BLOCK F" + std::to_string(f) +
                                "\nVAR_INPUT\n  En : BOOL;\n  PT : TIME;\nEND_VAR\nVAR_OUTPUT\n  Q : BOOL;\nEND_VAR\n"
                                "VAR\n  Tm : TON;\n  Hist : ARRAY[0..9] OF DINT;\nEND_VAR\n"
                                "Tm(IN := En, PT := PT);\nQ := Tm.Q;\nEND_FUNCTION_BLOCK\n";
        p.function_blocks.push_back({{"name", "F" + std::to_string(f)}, {"source", src}});
    }
    for (int l = 0; l < 50 * scale; ++l) {
        Json rungs = Json::array();
        for (int i = 0; i < 200; ++i) {
            const std::string n = std::to_string(i);
            // A parallel branch inside a series, with raw text beside the contacts and an OR
            // within one raw piece, makes the rung builder handle nesting and not just a flat
            // list.
            Json condition{{"type", "series"},
                           {"items", Json::array({Json{{"type", "contact"}, {"op", "XIC"}, {"tag", "PLC1:Start" + n}},
                                                  Json{{"type", "parallel"}, {"items", Json::array({Json{{"type", "contact"}, {"op", "XIO"}, {"tag", "Stop" + n}},
                                                                                                    Json{{"type", "raw"}, {"text", "Level" + n + " >= 10.5"}}})}},
                                                  Json{{"type", "raw"}, {"text", "(A AND B) OR C" + n}}})}};
            Json outputs = Json::array({Json{{"type", "coil"}, {"tag", "PLC1:Out" + n}},
                                        Json{{"type", "timer"}, {"instance", "T" + n}, {"preset_ms", 1500}}});
            rungs.push_back({{"comment", "Rung PLC1:" + n}, {"condition", std::move(condition)}, {"outputs", std::move(outputs)}});
        }
        p.ladders.push_back({{"name", "L" + std::to_string(l)}, {"rungs", std::move(rungs)}});
    }
    return p;
}

// Runs the builders in turn and returns the summed length of their output. The sum depends on each
// result and callers pass it to DoNotOptimize, so the compiler cannot drop the work.
std::size_t build_all(const Project& p) {
    std::size_t bytes = 0;
    std::vector<std::string> warnings;
    const std::string prefix = select_export_prefix(p.tags).value_or("");
    const UdtInference inferred = infer_udts(p.tags, prefix, warnings);
    for (const auto& [name, members] : inferred.udts) {
        bytes += build_datatype_xml(name, members, &warnings).size();
        bytes += build_base_tag_xml(name, name, 0, "", build_udt_initial_data_xml(name, members, &warnings)).size();
    }
    for (const auto& flat : inferred.flat_tags)
        bytes += build_base_tag_xml(flat.name, flat.data_type, flat.dimension, flat.description).size();
    for (std::size_t r = 0; r < p.routines.size(); ++r) {
        // The value is read as text for a STRING alone: Name goes through build_string_tag_xml,
        // while Count and Gain add just the length of their names.
        for (const auto& [name, v] : declared_initial_values(p.routines[r]))
            bytes += v.type == "STRING" ? build_string_tag_xml(name, v.value.get<std::string>()).size() : name.size();
        for (const auto& inst : find_undeclared_fb_instances(p.routines[r], {"Count"}))
            bytes += build_instance_tag_xml(inst, "TON", 1000).size();
        bytes += build_st_routine_xml("R" + std::to_string(r), p.routines[r]).size();
    }
    for (const auto& fb : p.function_blocks) bytes += build_aoi(fb).xml.size();
    for (const auto& l : p.ladders) {
        // The routine comes first because its result carries both the rung content and the
        // instance tags that the next two steps write out.
        const RllRoutine r = build_rll_routine(l, prefix);
        bytes += build_rll_routine_xml(json_text(l, "name"), r.content).size();
        for (const auto& [name, inst] : r.instance_tags) bytes += build_instance_tag_xml(name, inst.type, inst.preset).size();
    }
    return bytes;
}

void builders(benchmark::State& state) {
    const Project p = make_project(1);
    for (auto _ : state) benchmark::DoNotOptimize(build_all(p));
}
BENCHMARK(builders)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
    // Both projects exist before any timing starts, so generating them is in neither figure.
    const Project one = make_project(1), two = make_project(2);
    const double t1 = bench::best_of(3, [&] { benchmark::DoNotOptimize(build_all(one)); });
    const double t2 = bench::best_of(3, [&] { benchmark::DoNotOptimize(build_all(two)); });
    std::printf("L5X builders, synthetic project: %.3f s (target < 1 s)\n", t1);
    // The ratio is the test of linearity: 0.40 s and 0.84 s give 2.10, within the target, while
    // quadratic cost would give about 4. The targets are printed, not enforced; the exit code is 0
    // either way.
    std::printf("Twice the project: %.3f s, %.2f times as long (target <= 2.2)\n", t2, t2 / t1);
    // The flags are read after the two figures are printed, so --benchmark_filter affects the
    // table and not those figures.
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
