// Zoom, connector handles, keys, the step clipboard, painting and the live display of the
// sequence canvas.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include <QPainter>
#include <QScrollBar>
#include <QWheelEvent>

#include "hmi/sequence/sequence_canvas_test_support.h"

namespace velquor::test {
namespace {

// Where center_at put a handle: its top-left corner plus half its size, halves floored.
QPoint placed_at(const WaypointHandle* h) { return h->pos() + QPoint(h->width() / 2, h->height() / 2); }

// The colour nearest to `want` among the pixels from `p` up and down by two: an antialiased line
// of width 2 fully covers at least one of them.
QString line_colour_near(QWidget& w, QPoint p, const QColor& want) {
    // The grab renders the widget at the screen's device pixel ratio, while `p` is in logical
    // widget coordinates. Both axes are therefore multiplied by the ratio before a pixel is read;
    // at ratio 2 the point (260, 79) is read at (520, 158).
    const QImage img = w.grab().toImage();
    const double r = img.devicePixelRatio();
    QColor best;
    // The start value lies far above the largest possible distance, 3 x 255 = 765, so the first
    // pixel always becomes the first candidate.
    int best_distance = 1 << 30;
    for (int dy = -2; dy <= 2; ++dy) {
        const QColor c = img.pixelColor(static_cast<int>(p.x() * r), static_cast<int>((p.y() + dy) * r));
        const int d = std::abs(c.red() - want.red()) + std::abs(c.green() - want.green()) + std::abs(c.blue() - want.blue());
        if (d < best_distance) {
            best_distance = d;
            best = c;
        }
    }
    // A sum of channel differences up to 6 counts as a match and returns the wanted name itself,
    // so callers can compare exact strings. Beyond that the real colour comes back, which makes a
    // failed check print what was painted instead.
    return best_distance <= 6 ? want.name() : best.name();
}

// Reads exactly one pixel with no tolerance, so it suits flat areas such as a card's fill or the
// canvas background, not antialiased lines.
QColor pixel_at(QWidget& w, QPoint p) {
    const QImage img = w.grab().toImage();
    const double r = img.devicePixelRatio();
    return img.pixelColor(static_cast<int>(p.x() * r), static_cast<int>(p.y() * r));
}

// The attribute has to be set before show(): the widget then goes through its normal show, polish
// and layout without a window appearing. Processing events afterwards delivers the pending layout
// work, on which scroll ranges and grabbed pixels depend.
void show_offscreen(QWidget& w) {
    w.setAttribute(Qt::WA_DontShowOnScreen);
    w.show();
    QApplication::processEvents();
}

// Walks the zoom from 1.0 to both ends, checking that each step multiplies or divides the last
// value by 1.15 and that a call without effect emits no signal.
TEST(SequenceCanvas, ZoomStepsChainAndClamp) {
    CanvasFixture f(R"({"steps": [{"step_number": 10, "canvas_x": 45}]})");
    std::vector<double> emitted;
    QObject::connect(&f.canvas, &SequenceCanvas::zoom_changed, [&](double z) { emitted.push_back(z); });
    // Each entry is the one before times 1.15. The seventh step would give 2.313061 x 1.15 = 2.66
    // and is cut to the upper limit of 2.5. The entries carry six decimals, hence the tolerance of
    // half a unit in the sixth.
    const std::vector<double> in{1.15, 1.3225, 1.520875, 1.749006, 2.011357, 2.313061, 2.5};
    for (const double want : in) {
        f.canvas.zoom_in();
        EXPECT_NEAR(f.canvas._zoom, want, 5e-7);
    }
    // Compared exactly, unlike the steps: the clamp has to yield the limit itself and not a value
    // close to it.
    EXPECT_EQ(f.canvas._zoom, 2.5);
    f.canvas.zoom_in();
    // The eighth call found the zoom already at its limit, so the count of signals stays at the
    // seven real changes.
    EXPECT_EQ(emitted.size(), in.size());
    // At zoom 1.0 a card measures 170 x 80, and 2.5 times that is 425 x 200. The label fonts scale
    // by the same factor, so 22.5 and 20 points correspond to 9 and 8.
    EXPECT_EQ(f.card(10)->size(), QSize(425, 200));
    EXPECT_DOUBLE_EQ(f.card(10)->_lbl_name->font().pointSizeF(), 22.5);
    EXPECT_DOUBLE_EQ(f.card(10)->_lbl_time->font().pointSizeF(), 20.0);

    f.canvas.zoom_reset();
    // Returning from 2.5 to 1.0 emitted a signal of its own, which must not count among the steps
    // out.
    emitted.clear();
    // The same chain downward: 1 / 1.15 = 0.869565 and so on. The seventh step would reach
    // 0.432328 / 1.15 = 0.376 and is held at the lower limit of 0.4.
    const std::vector<double> out{0.869565, 0.756144, 0.657516, 0.571753, 0.497177, 0.432328, 0.4};
    for (const double want : out) {
        f.canvas.zoom_out();
        EXPECT_NEAR(f.canvas._zoom, want, 5e-7);
    }
    EXPECT_EQ(f.canvas._zoom, 0.4);
    f.canvas.zoom_out();
    EXPECT_EQ(emitted.size(), out.size());
    // The width follows the zoom, 170 x 0.4 = 68, but the height does not: 80 x 0.4 would be 32,
    // and the card stays 36 high.
    EXPECT_EQ(f.card(10)->size(), QSize(68, 36));
    EXPECT_DOUBLE_EQ(f.card(10)->_lbl_num->font().pointSizeF(), 5.0);

    f.canvas.set_zoom(0.5);
    // The stored x of 45 gives 22.5 at half zoom, and the card lands on 22, not 23. The stored
    // coordinate is free of zoom, so the position on screen is derived from it anew at each zoom.
    EXPECT_EQ(f.card(10)->x(), 22);
    emitted.clear();
    f.canvas.set_zoom(1.0);
    // A change of 0.005 is too small to be signalled, and the reset that follows emits nothing
    // either. Of the four calls, 1.0 and the 9 that is clamped to 2.5 are the ones that reach the
    // list.
    f.canvas.set_zoom(1.005);
    f.canvas.zoom_reset();
    f.canvas.set_zoom(9);
    EXPECT_EQ(emitted, (std::vector<double>{1.0, 2.5}));
}

TEST(SequenceCanvas, WheelZoomsOnlyWithCtrl) {
    CanvasFixture f("{}");
    const auto wheel = [&](int dy, Qt::KeyboardModifiers mods) {
        // The pixel delta stays null and the step is given as an angle delta, where 120 is one
        // notch of an ordinary mouse wheel. The event goes straight to the canvas, so no scroll
        // area takes part.
        QWheelEvent ev(QPointF(10, 10), QPointF(10, 10), QPoint(), QPoint(0, dy), Qt::NoButton, mods,
                       Qt::NoScrollPhase, false);
        QApplication::sendEvent(&f.canvas, &ev);
    };
    wheel(120, Qt::ControlModifier);
    EXPECT_DOUBLE_EQ(f.canvas._zoom, 1.15);
    wheel(0, Qt::ControlModifier);  // no vertical delta counts as a step out
    EXPECT_DOUBLE_EQ(f.canvas._zoom, 1.0);
    wheel(120, Qt::NoModifier);
    EXPECT_DOUBLE_EQ(f.canvas._zoom, 1.0);
}

// Covers both ways to pan, the middle button and pan mode with the left button, and checks that
// dragging moves the scroll bars and leaves the cards where they are.
TEST(SequenceCanvas, PanningMovesTheScrollBars) {
    QScrollArea area;
    // The canvas lives on the heap because setWidget hands it over to the scroll area, which
    // deletes it. The area is on the stack and cleans up at the end of the test.
    auto* canvas = new SequenceCanvas(Json::parse(R"({"steps": [{"step_number": 10, "canvas_x": 40}]})"), nullptr, true);
    area.setWidget(canvas);
    canvas->set_scroll_area(&area);
    area.resize(300, 300);
    // The bars have no range until the area has been laid out, and setValue clamps to the range.
    // Without this step both would stay at 0 instead of taking the 100 set below.
    show_offscreen(area);
    QScrollBar* h = area.horizontalScrollBar();
    QScrollBar* v = area.verticalScrollBar();
    h->setValue(100);
    v->setValue(100);
    // The middle button pans with pan mode off, on a read-only canvas too.
    press(canvas, {150, 150}, Qt::MiddleButton);
    // The contents follow the pointer, so the bars run the other way: 30 to the right and 10 down
    // take them from 100 to 70 and 90.
    drag_to(canvas, {180, 160}, Qt::MiddleButton);
    EXPECT_EQ(h->value(), 70);
    EXPECT_EQ(v->value(), 90);
    release(canvas, {180, 160}, Qt::MiddleButton);
    // The stored pointer position exists just while a pan is running, so its absence shows here
    // that the release ended the pan, and further down that a plain left press started none.
    EXPECT_FALSE(canvas->_pan_last_pos.has_value());
    // A left press pans only in pan mode, and then also on a card.
    press(canvas, {150, 150});
    EXPECT_FALSE(canvas->_pan_last_pos.has_value());
    release(canvas, {150, 150});
    canvas->set_pan_mode(true);
    EXPECT_EQ(canvas->card(10)->cursor().shape(), Qt::OpenHandCursor);
    press(canvas->card(10), {5, 5});
    drag_to(canvas->card(10), {-195, 5});
    // The pointer went 200 to the left, from 5 to -195, which adds 200 to the 70 left over from
    // the first pan.
    EXPECT_EQ(h->value(), 270);
    release(canvas->card(10), {-195, 5});
    EXPECT_EQ(canvas->cursor().shape(), Qt::OpenHandCursor);
    // The press landed on a card, yet the card did not move: pan mode takes the drag before the
    // card can use it.
    EXPECT_EQ(canvas->card(10)->pos(), QPoint(40, 0));
}

TEST(SequenceCanvas, HandleSizesAndLooks) {
    struct Case {
        double zoom;
        int side;
        int pt;
    };
    // The side is 26 x zoom and the font 8 x zoom, both rounded and held above a minimum. Zoom
    // 1.15 gives 29.9, so 30; zoom 1.25 gives 32.5, which goes to the even 32; zoom 0.4 would give
    // 10.4 and 3.2 and is raised to 14 and 5.
    for (const Case c : {Case{0.4, 14, 5}, Case{1.0, 26, 8}, Case{1.15, 30, 9}, Case{1.25, 32, 10}, Case{2.5, 65, 20}}) {
        WaypointHandle h({10, "T1"}, QColor("#2563ab"), nullptr, false, c.zoom);
        EXPECT_EQ(h.size(), QSize(c.side, c.side)) << c.zoom;
        EXPECT_EQ(h.font().pointSize(), c.pt) << c.zoom;
    }
    WaypointHandle h({10, "A"}, QColor("#cc6a1a"), nullptr);
    EXPECT_EQ(h.text(), "A");
    // The check covers just the end of the sheet, so the selector in front of the braces is left
    // open here.
    EXPECT_TRUE(h._style().endsWith("{ background:#ffffff; border:2px solid #cc6a1a; border-radius:4px; color:#cc6a1a; }"));
    h.set_selected(true);
    // Selection swaps the colours: the connector colour fills the box and the text turns white,
    // while the border stays the same and the box keeps its size.
    EXPECT_TRUE(h._style().endsWith("{ background:#cc6a1a; border:2px solid #cc6a1a; border-radius:4px; color:#ffffff; }"));
    // The side at the default zoom is 26, so centring on (150, 50) takes off 13 on both axes and
    // gives (137, 37).
    h.center_at({150, 50});
    EXPECT_EQ(h.pos(), QPoint(137, 37));
}

TEST(SequenceCanvas, HandlesFollowTheConnectorsThatExist) {
    // The targets cover each case: another step, the step itself, a third transition beyond the
    // two that have handles, null, -1, and a step number 55 that does not exist.
    CanvasFixture f(R"({"steps": [
        {"step_number": 10, "canvas_x": 0, "canvas_y": 0,
         "transitions": [{"target_step": 20}, {"target_step": 10}, {"target_step": 20}], "timeout_next_step": 20},
        {"step_number": 20, "canvas_x": 400, "canvas_y": 200,
         "transitions": [{"target_step": null}, {"target_step": -1}], "timeout_next_step": 55}]})");
    // The three are T1, T2 and A of step 10. Its third transition gets no handle, and step 20 has
    // none at all, since neither null, -1 nor the missing step 55 can be drawn to.
    ASSERT_EQ(f.canvas._waypoints.size(), 3u);
    WaypointHandle* t1 = f.handle(10, "T1");
    WaypointHandle* a = f.handle(10, "A");
    ASSERT_TRUE(t1 && a && f.handle(10, "T2"));
    EXPECT_EQ(a->color().name(), "#cc6a1a");
    EXPECT_EQ(t1->color().name(), "#2563ab");
    // Auto placement: the midpoint of the card centres (84, 39) and (484, 239); a connector to its
    // own step sits on that card's centre.
    EXPECT_EQ(placed_at(t1), QPoint(284, 139));
    EXPECT_EQ(placed_at(f.handle(10, "T2")), QPoint(84, 39));

