// Pfeiffer ASI 35 transactions over loopback against an in-process detector: the rate of plain
// request/reply exchanges, and the cost of the exchange that follows a timed-out one (it reopens
// the connection first). Targets: the plain rate stays where it was (no reconnect while nothing
// times out, so it is bounded by the round trip alone); the exchange after a timeout costs one
// reconnect on top of a plain one, well under 1 ms on loopback.
#include <benchmark/benchmark.h>

#include <atomic>
#include <chrono>
#include <stdexcept>
#include <thread>
#include <vector>

#include "comms/drivers/pfeiffer_asi35_driver.h"
#include "protocols/tcp_stream.h"

using namespace velquor;
using namespace std::chrono_literals;

namespace {

// Answers "?LE" at once and never answers "?SLOW"; one thread per connection, as the unit's
// Ethernet board serves one client at a time.
class Detector {
public:
    Detector() : _accept([this] { accept_loop(); }) {}
    ~Detector() {
        _run = false;
        _listener.shutdown();
        _accept.join();
        for (auto& t : _serving) t.join();
    }
    std::uint16_t port() const { return _listener.port(); }
    int connections() const { return _connections.load(); }

private:
    void accept_loop() {
        while (_run) {
            std::shared_ptr<protocols::TcpStream> conn;
            try {
                conn = _listener.accept(100ms);
            } catch (const std::exception&) {
                return;
            }
            if (!conn) continue;
            ++_connections;
            _serving.emplace_back([this, conn] { serve(*conn); });
        }
    }
    void serve(protocols::TcpStream& conn) {
        std::string buf;
        char chunk[256];
        while (_run) {
            std::optional<std::size_t> n;
            try {
                n = conn.receive_some(chunk, sizeof chunk, 100ms);
            } catch (const std::exception&) {
                return;
            }
            if (!n) continue;
            if (*n == 0) return;
            buf.append(chunk, *n);
            for (std::size_t cr; (cr = buf.find('\r')) != std::string::npos;) {
                const std::string cmd = buf.substr(0, cr);
                buf.erase(0, cr + 1);
                if (cmd != "?LE") continue;
                static const std::string reply = "132-12R\r\x06";
                try {
                    conn.send_all(reply.data(), reply.size(), 1s);
                } catch (const std::exception&) {
                    return;
                }
            }
        }
    }

    protocols::TcpListener _listener{"127.0.0.1", 0, 8};
    std::atomic<bool> _run{true};
    std::atomic<int> _connections{0};
    std::vector<std::thread> _serving;  // touched by the accept thread only until it is joined
    std::thread _accept;
};

void BM_Asi35PlainTransaction(benchmark::State& state) {
    Detector detector;
    PfeifferASI35Driver driver;
    if (!driver.connect({{"host", "127.0.0.1"}, {"port", detector.port()}, {"timeout", 1.0}}))
        throw std::runtime_error(driver.last_error());
    for (auto _ : state) benchmark::DoNotOptimize(driver._transact("?LE"));
    state.SetItemsProcessed(state.iterations());
    state.counters["connections"] = detector.connections();
    driver.disconnect();
}
BENCHMARK(BM_Asi35PlainTransaction)->Unit(benchmark::kMicrosecond)->UseRealTime();

// Only the exchange after the timeout is timed: it reconnects, then asks.
void BM_Asi35TransactionAfterTimeout(benchmark::State& state) {
    Detector detector;
    PfeifferASI35Driver driver;
    if (!driver.connect({{"host", "127.0.0.1"}, {"port", detector.port()}, {"timeout", 0.02}}))
        throw std::runtime_error(driver.last_error());
    for (auto _ : state) {
        state.PauseTiming();
        try {
            driver._transact("?SLOW");
        } catch (const std::exception&) {
            // the timeout this benchmark is about
        }
        state.ResumeTiming();
        benchmark::DoNotOptimize(driver._transact("?LE"));
    }
    state.SetItemsProcessed(state.iterations());
    state.counters["connections"] = detector.connections();
    driver.disconnect();
}
BENCHMARK(BM_Asi35TransactionAfterTimeout)->Unit(benchmark::kMicrosecond)->UseRealTime()->Iterations(100);

}  // namespace

BENCHMARK_MAIN();
