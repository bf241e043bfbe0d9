/*
 * Checks a rotary selector from the dial's geometry to the values it writes. A click becomes an
 * angle around the dial centre, the angle picks the nearest position, and that position's value is
 * written to the tag unless it is already shown. In the other direction a received value is
 * matched against the positions and sets _current_index, or -1 when none fits. The tests aim their
 * clicks with at_angle and read the writes back from a WriteLog; the last one covers loading and
 * saving the widget's record.
 */
#include <cmath>
#include <numbers>

#include <QTest>
#include <gtest/gtest.h>

#include "hmi/widgets/rotary_switch.h"
#include "input_widget_test_support.h"

namespace velquor::test {
namespace {

// The point at `deg` degrees clockwise from straight up, 30 pixels from the dial centre.
QPointF at_angle(const RotarySwitchWidget& w, double deg, double dist = 30.0) {
    // The centre is asked of the widget each time, so the helper still aims right if the dial is
    // laid out differently.
    const auto [cx, cy, r] = w._knob_geometry();
    (void)r;
    // With y growing downwards, cos and sin start at 3 o'clock and turn clockwise, so taking off
    // 90 moves zero to the top. Around the default centre (60, 71), 0 degrees gives (60, 41) and
    // 90 degrees gives (90, 71).
    const double a = (deg - 90.0) * std::numbers::pi / 180.0;
    return QPointF(cx + dist * std::cos(a), cy + dist * std::sin(a));
}

// Builds a position list from values alone: "0" becomes label "P0" with value "0". The values stay
// strings, as in the default list.
Json positions(std::initializer_list<const char*> values) {
    Json list = Json::array();
    for (const char* v : values) list.push_back(Json{{"label", std::string("P") + v}, {"value", v}});
    return list;
}

TEST(RotarySwitch, DefaultsAndGeometry) {
    RotarySwitchWidget w;
    EXPECT_EQ(w.size(), QSize(120, 140));
    EXPECT_EQ(w.widget_label, "Selector");
    EXPECT_EQ(w.font_size(), 9);
    ASSERT_EQ(w.states.size(), 3u);
    EXPECT_EQ(w.states[1], (Json{{"label", "HAND"}, {"value", "1"}}));
    const auto [cx, cy, r] = w._knob_geometry();
    EXPECT_DOUBLE_EQ(cx, 60.0);
    EXPECT_DOUBLE_EQ(cy, 71.0);
    EXPECT_DOUBLE_EQ(r, 46.0);
    // Row n holds the angles for n positions. They spread evenly from -135 to 135, a step of 270 /
    // (n - 1), so five positions are 67.5 apart; a single one stays at -135.
    const std::vector<std::vector<double>> angles{{-135}, {-135, 135}, {-135, 0, 135}, {-135, -45, 45, 135},
                                                  {-135, -67.5, 0, 67.5, 135}};
    for (const auto& expected : angles) {
        // The list has to be replaced first, since an angle depends on how many positions there
        // are.
        w.states.assign(expected.size(), Json{{"label", "x"}, {"value", "x"}});
        for (std::size_t i = 0; i < expected.size(); ++i)
            EXPECT_DOUBLE_EQ(w._position_angle(static_cast<int>(i)), expected[i]);
    }
}

TEST(RotarySwitch, NearestPositionByAngle) {
    RotarySwitchWidget w;
    const auto [cx, cy, r] = w._knob_geometry();
    (void)r;
    EXPECT_EQ(w._nearest_index_for_point(at_angle(w, 0)), 1);
    // The three default positions sit at -135, 0 and 135. 90 degrees is 45 away from the last and
    // 90 away from the middle one, so index 2 wins.
    EXPECT_EQ(w._nearest_index_for_point(at_angle(w, 90)), 2);
    EXPECT_EQ(w._nearest_index_for_point(at_angle(w, -90)), 0);
    EXPECT_EQ(w._nearest_index_for_point(at_angle(w, -67.5)), 0);  // a tie goes to the lower index
    // Distances do not wrap round the bottom: straight down counts as 180, which is 45 from the
    // last position and 315 from the first. A hair to the left the angle jumps to nearly -180 and
    // the first one wins.
    EXPECT_EQ(w._nearest_index_for_point(QPointF(cx, cy + 40)), 2);  // straight down: the last
    EXPECT_EQ(w._nearest_index_for_point(QPointF(cx - 0.01, cy + 40)), 0);
    EXPECT_EQ(w._nearest_index_for_point(QPointF(cx, cy)), 2);  // the centre counts as 3 o'clock
    // This point is about 85 pixels from the centre, well outside the radius of 46: only the angle
    // decides, not the distance.
    EXPECT_EQ(w._nearest_index_for_point(QPointF(cx - 50, 2)), 1);  // the title band counts (-36 degrees)
    w.states = positions({"0", "1"}).get<std::vector<Json>>();
    EXPECT_EQ(w._nearest_index_for_point(QPointF(cx, cy - 30)), 0);  // exactly 0 degrees: a tie
    // With two positions at -135 and 135, 10 degrees is 125 from the second and 145 from the
    // first.
    EXPECT_EQ(w._nearest_index_for_point(at_angle(w, 10)), 1);
    EXPECT_EQ(w._nearest_index_for_point(at_angle(w, -10)), 0);
}

TEST(RotarySwitch, ValueMatching) {
    struct Case {
        Json value;
        const char* target;
        bool match;
    };
    // Numbers and numeric strings are compared by value, so 2.0 and " 2 " both match "2", and true
    // counts as 1. Other text must be equal including case. NaN matches nothing, not even itself,
    // and null matches the text "None" but not an empty string.
    for (const Case& c : std::vector<Case>{{2, "2", true},      {2.0, "2", true},   {"2.0", "2", true},
                                           {" 2 ", "2", true},  {true, "1", true},  {"AUTO", "AUTO", true},
                                           {"auto", "AUTO", false}, {"", "", true}, {Json(), "", false},
                                           {"nan", "nan", false}, {3, "2", false}, {Json(), "None", true}}) {
        EXPECT_EQ(rotary_value_matches(c.value, c.target), c.match) << c.value.dump() << " vs " << c.target;
    }
}

TEST(RotarySwitch, ClickWritesTheNearestPositionAndTheEchoTurnsTheKnob) {
    Hosted<RotarySwitchWidget> h;
    h.w->tag_name = "Mode";
    WriteLog<RotarySwitchWidget> log(h.w, {{"Mode", "INT"}});
    QTest::mouseClick(h.w, Qt::LeftButton, {}, at_angle(*h.w, 90).toPoint());
    // The position stores the string "2", but for a tag declared INT the write carries the number
    // 2. Where the log is given no types, a later test sees the string "0" go out.
    EXPECT_EQ(log.writes, (std::vector<Write>{{"Mode", 2}}));
    EXPECT_EQ(h.w->_current_index, 2);
    // The position already shown writes nothing.
    QTest::mouseClick(h.w, Qt::LeftButton, {}, at_angle(*h.w, 120).toPoint());
    EXPECT_EQ(log.writes.size(), 1u);
    QTest::mouseClick(h.w, Qt::LeftButton, {}, at_angle(*h.w, 0).toPoint());
    EXPECT_EQ(log.writes.back(), (Write{"Mode", 1}));
    EXPECT_EQ(h.w->_current_index, 1);
}

TEST(RotarySwitch, AValueMatchingNoPositionShowsNoneAndLetsTheOperatorCommandAny) {
    Hosted<RotarySwitchWidget> h;
    h.w->tag_name = "Mode";
    WriteLog<RotarySwitchWidget> log(h.w);
    // Taken before any value arrives, as the picture to compare the face without a selection
    // against.
    const QImage off = h.w->grab().toImage();
    // The default positions hold "0", "1" and "2", so 7 fits none of them.
    h.w->receive_tag("Mode", 7);
    EXPECT_EQ(h.w->_current_index, -1);
    // No pointer and no position name: the face differs from the one showing OFF.
    EXPECT_NE(h.w->grab().toImage(), off);
    h.w->receive_tag("Mode", 2);
    EXPECT_EQ(h.w->_current_index, 2) << "the next matching value selects again";
    h.w->receive_tag("Mode", "S9");
    EXPECT_EQ(h.w->_current_index, -1);
    // -120 degrees is 15 away from the first position. With nothing selected even this one is a
    // change, so it is written.
    QTest::mouseClick(h.w, Qt::LeftButton, {}, at_angle(*h.w, -120).toPoint());
    EXPECT_EQ(log.writes, (std::vector<Write>{{"Mode", "0"}}));
    // Once the tag holds that position, the same click is a no-op again.
    h.w->receive_tag("Mode", 0);
    QTest::mouseClick(h.w, Qt::LeftButton, {}, at_angle(*h.w, -120).toPoint());
    EXPECT_EQ(log.writes.size(), 1u);
    // A single matched position never writes.
    h.w->states = positions({"5"}).get<std::vector<Json>>();
    // The new list takes effect on the index only when a value is matched again. After that any
    // angle resolves to the one position, which is already shown.
    h.w->receive_tag("Mode", 5);
    QTest::mouseClick(h.w, Qt::LeftButton, {}, at_angle(*h.w, 90).toPoint());
    EXPECT_EQ(log.writes.size(), 1u);
}

// While the operator holds the knob, polls do not turn it; the release writes, and a hold that
// writes nothing shows the last poll once released.
TEST(RotarySwitch, AHeldKnobIgnoresPollsUntilReleased) {
    Hosted<RotarySwitchWidget> h;
    h.w->tag_name = "Mode";
    WriteLog<RotarySwitchWidget> log(h.w, {{"Mode", "INT"}});
    h.w->receive_tag("Mode", 1);
    const QPoint toward_auto = at_angle(*h.w, 90).toPoint();
    QTest::mousePress(h.w, Qt::LeftButton, {}, toward_auto);
    h.w->receive_tag("Mode", 0);
    EXPECT_EQ(h.w->_current_index, 1) << "a poll moved the held knob";
    QTest::mouseRelease(h.w, Qt::LeftButton, {}, toward_auto);
    EXPECT_EQ(log.writes, (std::vector<Write>{{"Mode", 2}}));
    // The 0 polled during the hold does not come back after the release: the written position wins
    // over it.
    EXPECT_EQ(h.w->_current_index, 2);

    QTest::mousePress(h.w, Qt::LeftButton, {}, toward_auto);
    // Held back for now, not dropped: as this release writes nothing, the index falls to 0
    // afterwards.
    h.w->receive_tag("Mode", 0);
    EXPECT_EQ(h.w->_current_index, 2);
    QTest::mouseRelease(h.w, Qt::LeftButton, {}, toward_auto);  // on the shown position: no write
    EXPECT_EQ(log.writes.size(), 1u);
    EXPECT_EQ(h.w->_current_index, 0);
}

TEST(RotarySwitch, DuplicateValuesShowTheFirst) {
    Hosted<RotarySwitchWidget> h;
    h.w->tag_name = "T";
    h.w->states = positions({"1", "1", "2"}).get<std::vector<Json>>();
    WriteLog<RotarySwitchWidget> log(h.w, {{"T", "STRING"}});
    // Moves the knob to the last position first, so that the click on the middle one is a change
    // and gets written.
    h.w->receive_tag("T", "2");
    QTest::mouseClick(h.w, Qt::LeftButton, {}, at_angle(*h.w, 0).toPoint());
    EXPECT_EQ(log.writes, (std::vector<Write>{{"T", "1"}}));
    // The click hit index 1, but "1" is also the value of index 0, and matching by value stops at
    // the first.
    EXPECT_EQ(h.w->_current_index, 0);
}

TEST(RotarySwitch, ReleasesThatDoNotWrite) {
    {
        Hosted<RotarySwitchWidget> h;
        h.w->tag_name = "T";
        WriteLog<RotarySwitchWidget> log(h.w);
        QTest::mouseClick(h.w, Qt::RightButton, {}, at_angle(*h.w, 90).toPoint());
        // The right click above was made with positions in the list; this left click is made with
        // none, so neither case hides the other.
        h.w->states.clear();
        QTest::mouseClick(h.w, Qt::LeftButton, {}, at_angle(*h.w, 90).toPoint());
        EXPECT_TRUE(log.writes.empty());
    }
    {
        // No tag_name is set here, so a valid click has no tag to write to.
        Hosted<RotarySwitchWidget> h;
        WriteLog<RotarySwitchWidget> log(h.w);
        QTest::mouseClick(h.w, Qt::LeftButton, {}, at_angle(*h.w, 90).toPoint());
        EXPECT_TRUE(log.writes.empty());
    }
    {
        // Tag and positions are in place, so Edit mode alone is what keeps this click from
        // writing.
        Hosted<RotarySwitchWidget> h(/*edit=*/true);
        h.w->tag_name = "T";
        WriteLog<RotarySwitchWidget> log(h.w);
        QTest::mouseClick(h.w, Qt::LeftButton, {}, at_angle(*h.w, 90).toPoint());
        EXPECT_TRUE(log.writes.empty());
    }
}

TEST(RotarySwitch, RecordKeysAndPositionsListAsStored) {
    RotarySwitchWidget w;
    w.knob_color = "#112233";
    const Json d = w.to_dict();
    EXPECT_EQ(d["states"], RotarySwitchWidget::default_states());
    RotarySwitchWidget c;
    c.from_dict(d);
    EXPECT_EQ(c.to_dict(), d);

    RotarySwitchWidget empty;
    empty.set_value("2");
    // An empty list in the record is taken as it stands and not replaced by the default positions.
    empty.from_dict(Json{{"type", "RotarySwitchWidget"}, {"states", Json::array()}});
    EXPECT_TRUE(empty.states.empty());
    // A record without a label gives "Widget", not the "Selector" of a newly built switch.
    EXPECT_EQ(empty.widget_label, "Widget");
    EXPECT_EQ(empty._current_index, 2);  // kept; painting reads within the list only
    EXPECT_FALSE(empty.grab().isNull());

    RotarySwitchWidget bare;
    // A position may lack its label: the value alone is enough to load it and to match the number
    // 9.
    bare.from_dict(Json{{"type", "RotarySwitchWidget"}, {"states", Json::array({Json{{"value", "9"}}})}});
    bare.set_value(9);
    EXPECT_EQ(bare._current_index, 0);
    // The positions must be a list of objects; a plain string and a list of numbers are both
    // refused with an exception.
    EXPECT_THROW(bare.from_dict(Json{{"states", "OFF,ON"}}), WidgetRecordError);
    EXPECT_THROW(bare.from_dict(Json{{"states", Json::array({1, 2})}}), WidgetRecordError);
}

}  // namespace
}  // namespace velquor::test
