/*
 * Builds a QWidget, which needs an existing QApplication, and expects it hidden without show().
 */
#include <gtest/gtest.h>
#include <QWidget>
TEST(Smoke, Widget) { QWidget w; EXPECT_FALSE(w.isVisible()); }
