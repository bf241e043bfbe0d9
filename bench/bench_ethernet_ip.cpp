// The EtherNet/IP adapter driver: decoding 200 fields from a 500-byte Input assembly (target:
// under 50 us), write_tag on an Output field (target: median under 5 us, no allocation once
// warm: the counters "median_us" and "allocs_per_write"), and one Input cycle against the CIP
// simulator on 127.0.0.1 beside a bare connected Get_Attribute_Single loop in the same run
// (target: at least 0.9 of the bare rate, the counter "driver_vs_bare").
#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <new>
#include <string>
#include <vector>

#include "comms/drivers/ethernet_ip_driver.h"
#include "peers/cip_simulator.h"
#include "protocols/cip_session.h"

namespace {
std::atomic<std::size_t> g_allocations{0};
}  // namespace

void* operator new(std::size_t size) {
    ++g_allocations;
    if (void* p = std::malloc(size ? size : 1)) return p;
    throw std::bad_alloc();
}
void operator delete(void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }

using namespace velquor;

namespace {

using Clock = std::chrono::steady_clock;

std::vector<enip::TagAddress> input_fields() {
    static const char* types[] = {"BOOL", "SINT", "INT", "DINT", "REAL"};
    std::vector<enip::TagAddress> out;
    for (int i = 0; i < 200; ++i) {
        const std::string type = types[i % 5];
        const int offset = (i * 5) % 496;
        std::string tag = "EI:IN:" + std::to_string(offset) + ":4:" + type;
        if (type == "BOOL") tag += ":" + std::to_string(i % 8);
        out.push_back(enip::_parse_tag(tag));
    }
    return out;
}

void BM_DecodeInputFields(benchmark::State& state) {
    const auto fields = input_fields();
    std::vector<std::uint8_t> raw(500);
    for (std::size_t i = 0; i < raw.size(); ++i) raw[i] = static_cast<std::uint8_t>(i * 7);
    for (auto _ : state) {
        for (const auto& a : fields) {
            auto v = enip::_decode(a.dtype, raw.data() + a.offset, std::min<std::size_t>(a.length, raw.size() - a.offset), a.bit);
            benchmark::DoNotOptimize(v);
        }
    }
    state.counters["fields"] = static_cast<double>(fields.size());
}
BENCHMARK(BM_DecodeInputFields)->Unit(benchmark::kMicrosecond);

Json settings(const test::CipSimulator& sim) {
    return Json{{"host", "127.0.0.1:" + std::to_string(sim.port())},
                {"input_instance", 100},
                {"input_size", 500},
                {"output_instance", 150},
                {"output_size", 8}};
}

void BM_WriteTagOutput(benchmark::State& state) {
    test::CipSimulator sim;
    sim.set_assembly(100, std::vector<std::uint8_t>(500, 0));
    EtherNetIPDriver d;
    if (!d.connect(settings(sim))) {
        state.SkipWithError("connect failed");
        return;
    }
    // The writer waits inside one held send, so the network stays quiet while write_tag runs.
    sim.hold_sets();
    const std::string tag = "EI:OUT:2:2:INT";
    const Json values[2] = {Json(1), Json(2)};
    for (int i = 0; i < 100; ++i) d.write_tag(tag, values[i % 2]);
    std::vector<double> samples;
    samples.reserve(1 << 20);
    std::size_t allocations = 0, writes = 0;
    for (auto _ : state) {
        const std::size_t before = g_allocations.load();
        const auto t0 = Clock::now();
        d.write_tag(tag, values[writes % 2]);
        const auto t1 = Clock::now();
        allocations += g_allocations.load() - before;
        if (samples.size() < samples.capacity()) samples.push_back(std::chrono::duration<double, std::micro>(t1 - t0).count());
        ++writes;
    }
    std::sort(samples.begin(), samples.end());
    state.counters["median_us"] = samples.empty() ? 0.0 : samples[samples.size() / 2];
    state.counters["allocs_per_write"] = writes ? static_cast<double>(allocations) / static_cast<double>(writes) : 0.0;
    sim.release_sets();
    d.disconnect();
}
BENCHMARK(BM_WriteTagOutput)->Unit(benchmark::kMicrosecond);

// One Input cycle of the driver (the request path, then 200 fields cut and decoded) beside the
// bare session's connected Get_Attribute_Single, alternating so that both see the same machine.
void BM_InputCycleVersusBare(benchmark::State& state) {
    test::CipSimulator sim;
    sim.set_assembly(100, std::vector<std::uint8_t>(500, 3));
    EtherNetIPDriver d;
    if (!d.connect(settings(sim))) {
        state.SkipWithError("connect failed");
        return;
    }
    protocols::CipSession bare("127.0.0.1:" + std::to_string(sim.port()));
    bare.open(std::chrono::seconds(2), 500);
    const auto fields = input_fields();
    Clock::duration driver_time{}, bare_time{};
    std::size_t n = 0;
    for (auto _ : state) {
        const auto t0 = Clock::now();
        const auto raw = d._read_assembly_bytes(100, 500);
        if (raw)
            for (const auto& a : fields) {
                auto v = enip::_decode(a.dtype, raw->data() + a.offset, std::min<std::size_t>(a.length, raw->size() - a.offset), a.bit);
                benchmark::DoNotOptimize(v);
            }
        const auto t1 = Clock::now();
        auto reply = bare.generic_message(0x0E, 4, 100, 3, {}, 500, "assembly_100");
        benchmark::DoNotOptimize(reply);
        const auto t2 = Clock::now();
        driver_time += t1 - t0;
        bare_time += t2 - t1;
        ++n;
    }
    const double driver_rate = static_cast<double>(n) / std::chrono::duration<double>(driver_time).count();
    const double bare_rate = static_cast<double>(n) / std::chrono::duration<double>(bare_time).count();
    state.counters["driver_cycles_per_s"] = driver_rate;
    state.counters["bare_reads_per_s"] = bare_rate;
    state.counters["driver_vs_bare"] = driver_rate / bare_rate;
    bare.close();
    d.disconnect();
}
BENCHMARK(BM_InputCycleVersusBare)->Unit(benchmark::kMicrosecond)->MinTime(1.0);

}  // namespace

BENCHMARK_MAIN();