    // Dragging a card carries the auto-routed handles; a dragged handle stays at its stored point.
    drag(a, {3, 3}, {100, 0});
    // Dragging the timeout handle created this member; until then the record held no bend point,
    // and the handle was placed automatically.
    const Json& bend = f.steps()[0]["timeout_waypoint"];
    ASSERT_TRUE(bend.is_object());
    drag(f.card(20), {5, 5}, {40, 0});
    // The centre of card 20 moved from (484, 239) to (524, 239), so the midpoint with (84, 39)
    // moves by half of the 40, from 284 to 304.
    EXPECT_EQ(placed_at(t1), QPoint(304, 139));
    // The coordinates are copied out before the next drag, so the later check compares with the
    // point as first stored and not with whatever the record holds by then.
    const QPoint stored(bend["x"].get<int>(), bend["y"].get<int>());
    EXPECT_EQ(placed_at(a), stored);
    drag(f.card(20), {5, 5}, {40, 40});
    EXPECT_EQ(placed_at(a), stored);

    // A target given later gets its handle at the stored bend point its transition still holds.
    f.steps()[1]["transitions"][0] = Json::parse(R"({"target_step": 10, "waypoint": {"x": 700, "y": 500}})");
    // The record was written directly, behind the canvas's back. It takes the new target into
    // account, and creates the handle for it, when the card is refreshed.
    f.canvas.refresh_card(20);
    ASSERT_NE(f.handle(20, "T1"), nullptr);
    EXPECT_EQ(placed_at(f.handle(20, "T1")), QPoint(700, 500));
}

