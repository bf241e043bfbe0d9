// The Run-mode login dialog over real password hashes, its touch and on-screen keyboard entry,
// the growing wait after repeated failures, and the user badge's switch of operator.
#include <QApplication>
#include <QDialogButtonBox>
#include <QLabel>
#include <QMouseEvent>
#include <QPointingDevice>
#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <QToolButton>
#include <deque>
#include <gtest/gtest.h>

#include "../main_window/main_window_test_support.h"
#include "hmi/run_mode/login_dialog.h"
#include "session/access/login_throttle.h"
#include "session/access/security.h"
#include "support/modal_boxes.h"

#include "hmi/run_mode/run_mode_test_support.h"

namespace velquor::test {
namespace {

// Builds one user record for the security map. An empty password stores an empty hash and salt
// instead of hashing the empty string, so the record stands for a password that was never set. A
// null group or an absent `enabled` leaves the key out altogether, which the dialog has to treat
// differently from an empty or false value.
Json user(const std::string& name, const std::string& password, const char* group, std::optional<bool> enabled = {}) {
    Json u = Json::object();
    u["username"] = name;
    if (password.empty()) {
        u["password_hash"] = "";
        u["salt"] = "";
    } else {
        // The hash comes first in the pair and the salt second. Both go on the record, because a
        // typed password can only be compared after hashing it with the same salt.
        const auto [hash, salt] = hash_password(password);
        u["password_hash"] = hash;
        u["salt"] = salt;
    }
    if (group) u["group"] = group;
    if (enabled) u["enabled"] = *enabled;
    return u;
}

// Hashed once: each hash costs 100000 PBKDF2 rounds.
const Json& security() {
    // A function-local static filled by a lambda that is called on the spot, so the work is done
    // at the first call and then shared by the tests of both fixtures. It is handed out as const
    // and lives until the program ends, so a dialog can keep referring to it.
    static const Json sec = [] {
        Json users = Json::array();
        users.push_back(user("op", "op-pass", "Operators", true));
        users.push_back(user("admin", "Admin!", "Admins"));  // no `enabled`: counts as enabled
        users.push_back(user("off", "off-pass", "Operators", false));
        users.push_back(user("nopw", "", "Operators"));
        users.push_back(user("ng", "ng-pass", nullptr));
        // Same name twice: a disabled record is passed over and the walk goes on.
        users.push_back(user("dup", "first", "Old", false));
        // With "dup" and "second" the search must get past the disabled record above and end here
        // with group "New". With "first" it must fail, since only the disabled record has that
        // password.
        users.push_back(user("dup", "second", "New"));
        Json zero = user("zero", "zero-pass", "Operators");
        // user() can write `enabled` only as a real boolean, so the number is put in afterwards.
        zero["enabled"] = 0;  // an edited file: false as Python reads it
        users.push_back(zero);
        Json damaged = user("broken", "x", "Operators");
        // The hash stays the real one for "x"; only the salt is overwritten. The right password
        // must therefore fail because of the salt alone.
        damaged["salt"] = "abc";
        users.push_back(damaged);
        return Json{{"enabled", true}, {"groups", Json::array({"Operators", "Admins"})}, {"users", users}};
    }();
    return sec;
}

// Looked up anew at each use, because open() replaces the dialog and a kept button pointer would
// dangle after that.
QPushButton* ok_button(LoginDialog& d) { return d._buttons->button(QDialogButtonBox::Ok); }

// The arguments of one call to the dialog's keyboard function. The parent is left out because it
// is checked during the call itself.
struct KeyboardCall {
    QString title, current, initial;
    bool password;
};

// Drives a real LoginDialog with the on-screen keyboard replaced by a stub. GoogleTest builds a
// new fixture for each test, so recorded calls and queued answers do not leak from one test to the
// next.
struct LoginDialogTest : ::testing::Test {
    std::unique_ptr<LoginDialog> dlg;
    std::vector<KeyboardCall> kb_calls;
    // Scripted keyboard results, taken from the front: the text and whether it was confirmed. Once
    // the queue is empty, each further keyboard acts as cancelled, so a test that queues nothing
    // checks the cancel path.
    std::deque<std::pair<QString, bool>> kb_answers;

