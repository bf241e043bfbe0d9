// Repaints the widgets of a shown canvas ask for: gathered into one repaint of the canvas per turn
// of the event loop, which still reaches every widget that asked, in stacking order, and no other.
#include <map>
#include <vector>

#include <QCoreApplication>
#include <QGuiApplication>
#include <QImage>
#include <QPainter>
#include <QPaintEvent>
#include <QPixmap>
#include <QScreen>
#include <QScrollArea>

#include "canvas_test_support.h"

namespace velquor::test {
namespace {

// The paint events of the watched widgets, in the order they arrive.
class PaintLog : public QObject {
public:
    void watch(QWidget* w) { w->installEventFilter(this); }
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() == QEvent::Paint) {
            order.push_back(watched);
            regions[watched] += static_cast<QPaintEvent*>(event)->region();
        }
        return false;
    }
    int count(QObject* o) const { return static_cast<int>(std::count(order.begin(), order.end(), o)); }
    void clear() {
        order.clear();
        regions.clear();
    }
    std::vector<QObject*> order;
    std::map<QObject*, QRegion> regions;
};

void settle() {
    for (int i = 0; i < 4; ++i) QCoreApplication::processEvents();
}

class CanvasRepaint : public CanvasTest {
protected:
    void SetUp() override {
        CanvasTest::SetUp();
        log.watch(&canvas);
    }
    HMIWidget* watched(int x, int y, int w = 60, int h = 40) {
        HMIWidget* widget = add(x, y, w, h);
        log.watch(widget);
        return widget;
    }
    void start() {
        settle();
        log.clear();
    }
    PaintLog log;
};

TEST_F(CanvasRepaint, WidgetRepaintsOfOneTurnBecomeOneCanvasRepaint) {
    HMIWidget* a = watched(100, 100);
    HMIWidget* b = watched(300, 100);
    HMIWidget* c = watched(450, 250);
    start();
    a->update();
    b->update();
    a->update();
    settle();
    EXPECT_EQ(log.count(&canvas), 1);
    EXPECT_TRUE(log.regions[&canvas].contains(a->geometry()));
    EXPECT_TRUE(log.regions[&canvas].contains(b->geometry()));
    EXPECT_FALSE(log.regions[&canvas].intersects(c->geometry()));
    EXPECT_EQ(log.count(a), 1);
    EXPECT_EQ(log.count(b), 1);
    EXPECT_EQ(log.count(c), 0);
}

TEST_F(CanvasRepaint, APartOfAWidgetRepaintsThatPart) {
    HMIWidget* a = watched(100, 100, 100, 60);
    start();
    a->update(QRect(10, 10, 20, 20));
    settle();
    ASSERT_EQ(log.count(a), 1);
    EXPECT_TRUE(log.regions[a].contains(QRect(10, 10, 20, 20)));
    EXPECT_FALSE(log.regions[a].contains(QPoint(90, 50)));
}

TEST_F(CanvasRepaint, ManyWidgetsInOneTurnAreEachRepaintedOnce) {
    std::vector<HMIWidget*> widgets;
    for (int i = 0; i < 60; ++i) widgets.push_back(watched(40 + (i % 10) * 55, 30 + (i / 10) * 45, 50, 40));
    start();
    for (HMIWidget* w : widgets) w->update();
    settle();
    EXPECT_EQ(log.count(&canvas), 1);
    for (HMIWidget* w : widgets) EXPECT_EQ(log.count(w), 1);
}

TEST_F(CanvasRepaint, AWidgetAboveTheChangedOneIsPaintedOverIt) {
    HMIWidget* below = watched(100, 100, 80, 60);
    HMIWidget* above = watched(140, 120, 80, 60);
    HMIWidget* apart = watched(400, 300, 40, 40);
    start();
    below->update();
    settle();
    const auto at = [&](QObject* o) { return std::find(log.order.begin(), log.order.end(), o) - log.order.begin(); };
    ASSERT_EQ(log.count(below), 1);
    ASSERT_EQ(log.count(above), 1);
    EXPECT_LT(at(below), at(above));
    EXPECT_EQ(log.count(apart), 0);
}

// A widget that fills its box with one colour, its value.
class Swatch : public HMIWidget {
public:
    QColor colour = Qt::red;
    void set_colour(const QColor& c) {
        colour = c;
        update();
    }

protected:
    void paintEvent(QPaintEvent*) override { QPainter(this).fillRect(rect(), colour); }
};

