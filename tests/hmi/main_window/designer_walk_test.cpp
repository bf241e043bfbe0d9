// The designer windows walked as a user walks them from the menus, twice over, with the real
// editors: Sequence Designer, Generate ST into a new routine, Cancel, Generate ST again, Save &&
// Close, Close, Ladder Designer, Logic Editor. Every window is made, used and destroyed for
// real, so a memory checker sees every path a hurried user takes.
#include <QApplication>
#include <QPushButton>

#include "hmi/ladder/ladder_manager_dialog.h"
#include "hmi/logic_ui/logic_editor_dialog.h"
#include "hmi/logic_ui/logic_editor_test_support.h"
#include "hmi/logic_ui/logic_routine_editor.h"
#include "hmi/logic_ui/st_code_editor.h"
#include "hmi/sequence/sequence_designer_dialog.h"
#include "hmi/sequence/sequence_manager_dialog.h"
#include "logic/st/st_parser.h"
#include "main_window_test_support.h"
#include "support/modal_boxes.h"

namespace velquor {
namespace {

using test::IsolatedSettings;

const QString NEW_ROUTINE = QString::fromUtf8("New Routine\u2026");

// Step 10 waits on a raw ST condition with an open bracket, so the generated ST does not parse.
Json sequence_with_a_bad_term() {
    return Json::parse(R"({"sequence_id": 1, "name": "Fill", "start_condition": [], "steps": [
        {"step_number": 10, "name": "Open", "transitions": [
            {"terms": [{"raw_st": "Go AND ("}], "target_step": 20}]},
        {"step_number": 20, "name": "Hold", "canvas_x": 250, "transitions": [
            {"terms": [{"tag1": "Done", "opr": "=", "tag2": "1"}], "target_step": 10}]}]})");
}

