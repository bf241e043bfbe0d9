// The twin history's two hot paths: fetch_baseline over 100k eligible rows since the twin's last
// reset, against a bare sqlite3 SELECT of the same three columns over the same rows timed in the
// same run, and one insert_cycle with its commit to a file on disk. The summary prints the
// figures and the ratio.
#include <benchmark/benchmark.h>

#include <sqlite3.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "core/sqlite_db.h"
#include "logic/stores/pump_health_db.h"
#include "support/temp_dir.h"

namespace fs = std::filesystem;
using namespace velquor;

namespace {

// Measures the pump history store on files in a scratch folder and keeps the medians in `figures`
// for main to print. baseline_db prepares one file that BM_FetchBaseline100kRows and
// BM_BareSelect100kRows share, so the store and the plain C API read the same rows. The fetch
// benchmark has to run before the bare one, which divides by its own median to get the ratio.
// BM_InsertCycleWithCommit writes to a file of its own and so leaves the shared rows unchanged.
constexpr int kBaselineRows = 100000;
constexpr int kRowsBeforeReset = 5000;

// Removed when the program ends.
const fs::path& bench_dir() {
    // A static object is destroyed after main returns, so the folder is still there when main
    // closes the databases.
    static const test::TempDir dir;
    return dir.path();
}

struct Figures {
    double baseline_ms = 0, bare_select_ms = 0, insert_ms = 0;
} figures;

// Takes a copy because it sorts. With an even count it picks the upper of the two middle values:
// for 30 samples that is index 15. An empty list gives 0.
double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v.empty() ? 0 : v[v.size() / 2];
}

// A file with a reset behind older rows, another twin's rows interleaved, and then the twin's
// eligible rows (a few without current), so the query has to skip what does not count.
const std::string& baseline_db() {
    // Filled at the first call only; the second benchmark gets the path of the same file.
    static const std::string path = [] {
        const std::string db = (bench_dir() / "baseline.db").string();
        pump_health_db::open_database(db);
        SqliteDatabase raw(db);
        std::mt19937 gen(5);
        std::normal_distribution<double> tau(2.0, 0.1), current(12.0, 0.5), temp(45.0, 1.5);
        const char* sql =
            "INSERT INTO pump_health_cycles (widget_id, logged_at, tau, current_mean, temp_end, baseline_eligible) "
            "VALUES (?, '2025-01-01 00:00:00.000', ?, ?, ?, ?)";
        raw.transaction([&] {
            auto st = raw.prepare(sql);
            // These rows are marked eligible too, so only the reset boundary keeps them out of the
            // baseline.
            for (int i = 0; i < kRowsBeforeReset; ++i) {
                st.bind(1, "pump").bind(2, tau(gen)).bind(3, current(gen)).bind(4, temp(gen)).bind(5, 1);
                st.run();
                st.reset();
            }
        });
        // Must stay between the two batches: the boundary is compared with the row id, so rows
        // inserted before it fall out and later ones count.
        pump_health_db::record_baseline_reset(db, "pump");
        raw.transaction([&] {
            auto st = raw.prepare(sql);
            for (int i = 0; i < kBaselineRows; ++i) {
                st.bind(1, "pump").bind(2, tau(gen)).bind(4, temp(gen)).bind(5, 1);
                // Rows 0, 97, 194 and so on have no current, 1,031 of them in all. The null is
                // bound explicitly because SQLite keeps earlier bindings across a reset, and the
                // previous value would otherwise be stored again.
                if (i % 97) st.bind(3, current(gen));
                else st.bind_null(3);
                st.run();
                st.reset();
                // Every tenth pass adds two rows that must not count, 20,000 in all: one of
                // another twin and one of this twin marked as not eligible.
                if (i % 10 == 0) {
                    st.bind(1, "other").bind(2, tau(gen)).bind(3, current(gen)).bind(4, temp(gen)).bind(5, 1);
                    st.run();
                    st.reset();
                    // The value 99 is far from the means of 2, 12 and 45, so a query that let
                    // these rows in would give a clearly different baseline.
                    st.bind(1, "pump").bind(2, 99.0).bind(3, 99.0).bind(4, 99.0).bind(5, 0);
                    st.run();
                    st.reset();
                }
            }
        });
        return db;
    }();
    return path;
}

