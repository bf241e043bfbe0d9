// The zone grid: the device-resolution fit, the "Zone Grid Settings" dialog over the panel-model
// store (and without it), what an accepted dialog changes, and 100 % sizes at every zoom.
#include <QAction>
#include <QCheckBox>
#include <QComboBox>
#include <QDoubleSpinBox>
#include <QLabel>
#include <QSpinBox>
#include <QStatusBar>

#include <fstream>

#include "hmi/canvas/grid_dialog.h"
#include "session/data/hmi_model_db.h"
#include "hmi/logic_ui/logic_editor_test_support.h"
#include "main_window_test_support.h"
#include "support/test_log.h"

using namespace velquor;
using namespace velquor::test;

namespace {

// These tests drive the zone grid from three ends: the pure fit function, a GridDialog built
// directly on a Canvas, and a MainWindow whose dialog is answered by a callback. Values travel
// from the panel-model store into the dialog, from an accepted dialog into the project's grid
// settings, and from there to the canvas, the spin boxes and the grid label. The model store is
// process-wide state, so the fixture points it at a path of its own before each test and resets it
// afterwards. Zone sizes are kept at 100 %, whatever zoom the canvas has.
struct ZoneGrid : IsolatedSettings {
    void SetUp() override {
        IsolatedSettings::SetUp();
        hmi_model_db::set_path(dir.path() / "models" / "hmi_models.db");
    }
    void TearDown() override {
        // Undoes SetUp in reverse: the store lets go of its path before the base fixture tears
        // down.
        hmi_model_db::reset();
        IsolatedSettings::TearDown();
    }
};

// Matches by prefix because an entry's text carries the resolution after the name, as in "Test 800
// (800 x 480)". The first match wins, and -1 means that no entry fits.
int combo_index_of(QComboBox* combo, const QString& prefix) {
    for (int i = 0; i < combo->count(); ++i)
        if (combo->itemText(i).startsWith(prefix)) return i;
    return -1;
}

}  // namespace

// Each count is the device size divided by the zone size, rounded and then clamped. For 800 x 480
// with 35 x 25 zones, 22.86 gives 23 columns and 19.2 gives 19 rows, so the grid covers 23 * 35 =
// 805 by 19 * 25 = 475. In the last case 10 / 30 rounds to 0 and is raised to 1.
TEST(ZoneGridFit, CountsAndTextFollowTheDeviceResolution) {
    struct Case {
        int dw, dh, zw, zh, cols, rows;
        const char* text;
    };
    const Case cases[] = {
        {800, 480, 35, 25, 23, 19,
         "Nearest fit: 805\u00D7475px (target was 800\u00D7480px \u2014 adjust Column/Row width to close the gap)"},
        {800, 480, 40, 30, 20, 16, "Exact fit: 800\u00D7480px"},
        // Halves go to the even neighbour: 2.5 gives 2, 3.5 gives 4.
        {75, 50, 30, 25, 2, 2, "Nearest fit: 60\u00D750px (target was 75\u00D750px \u2014 adjust Column/Row width to close the gap)"},
        {105, 50, 30, 25, 4, 2, "Nearest fit: 120\u00D750px (target was 105\u00D750px \u2014 adjust Column/Row width to close the gap)"},
        // The spin boxes' limits hold the counts.
        {8000, 8000, 30, 20, 52, 100,
         "Nearest fit: 1560\u00D72000px (target was 8000\u00D78000px \u2014 adjust Column/Row width to close the gap)"},
        {10, 5, 30, 20, 1, 1, "Nearest fit: 30\u00D720px (target was 10\u00D75px \u2014 adjust Column/Row width to close the gap)"},
    };
    for (const Case& c : cases) {
        const GridFit fit = fit_grid_to_device(c.dw, c.dh, c.zw, c.zh);
        EXPECT_EQ(fit.cols, c.cols) << c.dw;
        EXPECT_EQ(fit.rows, c.rows) << c.dh;
        EXPECT_EQ(fit.text, c.text) << c.dw;
    }
}

