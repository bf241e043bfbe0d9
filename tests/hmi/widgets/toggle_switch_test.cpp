/*
 * Checks a toggle switch by itself, then puts two questions to six kinds of input widget: what a
 * poll may do while the operator holds an input, and what is shown after a write that did not
 * take. The tests play both sides: receive_tag or set_value brings the device's value, mouse, key
 * or fake dialog input brings the operator's, and a WriteLog collects the writes. Both table tests
 * compare the writes and the shown text in one outcome struct, so a new family needs a row, not a
 * new test. Entry dialogs are replaced through shared hooks, set just before an edit and put back
 * right after.
 */
#include <cmath>
#include <functional>
#include <initializer_list>
#include <optional>
#include <string>
#include <vector>

#include <QAbstractItemView>
#include <QComboBox>
#include <QLabel>
#include <QSlider>
#include <QTest>
#include <QTimer>
#include <gtest/gtest.h>

#include "hmi/widgets/combo_box.h"
#include "hmi/widgets/datetime_entry.h"
#include "hmi/widgets/numeric_display.h"
#include "hmi/widgets/rotary_switch.h"
#include "hmi/widgets/slider_widget.h"
#include "hmi/widgets/toggle_switch.h"
#include "hmi/widgets/touch_entry_seam.h"
#include "hmi/widgets/touch_input_seam.h"
#include "input_widget_test_support.h"

namespace velquor::test {
namespace {

// Numbers are on when they are not zero, so 2 and 0.5 count, while text must be one of the on
// words without trimming: " on" with its leading space stays off. The knob target is checked
// beside the state because set_value fixes both at once, before a tick has moved the knob.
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

// Ticks are called by hand, so timing cannot upset the test. A tick moves the knob by 0.12: eight
// reach 0.96, and the ninth would give 1.08 but is cut to the target. The end is therefore
// compared exactly, while the steps on the way allow for rounding.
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

    // Two ticks back from 1.0 leave the knob at 0.76, and one forward gives 0.88. A glide that
    // restarted from an end would give 0.12 or 1.0.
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

// Pump is given a type here, so the click is written as true or false and its echo moves the
// switch at once. The second click writes false because the switch now shows on.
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
    // write_value is what a switch-on sends, and it goes out as stored: the text "5" stays text.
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
        // tag_name stays empty, so a write would have no target; the click must end without one.
        Hosted<ToggleSwitchWidget> h;
        WriteLog<ToggleSwitchWidget> log(h.w);
        QTest::mouseClick(h.w, Qt::LeftButton);
        EXPECT_TRUE(log.writes.empty());
    }
    {
        Hosted<ToggleSwitchWidget> h(/*edit=*/true);
        h.w->tag_name = "T";
        WriteLog<ToggleSwitchWidget> log(h.w);
        // The click is not lost in Edit mode: it selects the widget, which proves that the event
        // arrived and was used for something else.
        QTest::mouseClick(h.w, Qt::LeftButton, {}, QPoint(40, 30));
        EXPECT_TRUE(log.writes.empty());
        EXPECT_TRUE(h.w->selected());
    }
}

// The colour follows the knob position, not _value, so setting _knob_frac is enough. Each channel
// is mixed linearly: at 0.48 red is 148 - 114 * 0.48 = 93.28, green 163 + 5 * 0.48 = 165.4 and
// blue 184 - 99 * 0.48 = 136.48, giving 93, 165 and 136, or #5da588.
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
    // No tick runs after this, so the knob is still at 0 when the record is loaded. The load keeps
    // the on state and has to put the knob at its end without a glide.
    bare.set_value(1);
    bare.from_dict(Json{{"type", "ToggleSwitchWidget"}});
    EXPECT_EQ(bare.widget_label, "Widget");
    EXPECT_EQ(bare.color_off, "#94a3b8");
    EXPECT_EQ(bare.write_value, Json(1));
    EXPECT_EQ(bare._knob_frac, 1.0);  // at rest at the end of the state it holds
    // A missing write_value falls back to 1, but one of the wrong kind refuses the record.
    EXPECT_THROW(bare.from_dict(Json{{"write_value", Json::array()}}), WidgetRecordError);
}

