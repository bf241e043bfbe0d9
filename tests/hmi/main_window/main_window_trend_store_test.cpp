// The main window as the trend charts' store host: a chart on its canvas, or on a popup inside
// it, finds its store; a new project replaces the store and a chart loads the new one's entry.
#include <QDialog>

#include "hmi/widgets/trend.h"
#include "main_window_test_support.h"

using namespace velquor;

using TrendChartMainWindow = velquor::test::IsolatedSettings;

namespace {

TrendStoreEntry entry_of(const std::string& tag, std::initializer_list<double> values, std::int64_t seq) {
    TrendStoreEntry e;
    SampleRing<double> r(1000);
    for (double v : values) r.append(v);
    e.buffers.emplace(tag, std::move(r));
    e.seq = seq;
    return e;
}

}  // namespace

TEST_F(TrendChartMainWindow, ChartsFindTheWindowsStoreAndItsReplacement) {
    MainWindow w;
    auto* chart = new TrendChart();
    chart->curves[0].tag_name = "T1";
    w._canvas->add_widget(chart);
    EXPECT_EQ(find_chart_store_host(chart), static_cast<ChartStoreHost*>(&w._stores));
    ASSERT_EQ(w._stores.trend_store(), &w._stores.trend);

    w._stores.trend[chart->widget_id] = entry_of("T1", {1, 2}, 5);
    chart->_pull_curves();
    EXPECT_EQ(chart->curves[0].data().to_vector(), (std::vector<double>{1, 2}));

    // A new store whose entry has reached the same count is still loaded.
    const std::uint64_t before = w._stores.trend_store_generation();
    w._files.reset_to_blank_project(nullptr);
    EXPECT_TRUE(w._stores.trend.empty());
    EXPECT_NE(w._stores.trend_store_generation(), before);
    QDialog popup(&w);
    auto& kept = *new TrendChart(&popup);  // on a popup of the window
    kept.curves[0].tag_name = "T1";
    w._stores.trend[kept.widget_id] = entry_of("T1", {1, 2}, 5);
    kept._pull_curves();
    EXPECT_EQ(kept.curves[0].data().to_vector(), (std::vector<double>{1, 2}));
    kept._last_pulled_generation = before;  // as loaded from the old store
    w._stores.trend[kept.widget_id] = entry_of("T1", {9}, 5);
    kept._pull_curves();
    EXPECT_EQ(kept.curves[0].data().to_vector(), (std::vector<double>{9}));
}
