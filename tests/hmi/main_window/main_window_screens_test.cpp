// The window's screens as the shell panels drive them: switching, adding, deleting and renaming
// screens from the tab bar and the project tree, and the palette's Connect Pipe row.
#include <QAction>
#include <QListWidget>
#include <QPushButton>
#include <QSignalSpy>
#include <QStatusBar>
#include <QTest>

#include "../panels/panels_test_support.h"
#include "main_window_test_support.h"

using namespace velquor;
using namespace velquor::test;

using MainWindowScreens = IsolatedSettings;

namespace {

QStringList tab_labels(MainWindow& w) {
    QStringList out;
    for (QPushButton* t : w._screen_bar->_tab_buttons) out << t->text();
    return out;
}

QStringList tree_screens(MainWindow& w) {
    QStringList out;
    for (int i = 0; i < w._project_explorer->_screens_node->childCount(); ++i)
        out << w._project_explorer->_screens_node->child(i)->text(0);
    return out;
}

std::size_t widgets_in(const Json& screen) {
    if (!screen.contains("canvas") || !screen["canvas"].contains("widgets")) return 0;
    return screen["canvas"]["widgets"].size();
}

Json screen_record(int id, const std::string& name) {
    return Json{{"screen_id", id}, {"name", name}, {"canvas", Json::object()}};
}

void use_screens(MainWindow& w, Json screens) {
    w._project.screens = std::move(screens);
    w._current_screen = 0;
    w._canvas_screen_id = w._project.screens[0]["screen_id"];
    w._refresh_shell_panels();
}

}  // namespace

TEST_F(MainWindowScreens, PanelsShowTheProjectFromTheStart) {
    MainWindow w;
    EXPECT_EQ(w._left_tabs->widget(0), w._palette);
    EXPECT_EQ(w._left_tabs->widget(2), w._project_explorer);
    EXPECT_EQ(tab_labels(w), QStringList{"[1] Screen 1"});
    EXPECT_EQ(tree_screens(w), QStringList{"Screen 1"});
    EXPECT_TRUE(w._project_explorer->_screens_node->child(0)->font(0).bold());
    EXPECT_TRUE(w._screen_bar->_master_btn->isEnabled());
}

TEST_F(MainWindowScreens, AddTakesTheFirstFreeIdAndShowsTheNewScreen) {
    MainWindow w;
    use_screens(w, Json::array({screen_record(1, "A"), screen_record(2, "B"), screen_record(4, "D")}));
    ProbeWidget* p = place(w, 40, 40);
    ASSERT_NE(p, nullptr);
    w._screen_bar->_add_btn->click();
    ASSERT_EQ(w._project.screens.size(), 4u);
    EXPECT_EQ(w._project.screens[3]["screen_id"], 3);
    EXPECT_EQ(w._project.screens[3]["name"], "Screen 3");
    EXPECT_EQ(w._current_screen, 3);
    EXPECT_TRUE(w._canvas->_widgets.empty());
    EXPECT_EQ(widgets_in(w._project.screens[0]), 1u);  // the screen left behind was stored
    EXPECT_EQ(tab_labels(w), (QStringList{"[1] A", "[2] B", "[4] D", "[3] Screen 3"}));
    EXPECT_EQ(tree_screens(w), (QStringList{"A", "B", "D", "Screen 3"}));
    EXPECT_TRUE(w._project_explorer->_screens_node->child(3)->font(0).bold());
    EXPECT_TRUE(w.windowTitle().startsWith('*'));
}

TEST_F(MainWindowScreens, SwitchingStoresAndRestoresEachScreen) {
    MainWindow w;
    use_screens(w, Json::array({screen_record(1, "A"), screen_record(2, "B")}));
    place(w, 40, 40);
    place(w, 120, 40);
    emit w._screen_bar->screen_selected(1);
    EXPECT_EQ(w._current_screen, 1);
    EXPECT_TRUE(w._canvas->_widgets.empty());
    EXPECT_EQ(widgets_in(w._project.screens[0]), 2u);
    EXPECT_EQ(w._canvas_screen_id, 2);
    EXPECT_EQ(w.statusBar()->currentMessage(), "Screen [2] B");
    place(w, 60, 60);
    w._unsaved = false;
    // The tree reaches screens too.
    emit w._project_explorer->screen_activated(0);
    EXPECT_EQ(w._current_screen, 0);
    EXPECT_EQ(w._canvas->_widgets.size(), 2u);
    EXPECT_EQ(widgets_in(w._project.screens[1]), 1u);
    // Switching is no change of the project.
    EXPECT_FALSE(w._unsaved);
    // The current tab follows.
    EXPECT_TRUE(w._screen_bar->_tab_buttons[0]->styleSheet().contains("bold"));
    EXPECT_FALSE(w._screen_bar->_tab_buttons[1]->styleSheet().contains("bold"));
}