// While the operator holds or edits an input, polls keep arriving with the PLC's value; what the
// operator then commits must be their own choice, whatever the polls brought meanwhile. One table
// over the input families, the toggle's own case among them.
struct HeldOutcome {
    // What the widget shows while the operator still holds it; nullopt where nothing on the
    // widget shows a choice before it is committed (a click, a modal dialog).
    std::optional<std::string> while_held;
    std::vector<Write> writes;
    // What it shows once the operator lets go, before any echo.
    std::string after;
    bool operator==(const HeldOutcome&) const = default;
};

// GoogleTest prints outcomes with this when a comparison fails. The dash keeps "nothing to show
// during the hold" apart from an empty text.
std::ostream& operator<<(std::ostream& os, const HeldOutcome& o) {
    os << "{held=" << o.while_held.value_or("-") << " writes=[";
    for (const Write& w : o.writes) os << w << ' ';
    return os << "] after=" << o.after << '}';
}

QPoint held_rotary_at(const RotarySwitchWidget& w, double deg) {
    const auto [cx, cy, r] = w._knob_geometry();
    (void)r;
    // Degrees run clockwise from the top, while cos and sin start at the right and screen y grows
    // downwards, hence the turn by 90. For 0 degrees the angle is -90, whose sine of -1 puts the
    // point 30 pixels straight above the centre.
    const double a = (deg - 90.0) * 3.14159265358979323846 / 180.0;
    return QPointF(cx + 30.0 * std::cos(a), cy + 30.0 * std::sin(a)).toPoint();
}

// Reads the logical state, not the knob position, so an unfinished glide cannot change the
// outcome.
std::string held_on_off(const ToggleSwitchWidget& w) { return w._value ? "on" : "off"; }

// A number pad whose operator takes long enough for a poll to land before confirming.
class HeldPad : public TouchEntryProvider {
public:
    // Must be set before the pad is used: get_value calls it unchecked, and an empty std::function
    // throws when called. A case without a poll assigns an empty lambda.
    std::function<void()> meanwhile;
    double answer = 0.0;
    std::optional<double> get_value(QWidget*, const NumericEntryRequest&) override {
        meanwhile();
        return answer;
    }
    std::optional<QString> get_text(QWidget*, const TextEntryRequest&) override { return std::nullopt; }
};

struct HeldCase {
    const char* family;
    // Builds its own widget and log when called, so the table holds no widgets and no two rows
    // share one.
    std::function<HeldOutcome()> run;
    HeldOutcome expected;
};

// A toggle showing `before`, pressed, polled `polled` before the release.
HeldOutcome toggle_polled_while_pressed(bool before, bool polled, const std::string& write_value) {
    Hosted<ToggleSwitchWidget> h;
    h.w->tag_name = "Pump";
    // An empty argument leaves the widget's default write_value, the number 1.
    if (!write_value.empty()) h.w->write_value = write_value;
    WriteLog<ToggleSwitchWidget> log(h.w);
    h.w->receive_tag("Pump", before);
    QTest::mousePress(h.w, Qt::LeftButton, {}, QPoint(5, 5));
    h.w->receive_tag("Pump", polled);
    HeldOutcome o;
    // Has to be read between the poll and the release, since a later reading would say nothing
    // about the hold.
    o.while_held = held_on_off(*h.w);
    QTest::mouseRelease(h.w, Qt::LeftButton, {}, QPoint(5, 5));
    // The write follows from the state at the press. With before = false and polled = true it is
    // 1, the wish to switch on; deciding from the polled state would write 0 and undo what the
    // device has just done.
    o.writes = log.writes;
    o.after = held_on_off(*h.w);
    return o;
}

