/*
 * Checks when a widget is hidden, disabled or covered in Run mode, and that Edit mode lifts those
 * limits again. Most tests put a ProbeWidget on a TestCanvas, set its public fields and the
 * process-wide session, then trigger an evaluation through set_edit_mode, set_visibility_tag_value
 * or _apply_runtime_visibility. Setting a field or switching the session comes first, because the
 * widget's state is read after that trigger. The last test leaves widgets out and checks the
 * authorization functions directly.
 */
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <limits>
#include <sstream>

#include <unistd.h>

#include <QDir>
#include <QResizeEvent>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include "core/error_log.h"
#include "core/json_codec.h"
#include "hmi/qt_text.h"
#include "session/access/security.h"
#include "widget_test_support.h"
#include "support/test_log.h"

namespace velquor::test {
namespace {

// Security state is process-wide: every test starts and ends with it off and no session.
class WidgetRunMode : public ::testing::Test {
protected:
    void SetUp() override { reset(); }
    void TearDown() override { reset(); }
    // Both calls are needed: clearing the session leaves the security flag as it is, so a flag
    // left on would carry into the next test.
    static void reset() {
        set_security_enabled(false);
        clear_current_session();
    }
};

TEST_F(WidgetRunMode, VisibilityTagValueTable) {
    // Text counts as true only as "1", "true" or "on" in any letter case, with no trimming and no
    // numeric reading, so " 1" and "1.0" are false. Numbers are true unless zero, which makes NaN
    // true, and an array is true when it has elements, even if the element is 0.
    const std::vector<std::pair<Json, bool>> table = {
        {Json("1"), true},     {Json("true"), true},    {Json("TRUE"), true},  {Json("On"), true},
        {Json(1), true},       {Json(-2), true},        {Json(0.5), true},     {Json(true), true},
        {Json(std::numeric_limits<double>::quiet_NaN()), true},
        {Json::array({0}), true},
        {Json("0"), false},    {Json("false"), false},  {Json("off"), false},  {Json("yes"), false},
        {Json(" 1"), false},   {Json("1.0"), false},    {Json(""), false},     {Json(0), false},
        {Json(0.0), false},    {Json(false), false},    {Json(nullptr), false}, {Json::array(), false},
    };
    TestCanvas canvas;
    auto* w = canvas.add(new ProbeWidget, false);
    w->visibility_tag = "Show";
    for (const bool invert : {false, true}) {
        w->visibility_invert = invert;
        for (const auto& [value, shows] : table) {
            EXPECT_EQ(visibility_value_truth(value), shows) << json_dumps(value);
            w->set_visibility_tag_value(value);
            // Inversion flips the result: "0" gives shows = false, so with invert on false != true
            // holds and the widget is expected to show.
            EXPECT_EQ(w->_tag_visible(), shows != invert) << json_dumps(value) << " invert " << invert;
            // The canvas is never shown here, so isVisible() would be false throughout; isHidden()
            // reports the widget's own state regardless of its parent.
            EXPECT_EQ(!w->isHidden(), shows != invert) << json_dumps(value) << " invert " << invert;
        }
    }
}

// A bound tag without a value must not hide the widget, otherwise it would stay away until the
// first value arrived.
TEST_F(WidgetRunMode, VisibilityTagNotYetDeliveredShowsTheWidget) {
    TestCanvas canvas;
    auto* w = canvas.add(new ProbeWidget);
    w->visibility_tag = "Show";
    w->set_edit_mode(false);
    EXPECT_FALSE(w->isHidden());
}

TEST_F(WidgetRunMode, VisibilitySwitchedOffHidesOnlyInRunMode) {
    TestCanvas canvas;
    auto* w = canvas.add(new ProbeWidget);
    // The tag value is true and the user's group is allowed, so this switch alone can account for
    // the widget being hidden.
    w->visibility_enabled = false;
    w->set_visibility_tag_value(Json(true));
    set_security_enabled(true);
    set_current_session("op", "Operator");
    w->allowed_groups = {"Operator"};
    w->set_edit_mode(false);
    EXPECT_TRUE(w->isHidden());
    w->set_edit_mode(true);
    EXPECT_FALSE(w->isHidden());
    EXPECT_TRUE(w->isEnabled());
}

// One row per combination of security, session, groups and mode: hidden, enabled, overlay shown.
TEST_F(WidgetRunMode, AuthorizationTable) {
    struct Row {
        bool security;
        const char* group;  // nullptr: no session
        std::vector<std::string> allowed;
        const char* mode;
        bool hidden, enabled, overlay;
    };
    // With security off the allowed groups are ignored. With it on, an empty list admits the user,
    // one matching group is enough, and the comparison is case-sensitive, so "operator" does not
    // admit "Operator". A denied user loses the widget in "Hidden" mode but keeps it, disabled and
    // covered, in "Read-only" mode.
    const std::vector<Row> rows = {
        {false, nullptr, {"Admin"}, "Hidden", false, true, false},
        {false, nullptr, {"Admin"}, "Read-only", false, true, false},
        {true, "Operator", {}, "Hidden", false, true, false},
        {true, "Operator", {"Operator", "Admin"}, "Hidden", false, true, false},
        {true, "Operator", {"Operator", "Admin"}, "Read-only", false, true, false},
        {true, "Operator", {"Admin"}, "Hidden", true, true, false},
        {true, "Operator", {"Admin"}, "Read-only", false, false, true},
        {true, "Operator", {"operator"}, "Hidden", true, true, false},
        {true, nullptr, {"Operator"}, "Hidden", true, true, false},
        {true, nullptr, {"Operator"}, "Read-only", false, false, true},
        // An unknown mode fails closed for a denied user and changes nothing for an allowed one.
        {true, "Operator", {"Admin"}, "ReadOnly", true, true, false},
        {true, "Operator", {"Admin"}, "", true, true, false},
        {true, "Operator", {"Operator"}, "ReadOnly", false, true, false},
    };
    for (const Row& r : rows) {
        set_security_enabled(r.security);
        if (r.group) set_current_session("user", r.group);
        else clear_current_session();
        // A new canvas and widget for each row keep an overlay or disabled state from one row out
        // of the next.
        TestCanvas canvas;
        canvas.show();
        auto* w = canvas.add(new ProbeWidget);
        w->allowed_groups = r.allowed;
        w->auth_mode = r.mode;
        w->set_edit_mode(false);
        const std::string what = std::string(r.mode) + " group " + (r.group ? r.group : "(none)");
        EXPECT_EQ(w->isHidden(), r.hidden) << what;
        // The enabled and overlay columns are compared only for rows that leave the widget
        // showing; in hidden rows their values have no effect.
        if (!r.hidden) {
            EXPECT_EQ(w->isEnabled(), r.enabled) << what;
            EXPECT_EQ(w->_auth_overlay_shown(), r.overlay) << what;
        }
        // Edit mode always shows, enables and uncovers.
        w->set_edit_mode(true);
        EXPECT_FALSE(w->isHidden()) << what;
        EXPECT_TRUE(w->isEnabled()) << what;
        EXPECT_FALSE(w->_auth_overlay_shown()) << what;
    }
}

TEST_F(WidgetRunMode, UserSwitchIsAppliedByTheCanvasCall) {
    set_security_enabled(true);
    set_current_session("op", "Operator");
    TestCanvas canvas;
    auto* w = canvas.add(new ProbeWidget);
    w->allowed_groups = {"Admin"};
    w->set_edit_mode(false);
    EXPECT_TRUE(w->isHidden());
    set_current_session("boss", "Admin");
    EXPECT_TRUE(w->isHidden());  // only re-evaluated when asked
    // Changing the session does not reach existing widgets by itself, so whoever switches the user
    // has to make this call on them.
    w->_apply_runtime_visibility();
    EXPECT_FALSE(w->isHidden());
}

TEST_F(WidgetRunMode, ReadOnlyOverlayCoversTheWidgetAndFollowsResizes) {
    set_security_enabled(true);
    set_current_session("op", "Operator");
    TestCanvas canvas;
    // Qt delivers a resize event at once only to a visible widget and defers it for a hidden one.
    // The canvas is therefore shown, as the overlay's geometry is checked straight after resize()
    // without running the event loop.
    canvas.show();
    auto* w = canvas.add(new ProbeWidget);
    w->allowed_groups = {"Admin"};
    w->auth_mode = "Read-only";
    w->set_edit_mode(false);
    QFrame* overlay = w->_auth_overlay();
    ASSERT_NE(overlay, nullptr);
    EXPECT_FALSE(overlay->isHidden());
    EXPECT_EQ(overlay->geometry(), w->rect());
    // With this attribute set, mouse events would pass through the overlay to whatever lies
    // beneath it.
    EXPECT_FALSE(overlay->testAttribute(Qt::WA_TransparentForMouseEvents));
    EXPECT_EQ(overlay->styleSheet(), "background-color: rgba(120,120,120,90); border: none;");
    w->resize(300, 150);
    EXPECT_EQ(overlay->geometry(), QRect(0, 0, 300, 150));
}

TEST_F(WidgetRunMode, MasterEditingHidesTheScreenLayerOnly) {
    TestCanvas canvas;
    auto* screen_widget = canvas.add(new ProbeWidget);
    // Created without add(), so host_screen_widgets() does not list it; that absence is what sets
    // it apart from the screen widget. The canvas still owns it as its parent.
    auto* master_widget = new ProbeWidget(&canvas);  // on the canvas, not in its screen layer
    master_widget->show();
    canvas.master_edit = true;
    for (const bool edit : {true, false}) {
        screen_widget->set_edit_mode(edit);
        master_widget->set_edit_mode(edit);
        EXPECT_TRUE(screen_widget->isHidden());
        EXPECT_FALSE(master_widget->isHidden());
    }
    // A master widget under an edited screen follows the Run-mode rules.
    canvas.master_edit = false;
    // Once master editing is off, the same widget is hidden by its own switch, which shows that
    // its earlier visibility was not unconditional.
    master_widget->visibility_enabled = false;
    master_widget->set_edit_mode(false);
    EXPECT_TRUE(master_widget->isHidden());
}

TEST_F(WidgetRunMode, UnknownAuthModeLogsOneWarning) {
    velquor::test::LogCapture log;
    set_security_enabled(true);
    set_current_session("op", "Operator");
    TestCanvas canvas;
    auto* w = canvas.add(new ProbeWidget);
    w->allowed_groups = {"Admin"};
    w->auth_mode = "Readonly";
    // Each round evaluates the widget through set_edit_mode and again directly, six times in all,
    // yet a single warning carrying the widget's id is expected. Repeated evaluations must not
    // flood the log.
    for (int i = 0; i < 3; ++i) {
        w->set_edit_mode(false);
        w->_apply_runtime_visibility();
    }
    EXPECT_TRUE(w->isHidden());
    EXPECT_EQ(log.count("velquor.widgets", "WARNING", w->widget_id), 1) << log.text();
    EXPECT_NE(log.text().find("\"Readonly\""), std::string::npos) << log.text();
}

// Runs outside the fixture, so it sets its own starting state and has to switch security off again
// at the end.
TEST(AuthSession, IsAuthorizedFollowsFlagAndSession) {
    clear_current_session();
    set_security_enabled(false);
    EXPECT_TRUE(is_authorized({"Admin"}));
    set_security_enabled(true);
    EXPECT_FALSE(is_authorized({"Admin"}));
    // An empty group list authorizes even without a session while security is on.
    EXPECT_TRUE(is_authorized({}));
    set_current_session("op1", "Operator");
    EXPECT_TRUE(is_authorized({"Operator", "Admin"}));
    EXPECT_FALSE(is_authorized({"operator"}));
    EXPECT_EQ(get_current_user(), "op1");
    EXPECT_EQ(get_current_group(), "Operator");
    clear_current_session();
    // Ending a session must not turn security off, or logging out would open everything to
    // everyone.
    EXPECT_TRUE(is_security_enabled());
    EXPECT_FALSE(get_current_user().has_value());
    EXPECT_FALSE(get_current_group().has_value());
    set_security_enabled(false);
}

}  // namespace
}  // namespace velquor::test
