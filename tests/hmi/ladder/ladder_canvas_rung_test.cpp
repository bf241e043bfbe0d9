// Whole rungs: what a rung adds to its record, its pieces in either view, the wire lift, the
// comment, the live tick (checked once against the engine), the number label's gestures, and
// rung reorder by drag with the drops it must refuse.
#include <gtest/gtest.h>

#include <functional>
#include <map>

#include <QApplication>
#include <QDrag>
#include <QLayout>
#include <QLineEdit>
#include <QMimeData>

#include "hmi/ladder/ladder_canvas.h"
#include "hmi/ladder/ladder_constants.h"
#include "logic/codegen/ladder_codegen.h"
#include "logic/codegen/ladder_codegen_support.h"
#include "logic/st/logic_engine.h"
#include "logic/logic_test_support.h"
#include "logic/st/stdlib_clock.h"
#include "hmi/qt_text.h"
#include "ladder_rung_fixture.h"
#include "ladder_test_support.h"

namespace {

using namespace velquor;
using namespace velquor::ladder;
using ladder_test::coil;
using ladder_test::contact;
using ladder_test::drop_at;
using ladder_test::parallel;
using ladder_test::Rungs;
using ladder_test::ScopedDragRunner;
using ladder_test::send_mouse;
using ladder_test::series;

using ladder_test::lettered;
using ladder_test::order;

// Drags rung `from`'s number label; the drag drops on `target` at `y` inside its "exec".
void drag_rung(RungWidget& from, QWidget& target, int y) {
    // The callback plays the drop itself: it takes the text the label put into the drag and
    // delivers it to `target`, so the label's payload and the target's parsing are exercised
    // together.
    ScopedDragRunner runner([&target, y](QDrag& drag, Qt::DropActions) {
        drop_at(target, to_std(drag.mimeData()->text()), QPoint(20, y));
        return Qt::MoveAction;
    });
    QLabel& label = *from.number_label();
    // The move covers 10 pixels, more than the 7 at which NumberLabelGestures sees a drag begin.
    // The release that follows must not count as a click, which ReorderTable checks through the
    // empty selection.
    send_mouse(label, QEvent::MouseButtonPress, {2, 2});
    send_mouse(label, QEvent::MouseMove, {2, 12});
    send_mouse(label, QEvent::MouseButtonRelease, {2, 12});
}

TEST(LadderRung, ReorderTable) {
    // `lower` picks the half of the target rung that takes the drop: the lower half inserts after
    // the target, the upper half before it.
    struct Row {
        int dragged;
        int target;
        bool lower;
        const char* expected;
        int refreshes;
    };
    // Taking A out moves C from index 2 to 1, and the insertion has to allow for that: A below C
    // gives B,C,A and A above C gives B,A,C. The last two rows both keep A,B,C, yet they differ in
    // refreshes: B dropped below A still counts as a move, B dropped on itself does nothing.
    const Row rows[] = {
        {0, 2, true, "B,C,A", 1},  {0, 2, false, "B,A,C", 1}, {2, 0, false, "C,A,B", 1},
        {2, 0, true, "A,C,B", 1},  {1, 0, true, "A,B,C", 1},  {1, 1, true, "A,B,C", 0},
    };
    for (const Row& r : rows) {
        // Fresh rungs for each row, so the order and the refresh count start from A,B,C and zero.
        Rungs rungs(lettered({"A", "B", "C"}));
        RungWidget& target = rungs.widget(static_cast<std::size_t>(r.target));
        drag_rung(rungs.widget(static_cast<std::size_t>(r.dragged)), target, r.lower ? target.height() - 2 : 2);
        EXPECT_EQ(order(rungs.host.routine_value["rungs"]), r.expected) << r.dragged << " on " << r.target;
        EXPECT_EQ(rungs.host.refreshes, r.refreshes) << r.dragged << " on " << r.target;
        // A source left behind would let a later drop pass for a drag of this canvas; BadRungDrop
        // relies on its absence to have a well-formed index refused.
        EXPECT_FALSE(rung_drag_source().has_value());
        EXPECT_FALSE(rungs.ctx.selection().has_value()) << "a drag selects nothing";
    }
}

TEST(LadderRung, BadRungDrop) {
    Rungs here(lettered({"A", "B", "C"}));
    Rungs there(lettered({"X", "Y"}));
    // Full copies of both routines, since a wrong drop from the other canvas could change either
    // side.
    const Json before = here.host.routine_value;
    const Json there_before = there.host.routine_value;
    RungWidget& target = here.widget(1);
    // Set by hand, as during a real drag from this canvas, so that the texts below are refused for
    // what they say and not for a missing source.
    rung_drag_source() = &here.host;
    // With three rungs the valid indices are 0 to 2, so 3 is the first one past the end.
    // 99999999999 does not fit a 32-bit int, and `1x` and ` 0` catch a parser that skips blanks or
    // stops at the first bad character. Index 0 taken here would show, as A dropped below B gives
    // B,A,C.
    for (const char* text : {"ladder_rung:-1", "ladder_rung:99", "ladder_rung:3", "ladder_rung:x", "ladder_rung:",
                             "ladder_rung:1x", "ladder_rung:99999999999", "ladder_rung: 0", "ladder_element:XIC"})
        drop_at(target, text, QPoint(5, target.height() - 2));
    rung_drag_source().reset();
    // A well-formed index with no drag of this canvas behind it.
    drop_at(target, "ladder_rung:0", QPoint(5, target.height() - 2));
    // A rung dragged from another canvas.
    drag_rung(there.widget(0), target, target.height() - 2);
    EXPECT_EQ(here.host.routine_value, before);
    EXPECT_EQ(there.host.routine_value, there_before);
    EXPECT_EQ(here.host.refreshes, 0);
    EXPECT_EQ(there.host.refreshes, 0);
    EXPECT_FALSE(ladder_test::accepts_drag(target, "ladder_element:XIC")) << "conditions are for the rows";
    // The text alone decides whether the rung accepts the drag as it enters. The same text was
    // refused above as a drop, because the source is checked at the drop.
    EXPECT_TRUE(ladder_test::accepts_drag(target, "ladder_rung:0"));
}

// A coil or box from the palette dropped anywhere on a rung, not only on its narrow outputs
// column, lands after the rung's outputs; a condition dropped there still goes to the row.
TEST(LadderRung, AnOutputDroppedAnywhereOnTheRungGoesToItsOutputs) {
    std::vector<std::string> opened;
    // The hook replaces the output editor, so no dialog opens. It fills in the new record and
    // returns true, which stands for a confirmed edit; `opened` counts how often an editor was
    // asked for.
    set_output_editor_opener([&opened](const std::string& type, Json& out, Ctx&) {
        opened.push_back(type);
        // Filling in just the key the new record already has lets one hook serve both kinds: a
        // coil carries a tag, a timer an instance.
        if (out.contains("tag")) out["tag"] = "New";
        if (out.contains("instance")) out["instance"] = "T1";
        return true;
    });
    // Writes the outputs as `type:name` joined by commas, for example `coil:Lamp,timer:T1`. The
    // name is the tag or, where there is none, the instance.
    const auto outputs_of = [](const Json& rung) {
        std::string out;
        for (const Json& o : rung["outputs"]) out += (out.empty() ? "" : ",") + o.value("type", "?") + ":" +
                                                     o.value("tag", o.value("instance", std::string("?")));
        return out;
    };
    const struct {
        const char* where;
        // A lookup instead of a widget pointer, because the loops below build new rungs for every
        // case and the widget has to be found in those.
        std::function<QWidget*(RungWidget&)> target;
    } places[] = {
        {"the rung itself", [](RungWidget& r) -> QWidget* { return &r; }},
        {"the condition row", [](RungWidget& r) -> QWidget* { return r.condition_row(); }},
        {"a contact on the row",
         [](RungWidget& r) -> QWidget* { return r.condition_row()->child_widgets().at(0); }},
        {"the wire arrow", [](RungWidget& r) -> QWidget* { return r.arrow(); }},
        {"the rail", [](RungWidget& r) -> QWidget* { return r.rail(); }},
    };
    for (const auto& place : places) {
        for (const char* kind : {"OTE", "TIMER"}) {
            opened.clear();
            Rungs rungs(Json::array({Json{{"comment", "A"},
                                          {"condition", series(Json::array({contact("Start")}))},
                                          {"outputs", Json::array({coil("Lamp")})}}}));
            QWidget* target = place.target(rungs.widget(0));
            ASSERT_NE(target, nullptr) << place.where;
            // The middle of the widget, with the copy action: a palette drop creates a new
            // element, while a rung drag moves an existing record.
            drop_at(*target, std::string("ladder_element:") + kind, QPoint(target->width() / 2, target->height() / 2),
                    Qt::CopyAction);
            // Lamp stays first in both cases, so an insertion at the front or a replacement would
            // fail here.
            const std::string expected = std::string("coil:Lamp,") + (kind == std::string("OTE") ? "coil:New" : "timer:T1");
            EXPECT_EQ(outputs_of(rungs.rung(0)), expected) << place.where << " " << kind;
            EXPECT_EQ(opened.size(), 1u) << place.where << " " << kind;
            // The contact is still alone in the series: the drop went to the outputs and did not
            // also leave something in the condition.
            EXPECT_EQ(rungs.rung(0)["condition"]["items"].size(), 1u) << place.where << " " << kind;
        }
    }
    // The hook is global and captures the local `opened` by reference, so it has to be taken out
    // before this function returns.
    set_output_editor_opener({});
}

TEST(LadderRung, NumberLabelGestures) {
    Rungs rungs(lettered({"A", "B", "C"}));
    std::vector<std::string> texts;
    ScopedDragRunner runner([&texts](QDrag& drag, Qt::DropActions actions) {
        texts.push_back(to_std(drag.mimeData()->text()));
        EXPECT_EQ(actions, Qt::MoveAction);
        EXPECT_EQ(drag.mimeData()->formats(), QStringList{QStringLiteral("text/plain")});
        // An ignored drag changes no record, so the rungs are not rebuilt and `label` can be used
        // through all three gestures.
        return Qt::IgnoreAction;
    });
    QLabel& label = *rungs.widget(2).number_label();
    EXPECT_EQ(label.text(), QStringLiteral("Rung 3"));
    send_mouse(label, QEvent::MouseButtonPress, {10, 5});
    // The distance is the sum of both axes: 4 across and 2 down make 6, which still counts as a
    // click.
    send_mouse(label, QEvent::MouseMove, {14, 7});  // 6 pixels
    EXPECT_TRUE(texts.empty());
    send_mouse(label, QEvent::MouseButtonRelease, {14, 7});
    auto selection = rungs.ctx.selection();
    ASSERT_TRUE(selection.has_value()) << "a click selects on the release";
    EXPECT_EQ(selection->kind, "rung");
    EXPECT_EQ(selection->index, 2);
    // A selection names its list by address, so this compares pointers: it must be the routine's
    // own list and not an equal copy.
    EXPECT_EQ(selection->items, list_handle(rungs.host.routine_value["rungs"]));
    rungs.ctx.clear_selection();

    send_mouse(label, QEvent::MouseButtonPress, {10, 5});
    send_mouse(label, QEvent::MouseMove, {14, 8});  // 7 pixels
    send_mouse(label, QEvent::MouseButtonRelease, {14, 8});
    // One more pixel down makes 4 + 3 = 7 and starts the drag. The text carries the zero-based
    // index, so the label `Rung 3` sends 2.
    EXPECT_EQ(texts, std::vector<std::string>{"ladder_rung:2"});
    EXPECT_FALSE(rungs.ctx.selection().has_value()) << "the release after a drag selects nothing";

    // This move covers 20 + 25 = 45 pixels, so distance is not what holds it back: the right
    // button neither drags nor selects.
    send_mouse(label, QEvent::MouseButtonPress, {10, 5}, Qt::RightButton);
    send_mouse(label, QEvent::MouseMove, {30, 30}, Qt::RightButton);
    send_mouse(label, QEvent::MouseButtonRelease, {30, 30}, Qt::RightButton);
    EXPECT_EQ(texts.size(), 1u);
    EXPECT_FALSE(rungs.ctx.selection().has_value());
}

TEST(LadderRung, WhatTheRungAddsToItsRecord) {
    for (const bool read_only : {false, true}) {
        // Four kinds of record: an empty one, one whose values have the wrong type, one with a key
        // missing, and one that is no object at all.
        Rungs r(Json::array({Json::object(), Json{{"comment", "kept"}, {"condition", nullptr}, {"outputs", "no list"}},
                             Json{{"condition", "odd"}}, "not a rung"}),
                read_only);
        // Just missing keys are filled in. A key that is present keeps its value even when that is
        // null or of the wrong type, as rung 1 shows. The comment is added in the edit view alone.
        Json expected0 = Json{{"condition", new_series()}, {"outputs", Json::array()}};
        if (!read_only) expected0["comment"] = "";
        EXPECT_EQ(r.rung(0), expected0) << read_only;
        EXPECT_EQ(r.rung(1), Json::parse(R"({"comment":"kept","condition":null,"outputs":"no list"})")) << read_only;
        EXPECT_EQ(r.rung(2)["condition"], "odd");
        EXPECT_EQ(r.rung(3), "not a rung");
        // Rung 0 now holds a proper series, so the loop covers the three odd records. They are
        // drawn with an empty row and no outputs instead of failing.
        for (std::size_t i = 1; i < 4; ++i) {
            RungWidget& w = r.widget(i);
            ASSERT_NE(w.condition_row(), nullptr);
            EXPECT_TRUE(w.condition_row()->child_widgets().empty());
            EXPECT_TRUE(w.outputs_column()->output_widgets().empty());
            // Neither tag values nor an engine snapshot are at hand here, so the arrow's state can
            // come from the empty series alone.
            w.refresh_live([](const std::string&) { return Json(); }, nullptr);
            EXPECT_EQ(w.arrow()->live(), true) << "an empty series is true";
        }
    }
}

TEST(LadderRung, PiecesInEitherView) {
    const Json record = Json{{"comment", "Pump"},
                             {"condition", series(Json::array({contact("Start")}))},
                             {"outputs", Json::array({coil("Motor"), coil("Lamp")})}};
    Rungs edit(Json::array({record, Json{{"outputs", Json::array({coil("One")})}}}));
    RungWidget& e = edit.widget(0);
    // The cast tells the two views apart: the edit view has a label that can be dragged and a rail
    // that selects, the read-only view has neither.
    EXPECT_NE(qobject_cast<RungDragLabel*>(e.number_label()), nullptr);
    EXPECT_NE(qobject_cast<RungRail*>(e.rail()), nullptr);
    EXPECT_FALSE(e.comment_edit()->isReadOnly());
    EXPECT_EQ(e.comment_edit()->text(), QStringLiteral("Pump"));
    EXPECT_TRUE(e.acceptDrops());
    ASSERT_NE(e.outputs_bus(), nullptr) << "two outputs: a bus rail";
    EXPECT_EQ(edit.widget(1).outputs_bus(), nullptr) << "one output: none";
    // QRect::right() is the last column inside the rectangle, so a strict less-than means that the
    // pieces stand left to right without sharing a pixel.
    EXPECT_LT(e.arrow()->geometry().right(), e.outputs_bus()->geometry().left());
    EXPECT_LT(e.outputs_bus()->geometry().right(), e.outputs_column()->geometry().left());

    Rungs view(Json::array({record}), true);
    RungWidget& v = view.widget(0);
    EXPECT_EQ(qobject_cast<RungDragLabel*>(v.number_label()), nullptr);
    EXPECT_EQ(v.number_label()->text(), QStringLiteral("Rung 1"));
    EXPECT_EQ(qobject_cast<RungRail*>(v.rail()), nullptr);
    EXPECT_TRUE(v.comment_edit()->isReadOnly());
    EXPECT_FALSE(v.acceptDrops());

    // Selected at build time.
    edit.ctx.select("rung", "rungs", list_handle(edit.host.routine_value["rungs"]), 1);
    // The selection is set first and picked up by the build. The widgets are then fetched again
    // rather than reached through `e`, which was taken before it.
    edit.build();
    EXPECT_FALSE(edit.widget(0).selected());
    EXPECT_TRUE(edit.widget(1).selected());
    QApplication::processEvents();
    const QImage selected = ladder_test::rendered(edit.widget(1));
    EXPECT_TRUE(ladder_test::is(selected, 0, selected.height() / 2, C_ELEM_SELECTED)) << "a 2 pixel border";
    EXPECT_TRUE(ladder_test::is(selected, 1, selected.height() / 2, C_ELEM_SELECTED));
    EXPECT_TRUE(ladder_test::is(selected, 2, selected.height() / 2, C_RUNG_SELECTED_BG));
    const QImage plain = ladder_test::rendered(edit.widget(0));
    // The unselected rung shows the canvas colour in the very column where the selected one has
    // its border.
    EXPECT_TRUE(ladder_test::is(plain, 0, plain.height() / 2, C_CANVAS_BG));
}

TEST(LadderRung, WireLift) {
    // The second leg hangs below the first, which raises the condition's main wire above the
    // height it has in a plain row.
    const Json branch = parallel(Json::array({series(Json::array({contact("A")})), series(Json::array({contact("B")}))}));
    Rungs r(Json::array({Json{{"condition", series(Json::array({contact("X"), branch}))},
                              {"outputs", Json::array({coil("Y")})}},
                         Json{{"condition", series(Json::array({contact("X")}))}, {"outputs", Json::array({coil("Y")})}}}));
    RungWidget& lifted = r.widget(0);
    const int wire = lifted.condition_row()->wire_from_bottom();
    EXPECT_GT(wire, SYMBOL_H / 2);
    // A plain row has its wire SYMBOL_H / 2 above the bottom, so the lift is whatever the branch
    // adds to that. The outputs column takes the same amount as its bottom margin.
    EXPECT_EQ(lifted.wire_lift(), wire - SYMBOL_H / 2);
    EXPECT_EQ(lifted.outputs_column()->layout()->contentsMargins().bottom(), lifted.wire_lift());
    // The arrow's wire and the coil's wire meet the condition's wire.
    const auto wire_y = [&lifted](const QWidget* w) { return w->mapTo(&lifted, QPoint(0, w->height() - SYMBOL_H / 2)).y(); };
    const QWidget* row = lifted.condition_row();
    const int condition_y = row->mapTo(&lifted, QPoint(0, row->height() - wire)).y();
    EXPECT_EQ(wire_y(lifted.arrow()), condition_y);
    EXPECT_EQ(wire_y(lifted.outputs_column()->output_widgets().back()), condition_y);

    RungWidget& plain = r.widget(1);
    EXPECT_EQ(plain.wire_lift(), 0);
    EXPECT_EQ(plain.outputs_column()->layout()->contentsMargins().bottom(), 0);
}

TEST(LadderRung, CommentEdit) {
    // The rung gains its empty comment when it is built in the edit view, so the later edit
    // replaces a value in place. Adding a key at that point could move the lists whose addresses
    // the widgets hold.
    Json rung_without_comment{{"condition", series(Json::array({contact("A")}))},
                              {"outputs", Json::array({coil("X"), coil("Y")})}};
    Rungs r(Json::array({rung_without_comment}));
    RungWidget& w = r.widget(0);
    w.comment_edit()->setText(QStringLiteral("Start the pump"));
    // setText does not emit editingFinished, which comes from Return or a loss of focus, so the
    // signal is sent by hand.
    Q_EMIT w.comment_edit()->editingFinished();
    EXPECT_EQ(r.rung(0)["comment"], "Start the pump");
    EXPECT_EQ(r.host.refreshes, 0) << "a comment needs no rebuild";
    // The widgets below the rung still name the rung's lists.
    w.outputs_column()->output_widgets().at(0)->delete_element();
    EXPECT_EQ(r.rung(0)["outputs"], Json::array({coil("Y")}));
    qobject_cast<LeafElementWidget*>(w.condition_row()->child_widgets().at(0))->delete_element();
    // Deleting the last contact leaves an empty series and not null, so the row still has a list
    // to take drops.
    EXPECT_EQ(r.rung(0)["condition"], series(Json::array()));
}

TEST(LadderRung, LiveRefresh) {
    Rungs r(Json::array({Json{{"condition", series(Json::array({contact("Start")}))},
                              {"outputs", Json::array({coil("Motor"), coil("Lamp")})}}}),
            true);
    RungWidget& w = r.widget(0);
    std::map<std::string, Json> values{{"Start", true}, {"Motor", false}, {"Lamp", true}};
    // Reads `values` by reference, so a later change shows at the next refresh. An unknown tag
    // gives null.
    const LiveTagValue live = [&values](const std::string& tag) { return values.count(tag) ? values[tag] : Json(); };
    ladder_test::PaintCounter rail_paints;
    ladder_test::watch_paints(*r.window, rail_paints);
    // The filter moves from the window to the rail, so that paints of the rail are what gets
    // counted.
    r.window->removeEventFilter(&rail_paints);
    w.rail()->installEventFilter(&rail_paints);

    w.refresh_live(live, nullptr);
    EXPECT_EQ(w.rail()->color(), QColor(C_LIVE_ON));
    EXPECT_TRUE(w.arrow()->live());
    EXPECT_TRUE(w.outputs_bus()->live());
    EXPECT_FALSE(w.outputs_column()->output_widgets()[0]->live()) << "an output shows its own tag";
    EXPECT_TRUE(w.outputs_column()->output_widgets()[1]->live());
    QApplication::processEvents();
    // How many paints the first change takes is left open; the number is the baseline for the
    // second refresh, which must add none.
    const int after_first = rail_paints.paints;
    EXPECT_GE(after_first, 1);
    w.refresh_live(live, nullptr);
    QApplication::processEvents();
    EXPECT_EQ(rail_paints.paints, after_first) << "nothing changed, nothing repainted";

    // The condition turns false while Lamp stays true, which separates the pieces that follow the
    // condition (rail, arrow) from the outputs, which follow their own tags.
    values["Start"] = false;
    w.refresh_live(live, nullptr);
    EXPECT_EQ(w.rail()->color(), QColor(C_ACCENT));
    EXPECT_FALSE(w.arrow()->live());
    EXPECT_TRUE(w.outputs_column()->output_widgets()[1]->live()) << "whatever the condition";
}

// The live colours after a scan agree with what the engine computed in that scan.
TEST(LadderRung, LiveAgreesWithTheEngine) {
    const Json routine = Json::parse(R"({"name": "Pump", "rungs": [
        {"comment": "", "condition": {"type": "series", "items": [
            {"type": "contact", "op": "XIC", "tag": "Start"}, {"type": "contact", "op": "XIO", "tag": "Stop"}]},
         "outputs": [{"type": "coil", "op": "OTE", "tag": "Motor"},
                     {"type": "timer", "fb_type": "TON", "instance": "Run Delay", "preset_ms": 100}]}]})");
    // The engine runs code generated from the same record the rung draws, so the two can differ
    // only in how they evaluate it.
    const std::string source = ladder_test::generated(routine);
    logic::VirtualClock clock;
    logic::LogicEngine engine;
    const auto messages = engine.load(
        Json::array({logic::testing::routine("Main", source, true, laddergen::build_var_bindings(routine))}), Json::array());
    ASSERT_TRUE(messages.empty()) << messages.front() << "\n" << source;
    // One map serves both sides: the engine reads and writes it during the tick, and the rung
    // reads it afterwards. The timer has no entry, so its state has to come from the snapshot.
    std::map<std::string, Json> values{{"Start", false}, {"Stop", false}, {"Motor", false}};
    const auto read = [&values](const std::string& tag) { return values.count(tag) ? values[tag] : Json(); };
    const auto write = [&values](const std::string& tag, const Json& v) { values[tag] = v; };

    Rungs r(Json::array({routine["rungs"][0]}), true);
    RungWidget& w = r.widget(0);
    // Scans are 50 ms apart, so the three true ones span the timer's preset of 100 ms from first
    // to last. The false scan at the end takes the timer's input away again.
    for (const bool start : {false, true, true, true, false}) {
        values["Start"] = start;
        clock.advance_us(50'000);
        engine.tick(read, write);
        // Taken after the tick, so the timer shows the same scan as the tags that the tick has
        // just written.
        const logic::EngineSnapshot snapshot = engine.snapshot();
        w.refresh_live(read, &snapshot);
        const bool motor = values["Motor"] == true;
        EXPECT_EQ(w.arrow()->live(), motor) << "start " << start;
        EXPECT_EQ(w.outputs_column()->output_widgets()[0]->live(), motor);
        // The instance is called `Run Delay` in the record, but a space cannot stand in a
        // Structured Text identifier, so the engine knows it as `Run_Delay`.
        const logic::StValue* q = snapshot.at("Run_Delay").as_fb().member_ptr("Q");
        ASSERT_NE(q, nullptr);
        EXPECT_EQ(w.outputs_column()->output_widgets()[1]->live(), logic::truthy(*q));
    }
}

}  // namespace
