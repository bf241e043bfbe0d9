// The sequence list window: ids, add and delete with the step tags, one designer per sequence,
// and the whole road from the Logic Editor's button to the saved project.
#include <gtest/gtest.h>

#include <QComboBox>
#include <QLineEdit>
#include <QPushButton>

#include "core/json_codec.h"
#include "hmi/logic_ui/logic_editor_dialog.h"
#include "hmi/sequence/sequence_manager_dialog.h"
#include "sequence_designer_test_support.h"
#include "support/temp_dir.h"

namespace velquor {
namespace {

using test::DesignerHarness;
using test::project_tag;
using test::select_cells;

// Opens the manager on the harness's project, with all questions answered from the script. Its
// callback captures this, so the harness must outlive the manager.
struct SequenceManagerHarness : DesignerHarness {
    std::unique_ptr<SequenceManagerDialog> open_manager() {
        auto m = std::make_unique<SequenceManagerDialog>(w._project.sequences, routines, udts, context());
        m->prompts = script.prompts();
        // Designers are created by the manager, so this callback is where they too receive the
        // scripted answers.
        m->on_designer_opened = [this](SequenceDesignerDialog* d) { d->prompts = script.prompts(); };
        return m;
    }
};

// Keeps a null for a record without an id, so the result still has one entry per sequence.
Json ids(const Json& sequences) {
    Json out = Json::array();
    for (const Json& s : sequences) out.push_back(json_member(s, "sequence_id"));
    return out;
}

TEST(SequenceManager, AFreedIdIsReusedByTheNextAdd) {
    SequenceManagerHarness h;
    // The last record has no id. The table shows 4 for it, but the record is left as it is, as the
    // null in the check after the delete proves. Column 2 is the number of steps.
    h.w._project.sequences = Json::parse(R"([{"sequence_id": 1, "name": "A"}, {"sequence_id": 2, "name": "B", "steps": [{}]},
                                     {"sequence_id": 3, "name": "C"}, {"name": "no id"}])");
    auto m = h.open_manager();
    EXPECT_EQ(test::column(m->_table, 0), (std::vector<std::string>{"1", "2", "3", "4"}));
    EXPECT_EQ(test::column(m->_table, 2), (std::vector<std::string>{"0", "1", "0", "0"}));

    select_cells(m->_table, {{1, 1}});
    // The answer is queued before the call, because the question is asked during the delete.
    h.script.yes_no = {true};
    m->_delete();
    EXPECT_EQ(h.script.seen.back().text, "Delete the selected sequence?");
    EXPECT_EQ(ids(h.w._project.sequences), Json::parse("[1, 3, null]"));

    h.script.texts = {QStringLiteral("   ")};  // blank: the offered name
    m->_add();
    // With 2 deleted, ids 1 and 3 are in use, so 2 is the lowest free one, and the offered name is
    // built from it.
    EXPECT_EQ(h.script.seen.back().informative, "Sequence2");
    ASSERT_EQ(h.w._project.sequences.size(), 4u);
    // Comparing the dumped text also fixes the key order and the two empty lists of a new record.
    EXPECT_EQ(h.w._project.sequences[3].dump(), R"({"sequence_id":2,"name":"Sequence2","start_condition":[],"steps":[]})");
    ASSERT_EQ(m->_open_designers.size(), 1u);  // the new sequence opens at once
    EXPECT_TRUE(m->designer_for(Json(2))->isVisible());

