// The main window as the stored X-Y charts' store host: a chart on its canvas, or on a popup
// inside it, finds its X-Y store; Run entry and a new project replace the store under a new
// generation, leaving Run mode keeps it, and a chart loads the new store's entry.
#include <QDialog>
#include <QTimer>

#include "hmi/widgets/stored_xy_chart.h"
#include "main_window_test_support.h"

using namespace velquor;

using StoredXYChartMainWindow = velquor::test::IsolatedSettings;

namespace {

XyChartEntry points(std::initializer_list<double> xs) {
    XyChartEntry e(200);
    for (double x : xs) e.append({x, x, {}});
    return e;
}

std::vector<double> xs_of(const StoredXYChartWidget& c) {
    std::vector<double> out;
    for (std::size_t i = 0; i < c._points.size(); ++i) out.push_back(c._points[i].x);
    return out;
}

}  // namespace

TEST_F(StoredXYChartMainWindow, ChartsFindTheWindowsStoreAndItsReplacements) {
    MainWindow w;
    auto* chart = new StoredXYChartWidget();
    w._canvas->add_widget(chart);
    EXPECT_EQ(find_chart_store_host(chart), static_cast<ChartStoreHost*>(&w._stores));
    ASSERT_EQ(w._stores.xy_chart_store(), &w._stores.xy);
    w._stores.xy[chart->widget_id] = points({1, 2});
    chart->_pull_points();
    EXPECT_EQ(xs_of(*chart), (std::vector<double>{1, 2}));

    // Run entry: a new, empty store under a new generation, and the sampler's timer runs.
    std::uint64_t before = w._stores.xy_chart_store_generation();
    w._on_toggle_edit(true);
    EXPECT_TRUE(w._stores.xy.empty());
    EXPECT_NE(w._stores.xy_chart_store_generation(), before);
    EXPECT_TRUE(w._run->xy_chart_timer->isActive());
    auto* live = dynamic_cast<StoredXYChartWidget*>(w._canvas->_widgets.at(0));
    ASSERT_NE(live, nullptr);
    EXPECT_TRUE(live->_points.empty()) << "the first pull after Run entry finds no entry";
    w._stores.xy[live->widget_id] = points({5, 6});
    w._on_toggle_edit(false);
    EXPECT_FALSE(w._run) << "the sampler went with the session";
    EXPECT_EQ(w._stores.xy.size(), 1u) << "leaving Run mode keeps the store";

    // A new project: an entry that reaches the old one's length in the new store still loads.
    before = w._stores.xy_chart_store_generation();
    w._files.reset_to_blank_project(nullptr);
    EXPECT_TRUE(w._stores.xy.empty());
    EXPECT_NE(w._stores.xy_chart_store_generation(), before);
    QDialog popup(&w);
    auto& on_popup = *new StoredXYChartWidget(&popup);
    w._stores.xy[on_popup.widget_id] = points({1, 2});
    on_popup._pull_points();
    EXPECT_EQ(xs_of(on_popup), (std::vector<double>{1, 2})) << "a popup of the window finds its store";
    on_popup._last_pulled_mark->generation = before;  // as loaded from the old store
    w._stores.xy[on_popup.widget_id] = points({8, 9});
    on_popup._pull_points();
    EXPECT_EQ(xs_of(on_popup), (std::vector<double>{8, 9}));
}