TEST_F(ZoneGrid, DialogFitsAModelAndReportsTheGap) {
    hmi_model_db::add_model("Test 800", "5 Inches", 800, 480);
    Canvas canvas;
    GridDialog dlg(canvas, nullptr, "Test 800");
    // The project's model is preselected, but the device fields start at 0 and nothing is fitted.
    ASSERT_GE(dlg._model_combo->currentIndex(), 1);
    EXPECT_EQ(dlg._model_combo->currentText(), "Test 800 (800 x 480)");
    EXPECT_EQ(dlg._device_w->value(), 0);
    EXPECT_TRUE(dlg._lbl_fit_result->text().isEmpty());

    // The model is already selected, and selecting the same index again would emit no change
    // signal. Going through Custom makes the next line a real change, which is what triggers the
    // fit.
    dlg._model_combo->setCurrentIndex(0);  // Custom keeps the device fields
    dlg._model_combo->setCurrentIndex(combo_index_of(dlg._model_combo, "Test 800"));
    EXPECT_EQ(dlg._device_w->value(), 800);
    EXPECT_EQ(dlg._device_h->value(), 480);
    EXPECT_EQ(dlg._cols->value(), 23);
    EXPECT_EQ(dlg._rows->value(), 19);
    EXPECT_EQ(to_std(dlg._lbl_fit_result->text()),
              "Nearest fit: 805\u00D7475px (target was 800\u00D7480px \u2014 adjust Column/Row width to close the gap)");
    // A new zone size refits; a count typed by hand does not.
    dlg._zone_w->setValue(40);
    // With both sizes changed the fit is 800 / 40 = 20 columns and 480 / 30 = 16 rows, which
    // leaves no gap.
    dlg._zone_h->setValue(30);
    EXPECT_EQ(dlg._cols->value(), 20);
    EXPECT_EQ(to_std(dlg._lbl_fit_result->text()), "Exact fit: 800\u00D7480px");
    // Seven columns of 40 cover only 280 pixels, yet the text stays: it describes the last fit,
    // not the current counts.
    dlg._cols->setValue(7);
    EXPECT_EQ(to_std(dlg._lbl_fit_result->text()), "Exact fit: 800\u00D7480px");
    const GridDialog::Values v = dlg.values();
    EXPECT_EQ(v.cols, 7);
    EXPECT_EQ(v.zone_w, 40);
    // The bare model name comes back, without the resolution that the combo box shows after it.
    EXPECT_EQ(v.hmi_model_name, "Test 800");

    // An unknown model name selects Custom and gives no name back.
    GridDialog other(canvas, nullptr, "No such panel");
    EXPECT_EQ(other._model_combo->currentIndex(), 0);
    EXPECT_EQ(other.values().hmi_model_name, "");
}

TEST_F(ZoneGrid, AStoreThatCannotOpenLeavesOnlyCustomAndAStatusMessage) {
    // A path below a regular file cannot be created, even as root.
    const auto blocker = dir.path() / "not_a_folder";
    std::ofstream(blocker) << "x";
    // The data folder is moved below the same regular file, so a folder under it cannot be created
    // either.
    ScopedEnv data("LOCALAPPDATA", (blocker / "data").c_str());
    hmi_model_db::set_path(blocker / "sub" / "hmi_models.db");
    MainWindow w;
    // Starts at a count no combo box can have, so a runner that is never called fails the check
    // below.
    int entries = -1;
    LogCapture log;
    // The runner takes the place of the modal loop: it gets the finished dialog, may read or
    // change its fields, and its return value counts as the user's answer.
    w._zone_grid.dialog_runner = [&](GridDialog& dlg) {
        entries = dlg._model_combo->count();
        return static_cast<int>(QDialog::Rejected);
    };
    w._zone_grid.on_configure();
    EXPECT_EQ(entries, 1);
    EXPECT_TRUE(w.statusBar()->currentMessage().startsWith("Panel models unavailable"));
    int logged = 0;
    // Each comparison adds 0 or 1, so this counts the matching lines; the failure has to be logged
    // once, not once per attempt to read.
    for (const std::string& line : log.lines()) logged += line.find("panel models could not be read") != std::string::npos;
    EXPECT_EQ(logged, 1);
    EXPECT_FALSE(w._unsaved) << "a cancelled dialog changes nothing";
}

