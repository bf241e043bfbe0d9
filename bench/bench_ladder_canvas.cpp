// The ladder canvas's per-scan and per-build work.
// - LiveEval: _eval_condition over 200 rungs of 8 elements (contacts, an edge contact, a block
//   bit and a compare inside a branch) against an engine snapshot; target under 0.5 ms a scan.
// - WrapLabels: _wrap_symbol_label on 1,000 tag labels at the label width; target under 2 ms.
// - BuildConditions: the condition rows of 200 rungs of 8 leaves, offscreen; under 100 ms.
// - ConditionsLiveUnchanged: live_eval over those rows with nothing changed; under 1 ms, and
//   no widget repaints.
//
// - Rebuild/N: the rung widgets of N rungs of 8 elements (six contacts, a coil, a timer), as
//   the canvas builds them after an edit; at most 30 ms at 20 rungs and 150 ms at 200.
// - RefreshLive/200: the live tick over 200 such rungs; at most 1 ms with nothing changed (no
//   repaint) and 10 ms with every state toggling (RefreshLiveToggling).
//
// - CanvasRefresh/N: a whole edit-view refresh of the canvas over N such rungs; 30 ms at 20,
//   150 ms at 200, 400 ms at 500.
// - ZoomStep/200: one zoom step of the live monitor over 200 rungs; under 5 ms. The step queues
//   the re-fit of the rung column for the event loop; ZoomStepAndFit/200 adds that pass.
//
//   bench_ladder_canvas [--benchmark_filter=...]
#include <benchmark/benchmark.h>

#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include <QApplication>
#include <QFont>
#include <QVBoxLayout>
#include <QWidget>
#include <QString>

#include "hmi/ladder/ladder_canvas.h"
#include "hmi/ladder/ladder_canvas_view.h"
#include "hmi/ladder/ladder_constants.h"
#include "hmi/ladder/ladder_labels.h"
#include "logic/codegen/ladder_live_eval.h"
#include "logic/st/logic_engine.h"
#include "logic/st/stdlib_blocks.h"
#include "qt_bench_main.h"

