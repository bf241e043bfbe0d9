// The data-log store and the viewer's filter language on their hot paths: one log_values of 20
// tags to a file on disk against python3's sqlite3 running the same insert with a commit each in
// the same run; open_database rebuilding the unique index over 1M rows; one compiled filter
// predicate over 1M cell texts. The summary prints the figures, the targets and the ratio.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "core/sqlite_db.h"
#include "logic/stores/data_logger.h"
#include "hmi/data_dialogs/data_log_viewer_dialog.h"
#include "support/python_peer.h"
#include "support/temp_dir.h"

namespace fs = std::filesystem;
using namespace velquor;

namespace {

// Each benchmark prepares its data, times its own passes with steady_clock and leaves a median in
// the shared figures, which main prints once all selected benchmarks have run. The databases and
// the python3 script live in one temporary folder that bench_dir() creates on first use, with a
// separate database file for each job. The store is closed at the end of each database benchmark,
// so the next one starts with its own open. The filter benchmarks touch no database and work on
// generated strings.
constexpr int kTags = 20;
// Split evenly over the rounds of the write benchmark, so it has to be a multiple of kRounds: 300
// writes in 6 rounds are 50 per round and side, and a remainder would be dropped by the integer
// division.
constexpr int kWrites = 300;
constexpr int kIndexRows = 1000000;
constexpr int kCells = 1000000;

// Below TMPDIR; removed when the program ends.
const fs::path& bench_dir() {
    static const test::TempDir dir;
    return dir.path();
}

std::vector<std::string> tag_names() {
    std::vector<std::string> tags;
    for (int i = 0; i < kTags; ++i) tags.push_back("Line1.Sensor" + std::to_string(i));
    return tags;
}

// Filled by the benchmarks and read by main. A benchmark that a command-line filter leaves out
// keeps its zero here.
struct Figures {
    double cpp_log_ms = 0, py_log_ms = 0;
    double reopen_s = 0;
    double filter_numbers_ms = 0, filter_text_ms = 0, filter_unicode_ms = 0;
} figures;

// Sorts its own copy, so the caller's list keeps its order. With an even count it takes the upper
// of the two middle values: of 300 times, index 150 after sorting. The list must not be empty.
double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

// The same statement and stamp as the store, through python3's sqlite3 with its defaults; prints
// the time of each write.
const char* kPythonLog = R"py(
import datetime, json, sqlite3, sys, time
db, first, n = sys.argv[1], int(sys.argv[2]), int(sys.argv[3])
tags = ["Line1.Sensor%d" % i for i in range(20)]
q = lambda s: '"' + s.replace('"', '""') + '"'
con = sqlite3.connect(db)
con.execute("CREATE TABLE IF NOT EXISTS log_entries (id INTEGER PRIMARY KEY AUTOINCREMENT, logged_at TEXT NOT NULL)")
have = {r[1] for r in con.execute("PRAGMA table_info(log_entries)")}
for t in tags:
    if t not in have:
        con.execute("ALTER TABLE log_entries ADD COLUMN " + q(t) + " TEXT")
con.commit()
times = []
for i in range(first, first + n):
    start = time.perf_counter()
    values = {t: i * 0.5 + k for k, t in enumerate(tags)}
    stamp = datetime.datetime.now().strftime("%Y-%m-%d %H:%M:%S.%f")[:-3]
    cols = ["logged_at"] + [q(k) for k in values]
    sql = "INSERT INTO log_entries (" + ", ".join(cols) + ") VALUES (" + ", ".join("?" for _ in cols) + ")"
    con.execute(sql, [stamp] + ["" if v is None else str(v) for v in values.values()])
    con.commit()
    times.append((time.perf_counter() - start) * 1000)
print(json.dumps(times))
)py";

