// ST routine editor responsiveness. Targets: validating a 5,000-line routine while typing (the
// parse plus its binding rows) stays within one 16 ms frame; the completion candidates of that
// routine well below it; auto-bind's close-match search of about 1,300 variables against 1,500
// tags in seconds, not minutes; the dialog's whole Validate with a 1,300-row binding table; and
// colouring a whole routine when it is opened.
// Run by hand: QT_QPA_PLATFORM=offscreen build/bench/bench_st_editor
#include <benchmark/benchmark.h>

#include <QApplication>
#include <QTextDocument>
#include <string>
#include <vector>

#include "logic/st/st_editor_model.h"
#include "logic/st/st_parser.h"
#include "hmi/logic_ui/logic_routine_editor.h"
#include "hmi/logic_ui/st_highlighter.h"
#include "qt_bench_main.h"

namespace {

using namespace velquor;

const Json& udts() {
    static const Json u = Json::array(
        {Json{{"name", "Valve"}, {"source", "TYPE Valve : STRUCT Open : BOOL; Closed : BOOL; Pos : REAL; END_STRUCT END_TYPE"}}});
    return u;
}

// About `lines` lines: an interface of `inputs` scalars, a valve array and a body of statements.
std::string routine(int lines, int inputs) {
    std::string s = "VAR_INPUT\n";
    int n = 1;
    for (int i = 0; i < inputs; ++i, ++n) s += "    Sensor_" + std::to_string(i) + " : BOOL;\n";
    s += "END_VAR\nVAR_OUTPUT\n    Valves : ARRAY[1..100] OF Valve;\nEND_VAR\nVAR\n    T1 : TON;\n    Count : INT;\nEND_VAR\n";
    n += 8;
    for (int k = 0; n < lines; ++k) {
        s += "IF Sensor_" + std::to_string(k % inputs) + " AND NOT Valves[" + std::to_string(k % 100 + 1) +
             "].Open THEN\n    Count := Count + 1; // step " + std::to_string(k) + "\nEND_IF;\n";
        n += 3;
    }
    return s;
}

void BM_ValidateParseAndRows(benchmark::State& state) {
    const std::string src = routine(5000, 1000);
    for (auto _ : state) {
        const auto ast = logic::parse_routine(src);
        auto rows = logic::routine_bindable_rows(ast, logic::parse_udt_registry(udts()));
        benchmark::DoNotOptimize(rows);
    }
    state.SetLabel("rows: " + std::to_string(
                                  logic::routine_bindable_rows(logic::parse_routine(src), logic::parse_udt_registry(udts())).size()));
}
BENCHMARK(BM_ValidateParseAndRows)->Unit(benchmark::kMillisecond);

void BM_CompletionCandidates(benchmark::State& state) {
    const std::string src = routine(5000, 1000);
    for (auto _ : state) {
        auto c = logic::declared_var_names_with_members(src, &udts(), nullptr);
        benchmark::DoNotOptimize(c);
    }
}
BENCHMARK(BM_CompletionCandidates)->Unit(benchmark::kMillisecond);

void BM_AutoBindCloseMatches(benchmark::State& state) {
    std::vector<std::string> tags, norm;
    for (int i = 0; i < 1500; ++i) tags.push_back("Line" + std::to_string(i % 7) + ":Station_" + std::to_string(i) + "_Motor_Run");
    for (const auto& t : tags) norm.push_back(logic::normalize_name(t));
    std::vector<std::string> paths;
    for (int i = 0; i < 1300; ++i) paths.push_back("Stn" + std::to_string(i) + "_Mtr.Running");
    for (auto _ : state) {
        int found = 0;
        for (const auto& p : paths) found += logic::best_fuzzy_match(p, tags, &norm).tag ? 1 : 0;
        benchmark::DoNotOptimize(found);
    }
}
BENCHMARK(BM_AutoBindCloseMatches)->Unit(benchmark::kMillisecond)->Iterations(1);

void BM_DialogValidate(benchmark::State& state) {
    Json routines = Json::array({Json{{"routine_id", 1}, {"source", routine(5000, 1000)}}});
    LogicRoutineEditorDialog d(routine_by_id(routines, Json(1)), udts());
    for (auto _ : state) benchmark::DoNotOptimize(d.validate(false));
}
BENCHMARK(BM_DialogValidate)->Unit(benchmark::kMillisecond);

void BM_HighlightWholeRoutine(benchmark::State& state) {
    QTextDocument doc(QString::fromStdString(routine(static_cast<int>(state.range(0)), 1000)));
    StHighlighter h(&doc);
    for (auto _ : state) h.rehighlight();
}
BENCHMARK(BM_HighlightWholeRoutine)->Arg(1000)->Arg(5000)->Unit(benchmark::kMillisecond);

}  // namespace

VELQUOR_QT_BENCHMARK_MAIN()
