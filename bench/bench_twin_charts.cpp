// The twin charts widget: one refresh of a pump twin with 100,000 cycles since its last reset
// (the baseline query reads them all, the trends the newest 500), target under 25 ms; and one
// paint of four history panels of 500 points each, target under 5 ms.
#include <benchmark/benchmark.h>

#include <QImage>
#include <QWidget>

#include <cstdio>
#include <random>
#include <string>

#include "core/sqlite_db.h"
#include "logic/stores/pump_health_db.h"
#include "hmi/twins/twin_chart_panels.h"
#include "hmi/twins/twin_charts.h"
#include "hmi/twins/twin_host.h"
#include "qt_bench_main.h"
#include "support/temp_dir.h"

using namespace velquor;

namespace {

// Times the charts widget against a real database file and the history panels against an image in
// memory. history_file fills the database once, BenchHost gives the widget its path and the map of
// twins, and BM_ChartsRefresh then calls refresh repeatedly. BM_FourPanelsPaint needs neither host
// nor database, as it feeds random values straight into the panels. The id "pump" ties the rows,
// the saved curve, the map entry and the widget's source together, so it has to be changed in all
// of them at once.
constexpr int kCycles = 100000;

// Supplies just the database path and the map of twins; the entry lookup answers null and a
// baseline reset is refused.
class BenchHost : public QWidget, public TwinHost {
public:
    std::string db;
    std::shared_ptr<ScanMap<Json>> twins = std::make_shared<ScanMap<Json>>();
    const Json* twin_entry(const std::string&) const override { return nullptr; }
    bool reset_twin_baseline(const std::string&, const std::string&) override { return false; }
    std::shared_ptr<const ScanMap<Json>> scan_digital_twins() override { return twins; }
    std::string twin_resolved_path(const std::string&) const override { return db; }
};

const test::TempDir& bench_dir() {
    // Made at the first call and kept until the program exits, so the database file outlives the
    // benchmark function that asked for it.
    static const test::TempDir dir;
    return dir;
}

std::string history_file() {
    // Runs once, however often the benchmark library calls the function again to settle its
    // iteration count.
    static const std::string path = [] {
        const std::string db = (bench_dir() / "charts.db").string();
        pump_health_db::open_database(db);
        SqliteDatabase raw(db);
        // A fixed seed gives the same generator sequence at each start, so runs can be compared.
        std::mt19937 gen(3);
        std::normal_distribution<double> tau(2.0, 0.1), current(12.0, 0.5), temp(45.0, 1.5), z(0.0, 1.0);
        // One transaction for the whole batch; without it SQLite would commit after each of the
        // 100,000 inserts.
        raw.transaction([&] {
            auto st = raw.prepare(
                "INSERT INTO pump_health_cycles (widget_id, logged_at, tau, current_mean, temp_end, z_tau, z_current, "
                "z_temp, fused_z, baseline_eligible) VALUES ('pump', '2025-01-01 00:00:00.000', ?, ?, ?, ?, ?, ?, ?, 1)");
            for (int i = 0; i < kCycles; ++i) {
                st.bind(1, tau(gen)).bind(2, current(gen)).bind(3, temp(gen)).bind(4, z(gen)).bind(5, z(gen));
                st.bind(6, z(gen)).bind(7, z(gen));
                st.run();
                // A stepped statement has to be reset before new values can be bound to it.
                st.reset();
            }
        });
        Json curve{{"mean", Json::array()}, {"std", Json::array()}};
        for (int i = 0; i < 30; ++i) {
            // A falling curve of 30 points: 1000, 500, 333.3 and so on down to 33.3, with a
            // constant spread of 5.
            curve["mean"].push_back(1000.0 / (1 + i));
            curve["std"].push_back(5.0);
        }
        pump_health_db::save_curve(db, "pump", "baseline_frozen", "pumpdown", curve);
        return db;
    }();
    return path;
}

void BM_ChartsRefresh(benchmark::State& state) {
    BenchHost host;
    host.db = history_file();
    host.twins->put("pump", Json{{"type", "DigitalTwinWidget"}, {"label", "Pump"}, {"pressure_tag", "P"},
                                 {"evac_tag", "E"}});
    auto* charts = new TwinChartsWidget(&host);
    charts->source_widget_id = "pump";
    charts->refresh();  // builds the panels once
    for (auto _ : state) charts->refresh();
    // Guards the figure: a refresh that loaded too few points would look fast, so anything but 500
    // is reported as an error.
    if (charts->_trend_charts.at("tau")->series.at(0).values.size() != 500) state.SkipWithError("not 500 points");
}

void BM_FourPanelsPaint(benchmark::State& state) {
    std::mt19937 gen(4);
    std::normal_distribution<double> v(0.0, 1.0);
    std::vector<std::unique_ptr<HistoryPanel>> panels;
    for (int k = 0; k < 4; ++k) {
        auto panel = std::make_unique<HistoryPanel>("panel");
        panel->resize(400, 160);
        // Three panels draw dots and the fourth a line, so both styles count in the paint time.
        HistorySeries s{"series", {}, "#264653", 1.0, k == 3 ? "line" : "dots"};
        for (int i = 0; i < 500; ++i) s.values.push_back(v(gen));
        panel->set_series({s});
        panels.push_back(std::move(panel));
    }
    QImage image(400, 160, QImage::Format_ARGB32_Premultiplied);
    for (auto _ : state)
        for (auto& p : panels) p->render(&image);
}

void print_figures() {
    // Prints the targets only; the measured times stand in the benchmark table.
    std::printf("targets: one refresh over %d cycles < 25 ms; four panels of 500 points < 5 ms\n", kCycles);
}

}  // namespace

BENCHMARK(BM_ChartsRefresh)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FourPanelsPaint)->Unit(benchmark::kMillisecond);

int main(int argc, char** argv) { return velquor::bench::run_qt_benchmarks(argc, argv, print_figures); }