void BM_FetchBaseline100kRows(benchmark::State& state) {
    // The file is built here if need be, before the loop and its clock start.
    const std::string& db = baseline_db();
    std::vector<double> times;
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        const auto baseline = pump_health_db::fetch_baseline(db, "pump");
        // Times are kept per pass because the summary prints a median, which a few slow passes
        // hardly move.
        times.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count());
        // The three features are tau, current and temperature; a smaller result would mean less
        // work was timed.
        if (baseline.size() != 3) state.SkipWithError("the baseline lacks a feature");
        benchmark::DoNotOptimize(baseline);
    }
    figures.baseline_ms = median(times);
}
BENCHMARK(BM_FetchBaseline100kRows)->Iterations(30)->Unit(benchmark::kMillisecond);

// The same rows read with the C API alone: what the database costs without the store around it.
void BM_BareSelect100kRows(benchmark::State& state) {
    const std::string& db = baseline_db();
    sqlite3* con = nullptr;
    sqlite3_open_v2(db.c_str(), &con, SQLITE_OPEN_READONLY, nullptr);
    // Looked up once ahead of the loop, so the bare figure holds the SELECT alone.
    const std::int64_t boundary = pump_health_db::get_reset_boundary(db, "pump");
    std::vector<double> times;
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        sqlite3_stmt* st = nullptr;
        // Preparing and finalizing belong to the timed part, so each pass pays for a complete
        // query.
        sqlite3_prepare_v2(con,
                           "SELECT tau, current_mean, temp_end FROM pump_health_cycles WHERE widget_id = ? AND id > ? "
                           "AND baseline_eligible = 1 ORDER BY id ASC",
                           -1, &st, nullptr);
        sqlite3_bind_text(st, 1, "pump", -1, SQLITE_STATIC);
        sqlite3_bind_int64(st, 2, boundary);
        double sum = 0;
        // Reads the non-null columns into a sum, so the values are really fetched and not just
        // stepped over.
        while (sqlite3_step(st) == SQLITE_ROW)
            for (int c = 0; c < 3; ++c)
                if (sqlite3_column_type(st, c) != SQLITE_NULL) sum += sqlite3_column_double(st, c);
        sqlite3_finalize(st);
        times.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count());
        benchmark::DoNotOptimize(sum);
    }
    sqlite3_close(con);
    figures.bare_select_ms = median(times);
    // Benchmarks run in the order they are registered, so the other median is known by now. If a
    // filter leaves that benchmark out, the counter shows 0.
    state.counters["store_over_bare"] = figures.baseline_ms / figures.bare_select_ms;
}
BENCHMARK(BM_BareSelect100kRows)->Iterations(30)->Unit(benchmark::kMillisecond);

void BM_InsertCycleWithCommit(benchmark::State& state) {
    const std::string db = (bench_dir() / "insert.db").string();
    pump_health_db::open_database(db);
    std::vector<double> times;
    double tau = 2.0;
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        pump_health_db::insert_cycle(db, "pump",
                                     {.tau = tau, .current_mean = 12.0, .temp_end = 45.0, .z_tau = 0.5,
                                      .z_current = 0.1, .z_temp = -0.2, .fused_z = 0.13});
        times.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count());
        // Moves tau a little, from 2.0 to about 2.03 over 300 passes, so the inserted rows differ.
        tau += 1e-4;
    }
    figures.insert_ms = median(times);
    pump_health_db::close_database(db);
}
BENCHMARK(BM_InsertCycleWithCommit)->Iterations(300)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    // If the bare SELECT did not run, its median is 0 and the ratio is printed as 0.0, which
    // avoids a division by zero.
    std::printf("fetch_baseline over %d eligible rows, median: %.3f ms (bare sqlite3 SELECT %.3f ms, ratio %.2f; "
                "target under 15 ms, ratio <= 1.5)\n",
                kBaselineRows, figures.baseline_ms, figures.bare_select_ms,
                figures.bare_select_ms > 0 ? figures.baseline_ms / figures.bare_select_ms : 0.0);
    std::printf("insert_cycle with its commit, median: %.3f ms\n", figures.insert_ms);
    // Comes after the last benchmark and before the scratch folder goes away.
    pump_health_db::close_database();
    return 0;
}