    // May be called several times in one test: the assignment destroys the dialog before it. The
    // throttle stays with the caller and is passed by pointer, so dialogs opened one after the
    // other can share a single failure count.
    void open(LoginThrottle* throttle = nullptr) {
        dlg = std::make_unique<LoginDialog>(security(), nullptr, throttle);
        dlg->_keyboard = [this](QWidget* parent, const QString& title, const QString& current, const QString& initial,
                                bool password) {
            EXPECT_EQ(parent, dlg.get());
            kb_calls.push_back({title, current, initial, password});
            // The pair is spelled out because the lambda's return type is deduced, and both
            // returns must agree on it.
            if (kb_answers.empty()) return std::pair<QString, bool>(QString(), false);
            // Copied before the pop, which destroys the entry that front() refers to.
            auto a = kb_answers.front();
            kb_answers.pop_front();
            return a;
        };
        // The dialog has to be on screen before the checks: in Qt a child widget counts as visible
        // only when its window is shown too.
        dlg->show();
        QApplication::processEvents();
    }
    void fill(const QString& u, const QString& p) {
        dlg->_e_user->setText(u);
        dlg->_e_pass->setText(p);
    }
    // The state shared by all refused attempts: the dialog stays open, no user or group is set,
    // the password is emptied and has the focus for the next try. The message is the same for an
    // unknown name, a wrong password and a disabled record, so it does not tell which one it was.
    // `why` only labels a failing check.
    void expect_refused(const std::string& why) {
        SCOPED_TRACE(why);
        EXPECT_TRUE(dlg->isVisible());
        EXPECT_NE(dlg->result(), QDialog::Accepted);
        EXPECT_EQ(dlg->username, std::nullopt);
        EXPECT_EQ(dlg->group, std::nullopt);
        EXPECT_TRUE(dlg->_lbl_error->isVisible());
        EXPECT_EQ(dlg->_lbl_error->text(), "Invalid username or password.");
        EXPECT_EQ(dlg->_e_pass->text(), "");
        // focusWidget() gives the dialog's own focus child and, unlike hasFocus(), does not depend
        // on the window being the active one, which a test run cannot count on.
        EXPECT_EQ(dlg->focusWidget(), dlg->_e_pass);
    }
};

TEST_F(LoginDialogTest, BuildsEmptyWithTheUserFieldFocused) {
    open();
    EXPECT_EQ(dlg->windowTitle(), "Log In");
    EXPECT_EQ(dlg->_e_pass->echoMode(), QLineEdit::Password);
    // isHidden() is true only for a widget that is itself hidden. A plain "not visible" would also
    // hold if the dialog had failed to show.
    EXPECT_TRUE(dlg->_lbl_error->isHidden());
    EXPECT_EQ(dlg->focusWidget(), dlg->_e_user);
    const auto kb = dlg->findChildren<QToolButton*>();
    ASSERT_EQ(kb.size(), 2u);
    for (QToolButton* b : kb) {
        EXPECT_EQ(b->text(), QString::fromUtf8("\u2328"));
        EXPECT_EQ(b->toolTip(), "On-screen keyboard");
        // Without focus of their own, the keyboard buttons leave the text cursor in the field when
        // they are pressed.
        EXPECT_EQ(b->focusPolicy(), Qt::NoFocus);
    }
}

// Each case gets a new dialog and no throttle. Eleven of the cases are refused; with one shared
// failure count, the third refusal would start a wait and the later cases would fail for that
// reason instead of their own.
TEST_F(LoginDialogTest, OkChecksEveryKindOfCredential) {
    struct Case {
        const char* user;
        const char* password;
        std::optional<std::string> group;  // absent: refused
    };
    const std::vector<Case> cases = {
        {"op", "op-pass", "Operators"},
        {"  op\t", "op-pass", "Operators"},  // the typed name is trimmed
        {"admin", "Admin!", "Admins"},       // a record without `enabled` logs in
        {"ng", "ng-pass", ""},               // a record without a group gets the empty group
        {"dup", "second", "New"},
        {"OP", "op-pass", std::nullopt},     // letter case counts
        {"op", "op-pass ", std::nullopt},    // the password is not trimmed
        {"op", "Op-pass", std::nullopt},
        {"off", "off-pass", std::nullopt},   // disabled even with the right password
        {"nopw", "", std::nullopt},          // never set: not even the empty password
        {"nopw", "anything", std::nullopt},
        {"dup", "first", std::nullopt},      // the record with that password is disabled
        {"ghost", "op-pass", std::nullopt},
        {"zero", "zero-pass", std::nullopt},
        {"broken", "x", std::nullopt},       // a damaged salt lets nobody in, and does not crash
        {"", "", std::nullopt},              // Ok with both fields empty
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.user) + " / " + c.password);
        open();
        fill(QString::fromUtf8(c.user), QString::fromUtf8(c.password));
        QTest::mouseClick(ok_button(*dlg), Qt::LeftButton);
        if (c.group) {
            EXPECT_EQ(dlg->result(), QDialog::Accepted);
            EXPECT_FALSE(dlg->isVisible());
            // The expected name is the trimmed one: "  op\t" must come back as "op", without the
            // blanks the operator typed.
            EXPECT_EQ(dlg->username, std::optional<std::string>(QString::fromUtf8(c.user).trimmed().toStdString()));
            EXPECT_EQ(dlg->group, c.group);
        } else {
            expect_refused(c.user);
        }
    }
}