// A combo box showing item 0 opens its list, a poll brings item 2 while it is open, then the
// operator presses `keys` in the list.
HeldOutcome combo_polled_while_open(std::initializer_list<Qt::Key> keys) {
    Hosted<ComboBoxWidget> h;
    h.w->tag_name = "Recipe";
    WriteLog<ComboBoxWidget> log(h.w);
    // Tag values count the items from 0 and the captions from 1: "0" is List Item 1 and "2" is
    // List Item 3.
    h.w->receive_tag("Recipe", "0");
    h.w->_show_popup();
    QAbstractItemView* list = h.w->_combo->view();
    QApplication::processEvents();
    h.w->receive_tag("Recipe", "2");
    HeldOutcome o;
    o.while_held = to_std(h.w->_combo->currentText());
    // Down starts from the item shown when the list opened, so one step from item 0 and Return
    // write "1", whatever the poll brought. Escape chooses nothing, so there is no write and the
    // polled item shows afterwards.
    for (const Qt::Key key : keys) QTest::keyClick(list, key);
    QApplication::processEvents();
    o.writes = log.writes;
    o.after = to_std(h.w->_combo->currentText());
    return o;
}

TEST(InputHeld, PollsWhileTheOperatorHoldsOrEditsNeitherMoveTheInputNorBecomeTheWrite) {
    const std::vector<HeldCase> cases{
        {"slider: handle held after moving it, the old value polled twice",
         [] {
             Hosted<SliderWidget> h;
             h.w->tag_name = "Speed";
             WriteLog<SliderWidget> log(h.w);
             h.w->set_value(77);
             // Setting the down state emits the slider's pressed and released signals without
             // needing the handle's pixel position. The slider counts in tenths here, so 219 means
             // 21.9.
             h.w->_slider->setSliderDown(true);
             h.w->_slider->setValue(219);
             // Two polls, because a hold that swallows just the first would let the second pull
             // the handle back.
             h.w->receive_tag("Speed", 77);
             h.w->receive_tag("Speed", 77);
             HeldOutcome o;
             o.while_held = to_std(h.w->_lbl_value->text());
             h.w->_slider->setSliderDown(false);
             o.writes = log.writes;
             o.after = to_std(h.w->_lbl_value->text());
             return o;
         },
         {"21.9", {{"Speed", 21.9}}, "21.9"}},
        {"toggle: pressed while off, the PLC turns it on before the release",
         [] { return toggle_polled_while_pressed(false, true, ""); },
         // The operator pressed an off switch to turn it on.
         {"off", {{"Pump", 1}}, "off"}},
        {"toggle: pressed while on, the PLC turns it off before the release",
         [] { return toggle_polled_while_pressed(true, false, "5"); },
         {"on", {{"Pump", 0}}, "on"}},
        {"toggle: held with nothing to write, the value polled meanwhile shows at the release",
         [] {
             Hosted<ToggleSwitchWidget> h;
             WriteLog<ToggleSwitchWidget> log(h.w);
             h.w->set_value(false);
             QTest::mousePress(h.w, Qt::LeftButton, {}, QPoint(5, 5));
             // No tag is bound, so no write and no echo will follow. The value held back here has
             // to be applied at the release, or the switch would go on showing off.
             h.w->set_value(true);
             HeldOutcome o;
             o.while_held = held_on_off(*h.w);
             QTest::mouseRelease(h.w, Qt::LeftButton, {}, QPoint(5, 5));
             o.writes = log.writes;
             o.after = held_on_off(*h.w);
             return o;
         },
         {"off", {}, "on"}},
        {"rotary switch: pressed at HAND while OFF, the PLC goes to AUTO before the release",
         [] {
             Hosted<RotarySwitchWidget> h;
             h.w->tag_name = "Mode";
             WriteLog<RotarySwitchWidget> log(h.w);
             h.w->receive_tag("Mode", "0");
             // Taken once, before the press, so that press and release hit the same point. Angle 0
             // is HAND, index 1.
             const QPoint hand = held_rotary_at(*h.w, 0);
             QTest::mousePress(h.w, Qt::LeftButton, {}, hand);
             h.w->receive_tag("Mode", "2");
             QTest::mouseRelease(h.w, Qt::LeftButton, {}, hand);
             HeldOutcome o;
             o.writes = log.writes;
             o.after = std::to_string(h.w->_current_index);
             return o;
         },
         // The click is read where it lets go, so the write is the operator's; the held knob did
         // not follow the poll, which predates the command whose echo settles it.
         {std::nullopt, {{"Mode", "1"}}, "0"}},
        {"combo box: list open, a poll brings another item, the operator steps down one and confirms",
         [] { return combo_polled_while_open({Qt::Key_Down, Qt::Key_Return}); },
         {"List Item 1", {{"Recipe", "1"}}, "List Item 2"}},
        {"combo box: list open, a poll brings another item, the operator closes the list",
         [] { return combo_polled_while_open({Qt::Key_Escape}); },
         {"List Item 1", {}, "List Item 3"}},
        {"numeric entry: a poll lands while the number pad is open",
         [] {
             Hosted<NumericDisplay> h;
             h.w->tag_name = "SP";
             h.w->write_enabled = true;
             WriteLog<NumericDisplay> log(h.w);
             h.w->receive_tag("SP", 10.0);
             HeldPad pad;
             pad.answer = 42.0;
             pad.meanwhile = [&] { h.w->receive_tag("SP", 11.0); };
             // The provider is a pointer to a local object, so it is cleared right after the edit,
             // before pad goes out of scope.
             set_touch_entry_provider(&pad);
             h.w->_start_edit();
             set_touch_entry_provider(nullptr);
             HeldOutcome o;
             o.writes = log.writes;
             o.after = to_std(h.w->_lbl_value->text());
             return o;
         },
         {std::nullopt, {{"SP", 42.0}}, "11.00"}},
        {"date/time entry: a poll lands while the picker is open",
         [] {
             Hosted<DateTimeEntryWidget> h;
             h.w->tag_name = "Start";
             WriteLog<DateTimeEntryWidget> log(h.w);
             h.w->receive_tag("Start", 1000);
             // The replacement picker captures h by reference. Putting the saved one back before
             // this case ends keeps a later edit from reaching a destroyed widget.
             const TouchInput::DateTimePicker saved = touch_input().datetime_picker;
             touch_input().datetime_picker = [&](QWidget*, const QString&, std::optional<std::int64_t>,
                                                 const std::string&, const std::string&, const std::string&,
                                                 std::optional<std::int64_t>, std::optional<std::int64_t>,
                                                 const QString&) {
                 h.w->receive_tag("Start", 2000);
                 return DateTimeEntryResult{5000, true};
             };
             h.w->_start_edit();
             touch_input().datetime_picker = saved;
             HeldOutcome o;
             o.writes = log.writes;
             o.after = std::to_string(h.w->_value.value_or(-1));
             return o;
         },
         {std::nullopt, {{"Start", 5000}}, "2000"}},
    };
    // EXPECT lets the remaining rows run after a failure, and the family text names the row that
    // failed.
    for (const HeldCase& c : cases) EXPECT_EQ(c.run(), c.expected) << c.family;
}