TEST(SequenceCanvas, HandleDragStoresAZoomFreeBendPoint) {
    CanvasFixture f(R"({"steps": [{"step_number": 10, "transitions": [{"target_step": 20}]},
                                  {"step_number": 20, "canvas_x": 400}]})");
    // At zoom 2 positions on screen are twice the stored ones, so a bend point saved in screen
    // pixels would show up as a wrong number.
    f.canvas.set_zoom(2.0);
    WaypointHandle* h = f.handle(10, "T1");
    ASSERT_EQ(h->width(), 52);
    // Top-left (275, 76) puts the geometry's centre at (300, 101): 50.5 stores as the even 50.
    const QPoint grab_at(1, 1);
    // Mouse positions are local to the handle. The wanted top-left minus the current position,
    // plus the point where it was gripped, is where the pointer must go for the handle to end at
    // (275, 76).
    press(h, grab_at);
    drag_to(h, QPoint(275, 76) - h->pos() + grab_at);
    // The centre (300, 101) divided by the zoom of 2 is (150, 50.5). The bend point is already in
    // the record while the button is still down.
    EXPECT_EQ(f.steps()[0]["transitions"][0]["waypoint"].dump(), R"({"x":150,"y":50})");
    // While held, a sync leaves the handle under the pointer.
    f.canvas.set_zoom(1.0);
    EXPECT_EQ(h->pos(), QPoint(275, 76));
    release(h, QPoint(275, 76) - h->pos() + grab_at);
    // After the release the handle obeys the record again: bend point (150, 50) at zoom 1.0, less
    // half of 26, is (137, 37). The release itself stored no new point from the place where the
    // handle was held.
    f.canvas._sync_waypoints();
    EXPECT_EQ(h->pos(), QPoint(137, 37));
    // A handle never goes past the top or left edge.
    press(h, {1, 1});
    drag_to(h, {-500, -500});
    EXPECT_EQ(h->pos(), QPoint(0, 0));
}

