// The picture the builder's model asks for: render_screen_png of a 35 x 25-zone screen holding
// 200 widgets, with a master of its own, drawn off the display and encoded as PNG.
//
// Target: under 300 ms per picture offscreen.
#include <benchmark/benchmark.h>

#include <QApplication>
#include <QEvent>

#include <string>

#include "core/json.h"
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

}  // namespace

VELQUOR_QT_BENCHMARK_MAIN()
