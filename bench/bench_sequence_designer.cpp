// The sequence designer at size: opening it on a 200-step sequence, and one step rename (its six
// tags) in a project of 20,000 tags through the main window's own tag hooks.
#include <cstdio>
#include <string>

#include <QLineEdit>
#include <QTimer>

#include "bench_timing.h"
#include "core/json.h"
#include "hmi/main_window/main_window.h"
#include "hmi/sequence/sequence_canvas.h"
#include "hmi/sequence/sequence_designer_dialog.h"
#include "qt_bench_main.h"

namespace velquor::bench {
namespace {

// Builds the sequence as plain JSON. Step numbers rise by ten from 10, and the cards sit in rows
// of 20: i = 21 gives step 220 at canvas_x 250 and canvas_y 180.
Json sequence_of(int steps) {
    Json list = Json::array();
    for (int i = 0; i < steps; ++i) {
        const int n = 10 * (i + 1);
        const std::string name = "Step" + std::to_string(n);
        list.push_back(Json{{"step_number", n},
                            {"name", name},
                            {"time_secs", 1.0},
                            {"timeout_secs", 5.0},
                            {"time_tag", "Big_Settings_Time." + name},
                            {"timeout_tag", "Big_Settings_Time_Max." + name},
                            {"timeout_next_step", 10 * (i % steps + 1)},
                            {"transitions", Json::array({Json{{"terms", Json::array()}, {"target_step", n + 10}}})},
                            {"canvas_x", 40 + (i % 20) * 210},
                            {"canvas_y", 40 + (i / 20) * 140}});
    }
    return Json{{"sequence_id", 1}, {"name", "Big"}, {"steps", list}};
}

// Each field is written by the benchmark that measures it, so one left out by a filter still
// prints as 0.000.
struct Figures {
    double open_ms = 0;
    double rename_ms = 0;
    double hook_ms = 0;
} figures;

void BM_OpenDesigner200Steps(benchmark::State& state) {
    Json sequences = Json::array({sequence_of(200)});
    Json routines = Json::array(), udts = Json::array();
    // The dialog is local to the lambda, so each call times construction and destruction together.
    const auto open = [&] {
        SequenceDesignerDialog d(sequences, JsonRef::of(sequences[0]), routines, udts);
        d._canvas->_blink_timer->stop();
    };
    for (auto _ : state) open();
    // Timed apart from the loop above: the best of five runs, with the factor 1e3 turning seconds
    // into the milliseconds that are printed.
    figures.open_ms = best_of(5, open) * 1e3;
}
BENCHMARK(BM_OpenDesigner200Steps)->Unit(benchmark::kMillisecond);

void BM_StepRenameIn20000Tags(benchmark::State& state) {
    MainWindow w;
    Json tags = Json::array();
    for (int i = 0; i < 20000; ++i)
        tags.push_back(Json{{"name", "Tag" + std::to_string(i)}, {"data_type", "DINT"}, {"plc_address", "D" + std::to_string(i)}});
    w._project.tags = tags;
    w._reload_tag_panel();
    w._project.sequences = Json::array({Json{{"sequence_id", 1}, {"name", "Big"}, {"steps", Json::array()}}});
    Json routines = Json::array(), udts = Json::array();
    SequenceDesignerContext ctx;
    ctx.hooks = w._hooks.editor_hooks();
    // The dialog is given the window's own sequence list, and w is declared first so that it
    // outlives d.
    SequenceDesignerDialog d(w._project.sequences, JsonRef::of(w._project.sequences[0]), routines, udts, ctx);
    d._add_step();  // selected, with its six tags
    bool flip = false;
    // The flag alternates two names, so each call is a real change: false sets Drain and turns the
    // flag true, and the next call sets Fill.
    const auto rename = [&] {
        d._e_name->setText(flip ? "Fill" : "Drain");
        // QLineEdit::setText does not emit editingFinished, so the edit is committed by calling
        // the handler directly.
        d._finish_name_edit();
        flip = !flip;
    };
    for (auto _ : state) rename();
    figures.rename_ms = best_of(20, rename) * 1e3;
    // The tag dock's own share: the same six renames straight through the hook.
    const EditorHooks hooks = w._hooks.editor_hooks();
    figures.hook_ms = best_of(20, [&] {
                          // Carries on from the flag the dialog renames left behind: true means
                          // the tags now end in Drain, so they go from Drain to Fill. Resetting
                          // the flag before this point could ask for a rename of names that are
                          // not there.
                          const std::string from = flip ? "Drain" : "Fill", to = flip ? "Fill" : "Drain";
                          TagRenamePairs m;
                          // The prefix must match the sequence name Big set above, giving pairs
                          // such as Big_Settings_Min.Drain to Big_Settings_Min.Fill.
                          for (const char* g : {"_Settings_Min.", "_Settings_Max.", "_Report_Values.", "_Report_Status.",
                                                "_Settings_Time.", "_Settings_Time_Max."})
                              m.emplace_back("Big" + std::string(g) + from, "Big" + std::string(g) + to);
                          // Only the tags change here. The step in the dialog keeps its name, so
                          // no dialog rename should follow this loop.
                          hooks.rename_tags(m);
                          flip = !flip;
                      }) *
                      1e3;
}
BENCHMARK(BM_StepRenameIn20000Tags)->Unit(benchmark::kMillisecond);

void print_figures() {
    std::printf("open the designer on 200 steps: %.3f ms (target < 300 ms)\n", figures.open_ms);
    std::printf("one step rename, six tags, 20,000 project tags: %.3f ms (target < 50 ms)\n", figures.rename_ms);
    std::printf("  of which the tag dock's rename_tags hook alone: %.3f ms\n", figures.hook_ms);
}

}  // namespace
}  // namespace velquor::bench

int main(int argc, char** argv) { return velquor::bench::run_qt_benchmarks(argc, argv, velquor::bench::print_figures); }