    // An empty optional is a cancelled question, unlike blank text, which accepts the offered
    // name.
    h.script.texts = {std::nullopt};
    m->_add();
    EXPECT_EQ(h.w._project.sequences.size(), 4u);  // cancelled
    EXPECT_GE(h.marks, 2);
}

TEST(SequenceManager, DeletingASequenceRemovesItsStepTagsOnceKeepingSharedOnes) {
    SequenceManagerHarness h;
    h.w._project.sequences = Json::parse(R"([
        {"sequence_id": 1, "name": "Fill", "steps": [{"step_number": 10, "name": "Open"},
                                                    {"step_number": 20, "name": "Close"}]},
        {"sequence_id": 2, "name": "Empty"}])");
    auto m = h.open_manager();
    select_cells(m->_table, {{0, 0}});
    m->_edit();
    SequenceDesignerDialog* open = m->designer_for(Json(1));
    ASSERT_NE(open, nullptr);
    // The delete may destroy the designer, so the raw pointer must not be used afterwards. The
    // QPointer makes the later check valid in either case.
    QPointer<SequenceDesignerDialog> watched(open);
    h.script.yes_no = {true};
    m->_delete();
    // One call carries the tags of the whole sequence: two steps with six names each make 12,
    // grouped by step in step order.
    ASSERT_EQ(h.removed.size(), 1u);
    ASSERT_EQ(h.removed[0].size(), 12u);
    EXPECT_EQ(h.removed[0][0], "Fill_Settings_Min.Open");
    EXPECT_EQ(h.removed[0][5], "Fill_Settings_Time_Max.Open");
    EXPECT_EQ(h.removed[0][6], "Fill_Settings_Min.Close");
    EXPECT_TRUE(m->_open_designers.empty());  // its designer was closed first
    EXPECT_FALSE(watched && watched->isVisible());

    // A sequence without steps calls no hook.
    select_cells(m->_table, {{0, 0}});
    h.script.yes_no = {true};
    m->_delete();
    EXPECT_EQ(h.removed.size(), 1u);
    EXPECT_TRUE(h.w._project.sequences.empty());
}

// Both sequences are called Fill and have a step Open, so they share those six names. Only the six
// for Close may go, 12 less 6.
TEST(SequenceManager, NamesAnotherSequenceStillDerivesStay) {
    SequenceManagerHarness h;
    h.w._project.sequences = Json::parse(R"([
        {"sequence_id": 1, "name": "Fill", "steps": [{"step_number": 10, "name": "Open"},
                                                    {"step_number": 20, "name": "Close"}]},
        {"sequence_id": 2, "name": "Fill", "steps": [{"step_number": 10, "name": "Open"}]}])");
    auto m = h.open_manager();
    select_cells(m->_table, {{0, 0}});
    h.script.yes_no = {true};
    m->_delete();
    ASSERT_EQ(h.removed.size(), 1u);
    ASSERT_EQ(h.removed[0].size(), 6u);
    for (const std::string& n : h.removed[0]) EXPECT_NE(n.find(".Close"), std::string::npos) << n;
}

TEST(SequenceManager, OneDesignerPerSequenceUntilItFinishes) {
    SequenceManagerHarness h;
    h.w._project.sequences = Json::parse(R"([{"sequence_id": 1, "name": "A"}, {"sequence_id": 2, "name": "B"}])");
    auto m = h.open_manager();
    // Nothing is selected yet, so this gives the message and opens no designer.
    m->_edit();
    EXPECT_EQ(h.script.seen.back().text, "Select exactly one sequence to edit.");
    select_cells(m->_table, {{0, 0}});
    m->_edit();
    SequenceDesignerDialog* first = m->designer_for(Json(1));
    m->_edit();
    EXPECT_EQ(m->_open_designers.size(), 1u);
    EXPECT_EQ(m->designer_for(Json(1)), first);

    // The selector moves to the other sequence: it opens, the first closes and frees its key.
    first->_e_seq_name->setText("A2");
    first->_combo_sequence->setCurrentIndex(1);
    ASSERT_EQ(m->_open_designers.size(), 1u);
    EXPECT_NE(m->designer_for(Json(2)), nullptr);
    EXPECT_EQ(test::column(m->_table, 1), (std::vector<std::string>{"A2", "B"}));
}