void settle() {
    for (int i = 0; i < 3; ++i) {
        QCoreApplication::processEvents();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
}

std::vector<LogicRoutineEditorDialog*> open_routine_editors() {
    std::vector<LogicRoutineEditorDialog*> out;
    for (QWidget* widget : QApplication::allWidgets())
        if (auto* e = qobject_cast<LogicRoutineEditorDialog*>(widget); e && e->isVisible()) out.push_back(e);
    return out;
}

QPushButton* walk_button(QWidget* window, const QString& text) {
    for (auto* b : window->findChildren<QPushButton*>())
        if (b->text() == text) return b;
    return nullptr;
}

const Json* routine_named(const Json& routines, const std::string& name) {
    for (const Json& r : routines)
        if (json_text(r, "name") == name) return &r;
    return nullptr;
}

struct DesignerWalk : IsolatedSettings {
    std::unique_ptr<MainWindow> w;
    void SetUp() override {
        IsolatedSettings::SetUp();
        w = std::make_unique<MainWindow>();
    }
    void TearDown() override {
        w.reset();
        settle();
        IsolatedSettings::TearDown();
    }

    SequenceDesignerDialog* open_sequence_designer(std::deque<std::optional<QString>>& answers) {
        w->_shell.act_sequence_designer->trigger();
        auto* d = qobject_cast<SequenceDesignerDialog*>(w->_items._sequence_editors.find(1));
        if (!d) return nullptr;
        d->choose_item = [&answers](QWidget*, const QString&, const QString&, const QStringList&, int) {
            std::optional<QString> a;
            if (!answers.empty()) {
                a = answers.front();
                answers.pop_front();
            }
            return a;
        };
        return d;
    }
};

TEST_F(DesignerWalk, GenerateCancelGenerateSaveCloseThenTheLadderAndLogicEditorsTwice) {
    w->_project.sequences = Json::array({sequence_with_a_bad_term()});
    w->_project.logic_routines = Json::parse(R"([{"routine_id": 1, "name": "Main", "is_main": true, "enabled": true,
        "source": "", "var_bindings": {}}])");
    test::ModalBoxes boxes;  // answers the editor's "Save anyway?" with neither Yes nor No
    std::deque<std::optional<QString>> answers;

    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        QPointer<SequenceDesignerDialog> d = open_sequence_designer(answers);
        ASSERT_TRUE(d);
        settle();

        // Generate ST: the first time into a new routine, afterwards into the linked one.
        answers = {round == 0 ? NEW_ROUTINE : QStringLiteral("Fill")};
        d->_generate_st();
        const Json* fill = routine_named(w->_project.logic_routines, "Fill");
        ASSERT_NE(fill, nullptr);
        EXPECT_THROW(logic::parse_routine(json_text(*fill, "source")), logic::ParseError);
        ASSERT_EQ(open_routine_editors().size(), 1u);
        QPointer<LogicRoutineEditorDialog> editor = open_routine_editors()[0];
        const std::string generated = json_text(*fill, "source");

        // Cancel: the record keeps what the generator wrote, the editor goes.
        editor->editor()->setPlainText(editor->editor()->toPlainText() + "\n(* typed *)");
        walk_button(editor, "Cancel")->click();
        settle();
        EXPECT_TRUE(open_routine_editors().empty());
        EXPECT_EQ(json_text(*routine_named(w->_project.logic_routines, "Fill"), "source"), generated);

        // Generate again: the linked routine is offered, a fresh editor opens on it.
        answers = {QStringLiteral("Fill")};
        d->_generate_st();
        ASSERT_EQ(open_routine_editors().size(), 1u);
        editor = open_routine_editors()[0];

        // Save && Close on a syntax error asks first; unanswered, the editor stays open. With
        // a parsing source it saves and closes.
        const std::size_t asked = boxes.seen.size();
        walk_button(editor, "Save && Close")->click();
        ASSERT_GT(boxes.seen.size(), asked);
        EXPECT_EQ(boxes.seen.back().title, "Syntax Error");
        ASSERT_TRUE(editor && editor->isVisible());
        editor->editor()->setPlainText("(* fixed by hand *)\n");
        walk_button(editor, "Save && Close")->click();
        settle();
        EXPECT_TRUE(open_routine_editors().empty());
        EXPECT_EQ(json_text(*routine_named(w->_project.logic_routines, "Fill"), "source"), "(* fixed by hand *)\n");

        // Close the designer; its linked routine and the call from Main stay.
        d->close();
        settle();
        EXPECT_FALSE(d) << "the designer is deleted when it closes";
        EXPECT_EQ(w->_items._sequence_editors.find(1), nullptr);
        EXPECT_EQ(w->_project.sequences[0]["linked_routine_id"],
                  json_member(*routine_named(w->_project.logic_routines, "Fill"), "routine_id"));
        EXPECT_NE(json_text(w->_project.logic_routines[0], "source").find("CALL Fill;"), std::string::npos);

        // Tools > Ladder Designer: the manager runs modally, adds a ladder and opens its designer.
        test::ScriptedPrompts script;
        script.texts.push_back(QString("Conveyor%1").arg(round));
        w->_prompts.run_modal = [&](QDialog* dlg) {
            auto* m = qobject_cast<LadderManagerDialog*>(dlg);
            if (!m) return 0;
            m->prompts = script.prompts();
            m->_add();
            return 1;
        };
        w->_shell.act_ladder_designer->trigger();
        settle();
        ASSERT_EQ(w->_project.ladder_routines.size(), static_cast<std::size_t>(round + 1));
        std::vector<QDialog*> ladders;
        for (QWidget* widget : QApplication::topLevelWidgets())
            if (widget->isVisible() && widget->windowTitle().startsWith("Ladder Designer"))
                ladders.push_back(qobject_cast<QDialog*>(widget));
        ASSERT_EQ(ladders.size(), 1u);
        QPointer<QDialog> ladder = ladders[0];
        ladder->close();
        settle();
        EXPECT_FALSE(ladder && ladder->isVisible());

        // Tools > Logic Editor: it lists both routines and closes without a question.
        w->_shell.act_logic_editor->trigger();
        QPointer<LogicEditorDialog> logic = static_cast<LogicEditorDialog*>(w->_items._logic_editor.data());
        ASSERT_TRUE(logic);
        logic->reject();
        settle();
        EXPECT_FALSE(logic) << "a Logic Editor with no open routine editor is deleted";
    }
    EXPECT_EQ(w->_project.logic_routines.size(), 2u) << "the second round wrote into Fill again, no new routine";
}

}  // namespace
}  // namespace velquor
