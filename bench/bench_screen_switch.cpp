// A screen switch in the main window: to a screen of 200 widgets under a master layer of 50, the
// cached value of every tag pushed, with a main driver connected (target under 100 ms offscreen).
// The new tags join the driver's running poll loop once; later switches to the same tags hand it
// nothing. How often the poll list was handed over is printed with the figure.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>

#include <QApplication>

#include "core/json.h"
#include "hmi/canvas/canvas.h"
#include "comms/base_driver.h"
#include "hmi/main_window/main_window.h"
#include "qt_bench_main.h"

using namespace velquor;

namespace {

struct Figures {
    double switch_ms = 0;
    int poll_restarts = 0;
    ~Figures() {
        std::printf("\nSwitch to a screen of 200 widgets + 50 master widgets: %.2f ms (target < 100 ms)\n", switch_ms);
        std::printf("Poll list handed to the driver: %d time(s) (once for the first new tags, never again)\n",
                    poll_restarts);
    }
} figures;

// Counts polling starts; reads and writes go nowhere.
class CountingDriver : public BaseDriver {
public:
    std::string_view driver_class_name() const override { return "CountingDriver"; }
    ArrayLayout array_layout(const std::string&, std::string_view, std::int64_t) const override { return whole_array_layout(); }
    bool connect(const Json&) override { return true; }
    void disconnect() override {}
    std::optional<Json> read_tag(const std::string&) override { return std::nullopt; }
    void write_tag(const std::string&, const Json&) override {}
    void start_polling(const std::vector<std::string>&, int) override { ++starts; }
    void stop_polling() override {}
    Json read_tags(const std::vector<std::string>&) override { return Json::object(); }
    int starts = 0;
};

Json widgets(int n, int first_tag) {
    Json list = Json::array();
    const char* types[] = {"NumericDisplay", "PushButton", "Indicator", "StaticLabel", "ToggleSwitchWidget"};
    for (int i = 0; i < n; ++i)
        list.push_back(Json{{"type", types[i % 5]},
                            {"x", 40 + (i % 20) * 45},
                            {"y", 30 + (i / 20) * 40},
                            {"w", 40},
                            {"h", 30},
                            {"tag_name", "Line.Tag" + std::to_string(first_tag + i)}});
    return list;
}

void BM_SwitchToALargeScreen(benchmark::State& state) {
    MainWindow w;
    Json tags = Json::array();
    for (int i = 0; i < 250; ++i)
        tags.push_back(Json{{"name", "Line.Tag" + std::to_string(i)}, {"data_type", "INT"},
                            {"plc_address", "HR:" + std::to_string(40001 + i)}});
    w._project.tags = tags;
    w._project.masters = Json::array({Json{{"master_id", 1}, {"name", "Frame"}, {"canvas", Json{{"widgets", widgets(50, 200)}}}}});
    w._project.screens = Json::array({Json{{"screen_id", 1}, {"name", "Empty"}, {"canvas", Json::object()}},
                              Json{{"screen_id", 2}, {"name", "Large"}, {"canvas", Json{{"widgets", widgets(200, 0)}}},
                                   {"master_id", 1}}});
    w._refresh_shell_panels();
    for (int i = 0; i < 250; ++i) w._set_cached_tag_value("Line.Tag" + std::to_string(i), Json(i));
    auto driver = std::make_shared<CountingDriver>();
    w._conn.driver = driver;
    w.show();
    QApplication::processEvents();

    double total = 0;
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        w._switch_screen(1);
        QApplication::processEvents();
        total += std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
        state.PauseTiming();
        w._switch_screen(0);
        QApplication::processEvents();
        // The widgets of the screen left behind go here, not in the next timed switch.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        state.ResumeTiming();
    }
    figures.switch_ms = total / static_cast<double>(state.iterations());
    figures.poll_restarts = driver->starts;
    w._conn.driver.reset();
}
BENCHMARK(BM_SwitchToALargeScreen)->Unit(benchmark::kMillisecond)->Iterations(20);

}  // namespace

VELQUOR_QT_BENCHMARK_MAIN()