TEST_F(LoginDialogTest, ReturnInThePasswordFieldTriesOnceAndCancelRejects) {
    // The clock stands still at 100, so a wait would never run out. The test makes only two
    // failures, one short of the third that starts a wait, and so the correct password afterwards
    // is still let through.
    LoginThrottle throttle([] { return 100.0; });
    open(&throttle);
    fill("op", "wrong");
    // Return in this field could reach the login twice, once through the field and once through
    // the dialog's default button. The count of 1 below shows that it does so once.
    QTest::keyClick(dlg->_e_pass, Qt::Key_Return);
    expect_refused("return with a wrong password");
    EXPECT_EQ(throttle.failures(), 1) << "one Return is one attempt";
    fill("op", "wrong");
    // The refusal left the focus in the password field, so it is moved back. Return in the name
    // field then goes on to the dialog and presses its default button.
    dlg->_e_user->setFocus();
    QTest::keyClick(dlg->_e_user, Qt::Key_Return);  // the default Ok
    EXPECT_EQ(throttle.failures(), 2);
    fill("op", "op-pass");
    QTest::keyClick(dlg->_e_pass, Qt::Key_Return);
    EXPECT_EQ(dlg->result(), QDialog::Accepted);
    EXPECT_EQ(dlg->username, std::optional<std::string>("op"));

    open();
    fill("op", "op-pass");
    // The fields hold a valid login, so the missing user name below shows that Cancel does not
    // check them on the way out.
    QTest::mouseClick(dlg->_buttons->button(QDialogButtonBox::Cancel), Qt::LeftButton);
    EXPECT_EQ(dlg->result(), QDialog::Rejected);
    EXPECT_EQ(dlg->username, std::nullopt);
}

