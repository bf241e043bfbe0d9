// DATE_TIME text at the edges: parsing the accepted forms and formatting for display.
#include <benchmark/benchmark.h>

#include <string>

#include "core/datetime_value.h"

using namespace velquor;
namespace dtv = velquor::datetime_value;

namespace {

// Times parsing, formatting and field access of DATE_TIME values, one call per iteration. The
// parse cases share this helper, which builds the Json text before the loop so that only parse is
// measured. The other cases start from the same instant and move it on in each pass, and their
// figures include wrapping the number in a Json.
void parse_text(benchmark::State& state, const char* text) {
    const Json value(text);
    for (auto _ : state) benchmark::DoNotOptimize(dtv::parse(value));
}

void BM_ParseIecLiteral(benchmark::State& s) { parse_text(s, "DT#2024-03-05-14:07:09.25"); }
void BM_ParseIso(benchmark::State& s) { parse_text(s, "2024-03-05T14:07:09.5"); }
void BM_ParseDayFirst(benchmark::State& s) { parse_text(s, "05/03/2024 14:07:09"); }
void BM_ParseBareInteger(benchmark::State& s) { parse_text(s, "1709647629000"); }
void BM_ParseUnreadable(benchmark::State& s) { parse_text(s, "05-Mar-2024"); }
BENCHMARK(BM_ParseIecLiteral);
BENCHMARK(BM_ParseIso);
BENCHMARK(BM_ParseDayFirst);
BENCHMARK(BM_ParseBareInteger);
BENCHMARK(BM_ParseUnreadable);

void BM_ToString(benchmark::State& state) {
    std::int64_t v = dtv::make(2024, 3, 5, 14, 7, 9, 250);
    for (auto _ : state) {
        benchmark::DoNotOptimize(dtv::to_string(Json(v)));
        // Values are in milliseconds, so this moves on by one second: the text changes with each
        // pass while the 250 ms part stays.
        v += 1000;
    }
}
BENCHMARK(BM_ToString);

void BM_FormatValue12Hour(benchmark::State& state) {
    std::int64_t v = dtv::make(2024, 3, 5, 14, 7, 9, 250);
    for (auto _ : state) {
        // The starting hour is 14, so the 12-hour pattern begins with an afternoon time.
        benchmark::DoNotOptimize(dtv::format_value(Json(v), "Date & Time", "DD-MMM-YYYY", "hh:MM:SS AP"));
        v += 1000;
    }
}
BENCHMARK(BM_FormatValue12Hour);

void BM_ToIecLiteral(benchmark::State& state) {
    std::int64_t v = dtv::make(2024, 3, 5, 14, 7, 9, 250);
    for (auto _ : state) {
        benchmark::DoNotOptimize(dtv::to_iec_literal(Json(v)));
        v += 1000;
    }
}
BENCHMARK(BM_ToIecLiteral);

void BM_FieldWeekday(benchmark::State& state) {
    const std::int64_t start = dtv::make(2024, 3, 5, 14, 7, 9, 250);
    std::int64_t v = start;
    for (auto _ : state) {
        benchmark::DoNotOptimize(dtv::field(Json(v), "WEEKDAY"));
        // Steps one day of 86,400,000 ms, so the weekday changes with each pass. The test looks at
        // the next value before taking it and returns to the start if it would pass MAX_MS, which
        // keeps v in range however many iterations the library runs.
        v = v + 86400000 > dtv::MAX_MS ? start : v + 86400000;
    }
}
BENCHMARK(BM_FieldWeekday);

}  // namespace

BENCHMARK_MAIN();
