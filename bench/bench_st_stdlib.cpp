// ST standard library: the cost of one block call and of the text functions that scans use most.
// Targets: a TON update under 100 ns per call. Run by hand: build/bench/bench_st_stdlib
//
// TON is timed through its typed entry and through the named-input entry the interpreter uses
// (one flat array of arguments built once, as a compiled call statement holds it), on the
// platform clock and on a virtual clock. REAL_TO_STRING runs over a mix of 32-bit register
// values, plain doubles and whole numbers; MID cuts from the middle of a 10,000-character text,
// all ASCII and with accented letters; CONCAT joins a short and a 1000-character text to a short one.
#include <benchmark/benchmark.h>

#include <array>
#include <random>
#include <string>
#include <vector>

#include "logic/st/stdlib_blocks.h"
#include "logic/st/stdlib_clock.h"
#include "logic/st/stdlib_string_funcs.h"

namespace {

using namespace velquor::logic;

void BM_TonUpdateTyped(benchmark::State& state) {
    TON ton;
    const StValue in(true), pt(1000);
    for (auto _ : state) {
        ton.update(in, pt);
        benchmark::DoNotOptimize(ton.Q);
    }
}
BENCHMARK(BM_TonUpdateTyped);

void BM_TonUpdateNamed(benchmark::State& state) {
    TON ton;
    const std::array<FbArg, 2> args{{{"IN", true}, {"PT", 1000}}};
    for (auto _ : state) {
        ton.update(FbArgs(args));
        benchmark::DoNotOptimize(ton.Q);
    }
}
BENCHMARK(BM_TonUpdateNamed);

void BM_TonUpdateNamedToggling(benchmark::State& state) {
    TON ton;
    const std::array<FbArg, 2> on{{{"IN", true}, {"PT", 1000}}};
    const std::array<FbArg, 2> off{{{"IN", false}, {"PT", 1000}}};
    bool flip = false;
    for (auto _ : state) {
        ton.update(FbArgs(flip ? off : on));
        flip = !flip;
        benchmark::DoNotOptimize(ton.Q);
    }
}
BENCHMARK(BM_TonUpdateNamedToggling);

void BM_TonUpdateVirtualClock(benchmark::State& state) {
    VirtualClock clock;
    TON ton;
    const std::array<FbArg, 2> args{{{"IN", true}, {"PT", 1000}}};
    for (auto _ : state) {
        clock.advance_us(10);
        ton.update(FbArgs(args));
        benchmark::DoNotOptimize(ton.Q);
    }
}
BENCHMARK(BM_TonUpdateVirtualClock);

void BM_CtuAndRTrigUpdate(benchmark::State& state) {
    CTU ctu;
    R_TRIG edge;
    const std::array<FbArg, 3> up{{{"CU", true}, {"R", false}, {"PV", 1000000000}}};
    const std::array<FbArg, 3> down{{{"CU", false}, {"R", false}, {"PV", 1000000000}}};
    bool flip = false;
    for (auto _ : state) {
        ctu.update(FbArgs(flip ? down : up));
        edge.update(StValue(flip));
        flip = !flip;
        benchmark::DoNotOptimize(ctu.CV);
        benchmark::DoNotOptimize(edge.Q);
    }
}
BENCHMARK(BM_CtuAndRTrigUpdate);

std::vector<StValue> real_mix() {
    std::mt19937_64 rng(7);
    std::uniform_real_distribution<double> unit(-1.0, 1.0);
    std::vector<StValue> values;
    for (int i = 0; i < 1024; ++i) {
        switch (i % 4) {
        case 0: values.emplace_back(static_cast<double>(static_cast<float>(unit(rng) * 1000.0))); break;  // a REAL register
        case 1: values.emplace_back(unit(rng) * 1e6); break;                                                  // a full double
        case 2: values.emplace_back(static_cast<double>(i * 10)); break;                                     // a whole number
        default: values.emplace_back(static_cast<double>(static_cast<float>(unit(rng) * 1e-3))); break;
        }
    }
    return values;
}

void BM_RealToStringMix(benchmark::State& state) {
    const std::vector<StValue> values = real_mix();
    const FunctionEntry* f = find_function("REAL_TO_STRING");
    std::size_t i = 0;
    for (auto _ : state) {
        StValue out = f->fn(std::span<const StValue>(&values[i], 1));
        benchmark::DoNotOptimize(out);
        i = (i + 1) % values.size();
    }
}
BENCHMARK(BM_RealToStringMix);

void BM_Mid10000(benchmark::State& state) {
    std::string text;
    for (int i = 0; static_cast<int>(text.size()) < 10000; ++i) text += state.range(0) ? "caf\u00e9 " : "cafe ";
    const std::array<StValue, 3> args{StValue(text), StValue(5000), StValue(100)};
    const FunctionEntry* f = find_function("MID");
    for (auto _ : state) {
        StValue out = f->fn(args);
        benchmark::DoNotOptimize(out);
    }
    state.SetLabel(state.range(0) ? "accented" : "ascii");
}
BENCHMARK(BM_Mid10000)->Arg(0)->Arg(1);

// CONCAT as a scan builds a message: a short label and a number's text, and a 1000-character
// line with a short piece appended. Its largest-text check must cost nothing a scan can see.
void BM_Concat(benchmark::State& state) {
    const std::string head = state.range(0) ? std::string(1000, 'x') : std::string("Batch ");
    const std::array<StValue, 2> args{StValue(head), StValue(std::string("12345"))};
    const FunctionEntry* f = find_function("CONCAT");
    for (auto _ : state) {
        StValue out;
        benchmark::DoNotOptimize(f->told(args, out, nullptr));
        benchmark::DoNotOptimize(out);
    }
    state.SetLabel(state.range(0) ? "1000 + 5" : "6 + 5");
}
BENCHMARK(BM_Concat)->Arg(0)->Arg(1);

}  // namespace

BENCHMARK_MAIN();
