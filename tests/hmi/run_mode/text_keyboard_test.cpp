// The on-screen keyboard: its entry, its keys pressed by clicking them, Shift, the physical
// keyboard, and get_text's results.
#include <QApplication>
#include <QClipboard>
#include <QLabel>
#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <functional>
#include <gtest/gtest.h>

#include "hmi/run_mode/text_keyboard_dialog.h"
#include "hmi/widgets/touch_entry_seam.h"
#include "touch_dialog_test_support.h"

namespace velquor::test {
namespace {

// ASSERT_NE returns from this helper only, not from the calling test. A caption without a key is
// recorded as a failure and the null pointer never reaches mouseClick, but the test then carries
// on.
void click(QPushButton* key) {
    ASSERT_NE(key, nullptr);
    QTest::mouseClick(key, Qt::LeftButton);
}

// Runs `script` on the keyboard once get_text has opened it modally.
std::pair<QString, bool> run_keyboard(const QString& current, const QString& initial, bool password,
                                      std::function<void(TextKeyboardDialog&)> script) {
    // get_text blocks until the keyboard closes, so the script has to be run from a timer that
    // fires inside the dialog's own event loop.
    auto* poll = new QTimer;
    QObject::connect(poll, &QTimer::timeout, [poll, script] {
        auto* dlg = qobject_cast<TextKeyboardDialog*>(QApplication::activeModalWidget());
        if (!dlg) return;
        // Stopped before the script runs, because simulated input can process events and a further
        // tick would start the script again on the same dialog.
        poll->stop();
        script(*dlg);
        // A script that neither commits nor cancels would hang the test.
        if (dlg->isVisible()) dlg->reject();
    });
    poll->start(10);
    auto result = TextKeyboardDialog::get_text(nullptr, QStringLiteral("Title"), current, initial, password);
    // Deleted only once get_text has returned. Deleting it in the handler would destroy the timer
    // while it is still emitting timeout.
    delete poll;
    return result;
}

// Shows the keyboard without blocking, so a test can click and check in turn. run_keyboard covers
// the modal route.
struct Keyboard : ::testing::Test {
    std::unique_ptr<TextKeyboardDialog> dlg;
    // A second call in the same test replaces the dialog, so key pointers taken from the earlier
    // one are no longer valid.
    void open(const QString& current, bool password = false) {
        dlg = std::make_unique<TextKeyboardDialog>(QStringLiteral("Enter Name"), current, nullptr, password);
        dlg->show();
        QApplication::processEvents();
    }
    // text() gives the real content even when the echo mode hides it, so it can also be used to
    // check password entries.
    QString entry() const { return dlg->_display->text(); }
};

TEST_F(Keyboard, OpensOnTheCurrentTextWithTheCursorAtItsEnd) {
    open(QStringLiteral("Pump 1"));
    EXPECT_EQ(dlg->windowTitle(), "Enter Name");
    EXPECT_EQ(dlg->_heading->text(), "Enter Name");
    ASSERT_NE(dlg->_current_label, nullptr);
    EXPECT_EQ(dlg->_current_label->text(), "Current: Pump 1");
    EXPECT_EQ(entry(), "Pump 1");
    // "Pump 1" has six characters, so position 6 is behind the last one. With nothing selected,
    // the click on "a" below appends instead of replacing.
    EXPECT_EQ(dlg->_display->cursorPosition(), 6);
    EXPECT_FALSE(dlg->_display->hasSelectedText());
    EXPECT_EQ(dlg->_display->alignment() & Qt::AlignRight, Qt::AlignRight);
    EXPECT_EQ(dlg->width(), 420);
    click(dlg->_key("a"));
    EXPECT_EQ(entry(), "Pump 1a");
}

TEST_F(Keyboard, EmptyCurrentTextAndPasswordModeShowNoCurrentLine) {
    open(QString());
    EXPECT_EQ(dlg->_current_label, nullptr);
    EXPECT_EQ(entry(), "");
    // The current text is not empty this time, so a missing label can only come from password
    // mode.
    open(QStringLiteral("hunter2"), true);
    EXPECT_EQ(dlg->_current_label, nullptr);
    EXPECT_EQ(entry(), "") << "a password entry never shows the current text";
    EXPECT_EQ(dlg->_display->echoMode(), QLineEdit::Password);
    for (QLabel* l : dlg->findChildren<QLabel*>()) EXPECT_FALSE(l->text().contains("hunter2"));
}

TEST_F(Keyboard, ShiftIsALatchThatRecaptionsTheLetterKeys) {
    open(QString());
    // Stops the test if the list is not complete; the loops below would pass without checking
    // anything on an empty one.
    ASSERT_EQ(dlg->_letter_keys.size(), 26u);
    click(dlg->_key("Shift"));
    for (QPushButton* k : dlg->_letter_keys) EXPECT_EQ(k->text(), k->text().toUpper());
    // Keys are looked up by the caption they show at that moment: "Q" while Shift is on, "q" after
    // it is released.
    click(dlg->_key("Q"));
    click(dlg->_key("W"));  // typing does not release Shift
    click(dlg->_key("1"));
    click(dlg->_key("Shift"));
    for (QPushButton* k : dlg->_letter_keys) EXPECT_EQ(k->text(), k->text().toLower());
    click(dlg->_key("q"));
    click(dlg->_key("1"));
    // Q, W and 1 were typed with Shift on, q and 1 with it off. The digit is the same in both
    // states.
    EXPECT_EQ(entry(), "QW1q1");
    EXPECT_EQ(dlg->_key("Shift")->text(), "Shift");
}

TEST_F(Keyboard, CharacterKeysInsertTheirCharacter) {
    open(QString());
    // Caption to inserted text; the ampersand's caption is doubled so it shows.
    const std::vector<std::pair<QString, QString>> keys = {
        {":", ":"}, {".", "."}, {",", ","}, {"-", "-"}, {"_", "_"}, {"/", "/"}, {"Space", " "},
        {"@", "@"}, {"#", "#"}, {"!", "!"}, {"$", "$"}, {"%", "%"}, {"&&", "&"}, {"*", "*"},
        {"+", "+"}, {"=", "="}, {"?", "?"}, {"0", "0"}, {"9", "9"}};
    for (const auto& [caption, inserted] : keys) {
        dlg->_clear();
        click(dlg->_key(caption));
        EXPECT_EQ(entry(), inserted) << caption.toStdString();
    }
    // The lookup compares the stored caption, in which the ampersand is doubled because Qt takes a
    // single one as a mnemonic marker.
    EXPECT_EQ(dlg->_key("&"), nullptr);
}

TEST_F(Keyboard, KeysReplaceTheSelectionAndBackspaceAndClearEdit) {
    open(QStringLiteral("abcdef"));
    dlg->_display->setSelection(1, 2);  // "bc"
    click(dlg->_key("x"));
    EXPECT_EQ(entry(), "axdef");
    dlg->_display->setSelection(2, 2);  // "de"
    click(dlg->_key(QString::fromUtf8("\u232B")));
    EXPECT_EQ(entry(), "axf");
    // No selection is left and the cursor stands between "x" and "f", so this press removes the
    // one character before it, "x".
    click(dlg->_key(QString::fromUtf8("\u232B")));
    EXPECT_EQ(entry(), "af");
    dlg->_display->setCursorPosition(0);
    click(dlg->_key(QString::fromUtf8("\u232B")));
    EXPECT_EQ(entry(), "af") << "nothing left of the cursor";
    // Only "a" is selected, yet the clear key must empty the whole entry. Removing just the
    // selection would leave "f".
    dlg->_display->setSelection(0, 1);
    click(dlg->_key("C"));
    EXPECT_EQ(entry(), "");
}

TEST_F(Keyboard, KeysNeverTakeTheFocusOrBecomeDefault) {
    open(QStringLiteral("x"));
    // Focus has to stay in the entry so that physical typing keeps working. Buttons in a QDialog
    // are autoDefault unless told otherwise, and Return could then press one of them.
    for (QPushButton* b : dlg->findChildren<QPushButton*>()) {
        EXPECT_EQ(b->focusPolicy(), Qt::NoFocus) << b->text().toStdString();
        EXPECT_FALSE(b->autoDefault()) << b->text().toStdString();
        EXPECT_FALSE(b->isDefault()) << b->text().toStdString();
    }
}

TEST_F(Keyboard, PastingTwoLinesInsertsOneLine) {
    open(QString());
    QApplication::clipboard()->setText(QStringLiteral("first\r\nsecond\r\n"));
    QTest::keyClick(dlg->_display, Qt::Key_V, Qt::ControlModifier);
    // The inner line break turns into one space, and the trailing one leaves nothing behind.
    EXPECT_EQ(entry(), "first second");
}

TEST(KeyboardGetText, CommitCancelAndStartingText) {
    struct Case {
        const char* name;
        QString current, initial;
        bool password;
        std::function<void(TextKeyboardDialog&)> script;
        QString expect_start;  // entry text when the keyboard opened
        QString expect_text;
        bool expect_ok;
    };
    // The finishing button is given as a pointer to member, so the table can name it before any
    // dialog exists. It is resolved on the dialog the script receives.
    auto type = [](std::vector<const char*> captions, QPushButton* TextKeyboardDialog::*finish) {
        return [captions, finish](TextKeyboardDialog& d) {
            // Each key is looked up after the previous click, so "A" is found once "Shift" has
            // changed the captions.
            for (const char* c : captions) QTest::mouseClick(d._key(QString::fromUtf8(c)), Qt::LeftButton);
            QTest::mouseClick(d.*finish, Qt::LeftButton);
        };
    };
    // The flag separates an empty commit, "" with true, from a cancel, which returns the current
    // text with false and drops what was typed.
    const std::vector<Case> cases = {
        {"shift upper case", "", "", false, type({"Shift", "A", "1"}, &TextKeyboardDialog::_btn_enter), "", "A1", true},
        {"edit and enter", "ab", "", false, type({"c"}, &TextKeyboardDialog::_btn_enter), "ab", "abc", true},
        {"initial replaces the entry", "old", "N", false, type({"1"}, &TextKeyboardDialog::_btn_enter), "N", "N1", true},
        {"password typed", "secret", "", true, type({"a", "b", "7"}, &TextKeyboardDialog::_btn_enter), "", "ab7", true},
        {"password initial", "", "xy", true, type({}, &TextKeyboardDialog::_btn_enter), "xy", "xy", true},
        {"cancel after typing", "keep", "", false, type({"z", "z"}, &TextKeyboardDialog::_btn_cancel), "keep", "keep", false},
        {"empty commit", "full", "", false, type({"C"}, &TextKeyboardDialog::_btn_enter), "full", "", true},
        {"return commits", "r", "", false,
         [](TextKeyboardDialog& d) { QTest::keyClick(d._display, Qt::Key_Return); }, "r", "r", true},
        {"escape cancels", "e", "", false,
         [](TextKeyboardDialog& d) {
             QTest::keyClicks(d._display, "typed");
             QTest::keyClick(d._display, Qt::Key_Escape);
         },
         "e", "e", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QString start;
        bool shift_off = false;
        const auto [text, ok] = run_keyboard(c.current, c.initial, c.password, [&](TextKeyboardDialog& d) {
            start = d._display->text();
            // The first case commits with Shift still on, so the cases after it would show a latch
            // carried over between calls.
            shift_off = !d._shift && d._letter_keys.front()->text() == "q";
            c.script(d);
        });
        EXPECT_EQ(start, c.expect_start);
        EXPECT_TRUE(shift_off) << "every call starts with Shift off";
        EXPECT_EQ(text, c.expect_text);
        EXPECT_EQ(ok, c.expect_ok);
    }
}

TEST(KeyboardGetText, ReturnCommitsOnce) {
    int accepted = 0;
    run_keyboard("", "", false, [&](TextKeyboardDialog& d) {
        // Return in a line edit also travels on to the dialog, so a commit could be triggered
        // twice. Counting the signal would show that.
        QObject::connect(&d, &QDialog::accepted, [&] { ++accepted; });
        QTest::keyClick(d._display, Qt::Key_Return);
    });
    EXPECT_EQ(accepted, 1);
}

// The widgets' text entry, once the studio installed the touch dialogs: a commit gives the text
// (also an empty one), a cancel gives nothing.
TEST(KeyboardGetText, WidgetTextEntryRunsTheKeyboard) {
    InstalledTouchDialogs installed;
    // The entry starts as "a", so "b" gives "ab". An empty string and nullopt compare as
    // different, which keeps an empty commit apart from a cancel.
    const std::vector<std::pair<std::function<void(TextKeyboardDialog&)>, std::optional<QString>>> cases = {
        {[](TextKeyboardDialog& d) { QTest::mouseClick(d._key("b"), Qt::LeftButton); d._commit(); }, QString("ab")},
        {[](TextKeyboardDialog& d) { d._clear(); d._commit(); }, QString("")},
        {[](TextKeyboardDialog& d) { QTest::mouseClick(d._key("b"), Qt::LeftButton); d.reject(); }, std::nullopt},
    };
    for (const auto& [script, expected] : cases) {
        auto* poll = new QTimer;
        // The init capture copies the structured binding, which a plain capture does not allow
        // before C++20. Each script must close the dialog itself, as this handler has no fallback
        // reject.
        QObject::connect(poll, &QTimer::timeout, [poll, script = script] {
            auto* dlg = qobject_cast<TextKeyboardDialog*>(QApplication::activeModalWidget());
            if (!dlg) return;
            poll->stop();
            script(*dlg);
        });
        poll->start(10);
        const std::optional<QString> got = ask_text(nullptr, TextEntryRequest{"Name", "a", "", false});
        delete poll;
        EXPECT_EQ(got, expected);
    }
}

}  // namespace
}  // namespace velquor::test