TEST_F(ZoneGrid, AcceptedDialogAppliesTheGridTheModelAndTheToggle) {
    hmi_model_db::add_model("Test 800", "5 Inches", 800, 480);
    MainWindow w;
    w._zone_grid.dialog_runner = [](GridDialog& dlg) {
        dlg._model_combo->setCurrentIndex(combo_index_of(dlg._model_combo, "Test 800"));
        dlg._show_zones->setChecked(true);
        dlg._auto_size->setChecked(true);
        dlg._manual_scale->setValue(1.5);
        return static_cast<int>(QDialog::Accepted);
    };
    w._zone_grid.on_configure();
    // The whole object is compared, so a missing or an additional key fails too. The zone size was
    // not touched by the runner: 35 x 25 is what the model was fitted with.
    EXPECT_EQ(w._project.grid_settings, (Json{{"zone_cols", 23},
                                      {"zone_rows", 19},
                                      {"zone_w", 35},
                                      {"zone_h", 25},
                                      {"auto_display_sizing", true},
                                      {"manual_scale", 1.5},
                                      {"hmi_model_name", "Test 800"}}));
    EXPECT_EQ(w._shell.spin_cols->value(), 23);
    EXPECT_EQ(w._shell.spin_rows->value(), 19);
    // Zone visibility is not among the saved keys above; it reaches the window through the toggle
    // action and the canvas flag.
    EXPECT_TRUE(w._shell.act_grid_toggle->isChecked());
    EXPECT_TRUE(w._canvas->show_zones);
    EXPECT_EQ(to_std(w._shell.lbl_grid->text()), "Grid: 23\u00D719  (35\u00D725px)");
    EXPECT_TRUE(w._unsaved);
}

// At zoom 0.5 a 35 pixel zone is drawn below 30, the smallest width the grid accepts. Settings
// taken from the zoomed canvas would therefore store a wrong or clamped size; they have to come
// from the 100 % size.
TEST_F(ZoneGrid, ZoomedOutControlsKeepTheProjectsZoneSize) {
    MainWindow w;
    w._canvas->_set_zoom(0.5);
    ASSERT_LT(w._canvas->zone_w, 30);
    // Changing one spin box writes the zone size along with the column count, so this is where a
    // zoomed size could slip into the project.
    w._shell.spin_cols->setValue(12);
    EXPECT_EQ(w._project.grid_settings["zone_w"], 35);
    EXPECT_EQ(w._project.grid_settings["zone_h"], 25);
    EXPECT_EQ(w._project.grid_settings["zone_cols"], 12);

    // The dialog shows and returns 100 % sizes too.
    int shown_w = 0;
    w._zone_grid.dialog_runner = [&](GridDialog& dlg) {
        shown_w = dlg._zone_w->value();
        return static_cast<int>(QDialog::Accepted);
    };
    // Accepting without an edit must be a round trip: what the dialog showed goes back unchanged,
    // even while the canvas is zoomed out.
    w._zone_grid.on_configure();
    EXPECT_EQ(shown_w, 35);
    EXPECT_EQ(w._project.grid_settings["zone_w"], 35);
    EXPECT_EQ(w._canvas->_logical_zone_w, 35.0);
}

// Column count 0 becomes 1, width 5 becomes 30, height 500 is within its limit and stays, and a
// scale that is not a number becomes 1.0. Keys absent from the settings must not stop apply
// either.
TEST_F(ZoneGrid, LoadedValuesOutsideTheLimitsAreClampedOnTheCanvasOnly) {
    MainWindow w;
    w._project.grid_settings = Json{{"zone_cols", 0}, {"zone_rows", 3}, {"zone_w", 5}, {"zone_h", 500}, {"manual_scale", "x"}};
    const Json before = w._project.grid_settings;
    w._zone_grid.apply();
    EXPECT_EQ(w._canvas->zone_cols, 1);
    EXPECT_EQ(w._canvas->_logical_zone_w, 30.0);
    EXPECT_EQ(w._canvas->_logical_zone_h, 500.0);
    EXPECT_EQ(static_cast<double>(w._canvas->manual_scale), 1.0);
    // Loading must not rewrite the project: the clamped values live on the canvas, while the
    // settings keep what was loaded.
    EXPECT_EQ(w._project.grid_settings, before);
}
