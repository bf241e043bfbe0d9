// Opening one editor per logic item from the main window: ST routines at a line, sequences at a
// step, ladder routines, and what their closing tells the project.
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTextBlock>

#include <QLineEdit>

#include "hmi/logic_ui/logic_routine_editor.h"
#include "hmi/logic_ui/st_code_editor.h"
#include "hub_window_fixture.h"
#include "support/modal_boxes.h"

using namespace velquor;
using velquor::test::HubWindowTest;

namespace {

using EditorOpeners = HubWindowTest;

std::string numbered_source(int lines) {
    std::string src;
    for (int i = 1; i <= lines; ++i) src += "x" + std::to_string(i) + " := " + std::to_string(i) + ";\n";
    return src;
}

int cursor_line(LogicRoutineEditorDialog* editor) { return editor->editor()->textCursor().blockNumber() + 1; }

LogicRoutineEditorDialog* st_editor(MainWindow& w, const Json& id) {
    return qobject_cast<LogicRoutineEditorDialog*>(w._items._routine_editors.find(id));
}

}  // namespace

TEST_F(EditorOpeners, ARoutineOpensOnceAndAskedAgainMovesToTheLineKeepingTheTypedText) {
    w->_project.logic_routines = Json::array({{{"routine_id", 1}, {"name", "Main"}, {"is_main", true},
                                       {"source", numbered_source(40)}, {"var_bindings", Json::object()}}});
    w->_items._jump_to_routine(1, 12);
    LogicRoutineEditorDialog* editor = st_editor(*w, 1);
    ASSERT_NE(editor, nullptr);
    EXPECT_TRUE(editor->isVisible());
    EXPECT_FALSE(editor->isModal());
    EXPECT_EQ(cursor_line(editor), 1) << "the line is placed once the editor is on screen";
    settle();
    EXPECT_EQ(cursor_line(editor), 12);

    QTextCursor end = editor->editor()->textCursor();
    end.movePosition(QTextCursor::End);
    end.insertText("typed := 1;\n");
    w->_items._jump_to_routine(1, 12);
    w->_items._jump_to_routine(Json(1.0), 30);  // the same key as 1
    EXPECT_EQ(w->_items._routine_editors.size(), 1u);
    EXPECT_EQ(st_editor(*w, 1), editor);
    EXPECT_EQ(cursor_line(editor), 30) << "an open editor moves at once";
    w->_items._jump_to_routine(1, 0);
    w->_items._jump_to_routine(1, std::nullopt);
    EXPECT_EQ(cursor_line(editor), 30);
    EXPECT_TRUE(editor->editor()->toPlainText().contains("typed := 1;"));

    // Closed with Cancel (which discards), the next request opens a fresh editor.
    QPushButton* cancel = nullptr;
    for (QPushButton* b : editor->findChildren<QPushButton*>())
        if (b->text() == "Cancel") cancel = b;
    ASSERT_NE(cancel, nullptr);
    cancel->click();
    EXPECT_TRUE(w->_items._routine_editors.empty());
    w->_items._jump_to_routine(1, std::nullopt);
    ASSERT_NE(st_editor(*w, 1), nullptr);
    EXPECT_FALSE(st_editor(*w, 1)->editor()->toPlainText().contains("typed"));
}

