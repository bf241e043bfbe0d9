// The sequence workbook: a sequence of 500 steps, each with two transitions of two terms and
// three actions, exported and imported back (target under 200 ms for both together), with
// openpyxl reading the same file in the same run as the reference for the import. The figures
// and the ratio are printed at the end.
//
//   bench_sequence_workbook [--benchmark_filter=...]
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <stdexcept>
#include <string>

#include "bench_timing.h"
#include "logic/exchange/sequence_excel.h"
#include "openpyxl_read.h"

namespace {

using velquor::bench::best_of;
using velquor::bench::openpyxl_read_s;

using namespace velquor;
using namespace velquor::logic;

// The labels in print_figures carry the step and row counts as plain text and must be changed
// together with this number.
constexpr int STEPS = 500;

// Shared by both benchmarks and the closing figures. BM_Import and print_figures each overwrite
// imported with the step count of their latest import.
struct Fixture {
    std::filesystem::path dir;
    std::filesystem::path file;  // the exported sequence, read by the import
    Json sequence;
    std::size_t imported = 0;
};

// The join key is left out when no join is given, as for the first term of a list. A later term
// names how it is linked to the one before: Level_10 >= 80 is followed by Pump_10 = 1 with the
// join AND.
Json term(const std::string& tag1, const char* opr, const std::string& tag2, const char* join = nullptr) {
    Json t = Json{{"tag1", tag1}, {"opr", opr}, {"tag2", tag2}};
    if (join) t["join"] = join;
    return t;
}

Json action(const std::string& tag1, const std::string& tag2) { return Json{{"tag1", tag1}, {"opr", "="}, {"tag2", tag2}}; }

// The first call builds the sequence and exports it to sequence.xlsx, so the import has a file to
// read even when a filter leaves BM_Export out. Later calls return the same object.
Fixture& fixture() {
    static Fixture f = [] {
        Fixture f;
        // The process id keeps two runs on the same machine from writing into, or removing, each
        // other's folder.
        f.dir = std::filesystem::temp_directory_path() / ("bench_sequence_workbook_" + std::to_string(::getpid()));
        std::filesystem::create_directories(f.dir);
        f.file = f.dir / "sequence.xlsx";
        Json steps = Json::array();
        for (int i = 0; i < STEPS; ++i) {
            const int n = 10 * (i + 1);
            const std::string s = std::to_string(n);
            // Each step mixes structured terms and actions with raw ST text, so both forms go
            // through the export and the import. Step 10 moves on to step 20 or back to step 10.
            // The canvas holds ten steps to a row: i = 25 lands at x = 40 + 5 * 200 = 1040 and y =
            // 60 + 2 * 150 = 360.
            steps.push_back(Json{
                {"step_number", n},
                {"name", "Step " + s},
                {"description", "Does the work of step " + s},
                {"time_secs", 1.5},
                {"timeout_secs", 30},
                {"timeout_next_step", -1},
                {"time_tag", ""},
                {"timeout_tag", "Timeout_" + s},
                {"transitions", Json::array({Json{{"terms", Json::array({term("Level_" + s, ">=", "80"),
                                                                          term("Pump_" + s, "=", "1", "AND")})},
                                                  {"target_step", n + 10}},
                                             Json{{"terms", Json::array({term("Fault_" + s, "=", "1"),
                                                                          Json{{"raw_st", "Estop OR Reset_" + s}, {"join", "OR"}}})},
                                                  {"target_step", 10}}})},
                {"on_activate", Json::array({action("Valve_" + s, "1")})},
                {"while_active", Json::array({Json{{"raw_st", "Count_" + s + " := Count_" + s + " + 1;"}}})},
                {"on_deactivate", Json::array({action("Valve_" + s, "0")})},
                {"canvas_x", 40 + i % 10 * 200},
                {"canvas_y", 60 + i / 10 * 150},
            });
        }
        f.sequence = Json{{"sequence_id", 1},
                          {"name", "Long line"},
                          {"start_condition", Json::array({term("Start_PB", "=", "1")})},
                          {"steps", std::move(steps)}};
        export_sequence_to_excel(f.sequence, f.file);
        return f;
    }();
    return f;
}

void BM_Export(benchmark::State& state) {
    Fixture& f = fixture();
    // Writes to a file of its own; sequence.xlsx stays as the fixture made it for the import and
    // the openpyxl reference.
    for (auto _ : state) export_sequence_to_excel(f.sequence, f.dir / "export.xlsx");
}

void BM_Import(benchmark::State& state) {
    Fixture& f = fixture();
    for (auto _ : state) {
        Json r = import_sequence_from_excel(f.file);
        f.imported = r["steps"].size();
        benchmark::DoNotOptimize(r);
    }
    state.counters["steps"] = static_cast<double>(f.imported);
}

void print_figures() {
    Fixture& f = fixture();
    const double exp = best_of(5, [&] { export_sequence_to_excel(f.sequence, f.dir / "export.xlsx"); });
    const double imp = best_of(5, [&] { f.imported = import_sequence_from_excel(f.file)["steps"].size(); });
    // Checked before anything is printed, so an import that returns another number of steps gives
    // an error instead of a good-looking time.
    if (f.imported != STEPS) throw std::runtime_error("the import lost steps");
    const double py = openpyxl_read_s(f.file);
    std::printf("\n%-48s %10s %10s\n", "operation (best of 5)", "ms", "target ms");
    std::printf("%-48s %10.1f %10s\n", "export 500 steps (4,002 rows)", exp * 1e3, "-");
    std::printf("%-48s %10.1f %10s\n", "import them back", imp * 1e3, "-");
    std::printf("%-48s %10.1f %10s\n", "export and import together", (exp + imp) * 1e3, "200");
    std::printf("%-48s %10.1f %10s\n", "openpyxl read-only read of the same sheet", py * 1e3, "-");
    // The reference time is divided by the import time: 500 ms against 50 ms prints 10.0, and a
    // value below 1 means the import was slower.
    std::printf("import vs openpyxl read: %.1f times faster\n", py / imp);
}

}  // namespace

int main(int argc, char** argv) {
    benchmark::RegisterBenchmark("BM_Export", BM_Export)->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark("BM_Import", BM_Import)->Unit(benchmark::kMillisecond);
    // The last callback removes the temporary folder. The error_code overload reports a failed
    // removal through ec, which is ignored, so leftover files do not turn a finished run into an
    // error.
    return velquor::bench::run_then_print(argc, argv, print_figures, [] {
        std::error_code ec;
        std::filesystem::remove_all(fixture().dir, ec);
    });
}
