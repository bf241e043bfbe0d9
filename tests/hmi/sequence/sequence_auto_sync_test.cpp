// The designer's linked routine: Auto Sync regenerating it from the sequence, and Generate ST
// writing it on request, over a main window's real tag hooks, with the real parser and engine.
#include <gtest/gtest.h>

#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <QRegularExpression>
#include <QTest>
#include <QTimer>

#include "logic/st/logic_engine.h"
#include "logic/st/st_parser.h"
#include "logic/st/st_value.h"
#include "hmi/qt_text.h"
#include "sequence_designer_test_support.h"

namespace velquor {
namespace {

using test::DesignerHarness;
using test::project_tag;

// The tests both expect this text among the offered items and answer with it, so it has to match
// the designer's entry character for character; fromUtf8 keeps the one-character ellipsis intact.
const QString SYNC_NEW_ROUTINE = QString::fromUtf8("New Routine…");

// Fill: step 10 waits for Go, step 20 for Done, then back to 10.
Json fill_record(const std::string& name = "Fill") {
    // The id is fixed at 1, so a test with two of these records must give the second its own id.
    // Step 10 comes first and each step has one transition, which makes the running step easy to
    // predict: 10, then 20 on Go, then 10 again on Done.
    Json rec = Json::parse(R"({"sequence_id": 1, "start_condition": [], "steps": [
        {"step_number": 10, "name": "Open", "transitions": [
            {"terms": [{"tag1": "Go", "opr": "=", "tag2": "1"}], "target_step": 20}]},
        {"step_number": 20, "name": "Hold", "canvas_x": 250, "transitions": [
            {"terms": [{"tag1": "Done", "opr": "=", "tag2": "1"}], "target_step": 10}]}]})");
    rec["name"] = name;
    return rec;
}

// The routine choice, answered from a script; records what it offered.
struct ScriptedChoice {
    // Answers are used from the front, one for each question. A nullopt entry stands for a
    // cancelled choice, and so does an exhausted script, so an unexpected question gets a cancel
    // and still shows up in `offered`.
    std::deque<std::optional<QString>> answers;
    std::vector<QStringList> offered;
    std::vector<int> preselected;
    std::vector<QString> titles;

    void install(SequenceDesignerDialog& d) {
        // The callback holds `this`, so the script must outlive the dialog. In the tests the
        // harness is declared before the dialog, which is therefore destroyed first.
        d.choose_item = [this](QWidget*, const QString& title, const QString&, const QStringList& items, int current) {
            titles.push_back(title);
            offered.push_back(items);
            preselected.push_back(current);
            std::optional<QString> a;
            if (!answers.empty()) {
                a = answers.front();
                answers.pop_front();
            }
            return a;
        };
    }
};

// The script is installed once open() has returned, so it answers and records the questions asked
// from then on.
struct SyncHarness : DesignerHarness {
    ScriptedChoice choice;
    std::unique_ptr<SequenceDesignerDialog> open_with_choice(std::size_t index = 0) {
        auto d = open(index);
        choice.install(*d);
        return d;
    }
};

