// A 500-register Modbus poll cycle against pymodbus on 127.0.0.1: the driver's cycle, and the
// same requests made by a bare libmodbus loop in the same run. The driver reads HR:40001 to
// HR:40500; 500 registers are more than one request may carry, so the cycle is 500 single-register
// requests in both cases and the ratio shows what the driver adds per cycle (parsing, grouping,
// locking, delivery). Target: the driver at 0.9 of the bare loop's rate or better.
//
// Needs Debian's python3 with pymodbus (scripts/setup); the peer script is found from the
// program's folder upwards, or from $VELQUOR_SOURCE_DIR.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include <unistd.h>

#include <modbus/modbus.h>

#include "comms/drivers/modbus_driver.h"

#include "../tests/peers/modbus_peer.h"

namespace {

constexpr int REGISTERS = 500;

velquor::test::PymodbusTcpPeer& peer() {
    static velquor::test::PymodbusTcpPeer* p = new velquor::test::PymodbusTcpPeer();
    return *p;
}

// Seconds per cycle of each run, for the ratio printed at the end.
// Total time and cycles of each side over every call the library makes (its trial runs too).
struct Totals {
    double seconds = 0;
    std::int64_t cycles = 0;
    int runs = 0;
    void add(double s, std::int64_t n) {
        seconds += s;
        cycles += n;
        ++runs;
    }
    double per_cycle() const { return cycles ? seconds / static_cast<double>(cycles) : 0.0; }
};
Totals bare_totals, driver_totals;

void BM_BareLibmodbusCycle(benchmark::State& state) {
    modbus_t* ctx = modbus_new_tcp("127.0.0.1", peer().port());
    modbus_set_response_timeout(ctx, 2, 0);
    modbus_set_slave(ctx, 1);
    if (modbus_connect(ctx) != 0) {
        state.SkipWithError("libmodbus could not connect to the pymodbus peer");
        modbus_free(ctx);
        return;
    }
    std::uint16_t value = 0;
    std::int64_t sum = 0;
    for (int i = 0; i < REGISTERS; ++i) modbus_read_registers(ctx, i, 1, &value);  // warm-up, untimed
    const auto t0 = std::chrono::steady_clock::now();
    for (auto _ : state) {
        for (int i = 0; i < REGISTERS; ++i) {
            if (modbus_read_registers(ctx, i, 1, &value) != 1) state.SkipWithError("a read failed");
            sum += value;
        }
        benchmark::DoNotOptimize(sum);
    }
    const double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    bare_totals.add(s, static_cast<std::int64_t>(state.iterations()));
    state.SetItemsProcessed(state.iterations() * REGISTERS);
    modbus_close(ctx);
    modbus_free(ctx);
}

void BM_ModbusDriverCycle(benchmark::State& state) {
    velquor::ModbusDriver driver;
    if (!driver.connect({{"host", "127.0.0.1"}, {"port", peer().port()}})) {
        state.SkipWithError(driver.last_error().c_str());
        return;
    }
    std::vector<std::string> tags;
    std::atomic<std::int64_t> delivered{0};
    for (int i = 0; i < REGISTERS; ++i) {
        tags.push_back("HR:" + std::to_string(40001 + i));
        driver.subscribe(tags.back(), [&delivered](const velquor::Json&) { delivered.fetch_add(1, std::memory_order_relaxed); });
    }
    driver._poll_once(tags);  // warm-up, untimed
    delivered.store(0);
    const auto t0 = std::chrono::steady_clock::now();
    for (auto _ : state) driver._poll_once(tags);
    const double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    driver_totals.add(s, static_cast<std::int64_t>(state.iterations()));
    if (delivered.load() != static_cast<std::int64_t>(state.iterations()) * REGISTERS)
        state.SkipWithError(("values missing: " + driver.last_error()).c_str());
    state.SetItemsProcessed(state.iterations() * REGISTERS);
}

// Alternating runs, so a peer that speeds up or slows down over time favours neither side.
BENCHMARK(BM_BareLibmodbusCycle)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2.0);
BENCHMARK(BM_ModbusDriverCycle)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2.0);
BENCHMARK(BM_BareLibmodbusCycle)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2.0);
BENCHMARK(BM_ModbusDriverCycle)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2.0);
BENCHMARK(BM_BareLibmodbusCycle)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2.0);
BENCHMARK(BM_ModbusDriverCycle)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2.0);


}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    if (bare_totals.cycles && driver_totals.cycles) {
        const double bare = bare_totals.per_cycle(), drv = driver_totals.per_cycle();
        std::printf("%d-register cycle, mean over %d runs each: bare libmodbus %.2f ms, ModbusDriver %.2f ms; driver rate / bare rate = %.3f "
                    "(target >= 0.9)\n",
                    REGISTERS, bare_totals.runs, bare * 1e3, drv * 1e3, bare / drv);
    }
    std::fflush(stdout);
    // The peer is a child process: stop it before leaving.
    peer().stop();
    return 0;
}
