// Run-mode popup windows: opened from buttons and from their auto-open tag's value, at most one
// per popup, closed together at mode switches. The auto-open rule against a real PLC: pymodbus on
// 127.0.0.1 as the main connection, the tag on holding register 0.
#include <QAction>
#include <QStatusBar>
#include <QTest>

#include "hmi/canvas/dialog_popup.h"
#include "comms/drivers/modbus_driver.h"
#include "hmi/run_mode/scripted_prompter.h"
#include "hmi/widgets/push_button.h"
#include "main_window_test_support.h"
#include "peers/modbus_peer.h"
#include "support/test_log.h"

using namespace velquor;
using namespace velquor::test;

namespace {

// Every record built here names the tag Mode, so a Mode value concerns the popups a test opens by
// hand as well. For example, popup(1, "1") gives dialog_id 1, name "P1" and the auto-open value as
// the text "1", not a number.
Json popup(int id, const std::string& value, Json widgets = Json::array()) {
    return Json{{"dialog_id", id},          {"name", "P" + std::to_string(id)}, {"width", 300},
                {"height", 200},            {"auto_open_tag", "Mode"},         {"auto_open_value", value},
                {"canvas", Json{{"widgets", std::move(widgets)}}}};
}

// Entries whose pointer is null are skipped. The ids keep the container's iteration order, and the
// tests compare whole vectors, so order counts as much as content.
std::vector<std::int64_t> open_ids(const MainWindow& w) {
    std::vector<std::int64_t> ids;
    for (const auto& [id, p] : w._popups.open_popups)
        if (p) ids.push_back(id);
    return ids;
}

struct AutoOpenWindow : RunnableWindow {
    void TearDown() override {
        // A checked act_edit means Run mode here. Leaving it closes the popups while the window
        // still exists; w may be null if set-up stopped early.
        if (w && w->_shell.act_edit->isChecked()) w->_shell.act_edit->setChecked(false);
        // Runs the event loop briefly so that events and deferred deletions queued by the mode
        // switch are handled before the base class tears down.
        QTest::qWait(20);
        RunnableWindow::TearDown();
    }
    void run() {
        // An ASSERT in a helper returns from the helper only, so the calling test carries on even
        // if the switch to Run mode did not happen.
        w->_shell.act_edit->setChecked(true);
        ASSERT_TRUE(w->_is_run_mode());
    }
};

TEST_F(AutoOpenWindow, ButtonsOpenOneWindowPerPopupAndModeSwitchesCloseThem) {
    w->_project.dialogs = Json::array({popup(1, ""), popup(2, "")});
    w->_tag_value_cache["Level"] = 42;
    run();
    w->_open_dialog_by_id(1);
    w->_open_dialog_by_id(1);
    w->_open_dialog_by_id(2);
    EXPECT_EQ(open_ids(*w), (std::vector<std::int64_t>{1, 2}));
    // Counts the actual child windows: a duplicate window for popup 1 would not show in the id
    // list.
    EXPECT_EQ(w->findChildren<DialogPopup*>().size(), 2u);
    w->_open_dialog_by_id(9);
    EXPECT_EQ(w->statusBar()->currentMessage(),
              QString::fromUtf8("No Dialog with ID 9 found \u2014 check the button's Target Dialog in Properties."));
    // Closed by hand: its entry goes with it.
    w->_popups.find(1)->close();
    // No event loop runs between close() and this check, so the popup must drop out of the list
    // during the close itself.
    EXPECT_EQ(open_ids(*w), (std::vector<std::int64_t>{2}));
    w->_shell.act_edit->setChecked(false);
    EXPECT_TRUE(w->_popups.open_popups.empty());
    // Another project: the windows of this one's popups go first.
    run();
    w->_open_dialog_by_id(2);
    ASSERT_TRUE(w->_popups.find(2));
    w->_files.reset_to_blank_project(nullptr);
    EXPECT_TRUE(w->_popups.open_popups.empty());
}

TEST_F(AutoOpenWindow, APopupButtonOpensAnotherAndItsCloseButtonClosesItself) {
    // The array order becomes the widget order on the popup's canvas, which the indexes 0, 1 and 2
    // below rely on.
    const Json buttons = Json::array(
        {Json{{"type", "PushButton"}, {"x", 10}, {"y", 10}, {"button_mode", "dialog"}, {"target_dialog_id", 2}},
         Json{{"type", "PushButton"}, {"x", 10}, {"y", 60}, {"button_mode", "close_dialog"}},
         Json{{"type", "PushButton"}, {"x", 10}, {"y", 110}, {"button_mode", "screen"}, {"target_screen_id", 2}}});
    w->_project.dialogs = Json::array({popup(1, "", buttons), popup(2, "")});
    w->_project.screens = Json::array({Json{{"screen_id", 1}, {"name", "A"}, {"canvas", Json::object()}},
                               Json{{"screen_id", 2}, {"name", "B"}, {"canvas", Json::object()}}});
    w->_refresh_shell_panels();
    run();
    w->_open_dialog_by_id(1);
    DialogPopup* first = w->_popups.find(1);
    ASSERT_TRUE(first);
    ASSERT_EQ(first->canvas->_widgets.size(), 3u);
    auto* open = dynamic_cast<PushButton*>(first->canvas->_widgets[0]);
    auto* close = dynamic_cast<PushButton*>(first->canvas->_widgets[1]);
    auto* nav = dynamic_cast<PushButton*>(first->canvas->_widgets[2]);
    ASSERT_TRUE(open && close && nav);
    // The signals are emitted directly, so this covers the wiring from popup to window and not the
    // button's own click handling.
    emit open->open_dialog_requested(2);
    EXPECT_EQ(open_ids(*w), (std::vector<std::int64_t>{1, 2}));
    emit nav->navigate_screen(2);
    // _current_screen is a zero-based position, not an id: screen_id 2 is the second entry, hence
    // 1.
    EXPECT_EQ(w->_current_screen, 1) << "the screen behind switches";
    EXPECT_TRUE(w->_popups.find(1)) << "and the popup stays";
    emit close->close_dialog_requested();
    // Popup 2 was opened from popup 1 but does not depend on it, so it outlives it.
    EXPECT_EQ(open_ids(*w), (std::vector<std::int64_t>{2}));
}

TEST_F(AutoOpenWindow, TheRuleIsALevelRuleInRunModeOnly) {
    w->_project.dialogs = Json::array({popup(1, "1"), popup(2, "2"), popup(3, "")});
    // Edit mode: a live value opens nothing over the designer.
    w->_popups.check_auto_open("Mode", 1);
    EXPECT_TRUE(w->_popups.open_popups.empty());
    run();
    // The value's type does not have to match the record's text: true matches "1" here, and the
    // string "2" matches "2" below.
    w->_popups.check_auto_open("Mode", true);
    EXPECT_EQ(open_ids(*w), (std::vector<std::int64_t>{1}));
    w->_open_dialog_by_id(3);  // a button's popup on the same tag closes with the next value
    w->_popups.check_auto_open("Mode", "2");
    EXPECT_EQ(open_ids(*w), (std::vector<std::int64_t>{2}));
    // A value of a tag that no popup names neither opens nor closes anything, so popup 2 stays.
    w->_popups.check_auto_open("Other", 1);
    EXPECT_EQ(open_ids(*w), (std::vector<std::int64_t>{2}));
    w->_popups.check_auto_open("Mode", 3);
    EXPECT_TRUE(w->_popups.open_popups.empty());
}

TEST_F(AutoOpenWindow, AnUnreadableRecordIsRefusedWithOneLogLine) {
    w->_project.dialogs = Json::array({Json{{"dialog_id", 4}, {"width", "abc"}, {"auto_open_tag", "Mode"}, {"auto_open_value", "1"}},
                               Json{{"auto_open_tag", "Mode"}, {"auto_open_value", "1"}}});
    // Capturing starts before the switch to Run mode, so a line logged by the switch itself would
    // be counted too.
    LogCapture log;
    run();
    // Values keep arriving while a tag is polled; three matching ones must still leave a single
    // line for each bad record.
    for (int i = 0; i < 3; ++i) w->_popups.check_auto_open("Mode", 1);
    EXPECT_TRUE(w->_popups.open_popups.empty());
    EXPECT_EQ(log.count("velquor.popups", "ERROR", "Dialog 4 cannot be opened"), 1) << log.text();
    EXPECT_EQ(log.count("velquor.popups", "ERROR", "no readable dialog_id"), 1) << log.text();
    // A direct request still gets its reason in the status bar, although the log line has already
    // been written.
    w->_open_dialog_by_id(4);
    EXPECT_TRUE(w->statusBar()->currentMessage().startsWith(QStringLiteral("Dialog 4 cannot be opened: width \"abc\"")));
}

// The peer is a member, so its port is known when SetUp writes the connection, and it is still
// alive during TearDown.
struct AutoOpenModbus : AutoOpenWindow {
    PymodbusTcpPeer peer;
    void SetUp() override {
        AutoOpenWindow::SetUp();
        // HR:40001 is the first holding register, the one the tests write as peer.set("hr", 0,
        // ...).
        w->_project.tags = Json::array({Json{{"name", "Mode"}, {"data_type", "INT"}, {"plc_address", "HR:40001"}}});
        w->_project.plc_connection =
            Json{{"driver_type", "modbus_tcp"}, {"kwargs", Json{{"host", "127.0.0.1"}, {"port", peer.port()}}}};
        w->_project.dialogs = Json::array({popup(1, "1"), popup(2, "2")});
        w->show();
    }
    // Keeps the event loop running until exactly these ids are open, or gives up after 5 seconds.
    // An empty list waits for all popups to be closed.
    bool wait_open(std::vector<std::int64_t> ids) {
        return QTest::qWaitFor([&] { return open_ids(*w) == ids; }, 5000);
    }
};

TEST_F(AutoOpenModbus, ThePlcOpensAndClosesPopupsByValue) {
    peer.set("hr", 0, 1);
    run();
    ASSERT_TRUE(std::dynamic_pointer_cast<ModbusDriver>(w->_conn.driver));
    ASSERT_TRUE(wait_open({1})) << "HR 0 = 1 opens popup 1 although no widget shows the tag";
    peer.set("hr", 0, 2);
    ASSERT_TRUE(wait_open({2})) << "2 opens popup 2 and closes popup 1";
    // Closed by hand while the register still matches: back with the next polled value.
    w->_popups.find(2)->close();
    // Must be checked before the event loop runs again, since the next polled value reopens the
    // popup.
    EXPECT_TRUE(w->_popups.open_popups.empty());
    ASSERT_TRUE(wait_open({2}));
    peer.set("hr", 0, 3);
    ASSERT_TRUE(wait_open({})) << "3 closes both";
}

TEST_F(AutoOpenModbus, InEditModeAPolledValueOpensNothing) {
    peer.set("hr", 0, 1);
    // A driver polling while the designer is open (as a connected simulator would).
    auto driver = std::make_shared<ModbusDriver>();
    ASSERT_TRUE(driver->connect(Json{{"host", "127.0.0.1"}, {"port", peer.port()}}));
    w->_conn.driver = driver;
    w->_tag_io.router->subscribe_tags({}, true);
    ASSERT_TRUE(QTest::qWaitFor([&] { return w->_tag_value_cache.count("Mode") != 0; }, 5000));
    // That nothing opens cannot be waited for, so later polls get some extra time in which they
    // could wrongly open a popup.
    QTest::qWait(600);
    // Shows that the value matching popup 1 really arrived; without it the empty list below would
    // prove nothing.
    EXPECT_EQ(w->_tag_value_cache.at("Mode"), Json(1));
    EXPECT_TRUE(w->_popups.open_popups.empty());
    // The window never entered Run mode, so TearDown skips its mode switch and the driver put in
    // by hand is disconnected here.
    w->_conn.on_disconnect();
}

}  // namespace
