// Opening and saving a large project file (10,000 tags, 200 screens of 50 widgets, 100 routines):
// the document model over the codec, against python3's json.load of the same file. Target: open
// under 0.5 s.
//
//   bench_project_file [--benchmark_filter=...]
#include <benchmark/benchmark.h>

#include <cstdio>
#include <filesystem>
#include <string>

#include <QApplication>

#include "core/json_codec.h"
#include "hmi/main_window/main_window.h"
#include "session/project/project_document.h"
#include "qt_bench_main.h"
#include "support/settings_folder.h"
#include "support/temp_dir.h"

namespace fs = std::filesystem;
using namespace velquor;

namespace {

ProjectState large_project() {
    ProjectState s = blank_project_state(nullptr, Json::array());
    for (int i = 0; i < 10000; ++i)
        s.tags.push_back(Json{{"name", "Tag_" + std::to_string(i)},
                              {"data_type", i % 3 ? "REAL" : "BOOL"},
                              {"plc_address", "sim:sine:0:" + std::to_string(i % 100 + 1) + ":30"},
                              {"description", "Measurement \u00e9 " + std::to_string(i)},
                              {"initial_value", ""},
                              {"scale", 0.1 * i},
                              {"retentive", i % 2 == 0}});
    s.screens = Json::array();
    for (int sc = 1; sc <= 200; ++sc) {
        Json widgets = Json::array();
        for (int w = 0; w < 50; ++w)
            widgets.push_back(Json{{"type", "NumericDisplay"}, {"x", 10 * w}, {"y", 20 * (w % 10)}, {"w", 100},
                                   {"h", 40}, {"tag", "Tag_" + std::to_string((sc * 50 + w) % 10000)},
                                   {"decimals", 2}, {"label", "Value " + std::to_string(w)}});
        s.screens.push_back(Json{{"screen_id", sc},
                                 {"name", "Screen " + std::to_string(sc)},
                                 {"canvas", Json{{"widgets", std::move(widgets)}, {"connections", Json::array()}}},
                                 {"master_id", nullptr}});
    }
    for (int r = 0; r < 100; ++r)
        s.logic_routines.push_back(Json{{"routine_id", 10 + r}, {"name", "R" + std::to_string(r)}, {"is_main", false},
                                        {"enabled", true},
                                        {"source", "VAR\n  x : REAL;\nEND_VAR\n\nx := Tag_1 * 2.0;\nTag_2 := x > 10.0;\n"},
                                        {"var_bindings", Json::object()}});
    return s;
}

// The run's scratch folder: the project file, its saved copy and the settings store that
// File > Open writes its recent list to. Removed when the run ends.
const test::TempDir& scratch() {
    static const test::TempDir dir;
    return dir;
}

const fs::path& project_file() {
    static const fs::path path = [] {
        const fs::path p = scratch() / "big.hmi";
        write_json_file(p, project_to_document(large_project()));
        return p;
    }();
    return path;
}

void BM_OpenProject(benchmark::State& state) {
    const fs::path& p = project_file();
    for (auto _ : state) {
        ProjectLoadResult r = project_from_document(read_json_file(p), "big.hmi");
        benchmark::DoNotOptimize(r.state.tags.size());
    }
    state.counters["file_MB"] = static_cast<double>(fs::file_size(p)) / 1e6;
}
BENCHMARK(BM_OpenProject)->Unit(benchmark::kMillisecond);

void BM_SaveProject(benchmark::State& state) {
    const ProjectState s = large_project();
    const fs::path p = scratch() / "saved.hmi";
    for (auto _ : state) write_json_file(p, project_to_document(s));
}
BENCHMARK(BM_SaveProject)->Unit(benchmark::kMillisecond);

// The whole File > Open: read, build, take the old project down, install, show the first screen.
void BM_OpenProjectInWindow(benchmark::State& state) {
    const fs::path& p = project_file();
    // Opening puts the file on the recent list: that list goes to the scratch folder, not to
    // the user's own settings.
    const test::SettingsInFolder settings(scratch() / "settings");
    MainWindow window;
    for (auto _ : state) window._files.load_project(p.string());
}
BENCHMARK(BM_OpenProjectInWindow)->Unit(benchmark::kMillisecond);

// python3's json.load of the same file, timed inside Python (interpreter start-up excluded).
void BM_PythonJsonLoadReference(benchmark::State& state) {
    const std::string cmd = std::string("'") + VELQUOR_PYTHON +
                            "' -c 'import json,sys,time; f=open(sys.argv[1]); t=time.perf_counter(); json.load(f); "
                            "print(time.perf_counter()-t)' '" + project_file().string() + "'";
    for (auto _ : state) {
        FILE* pipe = ::popen(cmd.c_str(), "r");
        double seconds = 0.0;
        if (!pipe || std::fscanf(pipe, "%lf", &seconds) != 1) {
            if (pipe) ::pclose(pipe);
            state.SkipWithError("python3 did not answer");
            return;
        }
        ::pclose(pipe);
        state.SetIterationTime(seconds);
    }
}
BENCHMARK(BM_PythonJsonLoadReference)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace

VELQUOR_QT_BENCHMARK_MAIN()
