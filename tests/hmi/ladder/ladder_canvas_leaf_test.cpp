// The clickable base of the element widgets: clicks as signals, the move drag and what it
// carries, the read-only view.
#include <gtest/gtest.h>

#include <QApplication>
#include <QDrag>
#include <QMimeData>
#include <QMouseEvent>
#include <QSignalSpy>

#include "hmi/ladder/ladder_canvas.h"
#include "hmi/qt_text.h"
#include "ladder_test_host.h"

namespace {

using namespace velquor;
using namespace velquor::ladder;
using ladder_test::TestHost;

// An element widget of the condition zone over position `index` of `items`.
class Element : public ClickableFrame {
public:
    Element(bool read_only, ListHandle items, int index, const CanvasHost* canvas) : ClickableFrame(read_only) {
        set_element(items, index);
        if (!read_only) set_move_zone("condition", canvas);
        resize(68, 40);
    }
};

void send_mouse(QWidget& w, QEvent::Type type, QPoint pos, Qt::MouseButton button) {
    const Qt::MouseButtons held = type == QEvent::MouseButtonRelease ? Qt::NoButton : Qt::MouseButtons(button);
    QMouseEvent event(type, QPointF(pos), QPointF(w.mapToGlobal(pos)), type == QEvent::MouseMove ? Qt::NoButton : button,
                      held, Qt::NoModifier);
    QApplication::sendEvent(&w, &event);
}

// Records every drag instead of running it, and what the drag source held meanwhile.
struct DragRecorder {
    std::vector<std::string> texts;
    std::vector<Qt::DropActions> actions;
    std::optional<ElementDragSource> source_during;
    DragRecorder() {
        set_drag_runner([this](QDrag& drag, Qt::DropActions a) {
            texts.push_back(to_std(drag.mimeData()->text()));
            actions.push_back(a);
            source_during = element_drag_source();
            return Qt::IgnoreAction;
        });
    }
    ~DragRecorder() { set_drag_runner({}); }
};

TEST(LadderLeaf, DragStartsPastSixPixels) {
    TestHost host;
    Json items = Json::array({Json{{"type", "contact"}}, Json{{"type", "contact"}}});
    Element element(false, list_handle(items), 1, &host);
    QSignalSpy clicked(&element, &ClickableFrame::clicked);
    DragRecorder drags;

    send_mouse(element, QEvent::MouseButtonPress, {10, 10}, Qt::LeftButton);
    EXPECT_EQ(clicked.count(), 0) << "a left press selects on the release";
    send_mouse(element, QEvent::MouseMove, {14, 12}, Qt::LeftButton);  // 6 pixels
    EXPECT_TRUE(drags.texts.empty());
    send_mouse(element, QEvent::MouseMove, {14, 13}, Qt::LeftButton);  // 7 pixels
    ASSERT_EQ(drags.texts, std::vector<std::string>{"ladder_move_element:condition"});
    EXPECT_EQ(drags.actions.front(), Qt::DropActions(Qt::MoveAction));
    ASSERT_TRUE(drags.source_during.has_value());
    EXPECT_EQ(drags.source_during->zone, "condition");
    EXPECT_EQ(drags.source_during->items, list_handle(items));
    EXPECT_EQ(drags.source_during->index, 1);
    EXPECT_EQ(drags.source_during->canvas, &host);
    EXPECT_FALSE(element_drag_source().has_value()) << "cleared when the drag returns";
    send_mouse(element, QEvent::MouseButtonRelease, {14, 13}, Qt::LeftButton);
    EXPECT_EQ(clicked.count(), 0) << "a drag does not select";

    // A press and release without a drag selects on the release.
    send_mouse(element, QEvent::MouseButtonPress, {10, 10}, Qt::LeftButton);
    send_mouse(element, QEvent::MouseButtonRelease, {10, 10}, Qt::LeftButton);
    EXPECT_EQ(clicked.count(), 1);
}

TEST(LadderLeaf, RightPressSelectsAndArmsNothing) {
    TestHost host;
    Json items = Json::array({Json{{"type", "contact"}}});
    Element element(false, list_handle(items), 0, &host);
    QSignalSpy clicked(&element, &ClickableFrame::clicked);
    DragRecorder drags;
    send_mouse(element, QEvent::MouseButtonPress, {10, 10}, Qt::RightButton);
    EXPECT_EQ(clicked.count(), 1) << "selects at once";
    send_mouse(element, QEvent::MouseMove, {40, 30}, Qt::RightButton);
    send_mouse(element, QEvent::MouseButtonRelease, {40, 30}, Qt::RightButton);
    EXPECT_TRUE(drags.texts.empty());
    EXPECT_EQ(clicked.count(), 1);
}

TEST(LadderLeaf, ReadOnlyViewHasNoDragNoEdit) {
    Json items = Json::array({Json{{"type", "contact"}}});
    Element element(true, list_handle(items), 0, nullptr);
    QSignalSpy clicked(&element, &ClickableFrame::clicked);
    QSignalSpy edited(&element, &ClickableFrame::double_clicked);
    DragRecorder drags;
    send_mouse(element, QEvent::MouseButtonPress, {10, 10}, Qt::LeftButton);
    send_mouse(element, QEvent::MouseMove, {40, 30}, Qt::LeftButton);
    send_mouse(element, QEvent::MouseButtonDblClick, {40, 30}, Qt::LeftButton);
    EXPECT_TRUE(drags.texts.empty());
    EXPECT_EQ(edited.count(), 0);
    EXPECT_EQ(clicked.count(), 1) << "the press is reported at once";

    Element editable(false, list_handle(items), 0, nullptr);
    QSignalSpy edits(&editable, &ClickableFrame::double_clicked);
    send_mouse(editable, QEvent::MouseButtonDblClick, {10, 10}, Qt::LeftButton);
    EXPECT_EQ(edits.count(), 1);
}

}  // namespace