// A write the device refuses, or that never leaves for a link that is down, is not echoed, and
// the next poll brings the tag's old value again: each input must then show that value, not the
// choice that was never written.
struct NotTakenOutcome {
    // Compared along with the display, because an input that ignored the operator would also show
    // the old value; the recorded write tells the two apart.
    std::vector<Write> writes;
    // What the widget shows once the poll after the write came.
    std::string shown;
    bool operator==(const NotTakenOutcome&) const = default;
};

std::ostream& operator<<(std::ostream& os, const NotTakenOutcome& o) {
    os << "{writes=[";
    for (const Write& w : o.writes) os << w << ' ';
    return os << "] shown=" << o.shown << '}';
}

struct NotTakenCase {
    const char* family;
    std::function<NotTakenOutcome()> run;
    NotTakenOutcome expected;
};

// A widget of family W on `tag`, shown `polled` by a poll, then `act` (the operator's input),
// then the same poll again as a write that did not take leaves it: the writes made and what
// `shown` reads off the widget.
template <class W, class Act, class Shown>
NotTakenOutcome after_not_taken(const char* tag, const Json& polled, Act act, Shown shown) {
    Hosted<W> h;
    h.w->tag_name = tag;
    WriteLog<W> log(h.w);
    h.w->receive_tag(tag, polled);
    act(*h.w);
    // The value equals the one from the first poll. A widget that skips values equal to the last
    // one received would go on showing the operator's choice and fail here.
    h.w->receive_tag(tag, polled);
    return NotTakenOutcome{log.writes, shown(*h.w)};
}