TEST(SequenceAutoSync, NewRoutineIsLinkedSyncedAndRunsTheSequence) {
    SyncHarness h;
    h.w._project.sequences = Json::array({fill_record()});
    auto d = h.open_with_choice();
    // Ticking the box asks for the routine, creates it and runs the first pass before setChecked
    // returns, so the answer must be in place beforehand and the results can be checked straight
    // after, without an event loop.
    h.choice.answers = {SYNC_NEW_ROUTINE};
    d->_cb_auto_sync->setChecked(true);

    ASSERT_EQ(h.choice.offered.size(), 1u);
    // The project has no routines yet, so the entry for a new one is the whole list.
    EXPECT_EQ(h.choice.offered[0], QStringList{SYNC_NEW_ROUTINE});
    EXPECT_EQ(h.choice.titles[0], "Auto Sync");
    ASSERT_EQ(h.routines.size(), 1u);
    const Json& r = h.routines[0];
    std::vector<std::string> keys;
    for (const auto& [k, v] : r.items()) keys.push_back(k);
    // The expected order is not alphabetical, so this also checks that the keys keep the order in
    // which they were inserted.
    EXPECT_EQ(keys, (std::vector<std::string>{"routine_id", "name", "is_main", "enabled", "source", "var_bindings"}));
    EXPECT_EQ(r["routine_id"], 1);
    EXPECT_EQ(r["name"], "Fill");
    // The first routine of an empty project becomes the main one. With a main routine already
    // present the new one gets false, as RoutineChoiceIdsNamesAndLinks shows.
    EXPECT_EQ(r["is_main"], true);
    EXPECT_EQ(r["enabled"], true);
    EXPECT_EQ(h.w._project.sequences[0]["linked_routine_id"], 1);
    EXPECT_EQ(h.w._project.sequences[0]["auto_sync"], true);
    EXPECT_TRUE(d->_sync_timer->isActive());
    EXPECT_EQ(d->_sync_timer->interval(), 1500);
    EXPECT_NO_THROW(logic::parse_routine(r["source"].get<std::string>()));
    EXPECT_TRUE(QRegularExpression(QStringLiteral("^Auto Sync: synced 'Fill' at \\d\\d:\\d\\d:\\d\\d"))
                    .match(d->_lbl_sync_status->text())
                    .hasMatch())
        << to_std(d->_lbl_sync_status->text());
    EXPECT_EQ(d->_lbl_sync_status->styleSheet(), "color:#1a8a4a;");
    // The count of new tags closes the message on this first pass, so the pattern is anchored at
    // the end and the one above at the start.
    EXPECT_TRUE(QRegularExpression(QStringLiteral(" \\(\\+\\d+ new tags auto-created & bound\\)$"))
                    .match(d->_lbl_sync_status->text())
                    .hasMatch())
        << to_std(d->_lbl_sync_status->text());
    // The generated outputs were bound to project tags the pass created.
    EXPECT_TRUE(r["var_bindings"].contains("Fill_Auto_Seq_Step")) << r["var_bindings"].dump();
    // The binding maps the routine's variable to the name of a project tag. That name is looked up
    // rather than assumed, and the engine run below reads the step through it.
    const std::string step_tag = r["var_bindings"].value("Fill_Auto_Seq_Step", "");
    EXPECT_NE(project_tag(h.w, step_tag), nullptr);

    // The routine runs: the bound step tag follows Go and Done.
    logic::LogicEngine engine;
    const auto messages = engine.load(h.routines, h.udts);
    ASSERT_TRUE(messages.empty()) << messages.front();
    std::map<std::string, Json> tags{{"Go", false}, {"Done", false}};
    const auto tick = [&] {
        // Writes go back into the same map that the reads come from, so what one tick writes is
        // what the next one sees. A tag that is not in the map reads as null.
        engine.tick([&](const std::string& t) { return tags.count(t) ? tags[t] : Json(); },
                    [&](const std::string& t, const Json& v) { tags[t] = v; });
    };
    // Each change of the inputs is given two ticks before the step is checked, here and after both
    // transitions.
    tick();
    tick();
    EXPECT_EQ(tags[step_tag], 10);
    tags["Go"] = true;
    tick();
    tick();
    EXPECT_EQ(tags[step_tag], 20);
    // The routine's own step variable must agree with the project tag bound to its output, both at
    // 20.
    EXPECT_EQ(logic::to_json(engine.snapshot().at("Fill_Step")), 20);
    // Go is dropped before Done is raised: with Go still true, step 10's condition would hold as
    // soon as the sequence came back, and it could move on to 20 again within the two ticks.
    tags["Go"] = false;
    tags["Done"] = true;
    tick();
    tick();
    EXPECT_EQ(tags[step_tag], 10);
}

