// Small files that spell huge work, against the readers' bounds: an L5X tag of seven nested
// ten-member types (refused, target under 100 ms), EDS files of many sections (linear: the time
// per section stays flat from 10,000 to 160,000 sections), repeated machine-brief I/O rows
// (linear from 8,000 to 128,000 rows), and a workbook of one cell at column XFD on each of
// 3,900 rows (target under 1 s).
#include <benchmark/benchmark.h>

#include <cstdio>
#include <filesystem>
#include <string>

#include "bench_timing.h"
#include "comms/eds_parser.h"
#include "core/l5x_parser.h"
#include "builder/brief/core.h"
#include "logic/exchange/xlsx_reader.h"
#include "peers/xlsx_peer.h"

namespace {

using namespace velquor;

// Types T0 to T5 each hold ten members of the next type, and T6 holds ten DINTs. The single tag
// Outer of type T0 would therefore expand to 10 to the power 7, or 10,000,000, values from a few
// kilobytes of XML.
std::string nested_l5x() {
    std::string xml = "<RSLogix5000Content><Controller><DataTypes>";
    for (int l = 0; l < 7; ++l) {
        xml += "<DataType Name=\"T" + std::to_string(l) + "\"><Members>";
        for (int m = 0; m < 10; ++m)
            xml += "<Member Name=\"M" + std::to_string(m) + "\" DataType=\"" + (l < 6 ? "T" + std::to_string(l + 1) : "DINT") + "\"/>";
        xml += "</Members></DataType>";
    }
    return xml + "</DataTypes><Tags><Tag Name=\"Outer\" DataType=\"T0\"/></Tags></Controller></RSLogix5000Content>";
}

// Only InvalidL5XError counts as a refusal. A parse that succeeds gives false, and any other
// exception passes through to the caller.
bool l5x_refused(const std::string& xml) {
    try {
        parse_l5x_text(xml);
    } catch (const InvalidL5XError&) {
        return true;
    }
    return false;
}

// Each section gets its own name, S0, S1 and so on, and one entry, so the work grows with the
// number of distinct sections and not with their contents.
std::string eds_of(int sections) {
    std::string text = "[Device]\nVendName = \"Acme\";\n";
    for (int i = 0; i < sections; ++i) text += "[S" + std::to_string(i) + "]\nK = " + std::to_string(i) + ";\n";
    return text;
}

// Every row carries the same tag and device, and only the kind alternates: four rows give DI, DO,
// DI, DO, all for "Start PB" on "RIO 1". The repetition is the load being measured, so the names
// must stay constant.
Json brief_of(int rows) {
    Json list = Json::array();
    for (int i = 0; i < rows; ++i) list.push_back(Json{{"kind", i % 2 ? "DO" : "DI"}, {"tag", "Start PB"}, {"device", "RIO 1"}});
    return Json{{"tags", Json::object()}, {"io", {{"io_list", list}, {"devices", Json::array({Json{{"name", "RIO 1"}}})}}}};
}

void BM_L5xNestedTypesRefused(benchmark::State& state) {
    const std::string xml = nested_l5x();
    for (auto _ : state) benchmark::DoNotOptimize(l5x_refused(xml));
}
BENCHMARK(BM_L5xNestedTypesRefused)->Unit(benchmark::kMillisecond);

void BM_EdsSections(benchmark::State& state) {
    const std::string text = eds_of(static_cast<int>(state.range(0)));
    for (auto _ : state) benchmark::DoNotOptimize(parse_eds_bytes(text));
    // This is the size against which Complexity() fits the measured times; without it the growth
    // could not be computed.
    state.SetComplexityN(state.range(0));
}
// Range keeps both ends and fills in the powers of the multiplier between them, so the sizes run
// are 10,000, 16,384, 65,536 and 160,000.
BENCHMARK(BM_EdsSections)->RangeMultiplier(4)->Range(10000, 160000)->Complexity()->Unit(benchmark::kMillisecond);

void BM_BriefRepeatedRows(benchmark::State& state) {
    const Json brief = brief_of(static_cast<int>(state.range(0)));
    for (auto _ : state) benchmark::DoNotOptimize(brief::io_points(brief));
    state.SetComplexityN(state.range(0));
}
BENCHMARK(BM_BriefRepeatedRows)->RangeMultiplier(4)->Range(8000, 128000)->Complexity()->Unit(benchmark::kMillisecond);

void figures() {
    const std::string xml = nested_l5x();
    const double l5x = bench::best_of(3, [&] { benchmark::DoNotOptimize(l5x_refused(xml)); });
    std::printf("\nL5X tag of seven nested ten-member types (%zu bytes) refused: %.3f ms (target < 100 ms)\n", xml.size(),
                l5x * 1e3);

    const std::filesystem::path dir = std::filesystem::temp_directory_path() / "bench_hostile_inputs";
    std::filesystem::create_directories(dir);
    std::string far;
    // XFD is the last of a sheet's 16,384 columns. A reader that filled each row up to its last
    // cell would hold 3,900 x 16,384 = 63,897,600 cells for 3,900 values.
    for (int r = 1; r <= 3900; ++r)
        far += "<row r=\"" + std::to_string(r) + "\"><c r=\"XFD" + std::to_string(r) + "\"><v>1</v></c></row>";
    test::make_zip(test::xlsx_parts(far), dir / "far.xlsx");
    const double xlsx = bench::best_of(3, [&] { benchmark::DoNotOptimize(logic::read_xlsx_sheet(dir / "far.xlsx")); });
    std::printf("Workbook of one cell at XFD on each of 3,900 rows (%ju bytes): %.1f ms (target < 1000 ms)\n",
                static_cast<std::uintmax_t>(std::filesystem::file_size(dir / "far.xlsx")), xlsx * 1e3);
    // The folder goes last, because the timing above and the file size in the printed line both
    // still need the workbook.
    std::filesystem::remove_all(dir);
}

}  // namespace

int main(int argc, char** argv) { return velquor::bench::run_then_print(argc, argv, figures); }
