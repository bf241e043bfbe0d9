#pragma once
// The figures that benchmarks print beside Google Benchmark's own table.
#include <algorithm>
#include <chrono>
#include <functional>

#include <benchmark/benchmark.h>

namespace velquor::bench {

// The shortest wall-clock time of `runs` calls of `f`, in seconds.
inline double best_of(int runs, const std::function<void()>& f) {
    double best = 1e9;
    for (int i = 0; i < runs; ++i) {
        const auto t0 = std::chrono::steady_clock::now();
        f();
        best = std::min(best, std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count());
    }
    return best;
}

// The main of a benchmark program that prints figures of its own after Google Benchmark's table:
// runs what is registered, then `figures`, then `cleanup` (the removal of its scratch folder).
inline int run_then_print(int argc, char** argv, const std::function<void()>& figures,
                          const std::function<void()>& cleanup = {}) {
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    figures();
    if (cleanup) cleanup();
    return 0;
}

}  // namespace velquor::bench