// A dense screen where hundreds of widgets change in one turn, as one tag bound to many does: on
// the X11 screen each changed one shows its new value, its unchanged neighbours keep theirs, the
// background between them stays, and the unchanged ones are not repainted at all.
TEST_F(CanvasRepaint, ManyChangesOfADenseScreenReachTheScreenAndLeaveTheRestAsItWas) {
    if (QGuiApplication::platformName() != QLatin1String("xcb"))
        GTEST_SKIP() << "reads the X11 screen; run under Xvfb with QT_QPA_PLATFORM=xcb";
    constexpr int kColumns = 30, kRows = 20, kPitchX = 28, kPitchY = 30;
    canvas.resize(40 + kColumns * kPitchX, 40 + kRows * kPitchY);
    std::vector<Swatch*> grid;
    for (int i = 0; i < kColumns * kRows; ++i) {
        Swatch* w = add<Swatch>(20 + (i % kColumns) * kPitchX, 20 + (i / kColumns) * kPitchY, 26, 28);
        log.watch(w);
        grid.push_back(w);
    }
    start();
    // Every other widget of the top ten rows: 150 changes in one turn.
    auto changed = [&](int i) { return i / kColumns < 10 && i % 2 == 0; };
    for (int i = 0; i < kColumns * kRows; ++i)
        if (changed(i)) grid[static_cast<std::size_t>(i)]->set_colour(Qt::blue);
    settle();
    QTest::qWait(50);
    settle();

    const QImage shot = canvas.screen()->grabWindow(canvas.window()->winId()).toImage();
    const QPoint origin = canvas.mapTo(canvas.window(), QPoint(0, 0));
    auto pixel = [&](QPoint p) { return QColor(shot.pixel(origin + p)); };
    for (int i = 0; i < kColumns * kRows; ++i) {
        Swatch* w = grid[static_cast<std::size_t>(i)];
        const QColor want = changed(i) ? QColor(Qt::blue) : QColor(Qt::red);
        EXPECT_EQ(pixel(w->geometry().center()), want) << "widget " << i;
        EXPECT_EQ(pixel(w->geometry().topLeft()), want) << "widget " << i;
        // Changed ones lie 30 pixels apart: no strip joins them over their unchanged neighbours.
        if (!changed(i)) {
            EXPECT_EQ(log.count(w), 0) << "widget " << i << " was repainted";
        }
    }
    // The gap beside a changed widget shows the canvas, not a widget's colour.
    const QColor gap = pixel(grid[0]->geometry().topRight() + QPoint(1, 5));
    EXPECT_NE(gap, QColor(Qt::blue));
    EXPECT_NE(gap, QColor(Qt::red));
}

TEST_F(CanvasRepaint, AnOpaqueWidgetStillRepaints) {
    // Qt leaves an opaque child's area out of its parent's repaint, so such a widget asks itself.
    HMIWidget* a = watched(100, 100);
    a->setAttribute(Qt::WA_OpaquePaintEvent);
    HMIWidget* b = watched(300, 100);
    b->setAutoFillBackground(true);
    start();
    a->update();
    b->update();
    settle();
    EXPECT_EQ(log.count(a), 1);
    EXPECT_EQ(log.count(b), 1);
}

TEST_F(CanvasRepaint, HiddenAndScrolledAwayWidgetsRepaintNothing) {
    QScrollArea area;
    auto* scrolled = new Canvas;
    area.setWidget(scrolled);
    scrolled->apply_grid(40, 40, 35, 25);
    area.resize(400, 300);
    area.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&area));
    auto* near = new ProbeWidget;
    near->move(60, 60);
    scrolled->add_widget(near);
    auto* far = new ProbeWidget;
    far->move(1200, 900);
    scrolled->add_widget(far);
    HMIWidget* hidden = watched(100, 100);
    log.watch(scrolled);
    log.watch(near);
    log.watch(far);
    start();
    far->update();
    hidden->hide();
    settle();
    log.clear();
    hidden->update();
    settle();
    EXPECT_EQ(log.count(hidden), 0);
    EXPECT_EQ(log.count(&canvas), 0);
    EXPECT_EQ(log.count(far), 0);
    EXPECT_EQ(log.count(scrolled), 0);
    near->update();
    far->update();
    settle();
    EXPECT_EQ(log.count(near), 1);
    EXPECT_EQ(log.count(far), 0);
    EXPECT_FALSE(log.regions[scrolled].intersects(far->geometry()));
}

TEST_F(CanvasRepaint, AWidgetWithoutACanvasRepaintsByItself) {
    QWidget host;
    auto* w = new ProbeWidget(&host);
    host.resize(200, 150);
    host.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&host));
    log.watch(w);
    start();
    w->update();
    settle();
    EXPECT_EQ(log.count(w), 1);
}

}  // namespace
}  // namespace velquor::test
