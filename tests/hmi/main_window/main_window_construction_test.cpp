// Construction of the main window: the untitled project, the timers and the three panes.
#include <QLabel>
#include <QScrollArea>
#include <QSplitter>
#include <QTabBar>
#include <QTabWidget>
#include <QTest>
#include <QTimer>

#include "main_window_test_support.h"

using namespace velquor;
using velquor::test::IsolatedSettings;

using MainWindowConstruction = IsolatedSettings;

TEST_F(MainWindowConstruction, HoldsAnUntitledEmptyProjectInEditMode) {
    MainWindow w;
    EXPECT_EQ(to_std(w.windowTitle()), "Velquor Studio v1.20.517 \u2014 Untitled");
    EXPECT_EQ(w.size(), QSize(1600, 860));
    EXPECT_FALSE(w.isVisible());
    EXPECT_FALSE(w.current_file().has_value());
    EXPECT_FALSE(w._unsaved);
    EXPECT_FALSE(w.run_mode_active());

    ASSERT_EQ(w._project.screens.size(), 1u);
    EXPECT_EQ(w._project.screens[0]["screen_id"], 1);
    EXPECT_EQ(w._project.screens[0]["name"], "Screen 1");
    EXPECT_EQ(w._current_screen, 0);
    EXPECT_EQ(w._project.tags, Json::array());
    // Made as File > New makes a project: the two system routines and Main.
    std::vector<std::string> routines;
    for (const Json& r : w._project.logic_routines) routines.push_back(r.value("name", ""));
    EXPECT_EQ(routines, (std::vector<std::string>{"STARTUP", "SHUTDOWN", "Main"}));
    EXPECT_EQ(w._project.device_io_modules, Json::array());
    EXPECT_EQ(w._project.plc_connection, Json::object());
    EXPECT_EQ(w._project.security["enabled"], false);
    EXPECT_EQ(w._project.logic_scan_ms, 50);
    EXPECT_TRUE(w._project.logic_engine_enabled);
    EXPECT_EQ(w._project.opcua_server_config, (Json{{"enabled", false}, {"port", 4840}, {"tags", Json::array()}}));
    EXPECT_EQ(w._project.web_viewer_config, (Json{{"enabled", false}, {"port", 8642}}));
    EXPECT_EQ(w._conn.driver, nullptr);
    EXPECT_NE(w._device_io, nullptr);

    // The empty screen's first snapshot is there, so the first edit can be undone.
    EXPECT_EQ(w._canvas->_undo_stack.size(), 1u);
    EXPECT_TRUE(w._canvas->edit_mode());
    EXPECT_TRUE(w._canvas->_widgets.empty());
}

TEST_F(MainWindowConstruction, FourTimersOnlySystemDataRunningAndTheRunSessionBringsFourMore) {
    MainWindow w;
    EXPECT_FALSE(w._run) << "no Run session in Edit mode";
    w._mode.begin_session();
    ASSERT_TRUE(w._run);
    EXPECT_EQ(w._run->parent(), &w);
    struct Case {
        const char* name;
        QTimer* timer;
        const QObject* owner;
        bool single_shot;
        int interval;  // 0: none set here
        bool active;
    } cases[] = {
        {"sql cell", w._data.sql_cell_timer, &w, false, 50, false},
        {"internal flush", w._retained.internal_flush_timer, &w, true, 1500, false},
        {"system data", w._scan.system_data_timer, &w, false, 50, true},
        {"undo debounce", w._undo_debounce, &w, true, 600, false},
        {"xy chart", w._run->xy_chart_timer, w._run.get(), false, 0, false},
        {"trend", w._run->trend_timer, w._run.get(), false, 0, false},
        {"logic", w._run->logic_timer, w._run.get(), false, 0, false},
        {"device watchdog", w._run->device_io_watchdog_timer, w._run.get(), false, 0, false},
    };
    for (const Case& c : cases) {
        ASSERT_NE(c.timer, nullptr) << c.name;
        EXPECT_EQ(c.timer->parent(), c.owner) << c.name;
        EXPECT_EQ(c.timer->isSingleShot(), c.single_shot) << c.name;
        if (c.interval) {
            EXPECT_EQ(c.timer->interval(), c.interval) << c.name;
        }
        EXPECT_EQ(c.timer->isActive(), c.active) << c.name;
    }
}

