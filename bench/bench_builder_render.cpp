// The picture the builder's model asks for: render_screen_png of a 35 x 25-zone screen holding
// 200 widgets, with a master of its own, drawn off the display and encoded as PNG; and the
// builder window's run log taking the 2,000 entries of a long run.
//
// Targets: under 300 ms per picture offscreen; under 200 ms for the 2,000 log entries.
#include <benchmark/benchmark.h>

#include <QApplication>
#include <QEvent>

#include <QTemporaryDir>

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "core/json.h"
#include "core/json_codec.h"
#include "hmi/ai_builder/dialog.h"
#include "hmi/ai_builder/render.h"
#include "hmi/widgets/unregistered_widget.h"
#include "qt_bench_main.h"

namespace {

using velquor::Json;

Json widget(const std::string& type, int i, int x, int y) {
    velquor::UnregisteredWidget proto;
    proto.tag_name = "Line1.Tag" + std::to_string(i);
    Json d = proto.to_dict();
    d["type"] = type;
    d["x"] = x;
    d["y"] = y;
    d["w"] = 60;
    d["h"] = 30;
    return d;
}

Json project() {
    Json widgets = Json::array();
    for (int i = 0; i < 200; ++i) widgets.push_back(widget(i % 2 ? "NumericDisplay" : "Indicator", i, 80 + (i % 20) * 70, 80 + (i / 20) * 40));
    Json master_widgets = Json::array();
    for (int i = 0; i < 8; ++i) master_widgets.push_back(widget("PushButton", 1000 + i, 10 + i * 110, 4));
    Json p = Json::object();
    p["screens"] = Json::array({Json{{"screen_id", 1}, {"name", "MAIN"}, {"master_id", 1},
                                     {"canvas", Json{{"widgets", widgets}, {"connections", Json::array()}}}}});
    p["masters"] = Json::array({Json{{"master_id", 1}, {"canvas", Json{{"widgets", master_widgets}}}}});
    p["screen_grid"] = Json{{"zone_cols", 35}, {"zone_rows", 25}, {"zone_w", 48}, {"zone_h", 36}};
    return p;
}

void BM_RenderScreenPng(benchmark::State& state) {
    const Json p = project();
    std::size_t bytes = 0;
    for (auto _ : state) {
        bytes = velquor::ai_builder::render_screen_png(p, "main").size();
        // The canvas's deferred deletion belongs to the call's cost.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
    state.counters["png_kb"] = static_cast<double>(bytes) / 1024.0;
}
BENCHMARK(BM_RenderScreenPng)->Unit(benchmark::kMillisecond);

void write(const std::filesystem::path& path, const std::string& text) { std::ofstream(path, std::ios::binary) << text; }

// A fresh window per round (not timed), then 2,000 entries of the run's kinds and lengths.
void BM_RunLog2000Entries(benchmark::State& state) {
    QTemporaryDir dir;
    const std::filesystem::path folder = dir.path().toStdString();
    std::filesystem::create_directories(folder / "brief");
    write(folder / "brief" / "brief.json",
          R"({"schema": "velquor.project_brief", "revision": 1, "project": {"project_name": "Bench"}})");
    write(folder / "Line1.hmi", velquor::json_dumps(project()));
    const char* kinds[] = {"progress", "tool", "ok", "fail", "info"};
    std::vector<std::string> texts;
    for (int i = 0; i < 2000; ++i)
        texts.push_back(i % 5 == 0 ? "Reading the brief & the tag list <" + std::to_string(i) + ">\nthen the screens."
                                   : "\u25B6 add_tags  {\"tags\": [{\"name\": \"Lamp_" + std::to_string(i) + "\"}]}");
    // The window asks for the AI status as it opens: a developer key answers at once, and nothing
    // is contacted since no run starts.
    qputenv("ANTHROPIC_API_KEY", "sk-ant-bench-key");
    std::size_t blocks = 0;
    for (auto _ : state) {
        state.PauseTiming();
        auto d = std::make_unique<velquor::ai_builder::AIProjectBuilderDialog>((folder / "Line1.hmi").string(),
                                                                                (folder / "brief").string());
        d->_log_lines.clear();
        state.ResumeTiming();
        for (int i = 0; i < 2000; ++i) d->_say(kinds[i % 5], texts[static_cast<std::size_t>(i)]);
        state.PauseTiming();
        blocks = d->_log_lines.size();
        d.reset();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        state.ResumeTiming();
    }
    state.counters["entries"] = static_cast<double>(blocks);
}
BENCHMARK(BM_RunLog2000Entries)->Unit(benchmark::kMillisecond);

}  // namespace

VELQUOR_QT_BENCHMARK_MAIN()
