// The whole Studio 5000 export of a large project on the GUI thread: 5,000 tags (half of them
// grouped into UDTs), 200 ST routines converted by the rewriting passes and 50 ladder routines of
// 200 rungs each, file written; target under 1.5 s. Beside it the same project without its ST
// routines, so the share of the ST conversion shows.
//
//   bench_studio5000_export [--benchmark_filter=...]
#include <benchmark/benchmark.h>

#include <filesystem>
#include <string>

#include <unistd.h>

#include "logic/exchange/studio5000_export.h"

namespace {

using namespace velquor;
using namespace velquor::studio5000;

// Builds the project document that export_project takes. Its parts refer to each other: routines
// and ladders use even tag numbers, which the tag loop names PLC1:Sig_n without a unit, so their
// bindings, contacts and coils point to tags in the list.
Json synthetic_project() {
    Json tags = Json::array();
    for (int i = 0; i < 5000; ++i) {
        const std::string n = std::to_string(i);
        // Odd i gives an odd i % 50, hence 25 units of 100 members each: i = 51 becomes
        // PLC1:Unit1.Sig_51, beside PLC1:Unit1.Sig_1.
        const std::string name = i % 2 ? "PLC1:Unit" + std::to_string(i % 50) + ".Sig_" + n : "PLC1:Sig_" + n;
        tags.push_back({{"name", name}, {"data_type", i % 3 ? "BOOL" : "DINT"}});
    }
    Json routines = Json::array();
    for (int r = 0; r < 200; ++r) {
        std::string source = "VAR\n    T1 : TON;\n    Count : DINT := 0;\n    Msg : STRING;\nEND_VAR\nVAR_IN_OUT\n";
        Json bindings = Json::object();
        for (int b = 0; b < 10; ++b) {
            // Each routine gets ten tags of its own: r = 3, b = 4 gives Sig_68. The highest number
            // is 3998, so no two routines share a binding.
            const std::string local = "Sig_" + std::to_string((r * 10 + b) * 2 % 5000);
            source += "    " + local + " : BOOL;\n";
            bindings[local] = "PLC1:" + local;
        }
        source += "END_VAR\n";
        for (int l = 0; l < 40; ++l) {
            // The 40 body lines use the same binding; the other nine appear just in the
            // declarations and the binding map.
            const std::string a = bindings.begin().key();
            switch (l % 4) {
            case 0: source += "T1(IN:=" + a + ", PT:=T#500MS);\n"; break;
            case 1: source += "IF T1.Q THEN Count := Count + 1; END_IF;\n"; break;
            case 2: source += "Msg := CONCAT(Msg, 'x');\n"; break;
            default: source += a + " := NOT " + a + " AND (TRUE);\n"; break;
            }
        }
        routines.push_back({{"routine_id", "r" + std::to_string(r)}, {"name", "Routine_" + std::to_string(r)},
                            {"source", source}, {"var_bindings", bindings}, {"is_main", r == 0}});
    }
    Json ladders = Json::array();
    for (int l = 0; l < 50; ++l) {
        Json rungs = Json::array();
        for (int r = 0; r < 200; ++r) {
            const std::string a = "PLC1:Sig_" + std::to_string((l * 200 + r) * 2 % 5000);
            // The coil of one rung is the contact of the next: in ladder 0, rung 0 reads Sig_0 and
            // drives Sig_2, which rung 1 reads. The numbers wrap at ladder 12, rung 100, back to
            // Sig_0.
            const std::string b = "PLC1:Sig_" + std::to_string((l * 200 + r + 1) * 2 % 5000);
            Json outputs = {{{"type", "coil"}, {"op", "OTE"}, {"tag", b}}};
            // Twenty rungs a ladder also start a timer, with presets from 100 to 290 ms. The name
            // holds both ladder and rung number, so it is unique in the project.
            if (r % 10 == 0)
                outputs.push_back({{"type", "timer"}, {"instance", "T_" + std::to_string(l) + "_" + std::to_string(r)},
                                   {"preset_ms", 100 + r}});
            rungs.push_back({{"condition", {{"type", "series"},
                                            {"items", {{{"type", "contact"}, {"op", "XIC"}, {"tag", a}},
                                                       {{"type", "contact"}, {"op", "XIO"}, {"tag", b}}}}}},
                             {"outputs", outputs}});
        }
        ladders.push_back({{"name", "Ladder_" + std::to_string(l)}, {"rungs", rungs}});
    }
    return {{"tags", tags}, {"logic_routines", routines}, {"ladder_routines", ladders},
            {"logic_function_blocks", Json::array()}};
}

std::filesystem::path out_dir() {
    // The process id keeps two runs at the same time out of each other's directory.
    return std::filesystem::temp_directory_path() / ("velquor-bench-s5k-" + std::to_string(::getpid()));
}

void run(benchmark::State& state, const Json& project) {
    const std::filesystem::path dir = out_dir();
    std::size_t warnings = 0;
    for (auto _ : state) {
        const ExportResult r = export_project(project, dir.string());
        warnings = r.warnings.size();
        benchmark::DoNotOptimize(warnings);
    }
    state.counters["warnings"] = static_cast<double>(warnings);
    // Cleaning up comes after the loop and so is not timed. With the error code, a failed removal
    // does not throw.
    std::error_code ec;
    std::filesystem::remove_all(dir, ec);
}

void whole_export(benchmark::State& state) {
    // Google Benchmark may call this function several times while it settles the iteration count;
    // static builds the project once for all of them.
    static const Json project = synthetic_project();
    run(state, project);
}

void without_st_routines(benchmark::State& state) {
    static const Json project = [] {
        Json p = synthetic_project();
        // Tags and ladders stay the same, so the difference between the two benchmarks is the cost
        // of the routines: 900 ms against 300 ms would mean 600 ms for ST.
        p["logic_routines"] = Json::array();
        return p;
    }();
    run(state, project);
}

}  // namespace

BENCHMARK(whole_export)->Unit(benchmark::kMillisecond);
BENCHMARK(without_st_routines)->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
