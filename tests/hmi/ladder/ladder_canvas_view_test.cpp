// The ladder canvas: zoom steps and Fit Width in the live monitor, rebuilds and the re-wrap
// after a resize (also under another window's modal dialog), two views of one routine kept in
// step, "+ Add Rung", and the editing keys with the shared clipboards.
#include <gtest/gtest.h>

#include <cmath>
#include <memory>

#include <QApplication>
#include <QDialog>
#include <QGraphicsView>
#include <QKeyEvent>
#include <QPushButton>
#include <QScrollBar>
#include <QSignalSpy>
#include <QThread>
#include <QWheelEvent>

#include "hmi/ladder/ladder_canvas.h"
#include "hmi/ladder/ladder_canvas_view.h"
#include "hmi/ladder/ladder_constants.h"
#include "ladder_rung_fixture.h"
#include "ladder_test_support.h"

namespace {

using namespace velquor;
using namespace velquor::ladder;
using ladder_test::contact;
using ladder_test::series;

Json lettered_routine(std::initializer_list<const char*> names) { return Json{{"name", "R"}, {"rungs", ladder_test::lettered(names)}}; }
// Reads the order from the rungs' comments, so changing a comment is enough to tell an original
// from its copy.
std::string routine_order(const Json& routine) { return ladder_test::order(routine.at("rungs")); }

// Runs queued work until `done` holds or a second has passed.
template <class Done> bool settle(Done done) {
    // At most 100 passes of 10 ms. The condition is tried before each pass, so one that already
    // holds costs no wait.
    for (int i = 0; i < 100 && !done(); ++i) {
        QApplication::processEvents();
        QThread::msleep(10);
    }
    // Asked once more, so that work finished in the very last pass still counts.
    return done();
}

TEST(LadderCanvas, ZoomTable) {
    Json routine = lettered_routine({"A"});
    // The last argument makes this the read-only live monitor, the view that zooms; the editor at
    // the end stays at 1.0.
    LadderCanvas monitor(routine, {}, {}, true);
    QSignalSpy zooms(&monitor, &LadderCanvas::zoom_changed);
    // Each step multiplies by 1.15 and rounds to hundredths: 1.15 * 1.15 = 1.3225 gives 1.32, and
    // 1.32 * 1.15 = 1.518 gives 1.52. The last one, 2.66 * 1.15 = 3.059, is cut to the upper limit
    // of 3.0.
    const double in[] = {1.15, 1.32, 1.52, 1.75, 2.01, 2.31, 2.66, 3.0};
    for (const double expected : in) {
        monitor.zoom_in();
        EXPECT_DOUBLE_EQ(monitor.zoom(), expected);
    }
    EXPECT_EQ(zooms.count(), 8);
    monitor.zoom_in();
    EXPECT_EQ(zooms.count(), 8) << "a ninth step changes nothing";
    EXPECT_DOUBLE_EQ(monitor.view()->transform().m11(), 3.0);

    monitor.set_zoom(1.0);
    // Going out divides by 1.15: 1 / 1.15 = 0.8696 gives 0.87, and 0.57 / 1.15 = 0.4957 gives 0.5.
    // The last step, 0.43 / 1.15 = 0.374, stops at the lower limit of 0.4.
    const double out[] = {0.87, 0.76, 0.66, 0.57, 0.5, 0.43, 0.4};
    for (const double expected : out) {
        monitor.zoom_out();
        EXPECT_DOUBLE_EQ(monitor.zoom(), expected);
    }
    monitor.set_zoom(0.43);
    monitor.zoom_in();
    // 0.43 * 1.15 = 0.4945 rounds to 0.49, not to the 0.5 passed on the way out: because of the
    // rounding, a step in does not always undo a step out.
    EXPECT_DOUBLE_EQ(monitor.zoom(), 0.49);
    monitor.set_zoom(5);
    EXPECT_DOUBLE_EQ(monitor.zoom(), 3.0);
    monitor.set_zoom(0.1);
    EXPECT_DOUBLE_EQ(monitor.zoom(), 0.4);
    const int before = static_cast<int>(zooms.count());
    // The 0.1 before was cut to 0.4, so this asks for the value already in force.
    monitor.set_zoom(0.4);
    EXPECT_EQ(zooms.count(), before) << "the current value emits nothing";

    LadderCanvas editor(routine);
    QSignalSpy edit_zooms(&editor, &LadderCanvas::zoom_changed);
    editor.set_zoom(2);
    EXPECT_DOUBLE_EQ(editor.zoom(), 1.0);
    EXPECT_EQ(edit_zooms.count(), 0);
}

TEST(LadderCanvas, CtrlWheelZooms) {
    Json routine = lettered_routine({"A"});
    LadderCanvas monitor(routine, {}, {}, true);
    // Sent to the viewport, the widget of a QGraphicsView that receives the mouse wheel. A delta
    // of 120 is one notch of an ordinary wheel.
    const auto wheel = [&monitor](QPoint delta, Qt::KeyboardModifiers mods) {
        QWheelEvent e(QPointF(5, 5), QPointF(5, 5), QPoint(), delta, Qt::NoButton, mods, Qt::NoScrollPhase, false);
        QApplication::sendEvent(monitor.view()->viewport(), &e);
        return e.isAccepted();
    };
    wheel({0, 120}, Qt::ControlModifier);
    EXPECT_DOUBLE_EQ(monitor.zoom(), 1.15);
    wheel({0, -120}, Qt::ControlModifier);
    EXPECT_DOUBLE_EQ(monitor.zoom(), 1.0);
    wheel({120, 0}, Qt::ControlModifier);
    EXPECT_DOUBLE_EQ(monitor.zoom(), 1.0) << "a sideways wheel zooms nothing";
    wheel({0, 120}, Qt::NoModifier);
    EXPECT_DOUBLE_EQ(monitor.zoom(), 1.0) << "a plain wheel scrolls";
}

// After zoom steps the rung column spans the view again at the last zoom, once control is back
// in the event loop (and before the debounced re-wrap).
TEST(LadderCanvas, ZoomStepsRefitTheColumnToTheView) {
    Json routine = lettered_routine({"A", "B"});
    LadderCanvas monitor(routine, {}, {}, true);
    monitor.resize(900, 400);
    monitor.show();
    QApplication::processEvents();
    const auto spans_the_view = [&monitor] {
        QGraphicsView* view = monitor.view();
        // The scene is measured in unscaled units, so its width times the zoom is the width on
        // screen.
        const double shown = view->scene()->sceneRect().width() * monitor.zoom();
        // The scroll bar's width is taken off whether or not the bar is showing, so its appearance
        // does not change the width to fill.
        const int available = view->width() - view->verticalScrollBar()->sizeHint().width();
        // One scene unit covers `zoom` pixels, so the tolerance allows a unit of rounding and one
        // pixel more.
        return std::abs(shown - available) <= monitor.zoom() + 1;
    };
    EXPECT_TRUE(spans_the_view());
    // Three steps in reach 1.52. Five steps out then pass 1.32, 1.15, 1.0 and 0.87 and end at
    // 0.76, so both an enlarged and a reduced view are checked.
    for (const int steps : {3, -5}) {
        for (int i = 0; i < std::abs(steps); ++i) steps > 0 ? monitor.zoom_in() : monitor.zoom_out();
        // The steps run back to back and the loop gets control once after them, so a single refit
        // has to serve the last zoom.
        QApplication::processEvents();
        EXPECT_TRUE(spans_the_view()) << "at zoom " << monitor.zoom();
    }
    EXPECT_DOUBLE_EQ(monitor.zoom(), 0.76);
}

TEST(LadderCanvas, FitWidth) {
    // The table's case: a widest rung of 1192 pixels in 1000 available pixels.
    EXPECT_DOUBLE_EQ(std::floor(1000.0 / (1192 + 8) * 100) / 100, 0.83);
    // A rung wider than the view: the zoom chosen is the largest hundredth at which it fits.
    Json items = Json::array();
    for (int i = 0; i < 20; ++i) items.push_back(contact(("C" + std::to_string(i)).c_str()));
    Json routine{{"rungs", Json::array({Json{{"condition", series(items)}, {"outputs", Json::array()}}})}};
    LadderCanvas monitor(routine, {}, {}, true);
    monitor.resize(1000, 300);
    monitor.show();
    QApplication::processEvents();
    // The same 8 pixels as in the table's case above are added to the rung's own width.
    const int natural = monitor.rung_widgets().at(0)->natural_width() + 8;
    const int available = monitor.view()->viewport()->width() - monitor.view()->verticalScrollBar()->sizeHint().width();
    // A rung that already fits would leave nothing to shrink, and the bounds below would say
    // nothing.
    ASSERT_GT(natural, available);
    monitor.zoom_fit_width();
    const double z = monitor.zoom();
    EXPECT_LT(z, 1.0);
    EXPECT_LE(natural * z, available);
    // Together with the line before, this pins the zoom down to one hundredth. In the table's case
    // 0.83 gives 1200 * 0.83 = 996, which fits in 1000, while 0.84 gives 1008, which does not.
    EXPECT_GT(natural * (z + 0.01), available);

    LadderCanvas editor(routine);
    editor.zoom_fit_width();
    EXPECT_DOUBLE_EQ(editor.zoom(), 1.0);
}

TEST(LadderCanvas, RefreshRebuildsOnceAndKeepsTheScroll) {
    // Twelve rungs are far taller than the 200 pixel canvas, so there is something to scroll.
    Json routine = lettered_routine({"A", "B", "C", "D", "E", "F", "G", "H", "I", "J", "K", "L"});
    LadderCanvas canvas(routine);
    canvas.resize(500, 200);
    canvas.show();
    QApplication::processEvents();
    QSignalSpy changed(&canvas, &LadderCanvas::changed);
    canvas.verticalScrollBar()->setValue(120);
    // Kept to compare addresses. The rebuild replaces the widgets, so the pointer must not be
    // followed afterwards.
    const RungWidget* first = canvas.rung_widgets().at(0);
    canvas.refresh();
    canvas.refresh();
    EXPECT_EQ(canvas.rung_widgets().at(0), first) << "queued, not run under the caller";
    ASSERT_TRUE(settle([&] { return changed.count() > 0; }));
    // Another round of the loop gives a second rebuild the chance to show up, so the count of 1
    // proves that the two requests were merged.
    QApplication::processEvents();
    EXPECT_EQ(changed.count(), 1);
    EXPECT_NE(canvas.rung_widgets().at(0), first);
    EXPECT_EQ(canvas.verticalScrollBar()->value(), 120);

    // "+ Add Rung" adds an empty rung and reports one change.
    auto* add = canvas.widget()->findChild<QPushButton*>();
    ASSERT_NE(add, nullptr);
    EXPECT_EQ(add->text(), QStringLiteral("+ Add Rung"));
    add->click();
    ASSERT_TRUE(settle([&] { return changed.count() > 1; }));
    EXPECT_EQ(routine["rungs"].back(), Json::parse(R"({"comment":"","condition":{"type":"series","items":[]},"outputs":[]})"));
    EXPECT_EQ(canvas.rung_widgets().size(), 13u);

    // The canvas works on the caller's record and not on a copy: opening a routine without rungs
    // adds the empty list to that record.
    Json bare = Json::object();
    LadderCanvas empty(bare);
    EXPECT_EQ(bare, Json::parse(R"({"rungs":[]})"));
}

// A wide rung wraps once the canvas has its size, and re-wraps after a resize, also while
// another window has a modal dialog open.
TEST(LadderCanvas, DesignerUnderModal) {
    Json items = Json::array();
    for (int i = 0; i < 12; ++i) items.push_back(contact(("C" + std::to_string(i)).c_str()));
    Json routine{{"rungs", Json::array({Json{{"condition", series(items)}, {"outputs", Json::array()}}})}};
    QWidget other;
    other.show();
    QDialog modal(&other);
    modal.setModal(true);
    modal.show();
    QApplication::processEvents();
    // The dialog belongs to `other`, so it blocks the canvas's input without being one of the
    // canvas's own editors.
    ASSERT_EQ(QApplication::activeModalWidget(), &modal);

    LadderCanvas canvas(routine);
    canvas.resize(1400, 300);
    canvas.show();
    // A rung on one line has a condition_row, a wrapped one has a wrapped_condition. The test
    // starts from the unwrapped form, so that the narrow size has something to change.
    ASSERT_TRUE(settle([&] { return canvas.rung_widgets().at(0)->condition_row() != nullptr && canvas.isVisible(); }));
    const RungWidget* wide = canvas.rung_widgets().at(0);
    canvas.resize(420, 300);
    ASSERT_TRUE(settle([&] { return canvas.rung_widgets().at(0)->wrapped_condition() != nullptr; }))
        << "the re-wrap ran under another window's modal dialog";
    EXPECT_NE(canvas.rung_widgets().at(0), wide);

    // While this canvas's own editor is open, the re-wrap waits for it.
    QDialog editor(&canvas);
    // Set by hand, as if an element's editor were open. A rebuild at this moment would replace the
    // widgets and lists the editor may be working on.
    canvas.ctx().open_editor = &editor;
    const RungWidget* narrow = canvas.rung_widgets().at(0);
    canvas.resize(1400, 300);
    QApplication::processEvents();
    // Twice the debounce time, so the re-wrap is certainly due when events are processed next. An
    // unchanged rung then means that it was held back, not that it was still to come.
    QThread::msleep(LadderCanvas::RELAYOUT_MS * 2);
    QApplication::processEvents();
    EXPECT_EQ(canvas.rung_widgets().at(0), narrow);
    canvas.ctx().open_editor = nullptr;
    // No further resize is sent: the re-wrap was put off and not dropped, and it comes by itself
    // once the editor is gone.
    ASSERT_TRUE(settle([&] { return canvas.rung_widgets().at(0)->condition_row() != nullptr; }));
    modal.close();
}

TEST(LadderCanvas, TwoViews) {
    Json routine = lettered_routine({"A", "B", "C"});
    LadderCanvas editor(routine);
    // Both canvases refer to the same `routine` object, which is what makes them views of one
    // routine. An equal routine in another object would not be linked, as with `elsewhere`.
    LadderCanvas monitor(routine, {}, {}, true);
    Json elsewhere = lettered_routine({"X"});
    LadderCanvas unrelated(elsewhere, {}, {}, true);
    const RungWidget* unrelated_rung = unrelated.rung_widgets().at(0);
    ASSERT_EQ(monitor.rung_widgets().size(), 3u);
    // Delete rung B in the edit view, as the key does.
    editor.ctx().select("rung", "rungs", list_handle(routine["rungs"]), 1);
    QKeyEvent del(QEvent::KeyPress, Qt::Key_Delete, Qt::NoModifier);
    QApplication::sendEvent(&editor, &del);
    EXPECT_EQ(routine_order(routine), "A,C");
    // Before the next tick: the monitor's tree already matches the routine.
    ASSERT_EQ(monitor.rung_widgets().size(), 2u);
    // The tick reads the record through the rungs' list addresses, so a widget still standing for
    // the deleted rung would read freed memory.
    monitor.refresh_live(nullptr);
    // The same widget as before: an edit rebuilds the views of its own routine and leaves the
    // others alone.
    EXPECT_EQ(unrelated.rung_widgets().at(0), unrelated_rung);
    // Lets work that is still queued run while the canvases and their routines exist.
    QApplication::processEvents();
}

// The designer's own write of a first "name" or "linked_routine_id" copies the record's members,
// and with them every list: its rebuild_now also rebuilds the routine's live view, whose next
// tick would otherwise read the freed lists.
TEST(LadderCanvas, RebuildNowAlsoRebuildsTheOtherViewsOfTheRoutine) {
    Json record{{"rungs", ladder_test::lettered({"A", "B"})}};
    LadderCanvas editor(record);
    // The live source is true for tag B alone, so the contacts of the two rungs must show
    // different states at the end.
    LadderCanvas monitor(record, {}, {}, true, [](const std::string& tag) { return Json(tag == "B"); });
    Json elsewhere = lettered_routine({"X"});
    LadderCanvas unrelated(elsewhere, {}, {}, true);
    const RungWidget* shown = monitor.rung_widgets().at(1);
    const RungWidget* unrelated_rung = unrelated.rung_widgets().at(0);
    const Json::array_t* lists_before = list_handle(record["rungs"]);
    record["linked_routine_id"] = 7;
    // The precondition of the whole case: if the lists had stayed in place, a view that was never
    // rebuilt would pass as well.
    ASSERT_NE(list_handle(record["rungs"]), lists_before) << "the added key moved the lists";
    // Unlike refresh(), this rebuilds before it returns, so the monitor is checked without a pass
    // of the event loop.
    editor.rebuild_now();
    ASSERT_EQ(monitor.rung_widgets().size(), 2u);
    EXPECT_NE(monitor.rung_widgets().at(1), shown);
    EXPECT_EQ(unrelated.rung_widgets().at(0), unrelated_rung);
    monitor.refresh_live(nullptr);
    const auto leaf = [&](std::size_t rung) {
        return qobject_cast<LeafElementWidget*>(monitor.rung_widgets().at(rung)->condition_row()->child_widgets().at(0));
    };
    EXPECT_FALSE(leaf(0)->live());
    // True for B and false for A shows that the new widgets read the moved lists, each its own
    // rung.
    EXPECT_TRUE(leaf(1)->live());
    QApplication::processEvents();
}

// ---- Keys -----------------------------------------------------------------------------------

struct KeyCanvas {
    explicit KeyCanvas(Json r, bool read_only = false) : routine(std::move(r)), canvas(routine, {}, {}, read_only), changed(&canvas, &LadderCanvas::changed) {
        // The clipboards are shared by all canvases, so what an earlier test copied would
        // otherwise still be there to paste.
        CLIPBOARD_RUNG().reset();
        CLIPBOARD_ELEMENT().reset();
    }
    void press(QKeySequence::StandardKey key) {
        const QKeySequence seq(key);
        // The first binding the platform has for the action, so the test does not depend on one
        // particular key combination.
        QKeyEvent e(QEvent::KeyPress, seq[0].key(), seq[0].keyboardModifiers());
        QApplication::sendEvent(&canvas, &e);
        // Runs the queued rebuild at once, so the caller can check records, widgets and the change
        // count right after the key.
        canvas.flush();
    }
    void press(Qt::Key key, Qt::KeyboardModifiers mods = Qt::NoModifier) {
        QKeyEvent e(QEvent::KeyPress, key, mods);
        QApplication::sendEvent(&canvas, &e);
        canvas.flush();
    }
    // The flush lets the selection's own refresh finish, and the signals are cleared after it, so
    // that later counts start at zero.
    void select_rung(int i) { canvas.ctx().select("rung", "rungs", list_handle(routine["rungs"]), i); canvas.flush(); changed.clear(); }

