// Live-value costs of the operator input widgets: a date/time entry bound to a clock (the text
// keeps its length, so the font search must not run per second), a combo box receiving a steady
// value (filtered by its text form) and a slider following a moving setpoint.
#include <benchmark/benchmark.h>

#include <QApplication>

#include "core/datetime_value.h"
#include "core/json.h"
#include "hmi/widgets/combo_box.h"
#include "hmi/widgets/datetime_entry.h"
#include "hmi/widgets/slider_widget.h"
#include "qt_bench_main.h"

namespace {

using velquor::Json;

void BM_DateTimeClockTick(benchmark::State& state) {
    velquor::DateTimeEntryWidget w;
    std::int64_t t = velquor::datetime_value::make(2026, 10, 25, 14, 30);
    w.set_value(t);
    for (auto _ : state) {
        t += 1000;
        w.set_value(t);
    }
}
BENCHMARK(BM_DateTimeClockTick);

void BM_DateTimeLengthChange(benchmark::State& state) {
    velquor::DateTimeEntryWidget w;
    w.time_format = "hh:MM AP";
    bool flip = false;
    for (auto _ : state) {
        // Alternating mode changes the text length, which reruns the font search.
        w.mode = flip ? "Date" : "Date & Time";
        flip = !flip;
        w.set_value(velquor::datetime_value::make(2026, 10, 25, 14, flip ? 30 : 31));
    }
}
BENCHMARK(BM_DateTimeLengthChange);

void BM_ComboSteadyValue(benchmark::State& state) {
    velquor::ComboBoxWidget w;
    w.tag_name = "Recipe";
    w.set_edit_mode(false);
    for (auto _ : state) w.receive_tag("Recipe", Json(2));
}
BENCHMARK(BM_ComboSteadyValue);

void BM_SliderFollowsSetpoint(benchmark::State& state) {
    velquor::SliderWidget w;
    double v = 0.0;
    for (auto _ : state) {
        v = v >= 100.0 ? 0.0 : v + 0.7;
        w.set_value(Json(v));
    }
}
BENCHMARK(BM_SliderFollowsSetpoint);

}  // namespace

VELQUOR_QT_BENCHMARK_MAIN()
