/*
 * Checks which keys a widget takes in Run mode, which it claims ahead of the window's shortcuts,
 * and which travel on to the canvas. The fixture places a writable widget and a plain one in edit
 * mode, and a case calls enter_run_mode when it needs the other mode. Three records show where a
 * key went: the widget's entries, the count in passed_on, and the signals of the copy and paste
 * actions. Focus decides the outcome, so the window has to be active first.
 */
#include <QAction>
#include <QClipboard>
#include <QSignalSpy>
#include <QTest>
#include <gtest/gtest.h>

#include "widget_test_support.h"

namespace velquor::test {
namespace {

// Counts key presses that travel on to the object it watches; the modifier keys themselves, which
// QTest presses before a combination, are not counted.
class KeyCounter : public QObject {
public:
    int presses = 0;
    // An unaccepted key press goes from a widget to its parent, which is how it gets here from the
    // focused widget. Returning false lets the event continue, so counting changes nothing.
    bool eventFilter(QObject*, QEvent* e) override {
        if (e->type() != QEvent::KeyPress) return false;
        const int key = static_cast<QKeyEvent*>(e)->key();
        if (key != Qt::Key_Shift && key != Qt::Key_Control && key != Qt::Key_Alt && key != Qt::Key_Meta) ++presses;
        return false;
    }
};

class WidgetKeyboard : public ::testing::Test {
protected:
    void SetUp() override {
        reset_clipboards();
        canvas.show();
        canvas.activateWindow();
        // Widgets gain keyboard focus only in an active window. If the wait fails, the assertion
        // ends SetUp and the case itself is not run.
        ASSERT_TRUE(QTest::qWaitForWindowActive(&canvas));
        w = canvas.add(new ProbeWidget);
        w->move(50, 50);
        w->writable = true;
        w->copy_text = "42.5";
        plain = canvas.add(new ProbeWidget);
        plain->move(300, 50);
        copy_action = new QAction(&canvas);
        copy_action->setShortcut(QKeySequence::Copy);
        paste_action = new QAction(&canvas);
        paste_action->setShortcut(QKeySequence::Paste);
        // Being a child of the canvas does not make an action's shortcut work; it has to be added
        // to a widget of the window.
        canvas.addAction(copy_action);
        canvas.addAction(paste_action);
        canvas.installEventFilter(&passed_on);
    }
    void enter_run_mode() {
        w->set_edit_mode(false);
        plain->set_edit_mode(false);
    }

