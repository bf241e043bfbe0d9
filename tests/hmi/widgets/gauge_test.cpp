// Gauge: accepting and clamping readings, the zone colour, the painted dial and its record.
#include <cmath>
#include <limits>

#include <gtest/gtest.h>

#include "core/json_codec.h"
#include "hmi/widgets/gauge.h"
#include "value_display_test_support.h"

namespace velquor::test {
namespace {

const QColor kGreen(0x00, 0xe6, 0x76);
const QColor kYellow(0xff, 0xea, 0x00);
const QColor kRed(0xff, 0x17, 0x44);

// A point on the middle of the value arc at a fill ratio, for the default 160 x 110 gauge
// (centre (80, 76), radius 56: the arc's ends, half the radius below the centre, stay inside).
QPoint arc_point(double ratio) {
    const double a = (210.0 - 240.0 * ratio) * M_PI / 180.0;
    return QPoint(static_cast<int>(std::lround(80 + 56 * std::cos(a))), static_cast<int>(std::lround(76 - 56 * std::sin(a))));
}

TEST(Gauge, ReadingsAreHeldWithinTheRangeAndNonNumbersShowTheNoValueLook) {
    const double inf = std::numeric_limits<double>::infinity();
    struct Case {
        Json value;
        std::optional<double> shown;  // nullopt: no number, the needle at rest and "--"
    };
    const Case cases[] = {{42.0, 42.0}, {" 42.5 ", 42.5}, {true, 1.0}, {150, 100.0}, {-5, 0.0},
                          {"nan", 100.0}, {-inf, 0.0}, {"abc", std::nullopt}, {"", std::nullopt},
                          {Json(nullptr), std::nullopt}, {Json::array({1, 2}), std::nullopt}};
    Gauge g;
    EXPECT_EQ(g._reading_text(), "--") << "before any value, no 0 it was not given";
    for (const Case& c : cases) {
        g.set_value(60);
        g.set_value(c.value);
        EXPECT_EQ(g._value, c.shown.value_or(0.0)) << json_dumps(c.value);
        EXPECT_EQ(g._reading_text() == "--", !c.shown) << json_dumps(c.value);
    }
    // A reversed range clamps the same way and fills from tag_min.
    g.tag_min = 100.0;
    g.tag_max = 0.0;
    g.set_value(25);
    EXPECT_EQ(g._value, 25.0);
    EXPECT_DOUBLE_EQ(g._ratio(), 0.75);
    EXPECT_EQ(g._min_text(), "100");
    EXPECT_EQ(g._max_text(), "0");
    g.tag_min = 5.0;
    g.tag_max = 5.0;
    g.set_value(7);
    EXPECT_EQ(g._value, 5.0);
    EXPECT_EQ(g._ratio(), 0.0);
}

TEST(Gauge, ZoneColourIsTheFirstBoundAtOrAboveThePercentage) {
    Gauge g;
    struct Case {
        double ratio;
        QColor colour;
    };
    for (const Case& c : {Case{0.0, kGreen}, Case{0.6, kGreen}, Case{0.6001, kYellow}, Case{0.85, kYellow},
                          Case{0.86, kRed}, Case{1.0, kRed}})
        EXPECT_EQ(g._arc_color(c.ratio), c.colour) << c.ratio;

    // Sorted by bound whatever the list order; equal bounds keep list order; missing keys.
    g.color_map = json_loads(R"([{"value": "85", "color": "#ff0000"}, {"value": 60, "color": "#00ff00"},
                                  {"value": "60", "color": "#0000ff"}, {"color": "#ffffff", "x": 1}])");
    EXPECT_EQ(g._arc_color(0.5), QColor(0, 0xff, 0));
    EXPECT_EQ(g._arc_color(0.7), QColor(0xff, 0, 0));
    EXPECT_EQ(g._arc_color(0.95), QColor(0xff, 0xff, 0xff));
    g.color_map = json_loads(R"([{"value": "-10", "color": "#ff0000"}, {"value": "-5", "color": "#00ff00"}])");
    EXPECT_EQ(g._arc_color(0.0), QColor(0, 0xff, 0)) << "every bound negative: the highest";
    g.color_map = json_loads(R"([{"value": "lots", "color": "#ff0000"}, {"value": "50"}])");
    EXPECT_EQ(g._arc_color(0.9), kGreen) << "a zone without colour";
    g.color_map = Json::array();
    EXPECT_EQ(g._arc_color(0.5), kGreen);
}

TEST(Gauge, PaintedArcFollowsTheReadingAndItsZone) {
    Gauge g;
    EXPECT_EQ(g.size(), QSize(160, 110));
    EXPECT_EQ(g.widget_label, "Gauge");
    EXPECT_EQ(g._reading_text(), "--");
    const QColor light(0xdc, 0xe8, 0xf0);
    // With no value yet: the arc is light grey all along the top.
    QImage img = grab_image(&g);
    EXPECT_TRUE(near_colour(pixel_at(img, arc_point(0.5).x(), arc_point(0.5).y()), light, 8));
    // At 50 %: green up to the top, light beyond it.
    g.set_value(50);
    img = grab_image(&g);
    EXPECT_TRUE(near_colour(pixel_at(img, arc_point(0.25).x(), arc_point(0.25).y()), kGreen, 8));
    EXPECT_TRUE(near_colour(pixel_at(img, arc_point(0.75).x(), arc_point(0.75).y()), light, 8));
    // At 90 %: red, reaching past three quarters.
    g.set_value(90);
    img = grab_image(&g);
    EXPECT_TRUE(near_colour(pixel_at(img, arc_point(0.25).x(), arc_point(0.25).y()), kRed, 8));
    EXPECT_TRUE(near_colour(pixel_at(img, arc_point(0.8).x(), arc_point(0.8).y()), kRed, 8));
    // The needle points along the reading: dark pixels on its line, none on the opposite side.
    const QColor needle(0x33, 0x33, 0x44);
    const double a = (210.0 - 240.0 * 0.9) * M_PI / 180.0;
    const QPoint on(static_cast<int>(std::lround(80 + 30 * std::cos(a))), static_cast<int>(std::lround(76 - 30 * std::sin(a))));
    EXPECT_TRUE(near_colour(pixel_at(img, on.x(), on.y()), needle, 40));
    EXPECT_FALSE(near_colour(pixel_at(img, 80 - (on.x() - 80), on.y()), needle, 40));
}

// A needle pointing up passes behind the reading: on the figures' row it is not drawn, above and
// below them it is, and the figures keep their own colour.
TEST(Gauge, TheNeedleDoesNotRunThroughTheReading) {
    Gauge g;
    g.text_color = "#ff0000";
    g.set_value(50);  // straight up, from the pivot at (80, 76) to (80, 34)
    const QImage img = grab_image(&g);
    const QColor needle(0x33, 0x33, 0x44);
    int needle_on_figures = 0, red = 0;
    for (int y = 52; y <= 62; ++y)
        for (int x = 76; x <= 84; ++x) {
            needle_on_figures += near_colour(pixel_at(img, x, y), needle, 40);
            red += near_colour(pixel_at(img, x, y), QColor(0xff, 0, 0), 60);
        }
    EXPECT_EQ(needle_on_figures, 0);
    EXPECT_GT(red, 0) << "the reading is drawn there";
    EXPECT_TRUE(near_colour(pixel_at(img, 80, 70), needle, 40)) << "the needle below the reading";
    EXPECT_TRUE(near_colour(pixel_at(img, 80, 38), needle, 40)) << "the needle above the reading";
}

TEST(Gauge, TextsAndTheirSizes) {
    Gauge g;
    g.tag_min = -1.7;
    g.tag_max = 99.9;
    EXPECT_EQ(g._min_text(), "-1");
    EXPECT_EQ(g._max_text(), "99");
    g.tag_min = -0.5;
    EXPECT_EQ(g._min_text(), "0");
    g.tag_min = -10.0;
    g.tag_max = 100.0;
    g.set_value(-0.04);
    EXPECT_EQ(g._reading_text(), "-0.0");
    g.set_value(2.25);
    EXPECT_EQ(g._reading_text(), "2.2");
    g.set_value(99.95);
    EXPECT_EQ(g._reading_text(), "100.0") << "99.95 is stored just above the tie";
    g.set_value(0.35);
    EXPECT_EQ(g._reading_text(), "0.3") << "0.35 is stored just below the tie";
    // The arc's two ends, with their round caps, lie inside the box, above its bottom edge.
    {
        Gauge d;
        d.set_value(100);
        const QImage img = grab_image(&d);
        const double a = -30.0 * M_PI / 180.0;
        const QPoint end(static_cast<int>(std::lround(80 + 56 * std::cos(a))),
                         static_cast<int>(std::lround(76 - 56 * std::sin(a))));
        ASSERT_LT(end.y() + 4, img.height());
        EXPECT_TRUE(near_colour(pixel_at(img, end.x(), end.y()), kRed, 8));
        EXPECT_TRUE(near_colour(pixel_at(img, 80 - (end.x() - 80), end.y()), kRed, 8));
    }
    // Whatever the size, painting neither fails nor draws outside the widget.
    for (const QSize size : {QSize(10, 10), QSize(20, 200), QSize(400, 30)}) {
        g.resize(size);
        EXPECT_EQ(grab_image(&g).size(), size);
    }
}

TEST(Gauge, RecordKeepsUnitsAndZonesAndNotTheReading) {
    Gauge g;
    g.units = "bar";
    g.tag_name = "P";
    g.color_map = json_loads(R"([{"value": "50", "color": "#123456", "note": "kept"}])");
    g.set_value(42);
    const Json rec = g.to_dict();
    EXPECT_EQ(std::prev(rec.end(), 2).key(), "units");
    EXPECT_EQ(std::prev(rec.end()).key(), "color_map");
    Gauge back;
    back.from_dict(rec);
    EXPECT_EQ(json_dumps(back.to_dict()), json_dumps(rec));
    EXPECT_EQ(back._value, 0.0);

    Gauge bare;
    bare.from_dict(Json{{"type", "Gauge"}});
    EXPECT_EQ(bare.widget_label, "Widget");
    EXPECT_EQ(bare.units, "");
    EXPECT_EQ(bare.color_map.size(), 3u) << "no color_map: the defaults stay";
    EXPECT_EQ(bare.font_size(), 9);
    bare.from_dict(Json{{"color_map", Json::array()}});
    EXPECT_EQ(bare.color_map, Json::array());
    for (const Json& bad : {Json{{"color_map", "red"}}, Json{{"color_map", Json::array({"x"})}}, Json{{"units", 3}}}) {
        EXPECT_THROW(bare.from_dict(bad), WidgetRecordError) << json_dumps(bad);
        EXPECT_EQ(bare.color_map, Json::array());
    }
    // Two gauges never share zones.
    Gauge a, b;
    a.color_map[0]["color"] = "#000000";
    EXPECT_EQ(b.color_map[0]["color"], "#00e676");
}

}  // namespace
}  // namespace velquor::test
