// DualAxisTrendChart: latest values, the sampling tick and timer, sizing, the record and the
// two-axis painting.
#include <cmath>

#include <QImage>
#include <QProcess>
#include <QTimer>
#include <gtest/gtest.h>

#include "chart_test_support.h"
#include "core/json_codec.h"
#include "hmi/canvas/canvas.h"
#include "hmi/widgets/dual_axis_trend.h"
#include "hmi/widgets/widgets.h"

namespace velquor::test {
namespace {

// Drives a trend chart through its fields and calls, sometimes inside a Canvas, and reads a
// curve's stored samples back through this helper, oldest first. A value arriving for a tag is
// only held; a tick then copies it into the buffers of visible curves with that tag, so a test has
// to tick before it looks for samples. Setting the time span or loading a record sizes the
// buffers, and painting draws what they contain, not the held value. The painting test repeats the
// chart's margin arithmetic, so the two must change together.
std::vector<double> contents(const DualAxisCurve& c) { return c.data().to_vector(); }

TEST(DualAxisTrend, NewChartDefaults) {
    DualAxisTrendChart c;
    EXPECT_EQ(c.widget_label, "Trend (2 Axis)");
    EXPECT_EQ(c.size(), QSize(320, 180));
    EXPECT_EQ(c.font_size(), 7);
    EXPECT_EQ(c.x_samples, 200);
    EXPECT_EQ(c.sample_interval_ms, 500);
    ASSERT_EQ(c.curves.size(), 1u);
    EXPECT_EQ(c.curves[0].to_dict(),
              Json::parse(R"({"tag_name": "", "label": "", "color": "#1a56b0", "visible": true, "axis": "Left"})"));
    // The buffer starts at MAX_SAMPLES rather than at the 200 of x_samples; setting a span is what
    // brings the two into line.
    EXPECT_EQ(c.curves[0].data().capacity(), DualAxisCurve::MAX_SAMPLES);
    EXPECT_FALSE(c._sample_timer->isActive());
    EXPECT_TRUE(c.styleSheet().isEmpty());
    EXPECT_TRUE(WIDGET_REGISTRY().contains("DualAxisTrendChart"));
}

TEST(DualAxisTrend, ReceivedValuesAreSampledAndHeld) {
    Canvas canvas;
    auto* c = new DualAxisTrendChart();
    canvas.add_widget(c);
    c->curves[0].tag_name = "A";
    c->add_curve().tag_name = "B";
    // Shares tag A with the first curve, so its buffer can stay empty only because it is
    // invisible, not for lack of values.
    DualAxisCurve& hidden = c->add_curve();
    hidden.tag_name = "A";
    hidden.visible = false;
    c->add_curve();  // no tag
    // The tags were written straight into the fields after add_widget, so an index built before
    // that would not lead update_tag to these curves.
    canvas.invalidate_tag_index();
    canvas.set_edit_mode(false);
    EXPECT_TRUE(c->_sample_timer->isActive());
    EXPECT_EQ(c->_sample_timer->interval(), 500);

    struct Case {
        Json value;
        // The number the tick should append. For an unreadable value it is the previous case's
        // number, so the order of the cases matters.
        double held;
    };
    // Each value, then the tick: texts read as Python's float(), unreadable ones keep the last.
    const Case cases[] = {{12.5, 12.5}, {"12.5", 12.5}, {true, 1.0}, {" 1_0 ", 10.0}, {"abc", 10.0},
                          {Json(nullptr), 10.0}, {"1__0", 10.0}, {Json::array({1}), 10.0}, {3, 3.0}, {"-2e1", -20.0}};
    std::vector<double> want;
    for (const Case& k : cases) {
        canvas.update_tag("A", k.value);
        // Raises the timer's own signal synchronously, which also checks that it is connected to
        // the tick, without waiting 500 ms.
        QMetaObject::invokeMethod(c->_sample_timer, "timeout", Qt::DirectConnection);
        want.push_back(k.held);
    }
    EXPECT_EQ(contents(c->curves[0]), want);
    EXPECT_TRUE(c->curves[1].data().empty()) << "B has had no value";
    EXPECT_TRUE(c->curves[2].data().empty()) << "invisible";
    EXPECT_TRUE(c->curves[3].data().empty()) << "no tag";

    // Values between ticks replace each other; an unchanged value is sampled again.
    canvas.update_tag("B", 1);
    canvas.update_tag("B", 2);
    c->_on_sample_tick();
    c->_on_sample_tick();
    EXPECT_EQ(contents(c->curves[1]), (std::vector<double>{2, 2}));

    // Entering edit mode stops the sampling but keeps the samples already collected.
    canvas.set_edit_mode(true);
    EXPECT_FALSE(c->_sample_timer->isActive());
    EXPECT_EQ(contents(c->curves[1]), (std::vector<double>{2, 2}));

    // The new interval is picked up when edit mode is left and the timer starts again, and 20 ms
    // is raised to 50.
    c->sample_interval_ms = 20;
    canvas.set_edit_mode(false);
    EXPECT_EQ(c->_sample_timer->interval(), 50);

    // set_value feeds the first curve's tag.
    c->set_value("7");
    c->_on_sample_tick();
    EXPECT_EQ(contents(c->curves[0]).back(), 7.0);
}

// The sample count is the span divided by the interval, rounded and then held within 10 to 1000;
// the span itself is at least 1 second.
TEST(DualAxisTrend, SetTimeSpanSizesEveryBuffer) {
    struct Case {
        double seconds;
        long long interval;
        double span;
        long long samples;
    };
    // 0.2 s becomes 1 s, which gives 2 samples and so the minimum of 10. 3600 s at 500 ms gives
    // 7200, cut to 1000. 10.5 and 11.5 samples become 10 and 12, because halves round to the even
    // number.
    const Case cases[] = {{0.2, 500, 1.0, 10},    {100, 500, 100, 200},   {100, 250, 100, 400},
                          {100, 20, 100, 1000},   {10.5, 1000, 10.5, 10}, {11.5, 1000, 11.5, 12},
                          {3600, 500, 3600, 1000}};
    for (const Case& k : cases) {
        DualAxisTrendChart c;
        c.sample_interval_ms = k.interval;
        c.set_time_span(k.seconds);
        EXPECT_EQ(c.time_span_sec.value(), k.span) << k.seconds;
        EXPECT_EQ(c.x_samples, k.samples) << k.seconds;
        EXPECT_EQ(c.curves[0].data().capacity(), static_cast<std::size_t>(k.samples));
    }
    DualAxisTrendChart c;
    for (double v : ramp(200)) c.curves[0].append(v);
    // 100 s at 1000 ms needs 100 slots, so shrinking the buffer has to drop the older half of the
    // 200 samples.
    c.sample_interval_ms = 1000;
    c.set_time_span(100);
    EXPECT_EQ(contents(c.curves[0]), ramp(100, 100)) << "the newest 100 in order";
    // A curve added later takes the chart's current size, not MAX_SAMPLES.
    EXPECT_EQ(c.add_curve().data().capacity(), 100u);
}

TEST(DualAxisTrend, CurveListRules) {
    DualAxisTrendChart c;
    c.add_curve();
    c.add_curve();
    EXPECT_EQ(c.add_curve().color, "#fb8c00");
    c.curves[1].color = "#000000";
    // The second curve had held this colour. The next colour is the first one in palette order
    // that no curve uses, not one chosen by the number of curves.
    EXPECT_EQ(c._next_curve_color(), "#e53935") << "recolouring frees a colour";
    // With four curves the valid indexes are 0 to 3, so both calls must be ignored.
    c.remove_curve(-1);
    c.remove_curve(4);
    EXPECT_EQ(c.curves.size(), 4u);
    c.curves[0].tag_name = "A";
    c.curves[2].tag_name = "B";
    c.curves[2].visible = false;
    // An invisible curve still reports its tag, while the two curves without a tag add no empty
    // entry.
    EXPECT_EQ(c.all_tags(), (std::set<std::string>{"A", "B"}));
    EXPECT_EQ(c.single_tag(), "A");
    c.set_single_tag("Z");
    EXPECT_EQ(c.to_dict()["tag_name"], "Z");
    while (c.curves.size() > 1) c.remove_curve(0);
    // The last curve cannot be removed, so code that reads curves[0] always finds one.
    c.remove_curve(0);
    EXPECT_EQ(c.curves.size(), 1u);
}

TEST(DualAxisTrend, RecordKeysAndBadInput) {
    DualAxisTrendChart c;
    c.curves[0].tag_name = "V";
    c.curves[0].axis = "Right";
    c.add_curve().label = "Pct";
    c.y2_label = "V";
    const Json d = c.to_dict();
    // Listing the keys makes their order part of the comparison. The slice skips the record's
    // first 22 keys, so a key added ahead of time_span_sec shifts the result.
    const char* script = R"PY(
import json, sys
d = json.loads(sys.stdin.read())
print(json.dumps([list(d)[22:], [list(x) for x in d["curves"]], d["curves"][0]["axis"]]))
)PY";
    const Json got = python_json(script, d);
    EXPECT_EQ(got[0], Json::parse(R"(["time_span_sec", "sample_interval_ms", "x_samples", "x_label", "show_x_grid",
        "show_x_labels", "y_min", "y_max", "y_label", "y2_min", "y2_max", "y2_label", "show_y_grid", "show_y_labels",
        "show_legend", "bg_color", "curves"])"));
    EXPECT_EQ(got[1][0], Json::parse(R"(["tag_name", "label", "color", "visible", "axis"])"));
    EXPECT_EQ(got[2], "Right");

    DualAxisTrendChart back;
    back.from_dict(d);
    EXPECT_EQ(back.to_dict(), d);

    // An empty curve list still yields one default curve, and the record's own tag_name is not
    // passed on to it.
    back.from_dict(Json::parse(R"({"tag_name": "Base", "curves": [], "x_samples": 120, "sample_interval_ms": 100})"));
    ASSERT_EQ(back.curves.size(), 1u);
    EXPECT_EQ(back.curves[0].tag_name, "");
    EXPECT_EQ(back.curves[0].color, "#1a56b0");
    // The span is not worked out from the other two keys: 120 samples at 100 ms would be 12 s. The
    // buffer still follows x_samples.
    EXPECT_EQ(back.time_span_sec.value(), 60.0);
    EXPECT_EQ(back.curves[0].data().capacity(), 120u);

    // Only the exact text "Right" selects the right axis. An entry that is not an object becomes a
    // default curve instead of being dropped, so five entries give five curves.
    back.from_dict(Json::parse(R"({"curves": [{"axis": "right"}, {"axis": 1}, {}, {"axis": "Right"}, "x"]})"));
    std::vector<std::string> axes;
    for (const DualAxisCurve& k : back.curves) axes.push_back(k.axis);
    EXPECT_EQ(axes, (std::vector<std::string>{"Left", "Left", "Left", "Right", "Left"}));
    EXPECT_THROW(back.from_dict(Json::parse(R"({"y2_max": "high"})")), WidgetRecordError);
    // The refused record leaves the existing curves in place.
    EXPECT_EQ(back.curves.size(), 5u);
}

TEST(DualAxisTrend, CurvesScaleAgainstTheirAxis) {
    DualAxisTrendChart c;
    // Grid lines are switched off so that none can cross the pixels tested below.
    c.show_x_grid = false;
    c.show_y_grid = false;
    c.y2_min = 200.0;
    c.y2_max = 240.0;
    c.curves[0].color = "#ff0000";  // Left, 0..100
    DualAxisCurve& right = c.add_curve();
    right.color = "#0000ff";
    right.axis = "Right";
    c.x_samples = 10;
    c.set_time_span(5);  // 10 samples at 500 ms
    // Filling all 10 slots makes both lines run the full width, so the middle column is sure to
    // meet them. On the right axis, (230 - 200) / 40 is 0.75.
    for (int i = 0; i < 10; ++i) {
        c.curves[0].append(25.0);   // a quarter up the left axis
        c.curves[1].append(230.0);  // three quarters up the right axis
    }
    const QImage img = c.grab().toImage();
    // The layout is recomputed with the chart's font. For size 7 the top margin is 26 and the plot
    // height 141, so row(0.75) is 131 and row(0.25) is 61.
    const QFontMetrics fm(QFont(QStringLiteral("Tahoma"), 7));
    const int fs = 7;
    const int lbl_w = fm.horizontalAdvance(QString::fromUtf8("\u2212999.9")) + 4;
    const int ml = lbl_w + 2;
    const int mr = lbl_w + 4;
    const int mt = (fs + 6) + (fs + 4) + 2;
    const int ph = 180 - mt - ((fs + 4) + 2);
    const int pw = 320 - ml - mr;
    const auto row = [&](double f) { return static_cast<int>(std::floor(mt + ph * f)); };
    const int x = ml + pw / 2;
    // Loose limits allow for line pixels blended with the background. The frame colour, with red
    // 176 and blue 212, passes neither test.
    const auto reddish = [](QColor k) { return k.red() > 180 && k.blue() < 150; };
    const auto bluish = [](QColor k) { return k.blue() > 180 && k.red() < 150; };
    EXPECT_TRUE(reddish(img.pixelColor(x, row(0.75)))) << img.pixelColor(x, row(0.75)).name().toStdString();
    EXPECT_TRUE(bluish(img.pixelColor(x, row(0.25)))) << img.pixelColor(x, row(0.25)).name().toStdString();
    EXPECT_FALSE(reddish(img.pixelColor(x, row(0.25))));
    EXPECT_EQ(img.pixelColor(ml + pw / 2, mt).name(), "#b0bcd4") << "the plot frame";

    // Before any tick nothing is drawn.
    DualAxisTrendChart fresh;
    fresh.curves[0].color = "#ff0000";
    // The default curve's tag is the empty text, so this value is addressed to it, but without a
    // tick it never reaches the buffer.
    fresh.receive_tag("", 50);
    const QImage empty = fresh.grab().toImage();
    for (int y = 30; y < 160; y += 5) EXPECT_FALSE(reddish(empty.pixelColor(160, y))) << y;
}

}  // namespace
}  // namespace velquor::test
