// The designer window over a real main window: its modes, renaming, rungs handed over whole, the
// record found again when its list grows, and the project's unsaved mark.
#include <gtest/gtest.h>

#include <QLabel>
#include <QLineEdit>
#include <QPushButton>

#include "hmi/ladder/ladder_canvas_view.h"
#include "ladder_designer_test_support.h"

namespace {

using namespace velquor;
using velquor::test::LadderProject;
using LadderDesigner = LadderProject;

// Drives designer windows against the project held by a real main window, w, and checks the stored
// JSON as well as the widgets. A test opens a window, fetches it with editor(id) for editing or
// view(id) for the live monitor, changes something, usually calls settle(), then reads
// w->_project, _unsaved or the canvas. ladder_routines holds the edited records, logic_routines
// the ST routines made from them. The editor openers are hooks that outlast a test, so the tests
// that set one end by emptying it. The helper here matches a button's exact text and returns null
// for no match.
QPushButton* designer_button(QWidget* w, const QString& text) {
    for (QPushButton* b : w->findChildren<QPushButton*>())
        if (b->text() == text) return b;
    return nullptr;
}

// Follows one designer past the life of the manager that opened it. Qt deletes children together
// with their parent, so the window has to move from the manager to the main window before the
// manager is destroyed; the parent is checked on both sides of that step.
TEST_F(LadderDesigner, UnsavedAfterManager) {
    test::ScriptedPrompts script;
    script.texts.push_back(QStringLiteral("Mixer"));
    auto m = manager(script);
    m->_add();
    LadderDesignerDialog* d = editor(1);
    ASSERT_NE(d, nullptr);
    EXPECT_EQ(d->parent(), m.get());
    m.reset();  // the modal manager returns and is gone; its designer stays open
    ASSERT_EQ(editor(1), d);
    EXPECT_TRUE(d->isVisible());
    EXPECT_EQ(d->parent(), w.get());
    EXPECT_FALSE(w->_unsaved) << "no rungs: nothing was generated yet";

    d->_apply_ai_rungs(Json::array({test::start_motor_rung()}));
    settle();
    EXPECT_TRUE(w->_unsaved) << "the edit marks the project at once";
    // Cleared by hand so that the rename has to set the mark again by itself; otherwise the rung
    // edit above would make the next check pass.
    w->_unsaved = false;
    d->_name_edit->setText(QStringLiteral("Mixer 2"));
    d->_on_name_changed();
    EXPECT_TRUE(w->_unsaved);
    EXPECT_EQ(w->_project.ladder_routines[0]["name"], "Mixer 2");

    // Its close still reaches the shared registry.
    d->reject();
    settle();
    EXPECT_EQ(editor(1), nullptr);
}

// Edit… on a ladder routine of a project opened from its file only looks: the project stays
// saved until the rungs change. The first open of a routine never synced makes its ST routine,
// which is a change.
TEST_F(LadderDesigner, EditOnARoutineOfAProjectOpenedFromItsFileLeavesItSaved) {
    // The record has no linked_routine_id, so the first open has a routine to create and marks the
    // project. After the save and reopen below the link is already in the file, and the same
    // action should change nothing.
    w->_project.ladder_routines = Json::array({{{"ladder_id", 1}, {"name", "Pump"}, {"rungs", Json::array({test::start_motor_rung()})}}});
    test::ScriptedPrompts script;
    {
        auto m = manager(script);
        test::select_cells(m->_table, {{0, 0}});
        m->_edit();
        ASSERT_NE(editor(1), nullptr);
        EXPECT_TRUE(w->_unsaved) << "the routine's ST routine was made";
        editor(1)->accept();
        settle();
    }
    const test::TempDir dir;
    const std::string path = (dir / "pump.hmi").string();
    w->_files.save_project(path);
    w->_files.open_project_path(path);
    settle();
    ASSERT_FALSE(w->_unsaved);
    // A copy by value, taken before the designer opens, so the comparison further down catches a
    // routine that was added, removed or regenerated.
    const Json routines = w->_project.logic_routines;
    auto m = manager(script);
    test::select_cells(m->_table, {{0, 0}});
    m->_edit();
    LadderDesignerDialog* d = editor(1);
    ASSERT_NE(d, nullptr);
    // Work the open left for the event loop runs here, so a late mark on the project would show in
    // the next check.
    settle();
    EXPECT_FALSE(w->_unsaved) << "opened, nothing changed";
    EXPECT_FALSE(d->changed);
    EXPECT_EQ(w->_project.logic_routines, routines);

    d->_apply_ai_rungs(Json::array({test::start_motor_rung(), test::start_motor_rung()}));
    settle();
    EXPECT_TRUE(w->_unsaved) << "a real edit still marks it";
    d->accept();
    settle();
}

TEST_F(LadderDesigner, TitlesLayoutAndRename) {
    w->_project.logic_routines = test::routines_1_2_4();
    // The second record has no name at all. Its window titles then end right after the dash, and
    // opening it must not fail on the absent key.
    w->_project.ladder_routines = Json::array({{{"ladder_id", 1}, {"name", "Pump"}, {"rungs", Json::array({test::start_motor_rung()})}},
                                       {{"ladder_id", 2}, {"rungs", Json::array()}}});
    w->_items._jump_to_ladder(2);
    ASSERT_NE(editor(2), nullptr);
    EXPECT_EQ(editor(2)->windowTitle(), QStringLiteral("Ladder Designer \u2014 "));
    w->_items._open_ladder_view(w->_project.ladder_routines[1]);
    ASSERT_NE(view(2), nullptr);
    EXPECT_EQ(view(2)->windowTitle(), QStringLiteral("Ladder Designer (Live) \u2014 "));
    EXPECT_EQ(view(2)->_status_lbl, nullptr);
    EXPECT_TRUE(view(2)->_name_edit->isReadOnly());
    EXPECT_FALSE(view(2)->changed);

    w->_items._jump_to_ladder(1);
    LadderDesignerDialog* d = editor(1);
    ASSERT_NE(d, nullptr);
    EXPECT_EQ(d->_zoom_btn, nullptr) << "no zoom in edit mode";
    for (const char* text : {"View Generated ST\u2026", "Close"}) EXPECT_NE(designer_button(d, QString::fromUtf8(text)), nullptr) << text;

    struct Step {
        const char* typed;
        const char* stored;
        bool renames;
    };
    // The steps build on each other, each starting from the name the one before stored. Outer
    // spaces are trimmed, an empty field keeps the old name, the same name is no change, and a
    // change of case alone counts as a rename.
    for (const Step& s : {Step{"  Mixer  ", "Mixer", true}, Step{"", "Mixer", false}, Step{"Mixer", "Mixer", false},
                          Step{"mixer", "mixer", true}}) {
        SCOPED_TRACE(s.typed);
        // Reset on each pass, so that the flag tells of this step alone and not of an earlier
        // rename.
        d->changed = false;
        d->_name_edit->setText(QString::fromUtf8(s.typed));
        d->_on_name_changed();
        EXPECT_EQ(w->_project.ladder_routines[0]["name"], s.stored);
        EXPECT_EQ(d->changed, s.renames);
        EXPECT_EQ(d->windowTitle(), QStringLiteral("Ladder Designer \u2014 ") + QString::fromUtf8(s.stored));
        EXPECT_EQ(d->_name_edit->text(), QString::fromUtf8(s.typed)) << "the field is never rewritten";
        // Ladder 1 has no link at first and is the last one opened for editing, so the routine
        // made for it is the last entry.
        EXPECT_EQ(w->_project.logic_routines.back()["name"], s.stored) << "the linked routine follows";
    }
}

TEST_F(LadderDesigner, RungsReplacedInPlaceRebuildEveryCanvasOfTheRoutine) {
    w->_project.ladder_routines = Json::array({{{"ladder_id", 1}, {"name", "Mix"}, {"rungs", Json::array({test::start_motor_rung()})}}});
    w->_items._jump_to_ladder(1);
    w->_items._open_ladder_view(w->_project.ladder_routines[0]);
    LadderDesignerDialog* d = editor(1);
    LadderDesignerDialog* live = view(1);
    ASSERT_TRUE(d && live);
    // The address of the array inside the record. Assigning a fresh array to the key would change
    // it, so the comparison below shows that the contents were replaced in place. It is taken
    // after both windows are open, because adding the link on the first open can itself move the
    // list.
    const auto* list = w->_project.ladder_routines[0]["rungs"].get_ptr<const Json::array_t*>();

    Json rung = test::start_motor_rung();
    rung["comment"] = "second";
    d->_apply_ai_rungs(Json::array({test::start_motor_rung(), rung, rung}));
    EXPECT_EQ(live->_canvas->rung_widgets().size(), 3u) << "another view rebuilds at once";
    settle();
    EXPECT_EQ(d->_canvas->rung_widgets().size(), 3u);
    EXPECT_EQ(w->_project.ladder_routines[0]["rungs"].get_ptr<const Json::array_t*>(), list) << "the same list object";
    EXPECT_EQ(w->_project.ladder_routines[0]["rungs"][1]["comment"], "second");
    // The generated comment counts rungs from 1, so rungs[1] appears as Rung 2.
    EXPECT_NE(json_text(w->_project.logic_routines.back(), "source").find("// Rung 2: second"), std::string::npos)
        << "synced as a hand edit";

    // The live monitor recolours from a snapshot without rebuilding.
    const auto before = live->_canvas->rung_widgets();
    live->refresh_live(Json{{"Start", true}});
    live->refresh_live(Json());
    EXPECT_EQ(live->_canvas->rung_widgets(), before);
    ASSERT_NE(live->_zoom_btn, nullptr);
    live->_canvas->zoom_in();
    EXPECT_EQ(live->_zoom_btn->text(), QStringLiteral("115%"));
    live->_zoom_btn->click();
    EXPECT_EQ(live->_zoom_btn->text(), QStringLiteral("100%"));
    live->_canvas->zoom_out();
    // One step is a factor of 1.15 in either direction: 100% goes up to 115%, and 100 / 1.15 =
    // 86.96 shows as 87%. The click in between puts the zoom back to 100%.
    EXPECT_EQ(live->_zoom_btn->text(), QStringLiteral("87%"));
}

// A pointer or an index kept from the time of opening would go wrong here: the growing array moves
// its records, and the insertion in front shifts this one from 0 to 1. The window has to find its
// record by ladder_id each time.
TEST_F(LadderDesigner, TheRecordIsFoundAgainWhenItsListGrows) {
    w->_project.ladder_routines = Json::array({{{"ladder_id", 1}, {"name", "Mix"}, {"rungs", Json::array({test::start_motor_rung()})}}});
    w->_items._jump_to_ladder(1);
    LadderDesignerDialog* d = editor(1);
    ASSERT_NE(d, nullptr);
    // Enough insertions in front of and behind it to move every record.
    for (int i = 2; i < 40; ++i) w->_project.ladder_routines.push_back(Json{{"ladder_id", i}, {"name", "L"}, {"rungs", Json::array()}});
    w->_project.ladder_routines.insert(w->_project.ladder_routines.begin(), Json{{"ladder_id", 99}, {"name", "First"}, {"rungs", Json::array()}});
    ASSERT_EQ(d->routine(), &w->_project.ladder_routines[1]);

    d->_apply_ai_rungs(Json::array({test::start_motor_rung(), test::start_motor_rung()}));
    settle();
    EXPECT_EQ(w->_project.ladder_routines[1]["rungs"].size(), 2u);
    EXPECT_EQ(d->_canvas->rung_widgets().size(), 2u);
    // Compares addresses, not contents: the canvas has to refer to the record where it lives now,
    // not to an equal copy.
    EXPECT_EQ(&d->_canvas->routine(), &w->_project.ladder_routines[1]);
    d->_name_edit->setText(QStringLiteral("Moved"));
    d->_on_name_changed();
    EXPECT_EQ(w->_project.ladder_routines[1]["name"], "Moved");
    // Index 0 was this record's place when the window opened, so a write through the old position
    // would land here.
    EXPECT_EQ(w->_project.ladder_routines[0]["name"], "First");
}

// A record whose members fill its storage: the link the first sync adds copies them all, the
// rung list among them, while the canvas shows the record.
TEST_F(LadderDesigner, EditsLandInTheRecordAfterTheSyncAddsItsLink) {
    // Three members here and rungs as the fourth; linked_routine_id then comes as a fifth and
    // needs more room than the record has.
    Json record = Json::parse(R"({"ladder_id": 1, "name": "Mix", "description": "kept"})");
    record["rungs"] = Json::array({test::start_motor_rung()});
    w->_project.ladder_routines = Json::array({record});
    // Looks the list up again on each call, since a reference kept across the sync could point
    // into freed storage. The earlier address is only compared, not read through.
    const auto rungs_storage = [this] { return w->_project.ladder_routines[0]["rungs"].get_ptr<const Json::array_t*>(); };
    const void* before = rungs_storage();
    w->_items._jump_to_ladder(1);
    LadderDesignerDialog* d = editor(1);
    ASSERT_NE(d, nullptr);
    ASSERT_TRUE(w->_project.ladder_routines[0].contains("linked_routine_id"));
    ASSERT_NE(rungs_storage(), before) << "the fixture must make the record copy its members";
    settle();

    // An output edited through its editor, and the contact deleted, land in the record.
    ladder::set_output_editor_opener([](const std::string&, Json& out, ladder::Ctx&) {
        out["tag"] = "Pump";
        return true;
    });
    const auto outputs = d->_canvas->findChildren<ladder::OutputElementWidget*>();
    ASSERT_EQ(outputs.size(), 1);
    outputs[0]->edit();
    settle();
    EXPECT_EQ(w->_project.ladder_routines[0]["rungs"][0]["outputs"][0]["tag"], "Pump");
    // Searched for anew after settle(), because an edit can rebuild the canvas and leave widget
    // pointers from before it dangling.
    const auto leaves = d->_canvas->findChildren<ladder::LeafElementWidget*>();
    ASSERT_EQ(leaves.size(), 1);
    leaves[0]->delete_element();
    settle();
    EXPECT_TRUE(w->_project.ladder_routines[0]["rungs"][0]["condition"]["items"].empty());
    // A member the designer does not touch has to come through the copy as well.
    EXPECT_EQ(w->_project.ladder_routines[0]["description"], "kept");

    // Renamed when the record has no name yet: the same copy, the same rebuild.
    w->_project.ladder_routines[0].erase("name");
    d->_name_edit->setText(QStringLiteral("Renamed"));
    d->_on_name_changed();
    ladder::set_output_editor_opener([](const std::string&, Json& out, ladder::Ctx&) {
        out["tag"] = "Valve";
        return true;
    });
    // There is no settle() between the rename and this edit, so the edit has to reach the record
    // even when it comes straight after the rename.
    d->_canvas->findChildren<ladder::OutputElementWidget*>().at(0)->edit();
    settle();
    EXPECT_EQ(w->_project.ladder_routines[0]["rungs"][0]["outputs"][0]["tag"], "Valve");
    ladder::set_output_editor_opener({});
}

// The rungs are replaced while an element's editor is open (an AI reply arriving in its event
// loop): the editor's edit is dropped, the new rungs stay, and nothing writes into the old ones.
TEST_F(LadderDesigner, AnEditorWhoseElementWasReplacedStoresNothing) {
    w->_project.ladder_routines = Json::array({{{"ladder_id", 1}, {"name", "Mix"}, {"rungs", Json::array({test::start_motor_rung()})}}});
    w->_items._jump_to_ladder(1);
    LadderDesignerDialog* d = editor(1);
    ASSERT_NE(d, nullptr);
    settle();
    Json replacement = test::start_motor_rung();
    replacement["comment"] = "from the AI";
    replacement["condition"]["items"][0]["tag"] = "Stop";
    // The hook replaces the rungs first and only then writes to node and returns true. The write
    // therefore comes when the edited element is already gone, so node must not be a reference
    // into the old rungs. The lambda captures locals by reference and has to be unset before the
    // test ends.
    ladder::set_leaf_editor_opener([&](const std::string&, Json& node, ladder::Ctx&) {
        d->_apply_ai_rungs(Json::array({replacement, replacement}));
        node["tag"] = "Edited";
        return true;
    });
    d->_canvas->findChildren<ladder::LeafElementWidget*>().at(0)->edit();
    settle();
    // Both rungs still carry the tag Stop; Edited in either one would mean that the late result
    // was stored over the new rungs.
    EXPECT_EQ(w->_project.ladder_routines[0]["rungs"], Json::array({replacement, replacement}));
    EXPECT_EQ(d->_canvas->rung_widgets().size(), 2u);

    // Left alone, the same edit is stored.
    ladder::set_leaf_editor_opener([](const std::string&, Json& node, ladder::Ctx&) {
        node["tag"] = "Edited";
        return true;
    });
    // Each rung has one contact, so leaf 1 belongs to rungs[1]. The check that rungs[0] keeps Stop
    // shows that the edit reached only its own rung.
    d->_canvas->findChildren<ladder::LeafElementWidget*>().at(1)->edit();
    settle();
    EXPECT_EQ(w->_project.ladder_routines[0]["rungs"][1]["condition"]["items"][0]["tag"], "Edited");
    EXPECT_EQ(w->_project.ladder_routines[0]["rungs"][0]["condition"]["items"][0]["tag"], "Stop");
    ladder::set_leaf_editor_opener({});
}

}  // namespace

