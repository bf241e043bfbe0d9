// Master templates: the manager's list commands, assigning a master to the current screen, the
// transitions of master edit, and a deleted master's layer never reaching a master that reuses
// its id.
#include <QPushButton>
#include <QStatusBar>
#include <QTableWidget>

#include "hmi/canvas/master_manager_dialog.h"
#include "hmi/logic_ui/logic_editor_test_support.h"
#include "main_window_test_support.h"

using namespace velquor;
using namespace velquor::test;

namespace {

Json probe_record(int x) { return Json{{"type", "ProbeWidget"}, {"x", x}, {"y", 40}, {"w", 50}, {"h", 20}}; }

// A null id leaves the "master_id" key out altogether instead of storing null, so a test can build
// a record that has no id at all.
Json master(const Json& id, const std::string& name, int widgets = 0) {
    Json list = Json::array();
    // Records start at x = 40 and step by 60, so three of them stand at 40, 100 and 160; with a
    // width of 50 they leave 10 free between neighbours and never overlap.
    for (int i = 0; i < widgets; ++i) list.push_back(probe_record(40 + 60 * i));
    Json m{{"name", name}, {"canvas", Json{{"widgets", list}}}};
    if (!id.is_null()) m["master_id"] = id;
    return m;
}

// Without the last argument the screen holds "master_id": null, meaning no master. The key is
// still present, unlike in a master record built with a null id.
Json master_screen(int id, const std::string& name, Json master_id = Json()) {
    return Json{{"screen_id", id}, {"name", name}, {"canvas", Json::object()}, {"master_id", std::move(master_id)}};
}

std::size_t widgets_of(const Json& m) { return m["canvas"]["widgets"].size(); }

// Fixture with a real main window. use() swaps in the project lists a test needs, and
// with_manager() scripts the modal manager so that it returns without waiting for a user. The base
// SetUp runs before the window is built, so the window starts on what the base has prepared.
struct MasterTemplate : IsolatedSettings {
    std::unique_ptr<MainWindow> w;
    void SetUp() override {
        IsolatedSettings::SetUp();
        w = std::make_unique<MainWindow>();
    }
    // Puts lists straight into the project and shows the first screen. The screens list must not
    // be empty, because its first record is read. Both lists have to be in place before
    // _load_screen(), which also brings up the layer of the master that the screen names.
    void use(Json screens, Json masters) {
        w->_project.masters = std::move(masters);
        w->_project.screens = std::move(screens);
        // The index and the canvas's screen id are set together so that both mean the same record
        // before anything is loaded or stored through them.
        w->_current_screen = 0;
        w->_canvas_screen_id = w->_project.screens[0]["screen_id"];
        w->_load_screen();
        w->_refresh_shell_panels();
    }
    // Runs the manager through `act` in place of the user.
    void with_manager(std::function<void(MasterManagerDialog&, ScriptedPrompts&)> act) {
        // The lambda holds its own copy of act, because with_manager() returns long before the
        // window runs the manager. It stays installed for later openings until another call
        // replaces it.
        w->_master_manager_runner = [act](MasterManagerDialog& dlg) {
            ScriptedPrompts answers;
            // The prompts are handed over before act fills in the answers, so they look the
            // answers up when a question is asked, not when they are created.
            dlg.prompts = answers.prompts();
            act(dlg, answers);
            // The result is Accepted even when act chose nothing. The window therefore has to see
            // from the dialog itself whether a master was picked for editing.
            return static_cast<int>(QDialog::Accepted);
        };
    }
};

}  // namespace

// The id is the lowest positive number not in use, not the highest plus one: ids 1 and 3 give 2,
// and a list holding just 2 gives 1. An id can thus come back after its master is deleted, which
// is the situation the stale layer test further down relies on.
TEST(MasterTemplateIds, NewIdIsTheSmallestUnused) {
    struct Case {
        const char* name;
        Json masters;
        long long expected;
    };
    const Case cases[] = {
        {"empty", Json::array(), 1},
        {"gap", Json::array({master(1, "A"), master(3, "C")}), 2},
        {"no id counts as 0", Json::array({master(nullptr, "X"), master(1, "A")}), 2},
        {"after deleting 1", Json::array({master(2, "B")}), 1},
    };
    for (const Case& c : cases) EXPECT_EQ(next_master_id(c.masters), c.expected) << c.name;
}

