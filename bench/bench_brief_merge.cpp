// The brief revision update's building blocks: three_way_merge of three projects of 20,000 tags
// and 100 screens of 50 widgets (with base64 images), target under 1 s; build_sequence of a
// 50-step sequence, target under 5 ms.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <string>

#include "bench_timing.h"
#include "builder/brief/core.h"
#include "builder/brief/expr.h"
#include "builder/brief/seqbuild.h"

namespace {

using namespace velquor;
using namespace velquor::brief;

// One project as a build makes it: `ids` marks the build (widget ids and salts are new in each
// build); `edit` selects which records this side changes.
Json project(const std::string& ids, int edit) {
    Json tags = Json::array();
    for (int i = 0; i < 20000; ++i) {
        const std::string name = "Area_" + std::to_string(i / 100) + ".Tag_" + std::to_string(i);
        std::string desc = "Tag number " + std::to_string(i);
        if (edit && i % 97 == edit) desc += " (edited)";
        tags.push_back(Json{{"name", name},
                            {"data_type", i % 3 ? "BOOL" : "DINT"},
                            {"description", desc},
                            {"plc_address", name},
                            {"array_dim", 1},
                            {"initial_value", ""},
                            {"retentive", false}});
    }
    const std::string image(6000, 'Q');  // a small picture's base64 text
    Json screens = Json::array();
    for (int s = 0; s < 100; ++s) {
        Json widgets = Json::array();
        for (int w = 0; w < 50; ++w) {
            Json widget{{"type", w % 10 ? "Label" : "Image"},
                        {"widget_id", ids + std::to_string(s * 50 + w)},
                        {"x", 10.0 * w},
                        {"y", 20.0 * s},
                        {"w", 100.0},
                        {"h", 30.0},
                        {"label", "Label " + std::to_string(w)},
                        {"tag_name", "Area_" + std::to_string(s) + ".Tag_" + std::to_string(w)},
                        {"font_size", edit && (s * 50 + w) % 53 == edit ? 14 : 10},
                        {"text_color", "#1e2d4a"}};
            if (w % 10 == 0) widget["image_data"] = image;
            widgets.push_back(std::move(widget));
        }
        screens.push_back(Json{{"screen_id", s}, {"name", "Screen " + std::to_string(s)},
                               {"canvas", Json{{"widgets", std::move(widgets)}, {"bg", "#ffffff"}}}});
    }
    Json users = Json::array();
    for (int u = 0; u < 5; ++u)
        users.push_back(Json{{"username", "user" + std::to_string(u)}, {"password_hash", ids + "h"}, {"salt", ids + "s"}});
    return Json{{"project_name", "Line 3"}, {"tags", std::move(tags)}, {"screens", std::move(screens)},
                {"users", std::move(users)}};
}

struct Projects {
    Json base = project("b", 0);
    Json theirs = project("b", 1);  // the user's file keeps the ids of the build it came from
    Json mine = project("m", 2);
};
const Projects& projects() {
    static const Projects p;
    return p;
}

Json long_sequence() {
    Json steps = Json::array();
    for (int i = 0; i < 50; ++i)
        steps.push_back(Json{{"name", "Step " + std::to_string(i)},
                             {"actions", "Pump_Run; Speed_SP := 40"},
                             {"transition", "A AND NOT B OR C"},
                             {"time_s", i % 4},
                             {"timeout_s", 10},
                             {"on_timeout", i % 2 ? "go to step 1" : "alarm"}});
    return Json{{"name", "Long Cycle"}, {"start_condition", "A AND B"}, {"steps", std::move(steps)}};
}

const TagContext& context() {
    static const TagContext ctx = [] {
        Json rows = Json::array();
        for (const char* kind_tag : {"DI:A", "DI:B", "DI:C", "DO:Pump_Run", "AO:Speed_SP"}) {
            const std::string s(kind_tag);
            rows.push_back(Json{{"kind", s.substr(0, 2)}, {"tag", s.substr(3)}, {"device", "RIO 1"}});
        }
        return build_context(Json{{"tags", {{"case_style", "Title_Snake"}}}, {"io", {{"io_list", rows}}}});
    }();
    return ctx;
}

void BM_ThreeWayMerge(benchmark::State& state) {
    const Projects& p = projects();
    for (auto _ : state) {
        std::vector<std::string> conflicts;
        benchmark::DoNotOptimize(three_way_merge(p.base, p.theirs, p.mine, "", &conflicts));
    }
}
BENCHMARK(BM_ThreeWayMerge)->Unit(benchmark::kMillisecond);

void BM_BuildSequence(benchmark::State& state) {
    const Json item = long_sequence();
    for (auto _ : state) benchmark::DoNotOptimize(build_sequence(item, 1, context()));
}
BENCHMARK(BM_BuildSequence)->Unit(benchmark::kMicrosecond);

void figures() {
    const Projects& p = projects();
    std::vector<std::string> conflicts;
    const Json merged = three_way_merge(p.base, p.theirs, p.mine, "", &conflicts);
    const double merge = bench::best_of(3, [&] {
        std::vector<std::string> c;
        benchmark::DoNotOptimize(three_way_merge(p.base, p.theirs, p.mine, "", &c));
    });
    const Json item = long_sequence();
    const SeqBuild b = build_sequence(item, 1, context());
    constexpr int n = 50;
    const double seq = bench::best_of(5, [&] {
        for (int i = 0; i < n; ++i) benchmark::DoNotOptimize(build_sequence(item, 1, context()));
    });
    std::printf("\nthree_way_merge, 20,000 tags and 100 screens of 50 widgets: %.1f ms (target < 1000 ms; "
                "%zu tags and %zu conflicts in the result)\n",
                merge * 1e3, merged["tags"].size(), conflicts.size());
    std::printf("build_sequence, %zu steps: %.2f ms (target < 5 ms; %zu tags, %zu to-do lines)\n",
                b.sequence["steps"].size(), seq / n * 1e3, b.tags.size(), b.todo.size());
}

}  // namespace

int main(int argc, char** argv) { return velquor::bench::run_then_print(argc, argv, figures); }
