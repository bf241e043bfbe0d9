// Properties panel costs: the form rebuilt on a selection change (it is never cached), and one
// edit copied to a selection of 50 widgets of the same class.
#include <benchmark/benchmark.h>

#include <QApplication>

#include "core/json.h"
#include "hmi/canvas/canvas.h"
#include "hmi/properties/properties_panel.h"
#include "hmi/widgets/unregistered_widget.h"
#include "qt_bench_main.h"

namespace {

using velquor::Canvas;
using velquor::HMIWidget;
using velquor::PropertiesPanel;

std::vector<HMIWidget*> place(Canvas& canvas, int n) {
    std::vector<HMIWidget*> widgets;
    for (int i = 0; i < n; ++i) {
        auto* w = new velquor::UnregisteredWidget;
        w->resize(60, 30);
        canvas.add_widget(w, QPoint(40 + (i % 10) * 70, 30 + (i / 10) * 40));
        widgets.push_back(w);
    }
    return widgets;
}

void BM_RebuildForm(benchmark::State& state) {
    Canvas canvas;
    PropertiesPanel panel;
    panel.set_canvas(&canvas);
    panel.set_groups_source([] { return velquor::Json::array({"Operators", "Maintenance", "Admins"}); });
    HMIWidget* w = place(canvas, 1)[0];
    for (auto _ : state) {
        panel.set_widget(w);
        // The old form goes on the next turn of the event loop; count that too.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
}
BENCHMARK(BM_RebuildForm)->Unit(benchmark::kMicrosecond);

void BM_EditAcross50(benchmark::State& state) {
    Canvas canvas;
    PropertiesPanel panel;
    panel.set_canvas(&canvas);
    const std::vector<HMIWidget*> widgets = place(canvas, 50);
    canvas._selected_widgets = widgets;
    panel.set_widget(widgets.back());
    int n = 0;
    for (auto _ : state) {
        const std::string label = "Label " + std::to_string(++n);
        panel._apply([&] { widgets.back()->widget_label = label; });
    }
    state.counters["siblings"] = static_cast<double>(widgets.size() - 1);
}
BENCHMARK(BM_EditAcross50)->Unit(benchmark::kMicrosecond);

}  // namespace

VELQUOR_QT_BENCHMARK_MAIN()