TEST(SequenceAutoSync, PassesWriteOnlyWhatChanged) {
    SyncHarness h;
    h.w._project.sequences = Json::array({fill_record()});
    auto d = h.open_with_choice();
    h.choice.answers = {SYNC_NEW_ROUTINE};
    d->_cb_auto_sync->setChecked(true);
    // The first pass's new tags change the input once; the pass after that is idle.
    d->_sync_routine();
    // This is a copy, not a reference, so the comparisons below see what later passes do to the
    // routine.
    const Json routine = h.routines[0];
    // A pass that writes sets a new status text, so this marker surviving the next call shows that
    // the pass did nothing at all, not merely that it wrote the same source again.
    d->_lbl_sync_status->setText("kept");
    d->_sync_routine();
    EXPECT_EQ(h.routines[0], routine);
    EXPECT_EQ(d->_lbl_sync_status->text(), "kept");

    // An edit of the sequence reaches the routine on the next tick.
    h.w._project.sequences[0]["steps"][1]["name"] = "Drain";
    // The tests call the pass directly instead of waiting 1.5 s for the timer to do so.
    d->_sync_routine();
    EXPECT_NE(h.routines[0]["source"], routine["source"]);
    EXPECT_NE(h.routines[0]["source"].get<std::string>().find("Drain"), std::string::npos);
    EXPECT_TRUE(d->_lbl_sync_status->text().startsWith("Auto Sync: synced 'Fill' at "));

    // A hand edit of the linked routine is regenerated away as well.
    h.routines[0]["source"] = "(* edited *)";
    d->_sync_routine();
    EXPECT_NE(h.routines[0]["source"], "(* edited *)");
}

// While a step's name is being typed its half-typed text is no name yet: the timer's passes wait,
// so no tag is made of its first letters; once the edit ends the next pass takes the name.
TEST(SequenceAutoSync, PassesWaitWhileAStepNameIsTyped) {
    SyncHarness h;
    h.w._project.sequences = Json::array({fill_record()});
    auto d = h.open_with_choice();
    h.choice.answers = {SYNC_NEW_ROUTINE};
    d->_cb_auto_sync->setChecked(true);
    d->_add_step();
    // This pass brings the added step into the routine first, so any difference after the typing
    // could come only from the half-typed name.
    d->_sync_routine();
    const Json routine = h.routines[0];
    d->show();
    // The name field needs the focus on a shown dialog for the edit to count as under way, and the
    // selection makes the typed letters replace the old name.
    d->_e_name->setFocus();
    d->_e_name->selectAll();
    QTest::keyClicks(d->_e_name, "Dra");
    // Past the timer's 1.5 s, twice over.
    QTest::qWait(3200);
    EXPECT_EQ(h.routines[0], routine);
    EXPECT_EQ(h.routines[0]["source"].get<std::string>().find("Dra"), std::string::npos);
    QTest::keyClicks(d->_e_name, "in");
    QTest::keyClick(d->_e_name, Qt::Key_Return);
    // Return has ended the edit, and 1700 ms is longer than the 1500 ms interval, so at least one
    // timer pass falls within the wait.
    QTest::qWait(1700);
    EXPECT_NE(h.routines[0]["source"].get<std::string>().find("Drain"), std::string::npos);
}

