// The sequence step editors over a large project: building the tag completer model of 20,000
// tags, opening a cell editor once that model is cached, and one refresh of the live windows
// (a watch list of 200 rows, a Live Tags popup of 50).
#include <QStandardItemModel>
#include <QStyleOptionViewItem>
#include <QTimer>
#include <cstdio>
#include <memory>

#include "bench_timing.h"
#include "hmi/sequence/sequence_step_editors.h"
#include "qt_bench_main.h"

namespace {

using velquor::Json;

// Filled on the first call and returned by reference from then on, so the benchmarks and figures()
// all work on one list. Tag 41, for example, is Area1.Tag_41 with the description "Line sensor 41"
// and the address DB1.DBD164; each third tag, starting with tag 0, has an empty description.
const Json& many_tags() {
    static const Json tags = [] {
        Json out = Json::array();
        for (int i = 0; i < 20000; ++i)
            out.push_back({{"name", "Area" + std::to_string(i % 40) + ".Tag_" + std::to_string(i)},
                           {"data_type", "REAL"},
                           {"description", i % 3 ? "Line sensor " + std::to_string(i) : std::string()},
                           {"plc_address", "DB1.DBD" + std::to_string(i * 4)}});
        return out;
    }();
    return tags;
}

// The unique_ptr takes over the model that tag_completer_model returns, so each timed pass covers
// freeing the 20,000 tags as well as building them.
void BM_CompleterModel20k(benchmark::State& state) {
    for (auto _ : state) {
        std::unique_ptr<QStandardItemModel> m(velquor::tag_completer_model(many_tags()));
        benchmark::DoNotOptimize(m->rowCount());
    }
}
BENCHMARK(BM_CompleterModel20k)->Unit(benchmark::kMillisecond);

void BM_CellEditorCached20k(benchmark::State& state) {
    // The lambda spells out its return type because a deduced one would drop the reference and
    // copy the whole tag list on each call.
    velquor::TagCompleterDelegate delegate([]() -> const Json& { return many_tags(); }, false);
    QWidget host;
    const QStyleOptionViewItem option;
    // Deleting the editor at once also takes it out of the host's children, so the host does not
    // fill up with widgets over the iterations.
    delete delegate.createEditor(&host, option, {});  // builds the cached model
    for (auto _ : state) delete delegate.createEditor(&host, option, {});
}
BENCHMARK(BM_CellEditorCached20k)->Unit(benchmark::kMicrosecond);

// The length of the name picks the type, which gives the windows a mix of numbers and booleans:
// Area1.Tag_5 has 11 characters and reads 3.14159, Area1.Tag_10 has 12 and reads true.
Json live_value(const std::string& name) { return name.size() % 2 ? Json(3.14159) : Json(true); }

// Members are destroyed in reverse order, so the popup and the watch window go before the sequence
// that the watch window was built from. Keep the sequence declared first.
struct LiveWindows {
    Json sequence = Json::object();
    std::unique_ptr<velquor::SequenceWatchWindowDialog> watch;
    std::unique_ptr<velquor::LiveTagsPopup> popup;
    LiveWindows() {
        Json names = Json::array();
        std::vector<std::string> popup_names;
        for (int i = 0; i < 200; ++i) names.push_back("Area1.Tag_" + std::to_string(i));
        for (int i = 0; i < 50; ++i) popup_names.push_back("Area2.Tag_" + std::to_string(i));
        sequence["watch_tags"] = names;
        watch = std::make_unique<velquor::SequenceWatchWindowDialog>(sequence, velquor::SeqTagSource{}, live_value);
        popup = std::make_unique<velquor::LiveTagsPopup>("Step 10", popup_names, live_value);
        // With both timers stopped, the refreshes that run are the ones the benchmarks call
        // themselves.
        watch->_timer->stop();
        popup->_timer->stop();
    }
};

void BM_WatchWindowRefresh200(benchmark::State& state) {
    LiveWindows w;
    for (auto _ : state) w.watch->_refresh_values();
}
BENCHMARK(BM_WatchWindowRefresh200)->Unit(benchmark::kMicrosecond);

void BM_LiveTagsRefresh50(benchmark::State& state) {
    LiveWindows w;
    for (auto _ : state) w.popup->_refresh_values();
}
BENCHMARK(BM_LiveTagsRefresh50)->Unit(benchmark::kMicrosecond);

// best_of gives seconds, hence the factor 1e3 in the printed lines: 0.02 prints as 20.00 ms. The
// first editor is opened outside the measurement so that the 20 timed ones find the model already
// cached.
void figures() {
    const double build = velquor::bench::best_of(5, [] {
        std::unique_ptr<QStandardItemModel> m(velquor::tag_completer_model(many_tags()));
    });
    velquor::TagCompleterDelegate delegate([]() -> const Json& { return many_tags(); }, true);
    QWidget host;
    const QStyleOptionViewItem option;
    delete delegate.createEditor(&host, option, {});
    const double open = velquor::bench::best_of(20, [&] { delete delegate.createEditor(&host, option, {}); });
    std::printf("completer model of 20000 tags: %.2f ms (target < 50 ms)\n", build * 1e3);
    std::printf("cell editor with the cached model: %.3f ms (target < 2 ms)\n", open * 1e3);
    LiveWindows w;
    const double watch = velquor::bench::best_of(20, [&] { w.watch->_refresh_values(); });
    const double popup = velquor::bench::best_of(20, [&] { w.popup->_refresh_values(); });
    std::printf("watch window refresh, 200 rows: %.3f ms (target < 2 ms)\n", watch * 1e3);
    std::printf("Live Tags popup refresh, 50 rows: %.3f ms (target < 1 ms)\n", popup * 1e3);
}

}  // namespace

int main(int argc, char** argv) { return velquor::bench::run_qt_benchmarks(argc, argv, figures); }
