// Tag picker costs on 20,000 tags: one keystroke in the filter (the whole list rebuilt and the
// last filter written to the per-user settings), and opening the picker.
#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <QDir>
#include <QLineEdit>
#include <QSettings>
#include <QTemporaryDir>

#include "core/json.h"
#include "hmi/tags/tag_browser_dialog.h"
#include "qt_bench_main.h"

namespace {

using velquor::Json;
using velquor::TagBrowserDialog;

constexpr int kTags = 20000;

Json many_tags() {
    Json tags = Json::array();
    for (int i = 0; i < kTags; ++i) {
        Json t{{"name", "Line" + std::to_string(i % 50) + ".Tag" + std::to_string(i)},
               {"data_type", i % 3 == 0 ? "REAL" : "INT"},
               {"description", "Tag number " + std::to_string(i)}};
        if (i % 16 == 0) {
            t["bit_of_tag"] = "Status" + std::to_string(i / 16);
            t["bit_index"] = i % 16;
        }
        tags.push_back(std::move(t));
    }
    return tags;
}

// Keeps the benchmark's settings out of the user's own.
struct BenchSettings {
    QTemporaryDir dir;
    BenchSettings() {
        QCoreApplication::setOrganizationName("DravoBench");
        QCoreApplication::setApplicationName("DravoBench");
        QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, dir.path());
        QSettings().clear();
    }
};

// Alternates between a filter that keeps about one row in five and one that keeps them all, as
// typing a character and deleting it does.
void BM_FilterKeystroke20000(benchmark::State& state) {
    BenchSettings settings;
    const Json tags = many_tags();
    TagBrowserDialog dlg(tags);
    bool narrow = false;
    for (auto _ : state) {
        narrow = !narrow;
        dlg._search->setText(narrow ? QStringLiteral("line1") : QStringLiteral("line"));
    }
}
BENCHMARK(BM_FilterKeystroke20000)->Unit(benchmark::kMillisecond);

void BM_Open20000(benchmark::State& state) {
    BenchSettings settings;
    const Json tags = many_tags();
    for (auto _ : state) {
        TagBrowserDialog dlg(tags, nullptr, {}, QStringLiteral("Line7.Tag19957"));
        benchmark::DoNotOptimize(dlg._list);
    }
}
BENCHMARK(BM_Open20000)->Unit(benchmark::kMillisecond);

}  // namespace

VELQUOR_QT_BENCHMARK_MAIN()
