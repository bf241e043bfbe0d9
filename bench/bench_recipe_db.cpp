// The recipe store's hot paths against python3's sqlite3 doing the same work in the same run:
// one save of 20 tag values (an upsert that commits to a file on disk), one load by key (the
// row of 20 tags as a map), and the CSV export of 100k rows of 20 columns (time and peak
// resident memory). The summary prints the ratios.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <stdexcept>
#include <string>

#include "core/sqlite_db.h"
#include "logic/stores/recipe_db.h"
#include "support/python_peer.h"

namespace fs = std::filesystem;
using namespace velquor;

namespace {

// Runs each store operation in a C++ benchmark, then the matching Python script in a second
// benchmark that reports the script's own timing. The pairs share the global `figures` and the
// files in bench_dir(): the C++ half stores its figure first, and the Python half divides by its
// own to get the ratio. Registration order therefore matters, and the Python load also reads the
// database that the C++ load filled. main prints the summary from `figures` and then deletes the
// directory.
constexpr int kTags = 20;
constexpr int kExportRows = 100000;

// The static fixes one randomly numbered directory for the whole process, so the databases written
// by one benchmark are found by the next. VELQUOR_BENCH_DIR chooses the disk to measure; without
// it the system's temporary directory is used.
fs::path bench_dir() {
    static const fs::path dir = [] {
        std::random_device rd;
        const char* base = std::getenv("VELQUOR_BENCH_DIR");
        auto d = (base ? fs::path(base) : fs::temp_directory_path()) / ("velquor-bench-recipe-" + std::to_string(rd()));
        fs::create_directories(d);
        return d;
    }();
    return dir;
}

// Gives Line1.Param0 to Line1.Param18 and then Batch, 20 names in all. Batch must stay last:
// export_db() binds it at position kTags, and the Python scripts build the same list for
// themselves.
std::vector<std::string> tag_names() {
    std::vector<std::string> tags;
    for (int i = 0; i < kTags - 1; ++i) tags.push_back("Line1.Param" + std::to_string(i));
    tags.push_back("Batch");
    return tags;
}

// A zero means that the benchmark has not run, for instance because a filter left it out.
struct Figures {
    double cpp_save_ms = 0, py_save_ms = 0;
    double cpp_load_us = 0, py_load_us = 0;
    double cpp_export_s = 0, py_export_s = 0;
    double cpp_export_peak_mb = 0;
} figures;

// Runs python3 with a script and returns what it printed.
std::string python(const std::string& script, const std::vector<std::string>& args) {
    const fs::path file = bench_dir() / "peer.py";
    // The unnamed stream closes at the end of the statement, so the script is complete on disk
    // before Python starts. Each call overwrites the previous script.
    std::ofstream(file) << script;
    return test::run_python_script(file.string(), args);
}

// The same statements as the store writes, through python3's sqlite3 with its defaults.
const char* kPythonSave = R"py(
import sqlite3, sys, time
db, n = sys.argv[1], int(sys.argv[2])
tags = ["Line1.Param%d" % i for i in range(19)] + ["Batch"]
con = sqlite3.connect(db, timeout=5.0)
q = lambda s: '"' + s.replace('"', '""') + '"'
con.execute("CREATE TABLE IF NOT EXISTS recipe_entries (_recipe_row_id INTEGER PRIMARY KEY AUTOINCREMENT)")
for t in tags:
    con.execute("ALTER TABLE recipe_entries ADD COLUMN " + q(t) + " TEXT")
con.execute("CREATE UNIQUE INDEX idx_recipe_entries_unique_key ON recipe_entries(" + q("Batch") + ")")
con.commit()
sql = ("INSERT INTO recipe_entries (" + ", ".join(q(t) for t in tags) + ") VALUES (" + ", ".join("?" for _ in tags) +
       ") ON CONFLICT(" + q("Batch") + ") DO UPDATE SET " + ", ".join(q(t) + "=excluded." + q(t) for t in tags[:-1]))
times = []
for i in range(n):
    start = time.perf_counter()
    values = [str(i * 0.5 + k) for k in range(19)] + ["B%d" % (i % 50)]
    con.execute(sql, values)
    con.commit()
    times.append(time.perf_counter() - start)
times.sort()
print(times[n // 2])
)py";

// A load by key as the recipe widget makes it: the row as a map from column name to value.
const char* kPythonLoad = R"py(
import sqlite3, sys, time
db, n = sys.argv[1], int(sys.argv[2])
con = sqlite3.connect(db, timeout=5.0)
sql = "SELECT * FROM recipe_entries WHERE " + '"Batch"' + " = ? LIMIT 1"
times = []
for i in range(n):
    start = time.perf_counter()
    cur = con.execute(sql, ("B%d" % (i % 50),))
    row = cur.fetchone()
    values = dict(zip([d[0] for d in cur.description], row))
    times.append(time.perf_counter() - start)
times.sort()
print(times[n // 2])
)py";

// The limit of 10,000,000 lies far above the 100,000 rows, so the whole table is exported, newest
// row first. The [1:] drops _recipe_row_id from the columns, and NULL is written as an empty
// field. Connecting, fetching and writing all count in the time.
const char* kPythonExport = R"py(
import csv, sqlite3, sys, time, resource
db, out = sys.argv[1], sys.argv[2]
start = time.perf_counter()
con = sqlite3.connect(db)
cur = con.execute("SELECT * FROM recipe_entries ORDER BY _recipe_row_id DESC LIMIT ?", (10000000,))
cols = [d[0] for d in cur.description][1:]
rows = [dict(zip([d[0] for d in cur.description], r)) for r in cur.fetchall()]
with open(out, "w", newline="", encoding="utf-8") as f:
    w = csv.writer(f, lineterminator="\r\n")
    w.writerow(cols)
    for r in rows:
        w.writerow(["" if r[c] is None else r[c] for c in cols])
print(time.perf_counter() - start)
)py";

// Gives the same values as the Python save loop: for i = 3, Param0 is 1.5, Param1 is 2.5 and Batch
// is B3. The key repeats every 50 saves, so i = 50 comes back to B0 and updates that row instead
// of adding one.
Json save_values_for(std::int64_t i) {
    Json values = Json::object();
    const auto tags = tag_names();
    for (int k = 0; k < kTags - 1; ++k) values[tags[static_cast<std::size_t>(k)]] = static_cast<double>(i) * 0.5 + k;
    values["Batch"] = "B" + std::to_string(i % 50);
    return values;
}

void BM_SaveValues20Tags(benchmark::State& state) {
    const std::string db = (bench_dir() / "save.db").string();
    // Opening, which sets up the table, stays outside the timed loop.
    recipe_db::open_database(db, tag_names(), "Batch");
    std::int64_t i = 0;
    std::vector<double> times;
    for (auto _ : state) {
        // Building the values is timed, as the python3 side converts its values inside its loop.
        const auto start = std::chrono::steady_clock::now();
        const Json values = save_values_for(i++);
        benchmark::DoNotOptimize(recipe_db::save_values(db, values, "Batch"));
        times.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count());
    }
    // The median: each save waits for the disk, whose delays are uneven.
    std::sort(times.begin(), times.end());
    // With 300 samples this is times[150] after sorting, the same element that the script picks
    // with n // 2.
    figures.cpp_save_ms = times[times.size() / 2];
    state.counters["median_ms"] = figures.cpp_save_ms;
    recipe_db::close_database(db);
}
BENCHMARK(BM_SaveValues20Tags)->Iterations(300)->Unit(benchmark::kMillisecond);

void BM_PythonSaveValues20Tags(benchmark::State& state) {
    const fs::path db = bench_dir() / "save_py.db";
    // The script adds its columns with ALTER TABLE, which fails if they already exist, so it needs
    // a fresh file. Removing a missing file is no error.
    fs::remove(db);
    // The count must match the 300 iterations of the C++ benchmark, so that both sides do 50
    // inserts and 250 updates. The script prints its median in seconds.
    const double per_save = std::stod(python(kPythonSave, {db.string(), "300"}));
    figures.py_save_ms = per_save * 1000;
    // The work is already done; the loop only hands the measured time to the library, which needs
    // manual time and one iteration.
    for (auto _ : state) state.SetIterationTime(per_save);
    // Below 1 means the C++ side is faster. It uses the figure left by BM_SaveValues20Tags, which
    // is registered earlier.
    state.counters["cpp_over_python"] = figures.cpp_save_ms / figures.py_save_ms;
}
BENCHMARK(BM_PythonSaveValues20Tags)->UseManualTime()->Iterations(1)->Unit(benchmark::kMillisecond);

void BM_LoadByKey20Tags(benchmark::State& state) {
    const std::string db = (bench_dir() / "load.db").string();
    recipe_db::open_database(db, tag_names(), "Batch");
    // Stores the keys B0 to B49 before the timing, so each lookup below finds a row.
    for (std::int64_t i = 0; i < 50; ++i) recipe_db::save_values(db, save_values_for(i), "Batch");
    std::int64_t i = 0;
    std::vector<double> times;
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        // The key is built within the timed part, as the script also formats its key there.
        const Json row = recipe_db::fetch_by_key(db, "Batch", "B" + std::to_string(i++ % 50));
        benchmark::DoNotOptimize(row.size());
        times.push_back(std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - start).count());
    }
    std::sort(times.begin(), times.end());
    figures.cpp_load_us = times[times.size() / 2];
    state.counters["median_us"] = figures.cpp_load_us;
    recipe_db::close_database(db);
}
BENCHMARK(BM_LoadByKey20Tags)->Iterations(5000)->Unit(benchmark::kMicrosecond);

