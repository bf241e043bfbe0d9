// The UDT type layer at project scale. Targets: flattening a type into 100,000 leaves
// (ARRAY[0..4999] OF a 20-member type) and building the instance's element tags under 150 ms;
// syncing 500 instances (a member added to their type) on a 50,000-tag list under 1 s, with the
// definitions parsed once for the batch. The figures are printed at the end.
//
//   bench_udt_types [--benchmark_filter=...]
#include <benchmark/benchmark.h>

#include <cstdio>
#include <string>
#include <utility>
#include <vector>

#include "bench_timing.h"
#include "logic/model/udt_editor_types.h"

namespace {

using namespace velquor;
using velquor::bench::best_of;

std::string members(int n, const char* type) {
    std::string s;
    for (int i = 0; i < n; ++i) s += "M" + std::to_string(i) + " : " + type + "; ";
    return s;
}

Json def(const std::string& name, const std::string& body) {
    return Json{{"name", name}, {"source", "TYPE " + name + " : STRUCT " + body + " END_STRUCT END_TYPE"}};
}

const Json& wide_defs() {
    static const Json d = Json::array({def("Cell_UDT", members(20, "REAL")), def("Line_UDT", "Cells : ARRAY[0..4999] OF Cell_UDT;")});
    return d;
}

std::pair<Json, std::vector<std::string>> expand_and_build() {
    return logic::build_udt_instance_tags("Line1", "Line_UDT", wide_defs());
}

// 500 instances of a 20-member type among plain tags: 50,000 tags, then a 21st member.
struct SyncFixture {
    Json tags = Json::array();
    Json defs_after;
    SyncFixture() {
        const Json before = Json::array({def("Motor_UDT", members(20, "INT"))});
        defs_after = Json::array({def("Motor_UDT", members(21, "INT"))});
        for (int i = 0; i < 500; ++i)
            for (Json& t : logic::build_udt_instance_tags("Motor" + std::to_string(i), "Motor_UDT", before).first)
                tags.push_back(std::move(t));
        for (int i = 0; tags.size() < 50'000; ++i) tags.push_back(Json{{"name", "Plain" + std::to_string(i)}, {"data_type", "INT"}});
    }
};

std::size_t sync_all(const SyncFixture& f) {
    Json tags = f.tags;
    logic::UdtInstanceSyncer syncer(tags, f.defs_after);
    std::size_t added = 0;
    for (const std::string& inst : logic::udt_instances(tags, "Motor_UDT"))
        added += syncer.sync(inst, "Motor_UDT", true).added.size();
    return added;
}

// The element tags go into the project, so freeing them is no part of the operation.
void BM_ExpandAndBuild100k(benchmark::State& state) {
    for (auto _ : state) {
        auto made = expand_and_build();
        state.PauseTiming();
        made = {};
        state.ResumeTiming();
    }
}

void BM_Sync500Instances(benchmark::State& state) {
    static const SyncFixture f;
    for (auto _ : state) benchmark::DoNotOptimize(sync_all(f));
}

void print_figures() {
    std::size_t leaves = 0, added = 0;
    std::vector<std::pair<Json, std::vector<std::string>>> kept;
    const double build = best_of(3, [&] { kept.push_back(expand_and_build()); });
    leaves = kept.back().first.size();
    kept.clear();
    const SyncFixture f;
    Json copy;
    const double copy_s = best_of(3, [&] { copy = f.tags; });
    const double sync = best_of(3, [&] { added = sync_all(f); }) - copy_s;
    std::printf("\n%-56s %10s %10s\n", "operation (best of 3)", "ms", "target ms");
    std::printf("%-56s %10.1f %10s\n", ("expand + build instance tags (" + std::to_string(leaves) + " leaves)").c_str(),
                build * 1e3, "150");
    std::printf("%-56s %10.1f %10s\n", ("sync 500 instances on 50,000 tags (" + std::to_string(added) + " added)").c_str(),
                sync * 1e3, "1000");
}

}  // namespace

int main(int argc, char** argv) {
    benchmark::RegisterBenchmark("BM_ExpandAndBuild100k", BM_ExpandAndBuild100k)->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark("BM_Sync500Instances", BM_Sync500Instances)->Unit(benchmark::kMillisecond);
    return velquor::bench::run_then_print(argc, argv, print_figures);
}