// The disk's delays drift with the machine's load, so the two sides take turns in rounds and
// each figure is the median over all of its writes.
void BM_LogValues20TagsAgainstPython(benchmark::State& state) {
    constexpr int kRounds = 6;
    const std::string db = (bench_dir() / "log.db").string();
    const fs::path py_db = bench_dir() / "log_py.db";
    const fs::path script = bench_dir() / "log_peer.py";
    // The unnamed stream is closed when this statement ends, so the script is fully written before
    // the first round runs it.
    std::ofstream(script) << kPythonLog;
    data_logger::open_database(db, tag_names());
    const auto tags = tag_names();
    // Counts on across the rounds, so each write logs new values: write 3 gives tag 4 the value 3
    // * 0.5 + 4 = 5.5.
    std::int64_t i = 0;
    std::vector<double> ours, theirs;
    for (auto _ : state) {
        for (int round = 0; round < kRounds; ++round) {
            for (int w = 0; w < kWrites / kRounds; ++w) {
                // Building the values is timed, as the python3 side builds its own inside its loop.
                const auto start = std::chrono::steady_clock::now();
                Json values = Json::object();
                for (int k = 0; k < kTags; ++k) values[tags[static_cast<std::size_t>(k)]] = static_cast<double>(i) * 0.5 + k;
                ++i;
                benchmark::DoNotOptimize(data_logger::log_values(db, values));
                ours.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count());
            }
            // The script prints a JSON array with one time in milliseconds per write. Because it
            // clocks each write itself, the start of the interpreter, the connection and the
            // creation of the table stay out of the comparison.
            const Json py = Json::parse(test::run_python_script(
                script.string(), {py_db.string(), std::to_string(round * kWrites), std::to_string(kWrites / kRounds)}));
            for (const Json& t : py) theirs.push_back(t.get<double>());
        }
    }
    // Both medians must be set before the ratio counter below is worked out from them.
    figures.cpp_log_ms = median(ours);
    figures.py_log_ms = median(theirs);
    state.counters["median_ms"] = figures.cpp_log_ms;
    state.counters["python_median_ms"] = figures.py_log_ms;
    state.counters["cpp_over_python"] = figures.cpp_log_ms / figures.py_log_ms;
    data_logger::close_database(db);
}
// One iteration already holds all the rounds of both sides. The time the library reports therefore
// includes the python3 runs, and the counters carry the figures to read.
BENCHMARK(BM_LogValues20TagsAgainstPython)->Iterations(1)->Unit(benchmark::kMillisecond);

void BM_OpenRebuildsUniqueIndex1MRows(benchmark::State& state) {
    const std::string db = (bench_dir() / "big.db").string();
    const std::vector<std::string> tags{"Temp", "Batch", "Operator"};
    // This first open, without a unique column, leaves behind the log_entries table that the raw
    // INSERT below needs. Closing it again lets the fill work on the file through its own
    // connection.
    data_logger::open_database(db, tags);
    data_logger::close_database(db);
    {
        // Lives only inside this block, so the raw connection is gone before the timed opens
        // begin.
        SqliteDatabase raw(db);
        // One transaction for all rows. Outside a transaction SQLite commits each INSERT by
        // itself, and a million commits would make the preparation very slow.
        raw.transaction([&] {
            auto st = raw.prepare("INSERT INTO log_entries (logged_at, \"Temp\", \"Batch\", \"Operator\") VALUES (?, ?, ?, ?)");
            for (int i = 0; i < kIndexRows; ++i) {
                // Batch is different in every row, which the unique index on it requires, while
                // the other two columns repeat. Row 205 gets Temp "25.5", Batch "B205" and
                // Operator "shift 1".
                st.bind(1, "2026-09-01 08:00:00.000").bind(2, std::to_string(20 + i % 100) + ".5");
                st.bind(3, "B" + std::to_string(i)).bind(4, "shift " + std::to_string(i % 3));
                st.run();
                // SQLite refuses new bindings on a statement that has been stepped and not reset,
                // so the next row depends on this call.
                st.reset();
            }
        });
    }
    std::vector<double> times;
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        // Naming "Batch" as the third argument is what asks for the unique index. Only the open is
        // timed; the close after it lets the next pass open the file afresh.
        data_logger::open_database(db, tags, "Batch");
        times.push_back(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
        data_logger::close_database(db);
    }
    figures.reopen_s = median(times);
    state.counters["median_s"] = figures.reopen_s;
}
BENCHMARK(BM_OpenRebuildsUniqueIndex1MRows)->Iterations(3)->Unit(benchmark::kMillisecond);