void BM_PythonLoadByKey20Tags(benchmark::State& state) {
    // Reads the load.db that BM_LoadByKey20Tags filled, so that benchmark must have run before
    // this one. The 5000 matches its iteration count.
    const double per_load = std::stod(python(kPythonLoad, {(bench_dir() / "load.db").string(), "5000"}));
    figures.py_load_us = per_load * 1e6;
    for (auto _ : state) state.SetIterationTime(per_load);
    state.counters["cpp_over_python"] = figures.cpp_load_us / figures.py_load_us;
}
BENCHMARK(BM_PythonLoadByKey20Tags)->UseManualTime()->Iterations(1)->Unit(benchmark::kMicrosecond);

// Builds the table once, on first use, and both export benchmarks read it, so they export the same
// rows.
const std::string& export_db() {
    static const std::string path = [] {
        const std::string db = (bench_dir() / "export.db").string();
        // The store creates the table and its columns; it is closed again before the rows go in
        // through a separate plain connection.
        recipe_db::open_database(db, tag_names(), "Batch");
        recipe_db::close_database(db);
        SqliteDatabase raw(db);
        std::string sql = "INSERT INTO recipe_entries (";
        const auto tags = tag_names();
        // The separator goes before each name but the first, so no comma is left over at the end.
        // The placeholders below are joined in the same way, one per tag.
        for (std::size_t k = 0; k < tags.size(); ++k) sql += (k ? ", " : "") + sql_quote_identifier(tags[k]);
        sql += ") VALUES (";
        for (std::size_t k = 0; k < tags.size(); ++k) sql += k ? ", ?" : "?";
        sql += ")";
        // One transaction for all the rows; outside it SQLite would commit each of the 100,000
        // inserts on its own, which is far slower.
        raw.transaction([&] {
            auto st = raw.prepare(sql);
            for (int i = 0; i < kExportRows; ++i) {
                // Columns 0, 5, 10 and 15 hold text with a comma and quotes, so the export has to
                // quote and escape them. The others hold numbers as text: row 2, column 1 gives 2
                // * 0.25 + 1, stored as 1.500000.
                for (int k = 0; k < kTags - 1; ++k)
                    st.bind(k + 1, k % 5 == 0 ? "note, with \"quotes\" " + std::to_string(i) : std::to_string(i * 0.25 + k));
                // Parameters count from 1, so Batch is number kTags. The key column takes a
                // different value in each row, unlike the 50 repeating keys of the save benchmark.
                st.bind(kTags, "B" + std::to_string(i));
                st.run();
                // A SQLite statement must be reset before it can be bound and run again.
                st.reset();
            }
        });
        return db;
    }();
    return path;
}

