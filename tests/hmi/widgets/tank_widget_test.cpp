// The tank: its record, the value rule, the glide's tick counts and the vessel's geometry on the
// recording paint device.
#include <QTest>
#include <gtest/gtest.h>

#include "core/json_codec.h"
#include "equipment_test_support.h"
#include "hmi/widgets/tank_widget.h"
#include "recording_paint_device.h"
#include "static_graphics_test_support.h"

namespace velquor::test {
namespace {

using Kind = PaintOp::Kind;

TEST(TankWidget, NewTankAndRecordRoundTrip) {
    TankWidget w;
    EXPECT_EQ(w.size(), QSize(120, 160));
    EXPECT_EQ(w.widget_label, "Tank");
    EXPECT_EQ(w._value_text(), "--") << "before any value, no 0 it was not given";
    EXPECT_FALSE(w._fill_timer->isActive());
    const Json d = w.to_dict();
    EXPECT_EQ(d["type"], "TankWidget");
    EXPECT_EQ(last_keys(d, 4), (std::vector<std::string>{"units", "decimals", "fill_color", "tank_shape"}));
    EXPECT_EQ(json_dumps(Json{d["units"], d["decimals"], d["fill_color"], d["tank_shape"]}),
              "[\"%\", 1, \"#2ea8e8\", \"Rectangle\"]");

    // All keys missing: the defaults, and the base's caption, not the tank's.
    TankWidget m;
    m.units = "bar";
    m.tank_shape = "Cylinder";
    m.from_dict(Json{{"type", "TankWidget"}});
    EXPECT_EQ(json_dumps(Json{m.units, m.decimals, m.fill_color, m.tank_shape}),
              "[\"%\", 1, \"#2ea8e8\", \"Rectangle\"]");
    EXPECT_EQ(m.widget_label, "Widget");

    // Foreign values go back exactly as read; the readout takes the defaults where they cannot
    // serve and holds decimals to what fixed-point notation can use.
    const Json foreign{{"units", 5}, {"decimals", -3}, {"fill_color", "nocolour"}, {"tank_shape", "Sphere"}};
    TankWidget f;
    f.from_dict(foreign);
    const Json back = f.to_dict();
    for (auto it = foreign.begin(); it != foreign.end(); ++it)
        EXPECT_EQ(json_dumps(back[it.key()]), json_dumps(it.value())) << it.key();
    f.set_value(42.56);
    EXPECT_EQ(f._value_text(), "43%");
    struct Case {
        Json decimals;
        const char* text;
    };
    for (const Case& c : std::vector<Case>{{2.9, "42.56%"},
                                           {1e300, "42.56000000000000227%"},
                                           {"2", "42.56%"},
                                           {"x", "42.6%"},
                                           {Json(), "42.6%"},
                                           {0, "43%"}}) {
        f.decimals = c.decimals;
        f.units = "%";
        EXPECT_EQ(f._value_text(), c.text) << c.decimals.dump();
    }
    RecordingPaintDevice dev;
    dev.render(f);  // an unknown shape draws the rectangle, in the record's default 120 x 80 frame
    ASSERT_EQ(dev.of(Kind::Path).size(), 1u);
    EXPECT_TRUE(near(dev.of(Kind::Path)[0].path.boundingRect(), QRectF(8, 20, 104, 52)));
}

TEST(TankWidget, AcceptedValuesAreClampedOthersShowTheNoValueLook) {
    struct Case {
        Json value;
        std::optional<double> level;  // nullopt: no number, the no-value look (empty)
    };
    const std::vector<Case> cases = {
        {42.5, 42.5},     {"42.5", 42.5},         {" 7 ", 7.0},        {"1e1", 10.0},   {true, 1.0},
        {false, 0.0},     {150, 100.0},           {-5, 0.0},           {"nan", 100.0},  {"inf", 100.0},
        {"-inf", 0.0},    {"abc", std::nullopt},  {"", std::nullopt},  {Json(), std::nullopt},
        {"1_000", std::nullopt},                  {Json::array({1}), std::nullopt}, {Json::object(), std::nullopt},
    };
    for (const Case& c : cases) {
        TankWidget w;
        w.set_value(33);
        w.set_value(c.value);
        EXPECT_EQ(w._value, c.level.value_or(0.0)) << c.value.dump();
        EXPECT_EQ(w._value_text() == "--", !c.level) << c.value.dump();
        EXPECT_EQ(w._display_value, w._value) << "Edit mode shows the value at once";
    }
    // An inverted range pins every value to tag_min; an empty range to its one bound.
    TankWidget inv;
    inv.tag_min = 80.0;
    inv.tag_max = 20.0;
    for (const Json& v : {Json(0), Json(50), Json(100), Json("nan")}) {
        inv.set_value(v);
        EXPECT_EQ(inv._value, 80.0) << v.dump();
    }
    TankWidget flat;
    flat.tag_min = 40.0;
    flat.tag_max = 40.0;
    flat.set_value(90);
    EXPECT_EQ(flat._value, 40.0);
    EXPECT_EQ(flat._value_text(), "40.0%");
}

TEST(TankWidget, RunModeGlideTickCounts) {
    struct Case {
        double step;
        int ticks;
    };
    for (const Case& c : std::vector<Case>{{100, 36}, {10, 25}, {1, 15}, {0.049, 1}, {0.05, 2}}) {
        TankWidget w;
        w.set_edit_mode(false);
        EXPECT_FALSE(w._fill_timer->isActive()) << "Run mode alone starts nothing";
        w.set_value(c.step);
        EXPECT_TRUE(w._fill_timer->isActive());
        EXPECT_EQ(w._display_value, 0.0);
        EXPECT_EQ(ticks_until_stopped(*w._fill_timer, [&] { w._on_fill_tick(); }), c.ticks) << c.step;
        EXPECT_EQ(w._display_value, c.step);
    }
    // The first steps of a glide from rest to 100: a fifth of the gap each.
    TankWidget w;
    w.set_edit_mode(false);
    w.set_value(100);
    w._on_fill_tick();
    EXPECT_DOUBLE_EQ(w._display_value, 20.0);
    w._on_fill_tick();
    EXPECT_DOUBLE_EQ(w._display_value, 36.0);
    // A value during the glide moves only the target; the glide goes on from the drawn level.
    w.set_value(0);
    EXPECT_TRUE(w._fill_timer->isActive());
    EXPECT_EQ(w._value_text(), "0.0%");
    w._on_fill_tick();
    EXPECT_DOUBLE_EQ(w._display_value, 36.0 - 36.0 * 0.2);
    // Edit mode mid-glide shows the target at once and stops the timer.
    w.set_value(70);
    w.set_edit_mode(true);
    EXPECT_FALSE(w._fill_timer->isActive());
    EXPECT_EQ(w._display_value, 70.0);
    // A value that does not convert shows the no-value look, the level easing to empty.
    w.set_edit_mode(false);
    w.set_value("x");
    EXPECT_EQ(w._value_text(), "--");
    EXPECT_TRUE(w._fill_timer->isActive());
}

TEST(TankWidget, TheTimerRunsInRealTime) {
    TankWidget w;
    w.set_edit_mode(false);
    w.set_value(1);
    ASSERT_TRUE(QTest::qWaitFor([&] { return !w._fill_timer->isActive(); }, 3000));
    EXPECT_EQ(w._display_value, 1.0);
    EXPECT_EQ(w._fill_timer->interval(), 40);
    EXPECT_EQ(w._fill_timer->parent(), &w);
}

TEST(TankWidget, VesselOutlinesAndLiquid) {
    TankWidget w;
    const QRectF body(8, 20, 104, 132);
    struct Case {
        const char* shape;
        QRectF bounds;
    };
    // The cylinder's ends have the y radius 18.72 (W x 0.18 < H x 0.15) and the x radius 52.
    const std::vector<Case> cases = {{"Rectangle", body}, {"Cylinder", body}, {"Dome Top", body},
                                     {"Conical Bottom", body}, {"Horizontal Cylinder", body}, {"", body}};
    for (const Case& c : cases) {
        w.tank_shape = c.shape;
        const QPainterPath path = w._outline_path(body);
        EXPECT_TRUE(near(path.boundingRect(), c.bounds, 1e-3)) << c.shape;
    }
    w.tank_shape = "Cylinder";
    QPainterPath cyl = w._outline_path(body);
    EXPECT_FALSE(cyl.contains(QPointF(8.5, 20.5))) << "rounded corner";
    EXPECT_TRUE(cyl.contains(QPointF(60, 20.5)));
    EXPECT_TRUE(cyl.contains(QPointF(8.5, 86)));
    EXPECT_FALSE(cyl.contains(QPointF(9, 20 + 18.72 * 0.2)));
    w.tank_shape = "Conical Bottom";
    const QPainterPath cone = w._outline_path(body);
    EXPECT_TRUE(cone.contains(QPointF(60, 150)));   // the tip, at the bottom centre
    EXPECT_FALSE(cone.contains(QPointF(10, 150)));  // beside the cone
    w.tank_shape = "Dome Top";
    const QPainterPath dome = w._outline_path(body);
    EXPECT_FALSE(dome.contains(QPointF(10, 22)));
    EXPECT_TRUE(dome.contains(QPointF(60, 22)));

    // The liquid fills the body up to the value's level, clipped by the outline. The value is
    // drawn in two parts split at that level: dark over the empty tank, and over the liquid in
    // whichever of dark and white reads better on it (the default light blue takes dark).
    struct Level {
        double value;
        const char* fill;
        QColor on_fill;
    };
    const QColor dark("#1e2d4a"), white("#ffffff");
    for (const Level& l : std::vector<Level>{{45, "#2ea8e8", dark}, {55, "#2ea8e8", dark}, {50, "#1e3a8a", white},
                                             {50, "#e8f4ff", dark}, {100, "#0b4f6c", white}}) {
        SCOPED_TRACE(std::string(l.fill) + " at " + std::to_string(l.value));
        TankWidget t;
        t.fill_color = l.fill;
        t.set_value(l.value);
        RecordingPaintDevice dev;
        dev.render(t);
        std::vector<PaintOp> rects;
        for (const PaintOp& op : dev.of(Kind::Rect))
            if (op.brush.style() == Qt::LinearGradientPattern) rects.push_back(op);  // not the frame's
        ASSERT_EQ(rects.size(), 1u);
        EXPECT_TRUE(near(rects[0].rect, QRectF(8, 152 - 132 * l.value / 100, 104, 132 * l.value / 100), 1e-9));
        EXPECT_TRUE(rects[0].clip_enabled);
        const double level = 152 - 132 * l.value / 100;
        int above = 0, below = 0;
        for (const PaintOp& op : dev.of(Kind::Text)) {
            if (op.text != QString::fromStdString(t._value_text())) continue;
            ASSERT_TRUE(op.clip_enabled);
            if (std::abs(op.clip_bounds.bottom() - level) < 1e-6) {
                ++above;
                EXPECT_EQ(op.pen.color(), dark);
            } else {
                ASSERT_NEAR(op.clip_bounds.top(), level, 1e-6);
                ++below;
                EXPECT_EQ(op.pen.color(), l.on_fill);
            }
        }
        EXPECT_EQ(below, 1);
        EXPECT_EQ(above, l.value < 100 ? 1 : 0);
        EXPECT_EQ(dev.of(Kind::Path).size(), 1u);
        EXPECT_FALSE(dev.of(Kind::Path)[0].clip_enabled) << "the outline is stroked unclipped";
    }
    // At tag_min no liquid at all; the outline is still drawn.
    TankWidget empty;
    RecordingPaintDevice dev;
    dev.render(empty);
    for (const PaintOp& op : dev.of(Kind::Rect)) EXPECT_NE(op.brush.style(), Qt::LinearGradientPattern) << "no liquid";
    EXPECT_EQ(dev.of(Kind::Path).size(), 1u);
    // Rotated: everything turns about the centre, the selection frame does not.
    empty.rotation = 90.0;
    dev.render(empty);
    EXPECT_EQ(dev.of(Kind::Path)[0].transform, turned(120, 160, 90, 120, 160));
}

}  // namespace
}  // namespace velquor::test
