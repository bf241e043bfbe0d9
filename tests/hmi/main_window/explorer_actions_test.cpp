// The project explorer's add commands: new routines, sequences and ladder routines with their
// ids, names and default content, and what saving or cancelling their editors leaves behind.
#include <QLineEdit>

#include "logic/st/system_routines.h"
#include "hmi/logic_ui/logic_routine_editor.h"
#include "hmi/logic_ui/st_code_editor.h"
#include "hub_window_fixture.h"

using namespace velquor;
using velquor::test::HubWindowTest;

namespace {

struct ExplorerActions : HubWindowTest {
    struct Prompt {
        QString caption, label, initial;
    };
    std::vector<Prompt> prompts;
    // What the next name prompt answers; none: cancelled.
    std::optional<QString> answer;
    void SetUp() override {
        HubWindowTest::SetUp();
        w->_prompts.get_text = [this](QWidget*, const QString& caption, const QString& label, const QString& initial) {
            prompts.push_back({caption, label, initial});
            return answer;
        };
    }
    LogicRoutineEditorDialog* editor_of(const Json& id) {
        return qobject_cast<LogicRoutineEditorDialog*>(w->_items._routine_editors.find(id));
    }
};

std::vector<std::string> explorer_keys_of(const Json& record) {
    std::vector<std::string> keys;
    for (const auto& [k, v] : record.items()) keys.push_back(k);
    return keys;
}

}  // namespace

TEST_F(ExplorerActions, ANewRoutineTakesTheSmallestFreeIdAndIsPendingUntilSaved) {
    w->_project.logic_routines = Json::array({{{"routine_id", 1}, {"name", "Main"}, {"is_main", true}, {"source", ""}},
                                      {{"routine_id", 2}, {"name", "A"}, {"source", ""}},
                                      {{"routine_id", 4}, {"name", "B"}, {"source", ""}},
                                      {{"name", "NoId"}, {"source", ""}}});
    w->_refresh_project_explorer();
    emit w->_project_explorer->routine_add_requested();
    ASSERT_EQ(w->_project.logic_routines.size(), 5u);
    const Json& added = w->_project.logic_routines[4];
    EXPECT_EQ(added, (Json{{"routine_id", 3}, {"name", "Routine3"}, {"is_main", false}, {"enabled", true},
                           {"source", _DEFAULT_ROUTINE_SOURCE}, {"var_bindings", Json::object()}}));
    EXPECT_EQ(w->_project_explorer->_routines_node->childCount(), 5) << "listed while its editor is open";
    EXPECT_FALSE(w->_unsaved);
    LogicRoutineEditorDialog* editor = editor_of(3);
    ASSERT_NE(editor, nullptr);
    w->_items._jump_to_routine(3, std::nullopt);
    EXPECT_EQ(w->_items._routine_editors.size(), 1u) << "a jump from elsewhere raises the same editor";

    // Cancelled: taken out again, Main untouched, nothing to save.
    editor->reject();
    EXPECT_EQ(w->_project.logic_routines.size(), 4u);
    EXPECT_EQ(w->_project.logic_routines[0]["source"], "");
    EXPECT_EQ(w->_project_explorer->_routines_node->childCount(), 4);
    EXPECT_FALSE(w->_unsaved);

    // Saved under another name: Main calls that name.
    emit w->_project_explorer->routine_add_requested();
    editor = editor_of(3);
    ASSERT_NE(editor, nullptr);
    editor->name_edit()->setText("Dosing");
    editor->editor()->setPlainText("VAR\nEND_VAR\n");
    editor->save_and_close();
    ASSERT_EQ(w->_project.logic_routines.size(), 5u);
    EXPECT_EQ(w->_project.logic_routines[4]["name"], "Dosing");
    EXPECT_NE(w->_project.logic_routines[0]["source"].get<std::string>().find("CALL Dosing;"), std::string::npos);
    EXPECT_TRUE(w->_unsaved);
}

