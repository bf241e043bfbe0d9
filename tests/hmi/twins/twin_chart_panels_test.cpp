// The twin charts' two painted panels: their scale and labels, and where the lines and dots land.
#include <gtest/gtest.h>

#include <QImage>

#include "core/py_format.h"
#include "hmi/twins/twin_chart_panels.h"

using namespace velquor;

namespace {

// Pixels where a saturated red was painted, even half-covered by antialiasing.
bool reddish(const QColor& c) { return c.red() - c.green() > 60 && c.red() - c.blue() > 60; }
bool any_red_in_row(const QImage& img, int y, int x0, int x1) {
    for (int x = x0; x <= x1; ++x)
        if (reddish(img.pixelColor(x, y))) return true;
    return false;
}
bool any_red_near(const QImage& img, int cx, int cy, int r = 1) {
    for (int y = cy - r; y <= cy + r; ++y)
        for (int x = cx - r; x <= cx + r; ++x)
            if (reddish(img.pixelColor(x, y))) return true;
    return false;
}

}  // namespace

TEST(TwinPanels, TheScaleWidensTheRangeAndTheLabelsFollowEachPanelsFormat) {
    const struct {
        double lo, hi;
        const char* spec;
        const char* top;
        const char* bottom;
    } cases[] = {
        {50, 50, ".2f", "55.00", "45.00"}, {0, 0, ".2f", "0.10", "-0.10"},   {-0.5, -0.5, ".2f", "-0.40", "-0.60"},
        {10, 20, ".2f", "20.80", "9.20"},  {0, 100, ".2g", "1.1e+02", "-8"}, {5, 5, ".2g", "5.5", "4.5"},
        {-3, -3, ".2g", "-2.7", "-3.3"},   {0, 0, ".2g", "0.1", "-0.1"},
    };
    for (const auto& c : cases) {
        const PanelScale s = panel_scale(c.lo, c.hi);
        EXPECT_EQ(py_format_value(s.hi, c.spec), c.top) << c.lo << ".." << c.hi;
        EXPECT_EQ(py_format_value(s.lo, c.spec), c.bottom) << c.lo << ".." << c.hi;
        EXPECT_GT(s.span, 0.0);
    }
}

TEST(TwinPanels, AHistoryLineBridgesAnAbsentCycleAndItsReferenceLiesAtItsValue) {
    HistoryPanel panel("tau");
    panel.resize(300, 200);  // plot (40, 22, 252, 160)
    panel.set_series({{"tau", {0.0, std::nullopt, 10.0}, "#ff0000", 5.0, "line"}});
    const QImage img = panel.grab().toImage();
    // Range -0.8 .. 10.8: the reference 5 at y = 182 - 5.8 / 11.6 * 160 = 102.
    EXPECT_TRUE(any_red_in_row(img, 102, 60, 100));
    // The segment runs from (40, 182 - 0.8/11.6*160 = 170) to (292, 33): at x = 166 it is near y 101.
    EXPECT_TRUE(any_red_near(img, 166, 101, 2));
    EXPECT_FALSE(any_red_in_row(img, 150, 150, 200));
}

TEST(TwinPanels, DotsKeepTheirCycleAndTheXScaleFollowsTheLongestSeries) {
    HistoryPanel panel("two");
    panel.resize(300, 200);
    panel.set_series({{"a", {1.0, std::nullopt, 1.0, std::nullopt, 1.0}, "#00ff00", std::nullopt, "dots"},
                      {"b", {std::nullopt, 0.0}, "#ff0000", std::nullopt, "dots"}});
    const QImage img = panel.grab().toImage();
    // n = 5: cycle 1 at x = 40 + 63 = 103; b's 0 at the padded bottom less 8 %: y = 182 - 0.08/1.16*160 = 170.
    EXPECT_TRUE(any_red_near(img, 103, 170));
    EXPECT_FALSE(any_red_near(img, 292, 170, 3));
}

TEST(TwinPanels, AnEmptyPanelShowsNoFrameAndACurvePanelKeepsItsFrame) {
    HistoryPanel empty("nothing");
    empty.resize(300, 200);
    empty.set_series({{"tau", {std::nullopt}, "#ff0000", std::nullopt, "dots"}});
    const QImage a = empty.grab().toImage();
    HistoryPanel full("something");
    full.resize(300, 200);
    full.set_series({{"tau", {1.0, 2.0}, "#ff0000", std::nullopt, "dots"}});
    const QImage b = full.grab().toImage();
    // The frame's left edge at x = 40, well below the title and above the legend's row.
    EXPECT_EQ(a.pixelColor(40, 120), b.pixelColor(0, 120));
    EXPECT_NE(b.pixelColor(40, 120), b.pixelColor(0, 120));

    CurvePanel curves("phase");
    curves.resize(300, 200);
    const QImage c = curves.grab().toImage();
    EXPECT_NE(c.pixelColor(34, 100), c.pixelColor(10, 100));
}

TEST(TwinPanels, TheLatestCurveSpansThePlotByItsOwnSamplesOverTheBaselineBand) {
    CurvePanel panel("Pump-down phase");
    panel.resize(300, 200);  // plot (34, 20, 258, 164)
    panel.set_curves(std::vector<double>{0.0, 0.0, 0.0}, std::vector<double>{1.0, 1.0, 1.0}, std::nullopt,
                     std::vector<double>{-1.0, 1.0});
    const QImage img = panel.grab().toImage();
    // Range -1 .. 1 padded to -1.16 .. 1.16: the latest runs from (34, 170) to (292, 33).
    const QColor latest("#185FA5");
    const auto near_latest = [&](int x, int y) {
        for (int dy = -2; dy <= 2; ++dy) {
            const QColor c = img.pixelColor(x, y + dy);
            if (std::abs(c.red() - latest.red()) + std::abs(c.green() - latest.green()) +
                    std::abs(c.blue() - latest.blue()) < 60)
                return true;
        }
        return false;
    };
    EXPECT_TRUE(near_latest(163, 101));
    // The band's green tint between the edges, away from the curve and the mean line.
    const QColor band = img.pixelColor(60, 60);
    EXPECT_GT(band.green(), band.red());
    const QColor background = img.pixelColor(5, 100);
    EXPECT_NE(band, background);
    // Above the band's upper edge (+1) the plot shows the background.
    EXPECT_EQ(img.pixelColor(60, 28), background);
}
