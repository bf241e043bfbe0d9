// The canvas's cards, selection and step operations on a record, driven by real mouse and key
// events; python3 reads the record a scripted session leaves.
#include <gtest/gtest.h>

#include <filesystem>
#include <vector>

#include "core/json_codec.h"
#include "hmi/sequence/sequence_canvas_test_support.h"
#include "support/json_peer.h"

namespace velquor::test {
namespace {

// The steps run in the order a user would take them, because later results rest on earlier ones.
// Five added steps get the numbers 10 to 50, zoom 0.4 is set before the drag so that the stored
// position has to be converted back, and renumbering 20 to 25 frees the number 20 for the paste.
TEST(SequenceCanvas, ScriptedSessionLeavesTheRecordPythonExpects) {
    CanvasFixture f(R"({"sequence_id": 1, "name": "Fill"})");
    for (int i = 0; i < 5; ++i) f.canvas.add_step();
    f.canvas.set_zoom(0.4);
    StepCardWidget* third = f.card(30);
    ASSERT_NE(third, nullptr);
    drag(third, {10, 10}, {5, 0});
    ASSERT_TRUE(f.canvas.renumber_step(20, 25).has_value());
    press(f.card(10), {5, 5});
    release(f.card(10), {5, 5});
    // Ctrl is read through the modifier source the fixture installs, not from the mouse event,
    // which send_mouse sends with no modifiers. Setting `mods` is therefore what makes the next
    // press extend the selection.
    f.mods = Qt::ControlModifier;
    press(f.card(25), {5, 5});
    release(f.card(25), {5, 5});
    f.mods = Qt::NoModifier;
    EXPECT_EQ(f.canvas.selected_step_numbers(), (std::vector<std::int64_t>{10, 25}));
    // The clipboard is reached through a static call and so outlives a single canvas. Emptying it
    // first keeps steps copied by another test out of this paste.
    SequenceCanvas::reset_clipboard_for_tests();
    EXPECT_TRUE(send_key(&f.canvas, Qt::Key_C, Qt::ControlModifier));
    EXPECT_TRUE(send_key(&f.canvas, Qt::Key_V, Qt::ControlModifier));

    // Builds one step with the defaults add_step leaves; only number, name and position vary. The
    // name is passed separately because it doesn't follow the number: step 25 is still called
    // "Step20", and its copy "Step20_Copy".
    const auto step = [](int n, const char* name, int x, int y) {
        return std::string(R"({"step_number": )") + std::to_string(n) + R"(, "name": ")" + name +
               R"(", "description": "", "time_secs": 0, "timeout_secs": 0, "timeout_next_step": null,)"
               R"( "transitions": [], "on_activate": [], "while_active": [], "on_deactivate": [], "canvas_x": )" +
               std::to_string(x) + R"(, "canvas_y": )" + std::to_string(y) + "}";
    };
    // 460 at zoom 0.4 is x 184; moved to 189 it stores 472.5, which rounds to the even 472.
    const std::string expected = R"({"sequence_id": 1, "name": "Fill", "steps": [)" + step(10, "Step10", 40, 40) + ", " +
                                 step(25, "Step20", 250, 40) + ", " + step(30, "Step30", 472, 40) + ", " +
                                 step(40, "Step40", 670, 40) + ", " + step(50, "Step50", 40, 180) + ", " +
                                 step(20, "Step10_Copy", 80, 80) + ", " + step(60, "Step20_Copy", 290, 80) + "]}";
    const std::filesystem::path file = std::filesystem::temp_directory_path() / "sequence_canvas_session.json";
    write_text(file, json_dumps(f.record(), DumpOptions::project_file()));
    const std::string seen = run_python_script(JSON_PEER, {"dump", file.string()});
    std::filesystem::remove(file);
    // List order counts here as well as content: the renumbered step stays second and the copies
    // come last. The copy of 10 takes the freed number 20, the copy of 25 gets 60 since 10 to 50
    // are in use by then, and both land 40 right of and 40 below their originals.
    EXPECT_EQ(seen, json_dumps(Json::parse(expected), DumpOptions::project_file()));
    // The paste moves the selection from the originals to the copies.
    EXPECT_EQ(f.canvas.selected_step_numbers(), (std::vector<std::int64_t>{20, 60}));
}

