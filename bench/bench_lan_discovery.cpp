// The LAN scan's schedule: two /24 prefixes whose 508 addresses all "time out" after 0.3 s (a
// simulated probe, nothing leaves the process) except a few that answer, so the run shows the
// waves of at most 150 connects and the delay from an answer to its on_found call. Also the
// parse of a panel's scan output with 64 adapters.
#include <benchmark/benchmark.h>

#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <chrono>
#include <cstdio>
#include <map>
#include <memory>
#include <mutex>

#include "deploy/device_deploy_discovery.h"
#include "deploy/serial_port_finder.h"

using namespace velquor;
using Clock = std::chrono::steady_clock;

namespace {

// Each iteration runs one whole scan and takes two figures from it: the scan's own duration, and
// the longest gap between a simulated answer and the on_found call for the same address. 508
// probes at 150 in flight need four rounds (150 + 150 + 150 + 58), so about 4 x 0.3 s = 1.2 s is
// expected under the 1.5 s limit.
void BM_DiscoverTwoPrefixes(benchmark::State& state) {
    double worst_latency_ms = 0;
    double seconds = 0;
    for (auto _ : state) {
        std::mutex m;
        std::map<std::string, Clock::time_point> answered;
        double latency = 0;
        device_deploy::DiscoverySeams seams;
        seams.prefixes = [] { return std::vector<std::string>{"10.0.0", "10.0.1"}; };
        seams.probe = [&](boost::asio::io_context& io, const std::string& ip, int, std::chrono::milliseconds timeout,
                          std::function<void(bool)> done) {
            const bool answers = ip.size() > 7 && ip.substr(ip.size() - 2) == ".7";
            // An answer comes after a tenth of the time-out, 30 ms of 300 ms.
            auto timer = std::make_shared<boost::asio::steady_timer>(io, answers ? timeout / 10 : timeout);
            // The handler holds the shared_ptr, which keeps the timer alive; destroying it earlier
            // would cancel the wait and finish the probe at once.
            timer->async_wait([&, timer, ip, answers, done](const boost::system::error_code&) {
                if (answers) {
                    std::lock_guard lock(m);
                    // Stamped before done() runs, because on_found looks the address up and
                    // operator[] would otherwise insert a zero time point and give a huge latency.
                    answered[ip] = Clock::now();
                }
                done(answers);
            });
        };
        seams.reverse_lookup = [](const std::string&) { return std::string(); };
        const auto start = Clock::now();
        const auto found = device_deploy::discover_devices(22, 0.3, 150, [&](const device_deploy::DeviceInfo& d) {
            std::lock_guard lock(m);
            latency = std::max(latency, std::chrono::duration<double, std::milli>(Clock::now() - answered[d.ip]).count());
        }, seams);
        seconds = std::chrono::duration<double>(Clock::now() - start).count();
        worst_latency_ms = std::max(worst_latency_ms, latency);
        benchmark::DoNotOptimize(found);
    }
    state.counters["scan_s"] = seconds;
    state.counters["on_found_latency_ms"] = worst_latency_ms;
    std::printf("508 probes, 0.3 s time-outs, 150 in flight: %.3f s (limit 1.5 s); worst on_found latency %.3f ms\n",
                seconds, worst_latency_ms);
}
BENCHMARK(BM_DiscoverTwoPrefixes)->Iterations(3)->Unit(benchmark::kMillisecond);

void BM_ParseScanOutput64(benchmark::State& state) {
    std::string out;
    for (int i = 0; i < 64; ++i) {
        const std::string n = "/dev/ttyUSB" + std::to_string(i);
        out += "NODE\t" + n + "\t0403\t6001\tFTDI\tFT232R USB UART\tA" + std::to_string(i) + "\t1-1." +
               std::to_string(i) + "\n";
        out += "LINK\t/dev/serial/by-id/usb-FTDI_A" + std::to_string(i) + "-if00-port0\t" + n + "\n";
        out += "LINK\t/dev/serial/by-path/platform-1-1." + std::to_string(i) + "-port0\t" + n + "\n";
    }
    // The text is built once outside the loop, so only the parse is timed: 192 lines, one NODE and
    // two LINK lines for each adapter.
    for (auto _ : state) benchmark::DoNotOptimize(serial_port_finder::parse_scan_output(out));
    state.SetLabel("64 adapters");
}
BENCHMARK(BM_ParseScanOutput64)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