TEST_F(EditorOpeners, TheTwoRoutineOpenersShareOneEditorPerRoutine) {
    struct Case {
        const char* name;
        bool jump_first;
    };
    for (const Case& c : {Case{"jump then show", true}, Case{"show then jump", false}}) {
        SCOPED_TRACE(c.name);
        w->_project.logic_routines = Json::array({{{"routine_id", 5}, {"name", "Pumps"}, {"source", "a := 1;\n"}}});
        const std::function<void()> jump = [&] { w->_items._jump_to_routine(5, std::nullopt); };
        const std::function<void()> show = [&] { w->_items._show_routine_editor(w->_project.logic_routines[0]); };
        (c.jump_first ? jump : show)();
        LogicRoutineEditorDialog* editor = st_editor(*w, 5);
        ASSERT_NE(editor, nullptr);
        w->_project.logic_routines[0]["source"] = "b := 2;\n";  // a generator rewrote the record
        (c.jump_first ? show : jump)();
        EXPECT_EQ(w->_items._routine_editors.size(), 1u);
        EXPECT_EQ(st_editor(*w, 5), editor);
        EXPECT_EQ(editor->editor()->toPlainText(), "a := 1;\n");
        editor->reject();
        settle();
    }
    // A record without an id is registered under the null key; asked again, it is raised.
    w->_project.logic_routines = Json::array({{{"name", "Loose"}, {"source", ""}}});
    w->_items._show_routine_editor(w->_project.logic_routines[0]);
    QDialog* loose = w->_items._routine_editors.find(Json());
    ASSERT_NE(loose, nullptr);
    w->_items._show_routine_editor(Json{{"name", "Loose"}});
    EXPECT_EQ(w->_items._routine_editors.size(), 1u);
}

TEST_F(EditorOpeners, ARoutineSavedInItsEditorMarksTheProjectAndNewAsksFirst) {
    w->_project.logic_routines = Json::array({{{"routine_id", 1}, {"name", "Main"}, {"is_main", true},
                                       {"source", "VAR\nEND_VAR\n"}, {"var_bindings", Json::object()}}});
    w->_refresh_project_explorer();
    // Closed without saving: nothing to save.
    w->_items._jump_to_routine(1, std::nullopt);
    st_editor(*w, 1)->reject();
    EXPECT_FALSE(w->_unsaved);

    w->_items._jump_to_routine(1, std::nullopt);
    LogicRoutineEditorDialog* editor = st_editor(*w, 1);
    ASSERT_NE(editor, nullptr);
    editor->name_edit()->setText("Main");
    editor->editor()->setPlainText("VAR\n    n : INT;\nEND_VAR\nn := n + 1;\n");
    editor->save_and_close();
    ASSERT_TRUE(editor->saved());
    EXPECT_TRUE(w->_unsaved);
    EXPECT_TRUE(w->windowTitle().startsWith('*'));

    velquor::test::ModalBoxes boxes;
    w->_files.on_new();
    ASSERT_FALSE(boxes.seen.empty());
    EXPECT_EQ(boxes.seen[0].text, "Discard unsaved changes?");
}

TEST_F(EditorOpeners, ASequenceOpensOnceAndSelectsItsStepAfterShowing) {
    w->_project.sequences = Json::array({{{"sequence_id", 3}, {"name", "Fill"}, {"steps", Json::array()}}});
    w->_items._jump_to_sequence(3, 4);
    ASSERT_EQ(made->sequences.size(), 1u);
    auto* designer = made->sequences[0].data();
    EXPECT_TRUE(designer->isVisible());
    EXPECT_FALSE(designer->request.read_only);
    EXPECT_TRUE(designer->steps.empty()) << "selected on the next turn of the event loop";
    settle();
    EXPECT_EQ(designer->steps, std::vector<int>{4});
    EXPECT_EQ(designer->request.routines, &w->_project.logic_routines);
    EXPECT_EQ(designer->request.sequence(), &w->_project.sequences[0]);

    // Asked again: raised, the step selected at once; 0 is a step like any other.
    w->_items._jump_to_sequence(3, 0);
    w->_items._jump_to_sequence(3, std::nullopt);
    EXPECT_EQ(made->sequences.size(), 1u);
    EXPECT_EQ(designer->steps, (std::vector<int>{4, 0}));

    // Deleted while open: the window is still found for its id; a closed one is not reopened.
    w->_project.sequences = Json::array();
    w->_items._jump_to_sequence(3, std::nullopt);
    EXPECT_EQ(made->sequences.size(), 1u);
    designer->reject();
    EXPECT_TRUE(w->_items._sequence_editors.empty());
    w->_items._jump_to_sequence(3, std::nullopt);
    EXPECT_EQ(made->sequences.size(), 1u);
}