TEST(TouchLineEdit, OnlyATouchScreenTapIsReported) {
    TouchLineEdit edit;
    edit.show();
    int taps = 0;
    QObject::connect(&edit, &TouchLineEdit::touchTapped, [&] { ++taps; });
    QTest::mouseClick(&edit, Qt::LeftButton);
    EXPECT_EQ(taps, 0) << "a mouse click only places the cursor";
    // The event has to name a touch screen as its source, since QTest::mouseClick sends events of
    // an ordinary mouse. The device is therefore made by hand, with one touch point and no
    // buttons.
    const QPointingDevice touch("test touch screen", 4711, QInputDevice::DeviceType::TouchScreen,
                                QPointingDevice::PointerType::Finger, QInputDevice::Capability::Position, 1, 0);
    const QPointF at(5, 5);
    // Only the release is sent, with no press before it, so the tap is reported on lifting the
    // finger. sendEvent() delivers within the call, and the count can be read right after it.
    QMouseEvent release(QEvent::MouseButtonRelease, at, edit.mapToGlobal(at), Qt::LeftButton, Qt::NoButton,
                        Qt::NoModifier, &touch);
    QApplication::sendEvent(&edit, &release);
    EXPECT_EQ(taps, 1);
}

TEST_F(LoginDialogTest, TouchTapsAndKeyboardButtonsOpenTheKeyboard) {
    open();
    QTest::mouseClick(dlg->_e_user, Qt::LeftButton);
    EXPECT_TRUE(kb_calls.empty()) << "a mouse click opens no keyboard";
    // Emits the signal directly; the way from a touch to this signal is the subject of the
    // TouchLineEdit test.
    emit dlg->_e_pass->touchTapped();
    ASSERT_EQ(kb_calls.size(), 1u);
    EXPECT_EQ(kb_calls[0].title, "Password");
    EXPECT_TRUE(kb_calls[0].password);
    const auto kb = dlg->findChildren<QToolButton*>();
    ASSERT_EQ(kb.size(), 2u);
    QTest::mouseClick(kb[0], Qt::LeftButton);
    // The second call comes from the name button. It stays at two calls because the stub answers
    // "cancelled", and a cancelled name keyboard must not go on to the password.
    ASSERT_EQ(kb_calls.size(), 2u);
    EXPECT_EQ(kb_calls[1].title, "Username");
    EXPECT_FALSE(kb_calls[1].password);
    // Cancelled keyboards changed nothing.
    EXPECT_EQ(dlg->_e_user->text(), "");
    EXPECT_EQ(dlg->_e_pass->text(), "");
    EXPECT_TRUE(dlg->_lbl_error->isHidden());
}

TEST_F(LoginDialogTest, KeyboardEntryChainsFromTheNameToTheLogin) {
    open();
    dlg->_e_user->setText("o");
    // Two confirmed answers for one _kb_user() call: "  op " is trimmed to "op", the empty
    // password field makes the password keyboard open by itself, and confirming "op-pass" there
    // tries the login without a click on Ok.
    kb_answers = {{"  op ", true}, {"op-pass", true}};
    dlg->_kb_user();
    ASSERT_EQ(kb_calls.size(), 2u);
    EXPECT_EQ(kb_calls[0].initial, "o") << "the keyboard starts from the field's text";
    EXPECT_EQ(kb_calls[0].current, "");
    EXPECT_EQ(kb_calls[1].title, "Password");
    EXPECT_EQ(dlg->_e_user->text(), "op");
    EXPECT_EQ(dlg->result(), QDialog::Accepted) << "confirming the password tries the login";
    EXPECT_EQ(dlg->username, std::optional<std::string>("op"));
}

TEST_F(LoginDialogTest, NameKeyboardLeavesAFilledPasswordAloneAndAWrongKeyboardPasswordFails) {
    open();
    dlg->_e_pass->setText("typed");
    // One answer is enough: the password field already holds text, so the name keyboard only moves
    // the focus there instead of opening a second keyboard.
    kb_answers = {{"admin", true}};
    dlg->_kb_user();
    EXPECT_EQ(kb_calls.size(), 1u) << "the password field was not empty";
    EXPECT_EQ(dlg->focusWidget(), dlg->_e_pass);
    EXPECT_EQ(dlg->_e_pass->text(), "typed");
    // The leading blank makes this a wrong password. Were keyboard text trimmed for passwords as
    // it is for names, it would become "Admin!" and log in.
    kb_answers = {{" Admin!", true}};
    dlg->_kb_pass();
    expect_refused("the password keyboard's text is not trimmed");
}