// Cells as a log holds them: numbers, time stamps and words, or the same with non-ASCII text.
std::vector<std::string> cells(bool unicode) {
    std::vector<std::string> out;
    out.reserve(kCells);
    // The fixed seed gives the same cells on each run, so the figures of two runs are measured on
    // the same data.
    std::mt19937 rng(7);
    for (int i = 0; i < kCells; ++i) {
        switch (rng() % 3) {
        // Numbers run from 0.0 to 3999.9, so the range ">=10 & <2000" keeps about half of them and
        // rejects the rest.
        case 0: out.push_back(std::to_string(rng() % 4000) + "." + std::to_string(rng() % 10)); break;
        // Days run from 10 to 29, which keeps them at two digits without padding.
        case 1: out.push_back("2026-09-" + std::to_string(10 + rng() % 20) + " 08:00:00.000"); break;
        default: out.push_back(unicode ? "Pumpe \u00dcberdruck Stra\u00dfe " + std::to_string(i % 7) : "Pump " + std::to_string(i % 7) + " running");
        }
    }
    return out;
}

// Compiles the filter anew in each pass, inside the timed span, then runs it over all cells. The
// count of kept cells is handed to DoNotOptimize so that the compiler cannot drop the loop. The
// median goes both to the benchmark's counter and to the caller, in milliseconds.
double run_filter(const char* box, const std::vector<std::string>& data, benchmark::State& state) {
    std::vector<double> times;
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        const auto predicate = _compile_filter(box);
        std::size_t kept = 0;
        for (const auto& cell : data) kept += (*predicate)(cell) ? 1 : 0;
        benchmark::DoNotOptimize(kept);
        times.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count());
    }
    state.counters["median_ms"] = median(times);
    return median(times);
}

void BM_FilterNumericRange1MCells(benchmark::State& state) {
    // Static, so the million strings are built once, before the first timed pass, and are reused
    // if the library calls this function again.
    static const auto data = cells(false);
    figures.filter_numbers_ms = run_filter(">=10 & <2000", data, state);
}
BENCHMARK(BM_FilterNumericRange1MCells)->Iterations(5)->Unit(benchmark::kMillisecond);

void BM_FilterContains1MCells(benchmark::State& state) {
    static const auto data = cells(false);
    // The search text is in capitals while the cells read "Pump 3 running", so upper and lower
    // case differ between the two.
    figures.filter_text_ms = run_filter("PUMP 3", data, state);
}
BENCHMARK(BM_FilterContains1MCells)->Iterations(5)->Unit(benchmark::kMillisecond);

void BM_FilterContains1MUnicodeCells(benchmark::State& state) {
    static const auto data = cells(true);
    // Starts with a small ü where the cells have a capital Ü, so the case difference here lies in
    // a character outside ASCII.
    figures.filter_unicode_ms = run_filter("\u00fcberdruck", data, state);
}
BENCHMARK(BM_FilterContains1MUnicodeCells)->Iterations(5)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    // The ratio is printed as 0.00 when there is no python3 median, which is the case when that
    // benchmark was not selected.
    std::printf("log_values of %d tags on disk, median: %.3f ms (python3 %.3f ms, ratio %.2f; target under 3 ms, ratio <= 1)\n",
                kTags, figures.cpp_log_ms, figures.py_log_ms,
                figures.py_log_ms > 0 ? figures.cpp_log_ms / figures.py_log_ms : 0.0);
    std::printf("open_database rebuilding the unique index over %d rows: %.3f s (target under 2 s)\n", kIndexRows,
                figures.reopen_s);
    std::printf("one filter predicate over %d cells: numeric range %.1f ms, contains %.1f ms, contains on "
                "non-ASCII cells %.1f ms (target under 300 ms)\n",
                kCells, figures.filter_numbers_ms, figures.filter_text_ms, figures.filter_unicode_ms);
    return 0;
}