// Reads the highest resident size of the process, in kB, from the VmHWM line. substr(6) skips the
// label, and stol passes over the blanks and stops before the unit. Returns 0 if there is no such
// line.
long peak_rss_kb() {
    std::ifstream status("/proc/self/status");
    for (std::string line; std::getline(status, line);)
        if (line.rfind("VmHWM:", 0) == 0) return std::stol(line.substr(6));
    return 0;
}

// Works like peak_rss_kb(), but reads the present resident size.
long current_rss_kb() {
    std::ifstream status("/proc/self/status");
    for (std::string line; std::getline(status, line);)
        if (line.rfind("VmRSS:", 0) == 0) return std::stol(line.substr(6));
    return 0;
}

void BM_ExportCsv100kRows(benchmark::State& state) {
    // Fetched before the loop, so building the 100,000 rows is not timed.
    const std::string db = export_db();
    recipe_db::open_database(db, tag_names(), "Batch");
    const std::string out = (bench_dir() / "export.csv").string();
    double total = 0, peak_mb = 0;
    for (auto _ : state) {
        // Reset the peak so that it measures this export only.
        std::ofstream("/proc/self/clear_refs") << "5";
        // Must be read after the reset and before the export: the difference from the later peak
        // is the memory that the export added to what the process already held.
        const long before = current_rss_kb();
        const auto start = std::chrono::steady_clock::now();
        recipe_db::export_csv(db, out);
        total += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        peak_mb = std::max(peak_mb, static_cast<double>(peak_rss_kb() - before) / 1024.0);
    }
    // The time is the mean of the three exports, while the memory is the largest peak among them.
    figures.cpp_export_s = total / static_cast<double>(state.iterations());
    figures.cpp_export_peak_mb = peak_mb;
    state.counters["peak_MB_above_start"] = peak_mb;
    state.counters["file_MB"] = static_cast<double>(fs::file_size(out)) / 1e6;
    recipe_db::close_database(db);
}
BENCHMARK(BM_ExportCsv100kRows)->Iterations(3)->Unit(benchmark::kMillisecond);

