// The twin widgets in the main window: a leak-test twin on a popup dialog finds the window's
// results, and every part's verdict shows, the last part's too, although its hold result keeps
// the pump-down's cycle count.
#include <gtest/gtest.h>

#include <QDialog>

#include <cmath>

#include "logic/stores/pump_health_db.h"
#include "hmi/main_window/main_window_test_support.h"
#include "hmi/run_mode/scripted_prompter.h"
#include "hmi/twins/leak_test_twin.h"
#include "hmi/widgets/widgets.h"

using namespace velquor;
using namespace velquor::test;

namespace {

TwinSamples pump_down(double tau) {
    TwinSamples out;
    for (int i = 0; i < 20; ++i) out.emplace_back(i * 0.1, 5.0 + 995.0 * std::exp(-(i * 0.1) / tau));
    return out;
}
TwinSamples rise(double slope) {
    TwinSamples out;
    for (int i = 0; i < 10; ++i) out.emplace_back(i * 0.1, 10.0 + slope * i * 0.1);
    return out;
}

struct TwinMainWindow : IsolatedSettings {
    std::unique_ptr<MainWindow> w;
    void SetUp() override {
        IsolatedSettings::SetUp();
        w = std::make_unique<MainWindow>();
        w->_mode.prompter = std::make_unique<ScriptedPrompter>();
        w->set_current_file((dir.path() / "Line1.hmi").string());
    }
    void TearDown() override {
        if (w && w->_shell.act_edit->isChecked()) w->_shell.act_edit->setChecked(false);
        w.reset();
        IsolatedSettings::TearDown();
    }
};

}  // namespace

TEST_F(TwinMainWindow, ALeakTwinOnAPopupShowsEachPartsVerdictTheLastOneToo) {
    const Json cfg{{"type", "LeakTestTwinWidget"}, {"widget_id", "leak"}, {"label", "Leak 1"}, {"pressure_tag", "P"},
                   {"evac_tag", "E"}, {"hold_tag", "H"}, {"calibration_std_leak_rate", 1.0}, {"reject_limit", 1.0}};
    w->_project.screens = Json::array({Json{{"screen_id", 1}, {"name", "S1"}, {"canvas", Json{{"widgets", Json::array()}}}},
                               Json{{"screen_id", 2}, {"name", "S2"}, {"canvas", Json{{"widgets", Json::array({cfg})}}}}});
    w->_refresh_shell_panels();
    w->_shell.act_edit->setChecked(true);  // Run mode: the twin's database opens
    const std::string db = w->_tag_io.twin_services->twin_resolved_path("leak");
    ASSERT_FALSE(db.empty());
    ASSERT_TRUE(pump_health_db::is_open(db));

    QDialog popup(w.get());
    auto made = WIDGET_REGISTRY().create("LeakTestTwinWidget");
    ASSERT_NE(dynamic_cast<LeakTestTwinWidget*>(made.get()), nullptr) << "the registry makes no leak-test twin";
    auto* twin = static_cast<LeakTestTwinWidget*>(made.release());
    twin->setParent(&popup);
    twin->from_dict(cfg);
    popup.show();
    ASSERT_NE(twin->window(), w.get());
    twin->set_edit_mode(false);

    RuntimeTwinServices& engine = *w->_tag_io.twin_services;
    engine.finalize_twin_leak_cycle("leak", cfg, db, rise(2.0), {}, true);  // calibration: factor 0.5
    for (const double slope : {1.0, 4.0}) {  // two parts: 0.5 passes, 2.0 fails
        engine.finalize_leak_pumpdown_cycle("leak", cfg, db, pump_down(1.0));
        twin->_pull_latest();
        engine.finalize_twin_leak_cycle("leak", cfg, db, rise(slope), {}, false);
        twin->_pull_latest();
        ASSERT_TRUE(twin->_pass_fail) << slope;
        EXPECT_EQ(*twin->_pass_fail, slope < 2.0);
        ASSERT_TRUE(twin->_leak_chamber);
        EXPECT_NEAR(*twin->_leak_chamber, slope * 0.5, 1e-9);
    }
    EXPECT_EQ(twin->_cycle_count, 2);
    EXPECT_EQ(twin->_reading_text(), "chamber 2");
}

TEST_F(TwinMainWindow, ATwinOnTheShownScreenIsTrackedLikeAHiddenOne) {
    const Json cfg{{"type", "LeakTestTwinWidget"}, {"widget_id", "leak"}, {"pressure_tag", "P"}, {"evac_tag", "E"}};
    w->_project.screens = Json::array({Json{{"screen_id", 1}, {"name", "S1"}, {"canvas", Json{{"widgets", Json::array({cfg})}}}}});
    w->_refresh_shell_panels();
    w->_load_screen();
    const auto twins = w->_tag_io.twin_services->scan_digital_twins();
    ASSERT_NE(twins->find("leak"), nullptr);
    w->_shell.act_edit->setChecked(true);
    EXPECT_FALSE(w->_tag_io.twin_services->twin_resolved_path("leak").empty());
}
