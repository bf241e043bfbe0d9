#include <gtest/gtest.h>

#include <algorithm>

#include <QCheckBox>
#include <QPushButton>
#include <QSpinBox>

#include "logic/st/system_routines.h"
#include "logic_editor_test_support.h"

namespace velquor {
namespace {

using test::column;
using test::routine_rec;
using test::select_cells;

struct LogicEditorFixture : ::testing::Test {
    Json routines = test::new_project_routines("x := 1;\n");
    Json udts = Json::array();
    Json fbs = Json::array();
    test::ScriptedPrompts script;

    std::unique_ptr<LogicEditorDialog> make(int scan = 50, bool engine = true) {
        auto d = std::make_unique<LogicEditorDialog>(routines, udts, fbs, scan, nullptr, engine);
        d->prompts = script.prompts();
        return d;
    }
};

TEST_F(LogicEditorFixture, TableShowsTheListAsItStands) {
    routines.push_back({{"name", "NoId"}, {"enabled", false}});
    auto d = make();
    EXPECT_EQ(column(d->_table, 0), (std::vector<std::string>{"2", "3", "1", "4"}));
    EXPECT_EQ(column(d->_table, 1), (std::vector<std::string>{"STARTUP", "SHUTDOWN", "Main", "NoId"}));
    EXPECT_EQ(column(d->_table, 2),
              (std::vector<std::string>{"Once at Runtime launch", "Once at Runtime exit", "Every scan (Main)", ""}));
    EXPECT_EQ(column(d->_table, 3), (std::vector<std::string>{"Yes", "Yes", "Yes", "No"}));
    EXPECT_EQ(d->windowTitle(), "Logic Editor");
    EXPECT_TRUE(d->_btn_sequences->isEnabled());
}

TEST_F(LogicEditorFixture, WithoutARoutineEditorAddAndEditSaySo) {
    // A main window made earlier in this process installs the ST editor; this case has none.
    const RoutineEditorFactory installed = routine_editor_factory();
    set_routine_editor_factory(nullptr);
    auto d = make();
    EXPECT_FALSE(d->_btn_add->isEnabled());
    EXPECT_FALSE(d->_btn_edit->isEnabled());
    d->_add();
    EXPECT_EQ(routines.size(), 3u);
    select_cells(d->_table, {{2, 1}});
    d->_edit();
    ASSERT_EQ(script.seen.size(), 1u);
    EXPECT_EQ(script.seen[0].text, "The routine editor is not available in this build.");
    set_routine_editor_factory(installed);
}

TEST_F(LogicEditorFixture, AddThenSaveUnderANewNameWiresMainWithThatName) {
    test::ScopedFakeEditor editors;
    routines.push_back(routine_rec(4, "Routine3"));
    auto d = make();
    d->_add();
    ASSERT_EQ(editors.opened.size(), 1u);
    EXPECT_EQ(routines.size(), 5u);
    const Json& added = routines[4];
    EXPECT_EQ(added["routine_id"], 5);
    EXPECT_EQ(added["name"], "Routine5");
    EXPECT_EQ(added["is_main"], false);
    EXPECT_EQ(added["source"], _DEFAULT_ROUTINE_SOURCE);
    EXPECT_EQ(d->_table->rowCount(), 5);
    EXPECT_FALSE(d->changed);

    editors.opened[0]->record()["name"] = "Pump";  // the editor renames it and saves
    editors.opened[0]->accept();
    EXPECT_TRUE(d->changed);
    EXPECT_EQ(routines[2]["source"], "x := 1;\nCALL Pump;\n");
    EXPECT_EQ(column(d->_table, 1).back(), "Pump");
    EXPECT_TRUE(d->_open_routine_editors.empty());
}

TEST_F(LogicEditorFixture, CancelledNewRoutineLeavesNoTrace) {
    test::ScopedFakeEditor editors;
    const Json before = routines;
    auto d = make();
    d->_add();
    editors.opened.at(0)->reject();
    EXPECT_EQ(routines, before);
    EXPECT_FALSE(d->changed);
    EXPECT_EQ(d->_table->rowCount(), 3);
}

TEST_F(LogicEditorFixture, FirstRoutineOfAnEmptyListIsMainAndGetsNoCall) {
    test::ScopedFakeEditor editors;
    routines = Json::array();
    auto d = make();
    d->_add();
    EXPECT_EQ(routines[0]["routine_id"], 1);
    EXPECT_EQ(routines[0]["name"], "Routine1");
    EXPECT_EQ(routines[0]["is_main"], true);
    editors.opened.at(0)->accept();
    EXPECT_EQ(routines[0]["source"], _DEFAULT_ROUTINE_SOURCE);
}

TEST_F(LogicEditorFixture, EditNeedsOneRowAndRaisesAnOpenEditor) {
    test::ScopedFakeEditor editors;
    auto d = make();
    select_cells(d->_table, {{0, 0}, {1, 1}});
    d->_edit();
    ASSERT_EQ(script.seen.size(), 1u);
    EXPECT_EQ(script.seen[0].title, "Edit Routine");
    EXPECT_EQ(script.seen[0].text, "Select exactly one routine to edit.");
    EXPECT_TRUE(editors.opened.empty());

    select_cells(d->_table, {{2, 0}, {2, 3}});  // two cells of one row
    d->_edit();
    d->_edit();
    ASSERT_EQ(editors.opened.size(), 1u);
    EXPECT_EQ(editors.opened[0]->request.routine_id, 1);
    editors.opened[0]->reject();  // an existing routine stays
    EXPECT_EQ(routines.size(), 3u);
    EXPECT_FALSE(d->changed);
}

TEST_F(LogicEditorFixture, DeleteRefusesSystemRoutinesAndAsks) {
    auto d = make();
    select_cells(d->_table, {{0, 1}});
    d->_delete();
    ASSERT_EQ(script.seen.size(), 1u);
    EXPECT_EQ(script.seen[0].text, "STARTUP is a default routine and can't be deleted. Leave it empty or untick "
                                   "Enabled if you don't need it.");
    select_cells(d->_table, {{0, 1}, {1, 1}});
    d->_delete();  // two rows: silently nothing
    select_cells(d->_table, {{2, 1}});
    script.yes_no = {false};
    d->_delete();
    EXPECT_EQ(routines.size(), 3u);
    EXPECT_EQ(script.seen.back().text, "Delete the selected routine?");
    EXPECT_FALSE(d->changed);
}

TEST_F(LogicEditorFixture, DeleteOffersToRemoveMainsCallLines) {
    routines[2]["source"] = "x := 1;\nCALL Pump;\n// CALL Pump;\n";
    routines.push_back(routine_rec(4, "Pump"));
    routines.push_back(routine_rec(5, "Valve"));
    routines[2]["source"] = routines[2]["source"].get<std::string>() + "CALL Valve;\n";
    auto d = make();

    select_cells(d->_table, {{3, 1}});
    script.yes_no = {true, true};
    d->_delete();
    EXPECT_TRUE(d->changed);
    EXPECT_EQ(column(d->_table, 1), (std::vector<std::string>{"STARTUP", "SHUTDOWN", "Main", "Valve"}));
    EXPECT_NE(script.seen.back().text.find("Main still CALLs \"Pump\" (1 CALL line(s))"), std::string::npos);
    EXPECT_EQ(routines[2]["source"], "x := 1;\n// CALL Pump;\nCALL Valve;\n");

    select_cells(d->_table, {{3, 1}});
    script.yes_no = {true, false};  // delete, but keep the CALL line
    d->_delete();
    EXPECT_EQ(routines.size(), 3u);
    EXPECT_EQ(routines[2]["source"], "x := 1;\n// CALL Pump;\nCALL Valve;\n");
}

TEST_F(LogicEditorFixture, DeletingARoutineClosesItsEditorFirst) {
    test::ScopedFakeEditor editors;
    routines.push_back(routine_rec(4, "Pump"));
    auto d = make();
    select_cells(d->_table, {{3, 0}});
    d->_edit();
    ASSERT_EQ(editors.opened.size(), 1u);
    QPointer<test::FakeRoutineEditor> open = editors.opened[0];
    script.yes_no = {true};
    d->_delete();
    EXPECT_TRUE(d->_open_routine_editors.empty());
    EXPECT_FALSE(open->isVisible());
    EXPECT_EQ(open->result(), QDialog::Rejected);
    EXPECT_EQ(routines.size(), 3u);

    // A new routine deleted while its editor is open goes once, not twice.
    d->_add();
    select_cells(d->_table, {{3, 0}});
    script.yes_no = {true};
    d->_delete();
    EXPECT_EQ(column(d->_table, 1), (std::vector<std::string>{"STARTUP", "SHUTDOWN", "Main"}));
}

// The list grows while "Delete the selected routine?" is open (a ladder designer's first sync
// adds its routine), moving every record: the routine chosen is the one deleted, found by its id
// or, without one, by its content.
TEST_F(LogicEditorFixture, DeleteTakesOutTheChosenRoutineWhenTheListGrewDuringTheQuestion) {
    for (const bool with_id : {true, false}) {
        routines = test::new_project_routines();
        routines.push_back(routine_rec(4, "Pump"));
        routines.push_back(routine_rec(5, "Valve"));
        if (!with_id) routines[3].erase("routine_id");
        auto d = make();
        LogicPrompts prompts = script.prompts();
        prompts.ask_yes_no = [this](QWidget*, QMessageBox::Icon, const QString& title, const QString& text,
                                    const QString&, const QString&) {
            script.seen.push_back({QMessageBox::Question, to_std(title), to_std(text), "", ""});
            if (script.seen.size() > 1) return false;
            for (long long id = 10; id < 74; ++id) routines.push_back(routine_rec(id, "Extra" + std::to_string(id)));
            routines.insert(routines.begin(), routine_rec(9, "Front"));
            return true;
        };
        d->prompts = prompts;
        script.seen.clear();
        select_cells(d->_table, {{3, 1}});
        d->_delete();
        ASSERT_EQ(routines.size(), 69u) << with_id;
        std::vector<std::string> names;
        for (const Json& r : routines) names.push_back(json_text(r, "name"));
        EXPECT_EQ(std::count(names.begin(), names.end(), "Pump"), 0) << with_id;
        EXPECT_EQ(names[4], "Valve") << with_id;
        EXPECT_EQ(names.front(), "Front") << with_id;
        EXPECT_TRUE(d->changed);
    }
}

TEST_F(LogicEditorFixture, SaveAndCloseReportsOnlyRealChanges) {
    {
        auto d = make(50, true);
        d->_save_and_close();
        EXPECT_FALSE(d->changed);
        EXPECT_EQ(d->result(), QDialog::Accepted);
    }
    {
        auto d = make(50, true);
        d->_spin_scan->setValue(200);
        d->_cb_engine_enabled->setChecked(false);
        d->reject();
        EXPECT_EQ(d->scan_ms, 50);
        EXPECT_TRUE(d->logic_engine_enabled);
        d->_save_and_close();
        EXPECT_TRUE(d->changed);
        EXPECT_EQ(d->scan_ms, 200);
        EXPECT_FALSE(d->logic_engine_enabled);
    }
    {
        auto d = make(50, true);
        d->_spin_scan->setValue(5);  // below the range
        d->_save_and_close();
        EXPECT_EQ(d->scan_ms, 10);
    }
}

// A manager counts as a change when its list changed while it ran, however it closed; closed
// without an edit, it leaves the project saved.
TEST_F(LogicEditorFixture, ManagersCountAsAChangeWhenTheirListChangedHoweverTheyClose) {
    int runs = 0;
    bool edit = false;
    script.modal = [&](QDialog* dlg) {
        ++runs;
        EXPECT_TRUE(dlg->windowTitle() == "Logic Data Types" || dlg->windowTitle() == "Logic Function Blocks");
        Json& list = dlg->windowTitle() == "Logic Data Types" ? udts : fbs;
        if (edit) list.push_back(Json{{"name", "Added"}, {"source", ""}});
        return 0;
    };
    for (const bool edited : {false, true}) {
        SCOPED_TRACE(edited ? "an edit" : "no edit");
        edit = edited;
        auto d = make();
        d->_open_udt_manager();
        EXPECT_EQ(d->changed, edited);
        auto d2 = make();
        d2->_open_fb_manager();
        EXPECT_EQ(d2->changed, edited);
    }
    EXPECT_EQ(runs, 4);
}

TEST(BulkTableUpdate, SwitchesToInteractiveAndPutsEveryModeBack) {
    QTableWidget table(3, 3);
    auto* h = table.horizontalHeader();
    h->setSectionResizeMode(0, QHeaderView::Stretch);
    h->setSectionResizeMode(1, QHeaderView::Fixed);
    h->setSectionResizeMode(2, QHeaderView::ResizeToContents);
    table.setUpdatesEnabled(false);
    try {
        BulkTableUpdate guard(&table);
        for (int i = 0; i < 3; ++i) EXPECT_EQ(h->sectionResizeMode(i), QHeaderView::Interactive);
        EXPECT_FALSE(table.updatesEnabled());
        throw std::runtime_error("fill failed");
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "fill failed");
    }
    EXPECT_EQ(h->sectionResizeMode(0), QHeaderView::Stretch);
    EXPECT_EQ(h->sectionResizeMode(1), QHeaderView::Fixed);
    EXPECT_EQ(h->sectionResizeMode(2), QHeaderView::ResizeToContents);
    EXPECT_TRUE(table.updatesEnabled());

    QTableWidget empty(0, 0);
    { BulkTableUpdate guard(&empty); EXPECT_FALSE(empty.updatesEnabled()); }
    EXPECT_TRUE(empty.updatesEnabled());
}

}  // namespace
}  // namespace velquor

namespace velquor {
namespace {

TEST_F(LogicEditorFixture, ARenameWithEditorsOpenWarnsAboutTheirOldText) {
    test::ScopedFakeEditor editors;
    auto d = make();
    select_cells(d->_table, {{2, 0}});
    d->_edit();
    script.modal = [](QDialog* dlg) {
        static_cast<LogicUdtManagerDialog*>(dlg)->renamed_any = true;
        return 1;
    };
    d->_open_udt_manager();
    ASSERT_EQ(script.seen.size(), 1u);
    EXPECT_EQ(script.seen[0].title, "Routine Editors Open");
    EXPECT_EQ(script.seen[0].text, "These routine editors were open during the rename and still show the old names:\n\n"
                                   "    Main\n\nClose them with Cancel and reopen them -- Save && Close would put the "
                                   "old names back.");
}

}  // namespace
}  // namespace velquor
