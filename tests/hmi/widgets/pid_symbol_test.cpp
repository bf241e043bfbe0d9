// P&ID symbols: the record, the painting frame (caption band, drawing rectangle, bubbles) and the
// thirteen drawings, checked point by point through the recording paint device.
#include <cmath>
#include <functional>
#include <numbers>

#include <QImage>
#include <gtest/gtest.h>

#include "core/json_codec.h"
#include "hmi/widgets/pid_symbol.h"
#include "recording_paint_device.h"
#include "static_graphics_test_support.h"
#include "widget_test_support.h"

namespace velquor::test {
namespace {

using Kind = PaintOp::Kind;

// The point at fractions of the default drawing rectangle (4, 2, 92, 78).
QPointF f(double fx, double fy, const QRectF& r = QRectF(4, 2, 92, 78)) {
    // Points are offsets from the rectangle's top left corner, not plain fractions of the widget.
    // With the default rectangle f(0.5, 0.62) is (4 + 46, 2 + 48.36) = (50, 50.36). Pass r for a
    // widget of another size, or the offsets will be those of a 100 x 100 one.
    return QPointF(r.left() + fx * r.width(), r.top() + fy * r.height());
}

// The primitives a symbol draws, without the caption (the one text item).
std::vector<PaintOp> symbol_ops(PIDSymbolWidget& w) {
    // A new device for each call, so the result holds one rendering only.
    RecordingPaintDevice dev;
    dev.render(w);
    std::vector<PaintOp> out;
    for (const PaintOp& op : dev.ops())
        if (op.kind != Kind::Text) out.push_back(op);
    // The operations keep their painting order, which is why the tests can pick them by index.
    // They are copies, so they outlive the device that ends with this call.
    return out;
}

// A failure in here is reported at this helper's line and not at the caller's, so the text in what
// is the only hint to the primitive concerned. EXPECT lets the caller go on to its next primitive.
void expect_points(const PaintOp& op, Kind kind, const std::vector<QPointF>& pts, const char* what) {
    EXPECT_EQ(op.kind, kind) << what << ": " << describe(op).toStdString();
    EXPECT_TRUE(near(op.points, pts)) << what << ": got " << describe(op.points).toStdString() << ", want "
                                      << describe(pts).toStdString();
}

// An ellipse is compared by its bounding box, so a circle needs a box with equal sides.
void expect_ellipse(const PaintOp& op, const QRectF& box, const char* what) {
    EXPECT_EQ(op.kind, Kind::Ellipse) << what << ": " << describe(op).toStdString();
    EXPECT_TRUE(near(op.rect, box)) << what << ": " << describe(op).toStdString();
}

// The same value as the default "#dce8f8" of the record. The darker shades in the drawings are
// derived from it.
QColor fill() { return QColor(0xdc, 0xe8, 0xf8); }

TEST(PIDSymbolWidget, NewWidgetAndRecordRoundTrip) {
    PIDSymbolWidget w;
    EXPECT_EQ(w.size(), QSize(100, 100));
    EXPECT_EQ(w.widget_label, "PT-101");
    EXPECT_EQ(w.symbol_type(), "Centrifugal Pump");
    EXPECT_TRUE(w.testAttribute(Qt::WA_TranslucentBackground));
    const Json d = w.to_dict();
    EXPECT_EQ(d["type"], "PIDSymbolWidget");
    // The own keys follow the base keys in their fixed order.
    EXPECT_EQ(last_keys(d, 4), (std::vector<std::string>{"symbol_type", "line_color", "fill_color", "line_width"}));
    // Comparing the dumped text pins the kind of each value as well as its size: the width must
    // print as 2, neither as 2.0 nor as "2".
    EXPECT_EQ(json_dumps(Json{{"a", d["line_color"]}, {"b", d["fill_color"]}, {"c", d["line_width"]}}),
              "{\"a\": \"#2563ab\", \"b\": \"#dce8f8\", \"c\": 2}");

    // Missing keys take their defaults; the base gives "Widget" for a missing label.
    PIDSymbolWidget r;
    // Loading replaces what the constructor set: the "PT-101" of a new widget does not survive a
    // record without a label.
    r.from_dict(Json{{"type", "PIDSymbolWidget"}});
    EXPECT_EQ(r.widget_label, "Widget");
    EXPECT_EQ(r.symbol_type_value(), "Centrifugal Pump");
    EXPECT_EQ(r.line_width, 2);

    // Foreign values are kept as stored, whatever their kind.
    const Json foreign{{"symbol_type", "Valve"}, {"line_color", 12}, {"fill_color", "not a colour"},
                       {"line_width", "x"}};
    PIDSymbolWidget g;
    g.from_dict(foreign);
    const Json back = g.to_dict();
    // The record gives back the raw values, with 12 still a number. The fallbacks to default
    // colours and widths belong to painting and must not leak into the saved data.
    for (const char* key : {"symbol_type", "line_color", "fill_color", "line_width"})
        EXPECT_EQ(json_dumps(back[key]), json_dumps(foreign[key])) << key;
}

TEST(PIDSymbolWidget, LiveValuesChangeNothing) {
    PIDSymbolWidget w;
    w.tag_name = "T";
    // Taken after tag_name is set, so that the only thing between the two records is the pair of
    // received values.
    const Json before = w.to_dict();
    RecordingPaintDevice dev;
    dev.render(w);
    const std::size_t ops = dev.ops().size();
    w.receive_tag("T", Json(5));
    w.receive_tag("T", Json("text"));
    EXPECT_EQ(w.to_dict(), before);
    // The same device is rendered into again, so equal counts also rely on render starting its
    // list afresh instead of adding to it.
    dev.render(w);
    EXPECT_EQ(dev.ops().size(), ops);
}

// The fixture itself: a widget rendered into it shows both its own painter and the base's
// selection frame, which is painted by a second painter.
TEST(PIDSymbolRecording, RenderCapturesTheSymbolAndTheSelectionFrame) {
    TestCanvas canvas;
    auto* w = canvas.add(new PIDSymbolWidget);
    w->set_selected(true);
    RecordingPaintDevice dev;
    dev.render(*w);
    EXPECT_GE(dev.painters_begun(), 1);
    const std::vector<PaintOp> ellipses = dev.of(Kind::Ellipse);
    // The pump's casing is the only ellipse; the selection handles are rectangles and are counted
    // apart below.
    ASSERT_EQ(ellipses.size(), 1u);
    EXPECT_TRUE(ellipses[0].antialiased);
    const std::vector<PaintOp> texts = dev.of(Kind::Text);
    ASSERT_FALSE(texts.empty());
    EXPECT_EQ(texts[0].text, QStringLiteral("PT-101"));
    // The frame: a 2-pixel "#2563ab" rectangle inset by one pixel, then eight white handles.
    const std::vector<PaintOp> rects = dev.of(Kind::Rect);
    ASSERT_EQ(rects.size(), 9u);
    // A 2-pixel pen centred on this rectangle covers 0 to 2 on the left and 98 to 100 on the
    // right, so the whole frame stays inside the 100-pixel widget.
    EXPECT_TRUE(near(rects[0].rect, QRectF(1, 1, 98, 98)));
    EXPECT_EQ(rects[0].pen.color(), QColor("#2563ab"));
    EXPECT_EQ(rects[0].pen.widthF(), 2.0);
    EXPECT_EQ(rects[1].brush.color(), QColor("#ffffff"));
    // The frame comes after everything the symbol drew.
    EXPECT_EQ(dev.ops().back().kind, Kind::Rect);
}

TEST(PIDSymbolFrame, DrawingRectangleAndCaptionBand) {
    struct Case {
        int w, h, font;
        QRectF rect;
        int band;
    };
    // The cases fit a band of max(18, font + 8): font 14 gives 22, while font 6 gives 14 and is
    // raised to 18. The rectangle starts at (4, 2) and measures max(6, w - 8) by max(6, h - band -
    // 4), so 150 x 60 gives 142 by 60 - 18 - 4 = 38, and 10 x 10 is held at 6 on both sides.
    const std::vector<Case> cases = {
        {100, 100, 10, QRectF(4, 2, 92, 78), 18},
        {100, 100, 14, QRectF(4, 2, 92, 74), 22},
        {100, 100, 6, QRectF(4, 2, 92, 78), 18},
        {100, 20, 10, QRectF(4, 2, 92, 6), 18},   // h - band - 4 = -2: held at 6, over the band
        {10, 10, 10, QRectF(4, 2, 6, 6), 18},
        {150, 60, 10, QRectF(4, 2, 142, 38), 18},
    };
    for (const Case& c : cases) {
        PIDSymbolWidget w;
        w.resize(c.w, c.h);
        w.set_font_size(c.font);
        EXPECT_EQ(w._caption_height(), c.band) << c.w << "x" << c.h << " font " << c.font;
        EXPECT_TRUE(near(w._drawing_rect(), c.rect)) << c.w << "x" << c.h << " font " << c.font;
    }
    // The caption lies centred in the band at the bottom, in text_color, after the symbol.
    PIDSymbolWidget w;
    w.text_color = "#112233";
    RecordingPaintDevice dev;
    dev.render(w);
    ASSERT_EQ(dev.ops().back().kind, Kind::Text);
    EXPECT_EQ(dev.ops().back().pen.color(), QColor("#112233"));
    // 82 is where the band starts: height 100 less the 18 of the default caption. The caption's
    // text has to lie below that line.
    EXPECT_GT(dev.ops().back().rect.y(), 82.0);
}

TEST(PIDSymbolFrame, BubblesFillTheWidgetWithTheCaptionInside) {
    struct Case {
        int w, h;
        QRectF square;
        int points;
    };
    // The side is the shorter widget side less 4, centred along the longer one: 200 x 60 gives 56,
    // starting at (200 - 56) / 2 = 72. The font is 0.18 of the side, halves rounded to even, and
    // at least 7. Only the 22.5 case tells this from rounding halves up, which would give 23; 13.5
    // becomes 14 either way.
    const std::vector<Case> cases = {
        {100, 100, QRectF(2, 2, 96, 96), 17},   // 96 x 0.18 = 17.28
        {200, 60, QRectF(72, 2, 56, 56), 10},
        {79, 79, QRectF(2, 2, 75, 75), 14},     // 13.5 goes to the even 14
        {129, 129, QRectF(2, 2, 125, 125), 22}, // 22.5 goes to the even 22
        {29, 29, QRectF(2, 2, 25, 25), 7},      // 4.5 gives 4, raised to 7
        {10, 10, QRectF(2, 2, 6, 6), 7},
    };
    for (const Case& c : cases) {
        PIDSymbolWidget w;
        w.set_symbol_type("Level Transmitter");
        w.line_color = "#884400";
        w.resize(c.w, c.h);
        RecordingPaintDevice dev;
        dev.render(w);
        const std::vector<PaintOp> ellipses = dev.of(Kind::Ellipse);
        ASSERT_EQ(ellipses.size(), 1u) << c.w;
        EXPECT_TRUE(near(ellipses[0].rect, c.square)) << c.w << ": " << describe(ellipses[0]).toStdString();
        EXPECT_EQ(ellipses[0].brush.color(), fill());
        EXPECT_EQ(ellipses[0].pen.joinStyle(), Qt::MiterJoin);
        EXPECT_EQ(PIDSymbolWidget::_bubble_font_size(static_cast<int>(c.square.width())), c.points) << c.w;
        const std::vector<PaintOp> texts = dev.of(Kind::Text);
        // One text item in all: a bubble carries its caption inside and must not paint a second
        // one in a band below.
        ASSERT_EQ(texts.size(), 1u);
        EXPECT_EQ(texts[0].pen.color(), QColor("#884400"));  // the line colour, not text_color
    }
    EXPECT_EQ(BUBBLE_DEFAULT_TAG.size(), 6u);
    EXPECT_EQ(BUBBLE_DEFAULT_TAG.at("Pressure Gauge"), "PG-101");
    EXPECT_FALSE(is_bubble_symbol("Flange"));
}

TEST(PIDSymbolFrame, UnknownSymbolPaintsOnlyTheCaptionAndSavesBack) {
    PIDSymbolWidget w;
    w.from_dict(Json{{"symbol_type", "Valve"}, {"label", "XV-1"}});
    RecordingPaintDevice dev;
    dev.render(w);
    // The single operation is the caption, so an unknown name neither falls back to the default
    // pump nor suppresses the label.
    ASSERT_EQ(dev.ops().size(), 1u);
    EXPECT_EQ(dev.ops()[0].text, QStringLiteral("XV-1"));
    EXPECT_EQ(w.to_dict()["symbol_type"], "Valve");
    // A symbol name of another kind is no catalogue name either.
    w.set_symbol_type(7);
    // The number is viewed as the text "7", which matches no drawing. The caption is filtered out
    // by symbol_ops, hence zero.
    EXPECT_EQ(symbol_ops(w).size(), 0u);
    EXPECT_EQ(w.symbol_type(), "7");
}

TEST(PIDSymbolFrame, LinePenAndTypedViewsOfForeignValues) {
    struct Case {
        Json width;
        double pen;
    };
    // Numbers are used as they are but not below 1, so 0 and -3 give 1 and 2.5 keeps its fraction.
    // Text that reads as a number counts as one, so "4" gives 4, and true counts as 1. Other text
    // and null fall back to the default 2.
    for (const Case& c : std::vector<Case>{{2, 2}, {0, 1}, {-3, 1}, {3, 3}, {2.5, 2.5}, {"x", 2}, {"4", 4},
                                          {Json(), 2}, {true, 1}}) {
        PIDSymbolWidget w;
        w.line_width = c.width;
        const std::vector<PaintOp> ops = symbol_ops(w);
        ASSERT_FALSE(ops.empty());
        EXPECT_EQ(ops[0].pen.widthF(), c.pen) << json_dumps(c.width);
        EXPECT_EQ(ops[0].pen.joinStyle(), Qt::MiterJoin);
        EXPECT_EQ(ops[0].pen.capStyle(), Qt::SquareCap);
        EXPECT_EQ(ops[0].pen.style(), Qt::SolidLine);
    }
    PIDSymbolWidget w;
    w.line_color = 12;  // not text: the default colour
    // An array is no colour text either, so the brush takes its own default independently of the
    // pen.
    w.fill_color = Json::array();
    EXPECT_EQ(symbol_ops(w)[0].pen.color(), QColor("#2563ab"));
    EXPECT_EQ(symbol_ops(w)[0].brush.color(), fill());
}

TEST(PIDSymbolDrawings, CentrifugalPumpGrabAndGeometry) {
    PIDSymbolWidget w;
    const std::vector<PaintOp> ops = symbol_ops(w);
    ASSERT_EQ(ops.size(), 2u);
    // The centre is (4 + 46, 2 + 39) and the radius 0.45 of the shorter side: 0.45 x 78 = 35.1.
    expect_ellipse(ops[0], QRectF(50 - 35.1, 41 - 35.1, 70.2, 70.2), "casing");
    EXPECT_EQ(ops[0].brush.color(), fill());
    // Offsets are fractions of the casing radius 35.1: the back edge lies 0.4 to the left (50 -
    // 14.04 = 35.96), its ends 0.5 up and down (41 -+ 17.55), and the tip 0.55 to the right (50 +
    // 19.305).
    expect_points(ops[1], Kind::Polygon, {{35.96, 23.45}, {35.96, 58.55}, {69.305, 41}}, "impeller");
    EXPECT_EQ(ops[1].brush.color(), fill().darker(135));

    // The recording shows which calls were made, the grab which pixels result, including overlap
    // and transparency. The positions below are widget coordinates, which match image pixels at a
    // device pixel ratio of 1.
    const QImage img = w.grab().toImage();
    const auto expect_colour = [&img](QPoint at, const QColor& want) {
        const QColor got = img.pixelColor(at);
        EXPECT_LE(std::abs(got.red() - want.red()), 2) << at.x() << "," << at.y();
        EXPECT_LE(std::abs(got.green() - want.green()), 2) << at.x() << "," << at.y();
        EXPECT_LE(std::abs(got.blue() - want.blue()), 2) << at.x() << "," << at.y();
        EXPECT_EQ(got.alpha(), 255);
    };
    // At x = 50 the impeller covers only about y 31 to 51, so (50, 12) shows bare casing, clear of
    // the outline at 5.9. (55, 41) lies well inside the impeller, which must have been painted
    // over the casing.
    expect_colour(QPoint(50, 12), QColor("#dce8f8"));
    expect_colour(QPoint(55, 41), QColor("#dce8f8").darker(135));
    // Outside the casing the widget stays transparent.
    EXPECT_EQ(img.pixelColor(2, 2).alpha(), 0);
}

TEST(PIDSymbolDrawings, PumpAndCheckValveStayCircularOnAWideRectangle) {
    // A 208 x 72 widget gives the drawing rectangle (4, 2, 200, 50).
    PIDSymbolWidget w;
    // On a rectangle this wide a radius taken from the width, or separate radii per axis, would
    // show at once; the default 92 x 78 is closer to a square.
    w.resize(208, 72);
    std::vector<PaintOp> ops = symbol_ops(w);
    expect_ellipse(ops[0], QRectF(104 - 22.5, 27 - 22.5, 45, 45), "pump");
    w.set_symbol_type("Check Valve");
    ops = symbol_ops(w);
    ASSERT_EQ(ops.size(), 3u);
    // 0.425 of the shorter side 50. The flap and the seat are laid out in fractions of this
    // radius, not of the rectangle.
    const double rr = 21.25;
    expect_ellipse(ops[0], QRectF(104 - rr, 27 - rr, 2 * rr, 2 * rr), "check body");
    expect_points(ops[1], Kind::Polygon,
                  {{104 - 0.4 * rr, 27 - 0.45 * rr}, {104 - 0.4 * rr, 27 + 0.45 * rr}, {104 + 0.5 * rr, 27}}, "flap");
    EXPECT_EQ(ops[1].brush.color(), fill().darker(140));
    // The seat stands exactly at the flap's tip, x = 104 + 10.625, and is drawn after the flap.
    expect_points(ops[2], Kind::Lines, {{104 + 0.5 * rr, 27 - 0.5 * rr}, {104 + 0.5 * rr, 27 + 0.5 * rr}}, "seat");
}

// Expected primitives of one drawing on the default rectangle: kind and points (or box).
struct Expected {
    // Ellipses and paths use box, the other kinds use points; the field that does not apply stays
    // empty and is not compared.
    Kind kind;
    std::vector<QPointF> points;
    QRectF box;
};

void expect_drawing(const char* symbol, const std::vector<Expected>& want) {
    PIDSymbolWidget w;
    w.set_symbol_type(symbol);
    const std::vector<PaintOp> ops = symbol_ops(w);
    // The loop indexes both lists by the same i, so a differing count has to stop here. ASSERT
    // leaves only this helper; the calling test goes on with its next symbol.
    ASSERT_EQ(ops.size(), want.size()) << symbol;
    for (std::size_t i = 0; i < want.size(); ++i) {
        const std::string what = std::string(symbol) + " #" + std::to_string(i);
        EXPECT_EQ(ops[i].kind, want[i].kind) << what << ": " << describe(ops[i]).toStdString();
        // For a path only the bounding box is compared, which cannot tell a rounded shape from a
        // plain rectangle. Domes, corners and the sense line therefore have tests of their own
        // below.
        if (want[i].kind == Kind::Ellipse || want[i].kind == Kind::Path)
            EXPECT_TRUE(near(ops[i].rect, want[i].box)) << what << ": " << describe(ops[i]).toStdString();
        else
            EXPECT_TRUE(near(ops[i].points, want[i].points))
                << what << ": got " << describe(ops[i].points).toStdString() << ", want "
                << describe(want[i].points).toStdString();
    }
}

TEST(PIDSymbolDrawings, ValvesOnTheDefaultRectangle) {
    // Two triangles whose tips meet at f(0.5, 0.62), the point where the stems start. The lists
    // below copy this one and append to it, since the body is painted first.
    const std::vector<Expected> bowtie = {
        {Kind::Polygon, {f(0.18, 0.46), f(0.18, 0.78), f(0.5, 0.62)}, {}},
        {Kind::Polygon, {f(0.82, 0.46), f(0.82, 0.78), f(0.5, 0.62)}, {}},
    };
    std::vector<Expected> control = bowtie;
    control.push_back({Kind::Lines, {f(0.5, 0.62), f(0.5, 0.1)}, {}});
    // The circle rests on the stem's end at y = 2 + 0.1 x 78 = 9.8. Its radius is 0.16 x 78 =
    // 12.48, which puts the centre at -2.68, above the widget's top edge. The recorded coordinates
    // are not clipped, so negative values are expected here.
    control.push_back({Kind::Ellipse, {}, QRectF(50 - 12.48, -15.16, 24.96, 24.96)});
    control.push_back({Kind::Lines, {{41.264, -2.68}, {58.736, -2.68}}, {}});
    expect_drawing("Control Valve", control);
    // The body spans x 20.56 to 79.44 and y 37.88 to 62.84; the stem rises to 9.8.
    EXPECT_TRUE(near(f(0.18, 0.46), QPointF(20.56, 37.88)));
    EXPECT_TRUE(near(f(0.82, 0.78), QPointF(79.44, 62.84)));

    // The body's tip is at y 47.864, where the spring starts. It climbs in four equal steps of
    // 9.126 to 11.36 and swings 10.12, or 0.11 of the width, to either side of x = 50.
    expect_drawing("Relief Valve", {
                                       {Kind::Polygon, {f(0.28, 0.9), f(0.72, 0.9), {50, 47.864}}, {}},
                                       {Kind::Polyline,
                                        {{50, 47.864}, {60.12, 38.738}, {39.88, 29.612}, {60.12, 20.486}, {39.88, 11.36}},
                                        {}},
                                       {Kind::Lines, {{50, 11.36}, {50, 5.12}}, {}},
                                   });

    // The regulator draws the control valve's bowtie, then its actuator and dashed sense line.
    std::vector<Expected> regulator = bowtie;
    // This stem is shorter than the control valve's: it ends at 0.376, inside the actuator's box,
    // which reaches from 0.12 down to 0.44.
    regulator.push_back({Kind::Lines, {f(0.5, 0.62), f(0.5, 0.376)}, {}});
    regulator.push_back({Kind::Ellipse, {}, QRectF(f(0.2, 0.12), f(0.8, 0.44))});
    regulator.push_back({Kind::Lines, {f(0.2, 0.28), f(0.8, 0.28)}, {}});
    // The spring starts at the top of the actuator and rises 0.1 of the height in three equal
    // steps, from 0.12 to 0.02.
    regulator.push_back(
        {Kind::Polyline, {f(0.5, 0.12), f(0.59, 0.12 - 0.1 / 3), f(0.41, 0.12 - 0.2 / 3), f(0.59, 0.02)}, {}});
    regulator.push_back({Kind::Path, {}, QRectF(f(0.8, 0.28), f(0.94, 0.62))});
    expect_drawing("Pressure Regulator", regulator);
}

TEST(PIDSymbolDrawings, RegulatorSenseLineIsAnOpenDashedLine) {
    PIDSymbolWidget w;
    w.set_symbol_type("Pressure Regulator");
    // A width of 0 shows that the dashed pen has the same lower limit of 1 as the frame's pen.
    w.line_width = 0;
    const std::vector<PaintOp> ops = symbol_ops(w);
    const PaintOp& sense = ops.back();
    ASSERT_EQ(sense.kind, Kind::Path);
    // One move and two lines. Closing the path would add a line back to the start as a fourth
    // element.
    ASSERT_EQ(sense.path.elementCount(), 3);
    EXPECT_TRUE(near(QPointF(sense.path.elementAt(0)), f(0.94, 0.62)));
    EXPECT_TRUE(near(QPointF(sense.path.elementAt(1)), f(0.94, 0.28)));
    // The line ends at the actuator's right-most point: its box spans 0.12 to 0.44, so the middle
    // is at 0.28.
    EXPECT_TRUE(near(QPointF(sense.path.elementAt(2)), f(0.8, 0.28)));
    EXPECT_EQ(sense.brush.style(), Qt::NoBrush);
    EXPECT_EQ(sense.pen.style(), Qt::DashLine);
    EXPECT_EQ(sense.pen.widthF(), 1.0);
    // Bevel join and square cap are what a QPen has by default, unlike the mitred pen of the
    // frame.
    EXPECT_EQ(sense.pen.joinStyle(), Qt::BevelJoin);
    EXPECT_EQ(sense.pen.capStyle(), Qt::SquareCap);
    // Everything before it used the frame's pen.
    EXPECT_EQ(ops.front().pen.joinStyle(), Qt::MiterJoin);
}

TEST(PIDSymbolDrawings, EquipmentOnTheDefaultRectangle) {
    const QRectF r(4, 2, 92, 78);
    const double cx = 50;
    const double cy = 41;
    const double seg = 92.0 / 6.0;
    // Seven points: both ends on the centre line and five between them, one every sixth of the
    // width. Odd ones go up to 41 - 14.04 = 26.96, even ones down to 55.04, so the zigzag starts
    // and finishes with an upward peak.
    std::vector<QPointF> tubes = {{4, cy}};
    for (int i = 1; i <= 5; ++i) tubes.emplace_back(4 + i * seg, i % 2 ? cy - 0.18 * 78 : cy + 0.18 * 78);
    tubes.emplace_back(96, cy);
    expect_drawing("Heat Exchanger", {{Kind::Path, {}, r}, {Kind::Polyline, tubes, {}}});

    std::vector<Expected> compressor = {
        {Kind::Polygon, {f(0.15, 0.15), f(0.85, 0.0), f(0.85, 1.0), f(0.15, 0.85)}, {}}};
    const double spoke = 0.18 * 78;
    // Six spokes from the centre, 60 degrees apart. Spoke 0 ends at (64.04, 41); as y grows
    // downwards, the next ones follow clockwise on the screen. The order matters because
    // operations are compared by index.
    for (int k = 0; k < 6; ++k) {
        const double a = k * std::numbers::pi / 3;
        compressor.push_back({Kind::Lines, {{cx, cy}, {cx + spoke * std::cos(a), cy + spoke * std::sin(a)}}, {}});
    }
    expect_drawing("Compressor", compressor);

    expect_drawing("Filter / Strainer", {{Kind::Polygon, {f(0.1, 0.1), f(0.9, 0.1), f(0.5, 0.9)}, {}},
                                         {Kind::Lines, {f(0.25, 0.5), f(0.75, 0.5)}, {}}});

    // Tank: a dome over the top (its path spans the whole rectangle) and a vent above it.
    expect_drawing("Storage Tank", {{Kind::Path, {}, r}, {Kind::Lines, {{cx, 2}, {cx, 2 - 0.08 * 78}}, {}}});
    // Both nozzles are 0.08 x 78 = 6.24 long and leave the drawing rectangle: the upper one ends
    // at -4.24, the lower one at 86.24, inside the caption band that starts at 82.
    expect_drawing("Pressure Vessel", {{Kind::Path, {}, r},
                                       {Kind::Lines, {{cx, 2}, {cx, 2 - 0.08 * 78}}, {}},
                                       {Kind::Lines, {{cx, 80}, {cx, 80 + 0.08 * 78}}, {}}});

    // The blades cross at y = 63.03, which is 68 % of the way down the body that begins at 0.32 of
    // the height. Both the half length b and the rise k come from the width, so k must not be
    // computed from 78.
    const double yi = 2 + 0.7824 * 78;
    const double b = 0.2 * 92;
    const double k = 0.09 * 92;
    expect_drawing("Mixer / Agitator", {{Kind::Path, {}, QRectF(4, 2 + 0.32 * 78, 92, 0.68 * 78)},
                                        {Kind::Path, {}, QRectF(cx - 0.18 * 92, 2, 0.36 * 92, 0.18 * 78)},
                                        {Kind::Lines, {{cx, 2 + 0.18 * 78}, {cx, yi}}, {}},
                                        {Kind::Lines, {{cx - b, yi - k}, {cx + b, yi + k}}, {}},
                                        {Kind::Lines, {{cx - b, yi + k}, {cx + b, yi - k}}, {}}});

    // The outline runs clockwise from the top left and mirrors about the centre line. Half the
    // height is 0.25 x 78 = 19.5 at the left and 0.11 x 78 = 8.58 at the right, with the taper
    // between 0.4 and 0.7 of the width.
    expect_drawing("Reducer", {{Kind::Polygon,
                                {{4, cy - 19.5}, {4 + 36.8, cy - 19.5}, {4 + 64.4, cy - 8.58}, {96, cy - 8.58},
                                 {96, cy + 8.58}, {4 + 64.4, cy + 8.58}, {4 + 36.8, cy + 19.5}, {4, cy + 19.5}},
                                {}}});
}

TEST(PIDSymbolDrawings, DomesArcOverTheTopAndUnderTheBottom) {
    PIDSymbolWidget w;
    w.set_symbol_type("Pressure Vessel");
    // Copied and not bound to a reference, because the list returned by symbol_ops is gone at the
    // end of this statement.
    const PaintOp shell = symbol_ops(w)[0];
    // The top head bulges up to the rectangle's top at its middle, the bottom head down to its
    // bottom; the straight sides run between the heads' centre lines.
    EXPECT_TRUE(shell.path.contains(QPointF(50, 2.5)));
    EXPECT_TRUE(shell.path.contains(QPointF(50, 79.5)));
    // These points lie inside the bounding rectangle but outside the curved heads, so a plain
    // rectangle with the same box would fail here.
    EXPECT_FALSE(shell.path.contains(QPointF(5, 3)));
    EXPECT_FALSE(shell.path.contains(QPointF(5, 79)));
    EXPECT_TRUE(shell.path.contains(QPointF(5, 41)));
    EXPECT_EQ(shell.brush.color(), fill());

    w.set_symbol_type("Storage Tank");
    const PaintOp tank = symbol_ops(w)[0];
    EXPECT_TRUE(tank.path.contains(QPointF(50, 2.5)));
    EXPECT_FALSE(tank.path.contains(QPointF(5, 3)));
    EXPECT_TRUE(tank.path.contains(QPointF(5, 79.5)));  // flat bottom
}

TEST(PIDSymbolDrawings, CornerRadiiAndMotorShadeStayFixed) {
    // The heat exchanger's 6 px corner: on any size the path leaves the corner point itself out
    // but holds a point 6 px in along both edges.
    for (const QSize size : {QSize(100, 100), QSize(300, 200)}) {
        // The drawing rectangle starts at (4, 2) for both sizes, so the same points serve. With
        // radius 6 the arc's centre is (10, 8): (4.3, 2.3) is 8.1 away and outside, (6.5, 4.5) is
        // 4.9 away and inside. A radius growing with the height would be about 13.7 on the larger
        // widget and would leave (6.5, 4.5) out.
        PIDSymbolWidget w;
        w.resize(size);
        w.set_symbol_type("Heat Exchanger");
        const PaintOp shell = symbol_ops(w)[0];
        EXPECT_FALSE(shell.path.contains(QPointF(4.3, 2.3))) << size.width();
        EXPECT_TRUE(shell.path.contains(QPointF(6.5, 4.5))) << size.width();
        EXPECT_TRUE(shell.path.contains(QPointF(4.5, 8.5))) << size.width();
    }
    PIDSymbolWidget w;
    w.set_symbol_type("Mixer / Agitator");
    const std::vector<PaintOp> ops = symbol_ops(w);
    EXPECT_EQ(ops[0].brush.color(), fill());
    EXPECT_EQ(ops[1].brush.color(), fill().darker(120));
    // The shaft is a line and is not filled; its brush shows that the motor's darker shade was set
    // back after the motor was drawn.
    EXPECT_EQ(ops[2].brush.color(), fill());
}

TEST(PIDSymbolDrawings, FlangeFacesStandEightPixelsApartWithTheHeavyPen) {
    struct Case {
        QSize size;
        Json line_width;
        double pen;
    };
    // The pen is twice the line width after that is raised to 1: 2 gives 4, 0 gives 2, 3 gives 6.
    // The 12-pixel widget has a rectangle only 6 wide, from x 4 to 10, so the faces at 3 and 11
    // stand outside it and still keep their distance of 8.
    for (const Case& c : std::vector<Case>{{QSize(100, 100), 2, 4}, {QSize(12, 100), 0, 2}, {QSize(40, 60), 3, 6}}) {
        PIDSymbolWidget w;
        w.resize(c.size);
        w.line_width = c.line_width;
        w.set_symbol_type("Flange");
        const QRectF r = w._drawing_rect();
        const double cx = r.center().x();
        const double cy = r.center().y();
        const double half = 0.3 * r.height();
        const std::vector<PaintOp> ops = symbol_ops(w);
        ASSERT_EQ(ops.size(), 3u);
        expect_points(ops[0], Kind::Lines, {{r.left(), cy}, {r.right(), cy}}, "pipe");
        expect_points(ops[1], Kind::Lines, {{cx - 4, cy - half}, {cx - 4, cy + half}}, "left face");
        expect_points(ops[2], Kind::Lines, {{cx + 4, cy - half}, {cx + 4, cy + half}}, "right face");
        // The pipe takes the heavy pen too, not only the two faces.
        for (const PaintOp& op : ops) {
            EXPECT_EQ(op.pen.widthF(), c.pen) << c.size.width();
            EXPECT_EQ(op.pen.joinStyle(), Qt::BevelJoin);
        }
    }
    // The filter's screen takes the dashed pen, 1 px at the least.
    PIDSymbolWidget w;
    w.set_symbol_type("Filter / Strainer");
    w.line_width = -1;
    const PaintOp screen = symbol_ops(w).back();
    EXPECT_EQ(screen.pen.style(), Qt::DashLine);
    EXPECT_EQ(screen.pen.widthF(), 1.0);
}

TEST(PIDSymbolDrawings, RotationTurnsTheWholePictureAboutTheCentre) {
    PIDSymbolWidget w;
    // The sides differ so that mixing up width and height moves the centre; on a square widget
    // that mistake would not show.
    w.resize(150, 100);
    w.rotation = 90.0;
    RecordingPaintDevice dev;
    dev.render(w);
    // Without any operation the loop would check nothing and back() would have no element to
    // return.
    ASSERT_FALSE(dev.ops().empty());
    const QTransform want = turned(150, 100, 90, 150, 100);
    // Two mapped points per item: the first fixes the shift, the second the angle and the scale
    // along x.
    for (const PaintOp& op : dev.ops()) {
        EXPECT_TRUE(near(op.transform.map(QPointF(0, 0)), want.map(QPointF(0, 0)))) << describe(op).toStdString();
        EXPECT_TRUE(near(op.transform.map(QPointF(10, 0)), want.map(QPointF(10, 0)))) << describe(op).toStdString();
    }
    // The caption is turned too: it is the last item and carries the same transform.
    EXPECT_EQ(dev.ops().back().kind, Kind::Text);
}

TEST(PIDSymbolDrawings, EveryCatalogueNameDrawsAFigure) {
    for (std::string_view name : PID_SYMBOLS) {
        PIDSymbolWidget w;
        w.set_symbol_type(std::string(name));
        // Since the caption is left out, a catalogue name without a drawing gives an empty list
        // and fails. Bubble symbols pass through their circle.
        EXPECT_FALSE(symbol_ops(w).empty()) << name;
    }
}

}  // namespace
}  // namespace velquor::test