// On a read-only canvas a handle can still be selected and asked for its menu, but neither a drag
// nor a double click may have an effect on it or the record.
TEST(SequenceCanvas, ReadOnlyHandlesSelectButNeverMove) {
    CanvasFixture f(R"({"steps": [{"step_number": 10, "transitions": [{"target_step": 20}]},
                                  {"step_number": 20, "canvas_x": 400}]})",
                    true);
    WaypointHandle* h = f.handle(10, "T1");
    const QPoint at = h->pos();
    int clicks = 0, doubles = 0, menus = 0;
    QObject::connect(&f.canvas, &SequenceCanvas::waypoint_clicked, [&](qint64, const QString&) { ++clicks; });
    QObject::connect(&f.canvas, &SequenceCanvas::waypoint_double_clicked, [&](qint64, const QString&) { ++doubles; });
    QObject::connect(&f.canvas, &SequenceCanvas::waypoint_context_requested,
                     [&](qint64 n, const QString& kind, QPoint) { menus += n == 10 && kind == "T1"; });
    drag(h, {3, 3}, {50, 50});
    double_click(h, {3, 3});
    QContextMenuEvent menu(QContextMenuEvent::Mouse, {3, 3}, {3, 3});
    QApplication::sendEvent(h, &menu);
    EXPECT_EQ(h->pos(), at);
    // The drag and the double click together produce a single click signal and no double-click
    // signal.
    EXPECT_EQ(clicks, 1);
    EXPECT_EQ(doubles, 0);
    EXPECT_EQ(menus, 1);
    // Besides the handle staying in place, the record must not have gained a bend point.
    EXPECT_FALSE(f.steps()[0]["transitions"][0].contains("waypoint"));
    EXPECT_TRUE(h->is_selected());
}

// A selected connector takes precedence over selected steps: the key then clears its target.
// Without one, the canvas signals that the steps should go and leaves the deleting to whoever
// listens.
TEST(SequenceCanvas, DeleteKeysClearTheSelectedConnectorOrAskForTheSteps) {
    CanvasFixture f(R"({"steps": [
        {"step_number": 10, "transitions": [{"target_step": 20}, {"terms": [{"tag1": "a"}], "target_step": 20,
         "waypoint": {"x": 1, "y": 2}}], "timeout_next_step": 20, "timeout_secs": 3, "timeout_waypoint": {"x": 5, "y": 5}},
        {"step_number": 20, "canvas_x": 400}]})");
    int asked = 0;
    QObject::connect(&f.canvas, &SequenceCanvas::delete_steps_requested, [&] { ++asked; });
    press(f.handle(10, "T2"), {3, 3});
    release(f.handle(10, "T2"), {3, 3});
    f.mods = Qt::ControlModifier;  // steps selected by band as well
    drag(&f.canvas, {0, 0}, {800, 100});
    // Makes sure that steps really are selected next to the connector; otherwise the check that no
    // step deletion was asked for would prove nothing.
    EXPECT_FALSE(f.canvas.selected_step_numbers().empty());
    EXPECT_TRUE(send_key(&f.canvas, Qt::Key_Delete));
    const Json& t2 = f.steps()[0]["transitions"][1];
    // Clearing a connector takes away its target and its bend point, but the terms of the
    // transition stay, so a new target can be set without entering them again.
    EXPECT_TRUE(t2["target_step"].is_null());
    EXPECT_FALSE(t2.contains("waypoint"));
    EXPECT_EQ(t2["terms"].size(), 1u);
    EXPECT_EQ(f.handle(10, "T2"), nullptr);
    // The selection has to go together with the handle, or the next Delete would act on a
    // connector that is no longer there.
    EXPECT_FALSE(f.canvas._selected_waypoint.has_value());
    EXPECT_EQ(asked, 0);

    press(f.handle(10, "A"), {3, 3});
    EXPECT_TRUE(send_key(&f.canvas, Qt::Key_Backspace, Qt::ShiftModifier));
    EXPECT_TRUE(f.steps()[0]["timeout_next_step"].is_null());
    EXPECT_FALSE(f.steps()[0].contains("timeout_waypoint"));
    // For a timeout connector the same holds: next step and bend point are cleared, the seconds
    // remain.
    EXPECT_EQ(f.steps()[0]["timeout_secs"], 3);

    press(f.card(20), {5, 5});
    EXPECT_TRUE(send_key(&f.canvas, Qt::Key_Delete));
    EXPECT_EQ(asked, 1);
    // The signal was sent, yet both steps are still in the record, since the canvas does not
    // remove them itself.
    EXPECT_EQ(f.steps().size(), 2u);
    f.canvas.deselect();
    // With nothing selected the key is not accepted.
    EXPECT_FALSE(send_key(&f.canvas, Qt::Key_Delete));
}