// Runs Add three times with a blank name, a padded name and a cancel, and checks both the records
// and the exact sequence of prompts.
TEST_F(MasterTemplate, ManagerAddsNamesAndOffersTheAssignmentOnce) {
    // The dialog works on this very list, as the size checks below show, so it is declared first
    // and outlives the dialog.
    Json masters = Json::array({master(1, "Frame")});
    std::vector<Json> assigned;
    MasterManagerDialog dlg(masters, {}, {}, "Boiler", false, [&](const Json& id) { assigned.push_back(id); });
    ScriptedPrompts answers;
    dlg.prompts = answers.prompts();
    // The blank text falls back to the suggested "Master 2", the padded one is trimmed to
    // "Header", and the empty optional stands for a cancelled prompt.
    answers.texts = {QStringLiteral("   "), QStringLiteral("  Header  "), std::nullopt};
    // One answer is enough: the assignment question comes after the first Add, and a Yes there
    // stops it from being asked again.
    answers.yes_no = {true};
    dlg._add();
    dlg._add();
    dlg._add();  // cancelled
    // One master to begin with and two completed adds make three; the cancelled one leaves no
    // record behind.
    ASSERT_EQ(masters.size(), 3u);
    // The whole record is compared, so a new master must have a numeric id and an empty widgets
    // array from the start, with no further keys.
    EXPECT_EQ(masters[1], (Json{{"master_id", 2}, {"name", "Master 2"}, {"canvas", Json{{"widgets", Json::array()}}}}));
    EXPECT_EQ(masters[2]["name"], "Header");
    EXPECT_EQ(masters[2]["master_id"], 3);
    EXPECT_EQ(answers.seen[0].title, "New Master Template");
    EXPECT_EQ(answers.seen[0].informative, "Master 2");
    EXPECT_EQ(answers.seen[1].text,
              "Assign \"Master 2\" to \"Boiler\" now, so it is actually visible somewhere? (Change this anytime in "
              "Screen Settings' \"Master\" column.)");
    // After a Yes the next Add asks nothing more.
    EXPECT_EQ(assigned, std::vector<Json>{Json(2)});
    EXPECT_EQ(answers.seen.size(), 4u);  // three names and one question
    EXPECT_TRUE(dlg.changed);
    EXPECT_EQ(column(dlg._table, 0), (std::vector<std::string>{"1", "2", "3"}));
}

// Walks one dialog through its commands, with each part building on the list and selection left by
// the one before.
TEST_F(MasterTemplate, ManagerSelectionCommands) {
    // The first record has no id on purpose: it tests the number shown in the table and, at the
    // end, what Edit returns for it.
    Json masters = Json::array({master(nullptr, "No id"), master(4, "Four")});
    std::vector<Json> exported;
    MasterManagerDialog dlg(masters, [&](const Json& id) { exported.push_back(id); });
    ScriptedPrompts answers;
    dlg.prompts = answers.prompts();
    EXPECT_EQ(column(dlg._table, 0), (std::vector<std::string>{"1", "4"})) << "a row without id shows its number";

    // Nothing or two rows selected: the information boxes, and Delete does nothing.
    select_cells(dlg._table, {{0, 0}, {1, 1}});
    dlg._edit();
    dlg._export();
    dlg._delete();
    // Three commands but two boxes: Edit and Export explain themselves, while Delete with two rows
    // selected returns without asking anything.
    ASSERT_EQ(answers.seen.size(), 2u);
    EXPECT_EQ(answers.seen[0].title, "Edit Master");
    EXPECT_EQ(answers.seen[0].text, "Select exactly one master to edit.");
    EXPECT_EQ(answers.seen[1].text, "Select exactly one master to export.");
    EXPECT_EQ(masters.size(), 2u);

    select_cells(dlg._table, {{1, 0}});
    dlg._export();
    EXPECT_EQ(exported, std::vector<Json>{Json(4)});
    // Exporting reads the list and must not count as a change.
    EXPECT_FALSE(dlg.changed);
    // The first Delete is answered No and the second Yes, so the same selected row is first kept
    // and then removed.
    answers.yes_no = {false, true};
    dlg._delete();
    EXPECT_EQ(masters.size(), 2u);
    dlg._delete();
    EXPECT_EQ(answers.seen.back().text, "Delete master \"Four\"? Any screen currently assigned to it will show no master.");
    ASSERT_EQ(masters.size(), 1u);
    EXPECT_TRUE(dlg.changed);

    // Edit on the record without an id closes with no master to edit.
    select_cells(dlg._table, {{0, 0}});
    dlg._edit();
    // A null result is how the caller sees that there is nothing to edit, although the dialog was
    // accepted.
    EXPECT_TRUE(dlg.result.is_null());
    // The qualified call is needed because the dialog's own member named result hides
    // QDialog::result().
    EXPECT_EQ(dlg.QDialog::result(), QDialog::Accepted);
}

