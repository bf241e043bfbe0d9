// The canvas's own events: rubber band and background clicks, the zone readout, keys, the wheel
// and zoom, palette drops and the background menu.
#include <cmath>

#include <QApplication>
#include <QContextMenuEvent>
#include <QMenu>
#include <QMimeData>

#include "canvas_test_support.h"

namespace velquor::test {
namespace {

// Sends Qt mouse, wheel, key, drop and leave events straight to the canvas and checks the state
// and signals that follow. The helpers band, wheel and drop wrap the event sequences, and the last
// two return whether the canvas accepted the event. Many tests repeat a step in Run mode or master
// edit mode, because the same event then does less or acts on the other widget list. Expected
// pixels rest on the default grid, whose first zone starts at (40, 26) and measures 35 x 25 at
// zoom 1.
class CanvasEvents : public CanvasTest {
protected:
    // All three steps are needed: the press fixes the start, the move sets the far corner, and the
    // release decides between a band and a click.
    void band(const QPoint& from, const QPoint& to) {
        QTest::mousePress(&canvas, Qt::LeftButton, {}, from);
        QTest::mouseMove(&canvas, to);
        QTest::mouseRelease(&canvas, Qt::LeftButton, {}, to);
    }
    bool wheel(int dy, Qt::KeyboardModifiers mods, int dx = 0) {
        QWheelEvent ev(QPointF(300, 300), QPointF(300, 300), QPoint(), QPoint(dx, dy), Qt::NoButton, mods,
                       Qt::NoScrollPhase, false);
        // Cleared before sending, so that true can only come from a handler that accepted the
        // event.
        ev.ignore();
        QApplication::sendEvent(&canvas, &ev);
        return ev.isAccepted();
    }
    bool drop(const QString& text, const QPoint& at) {
        QMimeData mime;
        mime.setText(text);
        // A drop comes at the end of a drag that entered the canvas.
        QDragEnterEvent enter(at, Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(&canvas, &enter);
        QDropEvent ev(QPointF(at), Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
        ev.ignore();
        QApplication::sendEvent(&canvas, &ev);
        return ev.isAccepted();
    }
};

TEST_F(CanvasEvents, RubberBandSelectsWholeGroupsOfTheEditedLayer) {
    HMIWidget* a = add(100, 100);
    HMIWidget* b = add(400, 300);
    HMIWidget* c = add(600, 300);
    a->group_id = c->group_id = "G";
    QSignalSpy selected(&canvas, &Canvas::widget_selected);
    band(QPoint(50, 50), QPoint(110, 110));  // touches a only
    // c lies far outside the band and is selected only because it shares a's group.
    EXPECT_EQ(canvas._selected_widgets, (std::vector<HMIWidget*>{a, c}));
    EXPECT_EQ(selected.back()[0].value<HMIWidget*>(), c);
    // The release must clear both corners, or the next press would find a band still open.
    EXPECT_FALSE(canvas._rb_start || canvas._rb_end);

    band(QPoint(300, 50), QPoint(305, 60));  // 6 wide: a band touching nothing
    EXPECT_TRUE(canvas._selected_widgets.empty());
    (void)b;

    Json master = Json::object();
    master["widgets"] = Json::array({widget_record("ProbeWidget", 100, 100)});
    canvas.load_master(master);
    canvas.set_master_edit_mode(true);
    // This band covers a, b and c as well, yet only the edited layer's widgets are taken.
    band(QPoint(50, 50), QPoint(700, 400));
    EXPECT_EQ(canvas._selected_widgets, canvas._master_widgets);
}

TEST_F(CanvasEvents, ASmallBandIsAClickThatPicksAPipe) {
    auto* a = add<ProbePidSymbol>(100, 100);
    auto* b = add<ProbePidSymbol>(300, 100);
    // The pipe runs from (159, 119) to (299, 119), between the facing edges of the two 60 x 40
    // symbols.
    canvas._add_connection(a, b);
    canvas._set_selection({a});
    band(QPoint(200, 121), QPoint(204, 125));  // 5 x 5: a band, and a band never picks a pipe
    EXPECT_TRUE(canvas._selected_widgets.empty());
    EXPECT_EQ(canvas._selected_connection, nullptr);

    // The press point is 2 pixels below the pipe, near enough to pick it.
    band(QPoint(200, 121), QPoint(203, 124));  // 4 x 4: a click, tested at the press point
    EXPECT_EQ(canvas._selected_connection, &canvas._connections.front());
    // 21 pixels below the pipe: a miss, which also drops the connection picked before.
    band(QPoint(200, 140), QPoint(200, 140));
    EXPECT_EQ(canvas._selected_connection, nullptr);

    canvas.set_master_edit_mode(true);
    // Exactly on the pipe, but pipes cannot be picked while the master layer is edited.
    band(QPoint(200, 119), QPoint(200, 119));
    EXPECT_EQ(canvas._selected_connection, nullptr);
}

TEST_F(CanvasEvents, RunModePressesOnlyTakeFocus) {
    HMIWidget* a = add(100, 100);
    canvas._set_selection({a});
    canvas.set_edit_mode(false);
    QTest::mousePress(&canvas, Qt::LeftButton, {}, QPoint(50, 50));
    // No band was started, so the release far away has no rectangle to select with.
    EXPECT_FALSE(canvas._rb_start);
    QTest::mouseRelease(&canvas, Qt::LeftButton, {}, QPoint(300, 300));
    EXPECT_TRUE(canvas._selected_widgets.empty());
}

TEST_F(CanvasEvents, ZoneReadoutFollowsThePointer) {
    QSignalSpy hovered(&canvas, &Canvas::zone_hovered);
    QTest::mouseMove(&canvas, QPoint(45, 30));
    QTest::mouseMove(&canvas, QPoint(50, 35));  // same zone: nothing
    // (115 - 40) / 35 gives column 2 and (106 - 26) / 25 gives row 3, counted from 0, hence C4.
    QTest::mouseMove(&canvas, QPoint(115, 106));  // C4
    QTest::mouseMove(&canvas, QPoint(10, 10));
    QTest::mouseMove(&canvas, QPoint(20, 20));  // still outside: nothing
    QStringList names;
    for (const QList<QVariant>& args : hovered) names << args[0].toString();
    EXPECT_EQ(names, (QStringList{"A1", "C4", ""}));
    canvas.set_edit_mode(false);
    // The readout goes on working in Run mode.
    QTest::mouseMove(&canvas, QPoint(45, 30));
    EXPECT_EQ(canvas._hover_zone, (Canvas::ZoneCell{0, 0}));
    QEvent leave(QEvent::Leave);
    QApplication::sendEvent(&canvas, &leave);
    QApplication::sendEvent(&canvas, &leave);
    EXPECT_FALSE(canvas._hover_zone);
    // Three signals for the names above and three more after the switch to Run mode, the last of
    // them empty.
    EXPECT_EQ(hovered.count(), 6);
    EXPECT_EQ(hovered.back()[0].toString(), "");
}

TEST_F(CanvasEvents, ArrowKeysGoToTheWindowsNudge) {
    NudgeWindow win;
    // The window is the parent and deletes the canvas. It is also where the canvas looks for the
    // nudge operation.
    auto* c = new Canvas(&win);
    win.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&win));
    auto* w = new ProbeWidget;
    c->add_widget(w);
    QTest::keyClick(c, Qt::Key_Right);
    EXPECT_TRUE(win.calls.empty());  // nothing selected
    c->_set_selection({w});
    QTest::keyClick(c, Qt::Key_Right, Qt::ShiftModifier);
    QTest::keyClick(c, Qt::Key_Up, Qt::ControlModifier);
    QTest::keyClick(c, Qt::Key_A);
    // The flag is true for Shift only, so Ctrl with an arrow is an ordinary nudge. A key that is
    // no arrow is not handed over.
    EXPECT_EQ(win.calls, (std::vector<std::pair<int, bool>>{{Qt::Key_Right, true}, {Qt::Key_Up, false}}));
    c->set_edit_mode(false);
    // Set directly, so that it is the mode and not an empty selection that stops the key.
    c->_selected_widgets = {w};
    QTest::keyClick(c, Qt::Key_Left);
    EXPECT_EQ(win.calls.size(), 2u);

