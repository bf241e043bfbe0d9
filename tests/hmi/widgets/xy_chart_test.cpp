// XYChartWidget: the cached axis values, sampling on its own Run-mode timer, the capacity, the
// record and the painting.
#include <cmath>
#include <limits>

#include <QFont>
#include <QImage>
#include <QTimer>
#include <gtest/gtest.h>

#include "chart_test_support.h"
#include "hmi/canvas/canvas.h"
#include "hmi/widgets/widgets.h"
#include "hmi/widgets/xy_chart.h"

namespace velquor::test {
namespace {

constexpr double kXyInf = std::numeric_limits<double>::infinity();
// NaN is unequal even to itself, so cases that expect it must be checked with std::isnan instead
// of ==.
const double kXyNaN = std::nan("");

using Pairs = std::vector<std::pair<double, double>>;

// A chart on X and Y on a real canvas, in Edit mode until told.
struct CanvasChart {
    Canvas canvas;
    XYChartWidget* chart = new XYChartWidget();

    // The tag names are set before add_widget, so the chart already carries them when the canvas
    // takes it in. A test that renames a tag later has to call invalidate_tag_index as well.
    explicit CanvasChart(long long interval_ms = 500) {
        chart->x_tag_name = "X";
        chart->y_tag_name = "Y";
        chart->sample_interval_ms = interval_ms;
        canvas.add_widget(chart);
        canvas.resize(400, 300);
    }
    void tick(int n = 1) {
        // Invokes the timer's timeout signal by name, and the direct connection runs the chart's
        // slot before the call returns. No event loop or waiting is needed, and the timer need not
        // be active, so ticks can also be sent in Edit mode.
        for (int i = 0; i < n; ++i) QMetaObject::invokeMethod(chart->_sample_timer, "timeout", Qt::DirectConnection);
    }
};

TEST(XYChart, NewChartDefaults) {
    XYChartWidget c;
    EXPECT_TRUE(c.edit_mode());
    EXPECT_FALSE(c._sample_timer->isActive());
    EXPECT_TRUE(c._points.empty());
    EXPECT_EQ(c._points.capacity(), 200u);
    EXPECT_EQ(c.widget_label, "X-Y Chart");
    EXPECT_EQ(c.font_size(), 8);
    EXPECT_EQ(c.size(), QSize(220, 180));
    EXPECT_FALSE(c._last_x.has_value());
    EXPECT_TRUE(c.all_tags().empty());
    c.tag_name = "Base";
    EXPECT_TRUE(c.all_tags().empty()) << "the base tag plays no part";
    c.x_tag_name = "T";
    c.y_tag_name = "T";
    // Both axes name the same tag, and the set holds it once.
    EXPECT_EQ(c.all_tags(), (std::set<std::string>{"T"}));
    EXPECT_TRUE(WIDGET_REGISTRY().contains("XYChartWidget"));
}

TEST(XYChart, ValuesAreCachedOnlyWhenTheyReadAsNumbers) {
    CanvasChart t;
    XYChartWidget& c = *t.chart;
    struct Case {
        Json value;
        std::optional<double> reads;  // nullopt: ignored
    };
    // Text is read by rules wider than plain digits: outer spaces are trimmed, signs and any case
    // of inf or nan are accepted, and an underscore may stand between digits but not lead them.
    // The boolean true reads as 1, while the text "true" is ignored.
    const Case cases[] = {
        {7, 7.0},       {true, 1.0},          {" 12.5 ", 12.5},   {"1e3", 1000.0},   {"1_0", 10.0},
        {"inf", kXyInf},  {"-INFINITY", -kXyInf}, {"+nan", kXyNaN},     {-3, -3.0},        {"abc", {}},
        {"", {}},       {"1,5", {}},          {"true", {}},       {nullptr, {}},     {Json::array({1, 2}), {}},
        {"_1", {}},
    };
    for (const Case& k : cases) {
        // Every case starts again from 3.0, so an ignored value shows as 3.0 still being cached
        // and nothing carries over from the case before. With "abc", for example, want falls back
        // to 3.0 through value_or.
        t.canvas.update_tag("X", 3.0);
        t.canvas.update_tag("X", k.value);
        ASSERT_TRUE(c._last_x.has_value());
        const double want = k.reads.value_or(3.0);
        EXPECT_TRUE(std::isnan(want) ? std::isnan(*c._last_x) : *c._last_x == want) << k.value.dump();
    }
    EXPECT_FALSE(c._last_y.has_value()) << "each axis by its own tag";
    EXPECT_TRUE(c._points.empty()) << "a value records no point";
}

TEST(XYChart, RunModeTimerSamplesTheLatestPair) {
    // Each pair is the stored sample_interval_ms and the period the timer really gets. Periods
    // below 50 ms are raised to 50, so 10 and even -1 give 50, while 60000 passes unchanged.
    for (auto [interval, period] : std::initializer_list<std::pair<long long, int>>{
             {10, 50}, {500, 500}, {50, 50}, {-1, 50}, {60000, 60000}}) {
        CanvasChart t(interval);
        t.canvas.set_edit_mode(false);
        EXPECT_TRUE(t.chart->_sample_timer->isActive()) << interval;
        EXPECT_EQ(t.chart->_sample_timer->interval(), period) << interval;
        t.canvas.set_edit_mode(true);
        EXPECT_FALSE(t.chart->_sample_timer->isActive()) << interval;
    }

    CanvasChart t(10);
    XYChartWidget& c = *t.chart;
    // Still in Edit mode: the value is cached, but with no Y yet three ticks leave the buffer
    // empty.
    t.canvas.update_tag("X", 4);
    t.tick(3);
    EXPECT_TRUE(c._points.empty()) << "no point before both axes have a value";
    t.canvas.update_tag("Y", "2.5");
    t.canvas.set_edit_mode(false);
    EXPECT_TRUE(c._points.empty()) << "points come only from ticks";
    t.tick(12);
    // The parentheses matter: this is twelve copies of one pair, one for each tick. The text "2.5"
    // was cached as the number 2.5.
    EXPECT_EQ(c._points.to_vector(), Pairs(12, {4.0, 2.5})) << "unchanged tags add the same pair at every tick";

    // A tag on both axes: every point on x = y.
    c.y_tag_name = "X";
    // The canvas keeps an index from tags to widgets, so after the rename it must be dropped for
    // the next X update to reach the Y axis too.
    t.canvas.invalidate_tag_index();
    t.canvas.update_tag("X", 9);
    t.tick();
    EXPECT_EQ(c._points.newest(), std::make_pair(9.0, 9.0));

    // Leaving and entering Run mode keeps the trace; clearing keeps the cached pair.
    t.canvas.set_edit_mode(true);
    t.canvas.set_edit_mode(false);
    t.tick();
    // Twelve pairs of (4, 2.5), one (9, 9) before the mode changes and one after them make 14.
    EXPECT_EQ(c._points.size(), 14u);
    c.clear_points();
    EXPECT_TRUE(c._points.empty());
    t.tick();
    EXPECT_EQ(c._points.to_vector(), Pairs(1, {9.0, 9.0}));
}

TEST(XYChart, TicksRepaintOnlyWhenTheyRecord) {
    CanvasChart t;
    // Paint events reach only a visible widget, so without a shown window the counts of 0 would
    // prove nothing.
    ASSERT_TRUE(show_window(t.canvas));
    XYChartWidget& c = *t.chart;
    t.canvas.update_tag("X", 1);
    EXPECT_EQ(paints_from(&c, [&] { t.tick(); }), 0);
    EXPECT_EQ(paints_from(&c, [&] { t.canvas.update_tag("Y", 1); }), 0) << "a value requests no repaint";
    EXPECT_EQ(paints_from(&c, [&] { t.tick(); }), 1);
}

TEST(XYChart, CapacityKeepsTheNewestPairs) {
    XYChartWidget c;
    c._last_x = 0;
    c._last_y = 0;
    // Fills the default capacity of 200 with x from 0 to 199. The extra tick after the loop
    // repeats x = 199 and pushes out x = 0, which leaves 1 at the front and 199 twice at the end.
    for (int i = 0; i < 200; ++i) {
        c._last_x = i;
        c._on_sample_tick();
    }
    c._on_sample_tick();
    EXPECT_EQ(c._points.size(), 200u);
    EXPECT_EQ(c._points[0].first, 1) << "a full buffer drops its oldest pair";
    // Shrinking drops from the old end, so the five newest pairs stay in their order.
    c.set_max_points(5);
    EXPECT_EQ(c._points.to_vector(), (Pairs{{196, 0}, {197, 0}, {198, 0}, {199, 0}, {199, 0}}));
    c.set_max_points(300);
    EXPECT_EQ(c._points.size(), 5u) << "growing keeps every pair";
    // set_max_points clamps to 2..1000, and both max_points and the buffer must show the clamped
    // number: 1 becomes 2 and 5000 becomes 1000.
    for (auto [n, got] : std::initializer_list<std::pair<long long, long long>>{{1, 2}, {5000, 1000}, {2, 2}}) {
        c.set_max_points(n);
        EXPECT_EQ(c.max_points, got) << n;
        EXPECT_EQ(c._points.capacity(), static_cast<std::size_t>(got)) << n;
    }
}

TEST(XYChart, RecordKeysInOrderAndRoundTrip) {
    XYChartWidget c;
    c.x_tag_name = "Flow";
    c.y_tag_name = "Pressure";
    c.x_max = 250;
    c.y_label = "bar";
    c.point_color = "#00acc1";
    c.show_grid = false;
    c.sample_interval_ms = 100;
    c.set_max_points(50);
    const Json d = c.to_dict();
    // Python's json keeps keys in the order of the text, so these lists show the order the record
    // was written in. The first 22 keys are the common widget ones, and the chart's own 14 follow.
    const Json keys = python_json(R"PY(
import json, sys
d = json.loads(sys.stdin.read())
print(json.dumps([list(d)[:22], list(d)[22:], d["max_points"], d["sample_interval_ms"]]))
)PY",
                                  d);
    ASSERT_TRUE(keys.is_array());
    EXPECT_EQ(keys[0][0], "type");
    EXPECT_EQ(keys[0][21], "auth_mode");
    EXPECT_EQ(keys[1], Json::parse(R"(["x_tag_name", "y_tag_name", "x_min", "x_max", "y_min", "y_max", "x_label",
        "y_label", "point_color", "show_lines", "show_grid", "max_points", "sample_interval_ms", "bg_color"])"));
    EXPECT_EQ(keys[2], 50);
    EXPECT_EQ(keys[3], 100);
    EXPECT_EQ(d["type"], "XYChartWidget");

