// Adding and removing widgets, the edit modes, click selection with its modifiers, groups, the
// drag-follow rule and nudging.
#include "canvas_test_support.h"

namespace velquor::test {
namespace {

// Drives a canvas through its public calls and its underscore-named internals, then compares the
// ordered selection, group ids, signal counts and undo stack size with worked expectations. The
// selection is a list whose order matters: its last entry is the widget announced by
// widget_selected. Adding a widget itself emits modified and records a snapshot, so tests that
// count either one place their widgets first or include those additions in the total. Spies on
// widget_selected start after the starting selection is set, so only the action under test is
// counted.
class CanvasSelection : public CanvasTest {
protected:
    // A, B, C grouped (G1), D alone, E and F grouped (G2).
    void make_groups() {
        // Index order equals creation order and left-to-right order, which the expected selection
        // lists below rely on.
        for (int i = 0; i < 6; ++i) w[i] = add(100 + 80 * i, 100);
        // The ids are written straight into the fields, without group_widgets, so this setup
        // leaves the selection alone. w[3] is left out and has to stay ungrouped for the group
        // tests.
        w[0]->group_id = w[1]->group_id = w[2]->group_id = "G1";
        w[4]->group_id = w[5]->group_id = "G2";
    }
    std::vector<HMIWidget*> sel() const { return canvas._selected_widgets; }
    HMIWidget* w[6] = {};
};

TEST_F(CanvasSelection, AddWidgetPlacesWiresAndRecords) {
    QSignalSpy modified(&canvas, &Canvas::modified);
    struct Drop {
        QPoint at, placed;
    };
    // Each drop goes to the nearest multiple of ten, with halves going to the even ten: 45 and 35
    // both become 40, 55 and 65 both become 60. The first pair shows the lower bound, where 7, 3
    // ends at 40, 30 instead of 10, 0.
    for (const Drop& d : std::vector<Drop>{{{7, 3}, {40, 30}}, {{126, 44}, {130, 40}}, {{45, 35}, {40, 40}}, {{55, 65}, {60, 60}}}) {
        auto* x = new ProbeWidget;
        canvas.add_widget(x, d.at);
        EXPECT_EQ(x->pos(), d.placed);
    }
    auto* kept = new ProbeWidget;
    // Neither coordinate is a multiple of ten, and both lie below the bound of the first drop, so
    // any placement would show as a changed position.
    kept->move(13, 17);
    canvas.add_widget(kept, QPoint(0, 0));  // the null point does not place
    EXPECT_EQ(kept->pos(), QPoint(13, 17));
    // Four drops plus the kept widget: one modified signal and one snapshot for each addition.
    EXPECT_EQ(modified.count(), 5);
    EXPECT_EQ(canvas._undo_stack.size(), 5u);
    EXPECT_EQ(kept->parentWidget(), &canvas);
    EXPECT_TRUE(kept->isVisible());
    EXPECT_FALSE(kept->selected());
}

TEST_F(CanvasSelection, AddWidgetDerivesLogicalGeometryFromTheZoom) {
    canvas._set_zoom(2.0);
    auto* x = new ProbeWidget;
    x->move(100, 60);
    x->set_font_size(10);
    canvas.add_widget(x);
    // Logical values are the pixel values divided by the zoom, here 100 / 2, 60 / 2 and, for the
    // font, 10 / 2.
    EXPECT_DOUBLE_EQ(x->_logical_x, 50.0);
    EXPECT_DOUBLE_EQ(x->_logical_y, 30.0);
    EXPECT_DOUBLE_EQ(x->_logical_w, 60.0);
    EXPECT_DOUBLE_EQ(x->_logical_h, 40.0);
    EXPECT_DOUBLE_EQ(x->_logical_font_size, 5.0);
}

TEST_F(CanvasSelection, AddWidgetKeepsIdsUniqueAndJoinsTheEditedLayer) {
    Json master = Json::object();
    master["widgets"] = Json::array({widget_record("ProbeWidget", 0, 0)});
    // The id is taken on the master layer while the new widget joins the page, so uniqueness has
    // to hold across both layers.
    master["widgets"][0]["widget_id"] = "taken";
    canvas.load_master(master);
    auto* clash = new ProbeWidget;
    clash->widget_id = "taken";
    canvas.add_widget(clash);
    EXPECT_NE(clash->widget_id, "taken");
    // A clashing id is replaced by a generated one of 32 characters, while a free id such as the
    // next one is kept.
    EXPECT_EQ(clash->widget_id.size(), 32u);
    auto* free_id = new ProbeWidget;
    free_id->widget_id = "mine";
    canvas.add_widget(free_id);
    EXPECT_EQ(free_id->widget_id, "mine");

    canvas.set_master_edit_mode(true);
    auto* m = new ProbeWidget;
    canvas.add_widget(m);
    EXPECT_EQ(canvas._master_widgets.back(), m);
    EXPECT_TRUE(m->edit_mode());

    canvas.set_master_edit_mode(false);
    canvas.set_edit_mode(false);
    auto* r = new ProbeWidget;
    // Outside edit mode this flag hides the widget as soon as it is added.
    r->visibility_enabled = false;
    canvas.add_widget(r);
    EXPECT_FALSE(r->edit_mode());
    EXPECT_FALSE(r->isVisible());
}

TEST_F(CanvasSelection, EditModeSwitchesReachEveryWidget) {
    HMIWidget* a = add(10, 10);
    HMIWidget* b = add(100, 10);
    Json master = Json::object();
    master["widgets"] = Json::array({widget_record("ProbeWidget", 300, 10)});
    canvas.load_master(master);
    HMIWidget* m = canvas._master_widgets[0];
    canvas._set_selection({a, b});

    QSignalSpy selected(&canvas, &Canvas::widget_selected);
    canvas.set_edit_mode(false);
    EXPECT_TRUE(canvas._selected_widgets.empty());
    EXPECT_FALSE(a->selected() || b->selected());
    // Leaving edit mode clears both selected widgets with a single signal that carries null, not
    // one signal per widget.
    ASSERT_EQ(selected.count(), 1);
    EXPECT_EQ(selected[0][0].value<HMIWidget*>(), nullptr);
    EXPECT_FALSE(a->edit_mode() || m->edit_mode());
    canvas.set_edit_mode(true);
    EXPECT_TRUE(canvas._selected_widgets.empty());
    EXPECT_TRUE(a->edit_mode());
    // Edit mode alone makes just the page layer editable; the master layer also needs its own
    // mode.
    EXPECT_FALSE(m->edit_mode());

    canvas._set_selection({a});
    canvas.set_master_edit_mode(true);
    EXPECT_TRUE(canvas._selected_widgets.empty());
    // Page widgets are hidden while the master is edited and come back, still editable, when that
    // ends.
    EXPECT_FALSE(a->isVisible());
    EXPECT_TRUE(m->edit_mode());
    canvas.set_master_edit_mode(false);
    EXPECT_TRUE(a->isVisible() && a->edit_mode());
    EXPECT_FALSE(m->edit_mode());

    canvas.set_edit_mode(false);
    canvas.set_master_edit_mode(true);
    EXPECT_FALSE(a->isVisible());
    // With edit mode off, master edit mode still hides the page but does not make the master
    // widgets editable.
    EXPECT_FALSE(m->edit_mode());
}

TEST_F(CanvasSelection, ClickRuleForEveryModifier) {
    struct Case {
        const char* name;
        std::vector<int> before;  // indices of w, in selection order
        int clicked;
        Qt::KeyboardModifiers mods;
        std::vector<int> after;
    };
    const Qt::KeyboardModifiers none = Qt::NoModifier;
    // Clicking 1 with nothing selected gives 0, 2, 1: the rest of the group in canvas order, then
    // the clicked widget, which so becomes the announced one. Ctrl on 5 with 3 selected keeps 3 in
    // front and appends 4, then 5. Alt narrows the click to the single member in both the plain
    // and the ctrl form.
    const std::vector<Case> cases{
        {"plain, ungrouped", {}, 3, none, {3}},
        {"plain, group member: whole group, clicked last", {}, 1, none, {0, 2, 1}},
        {"plain, the only selected one", {3}, 3, none, {3}},
        {"plain, one of several: unchanged", {3, 4, 5}, 4, none, {3, 4, 5}},
        {"alt picks one member", {0, 1, 2}, 1, Qt::AltModifier, {1}},
        {"ctrl adds the group", {3}, 5, Qt::ControlModifier, {3, 4, 5}},
        {"ctrl removes the group", {3, 4, 5}, 4, Qt::ControlModifier, {3}},
        {"ctrl+alt adds one", {3}, 0, Qt::ControlModifier | Qt::AltModifier, {3, 0}},
        {"ctrl+alt removes one", {0, 1, 2}, 1, Qt::ControlModifier | Qt::AltModifier, {0, 2}},
        {"ctrl removes the last ones", {4, 5}, 5, Qt::ControlModifier, {}},
    };
    make_groups();
    for (const Case& c : cases) {
        std::vector<HMIWidget*> before;
        for (int i : c.before) before.push_back(w[i]);
        canvas._set_selection(before, false);
        QSignalSpy selected(&canvas, &Canvas::widget_selected);
        canvas._click_select(w[c.clicked], c.mods);
        std::vector<HMIWidget*> after;
        for (int i : c.after) after.push_back(w[i]);
        EXPECT_EQ(sel(), after) << c.name;
        // A click reports once even when it leaves the selection as it was, as in the two
        // unchanged cases.
        ASSERT_EQ(selected.count(), 1) << c.name;
        EXPECT_EQ(selected[0][0].value<HMIWidget*>(), after.empty() ? nullptr : after.back()) << c.name;
        for (HMIWidget* x : w) {
            const bool in = std::find(after.begin(), after.end(), x) != after.end();
            EXPECT_EQ(x->selected(), in) << c.name;
            // The flag is off only for members of a multiple selection. After 3, 0 it is off for
            // those two and on for the other four, although these are not selected.
            EXPECT_EQ(x->_show_handles, !in || after.size() == 1) << c.name;
        }
    }
}

TEST_F(CanvasSelection, APressOnAWidgetSelectsItsGroup) {
    make_groups();
    // Sends real mouse events instead of calling _click_select, and releases at the press point so
    // that no drag begins.
    QTest::mousePress(w[1], Qt::LeftButton, {}, QPoint(20, 20));
    QTest::mouseRelease(w[1], Qt::LeftButton, {}, QPoint(20, 20));
    EXPECT_EQ(sel(), (std::vector<HMIWidget*>{w[0], w[2], w[1]}));
    EXPECT_EQ(canvas._selected(), w[1]);
    EXPECT_FALSE(w[1]->_show_handles);
}

TEST_F(CanvasSelection, GroupStateTable) {
    make_groups();
    struct Case {
        std::vector<int> given;
        bool can_group, can_ungroup;
    };
    // Grouping needs at least two widgets that do not already form one group; ungrouping needs one
    // grouped widget among those given. So 0, 1, 2 can only be ungrouped, while 0, 3 allows both.
    const std::vector<Case> cases{
        {{3}, false, false}, {{}, false, false}, {{0}, false, true}, {{0, 1, 2}, false, true},
        {{0, 3}, true, true}, {{0, 4}, true, true},
    };
    for (const Case& c : cases) {
        std::vector<HMIWidget*> given;
        for (int i : c.given) given.push_back(w[i]);
        EXPECT_EQ(canvas.group_state(given), std::make_pair(c.can_group, c.can_ungroup)) << c.given.size();
    }
    HMIWidget* loose = add(0, 300);
    // Both ids are empty and therefore equal, but that must not count as sharing a group.
    EXPECT_EQ(canvas.group_state({w[3], loose}), std::make_pair(true, false));
}

TEST_F(CanvasSelection, GroupingMergesWholeGroups) {
    make_groups();
    const std::size_t snapshots = canvas._undo_stack.size();
    QSignalSpy modified(&canvas, &Canvas::modified);
    // One member of each group is enough to pull in both groups whole; w[3] belongs to neither and
    // stays out.
    canvas.group_widgets({w[1], w[4]});
    const std::string id = w[0]->group_id;
    EXPECT_EQ(id.size(), 32u);
    for (int i : {0, 1, 2, 4, 5}) EXPECT_EQ(w[i]->group_id, id);
    EXPECT_TRUE(w[3]->group_id.empty());
    // The given widgets come first in their given order, then the pulled-in members in canvas
    // order.
    EXPECT_EQ(sel(), (std::vector<HMIWidget*>{w[1], w[4], w[0], w[2], w[5]}));
    EXPECT_EQ(modified.count(), 1);
    EXPECT_EQ(canvas._undo_stack.size(), snapshots + 1);

    // Grouping what already is one group does nothing at all.
    canvas.group_widgets({w[0], w[5]});
    EXPECT_EQ(w[0]->group_id, id);
    EXPECT_EQ(modified.count(), 1);

    // A loose widget and one member of a group of two make a group of three.
    canvas.ungroup_widgets({w[0]});
    // The ungroup just above dissolved the merged group of five, so the pair needs a fresh id
    // here.
    w[4]->group_id = w[5]->group_id = "G2";
    canvas.group_widgets({w[3], w[4]});
    EXPECT_FALSE(w[3]->group_id.empty());
    // w[5] was not passed in; it gets the new id through its partner w[4].
    EXPECT_EQ(w[3]->group_id, w[5]->group_id);
    EXPECT_TRUE(w[0]->group_id.empty());
}

TEST_F(CanvasSelection, UngroupDissolvesTheWholeGroupOnBothLayers) {
    make_groups();
    Json master = Json::object();
    master["widgets"] = Json::array({widget_record("ProbeWidget", 0, 0)});
    // The same id on a master widget makes the group span both layers.
    master["widgets"][0]["group_id"] = "G1";
    canvas.load_master(master);
    HMIWidget* m = canvas._master_widgets[0];
    QSignalSpy modified(&canvas, &Canvas::modified);
    canvas.ungroup_widgets({w[2]});
    for (HMIWidget* x : {w[0], w[1], w[2], m}) EXPECT_TRUE(x->group_id.empty());
    // The given widget leads, then the other page members, then the master widget, which is
    // selected although the page is being edited.
    EXPECT_EQ(sel(), (std::vector<HMIWidget*>{w[2], w[0], w[1], m}));
    EXPECT_EQ(modified.count(), 1);

    const std::size_t snapshots = canvas._undo_stack.size();
    canvas.ungroup_widgets({w[3]});  // nothing grouped
    EXPECT_EQ(modified.count(), 1);
    EXPECT_EQ(canvas._undo_stack.size(), snapshots);

    // Outside edit mode both calls must change nothing and emit nothing.
    canvas.set_edit_mode(false);
    canvas.group_widgets({w[3], w[0]});
    EXPECT_TRUE(w[3]->group_id.empty());
    canvas.ungroup_widgets({w[4]});
    EXPECT_EQ(w[4]->group_id, "G2");
    EXPECT_EQ(modified.count(), 1);
}

TEST_F(CanvasSelection, DraggedWidgetCarriesTheSelectionEachClampedAtZero) {
    HMIWidget* a = add(5, 100);
    HMIWidget* b = add(100, 100);
    canvas._set_selection({a, b});
    QSignalSpy modified(&canvas, &Canvas::modified);
    QTest::mousePress(b, Qt::LeftButton, {}, QPoint(10, 10));
    // Pressed at 10 and moved to -10, so the shift is -20: b goes from 100 to 80, while a would
    // reach -15 and stops at 0. Each widget is clamped alone, so the gap between them shrinks from
    // 95 to 80.
    QTest::mouseMove(b, QPoint(-10, 10));  // 20 pixels left
    EXPECT_EQ(b->pos(), QPoint(80, 100));
    EXPECT_EQ(a->pos(), QPoint(0, 100));
    // Checked before the release: moving alone does not report a modification.
    EXPECT_EQ(modified.count(), 0);
    QTest::mouseRelease(b, Qt::LeftButton, {}, QPoint(-10, 10));
}

TEST_F(CanvasSelection, NudgeMovesBySteps) {
    HMIWidget* a = add(4, 50);
    HMIWidget* b = add(30, 50);
    canvas._set_selection({a, b});
    QSignalSpy modified(&canvas, &Canvas::modified);
    const std::size_t snapshots = canvas._undo_stack.size();
    // True selects the ten-pixel step, false the one-pixel step. Here a would go from 4 to -6 and
    // is held at 0, while b goes from 30 to 20.
    canvas.nudge_selected(Qt::Key_Left, true);
    EXPECT_EQ(a->x(), 0);
    EXPECT_EQ(b->x(), 20);
    EXPECT_EQ(modified.count(), 1);
    canvas.nudge_selected(Qt::Key_Down, false);
    EXPECT_EQ(a->y(), 51);
    canvas.nudge_selected(Qt::Key_Left, false);  // at 0 already: stays, still reported
    EXPECT_EQ(a->x(), 0);
    EXPECT_EQ(modified.count(), 3);
    // A key that is not an arrow must not even emit modified.
    canvas.nudge_selected(Qt::Key_A, false);
    EXPECT_EQ(modified.count(), 3);
    EXPECT_EQ(canvas._undo_stack.size(), snapshots);  // the host's debounce records it

    canvas._set_zoom(2.0);
    const double before = b->_logical_x;
    canvas.nudge_selected(Qt::Key_Right, false);
    // A nudge is one pixel on screen, which at zoom 2 is half a logical unit.
    EXPECT_DOUBLE_EQ(b->_logical_x, before + 0.5);
}

TEST_F(CanvasSelection, SelectAllTakesTheEditedLayer) {
    QSignalSpy selected(&canvas, &Canvas::widget_selected);
    canvas.select_all();
    // Selecting all on an empty canvas emits nothing, not even null.
    EXPECT_EQ(selected.count(), 0);
    HMIWidget* a = add(0, 0);
    HMIWidget* b = add(100, 0);
    Json master = Json::object();
    master["widgets"] = Json::array({widget_record("ProbeWidget", 0, 0)});
    canvas.load_master(master);
    canvas.select_all();
    EXPECT_EQ(sel(), (std::vector<HMIWidget*>{a, b}));
    EXPECT_EQ(selected.back()[0].value<HMIWidget*>(), b);
    canvas.set_master_edit_mode(true);
    canvas.select_all();
    EXPECT_EQ(sel(), canvas._master_widgets);
    // The layer holds one widget, and a widget selected alone keeps its handles.
    EXPECT_TRUE(canvas._master_widgets[0]->_show_handles);
}

TEST_F(CanvasSelection, RemoveWidgetTidiesSelectionPipesAndAnchor) {
    auto* a = add<ProbePidSymbol>(100, 100);
    auto* b = add<ProbePidSymbol>(300, 100);
    auto* c = add<ProbePidSymbol>(300, 300);
    canvas._add_connection(a, b);
    canvas._add_connection(b, c);
    canvas._add_connection(a, c);
    // This points into the connection container at a -> c, a pipe that outlives b. It is still
    // expected to be null afterwards, because removing other pipes can move the entries and leave
    // the address stale.
    canvas._selected_connection = &canvas._connections.back();
    canvas._set_selection({a, c, b});

    QSignalSpy selected(&canvas, &Canvas::widget_selected);
    QSignalSpy modified(&canvas, &Canvas::modified);
    canvas.remove_widget(b);
    ASSERT_EQ(selected.count(), 1);
    // Taking b out of a, c, b leaves c last, so c is announced.
    EXPECT_EQ(selected[0][0].value<HMIWidget*>(), c);
    EXPECT_EQ(canvas._connections.size(), 1u);  // only a -> c is left
    EXPECT_EQ(canvas._selected_connection, nullptr);
    EXPECT_EQ(modified.count(), 1);

    // A pipe-free widget leaves the pipe selection alone; an anchor that goes is dropped.
    HMIWidget* plain = add(500, 500);
    canvas._selected_connection = &canvas._connections.front();
    canvas.remove_widget(plain);
    EXPECT_EQ(canvas._selected_connection, &canvas._connections.front());
    canvas.set_connect_mode(true);
    canvas._connect_press(a);
    ASSERT_EQ(canvas._connect_from, a);
    // This widget is the anchor and also an end of the remaining pipe, yet its removal adds just
    // one modified signal.
    canvas.remove_widget(a);
    EXPECT_FALSE(canvas._connect_from);
    EXPECT_FALSE(canvas._connect_drag_active);

    // A widget on neither layer is ignored.
    ProbeWidget stranger;
    // It lives on the stack, so the canvas must not delete it.
    canvas.remove_widget(&stranger);
    EXPECT_EQ(modified.count(), 4);  // b, the added plain widget, plain, a
}

TEST_F(CanvasSelection, AWidgetDestroyedBehindTheCanvasIsForgotten) {
    HMIWidget* a = add(0, 0);
    HMIWidget* b = add(100, 0);
    b->visibility_tag = "V";
    canvas._set_selection({a, b});
    // Deleted directly instead of through remove_widget, while it is still listed, selected and
    // bound to a tag; the canvas has to drop its pointers by itself.
    delete b;
    EXPECT_EQ(canvas._widgets, std::vector<HMIWidget*>{a});
    EXPECT_EQ(sel(), std::vector<HMIWidget*>{a});
    canvas.update_tag("V", true);  // must not reach the destroyed widget
    EXPECT_EQ(canvas.to_dict()["widgets"].size(), 1u);
}

}  // namespace
}  // namespace velquor::test
