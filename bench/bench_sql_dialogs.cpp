// Load Tables filling the SQL Cell / Row Access dialog's Table box with a large catalogue.
// Target: 10,000 table names under 150 ms offscreen.
#include <benchmark/benchmark.h>

#include <QComboBox>

#include <string>

#include "session/sql/sql_cell_access.h"
#include "hmi/sql/sql_cell_access_dialog.h"
#include "qt_bench_main.h"

namespace {

using velquor::Json;

void BM_LoadTables10000(benchmark::State& state) {
    Json entries = Json::array({velquor::sql_cell_access::new_entry(1)});
    entries[0]["connection"] = "MES";
    entries[0]["table"] = "dbo.Orders";  // typed, so the list stays closed
    const Json conns = {{"MES", {{"server", "127.0.0.1"}}}};
    velquor::sql::SqlCellAccessDialog dlg(entries, conns);
    velquor::logic::SqlResult result;
    for (int i = 0; i < 10000; ++i)
        result.rows.push_back({std::string(i % 3 ? "dbo" : "mes"), "Table_" + std::to_string(i)});
    const std::optional<velquor::logic::SqlResult> answer = result;
    for (auto _ : state) {
        dlg._on_tables(answer, "");
        benchmark::DoNotOptimize(dlg._table->count());
    }
    state.SetLabel("target < 150 ms");
}
BENCHMARK(BM_LoadTables10000)->Unit(benchmark::kMillisecond);

}  // namespace

VELQUOR_QT_BENCHMARK_MAIN()
