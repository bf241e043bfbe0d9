// No window opens larger than its screen's available area nor reaching past it, whatever its
// kind, its default size or its minimum size.
#include <gtest/gtest.h>

#include <QDialog>
#include <QGuiApplication>
#include <QMainWindow>
#include <QScreen>
#include <QTest>

#include <functional>
#include <memory>

#include "hmi/app/window_fit.h"
#include "hmi/main_window/main_window.h"
#include "hmi/main_window/main_window_test_support.h"

namespace velquor::test {
namespace {

// The rule by itself, on a given area and frame: shrunk to the room, the minimum giving way, and
// moved inside; a window that fits is left as it was.
TEST(WindowFit, AWindowIsShrunkAndMovedIntoTheAreaWithItsFrame) {
    struct Case {
        const char* what;
        QSize size, minimum;
        QPoint at;
        QSize expected_size;
        QPoint expected_at;
    };
    const QRect area(0, 0, 1600, 1170);  // a 1600x1200 screen less a 30 px panel
    const int l = 1, t = 28, r = 1, b = 1;
    const Case cases[] = {
        {"fits", {920, 860}, {0, 0}, {100, 100}, {920, 860}, {100, 100}},
        {"too wide", {1625, 900}, {0, 0}, {0, 0}, {1598, 900}, {0, 0}},
        {"too tall, minimum too", {800, 1300}, {780, 1250}, {50, 50}, {800, 1141}, {50, 0}},
        {"reaches past the right edge", {900, 600}, {0, 0}, {1000, 100}, {900, 600}, {698, 100}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        QWidget w;
        w.setMinimumSize(c.minimum);
        w.resize(c.size);
        w.move(c.at);
        fit_window_to(w, area, l, t, r, b);
        EXPECT_EQ(w.size(), c.expected_size);
        EXPECT_EQ(w.pos(), c.expected_at);
    }
}

using WindowFitOnScreen = IsolatedSettings;

// Each kind of window the studio opens, shown larger than the screen once the window fitting is
// installed (as the main window installs it): its frame ends inside the available area.
TEST_F(WindowFitOnScreen, EveryKindOfWindowShownOpensWithinTheScreen) {
    if (QGuiApplication::platformName() != QLatin1String("xcb"))
        GTEST_SKIP() << "windows are fitted to a user's screen; run under Xvfb with QT_QPA_PLATFORM=xcb";
    MainWindow main;  // installs the fitting, as at start-up
    QScreen* screen = QGuiApplication::primaryScreen();
    const QRect avail = screen->availableGeometry();
    struct Kind {
        const char* what;
        std::function<std::unique_ptr<QWidget>()> make;
    };
    const Kind kinds[] = {
        {"a dialog", [] { return std::make_unique<QDialog>(); }},
        {"a dialog with a minimum size", [] {
             auto d = std::make_unique<QDialog>();
             d->setMinimumSize(2000, 1500);
             return std::unique_ptr<QWidget>(std::move(d));
         }},
        {"a tool window", [] { return std::make_unique<QMainWindow>(); }},
    };
    for (const Kind& k : kinds) {
        SCOPED_TRACE(k.what);
        std::unique_ptr<QWidget> w = k.make();
        w->resize(avail.width() + 300, avail.height() + 200);
        w->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(w.get()));
        QTest::qWait(400);
        EXPECT_TRUE(avail.contains(w->frameGeometry()))
            << w->frameGeometry().x() << "," << w->frameGeometry().y() << " " << w->frameGeometry().width() << "x"
            << w->frameGeometry().height() << " on " << avail.width() << "x" << avail.height();
    }
}


// A window placed after it is shown (a window manager that places it once framed, or its own
// code) where it reaches past the screen's bottom, and one that grows for its rows past the
// bottom while it would fit the screen's height: each comes to rest within the available area.
TEST_F(WindowFitOnScreen, AWindowPlacedOrGrownAfterItIsShownComesToRestWithinTheScreen) {
    if (QGuiApplication::platformName() != QLatin1String("xcb"))
        GTEST_SKIP() << "windows are fitted to a user's screen; run under Xvfb with QT_QPA_PLATFORM=xcb";
    MainWindow main;  // installs the fitting, as at start-up
    const QRect avail = QGuiApplication::primaryScreen()->availableGeometry();
    struct Late {
        const char* what;
        std::function<void(QDialog&)> after_shown;
    };
    const Late cases[] = {
        {"placed low once framed", [&](QDialog& d) { d.move(d.x(), avail.bottom() - d.frameGeometry().height() / 3); }},
        {"grown for its rows", [&](QDialog& d) { d.resize(d.width(), avail.height() - 60); }},
    };
    for (const Late& c : cases) {
        SCOPED_TRACE(c.what);
        QDialog d;
        d.resize(600, 400);
        d.move(avail.left() + 100, avail.top() + 200);
        d.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&d));
        QTest::qWait(400);
        c.after_shown(d);
        // At rest: no move or growth for a while.
        QRect frame = d.frameGeometry();
        for (int still = 0, waited = 0; still < 15 && waited < 150; ++waited) {
            QTest::qWait(20);
            still = d.frameGeometry() == frame ? still + 1 : 0;
            frame = d.frameGeometry();
        }
        EXPECT_TRUE(avail.contains(frame)) << frame.x() << "," << frame.y() << " " << frame.width() << "x"
                                           << frame.height() << " on " << avail.width() << "x" << avail.height();
    }
}

}  // namespace
}  // namespace velquor::test