// Here the canvas gets a reference into a list the test owns, instead of a record of its own as in
// CanvasFixture. The entry starts at index 1, is pushed to 2 by the insertion, and is then erased,
// so a canvas that kept an index or a raw address would edit the wrong place.
TEST(SequenceCanvas, ACanvasOnAListEntryEditsItInPlaceUntilItIsGone) {
    Json sequences = Json::parse(R"([{"sequence_id": 1, "steps": [{"step_number": 10}]}, {"sequence_id": 2}])");
    SequenceCanvas canvas(sequences, JsonRef::of(sequences[1]));
    // This test doesn't use CanvasFixture, so it has to stop the blink timer itself.
    canvas._blink_timer->stop();
    // Records added in front move the entry inside the list; the canvas still finds it.
    sequences.insert(sequences.begin(), Json::parse(R"({"sequence_id": 3})"));
    const JsonRef added = canvas.add_step();
    ASSERT_FALSE(added.empty());
    EXPECT_EQ(sequences[2]["steps"][0]["step_number"], 10);
    EXPECT_TRUE(added.refers_to(sequences[2]["steps"][0]));
    EXPECT_EQ(canvas.card(10)->step(), &sequences[2]["steps"][0]);

    // Once the entry has left the list, the canvas changes nothing.
    sequences.erase(2);
    // A full copy taken after the erase, so the comparison further down catches a write to either
    // of the remaining entries.
    const Json before = sequences;
    EXPECT_TRUE(canvas.add_step().empty());
    EXPECT_TRUE(canvas.delete_step(10).empty());
    EXPECT_FALSE(canvas.renumber_step(10, 20).has_value());
    canvas.refresh_card(10);
    canvas.paste_steps();
    // grab() renders the widget at once, which runs the paint code while the entry is gone.
    canvas.grab();
    EXPECT_EQ(sequences, before);
    // The card widget outlives its step: delete_step had no record to work on and left it in
    // place. Code holding a card must therefore expect step() to be null.
    EXPECT_EQ(canvas.card(10)->step(), nullptr);
}

TEST(SequenceCanvas, AddStepBuildsTheListAndSelectsTheNewCard) {
    CanvasFixture f("{}");
    EXPECT_EQ(f.canvas.size(), QSize(900, 600));
    std::vector<JsonRef> reported;
    QObject::connect(&f.canvas, &SequenceCanvas::step_selected, [&](JsonRef r) { reported.push_back(r); });
    const JsonRef added = f.canvas.add_step();
    ASSERT_TRUE(f.record()["steps"].is_array());
    // One add gives exactly one selection report. The ASSERT also guards the reported[0] access
    // below.
    ASSERT_EQ(reported.size(), 1u);
    EXPECT_EQ(reported[0], added);
    EXPECT_TRUE(added.refers_to(f.steps()[0]));
    EXPECT_EQ(f.card(10)->pos(), QPoint(40, 40));
    EXPECT_EQ(f.card(10)->_lbl_num->text(), "Step #10");
    EXPECT_TRUE(f.card(10)->is_selected());

    // With Ctrl held the new step joins the selection.
    f.mods = Qt::ControlModifier;
    f.canvas.add_step();
    EXPECT_EQ(f.canvas.selected_step_numbers(), (std::vector<std::int64_t>{10, 20}));
    // An empty reference is what step_selected carries when several steps are selected, so a
    // listener can't take it to mean that nothing is selected.
    EXPECT_TRUE(reported.back().empty());

    // A steps value of another kind is the file's and is kept.
    CanvasFixture odd(R"({"steps": "text"})");
    EXPECT_TRUE(odd.canvas.add_step().empty());
    EXPECT_EQ(odd.record()["steps"], "text");
}

