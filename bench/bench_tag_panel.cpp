// Tag dock costs on a project of 5,000 tags (one in ten an element of a 10-tag UDT instance):
// rebuilding the tree, which runs on every keystroke in the filter box and after every change,
// and handing out live values, which runs for every value the window receives. The same on a
// project of 990,000 tags: taking the list in, one keystroke of the filter, and the tree's first
// layout once the panel is shown; the process's resident memory before and after the list is
// taken in is printed below the table.
#include <benchmark/benchmark.h>

#include <QApplication>
#include <QTreeView>

#include <cstdio>
#include <fstream>
#include <string>

#include "core/json.h"
#include "hmi/panels/tag_browser_panel.h"
#include "qt_bench_main.h"

namespace {

using velquor::Json;
using velquor::TagBrowserPanel;

constexpr int kTags = 5000;
constexpr int kLargeTags = 990000;

Json project_tags() {
    Json tags = Json::array();
    for (int i = 0; i < kTags; ++i) {
        Json t{{"name", "Line" + std::to_string(i % 50) + ".Tag" + std::to_string(i)},
               {"data_type", i % 3 == 0 ? "REAL" : "INT"},
               {"description", "Tag number " + std::to_string(i)},
               {"plc_address", "HR:" + std::to_string(40001 + i)},
               {"array_dim", 1},
               {"initial_value", ""},
               {"retentive", true}};
        if (i % 10 == 0) {
            t["udt_type"] = "Motor_UDT";
            t["udt_instance"] = "Motor" + std::to_string(i / 100);
        }
        tags.push_back(std::move(t));
    }
    return tags;
}

void BM_Rebuild5000(benchmark::State& state) {
    Json tags = project_tags();
    TagBrowserPanel panel;
    panel.set_tags(tags);
    for (auto _ : state) panel._refresh(QString());
}
BENCHMARK(BM_Rebuild5000)->Unit(benchmark::kMillisecond);

void BM_RebuildFiltered5000(benchmark::State& state) {
    Json tags = project_tags();
    TagBrowserPanel panel;
    panel.set_tags(tags);
    for (auto _ : state) panel._refresh(QStringLiteral("line4"));
}
BENCHMARK(BM_RebuildFiltered5000)->Unit(benchmark::kMillisecond);

void BM_UpdateValue(benchmark::State& state) {
    Json tags = project_tags();
    TagBrowserPanel panel;
    panel.set_tags(tags);
    std::vector<std::string> names;
    for (const Json& t : tags) names.push_back(t["name"].get<std::string>());
    std::size_t i = 0;
    for (auto _ : state) {
        panel.update_value(names[i % names.size()], Json(static_cast<double>(i) * 0.5));
        ++i;
    }
}
BENCHMARK(BM_UpdateValue);

// Records as a large project's tag file holds them: a name and a type, one in ten a UDT element.
Json large_tags() {
    Json tags = Json::array();
    for (int i = 0; i < kLargeTags; ++i) {
        Json t{{"name", "Tag" + std::to_string(i)}, {"data_type", "REAL"}};
        if (i % 10 == 0) {
            t["udt_type"] = "Motor_UDT";
            t["udt_instance"] = "Motor" + std::to_string(i / 100);
        }
        tags.push_back(std::move(t));
    }
    return tags;
}

// The process's resident memory now, in MB (VmRSS of /proc/self/status).
long resident_mb() {
    std::ifstream in("/proc/self/status");
    std::string line;
    while (std::getline(in, line))
        if (line.rfind("VmRSS:", 0) == 0) return std::stol(line.substr(6)) / 1024;
    return 0;
}

long g_before_mb = 0, g_after_mb = 0;

void BM_SetTags990000(benchmark::State& state) {
    Json tags = large_tags();
    for (auto _ : state) {
        TagBrowserPanel panel;
        g_before_mb = resident_mb();
        panel.set_tags(tags);
        g_after_mb = resident_mb();
    }
}
BENCHMARK(BM_SetTags990000)->Unit(benchmark::kMillisecond)->Iterations(3);

void BM_FilterKeystroke990000(benchmark::State& state) {
    Json tags = large_tags();
    TagBrowserPanel panel;
    panel.set_tags(tags);
    for (auto _ : state) panel._refresh(QStringLiteral("tag12"));
}
BENCHMARK(BM_FilterKeystroke990000)->Unit(benchmark::kMillisecond)->Iterations(3);

void BM_FirstLayout990000(benchmark::State& state) {
    Json tags = large_tags();
    TagBrowserPanel panel;
    panel.resize(300, 700);
    panel.show();
    for (auto _ : state) {
        panel.set_tags(tags);
        panel._tree->doItemsLayout();
        QApplication::processEvents();
    }
}
BENCHMARK(BM_FirstLayout990000)->Unit(benchmark::kMillisecond)->Iterations(3);

void print_memory() {
    std::printf("990,000 tags taken in: resident memory %ld MB before, %ld MB after\n", g_before_mb, g_after_mb);
}

}  // namespace

int main(int argc, char** argv) { return velquor::bench::run_qt_benchmarks(argc, argv, print_memory); }
