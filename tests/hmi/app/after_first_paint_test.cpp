// Start-up work deferred past the first window: it waits for the window's first paint, runs
// once, and still runs when the window is never shown.
#include "hmi/app/after_first_paint.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QTest>
#include <QWidget>

#include <stdexcept>

#include "support/test_log.h"

using namespace velquor;

namespace {

struct PaintCounter : QWidget {
    int paints = 0;
    void paintEvent(QPaintEvent*) override { ++paints; }
};

TEST(AfterFirstPaint, WorkWaitsForTheFirstPaintAndRunsOnce) {
    PaintCounter window;
    window.resize(200, 120);
    int runs = 0, paints_seen = -1;
    run_after_first_paint(&window, [&] {
        ++runs;
        paints_seen = window.paints;
    });
    // Not shown yet: nothing runs however long the loop turns (short of the fallback).
    QTest::qWait(150);
    EXPECT_EQ(runs, 0);
    window.show();
    ASSERT_TRUE(QTest::qWaitFor([&] { return runs == 1; }, 1500));
    EXPECT_GE(paints_seen, 1) << "ran before the window was painted";
    window.update();
    window.repaint();
    QTest::qWait(100);
    EXPECT_EQ(runs, 1);
}

TEST(AfterFirstPaint, AWindowNeverShownStillGetsItsWorkAndAFailureIsLogged) {
    velquor::test::LogCapture log;
    QWidget window;
    int runs = 0;
    run_after_first_paint(&window, [&] { ++runs; }, 50);
    run_after_first_paint(&window, [] { throw std::runtime_error("table refused"); }, 50);
    ASSERT_TRUE(QTest::qWaitFor([&] { return runs == 1; }, 2000));
    ASSERT_TRUE(QTest::qWaitFor([&] { return log.text().find("Deferred start-up work raised") != std::string::npos; }, 2000));
    EXPECT_NE(log.text().find("table refused"), std::string::npos);
    QTest::qWait(100);
    EXPECT_EQ(runs, 1);
}

}  // namespace
