// Lines per second through one ASCII-over-TCP reader with one subscriber, beside a bare
// receive-and-split loop over a loopback socket of the same kind, and the time from a line's
// terminator leaving the device to the subscriber's callback. Targets: at least 50,000 lines/s,
// at least half the bare loop's rate, a median latency under 1 ms.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include "comms/drivers/ascii_tcp_driver.h"
#include "protocols/tcp_stream.h"

using namespace velquor;
using namespace std::chrono_literals;

namespace {

constexpr int LINES_PER_BATCH = 20000;

std::string batch() {
    std::string out;
    for (int i = 0; i < LINES_PER_BATCH; ++i) out += "CODE" + std::to_string(100000 + i) + "\r";
    return out;
}

// A driver in Client mode, connected to a device socket the benchmark writes on.
struct Rig {
    protocols::TcpListener listener{"127.0.0.1", 0, 16};
    std::atomic<std::int64_t> lines{0};  // before the driver, whose reader counts here
    AsciiTcpDriver driver;
    std::shared_ptr<protocols::TcpStream> device;

    Rig() {
        driver.subscribe("ATCP:RX", [this](const Json&) { lines.fetch_add(1, std::memory_order_release); });
        if (!driver.connect({{"host", "127.0.0.1"}, {"port", listener.port()}})) throw std::runtime_error(driver.last_error());
        device = listener.accept(2s);
    }
    void wait_for(std::int64_t n) {
        while (lines.load(std::memory_order_acquire) < n) std::this_thread::yield();
    }
};

void BM_AsciiTcpReaderLines(benchmark::State& state) {
    Rig rig;
    const std::string data = batch();
    std::int64_t expected = 0;
    for (auto _ : state) {
        rig.device->send_all(data.data(), data.size(), 10s);
        expected += LINES_PER_BATCH;
        rig.wait_for(expected);
    }
    state.SetItemsProcessed(expected);
}
BENCHMARK(BM_AsciiTcpReaderLines)->Unit(benchmark::kMillisecond)->UseRealTime();

// The same stream cut by the least a reader can do: receive what is there, find each CR.
void BM_BareReceiveAndSplit(benchmark::State& state) {
    protocols::TcpListener listener("127.0.0.1", 0, 16);
    auto sender = protocols::TcpStream::connect("127.0.0.1", listener.port(), 2s);
    auto receiver = listener.accept(2s);
    std::atomic<std::int64_t> lines{0};
    std::atomic<bool> stop{false};
    std::thread reader([&] {
        std::string buf;
        char chunk[4096];
        while (!stop.load()) {
            const auto n = receiver->receive_some(chunk, sizeof chunk, 50ms);
            if (!n || *n == 0) continue;
            buf.append(chunk, *n);
            std::size_t start = 0;
            for (std::size_t at; (at = buf.find('\r', start)) != std::string::npos; start = at + 1) {
                std::string line = buf.substr(start, at - start);
                benchmark::DoNotOptimize(line);
                lines.fetch_add(1, std::memory_order_release);
            }
            buf.erase(0, start);
        }
    });
    const std::string data = batch();
    std::int64_t expected = 0;
    for (auto _ : state) {
        sender->send_all(data.data(), data.size(), 10s);
        expected += LINES_PER_BATCH;
        while (lines.load(std::memory_order_acquire) < expected) std::this_thread::yield();
    }
    stop = true;
    reader.join();
    state.SetItemsProcessed(expected);
}
BENCHMARK(BM_BareReceiveAndSplit)->Unit(benchmark::kMillisecond)->UseRealTime();

// One line at a time: from the send of its terminator to the subscriber's callback.
void BM_AsciiTcpLineLatency(benchmark::State& state) {
    Rig rig;
    std::vector<double> micros;
    std::int64_t expected = 0;
    for (auto _ : state) {
        const auto t0 = std::chrono::steady_clock::now();
        rig.device->send_all("CODE1\r", 6, 1s);
        rig.wait_for(++expected);
        micros.push_back(std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - t0).count());
    }
    std::sort(micros.begin(), micros.end());
    state.counters["median_us"] = micros.empty() ? 0.0 : micros[micros.size() / 2];
    state.counters["p99_us"] = micros.empty() ? 0.0 : micros[micros.size() * 99 / 100];
}
BENCHMARK(BM_AsciiTcpLineLatency)->Iterations(5000)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
