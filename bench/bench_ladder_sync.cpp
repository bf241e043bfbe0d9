// The Ladder Designer's sync after one edit, on routines of 20, 200 and 500 rungs: generate the
// ST, parse it, build the bindings and write them into the linked routine (targets 5, 40 and
// 100 ms); and the rung check of an AI proposal of 200 rungs against 5,000 project tags, without
// its compile step (a proposal with one unknown tag stops before it; target under 20 ms); the
// AI panel's system prompt for a 200-rung routine and 20,000 project tags (target under 20 ms);
// and the manager's Import… of a bundle of 500 rungs and 2,000 tags into a project of 50,000
// tags, through the main window's own tag hook (target under 200 ms; hook_ms is that hook's
// share: the tag dock adding the records and showing them).
//
//   bench_ladder_sync [--benchmark_filter=...]
#include <benchmark/benchmark.h>

#include <chrono>
#include <filesystem>
#include <string>

#include "hmi/ladder/ladder_ai_panel.h"
#include "hmi/ladder/ladder_designer_dialog.h"
#include "hmi/ladder/ladder_manager_dialog.h"
#include "logic/exchange/ladder_bundle.h"
#include "logic/codegen/ladder_rung_check.h"
#include "hmi/main_window/main_window.h"
#include "hmi/qt_text.h"
#include "qt_bench_main.h"
#include "support/temp_dir.h"

