/*
 * Drives a single widget on a shown test canvas with synthetic mouse events and checks what comes
 * back: selection, position, size, font, cursor, signals and the calls the canvas records. The
 * fixture puts a fresh widget at (100, 100) for each test, and with its 120 x 80 box that fixes
 * the numbers used throughout. A gesture runs press, moves, release, in that order, because the
 * widget measures from the press and asks for its snapshot at the release. Presses are given in
 * widget coordinates, while the fixture's moves and releases are given in canvas coordinates, so
 * expected positions stay readable while the widget travels under the pointer.
 */
#include <QMenu>
#include <QSignalSpy>
#include <QTest>
#include <QTimer>
#include <gtest/gtest.h>

#include "widget_test_support.h"

namespace velquor::test {
namespace {

// Counts the mouse events that reach the object it watches.
class MouseCounter : public QObject {
public:
    int presses = 0, moves = 0, releases = 0;
    bool eventFilter(QObject*, QEvent* e) override {
        if (e->type() == QEvent::MouseButtonPress) ++presses;
        if (e->type() == QEvent::MouseMove) ++moves;
        if (e->type() == QEvent::MouseButtonRelease) ++releases;
        // False lets the event go on to the watched object, so counting does not alter the
        // behaviour under test.
        return false;
    }
};

class WidgetMouse : public ::testing::Test {
protected:
    void SetUp() override {
        canvas.show();
        // A failed assertion here also skips the test body, so no test runs with w still null.
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&canvas));
        w = canvas.add(new ProbeWidget);
        w->move(100, 100);
    }
    // The pointer at a canvas point, sent to the widget in its own coordinates.
    void move_to(const QPoint& canvas_point) { QTest::mouseMove(w, canvas_point - w->pos()); }
    void press_at(const QPoint& local, Qt::MouseButton b = Qt::LeftButton) { QTest::mousePress(w, b, {}, local); }
    // The position is read at the time of the call, so after a drag the same canvas point maps to
    // a different local point. With the widget at (106, 107), canvas (146, 147) is local (40, 40)
    // again.
    void release_at(const QPoint& canvas_point, Qt::MouseButton b = Qt::LeftButton) {
        QTest::mouseRelease(w, b, {}, canvas_point - w->pos());
    }

    TestCanvas canvas;
    ProbeWidget* w = nullptr;
};

TEST_F(WidgetMouse, PressSelectsAndDragMovesWithTheDeltasMade) {
    QSignalSpy selected(w, &HMIWidget::selected_changed);
    QSignalSpy moved(w, &HMIWidget::drag_moved);
    press_at(QPoint(40, 40));
    EXPECT_TRUE(w->selected());
    ASSERT_EQ(selected.count(), 1);
    EXPECT_EQ(selected[0][0].value<HMIWidget*>(), w);

    move_to(QPoint(141, 140));  // one pixel: no threshold
    // Each signal carries the step since the previous one, not the distance from the press. The
    // press was at canvas (140, 140), so the steps are (1, 0) and (5, 7), which add up to the (6,
    // 7) the widget has moved.
    move_to(QPoint(146, 147));
    EXPECT_EQ(w->pos(), QPoint(106, 107));
    ASSERT_EQ(moved.count(), 2);
    EXPECT_EQ(moved[0][0].toInt(), 1);
    EXPECT_EQ(moved[0][1].toInt(), 0);
    EXPECT_EQ(moved[1][0].toInt(), 5);
    EXPECT_EQ(moved[1][1].toInt(), 7);
    EXPECT_DOUBLE_EQ(w->_logical_x, 106.0);
    EXPECT_DOUBLE_EQ(w->_logical_y, 107.0);

    // Moves alone ask for no snapshot; the whole drag yields one, at its release.
    EXPECT_EQ(canvas.snapshots, 0);
    release_at(QPoint(146, 147));
    EXPECT_EQ(canvas.snapshots, 1);
    EXPECT_EQ(selected.count(), 1);  // the release emits nothing
}

TEST_F(WidgetMouse, DragStopsAtZeroAndReportsOnlyTheMovementMade) {
    w->move(3, 5);
    QSignalSpy moved(w, &HMIWidget::drag_moved);
    press_at(QPoint(40, 40));  // canvas (43, 45)
    // The pointer travels (-9, -11) from the press, which would take (3, 5) to (-6, -6). The
    // position stops at (0, 0), so the signal reports (-3, -5), the distance really covered.
    move_to(QPoint(34, 34));   // wants (-6, -6)
    EXPECT_EQ(w->pos(), QPoint(0, 0));
    ASSERT_EQ(moved.count(), 1);
    EXPECT_EQ(moved[0][0].toInt(), -3);
    EXPECT_EQ(moved[0][1].toInt(), -5);
    move_to(QPoint(31, 32));  // fully clamped: nothing
    EXPECT_EQ(moved.count(), 1);
    release_at(QPoint(31, 32));
}

