// The Connect Pipe tool: gestures, refusals, the anchor's lifetime, picking and removing pipes.
#include "canvas_test_support.h"
#include "core/json_codec.h"

namespace velquor::test {
namespace {

// The feedback texts are compared whole, so a change of wording in the canvas has to be repeated
// here. Those with a dash outside ASCII are decoded from UTF-8 at run time.
const QString kArmed = QString::fromUtf8(
    "Connect Pipe armed \u2014 click a P&ID symbol, then another (or drag between them) to draw a pipe. Esc to stop.");
const QString kOnly = QStringLiteral("Only P&ID Symbol widgets can be connected with a pipe.");
const QString kReleasedEmpty = QString::fromUtf8("Connect Pipe cancelled \u2014 released on empty canvas.");
const QString kClickedEmpty = QString::fromUtf8("Connect Pipe cancelled \u2014 clicked empty canvas.");

QString anchor_text(const char* name) {
    return QStringLiteral("Pipe anchor set on \"") + QString::fromUtf8(name) +
           QString::fromUtf8("\" \u2014 click (or drag to) a different P&ID symbol to connect.");
}

// Two symbols of 60 x 40 pixels, a at (100,100) and b at (300,100), with the tool already armed.
// Points in the tests are worked out from these positions.
class CanvasPipes : public CanvasTest {
protected:
    void SetUp() override {
        CanvasTest::SetUp();
        a = add<ProbePidSymbol>(100, 100);
        a->widget_label = "P-1";
        b = add<ProbePidSymbol>(300, 100);
        b->widget_label = "P-2";
        canvas.set_connect_mode(true);
        // Created after arming, so the "armed" message is not recorded and texts() starts out
        // empty.
        feedback = std::make_unique<QSignalSpy>(&canvas, &Canvas::connect_feedback);
    }
    // A press on `from` at its centre, a drag and a release at a canvas point.
    void gesture(HMIWidget* from, const QPoint& release_at) {
        // Press, move and release all go to the widget that was pressed, as Qt does while a button
        // is held, so the target is given in its coordinates. Releasing a drag from a at canvas
        // (330,120) means local (230,20), outside a but over b.
        const QPoint local = from->rect().center();
        QTest::mousePress(from, Qt::LeftButton, {}, local);
        QTest::mouseMove(from, release_at - from->pos());
        QTest::mouseRelease(from, Qt::LeftButton, {}, release_at - from->pos());
    }
    QStringList texts() const {
        QStringList out;
        for (const QList<QVariant>& args : *feedback) out << args[0].toString();
        return out;
    }
    ProbePidSymbol* a = nullptr;
    ProbePidSymbol* b = nullptr;
    // A pointer, because the spy starts recording when constructed and must not exist before SetUp
    // has armed the tool.
    std::unique_ptr<QSignalSpy> feedback;
};

TEST_F(CanvasPipes, DragFromOneSymbolToAnother) {
    QSignalSpy modified(&canvas, &Canvas::modified);
    const std::size_t snapshots = canvas._undo_stack.size();
    QTest::mousePress(a, Qt::LeftButton, {}, QPoint(30, 20));
    EXPECT_TRUE(canvas._connect_drag_active);
    EXPECT_FALSE(a->selected());  // the tool takes the press: no selection, no drag
    QTest::mouseMove(a, QPoint(150, 20));
    // The cursor position is kept in canvas coordinates: local (150,20) plus the position
    // (100,100) of a gives (250,120).
    EXPECT_EQ(canvas._connect_cursor_pos, QPoint(250, 120));
    EXPECT_EQ(a->pos(), QPoint(100, 100));
    QTest::mouseRelease(a, Qt::LeftButton, {}, QPoint(230, 20));  // over b

    ASSERT_EQ(canvas._connections.size(), 1u);
    // The exact text pins the key order as well as the default colour and width of a new pipe.
    EXPECT_EQ(json_dumps(canvas._connections.front()),
              "{\"from_id\": \"" + a->widget_id + "\", \"to_id\": \"" + b->widget_id +
                  "\", \"color\": \"#94a3b8\", \"width\": 4}");
    EXPECT_EQ(texts(), (QStringList{anchor_text("P-1"), QStringLiteral("Pipe connected: \"P-1\" -> \"P-2\"")}));
    EXPECT_EQ(modified.count(), 1);
    // One pipe is one undo step and one modified signal; setting the anchor adds neither.
    EXPECT_EQ(canvas._undo_stack.size(), snapshots + 1);
    // The gesture leaves nothing behind, so the next press starts a new pipe and does not continue
    // from a.
    EXPECT_FALSE(canvas._connect_from);
    EXPECT_FALSE(canvas._connect_drag_active);
    EXPECT_FALSE(canvas._connect_cursor_pos);
}

TEST_F(CanvasPipes, TwoClicksAndTheReverseDuplicate) {
    gesture(a, QPoint(130, 120));  // a click on a: the anchor stays for a second click
    EXPECT_EQ(canvas._connect_from, a);
    gesture(a, QPoint(130, 120));  // again: nothing more is said
    EXPECT_EQ(texts(), QStringList{anchor_text("P-1")});
    // The anchor is still a, so a click on b completes the pipe. The direction follows the clicks:
    // from a, to b.
    gesture(b, QPoint(330, 120));
    ASSERT_EQ(canvas._connections.size(), 1u);
    EXPECT_EQ(canvas._connections.front()["from_id"], a->widget_id);

    // Dragging from b to a would give the same pair with its ends swapped. It is refused as a
    // duplicate, and the anchor is dropped with it.
    gesture(b, QPoint(130, 120));
    EXPECT_EQ(canvas._connections.size(), 1u);
    EXPECT_EQ(texts().back(), QStringLiteral("\"P-2\" and \"P-1\" are already connected."));
    EXPECT_FALSE(canvas._connect_from);
}

TEST_F(CanvasPipes, ReleaseOnEmptyCanvasSnapsWithinEighteenPixels) {
    // b covers x 300..359, y 100..139 (right and bottom are its last pixels).
    gesture(a, QPoint(359 + 18, 120));
    // 377 - 359 = 18, so a release exactly at the limit still connects.
    EXPECT_EQ(canvas._connections.size(), 1u);
    // The pipe has to go first, or the next release could be refused as a duplicate instead of for
    // its distance.
    canvas._connections.clear();
    // Both offsets are 13, below 18 on each axis, but the straight distance is the root of 338.
    // This tells a round reach from a square one.
    gesture(a, QPoint(359 + 13, 139 + 13));  // about 18.4 away
    EXPECT_TRUE(canvas._connections.empty());
    EXPECT_EQ(texts().back(), kReleasedEmpty);
    EXPECT_FALSE(canvas._connect_from);

    // Equal distances: the symbol stacked higher (later in the list) wins.
    auto* c = add<ProbePidSymbol>(300, 171);  // its top row is 171; b's bottom row is 139
    // 155 - 139 and 171 - 155 are both 16, and x 330 lies within both symbols, so only the
    // stacking order can decide.
    gesture(a, QPoint(330, 155));             // 16 from each
    ASSERT_EQ(canvas._connections.size(), 1u);
    EXPECT_EQ(canvas._connections.front()["to_id"], c->widget_id);
}

TEST_F(CanvasPipes, WidgetsThatAreNoSymbolsAreRefused) {
    HMIWidget* plain = add(100, 300);
    canvas.set_connect_mode(true);
    QTest::mousePress(plain, Qt::LeftButton, {}, QPoint(5, 5));
    QTest::mouseRelease(plain, Qt::LeftButton, {}, QPoint(5, 5));
    EXPECT_EQ(texts().back(), kOnly);
    EXPECT_FALSE(plain->selected());
    EXPECT_FALSE(canvas._connect_from);

    // Released over it after dragging from a: refused, a stays the anchor, a click on b connects.
    gesture(a, QPoint(120, 320));
    EXPECT_EQ(texts().back(), kOnly);
    // A wrong target does not cancel the gesture, unlike a release on empty canvas: the user can
    // still pick a proper symbol.
    EXPECT_EQ(canvas._connect_from, a);
    gesture(b, QPoint(330, 120));
    EXPECT_EQ(canvas._connections.size(), 1u);
}

TEST_F(CanvasPipes, MasterTemplateSymbolsAreRefused) {
    Json master = Json::object();
    master["widgets"] = Json::array({widget_record("ProbePidSymbol", 100, 300)});
    canvas.load_master(master);
    HMIWidget* m = canvas._master_widgets[0];
    // Master editing comes first so that the symbol is one being edited; the refusal is then due
    // to its layer and not to its type.
    canvas.set_master_edit_mode(true);
    canvas.set_connect_mode(true);
    QTest::mousePress(m, Qt::LeftButton, {}, QPoint(5, 5));
    QTest::mouseRelease(m, Qt::LeftButton, {}, QPoint(5, 5));
    EXPECT_FALSE(canvas._connect_from);
    EXPECT_TRUE(texts().back().contains(QStringLiteral("master template")));

    // Programmatic attempts are refused the same way.
    canvas._add_connection(a, m);
    EXPECT_TRUE(canvas._connections.empty());
}

TEST_F(CanvasPipes, ArmingClearsSelectionsAndTheAnchor) {
    canvas._add_connection(a, b);
    canvas._selected_connection = &canvas._connections.front();
    canvas._set_selection({a});
    // Now a pipe, a widget and an anchor are all set. The tool is armed already from SetUp, and
    // arming it again must still clear all three.
    canvas._connect_press(a);
    canvas.set_connect_mode(true);
    EXPECT_TRUE(canvas._selected_widgets.empty());
    EXPECT_EQ(canvas._selected_connection, nullptr);
    EXPECT_FALSE(canvas._connect_from);
    EXPECT_EQ(texts().back(), kArmed);
    EXPECT_EQ(canvas.cursor().shape(), Qt::CrossCursor);
    canvas.set_connect_mode(false);
    EXPECT_EQ(texts().back(), QStringLiteral("Connect Pipe off."));
    EXPECT_EQ(canvas.cursor().shape(), Qt::ArrowCursor);
}

TEST_F(CanvasPipes, ABackgroundClickCancelsAPendingAnchor) {
    // (600,400) is far beyond the 18 pixel reach of both symbols, so the click counts as empty
    // canvas.
    QTest::mouseClick(&canvas, Qt::LeftButton, {}, QPoint(600, 400));
    EXPECT_EQ(feedback->count(), 0);  // nothing pending: nothing said
    gesture(a, QPoint(130, 120));
    QTest::mouseClick(&canvas, Qt::LeftButton, {}, QPoint(600, 400));
    EXPECT_EQ(texts().back(), kClickedEmpty);
    EXPECT_FALSE(canvas._connect_from);
}

TEST_F(CanvasPipes, TheAnchorDoesNotOutliveItsWidget) {
    gesture(a, QPoint(130, 120));
    ASSERT_EQ(canvas._connect_from, a);
    // Deleted directly, with no call to the canvas, so the anchor has to notice the end of its
    // widget by itself. The fixture's own pointer is cleared by hand.
    delete a;
    a = nullptr;
    EXPECT_FALSE(canvas._connect_from);
    canvas.grab();  // painting with the anchor gone
    // With a stale anchor this click would complete a pipe; instead b merely becomes the new
    // anchor.
    gesture(b, QPoint(330, 120));
    EXPECT_TRUE(canvas._connections.empty());
}

TEST_F(CanvasPipes, LabelsFallBackToTheSymbolKind) {
    // The order is label, then kind, then the fixed word "symbol", so a message never shows an
    // empty name.
    a->widget_label.clear();
    EXPECT_EQ(Canvas::_pid_label(a), "Centrifugal Pump");
    a->kind.clear();
    EXPECT_EQ(Canvas::_pid_label(a), "symbol");
    EXPECT_EQ(Canvas::_pid_label(b), "P-2");
}

TEST_F(CanvasPipes, PickingAPipe) {
    auto* c = add<ProbePidSymbol>(100, 300);
    canvas._add_connection(a, b);  // (159, 119) to (299, 119)
    canvas._add_connection(a, c);
    Json stray = Json::object();
    stray["from_id"] = a->widget_id;
    stray["to_id"] = "nobody";
    // A pipe with a missing end has no segment to hit and must be passed over. Placed in front, it
    // makes the pipe from a to b the second entry, hence std::next below.
    canvas._connections.push_front(stray);
    // The pipe runs along y 119, so y 125 is 6 pixels off and hits, while 126 is 7 off and misses.
    EXPECT_EQ(canvas._connection_at(QPoint(200, 125)), &*std::next(canvas._connections.begin()));
    EXPECT_EQ(canvas._connection_at(QPoint(200, 126)), nullptr);
    // Overlapping pipes: the one created first.
    canvas._add_connection(b, c);
    // Pushed into the list directly, since _add_connection refuses a reversed duplicate. It covers
    // the same segment as the first pipe, which must win.
    canvas._connections.push_back(Json{{"from_id", b->widget_id}, {"to_id", a->widget_id}});
    EXPECT_EQ(canvas._connection_at(QPoint(200, 119)), &*std::next(canvas._connections.begin()));
    // The tolerance is in screen pixels at every zoom.
    canvas._set_zoom(0.5);
    const auto seg = canvas._pipe_segment(*std::next(canvas._connections.begin()));
    ASSERT_TRUE(seg.has_value());
    // Zooming moves the symbols, so the middle is taken from the current segment. A tolerance that
    // shrank with the zoom would be 3 pixels here and miss at 6.
    const QPoint mid = (seg->first + seg->second) / 2;
    EXPECT_NE(canvas._connection_at(mid + QPoint(0, 6)), nullptr);
    EXPECT_EQ(canvas._connection_at(mid + QPoint(0, 7)), nullptr);
    canvas.set_master_edit_mode(true);
    EXPECT_EQ(canvas._connection_at(mid), nullptr);
}

TEST_F(CanvasPipes, RemovingAPipe) {
    canvas._add_connection(a, b);
    canvas._selected_connection = &canvas._connections.front();
    QSignalSpy modified(&canvas, &Canvas::modified);
    const Json copy = canvas._connections.front();
    // No record equals this one, so nothing is removed and no modified signal goes out.
    canvas.remove_connection(Json{{"from_id", "x"}});
    EXPECT_EQ(modified.count(), 0);
    // Records are matched by value, not by address. The selection points into the list, so it must
    // be cleared together with the removed record or it would dangle.
    canvas.remove_connection(copy);  // an equal copy removes the record
    EXPECT_TRUE(canvas._connections.empty());
    EXPECT_EQ(canvas._selected_connection, nullptr);
    EXPECT_EQ(modified.count(), 1);
}

}  // namespace
}  // namespace velquor::test
