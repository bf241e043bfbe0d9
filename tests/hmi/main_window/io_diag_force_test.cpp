// The IO Diagnosis window's forced writes and watch list as the main window answers them: a
// login when security asks for one, the write through the operator path, one WARNING per forced
// write, and the watch list saved with the project; then the real window over the simulator.
#include <QAction>
#include <QPushButton>
#include <QTest>

#include "core/json_codec.h"
#include "comms/drivers/simulator.h"
#include "hmi/run_mode/scripted_prompter.h"
#include "session/access/security.h"
#include "hmi/tools/io_diagnosis_dialog.h"
#include "main_window_test_support.h"
#include "support/test_log.h"

using namespace velquor;
using namespace velquor::test;

namespace {

// Forced writes and watch list changes are sent to the main window's handlers, first directly and
// then through the real IO Diagnosis dialog fed by a simulator driver. A scripted prompter answers
// the login requests, and the outcome is read from the tag value cache, the captured log, the
// project or the driver. The session user and the security switch live outside the window, so
// teardown resets both, and the tests that force a value set the switch themselves first. The
// derived fixture swaps in tags without the internal mark, whose values come from the driver.
struct IoDiagForce : IsolatedSettings {
    std::unique_ptr<MainWindow> w;
    ScriptedPrompter* prompts = nullptr;

    void SetUp() override {
        IsolatedSettings::SetUp();
        w = std::make_unique<MainWindow>();
        auto p = std::make_unique<ScriptedPrompter>();
        // The raw pointer is taken before the move, because the window owns the prompter from then
        // on. It must not be used once w has been reset.
        prompts = p.get();
        w->_mode.prompter = std::move(p);
        // The type matters here: INT is what turns the text "7" of a forced write into the number
        // 7.
        w->_project.tags = Json::array({Json{{"name", "Speed"}, {"data_type", "INT"}, {"internal", true}}});
        w->_project.security = Json{{"enabled", true},
                            {"users", Json::array({Json{{"username", "ann"}, {"group", "Operators"}}})}};
        // The 5 is the "from" value in the expected log lines, and the value that a dropped write
        // has to leave in place.
        w->_set_cached_tag_value("Speed", 5);
    }
    void TearDown() override {
        w.reset();
        // The session is not part of the window, so a login made in one test would still hold in
        // the next without this.
        clear_current_session();
        set_security_enabled(false);
        IsolatedSettings::TearDown();
    }
    // Gives null for a tag that is not cached, so that a missing value fails the comparison
    // instead of throwing.
    Json speed() const {
        const auto it = w->_tag_value_cache.find("Speed");
        return it == w->_tag_value_cache.end() ? Json() : it->second;
    }
};

}  // namespace

TEST_F(IoDiagForce, WithoutSecurityTheValueIsWrittenAtOnceAndLogged) {
    set_security_enabled(false);
    LogCapture log;
    w->_on_io_diagnosis_write("Speed", "7");
    EXPECT_EQ(speed(), Json(7)) << "converted to the tag's type";
    EXPECT_TRUE(prompts->calls.empty());
    EXPECT_EQ(log.count("velquor.io_diagnosis", "WARNING", "Forced write by (nobody logged in): Speed from 5 to 7"), 1);
}

TEST_F(IoDiagForce, ALoginIsAskedForFirstAndStaysTheSessions) {
    set_security_enabled(true);
    w->show();
    w->_shell.btn_user->show();
    // One answer is enough for both writes below: the first write uses it up, and the second finds
    // ann already logged in.
    prompts->logins.push_back(LoginResult{"ann", "Operators"});
    LogCapture log;
    w->_on_io_diagnosis_write("Speed", 9);
    EXPECT_EQ(prompts->calls, (std::vector<std::string>{"login"}));
    EXPECT_EQ(speed(), Json(9));
    EXPECT_EQ(get_current_user().value_or(""), "ann");
    // A login has to reach the system tags and the user button as well as the session, so that
    // screens bound to those tags follow it.
    EXPECT_EQ(w->_tag_value_cache.at("System.CurrentUser"), Json("ann"));
    EXPECT_EQ(w->_tag_value_cache.at("System.CurrentUserGroup"), Json("Operators"));
    EXPECT_EQ(w->_shell.btn_user->text(), QString::fromUtf8("\xF0\x9F\x91\xA4 ann (Operators)"));
    EXPECT_EQ(log.count("velquor.io_diagnosis", "WARNING", "Forced write by ann: Speed from 5 to 9"), 1);

    w->_on_io_diagnosis_write("Speed", 10);
    EXPECT_EQ(prompts->calls.size(), 1u) << "the login holds for later writes";
    EXPECT_EQ(speed(), Json(10));
}

