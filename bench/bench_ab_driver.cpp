// The Logix driver's poll cycle of 500 DINT tags against the CIP simulator on 127.0.0.1, beside
// the CIP client's bare batched read of the same tags in the same run (targets: a cycle under
// 20 ms, and at least 0.9 of the bare read's rate: the counter "driver_vs_bare"), and the packing
// of 10,000 names into Multiple Service Packets (target: under 5 ms).
#include <benchmark/benchmark.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <stop_token>
#include <string>
#include <thread>
#include <vector>

#include "comms/drivers/ab_driver.h"
#include "peers/cip_simulator.h"
#include "protocols/cip_client.h"

using namespace velquor;

namespace {

using Clock = std::chrono::steady_clock;

std::vector<std::string> dint_tags(test::CipSimulator& sim, int n) {
    std::vector<std::string> names;
    for (int i = 0; i < n; ++i) {
        names.push_back("Line1_Tag" + std::to_string(i));
        sim.set_dint(names.back(), i);
    }
    return names;
}

// A driver whose poll loop runs one cycle each time the benchmark lets it, instead of sleeping.
class SteppedDriver : public ABDriver {
public:
    ~SteppedDriver() override {
        {
            std::lock_guard lock(_m);
            _closing = true;
        }
        _cv.notify_all();
        disconnect();
    }
    // Lets one cycle run and returns once it has finished.
    void step() {
        std::unique_lock lock(_m);
        const long target = _finished + 1;
        ++_allowed;
        _cv.notify_all();
        _cv.wait(lock, [&] { return _finished >= target; });
    }
    void wait_first() {
        std::unique_lock lock(_m);
        _cv.wait(lock, [&] { return _finished >= 1; });
        _spent = {};
    }
    // Time the poll thread spent in cycles since wait_first, measured on that thread: the hand-over
    // between the benchmark and the loop is not part of a cycle.
    Clock::duration spent() {
        std::lock_guard lock(_m);
        return _spent;
    }

protected:
    bool _pause(const std::stop_token& stop, double) override {
        const auto ended = Clock::now();
        std::unique_lock lock(_m);
        _spent += ended - _resumed;
        ++_finished;
        _cv.notify_all();
        _cv.wait(lock, [&] { return _allowed >= _finished || _closing || stop.stop_requested(); });
        _resumed = Clock::now();
        return _closing || stop.stop_requested();
    }

private:
    std::mutex _m;
    std::condition_variable _cv;
    long _finished = 0;
    long _allowed = 0;
    bool _closing = false;
    Clock::time_point _resumed = Clock::now();
    Clock::duration _spent{};
};

// The bare client read on a thread of its own, woken for each read the same way as the poll
// thread, so the two figures differ only by what the driver adds.
class SteppedBareRead {
public:
    SteppedBareRead(protocols::CipClient& client, const std::vector<std::string>& tags)
        : _thread([this, &client, &tags](std::stop_token stop) {
              std::unique_lock lock(_m);
              while (true) {
                  _cv.wait(lock, [&] { return _asked > _done || stop.stop_requested(); });
                  if (stop.stop_requested()) return;
                  lock.unlock();
                  const auto t0 = Clock::now();
                  benchmark::DoNotOptimize(client.read(tags));
                  const auto spent = Clock::now() - t0;
                  lock.lock();
                  _spent += spent;
                  ++_done;
                  _cv.notify_all();
              }
          }) {}
    ~SteppedBareRead() {
        _thread.request_stop();
        std::lock_guard lock(_m);
        _cv.notify_all();
    }
    void step() {
        std::unique_lock lock(_m);
        const long target = ++_asked;
        _cv.notify_all();
        _cv.wait(lock, [&] { return _done >= target; });
    }
    Clock::duration spent() {
        std::lock_guard lock(_m);
        return _spent;
    }

private:
    std::mutex _m;
    std::condition_variable_any _cv;
    long _asked = 0, _done = 0;
    Clock::duration _spent{};
    std::jthread _thread;  // last: started once the fields above exist
};

std::atomic<long> delivered{0};

void BM_PollCycle500DintsBesideTheBareBatchRead(benchmark::State& state) {
    test::CipSimulator sim;
    const auto tags = dint_tags(sim, 500);
    const std::string host = "127.0.0.1:" + std::to_string(sim.port());

    protocols::CipClient bare(host);
    bare.open();
    bare.read(tags);  // types learnt, as the driver's are after its first cycle

    SteppedDriver driver;
    for (const auto& t : tags) driver.subscribe(t, [](const Json&) { delivered.fetch_add(1, std::memory_order_relaxed); });
    if (!driver.connect(Json{{"host", host}})) {
        state.SkipWithError(driver.last_error().c_str());
        return;
    }
    driver.start_polling(tags, 250);
    driver.wait_first();

    SteppedBareRead bare_reader(bare, tags);
    for (auto _ : state) {
        driver.step();
        bare_reader.step();
    }
    const Clock::duration in_driver = driver.spent();
    const Clock::duration in_bare = bare_reader.spent();
    const double n = static_cast<double>(state.iterations());
    const double driver_ms = std::chrono::duration<double, std::milli>(in_driver).count() / n;
    const double bare_ms = std::chrono::duration<double, std::milli>(in_bare).count() / n;
    state.counters["driver_cycle_ms"] = driver_ms;
    state.counters["bare_read_ms"] = bare_ms;
    state.counters["driver_vs_bare"] = bare_ms / driver_ms;
    driver.stop_polling();
}
BENCHMARK(BM_PollCycle500DintsBesideTheBareBatchRead)->Unit(benchmark::kMillisecond)->MinTime(2.0);

void BM_PackTenThousandNames(benchmark::State& state) {
    std::vector<std::string> names;
    for (int i = 0; i < 10000; ++i) names.push_back("Program:Main.Station_" + std::to_string(i % 40) + ".Value[" + std::to_string(i) + "]");
    protocols::CipClient client("127.0.0.1");
    std::size_t packets = 0;
    for (auto _ : state) {
        const protocols::CipReadPlan plan = client.pack_reads(names);
        packets = plan.packets.size();
        benchmark::DoNotOptimize(plan);
    }
    state.counters["packets"] = static_cast<double>(packets);
}
BENCHMARK(BM_PackTenThousandNames)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
