// The data-log viewer's work on a log of 1M rows of 10 tags: the read into the column store
// (what a refresh stalls the GUI thread and the logic scan for), the memory it holds, one
// single-predicate filter pass, and the CSV export of every row against python3's csv module
// writing the same rows in the same run. Prints the figures, the targets and the export ratio.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "logic/stores/data_logger.h"
#include "hmi/data_dialogs/data_log_viewer_dialog.h"
#include "support/temp_dir.h"

using namespace velquor;

namespace {

// The program fills a throw-away SQLite log with a python3 script, opens it through data_logger
// and times three steps in turn: the fetch, a filter loop and the CSV export. The order matters,
// because the filter and the export both read the rows the fetch returned, and the python3 export
// reads the database file the first script filled. The store stays open until the last timing is
// done, and the figures wait in locals to be printed together.
constexpr int kRows = 1000000;

// Scans the status text Linux gives for this process for the VmRSS line, whose figure is in kB.
// atol skips the blanks after the six characters of the label and stops at the unit, so "VmRSS:
// 5120 kB" gives 5120. If no such line is found the result is 0.
long rss_kb() {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line))
        if (line.rfind("VmRSS:", 0) == 0) return std::atol(line.c_str() + 6);
    return 0;
}

double seconds_since(std::chrono::steady_clock::time_point t) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - t).count();
}

// Returns the wall time of the whole child process, interpreter start included. The script path is
// quoted here but args goes into the command as it stands, so the caller quotes each path itself.
// A failed run is reported on stderr and its time is still returned.
double run_python(const std::string& script_path, const std::string& args) {
    const auto t = std::chrono::steady_clock::now();
    const std::string cmd = std::string("'") + VELQUOR_PYTHON + "' '" + script_path + "' " + args;
    if (std::system(cmd.c_str()) != 0) std::fprintf(stderr, "python3 failed: %s\n", cmd.c_str());
    return seconds_since(t);
}

}  // namespace

int main() {
    const test::TempDir dir;
    const std::string db = (dir / "big.db").string();
    const std::string make = (dir / "make.py").string();
    // The unnamed stream closes at the end of this statement, so the script is complete on disk
    // before run_python starts it. Tag k of row i holds ((i * 7 + k) % 1000) / 10 with two
    // decimals: row 20 has "14.10" in Tag1.
    std::ofstream(make) << "import sqlite3,sys\n"
                           "c=sqlite3.connect(sys.argv[1])\n"
                           "cols=['Tag%d'%i for i in range(10)]\n"
                           "c.execute('CREATE TABLE log_entries (id INTEGER PRIMARY KEY AUTOINCREMENT, logged_at TEXT "
                           "NOT NULL, '+', '.join(n+' TEXT' for n in cols)+')')\n"
                           "c.executemany('INSERT INTO log_entries (logged_at,'+','.join(cols)+') VALUES ('+','.join("
                           "'?'*11)+')', (('2026-09-01 08:00:%02d.%03d'%(i%60,i%1000),)+tuple('%.2f'%((i*7+k)%1000/10)"
                           " for k in range(10)) for i in range(int(sys.argv[2]))))\n"
                           "c.commit()\n";
    run_python(make, "'" + db + "' " + std::to_string(kRows));
    std::vector<std::string> tags;
    for (int i = 0; i < 10; ++i) tags.push_back("Tag" + std::to_string(i));
    data_logger::open_database(db, tags);

    // Taken right before the fetch, so that the difference afterwards is the growth caused by
    // rows, which stays alive to the end of main. The second reading comes after the clock has
    // stopped and is not part of refresh_s.
    const long before_kb = rss_kb();
    auto t = std::chrono::steady_clock::now();
    const data_logger::RowColumns rows = data_logger::fetch_columns(db, data_logger::MAX_ROWS);
    const double refresh_s = seconds_since(t);
    const double held_mb = static_cast<double>(rss_kb() - before_kb) / 1024.0;

    t = std::chrono::steady_clock::now();
    // Compiling the expression and growing matched both fall inside the timed span.
    const auto predicate = _compile_filter(">=10 & <20");
    std::vector<std::size_t> matched;
    for (std::size_t r = 0; r < rows.rows; ++r)
        if ((*predicate)(rows.cell(1, r))) matched.push_back(r);
    const double filter_ms = seconds_since(t) * 1000.0;

    // The export takes a list of row numbers. This one is simply 0, 1, 2 and so on, which selects
    // every row in fetched order, and it is filled before the clock restarts.
    std::vector<std::size_t> all(rows.rows);
    for (std::size_t r = 0; r < rows.rows; ++r) all[r] = r;
    t = std::chrono::steady_clock::now();
    data_logger::write_csv(db, (dir / "all.csv").string(), rows, all);
    const double export_s = seconds_since(t);

    const std::string py = (dir / "write_reference.py").string();
    // The script starts its own clock after fetchall and stops it once the with block has closed
    // the file, so it times only the writing of rows already in memory, as the write_csv timing
    // does. The time run_python returns would add the interpreter start and the query, so it is
    // ignored.
    std::ofstream(py) << "import csv,sqlite3,sys,time\n"
                         "rows=sqlite3.connect(sys.argv[1]).execute('SELECT logged_at,'+','.join('Tag%d'%i for i in "
                         "range(10))+' FROM log_entries ORDER BY id DESC').fetchall()\n"
                         "t=time.monotonic()\n"
                         "with open(sys.argv[2],'w',newline='',encoding='utf-8') as f:\n"
                         "    w=csv.writer(f); w.writerow(['Logged At']+['Tag%d'%i for i in range(10)]); w.writerows(rows)\n"
                         "open(sys.argv[3],'w').write(str(time.monotonic()-t))\n";
    const std::string py_time = (dir / "py_time").string();
    run_python(py, "'" + db + "' '" + (dir / "py.csv").string() + "' '" + py_time + "'");
    // Stays 0 if the script left no time file, and the ratio below is then printed as 0.00 instead
    // of dividing by zero.
    double py_export_s = 0;
    std::ifstream(py_time) >> py_export_s;
    data_logger::close_database();

    std::printf("rows read            %zu (%zu match the filter)\n", rows.rows, matched.size());
    std::printf("refresh read         %.2f s   (target < 3 s)\n", refresh_s);
    std::printf("memory held          %.0f MB  (target < 400 MB)\n", held_mb);
    std::printf("one-predicate filter %.0f ms  (target < 300 ms)\n", filter_ms);
    std::printf("CSV export, all rows %.2f s   (target < 5 s)\n", export_s);
    std::printf("python3 csv writer   %.2f s   (ratio ours / python3: %.2f)\n", py_export_s,
                py_export_s > 0 ? export_s / py_export_s : 0.0);
    return 0;
}
