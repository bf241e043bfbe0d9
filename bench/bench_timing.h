#pragma once
// The figures that benchmarks print beside Google Benchmark's own table.
#include <dirent.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>

#include <benchmark/benchmark.h>

namespace velquor::bench {

// CPU seconds of this process's thread named `name` (as the system keeps it); -1 when none.
inline double named_thread_cpu_seconds(const std::string& name) {
    DIR* dir = ::opendir("/proc/self/task");
    if (!dir) return -1;
    double seconds = -1;
    while (const dirent* e = ::readdir(dir)) {
        if (e->d_name[0] == '.') continue;
        const std::string task = std::string("/proc/self/task/") + e->d_name;
        std::string comm;
        std::getline(std::ifstream(task + "/comm"), comm);
        if (comm != name) continue;
        std::string stat;
        std::getline(std::ifstream(task + "/stat"), stat);
        // Fields after the name in parentheses: state is the 3rd, utime the 14th, stime the 15th.
        std::istringstream rest(stat.substr(stat.rfind(')') + 2));
        std::string field;
        long utime = 0, stime = 0;
        for (int i = 3; i <= 15 && rest >> field; ++i) {
            if (i == 14) utime = std::stol(field);
            if (i == 15) stime = std::stol(field);
        }
        seconds = static_cast<double>(utime + stime) / static_cast<double>(::sysconf(_SC_CLK_TCK));
    }
    ::closedir(dir);
    return seconds;
}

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
