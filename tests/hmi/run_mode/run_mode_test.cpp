// The switch between Edit and Run mode: login, the Run screen, what Run entry starts and leaving
// takes down, the main PLC connection and the connect-all pass.
#include <QAction>
#include <QLabel>
#include <QPushButton>
#include <QStatusBar>
#include <QTest>
#include <QTimer>
#include <deque>
#include <gtest/gtest.h>

#include "../main_window/main_window_test_support.h"
#include "comms/drivers/simulator.h"
#include "comms/drivers/modbus_driver.h"
#include "comms/drivers/soft_plc_driver.h"
#include "comms/device_io_manager.h"
#include "session/access/power_command.h"
#include "session/access/security.h"

#include "hmi/run_mode/run_mode_test_support.h"

namespace velquor::test {
namespace {


// Takes a real window with a fake prompter into and out of Run mode and checks what each step
// starts, stores and takes down. Tests set the project and the prompter's answers first, toggle
// the edit action, then compare the recorded prompter calls with the window, connection and
// session state. The session object behind _run goes away on leaving, so its timers and flags are
// read while Run mode is on. Device connections finish in the background, so tests wait for the
// connect-all flag before they look at the outcome. The power menu tests record commands instead
// of starting them; the last test starts small programs for real.
Json secured() {
    return Json{{"enabled", true}, {"users", Json::array({Json{{"username", "op"}, {"group", "Operators"}}})}};
}

struct RunMode : RunWindow {
    void SetUp() override {
        IsolatedSettings::SetUp();
        make_window();
        use_fake_prompter();
        // The window is shown because later checks ask for visibility and geometry, and a child of
        // a hidden window never counts as visible.
        w->show();
    }
    // The wait keeps the event loop running, which lets the pass report back. A failed ASSERT
    // leaves only this helper: the test is marked as failed, but the caller goes on.
    void wait_connect_pass() {
        ASSERT_TRUE(QTest::qWaitFor([&] { return !w->_conn.device_connect_all_in_progress; }, 5000));
    }
};

TEST_F(RunMode, EntryWithoutSecurityStartsTheSessionAndLeavingTakesItDown) {
    w->_project.tags = Json::array({Json{{"name", "Setpoint"}, {"data_type", "INT"}, {"initial_value", "7"}}});
    w->_shell.act_edit->setChecked(true);

    // The project has no security section, so nobody is asked to log in.
    EXPECT_TRUE(prompter->calls.empty());
    EXPECT_FALSE(is_security_enabled());
    EXPECT_EQ(w->_shell.lbl_mode->text(), "RUN MODE");
    EXPECT_TRUE(w->_left_dock->isHidden());
    EXPECT_TRUE(w->_right_dock->isHidden());
    EXPECT_FALSE(w->_shell.act_undo->isEnabled());
    EXPECT_FALSE(w->_canvas->edit_mode());
    EXPECT_TRUE(w->isFullScreen());
    EXPECT_TRUE(w->_run->logic_timer->isActive());
    EXPECT_TRUE(w->_run->xy_chart_timer->isActive());
    EXPECT_FALSE(w->_run->device_io_watchdog_timer->isActive()) << "no devices";
    // Read straight after entry, before the test lets the event loop run: STARTUP is still to
    // come, SHUTDOWN is still owed for the way out, and the first scan has not used up its flag.
    EXPECT_TRUE(w->_run->logic_startup_pending);
    EXPECT_TRUE(w->_run->logic_shutdown_pending);
    EXPECT_TRUE(w->_run->sys_first_scan_armed);
    // No saved connection: the simulator, seeded with the tag's start value before subscription.
    ASSERT_TRUE(std::dynamic_pointer_cast<SimulatorDriver>(w->_conn.driver));
    // The tag has no address of its own, and the simulator is read under the tag's name.
    EXPECT_EQ(w->_conn.driver->read_tag("Setpoint"), Json(7));
    EXPECT_EQ(w->_tag_value_cache.at("Setpoint"), Json(7));
    EXPECT_EQ(w->_shell.lbl_comms->text(), QString::fromUtf8("\u25CF Connected"));
    EXPECT_FALSE(w->_shell.act_connect->isEnabled());
    // The pass is allowed to finish first, so the checks on leaving are not mixed with a late
    // report from the background.
    wait_connect_pass();

    w->_shell.act_edit->setChecked(false);
    EXPECT_EQ(w->_shell.lbl_mode->text(), "EDIT MODE");
    EXPECT_FALSE(w->_left_dock->isHidden());
    EXPECT_TRUE(w->_shell.act_undo->isEnabled());
    EXPECT_TRUE(w->_canvas->edit_mode());
    EXPECT_FALSE(w->isFullScreen());
    EXPECT_EQ(w->_conn.driver, nullptr);
    EXPECT_EQ(w->_shell.lbl_comms->text(), QString::fromUtf8("\u25CF Disconnected"));
    EXPECT_FALSE(w->_run) << "the session and its timers are gone";
}

TEST_F(RunMode, DesignerZoomAndScreenSurviveARunSession) {
    w->_project.screens = Json::array({screen(1), screen(2)});
    w->_refresh_shell_panels();
    w->_canvas->_set_zoom(1.5);
    auto* probe = place(*w, 30, 30);
    probe->tag_name = "Level";
    w->_shell.act_edit->setChecked(true);
    // Run mode shows the screen at 1.0 whatever the designer had set; the 1.5 must come back on
    // leaving.
    EXPECT_DOUBLE_EQ(w->_canvas->_zoom, 1.0);
    // The designer's work was stored into its screen before Run mode showed it again.
    EXPECT_EQ(w->_project.screens[0]["canvas"]["widgets"].size(), 1u);
    // Exactly one widget: the canvas is stored and then loaded again, so a lost widget would give
    // 0 and one loaded on top of the old would give 2.
    EXPECT_EQ(w->_canvas->_widgets.size(), 1u);
    w->_shell.act_edit->setChecked(false);
    EXPECT_DOUBLE_EQ(w->_canvas->_zoom, 1.5);
    EXPECT_EQ(w->_canvas->_widgets.size(), 1u);
}

// No login is queued, so the fake prompter reports the request as cancelled. The single recorded
// call shows that the studio, unlike the runtime, neither asks for a retry nor shows an error.
TEST_F(RunMode, LoginCancelledInTheStudioAbandonsTheEntryQuietly) {
    w->_project.security = secured();
    w->_shell.act_edit->setChecked(true);
    EXPECT_EQ(prompter->calls, std::vector<std::string>{"login"});
    EXPECT_FALSE(w->_shell.act_edit->isChecked());
    EXPECT_EQ(w->_shell.lbl_mode->text(), "EDIT MODE");
    EXPECT_EQ(w->_conn.driver, nullptr);
    EXPECT_FALSE(w->_run) << "no session was begun";
}

TEST_F(RunMode, SecurityWithoutUsersOrUsersWithoutSecurityNeedNoLogin) {
    // A login needs both the enabled flag and at least one user; each row lacks one of the two.
    for (const Json& sec : {Json{{"enabled", true}, {"users", Json::array()}},
                            Json{{"enabled", false}, {"users", secured()["users"]}}}) {
        w->_project.security = sec;
        w->_shell.act_edit->setChecked(true);
        EXPECT_TRUE(prompter->calls.empty());
        EXPECT_TRUE(w->_shell.act_edit->isChecked());
        EXPECT_FALSE(is_security_enabled());
        EXPECT_TRUE(w->_shell.btn_user->isHidden());
        w->_shell.act_edit->setChecked(false);
    }
}

TEST_F(RunMode, LoginStartsOnTheFirstScreenTheUserMaySee) {
    w->_project.security = secured();
    // The user is in Operators. The first screen is for Admins, the second names no group and is
    // open to all, so index 1 is chosen even though the third screen names the user's group.
    w->_project.screens = Json::array({screen(1, Json::array({"Admins"})), screen(2), screen(3, Json::array({"Operators"}))});
    w->_refresh_shell_panels();
    // This widget belongs to the first screen while Run mode opens on the second, so storing the
    // canvas after the switch would put it in the wrong place.
    place(*w, 10, 10);
    prompter->logins = {LoginResult{"op", "Operators"}};
    w->_shell.act_edit->setChecked(true);
    EXPECT_TRUE(is_security_enabled());
    EXPECT_EQ(get_current_user(), std::optional<std::string>("op"));
    EXPECT_EQ(w->_current_screen, 1);
    EXPECT_EQ(w->_shell.btn_user->text(), QString::fromUtf8("\U0001F464 op (Operators)"));
    EXPECT_TRUE(w->_shell.btn_user->isVisible());
    // Badge in the top-right corner, the comms overlay on the same row to its left.
    const QRect badge = w->_shell.btn_user->geometry();
    // QRect::right() is left plus width minus 1, so 1 is added to get the real edge. The badge
    // ends 10 pixels before the window's edge, and the overlay ends 10 pixels before the badge.
    EXPECT_EQ(badge.right() + 1, w->width() - 10);
    EXPECT_EQ(badge.top(), 10);
    EXPECT_EQ(w->_shell.comms_overlay->geometry().right() + 1, badge.left() - 10);
    EXPECT_EQ(w->_shell.comms_overlay->geometry().top(), 10);
    // The designer's canvas went into the screen it came from, not into the Run screen.
    EXPECT_EQ(w->_project.screens[0]["canvas"]["widgets"].size(), 1u);
    // A missing widget list and an empty one both count as untouched.
    EXPECT_FALSE(w->_project.screens[1]["canvas"].contains("widgets") && !w->_project.screens[1]["canvas"]["widgets"].empty());

    w->_shell.act_edit->setChecked(false);
    EXPECT_EQ(get_current_user(), std::nullopt);
    EXPECT_TRUE(w->_shell.btn_user->isHidden());
    EXPECT_EQ(w->_current_screen, 1) << "the last Run screen stays the design screen";
}

TEST_F(RunMode, UserWhoMaySeeNoScreenIsRefused) {
    w->_project.security = secured();
    w->_project.screens = Json::array({screen(1, Json::array({"Admins"}))});
    prompter->logins = {LoginResult{"op", "Operators"}};
    w->_shell.act_edit->setChecked(true);
    // The login itself succeeds and the refusal comes second. ASSERT is needed because the next
    // line reads index 1.
    ASSERT_EQ(prompter->calls.size(), 2u);
    EXPECT_EQ(prompter->calls[1], "critical:Access Denied:This user isn't authorized to view any screen.");
    // The user was accepted before the screens were checked, so giving up the entry must also sign
    // the user out.
    EXPECT_EQ(get_current_user(), std::nullopt);
    EXPECT_FALSE(w->_shell.act_edit->isChecked());
    EXPECT_EQ(w->_shell.lbl_mode->text(), "EDIT MODE");
}

TEST_F(RunMode, RuntimeAsksAgainUntilTheOperatorExits) {
    w->_runtime_mode = true;
    w->_project.security = secured();
    // Two yes answers and a no: the login is cancelled three times, each followed by the retry
    // question, which makes six calls.
    prompter->retries = {true, true, false};
    w->_shell.act_edit->setChecked(true);
    EXPECT_EQ(prompter->calls, (std::vector<std::string>{"login", "retry", "login", "retry", "login", "retry"}));
    EXPECT_FALSE(w->isVisible()) << "Exit Runtime closes the window";
    EXPECT_FALSE(w->_shell.act_edit->isChecked());
}

TEST_F(RunMode, EntryWarningsWaitUntilTheConnectPassHasBegun) {
    // The source does not compile, which gives Run entry something to warn about.
    w->_project.logic_routines = Json::array({Json{{"routine_id", 1}, {"name", "Main"}, {"is_main", true}, {"enabled", true},
                                           {"source", "THIS IS NOT ST"}, {"var_bindings", Json::object()}}});
    bool connecting_at_warning = false;
    bool driver_at_warning = false;
    // The hook records the state at the moment the box opens; after setChecked returns it would be
    // too late to tell the order.
    prompter->on_warning = [&](const std::string&) {
        connecting_at_warning = w->_conn.device_connect_all_in_progress;
        driver_at_warning = w->_conn.driver != nullptr;
    };
    w->_shell.act_edit->setChecked(true);
    ASSERT_EQ(prompter->calls.size(), 1u);
    // Only the kind of box and its title are compared; the compiler's message behind them may
    // change.
    EXPECT_EQ(prompter->calls[0].rfind("warning:Logic Editor:", 0), 0u) << prompter->calls[0];
    EXPECT_TRUE(driver_at_warning);
    EXPECT_TRUE(connecting_at_warning) << "a tick during the box must still find STARTUP held back";
    wait_connect_pass();
}

TEST_F(RunMode, SavedSoftPlcConnectsAndARefusedModbusPlcIsReported) {
    w->_project.plc_connection = Json{{"driver_type", "soft_plc"}, {"kwargs", Json::object()}};
    w->_project.tags = Json::array({Json{{"name", "Count"}, {"data_type", "DINT"}, {"initial_value", "3"}}});
    w->_shell.act_edit->setChecked(true);
    ASSERT_TRUE(std::dynamic_pointer_cast<SoftPlcDriver>(w->_conn.driver));
    EXPECT_EQ(w->_conn.driver->read_tag(w->_tag_io.router->resolve_tag_address("Count")), Json(3));
    // Run mode is left before the connection is changed, because the saved connection is used on
    // entry.
    w->_shell.act_edit->setChecked(false);

    // Port 1 on the loopback is closed: the connect is refused at once.
    w->_project.plc_connection = Json{{"driver_type", "modbus_tcp"}, {"kwargs", Json{{"host", "127.0.0.1"}, {"port", 1}}}};
    w->_shell.act_edit->setChecked(true);
    // The connect runs off the GUI thread; the driver is held for the reconnect that follows.
    ASSERT_TRUE(QTest::qWaitFor([&] { return !prompter->calls.empty(); }, 5000));
    EXPECT_TRUE(std::dynamic_pointer_cast<ModbusDriver>(w->_conn.driver));
    EXPECT_EQ(w->_shell.lbl_comms->text(), QString::fromUtf8("\u25CF Disconnected"));
    // Only the start is compared, since the rest of the text carries the details of the failure.
    EXPECT_EQ(prompter->calls[0].rfind("warning:Connection Failed:", 0), 0u) << prompter->calls[0];
}

TEST_F(RunMode, ConnectPassThatOutlivesItsSessionOnlyDisconnects) {
    w->_shell.act_edit->setChecked(true);
    wait_connect_pass();
    // Kept to play the part of a background pass that was started by this session and reports
    // after the next one has begun.
    const auto first = w->_conn.run_session;
    w->_shell.act_edit->setChecked(false);
    w->_shell.act_edit->setChecked(true);
    wait_connect_pass();
    int syncs = 0;
    // Counts how often a finished pass updates the connection tags: not for the old session, once
    // for the current one.
    w->_sync_device_connection_tags_hook = [&] { ++syncs; };
    // A late finish of the first session's pass.
    w->_conn.device_connect_all_in_progress = true;
    // The session passed in is no longer the current one, so its failure of dev1 is neither synced
    // nor shown. The flag is cleared all the same, or it would block the next pass.
    w->_conn.on_device_connect_all_done(first, {{"dev1", "timed out"}});
    EXPECT_EQ(syncs, 0);
    EXPECT_FALSE(w->_conn.device_connect_all_in_progress);
    EXPECT_TRUE(w->statusBar()->currentMessage().isEmpty() ||
                !w->statusBar()->currentMessage().startsWith("Data Exchange"));
    // The current session's finish names the failing device by its name.
    w->_project.device_io_modules = Json::array({Json{{"device_id", "dev1"}, {"name", "Press"}}});
    w->_conn.on_device_connect_all_done(w->_conn.run_session, {{"dev1", "timed out"}});
    EXPECT_EQ(syncs, 1);
    EXPECT_EQ(w->statusBar()->currentMessage(), "Data Exchange: Press: timed out");
}

TEST_F(RunMode, DeviceThatRefusesTheConnectionIsNamedAndHoldsDeviceDisconnected) {
    // Port 1 on the loopback is closed: the connect is refused at once.
    w->_project.device_io_modules = Json::array({Json{{"device_id", "d1"}, {"name", "Press"}, {"protocol", "modbus_tcp"},
                                              {"connection", Json{{"host", "127.0.0.1"}, {"port", 1}}}}});
    w->_shell.act_edit->setChecked(true);
    // One configured device is enough to start the watchdog, which stays off in a project without
    // devices.
    EXPECT_TRUE(w->_run->device_io_watchdog_timer->isActive());
    EXPECT_TRUE(w->_conn.device_connect_all_in_progress);
    wait_connect_pass();
    // The text after the device name comes from the failed connect and is left out of the
    // comparison.
    EXPECT_TRUE(w->statusBar()->currentMessage().startsWith("Data Exchange: Press: ")) << to_std(w->statusBar()->currentMessage());
    // The tick is called directly instead of waiting for a timer, so the system tag in the cache
    // is up to date for the next line.
    w->_scan.on_system_data_tick();
    EXPECT_EQ(w->_tag_value_cache.at("_Device_Disconnected"), true);
    // A new pass may start: the finish has cleared the flag.
    w->_conn.auto_connect_on_startup();
    EXPECT_TRUE(w->_conn.device_connect_all_in_progress);
    wait_connect_pass();
}

TEST_F(RunMode, EscapeLeavesRunModeAndThenFullScreen) {
    w->_shell.act_edit->setChecked(true);
    // Run mode brought its own full screen, so one Escape has to end both.
    w->_mode.perform_escape_exit();
    EXPECT_FALSE(w->_shell.act_edit->isChecked());
    EXPECT_FALSE(w->isFullScreen());
    // Full screen in Edit mode hides the docks as well, and here Escape has to bring them back
    // without any Run session to leave.
    w->_shell.act_fullscreen->setChecked(true);
    EXPECT_TRUE(w->isFullScreen());
    EXPECT_TRUE(w->_left_dock->isHidden());
    w->_mode.perform_escape_exit();
    EXPECT_FALSE(w->isFullScreen());
    EXPECT_FALSE(w->_left_dock->isHidden());
}

// Adds a recorder for power commands and a routine in the shutdown role. A command_error without a
// value means the command started; a text is the reason it did not.
struct PowerMenu : RunMode {
    std::vector<std::vector<std::string>> commands;
    std::optional<std::string> command_error;
    void SetUp() override {
        // The base set-up comes first because it creates the window whose power object and project
        // are changed below.
        RunMode::SetUp();
        w->_power.command_runner = [this](const std::vector<std::string>& argv) {
            commands.push_back(argv);
            return command_error;
        };
        // S starts at 4 and is bound to the tag Safe, so a Safe of 4 shows that the SHUTDOWN
        // routine has run.
        w->_project.logic_routines = Json::array({Json{{"routine_id", 1}, {"name", "Stop"}, {"enabled", true}, {"is_main", false},
                                               {"system_role", "shutdown"}, {"source", "VAR_OUTPUT S : INT := 4; END_VAR"},
                                               {"var_bindings", Json{{"S", "Safe"}}}}});
        w->_project.tags = Json::array({Json{{"name", "Safe"}, {"data_type", "INT"}, {"internal", true}}});
    }
};

TEST_F(PowerMenu, StudioPreviewOffersNoPowerCommandsAndIgnoresTheShutdownTag) {
    w->_shell.act_edit->setChecked(true);
    // No choice means the menu was closed without picking anything; the entries it offered are
    // still recorded.
    prompter->menu_choice = std::nullopt;
    w->_power.on_menu();
    EXPECT_EQ(prompter->menu_items, (std::vector<std::string>{"Minimize", "Exit Run Mode"}));
    // In the studio this write must not touch the developer's machine: nothing fires, nothing
    // halts and the logic goes on.
    w->_tag_io.router->logic_write_tag("_Shutdown_Device", 1);
    EXPECT_FALSE(w->_run->shutdown_tag_fired);
    EXPECT_FALSE(w->_run->power_action_halted);
    EXPECT_TRUE(w->_run->logic_timer->isActive());
    prompter->menu_choice = "Exit Run Mode";
    w->_power.on_menu();
    EXPECT_FALSE(w->_shell.act_edit->isChecked());
    EXPECT_TRUE(commands.empty());
}

TEST_F(PowerMenu, ConfirmedShutdownHaltsRunsShutdownOnceAndReportsAFailedStart) {
    w->_runtime_mode = true;
    w->_shell.act_edit->setChecked(true);
    prompter->menu_choice = "Shutdown Device";
    w->_power.on_menu();  // answered No
    EXPECT_EQ(prompter->menu_items,
              (std::vector<std::string>{"Minimize", "Exit Runtime", "", "Reboot Device", "Shutdown Device"}));
    // Declining the question leaves the session as it was, with no halt and no command.
    EXPECT_FALSE(w->_run->power_action_halted);
    EXPECT_TRUE(commands.empty());

    command_error = "No such file or directory";
    // Two yes answers, enough for the shutdown here and for the reboot further down.
    prompter->confirms = {true, true};
    w->_power.on_menu();
    // The halt and the SHUTDOWN routine come before the command, so both remain in effect although
    // the command failed to start.
    EXPECT_TRUE(w->_run->power_action_halted);
    EXPECT_FALSE(w->_run->logic_timer->isActive());
    EXPECT_EQ(w->_tag_value_cache.at("Safe"), Json(4));
    ASSERT_EQ(commands.size(), 1u);
    EXPECT_EQ(commands[0], (std::vector<std::string>{"sudo", "shutdown", "-h", "now"}));
    EXPECT_EQ(prompter->calls.back(),
              "critical:Shutdown Device:Could not run 'sudo shutdown -h now':\nNo such file or directory\n\nThe SHUTDOWN "
              "routine has already run and the Logic scan is stopped. Restart the Runtime to resume.");
    // A second try starts the command again; SHUTDOWN does not run twice.
    w->_tag_value_cache["Safe"] = 0;
    // The tag was set back to 0 by hand just before, so a second run of SHUTDOWN would show up as
    // a 4.
    prompter->menu_choice = "Reboot Device";
    w->_power.on_menu();
    ASSERT_EQ(commands.size(), 2u);
    EXPECT_EQ(commands[1], (std::vector<std::string>{"sudo", "reboot"}));
    EXPECT_EQ(w->_tag_value_cache.at("Safe"), Json(0));
}

TEST_F(PowerMenu, ShutdownTagFiresOnceForTrueValuesOnly) {
    w->_runtime_mode = true;
    // Text is compared whole: "yes" is not an accepted word, and " 1" fails because of its leading
    // space.
    for (const Json& no : {Json("0"), Json("false"), Json("yes"), Json(""), Json(" 1"), Json(0)}) {
        w->_power.handle_shutdown_tag_write(no);
        // Run mode has not been entered at this point, so there may be no session object and it is
        // tested first.
        EXPECT_FALSE(w->_run && w->_run->shutdown_tag_fired) << no.dump();
    }
    // Accepted are the text 1, the words TRUE and On as written here, and numbers other than 0,
    // such as 2.
    for (const Json& yes : {Json("1"), Json("TRUE"), Json("On"), Json(1), Json(2)}) {
        w->_shell.act_edit->setChecked(true);
        w->_power.handle_shutdown_tag_write(yes);
        EXPECT_TRUE(w->_run->shutdown_tag_fired) << yes.dump();
        EXPECT_TRUE(w->_run->power_action_halted);
        // A second write in the same session must do nothing, because the fired flag is already
        // set.
        w->_power.handle_shutdown_tag_write(yes);
        // Events are processed before the session ends, so anything the write has queued gets its
        // turn.
        QTest::qWait(5);
        // Leaving Run mode closes a runtime; re-arm by hand as the next Run entry does.
        w->_shell.act_edit->setChecked(false);
    }
    // Five values written twice each make ten writes but only five commands.
    EXPECT_EQ(commands.size(), 5u) << "one command per Run session";
}

TEST(PowerCommand, StartsWithoutAShellAndReportsAnEarlyFailure) {
    // No value means the program started and did not fail early; otherwise the result holds the
    // reason as text.
    EXPECT_EQ(start_power_command({"true"}), std::nullopt);
    const auto missing = start_power_command({"velquor-no-such-program-xyz"});
    ASSERT_TRUE(missing.has_value());
    // The program starts without trouble but exits with status 1 at once, which must be reported
    // like a failed start.
    const auto failed = start_power_command({"false"});
    ASSERT_TRUE(failed.has_value());
    EXPECT_EQ(*failed, "exited with status 1");
    // No shell: the words are one argument each, so this is not a pipeline.
    const auto literal = start_power_command({"test", "a;b", "=", "a;b"});
    // The program test compares two equal words and exits with 0. A shell would have split the
    // line at the semicolons.
    EXPECT_EQ(literal, std::nullopt);
    // An empty command has no program to start, so it gives an error text as well.
    EXPECT_TRUE(start_power_command({}).has_value());
}

}  // namespace
}  // namespace velquor::test