TEST(SequenceAutoSync, FailuresKeepAutoSyncOnAndARoutineThatVanishedTurnsItOff) {
    SyncHarness h;
    h.w._project.sequences = Json::array({fill_record()});
    auto d = h.open_with_choice();
    h.choice.answers = {SYNC_NEW_ROUTINE};
    d->_cb_auto_sync->setChecked(true);
    const Json routine = h.routines[0];

    // A sequence that cannot be generated is a passing state while it is being edited: the status
    // turns red, but the box stays ticked, the timer goes on and the routine keeps its last good
    // source.
    h.w._project.sequences[0]["steps"] = Json::array();
    d->_sync_routine();
    EXPECT_EQ(d->_lbl_sync_status->text(),
              "Auto Sync: Sequence has no steps -- add at least one step before generating ST.");
    EXPECT_EQ(d->_lbl_sync_status->styleSheet(), "color:#cc2222;");
    EXPECT_TRUE(d->_cb_auto_sync->isChecked());
    EXPECT_TRUE(d->_sync_timer->isActive());
    EXPECT_EQ(h.routines[0], routine);

    // A half-filled transition row is refused with the step and the reason; the routine stays.
    h.w._project.sequences[0]["steps"] = fill_record()["steps"];
    // Only the right-hand side is emptied, so the row reads 'Go =' in the message, which must open
    // with the step's number and name and end with the reason.
    h.w._project.sequences[0]["steps"][0]["transitions"][0]["terms"][0]["tag2"] = "";
    d->_sync_routine();
    EXPECT_EQ(d->_lbl_sync_status->text().toStdString().rfind("Auto Sync: Step 10 (\"Open\")", 0), 0u)
        << d->_lbl_sync_status->text().toStdString();
    EXPECT_TRUE(d->_lbl_sync_status->text().endsWith("the condition row 'Go =' has no tag or value on the right of '='"))
        << d->_lbl_sync_status->text().toStdString();
    EXPECT_EQ(h.routines[0], routine);
    // The steps are emptied again so that both faults are present when the routine vanishes. The
    // status then reports the missing routine, which shows that the link is checked before
    // anything is generated.
    h.w._project.sequences[0]["steps"] = Json::array();

    h.routines = Json::array();
    d->_sync_routine();
    EXPECT_EQ(d->_lbl_sync_status->text(),
              "Auto Sync: linked routine no longer exists -- re-enable Auto Sync to pick another.");
    EXPECT_EQ(d->_lbl_sync_status->styleSheet(), "color:#cc2222;");
    EXPECT_FALSE(d->_cb_auto_sync->isChecked());
    EXPECT_FALSE(d->_sync_timer->isActive());
    EXPECT_EQ(h.w._project.sequences[0]["auto_sync"], false);
    EXPECT_EQ(h.w._project.sequences[0]["linked_routine_id"], 1);  // stale, so ticking again asks

    // The stale id 1 matches no routine, so ticking the box asks again, the second question of
    // this test. The cancelled answer must untick the box and leave auto_sync false, with no
    // routine created.
    h.choice.answers = {std::nullopt};
    d->_cb_auto_sync->setChecked(true);
    EXPECT_EQ(h.choice.offered.size(), 2u);
    EXPECT_FALSE(d->_cb_auto_sync->isChecked());
    EXPECT_EQ(h.w._project.sequences[0]["auto_sync"], false);
    EXPECT_TRUE(h.routines.empty());
}

// The names "Fill-1" and "Fill_1" differ, yet would give the generated code one common prefix, so
// neither route may generate until one of them is renamed.
TEST(SequenceAutoSync, TwoSequencesWithOnePrefixAreRefused) {
    SyncHarness h;
    h.w._project.sequences = Json::array({fill_record("Fill-1"), fill_record("Fill_1")});
    // Both records come with id 1, so the second needs its own for the names to be the only clash.
    h.w._project.sequences[1]["sequence_id"] = 2;
    auto d = h.open_with_choice();
    h.choice.answers = {SYNC_NEW_ROUTINE};
    d->_cb_auto_sync->setChecked(true);
    EXPECT_TRUE(d->_lbl_sync_status->text().startsWith("Auto Sync: the sequence \"Fill_1\" would share"))
        << to_std(d->_lbl_sync_status->text());
    EXPECT_EQ(d->_lbl_sync_status->styleSheet(), "color:#cc2222;");
    // The routine is chosen and created before the generator runs, so the refusal leaves a linked
    // routine with an empty source, and Auto Sync stays on to fill it later.
    EXPECT_EQ(h.routines[0]["source"], "");
    EXPECT_TRUE(d->_cb_auto_sync->isChecked());

    // Generate ST runs the generator before it asks for a routine, so the refusal arrives as a
    // message and the count of questions stays at the one from Auto Sync.
    d->_generate_st();
    ASSERT_FALSE(h.script.seen.empty());
    EXPECT_EQ(h.script.seen.back().title, "Generate ST");
    EXPECT_NE(h.script.seen.back().text.find("\"Fill_1\""), std::string::npos);
    EXPECT_EQ(h.choice.offered.size(), 1u);  // no routine choice

    // Renaming the other sequence clears the way on the next tick.
    h.w._project.sequences[1]["name"] = "Drain";
    d->_sync_routine();
    // The quoted name is the linked routine's, which was created under the sequence's name; a
    // later test with a routine called FillST tells the two apart.
    EXPECT_TRUE(d->_lbl_sync_status->text().startsWith("Auto Sync: synced 'Fill-1' at "));
}

