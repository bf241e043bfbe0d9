// Data Exchange dialog costs: the 2-second list tick over 200 devices (manager queries and a new
// row each), switching between two devices with 200 byte-map rows each (flush of the one left,
// load of the one entered), and loading a byte map of 2,000 rows into an empty table.
#include <benchmark/benchmark.h>

#include <QListWidget>

#include "core/json.h"
#include "comms/device_io_manager.h"
#include "hmi/connections/device_io_dialog.h"
#include "hmi/connections/device_io_dialog_byte_table.h"
#include "qt_bench_main.h"

namespace {

using velquor::ByteTable;
using velquor::DeviceIODialog;
using velquor::DeviceIOManager;
using velquor::Json;

Json byte_rows(int n) {
    Json rows = Json::array();
    for (int i = 0; i < n; ++i)
        rows.push_back(Json{{"name", "Field" + std::to_string(i)},
                            {"offset", i * 2},
                            {"length", i % 7 == 0 ? 16 : 1},
                            {"data_type", i % 7 == 0 ? "BOOL" : "INT"},
                            {"direction", i % 3 == 0 ? "Write" : "Read"},
                            {"description", "Row " + std::to_string(i)},
                            {"mapped_tag", i % 5 == 0 ? "Bridge" + std::to_string(i) : ""}});
    return rows;
}

Json devices(int n, int rows) {
    Json list = Json::array();
    for (int i = 0; i < n; ++i)
        list.push_back(Json{{"device_id", "dev_" + std::to_string(10000000 + i)},
                            {"name", "Device " + std::to_string(i)},
                            {"protocol", "modbus_tcp"},
                            {"connection", {{"host", "127.0.0.1"}, {"port", 502}, {"unit_id", 1}}},
                            {"process_bytes", byte_rows(rows)},
                            {"config_bytes", Json::array()}});
    return list;
}

void BM_ListTick200Devices(benchmark::State& state) {
    DeviceIOManager manager;
    DeviceIODialog dlg(devices(200, 0), manager);
    for (auto _ : state) dlg._on_refresh_tick();
}
BENCHMARK(BM_ListTick200Devices)->Unit(benchmark::kMillisecond);

void BM_DeviceSwitch200Rows(benchmark::State& state) {
    DeviceIOManager manager;
    DeviceIODialog dlg(devices(2, 200), manager);
    int row = 0;
    for (auto _ : state) {
        row = 1 - row;
        dlg._list->setCurrentRow(row);
    }
}
BENCHMARK(BM_DeviceSwitch200Rows)->Unit(benchmark::kMillisecond);

// Into an empty table of the dialog, so every row and its three choices are built and styled.
void BM_LoadFields2000Rows(benchmark::State& state) {
    const Json rows = byte_rows(2000);
    DeviceIOManager manager;
    DeviceIODialog dlg(Json::array(), manager);
    for (auto _ : state) {
        state.PauseTiming();
        dlg._tbl_process->load_fields(Json::array());
        state.ResumeTiming();
        dlg._tbl_process->load_fields(rows);
    }
}
BENCHMARK(BM_LoadFields2000Rows)->Unit(benchmark::kMillisecond);

}  // namespace

VELQUOR_QT_BENCHMARK_MAIN();
