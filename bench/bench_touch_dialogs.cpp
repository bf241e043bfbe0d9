// Opening the touch entry dialogs an operator taps on (built and shown, offscreen): the numeric
// keypad (target under 20 ms) and the date and time picker (target under 50 ms). Both run on the
// GUI thread in Run mode; the figures are printed at the end.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>

#include <QApplication>

#include "core/datetime_value.h"
#include "hmi/run_mode/datetime_picker.h"
#include "hmi/run_mode/numeric_keypad.h"
#include "qt_bench_main.h"

using namespace velquor;

namespace {

struct Figures {
    double keypad_ms = 0;
    double picker_ms = 0;
    ~Figures() {
        std::printf("\nConstruct and show the numeric keypad: %.2f ms (target < 20 ms)\n", keypad_ms);
        std::printf("Construct and show the date and time picker: %.2f ms (target < 50 ms)\n", picker_ms);
    }
} figures;

template <class Make> double open_and_close(benchmark::State& state, Make make) {
    double total = 0;
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        auto* dlg = make();
        dlg->show();
        QApplication::processEvents();
        total += std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
        state.PauseTiming();
        dlg->close();
        delete dlg;
        QApplication::processEvents();
        state.ResumeTiming();
    }
    return total / static_cast<double>(state.iterations());
}

void BM_OpenNumericKeypad(benchmark::State& state) {
    figures.keypad_ms = open_and_close(state, [] {
        return new NumericKeypadDialog(QStringLiteral("Line speed"), QStringLiteral("12.50"), 0, 100,
                                       QStringLiteral("m/min"));
    });
}
BENCHMARK(BM_OpenNumericKeypad)->Unit(benchmark::kMillisecond);

void BM_OpenDateTimePicker(benchmark::State& state) {
    const std::int64_t current = datetime_value::make(2026, 10, 25, 14, 30);
    figures.picker_ms = open_and_close(state, [current] {
        return new DateTimePickerDialog(QStringLiteral("Batch start"), current, QStringLiteral("Date & Time"),
                                        QStringLiteral("DD/MM/YYYY"), QStringLiteral("HH:MM:SS"),
                                        datetime_value::make(2026, 1, 1), datetime_value::make(2026, 12, 31));
    });
}
BENCHMARK(BM_OpenDateTimePicker)->Unit(benchmark::kMillisecond);

}  // namespace

VELQUOR_QT_BENCHMARK_MAIN();