// Presses are sent straight to the card widget without hit testing, so the layout plays no part.
// The selection changes on press already; no release is needed.
TEST(SequenceCanvas, ClickSelectionFollowsCtrlAndKeepsGroups) {
    CanvasFixture f(R"({"steps": [{"step_number": 10}, {"step_number": 20, "canvas_x": 300},
                                  {"step_number": 30, "canvas_y": 200}]})");
    std::vector<JsonRef> reported;
    QObject::connect(&f.canvas, &SequenceCanvas::step_selected, [&](JsonRef r) { reported.push_back(r); });
    press(f.card(20), {5, 5});
    EXPECT_TRUE(reported.back().refers_to(f.steps()[1]));
    f.mods = Qt::ControlModifier;
    press(f.card(10), {5, 5});
    // The list keeps the order of clicking, not of step numbers: 20 was pressed first.
    EXPECT_EQ(f.canvas.selected_step_numbers(), (std::vector<std::int64_t>{20, 10}));
    EXPECT_TRUE(reported.back().empty());
    f.mods = Qt::NoModifier;
    // A plain click on a group member keeps the group (it is about to be dragged).
    press(f.card(10), {5, 5});
    EXPECT_EQ(f.canvas.selected_step_numbers(), (std::vector<std::int64_t>{20, 10}));
    // The three presses so far gave three reports, so a press that leaves the group as it was
    // still reports.
    EXPECT_EQ(reported.size(), 3u);
    press(f.card(30), {5, 5});
    EXPECT_EQ(f.canvas.selected_step_numbers(), (std::vector<std::int64_t>{30}));
    f.mods = Qt::ControlModifier;
    // Step 30 is the only one selected, so a Ctrl press on it takes it out and leaves nothing
    // selected.
    press(f.card(30), {5, 5});
    EXPECT_TRUE(f.canvas.selected_step_numbers().empty());
    EXPECT_TRUE(reported.back().empty());
    EXPECT_FALSE(f.card(30)->is_selected());
}

// The record holds positions at zoom 1 and the widget holds screen pixels. At zoom 2, x 45 shows
// at 90; a drag of 10 pixels brings it to 100, which is stored as 50.
TEST(SequenceCanvas, CardDragStoresZoomFreePositionsAndStopsAtTheEdge) {
    CanvasFixture f(R"({"steps": [{"step_number": 10, "canvas_x": 45, "canvas_y": 30}, {"step_number": 20}]})");
    f.canvas.set_zoom(2.0);
    StepCardWidget* c = f.card(10);
    EXPECT_EQ(c->pos(), QPoint(90, 60));
    int drags = 0;
    QObject::connect(c, &StepCardWidget::dragged_by, [&](int, int) { ++drags; });
    drag(c, {10, 10}, {10, 0});
    EXPECT_EQ(f.steps()[0]["canvas_x"], 50);
    EXPECT_EQ(drags, 1);
    // A move that goes nowhere writes the position but reports no drag.
    drag(c, {10, 10}, {0, 0});
    EXPECT_EQ(drags, 1);
    // From (100, 60) this would end at negative coordinates; both axes stop at 0, on screen and in
    // the record.
    drag(c, {10, 10}, {-500, -500});
    EXPECT_EQ(c->pos(), QPoint(0, 0));
    EXPECT_EQ(f.steps()[0]["canvas_x"], 0);
    EXPECT_EQ(f.steps()[0]["canvas_y"], 0);
}

// Card 20 starts at x 20, so a move by -50 would give -30 and is held at 0, while its y still goes
// from 300 to 310. Clamping works per card and per axis, so the gap between cards can shrink: card
// 10 moves the full 50.
TEST(SequenceCanvas, GroupDragMovesTheSelectionAndClampsEachCard) {
    CanvasFixture f(R"({"steps": [{"step_number": 10, "canvas_x": 100, "canvas_y": 100},
                                  {"step_number": 20, "canvas_x": 20, "canvas_y": 300},
                                  {"step_number": 30, "canvas_x": 500, "canvas_y": 100}]})");
    press(f.card(10), {5, 5});
    release(f.card(10), {5, 5});
    f.mods = Qt::ControlModifier;
    press(f.card(20), {5, 5});
    release(f.card(20), {5, 5});
    f.mods = Qt::NoModifier;
    // A plain press on a member keeps the group, which is what lets this drag carry card 20 along.
    // Card 30 isn't selected and stays put.
    drag(f.card(10), {5, 5}, {-50, 10});
    EXPECT_EQ(f.card(10)->pos(), QPoint(50, 110));
    EXPECT_EQ(f.card(20)->pos(), QPoint(0, 310));
    EXPECT_EQ(f.steps()[1]["canvas_x"], 0);
    EXPECT_EQ(f.steps()[1]["canvas_y"], 310);
    EXPECT_EQ(f.card(30)->pos(), QPoint(500, 100));
    // The card that reached the edge stays there while the rest follows.
    drag(f.card(10), {5, 5}, {-20, 0});
    EXPECT_EQ(f.card(10)->pos(), QPoint(30, 110));
    EXPECT_EQ(f.card(20)->pos(), QPoint(0, 310));
}

