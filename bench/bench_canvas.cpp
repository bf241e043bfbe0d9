// Canvas costs on a screen of 300 widgets: loading the screen record, painting the screen with
// its widgets, one undo snapshot, and handing out 10,000 live tag values. Then the large screens:
// 10,000 widgets with the resident memory each one adds, and 40,000 widgets, which are announced
// before they are built and load under a progress dialog.
//
// Targets: 300 widgets load in under 50 ms, 10,000 in under 2 s with under 15 KB resident memory
// per widget, 40,000 in under 10 s; one snapshot of the 300-widget screen under 3 ms.
#include <benchmark/benchmark.h>

#include <fstream>
#include <string>

#include <QApplication>
#include <QImage>
#include <QPainter>
#include <QProgressDialog>
#include <QScrollArea>
#include <QTimer>

#include "core/json.h"
#include "hmi/canvas/canvas.h"
#include "hmi/widgets/unregistered_widget.h"
#include "qt_bench_main.h"

namespace {

using velquor::Canvas;
using velquor::Json;

constexpr int kWidgets = 300;
constexpr int kTags = 100;

// Records of the kind a real screen holds: the 22 base keys and a few of the family's own,
// spread over the default grid, every third widget with a visibility tag.
Json screen_record(int count = kWidgets) {
    Json widgets = Json::array();
    for (int i = 0; i < count; ++i) {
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

// The canvas as the studio shows it: the widget of a scroll area in a shown window.
struct HostedCanvas {
    QScrollArea area;
    Canvas* canvas = new Canvas;
    HostedCanvas() {
        area.setWidget(canvas);
        area.resize(1200, 800);
        area.show();
    }
};

// Resident set of this process in KB (Linux; 0 elsewhere).
double resident_kb() {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line))
        if (line.rfind("VmRSS:", 0) == 0) return std::stod(line.substr(6));
    return 0.0;
}

// One load, and the turn of the event loop after it that destroys the previous layer.
void load_and_settle(Canvas& canvas, const Json& record) {
    canvas.load_dict(record);
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    QCoreApplication::processEvents();
}

void BM_LoadScreen300(benchmark::State& state) {
    const Json record = screen_record();
    HostedCanvas host;
    for (auto _ : state) load_and_settle(*host.canvas, record);
    state.counters["widgets"] = static_cast<double>(host.canvas->_widgets.size());
}
BENCHMARK(BM_LoadScreen300)->Unit(benchmark::kMillisecond);

// 10,000 widgets; the resident memory they add is taken over the first load onto an empty canvas.
void BM_LoadScreen10000(benchmark::State& state) {
    const Json record = screen_record(10000);
    HostedCanvas host;
    double per_widget_kb = 0.0;
    for (auto _ : state) {
        if (per_widget_kb == 0.0) {
            state.PauseTiming();
            host.canvas->load_dict(Json::object());
            load_and_settle(*host.canvas, Json::object());
            const double before = resident_kb();
            state.ResumeTiming();
            load_and_settle(*host.canvas, record);
            per_widget_kb = (resident_kb() - before) / 10000.0;
        } else {
            load_and_settle(*host.canvas, record);
        }
    }
    state.counters["widgets"] = static_cast<double>(host.canvas->_widgets.size());
    state.counters["KB_per_widget"] = per_widget_kb;
}
BENCHMARK(BM_LoadScreen10000)->Unit(benchmark::kMillisecond)->Iterations(3);

// 40,000 widgets: the canvas asks before building, and shows its progress while it builds.
void BM_LoadScreen40000(benchmark::State& state) {
    const Json record = screen_record(40000);
    HostedCanvas host;
    int asked = 0;
    host.canvas->confirm_large_load = [&asked](std::size_t) {
        ++asked;
        return true;
    };
    bool progress_shown = false;
    QTimer probe;
    QObject::connect(&probe, &QTimer::timeout, [&progress_shown] {
        for (QWidget* w : QApplication::topLevelWidgets())
            if (qobject_cast<QProgressDialog*>(w) && w->isVisible()) progress_shown = true;
    });
    probe.start(50);
    for (auto _ : state) load_and_settle(*host.canvas, record);
    state.counters["widgets"] = static_cast<double>(host.canvas->_widgets.size());
    state.counters["asked"] = asked;
    state.counters["progress_shown"] = progress_shown ? 1 : 0;
}
BENCHMARK(BM_LoadScreen40000)->Unit(benchmark::kMillisecond)->Iterations(1);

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