TEST(LoginThrottleRule, DelayGrowsFromTheThirdFailureUpToThirtySeconds) {
    // The delay doubles from 1 s at the third failure: 1, 2, 4, 8, 16. The eighth would give 32 s
    // and is cut to 30. The counts 64 and 100000 check that the cap holds where plain doubling
    // would long have overflowed an integer.
    const std::vector<std::pair<int, double>> table = {{0, 0},  {1, 0},  {2, 0},  {3, 1},   {4, 2},   {5, 4},
                                                       {6, 8},  {7, 16}, {8, 30}, {9, 30}, {64, 30}, {100000, 30}};
    for (const auto& [failures, delay] : table) EXPECT_DOUBLE_EQ(LoginThrottle::delay_after(failures), delay) << failures;

    double now = 50.0;
    // The throttle asks this lambda for the time, and the lambda reads `now` by reference. Time
    // moves only when the test adds to it, so the exact remainders below need no sleeping.
    LoginThrottle t([&] { return now; });
    t.record_failure();
    t.record_failure();
    EXPECT_FALSE(t.blocked());
    t.record_failure();
    EXPECT_DOUBLE_EQ(t.remaining(), 1.0);
    now += 0.5;
    EXPECT_DOUBLE_EQ(t.remaining(), 0.5);
    // Exactly one second after the third failure: the end of the wait itself already counts as
    // free.
    now += 0.5;
    EXPECT_FALSE(t.blocked());
    t.record_failure();
    EXPECT_DOUBLE_EQ(t.remaining(), 2.0);
    // A success wipes the count and also the 2 s still to run, instead of letting that wait
    // finish.
    t.record_success();
    EXPECT_EQ(t.failures(), 0);
    EXPECT_FALSE(t.blocked());
}

TEST_F(LoginDialogTest, RepeatedFailuresHoldOkAndReturnBackWithACountdown) {
    double now = 1000.0;
    LoginThrottle throttle([&] { return now; });
    open(&throttle);
    // The delay is 0 s after the first and second failure, so Ok must stay enabled throughout this
    // loop.
    for (int i = 0; i < 2; ++i) {
        fill("op", "bad");
        QTest::mouseClick(ok_button(*dlg), Qt::LeftButton);
        EXPECT_TRUE(ok_button(*dlg)->isEnabled()) << "two failures are free";
    }
    fill("op", "bad");
    QTest::mouseClick(ok_button(*dlg), Qt::LeftButton);
    EXPECT_FALSE(ok_button(*dlg)->isEnabled());
    EXPECT_TRUE(dlg->_lbl_delay->isVisible());
    EXPECT_EQ(dlg->_lbl_delay->text(), "Too many failed attempts. Try again in 1 s.");
    EXPECT_TRUE(dlg->_delay_timer->isActive());

    // Return and a keyboard commit wait as well, even with the right password.
    fill("op", "op-pass");
    // Ok is disabled, but Return reaches the password field directly, so the hold must also be
    // checked on that path. The attempt is dropped before it counts; otherwise waiting operators
    // would lengthen their own delay.
    QTest::keyClick(dlg->_e_pass, Qt::Key_Return);
    EXPECT_TRUE(dlg->isVisible());
    EXPECT_EQ(dlg->username, std::nullopt);
    EXPECT_EQ(throttle.failures(), 3) << "a held-back attempt is no failure";

    now += 1.0;
    // Called by hand in place of the timer, because the throttle's clock is the test's variable
    // and does not advance with real time.
    dlg->_update_delay_state();
    EXPECT_TRUE(ok_button(*dlg)->isEnabled());
    EXPECT_TRUE(dlg->_lbl_delay->isHidden());
    EXPECT_FALSE(dlg->_delay_timer->isActive());

    fill("op", "bad");
    QTest::mouseClick(ok_button(*dlg), Qt::LeftButton);
    EXPECT_EQ(dlg->_lbl_delay->text(), "Too many failed attempts. Try again in 2 s.");
    // The fourth failure costs 2 s. After 0.5 s there are 1.5 s left, and the label rounds up to
    // 2, so it does not promise an earlier end than the real one.
    now += 0.5;
    dlg->_update_delay_state();
    EXPECT_EQ(dlg->_lbl_delay->text(), "Too many failed attempts. Try again in 2 s.") << "1.5 s left rounds up";
    EXPECT_FALSE(ok_button(*dlg)->isEnabled());

    // A new dialog of the same session starts held back.
    open(&throttle);
    EXPECT_FALSE(ok_button(*dlg)->isEnabled());
    // Together with the 0.5 s above this makes the full 2 s, counted from the failure in the
    // earlier dialog and not from the opening of this one.
    now += 1.5;
    dlg->_update_delay_state();
    fill("op", "op-pass");
    QTest::mouseClick(ok_button(*dlg), Qt::LeftButton);
    EXPECT_EQ(dlg->result(), QDialog::Accepted);
    EXPECT_EQ(throttle.failures(), 0) << "a login that goes through starts the next one afresh";
}

