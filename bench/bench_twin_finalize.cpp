// The twins' two Run-mode costs: one pump-health finalisation on a database on disk (the 30-bin
// resample and curve band, the SQLite statements and the seven output writes), and one tick of
// the twin timer with ten twins idle. The summary prints the figures beside their targets.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include "logic/stores/pump_health_db.h"
#include "session/data/fake_services_host.h"
#include "session/data/twin_services.h"
#include "support/temp_dir.h"

using namespace velquor;

namespace {

// Drives RuntimeTwinServices directly through test hosts and records the median time of two calls,
// finalize_twin_cycle and on_twin_tick. The first benchmark writes to a real database and first
// stores a dozen cycles as a baseline; the second sets up ten widgets whose evacuation tags are
// false, so the ticks find no cycle to follow. Both leave their medians in `figures`, which main
// prints once the benchmarks have run.
struct Figures {
    double finalize_ms = 0, idle_tick_us = 0;
} figures;

// Sorts its own copy and takes the upper middle value, index 100 of 200 samples; an empty list
// gives 0.
double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v.empty() ? 0 : v[v.size() / 2];
}

// Keeps the twin store in memory and drops status messages, so neither adds to the measured time.
class BenchTwinHost : public TwinServicesHost {
public:
    Json store = Json::object();
    SideFiles files;
    Json& twin_store() override { return store; }
    SideFiles side_files() const override { return files; }
    void status_message(const std::string&, int) override {}
};

// Sixty samples 0.1 apart, from 0 to 5.9, falling from 1000 towards a floor of 5. At one tau the
// value is 5 + 995/e, about 371.
TwinSamples pump_down(double tau) {
    TwinSamples out;
    for (int i = 0; i < 60; ++i) out.emplace_back(i * 0.1, 5.0 + 995.0 * std::exp(-(i * 0.1) / tau));
    return out;
}

void BM_FinalizeCycleOnDisk(benchmark::State& state) {
    test::TempDir dir;
    test::FakeHost host;
    BenchTwinHost twins;
    RuntimeWidgetServices walk(host);
    // Declared after the three objects it is given, so it is destroyed before them.
    RuntimeTwinServices s(host, twins, walk);
    const std::string db = (dir / "bench_digitaltwin.db").string();
    pump_health_db::open_database(db);
    Json cfg = {{"type", "DigitalTwinWidget"}};
    for (const char* key : {"tau_out_tag", "current_out_tag", "temp_out_tag", "z_tau_out_tag", "z_current_out_tag",
                            "z_temp_out_tag", "fused_z_out_tag"})
        cfg[key] = std::string("Out.") + key;
    // A learnt baseline, so every figure is scored and all seven tags are written.
    for (int i = 0; i < 12; ++i)
        s.finalize_twin_cycle("pump", cfg, db, pump_down(1.0 + 0.01 * (i % 5)), {10.0 + i % 3}, Json(40 + i % 4));
    std::vector<double> times;
    int i = 0;
    for (auto _ : state) {
        // Emptied for each pass, since the check below counts the writes of a single finalisation.
        host.writes.clear();
        // Tau runs from 1.000 to 1.012, inside the 1.00 to 1.04 of the learnt cycles, so the timed
        // cycles resemble the baseline. The samples are made before the clock starts.
        const TwinSamples samples = pump_down(1.0 + 0.002 * (i % 7));
        const auto start = std::chrono::steady_clock::now();
        s.finalize_twin_cycle("pump", cfg, db, samples, {10.0 + i % 3}, Json(40 + i % 4));
        times.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count());
        // One write per output tag in cfg; fewer would mean that part of the work was left out.
        if (host.writes.size() != 7) state.SkipWithError("not every figure was written");
        ++i;
    }
    figures.finalize_ms = median(times);
    pump_health_db::close_database(db);
}
BENCHMARK(BM_FinalizeCycleOnDisk)->Iterations(200)->Unit(benchmark::kMillisecond);

void BM_IdleTickTenTwins(benchmark::State& state) {
    test::FakeHost host;
    BenchTwinHost twins;
    RuntimeWidgetServices walk(host);
    RuntimeTwinServices s(host, twins, walk);
    Json widgets = Json::array();
    // Even numbers are pump twins and odd ones leak test twins, five of each; only the latter get
    // a hold tag.
    for (int i = 0; i < 10; ++i) {
        const std::string n = std::to_string(i);
        widgets.push_back({{"type", i % 2 ? "LeakTestTwinWidget" : "DigitalTwinWidget"}, {"widget_id", "twin" + n},
                           {"label", "Twin " + n}, {"pressure_tag", "P" + n}, {"evac_tag", "Evac" + n},
                           {"current_tag", "I" + n}, {"temp_tag", "T" + n}, {"hold_tag", i % 2 ? "Hold" + n : ""}});
        // Gives the pressure and evacuation tags a value; current, temperature and hold tags are
        // left without one.
        host.values["P" + n] = 1.0;
        host.values["Evac" + n] = false;
    }
    host.screens = Json::array({Json::object()});
    host.live = widgets;
    std::vector<double> times;
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        s.on_twin_tick();
        times.push_back(std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - start).count());
        // Moves the fake clock on by 0.1 outside the measured span, so successive ticks do not see
        // the same time.
        host.now += 0.1;
    }
    figures.idle_tick_us = median(times);
}
BENCHMARK(BM_IdleTickTenTwins)->Iterations(5000)->Unit(benchmark::kMicrosecond);

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    std::printf("pump-health finalisation on disk, median: %.3f ms (target under 5 ms)\n", figures.finalize_ms);
    std::printf("twin tick with 10 twins idle, median: %.2f us (target under 50 us)\n", figures.idle_tick_us);
    // Closes what is still open, also when a filter has skipped benchmarks.
    pump_health_db::close_database();
    return 0;
}
