// The twin sections of the properties panel in the main window: the twin charts section built on a
// project of 200 screens of 50 widgets, 100 of them twins, its picker filled from the window's
// walk of the whole project (target under 20 ms); and the leak-test twin section alone (target
// under 16 ms). Each build includes the destruction of the controls it made.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <string>

#include <QApplication>
#include <QComboBox>
#include <QFormLayout>
#include <QWidget>

#include "core/json.h"
#include "hmi/canvas/canvas.h"
#include "hmi/main_window/main_window.h"
#include "hmi/properties/properties_panel.h"
#include "hmi/twins/leak_test_twin.h"
#include "hmi/twins/twin_charts.h"
#include "qt_bench_main.h"

using namespace velquor;

namespace {

constexpr int kScreens = 200;
constexpr int kWidgetsPerScreen = 50;
constexpr int kTwins = 100;

struct Figures {
    double charts_ms = 0;
    double leak_ms = 0;
    int listed = 0;
    ~Figures() {
        std::printf("\nTwin charts section, %d screens x %d widgets, %d twins listed: %.2f ms (target < 20 ms)\n",
                    kScreens, kWidgetsPerScreen, listed, charts_ms);
        std::printf("Leak-test twin section alone: %.2f ms (target < 16 ms)\n", leak_ms);
    }
} figures;

// Screen s: labels, displays and buttons, and on every other screen one twin, the kinds taking
// turns.
Json screen(int s) {
    Json widgets = Json::array();
    for (int i = 0; i < kWidgetsPerScreen; ++i) {
        const bool twin = s % (kScreens / kTwins) == 0 && i == 0;
        const char* type = twin ? (s % 4 == 0 ? "DigitalTwinWidget" : "LeakTestTwinWidget")
                                : (i % 3 == 0 ? "StaticLabel" : i % 3 == 1 ? "NumericDisplay" : "PushButton");
        Json w{{"type", type}, {"x", 20 + (i % 10) * 90}, {"y", 20 + (i / 10) * 90}, {"w", 80}, {"h", 60},
               {"label", std::string(type) + " " + std::to_string(s) + "." + std::to_string(i)}};
        if (twin) w["widget_id"] = "twin" + std::to_string(s) + "x" + std::to_string(i);
        widgets.push_back(std::move(w));
    }
    return Json{{"screen_id", s + 1}, {"name", "Screen " + std::to_string(s + 1)}, {"canvas", Json{{"widgets", widgets}}}};
}

// The mean time of one call of `build` that fills a fresh form, the form's deletion included.
template <class F> double time_builds(benchmark::State& state, F build) {
    std::int64_t runs = 0;
    double total = 0;
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        auto* host = new QWidget;
        auto* form = new QFormLayout(host);
        build(form);
        delete host;
        total += std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
        ++runs;
    }
    return total / static_cast<double>(std::max<std::int64_t>(runs, 1));
}

void BM_TwinChartsSectionOnALargeProject(benchmark::State& state) {
    MainWindow w;
    w._project.screens = Json::array();
    for (int s = 0; s < kScreens; ++s) w._project.screens.push_back(screen(s));
    w._current_screen = 0;
    w._canvas_screen_id = w._project.screens[0]["screen_id"];
    w._load_screen();
    auto* charts = new TwinChartsWidget;
    charts->resize(300, 200);
    w._canvas->add_widget(charts, QPoint(400, 400));
    charts->source_widget_id = "twin198x0";  // the last twin of the walk
    PropertiesPanel* panel = w._properties_panel();
    figures.listed = static_cast<int>(panel->_twin_source().size());
    figures.charts_ms = time_builds(state, [&](QFormLayout* form) { panel->_build_twin_charts_sections(form, charts); });
}
BENCHMARK(BM_TwinChartsSectionOnALargeProject)->Unit(benchmark::kMillisecond);

void BM_LeakTestTwinSection(benchmark::State& state) {
    MainWindow w;
    w._project.security["groups"] = Json::array({"Operators", "Maintenance", "Engineering", "Quality"});
    auto* leak = new LeakTestTwinWidget;
    leak->reset_baseline_groups = {"Maintenance"};
    w._canvas->add_widget(leak, QPoint(100, 100));
    PropertiesPanel* panel = w._properties_panel();
    figures.leak_ms = time_builds(state, [&](QFormLayout* form) { panel->_build_leak_test_twin_sections(form, leak); });
}
BENCHMARK(BM_LeakTestTwinSection)->Unit(benchmark::kMillisecond);

}  // namespace

VELQUOR_QT_BENCHMARK_MAIN();
