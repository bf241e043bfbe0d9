// The main window's generated-routine commands on large inputs:
// - IO_Mapping from a 5,000-row TAGS_List workbook: reading the sheet, the 5,000 mappings, the
//   tags they need and the routine written into the project (target under 1 s; the report box and
//   the routine editor are not timed);
// - the Auto Alarms apply of 20 routines of 10 alarms each, regenerated in place (target under
//   100 ms).
// The figures are printed at the end.
//
//   bench_generator_commands [--benchmark_filter=...]
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <string>

#include "bench_timing.h"
#include "hmi/generators/auto_alarm_dialog.h"
#include "logic/exchange/io_mapping_excel.h"
#include "logic/exchange/xlsx_writer.h"
#include "hmi/main_window/main_window.h"
#include "qt_bench_main.h"

namespace {

using namespace velquor;
using velquor::bench::best_of;

constexpr int ROWS = 5000;
constexpr int ALARM_ROUTINES = 20;

// Writes the workbook on the first call and returns the same path afterwards. The process id in
// the directory name keeps two runs at the same time apart.
std::filesystem::path& workbook() {
    static std::filesystem::path path = [] {
        const auto dir = std::filesystem::temp_directory_path() / ("bench_generator_commands_" + std::to_string(::getpid()));
        std::filesystem::create_directories(dir);
        const auto file = dir / "io5k.xlsx";
        logic::XlsxWriter book(file);
        logic::XlsxSheetWriter ws = book.add_sheet("TAGS_List");
        const char* header[] = {"UDT_Name", "Element", "Data Type", "DIM", "ADDRESS"};
        for (int c = 0; c < 5; ++c) ws.write_string(0, c, header[c]);
        for (int i = 0; i < ROWS; ++i) {
            // Row 0 holds the header, so point i goes to row i + 1. Point 33, for example, is an
            // OUTPUTS row of type INT with the address Local:2:I.Data.1, since 33 / 32 + 1 is 2
            // and 33 % 32 is 1.
            const int r = i + 1;
            ws.write_string(r, 0, i % 2 ? "OUTPUTS" : "INPUTS");
            ws.write_string(r, 1, "Point_" + std::to_string(i));
            ws.write_string(r, 2, i % 3 ? "BOOL" : "INT");
            ws.write_number(r, 3, 1);
            ws.write_string(r, 4, "Local:" + std::to_string(i / 32 + 1) + ":I.Data." + std::to_string(i % 32));
        }
        book.save();
        return file;
    }();
    return path;
}

// What the command does between the file dialog and its report.
std::size_t io_mapping_from_workbook(MainWindow& w) {
    const auto [rows, skipped] = logic::parse_io_mapping_excel(workbook());
    const Json mappings = logic::build_mappings(rows);
    // The missing tags are added and the panel reloaded before the routine is written, so the tags
    // that the mappings name are in the project by then.
    w._project.tags = logic::ensure_tags_exist(mappings, w._project.tags);
    w._reload_tag_panel();
    w._generators.upkeep_io_mapping(mappings);
    return mappings.size();
}

// Takes the project back to no tags and no routines. Without it, a second run would find the 5,000
// tags and the routine already there and would measure an update.
void empty_project(MainWindow& w) {
    w._project.tags = Json::array();
    w._project.logic_routines = Json::array();
    w._reload_tag_panel();
}

void BM_IoMappingFromWorkbook5000(benchmark::State& state) {
    MainWindow w;
    std::size_t mappings = 0;
    for (auto _ : state) {
        state.PauseTiming();
        empty_project(w);
        state.ResumeTiming();
        mappings = io_mapping_from_workbook(w);
    }
    state.counters["mappings"] = static_cast<double>(mappings);
    state.SetLabel("target < 1 s");
}

// Twenty generated routines and the dialog result that regenerates all of them.
struct AlarmProject {
    // The routines as the project stores them; result below names the same ones by routine_id, and
    // the two must agree for the apply to regenerate in place.
    Json routines = Json::array();
    Json result;
};

AlarmProject alarm_project() {
    AlarmProject p;
    Json entries = Json::array();
    // The main routine takes id 1, so generated routine r gets id r + 2, from 2 to 21. It has no
    // entry in the result.
    p.routines.push_back(Json{{"routine_id", 1}, {"name", "Main"}, {"is_main", true}, {"enabled", true},
                              {"source", ""}, {"var_bindings", Json::object()}});
    for (int r = 0; r < ALARM_ROUTINES; ++r) {
        // Ten alarms with ids 501 to 510, each with one condition on a tag of its own: alarm 7 of
        // routine 3 watches Line3.Fault7.
        Json alarms = Json::array();
        for (int a = 0; a < 10; ++a)
            alarms.push_back(Json{{"id", 501 + a},
                                  {"message", "Alarm " + std::to_string(a)},
                                  {"conditions", Json::array({Json{{"join", ""}, {"type", "BOOL Tag"},
                                                                   {"value", "Line" + std::to_string(r) + ".Fault" +
                                                                                 std::to_string(a)},
                                                                   {"onoff", "ON"}}})}});
        const std::string name = "Alarms_" + std::to_string(r);
        Json config{{"name", name}, {"target_tag", "Line" + std::to_string(r) + ".Alarm_ID"}, {"start_id", 501},
                    {"alarms", alarms}};
        Json routine{{"routine_id", r + 2}, {"name", name},     {"is_main", false},
                     {"enabled", true},     {"source", ""},     {"var_bindings", Json::object()},
                     {"auto_alarm_source", config}};
        p.routines.push_back(std::move(routine));
        // The id is added after the configuration went into the stored routine, because the
        // dialog's entry needs it to point at that routine.
        config["routine_id"] = r + 2;
        entries.push_back(std::move(config));
    }
    p.result = Json{{"routines", entries}};
    return p;
}

void BM_AutoAlarmsApply20(benchmark::State& state) {
    const AlarmProject p = alarm_project();
    MainWindow w;
    AutoAlarmDialog dlg({}, {}, Json::array(), nullptr);
    // The result is set by hand and the dialog is never shown, so the apply runs without user
    // input.
    dlg.result = p.result;
    for (auto _ : state) {
        state.PauseTiming();
        // Puts the routines back with empty sources, outside the timing, so that each pass starts
        // from the same state and not from the last pass's output.
        w._project.logic_routines = p.routines;
        state.ResumeTiming();
        w._generators.on_auto_alarm_dialog_accepted(&dlg);
    }
    state.SetLabel("target < 100 ms");
}

void print_figures() {
    MainWindow w;
    std::size_t mappings = 0;
    // The reset runs inside the timed call here, unlike in the benchmark above, so this figure
    // includes emptying the project.
    const double io_s = best_of(3, [&] {
        empty_project(w);
        mappings = io_mapping_from_workbook(w);
    });
    const AlarmProject p = alarm_project();
    AutoAlarmDialog dlg({}, {}, Json::array(), nullptr);
    dlg.result = p.result;
    const double alarms_s = best_of(3, [&] {
        w._project.logic_routines = p.routines;
        w._generators.on_auto_alarm_dialog_accepted(&dlg);
    });
    // The widths match those of the rows below; best_of gives seconds, which the rows multiply by
    // 1e3.
    std::printf("\n%-52s %10s %10s\n", "command (best of 3)", "ms", "target ms");
    std::printf("%-52s %10.1f %10s\n",
                ("IO_Mapping from 5,000 rows (" + std::to_string(mappings) + " mappings)").c_str(), io_s * 1e3, "1000");
    std::printf("%-52s %10.1f %10s\n", "Auto Alarms apply, 20 routines of 10 alarms", alarms_s * 1e3, "100");
}

}  // namespace

int main(int argc, char** argv) {
    benchmark::RegisterBenchmark("BM_IoMappingFromWorkbook5000", BM_IoMappingFromWorkbook5000)->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark("BM_AutoAlarmsApply20", BM_AutoAlarmsApply20)->Unit(benchmark::kMillisecond);
    // The exit code is kept so that cleanup can follow. The workbook must last until this returns,
    // because the closing figures read it again.
    const int rc = velquor::bench::run_qt_benchmarks(argc, argv, print_figures);
    std::error_code ec;
    std::filesystem::remove_all(workbook().parent_path(), ec);
    return rc;
}
