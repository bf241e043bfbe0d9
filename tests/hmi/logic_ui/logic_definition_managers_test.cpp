#include <gtest/gtest.h>

#include <QLabel>
#include <QPlainTextEdit>

#include "hmi/logic_ui/function_block_manager.h"
#include "hmi/logic_ui/udt_manager.h"
#include "logic_editor_test_support.h"

namespace velquor {
namespace {

using test::column;
using test::select_cells;

Json udt(long long id, const std::string& name) {
    return {{"udt_id", id}, {"name", name}, {"source", "TYPE " + name + " : STRUCT\n  A : INT;\nEND_STRUCT END_TYPE"}};
}

// Runs each editor the manager opens through `act`, which returns the editor's result.
void drive(test::ScriptedPrompts& script, std::function<int(LogicSourceEditorDialog*)> act) {
    script.modal = [act = std::move(act)](QDialog* d) { return act(static_cast<LogicSourceEditorDialog*>(d)); };
}

TEST(UdtManager, AddTakesTheSmallestFreeIdAndCancelLeavesTheListAsItWas) {
    Json defs = Json::array({udt(1, "A"), udt(3, "C"), {{"name", "NoId"}, {"source", ""}}});
    test::ScriptedPrompts script;
    LogicUdtManagerDialog m(defs);
    m.prompts = script.prompts();
    EXPECT_EQ(column(m._table, 0), (std::vector<std::string>{"1", "3", "3"}));  // no id: row number

    const Json before = defs;
    int rows_while_open = 0;
    drive(script, [&](LogicSourceEditorDialog* e) {
        rows_while_open = m._table->rowCount();
        EXPECT_EQ(e->windowTitle(), "Data Type \u2014 Type2");
        EXPECT_EQ(e->_editor->toPlainText(), "TYPE Type2 : STRUCT\n  Member1 : BOOL;\nEND_STRUCT END_TYPE");
        EXPECT_EQ(e->_lbl_status->text(), "");  // parsed silently on opening
        return 0;
    });
    m._add();
    EXPECT_EQ(rows_while_open, 4);
    EXPECT_EQ(defs, before);

    drive(script, [](LogicSourceEditorDialog* e) {
        e->_save_and_close();
        return e->result();
    });
    m._add();
    ASSERT_EQ(defs.size(), 4u);
    EXPECT_EQ(defs[3], Json::parse(R"({"udt_id":2,"name":"Type2","source":"TYPE Type2 : STRUCT\n  Member1 : BOOL;\nEND_STRUCT END_TYPE"})"));
    EXPECT_FALSE(m.renamed_any);
}

TEST(UdtManager, ValidateThenCancelRestoresTheName) {
    Json defs = Json::array({udt(1, "Motor")});
    test::ScriptedPrompts script;
    LogicUdtManagerDialog m(defs);
    m.prompts = script.prompts();
    drive(script, [](LogicSourceEditorDialog* e) {
        e->_editor->setPlainText("TYPE Pump : STRUCT\n  A : INT;\nEND_STRUCT END_TYPE");
        EXPECT_TRUE(e->_validate());
        EXPECT_EQ(e->_lbl_status->text(), "OK \u2014 no syntax errors.");
        EXPECT_EQ(e->_def["name"], "Pump");
        return 0;
    });
    select_cells(m._table, {{0, 1}});
    const Json before = defs;
    m._edit();
    EXPECT_EQ(defs, before);
}

TEST(UdtManager, RenamedTypeGoesToTheHookAndIsReported) {
    Json defs = Json::array({udt(1, "Motor"), udt(2, "Other")});
    test::ScriptedPrompts script;
    Json got_types, got_members;
    std::vector<std::pair<std::string, std::string>> rewrites;
    UdtRenameTools tools;
    tools.detect_member_renames = [](const std::string&, const std::string&) { return Json{{"A", "B"}}; };
    tools.rename_type_in_udts = [&](Json&, const std::string& o, const std::string& n) {
        rewrites.emplace_back(o, n);
        return std::vector<std::string>{};
    };
    LogicUdtManagerDialog m(defs, nullptr,
                            [&](const Json& t, const Json& mm) {
                                got_types = t;
                                got_members = mm;
                                return std::vector<std::string>{"line 1", "line 2"};
                            },
                            tools);
    m.prompts = script.prompts();
    drive(script, [](LogicSourceEditorDialog* e) {
        e->_editor->setPlainText("TYPE Drive : STRUCT\n  B : INT;\nEND_STRUCT END_TYPE");
        e->_save_and_close();
        return e->result();
    });
    select_cells(m._table, {{0, 0}});
    script.yes_no = {false};  // the member renames are new members
    m._edit();
    EXPECT_TRUE(m.renamed_any);
    EXPECT_EQ(defs[0]["name"], "Drive");
    EXPECT_EQ(got_types, (Json{{"Motor", "Drive"}}));
    EXPECT_EQ(got_members, Json::object());
    EXPECT_EQ(rewrites, (std::vector<std::pair<std::string, std::string>>{{"Motor", "Drive"}}));
    ASSERT_EQ(script.seen.size(), 2u);
    EXPECT_EQ(script.seen[0].title, "Rename Elements");
    EXPECT_EQ(script.seen[0].text, "These elements look renamed:\n\n    A \u2192 B\n\nRename them everywhere they are "
                                   "used (tags, screens, routines)?\nChoose No if they are really new elements.");
    EXPECT_EQ(script.seen[1].title, "Renamed");
    EXPECT_EQ(script.seen[1].text, "line 1\nline 2");
}

TEST(UdtManager, MemberOnlyChangeAnsweredNoDoesNothingFurther) {
    Json defs = Json::array({udt(1, "Motor")});
    test::ScriptedPrompts script;
    bool hook_called = false;
    UdtRenameTools tools;
    tools.detect_member_renames = [](const std::string&, const std::string&) { return Json{{"A", "B"}}; };
    LogicUdtManagerDialog m(defs, nullptr, [&](const Json&, const Json&) {
        hook_called = true;
        return std::vector<std::string>{};
    }, tools);
    m.prompts = script.prompts();
    drive(script, [](LogicSourceEditorDialog* e) {
        e->_editor->setPlainText("TYPE Motor : STRUCT\n  B : INT;\nEND_STRUCT END_TYPE");
        e->_save_and_close();
        return e->result();
    });
    select_cells(m._table, {{0, 0}});
    m._edit();
    EXPECT_FALSE(hook_called);
    EXPECT_FALSE(m.renamed_any);
}

TEST(UdtManager, SaveAnywayKeepsTheNameAndStoresTheBrokenText) {
    Json defs = Json::array({udt(1, "Motor")});
    test::ScriptedPrompts script;
    LogicUdtManagerDialog m(defs);
    m.prompts = script.prompts();
    drive(script, [&](LogicSourceEditorDialog* e) {
        e->_editor->setPlainText("");
        EXPECT_FALSE(e->_validate());
        EXPECT_EQ(e->_lbl_status->text().left(21), "Syntax error at line ");
        EXPECT_EQ(e->_editor->extraSelections().size(), 1);
        script.yes_no = {false};
        e->_save_and_close();  // No: stays open
        EXPECT_EQ(e->result(), 0);
        EXPECT_FALSE(e->_def["source"].get<std::string>().empty());
        script.yes_no = {true};
        e->_save_and_close();
        return e->result();
    });
    select_cells(m._table, {{0, 0}});
    m._edit();
    EXPECT_EQ(defs[0]["name"], "Motor");
    EXPECT_EQ(defs[0]["source"], "");
    EXPECT_EQ(script.seen[0].title, "Syntax Error");
    EXPECT_EQ(script.seen[0].text.substr(script.seen[0].text.size() - 14), "\n\nSave anyway?");
}

TEST(UdtManager, EditNeedsOneRowDeleteAsks) {
    Json defs = Json::array({udt(1, "A"), udt(2, "B")});
    test::ScriptedPrompts script;
    LogicUdtManagerDialog m(defs);
    m.prompts = script.prompts();
    select_cells(m._table, {{0, 0}, {1, 0}});
    m._edit();
    m._delete();
    ASSERT_EQ(script.seen.size(), 1u);
    EXPECT_EQ(script.seen[0].text, "Select exactly one data type to edit.");
    select_cells(m._table, {{1, 1}});
    script.yes_no = {true};
    m._delete();
    EXPECT_EQ(script.seen.back().text, "Delete the selected data type?");
    EXPECT_EQ(column(m._table, 1), (std::vector<std::string>{"A"}));
}

// The list the editor's record belongs to grows while the editor is open (an AI reply in a ladder
// designer adds AXIS_REF to the data types): the save lands in the record that was opened, a
// cancel takes out only the added record, and nothing the list gained meanwhile is touched.
TEST(UdtManager, ListThatGrowsWhileTheEditorRunsKeepsEachEditInItsRecord) {
    const std::string pump = "TYPE Pump : STRUCT\n  A : INT;\nEND_STRUCT END_TYPE";
    struct Row {
        const char* what;
        bool add;        // "+ Add Type", else Edit of row 1
        bool keep_id;    // the edited record has its udt_id
        bool save;
    };
    const Row rows[] = {
        {"edit, saved", false, true, true},
        {"edit without an id, saved", false, false, true},
        {"add, saved", true, true, true},
        {"add, cancelled", true, true, false},
    };
    for (const Row& row : rows) {
        Json defs = Json::array({udt(1, "Motor"), udt(3, "Valve")});
        if (!row.keep_id) defs[1].erase("udt_id");
        test::ScriptedPrompts script;
        LogicUdtManagerDialog m(defs);
        m.prompts = script.prompts();
        Json grown;
        drive(script, [&](LogicSourceEditorDialog* e) {
            // Far past the list's capacity, and one in front, so every record moves.
            for (long long id = 10; id < 74; ++id) defs.push_back(udt(id, "Extra" + std::to_string(id)));
            defs.insert(defs.begin(), udt(9, "Front"));
            grown = defs;
            e->_editor->setPlainText(QString::fromStdString(pump));
            if (!row.save) return 0;
            e->_save_and_close();
            return e->result();
        });
        if (row.add) {
            m._add();
        } else {
            select_cells(m._table, {{1, 1}});
            m._edit();
        }
        // The opened record has moved one place down, behind "Front", and the extras follow it.
        Json expected = grown;
        const std::size_t at = row.add ? 3 : 2;
        ASSERT_EQ(expected[at]["name"], row.add ? "Type2" : "Valve") << row.what;
        if (row.add && !row.save) {
            expected.erase(at);
        } else {
            expected[at]["name"] = "Pump";
            expected[at]["source"] = pump;
        }
        EXPECT_EQ(defs, expected) << row.what;
        EXPECT_EQ(m._table->rowCount(), static_cast<int>(defs.size())) << row.what;
    }
}

TEST(FunctionBlockManager, AddReusesFreedIdsAndTheEditorFollowsTheDeclaredName) {
    Json fbs = Json::array({{{"fb_id", 2}, {"name", "X"}, {"source", "bad"}}});
    test::ScriptedPrompts script;
    LogicFunctionBlockManagerDialog m(fbs);
    m.prompts = script.prompts();
    drive(script, [](LogicSourceEditorDialog* e) {
        EXPECT_EQ(e->windowTitle(), "Function Block \u2014 FB1");
        e->_editor->setPlainText(e->_editor->toPlainText().replace("FB1", "Debounce"));
        e->_save_and_close();
        return e->result();
    });
    m._add();
    ASSERT_EQ(fbs.size(), 2u);
    EXPECT_EQ(fbs[1]["fb_id"], 1);
    EXPECT_EQ(fbs[1]["name"], "Debounce");
    EXPECT_EQ(fbs[1]["source"], "FUNCTION_BLOCK Debounce\nVAR_INPUT\n\nEND_VAR\nVAR_OUTPUT\n\nEND_VAR\nVAR\n\nEND_VAR\n\nEND_FUNCTION_BLOCK");

    // A stored source that does not parse shows its error at once.
    drive(script, [](LogicSourceEditorDialog* e) {
        EXPECT_EQ(e->_lbl_status->text().left(21), "Syntax error at line ");
        return 0;
    });
    select_cells(m._table, {{0, 0}});
    m._edit();
    EXPECT_EQ(fbs[0]["name"], "X");

    drive(script, [](LogicSourceEditorDialog* e) {
        e->_editor->setPlainText("FUNCTION_BLOCK F\nVAR_IN_OUT\n  a : INT;\nEND_VAR\nEND_FUNCTION_BLOCK");
        EXPECT_FALSE(e->_validate());
        EXPECT_NE(e->_lbl_status->text().indexOf("VAR_IN_OUT is not supported in FUNCTION_BLOCK declarations"), -1);
        return 0;
    });
    m._edit();
    select_cells(m._table, {{0, 0}, {1, 1}});
    m._edit();
    EXPECT_EQ(script.seen.back().text, "Select exactly one Function Block to edit.");
}

}  // namespace
}  // namespace velquor