namespace {

TEST_F(LadderDesigner, ARecordWithWrongKindsStaysAsItWasUntilEdited) {
    w->_project.logic_routines = test::routines_1_2_4();
    // A number for the name, a string for the rungs and a string for the link. Opening has to show
    // these as empty without writing corrected values back, so the record is compared whole after
    // settle().
    const Json odd = {{"ladder_id", 1}, {"name", 5}, {"rungs", "oops"}, {"linked_routine_id", "x"}};
    w->_project.ladder_routines = Json::array({odd});
    const Json routines = w->_project.logic_routines;
    w->_items._jump_to_ladder(1);
    LadderDesignerDialog* d = editor(1);
    ASSERT_NE(d, nullptr);
    EXPECT_EQ(d->windowTitle(), QStringLiteral("Ladder Designer \u2014 "));
    EXPECT_TRUE(d->_name_edit->text().isEmpty());
    EXPECT_TRUE(d->_canvas->rung_widgets().empty());
    settle();
    EXPECT_EQ(w->_project.ladder_routines[0], odd);
    EXPECT_EQ(w->_project.logic_routines, routines);
    EXPECT_FALSE(d->changed);

    d->_apply_ai_rungs(Json::array({test::start_motor_rung()}));
    settle();
    EXPECT_EQ(w->_project.ladder_routines[0]["rungs"], Json::array({test::start_motor_rung()}));
    EXPECT_EQ(&d->_canvas->routine(), &w->_project.ladder_routines[0]);
    // The project has routines 1, 2 and 4, so the new one takes the free id 3 and not 5, which one
    // past the highest would give.
    EXPECT_EQ(w->_project.ladder_routines[0]["linked_routine_id"], 3) << "a link to no routine is replaced";
    EXPECT_TRUE(d->changed);
}

}  // namespace