// Drives a single window through a chain of transitions. The steps depend on their order: each
// starts from the state the previous one left, and the expected layer sizes include the widgets
// placed earlier.
TEST_F(MasterTemplate, EditTransitionsStoreTheRightLayer) {
    use(Json::array({master_screen(1, "A", 1), master_screen(2, "B")}), Json::array({master(1, "Alpha", 1), master(2, "Beta", 2)}));
    ASSERT_EQ(w->_canvas->_master_widgets.size(), 1u);
    struct Step {
        const char* name;
        std::function<void()> act;
        // editing is the id of the master being edited, and live the id of the master whose layer
        // is on the canvas; null means none. They differ after leaving master edit, when a
        // screen's own master is still displayed.
        Json editing, live;
        // Number of widgets in the canvas's master layer. Alpha starts with 1 and reaches 2 and
        // then 3 through the two placements; Beta stays at 2.
        std::size_t layer;
    };
    const Step steps[] = {
        {"enter A", [&] { w->_enter_master_edit(1); }, 1, 1, 1},
        {"add to A", [&] { place(*w, 200, 100); }, 1, 1, 2},
        {"A -> B stores A", [&] { w->_enter_master_edit(2); }, 2, 2, 2},
        {"A re-entered keeps edits", [&] {
             // The second call names the master already being edited. Reloading its record at that
             // point would lose the widget just placed, so the layer must still count 3.
             w->_enter_master_edit(1);
             place(*w, 300, 100);
             w->_enter_master_edit(1);
         }, 1, 1, 3},
        {"missing id changes nothing", [&] { w->_enter_master_edit(9); }, 1, 1, 3},
        {"exit back to the screen's master", [&] { w->_exit_master_edit(); }, nullptr, 1, 3},
        {"switch to a screen without master", [&] { w->_switch_screen(1); }, nullptr, nullptr, 0},
        {"master edit on B, then a switch ends it", [&] {
             // No explicit exit comes between the two calls: the switch itself has to end master
             // edit and then show Alpha, the master of the first screen.
             w->_enter_master_edit(2);
             w->_switch_screen(0);
         }, nullptr, 1, 3},
    };
    // The checks are EXPECTs, so a failing step does not stop the chain; the step's name tells
    // which transition went wrong first.
    for (const Step& s : steps) {
        s.act();
        EXPECT_EQ(w->_editing_master_id, s.editing) << s.name;
        EXPECT_EQ(w->_live_master_id, s.live) << s.name;
        EXPECT_EQ(w->_canvas->_master_widgets.size(), s.layer) << s.name;
        // The canvas mode and the button state must both follow the editing id, otherwise the
        // window would show one mode and act in another.
        EXPECT_EQ(w->_canvas->master_edit_mode(), !s.editing.is_null()) << s.name;
        EXPECT_EQ(w->_screen_bar->_master_btn->isChecked(), !s.editing.is_null()) << s.name;
    }
    EXPECT_EQ(widgets_of(w->_project.masters[0]), 3u) << "A kept both additions";
    // Beta was entered twice without a change, so the stores on leaving it must put back the same
    // two widgets.
    EXPECT_EQ(widgets_of(w->_project.masters[1]), 2u);
    EXPECT_TRUE(w->_project.screens[0]["canvas"]["widgets"].empty()) << "master widgets never go into the screen";
}

TEST_F(MasterTemplate, EnterStatusNamesTheMasterAndWhetherAnyScreenUsesIt) {
    // Alpha is used by no screen and Beta by screen 2, which is not the one shown. The hint must
    // therefore come from looking through all the screens, not just the current one.
    use(Json::array({master_screen(1, "A"), master_screen(2, "B", 2)}), Json::array({master(1, "Alpha"), master(2, "Beta")}));
    w->_enter_master_edit(1);
    EXPECT_EQ(to_std(w->statusBar()->currentMessage()),
              "Editing Master Template \"Alpha\" \u2014 changes appear on every screen assigned to it \u2014 not yet "
              "assigned to any screen (see Screen Settings' \"Master\" column)");
    w->_enter_master_edit(2);
    EXPECT_EQ(to_std(w->statusBar()->currentMessage()),
              "Editing Master Template \"Beta\" \u2014 changes appear on every screen assigned to it");
    // Toggling while a master is being edited ends the edit.
    w->_toggle_master_edit();
    EXPECT_TRUE(w->_editing_master_id.is_null());
    EXPECT_EQ(w->statusBar()->currentMessage(), "Returned to screen editing");
}