namespace {

using namespace velquor;

Json contact(const std::string& tag, const char* op, const std::string& instance = "") {
    Json c{{"type", "contact"}, {"op", op}, {"tag", tag}};
    if (!instance.empty()) c["instance"] = instance;
    return c;
}

// Eight elements a rung: five contacts, an edge contact, a block bit and a branch holding a compare.
std::vector<Json> rung_conditions(int rungs) {
    std::vector<Json> out;
    for (int i = 0; i < rungs; ++i) {
        const std::string n = std::to_string(i);
        Json compare{{"type", "compare"}, {"tag1", "Level_" + n}, {"opr", ">="}, {"tag2", "50"}};
        Json branch{{"type", "parallel"},
                    {"items", Json::array({ladder::new_series(), Json{{"type", "series"}, {"items", Json::array({compare})}}})}};
        out.push_back(Json{{"type", "series"},
                           {"items", Json::array({contact("Start_" + n, "XIC"), contact("Fault_" + n, "XIO"),
                                                  contact("Auto_" + n, "XIC"), contact("Ready_" + n, "XIC"),
                                                  contact("Door_" + n, "XIO"), contact("Push_" + n, "OSR", "Edge " + n),
                                                  Json{{"type", "fb_bit"}, {"instance", "Delay_" + n}}, branch})}});
    }
    return out;
}

void LiveEval(benchmark::State& state) {
    const std::vector<Json> rungs = rung_conditions(200);
    // The studio keeps live tag values in a hashed cache.
    std::unordered_map<std::string, Json> values;
    logic::EngineSnapshot snapshot;
    for (int i = 0; i < 200; ++i) {
        const std::string n = std::to_string(i);
        for (const char* t : {"Start_", "Auto_", "Ready_"}) values[t + n] = true;
        values["Fault_" + n] = false;
        values["Level_" + n] = i % 100;
        snapshot.add("Edge_" + n, logic::StValue(logic::make_fb("R_TRIG")));
        snapshot.add("Delay_" + n, logic::StValue(logic::make_fb("TON")));
    }
    const ladder::LiveTagValue hook = [&values](const std::string& tag) {
        const auto it = values.find(tag);
        return it == values.end() ? Json() : it->second;
    };
    for (auto _ : state) {
        int energised = 0;
        for (const Json& rung : rungs) energised += ladder::_eval_condition(rung, hook, &snapshot) ? 1 : 0;
        benchmark::DoNotOptimize(energised);
    }
}
BENCHMARK(LiveEval)->Unit(benchmark::kMicrosecond);

void WrapLabels(benchmark::State& state) {
    std::vector<QString> labels;
    for (int i = 0; i < 1000; ++i)
        labels.push_back(QStringLiteral("Line%1.Tank_Level_High_Alarm_%2").arg(i % 7).arg(i));
    const QFont font(QStringLiteral("Consolas"), 7);
    for (auto _ : state) {
        for (const QString& label : labels) benchmark::DoNotOptimize(ladder::_wrap_symbol_label(label, font, ladder::LABEL_W));
    }
}
BENCHMARK(WrapLabels)->Unit(benchmark::kMillisecond);

// A canvas stand-in: the routine, and rebuild requests ignored.
class BenchHost : public ladder::CanvasHost {
public:
    explicit BenchHost(Json routine) : _routine(std::move(routine)) {}
    Json& routine() override { return _routine; }
    void refresh() override {}
    std::optional<int> wrap_width() const override { return std::nullopt; }
    QWidget* canvas_widget() override { return &_canvas; }

private:
    Json _routine;
    QWidget _canvas;
};

// 200 rungs of 8 contacts.
Json leaf_rungs() {
    Json rungs = Json::array();
    for (int i = 0; i < 200; ++i) {
        Json items = Json::array();
        for (int k = 0; k < 8; ++k)
            items.push_back(contact("Tag_" + std::to_string(i) + "_" + std::to_string(k), k % 3 ? "XIC" : "XIO"));
        rungs.push_back(Json{{"condition", Json{{"type", "series"}, {"items", std::move(items)}}}, {"outputs", Json::array()}});
    }
    return Json{{"rungs", std::move(rungs)}};
}

std::vector<std::unique_ptr<ladder::BranchGroupWidget>> build_rows(BenchHost& host, ladder::Ctx& ctx) {
    std::vector<std::unique_ptr<ladder::BranchGroupWidget>> rows;
    Json& rungs = host.routine()["rungs"];
    for (std::size_t i = 0; i < rungs.size(); ++i) {
        rows.push_back(std::make_unique<ladder::BranchGroupWidget>(rungs[i]["condition"], ladder::list_handle(rungs),
                                                                   static_cast<int>(i), ctx, true));
        rows.back()->realign();
        rows.back()->ensurePolished();
        benchmark::DoNotOptimize(rows.back()->sizeHint());
    }
    return rows;
}

void BuildConditions(benchmark::State& state) {
    BenchHost host(leaf_rungs());
    ladder::Ctx ctx(host, {}, {});
    for (auto _ : state) {
        auto rows = build_rows(host, ctx);
        // The canvas drops the old tree through the event loop; here that is not timed.
        state.PauseTiming();
        rows.clear();
        QApplication::processEvents();
        state.ResumeTiming();
    }
}
BENCHMARK(BuildConditions)->Unit(benchmark::kMillisecond);

void ConditionsLiveUnchanged(benchmark::State& state) {
    BenchHost host(leaf_rungs());
    ladder::Ctx ctx(host, {}, {}, true);
    const auto rows = build_rows(host, ctx);
    const ladder::LiveTagValue hook = [](const std::string& tag) { return Json(tag.back() == '1'); };
    for (const auto& row : rows) row->live_eval(hook, nullptr);
    for (auto _ : state) {
        bool any = false;
        for (const auto& row : rows) any = row->live_eval(hook, nullptr) || any;
        benchmark::DoNotOptimize(any);
    }
}
BENCHMARK(ConditionsLiveUnchanged)->Unit(benchmark::kMicrosecond);

// N rungs of six contacts, a coil and a timer.
Json element_rungs(int count) {
    Json rungs = Json::array();
    for (int i = 0; i < count; ++i) {
        const std::string n = std::to_string(i);
        Json items = Json::array();
        for (int k = 0; k < 6; ++k) items.push_back(contact("In_" + n + "_" + std::to_string(k), k % 3 ? "XIC" : "XIO"));
        rungs.push_back(Json{{"comment", "Rung " + n},
                             {"condition", Json{{"type", "series"}, {"items", std::move(items)}}},
                             {"outputs", Json::array({Json{{"type", "coil"}, {"op", "OTE"}, {"tag", "Out_" + n}},
                                                      Json{{"type", "timer"}, {"fb_type", "TON"}, {"instance", "Delay_" + n},
                                                           {"preset_ms", 500}}})}});
    }
    return Json{{"rungs", std::move(rungs)}};
}

// The canvas's rung column: one rung widget per rung.
std::unique_ptr<QWidget> build_column(BenchHost& host, ladder::Ctx& ctx, std::vector<ladder::RungWidget*>* widgets = nullptr) {
    auto column = std::make_unique<QWidget>();
    auto* layout = new QVBoxLayout(column.get());
    Json& rungs = host.routine()["rungs"];
    for (std::size_t i = 0; i < rungs.size(); ++i) {
        auto* rung = new ladder::RungWidget(ladder::list_handle(rungs), static_cast<int>(i), ctx, column.get());
        layout->addWidget(rung);
        if (widgets) widgets->push_back(rung);
    }
    column->ensurePolished();
    benchmark::DoNotOptimize(column->sizeHint());
    return column;
}

void Rebuild(benchmark::State& state) {
    BenchHost host(element_rungs(static_cast<int>(state.range(0))));
    ladder::Ctx ctx(host, {}, {});
    for (auto _ : state) {
        auto column = build_column(host, ctx);
        state.PauseTiming();
        column.reset();
        QApplication::processEvents();
        state.ResumeTiming();
    }
}
BENCHMARK(Rebuild)->Arg(20)->Arg(50)->Arg(200)->Unit(benchmark::kMillisecond);

// The timers' snapshot with every Q on or off.
logic::EngineSnapshot timers(int count, bool on) {
    logic::EngineSnapshot snapshot;
    for (int i = 0; i < count; ++i) {
        logic::Ref<logic::FbInstance> fb = logic::make_fb("TON");
        *fb->member_ptr("Q") = logic::StValue(on);
        snapshot.add("Delay_" + std::to_string(i), logic::StValue(fb));
    }
    return snapshot;
}

void refresh_live(benchmark::State& state, bool toggle) {
    const int count = static_cast<int>(state.range(0));
    BenchHost host(element_rungs(count));
    ladder::Ctx ctx(host, {}, {}, true);
    std::vector<ladder::RungWidget*> rungs;
    const auto column = build_column(host, ctx, &rungs);
    const logic::EngineSnapshot on = timers(count, true);
    const logic::EngineSnapshot off = timers(count, false);
    bool lit = true;
    const ladder::LiveTagValue values = [&lit](const std::string&) { return Json(lit); };
    for (ladder::RungWidget* rung : rungs) rung->refresh_live(values, &on);
    for (auto _ : state) {
        if (toggle) lit = !lit;
        const logic::EngineSnapshot& snapshot = lit ? on : off;
        for (ladder::RungWidget* rung : rungs) rung->refresh_live(values, &snapshot);
    }
}

void RefreshLive(benchmark::State& state) { refresh_live(state, false); }
BENCHMARK(RefreshLive)->Arg(200)->Unit(benchmark::kMicrosecond);

void RefreshLiveToggling(benchmark::State& state) { refresh_live(state, true); }
BENCHMARK(RefreshLiveToggling)->Arg(200)->Unit(benchmark::kMillisecond);

void CanvasRefresh(benchmark::State& state) {
    Json routine = element_rungs(static_cast<int>(state.range(0)));
    ladder::LadderCanvas canvas(routine);
    canvas.resize(1200, 800);
    canvas.show();
    QApplication::processEvents();
    for (auto _ : state) {
        canvas.refresh();
        canvas.flush();
        // The replaced tree goes through the event loop; not timed.
        state.PauseTiming();
        QApplication::processEvents();
        state.ResumeTiming();
    }
}
BENCHMARK(CanvasRefresh)->Arg(20)->Arg(200)->Arg(500)->Unit(benchmark::kMillisecond);

// Zoom steps of the live monitor, in and out in turn; with `fit`, each followed by the re-fit of
// the rung column that the step queues for the event loop.
void zoom_steps(benchmark::State& state, bool fit) {
    Json routine = element_rungs(static_cast<int>(state.range(0)));
    ladder::LadderCanvas monitor(routine, {}, {}, true);
    monitor.resize(1200, 800);
    monitor.show();
    QApplication::processEvents();
    bool in = true;
    for (auto _ : state) {
        if (in) monitor.zoom_in();
        else monitor.zoom_out();
        in = !in;
        if (fit) QCoreApplication::sendPostedEvents(&monitor, QEvent::MetaCall);
    }
}

void ZoomStep(benchmark::State& state) { zoom_steps(state, false); }
BENCHMARK(ZoomStep)->Arg(200)->Unit(benchmark::kMillisecond);

// What a single wheel notch costs before the repaint: the step and its layout pass.
void ZoomStepAndFit(benchmark::State& state) { zoom_steps(state, true); }
BENCHMARK(ZoomStepAndFit)->Arg(200)->Unit(benchmark::kMillisecond);

}  // namespace

VELQUOR_QT_BENCHMARK_MAIN()
