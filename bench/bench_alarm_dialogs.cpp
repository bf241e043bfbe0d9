// Rebuilding the alarm list editor's table (one priority box per row). Target: 500 rows under
// 250 ms offscreen.
#include <benchmark/benchmark.h>

#include "hmi/data_dialogs/alarm_list_dialog.h"
#include "qt_bench_main.h"

namespace {

std::shared_ptr<velquor::Json> rows500() {
    auto rows = std::make_shared<velquor::Json>(velquor::Json::array());
    for (int i = 0; i < 500; ++i)
        rows->push_back({{"tag", "T" + std::to_string(i)}, {"condition", "1"}, {"message", "Alarm"},
                         {"priority", i % 2 ? "High" : "Critical"}, {"group", ""}});
    return rows;
}

// The first fill, every box new.
void BM_AlarmListOpen500(benchmark::State& state) {
    const auto rows = rows500();
    for (auto _ : state) {
        velquor::AlarmListDialog dlg(rows);
        benchmark::DoNotOptimize(dlg._table);
    }
    state.SetLabel("target < 250 ms");
}
BENCHMARK(BM_AlarmListOpen500)->Unit(benchmark::kMillisecond);

// The rebuild after an add, delete or paste.
void BM_AlarmListRefresh500(benchmark::State& state) {
    velquor::AlarmListDialog dlg(rows500());
    for (auto _ : state) {
        dlg._refresh_table();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
    state.SetLabel("target < 250 ms");
}
BENCHMARK(BM_AlarmListRefresh500)->Unit(benchmark::kMillisecond);

}  // namespace

VELQUOR_QT_BENCHMARK_MAIN()
