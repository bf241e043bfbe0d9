// Opening and saving a large project file (10,000 or 50,000 tags, 200 screens of 50 widgets, 100
// routines): the document model over the codec, against python3's json.load of the same file,
// timed in the same run. Target: the open (read and document model) at 2x python3's json.load or
// faster at 50,000 tags.
//
// The open rows time one open after another (after one untimed open) and report the shortest
// and the median of OPEN_RUNS, beside python3's shortest and median of as many loads in one
// interpreter; "speedup_min" and "speedup_median" are python3's time over ours. The split rows
// say where the open's time goes: the file's bytes, the codec's parse of them, the document
// model of the parsed document.
//
//   bench_project_file [--benchmark_filter=...]
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include <QApplication>

#include "core/json_codec.h"
#include "core/outside_file.h"
#include "hmi/main_window/main_window.h"
#include "session/project/project_document.h"
#include "qt_bench_main.h"
#include "support/settings_folder.h"
#include "support/temp_dir.h"

namespace fs = std::filesystem;
using namespace velquor;

namespace {

constexpr int OPEN_RUNS = 9;

ProjectState large_project(int tags) {
    ProjectState s = blank_project_state(nullptr, Json::array());
    for (int i = 0; i < tags; ++i)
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
                                   {"h", 40}, {"tag", "Tag_" + std::to_string((sc * 50 + w) % tags)},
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

// The run's scratch folder: the project files, the saved copy and the settings store that
// File > Open writes its recent list to. Removed when the run ends.
const test::TempDir& scratch() {
    static const test::TempDir dir;
    return dir;
}

const fs::path& project_file(int tags) {
    static std::map<int, fs::path> paths;
    auto it = paths.find(tags);
    if (it == paths.end()) {
        const fs::path p = scratch() / ("big_" + std::to_string(tags) + ".hmi");
        write_json_file(p, project_to_document(large_project(tags)));
        it = paths.emplace(tags, p).first;
    }
    return it->second;
}

struct Spread {
    double min_ms = 0;
    double median_ms = 0;
};

Spread spread_of(std::vector<double> ms) {
    std::sort(ms.begin(), ms.end());
    if (ms.empty()) return {};
    const std::size_t n = ms.size();
    return {ms.front(), n % 2 ? ms[n / 2] : (ms[n / 2 - 1] + ms[n / 2]) / 2};
}

// One untimed call, then `runs` timed ones.
Spread timed_runs(int runs, const std::function<void()>& f) {
    f();
    std::vector<double> ms;
    for (int i = 0; i < runs; ++i) {
        const auto t0 = std::chrono::steady_clock::now();
        f();
        ms.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count());
    }
    return spread_of(ms);
}

// python3's json.load of the file, `runs` times in one interpreter after one untimed load
// (start-up excluded), each reading the file anew as our open does.
std::vector<double> python_load_ms(const fs::path& file, int runs) {
    const std::string script =
        "import json,sys,time\n"
        "p=sys.argv[1]\n"
        "json.load(open(p))\n"
        "for _ in range(int(sys.argv[2])):\n"
        "    t=time.perf_counter()\n"
        "    with open(p) as f: json.load(f)\n"
        "    print((time.perf_counter()-t)*1000.0)\n";
    const std::string cmd = std::string("'") + VELQUOR_PYTHON + "' -c '" + script + "' '" + file.string() + "' " +
                            std::to_string(runs);
    std::vector<double> out;
    FILE* pipe = ::popen(cmd.c_str(), "r");
    if (!pipe) return out;
    double ms = 0;
    while (std::fscanf(pipe, "%lf", &ms) == 1) out.push_back(ms);
    ::pclose(pipe);
    return out;
}

void set_spread(benchmark::State& state, const char* prefix, const Spread& s) {
    state.counters[std::string(prefix) + "_min_ms"] = s.min_ms;
    state.counters[std::string(prefix) + "_median_ms"] = s.median_ms;
}

// The open (the file, then the document model of the document given up), against python3's
// json.load of the same file; the two interleaved so that a busy machine weighs on both.
// "kept_document" is the open of a caller that keeps its document, whose sections are copied
// (the studio's File > Open until it hands its document over).
void BM_OpenProjectAgainstPython(benchmark::State& state) {
    const int tags = static_cast<int>(state.range(0));
    const fs::path& p = project_file(tags);
    Spread ours, theirs, copied;
    for (auto _ : state) {
        std::vector<double> our_ms, their_ms, copied_ms;
        for (int round = 0; round < 3; ++round) {
            const std::vector<double> py = python_load_ms(p, OPEN_RUNS / 3);
            if (py.empty()) {
                state.SkipWithError("python3 did not answer");
                return;
            }
            their_ms.insert(their_ms.end(), py.begin(), py.end());
            project_from_document(read_json_file(p), "big.hmi");  // untimed
            for (int i = 0; i < OPEN_RUNS / 3; ++i) {
                const auto t0 = std::chrono::steady_clock::now();
                ProjectLoadResult r = project_from_document(read_json_file(p), "big.hmi");
                benchmark::DoNotOptimize(r.state.tags.size());
                our_ms.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count());
            }
            // The document kept by the caller and copied into the state.
            for (int i = 0; i < OPEN_RUNS / 3; ++i) {
                const auto t0 = std::chrono::steady_clock::now();
                {
                    const Json doc = read_json_file(p);
                    ProjectLoadResult r = project_from_document(doc, "big.hmi");
                    benchmark::DoNotOptimize(r.state.tags.size());
                    copied_ms.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count());
                }
            }
        }
        copied = spread_of(copied_ms);
        ours = spread_of(our_ms);
        theirs = spread_of(their_ms);
        state.SetIterationTime(ours.median_ms / 1000.0);
    }
    set_spread(state, "ours", ours);
    set_spread(state, "python3", theirs);
    set_spread(state, "kept_document", copied);
    state.counters["speedup_min"] = ours.min_ms > 0 ? theirs.min_ms / ours.min_ms : 0;
    state.counters["speedup_median"] = ours.median_ms > 0 ? theirs.median_ms / ours.median_ms : 0;
    state.counters["file_MB"] = static_cast<double>(fs::file_size(p)) / 1e6;
}
BENCHMARK(BM_OpenProjectAgainstPython)->Arg(10000)->Arg(50000)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(1);

