// The tag list workbook: importing a 20,000-row TAGS_List sheet with UDT groups and arrays
// (target under 1 s and at least 5 times faster than openpyxl only reading the same file, which
// /usr/bin/python3 does in the same run), exporting 20,000 tags (under 1 s) and writing the blank
// template (under 200 ms). The figures and the ratio are printed at the end.
//
//   bench_tag_workbooks [--benchmark_filter=...]
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <stdexcept>
#include <string>

#include "bench_timing.h"
#include "openpyxl_read.h"
#include "logic/exchange/tags_excel.h"
#include "logic/exchange/xlsx_writer.h"

namespace {

using velquor::bench::best_of;
using velquor::bench::openpyxl_read_s;

using namespace velquor;
using namespace velquor::logic;

// Sizes both the sheet to import and the tag array to export. The printed labels spell out 20,000
// and the targets are fixed text, so a new value here needs those strings changed with it.
constexpr int ROWS = 20000;

// Input shared by the benchmarks and the printed figures. `imported` is the exception to read-only
// use: each import overwrites it with its entry count, which is then reported beside the timing.
struct Fixture {
    std::filesystem::path dir;
    std::filesystem::path sheet;  // the 20,000-row sheet to import
    Json tags = Json::array();    // 20,000 tags to export
    std::size_t imported = 0;
};

// Built once, on the first call, and kept until the process exits. Callers fetch it before their
// timing loops, so building the sheet and the tags is not measured. The process id in the
// directory name keeps simultaneous runs apart.
Fixture& fixture() {
    static Fixture f = [] {
        Fixture f;
        f.dir = std::filesystem::temp_directory_path() / ("bench_tag_workbooks_" + std::to_string(::getpid()));
        std::filesystem::create_directories(f.dir);
        f.sheet = f.dir / "tags20k.xlsx";
        // Written as Excel writes (shared strings): a third plain tags, a third members of UDT
        // instances (four per instance), a third arrays of four; Modbus and symbolic addresses.
        XlsxWriter book(f.sheet);
        XlsxSheetWriter ws = book.add_sheet("TAGS_List");
        // The headings take row 0, which is why data row i goes to sheet row i + 1.
        for (std::size_t c = 0; c < TAGS_COLUMNS.size(); ++c) ws.write_string(0, static_cast<int>(c), TAGS_COLUMNS[c]);
        const char* types[] = {"BOOL", "INT", "DINT", "REAL"};
        for (int i = 0; i < ROWS; ++i) {
            const int r = i + 1;
            const int kind = i % 3;
            if (kind == 1) {
                // Twelve consecutive rows hold one instance's four members: i = 13, 16, 19 and 22
                // all give Motor1, and i % 12 / 3 turns them into M0, M1, M2 and M3.
                ws.write_string(r, 0, "Motor" + std::to_string(i / 12));
                ws.write_string(r, 1, std::string("M") + std::to_string(i % 12 / 3));
                ws.write_string(r, 5, "Motor_UDT");
            } else {
                ws.write_string(r, 1, "Tag_" + std::to_string(i));
            }
            // A member's type follows its member number, so M0 is BOOL and M3 is REAL in every
            // instance and all of them agree on the layout of Motor_UDT. Other rows cycle through
            // the types by row.
            ws.write_string(r, 2, kind == 1 ? types[i % 12 / 3] : types[i % 4]);
            ws.write_number(r, 3, kind == 2 ? 4 : 1);
            // Odd rows leave the address cell unwritten. Addressed rows lie eight apart: i = 2
            // gives HR:40009 and i = 4 gives HR:40017.
            if (i % 2 == 0) ws.write_string(r, 4, "HR:" + std::to_string(40001 + 4 * i));
            ws.write_string(r, 6, "Description of tag " + std::to_string(i));
            ws.write_string(r, 7, std::to_string(i % 100));
        }
        book.save();
        for (int i = 0; i < ROWS; ++i) {
            // Of every four exported tags one is a UDT member, one an array element and two are
            // plain. i = 5 gives Motor1.Speed, and i = 46 gives Arr1[1], as ten elements share an
            // array name.
            const bool member = i % 4 == 1;
            Json t = Json{{"name", member ? "Motor" + std::to_string(i / 4) + ".Speed" : i % 4 == 2
                                                 ? "Arr" + std::to_string(i / 40) + "[" + std::to_string(i / 4 % 10) + "]"
                                                 : "Tag_" + std::to_string(i)},
                          {"data_type", "REAL"},
                          {"plc_address", "HR:" + std::to_string(40001 + i)},
                          {"description", "Description of tag " + std::to_string(i)},
                          {"initial_value", i % 7},
                          {"array_dim", 1}};
            // The comma joins both assignments under the one condition, so only members carry the
            // UDT keys.
            if (member) t["udt_instance"] = "Motor" + std::to_string(i / 4), t["udt_type"] = "Motor_UDT";
            f.tags.push_back(std::move(t));
        }
        return f;
    }();
    return f;
}

void BM_ImportTagsAndUdts(benchmark::State& state) {
    Fixture& f = fixture();
    for (auto _ : state) {
        // The result is destroyed at the end of each pass, so freeing the entries counts towards
        // the measured time.
        TagWorkbookImport r = import_tags_and_udts_from_excel(f.sheet, Json::array());
        f.imported = r.entries.size();
        benchmark::DoNotOptimize(r);
    }
    state.counters["tags"] = static_cast<double>(f.imported);
}

void BM_Export(benchmark::State& state) {
    Fixture& f = fixture();
    for (auto _ : state) export_tags_to_excel(f.tags, f.dir / "export.xlsx");
}

void BM_Template(benchmark::State& state) {
    Fixture& f = fixture();
    for (auto _ : state) write_tags_template(f.dir / "template.xlsx");
}

void print_figures() {
    Fixture& f = fixture();
    // Times come back in seconds, hence the factor 1e3 when printing; the final ratio divides
    // seconds by seconds, so 4.0 s against 0.5 s prints 8.0.
    const double ours = best_of(5, [&] { f.imported = import_tags_and_udts_from_excel(f.sheet, Json::array()).entries.size(); });
    const double exp = best_of(5, [&] { export_tags_to_excel(f.tags, f.dir / "export.xlsx"); });
    const double tpl = best_of(5, [&] { write_tags_template(f.dir / "template.xlsx"); });
    const double py = openpyxl_read_s(f.sheet);
    std::printf("\n%-44s %10s %10s\n", "operation (best of 5)", "ms", "target ms");
    std::printf("%-44s %10.1f %10s\n", ("import 20,000 rows (" + std::to_string(f.imported) + " tags)").c_str(),
                ours * 1e3, "1000");
    std::printf("%-44s %10.1f %10s\n", "openpyxl read-only read of the same sheet", py * 1e3, "-");
    std::printf("%-44s %10.1f %10s\n", "export 20,000 tags", exp * 1e3, "1000");
    std::printf("%-44s %10.1f %10s\n", "write the template", tpl * 1e3, "200");
    std::printf("import vs openpyxl read: %.1f times faster (target at least 5)\n", py / ours);
}

}  // namespace

int main(int argc, char** argv) {
    benchmark::RegisterBenchmark("BM_ImportTagsAndUdts", BM_ImportTagsAndUdts)->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark("BM_Export", BM_Export)->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark("BM_Template", BM_Template)->Unit(benchmark::kMillisecond);
    return velquor::bench::run_then_print(argc, argv, print_figures, [] {
        std::error_code ec;
        // With an error code passed, a failed removal is ignored instead of throwing at the end of
        // the run.
        std::filesystem::remove_all(fixture().dir, ec);
    });
}
