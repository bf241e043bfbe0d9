// The store-and-forward outbox: the cost of a buffered submit on the caller's thread (one WAL
// commit, median under 1 ms, p99 under 5 ms on local disk) and the rate of a 10,000-row backlog
// flushed to the TDS simulator on loopback (above 1,000 rows/s). python3's sqlite3 commits the
// same rows in WAL/NORMAL in the same run as the reference for the commit cost.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <thread>
#include <vector>

#include "session/sql/sql_client.h"
#include "session/sql/sql_outbox.h"
#include "peers/tds_sim.h"
#include "support/python_peer.h"
#include "support/temp_dir.h"

using namespace velquor;
using logic::SqlValue;

namespace {

// Passed to the Python script as well, so both sides take their median and p99 from the same
// number of samples.
constexpr int kSubmits = 2000;
constexpr int kBacklog = 10000;
const char* const kQuery = "INSERT INTO dbo.Log (line, n, value, note) VALUES (?, ?, ?, ?)";

// The values follow the order of the four placeholders in kQuery. For n = 3 they are "Linie 3", 3,
// 1.5 and "Charge 3"; the Python script builds its rows by the same pattern, and the two must stay
// alike for a fair comparison.
std::vector<SqlValue> row_params(int n) {
    return {SqlValue(std::string("Linie 3")), SqlValue(std::int64_t{n}), SqlValue(n * 0.5),
            SqlValue(std::string("Charge ") + std::to_string(n))};
}

Json record(int port) {
    return {{"server", "127.0.0.1"}, {"port", port},       {"user", "sa"},
            {"password", "secret"},  {"retry_s", 600},     {"store_and_forward", true}};
}

struct Spread {
    double median_ms = 0;
    double p99_ms = 0;
};

// Takes a copy because it sorts, and needs at least one sample. With 2,000 samples the median is
// element 1000 and the p99 element 1980, the same indexes as in the Python script.
Spread spread(std::vector<double> ms) {
    std::sort(ms.begin(), ms.end());
    return {ms[ms.size() / 2], ms[std::min(ms.size() - 1, ms.size() * 99 / 100)]};
}

// Buffered submits while nothing can be delivered (the server is down and the worker stays
// offline), so each call costs exactly the outbox commit and the queueing.
Spread buffered_submits(const test::TempDir& dir) {
    sql::SqlClientService svc;
    svc.configure({{"Bench", record(1)}}, (dir / "submit_sql_outbox.db").string());
    // Waiting for this submit puts the first, failing connection attempt before the timed loop.
    // Its row stays in the outbox and is counted below.
    auto first = svc.submit("Bench", kQuery, row_params(0), false, true);
    while (!first->done()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    std::vector<double> ms;
    ms.reserve(kSubmits);
    for (int n = 1; n <= kSubmits; ++n) {
        // Built before the clock starts, so making the strings is not charged to submit.
        auto params = row_params(n);
        const auto t0 = std::chrono::steady_clock::now();
        const auto f = svc.submit("Bench", kQuery, std::move(params), false, true);
        ms.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count());
    }
    // 2,000 timed submits and the first one make 2,001. A lower count would mean that a row was
    // delivered or lost, and the times would no longer describe pure buffering.
    if (svc.pending_count("Bench") != kSubmits + 1) throw std::runtime_error("the submits were not all stored");
    svc.shutdown();
    return spread(std::move(ms));
}

// The script opens its connection with isolation_level=None, so each INSERT commits by itself, as
// a buffered submit does. It encodes the parameters before its clock starts, and prints a single
// JSON object, which is parsed here.
Spread python_commits(const test::TempDir& dir) {
    const auto script = dir / "commits.py";
    test::write_file(script, R"py(
import json, sqlite3, sys, time
c = sqlite3.connect(sys.argv[1], isolation_level=None)
c.execute('PRAGMA journal_mode=WAL')
c.execute('PRAGMA synchronous=NORMAL')
c.execute("CREATE TABLE outbox (id INTEGER PRIMARY KEY AUTOINCREMENT, conn TEXT NOT NULL, query TEXT NOT NULL, "
          "params TEXT NOT NULL, created TEXT NOT NULL, attempts INTEGER NOT NULL DEFAULT 0, "
          "last_error TEXT NOT NULL DEFAULT '')")
c.execute('CREATE INDEX outbox_conn ON outbox (conn, id)')
ms = []
for n in range(int(sys.argv[2])):
    params = json.dumps(['Linie 3', n, n * 0.5, 'Charge %d' % n])
    t0 = time.perf_counter()
    c.execute('INSERT INTO outbox (conn, query, params, created) VALUES (?, ?, ?, ?)',
              ('Bench', sys.argv[3], params, time.strftime('%Y-%m-%d %H:%M:%S')))
    ms.append((time.perf_counter() - t0) * 1e3)
ms.sort()
print(json.dumps({'median': ms[len(ms) // 2], 'p99': ms[min(len(ms) - 1, len(ms) * 99 // 100)]}))
)py");
    const Json out = Json::parse(
        test::run_python_script(script.string(), {(dir / "py_outbox.db").string(), std::to_string(kSubmits), kQuery}));
    return {out["median"].get<double>(), out["p99"].get<double>()};
}

// The whole backlog is stored before the worker exists, so filling the outbox is not part of the
// rate. The simulator is declared first and therefore outlives the worker that sends to it.
double flush_rows_per_second(const test::TempDir& dir) {
    test::TdsSim sim;
    auto box = std::make_shared<sql::Outbox>((dir / "flush_sql_outbox.db").string());
    for (int n = 1; n <= kBacklog; ++n) box->add("Bench", kQuery, row_params(n));
    sql::ConnWorker worker("Bench", record(sim.port()), box);
    // Timing starts just before the kick and ends when the outbox is seen empty. The 2 ms poll
    // hardly matters: at the target of 1,000 rows/s the flush takes 10 s.
    const auto t0 = std::chrono::steady_clock::now();
    worker.kick();
    while (box->count("Bench") > 0) std::this_thread::sleep_for(std::chrono::milliseconds(2));
    const double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    worker.shutdown();
    // The worker has ended before the simulator's requests are counted, so the number can no
    // longer change.
    worker.join();
    // The count must match exactly: fewer requests mean lost rows, more mean that some were sent
    // twice.
    if (sim.requests("rpc").size() != static_cast<std::size_t>(kBacklog))
        throw std::runtime_error("the simulator did not receive every row");
    return kBacklog / s;
}

}  // namespace

// The temporary folder is declared first so that it outlasts all three measurements, each of which
// uses its own database file in it. A missed target changes only the printed word; the exit code
// stays 0.
int main() {
    test::TempDir dir;
    const Spread ours = buffered_submits(dir);
    const Spread theirs = python_commits(dir);
    std::printf("buffered submit (%d): median %.3f ms, p99 %.3f ms (targets 1 ms, 5 ms) %s\n", kSubmits, ours.median_ms,
                ours.p99_ms, ours.median_ms < 1.0 && ours.p99_ms < 5.0 ? "ok" : "MISSED");
    std::printf("python3 sqlite3 WAL/NORMAL insert: median %.3f ms, p99 %.3f ms\n", theirs.median_ms, theirs.p99_ms);
    const double rate = flush_rows_per_second(dir);
    std::printf("flush of %d rows to the simulator: %.0f rows/s (target 1000) %s\n", kBacklog, rate,
                rate > 1000 ? "ok" : "MISSED");
    return 0;
}