TEST_F(MainWindowScreens, UndoAfterASwitchStaysOnTheShownScreen) {
    MainWindow w;
    use_screens(w, Json::array({screen_record(1, "A"), screen_record(2, "B")}));
    place(w, 40, 40);
    w._switch_screen(1);
    w._canvas->undo();
    EXPECT_TRUE(w._canvas->_widgets.empty());
    w._switch_screen(0);
    EXPECT_EQ(widgets_in(w._project.screens[1]), 0u);
    EXPECT_EQ(w._canvas->_widgets.size(), 1u);
}

TEST_F(MainWindowScreens, SwitchToTheCurrentOrAMissingIndexDoesNothing) {
    MainWindow w;
    use_screens(w, Json::array({screen_record(1, "A"), screen_record(2, "B")}));
    place(w, 40, 40);
    for (int idx : {0, -1, 2, 99}) w._switch_screen(idx);
    EXPECT_EQ(w._current_screen, 0);
    EXPECT_EQ(w._canvas->_widgets.size(), 1u);
    EXPECT_EQ(widgets_in(w._project.screens[0]), 0u);  // nothing stored either
}

TEST_F(MainWindowScreens, DeleteKeepsTheRightScreenShown) {
    MainWindow w;
    // Left of the shown one: the shown screen stays, with its unsaved edits.
    use_screens(w, Json::array({screen_record(1, "A"), screen_record(2, "B"), screen_record(3, "C")}));
    w._switch_screen(2);
    place(w, 40, 40);
    emit w._screen_bar->screen_delete_requested(0);
    EXPECT_EQ(w._current_screen, 1);
    EXPECT_EQ(w._project.screens[1]["name"], "C");
    EXPECT_EQ(w._canvas->_widgets.size(), 1u);
    EXPECT_EQ(tab_labels(w), (QStringList{"[2] B", "[3] C"}));
    EXPECT_TRUE(w._screen_bar->_tab_buttons[1]->styleSheet().contains("bold"));
    EXPECT_TRUE(w.windowTitle().startsWith('*'));

    // The shown screen itself, last in the list: the new last one is shown, and its record is
    // not overwritten by the removed screen's widgets.
    emit w._screen_bar->screen_delete_requested(1);
    ASSERT_EQ(w._project.screens.size(), 1u);
    EXPECT_EQ(w._current_screen, 0);
    EXPECT_TRUE(w._canvas->_widgets.empty());
    EXPECT_EQ(widgets_in(w._project.screens[0]), 0u);
    EXPECT_EQ(tree_screens(w), QStringList{"B"});

    // The last screen is never deleted; its id is free again for the next add.
    emit w._screen_bar->screen_delete_requested(0);
    EXPECT_EQ(w._project.screens.size(), 1u);
    w._add_screen();
    EXPECT_EQ(w._project.screens[1]["screen_id"], 1);
}

TEST_F(MainWindowScreens, RenameFromTheBarReachesTheRecordTabsAndTree) {
    MainWindow w;
    use_screens(w, Json::array({screen_record(1, "A"), screen_record(2, "B")}));
    ModalDriver<QInputDialog> answer([](QInputDialog* d) {
        d->setTextValue("  Boiler  ");
        d->accept();
    });
    w._screen_bar->_rename(1);
    EXPECT_EQ(w._project.screens[1]["name"], "Boiler");
    EXPECT_EQ(tab_labels(w), (QStringList{"[1] A", "[2] Boiler"}));
    EXPECT_EQ(tree_screens(w), (QStringList{"A", "Boiler"}));
    EXPECT_TRUE(w.windowTitle().startsWith('*'));
}

TEST_F(MainWindowScreens, StoreIntoARecordOfAnotherIdIsRefused) {
    MainWindow w;
    use_screens(w, Json::array({screen_record(5, "A"), screen_record(6, "B")}));
    w._canvas_screen_id = 3;
    place(w, 40, 40);
    w._save_current_screen();
    EXPECT_EQ(widgets_in(w._project.screens[0]), 0u);
    EXPECT_TRUE(w.statusBar()->currentMessage().startsWith("Warning: skipped a screen save"));
}

TEST_F(MainWindowScreens, ScreenThatCannotBeLoadedIsKeptAsItIs) {
    MainWindow w;
    Json broken = screen_record(2, "Broken");
    broken["canvas"] = Json{{"widgets", "not a list"}};
    use_screens(w, Json::array({screen_record(1, "A"), broken}));
    w._switch_screen(1);
    EXPECT_EQ(w._current_screen, 1);
    EXPECT_TRUE(w._canvas->_widgets.empty());
    place(w, 40, 40);
    w._switch_screen(0);
    EXPECT_EQ(w._project.screens[1]["canvas"]["widgets"], "not a list");
}

