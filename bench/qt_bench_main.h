#pragma once
// The main of every benchmark that needs widgets: a QApplication on the offscreen platform (unless
// the caller chose one), then Google Benchmark's own run.
#include <QApplication>
#include <benchmark/benchmark.h>

#define VELQUOR_QT_BENCHMARK_MAIN()                                                                   \
    int main(int argc, char** argv) {                                                                 \
        if (!qEnvironmentVariableIsSet("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");   \
        QApplication app(argc, argv);                                                                 \
        benchmark::Initialize(&argc, argv);                                                           \
        if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;                             \
        benchmark::RunSpecifiedBenchmarks();                                                          \
        benchmark::Shutdown();                                                                        \
        return 0;                                                                                     \
    }
