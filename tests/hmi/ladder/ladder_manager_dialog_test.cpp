// The ladder routine list: adding with the next free id, opening one designer per routine,
// deleting a routine and every window of it, and the Tools menu's modal run.
#include <gtest/gtest.h>

#include <QAction>
#include <QTableWidget>

#include "ladder_designer_test_support.h"

namespace {

using namespace velquor;
using velquor::test::LadderProject;
using LadderManager = LadderProject;

// The gap at 3 is deliberate: the next free id is the lowest unused one, 3, and not one more than
// the highest, 5.
Json ladders_1_2_4() {
    Json list = Json::array();
    for (int id : {1, 2, 4})
        list.push_back(Json{{"ladder_id", id}, {"name", "L" + std::to_string(id)}, {"rungs", Json::array()}});
    return list;
}

void select_cells(QTableWidget* table, std::initializer_list<std::pair<int, int>> cells) {
    // Without the clearing, cells from an earlier call would stay selected and change how many
    // routines count as chosen.
    table->clearSelection();
    // item() returns null for a cell that does not exist, so the positions must lie inside the
    // filled table.
    for (const auto& [r, c] : cells) table->item(r, c)->setSelected(true);
}

TEST_F(LadderManager, AddProposesTheNextFreeIdAndOpensItsDesigner) {
    struct Case {
        const char* typed;  // null: the prompt is cancelled
        const char* stored;
    };
    // The typed name is trimmed, and a name of blanks only falls back to the proposed "Ladder3".
    // Cancelling is a case of its own and adds nothing.
    for (const Case& c : {Case{nullptr, nullptr}, Case{"  Conveyor  ", "Conveyor"}, Case{"   ", "Ladder3"}}) {
        SCOPED_TRACE(c.typed ? c.typed : "cancelled");
        // Set back in each round, so that id 3 is free again.
        w->_project.ladder_routines = ladders_1_2_4();
        test::ScriptedPrompts script;
        // nullopt is a cancelled prompt, while an empty or blank string is an accepted one.
        script.texts.push_back(c.typed ? std::optional<QString>(QString::fromUtf8(c.typed)) : std::nullopt);
        auto m = manager(script);
        m->_add();
        ASSERT_EQ(script.seen.size(), 1u);
        EXPECT_EQ(script.seen[0].title, "New Ladder Routine");
        EXPECT_EQ(script.seen[0].text, "Name:");
        // The scripted record keeps the prompt's proposed text in `informative`.
        EXPECT_EQ(script.seen[0].informative, "Ladder3");
        if (!c.stored) {
            EXPECT_EQ(w->_project.ladder_routines.size(), 3u);
            EXPECT_FALSE(m->changed);
            continue;
        }
        ASSERT_EQ(w->_project.ladder_routines.size(), 4u);
        // The new routine goes to the end of the list although its id fills a gap, so index 3
        // holds id 3 after id 4.
        EXPECT_EQ(w->_project.ladder_routines[3], (Json{{"ladder_id", 3}, {"name", c.stored}, {"rungs", Json::array()}}));
        EXPECT_TRUE(m->changed);
        EXPECT_EQ(m->_table->rowCount(), 4);
        EXPECT_EQ(m->_table->item(3, 0)->text(), QStringLiteral("3"));
        ASSERT_NE(editor(3), nullptr) << "registered where the main window looks";
        // Asking the main window for the same routine must find the open designer in the shared
        // register and not build another.
        w->_items._jump_to_ladder(3);
        EXPECT_EQ(w->_items._ladder_editors.size(), 1u) << "the main window raises the manager's designer";
        // The designer for id 3 has to be gone before the next round, which adds id 3 again and
        // expects a designer of its own.
        editor(3)->reject();
        settle();
    }
}

TEST_F(LadderManager, TableAndSelection) {
    // The first routine has neither id nor rungs: the table shows it with id 1 and a rung count of
    // 0, and must not fail on the missing keys.
    w->_project.ladder_routines = Json::array({{{"name", "NoId"}}, {{"ladder_id", 7}, {"name", "Seven"},
                                                             {"rungs", Json::array({test::start_motor_rung()})}}});
    test::ScriptedPrompts script;
    auto m = manager(script);
    EXPECT_EQ(m->windowTitle(), QStringLiteral("Ladder Designer \u2014 Routines"));
    ASSERT_EQ(m->_table->rowCount(), 2);
    EXPECT_EQ(m->_table->item(0, 0)->text(), QStringLiteral("1"));
    EXPECT_EQ(m->_table->item(0, 2)->text(), QStringLiteral("0"));
    EXPECT_EQ(m->_table->item(1, 0)->text(), QStringLiteral("7"));
    EXPECT_EQ(m->_table->item(1, 2)->text(), QStringLiteral("1"));

    // First with nothing selected, then with cells from two rows. Both are refused with the same
    // message and open no designer.
    m->_edit();
    select_cells(m->_table, {{0, 1}, {1, 1}});
    m->_edit();
    ASSERT_EQ(script.seen.size(), 2u);
    for (const auto& seen : script.seen) {
        EXPECT_EQ(seen.title, "Edit Ladder Routine");
        EXPECT_EQ(seen.text, "Select exactly one routine to edit.");
    }
    // Two cells of the same row count as one routine: rows are what is counted, not cells.
    select_cells(m->_table, {{1, 0}, {1, 2}});
    m->_edit();
    LadderDesignerDialog* d = editor(7);
    ASSERT_NE(d, nullptr);
    m->_edit();
    EXPECT_EQ(w->_items._ladder_editors.size(), 1u) << "raised, not opened twice";
    // Closing the designer also has to take it out of the manager's own list, which is checked
    // below.
    d->accept();
    settle();
    EXPECT_TRUE(m->changed) << "its opening sync wrote the project";
    EXPECT_TRUE(m->_open_designers.empty());
}

TEST_F(LadderManager, DeleteKeepsTheLinkedRoutineAndClosesTheRoutinesWindows) {
    // These logic routines have no id 40, so the link of "Other" leads nowhere.
    w->_project.logic_routines = test::routines_1_2_4();
    w->_project.ladder_routines = Json::array({{{"ladder_id", 1}, {"name", "Mix"}, {"rungs", Json::array({test::start_motor_rung()})}},
                                       {{"ladder_id", 2}, {"name", "Other"}, {"linked_routine_id", 40}}});
    // "Mix" starts without a link. Opening its designer syncs it with a logic routine, and that is
    // where the link named in the question below comes from.
    w->_items._jump_to_ladder(1);
    w->_items._open_ladder_view(w->_project.ladder_routines[0]);
    ASSERT_TRUE(editor(1) && view(1));
    // Counted after the designer has opened, since its sync may add a logic routine.
    const std::size_t routines = w->_project.logic_routines.size();

    test::ScriptedPrompts script;
    auto m = manager(script);
    // Nothing is selected yet, so this gives the notice and asks no question.
    m->_delete();
    select_cells(m->_table, {{0, 1}});
    // One answer is queued for each question, set just before the call that asks it.
    script.yes_no = {false};
    m->_delete();
    EXPECT_EQ(w->_project.ladder_routines.size(), 2u) << "not confirmed";
    script.yes_no = {true};
    m->_delete();
    // The record holds the notice, the refused question and the confirmed one, in that order, so
    // index 2 is the deletion that went through.
    ASSERT_EQ(script.seen.size(), 3u);
    EXPECT_EQ(script.seen[0].title, "Delete Ladder Routine");
    EXPECT_EQ(script.seen[0].text, "Select exactly one routine to delete.");
    EXPECT_EQ(script.seen[2].title, "Delete Ladder Routine");
    EXPECT_EQ(script.seen[2].text,
              "Delete \"Mix\"?\n\nIts linked Logic Editor routine will NOT be deleted automatically -- remove it "
              "separately from Logic Editor if it's no longer needed.");
    // The windows are looked for only after this, since closing them may not be complete when
    // _delete returns.
    settle();
    EXPECT_EQ(editor(1), nullptr);
    EXPECT_EQ(view(1), nullptr);
    ASSERT_EQ(w->_project.ladder_routines.size(), 1u);
    EXPECT_EQ(w->_project.ladder_routines[0]["name"], "Other");
    EXPECT_EQ(w->_project.logic_routines.size(), routines) << "the linked routine stays";
    EXPECT_TRUE(m->changed);

    // A link to no routine gives no note.
    select_cells(m->_table, {{0, 0}});
    script.yes_no = {false};
    m->_delete();
    EXPECT_EQ(script.seen.back().text, "Delete \"Other\"?");
}

TEST_F(LadderManager, TheToolsMenuRunsItModallyAndMarksTheProject) {
    // Both menu entries must be enabled with no setup beyond the fixture's.
    ASSERT_TRUE(w->_shell.act_ladder_designer->isEnabled());
    EXPECT_TRUE(w->_shell.act_auto_output_program->isEnabled()) << "the built-in manager runs it";
    w->_project.ladder_routines = ladders_1_2_4();
    test::ScriptedPrompts script;
    script.texts.push_back(QStringLiteral("New"));
    // Takes the place of the dialog's own event loop: the manager made by the main window is
    // handed over here, used like a user would, and ended through the return value.
    w->_prompts.run_modal = [&](QDialog* dlg) {
        auto* m = qobject_cast<LadderManagerDialog*>(dlg);
        EXPECT_NE(m, nullptr);
        // EXPECT_NE does not stop the function, so a wrong dialog type has to be caught before the
        // pointer is used.
        if (!m) return 0;
        // Swapped in before _add, which would otherwise put up a real name prompt.
        m->prompts = script.prompts();
        m->_add();
        return 1;
    };
    // The whole modal run happens inside this call, so the results can be checked straight after
    // it.
    w->_shell.act_ladder_designer->trigger();
    // A change made in the manager must reach the main window's unsaved mark once the dialog has
    // ended.
    EXPECT_TRUE(w->_unsaved);
    EXPECT_EQ(w->_project.ladder_routines.size(), 4u);
    // Id 3 is the gap in the list. The designer was opened from within the modal run and must
    // still be registered and visible after it.
    ASSERT_NE(editor(3), nullptr) << "the designer outlives the manager";
    EXPECT_TRUE(editor(3)->isVisible());
}

}  // namespace
