// The bundle closures and writers on large projects: resolve_sequence_tags for a 200-step
// sequence over 50,000 project tags (target under 30 ms), plan_import of a routine bundle with
// 5,000 tags against 50,000 project tags (target under 100 ms), and writing a ladder bundle
// that carries 5,000 tags (target under 50 ms).
//
//   bench_bundles [--benchmark_filter=...]
#include <benchmark/benchmark.h>

#include <filesystem>
#include <string>
#include <unistd.h>

#include "logic/exchange/ladder_bundle.h"
#include "logic/exchange/routine_bundle.h"
#include "logic/exchange/sequence_bundle.h"

namespace {

using namespace velquor;

Json tag(const std::string& name, const char* type = "DINT") {
    return Json{{"name", name},        {"data_type", type}, {"description", "Tag " + name},
                {"plc_address", name}, {"array_dim", 1},    {"retentive", true}};
}

// 50,000 tags: the sequence's step tags, 100 array elements, and ordinary I/O tags.
Json project_tags(int count) {
    Json tags = Json::array();
    for (int s = 1; s <= 200; ++s)
        for (const char* g : {"_Settings_Min", "_Settings_Max", "_Report_Values", "_Report_Status", "_Settings_Time",
                              "_Settings_Time_Max"})
            tags.push_back(tag(std::string("Line") + g + ".Step" + std::to_string(s)));
    for (int i = 0; i < 100; ++i) tags.push_back(tag("Recipe[" + std::to_string(i) + "]", "REAL"));
    for (int i = static_cast<int>(tags.size()); i < count; ++i) tags.push_back(tag("IO.Point_" + std::to_string(i)));
    return tags;
}

Json row(const std::string& tag1, const std::string& tag2 = "1", const std::string& raw = "") {
    Json r{{"tag1", tag1}, {"opr", "="}, {"tag2", tag2}};
    if (!raw.empty()) r["raw_st"] = raw;
    return r;
}

Json big_sequence(int steps) {
    Json list = Json::array();
    for (int s = 1; s <= steps; ++s) {
        const std::string n = std::to_string(s);
        list.push_back(Json{
            {"name", "Step" + n},
            {"step_number", s},
            {"time_tag", "Line_Settings_Time.Step" + n},
            {"transitions", Json::array({Json{{"terms", Json::array({row("IO.Point_" + std::to_string(2000 + s)),
                                                                     row("Recipe[Idx]", "50")})}}})},
            {"on_activate", Json::array({row("IO.Point_" + std::to_string(3000 + s), "TRUE")})},
            {"while_active",
             Json::array({row("", "", "IO.Point_" + std::to_string(4000 + s) + " := IO.Point_" +
                                          std::to_string(5000 + s) + " AND NOT Missing_" + n + ";")})}});
    }
    return Json{{"name", "Line"}, {"steps", std::move(list)}, {"watch_tags", Json::array({"IO.Point_9000"})}};
}

void resolve_sequence(benchmark::State& state) {
    const Json tags = project_tags(50000);
    const Json sequence = big_sequence(200);
    for (auto _ : state) {
        auto r = sequence_bundle::resolve_sequence_tags(sequence, tags);
        benchmark::DoNotOptimize(r);
    }
}

void plan_routine_import(benchmark::State& state) {
    const Json tags = project_tags(50000);
    Json file_tags = Json::array();
    // Half of them exist already (every second one with another type), half are new.
    for (int i = 0; i < 5000; ++i) {
        Json t = tag(i % 2 ? "New.Tag_" + std::to_string(i) : "IO.Point_" + std::to_string(10000 + i));
        if (i % 4 == 0) t["data_type"] = "INT";
        file_tags.push_back(std::move(t));
    }
    const Json bundle{{"routine", Json{{"name", "R"}}}, {"tags", std::move(file_tags)}};
    const Json routines = Json::array({Json{{"name", "Main"}}});
    for (auto _ : state) {
        auto plan = plan_import(bundle, tags, Json::array(), Json::array(), Json::array(), routines);
        benchmark::DoNotOptimize(plan);
    }
}

void write_ladder_bundle(benchmark::State& state) {
    const Json tags = project_tags(50000);
    Json rungs = Json::array();
    for (int i = 0; i < 2500; ++i)
        rungs.push_back(Json{
            {"comment", "Rung " + std::to_string(i)},
            {"condition", Json{{"type", "contact"}, {"op", "XIC"}, {"tag", "IO.Point_" + std::to_string(10000 + i)}}},
            {"outputs", Json::array({Json{{"type", "coil"}, {"op", "OTE"}, {"tag", "IO.Point_" + std::to_string(20000 + i)}}})}});
    const Json routine{{"ladder_id", 1}, {"name", "Big"}, {"rungs", std::move(rungs)}};
    const std::filesystem::path path =
        std::filesystem::temp_directory_path() / ("bench_bundles_" + std::to_string(::getpid()) + ".hmiladder");
    for (auto _ : state) {
        auto r = ladder_bundle::export_routine(routine, tags, path);
        if (r.included_names.size() != 5000) state.SkipWithError("the bundle lacks tags");
        benchmark::DoNotOptimize(r);
    }
    std::filesystem::remove(path);
}

}  // namespace

BENCHMARK(resolve_sequence)->Name("resolve_sequence_tags/200_steps/50000_tags")->Unit(benchmark::kMillisecond);
BENCHMARK(plan_routine_import)->Name("plan_import/5000_file_tags/50000_tags")->Unit(benchmark::kMillisecond);
BENCHMARK(write_ladder_bundle)->Name("export_ladder_bundle/5000_tags")->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
