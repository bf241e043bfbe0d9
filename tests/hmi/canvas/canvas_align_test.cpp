// Alignment, even spacing and stacking order.
#include "canvas_test_support.h"

namespace velquor::test {
namespace {

// Drives align_widgets and reorder_widgets on a real canvas and checks positions, list order, the
// modified signal and undo entries. Boxes are placed and selected through place, and the tables
// then run one operation per row on the fixture's single canvas, which is emptied before each row.
// Positions are screen pixels, while the logical geometry is what they come to at zoom 1. In the
// widget lists a later entry lies further up in the stack.
struct Box {
    int x, y, w, h;
};

class CanvasAlign : public CanvasTest {
protected:
    // Returns the widgets in the order of the boxes, so that index i of a result belongs to box i.
    std::vector<HMIWidget*> place(const std::vector<Box>& boxes) {
        std::vector<HMIWidget*> out;
        for (const Box& b : boxes) out.push_back(add(b.x, b.y, b.w, b.h));
        canvas._set_selection(out, false);
        return out;
    }
};

TEST_F(CanvasAlign, DirectionsTable) {
    struct Case {
        const char* direction;
        std::vector<Box> boxes;
        std::vector<QPoint> want;
    };
    // Edges are x + w and y + h: for right, 100 + 20 = 120, and a box 50 wide goes to 70. Centring
    // uses the middle of the common bounds: 0 to 100 gives 50, and 50 - 5.5 = 44.5 goes to the
    // even 44. Spacing keeps the first and last by centre and evens the gaps: span 220 less widths
    // 40 leaves 180, so two gaps of 90 put the middle box at 10 + 90 = 100.
    const std::vector<Case> cases{
        {"left", {{100, 10, 20, 20}, {40, 50, 20, 20}}, {{40, 10}, {40, 50}}},
        {"right", {{10, 0, 50, 20}, {100, 30, 20, 20}}, {{70, 0}, {100, 30}}},
        {"right", {{10, 0, 40, 20}, {100, 30, 20, 20}}, {{80, 0}, {100, 30}}},
        {"top", {{0, 80, 20, 20}, {50, 30, 20, 40}}, {{0, 30}, {50, 30}}},
        {"bottom", {{0, 80, 20, 20}, {50, 30, 20, 40}}, {{0, 80}, {50, 60}}},
        {"center_h", {{0, 0, 11, 20}, {90, 40, 10, 20}}, {{44, 0}, {45, 40}}},
        {"center_h", {{0, 0, 30, 20}, {71, 40, 30, 20}}, {{36, 0}, {36, 40}}},  // 35.5 goes to 36
        {"center_v", {{0, 0, 20, 10}, {40, 100, 20, 30}}, {{0, 60}, {40, 50}}},
        {"space_h", {{0, 0, 10, 10}, {50, 0, 10, 10}, {200, 0, 20, 10}}, {{0, 0}, {100, 0}, {200, 0}}},
        {"space_h", {{0, 0, 10, 10}, {20, 5, 10, 10}, {101, 9, 10, 10}}, {{0, 0}, {50, 5}, {101, 9}}},  // gap 40.5
        // The first by centre is B, not the widest one that starts further left.
        {"space_h", {{0, 0, 100, 10}, {10, 20, 10, 10}, {200, 40, 10, 10}}, {{60, 0}, {10, 20}, {200, 40}}},
        {"space_v", {{0, 0, 10, 10}, {5, 50, 10, 10}, {9, 200, 10, 20}}, {{0, 0}, {5, 100}, {9, 200}}},
        {"diagonal", {{0, 0, 10, 10}, {50, 50, 10, 10}}, {{0, 0}, {50, 50}}},
    };
    for (const Case& c : cases) {
        // The loop walks a copy, because remove_widget changes the list it would otherwise be
        // iterating.
        for (HMIWidget* w : std::vector<HMIWidget*>(canvas._widgets)) canvas.remove_widget(w);
        std::vector<HMIWidget*> ws = place(c.boxes);
        // Created after placing, so it counts only what align_widgets emits.
        QSignalSpy modified(&canvas, &Canvas::modified);
        canvas.align_widgets(c.direction);
        for (std::size_t i = 0; i < ws.size(); ++i) EXPECT_EQ(ws[i]->pos(), c.want[i]) << c.direction << " #" << i;
        EXPECT_EQ(modified.count(), 1) << c.direction;  // also for a direction that is none of the eight
    }
}

TEST_F(CanvasAlign, TooFewWidgetsDoNothing) {
    std::vector<HMIWidget*> one = place({{30, 30, 20, 20}});
    canvas.add_widget(new ProbeWidget);
    canvas._set_selection(one, false);
    QSignalSpy modified(&canvas, &Canvas::modified);
    // Taken after both widgets are added, so any further entry would come from the calls below.
    const std::size_t snapshots = canvas._undo_stack.size();
    canvas.align_widgets("top");
    // Two widgets are enough to align but not to space, as there is none between the first and the
    // last to move.
    canvas._set_selection({one[0], canvas._widgets[1]}, false);
    canvas.align_widgets("space_h");
    canvas.align_widgets("space_v");
    EXPECT_EQ(modified.count(), 0);
    EXPECT_EQ(canvas._undo_stack.size(), snapshots);
}

TEST_F(CanvasAlign, AlignmentIsOneUndoStepAndKeepsLogicalGeometry) {
    canvas._set_zoom(2.0);
    std::vector<HMIWidget*> ws = place({{100, 10, 20, 20}, {40, 50, 20, 20}});
    const std::size_t snapshots = canvas._undo_stack.size();
    canvas.align_widgets("left");
    EXPECT_EQ(canvas._undo_stack.size(), snapshots + 1);
    // The left edge is 40 pixels at zoom 2, which is 20 in logical units.
    EXPECT_DOUBLE_EQ(ws[0]->_logical_x, 20.0);
    canvas.align_widgets("left");  // no change: `modified`, but no new entry
    EXPECT_EQ(canvas._undo_stack.size(), snapshots + 1);
}

TEST_F(CanvasAlign, ReorderTable) {
    struct Case {
        const char* action;
        std::vector<int> given;
        std::vector<int> want;
    };
    // Numbers are places in the starting order 0, 1, 2, 3, bottom first. Front and back keep the
    // moved widgets in their own order. Forward works from the top down: for 1 and 2, 2 passes 3
    // and then 1 passes 3, giving 0, 3, 1, 2. Backward works from the bottom up, and a widget
    // already at the end stays. An unknown action leaves the list alone.
    const std::vector<Case> cases{
        {"front", {1, 3}, {0, 2, 1, 3}},    {"back", {1, 3}, {1, 3, 0, 2}},      {"forward", {1, 2}, {0, 3, 1, 2}},
        {"forward", {3}, {0, 1, 2, 3}},     {"backward", {0, 2}, {0, 2, 1, 3}},  {"backward", {0, 1}, {1, 0, 2, 3}},
        {"sideways", {1}, {0, 1, 2, 3}},
    };
    for (const Case& c : cases) {
        for (HMIWidget* w : std::vector<HMIWidget*>(canvas._widgets)) canvas.remove_widget(w);
        HMIWidget* w[4];
        for (int i = 0; i < 4; ++i) w[i] = add(10 * i, 0);
        std::vector<HMIWidget*> given;
        for (int i : c.given) given.push_back(w[i]);
        canvas.reorder_widgets(given, c.action);
        std::vector<HMIWidget*> want;
        for (int i : c.want) want.push_back(w[i]);
        EXPECT_EQ(canvas._widgets, want) << c.action;
    }
    // Three widgets, the top two moved forward: they swap.
    for (HMIWidget* x : std::vector<HMIWidget*>(canvas._widgets)) canvas.remove_widget(x);
    HMIWidget* a = add(0, 0);
    HMIWidget* b = add(1, 0);
    HMIWidget* c = add(2, 0);
    // c is already on top and stays, then b passes it, so a selection is not moved as one block.
    canvas.reorder_widgets({b, c}, "forward");
    EXPECT_EQ(canvas._widgets, (std::vector<HMIWidget*>{a, c, b}));
}

TEST_F(CanvasAlign, StackingFollowsTheListsWithTheMasterOnTop) {
    Json master = Json::object();
    master["widgets"] = Json::array({widget_record("ProbeWidget", 0, 0), widget_record("ProbeWidget", 10, 0)});
    canvas.load_master(master);
    HMIWidget* a = add(0, 0);
    HMIWidget* b = add(5, 0);
    HMIWidget* m0 = canvas._master_widgets[0];
    HMIWidget* m1 = canvas._master_widgets[1];

    QSignalSpy modified(&canvas, &Canvas::modified);
    canvas.reorder_widgets({m1, a}, "back");  // the first names the master list; a is ignored
    EXPECT_EQ(canvas._master_widgets, (std::vector<HMIWidget*>{m1, m0}));
    EXPECT_EQ(canvas._widgets, (std::vector<HMIWidget*>{a, b}));
    EXPECT_EQ(modified.count(), 1);

    std::vector<QObject*> stacked;
    // Qt keeps child widgets in stacking order, the lowest first, so this list shows what is drawn
    // over what.
    for (QObject* o : canvas.children())
        if (qobject_cast<HMIWidget*>(o)) stacked.push_back(o);
    EXPECT_EQ(stacked, (std::vector<QObject*>{a, b, m1, m0}));
    EXPECT_EQ(canvas.childAt(QPoint(20, 20)), m0);  // topmost where all four overlap

    // An empty list names no layer, so nothing is reordered and the count stays at one.
    canvas.reorder_widgets({}, "front");
    EXPECT_EQ(modified.count(), 1);
}

}  // namespace
}  // namespace velquor::test