TEST(SequenceAutoSync, RoutineChoiceIdsNamesAndLinks) {
    SyncHarness h;
    h.w._project.sequences = Json::array({fill_record("")});
    // The J delimiter is needed because the sources contain `)"`, which would end a plain raw
    // string. Ids 1, 2 and 4 leave a gap, and two routines share a name on purpose.
    h.routines = Json::parse(R"J([{"routine_id": 1, "name": "Main", "is_main": true, "source": ""},
        {"routine_id": 2, "name": "Twin", "source": "(* a *)"}, {"routine_id": 4, "name": "Twin", "source": "(* b *)"}])J");
    auto d = h.open_with_choice();
    h.choice.answers = {SYNC_NEW_ROUTINE};
    ASSERT_TRUE(d->_ensure_linked_routine());
    EXPECT_EQ(h.choice.offered[0], (QStringList{"Main", "Twin", "Twin", SYNC_NEW_ROUTINE}));
    // Auto Sync's question starts on the first entry, even though that is Main; Generate ST avoids
    // Main, as the tests further down check.
    EXPECT_EQ(h.choice.preselected[0], 0);
    ASSERT_EQ(h.routines.size(), 4u);
    // The new routine is appended at index 3 but takes the free id 3, not 5. The sequence has no
    // name to lend, so the routine is called Routine3 after that id.
    EXPECT_EQ(h.routines[3]["routine_id"], 3);
    EXPECT_EQ(h.routines[3]["name"], "Routine3");
    EXPECT_EQ(h.routines[3]["is_main"], false);
    // A new routine that is not the main one runs only if it is called, so a CALL is added to
    // Main.
    EXPECT_NE(h.routines[0]["source"].get<std::string>().find("CALL Routine3;"), std::string::npos);
    EXPECT_EQ(h.w._project.sequences[0]["linked_routine_id"], 3);
    // Already linked: no question.
    EXPECT_TRUE(d->_ensure_linked_routine());
    EXPECT_EQ(h.choice.offered.size(), 1u);

    // Of two routines with the chosen name the first is linked.
    h.w._project.sequences[0].erase("linked_routine_id");
    h.choice.answers = {QStringLiteral("Twin")};
    ASSERT_TRUE(d->_ensure_linked_routine());
    // The answer is only a text, and "Twin" fits both id 2 and id 4; the earlier entry wins.
    EXPECT_EQ(h.w._project.sequences[0]["linked_routine_id"], 2);
}

// A routine whose name holds a hidden character is offered escaped, as the Logic Editor lists it,
// and picking it links that routine, not another that reads alike.
TEST(SequenceAutoSync, ARoutineNameWithAHiddenCharacterIsOfferedEscapedAndLinksItsRoutine) {
    SyncHarness h;
    h.w._project.sequences = Json::array({fill_record("")});
    h.routines = Json::parse(R"J([{"routine_id": 1, "name": "Main", "is_main": true, "source": ""},
        {"routine_id": 2, "name": "Mo\ufe0fdes", "source": ""}, {"routine_id": 3, "name": "Modes", "source": ""}])J");
    auto d = h.open_with_choice();
    h.choice.answers = {QStringLiteral("Mo\\ufe0fdes")};
    ASSERT_TRUE(d->_ensure_linked_routine());
    EXPECT_EQ(h.choice.offered[0], (QStringList{"Main", "Mo\\ufe0fdes", "Modes", SYNC_NEW_ROUTINE}));
    // The visible text has to lead back to the routine it was made from: id 2, not id 3, whose
    // name looks the same on screen.
    EXPECT_EQ(h.w._project.sequences[0]["linked_routine_id"], 2);
}

