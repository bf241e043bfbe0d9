// The rung glyphs as pixels: symbol widgets painted into images at device pixel ratio 1, the
// wire pen's whole-pixel widths at the display scales and zooms the monitor meets, and the
// repaint rules of the symbol widgets.
#include <gtest/gtest.h>

#include <QApplication>
#include <QEvent>
#include <QImage>
#include <QPainter>

#include "hmi/ladder/ladder_constants.h"
#include "hmi/ladder/ladder_glyphs.h"
#include "ladder_test_support.h"

namespace {

using namespace velquor::ladder;

using ladder_test::blank;
using ladder_test::clear;
using ladder_test::is;
using ladder_test::rendered;
using ladder_test::rows_in;

// Renders symbol widgets and glyph functions into images and checks single pixels, whole columns
// or ink counts against the palette constants. Exact colours are compared where lines fall on
// whole pixels; letters and antialiased shapes are checked only for having ink or for differing
// from another image. The pen and colour helpers are called directly, and the repaint test counts
// paint events through the event loop. Each image is compared only after its painter has ended.
TEST(LadderGlyph, IdleContactBarsAndWire) {
    ContactSymbolWidget symbol;
    ASSERT_EQ(symbol.size(), QSize(34, 22));
    const QImage image = rendered(symbol);
    // The bars run from y = 3 to y = 18; flat caps leave a line's end pixel unpainted.
    for (int y = 3; y < 18; ++y) {
        EXPECT_TRUE(is(image, 12, y, C_SYMBOL)) << "left bar at y " << y;
        EXPECT_TRUE(is(image, 21, y, C_SYMBOL)) << "right bar at y " << y;
    }
    // The neighbours are probed at y = 6 because the wire crosses row 11, where the pixels beside
    // the bars are painted.
    for (const int x : {12, 21}) {
        EXPECT_TRUE(clear(image, x, 2));
        EXPECT_TRUE(clear(image, x, 18));
        EXPECT_TRUE(clear(image, x - 1, 6)) << "bars are one pixel wide";
        EXPECT_TRUE(clear(image, x + 1, 6));
    }
    // The wire runs the whole width, through the gap between the bars, one pixel high.
    for (int x = 0; x < 34; ++x) EXPECT_TRUE(is(image, x, 11, C_SYMBOL)) << "wire at x " << x;
    // Column 4 lies left of both bars, so the wire is the only thing that can colour it.
    EXPECT_EQ(rows_in(image, 4, C_SYMBOL), std::vector<int>{11});
    // No slash, letter or fill between the bars.
    EXPECT_TRUE(clear(image, 16, 6));
    EXPECT_TRUE(clear(image, 17, 15));
}

TEST(LadderGlyph, LiveContactIsGreenFilledAndWider) {
    ContactSymbolWidget symbol;
    symbol.set_live(true);
    const QImage image = rendered(symbol);
    EXPECT_EQ(rows_in(image, 4, C_LIVE_ON).size(), 2u) << "energised wire is two pixels";
    EXPECT_TRUE(is(image, 12, 8, C_LIVE_ON));
    // The same pixel is clear in the idle contact.
    EXPECT_TRUE(is(image, 16, 6, C_LIVE_FILL)) << "pale fill between the bars";
    EXPECT_TRUE(rows_in(image, 4, C_SYMBOL).empty());
}

TEST(LadderGlyph, ContactOpsDrawTheirMarks) {
    // Counts pixels with any opacity and ignores their colour, so antialiased edges count too.
    // QRect's bottom and right are inclusive, hence the <= in both loops.
    const auto inked = [](const QImage& image, QRect r) {
        int n = 0;
        for (int y = r.top(); y <= r.bottom(); ++y)
            for (int x = r.left(); x <= r.right(); ++x) n += image.pixelColor(x, y).alpha() > 0 ? 1 : 0;
        return n;
    };
    // Covers x 14 to 19 and y 3 to 8, clear of the bars at 12 and 21 and of the wire at 11. The
    // plain contact must leave it empty, or ink found for the other ops would prove nothing.
    const QRect upper_gap(14, 3, 6, 6);  // between the bars, above the wire
    ContactSymbolWidget xic(QStringLiteral("XIC"));
    EXPECT_EQ(inked(rendered(xic), upper_gap), 0);
    for (const char* op : {"XIO", "OSR", "OSF"}) {
        ContactSymbolWidget marked{QString::fromLatin1(op)};
        EXPECT_GT(inked(rendered(marked), upper_gap), 0) << op;
    }
    ContactSymbolWidget unknown(QStringLiteral("ZZZ"));
    EXPECT_EQ(rendered(unknown), rendered(xic)) << "an unknown op draws the plain contact";
    // set_op redraws with the new op.
    xic.set_op(QStringLiteral("XIO"));
    ContactSymbolWidget xio(QStringLiteral("XIO"));
    EXPECT_EQ(rendered(xic), rendered(xio));
}

TEST(LadderGlyph, CoilArcsAndLetters) {
    CoilSymbolWidget ote;
    const QImage plain = rendered(ote);
    for (int x = 0; x < 34; ++x) EXPECT_TRUE(is(plain, x, 11, C_SYMBOL)) << "wire at x " << x;
    EXPECT_GT(plain.pixelColor(5, 11).alpha(), 0);
    EXPECT_TRUE(clear(plain, 17, 6)) << "nothing between the arcs";
    CoilSymbolWidget otl(QStringLiteral("OTL"));
    // The letters are compared only as differing images, so the test does not depend on how a font
    // shapes them.
    EXPECT_NE(rendered(otl), plain);
    CoilSymbolWidget otu(QStringLiteral("OTU"));
    EXPECT_NE(rendered(otu), rendered(otl));
    ote.set_live(true);
    EXPECT_TRUE(is(rendered(ote), 17, 6, C_LIVE_FILL)) << "energised capsule behind the arcs";
}

TEST(LadderGlyph, WirePenWidths) {
    struct Row {
        double scale;
        int idle, live;
    };
    // The widths fit 1 for idle and 2 for live, times the scale, rounded half up and never below
    // 1. At 1.25 the live pen is 2.5, so 3, and the idle pen 1.25, so 1; at 0.4 the idle pen
    // rounds to 0 and is raised to 1.
    const Row rows[] = {{1.0, 1, 2}, {1.25, 1, 3}, {1.5, 2, 3}, {1.75, 2, 4}, {2.0, 2, 4}, {0.4, 1, 1}};
    QImage image = blank(4, 4);
    for (const Row& r : rows) {
        // A new painter for each row starts from an unscaled transform, and it ends with the loop
        // body, since an image takes one active painter at a time.
        QPainter p(&image);
        p.scale(r.scale, r.scale);
        const QPen idle = _wire_pen(p, QColor(C_SYMBOL));
        const QPen live = _wire_pen(p, QColor(C_LIVE_ON));
        EXPECT_EQ(idle.width(), r.idle) << r.scale;
        EXPECT_EQ(live.width(), r.live) << r.scale;
        // A cosmetic pen's width is in device pixels. The scale is already part of the width, so
        // an ordinary pen would be scaled a second time.
        EXPECT_TRUE(idle.isCosmetic());
        EXPECT_EQ(idle.capStyle(), Qt::FlatCap);
        EXPECT_EQ(live.color(), QColor(C_LIVE_ON));
    }
    QPainter p(&image);
    p.scale(0, 1);
    // Width 2 is the live pen's value at scale 1.
    EXPECT_EQ(_wire_pen(p, QColor(C_LIVE_ON)).width(), 2) << "a zero scale counts as 1";
}

TEST(LadderGlyph, LiveColour) {
    EXPECT_TRUE(_is_live_color(QColor("#16a34a")));
    EXPECT_TRUE(_is_live_color(QColor("#16A34A")));
    // The same colour in decimal: 0x16 is 22, 0xa3 is 163 and 0x4a is 74.
    EXPECT_TRUE(_is_live_color(QColor(22, 163, 74)));
    EXPECT_FALSE(_is_live_color(QColor(C_SYMBOL)));
    EXPECT_FALSE(_is_live_color(QColor(C_PALETTE_INK)));
    // Qt makes an invalid colour from a name it does not know, and that must not count as live.
    EXPECT_FALSE(_is_live_color(QColor("no colour")));
}

TEST(LadderGlyph, SetLiveRepaintsOnlyOnChange) {
    ContactSymbolWidget symbol;
    ladder_test::PaintCounter counter;
    ladder_test::watch_paints(symbol, counter);
    // A new symbol is already not live, so this call changes nothing and must not ask for a
    // repaint.
    symbol.set_live(false);
    QApplication::processEvents();
    EXPECT_EQ(counter.paints, 0);
    symbol.set_live(true);
    // Widget updates are deferred and merged. Without handling events between the two calls, two
    // repaint requests could arrive as one paint and the count of 1 would not show that the second
    // call was ignored.
    QApplication::processEvents();
    symbol.set_live(true);
    QApplication::processEvents();
    EXPECT_EQ(counter.paints, 1);
    symbol.set_op(symbol.op());
    QApplication::processEvents();
    EXPECT_EQ(counter.paints, 2) << "set_op always repaints";
}

// A bare widget whose only painting is the rail. Changing live does not request a repaint; the
// test renders the widget again after setting it.
class RailElement : public QWidget {
public:
    bool live = false;
    void paintEvent(QPaintEvent*) override { _paint_full_width_rail(this, live); }
};

TEST(LadderGlyph, FullWidthRail) {
    RailElement element;
    element.resize(120, 40);
    QImage idle = rendered(element);
    // ASSERT stops at the first gap instead of reporting up to 120 failures.
    for (int x = 0; x < 120; ++x) ASSERT_TRUE(is(idle, x, 29, C_SYMBOL)) << x;
    EXPECT_EQ(rows_in(idle, 60, C_SYMBOL), std::vector<int>{29});
    element.live = true;
    const QImage live = rendered(element);
    EXPECT_EQ(rows_in(live, 60, C_LIVE_ON).size(), 2u);
    // A two-pixel line has no centre row, so either row 28 or row 29 is accepted at the left edge.
    EXPECT_TRUE(is(live, 0, 29, C_LIVE_ON) || is(live, 0, 28, C_LIVE_ON));
}

TEST(LadderGlyph, PaletteBranchIsAClosedOutline) {
    QImage image = blank(PALETTE_ICON_W, PALETTE_ICON_H);
    {
        // The inner scope ends the painter before the pixels are read.
        QPainter p(&image);
        _draw_branch_glyph(p, PALETTE_ICON_W, PALETTE_ICON_H, QColor(C_PALETTE_INK));
    }
    // Rails (6, 7)-(33, 7) and (6, 18)-(33, 18), bars at x = 6 and 33; flat caps leave each
    // line's end pixel to the line that starts there, all but the corner (33, 18).
    for (int x = 6; x <= 33; ++x) EXPECT_TRUE(is(image, x, 7, C_PALETTE_INK)) << x;
    for (int x = 6; x < 33; ++x) EXPECT_TRUE(is(image, x, 18, C_PALETTE_INK)) << x;
    for (int y = 7; y <= 18; ++y) EXPECT_TRUE(is(image, 6, y, C_PALETTE_INK)) << y;
    for (int y = 7; y < 18; ++y) EXPECT_TRUE(is(image, 33, y, C_PALETTE_INK)) << y;
    EXPECT_TRUE(clear(image, 5, 7));
    EXPECT_TRUE(clear(image, 34, 7));
    EXPECT_TRUE(clear(image, 6, 19));
    EXPECT_TRUE(clear(image, 20, 12));
    EXPECT_TRUE(clear(image, 2, 13)) << "no wire stubs to the edges";
}

TEST(LadderGlyph, PaletteBoxShowsItsText) {
    QImage with_text = blank(PALETTE_ICON_W, PALETTE_ICON_H);
    QImage other = blank(PALETTE_ICON_W, PALETTE_ICON_H);
    {
        QPainter p(&with_text);
        p.setRenderHint(QPainter::Antialiasing, true);
        _draw_box_glyph(p, PALETTE_ICON_W, PALETTE_ICON_H, QStringLiteral("TON"), QColor(C_PALETTE_INK));
        // Two painters may be active together here because each has its own image. Size, ink and
        // hints are equal, so the images can differ only through the text.
        QPainter q(&other);
        q.setRenderHint(QPainter::Antialiasing, true);
        _draw_box_glyph(q, PALETTE_ICON_W, PALETTE_ICON_H, QStringLiteral("ST"), QColor(C_PALETTE_INK));
    }
    EXPECT_NE(with_text, other);
    EXPECT_TRUE(clear(with_text, 1, 13)) << "outside the box";
    // With antialiasing the edge may be partly transparent, so only the presence of ink is
    // checked, not the exact colour.
    EXPECT_GT(with_text.pixelColor(20, 3).alpha(), 0) << "the box's top edge";
}

}  // namespace
