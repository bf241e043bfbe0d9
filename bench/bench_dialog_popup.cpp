// Opening a popup dialog of 100 widgets (built, wired and shown, offscreen; target under 50 ms)
// and listing 1,000 panel models from the store on disk (target under 5 ms). Both run on the GUI
// thread in the studio; the figures are printed at the end.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <random>

#include <QApplication>

#include "core/json.h"
#include "hmi/canvas/dialog_popup.h"
#include "session/data/hmi_model_db.h"
#include "popup_fixture.h"
#include "qt_bench_main.h"

namespace fs = std::filesystem;
using namespace velquor;

namespace {

// Holds the two averages until the program exits: the destructor of this static object prints them
// after main has returned, below the library's own table. A benchmark left out by a filter leaves
// its figure at 0.
struct Figures {
    double open_ms = 0;
    double list_ms = 0;
    ~Figures() {
        std::printf("\nOpen a popup of 100 widgets: %.2f ms (target < 50 ms)\n", open_ms);
        std::printf("list_models over 1,000 rows: %.3f ms (target < 5 ms)\n", list_ms);
    }
} figures;

Json popup_record() {
    return Json{{"dialog_id", 1}, {"name", "Overview"}, {"width", 760}, {"height", 500},
                {"canvas", {{"widgets", bench::popup_widgets_100()}}}};
}

// The popup is timed twice over: by the library, with the teardown paused out, and by a steady
// clock whose sum gives the average for the closing printout. The library may call this function
// several times while it settles the iteration count, and the last call's average is the one that
// stays.
void BM_OpenPopup100Widgets(benchmark::State& state) {
    const Json record = popup_record();
    double total = 0;
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        auto* popup = new DialogPopup(record);
        popup->show();
        // Showing only queues the layout and paint work, so the events are run before the clock is
        // read.
        QApplication::processEvents();
        total += std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
        state.PauseTiming();
        popup->close();
        delete popup;
        QApplication::processEvents();
        state.ResumeTiming();
    }
    figures.open_ms = total / static_cast<double>(state.iterations());
}
BENCHMARK(BM_OpenPopup100Widgets)->Unit(benchmark::kMillisecond);

fs::path store_dir() {
    static const fs::path dir = [] {
        std::random_device rd;
        auto d = fs::temp_directory_path() / ("velquor-bench-models-" + std::to_string(rd()));
        fs::create_directories(d);
        return d;
    }();
    return dir;
}

void BM_ListModels1000(benchmark::State& state) {
    hmi_model_db::set_path(store_dir() / "hmi_model_authority" / "hmi_models.db");
    // Starts from the rows already there, so an empty store gets Panel 0 to Panel 999 and a full
    // one gets nothing.
    for (auto i = hmi_model_db::list_models().size(); i < 1000; ++i)
        hmi_model_db::add_model("Panel " + std::to_string(i), std::to_string(i % 20) + " Inches", 800, 480);
    double total = 0;
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        auto rows = hmi_model_db::list_models();
        total += std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
        benchmark::DoNotOptimize(rows.data());
        if (rows.size() != 1000) state.SkipWithError("the store does not hold 1,000 models");
    }
    figures.list_ms = total / static_cast<double>(state.iterations());
    // The store is reset before its directory is removed, so a repeated call of this function
    // fills it again from the start.
    hmi_model_db::reset();
    std::error_code ec;
    fs::remove_all(store_dir(), ec);
}
BENCHMARK(BM_ListModels1000)->Unit(benchmark::kMillisecond);

}  // namespace

VELQUOR_QT_BENCHMARK_MAIN()