TEST_F(IoDiagForce, ACancelledLoginDropsTheWrite) {
    set_security_enabled(true);
    // There are two ways of not logging in: no result at all, and a result with an empty user
    // name. Each write below uses up one of them, and both must end without a write.
    prompts->logins.push_back(std::nullopt);
    prompts->logins.push_back(LoginResult{"", ""});
    LogCapture log;
    w->_on_io_diagnosis_write("Speed", 9);
    w->_on_io_diagnosis_write("Speed", 9);
    EXPECT_EQ(speed(), Json(5));
    // Either no session user or an empty one passes, so the test does not settle which of the two
    // a cancelled login leaves.
    EXPECT_FALSE(get_current_user().has_value() && !get_current_user()->empty());
    EXPECT_EQ(log.count("velquor.io_diagnosis", "WARNING", "Forced write"), 0);
}

TEST_F(IoDiagForce, TheWatchListIsKeptAndSavedWithTheProject) {
    // Flow is not a tag of this project. The handler keeps the list as it is given, without
    // dropping unknown names.
    w->_on_io_diag_watch_changed(QStringList{"Speed", "Flow"});
    EXPECT_EQ(w->_project.io_diag_watch, Json::array({"Speed", "Flow"}));
    EXPECT_TRUE(w->windowTitle().startsWith('*'));
    const auto path = dir.path() / "watch.hmi";
    w->_files.save_project(path.string());
    const Json saved = read_json_file(path);
    // Read from the file itself, because the key there, io_diagnosis_watch, is spelled differently
    // from the project's member.
    EXPECT_EQ(saved.at("io_diagnosis_watch"), Json::array({"Speed", "Flow"}));
}

namespace {

// The real window: values of the simulator reach it through the tag paths, and its forces and
// watch list go through the handlers above.
struct IoDiagnosisMainWindow : IoDiagForce {
    void SetUp() override {
        IoDiagForce::SetUp();
        w->_project.tags = Json::array({Json{{"name", "Valve"}, {"data_type", "BOOL"}},
                                          Json{{"name", "Level"}, {"data_type", "INT"}},
                                          Json{{"name", "Mode"}, {"data_type", "INT"}}});
    }
    // Null when the window that opened is not the real dialog class, so callers assert on the
    // result before using it.
    IODiagnosisDialog* open() {
        w->_items._open_io_diagnosis();
        return qobject_cast<IODiagnosisDialog*>(w->_items._io_diagnosis.data());
    }
};

// Names from column 0, top to bottom, so the result also shows the order of the pins. Each row
// must have an item in that column.
std::vector<std::string> watch_rows(const IODiagnosisDialog& d) {
    std::vector<std::string> names;
    for (int r = 0; r < d._watch_table->rowCount(); ++r) names.push_back(to_std(d._watch_table->item(r, 0)->text()));
    return names;
}

}  // namespace