TEST_F(EditorOpeners, EditsInTheSequenceDesignerMarkTheProjectWhenItCloses) {
    w->_project.sequences = Json::array({{{"sequence_id", 1}, {"name", "Fill"}, {"steps", Json::array()}}});
    w->_refresh_project_explorer();
    w->_items._jump_to_sequence(1, std::nullopt);
    made->sequences.back()->reject();
    EXPECT_FALSE(w->_unsaved) << "nothing edited";

    w->_items._jump_to_sequence(1, std::nullopt);
    auto* designer = made->sequences.back().data();
    (*designer->request.sequence())["name"] = "Drain";
    EXPECT_FALSE(w->_unsaved);
    designer->reject();
    EXPECT_TRUE(w->_unsaved);
    EXPECT_NE(to_std(w->_project_explorer->_sequences_node->child(0)->text(0)).find("Drain"), std::string::npos);
}

TEST_F(EditorOpeners, ALadderDesignerMarksTheProjectOnlyWhenItReportsAChange) {
    w->_project.ladder_routines = Json::array({{{"ladder_id", 2}, {"name", "Conveyor"}, {"rungs", Json::array()}}});
    w->_items._jump_to_ladder(2);
    w->_items._jump_to_ladder(2.0);
    ASSERT_EQ(made->ladders.size(), 1u);
    auto* designer = made->ladders[0].data();
    EXPECT_FALSE(designer->request.read_only);
    EXPECT_EQ(designer->request.ladder(), &w->_project.ladder_routines[0]);
    designer->reject();
    EXPECT_TRUE(w->_items._ladder_editors.empty());
    EXPECT_FALSE(w->_unsaved);

    // The usual case: the designer synchronised its generated ST routine when it opened.
    w->_items._jump_to_ladder(2);
    designer = made->ladders.back().data();
    w->_project.logic_routines.push_back(Json{{"routine_id", 1}, {"name", "Conveyor_LAD"}, {"source", ""}});
    designer->changed = true;
    designer->accept();
    EXPECT_TRUE(w->_unsaved);
    EXPECT_EQ(w->_project_explorer->_routines_node->childCount(), 1) << "the explorer lists the linked routine";
}

TEST_F(EditorOpeners, AnIdThatNamesNoItemOpensNothing) {
    w->_project.logic_routines = Json::array({{{"routine_id", 1}, {"name", "Main"}, {"source", ""}}});
    w->_project.sequences = Json::array({{{"sequence_id", 1}, {"name", "S"}}});
    w->_project.ladder_routines = Json::array({{{"ladder_id", 1}, {"name", "L"}}});
    for (const Json& id : {Json(7), Json("1"), Json()}) {
        SCOPED_TRACE(id.dump());
        w->_items._jump_to_routine(id, 3);
        w->_items._jump_to_sequence(id, 1);
        w->_items._jump_to_ladder(id);
    }
    settle();
    EXPECT_TRUE(w->_items._routine_editors.empty());
    EXPECT_TRUE(made->sequences.empty());
    EXPECT_TRUE(made->ladders.empty());
    EXPECT_FALSE(w->_unsaved);
}

TEST_F(EditorOpeners, EditorsWhoseWindowCannotBeMadeStayUnavailable) {
    w.reset();
    made.reset();  // no factories
    w = std::make_unique<MainWindow>();
    w->_project.ladder_routines = Json::array({{{"ladder_id", 1}, {"name", "L"}}});
    EXPECT_TRUE(w->_shell.act_ladder_designer->isEnabled()) << "the ladder designer is built in";
    EXPECT_TRUE(w->_shell.act_auto_output_program->isEnabled()) << "and so is its output program dialog";
    EXPECT_TRUE(w->_shell.act_view_io_diag->isEnabled()) << "IO Diagnosis is built in";
    EXPECT_TRUE(w->_shell.act_view_logic_diag->isEnabled()) << "Logic Diagnosis is built in";
}
