// The conveyor: its record, the state-tag rule, the chevron timer and the belt's geometry.
#include <QTest>
#include <gtest/gtest.h>

#include "core/json_codec.h"
#include "equipment_test_support.h"
#include "hmi/widgets/conveyor_widget.h"
#include "recording_paint_device.h"
#include "static_graphics_test_support.h"

namespace velquor::test {
namespace {

using Kind = PaintOp::Kind;

// The first x (horizontal) or y (vertical) inner tip of each chevron drawn.
std::vector<double> chevron_tips(const RecordingPaintDevice& dev, bool vertical) {
    // Point 4 of each recorded polygon is its inner tip: the chevron checked below lists (0, 30)
    // there. The tips come out in drawing order, so comparing the vector checks both the order and
    // the number of chevrons.
    std::vector<double> tips;
    for (const PaintOp& op : dev.of(Kind::Polygon)) tips.push_back(vertical ? op.points[4].y() : op.points[4].x());
    return tips;
}

TEST(ConveyorWidget, NewConveyorAndRecordRoundTrip) {
    ConveyorWidget w;
    EXPECT_EQ(w.size(), QSize(180, 60));
    EXPECT_EQ(w.widget_label, "Conveyor");
    const Json d = w.to_dict();
    EXPECT_EQ(d["type"], "ConveyorWidget");
    EXPECT_EQ(last_keys(d, 5), (std::vector<std::string>{"direction", "belt_width", "color_idle", "color_running",
                                                          "color_chevron"}));
    // The width is set to 4 first, so the 30 expected below proves that a key absent from the
    // record brings back its default and does not leave the old value.
    ConveyorWidget m;
    m.belt_width = 4;
    m.from_dict(Json{{"type", "ConveyorWidget"}});
    EXPECT_EQ(json_dumps(Json{m.direction, m.belt_width, m.color_idle, m.color_running, m.color_chevron}),
              "[\"Horizontal\", 30, \"#94a3b8\", \"#3a4a63\", \"#fbbf24\"]");

    // Values of the wrong kind or meaning, such as a number for the direction, must come back from
    // to_dict as they were read.
    const Json foreign{{"direction", 1}, {"belt_width", 4}, {"color_chevron", "blue"}};
    ConveyorWidget f;
    f.from_dict(foreign);
    for (auto it = foreign.begin(); it != foreign.end(); ++it)
        EXPECT_EQ(json_dumps(f.to_dict()[it.key()]), json_dumps(it.value())) << it.key();
    EXPECT_EQ(f._belt_thickness(), 10.0) << "drawn at least 10 thick, saved as given";
}

TEST(ConveyorWidget, RunsByTheStateTagRule) {
    for (const auto& [value, on] : state_tag_truth_cases()) {
        // A new widget for each case, so that no state carries over from the case before.
        ConveyorWidget w;
        w.set_value(value);
        EXPECT_EQ(w._running, on) << value.dump();
    }
}

TEST(ConveyorWidget, ChevronsSlideOnlyWhileRunningInRunMode) {
    ConveyorWidget w;
    // The timer needs both a running state and Run mode. A new widget is in Edit mode, so the
    // state alone does not start it.
    w.set_value(true);
    EXPECT_FALSE(w._timer->isActive());
    w.set_edit_mode(false);
    EXPECT_TRUE(w._timer->isActive());
    // Each tick moves the chevrons by 2, so eleven ticks give 22. The twelfth would reach 24, the
    // chevron spacing, and wraps to 0, where the picture is the same.
    for (int i = 0; i < 11; ++i) w._on_tick();
    EXPECT_EQ(w._chevron_offset, 22.0);
    w._on_tick();
    EXPECT_EQ(w._chevron_offset, 0.0) << "twelve ticks a cycle";
    // One more tick leaves the offset at 2, so the check after the switch to Edit mode can tell a
    // kept offset from a reset one.
    w._on_tick();
    w.set_edit_mode(true);
    EXPECT_FALSE(w._timer->isActive());
    EXPECT_EQ(w._chevron_offset, 2.0);
    EXPECT_TRUE(w._running) << "leaving Run mode keeps the state";
    w.set_edit_mode(false);
    w.set_value(false);
    EXPECT_FALSE(w._timer->isActive());
    w.set_value(1);
    EXPECT_EQ(w._timer->interval(), 60);
    // Here the real timer must move the offset. The limit of 3000 ms leaves room for some fifty
    // intervals of 60 ms.
    ASSERT_TRUE(QTest::qWaitFor([&] { return w._chevron_offset != 2.0; }, 3000));
}

TEST(ConveyorWidget, BeltRollersAndChevrons) {
    ConveyorWidget w;
    RecordingPaintDevice dev;
    dev.render(w);
    EXPECT_TRUE(dev.of(Kind::Polygon).empty()) << "idle: no chevrons";
    auto rollers = dev.of(Kind::Ellipse);
    ASSERT_EQ(rollers.size(), 2u);
    // The belt is 30 thick and centred at y 30. Each roller has radius 10.5 and its centre 12.5
    // from the belt's end, at 12.5 and 180 - 12.5 = 167.5.
    EXPECT_TRUE(near(rollers[0].rect, QRectF(12.5 - 10.5, 30 - 10.5, 21, 21)));
    EXPECT_TRUE(near(rollers[1].rect, QRectF(167.5 - 10.5, 30 - 10.5, 21, 21)));
    EXPECT_EQ(rollers[0].brush.color(), QColor("#94a3b8").lighter(120));

    w.set_value(true);
    dev.render(w);
    std::vector<double> expected;
    // The row starts one spacing before the belt and ends past its 180 px, so a chevron can slide
    // in and out with no gap at the ends.
    for (double x = -24; x <= 192; x += 24) expected.push_back(x);
    EXPECT_EQ(chevron_tips(dev, false), expected) << "ten chevrons at phase 0";
    // Index 0 has its tip at -24, outside the belt, so index 1 is the one with its tip at 0.
    const auto first = dev.of(Kind::Polygon)[1];
    // Belt 30: arms 8.4, thickness 2.94; the tip at (0, 30).
    EXPECT_TRUE(near(first.points, {QPointF(-8.4 + 2.94, 21.6), QPointF(2.94, 30), QPointF(-8.4 + 2.94, 38.4),
                                    QPointF(-8.4, 38.4), QPointF(0, 30), QPointF(-8.4, 21.6)}, 1e-9))
        << describe(first.points).toStdString();
    EXPECT_TRUE(first.clip_enabled);
    // The clip is the belt itself, from y (60 - 30) / 2 = 15 to 45. It cuts off the chevrons that
    // reach past the ends.
    EXPECT_TRUE(near(first.clip_bounds, QRectF(0, 15, 180, 30)));
    EXPECT_EQ(first.brush.color(), QColor("#fbbf24"));
    w._chevron_offset = 22;
    dev.render(w);
    expected.clear();
    // At offset 22 the first tip is -24 + 22 = -2 and the last 190: nine chevrons, as the next
    // would be at 214.
    for (double x = -2; x <= 190; x += 24) expected.push_back(x);
    EXPECT_EQ(chevron_tips(dev, false), expected);

    // Vertical in the same frame: 30 wide, 60 long, centred across; rollers at y 12.5 and 47.5.
    w.direction = "Vertical";
    // Back to phase 0, so the tips start at -24 again, now along y.
    w._chevron_offset = 0;
    dev.render(w);
    rollers = dev.of(Kind::Ellipse);
    ASSERT_EQ(rollers.size(), 2u);
    EXPECT_TRUE(near(rollers[0].rect.center(), QPointF(90, 12.5)));
    EXPECT_TRUE(near(rollers[1].rect.center(), QPointF(90, 47.5)));
    EXPECT_EQ(chevron_tips(dev, true), (std::vector<double>{-24, 0, 24, 48, 72}));
    const auto paths = dev.of(Kind::Path);
    ASSERT_FALSE(paths.empty());
    // The belt is the first path drawn. Across the 180 px width it starts at (180 - 30) / 2 = 75,
    // in the running colour because the value is still true.
    EXPECT_TRUE(near(paths[0].path.boundingRect(), QRectF(75, 0, 30, 60)));
    EXPECT_EQ(paths[0].brush.color(), QColor("#3a4a63"));
}

}  // namespace
}  // namespace velquor::test
