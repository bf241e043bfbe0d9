// Value display costs: placing a numeric display from its record (fonts fitted, background
// styled), a live value that keeps the text's length and one that changes it, and a colour-tag
// update; the same record load for the other display widgets.
#include <benchmark/benchmark.h>

#include <QApplication>

#include "core/json.h"
#include "hmi/widgets/gauge.h"
#include "hmi/widgets/indicator.h"
#include "hmi/widgets/label.h"
#include "hmi/widgets/multi_state_lamp.h"
#include "hmi/widgets/numeric_display.h"
#include "qt_bench_main.h"

namespace {

using velquor::Json;

// The record names two tags, "T" for the value and "C" for the colour; the benchmarks below choose
// which path they drive by the name they pass to receive_tag.
Json display_record() {
    return Json{{"type", "NumericDisplay"}, {"w", 140}, {"h", 90}, {"tag_name", "T"}, {"units", "bar"},
                {"color_tag", "C"},
                {"color_map", Json::array({Json{{"min", 0}, {"max", 50}, {"color", "#ff0000"}},
                                           Json{{"min", 50}, {"max", ""}, {"color", "#00ff00"}, {"blink", true}}})}};
}

// The record is built once, outside the timed loop, but each pass constructs and destroys a
// widget, so the time covers more than from_dict. Compare with BM_Construct of the same type to
// see the share of the load itself.
template <class W> void BM_LoadRecord(benchmark::State& state) {
    const Json record = std::is_same_v<W, velquor::NumericDisplay> ? display_record()
                                                                   : Json{{"tag_name", "T"}, {"label", "Caption"}};
    for (auto _ : state) {
        W w;
        w.from_dict(record);
        benchmark::DoNotOptimize(w.width());
    }
}
BENCHMARK(BM_LoadRecord<velquor::NumericDisplay>);

// Baseline for BM_LoadRecord: the same widget lifetime without a record.
template <class W> void BM_Construct(benchmark::State& state) {
    for (auto _ : state) {
        W w;
        benchmark::DoNotOptimize(w.width());
    }
}
BENCHMARK(BM_Construct<velquor::NumericDisplay>);
BENCHMARK(BM_Construct<velquor::StaticLabel>);

// The display is loaded once before the loop, so only repeated fits of that one record's layout
// are timed.
void BM_DisplayFontFit(benchmark::State& state) {
    velquor::NumericDisplay d;
    d.from_dict(display_record());
    for (auto _ : state) benchmark::DoNotOptimize(d._autofit_value_size());
}
BENCHMARK(BM_DisplayFontFit);
BENCHMARK(BM_LoadRecord<velquor::StaticLabel>);
BENCHMARK(BM_LoadRecord<velquor::Gauge>);
BENCHMARK(BM_LoadRecord<velquor::Indicator>);
BENCHMARK(BM_LoadRecord<velquor::MultiStateLampWidget>);

void BM_DisplayValueSameLength(benchmark::State& state) {
    velquor::NumericDisplay d;
    d.from_dict(display_record());
    double v = 10.0;
    for (auto _ : state) {
        d.receive_tag("T", Json(v));
        // Alternates 10 and 11: each update differs from the last but has as many digits.
        v = v == 10.0 ? 11.0 : 10.0;
    }
}
BENCHMARK(BM_DisplayValueSameLength);

void BM_DisplayValueNewLength(benchmark::State& state) {
    velquor::NumericDisplay d;
    d.from_dict(display_record());
    double v = 9.0;
    for (auto _ : state) {
        d.receive_tag("T", Json(v));
        // Alternates 9 and 10, so the digit count changes with each update.
        v = v == 9.0 ? 10.0 : 9.0;
    }
}
BENCHMARK(BM_DisplayValueNewLength);

void BM_DisplayColourTag(benchmark::State& state) {
    velquor::NumericDisplay d;
    d.from_dict(display_record());
    int v = 0;
    for (auto _ : state) {
        d.receive_tag("C", Json(v));
        // The sequence is 0, 10, 60, 10, 60 and so on. 0 and 10 both fall in the first colour
        // range (0 to 50) and 60 lies above it, so from the third update on each one crosses the
        // boundary at 50.
        v = v == 10 ? 60 : 10;
    }
}
BENCHMARK(BM_DisplayColourTag);

}  // namespace

VELQUOR_QT_BENCHMARK_MAIN()
