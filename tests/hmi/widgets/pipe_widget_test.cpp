// The pipe: its record, the state-tag rule, the dash timer and the line it draws.
#include <QTest>
#include <gtest/gtest.h>

#include "core/json_codec.h"
#include "equipment_test_support.h"
#include "hmi/widgets/pipe_widget.h"
#include "recording_paint_device.h"
#include "static_graphics_test_support.h"

namespace velquor::test {
namespace {

using Kind = PaintOp::Kind;

// A new pipe's frame, label and key order come first, then a load from a nearly empty record, then
// a load of values of the wrong kind.
TEST(PipeWidget, NewPipeAndRecordRoundTrip) {
    PipeWidget w;
    EXPECT_EQ(w.size(), QSize(160, 40));
    EXPECT_EQ(w.widget_label, "Pipe");
    EXPECT_TRUE(w.testAttribute(Qt::WA_TranslucentBackground));
    const Json d = w.to_dict();
    EXPECT_EQ(d["type"], "PipeWidget");
    EXPECT_EQ(last_keys(d, 4), (std::vector<std::string>{"direction", "pipe_width", "color_idle", "color_flowing"}));

    // The record names just the type, so the load puts the absent keys back to their defaults:
    // pipe_width goes from 3 to 10.
    PipeWidget m;
    m.set_value(true);
    m.pipe_width = 3;
    m.from_dict(Json{{"type", "PipeWidget"}});
    EXPECT_EQ(json_dumps(Json{m.direction, m.pipe_width, m.color_idle, m.color_flowing}),
              "[\"Horizontal\", 10, \"#94a3b8\", \"#2ea8e8\"]");
    EXPECT_TRUE(m._flowing) << "the flow state is live, never loaded";
    EXPECT_FALSE(m.to_dict().contains("_flowing"));

    // Values of the wrong kind go back out of to_dict unchanged, while drawing falls back: "wide"
    // gives a body of 10 and the object colour gives #94a3b8.
    const Json foreign{{"direction", "vertical"}, {"pipe_width", "wide"}, {"color_idle", Json::object()}};
    PipeWidget f;
    f.from_dict(foreign);
    for (auto it = foreign.begin(); it != foreign.end(); ++it)
        EXPECT_EQ(json_dumps(f.to_dict()[it.key()]), json_dumps(it.value())) << it.key();
    EXPECT_EQ(f._body_width(), 10.0);
    RecordingPaintDevice dev;
    dev.render(f);
    const auto lines = dev.of(Kind::Lines);
    ASSERT_EQ(lines.size(), 1u);
    // The record holds no size, and the load does not keep the constructor's 160 by 40 frame: the
    // line ends at x 120.
    EXPECT_TRUE(near(lines[0].points, {QPointF(0, 40), QPointF(120, 40)})) << "lower case draws horizontally";
    EXPECT_EQ(lines[0].pen.color(), QColor("#94a3b8"));
}

TEST(PipeWidget, FlowsByTheStateTagRule) {
    for (const auto& [value, on] : state_tag_truth_cases()) {
        PipeWidget w;
        w.set_value(value);
        EXPECT_EQ(w._flowing, on) << value.dump();
    }
}

// The timer needs both a flowing value and Run mode. Ticks are called by hand first, so the phases
// do not depend on the clock.
TEST(PipeWidget, DashesMoveOnlyWhileFlowingInRunMode) {
    PipeWidget w;
    w.set_value(true);
    EXPECT_FALSE(w._timer->isActive()) << "Edit mode";
    w.set_edit_mode(false);
    EXPECT_TRUE(w._timer->isActive());
    std::vector<double> phases;
    for (int i = 0; i < 9; ++i) {
        w._on_tick();
        phases.push_back(w._dash_offset);
    }
    // Each tick adds 2 and the phase wraps at 16: after 14 comes 0, so the ninth tick is back at
    // 2.
    EXPECT_EQ(phases, (std::vector<double>{2, 4, 6, 8, 10, 12, 14, 0, 2}));
    w.set_value(1);
    EXPECT_TRUE(w._timer->isActive());
    w.set_edit_mode(true);
    EXPECT_FALSE(w._timer->isActive());
    EXPECT_EQ(w._dash_offset, 2.0) << "the dashes rest where they were";
    w.set_edit_mode(false);
    w.set_value("0");
    EXPECT_FALSE(w._timer->isActive());
    w.set_value("on");
    EXPECT_EQ(w._timer->interval(), 60);
    // qWaitFor runs the event loop, so here the real timer has to move the phase off 2.
    ASSERT_TRUE(QTest::qWaitFor([&] { return w._dash_offset != 2.0; }, 3000));
}

TEST(PipeWidget, LineAndDashes) {
    PipeWidget w;
    // The height is odd on purpose: the midline is expected at 20, the half of 41 rounded down.
    w.resize(160, 41);
    w.pipe_width = 1;
    RecordingPaintDevice dev;
    dev.render(w);
    auto lines = dev.of(Kind::Lines);
    ASSERT_EQ(lines.size(), 1u) << "idle: no dashes";
    EXPECT_TRUE(near(lines[0].points, {QPointF(0, 20), QPointF(160, 20)}));
    EXPECT_EQ(lines[0].pen.widthF(), 2.0) << "at least 2 wide";
    EXPECT_EQ(lines[0].pen.capStyle(), Qt::FlatCap);
    EXPECT_FALSE(lines[0].antialiased);
    // The raised width is for drawing alone; the record keeps the stored 1.
    EXPECT_EQ(w.to_dict()["pipe_width"], 1);

    w.pipe_width = 10;
    w.direction = "Vertical";
    w.resize(41, 160);
    w.set_value(true);
    w._dash_offset = 6;
    dev.render(w);
    lines = dev.of(Kind::Lines);
    // Each render starts a new recording: these two are the body and, over it, the dashes.
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_TRUE(near(lines[0].points, {QPointF(20, 0), QPointF(20, 160)}));
    EXPECT_EQ(lines[0].pen.color(), QColor("#2ea8e8"));
    EXPECT_EQ(lines[1].pen.color(), QColor("#ffffff"));
    EXPECT_DOUBLE_EQ(lines[1].pen.widthF(), 3.5);
    // Qt counts dash lengths in pen widths: at 3.5 wide, 4 and 6 are 14 pixels drawn and 21 left
    // open, and an offset of 6 is 21 pixels.
    EXPECT_EQ(lines[1].pen.dashPattern(), (QList<qreal>{4, 6}));
    EXPECT_EQ(lines[1].pen.dashOffset(), 6.0);

    w.rotation = 45.0;
    dev.render(w);
    EXPECT_TRUE(dev.of(Kind::Lines)[0].antialiased) << "a turned pipe is antialiased";
}

}  // namespace
}  // namespace velquor::test
