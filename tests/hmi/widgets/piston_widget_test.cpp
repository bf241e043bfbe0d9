// The piston: its record, the three command tags, the stroke's tick count, the speed held to a
// settling range, quarter turns of its frame and the cylinder's geometry.
#include <QTest>
#include <gtest/gtest.h>

#include "core/json_codec.h"
#include "equipment_test_support.h"
#include "hmi/widgets/piston_widget.h"
#include "recording_paint_device.h"
#include "static_graphics_test_support.h"
#include "widget_test_support.h"

namespace velquor::test {
namespace {

using Kind = PaintOp::Kind;

// The piston has no parent, so the caller owns it; the tests below put it in a unique_ptr. Run
// mode is set because in Edit mode a command jumps to its end without a stroke.
PistonWidget* run_piston() {
    auto* p = new PistonWidget;
    p->set_edit_mode(false);
    return p;
}

TEST(PistonWidget, NewPistonAndRecordRoundTrip) {
    PistonWidget w;
    EXPECT_EQ(w.size(), QSize(160, 60));
    EXPECT_EQ(w.widget_label, "Piston");
    EXPECT_EQ(w._extension, 0.0);
    const Json d = w.to_dict();
    EXPECT_EQ(d["type"], "PistonWidget");
    EXPECT_EQ(last_keys(d, 7), (std::vector<std::string>{"direction", "move_speed", "color_barrel", "color_rod",
                                                          "color_running", "tag_forward", "tag_reverse"}));
    // A record without the piston's keys resets them, so the tag and the speed set here must not
    // outlive the load.
    PistonWidget m;
    m.tag_forward = "F";
    m.move_speed = 0.5;
    m.from_dict(Json{{"type", "PistonWidget"}});
    EXPECT_EQ(json_dumps(Json{m.direction, m.move_speed, m.color_barrel, m.color_rod, m.color_running,
                              m.tag_forward, m.tag_reverse}),
              "[\"Horizontal\", 0.15, \"#5c6b7a\", \"#c9ced6\", \"#e0a72e\", \"\", \"\"]");

    // Foreign values are saved back as they came, but they are not used: the number 5 is no tag
    // name, and "fast" moves at 0.15.
    const Json foreign{{"move_speed", "fast"}, {"tag_forward", 5}, {"direction", "vertical"}};
    PistonWidget f;
    f.from_dict(foreign);
    for (auto it = foreign.begin(); it != foreign.end(); ++it)
        EXPECT_EQ(json_dumps(f.to_dict()[it.key()]), json_dumps(it.value())) << it.key();
    EXPECT_EQ(f.all_tags(), std::set<std::string>{}) << "a tag of the wrong kind subscribes nothing";
    EXPECT_EQ(f._speed(), 0.15);
}

TEST(PistonWidget, CommandsFromTheThreeTags) {
    // The general tag: a true value extends, anything else retracts.
    for (const auto& [value, on] : state_tag_truth_cases()) {
        PistonWidget w;
        // Without this the retracting cases would pass even if the tag did nothing, since a new
        // piston is already at 0.
        w._command(on ? 0.0 : 1.0);  // start at the other end
        w.receive_tag("", value);  // the general tag is empty: it matches an empty name
        EXPECT_EQ(w._target, on ? 1.0 : 0.0) << value.dump();
        EXPECT_EQ(w._extension, w._target) << "Edit mode: at the end at once";
    }
    struct Step {
        const char* tag;
        Json value;
        // The end the piston must be heading for after this step: 1 is extended, 0 retracted.
        double target;
    };
    struct Case {
        const char* name;
        const char* general;
        const char* forward;
        const char* reverse;
        std::vector<Step> steps;
    };
    // Steps of a case run in order on one piston, so a target carries over. With separate bits,
    // FWD false and REV "0" leave it at 1 and REV "ON" then brings it to 0: a forward or reverse
    // tag acts on a true value alone. When one tag is both, reverse wins. A tag that is general
    // and forward still retracts on false, through the general rule. Names are case-sensitive, so
    // "g" is not "G", and the text "1.0" does not count as true.
    const std::vector<Case> cases = {
        {"separate bits", "", "FWD", "REV",
         {{"FWD", true, 1}, {"FWD", false, 1}, {"REV", "0", 1}, {"REV", "ON", 0}, {"REV", false, 0}}},
        {"same tag forward and reverse", "", "X", "X", {{"X", true, 0}, {"X", 1, 0}, {"X", false, 0}}},
        {"general and forward", "G", "G", "", {{"G", true, 1}, {"G", false, 0}}},
        {"other tags ignored", "G", "F", "R", {{"Z", true, 0}, {"g", true, 0}}},
        {"general", "G", "", "", {{"G", 1, 1}, {"G", "1.0", 0}, {"G", "ON", 1}, {"G", Json(), 0}, {"G", 2, 1}}},
    };
    for (const Case& c : cases) {
        PistonWidget w;
        w.tag_name = c.general;
        w.tag_forward = c.forward;
        w.tag_reverse = c.reverse;
        for (const Step& s : c.steps) {
            w.receive_tag(s.tag, s.value);
            EXPECT_EQ(w._target, s.target) << c.name << ": " << s.tag << "=" << s.value.dump();
        }
    }
    PistonWidget w;
    EXPECT_TRUE(w.all_tags().empty());
    // G is named twice but subscribed once, and the empty names of the untouched piston above gave
    // no entry.
    w.tag_name = "G";
    w.tag_forward = "F";
    w.tag_reverse = "G";
    EXPECT_EQ(w.all_tags(), (std::set<std::string>{"F", "G"}));
}

// The stroke follows one piston through a full extension, a reversal half-way, a switch to Edit
// mode and a run on the real timer. The order matters, as each part starts where the one before
// left the rod.
TEST(PistonWidget, StrokeGlidesAndStops) {
    std::unique_ptr<PistonWidget> w(run_piston());
    EXPECT_FALSE(w->_timer->isActive()) << "Run mode alone moves nothing";
    w->set_value(true);
    EXPECT_TRUE(w->_moving);
    EXPECT_TRUE(w->_timer->isActive());
    EXPECT_EQ(w->_extension, 0.0) << "the first tick moves the rod";
    RecordingPaintDevice dev;
    dev.render(*w);
    // The second rectangle recorded is the rod; it takes the running colour while _moving is set
    // and its own colour at rest.
    EXPECT_EQ(dev.of(Kind::Rect)[1].brush.color(), QColor("#e0a72e")) << "the moving rod";
    // Each tick covers 15 % of what is left, so 0.85 of the gap remains: about 0.0106 after 28
    // ticks and 0.0090 after 29. The 30th sets the rod exactly on its end and stops the timer,
    // which is why the next check can ask for 1.0 without a tolerance.
    EXPECT_EQ(ticks_until_stopped(*w->_timer, [&] { w->_on_tick(); }), 30);
    EXPECT_EQ(w->_extension, 1.0);
    EXPECT_FALSE(w->_moving);
    dev.render(*w);
    EXPECT_EQ(dev.of(Kind::Rect)[1].brush.color(), QColor("#c9ced6")) << "at rest";

    // A second true does nothing; a reverse half-way turns the rod from where it is.
    w->set_value(true);
    EXPECT_FALSE(w->_timer->isActive());
    w->set_value(false);
    // Five ticks from 1 towards 0 leave 0.85 to the fifth power, about 0.44, inside the bounds
    // checked below.
    for (int i = 0; i < 5; ++i) w->_on_tick();
    const double mid = w->_extension;
    EXPECT_GT(mid, 0.3);
    EXPECT_LT(mid, 0.6);
    w->set_value(true);
    EXPECT_TRUE(w->_timer->isActive());
    EXPECT_EQ(w->_extension, mid) << "no jump";
    w->_on_tick();
    // The new stroke covers 15 % of the distance still to go, not of the full stroke: from about
    // 0.444 the rod goes to about 0.527.
    EXPECT_DOUBLE_EQ(w->_extension, mid + (1.0 - mid) * 0.15);
    // Edit mode mid-stroke: at the commanded end at once, at rest.
    w->set_value(false);
    w->_on_tick();
    w->set_edit_mode(true);
    EXPECT_FALSE(w->_timer->isActive());
    EXPECT_FALSE(w->_moving);
    EXPECT_EQ(w->_extension, 0.0);
    // The piston is already at its commanded end, so going back to Run mode starts no stroke.
    w->set_edit_mode(false);
    EXPECT_FALSE(w->_timer->isActive());
    w->set_value(true);
    EXPECT_EQ(w->_timer->interval(), 30);
    // Now the event loop drives the timer: 30 ticks of 30 ms take about 0.9 s, well inside the
    // limit of 3 s.
    ASSERT_TRUE(QTest::qWaitFor([&] { return !w->_timer->isActive(); }, 3000));
    EXPECT_EQ(w->_extension, 1.0);
}

// The tick count shows which speed was really used, since the stored value is never changed to the
// one in force.
TEST(PistonWidget, MoveSpeedIsHeldToARangeThatSettles) {
    struct Case {
        Json speed;
        int ticks;
    };
    // 0 and below would never arrive, 2 and above would swing wider every tick; a non-number
    // moves at the default.
    const std::vector<Case> cases = {{0.15, 30}, {"fast", 30},   {Json(), 30}, {"nan", 30}, {1, 2},
                                     {2, 2},     {50, 2},        {0.5, 8},     {0, 460},   {-3, 460}};
    for (const Case& c : cases) {
        std::unique_ptr<PistonWidget> w(run_piston());
        w->move_speed = c.speed;
        w->set_value(1);
        EXPECT_EQ(ticks_until_stopped(*w->_timer, [&] { w->_on_tick(); }), c.ticks) << c.speed.dump();
        EXPECT_EQ(w->_extension, 1.0) << c.speed.dump();
        // Holding the speed to its range must not alter the user's record, so 50 or "fast" is
        // saved as it was entered.
        EXPECT_EQ(json_dumps(w->to_dict()["move_speed"]), json_dumps(c.speed)) << "saved as stored";
    }
}

TEST(PistonWidget, QuarterTurnsSwapTheFrame) {
    TestCanvas canvas;
    auto* w = canvas.add(new PistonWidget);
    // The odd width puts the centre at x 180.5, y 130. Turned about it, the 60 by 161 frame would
    // start at x 180.5 - 30 = 150.5 and y 130 - 80.5 = 49.5, so both edges need rounding.
    w->setGeometry(100, 100, 161, 60);
    const int font = w->font_size();
    w->set_rotation(90);
    EXPECT_EQ(w->geometry(), QRect(150, 50, 60, 161)) << "150.5 and 49.5 go to the even neighbours";
    EXPECT_EQ(w->font_size(), font);
    // The design size stays 161 by 60 although the frame is now 60 by 161; drawing works from this
    // one.
    EXPECT_EQ(w->_effective_dims(), std::make_pair(161.0, 60.0));

    w->setGeometry(100, 100, 160, 60);
    // The field is written directly: set_rotation(0) would exchange the frame that was just set.
    w->rotation = 0.0;
    struct Step {
        double angle;
        QRect frame;
    };
    // The angles are applied in turn to one piston, so errors would add up. From 90 to 270 the
    // frame stays, because both are quarter turns. -90 and 450 count as quarter turns too, and
    // 89.6 is near enough to 90 to be one; 45 is not, and brings back the upright frame.
    for (const Step& s : std::vector<Step>{{90, QRect(150, 50, 60, 160)},
                                           {270, QRect(150, 50, 60, 160)},
                                           {0, QRect(100, 100, 160, 60)},
                                           {-90, QRect(150, 50, 60, 160)},
                                           {180, QRect(100, 100, 160, 60)},
                                           {450, QRect(150, 50, 60, 160)},
                                           {89.6, QRect(150, 50, 60, 160)},
                                           {45, QRect(100, 100, 160, 60)}}) {
        w->set_rotation(s.angle);
        EXPECT_EQ(w->geometry(), s.frame) << s.angle;
        EXPECT_EQ(w->font_size(), font) << s.angle;
    }
    // The panel reaches it through the meta system.
    EXPECT_TRUE(QMetaObject::invokeMethod(w, "set_rotation", Qt::DirectConnection, Q_ARG(double, 90.0)));
    // The last step left the frame at 160 by 60, so the exchanged frame shows that the call by
    // name took effect.
    EXPECT_EQ(w->geometry(), QRect(150, 50, 60, 160));
    // Loading a record takes the saved, already swapped size as it is.
    PistonWidget loaded;
    loaded.from_dict(w->to_dict());
    EXPECT_EQ(loaded.size(), QSize(60, 160));
    // The record's angle tells the loaded piston that its 60 by 160 frame is a turned one, so the
    // design size comes out as 160 by 60.
    EXPECT_EQ(loaded._effective_dims(), std::make_pair(160.0, 60.0));
}

TEST(PistonWidget, CylinderGeometry) {
    PistonWidget w;
    RecordingPaintDevice dev;
    dev.render(w);
    // Horizontal 160 x 60, retracted: barrel 67.2 long and 33 thick, rod 15 % of the free 92.8.
    const auto barrel = dev.of(Kind::Path);
    ASSERT_EQ(barrel.size(), 1u);
    // The barrel takes 42 % of the length, 0.42 * 160 = 67.2, and 55 % of the thickness, 0.55 * 60
    // = 33, centred at (60 - 33) / 2 = 13.5.
    EXPECT_TRUE(near(barrel[0].path.boundingRect(), QRectF(0, 13.5, 67.2, 33), 1e-9));
    EXPECT_EQ(barrel[0].brush.color(), QColor("#5c6b7a"));
    std::vector<QRectF> rects;
    // The colour picks out the rod and the plate at its tip from any other rectangles drawn; this
    // works because the rod is at rest and has its own colour.
    for (const PaintOp& op : dev.of(Kind::Rect))
        if (op.brush.color() == QColor("#c9ced6")) rects.push_back(op.rect);
    ASSERT_EQ(rects.size(), 2u);
    const double rod_thick = 0.32 * 33;
    EXPECT_TRUE(near(rects[0], QRectF(67.2, (60 - rod_thick) / 2, 92.8 * 0.15, rod_thick), 1e-9));
    // The plate ends flush with the rod's tip at 67.2 + 13.92 = 81.12, so it starts 0.9 rod
    // thicknesses before it.
    EXPECT_TRUE(near(rects[1], QRectF(67.2 + 92.8 * 0.15 - 0.9 * rod_thick, (60 - 1.8 * rod_thick) / 2,
                                      0.9 * rod_thick, 1.8 * rod_thick), 1e-9));
    // Extended the rod reaches the far edge.
    w._command(1.0);
    dev.render(w);
    rects.clear();
    for (const PaintOp& op : dev.of(Kind::Rect))
        if (op.brush.color() == QColor("#c9ced6")) rects.push_back(op.rect);
    ASSERT_EQ(rects.size(), 2u);
    EXPECT_DOUBLE_EQ(rects[0].right(), 160.0);
    // "Vertical" in the default frame: a short, wide cylinder, barrel 88 wide and 25.2 long.
    w.direction = "Vertical";
    dev.render(w);
    // The same shares with the axes exchanged: 0.55 * 160 = 88 wide, 0.42 * 60 = 25.2 long, and
    // (160 - 88) / 2 = 36 from the left.
    EXPECT_TRUE(near(dev.of(Kind::Path)[0].path.boundingRect(), QRectF(36, 0, 88, 25.2), 1e-9));
    // At a quarter turn the design size is the frame's exchanged, turned about the frame's centre.
    w.direction = "Horizontal";
    w.set_rotation(90);
    dev.render(w);
    EXPECT_EQ(w.size(), QSize(60, 160));
    // The path is the same as in the unturned frame; the turn is in the painter's transform alone.
    EXPECT_TRUE(near(dev.of(Kind::Path)[0].path.boundingRect(), QRectF(0, 13.5, 67.2, 33), 1e-9));
    EXPECT_EQ(dev.of(Kind::Path)[0].transform, turned(60, 160, 90, 160, 60));
}

}  // namespace
}  // namespace velquor::test
