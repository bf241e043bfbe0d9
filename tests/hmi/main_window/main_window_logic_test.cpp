// The Logic Editor command of the main window: one instance, its read-back, its close.
#include <algorithm>

#include <QAction>
#include <QApplication>
#include <QPlainTextEdit>
#include <QTimer>
#include <QPushButton>
#include <QSpinBox>
#include <QTableWidget>

#include "hmi/logic_ui/function_block_manager.h"
#include "hmi/logic_ui/logic_editor_dialog.h"
#include "hmi/logic_ui/logic_routine_editor.h"
#include "hmi/logic_ui/st_code_editor.h"
#include "main_window_test_support.h"

using namespace velquor;
using velquor::test::IsolatedSettings;

using MainWindowLogic = IsolatedSettings;

namespace {
// Routine editors become plain dialogs, noted in `opened` (reset the factory at the end).
void record_routine_editors(std::vector<QPointer<QDialog>>& opened) {
    set_routine_editor_factory([&opened](const RoutineEditorRequest& r) {
        auto* e = new QDialog(r.parent);
        opened.emplace_back(e);
        return e;
    });
}
}  // namespace

TEST_F(MainWindowLogic, OneEditorOverTheProjectListsAndItsReadBack) {
    MainWindow w;
    w._project.logic_routines = Json::array({{{"routine_id", 1}, {"name", "Main"}, {"is_main", true}}});
    ASSERT_TRUE(w._shell.act_logic_editor->isEnabled());
    w._shell.act_logic_editor->trigger();
    auto* dlg = static_cast<LogicEditorDialog*>(w._items._logic_editor.data());
    ASSERT_NE(dlg, nullptr);
    EXPECT_TRUE(dlg->isVisible());
    EXPECT_FALSE(dlg->isModal());
    EXPECT_EQ(dlg->_table->rowCount(), 1);
    w._shell.act_logic_editor->trigger();
    EXPECT_EQ(w._items._logic_editor.data(), dlg);  // raised, not a second one

    // Closing without Save && Close keeps the settings and marks nothing.
    dlg->_spin_scan->setValue(250);
    w._items._close_logic_editor();
    EXPECT_EQ(w._items._logic_editor, nullptr);
    EXPECT_EQ(w._project.logic_scan_ms, 50);
    EXPECT_FALSE(w._unsaved);

    w._shell.act_logic_editor->trigger();
    dlg = static_cast<LogicEditorDialog*>(w._items._logic_editor.data());
    ASSERT_NE(dlg, nullptr);
    dlg->_spin_scan->setValue(250);
    dlg->_save_and_close();
    EXPECT_EQ(w._items._logic_editor, nullptr);
    EXPECT_EQ(w._project.logic_scan_ms, 250);
    EXPECT_TRUE(w._project.logic_engine_enabled);
    EXPECT_TRUE(w._unsaved);
}

TEST_F(MainWindowLogic, ClosingForAnotherProjectAlsoEndsRoutineEditorsLeftOpen) {
    MainWindow w;
    w._project.logic_routines = Json::array({{{"routine_id", 1}, {"name", "Main"}, {"is_main", true}, {"source", ""}}});
    std::vector<QPointer<QDialog>> opened;
    record_routine_editors(opened);
    w._shell.act_logic_editor->trigger();
    auto* dlg = static_cast<LogicEditorDialog*>(w._items._logic_editor.data());
    dlg->_add();
    ASSERT_EQ(opened.size(), 1u);
    dlg->_save_and_close();  // the Logic Editor is done, its routine editor is not
    EXPECT_TRUE(opened[0]->isVisible());
    EXPECT_EQ(w._project.logic_routines.size(), 2u);

    w._items._close_logic_editor();
    EXPECT_TRUE(opened[0].isNull() || !opened[0]->isVisible());
    EXPECT_EQ(w._project.logic_routines.size(), 1u);  // the unsaved new routine is gone with its editor
    set_routine_editor_factory(nullptr);
}