// Runs each key on a fresh canvas with one selected step and a known clipboard, and checks
// acceptance, zoom, clipboard, step count and deletion requests together, so that a side effect of
// the wrong kind shows as well.
TEST(SequenceCanvas, KeyTable) {
    struct Case {
        int key;
        Qt::KeyboardModifiers mods;
        bool read_only;
        bool accepted;
        double zoom;
        const char* clipboard_name;  // the clipboard's one step afterwards
        std::size_t steps;
        int delete_requests;
    };
    const Qt::KeyboardModifiers ctrl = Qt::ControlModifier;
    const std::vector<Case> cases{
        {Qt::Key_Equal, ctrl, true, true, 1.15, "Z", 1, 0},
        {Qt::Key_Plus, ctrl, false, true, 1.15, "Z", 1, 0},
        {Qt::Key_Minus, ctrl, true, true, 1 / 1.15, "Z", 1, 0},
        {Qt::Key_0, ctrl, false, true, 1.0, "Z", 1, 0},
        {Qt::Key_C, ctrl, true, false, 1.0, "Z", 1, 0},
        {Qt::Key_V, ctrl, true, false, 1.0, "Z", 1, 0},
        {Qt::Key_Delete, Qt::NoModifier, true, false, 1.0, "Z", 1, 0},
        {Qt::Key_C, ctrl, false, true, 1.0, "A", 1, 0},
        {Qt::Key_V, ctrl, false, true, 1.0, "Z", 2, 0},
        {Qt::Key_Insert, Qt::ShiftModifier, false, true, 1.0, "Z", 2, 0},
        {Qt::Key_Delete, Qt::ShiftModifier, false, true, 1.0, "Z", 1, 1},
        {Qt::Key_Backspace, Qt::NoModifier, false, true, 1.0, "Z", 1, 1},
        {Qt::Key_Escape, Qt::NoModifier, false, false, 1.0, "Z", 1, 0},
    };
    // The zoom keys work on a read-only canvas too, while copy, paste and delete are not accepted
    // there and leave clipboard and record as they were.
    for (const Case& c : cases) {
        // All canvases share one clipboard, so without the reset a case would start with what the
        // case before it had copied.
        SequenceCanvas::reset_clipboard_for_tests();
        {
            // The clipboard is filled with a step named Z from another canvas, which is gone
            // before the key is sent. Afterwards the name tells a copy, which puts A there, from a
            // key that left the clipboard alone.
            CanvasFixture source(R"({"steps": [{"step_number": 70, "name": "Z"}]})");
            press(source.card(70), {5, 5});
            source.canvas.copy_selected_steps();
        }
        CanvasFixture f(R"({"steps": [{"step_number": 10, "name": "A"}]})", c.read_only);
        // Selects the step, so that copy and delete have something to act on and a refusal cannot
        // be put down to an empty selection.
        press(f.card(10), {5, 5});
        int zooms = 0, asked = 0;
        QObject::connect(&f.canvas, &SequenceCanvas::zoom_changed, [&](double) { ++zooms; });
        QObject::connect(&f.canvas, &SequenceCanvas::delete_steps_requested, [&] { ++asked; });
        const std::string what = QKeySequence(QKeyCombination(c.mods, Qt::Key(c.key))).toString().toStdString();
        EXPECT_EQ(send_key(&f.canvas, c.key, c.mods), c.accepted) << what;
        EXPECT_NEAR(f.canvas._zoom, c.zoom, 1e-9) << what;
        // A key that leaves the zoom at 1.0 must not signal. Ctrl+0 is the telling case: it is
        // accepted, but the zoom is already there.
        EXPECT_EQ(zooms, c.zoom != 1.0 ? 1 : 0) << what;
        // Stops the test here if the count is off, because the next line reads the first entry.
        ASSERT_EQ(SequenceCanvas::clipboard_steps().size(), 1u) << what;
        EXPECT_EQ(SequenceCanvas::clipboard_steps()[0]["name"], c.clipboard_name) << what;
        EXPECT_EQ(f.steps().size(), c.steps) << what;
        EXPECT_EQ(asked, c.delete_requests) << what;
    }
    // Leaves nothing behind in the shared clipboard for tests that run later in the same process.
    SequenceCanvas::reset_clipboard_for_tests();
}

