// The GUI thread's share of the device status tags: the Status/Faulted push that runs with every
// 50 ms system-data tick and the Connected refresh of every watchdog tick, for 64 devices (half of
// them EtherNet/IP) whose state does not change, so the cost is the edge check alone; the
// check every write makes, and the listing that a tag picker asks for when it opens.
#include <benchmark/benchmark.h>

#include <string>

#include "core/json.h"
#include "session/data/device_status_tags.h"
#include "hmi/main_window/main_window.h"
#include "qt_bench_main.h"

namespace {

using velquor::Json;
using velquor::MainWindow;

constexpr int kDevices = 64;

Json devices() {
    Json out = Json::array();
    for (int i = 0; i < kDevices; ++i)
        out.push_back(Json{{"device_id", "d" + std::to_string(i)},
                           {"name", "Line " + std::to_string(i) + " / Station"},
                           {"protocol", i % 2 ? "ethernet_ip" : "modbus_tcp"}});
    return out;
}

void BM_StatusPushSteady(benchmark::State& state) {
    MainWindow w;
    w._project.device_io_modules = devices();
    w._devices.sync_status_tags();  // the first pass pushes; later ones only compare
    for (auto _ : state) w._devices.sync_status_tags();
    state.SetItemsProcessed(state.iterations() * kDevices / 2);
}
BENCHMARK(BM_StatusPushSteady)->Unit(benchmark::kMicrosecond);

void BM_ConnectedRefreshSteady(benchmark::State& state) {
    MainWindow w;
    w._project.device_io_modules = devices();
    w._devices.sync_connection_tags();
    for (auto _ : state) w._devices.sync_connection_tags();
    state.SetItemsProcessed(state.iterations() * kDevices);
}
BENCHMARK(BM_ConnectedRefreshSteady)->Unit(benchmark::kMicrosecond);

// Every operator and logic write asks first whether it is a device command or status tag.
void BM_WriteCheckOfAnOrdinaryTag(benchmark::State& state) {
    MainWindow w;
    w._project.device_io_modules = devices();
    const std::string tag = "Line_7_Station.Speed";
    for (auto _ : state)
        benchmark::DoNotOptimize(w._devices.handle_reconnect_write(tag, Json(1)) ||
                                 velquor::is_read_only_device_tag(w._project.device_io_modules, tag));
}
BENCHMARK(BM_WriteCheckOfAnOrdinaryTag);

void BM_BrowsableTagList(benchmark::State& state) {
    MainWindow w;
    w._project.device_io_modules = devices();
    for (int i = 0; i < 1000; ++i) w._project.tags.push_back(Json{{"name", "Tag" + std::to_string(i)}, {"data_type", "INT"}});
    for (auto _ : state) benchmark::DoNotOptimize(w._hooks.all_browsable_tags());
}
BENCHMARK(BM_BrowsableTagList)->Unit(benchmark::kMicrosecond);

}  // namespace

VELQUOR_QT_BENCHMARK_MAIN()
