// Logging throughput into the rotating error log, from one and from eight threads at once.
#include <benchmark/benchmark.h>

#include <filesystem>
#include <random>

#include "core/error_log.h"

namespace {

// The first caller creates the directory and sets up logging; a static initializer runs once, so
// the eight threads that arrive together wait for it and then share one log.
std::filesystem::path log_dir() {
    static const std::filesystem::path dir = [] {
        std::random_device rd;
        auto d = std::filesystem::temp_directory_path() / ("velquor-bench-log-" + std::to_string(rd()));
        std::filesystem::create_directories(d);
        velquor::setup_logging(d, "DEVTOOL_VERSION bench");
        return d;
    }();
    return dir;
}

void BM_LogWarning(benchmark::State& state) {
    log_dir();
    velquor::Logger& log = velquor::get_logger("comms.BenchDriver" + std::to_string(state.thread_index()));
    std::int64_t i = 0;
    for (auto _ : state) log.warning("poll failed on {}: connection timed out after {} ms", "HR:40001", ++i);
    // Counted per thread and summed by the library. With real time as the base, the eight-thread
    // rate is the total throughput by the wall clock.
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_LogWarning)->Threads(1)->Threads(8)->UseRealTime();

void BM_DroppedDebug(benchmark::State& state) {
    velquor::Logger& log = velquor::get_logger("comms.BenchDriver");
    for (auto _ : state) log.debug("value {}", 42);
}
BENCHMARK(BM_DroppedDebug);

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    std::error_code ec;
    // The error_code overload reports a failed removal without throwing, so cleanup cannot change
    // the exit code.
    std::filesystem::remove_all(log_dir(), ec);
    return 0;
}
