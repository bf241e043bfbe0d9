// Tag dock costs on a project of 5,000 tags (one in ten an element of a 10-tag UDT instance):
// rebuilding the tree, which runs on every keystroke in the filter box and after every change,
// and handing out live values, which runs for every value the window receives.
#include <benchmark/benchmark.h>

#include <QApplication>

#include "core/json.h"
#include "hmi/panels/tag_browser_panel.h"
#include "qt_bench_main.h"

namespace {

using velquor::Json;
using velquor::TagBrowserPanel;

constexpr int kTags = 5000;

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

}  // namespace

VELQUOR_QT_BENCHMARK_MAIN()