// ---- The window: Run entry with the real dialog, and the user badge ----------------------------


struct Badge : RunWindow {
    void SetUp() override {
        IsolatedSettings::SetUp();
        make_window();
        w->_project.security = security();
        // Screen numbers start at 1, but _current_screen and _switch_screen() count from 0: index
        // 0 is for Operators, index 1 for Admins and index 2 for both groups.
        w->_project.screens = Json::array({screen(1, Json::array({"Operators"})), screen(2, Json::array({"Admins"})),
                                   screen(3, Json::array({"Operators", "Admins"}))});
        w->_refresh_shell_panels();
        w->show();
    }
    // Enters Run mode as op through the fake prompter.
    void enter_as_op() {
        use_fake_prompter();
        prompter->logins = {LoginResult{"op", "Operators"}};
        w->_shell.act_edit->setChecked(true);
        ASSERT_TRUE(w->_shell.act_edit->isChecked());
        // Forgets the calls made while entering, so the tests see only the boxes and logins that
        // follow.
        prompter->calls.clear();
    }
    // at() throws for a tag not in the cache and get() for a value that is no string, so a missing
    // system tag fails the test instead of comparing as empty.
    std::string cached(const char* tag) const { return w->_tag_value_cache.at(tag).get<std::string>(); }
};

TEST_F(Badge, ClickingTheBadgeAsksForALoginOverTheLiveSecurityMap) {
    enter_as_op();
    QTest::mouseClick(w->_shell.btn_user, Qt::LeftButton);
    EXPECT_EQ(prompter->calls, std::vector<std::string>{"login"});
    // Compares addresses: the login gets the project's own map and not a copy, so an edit to the
    // users applies at the next login.
    EXPECT_EQ(prompter->last_security, &w->_project.security);
}

TEST_F(Badge, CancelledSwitchKeepsTheOperatorAndTheScreen) {
    enter_as_op();
    const QString badge = w->_shell.btn_user->text();
    w->_users.on_switch_user_clicked();
    // Two ways of not logging in: no result at all, and a result with an empty user name. The
    // second must not switch to the group "Admins" that it carries.
    for (const std::optional<LoginResult>& answer : {std::optional<LoginResult>(), std::optional<LoginResult>(LoginResult{"", "Admins"})}) {
        prompter->logins = {answer};
        w->_users.on_switch_user_clicked();
    }
    EXPECT_EQ(get_current_user(), std::optional<std::string>("op"));
    EXPECT_EQ(w->_shell.btn_user->text(), badge);
    EXPECT_EQ(w->_current_screen, 0);
    EXPECT_EQ(cached("System.CurrentUser"), "op");
}

