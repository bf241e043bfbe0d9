// Data Exchange tag imports, each a file read and its page's preview rebuilt: a 20,000-tag L5X
// export on the AB PLC page and a 10,000-row S7 CSV table on the Siemens page (targets: 1 s each).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <functional>
#include <string>

#include <QApplication>
#include <QListWidget>

#include "bench_timing.h"
#include "core/json.h"
#include "comms/device_io_manager.h"
#include "hmi/connections/device_io_dialog.h"
#include "hmi/qt_text.h"
#include "qt_bench_main.h"
#include "support/temp_dir.h"

namespace {

using velquor::bench::best_of;

using velquor::DeviceIODialog;
using velquor::DeviceIOManager;
using velquor::Json;

// Generates an L5X file and a CSV file in a temporary folder and feeds them to the dialog's two
// import parsers, once as registered benchmarks and once for a small table of best times. Each
// parser runs on a dialog that holds a single device of the matching protocol. The two sizes below
// drive both the generated files and the counts checked after the import, so changing one keeps
// the two in step.
constexpr int L5X_TAGS = 20000;
constexpr int S7_ROWS = 10000;

// Keeps the folder and the paths of both files, not their contents. The folder is declared first,
// so it exists before the constructor writes into it, and the files last as long as this object.
struct Files {
    velquor::test::TempDir dir;
    QString l5x, csv;
    Files() {
        std::string l5x_text =
            "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<RSLogix5000Content SchemaRevision=\"1.0\">\n"
            "<Controller Name=\"Plant\">\n<Tags>\n";
        const char* types[] = {"DINT", "REAL", "BOOL", "INT"};
        // The data types repeat in the order of the array, so Tag_5 is a REAL.
        for (int i = 0; i < L5X_TAGS; ++i)
            l5x_text += "<Tag Name=\"Tag_" + std::to_string(i) + "\" TagType=\"Base\" DataType=\"" + types[i % 4] +
                        "\"><Description><![CDATA[Tag number " + std::to_string(i) + "]]></Description></Tag>\n";
        l5x_text += "</Tags>\n</Controller>\n</RSLogix5000Content>\n";
        velquor::test::write_file(dir / "plant.L5X", l5x_text);
        l5x = velquor::to_qstring((dir / "plant.L5X").string());

        std::string csv_text = "Name,Data Type,Address,Description,Array Dim\n";
        // A REAL takes four bytes, so offsets in steps of four keep the rows from overlapping: row
        // 3 is at DB1.12. The comma at the end of each row leaves Array Dim empty.
        for (int i = 0; i < S7_ROWS; ++i)
            csv_text += "Value_" + std::to_string(i) + ",REAL,DB1." + std::to_string(i * 4) + ".REAL,Row " +
                        std::to_string(i) + ",\n";
        velquor::test::write_file(dir / "press.csv", csv_text);
        csv = velquor::to_qstring((dir / "press.csv").string());
    }
};

// The files are written on the first call and shared by all later ones.
Files& files() {
    static Files f;
    return f;
}

// The dialog takes a list of devices, so the one device is wrapped in an array. Its connection is
// left empty, as the imports read only from files.
Json device(const char* protocol) {
    return Json::array({Json{{"device_id", "dev_00000001"}, {"name", "Press1"}, {"protocol", protocol},
                             {"connection", Json::object()}}});
}

void BM_L5xImport20000(benchmark::State& state) {
    DeviceIOManager manager;
    DeviceIODialog dlg(device("ab_plc"), manager);
    for (auto _ : state) dlg._parse_ab_l5x(files().l5x);
    // Checked after all passes on the same dialog, so it also shows that an import replaces the
    // list: if it added to it, three passes would leave 60,000 entries. A wrong count marks the
    // benchmark as failed.
    if (dlg._ab_tag_list->count() != L5X_TAGS) state.SkipWithError("the L5X import lost tags");
}
BENCHMARK(BM_L5xImport20000)->Unit(benchmark::kMillisecond);

void BM_S7CsvImport10000(benchmark::State& state) {
    DeviceIOManager manager;
    DeviceIODialog dlg(device("siemens"), manager);
    for (auto _ : state) dlg._parse_s7_csv(files().csv);
    if (dlg._s7_tag_list->count() != S7_ROWS) state.SkipWithError("the CSV import lost rows");
}
BENCHMARK(BM_S7CsvImport10000)->Unit(benchmark::kMillisecond);

// Uses its own dialogs, apart from those of the benchmarks. The labels take their counts from the
// lists after the import, so lost entries would show in the table.
void print_figures() {
    DeviceIOManager manager;
    DeviceIODialog ab(device("ab_plc"), manager);
    DeviceIODialog s7(device("siemens"), manager);
    // The times come back in seconds and are multiplied by 1e3 when printed, to stand beside the
    // targets in milliseconds.
    const double l5x = best_of(5, [&] { ab._parse_ab_l5x(files().l5x); });
    const double csv = best_of(5, [&] { s7._parse_s7_csv(files().csv); });
    std::printf("\n%-52s %10s %10s\n", "import with its list preview (best of 5)", "ms", "target ms");
    std::printf("%-52s %10.1f %10s\n", ("L5X, " + std::to_string(ab._ab_tag_list->count()) + " tags").c_str(), l5x * 1e3,
                "1000");
    std::printf("%-52s %10.1f %10s\n", ("S7 CSV, " + std::to_string(s7._s7_tag_list->count()) + " rows").c_str(),
                csv * 1e3, "1000");
}

}  // namespace

int main(int argc, char** argv) { return velquor::bench::run_qt_benchmarks(argc, argv, print_figures); }
