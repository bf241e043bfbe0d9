// The motor: its record, the state rule, the spin timer and both drawings' geometry.
#include <QTest>
#include <gtest/gtest.h>

#include "core/json_codec.h"
#include "equipment_test_support.h"
#include "hmi/widgets/motor_widget.h"
#include "recording_paint_device.h"
#include "static_graphics_test_support.h"

namespace velquor::test {
namespace {

using Kind = PaintOp::Kind;

TEST(MotorWidget, NewMotorAndRecordRoundTrip) {
    MotorWidget w;
    EXPECT_EQ(w.size(), QSize(100, 110));
    EXPECT_EQ(w.widget_label, "Motor");
    EXPECT_EQ(w._state, 0);
    EXPECT_EQ(w._state_color(), QColor("#94a3b8"));
    const Json d = w.to_dict();
    EXPECT_EQ(d["type"], "MotorWidget");
    EXPECT_EQ(last_keys(d, 4), (std::vector<std::string>{"motor_shape", "color_stopped", "color_running", "color_fault"}));

    MotorWidget m;
    m.set_value(1);
    // A direct call advances the angle by 12 degrees without waiting for the timer; the load below
    // must leave this 12.0 alone.
    m._on_tick();
    m.motor_shape = "Pump Skid";
    // Keys absent from the record get load defaults rather than keeping their old values: "Pump
    // Skid" goes back to "Circular", and the caption becomes "Widget", not the "Motor" of a new
    // widget.
    m.from_dict(Json{{"type", "MotorWidget"}});
    EXPECT_EQ(json_dumps(Json{m.motor_shape, m.color_stopped, m.color_running, m.color_fault}),
              "[\"Circular\", \"#94a3b8\", \"#22a855\", \"#c53030\"]");
    EXPECT_EQ(m.widget_label, "Widget");
    EXPECT_EQ(m._state, 1) << "loading leaves the state";
    EXPECT_EQ(m._anim_angle, 12.0) << "and the angle";

    // A shape in the wrong case, a number where a colour text belongs and one usable colour. They
    // must be written back unchanged, even where the drawing falls back to a default.
    const Json foreign{{"motor_shape", "pump skid"}, {"color_running", 12}, {"color_fault", "#123456"}};
    MotorWidget f;
    f.from_dict(foreign);
    for (auto it = foreign.begin(); it != foreign.end(); ++it)
        EXPECT_EQ(json_dumps(f.to_dict()[it.key()]), json_dumps(it.value())) << it.key();
    f.set_value(1);
    EXPECT_EQ(f._state_color(), QColor("#22a855")) << "a colour of the wrong kind draws the default";
    f.set_value(2);
    EXPECT_EQ(f._state_color(), QColor("#123456"));
    RecordingPaintDevice dev;
    dev.render(f);  // lower case is not the pump skid
    EXPECT_EQ(dev.of(Kind::Ellipse).size(), 1u);
}

TEST(MotorWidget, StateFromTheTagValue) {
    struct Case {
        Json value;
        std::int64_t state;
        const char* colour;
    };
    // Numbers, and texts that read as finite numbers, lose their fraction towards zero: 1.9 gives
    // 1, "2.5" gives 2 and -0.5 gives 0. What has no such number counts by its truth, so "false",
    // "off" and NaN give 1, while an empty text, null and an empty array give 0. Integers other
    // than 1 and 2 are kept as the state but drawn in the stopped colour.
    const std::vector<Case> cases = {
        {1, 1, "#22a855"},     {1.0, 1, "#22a855"},  {true, 1, "#22a855"},   {1.9, 1, "#22a855"},
        {"1", 1, "#22a855"},   {" 1 ", 1, "#22a855"}, {2, 2, "#c53030"},      {"2.5", 2, "#c53030"},
        {2.7, 2, "#c53030"},   {0, 0, "#94a3b8"},    {false, 0, "#94a3b8"},  {-0.5, 0, "#94a3b8"},
        {"", 0, "#94a3b8"},    {Json(), 0, "#94a3b8"}, {Json::array(), 0, "#94a3b8"},
        {"Running", 1, "#22a855"}, {"false", 1, "#22a855"}, {"off", 1, "#22a855"}, {"nan", 1, "#22a855"},
        {"inf", 1, "#22a855"}, {kNaN, 1, "#22a855"}, {kInf, 1, "#22a855"},    {-kInf, 1, "#22a855"},
        {7, 7, "#94a3b8"},     {3, 3, "#94a3b8"},    {-1, -1, "#94a3b8"},
    };
    for (const Case& c : cases) {
        MotorWidget w;
        w.set_value(c.value);
        EXPECT_EQ(w._state, c.state) << c.value.dump();
        EXPECT_EQ(w._state_color(), QColor(c.colour)) << c.value.dump();
    }
    // Far beyond the integer range: an other integer, Stopped, without an undefined conversion.
    for (const double big : {1e300, -1e300, 9.3e18}) {
        MotorWidget w;
        w.set_edit_mode(false);
        w.set_value(big);
        // The exact integer is left open; it must be none of the three named states, since a
        // conversion that ended at 1 would start the motor. The value 9.3e18 lies just above the
        // 64-bit maximum of about 9.22e18.
        EXPECT_NE(w._state, 0);
        EXPECT_NE(w._state, 1);
        EXPECT_NE(w._state, 2);
        EXPECT_EQ(w._state_color(), QColor("#94a3b8")) << big;
        EXPECT_FALSE(w._timer->isActive());
        RecordingPaintDevice dev;
        dev.render(w);
        EXPECT_EQ(dev.of(Kind::Text)[0].text, "Stopped");
    }
}

TEST(MotorWidget, SpinsWhileRunningInRunMode) {
    MotorWidget w;
    w.set_value(1);
    EXPECT_FALSE(w._timer->isActive()) << "Edit mode";
    w.set_edit_mode(false);
    EXPECT_TRUE(w._timer->isActive());
    // Ticks are called directly and no events are processed here, so the timer adds none of its
    // own: 29 times 12 is 348, and the next tick reaches 360 and wraps to 0.
    for (int i = 0; i < 29; ++i) w._on_tick();
    EXPECT_EQ(w._anim_angle, 348.0);
    w._on_tick();
    EXPECT_EQ(w._anim_angle, 0.0) << "one turn in 30 ticks";
    w._on_tick();
    w.set_value(1);
    EXPECT_TRUE(w._timer->isActive());
    w.set_value(2);
    EXPECT_FALSE(w._timer->isActive());
    EXPECT_EQ(w._anim_angle, 12.0) << "frozen at the last angle";
    w.set_value(1);
    w.set_edit_mode(true);
    EXPECT_FALSE(w._timer->isActive());
    EXPECT_EQ(w._state, 1) << "Edit mode keeps the state";
    w.set_edit_mode(false);
    EXPECT_EQ(w._timer->interval(), 40);
    // Here the real timer has to move the angle. The wait processes events and returns early once
    // the angle differs; 3000 ms is just the limit, against an interval of 40 ms.
    ASSERT_TRUE(QTest::qWaitFor([&] { return w._anim_angle != 12.0; }, 3000));
}

TEST(MotorWidget, CircularGeometry) {
    MotorWidget w;
    w._anim_angle = 0.0;
    RecordingPaintDevice dev;
    dev.render(w);
    // label_h 20, diameter 80, centre (50, 45), r 40.
    const auto discs = dev.of(Kind::Ellipse);
    ASSERT_EQ(discs.size(), 1u);
    EXPECT_TRUE(near(discs[0].rect, QRectF(10, 5, 80, 80)));
    ASSERT_EQ(discs[0].brush.style(), Qt::RadialGradientPattern);
    const auto* g = static_cast<const QRadialGradient*>(discs[0].brush.gradient());
    // The gradient's centre lies 12 pixels, 0.3 of r, up and left of the disc's centre (50, 45),
    // and its radius of 52 is 1.3 of r.
    EXPECT_TRUE(near(g->center(), QPointF(38, 33)));
    EXPECT_DOUBLE_EQ(g->radius(), 52.0);
    const auto spokes = dev.of(Kind::Lines);
    ASSERT_EQ(spokes.size(), 3u);
    EXPECT_TRUE(near(spokes[0].points, {QPointF(50, 45), QPointF(74, 45)})) << "the first spoke points right";
    // The spokes are a third of a turn apart, 2 pi / 3 = 2.0944 radians, and 24 pixels long, 0.6
    // of r. As y grows downwards, adding the positive sine puts the second spoke below the centre.
    EXPECT_TRUE(near(spokes[1].points[1], QPointF(50 + 24 * std::cos(2.0943951023931953), 45 + 24 * std::sin(2.0943951023931953)), 1e-9))
        << "clockwise on screen";
    const auto texts = dev.of(Kind::Text);
    ASSERT_EQ(texts.size(), 2u);
    EXPECT_EQ(texts[0].text, "Stopped");
    EXPECT_EQ(texts[1].text, "Motor");
    // Rotated, everything turns about the centre.
    w.rotation = 90.0;
    dev.render(w);
    EXPECT_EQ(dev.of(Kind::Ellipse)[0].transform, turned(100, 110, 90, 100, 110));
}

TEST(MotorWidget, PumpSkidGeometry) {
    MotorWidget w;
    w.motor_shape = "Pump Skid";
    w.resize(200, 110);
    w.set_value(2);
    RecordingPaintDevice dev;
    dev.render(w);
    // body_h 90, cy 46.8: the motor frame (12, 22.05, 88, 49.5) in the fault colour.
    const auto paths = dev.of(Kind::Path);
    ASSERT_EQ(paths.size(), 2u) << "the frame's rounded rectangle and the volute";
    EXPECT_TRUE(near(paths[0].path.boundingRect(), QRectF(12, 22.05, 88, 49.5), 1e-9));
    EXPECT_EQ(paths[0].brush.color(), QColor("#c53030"));
    EXPECT_TRUE(near(paths[1].path.boundingRect(), QRectF(141.2 - 28.8, 46.8 - 28.8, 57.6, 57.6), 1e-9));
    const auto fans = dev.of(Kind::Ellipse);
    ASSERT_EQ(fans.size(), 1u);
    EXPECT_TRUE(near(fans[0].rect, QRectF(12 - 20.79, 46.8 - 20.79, 41.58, 41.58), 1e-9));
    std::vector<QRectF> rects;
    // Just the opaque, solidly filled rectangles are collected, so translucent or unfilled ones do
    // not disturb the count or the indices used below.
    for (const PaintOp& op : dev.of(Kind::Rect))
        if (op.brush.style() == Qt::SolidPattern && op.brush.color().alpha() == 255) rects.push_back(op.rect);
    ASSERT_EQ(rects.size(), 5u) << "plate, coupling, foot and two nozzles";
    EXPECT_TRUE(near(rects[0], QRectF(31.8, 51.72, 48.4, 16.83), 1e-9));
    // The coupling starts where the frame ends, at 12 + 88 = 100, and is centred on the same line:
    // 35.91 + 21.78 / 2 = 46.8.
    EXPECT_TRUE(near(rects[1], QRectF(100, 35.91, 16, 21.78), 1e-9));
    // Four blades, four ribs, no state text; the caption on the plate.
    EXPECT_EQ(dev.of(Kind::Lines).size(), 8u);
    const auto texts = dev.of(Kind::Text);
    ASSERT_EQ(texts.size(), 1u);
    EXPECT_EQ(texts[0].text, "Motor");
}

}  // namespace
}  // namespace velquor::test
