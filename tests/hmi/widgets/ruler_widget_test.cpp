// The ruler: tick values, labels, quarter turns, live values and both layouts, checked through the
// recording paint device.
#include <chrono>
#include <cmath>
#include <limits>

#include <QFontMetrics>
#include <gtest/gtest.h>

#include "core/json_codec.h"
#include "hmi/widgets/ruler_widget.h"
#include "recording_paint_device.h"
#include "static_graphics_test_support.h"
#include "widget_test_support.h"

namespace velquor::test {
namespace {

using Kind = PaintOp::Kind;

// Makes _make_font callable here, so that expected positions can be worked out from the widget's
// own font metrics. Fixed pixel numbers would hold for one installed font only.
class OpenRuler : public RulerWidget {
public:
    using HMIWidget::_make_font;
};

const double kRulerNaN = std::numeric_limits<double>::quiet_NaN();
const double kRulerInf = std::numeric_limits<double>::infinity();

TEST(RulerWidget, NewRulerAndRecordRoundTrip) {
    RulerWidget w;
    EXPECT_EQ(w.size(), QSize(340, 70));
    EXPECT_EQ(w.widget_label, "Ruler");
    const Json d = w.to_dict();
    EXPECT_EQ(d["type"], "RulerWidget");
    EXPECT_EQ(last_keys(d, 7),
              (std::vector<std::string>{"orientation", "min_value", "max_value", "major_step", "minor_per_major",
                                        "line_color", "pointer_color"}));
    // Compared as dumped text, which tells the number kinds apart: the limits and the step are
    // doubles, while minor_per_major is an integer.
    EXPECT_EQ(json_dumps(Json{d["min_value"], d["max_value"], d["major_step"], d["minor_per_major"]}),
              "[0.0, 10.0, 1.0, 10]");

    // Foreign values go back exactly as read; painting reads them with the defaults.
    const Json foreign{{"orientation", 5},       {"min_value", "abc"},     {"max_value", 20},
                       {"major_step", "2"},      {"minor_per_major", 2.5}, {"line_color", Json::array()},
                       {"pointer_color", "#00ff00"}};
    RulerWidget r;
    r.from_dict(foreign);
    const Json back = r.to_dict();
    for (auto it = foreign.begin(); it != foreign.end(); ++it)
        EXPECT_EQ(json_dumps(back[it.key()]), json_dumps(it.value())) << it.key();
    // Reading converts without touching the stored field: "abc" falls back to the default 0, the
    // text "2" is parsed as a number, and 2.5 becomes the whole count 2.
    EXPECT_EQ(r._min(), 0.0);
    EXPECT_EQ(r._max(), 20.0);
    EXPECT_EQ(r._step(), 2.0);
    EXPECT_EQ(r._minor_per_major(), 2);
    // Wide enough that no label gives way to its neighbour.
    r.resize(600, r.height());
    RecordingPaintDevice dev(r.size());
    dev.render(r);
    EXPECT_EQ(dev.of(Kind::Text).size(), 11u);          // 0, 2, ..., 20
    EXPECT_EQ(dev.of(Kind::Lines).size(), 1u + 11 + 10); // base line, majors, one minor per interval

    // Missing keys take their defaults.
    RulerWidget m;
    m.major_step = 5;
    m.from_dict(Json{{"type", "RulerWidget"}});
    EXPECT_EQ(m.major_step, 1.0);
    EXPECT_EQ(m.orientation, "Horizontal");
}

// The expected lists follow one rule: the interval count is (max - min) / step rounded half to
// even, and tick i stands at min + i * step. For -100 to 10 by 50, 110 / 50 = 2.2 gives 2
// intervals and the ticks -100, -50, 0, so the last tick can also stop short of max. A zero or
// negative count or step leaves min alone.
TEST(RulerWidget, MajorValues) {
    struct Case {
        double min, max, step;
        std::vector<double> values;
    };
    const std::vector<Case> cases = {
        {0, 10, 1, {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10}},
        {0, 10, 3, {0, 3, 6, 9}},
        {0, 10, 4, {0, 4, 8}},   // 2.5 intervals go to the even 2
        {0, 10, 6, {0, 6, 12}},  // 1.67 gives 2: the last tick lies past the end
        {5, 5, 1, {5}},
        {10, 0, 1, {10}},
        {0, 10, 0, {0}},
        {0, 10, -2, {0}},
        {-100, 10, 50, {-100, -50, 0}},
        {0, 1e6, 1e-3, {0, 1e6}},  // a billion majors: only the two ends
    };
    for (const Case& c : cases) {
        RulerWidget w;
        w.min_value = c.min;
        w.max_value = c.max;
        w.major_step = c.step;
        EXPECT_EQ(w._major_values(), c.values) << c.min << ".." << c.max << " step " << c.step;
    }
    // Computed from the index: eleven tenths without drift, the last exactly 1.
    RulerWidget w;
    w.max_value = 1.0;
    w.major_step = 0.1;
    // Adding 0.1 ten times gives 0.9999999999999999 in doubles, while 10 * 0.1 is exactly 1, so
    // the exact comparison below would fail for a running sum.
    const std::vector<double> tenths = w._major_values();
    ASSERT_EQ(tenths.size(), 11u);
    EXPECT_EQ(tenths.back(), 1.0);
    std::vector<std::string> labels;
    for (double v : tenths) labels.push_back(RulerWidget::_fmt(v));
    EXPECT_EQ(labels, (std::vector<std::string>{"0", "0.1", "0.2", "0.3", "0.4", "0.5", "0.6", "0.7", "0.8", "0.9",
                                                "1"}));
}

// Labels take printf's %g form: six significant digits, no trailing zeros, and an exponent once
// the power of ten is below -4 or reaches 6. So 0.0001 and 123456 stay plain while 1e-5 and
// 1234567 do not. Negative zero keeps its sign, NaN drops it.
TEST(RulerWidget, LabelText) {
    struct Case {
        double v;
        const char* text;
    };
    const std::vector<Case> cases = {
        {1e6, "1e+06"},     {1e-5, "1e-05"}, {10.0, "10"},     {2.5, "2.5"},        {3 * 0.1, "0.3"},
        {123456, "123456"}, {1234567, "1.23457e+06"},          {0.0001, "0.0001"},  {-0.0, "-0"},
        {-12.5, "-12.5"},   {kRulerNaN, "nan"},   {-kRulerNaN, "nan"},   {kRulerInf, "inf"},       {-kRulerInf, "-inf"},
        {100000, "100000"}, {1e16, "1e+16"},
    };
    for (const Case& c : cases) EXPECT_EQ(RulerWidget::_fmt(c.v), c.text) << c.v;
}

// An angle is a quarter turn when it lies within half a degree of 90 or 270 after whole turns are
// taken off: 450 counts as 90, and 89.5 is just in while 89.4 is out. NaN and infinity count as
// not turned.
TEST(RulerWidget, QuarterTurns) {
    struct Case {
        double rotation;
        bool perpendicular;
    };
    const std::vector<Case> cases = {
        {-90, true}, {89.6, true}, {450, true},  {270, true}, {90.5, true},  {89.5, true}, {-270, true},
        {45, false}, {180, false}, {0, false},   {360, false}, {89.4, false}, {kRulerNaN, false}, {kRulerInf, false},
    };
    for (const Case& c : cases) EXPECT_EQ(RulerWidget::_is_perpendicular(c.rotation), c.perpendicular) << c.rotation;
}

TEST(RulerWidget, SetRotationExchangesTheFrameAtQuarterTurns) {
    // Runs hidden and shown because Qt holds back a hidden widget's resize event until it is
    // shown; frame and font size have to come out the same either way.
    for (const bool shown : {false, true}) {
        TestCanvas canvas;
        canvas.resize(800, 600);
        auto* w = canvas.add(new RulerWidget);
        if (shown) canvas.show();
        w->setGeometry(100, 100, 340, 70);
        w->set_font_size(12);
        w->set_rotation(90);
        // The frame turns about its centre (270, 135): the new left is 270 - 35 = 235 and the new
        // top 135 - 170 = -35.
        EXPECT_EQ(w->geometry(), QRect(235, -35, 70, 340)) << shown;
        EXPECT_EQ(w->font_size(), 12) << shown;
        EXPECT_EQ(w->_effective_dims(), std::make_pair(340.0, 70.0));
        w->set_rotation(-90);  // 270: still a quarter turn, nothing exchanged
        EXPECT_EQ(w->geometry(), QRect(235, -35, 70, 340));
        w->set_rotation(180);
        EXPECT_EQ(w->geometry(), QRect(100, 100, 340, 70)) << shown;
        EXPECT_EQ(w->font_size(), 12) << shown;
        EXPECT_EQ(w->rotation, 180.0);
        w->set_rotation(45);
        EXPECT_EQ(w->geometry(), QRect(100, 100, 340, 70));
        EXPECT_EQ(w->rotation, 45.0);
    }
    // A 161-wide frame: its centre 150.5 from a left of 70; the new left edge rounds half to even.
    RulerWidget odd;
    odd.setGeometry(70, 0, 161, 40);
    odd.set_rotation(90);
    // Both edges fall on a half, which tells the rounding modes apart: halves up would give a left
    // of 131, and halves away from zero a top of -61.
    EXPECT_EQ(odd.geometry(), QRect(130, -60, 40, 161));  // 150.5 - 20 = 130.5 -> 130; 20 - 80.5 -> -60
    // The properties panel reaches it by name.
    RulerWidget by_name;
    by_name.setGeometry(100, 100, 340, 70);
    // invokeMethod returns false when the meta-object has no such method taking a double. The
    // direct connection runs it before the call returns, so the frame can be checked at once.
    ASSERT_TRUE(QMetaObject::invokeMethod(&by_name, "set_rotation", Qt::DirectConnection, Q_ARG(double, 90.0)));
    EXPECT_EQ(by_name.geometry(), QRect(235, -35, 70, 340));
    // A loaded quarter-turned record keeps its frame and lays the design out turned.
    RulerWidget loaded;
    // The saved w and h already belong to the turned frame. Exchanging them on load would give 340
    // by 70 and flip the widget each time a record is loaded.
    loaded.from_dict(Json{{"x", 10}, {"y", 20}, {"w", 70}, {"h", 340}, {"rotation", 90}});
    EXPECT_EQ(loaded.geometry(), QRect(10, 20, 70, 340));
    EXPECT_EQ(loaded._effective_dims(), std::make_pair(340.0, 70.0));
}

TEST(RulerWidget, LiveValues) {
    struct Case {
        Json value;
        double pointer;
    };
    const std::vector<Case> cases = {
        {"7.5", 7.5}, {" 7 ", 7}, {15, 10}, {-3, 0}, {true, 1}, {kRulerNaN, 10}, {"abc", 4}, {Json(), 4},
        {Json::array({1}), 4}, {"inf", 10},
    };
    for (const Case& c : cases) {
        RulerWidget w;
        // The 4 set first shows that "abc", null and a list leave the pointer where it was.
        // Numbers, numeric text and booleans are limited to 0..10, so 15 and "inf" give 10 and -3
        // gives 0; NaN ends at max.
        w.set_value(4);
        w.set_value(c.value);
        EXPECT_EQ(w._value, c.pointer) << json_dumps(c.value);
    }
    RulerWidget crossed;  // min above max: every value lands on min
    // The results fit limiting to max first and to min last: 3 drops to 0 and is then raised to 5.
    // The opposite order would end at 0.
    crossed.min_value = 5;
    crossed.max_value = 0;
    crossed.set_value(3);
    EXPECT_EQ(crossed._value, 5);
    crossed.set_value(-10);
    EXPECT_EQ(crossed._value, 5);
}

// The horizontal layout's quantities for a ruler, as the layout rules give them.
struct Horizontal {
    // All in pixels. From the top come the pointer strip, the base line, the ticks hanging down
    // from it and the label strip; min maps to x0 and max to x1.
    double x0, x1, baseline, major_len, minor_len, label_h, pointer_h;
};

// Works the layout out from font metrics, apart from the widget's painting code. With a font
// height of 15 and a ruler 70 high, label_h is 17, pointer_h 10.5 and tick 42.5, so majors are
// 29.75 long and the base line lies at 13.9. Call it after max_value is set, since the width of
// that label decides the margin.
Horizontal horizontal_of(OpenRuler& w, double width, double height) {
    const QFontMetrics fm(w._make_font());
    const int H = fm.height();
    Horizontal l;
    l.label_h = std::max(H + 2, 14);
    l.pointer_h = std::max(8.0, 0.7 * H);
    const double tick = std::max(6.0, height - l.label_h - l.pointer_h);
    l.major_len = 0.7 * tick;
    l.minor_len = 0.35 * tick;
    l.baseline = l.pointer_h + 0.08 * tick;
    const double margin = std::max(10.0, fm.horizontalAdvance(QString::fromStdString(RulerWidget::_fmt(w._max()))) / 2.0 + 2);
    l.x0 = margin;
    l.x1 = width - margin;
    return l;
}

TEST(RulerWidgetPaint, DefaultHorizontalScale) {
    OpenRuler w;
    const Horizontal l = horizontal_of(w, 340, 70);
    RecordingPaintDevice dev;
    dev.render(w);
    const std::vector<PaintOp> lines = dev.of(Kind::Lines);
    // One base line, 11 majors and 10 intervals of 9 minors make 102. The indices below rely on
    // this count and order.
    ASSERT_EQ(lines.size(), 1u + 11 + 90);
    EXPECT_TRUE(near(lines[0].points, {{l.x0, l.baseline}, {l.x1, l.baseline}}));
    EXPECT_EQ(lines[0].pen.widthF(), 1.5);
    EXPECT_EQ(lines[0].pen.color(), QColor("#1e2d4a"));
    for (int v = 0; v <= 10; ++v) {
        const double x = l.x0 + v / 10.0 * (l.x1 - l.x0);
        EXPECT_TRUE(near(lines[1 + v].points, {{x, l.baseline}, {x, l.baseline + l.major_len}}))
            << v << ": " << describe(lines[1 + v]).toStdString();
    }
    // Minors after all the majors: nine per interval, 0.1 apart.
    const double x03 = l.x0 + 0.03 * (l.x1 - l.x0);
    // Index 12 is the first minor, so 12 + 2 is the third, at value 0.3, which is 0.03 of the
    // length.
    EXPECT_TRUE(near(lines[12 + 2].points, {{x03, l.baseline}, {x03, l.baseline + l.minor_len}}));
    const std::vector<PaintOp> texts = dev.of(Kind::Text);
    ASSERT_EQ(texts.size(), 11u);
    EXPECT_EQ(texts[0].text, QStringLiteral("0"));
    EXPECT_EQ(texts[10].text, QStringLiteral("10"));
    EXPECT_EQ(texts[3].pen.color(), QColor("#1e2d4a"));
    EXPECT_TRUE(dev.of(Kind::Polygon).empty());  // no tag, no pointer
}

TEST(RulerWidgetPaint, PointerFollowsTheValueOnBothLayouts) {
    OpenRuler w;
    w.tag_name = "Level";
    w.pointer_color = "#c53030";
    w.receive_tag("Level", Json("7.5"));
    const Horizontal l = horizontal_of(w, 340, 70);
    RecordingPaintDevice dev;
    dev.render(w);
    std::vector<PaintOp> pointer = dev.of(Kind::Polygon);
    ASSERT_EQ(pointer.size(), 1u);
    const double px = l.x0 + 0.75 * (l.x1 - l.x0);
    const double size = std::max(4.0, 0.6 * l.pointer_h);
    // The tip comes first and stops one pixel above the base line; the other corners lie size
    // higher and 0.6 * size to either side.
    EXPECT_TRUE(near(pointer[0].points, {{px, l.baseline - 1},
                                         {px - 0.6 * size, l.baseline - 1 - size},
                                         {px + 0.6 * size, l.baseline - 1 - size}}))
        << describe(pointer[0]).toStdString();
    EXPECT_EQ(pointer[0].brush.color(), QColor("#c53030"));
    EXPECT_EQ(pointer[0].pen.color(), QColor("#c53030").darker(140));
    EXPECT_EQ(pointer[0].pen.widthF(), 1.0);
    EXPECT_EQ(dev.ops().back().kind, Kind::Polygon);  // drawn last, over the ticks

    // Vertical: the same scheme turned, min at the bottom, pointer on the left pointing right.
    w.orientation = "Vertical";
    w.resize(80, 300);
    const QFontMetrics fm(w._make_font());
    const int H = fm.height();
    const double label_w = std::max(fm.horizontalAdvance(QStringLiteral("10")) + 4, 24);
    const double pointer_w = std::max(8.0, 0.7 * H);
    const double tick = std::max(6.0, 80 - label_w - pointer_w);
    const double bx = pointer_w + 0.08 * tick;
    const double margin = std::max(10.0, H / 2.0 + 2);
    // Screen y grows downwards, so min gets the larger y. The difference y1 - y0 is negative, and
    // adding a share of it moves a tick up.
    const double y0 = 300 - margin;
    const double y1 = margin;
    // The device is used a second time; the 102 lines expected next hold only if render starts a
    // fresh record.
    dev.render(w);
    const std::vector<PaintOp> lines = dev.of(Kind::Lines);
    ASSERT_EQ(lines.size(), 1u + 11 + 90);
    EXPECT_TRUE(near(lines[0].points, {{bx, y0}, {bx, y1}}));
    const double y3 = y0 + 0.3 * (y1 - y0);
    EXPECT_TRUE(near(lines[4].points, {{bx, y3}, {bx + 0.7 * tick, y3}}));
    pointer = dev.of(Kind::Polygon);
    ASSERT_EQ(pointer.size(), 1u);
    const double py = y0 + 0.75 * (y1 - y0);
    const double vs = std::max(4.0, 0.6 * pointer_w);
    EXPECT_TRUE(near(pointer[0].points, {{bx - 1, py}, {bx - 1 - vs, py - 0.6 * vs}, {bx - 1 - vs, py + 0.6 * vs}}))
        << describe(pointer[0]).toStdString();
}

// The starting value 0 is not limited to the range. With 20 to 100 it lies 20 below min on a span
// of 80, so the pointer's tip stands a quarter of the length to the left of x0.
TEST(RulerWidgetPaint, PointerBeforeAnyValueStandsAtZero) {
    OpenRuler w;
    w.tag_name = "T";
    w.min_value = 20.0;
    w.max_value = 100.0;
    w.major_step = 10.0;
    const Horizontal l = horizontal_of(w, 340, 70);
    RecordingPaintDevice dev;
    dev.render(w);
    const std::vector<PaintOp> pointer = dev.of(Kind::Polygon);
    ASSERT_EQ(pointer.size(), 1u);
    EXPECT_NEAR(pointer[0].points[0].x(), l.x0 - 20.0 / 80.0 * (l.x1 - l.x0), 1e-6);
}

// Three lines mean the base line and a major at either end; 1 + 11 means the majors without
// minors. An empty label list means that the labels are not checked.
TEST(RulerWidgetPaint, TooManyTicksDrawOnlyTheEnds) {
    struct Case {
        double max, step;
        Json minor;
        std::size_t lines;
        std::vector<QString> labels;
    };
    // 1e300 / 1e-300 overflows a double to infinity, and converting that to an integer is
    // undefined in C++, so the count has to be judged while it is still a double.
    const std::vector<Case> cases = {
        {1e6, 1e-3, 10, 3, {"0", "1e+06"}},           // a billion majors
        {1e300, 1e-300, 10, 3, {"0", "1e+300"}},      // a ratio no integer holds
        {10, 0.001, 10, 3, {"0", "10"}},              // 10001 majors
        {1000, 1, 10, 3, {"0", "1000"}},              // 1001 majors, a third of a pixel apart
        {10, 1, 100, 1 + 11, {}},                     // minors a third of a pixel apart: left out
        {10, 1, 1e12, 1 + 11, {}},
    };
    for (const Case& c : cases) {
        RulerWidget w;
        w.max_value = c.max;
        w.major_step = c.step;
        w.minor_per_major = c.minor;
        RecordingPaintDevice dev;
        const auto start = std::chrono::steady_clock::now();
        dev.render(w);
        // Not a speed check: a per-tick loop over these counts would not end within the test run.
        EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(20));
        EXPECT_EQ(dev.of(Kind::Lines).size(), c.lines) << c.max << " step " << c.step;
        if (c.labels.empty()) continue;
        std::vector<QString> texts;
        for (const PaintOp& t : dev.of(Kind::Text)) texts.push_back(t.text);
        EXPECT_EQ(texts, c.labels) << c.max << " step " << c.step;
    }
}

TEST(RulerWidgetPaint, QuarterTurnedFrameDrawsTheDesignTurned) {
    RulerWidget w;
    w.setGeometry(0, 0, 340, 70);
    w.set_rotation(90);
    ASSERT_EQ(w.size(), QSize(70, 340));
    RecordingPaintDevice dev;
    dev.render(w);
    ASSERT_FALSE(dev.ops().empty());
    const QTransform want = turned(70, 340, 90, 340, 70);
    const PaintOp base = dev.of(Kind::Lines).front();
    // Two points are enough for a turn without mirroring: the origin fixes the shift, the second
    // point the angle and the scale.
    EXPECT_TRUE(near(base.transform.map(QPointF(0, 0)), want.map(QPointF(0, 0))));
    EXPECT_TRUE(near(base.transform.map(QPointF(100, 7)), want.map(QPointF(100, 7))));
    // Laid out 340 wide: the base line ends 340 - margin along the design's x axis.
    EXPECT_GT(base.points[1].x(), 300.0);
}

}  // namespace
}  // namespace velquor::test
