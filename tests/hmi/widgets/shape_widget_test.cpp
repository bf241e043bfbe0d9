// Shapes: the record kept as stored, the flat figures and the shaded solids, checked through the
// recording paint device, and one grab for the colours.
#include <QImage>
#include <QLinearGradient>
#include <QRadialGradient>
#include <gtest/gtest.h>

#include "core/json_codec.h"
#include "hmi/widgets/shape.h"
#include "recording_paint_device.h"
#include "static_graphics_test_support.h"
#include "widget_test_support.h"

namespace velquor::test {
namespace {

using Kind = PaintOp::Kind;

// Paints into a new device on each call and returns the operations by value, so the list outlives
// the device and a test can change the shape and call again.
std::vector<PaintOp> ops_of(ShapeWidget& w) {
    RecordingPaintDevice dev;
    dev.render(w);
    return dev.ops();
}

// Returns a new shape without a parent; the caller owns it, and the tests here put it straight
// into a unique_ptr.
ShapeWidget* shape(const char* type) {
    auto* w = new ShapeWidget;
    w->shape_type = type;
    return w;
}

// The default fill with its default alpha of 200. The solids' face colours are checked as lighter
// or darker versions of it.
QColor fill_colour() {
    QColor c("#a8c4e8");
    c.setAlpha(200);
    return c;
}

TEST(ShapeWidget, NewShapeAndRecordRoundTrip) {
    ShapeWidget w;
    EXPECT_EQ(w.size(), QSize(120, 80));
    EXPECT_EQ(w.widget_label, "Shape");
    EXPECT_TRUE(w.testAttribute(Qt::WA_TranslucentBackground));
    const Json d = w.to_dict();
    EXPECT_EQ(d["type"], "ShapeWidget");
    EXPECT_EQ(last_keys(d, 7),
              (std::vector<std::string>{"shape_type", "line_dir", "fill_color", "fill_alpha", "border_color",
                                        "border_width", "border_alpha"}));

    // Values of any kind are written back exactly as read, and the shape still paints.
    ShapeWidget g;
    g.from_dict(Json{{"fill_alpha", "abc"}, {"border_width", -5}});
    EXPECT_EQ(json_dumps(g.to_dict()["fill_alpha"]), "\"abc\"");
    EXPECT_EQ(json_dumps(g.to_dict()["border_width"]), "-5");
    const std::vector<PaintOp> ops = ops_of(g);
    ASSERT_EQ(ops.size(), 1u);
    EXPECT_EQ(ops[0].brush.color(), fill_colour());  // "abc" reads as the default 200
    EXPECT_EQ(ops[0].pen.style(), Qt::NoPen);        // -5 counts as 0

    const Json foreign{{"shape_type", 3},    {"line_dir", Json::array()}, {"fill_color", 7},
                       {"fill_alpha", 2.5},  {"border_color", "#zz"},      {"border_width", "wide"},
                       {"border_alpha", 999}};
    ShapeWidget f;
    f.from_dict(foreign);
    const Json back = f.to_dict();
    // Out-of-range values such as a border_alpha of 999 have to come back unchanged too: limits
    // apply when painting, not when loading.
    for (auto it = foreign.begin(); it != foreign.end(); ++it)
        EXPECT_EQ(json_dumps(back[it.key()]), json_dumps(it.value())) << it.key();

    // A record with only the colours and the border width: a rectangle at the default alphas.
    ShapeWidget partial;
    partial.from_dict(Json{{"fill_color", "#ff0000"}, {"border_color", "#00ff00"}, {"border_width", 3}});
    const PaintOp rect = ops_of(partial).at(0);
    EXPECT_EQ(rect.kind, Kind::Rect);
    EXPECT_EQ(rect.brush.color(), QColor(255, 0, 0, 200));
    EXPECT_EQ(rect.pen.color(), QColor(0, 255, 0, 255));
    // The rectangle is inset by half the border of 3, so the outer edge of the stroke meets the
    // widget's edge: 120 - 3 = 117 and 80 - 3 = 77.
    EXPECT_TRUE(near(rect.rect, QRectF(1.5, 1.5, 117, 77)));
}

// Alpha is rounded to a whole number and held to 0..255, so 300 reads as 255 and -4 as 0. Numeric
// text is parsed; other text and null give the default 200. The border width keeps its fraction,
// since 2.5 stays 2.5.
TEST(ShapeWidget, AlphaAndWidthReadings) {
    struct Case {
        Json alpha;
        int reads;
    };
    for (const Case& c : std::vector<Case>{{200, 200}, {0, 0}, {300, 255}, {-4, 0}, {"abc", 200}, {"128", 128},
                                          {127.5, 128}, {Json(), 200}}) {
        ShapeWidget w;
        w.fill_alpha = c.alpha;
        EXPECT_EQ(w._fill().alpha(), c.reads) << json_dumps(c.alpha);
    }
    ShapeWidget w;
    w.border_width = "x";
    EXPECT_EQ(w._border_width(), 2.0);
    w.border_width = 2.5;
    EXPECT_EQ(w._border_width(), 2.5);
    w.border_color = 5;  // not text: the default colour
    EXPECT_EQ(w._border().name(), QStringLiteral("#2563ab"));
}

TEST(ShapeWidget, FlatFigures) {
    ShapeWidget w;  // defaults: a rectangle inset by half the 2 px border
    std::vector<PaintOp> ops = ops_of(w);
    ASSERT_EQ(ops.size(), 1u);
    EXPECT_EQ(ops[0].kind, Kind::Rect);
    EXPECT_TRUE(near(ops[0].rect, QRectF(1, 1, 118, 78)));
    EXPECT_EQ(ops[0].brush.color(), fill_colour());
    EXPECT_EQ(ops[0].pen.color(), QColor(0x25, 0x63, 0xab, 255));
    EXPECT_EQ(ops[0].pen.widthF(), 2.0);
    EXPECT_EQ(ops[0].pen.joinStyle(), Qt::MiterJoin);
    EXPECT_TRUE(ops[0].antialiased);

    w.shape_type = "Ellipse";
    // No border has to mean no pen at all: Qt draws a pen of width 0 as a line one pixel wide.
    w.border_width = 0;
    ops = ops_of(w);
    ASSERT_EQ(ops.size(), 1u);
    EXPECT_EQ(ops[0].kind, Kind::Ellipse);
    EXPECT_TRUE(near(ops[0].rect, QRectF(0, 0, 120, 80)));
    EXPECT_EQ(ops[0].pen.style(), Qt::NoPen);

    w.shape_type = "Triangle";
    w.border_width = 4;
    ops = ops_of(w);
    ASSERT_EQ(ops.size(), 1u);
    EXPECT_TRUE(near(ops[0].points, {{60, 2}, {118, 78}, {2, 78}}));

    // A border wider than the widget gives a rectangle of negative size, passed on as it is.
    w.shape_type = "Rectangle";
    w.border_width = 100;
    ops = ops_of(w);
    // The inset is 50 on each side, which leaves 120 - 100 = 20 of the width and 80 - 100 = -20 of
    // the height.
    EXPECT_TRUE(near(ops.at(0).rect, QRectF(50, 50, 20, -20)));

    // Type names are matched exactly, case included, and a name that is not known draws nothing
    // rather than falling back to a rectangle.
    for (const char* type : {"rectangle", "", "Hexagon"}) {
        w.shape_type = type;
        EXPECT_TRUE(ops_of(w).empty()) << type;
    }
}

// A line runs to the widget's edges without the inset the closed figures have. A direction that is
// not one of the named ones, or not text, gives the rising diagonal. The red fill is set to show
// that it has no influence on a line.
TEST(ShapeWidget, LinesRunEdgeToEdgeInTheBorderColour) {
    struct Case {
        Json dir;
        QPointF from, to;
    };
    const std::vector<Case> cases = {
        {"Horizontal", {0, 40}, {120, 40}},
        {"Vertical", {60, 0}, {60, 80}},
        {"Diagonal \u2198", {0, 0}, {120, 80}},
        {"Diagonal \u2197", {0, 80}, {120, 0}},
        {"Sideways", {0, 80}, {120, 0}},
        {5, {0, 80}, {120, 0}},
    };
    for (const Case& c : cases) {
        ShapeWidget w;
        w.shape_type = "Line";
        w.line_dir = c.dir;
        w.border_alpha = 100;
        w.fill_color = "#ff0000";
        const std::vector<PaintOp> ops = ops_of(w);
        ASSERT_EQ(ops.size(), 1u);
        EXPECT_TRUE(near(ops[0].points, {c.from, c.to})) << json_dumps(c.dir);
        EXPECT_EQ(ops[0].pen.color(), QColor(0x25, 0x63, 0xab, 100));
        EXPECT_EQ(ops[0].pen.capStyle(), Qt::RoundCap);
        EXPECT_EQ(ops[0].brush.style(), Qt::NoBrush);
    }
    // Without a pen a line would vanish, so a width of 0 or less falls back to 2 here, whereas the
    // closed figures simply lose their border.
    for (const Json& bw : {Json(0), Json(-5)}) {
        ShapeWidget w;
        w.shape_type = "Line";
        w.border_width = bw;
        EXPECT_EQ(ops_of(w).at(0).pen.widthF(), 2.0);
    }
}

TEST(ShapeWidget, CubeAndPyramidFaces) {
    std::unique_ptr<ShapeWidget> w(shape("Cube"));
    std::vector<PaintOp> ops = ops_of(*w);
    ASSERT_EQ(ops.size(), 3u);
    // The corners are shares of the inset rectangle, 118 by 78 from (1, 1). The side corners lie
    // 28% down, 1 + 0.28 * 78 = 22.84, and the centre halfway down at 40. The upright edges are 39
    // long, so the lower corners come to 61.84 and 79.
    const QPointF top(60, 1), left(1, 22.84), right(119, 22.84), center(60, 40), bl(1, 61.84), bc(60, 79),
        br(119, 61.84);
    EXPECT_TRUE(near(ops[0].points, {top, right, center, left})) << describe(ops[0]).toStdString();
    EXPECT_TRUE(near(ops[1].points, {left, center, bc, bl}));
    EXPECT_TRUE(near(ops[2].points, {right, br, bc, center}));
    EXPECT_EQ(ops[0].brush.color(), fill_colour().lighter(130));
    EXPECT_EQ(ops[1].brush.color(), fill_colour().darker(110));
    EXPECT_EQ(ops[2].brush.color(), fill_colour().darker(140));
    EXPECT_EQ(ops[2].brush.color().alpha(), 200);
    for (const PaintOp& op : ops) EXPECT_EQ(op.pen.widthF(), 2.0);

    w.reset(shape("Pyramid"));
    ops = ops_of(*w);
    ASSERT_EQ(ops.size(), 2u);
    // The side corners of the base lie 70% down: 1 + 0.7 * 78 = 55.6.
    EXPECT_TRUE(near(ops[0].points, {{60, 1}, {1, 55.6}, {60, 79}}));
    EXPECT_TRUE(near(ops[1].points, {{60, 1}, {60, 79}, {119, 55.6}}));
    EXPECT_EQ(ops[0].brush.color(), fill_colour().darker(120));
    EXPECT_EQ(ops[1].brush.color(), fill_colour().lighter(110));
}

TEST(ShapeWidget, RoundSolids) {
    std::unique_ptr<ShapeWidget> w(shape("Sphere"));
    std::vector<PaintOp> ops = ops_of(*w);
    ASSERT_EQ(ops.size(), 1u);
    EXPECT_TRUE(near(ops[0].rect, QRectF(1, 1, 118, 78)));
    ASSERT_EQ(ops[0].brush.style(), Qt::RadialGradientPattern);
    // The gradient belongs to the brush inside ops, so this pointer is good only until ops is
    // filled again for the next solid. The style check before it makes the cast valid.
    const auto* radial = static_cast<const QRadialGradient*>(ops[0].brush.gradient());
    // The radius is 0.7 of the shorter side, 0.7 * 78 = 54.6. The highlight is moved up and left
    // from the centre (60, 40) by a quarter of that, 13.65.
    EXPECT_TRUE(near(radial->center(), QPointF(46.35, 26.35)));
    EXPECT_TRUE(near(radial->focalPoint(), QPointF(46.35, 26.35)));
    EXPECT_NEAR(radial->radius(), 54.6, 1e-9);
    EXPECT_EQ(radial->stops().front().second, fill_colour().lighter(170));
    EXPECT_EQ(radial->stops().back().second, fill_colour().darker(130));

    // Cylinder: the bottom cap without an outline, the shaded body, two side lines, the top cap.
    w.reset(shape("Cylinder"));
    ops = ops_of(*w);
    ASSERT_EQ(ops.size(), 5u);
    EXPECT_EQ(ops[0].kind, Kind::Ellipse);
    // Each cap is 0.22 * 78 = 17.16 high, and the body runs between the middles of the caps, from
    // 1 + 8.58 = 9.58 to 79 - 8.58 = 70.42. The order matters: the body covers the upper half of
    // the bottom cap, and the top cap is laid over the body.
    EXPECT_TRUE(near(ops[0].rect, QRectF(1, 61.84, 118, 17.16)));
    EXPECT_EQ(ops[0].pen.style(), Qt::NoPen);
    EXPECT_EQ(ops[0].brush.color(), fill_colour().darker(140));
    EXPECT_EQ(ops[1].kind, Kind::Rect);
    EXPECT_TRUE(near(ops[1].rect, QRectF(1, 9.58, 118, 60.84)));
    ASSERT_EQ(ops[1].brush.style(), Qt::LinearGradientPattern);
    const auto* linear = static_cast<const QLinearGradient*>(ops[1].brush.gradient());
    EXPECT_TRUE(near(linear->start(), QPointF(1, 0)));
    EXPECT_TRUE(near(linear->finalStop(), QPointF(119, 0)));
    ASSERT_EQ(linear->stops().size(), 3);
    EXPECT_EQ(linear->stops()[1].second, fill_colour().lighter(115));
    EXPECT_TRUE(near(ops[2].points, {{1, 9.58}, {1, 70.42}}));
    EXPECT_TRUE(near(ops[3].points, {{119, 9.58}, {119, 70.42}}));
    EXPECT_EQ(ops[2].pen.widthF(), 2.0);
    EXPECT_TRUE(near(ops[4].rect, QRectF(1, 1, 118, 17.16)));
    EXPECT_EQ(ops[4].brush.color(), fill_colour().lighter(120));
    EXPECT_EQ(ops[4].pen.widthF(), 2.0);

    w.reset(shape("Cone"));
    ops = ops_of(*w);
    ASSERT_EQ(ops.size(), 4u);
    EXPECT_TRUE(near(ops[0].points, {{60, 1}, {119, 70.42}, {1, 70.42}}));
    // The triangle ends at the middle of the base ellipse, where that is widest. An outline here
    // would draw a line across the base, so the two sides are stroked separately at the end.
    EXPECT_EQ(ops[0].pen.style(), Qt::NoPen);
    EXPECT_EQ(ops[0].brush.style(), Qt::LinearGradientPattern);
    EXPECT_TRUE(near(ops[1].rect, QRectF(1, 61.84, 118, 17.16)));
    EXPECT_EQ(ops[1].pen.style(), Qt::NoPen);
    EXPECT_TRUE(near(ops[2].points, {{60, 1}, {1, 70.42}}));
    EXPECT_TRUE(near(ops[3].points, {{60, 1}, {119, 70.42}}));
    EXPECT_EQ(ops[3].pen.widthF(), 2.0);
}

TEST(ShapeWidget, RotationTurnsTheFigureAndGrabShowsTheColours) {
    TestCanvas canvas;
    auto* w = canvas.add(new ShapeWidget);
    // Set on the field directly. The figure turns inside a frame that stays 120 by 80, so frame
    // and design have the same size in the expected transform.
    w->rotation = 90.0;
    w->set_selected(true);
    RecordingPaintDevice dev;
    dev.render(*w);
    ASSERT_GE(dev.ops().size(), 2u);
    const QTransform want = turned(120, 80, 90, 120, 80);
    EXPECT_TRUE(near(dev.ops()[0].transform.map(QPointF(10, 0)), want.map(QPointF(10, 0))));
    // The selection frame stays axis-aligned.
    EXPECT_TRUE(dev.ops().back().transform.isIdentity() || dev.ops().back().transform.isTranslating());

    ShapeWidget plain;
    // An opaque fill keeps the background from mixing into the grabbed pixels, so the centre can
    // be compared with the plain fill colour.
    plain.fill_alpha = 255;
    plain.tag_name = "T";
    plain.receive_tag("T", Json(42));  // a value changes nothing
    const QImage img = plain.grab().toImage();
    const QColor inside = img.pixelColor(60, 40);
    EXPECT_NEAR(inside.red(), 0xa8, 2);
    EXPECT_NEAR(inside.green(), 0xc4, 2);
    EXPECT_NEAR(inside.blue(), 0xe8, 2);
    // The border of 2 covers rows 0 and 1, so the top row shows the border colour.
    const QColor edge = img.pixelColor(60, 0);
    EXPECT_NEAR(edge.blue(), 0xab, 2);
    EXPECT_NEAR(edge.red(), 0x25, 2);
}

}  // namespace
}  // namespace velquor::test