    // A window without the operation gets the key passed on.
    HMIWidget* x = add(10, 10);
    canvas._set_selection({x});
    QKeyEvent ev(QEvent::KeyPress, Qt::Key_Left, Qt::NoModifier);
    QApplication::sendEvent(&canvas, &ev);
    EXPECT_FALSE(ev.isAccepted());
    // The canvas does not move widgets itself; without the window's operation they stay put.
    EXPECT_EQ(x->pos(), QPoint(10, 10));
}

TEST_F(CanvasEvents, WheelZoomsInEditModeWithCtrl) {
    QSignalSpy zoomed(&canvas, &Canvas::zoom_changed);
    for (int i = 0; i < 9; ++i) EXPECT_TRUE(wheel(120, Qt::ControlModifier));
    // Each notch multiplies by 1.15, so nine give about 3.518.
    EXPECT_NEAR(canvas._zoom, std::pow(1.15, 9), 1e-9);
    EXPECT_TRUE(wheel(120, Qt::ControlModifier));
    // 3.518 x 1.15 would be about 4.046 and is held at the maximum of 4.
    EXPECT_DOUBLE_EQ(canvas._zoom, 4.0);
    EXPECT_TRUE(wheel(120, Qt::ControlModifier | Qt::ShiftModifier));  // consumed, nothing changes
    // Nine steps and the one that reached the limit. A notch that leaves the zoom unchanged sends
    // no signal.
    EXPECT_EQ(zoomed.count(), 10);
    EXPECT_DOUBLE_EQ(zoomed.back()[0].toDouble(), 4.0);
    EXPECT_TRUE(wheel(-120, Qt::ControlModifier));
    // 4 / 1.15, so zooming out starts from the held value and not from 4.046.
    EXPECT_NEAR(canvas._zoom, 3.4783, 1e-4);
    // Only a positive vertical delta zooms in, and a delta of 0 counts as zooming out.
    EXPECT_TRUE(wheel(0, Qt::ControlModifier, 120));  // horizontal only: out
    EXPECT_LT(canvas._zoom, 3.4);

    const double before = canvas._zoom;
    // Left unaccepted, so that a parent can use the wheel for scrolling.
    EXPECT_FALSE(wheel(120, Qt::NoModifier));
    canvas.set_edit_mode(false);
    EXPECT_FALSE(wheel(120, Qt::ControlModifier));
    EXPECT_DOUBLE_EQ(canvas._zoom, before);
    canvas.set_edit_mode(true);
    // From about 3.02, twenty notches would reach about 0.18, so the minimum of 0.25 must hold.
    for (int i = 0; i < 20; ++i) wheel(-120, Qt::ControlModifier);
    EXPECT_DOUBLE_EQ(canvas._zoom, 0.25);
}

TEST_F(CanvasEvents, ZoomRescalesFromTheLogicalValues) {
    QSignalSpy zoomed(&canvas, &Canvas::zoom_changed);
    // A change this small is dropped without a signal.
    canvas._set_zoom(1.004);
    EXPECT_DOUBLE_EQ(canvas._zoom, 1.0);
    EXPECT_EQ(zoomed.count(), 0);
    canvas._set_zoom(5.0);
    EXPECT_DOUBLE_EQ(zoomed.back()[0].toDouble(), 4.0);
    canvas._set_zoom(0.1);
    EXPECT_DOUBLE_EQ(zoomed.back()[0].toDouble(), 0.25);
    canvas._set_zoom(1.0);

    HMIWidget* a = add(40, 30, 120, 80);
    a->set_font_size(10);
    // Zooming computes the shown font from the logical size, so the test sets both.
    a->_logical_font_size = 10;
    HMIWidget* big = add(301, 303, 61, 41);
    big->_logical_font_size = 30;
    canvas._set_zoom(2.0);
    EXPECT_EQ(a->pos(), QPoint(80, 60));
    // The margin left of and above the grid is not scaled, so the first zone starts at the same
    // point at any zoom.
    EXPECT_EQ(canvas._cell_rect(0, 0).topLeft(), QPoint(40, 26));
    canvas._set_zoom(0.25);
    // 10 x 0.25 = 2.5, shown as 2.
    EXPECT_EQ(a->font_size(), 2);
    EXPECT_EQ(big->pos(), QPoint(75, 76));  // 75.25 and 75.75
    canvas._set_zoom(4.0);
    EXPECT_EQ(a->font_size(), 40);
    // 30 x 4 = 120 is capped at 96 on screen, while the logical 30 is kept.
    EXPECT_EQ(big->font_size(), 96);
    // Rounding at each zoom must not build up. Every step starts from the logical values, so the
    // last one, at 1.0, gives the first geometry and font back.
    for (double z : {1.15, 0.37, 2.9, 1.5, 1.0}) canvas._set_zoom(z);
    EXPECT_DOUBLE_EQ(a->_logical_x, 40.0);
    EXPECT_DOUBLE_EQ(big->_logical_y, 303.0);
    EXPECT_DOUBLE_EQ(big->_logical_w, 61.0);
    EXPECT_DOUBLE_EQ(big->_logical_font_size, 30.0);
    EXPECT_EQ(big->font_size(), 30);
    EXPECT_FALSE(canvas._zooming);
}

TEST_F(CanvasEvents, PaletteDropPlacesAndSelectsOneUndoableWidget) {
    canvas.setAcceptDrops(true);  // as the main window does for its canvas
    QMimeData text;
    text.setText("ProbeWidget");
    QDragEnterEvent enter(QPoint(100, 100), Qt::CopyAction, &text, Qt::LeftButton, Qt::NoModifier);
    enter.ignore();
    QApplication::sendEvent(&canvas, &enter);
    EXPECT_TRUE(enter.isAccepted());
    QMimeData no_text;
    no_text.setData("application/octet-stream", "x");
    QDragEnterEvent refused(QPoint(100, 100), Qt::CopyAction, &no_text, Qt::LeftButton, Qt::NoModifier);
    refused.ignore();
    QApplication::sendEvent(&canvas, &refused);
    // Without text there is no widget type to read, so the drag is refused on entering.
    EXPECT_FALSE(refused.isAccepted());

    const std::size_t snapshots = canvas._undo_stack.size();
    QSignalSpy selected(&canvas, &Canvas::widget_selected);
    EXPECT_TRUE(drop("ProbeWidget", QPoint(126, 44)));
    ASSERT_EQ(canvas._widgets.size(), 1u);
    HMIWidget* w = canvas._widgets[0];
    // Dropped at (126, 44) and snapped to the nearest tens.
    EXPECT_EQ(w->pos(), QPoint(130, 40));
    EXPECT_TRUE(w->selected());
    EXPECT_EQ(canvas._selected_widgets, std::vector<HMIWidget*>{w});
    EXPECT_EQ(selected.back()[0].value<HMIWidget*>(), w);
    EXPECT_EQ(canvas._undo_stack.size(), snapshots + 1);

    EXPECT_TRUE(drop("rm -rf /", QPoint(200, 200)));  // accepted, nothing made
    EXPECT_EQ(canvas._widgets.size(), 1u);

    canvas._set_zoom(2.0);
    drop("ProbeWidget", QPoint(300, 300));
    HMIWidget* z = canvas._widgets.back();
    // The probe's 60 x 40 is a logical size, so at zoom 2 it is made 120 x 80 pixels.
    EXPECT_EQ(z->size(), QSize(120, 80));
    EXPECT_DOUBLE_EQ(z->_logical_w, 60.0);
    canvas.set_master_edit_mode(true);
    drop("ProbeWidget", QPoint(400, 300));
    EXPECT_EQ(canvas._master_widgets.size(), 1u);
}

TEST_F(CanvasEvents, BackgroundMenu) {
    std::unique_ptr<QMenu> menu(canvas._build_context_menu());
    const QList<QAction*> actions = menu->actions();
    ASSERT_EQ(actions.size(), 4);
    EXPECT_EQ(actions[0]->text(), "Copy\tCtrl+C");
    EXPECT_EQ(actions[1]->text(), "Paste\tCtrl+V");
    EXPECT_TRUE(actions[2]->isSeparator());
    EXPECT_EQ(actions[3]->text(), "Select All\tCtrl+A");
    // Nothing is selected and the clipboard is empty, so Copy and Paste are off. Select All is on
    // even for an empty canvas.
    EXPECT_FALSE(actions[0]->isEnabled());
    EXPECT_FALSE(actions[1]->isEnabled());
    EXPECT_TRUE(actions[3]->isEnabled());
    EXPECT_EQ(menu->styleSheet(), QString::fromUtf8(HMIWidget::MENU_SS));

    HMIWidget* a = add(10, 10);
    HMIWidget* b = add(100, 10);
    canvas._set_selection({a});
    std::unique_ptr<QMenu> again(canvas._build_context_menu());
    EXPECT_TRUE(again->actions()[0]->isEnabled());
    again->actions()[0]->trigger();  // Copy
    // The enabled states are set when a menu is built, so a new one is needed to see Paste
    // switched on by the copy.
    std::unique_ptr<QMenu> third(canvas._build_context_menu());
    EXPECT_TRUE(third->actions()[1]->isEnabled());
    third->actions()[3]->trigger();  // Select All
    EXPECT_EQ(canvas._selected_widgets, (std::vector<HMIWidget*>{a, b}));
    third->actions()[1]->trigger();  // Paste
    // The clipboard still holds only a, though both widgets are selected by now, so one widget is
    // added.
    EXPECT_EQ(canvas._widgets.size(), 3u);

    canvas.set_edit_mode(false);
    QContextMenuEvent ev(QContextMenuEvent::Mouse, QPoint(300, 300), canvas.mapToGlobal(QPoint(300, 300)));
    QApplication::sendEvent(&canvas, &ev);  // Run mode: no menu, returns at once
    // The three menus built above are children of the canvas and still alive. A fourth would mean
    // that the event had made one.
    EXPECT_EQ(canvas.findChildren<QMenu*>(QString(), Qt::FindDirectChildrenOnly).size(), 3);
}

}  // namespace
}  // namespace velquor::test