TEST(SequenceCanvas, ClipboardHoldsDeepCopiesAcrossCanvases) {
    SequenceCanvas::reset_clipboard_for_tests();
    std::vector<std::string> order;
    {
        CanvasFixture f(R"({"steps": [{"step_number": 10, "name": "Open"}, {"step_number": 20},
                                      {"step_number": 30, "name": "Close", "transitions": [{"target_step": 10,
                                       "waypoint": {"x": 1, "y": 1}}, {"target_step": 20}], "timeout_next_step": 0}]})");
        // Nothing selected, or only a connector: the clipboard stays empty.
        f.canvas.copy_selected_steps();
        // Pressing a handle selects a connector and no step, so the copy that follows finds
        // nothing to take.
        press(f.handle(30, "T1"), {3, 3});
        f.canvas.copy_selected_steps();
        EXPECT_TRUE(SequenceCanvas::clipboard_steps().empty());
        EXPECT_TRUE(f.canvas.paste_steps().isEmpty());
        press(f.card(30), {5, 5});
        f.mods = Qt::ControlModifier;
        // The cards are picked in the order 30, 10, but the clipboard lists step 10 first, as the
        // record does, and the pasted numbers depend on that order.
        press(f.card(10), {5, 5});
        f.canvas.copy_selected_steps();
        // Changed after the copy: had the clipboard kept a reference to the step, it would now
        // read Changed, and after the closing brace it would point into a destroyed canvas.
        f.steps()[0]["name"] = "Changed";
    }
    ASSERT_EQ(SequenceCanvas::clipboard_steps().size(), 2u);
    EXPECT_EQ(SequenceCanvas::clipboard_steps()[0]["name"], "Open");

    CanvasFixture g(R"({"steps": [{"step_number": 10, "name": "Other"}, {"step_number": 20}]})");
    // Something is selected before the paste, so that the test can see the old selection being
    // given up.
    press(g.card(20), {5, 5});
    QObject::connect(&g.canvas, &SequenceCanvas::step_selected, [&](JsonRef r) { order.push_back(r.empty() ? "none" : "one"); });
    QList<JsonRef> signalled;
    QObject::connect(&g.canvas, &SequenceCanvas::steps_pasted, [&](const QList<JsonRef>& steps) {
        signalled = steps;
        order.push_back("pasted");
    });
    const QList<JsonRef> pasted = g.canvas.paste_steps();
    // The selection is dropped first, reported once with an empty reference, and the pasted steps
    // are announced after that.
    EXPECT_EQ(order, (std::vector<std::string>{"none", "pasted"}));
    ASSERT_EQ(pasted.size(), 2);
    EXPECT_EQ(signalled, pasted);
    // The returned references point at the steps inside the record and not at copies, so a caller
    // can go on editing through them.
    EXPECT_TRUE(pasted[0].refers_to(g.steps()[2]));
    // The highest number in use is 20, so the two copies get 30 and 40.
    EXPECT_EQ(g.canvas.selected_step_numbers(), (std::vector<std::int64_t>{30, 40}));
    const Json& close = g.steps()[3];
    EXPECT_EQ(close["name"], "Close_Copy");
    // The copied transition led to step 10, which was copied too and is now 30, so the target
    // follows it. The bend point is dropped, since it belonged to the old places of the cards.
    EXPECT_EQ(close["transitions"][0].dump(), R"({"target_step":30})");
    // Step 20 was not part of the copy. The target is cleared even though this canvas has a step
    // 20 of its own, because that is a different step.
    EXPECT_TRUE(close["transitions"][1]["target_step"].is_null());
    // A timeout target of 0 is no reference to a copied step, yet it is kept as it is and not
    // turned into null.
    EXPECT_EQ(close["timeout_next_step"], 0);
    EXPECT_NE(g.handle(40, "T1"), nullptr);
    EXPECT_TRUE(g.card(30)->is_selected() && g.card(40)->is_selected() && !g.card(20)->is_selected());
    // The clipboard is read, not used up.
    EXPECT_EQ(g.canvas.paste_steps().size(), 2);
    // Open_Copy is already taken by the first paste, so the second copy of the same step gets a
    // number.
    EXPECT_EQ(g.steps()[4]["name"], "Open_Copy2");
    SequenceCanvas::reset_clipboard_for_tests();
}

