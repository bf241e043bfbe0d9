// The windows that watch a running project: once each, fed from the logic tick and the tag
// paths, and all closed when Run mode ends or another project comes.
#include <QAction>

#include "hub_window_fixture.h"

using namespace velquor;
using velquor::test::HubWindowTest;

namespace {

struct LiveViews : HubWindowTest {
    void SetUp() override {
        HubWindowTest::SetUp();
        // The variable Main.level is bound to the tag Level. Logic snapshots are keyed by the
        // variable, while IO Diagnosis and the hooks use the tag name.
        w->_project.logic_routines = Json::array(
            {{{"routine_id", 1}, {"name", "Main"}, {"source", "x := 1;\n"}, {"var_bindings", {{"Main.level", "Level"}}}}});
        w->_project.sequences = Json::array({{{"sequence_id", 1}, {"name", "Fill"}}, {{"sequence_id", 2}, {"name", "Drain"}}});
        w->_project.ladder_routines = Json::array({{{"ladder_id", 1}, {"name", "Press"}}});
        w->_project.tags = Json::array({{{"name", "Level"}, {"data_type", "REAL"}}});
        // The tags were put straight into the project, so the panel has to be told to take them
        // in.
        w->_reload_tag_panel();
        // The views follow the bound tags while the engine is off.
        w->_project.logic_engine_enabled = false;
    }
    // Opens eight windows: three views, the two diagnosis windows and three editors. The project
    // must still hold the items with id 1.
    void open_every_kind() {
        w->_items._open_sequence_view(w->_project.sequences[0]);
        w->_items._open_routine_view(w->_project.logic_routines[0]);
        w->_items._open_ladder_view(w->_project.ladder_routines[0]);
        w->_items._open_io_diagnosis();
        w->_items._open_logic_diagnosis();
        w->_items._jump_to_routine(1, std::nullopt);
        w->_items._jump_to_sequence(1, std::nullopt);
        w->_items._jump_to_ladder(1);
    }
    // Also covers the data log viewers, which open_every_kind does not open.
    bool all_registries_empty() const {
        return w->_items._sequence_views.empty() && w->_items._routine_views.empty() && w->_items._ladder_views.empty() &&
               w->_items._io_diagnosis.isNull() && w->_items._logic_diagnosis.isNull() && w->_items._routine_editors.empty() &&
               w->_items._sequence_editors.empty() && w->_items._ladder_editors.empty() && w->_data.open_data_log_viewers.empty();
    }
    // Counts windows ever made, closed ones included. Sequence and ladder editors are counted with
    // the views of their kind, but routine editors are not counted.
    std::size_t windows_made() const {
        return made->sequences.size() + made->ladders.size() + made->routine_views.size() +
               made->io_diagnoses.size() + made->diagnoses.size();
    }
};

}  // namespace

TEST_F(LiveViews, EachWindowOpensOnceAndAskedAgainOnlyComesForward) {
    struct Case {
        const char* name;
        std::function<void()> open;
        std::function<std::size_t()> count;
    };
    const std::vector<Case> cases{
        {"sequence view", [&] { w->_items._open_sequence_view(w->_project.sequences[1]); }, [&] { return made->sequences.size(); }},
        {"routine view", [&] { w->_items._open_routine_view(w->_project.logic_routines[0]); },
         [&] { return made->routine_views.size(); }},
        {"ladder view", [&] { w->_items._open_ladder_view(w->_project.ladder_routines[0]); }, [&] { return made->ladders.size(); }},
        {"IO Diagnosis", [&] { w->_items._open_io_diagnosis(); }, [&] { return made->io_diagnoses.size(); }},
        {"Logic Diagnosis", [&] { w->_items._open_logic_diagnosis(); }, [&] { return made->diagnoses.size(); }},
    };
    // Each opener runs twice before the count, so a second window would show up as 2.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        c.open();
        c.open();
        EXPECT_EQ(c.count(), 1u);
    }
    auto* sequence_view = made->sequences[0].data();
    EXPECT_TRUE(sequence_view->request.read_only);
    EXPECT_TRUE(sequence_view->property("read_only").toBool());
    EXPECT_EQ(sequence_view->snapshots.size(), 1u) << "one refresh after showing, none when raised";
    EXPECT_EQ(made->ladders[0]->snapshots.size(), 1u);
    EXPECT_TRUE(made->ladders[0]->request.read_only);
    // IO Diagnosis asked again lists the tags as they are now.
    auto* io = made->io_diagnoses[0].data();
    // The one list comes from the second request. The first request handed the tags over when the
    // window was built.
    ASSERT_EQ(io->tag_lists.size(), 1u);
    EXPECT_EQ(io->tag_lists[0][0]["name"], "Level");

    // A view and an editor of the same sequence live side by side.
    w->_items._jump_to_sequence(2, std::nullopt);
    // This is the same sequence, id 2, as the open view, so the second window shows that views and
    // editors are not looked up together.
    EXPECT_EQ(made->sequences.size(), 2u);
    EXPECT_FALSE(made->sequences[1]->request.read_only);

    // Closed, the next request builds a new window that starts from the current snapshot.
    sequence_view->reject();
    EXPECT_TRUE(w->_items._sequence_views.empty());
    // Changed while no view of this sequence is open, so 7.5 can only reach the new view through
    // the snapshot it gets on opening.
    w->_set_cached_tag_value("Level", 7.5);
    w->_items._open_sequence_view(w->_project.sequences[1]);
    ASSERT_EQ(made->sequences.size(), 3u);
    EXPECT_EQ(made->sequences[2]->snapshots, (std::vector<Json>{Json{{"Main.level", 7.5}}}));
}

