#pragma once
// What the grid view's mouse, write and command tests share: a default grid (360 x 160, three
// columns, two rows, the title band 17 px high) on a shown screen canvas, mouse helpers in the
// grid's own coordinates, and a write host that answers cell writes as the main window does.
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <QAction>
#include <QApplication>
#include <QMenu>
#include <QMouseEvent>
#include <QStringList>
#include <QTest>

#include <gtest/gtest.h>

#include "core/json.h"
#include "core/tag_value.h"
#include "hmi/canvas/canvas.h"
#include "hmi/qt_text.h"
#include "hmi/widgets/grid_view.h"

namespace velquor::test {

class GridOnCanvas : public ::testing::Test {
public:
    void SetUp() override {
        canvas.resize(800, 600);
        canvas.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&canvas));
        grid = new GridView;
        canvas.add_widget(grid, QPoint(100, 100));
        ASSERT_EQ(grid->size(), QSize(360, 160));
    }

    void press(QPoint p, Qt::KeyboardModifiers mods = {}, Qt::MouseButton b = Qt::LeftButton) {
        QTest::mousePress(grid, b, mods, p);
    }
    // A move with the pressed buttons held (QTest remembers them).
    void drag(QPoint p) { QTest::mouseMove(grid, p); }
    void release(QPoint p, Qt::MouseButton b = Qt::LeftButton) { QTest::mouseRelease(grid, b, {}, p); }
    // A move with no button held, delivered to the grid itself.
    void hover(QPoint p) {
        QMouseEvent ev(QEvent::MouseMove, QPointF(p), QPointF(grid->mapToGlobal(p)), Qt::NoButton, Qt::NoButton,
                       Qt::NoModifier);
        QApplication::sendEvent(grid, &ev);
    }

    Canvas canvas;
    GridView* grid = nullptr;
};

// A menu's entries in order: "-" for a separator, " (off)" after a disabled entry's text.
inline QStringList menu_entries(const QMenu* menu) {
    QStringList out;
    for (QAction* a : menu->actions())
        out << (a->isSeparator() ? QStringLiteral("-") : a->text() + (a->isEnabled() ? "" : " (off)"));
    return out;
}

// Answers cell writes as the main window does: records each one, converts it to the tag's data
// type and hands the converted value back to the grid as the tag's next update (when echo is on).
struct WriteHost {
    std::vector<std::pair<std::string, Json>> writes;
    std::string data_type = "REAL";
    bool echo = false;

    void watch(GridView* g) {
        QObject::connect(g, &GridView::cell_write_request, g, [this, g](const QString& tag, const Json& value) {
            writes.emplace_back(to_std(tag), value);
            if (!echo) return;
            if (const std::optional<Json> v = coerce_tag_value(data_type, value_to_text(value)))
                g->receive_tag(to_std(tag), *v);
        });
    }
};

}  // namespace velquor::test
