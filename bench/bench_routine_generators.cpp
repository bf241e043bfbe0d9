// The routine generators at project scale: the IO_Mapping routine of 5,000 mappings and the Auto
// Alarms routine of 1,000 alarms (each under 50 ms), and collecting the mappings of 200 devices
// of 64 fields (under 10 ms). The figures are printed at the end.
//
//   bench_routine_generators [--benchmark_filter=...]
#include <benchmark/benchmark.h>

#include <cstdio>
#include <string>
#include <vector>

#include "bench_timing.h"
#include "logic/codegen/auto_alarm_codegen.h"
#include "logic/codegen/io_mapping_codegen.h"

namespace {

using velquor::bench::best_of;
using namespace velquor;

// Holds the input of three generator benchmarks: devices for collecting mappings, ready-made
// mappings with their known tags for the IO_Mapping routine, and alarms for the Auto Alarms
// routine. fixture() fills one instance on its first call and returns that same instance
// afterwards. The benchmarks and print_figures() fetch it before their timing starts, so building
// it is not measured. The mappings are written out separately and are not collected from the
// devices, so changing one leaves the other as it is.
struct Fixture {
    Json devices = Json::array();  // 200 devices of 64 mapped fields
    Json mappings = Json::array();  // 5,000 mappings
    seqgen::KnownTags known;
    Json alarms = Json::object();  // 1,000 alarms of three rows
};

// The inner f is a local of the lambda that hides the static one; its value initializes the static
// when the lambda returns.
Fixture& fixture() {
    static Fixture f = [] {
        Fixture f;
        for (int d = 0; d < 200; ++d) {
            Json fields = Json::array();
            for (int i = 0; i < 64; ++i) {
                Json field = Json{{"name", "F" + std::to_string(i)}, {"offset", i * 2}, {"data_type", "INT"}};
                // Fields 0, 8, 16 up to 56 are packed, 8 of the 64. With 4 bits each and one tag
                // for each of the other 56 fields, a device has 8 * 4 + 56 = 88 mapped tags, which
                // makes 17,600 over 200 devices.
                if (i % 8 == 0) {
                    // A packed field with four mapped bits.
                    field["data_type"] = "BOOL";
                    field["length"] = 16;
                    Json bits = Json::object();
                    // Field 8 of device 0 maps its bits 0 to 3 to Dev0.Bit8 to Dev0.Bit11. Packed
                    // fields lie 8 apart and use 4 numbers each, so no two bits share a tag.
                    for (int b = 0; b < 4; ++b) bits[std::to_string(b)] = "Dev" + std::to_string(d) + ".Bit" + std::to_string(i + b);
                    field["bit_mapped_tags"] = bits;
                } else {
                    field["mapped_tag"] = "Plant.D" + std::to_string(d) + "_F" + std::to_string(i);
                    // Field 9 is a Write and field 10 a Read. Multiples of 3 that are also
                    // multiples of 8, such as 24, took the packed branch and get no direction.
                    field["direction"] = i % 3 == 0 ? "Write" : "Read";
                }
                fields.push_back(std::move(field));
            }
            f.devices.push_back(Json{{"device_id", "dev-" + std::to_string(d)}, {"name", "Rack " + std::to_string(d)},
                                     {"protocol", "raw_tcp"}, {"process_bytes", fields}});
        }
        for (int i = 0; i < 5000; ++i) {
            // Mapping 130 reads Rack_2.AI[2] (130 / 64 = 2, 130 % 64 = 2) and is bridged to
            // Area0.Signal_130. Quotient and remainder together are unique, so no raw tag repeats;
            // the last mapping, 4999, is Rack_78.AI[7].
            const std::string raw = "Rack_" + std::to_string(i / 64) + ".AI[" + std::to_string(i % 64) + "]";
            const std::string bridge = "Area" + std::to_string(i % 10) + ".Signal_" + std::to_string(i);
            // Every fourth mapping, starting with 0, is a Write: 1,250 of the 5,000.
            f.mappings.push_back(Json{{"raw_tag", raw}, {"bridge_tag", bridge}, {"direction", i % 4 ? "Read" : "Write"},
                                      {"data_type", "INT"}, {"device_name", "Rack " + std::to_string(i / 64)}});
            // Both sides of the mapping are registered with the same INT type as its data_type; a
            // change of type has to be made in all three places.
            f.known.set(raw, "INT");
            f.known.set(bridge, "INT");
        }
        Json list = Json::array();
        for (int i = 0; i < 1000; ++i) {
            const std::string n = std::to_string(i);
            // The ids run from 501 to 1500 without gaps. The first condition has no join because
            // nothing comes before it; the other two bring in AND and OR, a raw expression and an
            // OFF test, so one alarm covers several kinds of row.
            list.push_back(Json{{"id", 501 + i},
                                {"message", "Alarm text " + n},
                                {"conditions", Json::array({
                                                   Json{{"type", "BOOL Tag"}, {"value", "Line.Fault_" + n}, {"onoff", "ON"}},
                                                   Json{{"join", "AND"}, {"type", "Raw ST"}, {"value", "Level_" + n + " > 80.0 AND ABS(Dev_" + n + ") < 5"}},
                                                   Json{{"join", "OR"}, {"type", "BOOL Tag"}, {"value", "Bypass_" + n}, {"onoff", "OFF"}},
                                               })}});
        }
        f.alarms = Json{{"target_tag", "Line.Alarm_ID"}, {"alarms", list}};
        return f;
    }();
    return f;
}

void BM_IoMapping5000(benchmark::State& state) {
    Fixture& f = fixture();
    for (auto _ : state) benchmark::DoNotOptimize(io_mapping_codegen::generate_st(f.mappings, f.known));
}

void BM_AutoAlarms1000(benchmark::State& state) {
    Fixture& f = fixture();
    for (auto _ : state) benchmark::DoNotOptimize(auto_alarm_codegen::generate_st(f.alarms));
}

void BM_CollectMappings200x64(benchmark::State& state) {
    Fixture& f = fixture();
    for (auto _ : state) benchmark::DoNotOptimize(io_mapping_codegen::collect_all_mappings(f.devices));
}

void print_figures() {
    Fixture& f = fixture();
    // The results are kept until the figures are taken: freeing them is the caller's later cost.
    std::vector<codegen::GeneratedRoutine> routines;
    std::vector<Json> lists;
    // Room for five results of each of the two generators, and below for five lists. Without it a
    // push_back inside a timed call could reallocate the vector and add to the figure, so the
    // sizes have to grow with the number of runs.
    routines.reserve(10);
    lists.reserve(5);
    const double io = best_of(5, [&] { routines.push_back(io_mapping_codegen::generate_st(f.mappings, f.known)); });
    const double alarms = best_of(5, [&] { routines.push_back(auto_alarm_codegen::generate_st(f.alarms)); });
    const double collect = best_of(5, [&] { lists.push_back(io_mapping_codegen::collect_all_mappings(f.devices)); });
    // back() needs a list that is already there, so the count is taken after the timing. It is the
    // number of mappings collected and appears in the row's label.
    const std::size_t collected = lists.back().size();
    std::printf("\n%-48s %10s %10s\n", "operation (best of 5)", "ms", "target ms");
    std::printf("%-48s %10.2f %10s\n", "IO_Mapping of 5,000 mappings", io * 1e3, "50");
    std::printf("%-48s %10.2f %10s\n", "Auto Alarms of 1,000 alarms", alarms * 1e3, "50");
    std::printf("%-48s %10.2f %10s\n", ("collect 200 devices x 64 fields (" + std::to_string(collected) + ")").c_str(),
                collect * 1e3, "10");
}

}  // namespace

int main(int argc, char** argv) {
    // Registration has to come before run_then_print, which is given the command line and the
    // function that prints the table.
    benchmark::RegisterBenchmark("BM_IoMapping5000", BM_IoMapping5000)->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark("BM_AutoAlarms1000", BM_AutoAlarms1000)->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark("BM_CollectMappings200x64", BM_CollectMappings200x64)->Unit(benchmark::kMillisecond);
    return velquor::bench::run_then_print(argc, argv, print_figures);
}