    XYChartWidget back;
    // Gives the target a cached pair and a recorded point first, so the checks after loading can
    // tell what is emptied from what is kept.
    back._last_x = 1;
    back._last_y = 2;
    back._on_sample_tick();
    back.from_dict(d);
    EXPECT_EQ(back.to_dict(), d);
    EXPECT_TRUE(back._points.empty()) << "loading empties the buffer";
    EXPECT_EQ(back._last_x, 1.0) << "and keeps the cached values";

    // Loading does not go through the 2..1000 clamp of set_max_points, so 5000 and 0 both reach
    // the buffer as they are.
    back.from_dict(Json::parse(R"({"max_points": 5000})"));
    EXPECT_EQ(back._points.capacity(), 5000u) << "taken as stored";
    back.from_dict(Json::parse(R"({"max_points": 0})"));
    back._on_sample_tick();
    EXPECT_TRUE(back._points.empty()) << "a capacity of 0 never shows a point";
    // A record without a label gives "Widget", not the "X-Y Chart" that the constructor sets.
    EXPECT_EQ(back.widget_label, "Widget");
    EXPECT_EQ(back.font_size(), 8);

    back.from_dict(Json::object());
    Json defaults = XYChartWidget().to_dict();
    Json loaded = back.to_dict();
    // These keys are left out of the comparison; the label, for one, differs between a loaded
    // chart and a new one, as checked above. All other keys must fall back to a new chart's
    // values.
    for (const char* base : {"widget_id", "label", "w", "h"}) {
        defaults.erase(base);
        loaded.erase(base);
    }
    EXPECT_EQ(loaded, defaults);

