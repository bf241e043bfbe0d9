// Operator panel costs: filling an alarm log table of 200 and of 5,000 entries (targets 3 ms and
// 60 ms) and the skipped refill of an unchanged log; the report list over a folder of 1,000 PDFs
// (target 5 ms); the recipe id refill from 1,000 rows (target 10 ms).
#include <benchmark/benchmark.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <random>

#include <QComboBox>
#include <QTableWidget>

#include "core/json.h"
#include "hmi/widgets/alarm_banner.h"
#include "hmi/widgets/panel_hosts.h"
#include "hmi/widgets/recipe_widget.h"
#include "hmi/widgets/report_list_widget.h"
#include "qt_bench_main.h"

namespace {

using namespace velquor;
namespace fs = std::filesystem;

// Mixes the entries by index: every third is inactive, every fifth acknowledged, priorities
// alternate from Low. Entry 0 is inactive, Low and acknowledged; entry 5 is active, High and
// acknowledged. The pattern repeats after 30 entries, so 200 and 5,000 rows hold nearly the same
// mix.
void fill_log(AlarmLog& log, int n) {
    for (int i = 0; i < n; ++i) {
        auto e = std::make_shared<AlarmLogEntry>();
        e->message = "Alarm message " + std::to_string(i);
        e->occurred_at = "2026-01-02 03:04:05";
        e->active = i % 3 != 0;
        e->priority = i % 2 ? "High" : "Low";
        e->group = "Line 1";
        e->ack = i % 5 == 0;
        log.append(std::move(e));
    }
}

// Every iteration changes the log, so every fill rebuilds the table.
void BM_PopulateAlarmTable(benchmark::State& state) {
    AlarmBannerWidget banner;
    fill_log(*banner._alarm_log, static_cast<int>(state.range(0)));
    QTableWidget table(0, 6);
    table.resize(760, 500);
    table.show();
    for (auto _ : state) {
        // front() needs a log that is not empty; the smallest size registered below is 200.
        AlarmLogEntry& first = *banner._alarm_log->entries().front();
        // Flips the flag instead of setting a fixed value, so the acknowledgement differs from the
        // previous iteration's each time.
        banner._alarm_log->set_ack(first, !first.ack);
        banner._populate_alarm_table(&table);
        benchmark::ClobberMemory();
    }
}
BENCHMARK(BM_PopulateAlarmTable)->Arg(200)->Arg(5000)->Unit(benchmark::kMillisecond);

void BM_PopulateAlarmTableUnchanged(benchmark::State& state) {
    AlarmBannerWidget banner;
    fill_log(*banner._alarm_log, 5000);
    QTableWidget table(0, 6);
    // The first fill stays outside the timed loop; without it the first iteration would pay for
    // building all 5,000 rows.
    banner._populate_alarm_table(&table);
    for (auto _ : state) {
        banner._populate_alarm_table(&table);
        benchmark::ClobberMemory();
    }
}
BENCHMARK(BM_PopulateAlarmTableUnchanged)->Unit(benchmark::kMicrosecond);

// Scratch directory that lives as long as the object; the random suffix keeps runs side by side
// out of each other's files.
class Folder {
public:
    Folder() {
        std::random_device rd;
        path = fs::temp_directory_path() / ("velquor-bench-reports-" + std::to_string(rd()));
        fs::create_directories(path);
    }
    ~Folder() {
        std::error_code ec;
        // The error_code overload reports a failed removal through ec, where the other one would
        // throw out of a destructor.
        fs::remove_all(path, ec);
    }
    fs::path path;
};

class ProjectWindow : public QWidget, public ProjectFileHost {
public:
    std::optional<std::string> file;
    const std::optional<std::string>& current_file() const override { return file; }
};

// The window is declared after the folder and so destroyed first, taking its child list with it
// while the directory still exists.
void BM_ReportListRefresh(benchmark::State& state) {
    Folder folder;
    for (int i = 0; i < 1000; ++i) std::ofstream(folder.path / ("Batch_" + std::to_string(i) + ".pdf")) << "x";
    // Files of another type beside the PDFs: the rows counter reads 1000 if only the PDFs are
    // listed, 1050 if these get in.
    for (int i = 0; i < 50; ++i) std::ofstream(folder.path / ("notes_" + std::to_string(i) + ".txt")) << "x";
    ProjectWindow window;
    // Only the path matters here, as plant.hmi itself is never created.
    window.file = (folder.path / "plant.hmi").string();
    auto* list = new ReportListWidget(&window);
    window.resize(400, 400);
    list->resize(400, 400);
    window.show();
    for (auto _ : state) {
        list->_refresh_list();
        benchmark::ClobberMemory();
    }
    state.counters["rows"] = static_cast<double>(list->_files.size());
}
BENCHMARK(BM_ReportListRefresh)->Unit(benchmark::kMillisecond);

class RecipeWindow : public QWidget, public RecipeHost {
public:
    // unique_tag names the RecipeID column that the benchmark's rows carry.
    Json profiles = Json::array({Json{{"recipe_id", "r1"}, {"name", "Batch"}, {"unique_tag", "RecipeID"}}});
    const Json& recipes() const override { return profiles; }
    std::string recipe_resolved_path(const Json&) const override { return "recipes.db"; }
};

// Rows as a database read gives them, without the file: the panel's own work is what is timed.
class RowsReader : public RecipeDbReader {
public:
    std::vector<Json> rows;
    bool is_open(const std::string&) const override { return true; }
    std::vector<Json> fetch_rows(const std::string&, std::int64_t limit) const override {
        // Caps the limit at the rows held: with 1,000 rows, a limit of 200 copies the first 200
        // and a limit of 5,000 copies all 1,000.
        return std::vector<Json>(rows.begin(), rows.begin() + std::min<std::int64_t>(limit, static_cast<std::int64_t>(rows.size())));
    }
};

void BM_RecipeIdRefill(benchmark::State& state) {
    auto reader = std::make_shared<RowsReader>();
    // Ids run downwards, from R1000 at i = 0 to R1 at i = 999.
    for (int i = 0; i < 1000; ++i)
        reader->rows.push_back(Json{{"_recipe_row_id", 1000 - i}, {"RecipeID", "R" + std::to_string(1000 - i)},
                                    {"Speed", "12.5"}, {"Temp", "80"}});
    // Installed before the panel is built, so the panel never works without this reader.
    install_recipe_db_reader(reader);
    RecipeWindow window;
    auto* panel = new RecipeWidget(&window);
    window.show();
    panel->set_edit_mode(false);
    for (auto _ : state) {
        panel->refresh_recipe_ids();
        benchmark::ClobberMemory();
    }
    state.counters["ids"] = panel->_cb_id->count();
    // The installed reader outlasts this function unless it is cleared.
    install_recipe_db_reader(nullptr);
}
BENCHMARK(BM_RecipeIdRefill)->Unit(benchmark::kMillisecond);

}  // namespace

VELQUOR_QT_BENCHMARK_MAIN();