namespace {

using namespace velquor;

Json contact(const std::string& tag, const char* op) { return Json{{"type", "contact"}, {"op", op}, {"tag", tag}}; }

Json rungs_of(int count) {
    Json list = Json::array();
    for (int i = 0; i < count; ++i) {
        const std::string n = std::to_string(i);
        Json branch{{"type", "parallel"},
                    {"items", Json::array({Json{{"type", "series"}, {"items", Json::array({contact("Auto_" + n, "XIC")})}},
                                           Json{{"type", "series"}, {"items", Json::array({contact("Hand_" + n, "XIC")})}}})}};
        Json condition{{"type", "series"},
                       {"items", Json::array({contact("Start_" + n, "XIC"), contact("Stop_" + n, "XIO"), branch})}};
        Json outputs = Json::array({Json{{"type", "coil"}, {"op", "OTE"}, {"tag", "Motor_" + n}},
                                    Json{{"type", "timer"}, {"fb_type", "TON"}, {"instance", "Delay_" + n}, {"preset_ms", 1500}}});
        list.push_back({{"comment", "Rung " + n}, {"condition", std::move(condition)}, {"outputs", std::move(outputs)}});
    }
    return list;
}

void BM_LadderSync(benchmark::State& state) {
    Json ladders = Json::array({Json{{"ladder_id", 1}, {"name", "Line"}, {"rungs", rungs_of(static_cast<int>(state.range(0)))}}});
    Json routines = Json::array({Json{{"routine_id", 1}, {"name", "Main"}, {"is_main", true}, {"source", ""}}});
    Json udts = Json::array();
    LadderDesignerRequest request;
    request.ladder = record_locator(ladders, "ladder_id", 1);
    request.routines = &routines;
    request.udt_defs = &udts;
    LadderDesignerDialog designer(request);
    for (auto _ : state) designer._sync_generated_st();
    state.counters["target_ms"] = state.range(0) <= 20 ? 5 : state.range(0) <= 200 ? 40 : 100;
}
BENCHMARK(BM_LadderSync)->Arg(20)->Arg(200)->Arg(500)->Unit(benchmark::kMillisecond);

void BM_ValidateRungs(benchmark::State& state) {
    laddergen::RungCheckContext ctx;
    for (int i = 0; i < 1000; ++i)
        for (const char* base : {"Start_", "Stop_", "Auto_", "Hand_", "Motor_"}) ctx.tag_names.insert(base + std::to_string(i));
    Json proposal = rungs_of(200);
    proposal.back()["outputs"][0]["tag"] = "Not_A_Tag";
    for (auto _ : state) {
        auto errors = laddergen::validate_rungs(proposal, ctx);
        if (errors.size() != 1) state.SkipWithError("the proposal should stop before its compile step");
        benchmark::DoNotOptimize(errors);
    }
    state.counters["target_ms"] = 20;
}
BENCHMARK(BM_ValidateRungs)->Unit(benchmark::kMillisecond);

Json tags_named(const std::string& prefix, int count) {
    Json tags = Json::array();
    for (int i = 0; i < count; ++i) {
        const std::string n = prefix + std::to_string(i);
        tags.push_back(Json{{"name", n}, {"data_type", "BOOL"}, {"plc_address", n}, {"description", "Imported " + n}});
    }
    return tags;
}

void BM_ImportBundle500Rungs(benchmark::State& state) {
    // The bundle: 500 rungs whose first 400 use five tags each, all new to the project.
    test::TempDir dir;
    const std::filesystem::path file = dir / "line.hmiladder";
    Json bundle_tags = Json::array();
    for (const char* base : {"Start_", "Stop_", "Auto_", "Hand_", "Motor_"})
        for (Json& t : tags_named(base, 400)) bundle_tags.push_back(std::move(t));
    ladder_bundle::export_routine(Json{{"ladder_id", 1}, {"name", "Line"}, {"rungs", rungs_of(500)}}, bundle_tags, file);

    MainWindow w;
    const Json project_tags = tags_named("Plant_", 50000);
    LadderManagerRequest request;
    request.ladder_routines = &w._project.ladder_routines;
    request.routines = &w._project.logic_routines;
    request.udt_defs = &w._project.logic_udt_defs;
    request.hooks = w._hooks.window_hooks(EditorHookSource::Receiver::LadderManager);
    double hook_seconds = 0;
    request.hooks.add_tags = [&hook_seconds, add = request.hooks.add_tags](const Json& entries) {
        const auto t0 = std::chrono::steady_clock::now();
        std::vector<std::string> added = add(entries);
        hook_seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
        return added;
    };
    request.windows = &w._items._ladder_windows;
    request.parent = &w;
    LadderManagerDialog manager(request);
    manager.prompts.open_file = [&](QWidget*, const QString&, const QString&) { return to_qstring(file.string()); };
    manager.prompts.message = [](QWidget*, QMessageBox::Icon, const QString&, const QString&) {};
    for (auto _ : state) {
        state.PauseTiming();
        w._project.tags = project_tags;
        w._reload_tag_panel();
        w._project.ladder_routines = Json::array();
        state.ResumeTiming();
        manager._import();
    }
    if (w._project.ladder_routines.size() != 1 || w._project.tags.size() != 52000)
        state.SkipWithError("the routine and its 2,000 tags should have been added");
    state.counters["target_ms"] = 200;
    state.counters["hook_ms"] = hook_seconds * 1e3 / static_cast<double>(state.iterations());
}
BENCHMARK(BM_ImportBundle500Rungs)->Unit(benchmark::kMillisecond);

void BM_LadderAiPrompt(benchmark::State& state) {
    const Json routine{{"name", "Line"}, {"rungs", rungs_of(200)}};
    // The routine's 1,000 tags among 19,000 others, so the prompt ranks them.
    Json tags = Json::array();
    for (int i = 0; i < 4000; ++i)
        for (const char* base : {"Start_", "Stop_", "Auto_", "Hand_", "Motor_"})
            tags.push_back(Json{{"name", base + std::to_string(i)}, {"data_type", "BOOL"}, {"description", "Line input"}});
    std::size_t size = 0;
    for (auto _ : state) {
        const std::string prompt = ladder_system_prompt(routine, tags, "seal in motor 12 with the start button");
        size = prompt.size();
        benchmark::DoNotOptimize(prompt.data());
    }
    state.counters["prompt_kb"] = static_cast<double>(size) / 1024.0;
    state.counters["target_ms"] = 20;
}
BENCHMARK(BM_LadderAiPrompt)->Unit(benchmark::kMillisecond);

}  // namespace

VELQUOR_QT_BENCHMARK_MAIN()
