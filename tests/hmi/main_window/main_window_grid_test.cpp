// The zone grid as the View menu and the toolbar's column and row boxes drive it: what the canvas
// shows, what the project keeps and saves, and that loading a project does not count as an edit.
#include <QAction>
#include <QLabel>
#include <QSpinBox>

#include "core/json_codec.h"
#include "main_window_test_support.h"

using namespace velquor;
using namespace velquor::test;

namespace fs = std::filesystem;

using MainWindowGrid = IsolatedSettings;

TEST_F(MainWindowGrid, ShowGridZonesTogglesTheCanvasGridOnly) {
    MainWindow w;
    ASSERT_TRUE(w._shell.act_grid_toggle->isEnabled());
    w._shell.act_grid_toggle->trigger();
    EXPECT_TRUE(w._canvas->show_zones);
    // A view setting: the project has nothing new to save.
    EXPECT_FALSE(w._unsaved);
    w._shell.act_grid_toggle->trigger();
    EXPECT_FALSE(w._canvas->show_zones);
}

TEST_F(MainWindowGrid, ColumnAndRowBoxesReshapeTheGridAndKeepTheZoneSize) {
    struct Case {
        const char* name;
        bool columns;
        int value;
    };
    for (const Case c : {Case{"columns", true, 30}, Case{"rows", false, 9}}) {
        MainWindow w;
        const int cols = w._canvas->zone_cols, rows = w._canvas->zone_rows;
        const int zw = w._canvas->zone_w, zh = w._canvas->zone_h;
        ASSERT_TRUE(w._shell.spin_cols->isEnabled() && w._shell.spin_rows->isEnabled()) << c.name;
        (c.columns ? w._shell.spin_cols : w._shell.spin_rows)->setValue(c.value);

        EXPECT_EQ(w._canvas->zone_cols, c.columns ? c.value : cols) << c.name;
        EXPECT_EQ(w._canvas->zone_rows, c.columns ? rows : c.value) << c.name;
        EXPECT_EQ(w._canvas->zone_w, zw) << c.name;
        EXPECT_EQ(w._canvas->zone_h, zh) << c.name;
        EXPECT_EQ(w._project.grid_settings["zone_cols"], w._canvas->zone_cols) << c.name;
        EXPECT_EQ(w._project.grid_settings["zone_rows"], w._canvas->zone_rows) << c.name;
        EXPECT_EQ(w._project.grid_settings["zone_w"], zw) << c.name;
        EXPECT_EQ(w._project.grid_settings["zone_h"], zh) << c.name;
        EXPECT_EQ(to_std(w._shell.lbl_grid->text()), "Grid: " + std::to_string(w._canvas->zone_cols) + "\u00D7" +
                                                   std::to_string(w._canvas->zone_rows) + "  (" + std::to_string(zw) +
                                                   "\u00D7" + std::to_string(zh) + "px)")
            << c.name;
        EXPECT_TRUE(w._unsaved) << c.name;
    }
}

TEST_F(MainWindowGrid, TheProjectKeepsTheUnzoomedZoneSize) {
    MainWindow w;
    const int logical_w = w._canvas->zone_w, logical_h = w._canvas->zone_h;
    w._canvas->_set_zoom(2.0);
    ASSERT_EQ(w._canvas->zone_w, logical_w * 2);
    w._shell.spin_cols->setValue(12);
    EXPECT_EQ(w._project.grid_settings["zone_w"], logical_w);
    EXPECT_EQ(w._project.grid_settings["zone_h"], logical_h);
}

TEST_F(MainWindowGrid, ASavedGridComesBackWithoutMarkingTheLoadedProjectChanged) {
    const fs::path file = dir.path() / "grid.hmi";
    {
        MainWindow w;
        w._shell.spin_cols->setValue(14);
        w._shell.spin_rows->setValue(6);
        w._files.save_project(file.string());
        const Json doc = read_json_file(file);
        ASSERT_TRUE(doc.contains("screen_grid"));
        EXPECT_EQ(doc["screen_grid"]["zone_cols"], 14);
        EXPECT_EQ(doc["screen_grid"]["zone_rows"], 6);
    }
    MainWindow fresh;
    fresh._files.load_project(file.string());
    EXPECT_EQ(fresh._canvas->zone_cols, 14);
    EXPECT_EQ(fresh._canvas->zone_rows, 6);
    EXPECT_EQ(fresh._shell.spin_cols->value(), 14);
    EXPECT_EQ(fresh._shell.spin_rows->value(), 6);
    EXPECT_FALSE(fresh._unsaved);
}
