// The recipe editor's two hot paths offscreen: filling the table with 500 rows of 50 columns
// (target under 100 ms) and one cell write committed to a database file on disk (target under
// 10 ms). The summary prints the mean of each against its target.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <random>
#include <string>

#include <QTableWidget>

#include "logic/stores/recipe_db.h"
#include "hmi/data_dialogs/recipe_editor_dialog.h"
#include "qt_bench_main.h"

namespace fs = std::filesystem;
using namespace velquor;

namespace {

// Both timed paths share one temporary database, which db_path() creates and fills on its first
// call. Each benchmark opens an editor on that file, times its loop with a clock of its own and
// checks the outcome afterwards, one in the table and the other in the database. The means go into
// figures, which summary() prints before the program ends, so it has to run after the benchmarks;
// it also deletes the database.
constexpr int kColumns = 50;
constexpr int kRows = 500;

struct Figures {
    // A mean stays at 0 when its benchmark is filtered out, and a repeated run overwrites the
    // earlier one.
    double fill_ms = 0, write_ms = 0;
} figures;

std::string db_path() {
    static const std::string path = [] {
        std::random_device rd;
        const fs::path dir = fs::temp_directory_path() / ("velquor-bench-recipe-editor-" + std::to_string(rd()));
        fs::create_directories(dir);
        const std::string p = (dir / "bench_recipe.db").string();
        std::vector<std::string> tags;
        for (int c = 0; c < kColumns - 1; ++c) tags.push_back("P" + std::to_string(c));
        tags.push_back("Batch");
        recipe_db::open_database(p, tags, "Batch");
        for (int r = 0; r < kRows; ++r) {
            Json values = Json::object();
            // Row 2, for example, gets 4.0 in P3 (2 * 0.5 + 3), and its Batch value B2 occurs in
            // no other row.
            for (int c = 0; c < kColumns - 1; ++c) values["P" + std::to_string(c)] = r * 0.5 + c;
            values["Batch"] = "B" + std::to_string(r);
            recipe_db::save_values(p, values, "Batch");
        }
        return p;
    }();
    return path;
}

double ms_per_iteration(std::chrono::steady_clock::time_point t0, const benchmark::State& state) {
    const double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
    // A run without iterations gives 0 instead of a division by zero.
    return state.iterations() ? ms / static_cast<double>(state.iterations()) : 0;
}

Json profile() { return {{"recipe_id", 1}, {"name", "Bench"}, {"unique_tag", "Batch"}}; }

void BM_FillFiveHundredRows(benchmark::State& state) {
    RecipeEditorDialog editor(profile(), db_path());
    // The rows are read before the clock starts, so the mean covers filling the table and not the
    // query.
    const std::vector<Json> rows = recipe_db::fetch_rows(db_path(), kRows);
    const auto t0 = std::chrono::steady_clock::now();
    for (auto _ : state) editor._show_rows(rows);
    figures.fill_ms = ms_per_iteration(t0, state);
    if (editor._table->rowCount() != kRows || editor._table->columnCount() != kColumns)
        state.SkipWithError("the table does not hold every cell");
}

void BM_OneCellWrite(benchmark::State& state) {
    RecipeEditorDialog editor(profile(), db_path());
    QTableWidgetItem* item = editor._table->item(0, 3);
    long long n = 0;
    const auto t0 = std::chrono::steady_clock::now();
    // The counter changes the text from one pass to the next, because Qt signals no change for an
    // equal value. It ends as the last number written, which the check below expects in P3, the
    // tag of column 3.
    for (auto _ : state) item->setText(QString::number(++n));  // itemChanged writes the cell
    figures.write_ms = ms_per_iteration(t0, state);
    if (recipe_db::fetch_rows(db_path(), 1).at(0)["P3"] != std::to_string(n)) state.SkipWithError("the write was lost");
}

void summary() {
    // Closing comes first, so that the folder is not deleted under an open database.
    recipe_db::close_database(db_path());
    fs::remove_all(fs::path(db_path()).parent_path());
    std::printf("\nrecipe editor: fill %d x %d %.2f ms (target < 100 ms), one cell write on disk %.3f ms (target < 10 ms)\n",
                kRows, kColumns, figures.fill_ms, figures.write_ms);
}

}  // namespace

BENCHMARK(BM_FillFiveHundredRows)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_OneCellWrite)->Unit(benchmark::kMillisecond);

int main(int argc, char** argv) { return velquor::bench::run_qt_benchmarks(argc, argv, summary); }
