// The JSON codec on a project-sized document (~10 MB as written), against python3's json module on
// the same file: the reference to beat.
//
//   bench_json_codec [--benchmark_filter=...]
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <array>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <random>
#include <sstream>
#include <stdexcept>
#include <string>

#include "core/json_codec.h"

namespace {

using velquor::DumpOptions;
using velquor::Json;

// Screens of widgets and a tag list, with the kinds of values a project holds.
Json make_project() {
    // The fixed seed makes the integer draws the same on every run, so timings compare like with
    // like. Adding, removing or reordering a draw changes all the values after it.
    std::mt19937 rng(12345);
    // std::size lets the same helper take the plain arrays and the std::array below. An empty list
    // would mean a remainder by zero.
    auto pick = [&rng](auto const& list) { return list[rng() % std::size(list)]; };
    const char* types[] = {"Button", "Label", "Gauge", "Trend", "Lamp", "Slider", "NumericInput", "AlarmBanner"};
    const char* texts[] = {"Start", "Füllstand Tank 3", "Température de sortie", "温度センサー", "Ölpumpe läuft",
                           "Ventil ➜ offen", "Druck [bar]", "Alarm \"Überlast\"", "Line 1\nLine 2", "🚰 Wasser"};
    const char* colors[] = {"#2563ab", "#f0f2f7", "#1e2d4a", "#c8d0e0", "#cc2222", "#b26a00"};
    std::uniform_real_distribution<double> unit(0.0, 1.0);

    Json project = Json::object();
    project["version"] = "2.4.1";
    project["name"] = "Kläranlage Nord";
    Json tags = Json::array();
    for (int t = 0; t < 6000; ++t) {
        Json tag = Json::object();
        // Ten levels share a tank and a hundred tags share a data block: t = 1234 gives
        // Tank_123.Level_4 at DB12.DBD136.
        tag["name"] = "Tank_" + std::to_string(t / 10) + ".Level_" + std::to_string(t % 10);
        tag["data_type"] = pick(std::array{"REAL", "INT", "BOOL", "DINT", "STRING"});
        tag["address"] = "DB" + std::to_string(t / 100) + ".DBD" + std::to_string((t % 100) * 4);
        // Multiples of 0.1 are often inexact: t = 2 gives 0.30000000000000004, which needs 17
        // digits to survive a round trip.
        tag["scale"] = 0.1 * (1 + t % 7);
        tag["min"] = -100.0 + t % 13;
        tag["max"] = 1000.5 * unit(rng);
        tag["description"] = pick(texts);
        tag["retain"] = t % 3 == 0;
        tags.push_back(std::move(tag));
    }
    project["tags"] = std::move(tags);
    Json screens = Json::array();
    for (int s = 0; s < 120; ++s) {
        Json screen = Json::object();
        screen["name"] = "Bild " + std::to_string(s) + " – Übersicht";
        screen["background"] = pick(colors);
        screen["size"] = Json::array({1920, 1080});
        Json widgets = Json::array();
        // With 120 screens this makes 13,200 widgets, the bulk of the document.
        for (int w = 0; w < 110; ++w) {
            Json widget = Json::object();
            widget["type"] = pick(types);
            widget["id"] = "w" + std::to_string(s) + "_" + std::to_string(w);
            widget["x"] = static_cast<int>(rng() % 1900);
            widget["y"] = static_cast<int>(rng() % 1060);
            widget["width"] = 40 + static_cast<int>(rng() % 300);
            widget["height"] = 20 + static_cast<int>(rng() % 200);
            // Rounding to one decimal gives short numbers such as 44.4, while the opacity below
            // keeps all its digits, so number output meets both lengths.
            widget["rotation"] = std::round(unit(rng) * 3600.0) / 10.0;
            widget["opacity"] = unit(rng);
            widget["text"] = pick(texts);
            widget["enabled"] = rng() % 5 != 0;
            widget["tags"] = Json::array({"Tank_" + std::to_string(rng() % 600) + ".Level_1",
                                          "Pump_" + std::to_string(rng() % 50) + ".Running"});
            widget["style"] = Json::object({{"color", pick(colors)},
                                            {"font_size", 8 + static_cast<int>(rng() % 20)},
                                            {"border_width", 0.5 * static_cast<double>(rng() % 6)},
                                            {"font", "DejaVu Sans"}});
            // These values sit at the edges of number formatting. A zero draw gives -0.0, a draw
            // of 3 gives about -3e-05, 1e16 is where Python changes to exponent form, and 0.1 +
            // 0.2 needs 17 digits. The text must equal Python's, so each form matters.
            widget["limits"] = Json::array({-1e-5 * static_cast<double>(rng() % 100), 1e16, 0.1 + 0.2});
            // Empty containers have their own form in indented output: Python writes [] and {} on
            // one line. This array and the empty settings object cover both.
            widget["events"] = Json::array();
            widgets.push_back(std::move(widget));
        }
        screen["widgets"] = std::move(widgets);
        screens.push_back(std::move(screen));
    }
    project["screens"] = std::move(screens);
    project["settings"] = Json::object();
    return project;
}

struct Fixture {
    Json doc;
    std::string text;  // the project file's form
    std::filesystem::path file;
    // A negative time means that Python has not been run yet; time_python tests this field and
    // fills both.
    double python_loads_s = -1;
    double python_dumps_s = -1;
};

// Stays null until a benchmark asks for the fixture, so main can tell whether there is a file to
// delete without building the document.
Fixture* g_built = nullptr;

Fixture& fixture() {
    static Fixture f = [] {
        Fixture fx;
        fx.doc = make_project();
        // The text is kept in memory, so the load benchmark measures parsing alone and the dump
        // benchmarks know how many bytes they produce.
        fx.text = velquor::json_dumps(fx.doc, DumpOptions::project_file());
        fx.file = std::filesystem::temp_directory_path() / ("velquor_bench_json_" + std::to_string(::getpid()) + ".hmi");
        velquor::write_json_file(fx.file, fx.doc);
        return fx;
    }();
    g_built = &f;
    return f;
}

// python3 loads and dumps the same file in a timing loop; the best of a few runs, in seconds.
void time_python(Fixture& f) {
    // Both Python benchmarks call this, and the first one to run does the work for the two.
    if (f.python_loads_s >= 0) return;
    // The file is read before the clock starts, so only the json module is timed. The assert
    // requires Python's dump to equal the file exactly; a difference ends the script with an error
    // status, which becomes an exception below, so the two codecs are never compared on different
    // output.
    const std::string script =
        "import json, sys, time\n"
        "text = open(sys.argv[1], encoding='utf-8').read()\n"
        "def best(fn, n):\n"
        "    times = []\n"
        "    for _ in range(n):\n"
        "        t = time.perf_counter(); r = fn(); times.append(time.perf_counter() - t)\n"
        "    return min(times), r\n"
        "lt, obj = best(lambda: json.loads(text), 5)\n"
        "dt, out = best(lambda: json.dumps(obj, indent=2, ensure_ascii=True), 3)\n"
        "assert out == text, 'python writes a different text'\n"
        "print(lt, dt)\n";
    const std::filesystem::path script_file = f.file.string() + ".py";
    // The temporary stream closes at the end of this statement, so the script is completely
    // written before Python opens it.
    std::ofstream(script_file) << script;
    // VELQUOR_PYTHON has to be a string literal, because it is joined to its neighbours at compile
    // time. The single quotes keep paths with spaces in one piece.
    const std::string cmd = "'" VELQUOR_PYTHON "' '" + script_file.string() + "' '" + f.file.string() + "'";
    FILE* p = ::popen(cmd.c_str(), "r");
    if (p == nullptr) throw std::runtime_error("cannot run " VELQUOR_PYTHON);
    char buf[256] = {};
    const bool got = std::fgets(buf, sizeof buf, p) != nullptr;
    // pclose waits for the script and returns its status. popen succeeds even when the interpreter
    // is missing, since it only starts a shell, so both the line read and this status are needed
    // to detect a failure.
    const int rc = ::pclose(p);
    // The script is removed before the result is checked, so that the throw below does not leave
    // it behind.
    std::filesystem::remove(script_file);
    if (!got || rc != 0) throw std::runtime_error("python timing run failed");
    // The order matches the script's print: load time first, then dump time, both in seconds.
    std::istringstream(buf) >> f.python_loads_s >> f.python_dumps_s;
}

void BM_JsonLoads(benchmark::State& state) {
    Fixture& f = fixture();
    for (auto _ : state) {
        Json doc = velquor::json_loads(f.text);
        benchmark::DoNotOptimize(doc);
    }
    // Bytes per iteration times iterations lets the library report throughput, which can be
    // compared with the Python rows.
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * f.text.size()));
    state.counters["MB"] = static_cast<double>(f.text.size()) / 1e6;
}

