// The valve: its record and legacy key, the feedback and command value rules, the pulse, and the
// writes of its clicks through a host that echoes them back as the main window does, and once
// through the real tag routing to the simulator.
#include <cmath>
#include <numbers>

#include <QTest>
#include <gtest/gtest.h>

#include "../main_window/main_window_test_support.h"
#include "core/json_codec.h"
#include "equipment_test_support.h"
#include "comms/drivers/simulator.h"
#include "hmi/widgets/valve_widget.h"
#include "recording_paint_device.h"
#include "static_graphics_test_support.h"
#include "widget_test_support.h"

namespace velquor::test {
namespace {

using Kind = PaintOp::Kind;
using Writes = std::vector<std::pair<std::string, Json>>;

// The widget-write path as the main window wires it: every write is recorded and, when `echo` is
// on, handed straight back to the widget as the tag's new value.
struct WriteHost {
    explicit WriteHost(ValveWidget& v) : valve(v) {
        QObject::connect(&v, &ValveWidget::write_tag, [this](const QString& tag, const Json& value) {
            writes.emplace_back(tag.toStdString(), value);
            if (echo) valve.receive_tag(tag.toStdString(), value);
        });
    }
    ValveWidget& valve;
    bool echo = true;
    Writes writes;
};

void click_valve(ValveWidget& v, Qt::MouseButton b = Qt::LeftButton) {
    send_mouse(v, QEvent::MouseButtonPress, b);
    send_mouse(v, QEvent::MouseButtonRelease, b);
}

ValveWidget* run_valve(const char* mode, const char* tag = "FB", const char* cmd = "") {
    auto* v = new ValveWidget;
    v->tag_name = tag;
    v->write_mode = mode;
    v->write_tag_name = cmd;
    v->set_edit_mode(false);
    return v;
}

TEST(ValveWidget, NewValveAndRecordRoundTrip) {
    ValveWidget w;
    EXPECT_EQ(w.size(), QSize(110, 100));
    EXPECT_EQ(w.widget_label, "Valve");
    EXPECT_EQ(w._value, 0.0);
    const Json d = w.to_dict();
    EXPECT_EQ(d["type"], "ValveWidget");
    EXPECT_EQ(last_keys(d, 6), (std::vector<std::string>{"valve_shape", "color_open", "color_closed",
                                                          "color_moving", "write_mode", "write_tag_name"}));
    EXPECT_FALSE(d.contains("click_to_toggle"));

    // The click mode of records without "write_mode" comes from the older flag.
    struct Case {
        Json record;
        Json mode;
    };
    const std::vector<Case> cases = {
        {Json::object(), "none"},
        {Json{{"click_to_toggle", true}}, "toggle"},
        {Json{{"click_to_toggle", false}}, "none"},
        {Json{{"click_to_toggle", "yes"}}, "toggle"},
        {Json{{"click_to_toggle", 0}}, "none"},
        {Json{{"write_mode", "momentary"}, {"click_to_toggle", true}}, "momentary"},
        {Json{{"write_mode", "pulse"}}, "pulse"},
        {Json{{"write_mode", 3}}, 3},
    };
    for (const Case& c : cases) {
        ValveWidget v;
        v.write_mode = "momentary";
        v.from_dict(c.record);
        EXPECT_EQ(json_dumps(v.write_mode), json_dumps(c.mode)) << c.record.dump();
        const Json back = v.to_dict();
        EXPECT_FALSE(back.contains("click_to_toggle")) << c.record.dump();
        EXPECT_EQ(json_dumps(back["write_mode"]), json_dumps(c.mode));
        EXPECT_EQ(json_dumps(Json{v.valve_shape, v.color_open, v.color_closed, v.color_moving, v.write_tag_name}),
                  "[\"Bowtie\", \"#22a855\", \"#c53030\", \"#f59e0b\", \"\"]");
    }
    // Values of the wrong kind are kept and written back; an unknown shape draws the bowtie.
    const Json foreign{{"valve_shape", "Gate"}, {"color_open", 7}, {"write_tag_name", Json::array()}};
    ValveWidget f;
    f.from_dict(foreign);
    for (auto it = foreign.begin(); it != foreign.end(); ++it)
        EXPECT_EQ(json_dumps(f.to_dict()[it.key()]), json_dumps(it.value())) << it.key();
    f.set_value(1);
    EXPECT_EQ(f._state_color(), QColor("#22a855"));
    RecordingPaintDevice dev;
    dev.render(f);
    EXPECT_EQ(dev.of(Kind::Polygon).size(), 2u) << "bowtie triangles";
}

TEST(ValveWidget, FeedbackStates) {
    enum State { Closed, Open, Moving };
    struct Case {
        Json value;
        State state;
    };
    const std::vector<Case> cases = {
        {1, Open},         {1.0, Open},         {"1", Open},       {" 1 ", Open},    {true, Open},
        {"word", Open},    {Json::array({0}), Open},
        {0, Closed},       {0.0, Closed},       {false, Closed},   {"", Closed},     {Json(), Closed},
        {"0", Closed},     {Json::array(), Closed},
        {0.5, Moving},     {2, Moving},         {-1, Moving},      {"nan", Moving},  {"inf", Moving},
        {kNaN, Moving},
    };
    for (const Case& c : cases) {
        ValveWidget v;
        v.set_value(c.value);
        const State s = v._value == 1.0 ? Open : v._value == 0.0 ? Closed : Moving;
        EXPECT_EQ(s, c.state) << c.value.dump();
        EXPECT_EQ(v._is_moving(), c.state == Moving) << c.value.dump();
        const QColor expected = c.state == Open ? QColor("#22a855") : c.state == Closed ? QColor("#c53030")
                                                                                         : QColor("#f59e0b");
        EXPECT_EQ(v._state_color(), expected) << "Edit mode shows the plain colour: " << c.value.dump();
    }
}

TEST(ValveWidget, PulseWhileMovingInRunMode) {
    ValveWidget v;
    v.set_value(0.5);
    EXPECT_FALSE(v._timer->isActive()) << "Edit mode";
    v.set_edit_mode(false);
    EXPECT_TRUE(v._timer->isActive());
    EXPECT_EQ(v._state_color().name(), "#f59e0b") << "phase 0: factor 100";
    int lo = 1000, hi = 0;
    for (int i = 0; i < 42; ++i) {
        v._on_tick();
        EXPECT_GE(v._pulse_phase, 0.0);
        EXPECT_LT(v._pulse_phase, 2 * std::numbers::pi);
        const int factor = static_cast<int>(std::lround(100 + 30 * std::sin(v._pulse_phase)));
        EXPECT_EQ(v._state_color(), QColor("#f59e0b").lighter(factor));
        lo = std::min(lo, factor);
        hi = std::max(hi, factor);
    }
    EXPECT_EQ(lo, 70);
    EXPECT_EQ(hi, 130);
    EXPECT_NEAR(v._pulse_phase, 42 * 0.15 - 2 * std::numbers::pi, 1e-9) << "wrapped once";
    const double phase = v._pulse_phase;
    v.set_value(1);
    EXPECT_FALSE(v._timer->isActive());
    v.set_value(0.25);
    EXPECT_TRUE(v._timer->isActive());
    EXPECT_EQ(v._pulse_phase, phase) << "a restarted pulse goes on from where it stopped";
    v.set_edit_mode(true);
    EXPECT_FALSE(v._timer->isActive());
    EXPECT_EQ(v._state_color(), QColor("#f59e0b"));

    // The timer's own ticks, in real time.
    v.set_edit_mode(false);
    EXPECT_EQ(v._timer->interval(), 40);
    ASSERT_TRUE(QTest::qWaitFor([&] { return v._pulse_phase != phase; }, 3000));
}

TEST(ValveWidget, SubscribedTagsAndCommandValues) {
    struct Case {
        const char* mode;
        const char* cmd;
        std::set<std::string> tags;
    };
    for (const Case& c : std::vector<Case>{{"toggle", "CMD", {"FB", "CMD"}},
                                           {"toggle", "FB", {"FB"}},
                                           {"toggle", "", {"FB"}},
                                           {"momentary", "CMD", {"FB"}},
                                           {"none", "CMD", {"FB"}},
                                           {"Toggle", "CMD", {"FB"}}}) {
        std::unique_ptr<ValveWidget> v(run_valve(c.mode, "FB", c.cmd));
        EXPECT_EQ(v->all_tags(), c.tags) << c.mode << " " << c.cmd;
    }
    // A command value sets only the command state; with the command tag also the feedback tag, both.
    struct Cmd {
        Json value;
        int cmd;
    };
    for (const Cmd& c : std::vector<Cmd>{{1, 1}, {0, 0}, {"nan", 1}, {"0.0", 0}, {"on", 1}, {"", 0}, {true, 1}}) {
        std::unique_ptr<ValveWidget> v(run_valve("toggle", "FB", "CMD"));
        v->receive_tag("CMD", c.value);
        EXPECT_EQ(v->_cmd_value, c.cmd) << c.value.dump();
        EXPECT_EQ(v->_value, 0.0) << "the command never changes the display";
    }
    std::unique_ptr<ValveWidget> same(run_valve("toggle", "FB", "FB"));
    same->receive_tag("FB", 1);
    EXPECT_EQ(same->_cmd_value, 1);
    EXPECT_EQ(same->_value, 1.0);
}

TEST(ValveWidget, ToggleWrites) {
    // Without a command tag the feedback decides: Open writes 0, Closed or Moving writes 1.
    for (const auto& [feedback, written] : std::vector<std::pair<Json, int>>{{1, 0}, {0, 1}, {0.5, 1}}) {
        std::unique_ptr<ValveWidget> v(run_valve("toggle"));
        WriteHost host(*v);
        host.echo = false;
        v->set_value(feedback);
        click_valve(*v);
        EXPECT_EQ(host.writes, (Writes{{"FB", written}})) << feedback.dump();
    }
    // With a command tag the command state decides. A quick next click goes from what the last one
    // asked, though the tag's value has not come back yet: it would else write the same again.
    std::unique_ptr<ValveWidget> v(run_valve("toggle", "FB", "CMD"));
    WriteHost host(*v);
    host.echo = false;
    v->set_value(1);  // the feedback plays no part
    click_valve(*v);
    click_valve(*v);
    EXPECT_EQ(host.writes, (Writes{{"CMD", 1}, {"CMD", 0}}));
    host.echo = true;
    host.writes.clear();
    click_valve(*v);
    click_valve(*v);
    click_valve(*v);
    EXPECT_EQ(host.writes, (Writes{{"CMD", 1}, {"CMD", 0}, {"CMD", 1}}));
    EXPECT_EQ(v->_value, 1.0);
    // The press writes nothing in toggle mode; a double-click writes twice.
    host.writes.clear();
    send_mouse(*v, QEvent::MouseButtonPress, Qt::LeftButton);
    EXPECT_TRUE(host.writes.empty());
    send_mouse(*v, QEvent::MouseButtonRelease, Qt::LeftButton);
    send_mouse(*v, QEvent::MouseButtonDblClick, Qt::LeftButton);
    send_mouse(*v, QEvent::MouseButtonRelease, Qt::LeftButton);
    EXPECT_EQ(host.writes, (Writes{{"CMD", 0}, {"CMD", 1}}));
}

TEST(ValveWidget, MomentaryWrites) {
    std::unique_ptr<ValveWidget> v(run_valve("momentary", "FB", "T"));
    WriteHost host(*v);
    send_mouse(*v, QEvent::MouseButtonPress, Qt::LeftButton);
    EXPECT_EQ(host.writes, (Writes{{"T", 1}}));
    EXPECT_TRUE(v->_press_active());
    send_mouse(*v, QEvent::MouseButtonRelease, Qt::LeftButton);
    EXPECT_EQ(host.writes, (Writes{{"T", 1}, {"T", 0}}));
    EXPECT_FALSE(v->_press_active());

    // A double-click: the second press arrives as a double-click, and is a press like the first.
    host.writes.clear();
    send_mouse(*v, QEvent::MouseButtonPress, Qt::LeftButton);
    send_mouse(*v, QEvent::MouseButtonRelease, Qt::LeftButton);
    send_mouse(*v, QEvent::MouseButtonDblClick, Qt::LeftButton);
    send_mouse(*v, QEvent::MouseButtonRelease, Qt::LeftButton);
    EXPECT_EQ(host.writes, (Writes{{"T", 1}, {"T", 0}, {"T", 1}, {"T", 0}}));

    // Through the window system's own delivery (its mouse grab included) the same two writes.
    TestCanvas canvas;
    auto* shown = canvas.add(run_valve("momentary", "FB", "T"), false);
    canvas.show();
    WriteHost shown_host(*shown);
    QTest::mousePress(shown, Qt::LeftButton, Qt::NoModifier, QPoint(50, 50));
    QTest::mouseRelease(shown, Qt::LeftButton, Qt::NoModifier, QPoint(50, 50));
    EXPECT_EQ(shown_host.writes, (Writes{{"T", 1}, {"T", 0}}));

    // Without a command tag the feedback tag is written.
    std::unique_ptr<ValveWidget> own(run_valve("momentary"));
    WriteHost own_host(*own);
    click_valve(*own);
    EXPECT_EQ(own_host.writes, (Writes{{"FB", 1}, {"FB", 0}}));
}

TEST(ValveWidget, ClicksThatWriteNothing) {
    struct Case {
        const char* name;
        const char* mode;
        const char* tag;
        const char* cmd;
        Qt::MouseButton button;
        bool edit;
    };
    const std::vector<Case> cases = {
        {"right button", "momentary", "FB", "", Qt::RightButton, false},
        {"middle button", "toggle", "FB", "", Qt::MiddleButton, false},
        {"edit mode", "momentary", "FB", "", Qt::LeftButton, true},
        {"edit mode toggle", "toggle", "FB", "", Qt::LeftButton, true},
        {"no tag", "momentary", "", "CMD", Qt::LeftButton, false},
        {"no tags", "toggle", "", "", Qt::LeftButton, false},
        {"mode none", "none", "FB", "CMD", Qt::LeftButton, false},
        {"unknown mode", "Momentary", "FB", "", Qt::LeftButton, false},
    };
    for (const Case& c : cases) {
        std::unique_ptr<ValveWidget> v(run_valve(c.mode, c.tag, c.cmd));
        v->set_edit_mode(c.edit);
        WriteHost host(*v);
        click_valve(*v, c.button);
        send_mouse(*v, QEvent::MouseButtonDblClick, c.button);
        send_mouse(*v, QEvent::MouseButtonRelease, c.button);
        EXPECT_TRUE(host.writes.empty()) << c.name;
    }
    // The release that ends an Edit-mode drag writes nothing, also when Run mode began meanwhile.
    TestCanvas canvas;
    auto* v = new ValveWidget;
    v->tag_name = "FB";
    v->write_mode = "toggle";
    canvas.add(v);
    WriteHost host(*v);
    send_mouse(*v, QEvent::MouseButtonPress, Qt::LeftButton, QPoint(50, 50));
    v->set_edit_mode(false);
    send_mouse(*v, QEvent::MouseButtonRelease, Qt::LeftButton, QPoint(50, 50));
    EXPECT_TRUE(host.writes.empty());
    click_valve(*v);
    EXPECT_EQ(host.writes, (Writes{{"FB", 1}})) << "the next Run-mode click writes";
}

TEST(ValveWidget, AHeldMomentaryPressIsReleasedOnceWhenItsEndIsLost) {
    const std::vector<std::pair<const char*, std::function<void(ValveWidget&)>>> ends = {
        {"hidden", [](ValveWidget& v) { v.hide(); }},
        {"edit mode", [](ValveWidget& v) { v.set_edit_mode(true); }},
        {"disabled", [](ValveWidget& v) { v.setEnabled(false); }},
    };
    for (const auto& [name, end] : ends) {
        TestCanvas canvas;
        auto* v = run_valve("momentary", "FB", "T");
        canvas.add(v, false);
        canvas.show();
        WriteHost host(*v);
        send_mouse(*v, QEvent::MouseButtonPress, Qt::LeftButton);
        v->write_tag_name = "OTHER";  // the 0 goes to the tag the press wrote
        end(*v);
        end(*v);
        EXPECT_EQ(host.writes, (Writes{{"T", 1}, {"T", 0}})) << name;
        EXPECT_FALSE(v->_press_active()) << name;
    }
    // Destroyed mid-press: the 0 still goes out.
    Writes writes;
    {
        ValveWidget v;
        v.tag_name = "FB";
        v.write_mode = "momentary";
        v.set_edit_mode(false);
        QObject::connect(&v, &ValveWidget::write_tag,
                         [&](const QString& tag, const Json& value) { writes.emplace_back(tag.toStdString(), value); });
        send_mouse(v, QEvent::MouseButtonPress, Qt::LeftButton);
    }
    EXPECT_EQ(writes, (Writes{{"FB", 1}, {"FB", 0}}));
    // Nothing is owed without a press: hiding a valve at rest writes nothing.
    std::unique_ptr<ValveWidget> idle(run_valve("momentary"));
    WriteHost host(*idle);
    idle->show();
    idle->hide();
    idle.reset();
    EXPECT_TRUE(host.writes.empty());
}

TEST(ValveWidget, BothStylesAtTheirGeometry) {
    ValveWidget v;  // 110 x 100, font 10: label band 20
    RecordingPaintDevice dev;
    dev.render(v);
    const auto polys = dev.of(Kind::Polygon);
    ASSERT_EQ(polys.size(), 2u);
    // cy = 80 x 0.42 = 33.6; body_h = min(40, 44) = 40
    EXPECT_TRUE(near(polys[0].points, {QPointF(14, 13.6), QPointF(14, 53.6), QPointF(55, 33.6)}))
        << describe(polys[0].points).toStdString();
    EXPECT_EQ(polys[0].brush.color(), QColor("#c53030"));
    const auto rects = dev.of(Kind::Rect);
    ASSERT_FALSE(rects.empty());
    EXPECT_TRUE(near(rects.back().rect, QRectF(43, -12.4, 24, 10))) << describe(rects.back()).toStdString();

    v.valve_shape = "Electric Actuator";
    v.set_value(1);
    dev.render(v);
    // body_area_h 80, cy 57.6, body_w = min(37.4, 48) = 37.4, body_h 31.79
    const auto paths = dev.of(Kind::Path);
    ASSERT_EQ(paths.size(), 3u) << "body, stack and dome";
    EXPECT_TRUE(near(paths[0].path.boundingRect(), QRectF(55 - 18.7, 57.6 - 31.79 / 2, 37.4, 31.79), 1e-6));
    EXPECT_EQ(paths[1].brush.color(), QColor("#22a855"));
    EXPECT_EQ(paths[2].brush.color(), QColor("#22a855").lighter(115));
    const auto texts = dev.of(Kind::Text);
    ASSERT_EQ(texts.size(), 1u);
    EXPECT_EQ(texts[0].text, "Valve");
    EXPECT_EQ(texts[0].pen.color(), QColor("#1e2d4a"));
    // A frame lower than the label band gives negative sizes, drawn without complaint.
    v.resize(30, 12);
    dev.render(v);
    v.valve_shape = "Bowtie";
    dev.render(v);
    EXPECT_EQ(dev.of(Kind::Polygon).size(), 2u);
}

// The real road: a click goes through the main window's write path and tag routing to the
// simulator, and the value comes back to the valve before any poll.
using ValveWidgetThroughTagRouting = IsolatedSettings;

TEST_F(ValveWidgetThroughTagRouting, AToggleReachesTheSimulatorAndComesBack) {
    MainWindow w;
    auto* valve = new ValveWidget;
    valve->tag_name = "Valve1";
    valve->write_mode = "toggle";
    w._canvas->add_widget(valve, QPoint(40, 40));
    w._project.tags = Json::array({Json{{"name", "Valve1"}, {"data_type", "BOOL"}, {"plc_address", "M10"}}});
    auto sim = std::make_shared<SimulatorDriver>();
    ASSERT_TRUE(sim->connect());
    w._conn.driver = sim;
    const auto all = w._canvas->all_tags();
    w._tag_io.router->subscribe_tags(std::vector<std::string>(all.begin(), all.end()));
    valve->set_edit_mode(false);
    w._tag_io.connect_write_signals();

    click_valve(*valve);
    EXPECT_EQ(sim->read_tag("M10"), Json(true));
    EXPECT_EQ(valve->_value, 1.0);
    click_valve(*valve);
    EXPECT_EQ(sim->read_tag("M10"), Json(false));
    EXPECT_EQ(valve->_value, 0.0);
    w._conn.on_disconnect();
}

}  // namespace
}  // namespace velquor::test
