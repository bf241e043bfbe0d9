// Cost of one poll cycle of the in-memory tag sources with 5,000 subscribed tags, measured on the
// calling thread (the poll loops run the same cycle between their sleeps).
#include <benchmark/benchmark.h>

#include <atomic>
#include <string>
#include <unordered_map>
#include <vector>

#include "comms/drivers/simulator.h"
#include "comms/drivers/soft_plc_driver.h"

using namespace velquor;

namespace {

constexpr int TAGS = 5000;

class SimBench : public SimulatorDriver {
public:
    ~SimBench() override { disconnect(); }
    using SimulatorDriver::_poll_once;
};

class SoftPlcBench : public SoftPlcDriver {
public:
    ~SoftPlcBench() override { disconnect(); }
    using SoftPlcDriver::_poll_once;
};

std::vector<std::string> names() {
    std::vector<std::string> out;
    out.reserve(TAGS);
    for (int i = 0; i < TAGS; ++i) out.push_back("Line1.Tag" + std::to_string(i));
    return out;
}

// Subscribers do what the studio's do: hand the value on and return.
std::atomic<long> delivered{0};
void subscriber(const Json&) { delivered.fetch_add(1, std::memory_order_relaxed); }

// Every tag is an auto tag through the tag map, cycling through the three pattern kinds.
void BM_SimulatorPollCycle5000(benchmark::State& state) {
    SimBench sim;
    const auto tags = names();
    std::unordered_map<std::string, std::string> map;
    for (int i = 0; i < TAGS; ++i) {
        map[tags[i]] = i % 3 == 0 ? "sim:sine:0:100:10" : i % 3 == 1 ? "sim:random:0:50" : "sim:bool:2";
    }
    sim.set_tag_map(std::move(map));
    sim.connect();
    for (const auto& t : tags) sim.subscribe(t, subscriber);
    for (auto _ : state) sim._poll_once(tags);
    state.SetItemsProcessed(state.iterations() * TAGS);
}
BENCHMARK(BM_SimulatorPollCycle5000)->Unit(benchmark::kMicrosecond);

// Addresses that carry their pattern themselves (no tag map lookup).
void BM_SimulatorPollCycle5000InlinePatterns(benchmark::State& state) {
    SimBench sim;
    std::vector<std::string> tags;
    for (int i = 0; i < TAGS; ++i) tags.push_back("sim:sine:0:100:" + std::to_string(10 + i));
    sim.connect();
    for (const auto& t : tags) sim.subscribe(t, subscriber);
    for (auto _ : state) sim._poll_once(tags);
    state.SetItemsProcessed(state.iterations() * TAGS);
}
BENCHMARK(BM_SimulatorPollCycle5000InlinePatterns)->Unit(benchmark::kMicrosecond);

// The steady state: every address announced, nothing pending.
void BM_SoftPlcPollCycle5000Idle(benchmark::State& state) {
    SoftPlcBench plc;
    const auto tags = names();
    for (const auto& t : tags) plc.subscribe(t, subscriber);
    plc._poll_once(tags);  // announces them all
    for (auto _ : state) plc._poll_once(tags);
    state.SetItemsProcessed(state.iterations() * TAGS);
}
BENCHMARK(BM_SoftPlcPollCycle5000Idle)->Unit(benchmark::kMicrosecond);

// The first cycle after subscription: all 5,000 addresses are announced.
void BM_SoftPlcPollCycle5000Announcing(benchmark::State& state) {
    const auto tags = names();
    for (auto _ : state) {
        state.PauseTiming();
        auto plc = std::make_unique<SoftPlcBench>();
        for (const auto& t : tags) plc->subscribe(t, subscriber);
        state.ResumeTiming();
        plc->_poll_once(tags);
        state.PauseTiming();
        plc.reset();
        state.ResumeTiming();
    }
    state.SetItemsProcessed(state.iterations() * TAGS);
}
BENCHMARK(BM_SoftPlcPollCycle5000Announcing)->Unit(benchmark::kMicrosecond);

// Its data path: every tag written once (store, mark retentive, notify).
void BM_SoftPlcWrite5000(benchmark::State& state) {
    SoftPlcBench plc;
    const auto tags = names();
    for (const auto& t : tags) plc.subscribe(t, subscriber);
    plc._poll_once(tags);
    long i = 0;
    for (auto _ : state) {
        for (const auto& t : tags) plc.write_tag(t, Json(++i));
    }
    state.SetItemsProcessed(state.iterations() * TAGS);
}
BENCHMARK(BM_SoftPlcWrite5000)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
