// MultiStateLampWidget: lighting and blinking from received values, the lamp and condition
// editing operations, and its record in the current and the two older saved forms.
#include <gtest/gtest.h>

#include "core/json_codec.h"
#include "hmi/widgets/multi_state_lamp.h"
#include "value_display_test_support.h"
#include "widget_test_support.h"

namespace velquor::test {
namespace {

// The colour at the centre of lamp i of the default-sized column (50-pixel slots from the top).
QColor lamp_centre(MultiStateLampWidget& w, int i) {
    const QImage img = grab_image(&w);
    // The caption takes at least 20 pixels of the height before the slots are divided: (320 - 20)
    // / 6 = 50 for a new widget, so lamp 3 is sampled at y = 175. lit_lamps repeats this sum, and
    // both must follow the widget's layout.
    const double slot = (w.height() - std::max(w.font_size() + 8, 20)) / static_cast<double>(w.lamps.size());
    return pixel_at(img, w.width() / 2, static_cast<int>(slot * i + slot / 2));
}

// A lamp drawn lit is bright; an unlit one is the dark grey whatever its colour.
bool lit(MultiStateLampWidget& w, int i) { return lamp_centre(w, i).value() > 0x60; }

std::vector<bool> lit_lamps(MultiStateLampWidget& w) {
    std::vector<bool> out;
    const QImage img = grab_image(&w);
    const double slot = (w.height() - std::max(w.font_size() + 8, 20)) / static_cast<double>(w.lamps.size());
    for (std::size_t i = 0; i < w.lamps.size(); ++i)
        out.push_back(pixel_at(img, w.width() / 2, static_cast<int>(slot * static_cast<double>(i) + slot / 2)).value() > 0x60);
    return out;
}

TEST(MultiStateLamp, NewWidgetHasSixDimLamps) {
    MultiStateLampWidget w;
    EXPECT_EQ(w.size(), QSize(70, 320));
    EXPECT_EQ(w.widget_label, "Status");
    ASSERT_EQ(w.lamps.size(), 6u);
    EXPECT_EQ(w.lamps[0].color, "#ff1744");
    EXPECT_EQ(w.lamps[0].conditions[0].trigger, "0");
    EXPECT_EQ(w.lamps[0].conditions[0].blink, true);
    EXPECT_EQ(w.lamps[5].color, "#ab47bc");
    EXPECT_EQ(w.lamps[5].conditions[0].blink, false);
    // Lamp 0 has the trigger "0", yet it stays dark: a widget without a value is not taken to hold
    // 0.
    EXPECT_EQ(lit_lamps(w), std::vector<bool>(6, false));
    // Dim lamps all look alike: the colour does not show through.
    EXPECT_TRUE(near_colour(lamp_centre(w, 0), lamp_centre(w, 3), 2));
}

TEST(MultiStateLamp, ValuesLightTheirLampsAndBlinkInRunMode) {
    TestCanvas canvas;
    auto* w = canvas.add(new MultiStateLampWidget, false);
    w->receive_tag("any", 3);
    EXPECT_EQ(lit_lamps(*w), (std::vector<bool>{false, false, false, true, false, false}));
    const QColor blue = lamp_centre(*w, 3);
    EXPECT_GT(blue.blue(), blue.red() + 60);
    EXPECT_FALSE(w->_blink_timer.isActive());

    // The text "0.0" differs from the trigger's text, so the match with "0" has to be by number.
    w->receive_tag("any", "0.0");  // the red lamp's blinking "0"
    EXPECT_TRUE(w->_blink_timer.isActive());
    EXPECT_EQ(w->_blink_timer.interval(), 500);
    EXPECT_TRUE(lit(*w, 0));
    const QColor red = lamp_centre(*w, 0);
    EXPECT_GT(red.red(), red.green() + 60);
    w->_on_blink_tick();
    EXPECT_FALSE(lit(*w, 0));
    w->_on_blink_tick();
    EXPECT_TRUE(lit(*w, 0));
    // This third tick leaves the phase dark. When the blinking match goes away, the phase must
    // return to lit as the timer stops, or the next blinking lamp would begin dark.
    w->_on_blink_tick();
    w->receive_tag("any", 3);
    EXPECT_FALSE(w->_blink_timer.isActive());
    EXPECT_TRUE(w->_blink_on);

    // Edit mode draws a blinking match lit and steady.
    w->receive_tag("any", 0);
    // The phase is dark again when Edit mode begins, so a lit lamp afterwards shows that the mode
    // change does not leave it stuck in that phase.
    w->_on_blink_tick();
    w->set_edit_mode(true);
    EXPECT_FALSE(w->_blink_timer.isActive());
    EXPECT_TRUE(lit(*w, 0));
}

TEST(MultiStateLamp, ConditionsOfOneLampAndSeveralLamps) {
    MultiStateLampWidget w;
    w.set_edit_mode(false);
    w.lamps = {Lamp{"#ff0000", {LampCondition{"2", false}, LampCondition{"5", true}}},
               Lamp{"#00ff00", {LampCondition{"ON", false}}}, Lamp{"#0000ff", {LampCondition{"on", false}}},
               Lamp{"#ffffff", {LampCondition{2, false}}}};
    struct Case {
        Json value;
        std::vector<std::pair<bool, bool>> lit;  // (matched, blink) per lamp
    };
    // The values 2 and "2.0" match both the text "2" and the number 2, lighting lamps 0 and 3.
    // "ON" lights lamp 1 and not lamp 2, so texts are compared with their case. The value "5"
    // reaches the second condition of lamp 0 and brings that condition's blink with it.
    const Case cases[] = {
        {2, {{true, false}, {false, false}, {false, false}, {true, false}}},
        {"5", {{true, true}, {false, false}, {false, false}, {false, false}}},
        {"ON", {{false, false}, {true, false}, {false, false}, {false, false}}},
        {"2.0", {{true, false}, {false, false}, {false, false}, {true, false}}},
        {Json(nullptr), {{false, false}, {false, false}, {false, false}, {false, false}}},
    };
    for (const Case& c : cases) {
        w.set_value(c.value);
        for (std::size_t i = 0; i < w.lamps.size(); ++i)
            EXPECT_EQ(w._lamp_lit(w.lamps[i]), c.lit[i]) << json_dumps(c.value) << " lamp " << i;
    }
    // Both conditions on "2": the blinking one wins.
    w.lamps[0].conditions[1].trigger = "2";
    w.set_value(2);
    EXPECT_EQ(w._lamp_lit(w.lamps[0]), (std::pair<bool, bool>{true, true}));
    w._sync_blink_timer();
    EXPECT_TRUE(w._blink_timer.isActive());
    // A blink stored as a non-boolean counts by its truth.
    w.lamps[0].conditions[1].blink = "";
    // The value 2 is still held and _lamp_lit reads the conditions afresh at the call, so no new
    // value is needed. The lamp still matches, but now steadily.
    EXPECT_EQ(w._lamp_lit(w.lamps[0]), (std::pair<bool, bool>{true, false}));
    w.lamps[0].conditions[1].blink = 3;
    EXPECT_EQ(w._lamp_lit(w.lamps[0]), (std::pair<bool, bool>{true, true}));
}

TEST(MultiStateLamp, EditingOperationsKeepALampAndACondition) {
    MultiStateLampWidget w;
    const Lamp& added = w.add_lamp();
    EXPECT_EQ(added.color, "#ff1744");
    EXPECT_EQ(added.conditions[0].trigger, "6");
    EXPECT_EQ(w.lamps.size(), 7u);
    EXPECT_EQ(w.size(), QSize(70, 320)) << "the caller resizes";
    // With seven lamps the valid indices are 0 to 6; one below and one above are ignored, and
    // add_condition answers such an index with nullptr.
    w.remove_lamp(-1);
    w.remove_lamp(7);
    EXPECT_EQ(w.lamps.size(), 7u);
    EXPECT_EQ(w.add_condition(7), nullptr);
    EXPECT_EQ(w.add_condition(-1), nullptr);
    LampCondition* c = w.add_condition(2);
    ASSERT_NE(c, nullptr);
    EXPECT_EQ(c->trigger, "");
    // An empty value equals the empty trigger as text. Without a special rule, a condition just
    // added and not filled in yet would light its lamp for such a value.
    w.set_value("");
    EXPECT_FALSE(w._lamp_lit(w.lamps[2]).first) << "an empty trigger never matches";
    w.remove_condition(2, 1);
    EXPECT_EQ(w.lamps[2].conditions.size(), 1u);
    w.remove_condition(2, 0);
    EXPECT_EQ(w.lamps[2].conditions.size(), 1u) << "the last condition stays";
    while (w.lamps.size() > 1) w.remove_lamp(0);
    w.remove_lamp(0);
    EXPECT_EQ(w.lamps.size(), 1u) << "the last lamp stays";
    // Removing the blinking lamp that is lit stops the timer.
    MultiStateLampWidget r;
    r.set_edit_mode(false);
    r.set_value(0);
    ASSERT_TRUE(r._blink_timer.isActive());
    // The value 0 is still held after the removal, but no remaining lamp blinks for it, so
    // remove_lamp itself has to bring the timer in line.
    r.remove_lamp(0);
    EXPECT_FALSE(r._blink_timer.isActive());
}

TEST(MultiStateLamp, CurrentFormRoundTripsAndWritesTheOlderKeys) {
    MultiStateLampWidget w;
    w.lamps = {Lamp{"#112233", {LampCondition{"7", true}, LampCondition{8, false}}}};
    const Json rec = w.to_dict();
    EXPECT_EQ(json_dumps(rec["lamps"]),
              R"([{"color": "#112233", "conditions": [{"trigger": "7", "blink": true}, {"trigger": 8, "blink": false}]}])");
    // The older list has room for one condition per lamp, so it takes the first; the trigger 8 is
    // found in "lamps" alone.
    EXPECT_EQ(json_dumps(rec["states"]), R"([{"trigger": "7", "color": "#112233", "blink": true}])");
    EXPECT_EQ(rec["color_red"], "#112233");
    EXPECT_EQ(rec["trigger_red"], "7");
    EXPECT_EQ(rec["blink_red"], true);
    // The fixed keys are filled from the lamps in list order, red first. With one lamp present,
    // yellow and green get grey, an empty trigger and no blink.
    for (const char* n : {"yellow", "green"}) {
        EXPECT_EQ(rec[std::string("color_") + n], "#808080");
        EXPECT_EQ(rec[std::string("trigger_") + n], "");
        EXPECT_EQ(rec[std::string("blink_") + n], false);
    }
    MultiStateLampWidget back;
    back.from_dict(rec);
    // The record holds the lamps in three forms. The second condition survives only if the load
    // uses "lamps", as the other two forms lack it.
    EXPECT_EQ(json_dumps(back.to_dict()), json_dumps(rec));
    back.set_value(8.0);
    EXPECT_TRUE(back._lamp_lit(back.lamps[0]).first) << "a numeric trigger compares by value";
}

TEST(MultiStateLamp, OlderSavedFormsLoad) {
    struct Case {
        const char* record;
        const char* lamps;  // the loaded lamps in the current form
    };
    // The forms are tried in order: a non-empty "lamps", then a non-empty "states", then the three
    // fixed lamps, whose missing keys are filled one by one. So in the second case red gets its
    // colour from the record but its trigger "2" and its blink from the defaults. A listed entry
    // without colour or conditions becomes grey with one empty condition, which keeps the rule
    // that a lamp has at least one.
    const Case cases[] = {
        // The list of states: one lamp per entry.
        {R"({"states": [{"trigger": "1", "color": "#00ff00", "blink": true}, {"color": "#0000ff"}]})",
         R"([{"color": "#00ff00", "conditions": [{"trigger": "1", "blink": true}]}, )"
         R"({"color": "#0000ff", "conditions": [{"trigger": "", "blink": false}]}])"},
        // The three fixed lamps, with some keys given.
        {R"({"color_red": "#aa0000", "trigger_green": "9", "blink_yellow": true})",
         R"([{"color": "#aa0000", "conditions": [{"trigger": "2", "blink": true}]}, )"
         R"({"color": "#ffea00", "conditions": [{"trigger": "1", "blink": true}]}, )"
         R"({"color": "#00e676", "conditions": [{"trigger": "9", "blink": false}]}])"},
        // Nothing usable: the three fixed lamps with their defaults.
        {R"({"lamps": [], "states": []})",
         R"([{"color": "#ff1744", "conditions": [{"trigger": "2", "blink": true}]}, )"
         R"({"color": "#ffea00", "conditions": [{"trigger": "1", "blink": false}]}, )"
         R"({"color": "#00e676", "conditions": [{"trigger": "0", "blink": false}]}])"},
        // The current list wins over the states.
        {R"({"lamps": [{"conditions": []}], "states": [{"trigger": "5"}]})",
         R"([{"color": "#808080", "conditions": [{"trigger": "", "blink": false}]}])"},
    };
    for (const Case& c : cases) {
        MultiStateLampWidget w;
        w.from_dict(json_loads(c.record));
        EXPECT_EQ(json_dumps(w.to_dict()["lamps"]), c.lamps) << c.record;
        EXPECT_EQ(w.widget_label, "Widget");
    }
}

TEST(MultiStateLamp, BadEntriesLeaveTheLampsAsTheyWere) {
    MultiStateLampWidget w;
    w.widget_label = "Kept";
    for (const char* bad : {R"({"lamps": [1]})", R"({"lamps": [{"conditions": ["x"]}]})", R"({"states": ["x"]})",
                            R"({"lamps": "many"})", R"({"lamps": [{"color": 5}]})", R"({"color_red": 1})"}) {
        // The load has to check the lamps before it changes anything, or the caption could become
        // "Widget" although the call threw.
        EXPECT_THROW(w.from_dict(json_loads(bad)), WidgetRecordError) << bad;
        EXPECT_EQ(w.lamps.size(), 6u) << bad;
        EXPECT_EQ(w.widget_label, "Kept") << bad;
    }
}

TEST(MultiStateLamp, TooSmallAWidgetPaintsNoLamps) {
    // The lamps' dark outline, visible at the normal size.
    const QColor outline(0x22, 0x22, 0x22);
    MultiStateLampWidget w;
    w.set_value(1);
    EXPECT_GT(count_near(grab_image(&w), outline, 0), 50);
    // With the 20-pixel caption, the heights 30 and 40 leave 10 / 6 = 1.7 and 20 / 6 = 3.3 pixels
    // per lamp. A height of 200 leaves 30, so there the width of 12 is what is too small.
    for (const QSize size : {QSize(10, 30), QSize(12, 200), QSize(70, 40)}) {
        w.resize(size);  // slots or width smaller than the lamp margins
        EXPECT_EQ(count_near(grab_image(&w), outline, 0), 0) << size.width() << "x" << size.height();
    }
}

}  // namespace
}  // namespace velquor::test
