// The SQL client against the TDS simulator on loopback: the cost of submit on the caller's
// thread, of pending_count on every scan, and of fetching 10,000 rows of 10 columns, with
// python3-tds fetching the same rows in the same run as the reference.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <thread>

#include "session/sql/sql_client.h"
#include "peers/tds_sim.h"
#include "support/python_peer.h"

using namespace velquor;

namespace {

// The column types repeat as int, float, nvarchar, and the row follows the same cycle, starting 0,
// 1.25, "text value 2", 3. The first pattern answers the large fetch and the second the short
// SELECT v queries, so the query texts used below must keep matching them.
Json rules() {
    Json cols = Json::array(), row = Json::array();
    for (int c = 0; c < 10; ++c) {
        const bool text = c % 3 == 2;
        cols.push_back({{"name", "c" + std::to_string(c)}, {"type", text ? "nvarchar" : (c % 3 == 1 ? "float" : "int")}});
        if (text) row.push_back("text value " + std::to_string(c));
        else if (c % 3 == 1) row.push_back(c + 0.25);
        else row.push_back(c);
    }
    return {{"rules",
             {{{"match", "FROM dbo\\.Big"}, {"columns", cols}, {"rows", {row}}, {"generate", {{"rows", 10000}}}},
              {{"match", "^SELECT v"}, {"columns", {{{"name", "v"}, {"type", "int"}}}}, {"rows", {{1}}}}}}};
}

velquor::test::TdsSim& sim() {
    static velquor::test::TdsSim s(rules());
    return s;
}

// The second static runs configure exactly once, on the first call. It also creates the simulator
// if needed, because the port is known only once the simulator exists.
sql::SqlClientService& service() {
    static sql::SqlClientService svc;
    static const bool configured = [] {
        svc.configure({{"Bench",
                        {{"server", "127.0.0.1"}, {"port", sim().port()}, {"user", "sa"}, {"password", "secret"}}}});
        return true;
    }();
    (void)configured;
    return svc;
}

// Polls with no time limit. The sleep between two looks can add 50 microseconds or a little more
// to a measured fetch, which is small beside a fetch of 10,000 rows.
void wait_done(const std::shared_ptr<logic::SqlFuture>& f) {
    while (!f->done()) std::this_thread::sleep_for(std::chrono::microseconds(50));
}

void BM_Submit(benchmark::State& state) {
    auto& svc = service();
    wait_done(svc.submit("Bench", "SELECT v", {}, true, false));  // logged in
    std::shared_ptr<logic::SqlFuture> last;
    for (auto _ : state) {
        last = svc.submit("Bench", "SELECT v WHERE a = ?", {std::int64_t{1}}, true, false);
        benchmark::DoNotOptimize(last);
    }
    wait_done(last);  // after the timed loop
}
// The count is fixed because each iteration queues a real query; left to choose, the library would
// run a fast submit many more times and pile up a long backlog.
BENCHMARK(BM_Submit)->Iterations(2000)->Unit(benchmark::kMicrosecond);

void BM_PendingCount(benchmark::State& state) {
    auto& svc = service();
    for (auto _ : state) benchmark::DoNotOptimize(svc.pending_count("Bench"));
}
BENCHMARK(BM_PendingCount)->Unit(benchmark::kNanosecond);

// The clock runs from just before submit until the future is seen as done, and stops before the
// rows are checked. The outcome is tested first, so the result of a failed query is not read.
double fetch_seconds() {
    auto& svc = service();
    const auto t0 = std::chrono::steady_clock::now();
    const auto f = svc.submit("Bench", "SELECT * FROM dbo.Big", {}, true, false);
    wait_done(f);
    const double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    if (f->outcome() != logic::SqlFuture::Outcome::Result || f->result().rows.size() != 10000)
        throw std::runtime_error("the fetch did not return 10000 rows");
    return s;
}

void BM_Fetch10000x10(benchmark::State& state) {
    for (auto _ : state) state.SetIterationTime(fetch_seconds());
}
// Manual time makes the library report the seconds returned by fetch_seconds, which leave out the
// check of the result.
BENCHMARK(BM_Fetch10000x10)->UseManualTime()->Iterations(5)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    // The start value is larger than any real fetch time, so the first of the three runs replaces
    // it.
    double ours = 1e9;
    for (int i = 0; i < 3; ++i) ours = std::min(ours, fetch_seconds());
    const Json ref = Json::parse(velquor::test::run_python_script(
        std::string(VELQUOR_SOURCE_DIR) + "/tests/peers/pytds_query.py",
        {std::to_string(sim().port()), "sa", "secret", "", "SELECT * FROM dbo.Big", "--repeat", "3"}));
    const double theirs = ref["seconds"].get<double>();
    // A ratio above 1 means this client is faster: 20 ms against 60 ms prints 3.00.
    std::printf("10000 x 10 fetch: ours %.1f ms, python3-tds %.1f ms, ratio %.2f (python3-tds / ours)\n", ours * 1e3,
                theirs * 1e3, theirs / ours);
    // The service is stopped here, while the simulator is still alive. The simulator is created
    // after the service object, so at exit it would be destroyed first.
    service().shutdown();
    benchmark::Shutdown();
    return 0;
}
