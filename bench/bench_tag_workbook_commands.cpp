// The main window's tag workbook commands end to end, with the file dialogs and boxes answered:
// importing a 10,000-row TAGS_List sheet (plain tags and UDT instances) into an empty project
// (target under 1 s: the panel's duplicate checks must not grow with the square of the list) and
// exporting 10,000 tags (target under 1 s). The figures are printed at the end.
//
//   bench_tag_workbook_commands [--benchmark_filter=...]
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <string>

#include "bench_timing.h"
#include "logic/exchange/tags_excel.h"
#include "logic/exchange/xlsx_writer.h"
#include "hmi/main_window/main_window.h"
#include "hmi/qt_text.h"
#include "qt_bench_main.h"

namespace {

using namespace velquor;
using namespace velquor::logic;
using velquor::bench::best_of;

constexpr int ROWS = 10000;

struct Fixture {
    std::filesystem::path dir;
    std::filesystem::path sheet;
    Json tags = Json::array();
    std::size_t imported = 0;
};

Fixture& fixture() {
    static Fixture f = [] {
        Fixture f;
        f.dir = std::filesystem::temp_directory_path() / ("bench_tag_workbook_commands_" + std::to_string(::getpid()));
        std::filesystem::create_directories(f.dir);
        f.sheet = f.dir / "tags10k.xlsx";
        XlsxWriter book(f.sheet);
        XlsxSheetWriter ws = book.add_sheet("TAGS_List");
        for (std::size_t c = 0; c < TAGS_COLUMNS.size(); ++c) ws.write_string(0, static_cast<int>(c), TAGS_COLUMNS[c]);
        for (int i = 0; i < ROWS; ++i) {
            const int r = i + 1;
            if (i % 2) {  // members of instances of one type, four per instance
                ws.write_string(r, 0, "Motor" + std::to_string(i / 8));
                ws.write_string(r, 1, "M" + std::to_string(i % 8 / 2));
                ws.write_string(r, 5, "Motor_UDT");
            } else {
                ws.write_string(r, 1, "Tag_" + std::to_string(i));
            }
            ws.write_string(r, 2, "REAL");
            ws.write_string(r, 6, "Description of tag " + std::to_string(i));
        }
        book.save();
        for (int i = 0; i < ROWS; ++i)
            f.tags.push_back(Json{{"name", "Tag_" + std::to_string(i)}, {"data_type", "REAL"},
                                  {"plc_address", "HR:" + std::to_string(40001 + i)},
                                  {"description", "Description of tag " + std::to_string(i)}, {"array_dim", 1}});
        return f;
    }();
    return f;
}

// A window whose dialogs answer `file` and whose boxes are swallowed; the question before the
// file is replaced (each round writes it again) is answered Yes.
void answer(MainWindow& w, const std::filesystem::path& file) {
    const QString path = to_qstring(file.string());
    w._prompts.message = [](QWidget*, QMessageBox::Icon, const QString&, const QString&) {};
    w._prompts.ask_yes_no_default_no = [](QWidget*, QMessageBox::Icon, const QString&, const QString&, const QString&,
                                          const QString&) { return true; };
    w._prompts.save_file = [path](QWidget*, const QString&, const QString&, const QString&, QFileDialog::Options) {
        return path;
    };
    w._prompts.open_file_in = [path](QWidget*, const QString&, const QString&, const QString&) { return path; };
}

void empty_project(MainWindow& w) {
    w._project.tags = Json::array();
    w._project.logic_udt_defs = Json::array();
    w._reload_tag_panel();
}

void BM_ImportCommand(benchmark::State& state) {
    Fixture& f = fixture();
    MainWindow w;
    answer(w, f.sheet);
    for (auto _ : state) {
        state.PauseTiming();
        empty_project(w);
        state.ResumeTiming();
        w._generators.on_import_tags_from_excel();
    }
    f.imported = w._project.tags.size();
    state.counters["tags"] = static_cast<double>(f.imported);
}

void BM_ExportCommand(benchmark::State& state) {
    Fixture& f = fixture();
    MainWindow w;
    answer(w, f.dir / "export.xlsx");
    w._project.tags = f.tags;
    w._reload_tag_panel();
    for (auto _ : state) w._generators.on_export_tags_to_excel();
}

void print_figures() {
    Fixture& f = fixture();
    MainWindow w;
    answer(w, f.sheet);
    double import_s = 1e9;
    for (int i = 0; i < 3; ++i) {
        empty_project(w);
        import_s = std::min(import_s, best_of(1, [&] { w._generators.on_import_tags_from_excel(); }));
    }
    f.imported = w._project.tags.size();
    answer(w, f.dir / "export.xlsx");
    w._project.tags = f.tags;
    w._reload_tag_panel();
    const double export_s = best_of(3, [&] { w._generators.on_export_tags_to_excel(); });
    std::printf("\n%-48s %10s %10s\n", "command (best of 3)", "ms", "target ms");
    std::printf("%-48s %10.1f %10s\n", ("import 10,000 rows (" + std::to_string(f.imported) + " tags)").c_str(),
                import_s * 1e3, "1000");
    std::printf("%-48s %10.1f %10s\n", "export 10,000 tags", export_s * 1e3, "1000");
}

}  // namespace

int main(int argc, char** argv) {
    benchmark::RegisterBenchmark("BM_ImportCommand", BM_ImportCommand)->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark("BM_ExportCommand", BM_ExportCommand)->Unit(benchmark::kMillisecond);
    const int rc = velquor::bench::run_qt_benchmarks(argc, argv, print_figures);
    std::error_code ec;
    std::filesystem::remove_all(fixture().dir, ec);
    return rc;
}