TEST_F(WidgetMouse, PressAndReleaseWithoutMovementAsksForASnapshot) {
    press_at(QPoint(40, 40));
    release_at(QPoint(140, 140));
    EXPECT_EQ(canvas.snapshots, 1);
    QTest::mouseRelease(w, Qt::LeftButton, {}, QPoint(40, 40));  // no gesture: no snapshot
    EXPECT_EQ(canvas.snapshots, 1);
}

TEST_F(WidgetMouse, ResizeFromTheBottomRightHandleScalesTheFont) {
    w->set_selected(true);
    press_at(QPoint(115, 75));  // "br" spans 108..119 x 68..79
    // The pointer goes 30 right and 20 down from the press, so 120 x 80 grows to 150 x 100 while
    // the top left corner stays put.
    move_to(QPoint(100 + 115 + 30, 100 + 75 + 20));
    EXPECT_EQ(w->geometry(), QRect(100, 100, 150, 100));
    EXPECT_EQ(w->font_size(), 12);  // 10 x 100/80 = 12.5, half to even
    EXPECT_DOUBLE_EQ(w->_logical_w, 150.0);
    EXPECT_DOUBLE_EQ(w->_logical_h, 100.0);
    release_at(QPoint(245, 195));
    EXPECT_EQ(canvas.snapshots, 1);
}

TEST_F(WidgetMouse, ResizeFromTopLeftNeverMovesTheOppositeEdges) {
    w->set_selected(true);
    press_at(QPoint(2, 2));
    // The pointer moves (48, 28) from canvas (102, 102), so the left and top edges go to 148 and
    // 128 and the size shrinks to 72 x 52. The right edge stays at 219 and the bottom at 179.
    move_to(QPoint(150, 130));
    EXPECT_EQ(w->geometry(), QRect(148, 128, 72, 52));
    move_to(QPoint(400, 400));  // past the opposite corner
    EXPECT_EQ(w->geometry().right(), 219);
    EXPECT_EQ(w->geometry().bottom(), 179);
    EXPECT_EQ(w->size(), QSize(11, 11));
    // The size is taken from the start of the gesture, so the clamp just before leaves no trace: a
    // travel of (-152, -142) gives 120 + 152 = 272 by 80 + 142 = 222. Dragging, by contrast, stops
    // at zero.
    move_to(QPoint(-50, -40));  // a left or top edge may go negative
    EXPECT_EQ(w->geometry(), QRect(-52, -42, 272, 222));
    release_at(QPoint(-50, -40));
}

TEST_F(WidgetMouse, PressOnAHandleDragsWhenHandlesAreOff) {
    w->set_selected(true);
    w->_show_handles = false;
    press_at(QPoint(115, 75));
    // The same corner press now moves the widget by the pointer's (10, 10) and leaves its size
    // alone.
    move_to(QPoint(225, 185));
    EXPECT_EQ(w->size(), QSize(120, 80));
    EXPECT_EQ(w->pos(), QPoint(110, 110));
    release_at(QPoint(225, 185));
}

TEST_F(WidgetMouse, PressOnTheCornerOfAnUnselectedWidgetResizesIt) {
    QTest::mouseMove(w, QPoint(115, 75));
    EXPECT_EQ(w->cursor().shape(), Qt::SizeAllCursor);  // hover needs a selected widget
    press_at(QPoint(115, 75));
    EXPECT_TRUE(w->selected());
    move_to(QPoint(225, 185));
    EXPECT_EQ(w->size(), QSize(130, 90));
    release_at(QPoint(225, 185));
    // The box is now 130 x 90, so the bottom right handle has moved to 118..129 x 78..89 and this
    // point lies on it.
    QTest::mouseMove(w, QPoint(125, 85));
    EXPECT_EQ(w->cursor().shape(), Qt::SizeFDiagCursor);
    QTest::mouseMove(w, QPoint(1, 45));
    EXPECT_EQ(w->cursor().shape(), Qt::SizeHorCursor);
    QTest::mouseMove(w, QPoint(60, 45));
    EXPECT_EQ(w->cursor().shape(), Qt::SizeAllCursor);
}