    TestCanvas canvas;
    ProbeWidget* w = nullptr;
    ProbeWidget* plain = nullptr;
    QAction* copy_action = nullptr;
    QAction* paste_action = nullptr;
    // Declared after the canvas and so destroyed before it; Qt drops a destroyed filter from the
    // object it watched.
    KeyCounter passed_on;
};

// Focus needs both Run mode and a writable widget; with either one missing the policy is NoFocus.
TEST_F(WidgetKeyboard, FocusPolicyFollowsModeAndWritability) {
    EXPECT_EQ(w->focusPolicy(), Qt::NoFocus);
    enter_run_mode();
    EXPECT_EQ(w->focusPolicy(), Qt::StrongFocus);
    EXPECT_EQ(plain->focusPolicy(), Qt::NoFocus);
    w->set_edit_mode(true);
    EXPECT_EQ(w->focusPolicy(), Qt::NoFocus);
}

TEST_F(WidgetKeyboard, EntryKeysOpenTheEntry) {
    enter_run_mode();
    w->setFocus(Qt::TabFocusReason);
    ASSERT_TRUE(w->hasFocus());
    QTest::keyClick(w, Qt::Key_F2);
    QTest::keyClick(w, Qt::Key_Return);
    QTest::keyClick(w, Qt::Key_Enter, Qt::KeypadModifier);
    QTest::keyClick(w, Qt::Key_Space);
    QTest::keyClick(w, '7');
    QTest::keyClick(w, 'A', Qt::ShiftModifier);
    // The first four keys open an empty entry. A printing key opens it with its own text, so the
    // character typed is not lost.
    EXPECT_EQ(w->entries, (std::vector<QString>{"", "", "", "", "7", "A"}));
    EXPECT_EQ(passed_on.presses, 0);
}

TEST_F(WidgetKeyboard, OtherKeysPassOnToTheCanvas) {
    enter_run_mode();
    w->setFocus(Qt::TabFocusReason);
    // Ctrl or Alt turns a digit into a command rather than text, so 7 opens no entry here. Six
    // keys are sent and six arrive at the canvas, since KeyCounter skips the modifiers' own
    // presses.
    QTest::keyClick(w, '7', Qt::ControlModifier);
    QTest::keyClick(w, '7', Qt::AltModifier);
    QTest::keyClick(w, Qt::Key_Left);
    QTest::keyClick(w, Qt::Key_Escape);
    QTest::keyClick(w, Qt::Key_Backspace);
    QTest::keyClick(w, Qt::Key_Delete);
    EXPECT_TRUE(w->entries.empty());
    EXPECT_EQ(passed_on.presses, 6);
}

TEST_F(WidgetKeyboard, CopyAndPasteAreClaimedFromTheWindowShortcuts) {
    QSignalSpy copied(copy_action, &QAction::triggered);
    QSignalSpy pasted(paste_action, &QAction::triggered);
    enter_run_mode();
    w->setFocus(Qt::TabFocusReason);
    // Qt first offers a shortcut key to the focused widget as a ShortcutOverride event. Accepting
    // it makes the key arrive as a normal press and keeps the window's action from firing, hence
    // the zero counts below.
    QTest::keyClick(w, Qt::Key_C, Qt::ControlModifier);
    EXPECT_EQ(QApplication::clipboard()->text(), "42.5");
    QApplication::clipboard()->setText("  17  ");
    QTest::keyClick(w, Qt::Key_V, Qt::ControlModifier);
    // The pasted text opens the entry with its outer blanks removed.
    EXPECT_EQ(w->entries, (std::vector<QString>{"17"}));
    EXPECT_EQ(copied.count(), 0);
    EXPECT_EQ(pasted.count(), 0);

    // An empty copy text still replaces the clipboard.
    w->copy_text.clear();
    QTest::keyClick(w, Qt::Key_C, Qt::ControlModifier);
    EXPECT_EQ(QApplication::clipboard()->text(), "");
}

TEST_F(WidgetKeyboard, EditModeAndPlainWidgetsLeaveTheKeysToTheWindow) {
    QSignalSpy copied(copy_action, &QAction::triggered);
    // Edit mode: the widget cannot even take the focus; the canvas gets the keys.
    canvas.setFocus();
    QTest::keyClick(&canvas, Qt::Key_C, Qt::ControlModifier);
    EXPECT_EQ(copied.count(), 1);
    // Run mode, a widget that is not writable: no claim either.
    enter_run_mode();
    QTest::mouseClick(plain, Qt::LeftButton, {}, QPoint(10, 10));
    EXPECT_FALSE(plain->hasFocus());
    EXPECT_TRUE(canvas.hasFocus());
    // The key is sent straight to the plain widget although it has no focus. The widget makes no
    // claim, so the window's action fires and the count goes from 1 to 2.
    QTest::keyClick(plain, Qt::Key_C, Qt::ControlModifier);
    QTest::keyClick(plain, Qt::Key_F2);
    EXPECT_EQ(copied.count(), 2);
    EXPECT_TRUE(plain->entries.empty());
    EXPECT_EQ(plain->_focus_ring(), nullptr);
}

TEST_F(WidgetKeyboard, FocusRingShowsInRunModeAndLeavesWithTheMode) {
    enter_run_mode();
    EXPECT_EQ(w->_focus_ring(), nullptr);
    w->setFocus(Qt::TabFocusReason);
    // The ring does not exist until the first focus-in. The pointer is kept because the same ring
    // is checked again after the mode change.
    QWidget* ring = w->_focus_ring();
    ASSERT_NE(ring, nullptr);
    EXPECT_FALSE(ring->isHidden());
    EXPECT_EQ(ring->geometry(), w->rect());
    // The ring covers the whole widget, so without this attribute it would catch the clicks meant
    // for the widget beneath.
    EXPECT_TRUE(ring->testAttribute(Qt::WA_TransparentForMouseEvents));
    EXPECT_EQ(ring->styleSheet(), "background:transparent; border:3px solid #f59e0b; border-radius:4px;");
    // Resized while focused: the ring keeps its size until the next focus-in.
    w->resize(200, 100);
    EXPECT_EQ(ring->size(), QSize(120, 80));

    // Leaving Run mode has to give up the focus and hide the ring as well as change the policy.
    // Going back restores the policy only; the focus must be taken anew.
    w->set_edit_mode(true);
    EXPECT_FALSE(w->hasFocus());
    EXPECT_TRUE(ring->isHidden());
    w->set_edit_mode(false);
    EXPECT_EQ(w->focusPolicy(), Qt::StrongFocus);
    EXPECT_FALSE(w->hasFocus());
}

TEST_F(WidgetKeyboard, RunModeClicksMoveTheFocus) {
    enter_run_mode();
    QTest::mouseClick(w, Qt::LeftButton, {}, QPoint(20, 20));
    EXPECT_TRUE(w->hasFocus());
    ASSERT_NE(w->_focus_ring(), nullptr);
    EXPECT_FALSE(w->_focus_ring()->isHidden());
    // A click on a widget that cannot take the focus gives it to the canvas, so the writable
    // widget loses it and its ring hides.
    QTest::mouseClick(plain, Qt::LeftButton, {}, QPoint(20, 20));
    EXPECT_TRUE(canvas.hasFocus());
    EXPECT_TRUE(w->_focus_ring()->isHidden());
}

}  // namespace
}  // namespace velquor::test
