// The brief building blocks on a generated brief of 500 I/O points on 20 Modbus RTU devices:
// I/O points, device records, device tags, IO_Mapping and UDT instances together, target under
// 100 ms; and W copying a widget record from the default table, target under 20 us per record.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <string>

#include "bench_timing.h"
#include "builder/brief/core.h"
#include "builder/brief/core_widgets.h"
#include "hmi/brief_import/widget_defaults.h"
#include "qt_bench_main.h"

namespace {

using namespace velquor;
using namespace velquor::brief;

Json generated_brief() {
    Json rows = Json::array();
    const char* kinds[] = {"DI", "DI", "DO", "AI", "DO"};
    for (int i = 0; i < 500; ++i)
        rows.push_back(Json{{"kind", kinds[i % 5]},
                            {"tag", (i % 17 == 0 ? "Spare_" : "Point ") + std::to_string(i % 60)},
                            {"device", "RIO " + std::to_string(i % 20)}});
    Json devices = Json::array();
    for (int d = 0; d < 20; ++d) devices.push_back(Json{{"name", "RIO " + std::to_string(d)}, {"port_unit", std::to_string(d + 1)}});
    return Json{{"tags", {{"case_style", "Title_Snake"}}}, {"io", {{"io_list", rows}, {"devices", devices}}}};
}

void whole_build(const Json& brief) {
    const auto points = io_points(brief);
    Json modules = Json::array();
    for (const Json& dev : brief["io"]["devices"]) modules.push_back(modbus_rtu_module(dev, points, "/dev/ttyUSB0"));
    TagList tl;
    Json known = Json::object();
    for (const auto& p : points) {
        tl.add(p.tag, p.data_type, p.desc);
        known[p.tag] = p.data_type;
    }
    tl.extend_raw(device_tags(modules));
    benchmark::DoNotOptimize(io_mapping_routine(modules, known, 1));
    for (int d = 0; d < 20; ++d) {
        const std::string g = "Valve" + std::to_string(d);
        tl.add(g + ".Open");
        tl.add(g + ".Pos", "REAL");
    }
    Json instances = Json::object();
    for (int d = 0; d < 20; ++d) instances["Valve" + std::to_string(d)] = "Valve_T";
    benchmark::DoNotOptimize(make_udt_instances(tl, instances));
}

void BM_BriefCoreBuild(benchmark::State& state) {
    const Json brief = generated_brief();
    for (auto _ : state) whole_build(brief);
}
BENCHMARK(BM_BriefCoreBuild)->Unit(benchmark::kMillisecond);

void BM_WidgetRecord(benchmark::State& state) {
    load_widget_defaults();
    for (auto _ : state) benchmark::DoNotOptimize(W("NumericDisplay", 10, 20, 120, 40, Json{{"tag_name", "X"}}));
}
BENCHMARK(BM_WidgetRecord)->Unit(benchmark::kMicrosecond);

void figures() {
    const Json brief = generated_brief();
    const double build = bench::best_of(5, [&] { whole_build(brief); });
    load_widget_defaults();
    constexpr int n = 2000;
    const double widgets = bench::best_of(5, [] {
        for (int i = 0; i < n; ++i) benchmark::DoNotOptimize(W("TrendChart", 0, 0, 400, 200));
    });
    std::printf("\n500 I/O points on 20 devices (points, devices, tags, IO_Mapping, UDTs): %.1f ms (target < 100 ms)\n",
                build * 1e3);
    std::printf("W from the default table: %.2f us per record (target < 20 us)\n", widgets / n * 1e6);
}

}  // namespace

int main(int argc, char** argv) { return velquor::bench::run_qt_benchmarks(argc, argv, figures); }