TEST_F(IoDiagnosisMainWindow, SimulatorValuesArriveAndAForceIsGatedWrittenAndLogged) {
    set_security_enabled(true);
    auto sim = std::make_shared<SimulatorDriver>();
    ASSERT_TRUE(sim->connect());
    w->_conn.driver = sim;
    ASSERT_TRUE(w->_shell.act_view_io_diag->isEnabled());
    IODiagnosisDialog* dlg = open();
    ASSERT_TRUE(dlg);

    // Every project tag is followed while the window is open, shown on no screen or not.
    sim->write_tag("Level", 42);
    // The value arrives through the event loop, hence the wait. The count comes first because at()
    // throws while Level has no value yet.
    ASSERT_TRUE(QTest::qWaitFor([&] { return dlg->_values.count("Level") && dlg->_values.at("Level") == Json(42); }, 3000));

    dlg->add_watch("Valve");
    // Answers the dialog's True/False question with True, so that a double-click runs through
    // without anyone at the screen.
    dlg->bool_choice = [](QWidget*, const QString&, std::optional<bool>) { return std::optional<bool>(true); };
    prompts->logins.push_back(std::nullopt);
    LogCapture log;
    // Row 0 is Valve, the one pinned tag, and column 1 is its value cell.
    dlg->_on_watch_double_clicked(0, 1);
    // Asks the driver rather than the table, so the check does not depend on when the window next
    // reads its values.
    EXPECT_EQ(sim->read_tag("Valve"), Json(0)) << "no login, no write";
    EXPECT_EQ(log.count("velquor.io_diagnosis", "WARNING", "Forced write"), 0);

    prompts->logins.push_back(LoginResult{"ann", "Operators"});
    dlg->_on_watch_double_clicked(0, 1);
    // The cancelled login left no session behind, so the second double-click has to ask again.
    EXPECT_EQ(prompts->calls, (std::vector<std::string>{"login", "login"}));
    EXPECT_EQ(sim->read_tag("Valve"), Json(true)) << "coerced to the tag's type by the host";
    // The old value is logged as the simulator gave it, 0, and the new one after conversion to
    // BOOL, True.
    EXPECT_EQ(log.count("velquor.io_diagnosis", "WARNING", "Forced write by ann: Valve from 0 to True"), 1);
    // The written value comes back like a read one.
    ASSERT_TRUE(QTest::qWaitFor([&] { return dlg->_watch_table->item(0, 1)->text() == "True"; }, 3000));
    EXPECT_NE(dlg->_watch_table->item(0, 2)->text(), QString::fromUtf8("\u2014"));
    w->_conn.on_disconnect();
}

TEST_F(IoDiagnosisMainWindow, TheWatchListIsSavedInPinOrderAndShownAgainAfterAReload) {
    // Gone names no tag of the project. It gets no row in the window, yet it must stay in the
    // project's list.
    w->_project.io_diag_watch = Json::array({"Mode", "Gone"});
    IODiagnosisDialog* dlg = open();
    ASSERT_TRUE(dlg);
    EXPECT_EQ(watch_rows(*dlg), std::vector<std::string>{"Mode"});
    EXPECT_EQ(w->_project.io_diag_watch, Json::array({"Mode", "Gone"})) << "opening changes nothing of the project";
    EXPECT_FALSE(w->_unsaved);

    dlg->_clear_watch();
    // Valve is pinned before Level, against the alphabet, so the saved order can be told from a
    // sorted one.
    dlg->add_watch("Valve");
    dlg->add_watch("Level");
    // A QPointer turns null when its object is destroyed, which the plain dlg pointer could not
    // show.
    const QPointer<IODiagnosisDialog> closed(dlg);
    dlg->close();
    // Deferred deletions wait for an event loop that this test does not return to, so they are
    // sent by hand.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_TRUE(w->_items._io_diagnosis.isNull());
    EXPECT_TRUE(closed.isNull()) << "a finished window is freed, timer and all";

    const auto path = dir.path() / "watch.hmi";
    w->_files.save_project(path.string());
    EXPECT_EQ(read_json_file(path).at("io_diagnosis_watch"), Json::array({"Valve", "Level"}));

    // Emptied first, so that the rows seen later can come from the loaded file and not from what
    // was still in memory.
    w->_project.io_diag_watch = Json::array();
    w->_files.load_project(path.string());
    // Set after the load, which replaces the project. A pinned name needs a tag to get a row, as
    // Gone showed above.
    w->_project.tags = Json::array({Json{{"name", "Valve"}, {"data_type", "BOOL"}},
                                      Json{{"name", "Level"}, {"data_type", "INT"}}});
    w->_shell.btn_io_diag->click();  // the Run-mode overlay's way in
    auto* again = qobject_cast<IODiagnosisDialog*>(w->_items._io_diagnosis.data());
    ASSERT_TRUE(again);
    EXPECT_EQ(watch_rows(*again), (std::vector<std::string>{"Valve", "Level"}));

    // Opened again while open: the same window, with the fresh list.
    w->_project.tags.push_back(Json{{"name", "Extra"}});
    EXPECT_EQ(open(), again);
    EXPECT_TRUE(again->_tag_names.count("Extra"));
}
