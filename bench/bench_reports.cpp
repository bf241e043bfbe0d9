// Reports and screen exports. Targets: an A4 report of 50 widgets exported to PDF under 300 ms;
// report_tags of 20 reports of 50 widgets under 200 ms; the web viewer's export of 100 screens of
// 100 widgets (half of drawable types, with a master) under 20 ms; one screen picture under 150 ms.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <filesystem>
#include <set>

#include "bench_timing.h"
#include "hmi/exports/screen_pictures.h"
#include "logic/exchange/screen_export.h"
#include "hmi/data_dialogs/report_generator.h"
#include "qt_bench_main.h"

using namespace velquor;

namespace {

// Times four operations on JSON built in memory: the project export, the PDF export, the tag
// collection and the screen picture. The project, masters, report and screen are function-local
// statics, built on first use and shared from then on, so the benchmarks and figures() work on the
// same input. figures() times the operations again with best_of instead of reading the benchmarks'
// results, so its lines hold real numbers even when a filter skips a benchmark.
const char* const kTypes[] = {"NumericDisplay", "PushButton", "TrendChart", "Slider"};

Json big_project() {
    Json screens = Json::array();
    for (int s = 1; s <= 100; ++s) {
        Json widgets = Json::array();
        // Widget 6 is a TrendChart (6 % 4 = 2) at 6,6 with the tag Line.Tag6. Ids and tags start
        // again on each screen, so the 10,000 widgets carry 100 different values of "tag".
        for (int i = 0; i < 100; ++i)
            widgets.push_back(Json{{"type", kTypes[i % 4]}, {"widget_id", i}, {"x", i}, {"y", i}, {"w", 80}, {"h", 40},
                                   {"tag", "Line.Tag" + std::to_string(i)}, {"auth_mode", "none"},
                                   {"pens", Json::array({"A", "B"})}});
        // The widget array is moved into the screen; it is declared inside the loop, so the next
        // screen starts with an empty one.
        screens.push_back(Json{{"screen_id", s}, {"name", "Screen" + std::to_string(s)}, {"master_id", 1},
                               {"canvas", Json{{"zone_cols", 21}, {"zone_rows", 17}, {"zone_w", 35}, {"zone_h", 25},
                                               {"widgets", std::move(widgets)}}}});
    }
    return screens;
}

const Json& project() {
    static const Json p = big_project();
    return p;
}
const Json& masters() {
    // master_id 1 is the one each screen of big_project() names, and widget 900 stays clear of the
    // screens' own ids 0 to 99.
    static const Json m = Json::array({Json{{"master_id", 1},
        {"canvas", Json{{"widgets", Json::array({Json{{"type", "StaticLabel"}, {"widget_id", 900}}})}}}}});
    return m;
}

// A page of 50 widgets of everyday report types, each bound to its own tag.
Json page_widgets() {
    static const char* const types[] = {"StaticLabel", "NumericDisplay", "ShapeWidget", "Indicator", "Gauge"};
    Json widgets = Json::array();
    // The page is a grid of 5 columns and 10 rows, one type to a column. Widget 7 is a ShapeWidget
    // at x = 20 + 2 * 150 = 320 and y = 20 + 1 * 100 = 120. Steps of 150 and 100 leave a gap of 20
    // around widgets of 130 x 80, so none overlap.
    for (int i = 0; i < 50; ++i)
        widgets.push_back(Json{{"type", types[i % 5]}, {"x", 20 + (i % 5) * 150}, {"y", 20 + (i / 5) * 100},
                               {"w", 130}, {"h", 80}, {"tag_name", "Tag" + std::to_string(i)}});
    return widgets;
}

const Json& a4_report() {
    static const Json r{{"report_id", 1}, {"page_size", "A4"}, {"orientation", "Portrait"},
                        {"canvas", Json{{"widgets", page_widgets()}}}};
    return r;
}

std::unordered_map<std::string, Json> values() {
    std::unordered_map<std::string, Json> v;
    // The keys have to match the tag_name values of page_widgets(), or the report's widgets have
    // no value here. Tag7 gets 10.5.
    for (int i = 0; i < 50; ++i) v["Tag" + std::to_string(i)] = i * 1.5;
    return v;
}

std::string pdf_path() {
    static const std::string p = (std::filesystem::temp_directory_path() / "velquor-bench-report.pdf").string();
    return p;
}

// The value map is built anew inside the call, so its small cost counts towards the export's time.
void export_once() { export_report(a4_report(), values(), pdf_path()); }
void tags_of_20() {
    // DoNotOptimize keeps the compiler from dropping a call whose result nobody uses.
    for (int i = 0; i < 20; ++i) benchmark::DoNotOptimize(report_tags(a4_report()));
}
const Json& one_screen() {
    // The same 50 widgets as on the report, but without a page size or orientation.
    static const Json s{{"screen_id", 1}, {"name", "Main"}, {"canvas", Json{{"widgets", page_widgets()}}}};
    return s;
}
void picture_once() { benchmark::DoNotOptimize(screen_pictures::render_screen(one_screen(), nullptr, Json::object(), Json::array())); }

void BM_ExportProject(benchmark::State& state) {
    for (auto _ : state) benchmark::DoNotOptimize(export_project(project(), masters()));
}
BENCHMARK(BM_ExportProject)->Unit(benchmark::kMillisecond);

void BM_ExportA4Report(benchmark::State& state) {
    for (auto _ : state) export_once();
}
BENCHMARK(BM_ExportA4Report)->Unit(benchmark::kMillisecond);

void BM_ReportTags20(benchmark::State& state) {
    for (auto _ : state) tags_of_20();
}
BENCHMARK(BM_ReportTags20)->Unit(benchmark::kMillisecond);

void BM_RenderScreen(benchmark::State& state) {
    for (auto _ : state) picture_once();
}
BENCHMARK(BM_RenderScreen)->Unit(benchmark::kMillisecond);

void figures() {
    // best_of returns seconds, hence the factor 1000 here and below.
    std::printf("export_report, A4 page of 50 widgets: %.1f ms (target < 300 ms)\n", bench::best_of(5, export_once) * 1000);
    std::printf("report_tags, 20 reports of 50 widgets: %.1f ms (target < 200 ms)\n", bench::best_of(5, tags_of_20) * 1000);
    const double s = bench::best_of(5, [] { benchmark::DoNotOptimize(export_project(project(), masters())); });
    std::printf("export_project, 100 screens x 100 widgets: %.2f ms (target < 20 ms)\n", s * 1000);
    std::printf("render_screen, 50 widgets: %.1f ms (target < 150 ms)\n", bench::best_of(5, picture_once) * 1000);
    // This has to follow the PDF timing, which writes the file. With no file there, remove returns
    // false and does not throw.
    std::filesystem::remove(pdf_path());
}

}  // namespace

int main(int argc, char** argv) { return bench::run_qt_benchmarks(argc, argv, figures); }
