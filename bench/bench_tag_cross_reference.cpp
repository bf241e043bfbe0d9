// The tag reference layer on a synthetic project of 100 screens of 100 widgets, 300 routines,
// 50 sequences and 10,000 tags: the project-wide search for one tag (target under 10 ms), one
// rename preview on a deep copy (under 30 ms) and the count-only impact of a 500-tag device
// rename (under 2 s). The figures and their targets are printed at the end.
//
//   bench_tag_cross_reference [--benchmark_filter=...]
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <string>

#include "hmi/logic/tag_cross_reference.h"

namespace {

using velquor::Json;

std::string tag(int i) { return "Dev1:Tag_" + std::to_string(i); }

Json make_project() {
    Json p = Json::object();
    Json screens = Json::array();
    for (int s = 0; s < 100; ++s) {
        Json widgets = Json::array();
        for (int w = 0; w < 100; ++w) {
            const int t = (s * 100 + w) % 10000;
            Json wd = {{"type", w % 3 == 0 ? "PushButton" : "NumericDisplay"},
                       {"widget_id", "w" + std::to_string(s) + "_" + std::to_string(w)},
                       {"label", "Widget " + std::to_string(w)},
                       {"x", w * 10},
                       {"y", s * 10},
                       {"width", 80},
                       {"height", 30},
                       {"font_size", 10},
                       {"tag_name", tag(t)},
                       {"visibility_tag", w % 7 == 0 ? tag((t + 1) % 10000) : ""},
                       {"color_tag", ""}};
            if (w % 10 == 0)
                wd["curves"] = Json::array({Json{{"label", ""}, {"tag_name", tag((t + 2) % 10000)}},
                                            Json{{"label", "Flow"}, {"tag_name", tag((t + 3) % 10000)}}});
            widgets.push_back(std::move(wd));
        }
        screens.push_back({{"screen_id", "s" + std::to_string(s)}, {"name", "Screen " + std::to_string(s)},
                           {"canvas", {{"widgets", std::move(widgets)}}}});
    }
    p["screens"] = std::move(screens);

    Json routines = Json::array();
    for (int r = 0; r < 300; ++r) {
        Json bindings = Json::object();
        std::string source;
        for (int v = 0; v < 5; ++v) {
            const std::string var = "v" + std::to_string(v);
            bindings[var] = tag((r * 5 + v) % 10000);
            source += var + " := " + var + " + 1;\nIF " + var + " > 10 THEN x := 0; END_IF;\n";
        }
        routines.push_back({{"routine_id", "r" + std::to_string(r)}, {"name", "Routine " + std::to_string(r)},
                            {"var_bindings", std::move(bindings)}, {"source", std::move(source)}});
    }
    p["logic_routines"] = std::move(routines);

    Json sequences = Json::array();
    for (int q = 0; q < 50; ++q) {
        Json steps = Json::array();
        for (int s = 0; s < 10; ++s) {
            const int t = (q * 10 + s) % 10000;
            steps.push_back({{"step_number", (s + 1) * 10},
                             {"time_tag", ""},
                             {"transitions", Json::array({Json{{"terms", Json::array({Json{{"tag1", tag(t)}, {"tag2", ""}}})}}})},
                             {"on_activate", Json::array({Json{{"tag1", tag(t + 1)}, {"tag2", "1"},
                                                               {"raw_st", tag(t + 2) + " := " + tag(t) + " + 1;"}}})}});
        }
        sequences.push_back({{"sequence_id", q}, {"name", "Seq " + std::to_string(q)}, {"steps", std::move(steps)},
                             {"watch_tags", Json::array({tag(q)})}});
    }
    p["sequences"] = std::move(sequences);

    Json tags = Json::array();
    for (int i = 0; i < 10000; ++i)
        tags.push_back({{"name", tag(i)}, {"data_type", "INT"}, {"device_id", i < 500 ? 1 : 2}, {"address", 40001 + i}});
    p["tags"] = std::move(tags);
    p["screen_nav_tag"] = tag(5);
    p["io_diag_watch"] = Json::array({tag(1), tag(2)});
    return p;
}

Json& project() {
    static Json p = make_project();
    return p;
}

double g_find_ms = 0, g_preview_ms = 0, g_device_ms = 0;

template <class F>
double time_ms(F&& f) {
    const auto t0 = std::chrono::steady_clock::now();
    f();
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
}

void BM_FindAllReferences(benchmark::State& state) {
    const velquor::ProjectReferenceView view = velquor::project_reference_view(project());
    std::size_t rows = 0;
    for (auto _ : state) {
        g_find_ms = time_ms([&] { rows = velquor::find_all_references(view, tag(1234)).size(); });
        benchmark::DoNotOptimize(rows);
    }
    state.counters["rows"] = static_cast<double>(rows);
}
BENCHMARK(BM_FindAllReferences)->Unit(benchmark::kMillisecond);

void BM_PreviewRename(benchmark::State& state) {
    const velquor::ProjectReferenceView view = velquor::project_reference_view(project());
    int total = 0;
    for (auto _ : state) {
        g_preview_ms = time_ms([&] { total = velquor::preview_rename_impact(view, tag(1234), "Renamed").total(); });
        benchmark::DoNotOptimize(total);
    }
    state.counters["changed"] = total;
}
BENCHMARK(BM_PreviewRename)->Unit(benchmark::kMillisecond);

void BM_DeviceRenameCountOnly(benchmark::State& state) {
    const velquor::ProjectReferenceView view = velquor::project_reference_view(project());
    int total = 0;
    for (auto _ : state) {
        g_device_ms = time_ms([&] {
            const velquor::DeviceTagRenames renames = velquor::rename_device_tags(*view.tags, Json(1), "Dev1", "Dev9");
            velquor::RenameCounts impact;
            for (const auto& [from, to] : renames.mapping) impact += velquor::count_rename_impact(view, from, to);
            total = impact.total();
        });
        benchmark::DoNotOptimize(total);
    }
    state.counters["changed"] = total;
}
BENCHMARK(BM_DeviceRenameCountOnly)->Unit(benchmark::kMillisecond)->Iterations(2);

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    std::printf("\nfind_all_references:              %8.2f ms (target < 10 ms)\n", g_find_ms);
    std::printf("deep copy + rename preview:       %8.2f ms (target < 30 ms)\n", g_preview_ms);
    std::printf("count-only 500-pair device rename: %7.1f ms (target < 2000 ms)\n", g_device_ms);
    return 0;
}
