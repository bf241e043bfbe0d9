// Input feeds and the IO_Mapping workbook: source_value over a chain of five links (target under
// 0.5 us), input_feeds over an IO_Mapping routine of 10,000 copy lines (under 20 ms), and
// parse_io_mapping_excel on a 20,000-row sheet (under 1 s and at least 5 times faster than
// openpyxl only reading the same file, which /usr/bin/python3 does in the same run). The
// figures and the ratio are printed at the end.
//
//   bench_io_feeds [--benchmark_filter=...]
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <set>
#include <string>
#include <unordered_map>

#include "bench_timing.h"
#include "logic/codegen/io_feeds.h"
#include "logic/codegen/io_mapping_codegen.h"
#include "logic/exchange/io_mapping_excel.h"
#include "logic/exchange/xlsx_writer.h"
#include "openpyxl_read.h"

namespace {

using velquor::bench::best_of;
using velquor::bench::openpyxl_read_s;

using namespace velquor;

constexpr int LINES = 10000;
constexpr int ROWS = 20000;
// One chain read is too short to time alone, so print_figures times this many in a row and
// divides.
constexpr int CHAIN_READS = 100000;

struct Fixture {
    std::filesystem::path dir;
    std::filesystem::path sheet;  // the 20,000-row IO_Mapping sheet
    Json routines = Json::array();
    std::set<std::string> device_tags;
    io_feeds::SourceMap chain;  // D0 -> ... -> D5, the last link an analog inverse
    std::unordered_map<std::string, Json> values;
    // Row count of the latest parse, written by the sheet benchmark and by print_figures, which
    // prints it.
    std::size_t parsed = 0;
};

// The fixture is built on the first call and shared until the program exits. Callers fetch it
// before their timed loop, so that writing the workbook and generating the routine stay out of the
// figures.
Fixture& fixture() {
    static Fixture f = [] {
        Fixture f;
        // The process id keeps two runs at the same time out of each other's folder.
        f.dir = std::filesystem::temp_directory_path() / ("bench_io_feeds_" + std::to_string(::getpid()));
        std::filesystem::create_directories(f.dir);

        // The routine as the generator writes it: a third outputs, the rest inputs.
        Json mappings = Json::array();
        for (int i = 0; i < LINES; ++i) {
            // Raw names are unique, with 64 to a rack: i = 130 gives Rack2.Slot2.
            const std::string raw = "Rack" + std::to_string(i / 64) + ".Slot" + std::to_string(i % 64);
            const bool output = i % 3 == 0;
            mappings.push_back(Json{{"raw_tag", raw},
                                    {"bridge_tag", (output ? "OUTPUTS.P" : "INPUTS.P") + std::to_string(i)},
                                    {"direction", output ? "Write" : "Read"},
                                    {"data_type", "BOOL"},
                                    {"device_name", "Rack"}});
            // The raw tags of outputs go in as well as those of inputs, so the set holds all
            // 10,000 names.
            f.device_tags.insert(raw);
        }
        const codegen::GeneratedRoutine r = io_mapping_codegen::generate_st(mappings);
        f.routines.push_back(Json{{"name", "IO_Mapping"}, {"source", r.source}, {"var_bindings", r.var_bindings}});

        // The loop links D0 to D1, D1 to D2 and so on, making the chain exactly as long as
        // MAX_FEED_LINKS. Only the last link gets the analog inverse; the others keep the default
        // one.
        for (int i = 0; i < io_feeds::MAX_FEED_LINKS; ++i) {
            const io_feeds::Inverse inverse = i == io_feeds::MAX_FEED_LINKS - 1 ? io_feeds::Inverse::analog(0, 27648, 0, 100)
                                                                                 : io_feeds::Inverse{};
            f.chain.emplace("D" + std::to_string(i), io_feeds::FedInput{"D" + std::to_string(i + 1), inverse});
        }
        // Only the end of the chain has a value. The key has to match the last name built above,
        // which is D5 for five links, so a different MAX_FEED_LINKS needs a different key here.
        f.values["D5"] = 50.0;

        f.sheet = f.dir / "io20k.xlsx";
        logic::XlsxWriter book(f.sheet);
        logic::XlsxSheetWriter ws = book.add_sheet("TAGS_List");
        const char* header[] = {"UDT_Name", "Element", "Data Type", "DIM", "ADDRESS", "Description"};
        for (int c = 0; c < 6; ++c) ws.write_string(0, c, header[c]);
        const char* types[] = {"BOOL", "INT", "DINT", "REAL"};
        for (int i = 0; i < ROWS; ++i) {
            // Row 0 holds the header, so data starts one row lower.
            const int row = i + 1;
            ws.write_string(row, 0, i % 2 ? "INPUTS" : "OUTPUTS");
            ws.write_string(row, 1, "Point_" + std::to_string(i));
            ws.write_string(row, 2, types[i % 4]);
            ws.write_number(row, 3, i % 5 == 0 ? 4 : 1);
            // Every seventh row, starting with the first, has no address cell, so the parser also
            // meets gaps. Addresses advance by 4, the largest DIM written: i = 1 gives HR:40005
            // and i = 2 gives HR:40009.
            if (i % 7 != 0) ws.write_string(row, 4, "HR:" + std::to_string(40001 + 4 * i));
            ws.write_string(row, 5, "Field point " + std::to_string(i));
        }
        // The workbook must be saved before the fixture is returned, since the parser and openpyxl
        // both open it by path.
        book.save();
        return f;
    }();
    return f;
}

Json chain_read() {
    Fixture& f = fixture();
    // The reader and the start name are static so that repeated calls time the chain walk and not
    // the building of a std::function and a string. The captured reference stays valid because it
    // names the static fixture, not a local object.
    static const io_feeds::TagRead read = [&f](const std::string& tag) {
        const auto it = f.values.find(tag);
        // A name without a stored value reads as null; here that is every tag but the end of the
        // chain.
        return it == f.values.end() ? Json() : it->second;
    };
    static const std::string start = "D0";
    return io_feeds::source_value(start, f.chain, read);
}

void BM_SourceValueFiveLinks(benchmark::State& state) {
    // This call builds the fixture ahead of the loop; otherwise the first timed read would pay for
    // it.
    fixture();
    for (auto _ : state) benchmark::DoNotOptimize(chain_read());
}

void BM_InputFeeds10kLines(benchmark::State& state) {
    Fixture& f = fixture();
    for (auto _ : state) benchmark::DoNotOptimize(io_feeds::input_feeds(f.routines, f.device_tags));
}

void BM_ParseIoMappingSheet(benchmark::State& state) {
    Fixture& f = fixture();
    for (auto _ : state) {
        auto parsed = logic::parse_io_mapping_excel(f.sheet);
        f.parsed = parsed.first.size();
        benchmark::DoNotOptimize(parsed);
    }
}

// These figures are timed here, separately from the registered benchmarks, so they cover all the
// operations even when a filter has left some benchmarks out.
void print_figures() {
    Fixture& f = fixture();
    Json last;
    const double chain = best_of(5, [&] {
                             // The total for all the reads is divided by CHAIN_READS, giving
                             // seconds per read. Keeping the last result lets the printed line
                             // show what the chain returned.
                             for (int i = 0; i < CHAIN_READS; ++i) last = chain_read();
                         }) /
                         CHAIN_READS;
    std::size_t feeds = 0;
    const double scan = best_of(5, [&] { feeds = io_feeds::input_feeds(f.routines, f.device_tags).size(); });
    const double parse = best_of(5, [&] { f.parsed = logic::parse_io_mapping_excel(f.sheet).first.size(); });
    const double py = openpyxl_read_s(f.sheet);
    std::printf("\n%-52s %10s %10s\n", "operation (best of 5)", "time", "target");
    std::printf("%-52s %7.3f us %7s us\n", ("source_value over 5 links (gives " + last.dump() + ")").c_str(), chain * 1e6,
                "0.5");
    std::printf("%-52s %7.2f ms %7s ms\n", ("input_feeds, 10,000 lines (" + std::to_string(feeds) + " feeds)").c_str(),
                scan * 1e3, "20");
    std::printf("%-52s %7.1f ms %7s ms\n", ("parse 20,000 rows (" + std::to_string(f.parsed) + " usable)").c_str(),
                parse * 1e3, "1000");
    std::printf("%-52s %7.1f ms %7s\n", "openpyxl read-only read of the same sheet", py * 1e3, "-");
    // Both times are in seconds, so the ratio has no unit: 2.0 s for openpyxl against 0.25 s for
    // the parser prints 8.0.
    std::printf("parse vs openpyxl read: %.1f times faster (target at least 5)\n", py / parse);
}

}  // namespace

int main(int argc, char** argv) {
    benchmark::RegisterBenchmark("BM_SourceValueFiveLinks", BM_SourceValueFiveLinks)->Unit(benchmark::kNanosecond);
    benchmark::RegisterBenchmark("BM_InputFeeds10kLines", BM_InputFeeds10kLines)->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark("BM_ParseIoMappingSheet", BM_ParseIoMappingSheet)->Unit(benchmark::kMillisecond);
    // The cleanup takes the folder from the fixture, which holds its name. The error_code form
    // keeps a failed removal from throwing at the end of a run.
    return velquor::bench::run_then_print(argc, argv, print_figures, [] {
        std::error_code ec;
        std::filesystem::remove_all(fixture().dir, ec);
    });
}
