// The brief expression languages: parse_condition of a 200-token condition against a context of
// 5,000 names, target under 50 us; build_context for a brief of 500 I/O points and 20 sequences,
// target under 20 ms.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <string>

#include "bench_timing.h"
#include "builder/brief/expr.h"

namespace {

using namespace velquor;
using namespace velquor::brief;

// 500 points (inputs, outputs, analog), 20 sequences of 10 steps, 20 actuators, 20 alarms.
Json generated_brief() {
    Json rows = Json::array();
    const char* kinds[] = {"DI", "DI", "DO", "AI", "DO"};
    for (int i = 0; i < 500; ++i)
        rows.push_back(Json{{"kind", kinds[i % 5]},
                            {"tag", "Point " + std::to_string(i)},
                            {"device", "RIO " + std::to_string(i % 20)}});
    Json sequences = Json::array(), actuators = Json::array(), alarms = Json::array();
    for (int s = 0; s < 20; ++s) {
        Json steps = Json::array();
        for (int k = 0; k < 10; ++k)
            steps.push_back(
                Json{{"name", "step " + std::to_string(k)}, {"actions", "Point_2"}, {"transition", "Point_0"}});
        sequences.push_back(Json{{"name", "Seq " + std::to_string(s)}, {"steps", steps}});
        actuators.push_back(Json{{"name", "Cyl " + std::to_string(s)},
                                 {"out_a", "Point_" + std::to_string(5 * s + 2)},
                                 {"fb_a", "Point_" + std::to_string(5 * s)},
                                 {"out_b", "Point_" + std::to_string(5 * s + 4)}});
        alarms.push_back(Json{{"message", "Alarm number " + std::to_string(s)}});
    }
    return Json{{"tags", {{"case_style", "Title_Snake"}}},
                {"io", {{"io_list", rows}}},
                {"sequences", {{"items", sequences}}},
                {"actuators", {{"items", actuators}}},
                {"alarms", {{"items", alarms}}}};
}

// The brief's names and 4,500 more of the project: 5,000 names or more.
const TagContext& big_context() {
    static const TagContext ctx = [] {
        Json extra = Json::object();
        for (int i = 0; i < 4500; ++i) extra["Project.Tag_" + std::to_string(i)] = i % 3 ? "BOOL" : "DINT";
        return build_context(generated_brief(), extra);
    }();
    return ctx;
}

// 200 tokens: 18 groups "(point AND NOT tag) AND tag >= -2" of 10 tokens joined by AND or OR,
// then "AND NOT point".
std::string long_condition() {
    std::string s;
    for (int i = 0; i < 18; ++i) {
        if (i) s += i % 2 ? " OR " : " AND ";
        s += "(point_" + std::to_string(i * 5) + " AND NOT Project.Tag_" + std::to_string(i * 3 + 1) +
             ") AND Project.Tag_" + std::to_string(i * 3) + " >= -2";
    }
    return s + " AND NOT point_7";
}

void BM_ParseCondition(benchmark::State& state) {
    const TagContext& ctx = big_context();
    const std::string text = long_condition();
    for (auto _ : state) benchmark::DoNotOptimize(parse_condition(text, ctx));
}
BENCHMARK(BM_ParseCondition)->Unit(benchmark::kMicrosecond);

void BM_BuildContext(benchmark::State& state) {
    const Json brief = generated_brief();
    for (auto _ : state) benchmark::DoNotOptimize(build_context(brief));
}
BENCHMARK(BM_BuildContext)->Unit(benchmark::kMillisecond);

void figures() {
    const TagContext& ctx = big_context();
    const std::string text = long_condition();
    const auto r = parse_condition(text, ctx);
    if (!r || !r->ok) {
        std::printf("the benchmark condition did not parse\n");
        return;
    }
    constexpr int n = 2000;
    const double parse = bench::best_of(5, [&] {
        for (int i = 0; i < n; ++i) benchmark::DoNotOptimize(parse_condition(text, ctx));
    });
    const Json brief = generated_brief();
    const double build = bench::best_of(5, [&] { benchmark::DoNotOptimize(build_context(brief)); });
    std::printf("\nparse_condition, %zu tokens against %zu names: %.1f us (target < 50 us)\n", tokenize(text).size(),
                ctx.by.size(), parse / n * 1e6);
    std::printf("build_context, 500 I/O points and 20 sequences: %.2f ms (target < 20 ms)\n", build * 1e3);
}

}  // namespace

int main(int argc, char** argv) { return velquor::bench::run_then_print(argc, argv, figures); }
