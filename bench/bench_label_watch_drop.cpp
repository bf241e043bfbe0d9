// Dropping a print watch whose worker waits on a peer that accepts the connection and never
// answers: an MC PLC, an S7 endpoint, and a printer that stops reading. The studio drops its
// watch on the GUI thread (New, Close, opening a project), so the drop must not wait out the
// driver's or printer's time-out (3 to 5 s). Target: under 100 ms per drop.
#include <benchmark/benchmark.h>

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <thread>

#include "label_engine/plc/hmi.h"
#include "label_engine/plc_watch.h"

#include "peers/mc_simulator.h"
#include "peers/printer_peer.h"

namespace {

using velquor::Json;
using velquor::label::Watch;

Json label(std::size_t text_size) {
    return Json{{"width_mm", 50},
                {"height_mm", 30},
                {"elements", {{{"type", "text"}, {"x_mm", 2}, {"y_mm", 2}, {"text", std::string(text_size, 'x')}}}}};
}

const Json NO_PRINTER{{"mode", "network"}, {"host", "127.0.0.1"}};

// One drop per iteration; only the drop is timed (manual time), once the worker is inside its blocking call.
template <typename Blocked>
void drop(benchmark::State& state, const std::function<std::unique_ptr<Watch>()>& make, Blocked blocked) {
    for (auto _ : state) {
        auto watch = make();
        watch->start();
        for (int i = 0; i < 500 && !blocked(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(5));
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        const auto t0 = std::chrono::steady_clock::now();
        watch.reset();
        state.SetIterationTime(std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count());
    }
}

void BM_DropWatchOverSilentMc(benchmark::State& state) {
    velquor::test::McSimulator plc;
    plc.set_silent(true);
    const Json cfg{{"plc_type", "mitsubishi"}, {"host", "127.0.0.1"}, {"port", plc.port()}};
    drop(
        state,
        [&] {
            plc.clear_requests();
            return std::make_unique<Watch>("w", cfg, Json{{"address", "M0"}}, Json::array(), "zebra", label(10),
                                           NO_PRINTER, 100);
        },
        [&] { return !plc.requests().empty(); });
}

void BM_DropWatchOverSilentS7(benchmark::State& state) {
    velquor::test::PrinterPeer silent(true);
    const Json cfg{{"plc_type", "siemens"}, {"host", "127.0.0.1:" + std::to_string(silent.port())}};
    int seen = 0;
    drop(
        state,
        [&] {
            seen = silent.connections();
            return std::make_unique<Watch>("w", cfg, Json{{"address", "DB1,X0.0"}}, Json::array(), "zebra", label(10),
                                           NO_PRINTER, 100);
        },
        [&] { return silent.connections() > seen; });
}

void BM_DropWatchOverStalledPrinter(benchmark::State& state) {
    velquor::label::hmi::set_provider([](const std::string&) { return Json(true); }, [](const std::string&, const Json&) {});
    velquor::test::PrinterPeer stalled(true);
    const Json printer{{"mode", "network"}, {"host", "127.0.0.1"}, {"port", stalled.port()}};
    const Json big = label(8 << 20);
    int seen = 0;
    drop(
        state,
        [&] {
            seen = stalled.connections();
            return std::make_unique<Watch>("w", Json{{"plc_type", "hmi"}, {"host", "hmi"}}, Json{{"address", "T"}},
                                           Json::array(), "zebra", big, printer, 100);
        },
        [&] { return stalled.connections() > seen; });
    velquor::label::hmi::set_provider({}, {});
}

}  // namespace

BENCHMARK(BM_DropWatchOverSilentMc)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(10);
BENCHMARK(BM_DropWatchOverSilentS7)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(10);
BENCHMARK(BM_DropWatchOverStalledPrinter)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(5);

BENCHMARK_MAIN();
