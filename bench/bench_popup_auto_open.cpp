// Run-mode popups in the main window: the auto-open rule over 50 popup records for one delivered
// value (target under 20 µs: the tag pipeline carries 5,000 values per second), and opening a
// popup of 100 widgets through the window, wired, subscribed and shown (target under 50 ms
// offscreen). The figures are printed at the end.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>

#include <QAction>
#include <QApplication>

#include "core/json.h"
#include "hmi/canvas/dialog_popup.h"
#include "hmi/main_window/main_window.h"
#include "hmi/run_mode/scripted_prompter.h"
#include "popup_fixture.h"
#include "qt_bench_main.h"

using namespace velquor;

namespace {

struct Figures {
    double rule_us = 0;
    double open_ms = 0;
    ~Figures() {
        std::printf("\nAuto-open rule over 50 popups, one value: %.2f us (target < 20 us)\n", rule_us);
        std::printf("Open a popup of 100 widgets through the window: %.2f ms (target < 50 ms)\n", open_ms);
    }
} figures;

// 50 popups: popup 1 holds the large design, the other 49 watch "Mode", each for its own id.
Json popup_records() {
    Json dialogs = Json::array();
    dialogs.push_back(Json{{"dialog_id", 1}, {"name", "Overview"}, {"width", 760}, {"height", 500},
                           {"canvas", Json{{"widgets", bench::popup_widgets_100()}}}});
    for (int i = 2; i <= 50; ++i)
        dialogs.push_back(Json{{"dialog_id", i},
                               {"name", "Popup " + std::to_string(i)},
                               {"auto_open_tag", "Mode"},
                               {"auto_open_value", std::to_string(i)}});
    return dialogs;
}

struct RunningWindow {
    MainWindow w;
    RunningWindow() {
        w._mode.prompter = std::make_unique<test::ScriptedPrompter>();
        w._project.dialogs = popup_records();
        w._shell.act_edit->setChecked(true);
    }
    ~RunningWindow() { w._shell.act_edit->setChecked(false); }
};

void BM_AutoOpenRule50Popups(benchmark::State& state) {
    RunningWindow run;
    // Popup 10 open and matching: every rule on "Mode" is judged, and nothing opens or closes.
    run.w._popups.check_auto_open("Mode", 10);
    if (!run.w._popups.find(10)) state.SkipWithError("popup 10 did not open");
    const Json value(10);
    std::int64_t n = 0;
    const auto start = std::chrono::steady_clock::now();
    for (auto _ : state) {
        run.w._popups.check_auto_open("Mode", value);
        ++n;
    }
    const double total_us = std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - start).count();
    figures.rule_us = n ? total_us / static_cast<double>(n) : 0;
    if (run.w._popups.open_popups.size() != 1) state.SkipWithError("the rule opened or closed popups");
}
BENCHMARK(BM_AutoOpenRule50Popups)->Unit(benchmark::kMicrosecond);

void BM_OpenPopupThroughTheWindow(benchmark::State& state) {
    RunningWindow run;
    for (int i = 0; i < 100; ++i) run.w._tag_value_cache["Line1.Tag" + std::to_string(i)] = i;
    double total = 0;
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        run.w._open_dialog_by_id(1);
        QApplication::processEvents();
        total += std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
        state.PauseTiming();
        if (!run.w._popups.find(1)) state.SkipWithError("popup 1 did not open");
        run.w._popups.close_all();
        QApplication::processEvents();
        // The closed window is deleted later; let it go before the next round.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        state.ResumeTiming();
    }
    figures.open_ms = total / static_cast<double>(state.iterations());
}
BENCHMARK(BM_OpenPopupThroughTheWindow)->Unit(benchmark::kMillisecond);

}  // namespace

VELQUOR_QT_BENCHMARK_MAIN()
