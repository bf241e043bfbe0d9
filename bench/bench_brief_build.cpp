// The project build's tag and device stages for a generated brief of 500 I/O points on 20
// devices (Modbus RTU, Modbus TCP, EtherNet/IP) with 40 alarms and 20 sequences: set-up, points
// and devices, I/O tags with scaling, command, status and alarm tags, sequence tags, UDT instances
// and device tags. Target under 250 ms.
// Then the whole build of the same brief with 30 screens, target under 500 ms, and the writing
// of its project folder, target under 100 ms; and the whole build of 15,000 to 120,000 I/O rows,
// whose time a point at 120,000 stays within 1.5x of that at 30,000.
#include <benchmark/benchmark.h>

#include <QApplication>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <malloc.h>
#include <memory>
#include <string>
#include <unistd.h>
#include <vector>

#include "bench_timing.h"
#include "brief_bench.h"
#include "qt_bench_main.h"
#include "builder/brief/builder.h"
#include "builder/brief/core_widgets.h"
#include "hmi/brief_import/widget_defaults.h"

namespace {

using namespace velquor;
using namespace velquor::brief;

Json generated_brief() {
    Json rows = Json::array();
    const char* kinds[] = {"DI", "AI", "DO", "AI", "DI", "AO"};
    for (int i = 0; i < 500; ++i) {
        Json r{{"kind", kinds[i % 6]},
               {"tag", (i % 23 == 0 ? "Spare " : "Point ") + std::to_string(i)},
               {"device", "RIO " + std::to_string(i % 20)}};
        if (i % 3 == 0) r["raw_max"] = 32767;
        rows.push_back(std::move(r));
    }
    const Json devices = bench::generated_devices();
    Json alarms = Json::array();
    for (int a = 0; a < 40; ++a) alarms.push_back(Json{{"message", "Alarm number " + std::to_string(a % 25)}});
    Json seqs = Json::array();
    for (int s = 0; s < 20; ++s)
        seqs.push_back(Json{{"name", "Seq " + std::to_string(s)}, {"steps", Json::array({Json{{"name", "Run"}}})}});
    return Json{{"project", {{"project_name", "Bench"}}},
                {"tags", {{"case_style", "Title_Snake"}}},
                {"io", {{"io_list", rows}, {"devices", devices}}},
                {"alarms", {{"items", alarms}}},
                {"sequences", {{"items", seqs}}}};
}

void tag_and_device_stages(const Json& brief) {
    ProjectBuilder b(brief, "/bench");
    b.setup();
    b.points_and_devices();
    b.io_tags();
    b.command_status_alarms();
    b.sequences_and_recipes();
    b.udt_types();
    benchmark::DoNotOptimize(b.state().T.tags().size());
}

void BM_BriefBuildTagStages(benchmark::State& state) {
    const Json brief = generated_brief();
    for (auto _ : state) tag_and_device_stages(brief);
}
BENCHMARK(BM_BriefBuildTagStages)->Unit(benchmark::kMillisecond);

// ---- The whole build with its screens, and the project folder -----------------------------------

// The generated brief with 30 screen items of every kind, the first ten with an access text.
Json screens_brief() {
    Json brief = generated_brief();
    const char* kinds[] = {"Main", "Man", "Alarms", "Settings", "Trends", "Overview"};
    Json items = Json::array();
    for (int i = 0; i < 30; ++i) {
        Json item{{"name", std::string(kinds[i % 6]) + (i < 6 ? "" : " " + std::to_string(i))},
                  {"purpose", "Screen " + std::to_string(i)}};
        if (i < 10) item["access"] = "Operator";
        items.push_back(std::move(item));
    }
    brief["screens"] = Json{{"items", items}};
    brief["security"] = Json{{"enabled", true}, {"groups", Json::array({Json{{"group", "Operator"}}})}};
    return brief;
}

void BM_BriefBuildProject(benchmark::State& state) {
    const Json brief = screens_brief();
    for (auto _ : state) benchmark::DoNotOptimize(build_project(brief, "/bench").project.size());
}
BENCHMARK(BM_BriefBuildProject)->Unit(benchmark::kMillisecond);

void whole_build_figures() {
    const Json brief = screens_brief();
    // What the timed build holds: the logic stages' routines (none while they are not in the tree)
    // and the screens.
    const BuildResult r = build_project(brief, "/bench");
    std::printf("\nWhole build_project makes %zu logic routines (%s), %zu ladder routines, %zu screens, %zu tags\n",
                r.project["logic_routines"].size(),
                r.project["logic_routines"].empty() ? "logic stages absent" : "logic stages run",
                r.project["ladder_routines"].size(), r.project["screens"].size(), r.project["tags"].size());
    const double t = bench::best_of(5, [&] { build_project(brief, "/bench"); });
    std::printf("Whole build_project, 500 I/O points, 20 sequences, 30 screens: %.1f ms (target < 500 ms)\n", t * 1e3);

    const auto dir = std::filesystem::temp_directory_path() / ("bench_brief_write_" + std::to_string(::getpid()));
    int n = 0;
    const double w = bench::best_of(5, [&] {
        write_project(r.project, r.report, r.applied, brief, (dir / std::to_string(n++)).string(), "Bench");
    });
    std::error_code ec;
    std::filesystem::remove_all(dir, ec);
    std::printf("write_project of that build: %.1f ms (target < 100 ms)\n", w * 1e3);
}

void figures() {
    const Json brief = generated_brief();
    const double t = bench::best_of(5, [&] { tag_and_device_stages(brief); });
    std::printf("\nBuild tag and device stages, 500 I/O points on 20 devices, 20 sequences: %.1f ms (target < 250 ms)\n",
                t * 1e3);
    whole_build_figures();
}

// ---- Logic stages ------------------------------------------------------------------------------
// The same brief through the routine stages (IO_Mapping, scaling, modes, permissives, actuators,
// sequences, alarms, output program, Main and the system routines): target under 200 ms. Loading
// the routines into the logic engine (the build's compile check) is printed beside it, and the
// security stage, which hashes one password per user with PBKDF2.

std::unique_ptr<ProjectBuilder> through_tag_stages(const Json& brief) {
    auto b = std::make_unique<ProjectBuilder>(brief, "/bench");
    b->setup();
    b->points_and_devices();
    b->io_tags();
    b->command_status_alarms();
    b->sequences_and_recipes();
    b->udt_types();
    return b;
}

void logic_stages(ProjectBuilder& b) {
    b.io_mode_routines();
    b.actuators_routine();
    b.sequence_routines();
    b.alarm_routines();
    b.output_and_system_routines();
    benchmark::DoNotOptimize(b.state().Rt.items().size());
}

void BM_BriefBuildLogicStages(benchmark::State& state) {
    const Json brief = generated_brief();
    for (auto _ : state) {
        state.PauseTiming();
        auto b = through_tag_stages(brief);
        state.ResumeTiming();
        logic_stages(*b);
    }
}
BENCHMARK(BM_BriefBuildLogicStages)->Unit(benchmark::kMillisecond);

void logic_figures() {
    const Json brief = generated_brief();
    double stages = 1e9, load = 1e9, security = 1e9;
    std::size_t routines = 0;
    for (int i = 0; i < 5; ++i) {
        auto b = through_tag_stages(brief);
        stages = std::min(stages, bench::best_of(1, [&] { logic_stages(*b); }));
        routines = b->state().Rt.items().size();
        load = std::min(load, bench::best_of(1, [&] { b->check_routines_compile(); }));
    }
    Json secured = brief;
    secured["security"] = {{"enabled", true}, {"groups", Json::array()}};
    for (const char* g : {"Operator", "Maintenance", "Engineer", "Admin"}) secured["security"]["groups"].push_back(Json{{"group", g}});
    for (int i = 0; i < 3; ++i) {
        auto b = through_tag_stages(secured);
        logic_stages(*b);
        security = std::min(security, bench::best_of(1, [&] { b->notes_and_security(); }));
    }
    std::printf("Build logic stages, same brief (%zu routines): %.1f ms (target < 200 ms); "
                "loading them into the logic engine: %.1f ms\n",
                routines, stages * 1e3, load * 1e3);
    std::printf("Build security stage, 4 users: %.1f ms, %.1f ms per user (one PBKDF2 each)\n", security * 1e3,
                security * 1e3 / 4);
}

// ---- Plants of every size ------------------------------------------------------------------------
// The whole build of a plant that grows as a whole: per 500 I/O points 20 devices, 40 alarms and 20
// sequences (each step switching an output on an input), with the 30 screens of the 500-point brief.
// The cost per point must stay flat: 5,000 and 20,000 points within 1.5x of the 500-point row.

Json plant_brief(int points) {
    const int devices = points / 25, alarm_count = points * 2 / 25, sequence_count = points / 25;
    Json rows = Json::array();
    const char* kinds[] = {"DI", "AI", "DO", "AI", "DI", "AO"};
    for (int i = 0; i < points; ++i) {
        Json r{{"kind", kinds[i % 6]},
               {"tag", (i % 23 == 0 ? "Spare " : "Point ") + std::to_string(i)},
               {"device", "RIO " + std::to_string(i % devices)}};
        if (i % 3 == 0) r["raw_max"] = 32767;
        rows.push_back(std::move(r));
    }
    const char* protocols[] = {"Modbus RTU", "Modbus TCP", "EtherNet/IP"};
    Json device_list = Json::array();
    for (int d = 0; d < devices; ++d)
        device_list.push_back(Json{{"name", "RIO " + std::to_string(d)}, {"protocol", protocols[d % 3]},
                                   {"address", "127.0.0.1"},
                                   {"port_unit", std::to_string(502 + d / 200) + " / " + std::to_string(d % 200 + 1)}});
    Json alarms = Json::array();
    for (int a = 0; a < alarm_count; ++a) alarms.push_back(Json{{"message", "Alarm number " + std::to_string(a)}});
    Json seqs = Json::array();
    for (int s = 0; s < sequence_count; ++s) {
        // Point 6k is a DI and point 6k+2 a DO; every 23rd point is a spare.
        const auto tag = [](int i) { return (i % 23 == 0 ? "Spare_" : "Point_") + std::to_string(i); };
        const Json step{{"name", "Run"},
                        {"actions", "OUTPUTS." + tag(s * 6 + 2) + " = TRUE"},
                        {"transition", "INPUTS." + tag(s * 6 + 6)}};
        seqs.push_back(Json{{"name", "Seq " + std::to_string(s)}, {"steps", Json::array({step})}});
    }
    Json brief = screens_brief();
    brief["io"] = Json{{"io_list", std::move(rows)}, {"devices", std::move(device_list)}};
    brief["alarms"] = Json{{"items", std::move(alarms)}};
    brief["sequences"] = Json{{"items", std::move(seqs)}};
    return brief;
}

void plant_figures() {
    std::printf("\nWhole build_project of plants, per point:\n");
    double anchor = 0;
    for (const int points : {500, 5000, 20000}) {
        const Json brief = plant_brief(points);
        const double t = bench::best_of(points <= 5000 ? 3 : 1, [&] { build_project(brief, "/bench"); });
        const double per_point = t / points;
        if (points == 500) anchor = per_point;
        std::printf("  %6d points, %4d devices, %4d sequences: %.2f s, %.0f us per point (%.2fx the 500-point row)%s\n",
                    points, points / 25, points / 25, t, per_point * 1e6, per_point / anchor,
                    points == 500 ? "" : per_point <= 1.5 * anchor ? "  (flat)" : "  (GROWS)");
    }
    std::printf("  target: every row within 1.5x of the 500-point row's cost per point\n");
}

// ---- Large I/O lists ------------------------------------------------------------------------------
// The whole build of an I/O list of 15,000, 30,000 and 120,000 rows (digital and analog points
// with descriptions and scaling on 20 devices, about 26 MB of brief at the largest), min / median
// of three builds each: the time per point at 120,000 rows within 1.5x of that at 30,000. The
// peak memory is shown; it has no target.

Json large_brief(int rows) {
    Json list = Json::array();
    const char* kinds[] = {"DI", "DO", "AI", "DI", "DO", "AO"};
    for (int i = 0; i < rows; ++i) {
        Json r{{"kind", kinds[i % 6]},
               {"tag", "Conveyor section " + std::to_string(i) + " sensor"},
               {"device", "RIO " + std::to_string(i % 20)},
               {"description", "Conveyor section " + std::to_string(i) + " of the long sorting line, point " +
                                   std::to_string(i)},
               {"address", "%IX" + std::to_string(i / 8) + "." + std::to_string(i % 8)}};
        if (i % 6 >= 2) r.update(Json{{"units", "mm"}, {"raw_min", 0}, {"raw_max", 27648}, {"eng_min", 0}, {"eng_max", 500}});
        list.push_back(std::move(r));
    }
    Json brief = generated_brief();
    brief["io"]["io_list"] = std::move(list);
    return brief;
}

// Each build's own peak: Linux starts VmHWM again from the present size on "5" in clear_refs.
void reset_peak_rss() {
    if (FILE* f = std::fopen("/proc/self/clear_refs", "w")) {
        std::fputs("5", f);
        std::fclose(f);
    }
}

long peak_rss_mb() {
    long kb = 0;
    if (FILE* f = std::fopen("/proc/self/status", "r")) {
        char line[256];
        while (std::fgets(line, sizeof line, f))
            if (std::sscanf(line, "VmHWM: %ld kB", &kb) == 1) break;
        std::fclose(f);
    }
    return kb / 1024;
}

void large_figures(const std::vector<int>& sizes = {15000, 30000, 120000}) {
    constexpr int RUNS = 3;
    std::printf("\nWhole build_project of large I/O lists, min / median of %d:\n", RUNS);
    double per_point_30_min = 0, per_point_30_median = 0;
    for (const int rows : sizes) {
        const Json brief = large_brief(rows);
        std::vector<double> times;
        long peak = 0;
        for (int r = 0; r < RUNS; ++r) {
            reset_peak_rss();
            times.push_back(bench::best_of(1, [&] { build_project(brief, "/bench"); }));
            peak = std::max(peak, peak_rss_mb());
        }
        std::sort(times.begin(), times.end());
        const double min = times.front(), median = times[RUNS / 2];
        const double us_min = min * 1e6 / rows, us_median = median * 1e6 / rows;
        if (rows == 30000) {
            per_point_30_min = us_min;
            per_point_30_median = us_median;
        }
        std::printf("  %6d rows (%.1f MB of brief): %.2f / %.2f s, %.1f / %.1f us a point, peak memory %ld MB", rows,
                    static_cast<double>(brief.dump().size()) / 1e6, min, median, us_min, us_median, peak);
        if (rows == 120000 && per_point_30_min > 0) {
            const double at_min = us_min / per_point_30_min, at_median = us_median / per_point_30_median;
            std::printf("  (%.2fx / %.2fx the time a point of 30,000 rows%s)", at_min, at_median,
                        std::max(at_min, at_median) <= 1.5 ? "" : ": MORE than 1.5x");
        }
        std::printf("\n");
    }
    std::printf("  target: a point of 120,000 rows within 1.5x the time of a point of 30,000 rows\n");
}

long rss_mb() {
    long kb = 0;
    if (FILE* f = std::fopen("/proc/self/status", "r")) {
        char line[256];
        while (std::fgets(line, sizeof line, f))
            if (std::sscanf(line, "VmRSS: %ld kB", &kb) == 1) break;
        std::fclose(f);
    }
    return kb / 1024;
}

// Bytes the allocator has handed out and not had back.
std::size_t heap_in_use() {
    const struct mallinfo2 m = mallinfo2();
    return m.uordblks + m.hblkhd;
}

// One large build stage by stage: the time of each and the memory held after it, to find the
// stage that grows faster than the rows.
void stage_figures(int rows) {
    const Json brief = large_brief(rows);
    std::printf("\nStages of the build of %d I/O rows (memory held after each; %ld MB before):\n", rows, rss_mb());
    reset_peak_rss();
    ProjectBuilder b(brief, "/bench");
    const auto stage = [&](const char* name, const std::function<void()>& run) {
        const double t = bench::best_of(1, run);
        std::printf("  %-28s %7.2f s  %5ld MB\n", name, t, rss_mb());
    };
    stage("setup", [&] { b.setup(); });
    stage("points_and_devices", [&] { b.points_and_devices(); });
    stage("io_tags", [&] { b.io_tags(); });
    stage("command_status_alarms", [&] { b.command_status_alarms(); });
    stage("sequences_and_recipes", [&] { b.sequences_and_recipes(); });
    stage("udt_types", [&] { b.udt_types(); });
    stage("io_mode_routines", [&] { b.io_mode_routines(); });
    stage("actuators_routine", [&] { b.actuators_routine(); });
    stage("sequence_routines", [&] { b.sequence_routines(); });
    stage("alarm_routines", [&] { b.alarm_routines(); });
    stage("output_and_system_routines", [&] { b.output_and_system_routines(); });
    stage("release_logic_inputs", [&] { b.release_logic_inputs(); });
    stage("check_routines_compile", [&] { b.check_routines_compile(); });
    stage("notes_and_security", [&] { b.notes_and_security(); });
    stage("header_master", [&] { b.header_master(); });
    stage("screen_loop", [&] { b.screen_loop(); });
    BuildResult r;
    stage("finish", [&] { r = b.finish(); });
    std::printf("  peak memory %ld MB\n", peak_rss_mb());
    // What the results alone hold of the heap: the floor of the build's peak.
    const std::size_t with_results = heap_in_use();
    r = BuildResult();
    std::printf("  the results hold %.0f MB of heap\n", static_cast<double>(with_results - heap_in_use()) / 1e6);
}

}  // namespace

