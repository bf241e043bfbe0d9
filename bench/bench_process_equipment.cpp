// Process equipment paint costs: one paint of each animating widget at its default size, and an
// offscreen screen of 100 flowing pipes, 50 running conveyors, 50 running motors, 20 pulsing
// valves and 20 gliding tanks driven through 10 s of their timers' ticks, each tick repainting
// the widgets it moved. The screen run reports the mean paint per widget (target: under 0.2 ms)
// and the CPU share of one core the 10 s took (target: under 25 %).
#include <benchmark/benchmark.h>

#include <chrono>
#include <ctime>
#include <functional>
#include <memory>
#include <vector>

#include <QImage>
#include <QPainter>
#include <QTimer>
#include <QWidget>

#include "hmi/widgets/conveyor_widget.h"
#include "hmi/widgets/motor_widget.h"
#include "hmi/widgets/pipe_widget.h"
#include "hmi/widgets/piston_widget.h"
#include "hmi/widgets/scale_widget.h"
#include "hmi/widgets/tank_widget.h"
#include "hmi/widgets/valve_widget.h"
#include "qt_bench_main.h"

namespace {

using velquor::Json;

void paint_loop(benchmark::State& state, QWidget& w) {
    QImage target(w.size(), QImage::Format_ARGB32_Premultiplied);
    w.render(&target);
    for (auto _ : state) {
        target.fill(Qt::transparent);
        w.render(&target);
        benchmark::DoNotOptimize(target.constBits());
    }
}

template <class W> void equipment_paint(benchmark::State& state, const Json& value) {
    W w;
    w.set_edit_mode(false);
    w.set_value(value);
    paint_loop(state, w);
}

void BM_TankPaint(benchmark::State& s) { equipment_paint<velquor::TankWidget>(s, Json(42.5)); }
void BM_ValveMovingPaint(benchmark::State& s) { equipment_paint<velquor::ValveWidget>(s, Json(0.5)); }
void BM_MotorRunningPaint(benchmark::State& s) { equipment_paint<velquor::MotorWidget>(s, Json(1)); }
void BM_PipeFlowingPaint(benchmark::State& s) { equipment_paint<velquor::PipeWidget>(s, Json(true)); }
void BM_ConveyorRunningPaint(benchmark::State& s) { equipment_paint<velquor::ConveyorWidget>(s, Json(true)); }
void BM_PistonPaint(benchmark::State& s) { equipment_paint<velquor::PistonWidget>(s, Json(true)); }
void BM_ScaleOverloadedPaint(benchmark::State& s) { equipment_paint<velquor::ScaleWidget>(s, Json(120)); }
BENCHMARK(BM_TankPaint)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_ValveMovingPaint)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_MotorRunningPaint)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_PipeFlowingPaint)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_ConveyorRunningPaint)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_PistonPaint)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_ScaleOverloadedPaint)->Unit(benchmark::kMicrosecond);

double cpu_seconds() {
    timespec ts{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
    return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) * 1e-9;
}

// One kind of animating widget on the screen: its widgets and the tick that moves one of them.
struct Group {
    int interval_ms;
    std::vector<QWidget*> widgets;
    std::function<void(QWidget*)> tick;
};

void BM_EquipmentScreenTenSeconds(benchmark::State& state) {
    QWidget screen;
    screen.resize(1920, 1080);
    std::vector<Group> groups;
    int slot = 0;
    const auto place = [&](QWidget* w) {
        w->setParent(&screen);
        w->move((slot % 12) * 160, (slot / 12) * 45);
        ++slot;
        w->show();
    };
    const auto add = [&](int n, int interval, auto make, auto tick) {
        Group g{interval, {}, {}};
        for (int i = 0; i < n; ++i) {
            QWidget* w = make();
            place(w);
            g.widgets.push_back(w);
        }
        g.tick = tick;
        groups.push_back(std::move(g));
    };
    const auto running = [](auto* w, const Json& v) {
        w->set_edit_mode(false);
        w->set_value(v);
        return w;
    };
    add(100, 60, [&] { return running(new velquor::PipeWidget, Json(true)); },
        [](QWidget* w) { static_cast<velquor::PipeWidget*>(w)->_on_tick(); });
    add(50, 60, [&] { return running(new velquor::ConveyorWidget, Json(true)); },
        [](QWidget* w) { static_cast<velquor::ConveyorWidget*>(w)->_on_tick(); });
    add(50, 40, [&] { return running(new velquor::MotorWidget, Json(1)); },
        [](QWidget* w) { static_cast<velquor::MotorWidget*>(w)->_on_tick(); });
    add(20, 40, [&] { return running(new velquor::ValveWidget, Json(0.5)); },
        [](QWidget* w) { static_cast<velquor::ValveWidget*>(w)->_on_tick(); });
    // Tanks glide all the time: each new target comes as the last glide settles.
    add(20, 40, [&] { return running(new velquor::TankWidget, Json(100)); },
        [](QWidget* w) {
            auto* t = static_cast<velquor::TankWidget*>(w);
            t->_on_fill_tick();
            if (!t->_fill_timer->isActive()) t->set_value(Json(t->_value > 50 ? 0 : 100));
        });

    QImage target(QSize(160, 160), QImage::Format_ARGB32_Premultiplied);
    double paint_s = 0.0;
    double cpu_s = 0.0;
    long long paints = 0;
    for (auto _ : state) {
        const double cpu0 = cpu_seconds();
        for (int ms = 10; ms <= 10000; ms += 10) {
            for (Group& g : groups) {
                if (ms % g.interval_ms != 0) continue;
                for (QWidget* w : g.widgets) {
                    g.tick(w);
                    // The repaint the tick asked for, as the screen's backing store would make it.
                    const auto t0 = std::chrono::steady_clock::now();
                    target.fill(Qt::transparent);
                    w->render(&target);
                    paint_s += std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
                    ++paints;
                }
            }
        }
        cpu_s += cpu_seconds() - cpu0;
        benchmark::DoNotOptimize(target.constBits());
    }
    const double runs = static_cast<double>(state.iterations());
    state.counters["paint_ms_per_widget"] = paints ? paint_s / static_cast<double>(paints) * 1e3 : 0.0;
    state.counters["cpu_share_of_10s"] = cpu_s / runs / 10.0;
    state.counters["paints_per_10s"] = static_cast<double>(paints) / runs;
}
BENCHMARK(BM_EquipmentScreenTenSeconds)->Unit(benchmark::kMillisecond)->Iterations(1);

}  // namespace

VELQUOR_QT_BENCHMARK_MAIN();