TEST(SequenceAutoSync, OpeningWithAutoSyncOnSyncsWithoutAskingAndTheLiveViewNever) {
    SyncHarness h;
    Json rec = fill_record();
    rec["auto_sync"] = true;
    // The id 7 differs from the routine's index 0, so the link is seen to be resolved by id and
    // not by position.
    rec["linked_routine_id"] = 7;
    h.w._project.sequences = Json::array({rec});
    h.routines = Json::parse(R"([{"routine_id": 7, "name": "FillST", "is_main": true, "enabled": true,
        "source": "", "var_bindings": {}}])");
    // A copy taken before any dialog exists, to show that the live view changed nothing.
    Json seen_by_view = h.routines;
    {
        // The last argument makes this the live view, which has no Auto Sync box, so the pointer
        // is null. Even a direct call of the pass must leave the routines alone, although the
        // record has auto_sync on.
        SequenceDesignerDialog view(h.w._project.sequences, JsonRef::of(h.w._project.sequences[0]), h.routines, h.udts, h.context(),
                                    nullptr, true);
        view._sync_routine();
        EXPECT_EQ(view._cb_auto_sync, nullptr);
        EXPECT_EQ(h.routines, seen_by_view);
    }
    auto d = h.open_with_choice();
    EXPECT_TRUE(h.choice.offered.empty());
    EXPECT_TRUE(d->_cb_auto_sync->isChecked());
    EXPECT_TRUE(d->_sync_timer->isActive());
    // The source was empty before, so the opening itself ran a pass, without waiting for the first
    // timer tick.
    EXPECT_NE(h.routines[0]["source"], "");
    EXPECT_TRUE(d->_lbl_sync_status->text().startsWith("Auto Sync: synced 'FillST' at "));
    // Unticking stops the timer, clears the status and stores the choice in the sequence.
    d->_cb_auto_sync->setChecked(false);
    EXPECT_FALSE(d->_sync_timer->isActive());
    EXPECT_EQ(d->_lbl_sync_status->text(), "");
    EXPECT_EQ(h.w._project.sequences[0]["auto_sync"], false);
    d->reject();
    EXPECT_FALSE(d->_sync_timer->isActive());
}