TEST_F(WidgetMouse, HandlesAndHitTest) {
    const auto handles = w->_handles();
    ASSERT_EQ(handles.size(), 8u);
    // The order matters as well as the boxes: corners come before edge middles, and the hit test
    // relies on it. Middles are centred, as in (120 - 12) / 2 = 54 and (80 - 12) / 2 = 34.
    const std::vector<std::pair<std::string, QRect>> expected = {
        {"tl", QRect(0, 0, 12, 12)},   {"tr", QRect(108, 0, 12, 12)}, {"bl", QRect(0, 68, 12, 12)},
        {"br", QRect(108, 68, 12, 12)}, {"tc", QRect(54, 0, 12, 12)}, {"bc", QRect(54, 68, 12, 12)},
        {"lc", QRect(0, 34, 12, 12)},  {"rc", QRect(108, 34, 12, 12)}};
    EXPECT_EQ(handles, expected);
    EXPECT_EQ(w->_handle_at(QPoint(14, 40)), "lc");  // 3-pixel margin
    EXPECT_FALSE(w->_handle_at(QPoint(15, 40)).has_value());
    w->resize(24, 24);
    // At 24 pixels wide "tc" starts at x = 6, so this point is inside both "tl" and "tc".
    EXPECT_EQ(w->_handle_at(QPoint(8, 2)), "tl");  // overlapping handles: the first wins
    // One pixel narrower than two 12-pixel handles side by side, and none are offered, however
    // tall the widget is.
    w->resize(23, 80);
    EXPECT_TRUE(w->_handles().empty());
    EXPECT_EQ(HMIWidget::_resize_cursor("tr").shape(), Qt::SizeBDiagCursor);
    EXPECT_EQ(HMIWidget::_resize_cursor("bc").shape(), Qt::SizeVerCursor);
    EXPECT_EQ(HMIWidget::_resize_cursor("xx").shape(), Qt::SizeAllCursor);
}

TEST_F(WidgetMouse, FontFollowsEachResizeStepFromThePreviousHeight) {
    w->resize(120, 40);
    EXPECT_EQ(w->font_size(), 5);
    w->resize(120, 80);
    EXPECT_EQ(w->font_size(), 10);
    // Each one-pixel step rounds back to 10, as in 10 x 79/80 = 9.875, so a slow shrink to half
    // height keeps the font that a single jump would halve.
    for (int h = 79; h >= 40; --h) w->resize(120, h);
    EXPECT_EQ(w->font_size(), 10);
    w->resize(120, 80);
    // The step back to 80 doubled the font to 20; this one would give 20 x 1000/80 = 250, and the
    // upper limit of 96 holds it.
    w->resize(120, 1000);
    EXPECT_EQ(w->font_size(), 96);
    w->resize(120, 10);
    w->set_font_size(20);
    w->resize(120, 500);  // old height 10: kept
    EXPECT_EQ(w->font_size(), 20);
    const int before = w->fonts_updated;
    w->resize(121, 500);  // every resize pushes the fonts
    EXPECT_EQ(w->fonts_updated, before + 1);
}

TEST_F(WidgetMouse, LogicalGeometryFollowsTheZoomAndIsLeftAloneWhileZooming) {
    canvas.zoom = 2.0;
    w->move(116, 60);
    // Logical values are pixels divided by the zoom, so 100 x 50 is stored as 50 x 25. The font
    // follows the height too: 10 x 50/80 = 6.25, rounded to 6.
    w->resize(100, 50);
    EXPECT_DOUBLE_EQ(w->_logical_x, 58.0);
    EXPECT_DOUBLE_EQ(w->_logical_y, 30.0);
    EXPECT_DOUBLE_EQ(w->_logical_w, 50.0);
    EXPECT_DOUBLE_EQ(w->_logical_h, 25.0);
    const double font = w->_logical_font_size;
    canvas.zooming = true;
    w->move(33, 33);
    w->resize(77, 77);
    EXPECT_DOUBLE_EQ(w->_logical_x, 58.0);
    EXPECT_DOUBLE_EQ(w->_logical_w, 50.0);
    EXPECT_DOUBLE_EQ(w->_logical_font_size, font);
    EXPECT_EQ(w->font_size(), 6);  // the zoom owns the font while zooming: no height scaling
}

TEST_F(WidgetMouse, DoubleClickAsksForTheTagBrowserOffTheHandles) {
    QSignalSpy browse(w, &HMIWidget::tag_browse_requested);
    const auto dclick = [this](QPoint p) {
        QTest::mouseDClick(w, Qt::LeftButton, {}, p);
        QTest::mouseRelease(w, Qt::LeftButton, {}, p);
    };
    dclick(QPoint(60, 40));
    EXPECT_EQ(browse.count(), 1);
    EXPECT_FALSE(w->selected());  // the double-click does not run the press handling
    dclick(QPoint(2, 2));         // on a handle
    EXPECT_EQ(browse.count(), 1);
    w->resize(23, 80);
    // The point that was on a handle before counts as the body now, since a widget this narrow has
    // no handles.
    dclick(QPoint(2, 2));
    EXPECT_EQ(browse.count(), 2);
    w->set_edit_mode(false);
    dclick(QPoint(10, 40));
    EXPECT_EQ(browse.count(), 2);
}