int main(int argc, char** argv) {
    // --large [rows...]: only the large I/O lists (15,000, 30,000 and 120,000 rows unless given),
    // in a process that has built nothing before. --plant: only the per-point rows. --stages
    // [rows]: one large build (30,000 rows unless given) stage by stage.
    const std::string mode = argc > 1 ? argv[1] : "";
    if (mode == "--dump" && argc == 3) {
        // The results of the large and plant builds as text, to compare two builds of the tree.
        if (!qEnvironmentVariableIsSet("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
        QApplication app(argc, argv);
        velquor::brief::load_widget_defaults();
        FILE* out = std::fopen(argv[2], "w");
        if (!out) return 1;
        for (const velquor::Json& brief : {large_brief(3000), plant_brief(2000), screens_brief()}) {
            const velquor::brief::BuildResult r = velquor::brief::build_project(brief, "/bench");
            for (const velquor::Json* j : {&r.project, &r.report, &r.applied}) {
                std::string text = j->dump(1);
                std::fputs(text.c_str(), out);
                std::fputc('\n', out);
            }
        }
        std::fclose(out);
        return 0;
    }
    if (mode == "--large" || mode == "--plant" || mode == "--stages") {
        std::vector<int> sizes;
        for (int i = 2; i < argc; ++i) sizes.push_back(std::atoi(argv[i]));
        if (!qEnvironmentVariableIsSet("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
        QApplication app(argc, argv);
        velquor::brief::load_widget_defaults();
        if (mode == "--plant") plant_figures();
        else if (mode == "--stages") stage_figures(sizes.empty() ? 30000 : sizes.front());
        else if (sizes.empty()) large_figures();
        else large_figures(sizes);
        return 0;
    }
    return velquor::bench::run_qt_benchmarks(
        argc, argv,
        [] {
            figures();
            logic_figures();
            plant_figures();
            large_figures();
        },
        velquor::brief::load_widget_defaults);
}