    // None of the bad records holds y_tag_name, so a load that assigned fields before checking
    // them would have reset it. "Kept" surviving shows that the refusal comes first.
    back.y_tag_name = "Kept";
    for (const char* bad : {R"({"max_points": "many"})", R"({"y_max": [1]})", R"({"point_color": 5})"}) {
        EXPECT_THROW(back.from_dict(Json::parse(bad)), WidgetRecordError) << bad;
        EXPECT_EQ(back.y_tag_name, "Kept") << bad;
    }
}

TEST(XYChart, PointsAreDrawnAtTheirMappedPoints) {
    XYChartWidget c;
    c.show_grid = false;
    c.point_color = "#ff0000";
    const QFont f(QStringLiteral("Tahoma"), 8);
    // Built from the chart's own size and the same font size, so the expected pixels follow the
    // layout instead of being fixed numbers.
    const XyPlot p(c.width(), c.height(), 8, f, f, c);
    EXPECT_EQ(p.mr(), 8);
    EXPECT_EQ(p.mb(), 14);

    QImage empty = c.grab().toImage();
    EXPECT_EQ(empty.pixelColor(p.ml() + 2, p.mt() + p.ph() - 2).name(), "#f8faff") << "no point, no sample data";

    c._last_x = 0;
    c._last_y = 0;
    c._on_sample_tick();
    // 150 lies beyond x_max and minus infinity below y_min. Both are held at the plot's edge
    // rather than dropped, which puts this point in the bottom right corner.
    c._last_x = 150;
    c._last_y = -kXyInf;
    c._on_sample_tick();
    EXPECT_DOUBLE_EQ(p.to_px(0), p.ml() + 2);
    EXPECT_DOUBLE_EQ(p.to_py(0), p.mt() + p.ph() - 2);
    QImage img = c.grab().toImage();
    // The pixel read lies one row above the mapped centre, which is at ph - 2, so it falls inside
    // the drawn dot.
    EXPECT_EQ(img.pixelColor(p.ml() + 2, p.mt() + p.ph() - 3).name(), "#ff0000") << "(0, 0) 2 px inside the corner";
    EXPECT_EQ(img.pixelColor(p.ml() + p.pw() - 3, p.mt() + p.ph() - 3).name(), "#ff0000")
        << "beyond x_max and minus infinity on the insets";
    EXPECT_EQ(img.pixelColor(p.ml(), p.mt() + 30).name(), "#b0bcd4") << "the plot frame";
    EXPECT_EQ(img.pixelColor(0, 90).name(), "#b0bcd4") << "the widget frame";
}

}  // namespace
}  // namespace velquor::test