TEST(SequenceCanvas, ConnectorsArePaintedUnderTheCards) {
    CanvasFixture f(R"({"steps": [{"step_number": 10, "canvas_x": 40, "canvas_y": 40, "transitions": [{"target_step": 20}]},
                                  {"step_number": 20, "canvas_x": 440, "canvas_y": 40},
                                  {"step_number": 30, "canvas_x": 40, "canvas_y": 300, "timeout_next_step": 10}]})",
                    true);
    show_offscreen(f.canvas);
    const QColor blue("#2563ab");
    const QColor orange("#cc6a1a");
    // The cards' centres lie at x 124 and 524, and the handle sits around 324. The points 260 and
    // 400 fall in the two free stretches between cards and handle, where the line is not covered.
    EXPECT_EQ(line_colour_near(f.canvas, {260, 79}, blue), "#2563ab");
    EXPECT_EQ(line_colour_near(f.canvas, {400, 79}, blue), "#2563ab");
    EXPECT_EQ(pixel_at(f.canvas, {700, 500}).name(), "#eef1f6");
    // The timeout connector runs upward from card 30 to its handle: sample across it.
    const QImage img = f.canvas.grab().toImage();
    bool orange_seen = false;
    // Cards 10 and 30 share the centre x of 124, so the line is vertical there. Row 260 lies
    // between the handle, around y 209, and the top of card 30 at 300. A few columns are tried
    // because antialiasing may leave the edge ones paler.
    for (int x = 120; x <= 128; ++x)
        orange_seen = orange_seen || img.pixelColor(static_cast<int>(x * img.devicePixelRatio()),
                                                    static_cast<int>(260 * img.devicePixelRatio())) == orange;
    EXPECT_TRUE(orange_seen);
    // Retargeted to nothing, the connector is gone with its handle.
    f.steps()[0]["transitions"][0]["target_step"] = nullptr;
    f.canvas.refresh_card(10);
    // The helper returns the nearest colour it finds when no pixel is blue enough, here the bare
    // background.
    EXPECT_EQ(line_colour_near(f.canvas, {260, 79}, blue), "#eef1f6");
}

TEST(SequenceCanvas, ArrowheadPointsAlongTheLastSegment) {
    QImage img(40, 40, QImage::Format_ARGB32);
    img.fill(Qt::white);
    {
        // The painter sits in its own block, because it has to be finished before the image is
        // read.
        QPainter p(&img);
        // From and to are the same point, the case of a bend point dragged onto the end of its
        // connector, where the last segment has no direction.
        SequenceCanvas::_draw_arrowhead(p, {30, 20}, {30, 20}, QColor("#2563ab"));
    }
    // Bend and end coincide: atan2(0, 0) is 0, so the head opens to the left of its tip.
    EXPECT_EQ(img.pixelColor(26, 20).name(), "#2563ab");
    // Four pixels to the left of the tip lie inside the head, four to the right are beyond it and
    // stay white.
    EXPECT_EQ(img.pixelColor(34, 20).name(), "#ffffff");
}

TEST(SequenceCanvas, LiveStateColoursTheRunningCardAndBlinksOnTimeout) {
    CanvasFixture f(R"({"steps": [{"step_number": 10, "canvas_x": 40, "canvas_y": 40},
                                  {"step_number": 20, "name": "Fill", "canvas_x": 300, "canvas_y": 40}]})",
                    true);
    show_offscreen(f.canvas);
    const QRect g = f.card(20)->geometry();
    // In the card's right margin, clear of its labels.
    const QPoint inside(g.right() - 4, g.center().y());
    // Card 20 starts at x 300 and is 170 wide, so its last column is 469 and the sample is taken
    // at (465, 79). Before any live state it shows the plain white fill.
    EXPECT_EQ(pixel_at(f.canvas, inside).name(), "#ffffff");
    int restyles = 0;
    struct Counter : QObject {
        int* n;
        explicit Counter(int* c) : n(c) {}
        bool eventFilter(QObject*, QEvent* e) override {
            // Setting a style sheet sends the card a StyleChange event, so the count tells how
            // often it was restyled. Returning false lets each event go on to the card.
            if (e->type() == QEvent::StyleChange) ++*n;
            return false;
        }
    } counter(&restyles);
    f.card(20)->installEventFilter(&counter);

    f.canvas.set_live_state(20, false);
    EXPECT_EQ(pixel_at(f.canvas, inside).name(), "#1a8a4a");
    const int after_first = restyles;
    f.canvas.set_live_state(20, false);
    // Live states arrive repeatedly, so an unchanged one must not restyle the card.
    EXPECT_EQ(restyles, after_first);
    f.canvas.set_live_state(20, true);
    EXPECT_EQ(pixel_at(f.canvas, inside).name(), "#cc2222");
    f.canvas.set_live_state(20, true);  // a continuing timeout leaves the blink alone
    EXPECT_EQ(f.card(20)->live_mode(), "timeout");
    // The tick is called directly, so the test need not wait for a timer. It switches the card
    // from the timeout look to the active one, and the next tick switches it back.
    f.canvas._on_blink_tick();
    EXPECT_EQ(pixel_at(f.canvas, inside).name(), "#1a8a4a");
    f.canvas._on_blink_tick();
    EXPECT_EQ(f.card(20)->live_mode(), "timeout");

    f.canvas.set_live_state(10, true);
    // Live state belongs to one step at a time: moving on to step 10 takes the highlight off card
    // 20.
    EXPECT_EQ(f.card(20)->live_mode(), "");
    EXPECT_EQ(f.card(10)->live_mode(), "timeout");
    f.canvas.set_live_state(10, false);
    EXPECT_EQ(f.card(10)->live_mode(), "active");
    // The timeout is over, so a late tick must not turn the running card red again.
    f.canvas._on_blink_tick();
    EXPECT_EQ(f.card(10)->live_mode(), "active");
    // A step number without a card still ends the old highlight, so no card claims to be running
    // when the running step is not on the canvas.
    f.canvas.set_live_state(9999, false);
    EXPECT_EQ(f.card(10)->live_mode(), "");
    f.canvas.set_live_state(std::nullopt, false);
    // With no running step there is nothing to blink, and a tick must not bring a highlight back.
    f.canvas._on_blink_tick();
    EXPECT_EQ(f.card(10)->live_mode(), "");
    EXPECT_EQ(f.card(20)->live_mode(), "");
}

