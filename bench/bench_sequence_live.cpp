// Sequence designer costs on a 200-step sequence: one Auto Sync pass that regenerates the linked
// routine (generate, parse, bindings), and one live view update from a logic snapshot.
//
// Targets: an Auto Sync pass under 20 ms; refresh_live under 1 ms.
#include <benchmark/benchmark.h>

#include <string>

#include "core/json.h"
#include "core/json_ref.h"
#include "hmi/sequence/sequence_designer_dialog.h"
#include "qt_bench_main.h"

namespace {

using velquor::Json;
using velquor::JsonRef;
using velquor::SequenceDesignerDialog;

constexpr int kSteps = 200;

// Steps 10, 20, ... each waiting for its own input, timing out after 5 s, with one entry action.
Json big_sequence() {
    Json steps = Json::array();
    for (int i = 0; i < kSteps; ++i) {
        const int n = (i + 1) * 10;
        Json step = Json::object();
        step["step_number"] = n;
        step["name"] = "Step" + std::to_string(n);
        step["canvas_x"] = 40 + (i % 10) * 220;
        step["canvas_y"] = 40 + (i / 10) * 160;
        step["timeout_secs"] = 5;
        step["timeout_next_step"] = 10;
        step["transitions"] = Json::array(
            {{{"terms", Json::array({{{"tag1", "Go_" + std::to_string(n)}, {"opr", "="}, {"tag2", "1"}}})},
              {"target_step", i + 1 < kSteps ? n + 10 : 10}}});
        step["on_activate"] = Json::array({{{"tag1", "Out_" + std::to_string(n)}, {"opr", ":="}, {"tag2", "TRUE"}}});
        steps.push_back(std::move(step));
    }
    Json rec = Json::object();
    rec["sequence_id"] = 1;
    rec["name"] = "Bench";
    rec["start_condition"] = Json::array();
    rec["steps"] = std::move(steps);
    return rec;
}

void BM_AutoSyncPass200(benchmark::State& state) {
    Json rec = big_sequence();
    rec["auto_sync"] = true;
    rec["linked_routine_id"] = 1;
    Json sequences = Json::array({rec});
    Json routines = Json::parse(
        R"([{"routine_id": 1, "name": "Bench", "is_main": true, "enabled": true, "source": "", "var_bindings": {}}])");
    Json udts = Json::array();
    SequenceDesignerDialog d(sequences, JsonRef::of(sequences[0]), routines, udts);
    int i = 0;
    for (auto _ : state) {
        // A changed description: the pass cannot skip the generate and parse step.
        sequences[0]["steps"][0]["description"] = "edit " + std::to_string(++i);
        d._sync_routine();
    }
    if (routines[0]["source"].get<std::string>().empty()) state.SkipWithError("the pass wrote nothing");
}
BENCHMARK(BM_AutoSyncPass200)->Unit(benchmark::kMillisecond);

void BM_RefreshLive200(benchmark::State& state) {
    Json sequences = Json::array({big_sequence()});
    Json routines = Json::array();
    Json udts = Json::array();
    SequenceDesignerDialog d(sequences, JsonRef::of(sequences[0]), routines, udts, {}, nullptr, true);
    Json snapshot = Json::parse(R"({"Bench_Step": 1500, "Bench_Timer": {"ET": 100}})");
    // Arg 0: the step stays, as on most scans; arg 1: a new step on every scan (two cards restyled).
    const bool moving = state.range(0) != 0;
    int i = 0;
    for (auto _ : state) {
        if (moving) snapshot["Bench_Step"] = ((i++ % kSteps) + 1) * 10;
        d.refresh_live(snapshot);
    }
}
BENCHMARK(BM_RefreshLive200)->Arg(0)->Arg(1)->ArgName("step_changes")->Unit(benchmark::kMicrosecond);

}  // namespace

VELQUOR_QT_BENCHMARK_MAIN()
