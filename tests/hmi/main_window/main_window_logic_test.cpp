// The Logic Editor command of the main window: one instance, its read-back, its close.
#include <QAction>
#include <QPushButton>
#include <QSpinBox>
#include <QTableWidget>

#include "hmi/logic_editor_dialog.h"
#include "hmi/logic_routine_editor.h"
#include "hmi/st_code_editor.h"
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

TEST_F(MainWindowLogic, RoutinesOpenInTheStEditorAndSaveIntoTheProject) {
    MainWindow w;
    w._logic_routines = Json::array(
        {{{"routine_id", 1}, {"name", "Main"}, {"is_main", true}, {"source", "VAR\nEND_VAR\n"}}});
    w._act_logic_editor->trigger();
    auto* dlg = static_cast<LogicEditorDialog*>(w._logic_editor_dlg.data());
    ASSERT_NE(dlg, nullptr);
    EXPECT_TRUE(dlg->_btn_add->isEnabled());  // the ST editor is installed
    dlg->_table->setCurrentCell(0, 1);
    dlg->_table->item(0, 1)->setSelected(true);
    dlg->_edit();
    ASSERT_EQ(dlg->_open_routine_editors.size(), 1u);
    auto* editor = qobject_cast<LogicRoutineEditorDialog*>(dlg->_open_routine_editors[0].second.data());
    ASSERT_NE(editor, nullptr);
    editor->editor()->setPlainText("VAR\n    n : INT;\nEND_VAR\nn := n + 1;\n");
    editor->save_and_close();
    EXPECT_TRUE(editor->saved());
    EXPECT_EQ(w._logic_routines[0]["source"], "VAR\n    n : INT;\nEND_VAR\nn := n + 1;\n");
}

TEST_F(MainWindowLogic, AProjectTreeRoutineOpensItsEditorOnceAndNoneForAStaleId) {
    MainWindow w;
    w._logic_routines = Json::array({{{"routine_id", 4}, {"name", "Main"}, {"is_main", true}, {"source", ""}},
                                     {{"routine_id", 9}, {"name", "Pumps"}, {"source", ""}}});
    const RoutineEditorFactory previous = routine_editor_factory();
    std::vector<std::pair<Json, QPointer<QDialog>>> opened;
    set_routine_editor_factory([&](const RoutineEditorRequest& r) {
        auto* e = new QDialog(r.parent);
        opened.emplace_back(r.routine_id, e);
        return e;
    });

    emit w._project_explorer->routine_activated(77);
    EXPECT_TRUE(opened.empty());
    EXPECT_EQ(w._logic_editor_dlg, nullptr);

    emit w._project_explorer->routine_activated(9);
    ASSERT_EQ(opened.size(), 1u);
    EXPECT_EQ(opened[0].first, 9);
    auto* dlg = static_cast<LogicEditorDialog*>(w._logic_editor_dlg.data());
    ASSERT_NE(dlg, nullptr);  // the editor's Save && Close commits through it
    EXPECT_TRUE(opened[0].second->isVisible());

    // Asking again raises the open one.
    emit w._project_explorer->routine_activated(9);
    EXPECT_EQ(opened.size(), 1u);
    EXPECT_EQ(w._logic_editor_dlg.data(), dlg);

    w._close_logic_editor();
    set_routine_editor_factory(previous);
}

TEST_F(MainWindowLogic, AddingARoutineFromTheProjectTreeOpensItAndACancelTakesItOut) {
    MainWindow w;
    w._logic_routines = Json::array({{{"routine_id", 1}, {"name", "Main"}, {"is_main", true}, {"source", ""}}});
    w._refresh_project_explorer();
    const RoutineEditorFactory previous = routine_editor_factory();
    std::vector<QPointer<QDialog>> opened;
    set_routine_editor_factory([&](const RoutineEditorRequest& r) {
        auto* e = new QDialog(r.parent);
        opened.emplace_back(e);
        return e;
    });
    const int before = w._project_explorer->_routines_node->childCount();

    emit w._project_explorer->routine_add_requested();
    ASSERT_EQ(w._logic_routines.size(), 2u);
    EXPECT_EQ(w._logic_routines[1]["routine_id"], 2);
    ASSERT_EQ(opened.size(), 1u);
    EXPECT_TRUE(opened[0]->isVisible());
    EXPECT_EQ(w._project_explorer->_routines_node->childCount(), before + 1);

    opened[0]->reject();
    EXPECT_EQ(w._logic_routines.size(), 1u);
    EXPECT_EQ(w._project_explorer->_routines_node->childCount(), before);

    w._close_logic_editor();
    set_routine_editor_factory(previous);
}