// Covers the two other ways into master edit, the explorer's signal and the manager's Edit, and
// checks that neither marks the project as changed.
TEST_F(MasterTemplate, ExplorerAndManagerEnterMasterEdit) {
    use(Json::array({master_screen(1, "A")}), Json::array({master(1, "Alpha", 1), master(5, "Five")}));
    w->_refresh_project_explorer();
    emit w->_project_explorer->master_activated(5);
    // Master 5 is assigned to no screen, so editing does not depend on the current screen's
    // assignment.
    EXPECT_EQ(w->_editing_master_id, 5);
    w->_exit_master_edit();

    // The Master button opens the manager; Edit… there enters master edit and the button stays on.
    with_manager([](MasterManagerDialog& dlg, ScriptedPrompts&) {
        // The cell is in the name column; selecting any cell is enough for Edit to find the row.
        select_cells(dlg._table, {{0, 1}});
        dlg._edit();
    });
    w->_screen_bar->_master_btn->click();
    EXPECT_EQ(w->_editing_master_id, 1);
    EXPECT_TRUE(w->_screen_bar->_master_btn->isChecked());
    // Closing without Edit… leaves the button unchecked.
    w->_screen_bar->_master_btn->click();
    // The click just before ended the edit started above. The runner has to be replaced before the
    // next click, since the earlier one would choose Edit again.
    with_manager([](MasterManagerDialog&, ScriptedPrompts&) {});
    w->_screen_bar->_master_btn->click();
    EXPECT_TRUE(w->_editing_master_id.is_null());
    EXPECT_FALSE(w->_screen_bar->_master_btn->isChecked());
    EXPECT_FALSE(w->_unsaved);
}

TEST_F(MasterTemplate, AssignFromTheManagerShowsTheNewMasterOnTheScreen) {
    // With no masters in the project the added one gets id 1, the value expected in the screen
    // record below.
    use(Json::array({master_screen(1, "A")}), Json::array());
    with_manager([](MasterManagerDialog& dlg, ScriptedPrompts& answers) {
        answers.texts = {QStringLiteral("Header")};
        answers.yes_no = {true};
        dlg._add();
    });
    w->_on_open_master_manager();
    EXPECT_EQ(w->_project.screens[0]["master_id"], 1);
    // The assignment has to reach the canvas at once, not just the screen record; the live id
    // shows that the new layer was loaded.
    EXPECT_EQ(w->_live_master_id, 1);
    EXPECT_TRUE(w->_unsaved);
}

// Guards against storing by id alone: a layer still on the canvas after its master was deleted
// must not be written into the new master that took over the id.
TEST_F(MasterTemplate, ADeletedMastersReusedIdReceivesNoStaleLayer) {
    // The shown screen's master deleted and a new master taking its id while the manager is open.
    use(Json::array({master_screen(1, "A", 1), master_screen(2, "B")}), Json::array({master(1, "Old", 2)}));
    // Deleting the sole master frees id 1, and the Add right after it takes id 1 again, all before
    // the window regains control.
    with_manager([](MasterManagerDialog& dlg, ScriptedPrompts& answers) {
        select_cells(dlg._table, {{0, 0}});
        answers.yes_no = {true};
        dlg._delete();
        answers.texts = {QStringLiteral("New")};
        dlg._add();
    });
    w->_on_open_master_manager();
    ASSERT_EQ(w->_project.masters.size(), 1u);
    EXPECT_EQ(w->_project.masters[0]["name"], "New");
    // Leaving a screen is a moment when the layer on the canvas can be stored. If the live id were
    // still 1, Old's two widgets would end up in New here.
    w->_switch_screen(1);
    EXPECT_EQ(widgets_of(w->_project.masters[0]), 0u) << "the old layer went into the new master";

    // The same while the deleted master is being edited: master edit ends without a store.
    use(Json::array({master_screen(1, "A"), master_screen(2, "B")}), Json::array({master(1, "Old", 2)}));
    w->_enter_master_edit(1);
    // Adds an unstored edit to the layer, so there is something pending that a store on leaving
    // master edit would write.
    place(*w, 300, 100);
    with_manager([](MasterManagerDialog& dlg, ScriptedPrompts& answers) {
        select_cells(dlg._table, {{0, 0}});
        answers.yes_no = {true};
        dlg._delete();
        answers.texts = {QStringLiteral("New")};
        dlg._add();
    });
    w->_on_open_master_manager();
    EXPECT_TRUE(w->_editing_master_id.is_null());
    EXPECT_TRUE(w->_canvas->_master_widgets.empty());
    // Saving is another moment at which the canvas contents go into the records, so it too must
    // find no layer to store.
    w->_files.save_project((dir.path() / "p.hmi").string());
    EXPECT_EQ(widgets_of(w->_project.masters[0]), 0u);
}

// The placed widget exists just on the canvas until the save, which has to move it into the
// master's record without leaving master edit first.
TEST_F(MasterTemplate, SaveDuringMasterEditStoresTheMasterNotTheScreen) {
    use(Json::array({master_screen(1, "A")}), Json::array({master(1, "Alpha")}));
    w->_enter_master_edit(1);
    place(*w, 200, 100);
    w->_files.save_project((dir.path() / "p.hmi").string());
    EXPECT_EQ(widgets_of(w->_project.masters[0]), 1u);
    EXPECT_TRUE(w->_project.screens[0]["canvas"]["widgets"].empty());
}