TEST(SequenceAutoSync, GenerateStWritesTheChosenRoutineAndOpensItsEditor) {
    SyncHarness h;
    test::ScopedFakeEditor editors;
    h.w._project.sequences = Json::array({fill_record()});
    h.routines = Json::parse(R"([{"routine_id": 1, "name": "Main", "is_main": true, "enabled": true,
        "source": "", "var_bindings": {}}])");
    auto d = h.open_with_choice();
    h.choice.answers = {SYNC_NEW_ROUTINE};
    d->_generate_st();
    EXPECT_EQ(h.choice.titles[0], "Generate ST");
    EXPECT_EQ(h.choice.preselected[0], 1);  // New Routine..., not Main
    ASSERT_EQ(h.routines.size(), 2u);
    // This reference points into the routines array, so it is read only before a later call could
    // add to the array.
    const Json& fill = h.routines[1];
    EXPECT_EQ(fill["name"], "Fill");
    EXPECT_NE(fill["source"], "");
    EXPECT_TRUE(fill["var_bindings"].is_object());
    EXPECT_NE(h.routines[0]["source"].get<std::string>().find("CALL Fill;"), std::string::npos);
    EXPECT_EQ(h.w._project.sequences[0]["linked_routine_id"], 2);
    ASSERT_EQ(editors.opened.size(), 1u);
    EXPECT_EQ(editors.opened[0]->request.routine_id, 2);
    EXPECT_EQ(editors.opened[0]->request.index, 1u);
    // Generating on request links the routine but does not switch Auto Sync on, so the key is not
    // even created.
    EXPECT_FALSE(h.w._project.sequences[0].contains("auto_sync"));

    // Again: the linked routine is preselected, not Main, and its open editor is raised.
    h.choice.answers = {QStringLiteral("Fill")};
    d->_generate_st();
    EXPECT_EQ(h.choice.preselected[1], 1);
    EXPECT_EQ(editors.opened.size(), 1u);
    // The second run finds its call already in Main and must not add another one after it.
    EXPECT_EQ(h.routines[0]["source"].get<std::string>().find("CALL Fill;\nCALL Fill;"), std::string::npos);
    // Once the editor is closed there is none to raise, so the next run opens a second one.
    editors.opened[0]->reject();
    h.choice.answers = {QStringLiteral("Fill")};
    d->_generate_st();
    EXPECT_EQ(editors.opened.size(), 2u);

    // A generator error stops before the choice.
    h.w._project.sequences[0]["steps"] = Json::array();
    d->_generate_st();
    // Three runs have asked so far, and this one ends at the generator error, so the count stays
    // at 3. Its message lacks the "Auto Sync: " prefix of the status line.
    EXPECT_EQ(h.choice.offered.size(), 3u);
    EXPECT_EQ(h.script.seen.back().text, "Sequence has no steps -- add at least one step before generating ST.");
    // Cancel changes nothing.
    h.w._project.sequences[0] = fill_record();
    const Json before = h.routines;
    h.choice.answers = {std::nullopt};
    d->_generate_st();
    EXPECT_EQ(h.routines, before);
    EXPECT_FALSE(h.w._project.sequences[0].contains("linked_routine_id"));
}

TEST(SequenceAutoSync, GenerateStNeverPreselectsMainStartupOrShutdown) {
    // Even when the sequence is linked to one of them, Enter makes a new routine.
    const Json routines = Json::parse(R"([
        {"routine_id": 1, "name": "STARTUP", "system_role": "startup", "source": "a := 1;", "var_bindings": {}},
        {"routine_id": 2, "name": "Main", "is_main": true, "source": "b := 1;", "var_bindings": {}},
        {"routine_id": 3, "name": "SHUTDOWN", "system_role": "shutdown", "source": "c := 1;", "var_bindings": {}},
        {"routine_id": 4, "name": "FillST", "source": "", "var_bindings": {}}])");
    // The list is STARTUP, Main, SHUTDOWN, FillST and then the new entry, at indexes 0 to 4. Links
    // to ids 1, 2 and 3 are passed over for index 4, id 4 is FillST at index 3, and 99 matches no
    // routine, so it gives 4 too.
    const std::pair<int, int> cases[] = {{1, 4}, {2, 4}, {3, 4}, {4, 3}, {99, 4}};  // linked id, preselected
    for (const auto& [linked, preselected] : cases) {
        SCOPED_TRACE(linked);
        SyncHarness h;
        test::ScopedFakeEditor editors;
        Json seq = fill_record();
        seq["linked_routine_id"] = linked;
        h.w._project.sequences = Json::array({seq});
        h.routines = routines;
        auto d = h.open_with_choice();
        // Cancelling ends the run after the question, so the preselected entry is all that is
        // tested and the routines must stay as they were.
        h.choice.answers = {std::nullopt};
        d->_generate_st();
        ASSERT_EQ(h.choice.preselected.size(), 1u);
        EXPECT_EQ(h.choice.preselected[0], preselected);
        EXPECT_EQ(h.routines, routines);
    }
}

}  // namespace
}  // namespace velquor