// Where the open's time goes.
void BM_OpenProjectSplits(benchmark::State& state) {
    const int tags = static_cast<int>(state.range(0));
    const fs::path& p = project_file(tags);
    Spread bytes, estimate, parse, model, whole;
    for (auto _ : state) {
        const std::string text = read_outside_file(p, 512u << 20);
        const Json doc = json_loads(text);
        bytes = timed_runs(OPEN_RUNS, [&] { benchmark::DoNotOptimize(read_outside_file(p, 512u << 20).size()); });
        estimate = timed_runs(OPEN_RUNS, [&] { benchmark::DoNotOptimize(json_memory_estimate(text)); });
        parse = timed_runs(OPEN_RUNS, [&] { benchmark::DoNotOptimize(json_loads(text).size()); });
        model = timed_runs(OPEN_RUNS, [&] { benchmark::DoNotOptimize(project_from_document(doc, "big.hmi").state.tags.size()); });
        whole = timed_runs(OPEN_RUNS, [&] { benchmark::DoNotOptimize(project_from_document(read_json_file(p), "big.hmi").state.tags.size()); });
        state.SetIterationTime(whole.median_ms / 1000.0);
    }
    set_spread(state, "file_bytes", bytes);
    set_spread(state, "memory_estimate", estimate);
    set_spread(state, "parse", parse);
    set_spread(state, "document_model", model);
    set_spread(state, "open", whole);
}
BENCHMARK(BM_OpenProjectSplits)->Arg(10000)->Arg(50000)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(1);

void BM_SaveProject(benchmark::State& state) {
    const ProjectState s = large_project(10000);
    const fs::path p = scratch() / "saved.hmi";
    for (auto _ : state) write_json_file(p, project_to_document(s));
}
BENCHMARK(BM_SaveProject)->Unit(benchmark::kMillisecond);

// The whole File > Open: read, build, take the old project down, install, show the first screen.
void BM_OpenProjectInWindow(benchmark::State& state) {
    const fs::path& p = project_file(10000);
    // Opening puts the file on the recent list: that list goes to the scratch folder, not to
    // the user's own settings.
    const test::SettingsInFolder settings(scratch() / "settings");
    MainWindow window;
    for (auto _ : state) window._files.load_project(p.string());
}
BENCHMARK(BM_OpenProjectInWindow)->Unit(benchmark::kMillisecond);

}  // namespace

VELQUOR_QT_BENCHMARK_MAIN()
