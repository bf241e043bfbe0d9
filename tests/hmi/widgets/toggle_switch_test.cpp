#include <QTest>
#include <QTimer>
#include <gtest/gtest.h>

#include "hmi/widgets/toggle_switch.h"
#include "input_widget_test_support.h"

namespace velquor::test {
namespace {

TEST(ToggleSwitch, OnOffRuleOfIncomingValues) {
    ToggleSwitchWidget w;
    const std::vector<std::pair<Json, bool>> cases{
        {"ON", true}, {"True", true}, {"1", true}, {2, true}, {0.5, true}, {true, true},
        {" on", false}, {"yes", false}, {"0", false}, {"", false}, {0, false}, {0.0, false}, {false, false}, {Json(), false},
    };
    for (const auto& [value, on] : cases) {
        w.set_value(value);
        EXPECT_EQ(w._value, on) << value.dump();
        EXPECT_DOUBLE_EQ(w._knob_target, on ? 1.0 : 0.0);
    }
}

TEST(ToggleSwitch, KnobGlidesInNineTicksAndTurnsBackFromWhereItIs) {
    ToggleSwitchWidget w;
    w.set_value(1);
    EXPECT_TRUE(w._anim_timer->isActive());
    for (int i = 1; i <= 8; ++i) {
        w._on_anim_tick();
        EXPECT_NEAR(w._knob_frac, 0.12 * i, 1e-9);
    }
    w._on_anim_tick();
    EXPECT_EQ(w._knob_frac, 1.0);
    EXPECT_FALSE(w._anim_timer->isActive());

    w.set_value(0);
    w._on_anim_tick();
    w._on_anim_tick();
    w.set_value(1);  // turns back mid-way
    w._on_anim_tick();
    EXPECT_NEAR(w._knob_frac, 0.88, 1e-9);

    // The same state at rest: one tick, no movement, timer stopped again.
    for (int i = 0; i < 3; ++i) w._on_anim_tick();
    ASSERT_EQ(w._knob_frac, 1.0);
    w.set_value(true);
    EXPECT_TRUE(w._anim_timer->isActive());
    w._on_anim_tick();
    EXPECT_EQ(w._knob_frac, 1.0);
    EXPECT_FALSE(w._anim_timer->isActive());
}

TEST(ToggleSwitch, ClickWritesAndTheEchoMovesTheSwitch) {
    Hosted<ToggleSwitchWidget> h;
    h.w->tag_name = "Pump";
    WriteLog<ToggleSwitchWidget> log(h.w, {{"Pump", "BOOL"}});
    QTest::mouseClick(h.w, Qt::LeftButton, {}, QPoint(5, 5));
    EXPECT_EQ(log.writes, (std::vector<Write>{{"Pump", true}}));
    EXPECT_TRUE(h.w->_value);
    QTest::mouseClick(h.w, Qt::LeftButton, {}, QPoint(80, 60));
    EXPECT_EQ(log.writes, (std::vector<Write>{{"Pump", true}, {"Pump", false}}));
    EXPECT_FALSE(h.w->_value);
}

TEST(ToggleSwitch, ClickWithoutEchoChangesNothingShown) {
    Hosted<ToggleSwitchWidget> h;
    h.w->tag_name = "Mode";
    h.w->write_value = "5";
    WriteLog<ToggleSwitchWidget> log(h.w);
    QTest::mouseClick(h.w, Qt::LeftButton);
    EXPECT_EQ(log.writes, (std::vector<Write>{{"Mode", "5"}}));
    EXPECT_FALSE(h.w->_value);
    // A text tag echoes "5", which is not an on text.
    h.w->receive_tag("Mode", "5");
    EXPECT_FALSE(h.w->_value);
}

TEST(ToggleSwitch, NoWriteOnRightClickInEditModeOrUnbound) {
    {
        Hosted<ToggleSwitchWidget> h;
        h.w->tag_name = "T";
        WriteLog<ToggleSwitchWidget> log(h.w);
        QTest::mouseClick(h.w, Qt::RightButton);
        EXPECT_TRUE(log.writes.empty());
    }
    {
        Hosted<ToggleSwitchWidget> h;
        WriteLog<ToggleSwitchWidget> log(h.w);
        QTest::mouseClick(h.w, Qt::LeftButton);
        EXPECT_TRUE(log.writes.empty());
    }
    {
        Hosted<ToggleSwitchWidget> h(/*edit=*/true);
        h.w->tag_name = "T";
        WriteLog<ToggleSwitchWidget> log(h.w);
        QTest::mouseClick(h.w, Qt::LeftButton, {}, QPoint(40, 30));
        EXPECT_TRUE(log.writes.empty());
        EXPECT_TRUE(h.w->selected());
    }
}

TEST(ToggleSwitch, TrackColourBlendsBetweenTheEnds) {
    ToggleSwitchWidget w;
    EXPECT_EQ(w._track_color().name(), "#94a3b8");
    w._knob_frac = 0.48;
    EXPECT_EQ(w._track_color().name(), "#5da588");
    w._knob_frac = 1.0;
    EXPECT_EQ(w._track_color().name(), "#22a855");
    w.color_on = "not a colour";
    EXPECT_EQ(w._track_color().name(), "#000000");
}

TEST(ToggleSwitch, RecordKeysDefaultsAndRestAtLoad) {
    ToggleSwitchWidget w;
    EXPECT_EQ(w.size(), QSize(90, 70));
    EXPECT_EQ(w.widget_label, "Switch");
    w.write_value = "5";
    w.color_on = "#ff0000";
    const Json d = w.to_dict();
    ToggleSwitchWidget c;
    c.from_dict(d);
    EXPECT_EQ(c.to_dict(), d);
    ToggleSwitchWidget bare;
    bare.set_value(1);
    bare.from_dict(Json{{"type", "ToggleSwitchWidget"}});
    EXPECT_EQ(bare.widget_label, "Widget");
    EXPECT_EQ(bare.color_off, "#94a3b8");
    EXPECT_EQ(bare.write_value, Json(1));
    EXPECT_EQ(bare._knob_frac, 1.0);  // at rest at the end of the state it holds
    EXPECT_THROW(bare.from_dict(Json{{"write_value", Json::array()}}), WidgetRecordError);
}

}  // namespace
}  // namespace velquor::test