    // Declared before the canvas, which keeps a reference to it: members are built in this order
    // and destroyed in reverse, so the routine outlives its canvas.
    Json routine;
    LadderCanvas canvas;
    QSignalSpy changed;
};

TEST(LadderKeys, CopyPasteRungs) {
    KeyCanvas k(lettered_routine({"A", "B", "C"}));
    k.select_rung(1);
    k.press(QKeySequence::Copy);
    EXPECT_EQ(k.changed.count(), 0) << "a copy changes nothing";
    // The original is renamed after the copy and again between the pastes. The pasted rungs still
    // read B, so the clipboard holds the rung as it was and not a link to it.
    k.routine["rungs"][1]["comment"] = "B'";
    k.press(QKeySequence::Paste);
    k.routine["rungs"][1]["comment"] = "B\"";
    k.press(QKeySequence::Paste);
    EXPECT_EQ(routine_order(k.routine), "A,B\",B,B,C") << "each paste is the rung as copied, after the selection";
    EXPECT_EQ(k.changed.count(), 2);
    ASSERT_TRUE(k.canvas.ctx().selection().has_value());
    EXPECT_EQ(k.canvas.ctx().selection()->index, 1) << "the selection stays on B";
    // The pasted rungs are copies of their own.
    k.routine["rungs"][2]["condition"]["items"].clear();
    // One pasted rung was emptied, yet its twin and the clipboard keep their contact: nothing is
    // shared between the copies, not even the nested lists.
    EXPECT_EQ(k.routine["rungs"][3]["condition"]["items"].size(), 1u);
    EXPECT_EQ(CLIPBOARD_RUNG()->at("condition")["items"].size(), 1u);
}

TEST(LadderKeys, ElementsPasteIntoTheirOwnZone) {
    Json routine = lettered_routine({"A", "B"});
    routine["rungs"][0]["outputs"] = Json::array({Json{{"type", "timer"}, {"fb_type", "TON"}, {"instance", "T1"}, {"preset_ms", 5}}});
    KeyCanvas k(routine);
    Json& items0 = k.routine["rungs"][0]["condition"]["items"];
    k.canvas.ctx().select("element", "condition", list_handle(items0), 0);
    k.press(QKeySequence::Copy);
    // The zone is stored with the node, which lets a paste tell conditions from outputs.
    EXPECT_EQ(*CLIPBOARD_ELEMENT(), Json::parse(R"({"zone":"condition","node":{"type":"contact","op":"XIC","tag":"A"}})"));
    // A contact does not paste among outputs.
    k.canvas.ctx().select("element", "outputs", list_handle(k.routine["rungs"][0]["outputs"]), 0);
    k.canvas.flush();
    // Selecting causes a change report of its own, so it is cleared to leave the paste as the one
    // thing that could be counted.
    k.changed.clear();
    k.press(QKeySequence::Paste);
    EXPECT_EQ(k.routine["rungs"][0]["outputs"].size(), 1u);
    EXPECT_EQ(k.changed.count(), 0);
    // It pastes after a contact of another rung; a copied timer keeps its instance name.
    k.canvas.ctx().select("element", "condition", list_handle(k.routine["rungs"][1]["condition"]["items"]), 0);
    k.press(QKeySequence::Paste);
    // Index 1, straight after the selected contact at index 0.
    EXPECT_EQ(k.routine["rungs"][1]["condition"]["items"][1]["tag"], "A");
    k.canvas.ctx().select("element", "outputs", list_handle(k.routine["rungs"][0]["outputs"]), 0);
    k.press(QKeySequence::Copy);
    k.press(QKeySequence::Paste);
    EXPECT_EQ(k.routine["rungs"][0]["outputs"][1]["instance"], "T1");
    // A rung selected with only an element on the clipboard: nothing.
    k.select_rung(0);
    // The kind of the selection decides which clipboard is used. The rung clipboard is empty here,
    // and the timer on the other one is not taken in its place.
    k.press(QKeySequence::Paste);
    EXPECT_EQ(k.routine["rungs"].size(), 2u);
}

TEST(LadderKeys, DeleteKeys) {
    // Delete, Backspace and Shift+Delete must do the same. On some platforms Shift+Delete is also
    // the key for Cut.
    for (const auto& [key, mods] : {std::pair{Qt::Key_Delete, Qt::KeyboardModifiers(Qt::NoModifier)},
                                    std::pair{Qt::Key_Backspace, Qt::KeyboardModifiers(Qt::NoModifier)},
                                    std::pair{Qt::Key_Delete, Qt::KeyboardModifiers(Qt::ShiftModifier)}}) {
        KeyCanvas k(lettered_routine({"A", "B", "C"}));
        k.select_rung(1);
        k.press(key, mods);
        EXPECT_EQ(routine_order(k.routine), "A,C");
        EXPECT_EQ(k.changed.count(), 1);
        EXPECT_FALSE(k.canvas.ctx().selection().has_value());
    }
    KeyCanvas view(lettered_routine({"A", "B"}), true);
    // A rung can be selected in the monitor too, so the keys below have a target and are refused
    // because the view is read-only.
    view.canvas.ctx().select("rung", "rungs", list_handle(view.routine["rungs"]), 0);
    view.press(Qt::Key_Delete);
    view.press(QKeySequence::Copy);
    view.press(QKeySequence::Paste);
    EXPECT_EQ(routine_order(view.routine), "A,B") << "the live monitor edits nothing";
}

TEST(LadderKeys, StaleSelection) {
    const Json branch = ladder_test::parallel(
        Json::array({series(Json::array({contact("A")})), series(Json::array({contact("B"), contact("C")}))}));
    KeyCanvas k(Json{{"rungs", Json::array({Json{{"condition", series(Json::array({branch}))}, {"outputs", Json::array()}}})}});
    Json& legs = k.routine["rungs"][0]["condition"]["items"][0]["items"];
    // Selects contact C, at index 1 of the second leg.
    k.canvas.ctx().select("element", "condition", list_handle(legs[1]["items"]), 1);
    k.canvas.flush();
    // The selected element's leg goes, as "Delete Branch" removes it.
    legs.erase(1);
    const Json before = k.routine;
    // The selection now holds the address of a list that no longer exists. The address may be
    // compared with the lists still in the routine, but not followed, and no key may act on it.
    k.press(QKeySequence::Copy);
    k.press(QKeySequence::Paste);
    k.press(Qt::Key_Delete);
    EXPECT_EQ(k.routine, before);
    // The constructor emptied the clipboard, so this shows that the copy stored nothing.
    EXPECT_FALSE(CLIPBOARD_ELEMENT().has_value());
    EXPECT_FALSE(k.canvas.ctx().selection().has_value());
    // An index past its list's end is cleared too.
    k.canvas.ctx().select("element", "condition", list_handle(legs[0]["items"]), 5);
    // This time the list is alive but holds one contact, so index 5 has nothing to delete: the
    // index has to be checked as well as the list.
    k.press(Qt::Key_Delete);
    EXPECT_EQ(k.routine, before);
    EXPECT_FALSE(k.canvas.ctx().selection().has_value());
}

}  // namespace