TEST(SequenceCanvas, ReadOnlyAndPanModeCardsRefuseEditingGestures) {
    CanvasFixture f(R"({"steps": [{"step_number": 10, "canvas_x": 40, "canvas_y": 40}]})", true);
    int selected = 0, doubled = 0, menus = 0;
    QObject::connect(&f.canvas, &SequenceCanvas::step_selected, [&](JsonRef) { ++selected; });
    QObject::connect(&f.canvas, &SequenceCanvas::step_double_clicked, [&](JsonRef) { ++doubled; });
    QObject::connect(&f.canvas, &SequenceCanvas::step_context_requested, [&](JsonRef, QPoint) { ++menus; });
    drag(f.card(10), {5, 5}, {30, 30});
    double_click(f.card(10), {5, 5});
    QContextMenuEvent menu(QContextMenuEvent::Mouse, {5, 5}, {105, 105});
    QApplication::sendEvent(f.card(10), &menu);
    // Only the press inside drag() selects. double_click() sends just the double-click event with
    // no press before it, and the context menu event doesn't select either.
    EXPECT_EQ(selected, 1);
    EXPECT_EQ(doubled, 0);
    // Read-only cards still pass on the context menu request; only the move and the double click
    // are refused.
    EXPECT_EQ(menus, 1);
    EXPECT_EQ(f.card(10)->pos(), QPoint(40, 40));
    EXPECT_EQ(f.steps()[0]["canvas_x"], 40);

    CanvasFixture pan(R"({"steps": [{"step_number": 10, "canvas_x": 40, "canvas_y": 40}]})");
    QScrollArea area;
    pan.canvas.set_scroll_area(&area);
    pan.canvas.set_pan_mode(true);
    int pan_selected = 0;
    QObject::connect(&pan.canvas, &SequenceCanvas::step_selected, [&](JsonRef) { ++pan_selected; });
    press(pan.card(10), {5, 5});
    // In pan mode a press on a card starts a pan on the canvas instead of selecting. The position
    // is held from press to release, and its presence marks a pan in progress.
    EXPECT_TRUE(pan.canvas._pan_last_pos.has_value());
    drag_to(pan.card(10), {40, 40});
    release(pan.card(10), {40, 40});
    EXPECT_FALSE(pan.canvas._pan_last_pos.has_value());
    EXPECT_EQ(pan_selected, 0);
    EXPECT_EQ(pan.card(10)->pos(), QPoint(40, 40));
}

TEST(SequenceCanvas, DeleteStepClearsReferencesCardAndHandles) {
    CanvasFixture f(R"({"steps": [
        {"step_number": 10, "transitions": [{"target_step": 20, "waypoint": {"x": 5, "y": 6}}, {"target_step": 20}],
         "timeout_next_step": 20},
        {"step_number": 20, "canvas_x": 2000, "transitions": [{"target_step": 10}]}]})");
    // Three connectors leave step 10 (two transitions and the timeout) and one leaves step 20,
    // each with its own handle.
    EXPECT_EQ(f.canvas._waypoints.size(), 4u);
    EXPECT_GT(f.canvas.width(), 2000);
    // Selected before the listener is connected, so the count below holds only the report caused
    // by the deletion.
    press(f.card(20), {5, 5});
    std::vector<JsonRef> reported;
    QObject::connect(&f.canvas, &SequenceCanvas::step_selected, [&](JsonRef r) { reported.push_back(r); });
    // The result has one entry per cleared reference, not per step, so step 10 appears three
    // times.
    EXPECT_EQ(f.canvas.delete_step(20), (std::vector<std::int64_t>{10, 10, 10}));
    EXPECT_EQ(f.card(20), nullptr);
    EXPECT_TRUE(f.canvas._waypoints.empty());
    EXPECT_EQ(reported.size(), 1u);
    EXPECT_TRUE(f.canvas.selected_step_numbers().empty());
    EXPECT_EQ(f.canvas.size(), QSize(900, 600));
    // Clearing a target leaves the rest of the transition alone, including its waypoint.
    EXPECT_EQ(f.steps()[0]["transitions"][0]["waypoint"], Json::parse(R"({"x": 5, "y": 6})"));
    EXPECT_TRUE(f.canvas.delete_step(99).empty());
}

