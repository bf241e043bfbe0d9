/*
 * Sends mouse events to the inner face of a push button and checks the tag writes, colours, texts
 * and navigation signals that follow, then its record and its style sheet. The interaction tests
 * place the button in a ButtonHost, set its fields directly and attach a listener before the first
 * event, so that no write is missed. Many of them turn on one rule: a momentary press that wrote
 * its value owes a single 0 to the same tag, however the press ends. Fields set directly do not
 * always reach the face by themselves, which is why some tests call refresh_labels or _apply_shape
 * before they look.
 */
#include <functional>

#include <QMouseEvent>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>
#include <gtest/gtest.h>

#include "hmi/widgets/push_button.h"
#include "input_widget_test_support.h"

namespace velquor::test {
namespace {

using ButtonHost = Hosted<PushButton>;

// The three helpers aim at the centre of the inner face, not at the outer widget, because the face
// is what takes the mouse.
void press(PushButton* b) { QTest::mousePress(b->_face(), Qt::LeftButton, {}, b->_face()->rect().center()); }
void release(PushButton* b) { QTest::mouseRelease(b->_face(), Qt::LeftButton, {}, b->_face()->rect().center()); }
void click(PushButton* b) { QTest::mouseClick(b->_face(), Qt::LeftButton, {}, b->_face()->rect().center()); }

void move_held(QWidget* face, QPoint pos) {
    // A move is caused by no button, so the fourth argument is NoButton, while the next one says
    // that the left button is held. Without it the face would take this for a plain hover and not
    // for a drag.
    QMouseEvent ev(QEvent::MouseMove, QPointF(pos), face->mapToGlobal(QPointF(pos)), Qt::NoButton, Qt::LeftButton,
                   Qt::NoModifier);
    // sendEvent returns after the event is handled, so the caller can check the writes at once.
    QApplication::sendEvent(face, &ev);
}

TEST(PushButton, MomentaryWritesWhileHeldAndZeroOnRelease) {
    ButtonHost h;
    h.w->tag_name = "Motor";
    WriteLog<PushButton> log(h.w);
    press(h.w);
    EXPECT_EQ(log.writes, (std::vector<Write>{{"Motor", 1}}));
    release(h.w);
    EXPECT_EQ(log.writes, (std::vector<Write>{{"Motor", 1}, {"Motor", 0}}));
    EXPECT_FALSE(h.w->_press_active());
}

TEST(PushButton, DraggingOffTheFaceReleasesAndBackPressesAgain) {
    ButtonHost h;
    h.w->tag_name = "Jog";
    // The write value is text and is written as text; the value on release is the number 0
    // whatever the write value is.
    h.w->write_value = "7";
    WriteLog<PushButton> log(h.w);
    QWidget* face = h.w->_face();
    press(h.w);
    // 40 pixels past the lower right corner is clearly outside the face. Qt's button reports a
    // release when a held drag leaves it and a new press when it comes back, hence four writes in
    // all.
    move_held(face, QPoint(face->width() + 40, face->height() + 40));
    move_held(face, face->rect().center());
    release(h.w);
    EXPECT_EQ(log.writes, (std::vector<Write>{{"Jog", "7"}, {"Jog", 0}, {"Jog", "7"}, {"Jog", 0}}));
}

// However a held press ends, the OFF value is written exactly once.
TEST(PushButton, AnInterruptedPressStillWritesTheReleaseValue) {
    // Each entry takes a held press away by another route: the widget or its parent hides, the
    // mode changes, or the widget is disabled. None of them sends a mouse release.
    const std::vector<std::pair<const char*, std::function<void(ButtonHost&)>>> interruptions{
        {"widget hidden", [](ButtonHost& h) { h.w->hide(); }},
        {"visibility tag says hide",
         [](ButtonHost& h) {
             h.w->visibility_tag = "Show";
             h.w->set_visibility_tag_value(false);
         }},
        {"screen switched away", [](ButtonHost& h) { h.canvas.hide(); }},
        {"Run mode left", [](ButtonHost& h) { h.w->set_edit_mode(true); }},
        {"locked read-only", [](ButtonHost& h) { h.w->setEnabled(false); }},
    };
    for (const auto& [name, interrupt] : interruptions) {
        SCOPED_TRACE(name);
        // A new host for each case, since the interruption leaves the button hidden, disabled or
        // in Edit mode.
        ButtonHost h;
        h.w->tag_name = "Valve";
        WriteLog<PushButton> log(h.w);
        press(h.w);
        interrupt(h);
        EXPECT_EQ(log.writes, (std::vector<Write>{{"Valve", 1}, {"Valve", 0}}));
        // The face must come up as well, or it would look held after the value was already taken
        // back.
        EXPECT_FALSE(h.w->_face()->isDown());
        // The operator's hand finally lets go: nothing more is owed.
        release(h.w);
        EXPECT_EQ(log.writes.size(), 2u);
    }
}

TEST(PushButton, DestroyingAHeldButtonWritesTheReleaseValue) {
    // The list and the receiver live outside the block because the last write comes while the host
    // is being destroyed. A WriteLog declared after the host would be gone by then, as locals are
    // destroyed in reverse order.
    std::vector<Write> writes;
    QObject receiver;
    {
        ButtonHost h;
        h.w->tag_name = "Pump";
        QObject::connect(h.w, &PushButton::write_tag, &receiver,
                         [&writes](const QString& t, const Json& v) { writes.push_back({to_std(t), v}); });
        press(h.w);
    }
    EXPECT_EQ(writes, (std::vector<Write>{{"Pump", 1}, {"Pump", 0}}));
}

TEST(PushButton, ReleaseGoesToTheTagThePressWrote) {
    ButtonHost h;
    h.w->tag_name = "A";
    WriteLog<PushButton> log(h.w);
    press(h.w);
    // The tag changes while the button is held. A release that looked the name up again would
    // write 0 to B and leave A at 1.
    h.w->tag_name = "B";
    release(h.w);
    EXPECT_EQ(log.writes, (std::vector<Write>{{"A", 1}, {"A", 0}}));
}

// Two hosts for each mode: the first is in Run mode without a tag, the second has a tag but is in
// Edit mode.
TEST(PushButton, InertWithoutATagAndInEditMode) {
    for (const char* mode : {"momentary", "toggle"}) {
        SCOPED_TRACE(mode);
        ButtonHost h;
        h.w->button_mode = mode;
        h.w->label_on = "ON";
        WriteLog<PushButton> log(h.w);
        click(h.w);
        EXPECT_TRUE(log.writes.empty());
        // A toggle with nowhere to write must not flip either, or its face would show a state that
        // was never sent.
        EXPECT_FALSE(h.w->_toggle_state);
        EXPECT_EQ(h.w->_face()->text(), "Button");

        ButtonHost e(/*edit=*/true);
        e.w->button_mode = mode;
        e.w->tag_name = "T";
        WriteLog<PushButton> elog(e.w);
        QSignalSpy selected(e.w, &HMIWidget::selected_changed);
        click(e.w);
        EXPECT_TRUE(elog.writes.empty());
        EXPECT_FALSE(e.w->_toggle_state);
        EXPECT_FALSE(e.w->_press_active());
        // In Edit mode the click is not lost: it selects the widget, exactly once.
        EXPECT_EQ(selected.count(), 1);
    }
}

TEST(PushButton, ToggleWritesOnAndOffAndShowsItsOwnState) {
    ButtonHost h;
    h.w->button_mode = "toggle";
    h.w->tag_name = "Lamp";
    h.w->write_value = 5;
    h.w->label_on = "RUNNING";
    h.w->widget_label = "STOPPED";
    // The label was assigned directly, so the face has to be told to take the new text.
    h.w->refresh_labels();
    WriteLog<PushButton> log(h.w);
    click(h.w);
    EXPECT_TRUE(h.w->_color_active);
    EXPECT_EQ(h.w->_face()->text(), "RUNNING");
    click(h.w);
    EXPECT_EQ(h.w->_face()->text(), "STOPPED");
    click(h.w);
    // The on write carries write_value with its type, the number 5, and the off write is 0.
    EXPECT_EQ(log.writes, (std::vector<Write>{{"Lamp", 5}, {"Lamp", 0}, {"Lamp", 5}}));
}

TEST(PushButton, ToggleStartsOffWhateverTheTagHolds) {
    ButtonHost h;
    h.w->from_dict(Json{{"type", "PushButton"}, {"tag_name", "Lamp"}, {"button_mode", "toggle"}});
    h.w->set_edit_mode(false);
    // The tag's value lights the face but leaves the toggle's own state off, so the first click
    // below writes 1 and not 0.
    h.w->receive_tag("Lamp", 1);
    EXPECT_TRUE(h.w->_color_active);
    WriteLog<PushButton> log(h.w);
    click(h.w);
    click(h.w);
    EXPECT_EQ(log.writes, (std::vector<Write>{{"Lamp", 1}, {"Lamp", 0}}));
}

TEST(PushButton, FeedbackTagAloneDrivesTheFace) {
    ButtonHost h;
    h.w->button_mode = "toggle";
    h.w->tag_name = "Cmd";
    h.w->color_tag = "Fbk";
    // The feedback tag has to be subscribed beside the command tag, or its values would never
    // arrive.
    EXPECT_EQ(h.w->all_tags(), (std::set<std::string>{"Cmd", "Fbk"}));
    // The host coerces the text the panel stored and echoes the command tag: the face waits.
    h.w->write_value = "1";
    WriteLog<PushButton> log(h.w, {{"Cmd", "BOOL"}});
    click(h.w);
    EXPECT_EQ(log.writes, (std::vector<Write>{{"Cmd", true}}));
    EXPECT_FALSE(h.w->_color_active);
    // Text counts as true for "TRUE" and "On" in any of these spellings, but not for "yes" or for
    // a 1 with a space before it. Any number here other than 0 is true, 2.5 included, and null is
    // false.
    const std::vector<std::pair<Json, bool>> feedback{
        {"TRUE", true}, {" 1", false}, {"On", true}, {"yes", false}, {2.5, true},
        {"0", false},   {1, true},     {0, false},   {true, true},  {Json(), false},
    };
    for (const auto& [value, on] : feedback) {
        h.w->receive_tag("Fbk", value);
        EXPECT_EQ(h.w->_color_active, on) << value.dump();
        // The command tag gets the opposite value, so a face that listened to it would visibly
        // change.
        h.w->receive_tag("Cmd", !on);
        EXPECT_EQ(h.w->_color_active, on) << "command tag moved the face";
    }
}

TEST(PushButton, NavigationModesEmitTheirTargets) {
    ButtonHost h;
    QSignalSpy nav(h.w, &PushButton::navigate_screen);
    QSignalSpy open(h.w, &PushButton::open_dialog_requested);
    QSignalSpy close(h.w, &PushButton::close_dialog_requested);
    WriteLog<PushButton> log(h.w);
    // The tag is set so that an empty log at the end proves that these modes do not write, not
    // that there was nowhere to write.
    h.w->tag_name = "T";
    h.w->target_screen_id = 3;
    h.w->target_dialog_id = 9;
    h.w->button_mode = "screen";
    h.w->label_on = "ON";
    h.w->set_value(1);
    // label_on and an on value are both present, yet a navigation button keeps its normal label.
    EXPECT_EQ(h.w->_face()->text(), "Button");
    EXPECT_TRUE(h.w->_style_sheet().contains("background: #8e24aa;"));
    click(h.w);
    h.w->button_mode = "dialog";
    click(h.w);
    h.w->button_mode = "close_dialog";
    click(h.w);
    // "blink" is not a known mode: its click must add nothing to the counts below, which stay at
    // one for each mode before it.
    h.w->button_mode = "blink";
    click(h.w);
    ASSERT_EQ(nav.count(), 1);
    EXPECT_EQ(nav[0][0].toInt(), 3);
    ASSERT_EQ(open.count(), 1);
    EXPECT_EQ(open[0][0].toInt(), 9);
    EXPECT_EQ(close.count(), 1);
    EXPECT_TRUE(log.writes.empty());
}

TEST(PushButton, RecordRoundTripAndDefaults) {
    PushButton b;
    EXPECT_EQ(b.size(), QSize(120, 50));
    b.button_mode = "toggle";
    b.write_value = "5";
    b.color_tag = "F";
    b.style_3d = true;
    b.label_on = "ON";
    const Json d = b.to_dict();
    std::vector<std::string> keys;
    for (auto it = d.begin(); it != d.end(); ++it) keys.push_back(it.key());
    // The button's own ten keys follow those of the base widget, and their order is part of the
    // check.
    const std::vector<std::string> own(keys.end() - 10, keys.end());
    EXPECT_EQ(own, (std::vector<std::string>{"button_mode", "write_value", "target_screen_id", "target_dialog_id",
                                             "color_tag", "color_on", "color_off", "button_shape", "style_3d",
                                             "label_on"}));
    PushButton c;
    c.from_dict(d);
    EXPECT_EQ(c.to_dict(), d);

    // A sparse record takes the button's defaults, but the label becomes "Widget", and the text
    // colour #1e2d4a given here loads as #ffffff.
    PushButton bare;
    bare.from_dict(Json{{"type", "PushButton"}, {"text_color", "#1e2d4a"}});
    EXPECT_EQ(bare.text_color, "#ffffff");
    EXPECT_TRUE(bare.font_bold);
    EXPECT_EQ(bare.widget_label, "Widget");
    EXPECT_EQ(bare.button_mode, "momentary");
    EXPECT_EQ(bare.write_value, Json(1));

    PushButton bad;
    bad.tag_name = "Kept";
    // tag_name is valid and stands before the bad key, yet "Kept" survives: a load that throws
    // changes nothing.
    EXPECT_THROW(bad.from_dict(Json{{"tag_name", "X"}, {"style_3d", "yes"}}), WidgetRecordError);
    EXPECT_THROW(bad.from_dict(Json{{"target_screen_id", 1.5}}), WidgetRecordError);
    EXPECT_EQ(bad.tag_name, "Kept");
}

TEST(PushButton, RoundAndSquareShapesAndTheirPadding) {
    ButtonHost h;
    h.w->button_shape = "Round";
    // Setting the shape field does not lay the face out again. The round face takes the shorter
    // side of 120 by 50.
    h.w->_apply_shape();
    EXPECT_EQ(h.w->_face()->size(), QSize(50, 50));
    // The ellipse reaches one pixel past the face on each side, so 50 becomes 52; the radius of 25
    // is half the side.
    EXPECT_EQ(h.w->_face()->mask(), QRegion(-1, -1, 52, 52, QRegion::Ellipse));
    EXPECT_TRUE(h.w->_style_sheet().contains("border-radius: 25px;"));
    EXPECT_TRUE(h.w->_style_sheet().contains("padding: 2px 2px;"));
    h.w->style_3d = true;
    // The raised style moves the text 2 pixels down: 2 more above, 2 less below. The square shape
    // does the same, from 6 and 6 to 8 and 4.
    EXPECT_TRUE(h.w->_style_sheet().contains("padding: 4px 2px 0px 2px;"));
    // A resize fits the face again without _apply_shape: min(80, 100) = 80.
    h.w->resize(80, 100);
    EXPECT_EQ(h.w->_face()->size(), QSize(80, 80));

    h.w->button_shape = "Square";
    h.w->_apply_shape();
    // The ellipse has to be removed, or the corners of the square face would stay cut off.
    EXPECT_TRUE(h.w->_face()->mask().isEmpty());
    EXPECT_TRUE(h.w->_style_sheet().contains("padding: 6px 10px;"));
    EXPECT_TRUE(h.w->_style_sheet().contains("padding: 8px 10px 4px 10px;"));

    h.w->style_3d = false;
    EXPECT_TRUE(h.w->_style_sheet().contains("background: #2563ab;"));
    // Hover and pressed colours are worked out from the button's own colour, so the expected names
    // are computed with the same factors.
    const QString lighter = QColor("#2563ab").lighter(115).name();
    const QString darker = QColor("#2563ab").darker(120).name();
    EXPECT_TRUE(h.w->_style_sheet().contains("QPushButton:hover   { background: " + lighter + "; }"));
    EXPECT_TRUE(h.w->_style_sheet().contains("QPushButton:pressed { background: " + darker + "; }"));
}

}  // namespace
}  // namespace velquor::test