TEST_F(MainWindowConstruction, SimulatedDevicesFollowThePreferenceButNeverInRuntimeMode) {
    {
        MainWindow w;
        EXPECT_FALSE(w._sim_devices_pref);
        EXPECT_FALSE(w._shell.act_sim_devices->isChecked());
        EXPECT_TRUE(w._shell.lbl_sim_io->isHidden());
    }
    QSettings().setValue("sim_io_devices", true);
    MainWindow w;
    EXPECT_TRUE(w._sim_devices_pref);
    EXPECT_TRUE(w._sim_devices());
    EXPECT_TRUE(w._shell.act_sim_devices->isChecked());
    EXPECT_FALSE(w._shell.lbl_sim_io->isHidden());
    w._runtime_mode = true;
    EXPECT_FALSE(w._sim_devices());
}

TEST_F(MainWindowConstruction, ThreePanesWithTheirTabsAndHeaders) {
    MainWindow w;
    ASSERT_EQ(w._main_splitter->count(), 3);
    EXPECT_EQ(w._main_splitter->widget(0), w._left_dock);
    EXPECT_EQ(w._main_splitter->widget(2), w._right_dock);
    EXPECT_FALSE(w._main_splitter->childrenCollapsible());
    EXPECT_EQ(w._left_dock->minimumWidth(), 140);
    EXPECT_EQ(w._right_dock->minimumWidth(), 220);

    ASSERT_EQ(w._left_tabs->count(), 3);
    // At the default size every tab title fits: no scroll buttons, no title cut.
    w.show();
    QApplication::processEvents();
    EXPECT_GE(w._left_tabs->tabBar()->width(), w._left_tabs->tabBar()->sizeHint().width());
    for (int i = 0; i < w._left_tabs->count(); ++i)
        EXPECT_GT(w._left_tabs->tabBar()->tabRect(i).width(),
                  w._left_tabs->tabBar()->fontMetrics().horizontalAdvance(w._left_tabs->tabText(i)))
            << to_std(w._left_tabs->tabText(i));
    EXPECT_EQ(w._left_tabs->tabText(0), "Components");
    EXPECT_EQ(w._left_tabs->tabText(1), "Tags");
    EXPECT_EQ(w._left_tabs->tabText(2), "Project");
    EXPECT_EQ(w._left_tabs->currentIndex(), 0);
    EXPECT_EQ(w._left_tabs->widget(0), w._palette);
    EXPECT_EQ(w._left_tabs->widget(1), w._tag_browser_panel);
    EXPECT_EQ(w._left_tabs->widget(2), w._project_explorer);

    QStringList headers;
    for (QLabel* l : w.findChildren<QLabel*>())
        if (l->height() == 28 || l->maximumHeight() == 28) headers << l->text();
    EXPECT_TRUE(headers.contains("  Project"));
    EXPECT_TRUE(headers.contains("  Property Editor"));

    EXPECT_EQ(w._scroll->widget(), w._canvas);
    EXPECT_FALSE(w._scroll->widgetResizable());
    EXPECT_TRUE(w._canvas->acceptDrops());
    EXPECT_EQ(w._right_splitter->widget(0), w._props);
    EXPECT_EQ(w._right_splitter->widget(1), w._ai_panel);
    EXPECT_TRUE(w._ai_panel->isHidden());
}

TEST_F(MainWindowConstruction, PanesKeepTheirMinimumsAndOnlyTheCentreGrows) {
    MainWindow w;
    w.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&w));
    QList<int> sizes = w._main_splitter->sizes();
    ASSERT_EQ(sizes.size(), 3);
    // The left pane opens at 200 or wider, as wide as its tab titles need.
    EXPECT_GE(sizes[0], 200);
    EXPECT_GE(sizes[0], w._left_tabs->tabBar()->sizeHint().width());
    EXPECT_LE(sizes[0], 260);
    EXPECT_EQ(sizes[2], 290);

    // Squeezing the side panes stops at their minimums; nothing collapses.
    w._main_splitter->setSizes({0, 5000, 0});
    sizes = w._main_splitter->sizes();
    EXPECT_EQ(sizes[0], 140);
    EXPECT_EQ(sizes[2], 220);

    w._main_splitter->setSizes({200, 800, 290});
    const QList<int> before = w._main_splitter->sizes();
    w.resize(1800, 860);
    QTest::qWait(20);
    const QList<int> after = w._main_splitter->sizes();
    EXPECT_EQ(after[0], before[0]);
    EXPECT_EQ(after[2], before[2]);
    EXPECT_EQ(after[1], before[1] + 200);

    // The canvas keeps its own size inside the scroll area.
    const QSize canvas_size = w._canvas->size();
    w.resize(1700, 860);
    QTest::qWait(20);
    EXPECT_EQ(w._canvas->size(), canvas_size);
}