TEST_F(MainWindowScreens, MasterLayerFollowsTheScreensTemplate) {
    MainWindow w;
    Json with_master = screen_record(2, "B");
    with_master["master_id"] = 7;
    w._project.masters = Json::array({Json{{"master_id", 7}, {"name", "Frame"},
                                   {"canvas", Json{{"widgets", Json::array({Json{{"type", "ProbeWidget"}, {"x", 10}, {"y", 10}, {"w", 50}, {"h", 20}}})}}}}});
    use_screens(w, Json::array({screen_record(1, "A"), with_master}));
    w._switch_screen(1);
    EXPECT_EQ(w._live_master_id, 7);
    EXPECT_EQ(w._canvas->_master_widgets.size(), 1u);
    w._switch_screen(0);
    EXPECT_TRUE(w._live_master_id.is_null());
    EXPECT_TRUE(w._canvas->_master_widgets.empty());
}

TEST_F(MainWindowScreens, TheTabMenuOffersEveryEntry) {
    MainWindow w;
    use_screens(w, Json::array({screen_record(1, "A"), screen_record(2, "B")}));
    SeenMenu seen;
    ModalDriver<QMenu> driver([&](QMenu* m) {
        seen = describe(m);
        choose(m, QString());
    });
    w._screen_bar->_tab_context(0);
    // Rename, Delete, Export… and Import… all have their handlers.
    EXPECT_EQ(seen.enabled, (std::vector<bool>{true, true, true, true}));
}

TEST_F(MainWindowScreens, ExplorerItemsWithoutAnEditorChangeNothing) {
    MainWindow w;
    w._project.logic_routines = Json::array({Json{{"routine_id", 4}, {"name", "Main"}}});
    w._refresh_shell_panels();
    const Json screens_before = w._project.screens;
    w._project_explorer->_on_item_double_clicked(w._project_explorer->_routines_node->child(0), 0);
    EXPECT_EQ(w._project.screens, screens_before);
    EXPECT_EQ(w._current_screen, 0);
    EXPECT_FALSE(w.windowTitle().startsWith('*'));
}

TEST_F(MainWindowScreens, ConnectPipeRowAndToolActionAreOneTool) {
    MainWindow w;
    QListWidgetItem* row = w._palette->_connect_pipe_item;
    ASSERT_NE(row, nullptr);
    emit w._palette->connect_pipe_toggled();
    EXPECT_TRUE(w._shell.act_connect_pipe->isChecked());
    EXPECT_TRUE(w._canvas->_connect_mode);
    EXPECT_EQ(row->background().color(), QColor("#2563ab"));
    // Esc disarms the tool; the row follows.
    QTest::keyClick(&w, Qt::Key_Escape);
    EXPECT_FALSE(w._shell.act_connect_pipe->isChecked());
    EXPECT_EQ(row->background().color(), QColor("#ffffff"));
}

TEST_F(MainWindowScreens, RunModeHidesTheAddAndMasterButtons) {
    MainWindow w;
    w._shell.act_edit->setChecked(true);
    EXPECT_TRUE(w._screen_bar->_add_btn->isHidden());
    EXPECT_TRUE(w._screen_bar->_master_btn->isHidden());
    w._shell.act_edit->setChecked(false);
    EXPECT_FALSE(w._screen_bar->_add_btn->isHidden());
}

TEST_F(MainWindowScreens, PaletteDropOnTheWindowsCanvasAddsAWidget) {
    MainWindow w;
    ScopedWidgetTypes types({"Gauge"});
    w._palette->refresh();
    w.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&w));
    w._left_tabs->setCurrentIndex(0);
    QListWidget* list = w._palette->_lists[0];
    QListWidgetItem* gauge = list->item(1);
    ASSERT_EQ(gauge->data(Qt::UserRole).toString(), "Gauge");
    const QPoint start = list->visualItemRect(gauge).center();
    send_mouse(list->viewport(), QEvent::MouseButtonPress, start);
    const auto seen = drags_during([&] { send_mouse(list->viewport(), QEvent::MouseMove, start + QPoint(10, 0)); });
    ASSERT_EQ(seen.size(), 1u);
    ASSERT_TRUE(drop_on(w._canvas, seen[0].payload.get(), QPoint(150, 100)));
    ASSERT_EQ(w._canvas->_widgets.size(), 1u);
    EXPECT_EQ(w._canvas->_widgets[0]->pos(), Canvas::_snap(QPoint(150, 100)));
    EXPECT_TRUE(w.windowTitle().startsWith('*'));
    w._switch_screen(0);  // current: nothing
    w._add_screen();
    EXPECT_EQ(widgets_in(w._project.screens[0]), 1u);
}