// The routine Generate ST makes from a designer the Logic Editor's button opened is in the
// editor's list at once, while the editor stays open.
TEST(SequenceManager, ARoutineGeneratedFromTheLogicEditorsDesignerIsListedAtOnce) {
    MainWindow w;
    w._items._on_manage_logic();
    auto* editor = static_cast<LogicEditorDialog*>(w._items._logic_editor.data());
    ASSERT_NE(editor, nullptr);
    // The editor's list may already have rows, so the new routine is expected just after them.
    const int rows_before = editor->_table->rowCount();
    test::ScriptedPrompts script;
    script.texts = {QStringLiteral("Fill")};
    editor->prompts = script.prompts();
    SequenceManagerDialog* seen = nullptr;
    // Takes the place of the modal loop: the manager is caught, used and left while the click
    // below is still running. Returning at once lets click() come back, and seen keeps the manager
    // for the rest of the test.
    script.modal = [&](QDialog* dlg) {
        seen = qobject_cast<SequenceManagerDialog*>(dlg);
        if (seen) {
            seen->prompts = script.prompts();
            // Uses up the queued text "Fill" as the name of the new sequence and opens its
            // designer.
            seen->_add();
        }
        return 0;
    };
    editor->_btn_sequences->click();
    ASSERT_NE(seen, nullptr);
    SequenceDesignerDialog* designer = seen->designer_for(Json(1));
    ASSERT_NE(designer, nullptr);
    // This manager was not made by the harness, so its designer has to be given the scripted
    // answers by hand.
    designer->prompts = script.prompts();
    designer->_add_step();
    // The choice for a new routine is the last item, so taking the back of the list does not
    // depend on how many routines exist.
    designer->choose_item = [](QWidget*, const QString&, const QString&, const QStringList& items, int) {
        return std::optional<QString>(items.back());  // "New Routine…"
    };
    designer->_generate_st();
    ASSERT_EQ(editor->_table->rowCount(), rows_before + 1);
    EXPECT_EQ(editor->_table->item(rows_before, 1)->text(), QStringLiteral("Fill"));
    EXPECT_TRUE(editor->isVisible());
}

TEST(SequenceManager, LogicEditorOpensItAndLaterEditsReachTheSavedProject) {
    // Holds the saved file for this test only.
    test::TempDir dir;
    MainWindow w;
    w._items._on_manage_logic();
    auto* editor = static_cast<LogicEditorDialog*>(w._items._logic_editor.data());
    ASSERT_NE(editor, nullptr);
    ASSERT_TRUE(editor->_btn_sequences->isEnabled());
    test::ScriptedPrompts script;
    script.texts = {QStringLiteral("Fill")};
    editor->prompts = script.prompts();
    SequenceManagerDialog* seen = nullptr;
    script.modal = [&](QDialog* dlg) {
        seen = qobject_cast<SequenceManagerDialog*>(dlg);
        if (seen) {
            seen->prompts = script.prompts();
            seen->_add();
        }
        return 0;
    };
    editor->_btn_sequences->click();
    ASSERT_NE(seen, nullptr);
    ASSERT_EQ(w._project.sequences.size(), 1u);
    SequenceDesignerDialog* designer = seen->designer_for(Json(1));
    ASSERT_NE(designer, nullptr);

    // The manager and the Logic Editor are gone; the designer goes on editing the project.
    seen->accept();
    editor->reject();
    // Cleared so that the check below can only pass if the designer's own edit sets it again.
    w._unsaved = false;
    designer->_add_step();
    EXPECT_TRUE(w._unsaved);
    EXPECT_TRUE(w.windowTitle().startsWith('*'));
    EXPECT_NE(project_tag(w, "Fill_Settings_Time.Step10"), nullptr);

    w._unsaved = false;
    // Nothing has marked the project at this point, so the flag can only be set by finishing the
    // designer on the next line.
    w._project.sequences[0]["steps"][0]["canvas_x"] = 333;  // a drag writes the record without telling
    designer->accept();
    EXPECT_TRUE(w._unsaved);

    const auto file = dir.path() / "seq.hmi";
    w._files.save_project(file.string());
    // The file is read back instead of looking at memory, which proves that edits made after both
    // windows closed are part of what is saved.
    const Json doc = read_json_file(file);
    ASSERT_EQ(doc["sequences"].size(), 1u);
    EXPECT_EQ(doc["sequences"][0]["name"], "Fill");
    EXPECT_EQ(doc["sequences"][0]["steps"][0]["time_tag"], "Fill_Settings_Time.Step10");
    EXPECT_EQ(doc["sequences"][0]["steps"][0]["canvas_x"], 333);
}

}  // namespace
}  // namespace velquor
