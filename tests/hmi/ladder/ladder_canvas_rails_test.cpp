// The fixed pieces of a rung as pixels and gestures: rails, the wire arrow and the continuation
// markers.
#include <gtest/gtest.h>

#include <QMouseEvent>
#include <QtTest/QTest>

#include "hmi/ladder/ladder_canvas.h"
#include "hmi/ladder/ladder_constants.h"
#include "ladder_test_host.h"
#include "ladder_test_support.h"

namespace {

using namespace velquor;
using namespace velquor::ladder;
using ladder_test::clear;
using ladder_test::is;
using ladder_test::rendered;
using ladder_test::rows_in;
using ladder_test::TestHost;

// A rung body that records the presses reaching it.
class Body : public QWidget {
public:
    int presses = 0;
    void mousePressEvent(QMouseEvent*) override { ++presses; }
};

TEST(LadderRails, RungRailSelectsOnLeftPress) {
    TestHost host(Json::parse(R"({"rungs":[{},{}]})"));
    Ctx ctx(host, {}, {});
    Body body;
    const ListHandle rungs = list_handle(host.routine_value["rungs"]);
    RungRail rail(rungs, 1, ctx, &body);
    rail.resize(5, 40);
    ASSERT_EQ(rail.width(), 5);

    QTest::mousePress(&rail, Qt::RightButton, {}, QPoint(3, 20));
    EXPECT_FALSE(ctx.selection().has_value()) << "only the left button selects";
    EXPECT_EQ(host.refreshes, 0);
    // One pixel from the left edge, outside the visible bar, still selects, at once.
    QTest::mousePress(&rail, Qt::LeftButton, {}, QPoint(1, 20));
    ASSERT_TRUE(ctx.selection().has_value());
    EXPECT_EQ(ctx.selection()->kind, "rung");
    EXPECT_TRUE(ctx.is_selected(rungs, 1));
    EXPECT_EQ(host.refreshes, 1);
    EXPECT_EQ(body.presses, 0) << "no press goes past the rail";
}

TEST(LadderRails, RailBarAndColour) {
    TestHost host;
    Ctx ctx(host, {}, {});
    RungRail rail(list_handle(host.routine_value["rungs"]), 0, ctx);
    rail.resize(5, 30);
    QImage image = rendered(rail);
    for (int y = 0; y < 30; ++y) {
        EXPECT_TRUE(is(image, 3, y, C_ACCENT) && is(image, 4, y, C_ACCENT)) << y;
        EXPECT_TRUE(clear(image, 2, y)) << y;
    }
    rail.set_color(QColor(C_LIVE_ON));
    image = rendered(rail);
    EXPECT_TRUE(is(image, 4, 10, C_LIVE_ON));

    PowerRail plain;
    plain.resize(plain.width(), 30);
    EXPECT_EQ(plain.width(), RAIL_W);
    EXPECT_TRUE(is(rendered(plain), 0, 5, C_ACCENT));
}

TEST(LadderRails, RepaintOnlyOnChange) {
    PowerRail rail;
    rail.resize(2, 30);
    ladder_test::PaintCounter rail_paints;
    ladder_test::watch_paints(rail, rail_paints);
    rail.set_color(QColor(C_ACCENT));
    QApplication::processEvents();
    EXPECT_EQ(rail_paints.paints, 0) << "the live refresh sets the same colour after every scan";
    rail.set_color(QColor(C_LIVE_ON));
    QApplication::processEvents();
    EXPECT_EQ(rail_paints.paints, 1);

    WireArrowWidget arrow;
    arrow.resize(WireArrowWidget::W, 30);
    ladder_test::PaintCounter arrow_paints;
    ladder_test::watch_paints(arrow, arrow_paints);
    arrow.set_live(true);
    QApplication::processEvents();
    arrow.set_live(true);
    QApplication::processEvents();
    EXPECT_EQ(arrow_paints.paints, 1);
}

TEST(LadderRails, ArrowMeetsTheWire) {
    WireArrowWidget arrow;
    arrow.resize(WireArrowWidget::W, 40);
    ASSERT_EQ(arrow.width(), 20);
    const QImage image = rendered(arrow);
    for (int x = 0; x < 20; ++x) EXPECT_TRUE(is(image, x, 29, C_SYMBOL)) << "shaft at x " << x;
    EXPECT_EQ(rows_in(image, 5, C_SYMBOL), std::vector<int>{29});
    // The open head, above and below the shaft near the tip; nothing left of it.
    EXPECT_GT(image.pixelColor(16, 27).alpha(), 0);
    EXPECT_GT(image.pixelColor(16, 31).alpha(), 0);
    EXPECT_TRUE(clear(image, 10, 26));

    arrow.set_live(true);
    const QImage live = rendered(arrow);
    EXPECT_EQ(rows_in(live, 5, C_LIVE_ON).size(), 2u) << "energised wires are two pixels";
}

TEST(LadderRails, ContinuationMarkers) {
    ContinuationMarker out(false), in(true);
    ASSERT_EQ(out.size(), QSize(24, 22));
    const QImage o = rendered(out);
    const QImage i = rendered(in);
    // Outgoing: the stub from the left edge to the first chevron at 13, two pixels free at the right.
    for (int x = 0; x < 13; ++x) EXPECT_TRUE(is(o, x, 11, C_SYMBOL)) << "outgoing stub at x " << x;
    EXPECT_TRUE(clear(o, 23, 11));
    EXPECT_TRUE(clear(o, 23, 7));
    EXPECT_GT(o.pixelColor(15, 9).alpha(), 0);
    // Incoming: chevrons from 4 to 13, the stub from 14 to the right edge.
    for (int x = 14; x < 24; ++x) EXPECT_TRUE(is(i, x, 11, C_SYMBOL)) << "incoming stub at x " << x;
    EXPECT_TRUE(clear(i, 1, 11));
    EXPECT_GT(i.pixelColor(6, 9).alpha(), 0);
    EXPECT_NE(o, i);

    out.set_live(true);
    EXPECT_EQ(rows_in(rendered(out), 4, C_LIVE_ON).size(), 2u);
}

}  // namespace