TEST_F(ExplorerActions, TheFirstRoutineOfAProjectWithoutMainIsMainAndCallsNothing) {
    w->_project.logic_routines = Json::array();
    emit w->_project_explorer->routine_add_requested();
    ASSERT_EQ(w->_project.logic_routines.size(), 1u);
    EXPECT_EQ(w->_project.logic_routines[0]["routine_id"], 1);
    EXPECT_EQ(w->_project.logic_routines[0]["is_main"], true);
    LogicRoutineEditorDialog* editor = editor_of(1);
    ASSERT_NE(editor, nullptr);
    editor->save_and_close();
    ASSERT_EQ(w->_project.logic_routines.size(), 1u);
    EXPECT_EQ(w->_project.logic_routines[0]["source"].get<std::string>().find("CALL"), std::string::npos);
    EXPECT_TRUE(w->_unsaved);
}

TEST_F(ExplorerActions, ARoutineDeletedWhileItsEditorIsOpenIsNotPutBack) {
    w->_project.logic_routines = Json::array();
    emit w->_project_explorer->routine_add_requested();
    LogicRoutineEditorDialog* editor = editor_of(1);
    ASSERT_NE(editor, nullptr);
    w->_project.logic_routines = Json::array({{{"routine_id", 9}, {"name", "Other"}}});
    editor->reject();
    EXPECT_EQ(w->_project.logic_routines, Json::array({{{"routine_id", 9}, {"name", "Other"}}}));
}

TEST_F(ExplorerActions, NewSequencesAndLaddersTakeTheTypedNameOrTheirDefault) {
    struct Case {
        const char* what;
        std::optional<QString> typed;
        std::optional<std::string> name;  // none: nothing added
    };
    const std::vector<Case> cases{{"blank", QString("   "), "{default}"},
                                  {"spaces around", QString("  Fill tank  "), "Fill tank"},
                                  {"cancelled", std::nullopt, std::nullopt}};
    for (const bool ladder : {false, true}) {
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(ladder ? "ladder, " : "sequence, ") + c.what);
            Json& list = ladder ? w->_project.ladder_routines : w->_project.sequences;
            const char* id_key = ladder ? "ladder_id" : "sequence_id";
            list = Json::array({{{id_key, 1}, {"name", "One"}}, {{id_key, 3}, {"name", "Three"}}});
            w->_unsaved = false;
            prompts.clear();
            answer = c.typed;
            if (ladder) emit w->_project_explorer->ladder_add_requested();
            else emit w->_project_explorer->sequence_add_requested();
            const std::string default_name = ladder ? "Ladder2" : "Sequence2";
            ASSERT_EQ(prompts.size(), 1u);
            EXPECT_EQ(prompts[0].caption, ladder ? "New Ladder Routine" : "New Sequence");
            EXPECT_EQ(prompts[0].label, ladder ? "Name:" : "Sequence name:");
            EXPECT_EQ(prompts[0].initial, to_qstring(default_name));
            if (!c.name) {
                EXPECT_EQ(list.size(), 2u);
                EXPECT_FALSE(w->_unsaved);
                continue;
            }
            ASSERT_EQ(list.size(), 3u);
            const Json& added = list[2];
            const std::string expected = *c.name == "{default}" ? default_name : *c.name;
            EXPECT_EQ(added[id_key], 2);
            EXPECT_EQ(added["name"], expected);
            EXPECT_EQ(explorer_keys_of(added), ladder ? (std::vector<std::string>{"ladder_id", "name", "rungs"})
                                             : (std::vector<std::string>{"sequence_id", "name", "start_condition",
                                                                         "steps"}));
            EXPECT_TRUE(w->_unsaved);
            // Committed at once and opened in its designer, which keeps it however it closes.
            QDialog* designer = ladder ? static_cast<QDialog*>(w->_items._ladder_editors.find(2))
                                       : static_cast<QDialog*>(w->_items._sequence_editors.find(2));
            ASSERT_NE(designer, nullptr);
            EXPECT_TRUE(designer->isVisible());
            designer->reject();
            EXPECT_EQ(list.size(), 3u);
        }
    }
}
