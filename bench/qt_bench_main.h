#pragma once
// The main of every benchmark that needs widgets: a QApplication on the offscreen platform (unless
// the caller chose one), then Google Benchmark's own run.
#include <QApplication>
#include <benchmark/benchmark.h>

namespace velquor::bench {

// The whole run; `after`, when given, prints the benchmark's own figures below the table, and
// `before` runs on this (the GUI) thread once the application exists, before anything is timed.
inline int run_qt_benchmarks(int argc, char** argv, void (*after)() = nullptr, void (*before)() = nullptr) {
    if (!qEnvironmentVariableIsSet("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    if (before) before();
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    if (after) after();
    return 0;
}

}  // namespace velquor::bench

#define VELQUOR_QT_BENCHMARK_MAIN() \
    int main(int argc, char** argv) { return velquor::bench::run_qt_benchmarks(argc, argv); }
