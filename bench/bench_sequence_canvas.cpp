// The sequence canvas at size: a card drag with 200 steps and 600 connectors (handle sync per move
// step, connector painting) and the live view's per-scan update of 200 tagged cards.
#include <cstdio>
#include <string>

#include <QApplication>
#include <QImage>
#include <QMouseEvent>
#include <QTimer>

#include "bench_timing.h"
#include "core/json.h"
#include "hmi/sequence/sequence_canvas.h"
#include "qt_bench_main.h"

namespace velquor::bench {
namespace {

constexpr int kSteps = 200;

// 200 steps in a grid of 20 columns, each with T1 to the next step, T2 two further on and a
// timeout back to the previous one: 600 connectors.
Json big_sequence() {
    Json steps = Json::array();
    for (int i = 0; i < kSteps; ++i) {
        const int n = 10 * (i + 1);
        const auto target = [](int k) { return 10 * (((k % kSteps) + kSteps) % kSteps + 1); };
        steps.push_back(Json{{"step_number", n},
                             {"name", "Step" + std::to_string(n)},
                             {"time_secs", 1},
                             {"timeout_secs", 5},
                             {"time_tag", "T" + std::to_string(n)},
                             {"timeout_tag", "TO" + std::to_string(n)},
                             {"timeout_next_step", target(i - 1)},
                             {"transitions", Json::array({Json{{"target_step", target(i + 1)}},
                                                          Json{{"target_step", target(i + 2)}}})},
                             {"canvas_x", 40 + (i % 20) * 210},
                             {"canvas_y", 40 + (i / 20) * 140}});
    }
    return Json{{"name", "Big"}, {"steps", steps}};
}

struct Figures {
    double sync_ms = 0;
    double paint_ms = 0;
    double paint_all_ms = 0;
    double live_ms = 0;
} figures;

void move_card(StepCardWidget* card, int to_x) {
    QMouseEvent ev(QEvent::MouseMove, QPointF(to_x, 10), QPointF(card->mapToGlobal(QPoint(to_x, 10))), Qt::NoButton,
                   Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(card, &ev);
}

void BM_CardDragStep(benchmark::State& state) {
    SequenceCanvas canvas(big_sequence());
    canvas._blink_timer->stop();
    StepCardWidget* card = canvas.card(1000);
    QMouseEvent press(QEvent::MouseButtonPress, QPointF(10, 10), QPointF(card->mapToGlobal(QPoint(10, 10))),
                      Qt::LeftButton, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(card, &press);
    int dx = 1;
    for (auto _ : state) {
        // Each move step is one pixel right or back, so the card stays in place over the run.
        move_card(card, 10 + dx);
        dx = -dx;
    }
    figures.sync_ms = best_of(200, [&] {
                          move_card(card, 10 + dx);
                          dx = -dx;
                      }) *
                      1e3;
    std::printf("%zu handles\n", canvas._waypoints.size());
}
BENCHMARK(BM_CardDragStep)->Unit(benchmark::kMicrosecond);

// The canvas's own painting (the connectors; the cards and handles are Qt's) of the part a
// 1280 x 800 scroll area shows, and of the whole 4,400 x 1,700 canvas.
void BM_PaintConnectors(benchmark::State& state) {
    SequenceCanvas canvas(big_sequence());
    canvas._blink_timer->stop();
    const QRegion visible(canvas.width() / 3, 200, 1280, 800);
    QImage img(1280, 800, QImage::Format_ARGB32_Premultiplied);
    const auto paint = [&] { canvas.render(&img, QPoint(), visible, QWidget::RenderFlags()); };
    for (auto _ : state) paint();
    figures.paint_ms = best_of(20, paint) * 1e3;
    QImage all(canvas.size(), QImage::Format_ARGB32_Premultiplied);
    figures.paint_all_ms = best_of(5, [&] { canvas.render(&all, QPoint(), QRegion(), QWidget::RenderFlags()); }) * 1e3;
}
BENCHMARK(BM_PaintConnectors)->Unit(benchmark::kMillisecond);

void BM_LiveUpdateUnchanged(benchmark::State& state) {
    SequenceCanvas canvas(big_sequence(), nullptr, true);
    canvas._blink_timer->stop();
    const SequenceCanvas::LiveValueHook hook = [](const std::string& tag) { return Json(tag[1] == 'O' ? 5.0 : 2.5); };
    const auto tick = [&] {
        canvas.update_live_time_badges(hook);
        canvas.set_live_state(500, false);
    };
    tick();
    for (auto _ : state) tick();
    figures.live_ms = best_of(200, tick) * 1e3;
}
BENCHMARK(BM_LiveUpdateUnchanged)->Unit(benchmark::kMicrosecond);

void print_figures() {
    std::printf("card drag move step with handle sync: %.3f ms (target < 1 ms)\n", figures.sync_ms);
    std::printf("connector paint, 600 connectors, a 1280 x 800 view: %.3f ms (target < 5 ms)\n", figures.paint_ms);
    std::printf("connector paint, 600 connectors, the whole canvas: %.3f ms\n", figures.paint_all_ms);
    std::printf("live update of 200 tagged cards, unchanged: %.3f ms (target < 1 ms)\n", figures.live_ms);
}

}  // namespace
}  // namespace velquor::bench

int main(int argc, char** argv) { return velquor::bench::run_qt_benchmarks(argc, argv, velquor::bench::print_figures); }
