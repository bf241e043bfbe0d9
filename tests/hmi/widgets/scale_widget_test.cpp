// The scale: its record, the value and overload rules, the readout text, the blink and the
// layout at the default size.
#include <QTest>
#include <gtest/gtest.h>

#include "core/json_codec.h"
#include "equipment_test_support.h"
#include "hmi/widgets/scale_widget.h"
#include "recording_paint_device.h"
#include "static_graphics_test_support.h"

namespace velquor::test {
namespace {

using Kind = PaintOp::Kind;

TEST(ScaleWidget, NewScaleAndRecordRoundTrip) {
    ScaleWidget w;
    EXPECT_EQ(w.size(), QSize(140, 120));
    EXPECT_EQ(w.widget_label, "Scale");
    EXPECT_EQ(w._value_text(), "--") << "before any value, no 0 it was not given";
    const Json d = w.to_dict();
    EXPECT_EQ(d["type"], "ScaleWidget");
    EXPECT_EQ(last_keys(d, 6), (std::vector<std::string>{"units", "decimals", "capacity", "color_platform",
                                                          "color_load", "color_overload"}));
    ScaleWidget m;
    m.capacity = 5;
    m.from_dict(Json{{"type", "ScaleWidget"}});
    EXPECT_EQ(json_dumps(Json{m.units, m.decimals, m.capacity, m.color_platform, m.color_load, m.color_overload}),
              "[\"kg\", 1, 100.0, \"#5c6b7a\", \"#22a855\", \"#c53030\"]");
    // A record without this key takes the general name "Widget", unlike a new scale, which starts
    // as "Scale".
    EXPECT_EQ(m.widget_label, "Widget");

    const Json foreign{{"units", Json::array()}, {"decimals", -2}, {"capacity", "heavy"}};
    ScaleWidget f;
    f.from_dict(foreign);
    for (auto it = foreign.begin(); it != foreign.end(); ++it)
        EXPECT_EQ(json_dumps(f.to_dict()[it.key()]), json_dumps(it.value())) << it.key();
    f.set_value(150);
    EXPECT_TRUE(f._overloaded) << "a capacity of the wrong kind is the default 100";
    // The list given as units reads as the default "kg" and decimals -2 counts as 0, so 150 is
    // shown without a decimal point.
    EXPECT_EQ(f._value_text(), "150 kg");
}

// Overload starts at the capacity itself: 100 is over, 99.999 is not. The ratio is held to 0..1,
// so 250 still gives 1, while -5 is stored as it is but gives 0.
TEST(ScaleWidget, ValuesOverloadAndRatio) {
    struct Case {
        Json value;
        std::optional<double> stored;  // nullopt: no number, the no-value look (the empty platform)
        bool overloaded;
        double ratio;
    };
    const std::vector<Case> cases = {
        {100, 100.0, true, 1.0},    {99.999, 99.999, false, 0.99999}, {250, 250.0, true, 1.0},
        {"12.5", 12.5, false, 0.125}, {true, 1.0, false, 0.01},        {-5, -5.0, false, 0.0},
        {"abc", std::nullopt, false, 0.0}, {"", std::nullopt, false, 0.0}, {Json(), std::nullopt, false, 0.0},
        {Json::array({1, 2}), std::nullopt, false, 0.0},
        {"inf", kInf, true, 1.0},
    };
    for (const Case& c : cases) {
        ScaleWidget w;
        // The 7 set first shows that a value that is no number clears the last reading: _value
        // goes back to 0, and the text "--" tells this apart from a real 0.
        w.set_value(7);
        w.set_value(c.value);
        EXPECT_EQ(w._value, c.stored.value_or(0.0)) << c.value.dump();
        EXPECT_EQ(w._value_text() == "--", !c.stored) << c.value.dump();
        EXPECT_EQ(w._overloaded, c.overloaded) << c.value.dump();
        EXPECT_DOUBLE_EQ(w._ratio(), c.ratio) << c.value.dump();
    }
    ScaleWidget nan;
    // The text "nan" is parsed as a number, so it is shown rather than treated as no value.
    // Ordered comparisons with NaN are false, so it does not count as an overload.
    nan.set_value("nan");
    EXPECT_FALSE(nan._overloaded);
    EXPECT_EQ(nan._value_text(), "nan kg");
    nan.set_value("-nan");
    EXPECT_EQ(nan._value_text(), "nan kg") << "no sign on not-a-number";
    // Without a capacity nothing is overloaded and no bar is drawn.
    for (const double cap : {0.0, -10.0}) {
        ScaleWidget w;
        // Both capacities need their own rule: 50 / 0 would be infinite, and 50 is above -10, so a
        // plain comparison would report an overload.
        w.capacity = cap;
        w.set_value(50);
        EXPECT_FALSE(w._overloaded);
        EXPECT_EQ(w._ratio(), 0.0);
    }
}

// Rounding is half to even on the exact binary value: 12.5 gives 12, 13.5 gives 14 and 0.125 gives
// 0.12. A fractional decimals is cut, so 1.7 means 1; below 0 counts as 0, a huge number is
// capped, and text that is no number gives the default 1. The space stays even when the units are
// empty.
TEST(ScaleWidget, ReadoutText) {
    struct Case {
        double value;
        Json decimals;
        Json units;
        const char* text;
    };
    const std::vector<Case> cases = {
        {12.345, 1, "kg", "12.3 kg"}, {12.5, 0, "kg", "12 kg"},     {13.5, 0, "kg", "14 kg"},
        {0.125, 2, "t", "0.12 t"},    {-3.0, 1, "", "-3.0 "},       {2.5, -1, "kg", "2 kg"},
        {2.25, 1.7, "kg", "2.2 kg"},  {1.0, 1e300, "kg", "1.00000000000000000 kg"}, {1.0, "3", "kg", "1.000 kg"},
        {1.0, "x", 5, "1.0 kg"},
    };
    for (const Case& c : cases) {
        ScaleWidget w;
        w.decimals = c.decimals;
        w.units = c.units;
        w.set_value(c.value);
        EXPECT_EQ(w._value_text(), c.text) << c.value << " " << c.decimals.dump();
    }
}

TEST(ScaleWidget, OverloadBlinksInRunMode) {
    ScaleWidget w;
    w.set_value(120);
    EXPECT_FALSE(w._blink_timer->isActive()) << "Edit mode shows the look steadily";
    EXPECT_TRUE(w._blink_on);
    w.set_edit_mode(false);
    EXPECT_TRUE(w._blink_timer->isActive());
    EXPECT_TRUE(w._blink_on) << "shown for the first half-second";
    // Called directly, so that the phase changes at once and the test need not wait for the timer.
    w._on_blink_tick();
    EXPECT_FALSE(w._blink_on);
    w.set_value(130);
    EXPECT_FALSE(w._blink_on) << "a further overload keeps the phase";
    w.set_value(50);
    EXPECT_FALSE(w._blink_timer->isActive());
    EXPECT_TRUE(w._blink_on);
    w.set_value(100);
    w._on_blink_tick();
    w.set_edit_mode(true);
    EXPECT_FALSE(w._blink_timer->isActive());
    EXPECT_TRUE(w._blink_on) << "stopped with the look shown";
    w.set_edit_mode(false);
    EXPECT_EQ(w._blink_timer->interval(), 500);
    // The value is still 100, so leaving Edit mode has started the blink again. Here the real
    // timer has to turn the phase: qWaitFor runs the event loop and allows 3000 ms for a tick due
    // after 500.
    ASSERT_TRUE(QTest::qWaitFor([&] { return !w._blink_on; }, 3000));
}

TEST(ScaleWidget, LayoutAndOverloadLook) {
    ScaleWidget w;
    w.set_value(25);
    RecordingPaintDevice dev;
    dev.render(w);
    const auto paths = dev.of(Kind::Path);
    ASSERT_EQ(paths.size(), 4u) << "platform, track, load bar, readout box";
    // The numbers are shares of 140 by 120: the platform runs from 6% to 94% of the width and from
    // 70% to 92% of the height, which makes it 26.4 high. The track is inset by 4 at each side;
    // its top is 84 + 0.7 * 26.4 = 102.48 and its height 0.22 * 26.4 = 5.808.
    EXPECT_TRUE(near(paths[0].path.boundingRect(), QRectF(QPointF(8.4, 84), QPointF(131.6, 110.4)), 1e-9));
    EXPECT_TRUE(near(paths[1].path.boundingRect(), QRectF(QPointF(12.4, 102.48), QPointF(127.6, 108.288)), 1e-9));
    // 25 of the default capacity 100 fills a quarter of the track's width of 115.2.
    EXPECT_TRUE(near(paths[2].path.boundingRect(), QRectF(12.4, 102.48, 115.2 * 0.25, 5.808), 1e-9));
    EXPECT_EQ(paths[2].brush.color(), QColor("#22a855"));
    EXPECT_TRUE(near(paths[3].path.boundingRect(), QRectF(QPointF(14, 20), QPointF(126, 74.4)), 1e-9));
    EXPECT_EQ(paths[3].brush.color(), QColor("#1a2230"));
    const auto feet = dev.of(Kind::Rect);
    std::vector<QRectF> foot_rects;
    // The feet are picked out by their darkened platform colour, so other recorded rectangles do
    // not disturb the count.
    for (const PaintOp& op : feet)
        if (op.brush.color() == QColor("#5c6b7a").darker(120)) foot_rects.push_back(op.rect);
    ASSERT_EQ(foot_rects.size(), 2u);
    EXPECT_TRUE(near(foot_rects[0], QRectF(QPointF(23.184, 110.4), QPointF(34.384, 120)), 1e-9));
    EXPECT_TRUE(near(foot_rects[1], QRectF(QPointF(105.616, 110.4), QPointF(116.816, 120)), 1e-9));
    auto texts = dev.of(Kind::Text);
    ASSERT_EQ(texts.size(), 2u);
    EXPECT_EQ(texts[0].text, "25.0 kg");
    EXPECT_EQ(texts[0].pen.color(), QColor("#3ce06a"));
    EXPECT_EQ(texts[1].text, "Scale");

    // Overloaded: the full bar and the readout box in the overload colour, white text; the
    // hidden half of the blink shows the track only and the normal readout.
    w.set_value(100);
    dev.render(w);
    auto over = dev.of(Kind::Path);
    ASSERT_EQ(over.size(), 4u);
    EXPECT_DOUBLE_EQ(over[2].path.boundingRect().width(), 115.2);
    EXPECT_EQ(over[2].brush.color(), QColor("#c53030"));
    EXPECT_EQ(over[3].brush.color(), QColor("#c53030"));
    EXPECT_EQ(dev.of(Kind::Text)[0].pen.color(), QColor("#ffffff"));
    w.set_edit_mode(false);
    w._on_blink_tick();
    dev.render(w);
    over = dev.of(Kind::Path);
    ASSERT_EQ(over.size(), 3u);
    // With the load bar gone, index 2 is now the readout box.
    EXPECT_EQ(over[2].brush.color(), QColor("#1a2230"));
    EXPECT_EQ(dev.of(Kind::Text)[0].pen.color(), QColor("#3ce06a"));

    // A reading too wide for the box at the height's font size is drawn smaller, whole: centred,
    // it starts inside the box (x 14 to 126) rather than before it.
    struct Wide {
        double value;
        long long decimals;
        const char* shown;
    };
    for (const Wide& c : {Wide{123.45, 2, "123.45 kg"}, Wide{39.6, 2, "39.60 kg"}, Wide{-1234.5, 1, "-1234.5 kg"}}) {
        ScaleWidget wide;
        wide.decimals = c.decimals;
        wide.set_value(c.value);
        dev.render(wide);
        const auto readout = dev.of(Kind::Text);
        ASSERT_FALSE(readout.empty());
        EXPECT_EQ(readout[0].text, c.shown);
        // Centred text wider than the box would start left of 14, so the left edge alone shows
        // whether it was shrunk enough.
        EXPECT_GE(readout[0].rect.x(), 14.0) << c.shown;
    }

    // A small scale: the readout box is never lower than 20.
    ScaleWidget small;
    small.resize(60, 40);
    dev.render(small);
    // The box is the last path drawn, so back() finds it however many paths come before.
    EXPECT_DOUBLE_EQ(dev.of(Kind::Path).back().path.boundingRect().height(), 20.0);
}

}  // namespace
}  // namespace velquor::test