TEST(SequenceCanvas, RenumberRekeysCardSelectionAndHandles) {
    CanvasFixture f(R"({"steps": [{"step_number": 10, "transitions": [{"target_step": 20}]},
                                  {"step_number": 20, "canvas_x": 400}]})");
    press(f.card(10), {5, 5});
    StepCardWidget* card = f.card(10);
    WaypointHandle* t1 = f.handle(10, "T1");
    ASSERT_NE(t1, nullptr);
    // The three refusals are a number already taken, an unchanged number and a step that doesn't
    // exist. Each gives no value, unlike the empty list below, which means success with no other
    // step referring to the old number.
    EXPECT_FALSE(f.canvas.renumber_step(10, 20).has_value());
    EXPECT_FALSE(f.canvas.renumber_step(10, 10).has_value());
    EXPECT_FALSE(f.canvas.renumber_step(70, 80).has_value());
    EXPECT_EQ(f.canvas.renumber_step(10, 15), std::vector<std::int64_t>{});
    EXPECT_EQ(f.card(15), card);
    EXPECT_EQ(card->_lbl_num->text(), "Step #15");
    EXPECT_EQ(f.canvas._cards.begin()->first, 20);  // a renumbered card goes to the end
    EXPECT_EQ(f.canvas.selected_step_numbers(), std::vector<std::int64_t>{15});
    // The handle is the same object under a new key, so pointers to it stay valid. The click
    // further down reports 15, which shows that the handle's own number was updated too.
    EXPECT_EQ(f.handle(15, "T1"), t1);
    std::vector<std::pair<qint64, QString>> clicks;
    QObject::connect(&f.canvas, &SequenceCanvas::waypoint_clicked,
                     [&](qint64 n, const QString& kind) { clicks.emplace_back(n, kind); });
    press(t1, {3, 3});
    drag_to(t1, {13, 3});
    release(t1, {13, 3});
    ASSERT_EQ(clicks.size(), 1u);
    EXPECT_EQ(clicks[0], std::make_pair(qint64{15}, QString("T1")));
    // The transition had no waypoint at first; dragging the handle wrote one. The step is still at
    // index 0, since renumbering doesn't reorder the record's list.
    EXPECT_TRUE(f.steps()[0]["transitions"][0].contains("waypoint"));
}

TEST(SequenceCanvas, MalformedRecordsShowWhatTheyCan) {
    CanvasFixture f(R"({"steps": [{"name": "no number", "canvas_x": "12", "canvas_y": [1]},
                                  {"step_number": 10, "transitions": ["junk", {"target_step": 20}, {"target_step": 10}],
                                   "timeout_next_step": "20"},
                                  {"step_number": 20, "transitions": {"target_step": 10}},
                                  {"step_number": 20, "name": "twin"}, 7]})");
    // The step without a number and the second step 20 are shown; neither is a connector end.
    EXPECT_EQ(f.canvas.all_cards().size(), 4u);
    EXPECT_EQ(f.canvas._cards.size(), 2u);
    StepCardWidget* unnumbered = f.canvas._unnumbered_cards.at(0);
    // A coordinate that isn't a number, such as the text "12" or a list, counts as 0.
    EXPECT_EQ(unnumbered->pos(), QPoint(0, 0));
    EXPECT_EQ(unnumbered->_lbl_num->text(), "Step #");
    // Only the transition from 10 to 20 qualifies. The text entry, the transition to its own step,
    // the timeout given as text and the transitions value that isn't a list give no handle.
    EXPECT_EQ(f.canvas._waypoints.size(), 1u);
    // Handle names count positions in the list, skipped entries included, so the second transition
    // is T2 even though the first is junk.
    EXPECT_NE(f.handle(10, "T2"), nullptr);
    const Json before = f.record();
    f.canvas.grab();  // painting the malformed record draws what it can and changes nothing
    EXPECT_EQ(f.record(), before);
}