TEST_F(LiveViews, OneSnapshotPerTickReachesEveryOpenView) {
    w->_items._open_logic_diagnosis();
    w->_items._open_sequence_view(w->_project.sequences[0]);
    w->_items._open_sequence_view(w->_project.sequences[1]);
    w->_items._open_ladder_view(w->_project.ladder_routines[0]);
    ASSERT_EQ(made->diagnoses.size(), 1u);
    // Level has no value yet, so its variable is listed with null rather than left out.
    EXPECT_EQ(made->diagnoses[0]->request.snapshot, (Json{{"Main.level", nullptr}}));
    EXPECT_EQ(made->diagnoses[0]->request.scan_ms, 0.0);
    // Compares addresses: the window is given the project's own list and not a copy, so that list
    // has to stay where it is while the window is open.
    EXPECT_EQ(made->diagnoses[0]->request.sequences, &w->_project.sequences);

    w->_set_cached_tag_value("Level", 3);
    w->_mode.begin_session();  // only a session scans
    w->_scan.tick_once();
    const Json expected{{"Main.level", 3}};
    ASSERT_EQ(made->diagnoses[0]->refreshes.size(), 1u);
    EXPECT_EQ(made->diagnoses[0]->refreshes[0].snapshot, expected);
    EXPECT_EQ(made->diagnoses[0]->refreshes[0].errors, Json::object());
    // Only the last snapshot is compared, because each view already holds one from when it was
    // opened.
    for (auto* view : {made->sequences[0].data(), made->sequences[1].data()}) EXPECT_EQ(view->snapshots.back(), expected);
    EXPECT_EQ(made->ladders[0]->snapshots.back(), expected);

    // The routine view is not driven by the tick.
    w->_items._open_routine_view(w->_project.logic_routines[0]);
    ASSERT_EQ(made->routine_views.size(), 1u);
    EXPECT_TRUE(made->routine_views[0]->request.hooks.live_tag_value);
    // Asked by tag name, not by variable. A name without a value gives null instead of failing.
    EXPECT_EQ(made->routine_views[0]->request.hooks.live_tag_value("Level"), 3);
    EXPECT_TRUE(made->routine_views[0]->request.hooks.live_tag_value("Nothing").is_null());
}

TEST_F(LiveViews, LogicDiagnosisOpensTheViewsItIsAskedFor) {
    w->_items._open_logic_diagnosis();
    auto* diag = made->diagnoses[0].data();
    emit diag->view_sequence_requested(w->_project.sequences[1]);
    emit diag->view_routine_requested(w->_project.logic_routines[0]);
    emit diag->view_ladder_requested(w->_project.ladder_routines[0]);
    // The registries are keyed by the ids in the records, not by list position, so the second
    // sequence is found under 2.
    EXPECT_NE(w->_items._sequence_views.find(2), nullptr);
    EXPECT_NE(w->_items._routine_views.find(1), nullptr);
    EXPECT_NE(w->_items._ladder_views.find(1), nullptr);
}

TEST_F(LiveViews, GoToFromALiveViewOpensLiveViewsAndFromIoDiagnosisFollowsTheMode) {
    w->_items._open_ladder_view(w->_project.ladder_routines[0]);
    // These hooks belong to a live view, so their jumps have to end in live views, whatever the
    // mode.
    const WindowHooks live = made->ladders[0]->request.hooks;
    ASSERT_TRUE(live.jump_to_tag_reference);
    live.jump_to_tag_reference(Json{{"kind", "routine"}, {"routine_id", 1}, {"line", 5}});
    ASSERT_EQ(made->routine_views.size(), 1u);
    EXPECT_EQ(made->routine_views[0]->lines, std::vector<int>{5});
    EXPECT_TRUE(w->_items._routine_editors.empty()) << "a live view's Go To never opens an editor";
    live.jump_to_tag_reference(Json{{"kind", "sequence"}, {"sequence_id", 2}, {"step_number", 3}});
    auto* view = dynamic_cast<test::RecordingSequenceDesigner*>(w->_items._sequence_views.find(2));
    ASSERT_NE(view, nullptr);
    EXPECT_EQ(view->steps, std::vector<int>{3});
    live.jump_to_tag_reference(Json{{"kind", "routine"}, {"routine_id", 1}, {"line", 0}});
    EXPECT_EQ(made->routine_views[0]->lines, std::vector<int>{5}) << "line 0 leaves the view where it is";

    w->_items._open_io_diagnosis();
    auto* io = made->io_diagnoses[0].data();
    ASSERT_TRUE(io->find && io->jump);
    // The same kind of jump from IO Diagnosis depends on the mode, and outside Run mode it opens
    // the editor.
    io->jump(Json{{"kind", "sequence"}, {"sequence_id", 1}, {"step_number", 2}});
    auto* designer = dynamic_cast<test::RecordingSequenceDesigner*>(w->_items._sequence_editors.find(1));
    ASSERT_NE(designer, nullptr) << "Edit mode: the designer";
    EXPECT_EQ(w->_items._sequence_views.find(1), nullptr);
    // The designer gets its step from deferred work, so it is checked after settling, while the
    // live view above had its step at once.
    settle();
    EXPECT_EQ(designer->steps, std::vector<int>{2});
}