namespace {

TEST_F(LadderDesigner, TheLiveMonitorShowsBlockOutputsOfTheEngineSnapshot) {
    Json rung = test::start_motor_rung();
    rung["outputs"] = Json::array({{{"type", "timer"}, {"fb_type", "TON"}, {"instance", "Delay"}, {"preset_ms", 500}}});
    w->_project.ladder_routines = Json::array({{{"ladder_id", 1}, {"name", "Mix"}, {"rungs", Json::array({rung})}}});
    w->_items._open_ladder_view(w->_project.ladder_routines[0]);
    LadderDesignerDialog* live = view(1);
    ASSERT_NE(live, nullptr);
    ASSERT_EQ(live->_canvas->rung_widgets().size(), 1u);
    // A reference into the column's own list, usable across both refreshes because a refresh
    // recolours the widgets without rebuilding them.
    const auto& outputs = live->_canvas->rung_widgets()[0]->outputs_column()->output_widgets();
    ASSERT_EQ(outputs.size(), 1u);
    // The engine's block as the main window hands it over: a map of its members.
    live->refresh_live(Json{{"Delay", {{"IN", true}, {"PT", 500}, {"Q", true}, {"ET", 500}}}});
    EXPECT_TRUE(outputs[0]->live());
    // IN stays true while Q drops, with ET at 20 of 500, so the block's live state has to come
    // from Q and not from its input.
    live->refresh_live(Json{{"Delay", {{"IN", true}, {"PT", 500}, {"Q", false}, {"ET", 20}}}});
    EXPECT_FALSE(outputs[0]->live());
}

}  // namespace