void BM_JsonDumpsProjectFile(benchmark::State& state) {
    Fixture& f = fixture();
    for (auto _ : state) {
        std::string text = velquor::json_dumps(f.doc, DumpOptions::project_file());
        benchmark::DoNotOptimize(text);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * f.text.size()));
}

void BM_JsonDumpsCompact(benchmark::State& state) {
    Fixture& f = fixture();
    for (auto _ : state) {
        std::string text = velquor::json_dumps(f.doc, DumpOptions::compact());
        benchmark::DoNotOptimize(text);
    }
}

// Python's figures, reported as manual time so they sit beside ours in the same unit.
void BM_PythonJsonLoads(benchmark::State& state) {
    Fixture& f = fixture();
    time_python(f);
    // Nothing runs in this loop; it hands over the time already measured by the script.
    for (auto _ : state) state.SetIterationTime(f.python_loads_s);
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * f.text.size()));
}

void BM_PythonJsonDumpsIndent2(benchmark::State& state) {
    Fixture& f = fixture();
    time_python(f);
    for (auto _ : state) state.SetIterationTime(f.python_dumps_s);
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * f.text.size()));
}

BENCHMARK(BM_JsonLoads)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_JsonDumpsProjectFile)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_JsonDumpsCompact)->Unit(benchmark::kMillisecond);
// UseManualTime makes the library use the time set in the loop in place of its own clock. One
// iteration is enough, as each would report the same stored number.
BENCHMARK(BM_PythonJsonLoads)->UseManualTime()->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PythonJsonDumpsIndent2)->UseManualTime()->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    std::error_code ec;
    // Calling fixture() here would build the whole document just to delete its file when a filter
    // matched no benchmark.
    if (g_built != nullptr) std::filesystem::remove(g_built->file, ec);
    return 0;
}