TEST_F(WidgetMouse, RightPressOpensTheMenuWithoutSelecting) {
    QSignalSpy selected(w, &HMIWidget::selected_changed);
    QStringList seen;
    // Queued before the press, because an open menu can hold that call in its own event loop. The
    // callback runs there, notes the entries and closes the menu so the test can go on.
    QTimer::singleShot(0, [&seen] {
        if (auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget())) {
            for (QAction* a : menu->actions()) seen << (a->isSeparator() ? QStringLiteral("-") : a->text());
            menu->close();
        }
    });
    press_at(QPoint(30, 30), Qt::RightButton);
    QTest::mouseRelease(w, Qt::RightButton, {}, QPoint(30, 30));
    EXPECT_FALSE(w->selected());
    EXPECT_EQ(selected.count(), 0);
    // Shows that the callback found a menu, and guards first() and last(), which need a non-empty
    // list.
    ASSERT_FALSE(seen.isEmpty());
    EXPECT_EQ(seen.first(), "Properties");
    EXPECT_EQ(seen.last(), "Delete");
}

TEST_F(WidgetMouse, ConnectPipeToolTakesTheGesture) {
    canvas.connect_mode = true;
    QSignalSpy selected(w, &HMIWidget::selected_changed);
    // A cursor that hovering would replace, so the later check can tell whether the hover code
    // ran.
    w->setCursor(Qt::CrossCursor);
    press_at(QPoint(10, 10));
    EXPECT_EQ(canvas.connect_pressed, (std::vector<HMIWidget*>{w}));
    EXPECT_FALSE(w->selected());
    EXPECT_EQ(selected.count(), 0);
    QTest::mouseMove(w, QPoint(20, 30));  // drag not active: nothing routed
    EXPECT_TRUE(canvas.connect_moves.empty());
    canvas.connect_drag = true;
    QTest::mouseMove(w, QPoint(20, 30));
    // The canvas receives the point in its own coordinates: local (20, 30) plus the widget's (100,
    // 100).
    EXPECT_EQ(canvas.connect_moves, (std::vector<QPoint>{QPoint(120, 130)}));
    EXPECT_EQ(w->pos(), QPoint(100, 100));
    EXPECT_EQ(w->cursor().shape(), Qt::CrossCursor);  // hover cursor untouched
    QTest::mouseRelease(w, Qt::LeftButton, {}, QPoint(25, 35));
    EXPECT_EQ(canvas.connect_releases, (std::vector<QPoint>{QPoint(125, 135)}));
    EXPECT_EQ(canvas.snapshots, 0);
}

TEST_F(WidgetMouse, RunModePressOnlyMovesFocusAndNothingReachesTheCanvas) {
    MouseCounter counter;
    // Qt passes a mouse event the widget ignores on to its parent, so a count above zero would
    // mean the widget let one through.
    canvas.installEventFilter(&counter);
    w->set_edit_mode(false);
    QSignalSpy selected(w, &HMIWidget::selected_changed);
    press_at(QPoint(10, 10));
    move_to(QPoint(150, 150));
    release_at(QPoint(150, 150));
    EXPECT_FALSE(w->selected());
    EXPECT_EQ(selected.count(), 0);
    EXPECT_EQ(w->pos(), QPoint(100, 100));
    EXPECT_EQ(canvas.snapshots, 0);
    // The gesture is repeated in Edit mode because the counts below cover both modes.
    w->set_edit_mode(true);
    press_at(QPoint(10, 10));
    move_to(QPoint(150, 150));
    release_at(QPoint(150, 150));
    EXPECT_EQ(counter.presses, 0);
    EXPECT_EQ(counter.moves, 0);
    EXPECT_EQ(counter.releases, 0);
}

TEST_F(WidgetMouse, EditModeClickPutsTheKeyboardFocusOnTheCanvas) {
    canvas.activateWindow();
    // hasFocus() is true only in the active window, so the focus checks need this wait.
    ASSERT_TRUE(QTest::qWaitForWindowActive(&canvas));
    // Declared after the fixture's canvas and destroyed before it, so this stack child leaves its
    // parent before the parent deletes its children.
    QWidget other(&canvas);
    other.setFocusPolicy(Qt::StrongFocus);
    other.show();
    other.setFocus();
    ASSERT_TRUE(other.hasFocus());
    press_at(QPoint(10, 10));
    EXPECT_TRUE(canvas.hasFocus());
    release_at(QPoint(110, 110));
}

}  // namespace
}  // namespace velquor::test
