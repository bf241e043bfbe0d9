// IO Diagnosis inside a real main window: values of the simulator reach it through the tag
// paths, a force goes through the login gate to the simulator and is logged, and the watch
// list lives with the project across a save and a reload.
#include <QAction>
#include <QTest>

#include "core/json_codec.h"
#include "hmi/comms/simulator.h"
#include "hmi/main_window/main_window_test_support.h"
#include "hmi/run_mode/scripted_prompter.h"
#include "hmi/run_mode/security.h"
#include "hmi/tools/io_diagnosis_dialog.h"
#include "support/test_log.h"

using namespace velquor;
using namespace velquor::test;

namespace {

// Gives each test a fresh main window with isolated settings, a scripted login prompt and three
// tags. open goes through the window's own handler, so values, watch list and force requests take
// the connections made there.
struct IoDiagnosisMainWindow : IsolatedSettings {
    std::unique_ptr<MainWindow> w;
    // Borrowed: the window owns the prompter through _run_prompter, so this pointer dangles once w
    // is reset.
    ScriptedPrompter* prompts = nullptr;

    void SetUp() override {
        IsolatedSettings::SetUp();
        w = std::make_unique<MainWindow>();
        auto p = std::make_unique<ScriptedPrompter>();
        prompts = p.get();
        w->_run_prompter = std::move(p);
        w->_available_tags = Json::array({Json{{"name", "Valve"}, {"data_type", "BOOL"}},
                                          Json{{"name", "Level"}, {"data_type", "INT"}},
                                          Json{{"name", "Mode"}, {"data_type", "INT"}}});
    }
    // The window goes first, while the settings are still isolated. The session and the security
    // flag live outside the window and would otherwise carry a login over into the next test.
    void TearDown() override {
        w.reset();
        clear_current_session();
        set_security_enabled(false);
        IsolatedSettings::TearDown();
    }
    IODiagnosisDialog* open() {
        w->_open_io_diagnosis();
        return qobject_cast<IODiagnosisDialog*>(w->_io_diagnosis.data());
    }
    // An object given to deleteLater lives until its DeferredDelete event is delivered.
    // processEvents does not do that by itself outside a running event loop, so those events are
    // sent explicitly.
    static void settle() {
        QCoreApplication::processEvents();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
};

std::vector<std::string> watch_rows(const IODiagnosisDialog& d) {
    std::vector<std::string> names;
    for (int r = 0; r < d._watch_table->rowCount(); ++r) names.push_back(to_std(d._watch_table->item(r, 0)->text()));
    return names;
}

}  // namespace

TEST_F(IoDiagnosisMainWindow, SimulatorValuesArriveAndAForceIsGatedWrittenAndLogged) {
    w->_security = Json{{"enabled", true}, {"users", Json::array({Json{{"username", "ann"}, {"group", "Operators"}}})}};
    set_security_enabled(true);
    // Shared by the test and the window: the test writes and reads tags straight on the simulator
    // and so sees what the window really sent.
    auto sim = std::make_shared<SimulatorDriver>();
    ASSERT_TRUE(sim->connect());
    w->_driver = sim;
    ASSERT_TRUE(w->_act_view_io_diag->isEnabled());
    IODiagnosisDialog* dlg = open();
    ASSERT_TRUE(dlg);

    // Every project tag is followed while the window is open, shown on no screen or not.
    sim->write_tag("Level", 42);
    // Values arrive through the event loop, so the condition is polled for up to 3 seconds. count
    // guards at, which throws while the key is absent.
    ASSERT_TRUE(QTest::qWaitFor([&] { return dlg->_values.count("Level") && dlg->_values.at("Level") == Json(42); }, 3000));

    dlg->add_watch("Valve");
    dlg->keypad = [](QWidget*, const NumericEntryRequest&) { return std::optional<double>(1.0); };
    // Each prompt takes one queued answer. The null one is a login that was given up, which has to
    // leave both the simulator and the log untouched.
    prompts->logins.push_back(std::nullopt);
    LogCapture log;
    dlg->_on_watch_double_clicked(0, 1);
    EXPECT_EQ(sim->read_tag("Valve"), Json(0)) << "no login, no write";
    EXPECT_EQ(log.count("velquor.io_diagnosis", "WARNING", "Forced write"), 0);

    prompts->logins.push_back(LoginResult{"ann", "Operators"});
    dlg->_on_watch_double_clicked(0, 1);
    // Two attempts ask twice: the failed login is not remembered, and the second force starts at
    // the gate again.
    EXPECT_EQ(prompts->calls, (std::vector<std::string>{"login", "login"}));
    EXPECT_EQ(sim->read_tag("Valve"), Json(true)) << "coerced to the tag's type by the host";
    EXPECT_EQ(log.count("velquor.io_diagnosis", "WARNING", "Forced write by ann: Valve from 0 to 1.0"), 1);
    // The written value comes back like a read one.
    ASSERT_TRUE(QTest::qWaitFor([&] { return dlg->_watch_table->item(0, 1)->text() == "True"; }, 3000));
    EXPECT_NE(dlg->_watch_table->item(0, 2)->text(), QString::fromUtf8("\u2014"));
    w->_on_disconnect();
}

TEST_F(IoDiagnosisMainWindow, TheWatchListIsSavedInPinOrderAndShownAgainAfterAReload) {
    // Gone has no tag record, so the window shows Mode alone while the project keeps both names.
    // If opening wrote the shown rows back, a tag that is absent for a while would lose its pin.
    w->_io_diag_watch = Json::array({"Mode", "Gone"});
    IODiagnosisDialog* dlg = open();
    ASSERT_TRUE(dlg);
    EXPECT_EQ(watch_rows(*dlg), std::vector<std::string>{"Mode"});
    EXPECT_EQ(w->_io_diag_watch, Json::array({"Mode", "Gone"})) << "opening changes nothing of the project";
    EXPECT_FALSE(w->_unsaved);

    dlg->_clear_watch();
    dlg->add_watch("Valve");
    dlg->add_watch("Level");
    // dlg dangles once the window is freed; the QPointer turns null instead, so it can still be
    // tested.
    const QPointer<IODiagnosisDialog> closed(dlg);
    dlg->close();
    settle();
    EXPECT_TRUE(w->_io_diagnosis.isNull());
    EXPECT_TRUE(closed.isNull()) << "a finished window is freed, timer and all";

    const auto path = dir.path() / "watch.hmi";
    w->_save_project(path.string());
    EXPECT_EQ(read_json_file(path).at("io_diagnosis_watch"), Json::array({"Valve", "Level"}));

    // Emptied first, so that the names found after the load can only come from the file.
    w->_io_diag_watch = Json::array();
    w->_load_project(path.string());
    // The tags have to be in place before open, since a pin without a record is not shown.
    w->_available_tags = Json::array({Json{{"name", "Valve"}, {"data_type", "BOOL"}},
                                      Json{{"name", "Level"}, {"data_type", "INT"}}});
    IODiagnosisDialog* again = open();
    ASSERT_TRUE(again);
    EXPECT_EQ(watch_rows(*again), (std::vector<std::string>{"Valve", "Level"}));

    // Opened again while open: the same window, with the fresh list.
    w->_available_tags.push_back(Json{{"name", "Extra"}});
    EXPECT_EQ(open(), again);
    EXPECT_TRUE(again->_tag_names.count("Extra"));
}