TEST(SequenceCanvas, RubberBandSelectsTouchedCardsAndAClickClears) {
    CanvasFixture f(R"({"steps": [{"step_number": 10, "canvas_x": 100, "canvas_y": 100},
                                  {"step_number": 20, "canvas_x": 400, "canvas_y": 100},
                                  {"step_number": 30, "canvas_x": 100, "canvas_y": 400,
                                   "transitions": [{"target_step": 10}]}]})");
    // A band that touches one pixel of card 20 (its top-left corner is (400, 100)); the band
    // ends where the last move went.
    press(&f.canvas, {390, 50});
    drag_to(&f.canvas, {400, 100});
    EXPECT_TRUE(f.canvas._rb_end.has_value());
    release(&f.canvas, {600, 600});
    EXPECT_EQ(f.canvas.selected_step_numbers(), std::vector<std::int64_t>{20});
    EXPECT_FALSE(f.canvas._rb_start.has_value());

    f.mods = Qt::ControlModifier;
    drag(&f.canvas, {50, 50}, {650, 100});
    // With Ctrl the band adds to the selection and doesn't toggle: 20 was already selected, lies
    // inside the band and stays.
    EXPECT_EQ(f.canvas.selected_step_numbers(), (std::vector<std::int64_t>{20, 10}));

    // Selecting a connector drops the card selection even while Ctrl is held. The same band then
    // starts from nothing and gives 10 before 20.
    press(f.handle(30, "T1"), {3, 3});
    EXPECT_TRUE(f.canvas.selected_step_numbers().empty());
    drag(&f.canvas, {50, 50}, {650, 100});
    EXPECT_EQ(f.canvas.selected_step_numbers(), (std::vector<std::int64_t>{10, 20}));
    EXPECT_TRUE(f.canvas._selected_waypoint.has_value());  // a band leaves the connector selected

    // Thin in one direction: a click, which clears everything.
    f.mods = Qt::NoModifier;
    drag(&f.canvas, {50, 50}, {20, 2});
    EXPECT_TRUE(f.canvas.selected_step_numbers().empty());
    EXPECT_FALSE(f.canvas._selected_waypoint.has_value());

    // Over empty space without Ctrl the selection ends up empty.
    press(f.card(10), {5, 5});
    drag(&f.canvas, {700, 300}, {100, 100});
    EXPECT_TRUE(f.canvas.selected_step_numbers().empty());

    // On a read-only canvas a click on the background keeps the selection.
    CanvasFixture ro(R"({"steps": [{"step_number": 10}]})", true);
    press(ro.card(10), {5, 5});
    press(&ro.canvas, {500, 500});
    release(&ro.canvas, {500, 500});
    EXPECT_EQ(ro.canvas.selected_step_numbers(), std::vector<std::int64_t>{10});
}

TEST(SequenceCanvas, CanvasGrowsWithCardsAndShrinksBackToTheMinimum) {
    CanvasFixture f(R"({"steps": [{"step_number": 10}]})");
    drag(f.card(10), {5, 5}, {1500, 900});
    // The size is the card's far corner plus a margin of 200. The card is 169 by 79 and was
    // dragged from (0, 0) to (1500, 900), which gives 1869 by 1179.
    EXPECT_EQ(f.canvas.size(), QSize(1500 + 169 + 200, 900 + 79 + 200));
    f.canvas.delete_step(10);
    EXPECT_EQ(f.canvas.size(), QSize(900, 600));
}

}  // namespace
}  // namespace velquor::test