TEST_F(LiveViews, IoDiagnosisSeesEveryValueAndSendsItsWritesAndWatchList) {
    w->_set_cached_tag_value("Level", 1.5);
    w->_project.io_diag_watch = Json::array({"Level"});
    w->_items._open_io_diagnosis();
    auto* io = made->io_diagnoses[0].data();
    // Keyed by the tag name Level, unlike the snapshots of the logic windows, which say
    // Main.level.
    EXPECT_EQ(io->request.values, (Json{{"Level", 1.5}}));
    EXPECT_EQ(io->request.watch, Json::array({"Level"}));

    // A forced value goes the operator's way, and comes back to the window like every write.
    emit io->write_requested("Level", 2.5);
    EXPECT_EQ(w->_tag_value_cache.at("Level"), 2.5);
    ASSERT_FALSE(io->updates.empty());
    EXPECT_EQ(io->updates.back(), (std::pair<std::string, Json>{"Level", 2.5}));

    // Cleared so that the flag checked below can only have been set by the change of the watch
    // list.
    w->_unsaved = false;
    emit io->watch_list_changed(QStringList{"Level", "Other"});
    EXPECT_EQ(w->_project.io_diag_watch, Json::array({"Level", "Other"}));
    EXPECT_TRUE(w->_unsaved);

    io->reject();
    EXPECT_TRUE(w->_items._io_diagnosis.isNull());
    // The closed window's record is still read here and below, so its deletion must not be run
    // before the last check.
    const std::size_t seen = io->updates.size();
    w->_on_widget_write("Level", 3.5);
    EXPECT_EQ(io->updates.size(), seen) << "a closed window is fed no more";
}

TEST_F(LiveViews, RunExitAndEveryProjectChangeCloseThemAll) {
    struct Case {
        const char* name;
        std::function<void()> before;
        std::function<void()> event;
    };
    // Declared in the test body, so the path stays valid while the loop tears the fixture down and
    // sets it up again.
    test::TempDir dir;
    const std::string path = (dir.path() / "p.hmi").string();
    // The actions reach w through the fixture each time they run, so they work on the window of
    // the current round, not on the one that existed when the list was built.
    const std::vector<Case> cases{
        {"leaving Run mode", [&] { w->_shell.act_edit->setChecked(true); }, [&] { w->_shell.act_edit->setChecked(false); }},
        {"open", [] {}, [&] { w->_files.load_project(path); }},
        {"new", [] {}, [&] { w->_files.on_new(); }},
        {"close", [] {}, [&] { w->_files.on_close_project(); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Teardown comes first because the framework has already set the fixture up once. The last
        // round is left for the framework to tear down.
        TearDown();
        SetUp();
        w->_files.save_project(path);
        c.before();
        const std::size_t before = windows_made();
        open_every_kind();
        // Eight windows open but seven are counted, as the routine editor is left out: two
        // sequences, two ladders, one routine view and two diagnosis windows.
        ASSERT_EQ(windows_made(), before + 7);
        ASSERT_FALSE(all_registries_empty());
        w->_unsaved = false;
        c.event();
        EXPECT_TRUE(all_registries_empty());
        // A closed window may already be deleted or may still wait for its deletion, so either a
        // null pointer or a hidden window will do.
        for (auto& v : made->sequences) EXPECT_TRUE(v.isNull() || !v->isVisible());
        for (auto& v : made->ladders) EXPECT_TRUE(v.isNull() || !v->isVisible());
        for (auto& v : made->routine_views) EXPECT_TRUE(v.isNull() || !v->isVisible());
        // The next request builds a fresh window.
        if (!w->_project.sequences.empty()) {
            w->_items._open_sequence_view(w->_project.sequences[0]);
            // Closed windows stay in the count, so one new view makes seven into eight. Had the
            // old view been raised instead, the number would not have moved.
            EXPECT_EQ(windows_made(), before + 8);
        }
    }
}
