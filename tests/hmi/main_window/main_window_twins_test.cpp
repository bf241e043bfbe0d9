// The twins and keep-running cameras in the main window: a twin on a screen that is not shown is
// captured by the trend timer's timeout into its database from Run entry to Run exit, and a
// keep-running tag written through the window cold-starts its camera.
#include <QTimer>

#include <filesystem>

#include "logic/stores/pump_health_db.h"
#include "hmi/run_mode/scripted_prompter.h"
#include "session/data/camera_keep_running.h"
#include "main_window_test_support.h"
#include "support/python_peer.h"

using namespace velquor;
using namespace velquor::test;

namespace {

// Drives twin capture and keep-running cameras through a real window, with no device and no
// waiting. The fixture replaces _scan.monotonic_clock with its own member now, and timer_tick
// fires the trend timer by hand and then moves that clock on by 0.1. The tested widgets sit on the
// second screen while the first one stays current. Ticks go through _run, which lives as long as
// Run mode does, so a test checks act_edit before its first tick and TearDown unchecks it before
// the window goes.
struct TwinsWindow : IsolatedSettings {
    std::unique_ptr<MainWindow> w;
    double now = 1000.0;

    void SetUp() override {
        IsolatedSettings::SetUp();
        w = std::make_unique<MainWindow>();
        w->_mode.prompter = std::make_unique<ScriptedPrompter>();
        w->_scan.monotonic_clock = [this] { return now; };
        w->set_current_file((dir.path() / "Line1.hmi").string());
    }
    void TearDown() override {
        if (w && w->_shell.act_edit->isChecked()) w->_shell.act_edit->setChecked(false);
        w.reset();
        IsolatedSettings::TearDown();
    }
    void hidden_screen_with(Json widgets) {
        w->_project.screens = Json::array({Json{{"screen_id", 1}, {"name", "S1"}, {"canvas", Json{{"widgets", Json::array()}}}},
                                   Json{{"screen_id", 2}, {"name", "S2"}, {"canvas", Json{{"widgets", std::move(widgets)}}}}});
        w->_refresh_shell_panels();
    }
    void timer_tick() {
        // The direct call runs the timeout handling before the clock moves, so the first tick of a
        // test sees 1000.0 and the second 1000.1.
        QMetaObject::invokeMethod(w->_run->trend_timer, "timeout", Qt::DirectConnection);
        now += 0.1;
    }
};

// Starts without a device: a start counts itself and sets _status. The counter is static because
// the registered factory makes the objects, so the test holds none to ask.
class ColdCamera : public KeepRunningCamera {
public:
    static inline int started = 0;
    void from_dict(const Json&) override {}
    void _start_capture() override {
        ++started;
        _status = "connecting";
    }
    void _stop_capture() override { _status = "idle"; }
    void _release_detached_session() override {}
    void connect_write_tag(std::function<void(const std::string&, const Json&)>) override {}
};

}  // namespace

TEST_F(TwinsWindow, AHiddenTwinIsCapturedByTheTrendTimerIntoItsDatabase) {
    hidden_screen_with(Json::array({Json{{"type", "DigitalTwinWidget"}, {"widget_id", "pump"}, {"label", "Pump #2/A "},
                                         {"pressure_tag", "P"}, {"evac_tag", "Evac"}}}));
    EXPECT_FALSE(w->_tag_io.twin_services->reset_twin_baseline("pump", "Pump"));  // not in Run mode
    w->_shell.act_edit->setChecked(true);
    // The name joins the project file's stem and the twin's label, in which "#" and "/" each
    // become "_" and the trailing space is dropped.
    const std::string db = (dir.path() / "Line1_Pump _2_A_digitaltwin.db").string();
    ASSERT_EQ(w->_tag_io.twin_services->_twin_resolved_paths["pump"], db);
    ASSERT_EQ(w->_current_screen, 0);
    for (int cycle = 0; cycle < 3; ++cycle) {
        for (int i = 0; i < 10; ++i) {
            // Each cycle starts at 5 + 995 = 1000 and decays towards 5 by exp(-0.1) per 0.1 of
            // clock time, which makes the expected tau 1.0.
            w->_tag_io.router->logic_write_tag("P", 5.0 + 995.0 * std::exp(-0.1 * i));
            w->_tag_io.router->logic_write_tag("Evac", true);
            timer_tick();
        }
        // The drop of Evac gets a tick of its own so that the timer samples it and the cycle ends.
        w->_tag_io.router->logic_write_tag("Evac", false);
        timer_tick();
    }
    EXPECT_EQ(w->_stores.twins["pump"]["cycle_count"], 3);
    EXPECT_NEAR(w->_stores.twins["pump"]["tau"].get<double>(), 1.0, 1e-9);
    EXPECT_TRUE(w->_tag_io.twin_services->reset_twin_baseline("pump", "Pump"));
    w->_shell.act_edit->setChecked(false);
    // With the database closed by Run exit, a separate Python process counts its rows. Three
    // remain, so the baseline reset above kept the stored cycles.
    EXPECT_FALSE(pump_health_db::is_open(db));
    const std::string count = command_output(shell_word(VELQUOR_PYTHON) + " -c " +
                                             shell_word("import sqlite3,sys; print(sqlite3.connect(sys.argv[1]).execute("
                                                        "'SELECT COUNT(*) FROM pump_health_cycles').fetchone()[0])") +
                                             " " + shell_word(db));
    EXPECT_EQ(count, "3\n");
}

TEST_F(TwinsWindow, AKeepRunningTagWrittenThroughTheWindowColdStartsItsCamera) {
    register_keep_running_camera_class([] { return std::make_unique<ColdCamera>(); });
    hidden_screen_with(Json::array({Json{{"type", "CameraWidget"}, {"widget_id", "cam"}, {"keep_running_tag", "KR"}}}));
    ColdCamera::started = 0;
    w->_tag_io.router->logic_write_tag("KR", true);  // edit mode: nothing
    EXPECT_EQ(ColdCamera::started, 0);
    w->_shell.act_edit->setChecked(true);
    // KR was already written true in edit mode, so its value does not change here; the camera must
    // still have started exactly once.
    w->_tag_io.router->logic_write_tag("KR", true);
    EXPECT_EQ(ColdCamera::started, 1);
    ASSERT_NE(DETACHED_SESSIONS().find("cam"), nullptr);
    EXPECT_EQ(DETACHED_SESSIONS().find("cam")->_stashed_main_window, w->_tag_io.widget_services_host.get());
    w->_shell.act_edit->setChecked(false);  // Run exit releases it
    EXPECT_TRUE(DETACHED_SESSIONS().empty());
    // The registration outlives the window, so it is cleared to keep ColdCamera out of later
    // tests.
    register_keep_running_camera_class(nullptr);
}
