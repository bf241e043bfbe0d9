// Canvas costs on a screen of 300 widgets: loading the screen record, painting the screen with
// its widgets, one undo snapshot, and handing out 10,000 live tag values.
#include <benchmark/benchmark.h>

#include <QApplication>
#include <QImage>
#include <QPainter>

#include "core/json.h"
#include "hmi/canvas/canvas.h"
#include "hmi/widgets/unregistered_widget.h"
#include "qt_bench_main.h"

namespace {

using velquor::Canvas;
using velquor::Json;

constexpr int kWidgets = 300;
constexpr int kTags = 100;

// 300 records of the kind a real screen holds: the 22 base keys and a few of the family's own,
// spread over the default grid, every third widget with a visibility tag.
Json screen_record() {
    Json widgets = Json::array();
    for (int i = 0; i < kWidgets; ++i) {
        velquor::UnregisteredWidget proto;
        proto.tag_name = "Line1.Tag" + std::to_string(i % kTags);
        if (i % 3 == 0) proto.visibility_tag = "Line1.Show" + std::to_string(i % 10);
        Json d = proto.to_dict();
        d["type"] = i % 2 == 0 ? "NumericDisplay" : "Indicator";
        d["x"] = 40 + (i % 20) * 36;
        d["y"] = 26 + (i / 20) * 28;
        d["w"] = 34;
        d["h"] = 26;
        d["decimals"] = 2;
        d["units"] = "bar";
        d["colors"] = Json::array({"#22c55e", "#ef4444"});
        widgets.push_back(std::move(d));
    }
    Json record = Json::object();
    record["widgets"] = std::move(widgets);
    record["connections"] = Json::array();
    return record;
}

void BM_LoadScreen300(benchmark::State& state) {
    const Json record = screen_record();
    Canvas canvas;
    canvas.show();
    for (auto _ : state) {
        canvas.load_dict(record);
        // The previous layer is destroyed on the next turn of the event loop; count that too.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
    state.counters["widgets"] = static_cast<double>(canvas._widgets.size());
}
BENCHMARK(BM_LoadScreen300)->Unit(benchmark::kMillisecond);

void BM_PaintScreen300(benchmark::State& state) {
    Canvas canvas;
    canvas.load_dict(screen_record());
    canvas.show_zones = state.range(0) != 0;
    canvas.show();
    QImage image(canvas.size(), QImage::Format_ARGB32_Premultiplied);
    for (auto _ : state) {
        QPainter painter(&image);
        canvas.render(&painter);
        painter.end();
        benchmark::DoNotOptimize(image.constBits());
    }
}
BENCHMARK(BM_PaintScreen300)->Arg(0)->Arg(1)->ArgName("zones")->Unit(benchmark::kMillisecond);

void BM_SnapshotScreen300(benchmark::State& state) {
    Canvas canvas;
    canvas.load_dict(screen_record());
    canvas.save_snapshot();
    velquor::HMIWidget* w = canvas._widgets.front();
    int step = 0;
    for (auto _ : state) {
        // A real change every time, so every snapshot serialises, compares and is stored.
        w->move(100 + (++step % 2), 100);
        canvas.save_snapshot();
    }
}
BENCHMARK(BM_SnapshotScreen300)->Unit(benchmark::kMicrosecond);

void BM_UpdateTag10000(benchmark::State& state) {
    Canvas canvas;
    canvas.load_dict(screen_record());
    canvas.set_edit_mode(false);
    std::vector<std::string> names;
    for (int i = 0; i < kTags; ++i) names.push_back("Line1.Tag" + std::to_string(i));
    for (int i = 0; i < 10; ++i) names.push_back("Line1.Show" + std::to_string(i));
    names.push_back("Nobody.Uses.This");
    for (auto _ : state) {
        for (int i = 0; i < 10000; ++i)
            canvas.update_tag(names[static_cast<std::size_t>(i) % names.size()], Json(i % 7 != 0));
    }
    state.counters["updates"] = benchmark::Counter(10000.0 * static_cast<double>(state.iterations()),
                                                   benchmark::Counter::kIsRate);
}
BENCHMARK(BM_UpdateTag10000)->Unit(benchmark::kMillisecond);

}  // namespace

VELQUOR_QT_BENCHMARK_MAIN()
