// A 500-node OPC UA poll cycle against node-opcua on 127.0.0.1 (tests/peers/opcua_driver_server.js):
// the driver's cycle (one Read request per node, as the driver polls) and the same requests made
// by the bare stack client in the same run, with the ratio of their rates.
//
// Needs node and node-opcua in .deps (scripts/setup); the sources are found from the program's
// folder upwards, or from $VELQUOR_SOURCE_DIR.
#include <benchmark/benchmark.h>

#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>

#include "comms/drivers/opcua_driver.h"
#include "protocols/opcua/ua_client.h"

#include "../tests/peers/modbus_peer.h"  // PeerProcess

namespace {

// Times the same node reads through OpcUaDriver and through the plain Client, against one child
// server that is started on first use and shared by the runs. Each measured benchmark adds its
// loop time and cycle count to its own Totals, and main compares the two means at the end. The two
// kinds of run alternate, so a drift in the server's speed falls on both. NODES sets the count
// handed to the server script, the address list and the number of values expected per cycle.
constexpr int NODES = 500;

struct Server {
    std::filesystem::path dir;
    std::unique_ptr<velquor::test::PeerProcess> process;
    // Stays empty if no READY line came; the benchmarks test this before they connect.
    std::string url;
};

// The static is set up once, by the first caller. The object is never deleted, so main has to stop
// the process and remove the folder itself.
Server& server() {
    static Server* s = [] {
        auto* srv = new Server();
        char tmpl[] = "/tmp/velquor-bench-opcua-XXXXXX";
        srv->dir = mkdtemp(tmpl);
        std::filesystem::create_directories(srv->dir / "home");
        // node-opcua writes its PKI below $HOME unless told otherwise: keep it in the temp folder.
        setenv("HOME", (srv->dir / "home").c_str(), 1);
        // Like HOME, this is set in our own environment, so it must come before the process is
        // started to reach it. The final 1 replaces a value that is already there.
        setenv("NODE_PATH", (std::filesystem::path(VELQUOR_SOURCE_DIR) / ".deps" / "node_modules").c_str(), 1);
        boost::asio::io_context io;
        boost::asio::ip::tcp::acceptor probe(io, {boost::asio::ip::address_v4::loopback(), 0});
        const std::string port = std::to_string(probe.local_endpoint().port());
        // Closed before the launch, so that the server can bind the port that was just found.
        probe.close();
        srv->process = std::make_unique<velquor::test::PeerProcess>(std::vector<std::string>{
            "/usr/bin/env", "node", (std::filesystem::path(VELQUOR_SOURCE_DIR) / "tests/peers/opcua_driver_server.js").string(), port,
            (srv->dir / "pki").string(), std::to_string(NODES)});
        // Other output lines are skipped. The 60 s are given to each read_line call, not to the
        // whole start.
        while (auto line = srv->process->read_line(std::chrono::seconds(60))) {
            if (line->rfind("READY ", 0) == 0) {
                srv->url = line->substr(6);
                break;
            }
        }
        return srv;
    }();
    return *s;
}

// Gives "ns=1;s=Bulk0" to "ns=1;s=Bulk499". Both sides take their nodes from this list, which
// keeps their requests comparable.
std::vector<std::string> node_addresses() {
    std::vector<std::string> tags;
    for (int i = 0; i < NODES; ++i) tags.push_back("ns=1;s=Bulk" + std::to_string(i));
    return tags;
}

// Total time and cycles of each side over every call the library makes (its trial runs too).
struct Totals {
    double seconds = 0;
    std::int64_t cycles = 0;
    int runs = 0;
    void add(double s, std::int64_t n) {
        seconds += s;
        cycles += n;
        ++runs;
    }
    // Weights runs by their cycles: 2 s over 10 cycles and 1 s over 2 cycles give 3 / 12 = 0.25 s,
    // not the 0.35 s that averaging the two runs would. Without cycles the result is 0.
    double per_cycle() const { return cycles ? seconds / static_cast<double>(cycles) : 0.0; }
};
Totals bare_totals, driver_totals;

void BM_BareClientCycle(benchmark::State& state) {
    if (server().url.empty()) return state.SkipWithError("the node-opcua peer did not start");
    velquor::protocols::opcua::Client client;
    client.connect(server().url);
    std::vector<velquor::protocols::opcua::NodeId> nodes;
    // Ids are resolved ahead of the clock, so the bare loop carries no address parsing.
    for (const auto& t : node_addresses()) nodes.push_back(client.resolve_node_id(t));
    std::int64_t sum = 0;
    for (int warm = 0; warm < 3; ++warm)  // warm-up, untimed
        for (const auto& n : nodes) sum += client.read_value(n).value.get<std::int32_t>();
    // A clock of our own, because the totals also take in the library's trial calls, which its
    // printed result leaves out.
    const auto t0 = std::chrono::steady_clock::now();
    for (auto _ : state) {
        // The values are read as Int32, and the sum gives each read a use that the compiler has to
        // keep.
        for (const auto& n : nodes) sum += client.read_value(n).value.get<std::int32_t>();
        benchmark::DoNotOptimize(sum);
    }
    bare_totals.add(std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count(), static_cast<std::int64_t>(state.iterations()));
    state.SetItemsProcessed(state.iterations() * NODES);
    client.disconnect();
}

void BM_OpcUaDriverCycle(benchmark::State& state) {
    if (server().url.empty()) return state.SkipWithError("the node-opcua peer did not start");
    velquor::OpcUaDriver driver;
    if (!driver.connect({{"url", server().url}})) return state.SkipWithError(driver.last_error().c_str());
    const auto tags = node_addresses();
    std::atomic<std::int64_t> delivered{0};
    for (const auto& t : tags) driver.subscribe(t, [&delivered](const velquor::Json&) { ++delivered; });
    for (int warm = 0; warm < 3; ++warm) driver._poll_once(tags);  // warm-up, untimed
    // Drops the warm-up deliveries, so that the check below counts the timed cycles alone.
    delivered.store(0);
    const auto t0 = std::chrono::steady_clock::now();
    for (auto _ : state) driver._poll_once(tags);
    driver_totals.add(std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count(), static_cast<std::int64_t>(state.iterations()));
    // Each cycle must deliver one value per node: 10 cycles need exactly 5,000. This shows up a
    // cycle that looks fast because reads failed.
    if (delivered.load() != static_cast<std::int64_t>(state.iterations()) * NODES)
        state.SkipWithError(("values missing: " + driver.last_error()).c_str());
    state.SetItemsProcessed(state.iterations() * NODES);
    driver.disconnect();
}

// Both kinds of cycle, not counted: the server answers slower for its first seconds of work.
void BM_WarmUpBoth(benchmark::State& state) {
    if (server().url.empty()) return state.SkipWithError("the node-opcua peer did not start");
    velquor::protocols::opcua::Client client;
    client.connect(server().url);
    velquor::OpcUaDriver driver;
    driver.connect({{"url", server().url}});
    const auto tags = node_addresses();
    // Adds nothing to the totals, so this work stays out of the ratio.
    for (auto _ : state) {
        for (const auto& t : tags) client.read_value(client.resolve_node_id(t));
        driver._poll_once(tags);
    }
    client.disconnect();
    driver.disconnect();
}

// Runs follow the order of registration, so the warm-up has to stay first.
BENCHMARK(BM_WarmUpBoth)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(3.0);
// Registering the same pair twice gives the alternation; both runs of a side add to the same
// Totals.
BENCHMARK(BM_BareClientCycle)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2.0);
BENCHMARK(BM_OpcUaDriverCycle)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2.0);
BENCHMARK(BM_BareClientCycle)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2.0);
BENCHMARK(BM_OpcUaDriverCycle)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2.0);


}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    // Leaves before a benchmark has called server(), so there is no child to stop here.
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    // A filter may leave one side without cycles; its mean would be 0 and the ratio meaningless.
    if (bare_totals.cycles && driver_totals.cycles) {
        const double bare = bare_totals.per_cycle(), drv = driver_totals.per_cycle();
        // A rate is the inverse of a time, so driver rate / bare rate is bare time / driver time:
        // 100 ms bare and 125 ms for the driver give 0.8.
        std::printf("%d-node cycle, mean over %d runs each: bare client %.2f ms, OpcUaDriver %.2f ms; driver rate / bare "
                    "rate = %.3f\n",
                    NODES, bare_totals.runs, bare * 1e3, drv * 1e3, bare / drv);
    }
    std::fflush(stdout);
    // The process is stopped before its folder is removed, so it is not still writing there.
    server().process->stop();
    std::error_code ec;
    std::filesystem::remove_all(server().dir, ec);
    return 0;
}