TEST_F(MainWindowLogic, ANewProjectClosesTheEditorOfTheOutgoingOne) {
    MainWindow w;
    w._project.logic_routines = Json::array({{{"routine_id", 1}, {"name", "Main"}, {"is_main", true}}});
    w._shell.act_logic_editor->trigger();
    ASSERT_NE(w._items._logic_editor, nullptr);
    w._files.reset_to_blank_project(nullptr);
    EXPECT_EQ(w._items._logic_editor, nullptr);
}

TEST_F(MainWindowLogic, RunEntryAndExitCloseTheEditorAndItsRoutineEditors) {
    MainWindow w;
    w._project.logic_routines = Json::array({{{"routine_id", 1}, {"name", "Main"}, {"is_main", true}, {"source", ""}}});
    std::vector<QPointer<QDialog>> opened;
    record_routine_editors(opened);
    const auto open_both = [&] {
        w._items._on_manage_logic();
        auto* dlg = static_cast<LogicEditorDialog*>(w._items._logic_editor.data());
        ASSERT_NE(dlg, nullptr);
        dlg->_open_routine_editor(0);
        ASSERT_FALSE(opened.empty());
        EXPECT_TRUE(opened.back()->isVisible());
    };
    open_both();
    w._shell.act_edit->setChecked(true);
    EXPECT_EQ(w._items._logic_editor, nullptr);
    EXPECT_TRUE(opened.back().isNull() || !opened.back()->isVisible());

    // Opened during Run mode: gone on leaving.
    open_both();
    w._shell.act_edit->setChecked(false);
    EXPECT_EQ(w._items._logic_editor, nullptr);
    EXPECT_TRUE(opened.back().isNull() || !opened.back()->isVisible());
    set_routine_editor_factory(nullptr);
}

TEST_F(MainWindowLogic, RoutinesOpenInTheStEditorAndSaveIntoTheProject) {
    MainWindow w;
    w._project.logic_routines = Json::array(
        {{{"routine_id", 1}, {"name", "Main"}, {"is_main", true}, {"source", "VAR\nEND_VAR\n"}}});
    w._shell.act_logic_editor->trigger();
    auto* dlg = static_cast<LogicEditorDialog*>(w._items._logic_editor.data());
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
    EXPECT_EQ(w._project.logic_routines[0]["source"], "VAR\n    n : INT;\nEND_VAR\nn := n + 1;\n");
}

