// Indicator: the ON rule, the painted lamp in its three shapes and the record.
#include <cmath>

#include <gtest/gtest.h>

#include "core/json_codec.h"
#include "hmi/widgets/indicator.h"
#include "value_display_test_support.h"

namespace velquor::test {
namespace {

// The rightmost column of the image holding a red (caption) pixel; -1 when there is none.
int rightmost_red(const QImage& img) {
    int rightmost = -1;
    for (int x = 0; x < img.width(); ++x)
        for (int y = 0; y < img.height(); ++y)
            if (near_colour(pixel_at(img, x, y), QColor(0xff, 0, 0), 60)) rightmost = std::max(rightmost, x);
    return rightmost;
}

TEST(Indicator, OnRuleForTextsAndOtherValues) {
    struct Case {
        Json value;
        bool on;
    };
    const Case cases[] = {{"TRUE", true}, {"On", true},  {"1", true},   {"yes", false}, {"2", false},
                          {"1.0", false}, {"", false},   {" 1", false}, {1, true},      {2, true},
                          {-1, true},     {0.5, true},   {true, true},  {std::nan(""), true}, {0, false},
                          {0.0, false},   {false, false}, {Json(nullptr), false}, {Json::array(), false},
                          {Json::array({0}), true}};
    Indicator w;
    for (const Case& c : cases) {
        w.set_value(c.value);
        EXPECT_EQ(w._value, c.on) << json_dumps(c.value);
    }
}

TEST(Indicator, ANewIndicatorIsWideEnoughForItsCaption) {
    Indicator w;
    EXPECT_EQ(w.height(), 80);
    EXPECT_GE(w.width(), 100);
    // At 100 px the caption box ends at 48 and cuts "Indicator" to "Indicato"; here the whole
    // caption is drawn, and still ends before the box's end, 8 pixels before the lamp.
    w.text_color = "#ff0000";
    const int rightmost = rightmost_red(grab_image(&w));
    EXPECT_GT(rightmost, 48);
    EXPECT_LT(rightmost, w._lamp_rect().left() - 8);
}

TEST(Indicator, LampTakesTheOnOrOffColourAtItsPlace) {
    Indicator w;
    w.resize(100, 80);
    EXPECT_EQ(w._lamp_rect(), QRectF(56, 22, 36, 36));
    // The centre of the lamp is its colour, between the lighter and the darker gradient stop.
    const auto centre = [&w] { return pixel_at(grab_image(&w), 74, 40); };
    const QColor off = centre();
    EXPECT_LT(std::abs(off.red() - off.blue()), 10);
    EXPECT_GT(off.value(), 0x90) << "light grey";
    w.set_value(true);
    const QColor on = centre();
    EXPECT_GT(on.green(), on.red() + 80);
    EXPECT_GT(on.green(), on.blue() + 40);
    // Right of the lamp and left of the caption there is nothing painted.
    const QImage img = grab_image(&w);
    EXPECT_EQ(pixel_at(img, 96, 40), pixel_at(img, 50, 5));
}

TEST(Indicator, ShapesAndTheSmallestLamp) {
    struct Case {
        const char* shape;
        int font_size;
        double ratio;
        QRectF box;
    };
    const Case cases[] = {
        {"Circle", 9, 4.0, QRectF(56, 22, 36, 36)},     {"Triangle", 9, 4.0, QRectF(56, 22, 36, 36)},
        {"Rectangle", 9, 4.0, QRectF(34.4, 22, 57.6, 36)}, {"Square", 9, 4.0, QRectF(56, 22, 36, 36)},
        {"rectangle", 9, 4.0, QRectF(56, 22, 36, 36)},  {"Circle", 1, 4.0, QRectF(88, 38, 4, 4)},
        {"Rectangle", 9, 0.0, QRectF(85.6, 38, 6.4, 4)},
    };
    for (const Case& c : cases) {
        Indicator w;
        w.resize(100, 80);
        w.lamp_shape = c.shape;
        w.set_font_size(c.font_size);
        w.lamp_ratio = c.ratio;
        EXPECT_EQ(w._lamp_rect(), c.box) << c.shape << " " << c.font_size << " " << c.ratio;
    }
    // The triangle points up: its top corners are empty, its base is filled.
    Indicator t;
    t.resize(100, 80);
    t.lamp_shape = "Triangle";
    t.set_value(true);
    const QImage img = grab_image(&t);
    const QColor empty = pixel_at(img, 50, 5);
    EXPECT_EQ(pixel_at(img, 59, 25), empty);
    EXPECT_EQ(pixel_at(img, 89, 25), empty);
    EXPECT_NE(pixel_at(img, 60, 55), empty);
    EXPECT_NE(pixel_at(img, 88, 55), empty);
    // A ratio that is not a finite number draws the smallest lamp.
    Indicator nan_ratio;
    nan_ratio.resize(100, 80);
    nan_ratio.lamp_ratio = std::nan("");
    EXPECT_EQ(nan_ratio._lamp_rect(), QRectF(88, 38, 4, 4));
}

TEST(Indicator, CaptionIsClippedBeforeTheLamp) {
    Indicator w;
    w.resize(100, 80);
    w.widget_label = "WWWWWWWWWWWWWWWWWWWW";
    w.text_color = "#ff0000";
    const int rightmost = rightmost_red(grab_image(&w));
    EXPECT_GE(rightmost, 30) << "the caption is drawn";
    EXPECT_LT(rightmost, 48) << "and ends 8 pixels before the lamp";
    // A lamp wider than the widget leaves no room for the caption.
    w.lamp_ratio = 20.0;
    EXPECT_EQ(count_near(grab_image(&w), QColor(0xff, 0, 0), 60), 0);
}

TEST(Indicator, RecordDefaultsDifferFromANewIndicator) {
    Indicator w;
    w.color_on = "#ff0000";
    w.lamp_ratio = 2.5;
    w.lamp_shape = "Triangle";
    w.set_value(true);
    const Json rec = w.to_dict();
    Indicator back;
    back.from_dict(rec);
    EXPECT_EQ(json_dumps(back.to_dict()), json_dumps(rec));
    EXPECT_FALSE(back._value) << "the state is not saved";

    Indicator brief;  // as the brief importer writes it
    brief.from_dict(Json{{"type", "Indicator"}, {"label", "Pump"}, {"tag_name", "P1"}, {"color_on", "#00ff00"}});
    EXPECT_EQ(brief.color_off, "#444444");
    EXPECT_EQ(brief.lamp_ratio, 4.0);
    EXPECT_EQ(brief.lamp_shape, "Circle");
    EXPECT_EQ(brief.font_size(), 9);
    EXPECT_EQ(Indicator().color_off, "#cccccc");
    Indicator unlabeled;
    unlabeled.from_dict(Json::object());
    EXPECT_EQ(unlabeled.widget_label, "Widget");
    // An integer ratio is written back as an integer.
    unlabeled.from_dict(Json{{"lamp_ratio", 3}});
    EXPECT_EQ(json_dumps(unlabeled.to_dict()["lamp_ratio"]), "3");
    EXPECT_THROW(unlabeled.from_dict(Json{{"lamp_ratio", "big"}}), WidgetRecordError);
    EXPECT_EQ(unlabeled.lamp_ratio, 3.0);
}

}  // namespace
}  // namespace velquor::test
