// The project build's tag and device stages for a generated brief of 500 I/O points on 20
// devices (Modbus RTU, Modbus TCP, EtherNet/IP) with 40 alarms and 20 sequences: set-up, points
// and devices, I/O tags with scaling, command, status and alarm tags, sequence tags, UDT instances
// and device tags. Target under 250 ms.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <string>

#include "bench_timing.h"
#include "hmi/brief_import/builder.h"

namespace {

using namespace velquor;
using namespace velquor::brief;

Json generated_brief() {
    Json rows = Json::array();
    const char* kinds[] = {"DI", "AI", "DO", "AI", "DI", "AO"};
    for (int i = 0; i < 500; ++i) {
        Json r{{"kind", kinds[i % 6]},
               {"tag", (i % 23 == 0 ? "Spare " : "Point ") + std::to_string(i)},
               {"device", "RIO " + std::to_string(i % 20)}};
        if (i % 3 == 0) r["raw_max"] = 32767;
        rows.push_back(std::move(r));
    }
    const char* protocols[] = {"Modbus RTU", "Modbus TCP", "EtherNet/IP"};
    Json devices = Json::array();
    for (int d = 0; d < 20; ++d)
        devices.push_back(Json{{"name", "RIO " + std::to_string(d)}, {"protocol", protocols[d % 3]},
                               {"address", "127.0.0.1"}, {"port_unit", "502 / " + std::to_string(d + 1)}});
    Json alarms = Json::array();
    for (int a = 0; a < 40; ++a) alarms.push_back(Json{{"message", "Alarm number " + std::to_string(a % 25)}});
    Json seqs = Json::array();
    for (int s = 0; s < 20; ++s)
        seqs.push_back(Json{{"name", "Seq " + std::to_string(s)}, {"steps", Json::array({Json{{"name", "Run"}}})}});
    return Json{{"project", {{"project_name", "Bench"}}},
                {"tags", {{"case_style", "Title_Snake"}}},
                {"io", {{"io_list", rows}, {"devices", devices}}},
                {"alarms", {{"items", alarms}}},
                {"sequences", {{"items", seqs}}}};
}

void tag_and_device_stages(const Json& brief) {
    ProjectBuilder b(brief, "/bench");
    b.setup();
    b.points_and_devices();
    b.io_tags();
    b.command_status_alarms();
    b.sequences_and_recipes();
    b.udt_types();
    benchmark::DoNotOptimize(b.state().T.tags().size());
}

void BM_BriefBuildTagStages(benchmark::State& state) {
    const Json brief = generated_brief();
    for (auto _ : state) tag_and_device_stages(brief);
}
BENCHMARK(BM_BriefBuildTagStages)->Unit(benchmark::kMillisecond);

void figures() {
    const Json brief = generated_brief();
    const double t = bench::best_of(5, [&] { tag_and_device_stages(brief); });
    std::printf("\nBuild tag and device stages, 500 I/O points on 20 devices, 20 sequences: %.1f ms (target < 250 ms)\n",
                t * 1e3);
}

}  // namespace

int main(int argc, char** argv) { return velquor::bench::run_then_print(argc, argv, figures); }