// The combo's list opened, `steps` entries down from the one shown, picked with Return.
void pick_in_list(ComboBoxWidget& w, int steps) {
    w._show_popup();
    QAbstractItemView* list = w._combo->view();
    QApplication::processEvents();
    for (int i = 0; i < steps; ++i) QTest::keyClick(list, Qt::Key_Down);
    QTest::keyClick(list, Qt::Key_Return);
    QApplication::processEvents();
}

TEST(InputNotTaken, AfterAWriteThatDidNotTakeThePollShowsTheTagsValueAgain) {
    const std::vector<NotTakenCase> cases{
        {"slider: released at a new value",
         [] {
             return after_not_taken<SliderWidget>(
                 "Speed", 77,
                 [](SliderWidget& w) {
                     // Down, move and release follow the order of a real drag. One write of 21.9
                     // results, and the poll of 77 then takes the label back to 77.0.
                     w._slider->setSliderDown(true);
                     w._slider->setValue(219);
                     w._slider->setSliderDown(false);
                 },
                 [](SliderWidget& w) { return to_std(w._lbl_value->text()); });
         },
         {{{"Speed", 21.9}}, "77.0"}},
        {"toggle: clicked on",
         [] {
             return after_not_taken<ToggleSwitchWidget>(
                 "Pump", false, [](ToggleSwitchWidget& w) { QTest::mouseClick(&w, Qt::LeftButton, {}, QPoint(5, 5)); },
                 [](ToggleSwitchWidget& w) { return held_on_off(w); });
         },
         {{{"Pump", 1}}, "off"}},
        {"rotary switch: turned from OFF to HAND",
         [] {
             return after_not_taken<RotarySwitchWidget>(
                 "Mode", "0",
                 [](RotarySwitchWidget& w) { QTest::mouseClick(&w, Qt::LeftButton, {}, held_rotary_at(w, 0)); },
                 [](RotarySwitchWidget& w) { return std::to_string(w._current_index); });
         },
         {{{"Mode", "1"}}, "0"}},
        {"combo box: the next entry picked from the list",
         [] {
             return after_not_taken<ComboBoxWidget>(
                 "Recipe", "0", [](ComboBoxWidget& w) { pick_in_list(w, 1); },
                 [](ComboBoxWidget& w) { return to_std(w._combo->currentText()); });
         },
         {{{"Recipe", "1"}}, "List Item 1"}},
        {"numeric entry: a new set point typed on the pad",
         [] {
             return after_not_taken<NumericDisplay>(
                 "SP", 10.0,
                 [](NumericDisplay& w) {
                     w.write_enabled = true;
                     HeldPad pad;
                     pad.answer = 42.0;
                     pad.meanwhile = [] {};
                     set_touch_entry_provider(&pad);
                     w._start_edit();
                     set_touch_entry_provider(nullptr);
                 },
                 [](NumericDisplay& w) { return to_std(w._lbl_value->text()); });
         },
         {{{"SP", 42.0}}, "10.00"}},
        {"date/time entry: a new time picked",
         [] {
             return after_not_taken<DateTimeEntryWidget>(
                 "Start", 1000,
                 [](DateTimeEntryWidget& w) {
                     const TouchInput::DateTimePicker saved = touch_input().datetime_picker;
                     // Unlike the picker in the held table, this one delivers no poll, so the
                     // return to 1000 has to come from the poll after the edit.
                     touch_input().datetime_picker = [](QWidget*, const QString&, std::optional<std::int64_t>,
                                                        const std::string&, const std::string&, const std::string&,
                                                        std::optional<std::int64_t>, std::optional<std::int64_t>,
                                                        const QString&) { return DateTimeEntryResult{5000, true}; };
                     w._start_edit();
                     touch_input().datetime_picker = saved;
                 },
                 [](DateTimeEntryWidget& w) { return std::to_string(w._value.value_or(-1)); });
         },
         {{{"Start", 5000}}, "1000"}},
    };
    for (const NotTakenCase& c : cases) EXPECT_EQ(c.run(), c.expected) << c.family;
}

}  // namespace
}  // namespace velquor::test
