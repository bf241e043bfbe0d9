// Healthy Modbus RTU units on a pty line (the tests' unit, 115200 baud), polled as a user polls
// them: HR:40001, HR:40301 and HR:40601, too far apart to share a request, so a cycle is three
// requests, whose answers have the same function and length. Rows: a unit that answers at once,
// one that answers 8 ms late, and one whose registers all hold the same value (each answer looks
// like the one before). Reported: the time of a cycle, and the requests the unit was sent per
// cycle (one per register on a healthy line: anything more is a request asked again).
//
// A rate is compared with another build's by running both binaries side by side at the same
// moment, on the same machine: this file holds no figure of its own to meet.
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "comms/drivers/modbus_driver.h"
#include "peers/modbus_rtu_device.h"
#include "support/temp_dir.h"

namespace {

const std::vector<std::string> TAGS = {"HR:40001", "HR:40301", "HR:40601"};

void BM_HealthyRtuCycle(benchmark::State& state) {
    velquor::test::TempDir dir;
    velquor::test::ModbusRtuDevice line(dir.path());
    line.pace_ms = static_cast<int>(state.range(0));
    line.zeros = state.range(1) != 0;
    velquor::ModbusDriver driver;
    if (!driver.connect({{"mode", "rtu"}, {"serial_port", line.port()}, {"baudrate", 115200}, {"unit_id", 1}})) {
        state.SkipWithError(driver.last_error().c_str());
        return;
    }
    std::int64_t values = 0;
    for (const auto& tag : TAGS)
        driver.subscribe(tag, [&values](const velquor::Json& v) {
            if (!v.is_null()) ++values;
        });
    // Untimed: the unit's pace is learnt from its first answers.
    for (int i = 0; i < 20; ++i) driver._poll_once(TAGS);
    values = 0;
    const int before = line.reads();
    for (auto _ : state) driver._poll_once(TAGS);
    const auto cycles = static_cast<double>(state.iterations());
    state.counters["requests_per_cycle"] = (line.reads() - before) / cycles;
    state.counters["values_per_cycle"] = static_cast<double>(values) / cycles;
    state.SetItemsProcessed(values);
    driver.disconnect();
}

// Arguments: the unit's pace in ms, and whether its registers all hold 0.
BENCHMARK(BM_HealthyRtuCycle)->Args({0, 0})->Args({8, 0})->Args({0, 1})->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(3.0);

}  // namespace

BENCHMARK_MAIN();