TEST_F(Badge, SwitchKeepsAVisibleScreenOrMovesToTheFirstTheUserMaySee) {
    enter_as_op();
    w->_switch_screen(2);  // open to both groups
    prompter->logins = {LoginResult{"admin", "Admins"}};
    w->_users.on_switch_user_clicked();
    EXPECT_EQ(w->_current_screen, 2) << "the new user may see it";
    EXPECT_EQ(get_current_group(), std::optional<std::string>("Admins"));
    EXPECT_EQ(cached("System.CurrentUser"), "admin");
    EXPECT_EQ(cached("System.CurrentUserGroup"), "Admins");
    EXPECT_EQ(w->_shell.btn_user->text(), QString::fromUtf8("\U0001F464 admin (Admins)"));

    w->_switch_screen(1);  // Admins only
    prompter->logins = {LoginResult{"op", "Operators"}};
    w->_users.on_switch_user_clicked();
    EXPECT_EQ(w->_current_screen, 0) << "the first screen op may see";
    // Two switches, two logins, and no warning among the calls.
    EXPECT_TRUE(prompter->calls.size() == 2u) << "no box for a switch that found a screen";
}

TEST_F(Badge, UserWithoutGroupShowsEmptyParenthesesAndTheBadgeStaysInTheCorner) {
    enter_as_op();
    w->_project.screens[0]["allowed_groups"] = Json::array();
    prompter->logins = {LoginResult{"ng", ""}};
    w->_users.on_switch_user_clicked();
    EXPECT_EQ(w->_shell.btn_user->text(), QString::fromUtf8("\U0001F464 ng ()"));
    const QRect badge = w->_shell.btn_user->geometry();
    // QRect::right() is left plus width minus one, so 1 is added to get the true edge. The badge
    // ends 10 pixels from the window's edge, and the overlay ends 10 pixels before the badge.
    EXPECT_EQ(badge.right() + 1, w->width() - 10);
    EXPECT_EQ(badge.top(), 10);
    EXPECT_EQ(w->_shell.comms_overlay->geometry().right() + 1, badge.left() - 10);
}

TEST_F(Badge, UserWhoMaySeeNoScreenStaysLockedOnTheCurrentOne) {
    enter_as_op();
    auto* probe = place(*w, 10, 10);
    probe->allowed_groups = {"Operators"};
    w->_canvas->apply_authorization();
    ASSERT_TRUE(probe->isVisible());
    // "Guests" is in none of the three screens' lists. The switch itself still succeeds, so the
    // test separates who is logged in from what that user may see.
    prompter->logins = {LoginResult{"guest", "Guests"}};
    w->_users.on_switch_user_clicked();
    EXPECT_EQ(prompter->calls.back(),
              "warning:Access Denied:This user isn't authorized to view any screen. Staying on the current screen (locked).");
    EXPECT_EQ(get_current_user(), std::optional<std::string>("guest")) << "the new session stays in force";
    EXPECT_EQ(w->_current_screen, 0);
    EXPECT_FALSE(probe->isVisible()) << "the widgets re-checked the new group";
    EXPECT_TRUE(w->_shell.act_edit->isChecked());
}

// The real prompter: a login dialog that the test fills in, and the session's failure count.
LoginDialog* active_login() { return qobject_cast<LoginDialog*>(QApplication::activeModalWidget()); }

