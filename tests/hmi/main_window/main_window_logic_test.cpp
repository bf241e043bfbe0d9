// The Logic Editor command of the main window: one instance, its read-back, its close.
#include <QAction>
#include <QSpinBox>
#include <QTableWidget>

#include "hmi/logic_editor_dialog.h"
#include "main_window_test_support.h"

using namespace velquor;
using velquor::test::IsolatedSettings;

using MainWindowLogic = IsolatedSettings;

TEST_F(MainWindowLogic, OneEditorOverTheProjectListsAndItsReadBack) {
    MainWindow w;
    w._logic_routines = Json::array({{{"routine_id", 1}, {"name", "Main"}, {"is_main", true}}});
    ASSERT_TRUE(w._act_logic_editor->isEnabled());
    w._act_logic_editor->trigger();
    auto* dlg = static_cast<LogicEditorDialog*>(w._logic_editor_dlg.data());
    ASSERT_NE(dlg, nullptr);
    EXPECT_TRUE(dlg->isVisible());
    EXPECT_FALSE(dlg->isModal());
    EXPECT_EQ(dlg->_table->rowCount(), 1);
    w._act_logic_editor->trigger();
    EXPECT_EQ(w._logic_editor_dlg.data(), dlg);  // raised, not a second one

    // Closing without Save && Close keeps the settings and marks nothing.
    dlg->_spin_scan->setValue(250);
    w._close_logic_editor();
    EXPECT_EQ(w._logic_editor_dlg, nullptr);
    EXPECT_EQ(w._logic_scan_ms, 50);
    EXPECT_FALSE(w._unsaved);

    w._act_logic_editor->trigger();
    dlg = static_cast<LogicEditorDialog*>(w._logic_editor_dlg.data());
    ASSERT_NE(dlg, nullptr);
    dlg->_spin_scan->setValue(250);
    dlg->_save_and_close();
    EXPECT_EQ(w._logic_editor_dlg, nullptr);
    EXPECT_EQ(w._logic_scan_ms, 250);
    EXPECT_TRUE(w._logic_engine_enabled);
    EXPECT_TRUE(w._unsaved);
}

TEST_F(MainWindowLogic, ClosingForAnotherProjectAlsoEndsRoutineEditorsLeftOpen) {
    MainWindow w;
    w._logic_routines = Json::array({{{"routine_id", 1}, {"name", "Main"}, {"is_main", true}, {"source", ""}}});
    std::vector<QPointer<QDialog>> opened;
    set_routine_editor_factory([&](const RoutineEditorRequest& r) {
        auto* e = new QDialog(r.parent);
        opened.emplace_back(e);
        return e;
    });
    w._act_logic_editor->trigger();
    auto* dlg = static_cast<LogicEditorDialog*>(w._logic_editor_dlg.data());
    dlg->_add();
    ASSERT_EQ(opened.size(), 1u);
    dlg->_save_and_close();  // the Logic Editor is done, its routine editor is not
    EXPECT_TRUE(opened[0]->isVisible());
    EXPECT_EQ(w._logic_routines.size(), 2u);

    w._close_logic_editor();
    EXPECT_TRUE(opened[0].isNull() || !opened[0]->isVisible());
    EXPECT_EQ(w._logic_routines.size(), 1u);  // the unsaved new routine is gone with its editor
    set_routine_editor_factory(nullptr);
}

TEST_F(MainWindowLogic, ANewProjectClosesTheEditorOfTheOutgoingOne) {
    MainWindow w;
    w._logic_routines = Json::array({{{"routine_id", 1}, {"name", "Main"}, {"is_main", true}}});
    w._act_logic_editor->trigger();
    ASSERT_NE(w._logic_editor_dlg, nullptr);
    w._reset_to_blank_project(nullptr);
    EXPECT_EQ(w._logic_editor_dlg, nullptr);
}
