// Tag routing costs on a screen of 300 widgets over 100 tags: one value through the read path on
// the GUI thread, one operator write (to a driver that takes it at once, and to a PLC that never
// answers), and 10,000 and 100,000 values a second emitted on a driver thread and delivered
// through the queued signal, with the share of the GUI thread's time they take; at 100,000 a
// second also the growth of the resident memory after the first second (target: flat, with the
// GUI thread under 50 %).
#include <benchmark/benchmark.h>

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <ctime>
#include <fstream>
#include <thread>

#include <QApplication>
#include <QPoint>

#include "core/json.h"
#include "hmi/canvas/canvas.h"
#include "comms/base_driver.h"
#include "comms/drivers/modbus_driver.h"
#include "hmi/main_window/main_window.h"
#include "hmi/widgets/base.h"
#include "peers/silent_tcp_peer.h"
#include "qt_bench_main.h"

namespace {

using velquor::Json;
using velquor::MainWindow;

constexpr int kWidgets = 300;
constexpr int kTags = 100;

// A widget that keeps the last value shown, like a numeric display without the painting.
class ValueWidget : public velquor::HMIWidget {
public:
    Json shown;
    void set_value(const Json& value) override { shown = value; }
};

// A main driver that takes writes and nothing else.
class NullDriver : public velquor::BaseDriver {
public:
    std::string_view driver_class_name() const override { return "NullDriver"; }
    ArrayLayout array_layout(const std::string&, std::string_view, std::int64_t) const override { return whole_array_layout(); }
    bool connect(const Json&) override { return true; }
    void disconnect() override {}
    std::optional<Json> read_tag(const std::string&) override { return Json(0); }
    void write_tag(const std::string&, const Json&) override {}
    void start_polling(const std::vector<std::string>&, int) override {}
    void stop_polling() override {}
};

std::string tag_name(int i) { return "Line1.Tag" + std::to_string(i % kTags); }

// A window whose screen holds 300 widgets over 100 tags, every tag subscribed and relevant.
std::unique_ptr<MainWindow> screen_window() {
    auto w = std::make_unique<MainWindow>();
    Json tags = Json::array();
    for (int i = 0; i < kTags; ++i)
        tags.push_back(Json{{"name", tag_name(i)}, {"data_type", "REAL"}, {"plc_address", "HR:" + std::to_string(i)}});
    w->_project.tags = tags;
    for (int i = 0; i < kWidgets; ++i) {
        auto* widget = new ValueWidget;
        widget->tag_name = tag_name(i);
        widget->resize(34, 26);
        w->_canvas->add_widget(widget, QPoint(40 + (i % 20) * 36, 26 + (i / 20) * 28));
    }
    w->_conn.driver = std::make_shared<NullDriver>();
    const auto all = w->_canvas->all_tags();
    w->_tag_io.router->subscribe_tags(std::vector<std::string>(all.begin(), all.end()));
    return w;
}

double thread_cpu_seconds() {
    timespec ts{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) * 1e-9;
}

void BM_ReadPathOneValue(benchmark::State& state) {
    auto w = screen_window();
    std::vector<QString> qnames;
    for (int i = 0; i < kTags; ++i) qnames.push_back(QString::fromStdString(tag_name(i)));
    int i = 0;
    for (auto _ : state) {
        w->_on_tag_received(qnames[static_cast<std::size_t>(i % kTags)], Json(static_cast<double>(i)));
        ++i;
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_ReadPathOneValue);

void BM_OperatorWrite(benchmark::State& state) {
    auto w = screen_window();
    int i = 0;
    const QString name = QString::fromStdString(tag_name(7));
    for (auto _ : state) {
        w->_on_widget_write(name, Json(std::to_string(i)));
        ++i;
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_OperatorWrite);

// An operator write to a Modbus PLC that takes the connection and never answers: the GUI
// thread's share of it (the write itself waits out its 2 s time-out on the PLC's writer thread).
void BM_OperatorWriteToASilentPlc(benchmark::State& state) {
    velquor::test::SilentTcpPeer silent;
    auto w = screen_window();
    auto plc = std::make_shared<velquor::ModbusDriver>();
    if (!plc->connect(Json{{"host", "127.0.0.1"}, {"port", silent.port()}})) {
        state.SkipWithError("no connection to the silent peer");
        return;
    }
    w->_conn.driver = plc;
    const QString name = QString::fromStdString(tag_name(7));
    double longest_s = 0.0;
    int i = 0;
    for (auto _ : state) {
        const auto t0 = std::chrono::steady_clock::now();
        w->_on_widget_write(name, Json(std::to_string(i)));
        longest_s = std::max(longest_s, std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count());
        ++i;
    }
    state.counters["longest_ms"] = longest_s * 1000.0;
    state.SetItemsProcessed(state.iterations());
    plc->interrupt_io();
}
BENCHMARK(BM_OperatorWriteToASilentPlc);

// 10,000 values in one second from a driver thread, paced in bursts of 100 every 10 ms; the GUI
// thread handles them as they arrive. gui_share is the GUI thread's CPU time over the wall time.
void BM_TenThousandPerSecondQueued(benchmark::State& state) {
    auto w = screen_window();
    constexpr int kValues = 10000;
    for (auto _ : state) {
        std::atomic<bool> done{false};
        const double cpu0 = thread_cpu_seconds();
        const auto t0 = std::chrono::steady_clock::now();
        std::thread driver([&] {
            const auto start = std::chrono::steady_clock::now();
            for (int burst = 0; burst < kValues / 100; ++burst) {
                for (int k = 0; k < 100; ++k) {
                    const int n = burst * 100 + k;
                    emit w->_tag_value_received(QString::fromStdString(tag_name(n)), Json(static_cast<double>(n)));
                }
                std::this_thread::sleep_until(start + std::chrono::milliseconds(10 * (burst + 1)));
            }
            done = true;
        });
        while (!done.load()) {
            QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
            std::this_thread::sleep_for(std::chrono::microseconds(500));
        }
        driver.join();
        QCoreApplication::processEvents();
        const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
        state.counters["gui_share"] = (thread_cpu_seconds() - cpu0) / wall;
        state.counters["wall_s"] = wall;
    }
    state.SetItemsProcessed(state.iterations() * kValues);
}
BENCHMARK(BM_TenThousandPerSecondQueued)->Iterations(3)->Unit(benchmark::kMillisecond)->UseRealTime();

double resident_mib() {
    std::ifstream statm("/proc/self/statm");
    double pages = 0, resident = 0;
    statm >> pages >> resident;
    return resident * static_cast<double>(::sysconf(_SC_PAGESIZE)) / (1024.0 * 1024.0);
}

// 100,000 values a second for 5 s from a driver thread, in bursts of 1,000 every 10 ms, over the
// screen's 100 tags. rss_growth_mib is the resident memory's rise after the first second;
// most_waiting the longest backlog seen.
void BM_HundredThousandPerSecondQueued(benchmark::State& state) {
    auto w = screen_window();
    constexpr int kSeconds = 5;
    std::vector<QString> qnames;
    for (int i = 0; i < kTags; ++i) qnames.push_back(QString::fromStdString(tag_name(i)));
    for (auto _ : state) {
        std::atomic<bool> done{false};
        const double cpu0 = thread_cpu_seconds();
        const auto t0 = std::chrono::steady_clock::now();
        std::thread driver([&] {
            for (int burst = 0; burst < kSeconds * 100; ++burst) {
                for (int k = 0; k < 1000; ++k) {
                    const int n = burst * 1000 + k;
                    emit w->_tag_value_received(qnames[static_cast<std::size_t>(n % kTags)], Json(static_cast<double>(n)));
                }
                std::this_thread::sleep_until(t0 + std::chrono::milliseconds(10 * (burst + 1)));
            }
            done = true;
        });
        double baseline = 0, peak = 0;
        std::size_t most_waiting = 0;
        while (!done.load()) {
            QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
            most_waiting = std::max(most_waiting, w->_tag_io.value_inbox->waiting());
            if (std::chrono::steady_clock::now() - t0 >= std::chrono::seconds(1)) {
                const double rss = resident_mib();
                if (baseline == 0) baseline = rss;
                peak = std::max(peak, rss);
            }
            if (w->_tag_io.value_inbox->waiting() == 0) std::this_thread::sleep_for(std::chrono::microseconds(500));
        }
        driver.join();
        const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
        const double gui = thread_cpu_seconds() - cpu0;
        while (w->_tag_io.value_inbox->waiting() > 0) QCoreApplication::processEvents();
        state.counters["gui_share"] = gui / wall;
        state.counters["rss_growth_mib"] = peak - baseline;
        state.counters["most_waiting"] = static_cast<double>(most_waiting);
        state.counters["wall_s"] = wall;
    }
    state.SetItemsProcessed(state.iterations() * kSeconds * 100000);
}
BENCHMARK(BM_HundredThousandPerSecondQueued)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

VELQUOR_QT_BENCHMARK_MAIN()