TEST(SequenceCanvas, LiveBadgesShowTagValuesOrTheFixedSeconds) {
    // Step 10 has a time tag and an empty timeout tag, step 20 a timeout tag alone, step 30
    // neither, so both sources of a badge appear side by side.
    CanvasFixture f(R"({"steps": [
        {"step_number": 10, "time_secs": 5, "timeout_secs": 30, "time_tag": "T", "timeout_tag": ""},
        {"step_number": 20, "time_secs": 7, "timeout_secs": 9, "timeout_tag": "TO"},
        {"step_number": 30, "time_secs": 4}]})",
                    true);
    struct Case {
        Json value;
        const char* badge10;
    };
    // A number, a boolean or text that reads as a finite number replaces the fixed seconds; spaces
    // around it and exponents are accepted, so " 3e1 " gives 30. Null, other text, inf and nan
    // fall back to the fixed 5. A value of 0 removes the Time part altogether.
    const std::vector<Case> cases{
        {Json(), "Time 5s   TimeOut 30s"},       {Json("2.5"), "Time 2.5s   TimeOut 30s"},
        {Json(" 3e1 "), "Time 30s   TimeOut 30s"}, {Json("abc"), "Time 5s   TimeOut 30s"},
        {Json(0), "TimeOut 30s"},                 {Json(true), "Time 1s   TimeOut 30s"},
        {Json("inf"), "Time 5s   TimeOut 30s"},   {Json("nan"), "Time 5s   TimeOut 30s"},
        {Json(12.25), "Time 12.25s   TimeOut 30s"},
    };
    for (const Case& c : cases) {
        std::vector<std::string> asked;
        f.canvas.update_live_time_badges([&](const std::string& tag) {
            asked.push_back(tag);
            return tag == "T" ? c.value : Json(2);
        });
        EXPECT_EQ(f.card(10)->_lbl_time->text().toStdString(), c.badge10) << c.value.dump();
        // Each pass asks once per tag that is set; the empty timeout tag of step 10 is not looked
        // up.
        EXPECT_EQ(asked, (std::vector<std::string>{"T", "TO"})) << c.value.dump();
    }
    EXPECT_EQ(f.card(20)->_lbl_time->text(), "Time 7s   TimeOut 2s");
    EXPECT_EQ(f.card(30)->_lbl_time->text(), "Time 4s");
    // Without a reader the badges are left as they were last shown, not set back to the fixed
    // seconds.
    f.canvas.update_live_time_badges(nullptr);
    EXPECT_EQ(f.card(20)->_lbl_time->text(), "Time 7s   TimeOut 2s");
    f.card(20)->refresh();
    // The live value was just displayed and not stored, so a refresh from the record brings back
    // the 9 seconds.
    EXPECT_EQ(f.card(20)->_lbl_time->text(), "Time 7s   TimeOut 9s");
}

TEST(SequenceCanvas, CardStyleFollowsLiveModeOverSelection) {
    CanvasFixture f(R"({"steps": [{"step_number": 10}]})");
    StepCardWidget* c = f.card(10);
    // Qt writes the `::` of a namespaced class as `--` in style sheet selectors. A selector for
    // the card's own class also keeps the border off the labels inside it.
    const QString sel = "velquor--StepCardWidget";
    EXPECT_EQ(c->_style(), sel + " { background:#ffffff; border:1px solid #c8d0e0; border-radius:6px; }");
    c->set_selected(true);
    EXPECT_EQ(c->_style(), sel + " { background:#ffffff; border:2px solid #2563ab; border-radius:6px; }");
    c->set_live_highlight("active");
    // The live look wins over the selection, with a thicker border in its own colour; the label
    // colours change along with it to stay readable on the fill.
    EXPECT_EQ(c->_style(), sel + " { background:#1a8a4a; border:3px solid #1a8a4a; border-radius:6px; }");
    EXPECT_EQ(c->_lbl_num->styleSheet(), "font-weight:bold; color:#0d2b1a;");
    c->set_live_highlight("timeout");
    EXPECT_EQ(c->_lbl_desc->styleSheet(), "color:#ffffff;");
    c->set_live_highlight("");
    // The selection was kept underneath the live look, so its border returns once the highlight is
    // cleared.
    EXPECT_EQ(c->_style(), sel + " { background:#ffffff; border:2px solid #2563ab; border-radius:6px; }");
    EXPECT_EQ(c->_lbl_time->styleSheet(), "color:#444444;");
}

}  // namespace
}  // namespace velquor::test
