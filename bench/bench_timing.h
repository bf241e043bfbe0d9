#pragma once
// The figures that benchmarks print beside Google Benchmark's own table.
#include <algorithm>
#include <chrono>
#include <functional>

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

}  // namespace velquor::bench
