// Automatic tag assignment: building the dialog for a device with 4,096 rows (packed-bit words,
// arrays and plain fields, a quarter of them already mapped), which is what the engineer waits
// for after "Auto Assign Tags…", and Auto-Fill plus Apply over all of them.
#include <cstdio>

#include "bench_timing.h"
#include "core/json.h"
#include "hmi/connections/auto_assign_tags_dialog.h"
#include "qt_bench_main.h"

namespace {

using velquor::AutoAssignTagsDialog;
using velquor::Json;
using velquor::bench::best_of;

// Times the automatic assignment dialog on a generated device module. module() makes the JSON and
// existing_names() a set of 20,000 tag names, and the dialog takes both; one benchmark stops at
// the built table, the other goes on to fill and apply. Both check their result against ROWS, so
// it has to equal the row count of module(): 2,048 + 1,024 + 1,024.
constexpr int ROWS = 4096;

// 128 words of 16 bits (2,048 rows), 128 arrays of 8 (1,024 rows) and 1,024 plain fields.
Json module() {
    Json process = Json::array(), config = Json::array();
    for (int i = 0; i < 128; ++i) {
        Json word{{"name", "Word" + std::to_string(i)}, {"offset", i}, {"length", 16}, {"data_type", "BOOL"},
                  {"direction", "Read"}};
        // Four of the 16 bits are mapped beforehand, keyed by bit number as text, which leaves 12
        // rows of each word for Auto-Fill.
        word["bit_mapped_tags"] = Json{{"0", "W" + std::to_string(i) + "_b0"}, {"4", "W" + std::to_string(i) + "_b4"},
                                       {"8", "W" + std::to_string(i) + "_b8"}, {"12", "W" + std::to_string(i) + "_b12"}};
        process.push_back(std::move(word));
        // The offsets keep the three kinds apart: words at 0 to 127, arrays from 200 to 1223,
        // plain fields from 2000.
        config.push_back(Json{{"name", "Temps" + std::to_string(i)}, {"offset", 200 + i * 8}, {"length", 8},
                              {"data_type", "INT"}, {"direction", "Write"}});
    }
    for (int i = 0; i < 1024; ++i)
        process.push_back(Json{{"name", "Value" + std::to_string(i)}, {"offset", 2000 + i}, {"length", 1},
                               {"data_type", "REAL"}, {"direction", i % 2 ? "Read/Write" : "Read"},
                               {"mapped_tag", i % 4 == 0 ? "Bridge" + std::to_string(i) : ""}});
    return Json{{"device_id", "dev_00000001"}, {"name", "Big Device"}, {"protocol", "modbus_tcp"},
                {"process_bytes", std::move(process)}, {"config_bytes", std::move(config)}};
}

std::set<std::string> existing_names() {
    std::set<std::string> names;
    for (int i = 0; i < 20000; ++i) names.insert("Tag" + std::to_string(i));
    return names;
}

void BM_BuildDialog4096Rows(benchmark::State& state) {
    const std::set<std::string> names = existing_names();
    for (auto _ : state) {
        Json m = module();
        AutoAssignTagsDialog dlg(m, names);
        // A wrong row count marks the run as failed, so a dialog that builds less cannot pass for
        // a faster one.
        if (dlg._table->rowCount() != ROWS) state.SkipWithError("the dialog lost rows");
    }
}
BENCHMARK(BM_BuildDialog4096Rows)->Unit(benchmark::kMillisecond);

void BM_AutoFillAndApply4096Rows(benchmark::State& state) {
    const std::set<std::string> names = existing_names();
    for (auto _ : state) {
        state.PauseTiming();
        // Each pass needs a new module and dialog, since a dialog already filled would leave
        // Auto-Fill nothing to do.
        Json m = module();
        AutoAssignTagsDialog dlg(m, names);
        state.ResumeTiming();
        // Filling comes before applying because the check below expects a mapping for all 4,096
        // rows, and module() maps only some of them.
        dlg._auto_fill_unassigned();
        dlg._apply();
        if (dlg.mappings.size() != ROWS) state.SkipWithError("Apply lost rows");
    }
}
BENCHMARK(BM_AutoFillAndApply4096Rows)->Unit(benchmark::kMillisecond);

void print_figures() {
    const std::set<std::string> names = existing_names();
    const double build = best_of(3, [&] {
        Json m = module();
        AutoAssignTagsDialog dlg(m, names);
    });
    std::printf("\n%-52s %10s %10s\n", "automatic tag assignment (best of 3)", "ms", "target ms");
    std::printf("%-52s %10.1f %10s\n", "build the dialog, 4,096 rows", build * 1e3, "1000");
}

}  // namespace

int main(int argc, char** argv) { return velquor::bench::run_qt_benchmarks(argc, argv, print_figures); }
