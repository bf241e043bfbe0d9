// The zone grid's arithmetic, as tables: names, snapping, the zone under a point, grid changes at
// a zoom, zone sizes at a zoom and the canvas size, and the geometry helpers of painting.
#include <cmath>

#include "canvas_test_support.h"

namespace velquor::test {
namespace {

// Checks the grid's numbers on free functions, on static Canvas methods and on new canvases. Most
// tests are tables of inputs and expected results, and the zoom rows use a fresh canvas so that
// one row cannot affect the next. The grid keeps a logical zone size and derives the pixel size
// from it at each zoom, and the canvas size follows from the margins and the zones. Halves go to
// the even side, which several rows are chosen to show.
TEST(CanvasGrid, ColumnLettersAndZoneNames) {
    // The letters have no zero, so AA follows Z: 26 + 1 = 27 = 1 x 26 + 1 gives AA, and 702 + 1 =
    // 676 + 26 + 1 gives AAA.
    const std::vector<std::pair<long long, std::string>> letters{
        {0, "A"}, {25, "Z"}, {26, "AA"}, {27, "AB"}, {51, "AZ"}, {52, "BA"}, {701, "ZZ"}, {702, "AAA"}, {-1, ""}};
    for (const auto& [n, text] : letters) EXPECT_EQ(_col_label(n), text) << n;

    struct Name {
        int col, row;
        std::string text;
    };
    for (const Name& n : std::vector<Name>{{0, 0, "A1"}, {25, 16, "Z17"}, {26, 0, "AA1"}, {702, 9, "AAA10"}})
        EXPECT_EQ(Canvas::zone_label(n.col, n.row), n.text);
}

TEST(CanvasGrid, SnapGoesToTheTenPixelLatticeHalvesToEven) {
    // 45 is 4.5 tens and goes to 40, while 55 is 5.5 tens and goes to 60. Results never fall below
    // (40, 30), the first lattice point inside the grid, so (7, 3) ends up there.
    const std::vector<std::pair<QPoint, QPoint>> cases{
        {{0, 0}, {40, 30}},    {{45, 45}, {40, 40}},   {{55, 55}, {60, 60}}, {{65, 65}, {60, 60}},
        {{75, 75}, {80, 80}},  {{7, 3}, {40, 30}},     {{126, 44}, {130, 40}}, {{45, 35}, {40, 40}},
        {{55, 65}, {60, 60}},  {{40, 26}, {40, 30}},
    };
    for (const auto& [in, out] : cases) EXPECT_EQ(Canvas::_snap(in), out) << in.x() << "," << in.y();
}

TEST(CanvasGrid, ZoneUnderAPoint) {
    Canvas c;
    using Cell = std::optional<Canvas::ZoneCell>;
    // A zone includes its left and top edge but not its right and bottom one. 21 columns end at 40
    // + 21 x 35 = 775 and 17 rows at 26 + 17 x 25 = 451, so (774, 450) is the last point inside.
    const std::vector<std::pair<QPoint, Cell>> cases{
        {{40, 26}, Canvas::ZoneCell{0, 0}},    {{39, 30}, std::nullopt},       {{40, 25}, std::nullopt},
        {{74, 50}, Canvas::ZoneCell{0, 0}},    {{75, 51}, Canvas::ZoneCell{1, 1}}, {{774, 450}, Canvas::ZoneCell{20, 16}},
        {{775, 100}, std::nullopt},            {{100, 451}, std::nullopt},
    };
    for (const auto& [p, cell] : cases) EXPECT_EQ(c._zone_at(p), cell) << p.x() << "," << p.y();
    EXPECT_EQ(c._cell_rect(2, 3), QRect(40 + 70, 26 + 75, 35, 25));
    EXPECT_EQ(c._cell_rect(-1, 0), QRect(5, 26, 35, 25));  // outside the grid, computed all the same
}

TEST(CanvasGrid, SetGridAndApplyGridAtAZoom) {
    struct Case {
        const char* name;
        double zoom;
        bool apply;  // apply_grid (logical sizes) instead of set_grid (current-zoom pixels)
        int cols, rows, zw, zh;
        int want_cols, want_rows, want_zw, want_zh;
        double want_lzw, want_lzh;
    };
    // At zoom 2, 40 pixels would be a logical 20 and are raised to 30, though the 40 pixels stay.
    // At 1.15 the default 35 is shown as 40, and setting 40 again must return 35 and not 34.78, or
    // each visit would shrink the zones.
    const std::vector<Case> cases{
        {"minimums", 1.0, false, 0, 0, 5, 5, 1, 1, 30, 20, 30, 20},
        {"zoom 2 keeps the pixels", 2.0, false, 21, 17, 40, 60, 21, 17, 40, 60, 30, 30},
        {"own size at 1.15 gives the logical size back", 1.15, false, 21, 17, 40, 29, 21, 17, 40, 29, 35, 25},
        {"apply at 0.25 has no pixel floor", 0.25, true, 4, 3, 30, 20, 4, 3, 8, 5, 30, 20},
        {"apply raises logical minimums", 1.0, true, -3, 2, 10, 10, 1, 2, 30, 20, 30, 20},
        {"huge counts are bounded", 1.0, true, 1 << 30, 5, 50, 50, MAX_ZONE_COUNT, 5, 50, 50, 50, 50},
    };
    for (const Case& k : cases) {
        Canvas c;
        c._set_zoom(k.zoom);
        if (k.apply)
            c.apply_grid(k.cols, k.rows, k.zw, k.zh);
        else
            c.set_grid(k.cols, k.rows, k.zw, k.zh);
        EXPECT_EQ(c.zone_cols, k.want_cols) << k.name;
        EXPECT_EQ(c.zone_rows, k.want_rows) << k.name;
        EXPECT_EQ(c.zone_w, k.want_zw) << k.name;
        EXPECT_EQ(c.zone_h, k.want_zh) << k.name;
        EXPECT_DOUBLE_EQ(c._logical_zone_w, k.want_lzw) << k.name;
        EXPECT_DOUBLE_EQ(c._logical_zone_h, k.want_lzh) << k.name;
    }
}

TEST(CanvasGrid, ZoneSizeAndCanvasSizeAtEachZoom) {
    struct Case {
        double zoom;
        int zw, zh;
        QSize size;
    };
    // At 0.25, 35 x 0.25 = 8.75 is held at 10 pixels, so the grid is 40 + 21 x 10 = 250 wide. At
    // 1.5 the width is 40 + 21 x 52 = 1132.
    const std::vector<Case> cases{
        {1.0, 35, 25, {775, 451}},  {0.25, 10, 10, {600, 400}},  // grid 250 x 196, held at the minimum
        {1.15, 40, 29, {880, 519}}, {1.5, 52, 38, {1132, 672}},  // 52.5 and 37.5 go to the even side
        {4.0, 140, 100, {2980, 1726}},
    };
    for (const Case& k : cases) {
        Canvas c;
        c._set_zoom(k.zoom);
        EXPECT_EQ(c.zone_w, k.zw) << k.zoom;
        EXPECT_EQ(c.zone_h, k.zh) << k.zoom;
        EXPECT_EQ(c.size(), k.size) << k.zoom;
    }

    Canvas c;
    // Without the minimum the size is the grid's own: 40 + 2 x 30 and 26 + 2 x 20.
    c.min_canvas_size = QSize(0, 0);
    c.set_grid(2, 2, 30, 20);
    EXPECT_EQ(c.size(), QSize(100, 66));

    // A later zoom starts from the logical size set at another zoom.
    Canvas d;
    d._set_zoom(2.0);
    d.set_grid(21, 17, 40, 50);
    d._set_zoom(1.5);
    // 40 pixels at zoom 2 were raised to a logical 30, and 30 x 1.5 = 45.
    EXPECT_EQ(d.zone_w, 45);
    Canvas e;
    e._set_zoom(0.25);
    e.apply_grid(21, 17, 30, 20);
    EXPECT_EQ(std::make_pair(e.zone_w, e.zone_h), std::make_pair(8, 5));
    // Zooming away and back makes the size be computed again. _set_zoom holds zones at 10 pixels,
    // while apply_grid has just allowed 8 x 5.
    e._set_zoom(1.0);
    e._set_zoom(0.25);
    EXPECT_EQ(std::make_pair(e.zone_w, e.zone_h), std::make_pair(10, 10));
}

TEST(CanvasGrid, ShadeMovesLightnessOnly) {
    // The amount is added to a lightness of 0 to 255 and held in that range: 255 - 8 = 247, which
    // is f7.
    EXPECT_EQ(_shade(QColor("#ffffff"), -8).name(), "#f7f7f7");
    EXPECT_EQ(_shade(QColor("#ffffff"), -8).lightness(), 247);
    EXPECT_EQ(_shade(QColor("#000000"), 12).name(), "#0c0c0c");
    EXPECT_EQ(_shade(QColor("#ffffff"), 45).name(), "#ffffff");
    EXPECT_EQ(_shade(QColor("#000000"), -30).name(), "#000000");
    // The result is opaque whatever alpha came in.
    EXPECT_EQ(_shade(QColor(0, 0, 0, 100), 10).alpha(), 255);
    const QColor blue = _shade(QColor("#2563ab"), 20);
    EXPECT_EQ(blue.hslHue(), QColor("#2563ab").hslHue());
    EXPECT_EQ(blue.lightness(), QColor("#2563ab").lightness() + 20);
}

TEST(CanvasGrid, EdgePointAndSegmentDistance) {
    const QRect r(0, 0, 5, 5);
    // The result is where the line from the centre towards the point leaves the rectangle. A point
    // at the centre gives no direction, so the centre comes back.
    EXPECT_EQ(_edge_point(r, {12, 2}), QPoint(4, 2));
    EXPECT_EQ(_edge_point(r, {-8, 2}), QPoint(0, 2));
    EXPECT_EQ(_edge_point(r, {2, 2}), QPoint(2, 2));
    EXPECT_EQ(_edge_point(QRect(0, 0, 0, 5), {10, 2}), QRect(0, 0, 0, 5).center());
    // Qt puts the centre of a width of 100 at 49, so half the width to the left is 49 - 50 = -1,
    // one pixel outside, and to the right 49 + 50 = 99.
    EXPECT_EQ(_edge_point(QRect(0, 0, 100, 10), {-50, 4}), QPoint(-1, 4));  // even width, ray to the left
    EXPECT_EQ(_edge_point(QRect(0, 0, 100, 10), {500, 4}), QPoint(99, 4));
    // The pipe between two 60 x 40 widgets at (100, 100) and (300, 100).
    const QRect a(100, 100, 60, 40), b(300, 100, 60, 40);
    EXPECT_EQ(_edge_point(a, b.center()), QPoint(159, 119));
    EXPECT_EQ(_edge_point(b, a.center()), QPoint(299, 119));

    EXPECT_DOUBLE_EQ(_point_segment_dist({0, 5}, {0, 0}, {10, 0}), 5.0);
    // The nearest point is the end (10, 0), 3 across and 4 down, so 5. The endless line would give
    // 4.
    EXPECT_DOUBLE_EQ(_point_segment_dist({13, 4}, {0, 0}, {10, 0}), 5.0);  // past the end
    EXPECT_DOUBLE_EQ(_point_segment_dist({3, 4}, {0, 0}, {0, 0}), 5.0);    // a single point
}

TEST(CanvasGrid, NewCanvasDefaults) {
    Canvas c;
    EXPECT_EQ(c.size(), QSize(775, 451));
    EXPECT_EQ(c.minimumSize(), QSize(775, 451));
    EXPECT_TRUE(c.edit_mode());
    EXPECT_FALSE(c.master_edit_mode());
    EXPECT_FALSE(c.show_zones);
    EXPECT_EQ(c.background_color, "#ffffff");
    EXPECT_TRUE(c._widgets.empty() && c._master_widgets.empty() && c._connections.empty());
    EXPECT_TRUE(c._undo_stack.empty());
    // Without tracking, Qt sends moves only while a button is held, and the zone readout would not
    // follow the pointer.
    EXPECT_TRUE(c.hasMouseTracking());
    EXPECT_EQ(c.focusPolicy(), Qt::StrongFocus);
}

}  // namespace
}  // namespace velquor::test