// Must be called before the action that opens the dialog, since a modal dialog blocks the test
// until it closes. The timer runs inside the dialog's own event loop, looks every 10 ms, hands the
// first login it finds to the script and then deletes itself. It serves one dialog only.
void answer_login(std::function<void(LoginDialog&)> script) {
    auto* poll = new QTimer;
    poll->setInterval(10);
    QObject::connect(poll, &QTimer::timeout, [poll, script] {
        LoginDialog* d = active_login();
        if (!d) return;
        // Stopped before the script runs, so events handled during the script cannot start it a
        // second time.
        poll->stop();
        poll->deleteLater();
        script(*d);
        // A script that leaves the dialog open, after failed attempts for instance, would block
        // the test for good, so the dialog is cancelled here.
        if (d->isVisible()) d->reject();
    });
    poll->start();
}

TEST_F(Badge, RunEntryLogsInThroughTheDialogAndTheFailureCountBelongsToTheSession) {
    ASSERT_TRUE(dynamic_cast<MessageBoxPrompter*>(w->_mode.prompter.get()));
    // Five failures mean a wait of 4 s. If Run entry kept the count, Ok would be disabled when the
    // script looks at it.
    for (int i = 0; i < 5; ++i) w->_users.login_throttle.record_failure();  // left from an earlier session
    answer_login([](LoginDialog& d) {
        EXPECT_TRUE(ok_button(d)->isEnabled()) << "Run entry starts a fresh count";
        d._e_user->setText("op");
        d._e_pass->setText("op-pass");
        QTest::mouseClick(ok_button(d), Qt::LeftButton);
    });
    w->_shell.act_edit->setChecked(true);
    ASSERT_TRUE(w->_shell.act_edit->isChecked());
    EXPECT_EQ(get_current_user(), std::optional<std::string>("op"));
    EXPECT_EQ(w->_shell.btn_user->text(), QString::fromUtf8("\U0001F464 op (Operators)"));

    // Three failures in the badge's dialog, then a second badge dialog of the same session.
    answer_login([](LoginDialog& d) {
        // All three attempts fail, and the third starts the wait. The script ends with the dialog
        // still open, answer_login() cancels it, and op therefore remains logged in.
        for (int i = 0; i < 3; ++i) {
            d._e_user->setText("admin");
            d._e_pass->setText("guess");
            QTest::mouseClick(ok_button(d), Qt::LeftButton);
        }
    });
    w->_users.on_switch_user_clicked();
    EXPECT_EQ(w->_users.login_throttle.failures(), 3);
    EXPECT_EQ(get_current_user(), std::optional<std::string>("op"));
    bool held = false;
    answer_login([&held](LoginDialog& d) { held = !ok_button(d)->isEnabled(); });
    w->_users.on_switch_user_clicked();
    EXPECT_TRUE(held) << "the wait carries over to the next dialog of the session";

    // Leaving Run mode ends the session that holds three failures. The entry that follows must get
    // its login through at once.
    w->_shell.act_edit->setChecked(false);
    answer_login([](LoginDialog& d) {
        d._e_user->setText("op");
        d._e_pass->setText("op-pass");
        QTest::mouseClick(ok_button(d), Qt::LeftButton);
    });
    w->_shell.act_edit->setChecked(true);
    EXPECT_TRUE(w->_shell.act_edit->isChecked()) << "a new session is not held back";
}

TEST_F(Badge, RuntimeAsksLoginRequiredAfterACancelledDialog) {
    w->_runtime_mode = true;
    answer_login([](LoginDialog& d) { d.reject(); });
    ModalBoxes boxes;
    w->_shell.act_edit->setChecked(true);
    ASSERT_EQ(boxes.seen.size(), 1u);
    EXPECT_EQ(boxes.seen[0].title, "Login Required");
    EXPECT_EQ(boxes.seen[0].text, "A login is required to run this project.");
    EXPECT_EQ(boxes.seen[0].icon, QMessageBox::Question);
    EXPECT_EQ(boxes.seen[0].buttons, 2);
    EXPECT_FALSE(w->_shell.act_edit->isChecked()) << "a box closed without Log In abandons the entry";
}

}  // namespace
}  // namespace velquor::test