TEST_F(MainWindowLogic, AProjectTreeRoutineOpensItsEditorOnceAndNoneForAStaleId) {
    MainWindow w;
    w._project.logic_routines = Json::array({{{"routine_id", 4}, {"name", "Main"}, {"is_main", true}, {"source", ""}},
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
    EXPECT_EQ(w._items._logic_editor, nullptr);

    emit w._project_explorer->routine_activated(9);
    ASSERT_EQ(opened.size(), 1u);
    EXPECT_EQ(opened[0].first, 9);
    EXPECT_TRUE(opened[0].second->isVisible());
    EXPECT_EQ(w._items._logic_editor, nullptr) << "the editor saves into the project on its own";

    // Asking again raises the open one.
    emit w._project_explorer->routine_activated(9);
    EXPECT_EQ(opened.size(), 1u);

    w._items._close_logic_editor();
    set_routine_editor_factory(previous);
}

TEST_F(MainWindowLogic, AddingARoutineFromTheProjectTreeOpensItAndACancelTakesItOut) {
    MainWindow w;
    w._project.logic_routines = Json::array({{{"routine_id", 1}, {"name", "Main"}, {"is_main", true}, {"source", ""}}});
    w._refresh_project_explorer();
    const RoutineEditorFactory previous = routine_editor_factory();
    std::vector<QPointer<QDialog>> opened;
    record_routine_editors(opened);
    const int before = w._project_explorer->_routines_node->childCount();

    emit w._project_explorer->routine_add_requested();
    ASSERT_EQ(w._project.logic_routines.size(), 2u);
    EXPECT_EQ(w._project.logic_routines[1]["routine_id"], 2);
    ASSERT_EQ(opened.size(), 1u);
    EXPECT_TRUE(opened[0]->isVisible());
    EXPECT_EQ(w._project_explorer->_routines_node->childCount(), before + 1);

    opened[0]->reject();
    EXPECT_EQ(w._project.logic_routines.size(), 1u);
    EXPECT_EQ(w._project_explorer->_routines_node->childCount(), before);

    w._items._close_logic_editor();
    set_routine_editor_factory(previous);
}

namespace {

// Triggers something that should open the function block editor modally and acts on the editor
// inside its loop; true when one came up.
bool with_editor(const std::function<void()>& trigger, std::function<void(LogicSourceEditorDialog&)> act) {
    bool seen = false;
    QTimer::singleShot(0, [&seen, act = std::move(act)] {
        auto* editor = dynamic_cast<LogicSourceEditorDialog*>(QApplication::activeModalWidget());
        if (!editor) return;
        seen = true;
        act(*editor);
    });
    trigger();
    // Lets the timer run here when no editor opened, so it never reaches a later test.
    QCoreApplication::processEvents();
    return seen;
}

Json fb_record(int id, const std::string& name) {
    return Json{{"fb_id", id},
                {"name", name},
                {"source", "FUNCTION_BLOCK " + name + "\nVAR_INPUT\nEND_VAR\nEND_FUNCTION_BLOCK"}};
}

}  // namespace

TEST_F(MainWindowLogic, AProjectTreeFunctionBlockIsEditedInPlaceOnlyWhenAccepted) {
    MainWindow w;
    w._project.logic_function_blocks = Json::array({fb_record(3, "Valve"), fb_record(5, "Motor")});
    w._refresh_project_explorer();
    const Json original = w._project.logic_function_blocks;

    auto activate = [&w](qint64 id) { return [&w, id] { emit w._project_explorer->function_block_activated(id); }; };
    // A stale id opens nothing.
    EXPECT_FALSE(with_editor(activate(42), [](LogicSourceEditorDialog& e) { e.reject(); }));
    EXPECT_EQ(w._project.logic_function_blocks, original);

    // Cancelled after a successful check: the check's name does not stick.
    ASSERT_TRUE(with_editor(activate(5), [](LogicSourceEditorDialog& e) {
        e._editor->setPlainText("FUNCTION_BLOCK Pump\nVAR_INPUT\nEND_VAR\nEND_FUNCTION_BLOCK");
        EXPECT_TRUE(e._validate(false));
        e.reject();
    }));
    EXPECT_EQ(w._project.logic_function_blocks, original);
    EXPECT_FALSE(w._unsaved);

    ASSERT_TRUE(with_editor(activate(5), [](LogicSourceEditorDialog& e) {
        e._editor->setPlainText("FUNCTION_BLOCK Pump\nVAR_INPUT\nEND_VAR\nEND_FUNCTION_BLOCK");
        e._save_and_close();
    }));
    EXPECT_EQ(w._project.logic_function_blocks[1]["name"], "Pump");
    EXPECT_EQ(w._project.logic_function_blocks[1]["fb_id"], 5);
    EXPECT_EQ(w._project.logic_function_blocks[0], original[0]);
    EXPECT_TRUE(w._unsaved);
    EXPECT_NE(to_std(w._project_explorer->_fb_node->child(1)->text(0)).find("Pump"), std::string::npos);
}

TEST_F(MainWindowLogic, AddingAFunctionBlockFromTheProjectTreeKeepsItOnlyWhenSaved) {
    MainWindow w;
    w._project.logic_function_blocks = Json::array({fb_record(1, "Valve")});
    w._refresh_project_explorer();
    auto add = [&w] { emit w._project_explorer->function_block_add_requested(); };

    ASSERT_TRUE(with_editor(add, [](LogicSourceEditorDialog& e) { e.reject(); }));
    EXPECT_EQ(w._project.logic_function_blocks.size(), 1u);
    EXPECT_FALSE(w._unsaved);

    ASSERT_TRUE(with_editor(add, [](LogicSourceEditorDialog& e) { e._save_and_close(); }));
    ASSERT_EQ(w._project.logic_function_blocks.size(), 2u);
    EXPECT_EQ(w._project.logic_function_blocks[1]["fb_id"], 2);
    EXPECT_TRUE(w._unsaved);
    EXPECT_EQ(w._project_explorer->_fb_node->childCount(), 2);
}