void BM_PythonExportCsv100kRows(benchmark::State& state) {
    // Calls export_db() itself, so it also works when the C++ export was filtered out and the
    // table does not exist yet.
    const double seconds = std::stod(python(kPythonExport, {export_db(), (bench_dir() / "export_py.csv").string()}));
    figures.py_export_s = seconds;
    for (auto _ : state) state.SetIterationTime(seconds);
    state.counters["cpp_over_python"] = figures.cpp_export_s / seconds;
}
BENCHMARK(BM_PythonExportCsv100kRows)->UseManualTime()->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    // Where Python has no figure the ratio prints as 0.00 instead of dividing by zero.
    std::printf("save_values of %d tags, median: %.3f ms (python3 %.3f ms, ratio %.2f; target under 10 ms, ratio <= 1)\n", kTags,
                figures.cpp_save_ms, figures.py_save_ms, figures.py_save_ms > 0 ? figures.cpp_save_ms / figures.py_save_ms : 0.0);
    std::printf("fetch_by_key of %d tags, median: %.1f us (python3 %.1f us, ratio %.2f; target ratio <= 1)\n", kTags,
                figures.cpp_load_us, figures.py_load_us, figures.py_load_us > 0 ? figures.cpp_load_us / figures.py_load_us : 0.0);
    std::printf("export_csv of %d rows x %d columns: %.3f s, peak %.1f MB above start (python3 %.3f s, ratio %.2f; "
                "target under 2 s and 200 MB)\n",
                kExportRows, kTags, figures.cpp_export_s, figures.cpp_export_peak_mb, figures.py_export_s,
                figures.py_export_s > 0 ? figures.cpp_export_s / figures.py_export_s : 0.0);
    std::error_code ec;
    // Deletes the databases, scripts and CSV files together; the error_code keeps a failed delete
    // from ending the program with an exception.
    fs::remove_all(bench_dir(), ec);
    return 0;
}
