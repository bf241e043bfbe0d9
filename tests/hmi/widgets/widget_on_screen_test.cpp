// What reaches the X11 screen: each value-showing widget family on a shown canvas, in Edit and Run
// mode, fed two values, grabbed from the screen (not rendered into a picture) and read back with
// Tesseract. A family that paints no value, or a cut one, fails here even when its grabs look right.
#include <QApplication>
#include <QGuiApplication>
#include <QColor>
#include <QImage>
#include <QPixmap>
#include <QScreen>
#include <QScrollArea>
#include <QStyleFactory>
#include <QVBoxLayout>
#include <QTest>
#include <gtest/gtest.h>

#include <cmath>
#include <map>
#include <cstdlib>

#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include "core/json_codec.h"
#include "hmi/app/studio_look_test_support.h"
#include "hmi/app/studio_startup.h"
#include "hmi/canvas/canvas.h"
#include "hmi/exports/screen_pictures.h"
#include "hmi/widgets/display_support.h"
#include "hmi/widgets/widgets.h"
#include "vision/vision_processing.h"

namespace velquor::test {
namespace {

struct ShownValue {
    const char* family;
    const char* record;  // the widget's own keys, merged into its screen record
    const char* first;   // the tag's values, as JSON
    const char* first_text;
    const char* second;
    const char* second_text;
    // Where the value is drawn, as fractions of the widget's box: the reader is given only that.
    QRectF area = QRectF(0, 0, 1, 1);
};

// Large boxes and fonts, so the text is read reliably; the numbers carry a leading digit that a
// cut readout loses. Families that show their value only as a colour or a position (lamps,
// indicators, toggles, valves, pistons) have no text to read.
const ShownValue kShownFamilies[] = {
    {"NumericDisplay", R"({"w": 320, "h": 150, "decimals": 2, "units": ""})", "123.45", "123.45", "39.6", "39.60",
     QRectF(0.05, 0.15, 0.9, 0.7)},
    {"ScaleWidget", R"({"w": 360, "h": 300, "decimals": 2, "units": "kg", "capacity": 1000})", "123.45", "123.45 kg",
     "39.6", "39.60 kg", QRectF(0.13, 0.1, 0.74, 0.48)},
    // Low in the range, so the needle lies below the reading (the pivot sits at 0.68 of the
    // height, the reading half a radius above it).
    {"Gauge", R"({"w": 320, "h": 260, "font_size": 16, "tag_max": 1000})", "123.4", "123.4", "39.6", "39.6",
     QRectF(0.15, 0.35, 0.7, 0.3)},
    // The line of the value at the body's middle, and not the liquid's edge: the reader's
    // black-and-white step would take the white above a shaded liquid for the page and the liquid
    // for ink (the first value's level lies at 0.42 of the height, the second's below the line).
    {"TankWidget", R"({"w": 240, "h": 320, "font_size": 18, "decimals": 2, "units": "", "tag_max": 200})", "123.45",
     "123.45", "39.6", "39.60", QRectF(0.1, 0.45, 0.8, 0.16)},
    {"SliderWidget", R"({"w": 360, "h": 140, "font_size": 20, "decimals": 2, "units": "", "tag_max": 200})", "123.45",
     "123.45", "39.6", "39.60"},
    // The live value of its tag, as the label writes it.
    {"StaticLabel", R"({"w": 320, "h": 90, "font_size": 28})", "123.45", "123.45", "39.6", "39.6"},
    {"DateTimeEntryWidget", R"({"w": 460, "h": 90, "font_size": 22})", R"("2024-03-05T14:07:09")",
     "05/03/2024 14:07:09", R"("2026-11-28T09:41:50")", "28/11/2026 09:41:50"},
    {"ComboBoxWidget",
     R"({"w": 360, "h": 70, "font_size": 20, "items": [{"label": "Recipe 123", "value": "123"},
                                                      {"label": "Recipe 39", "value": "39"}]})",
     "123", "Recipe 123", "39", "Recipe 39", QRectF(0, 0, 0.85, 1)},
    // The position's name under the knob.
    {"RotarySwitchWidget", R"({"w": 260, "h": 300, "font_size": 22})", "1", "HAND", "2", "AUTO",
     QRectF(0, 0.8, 1, 0.2)},
    // The state's name on the motor's body, white on its colour.
    {"MotorWidget", R"({"w": 300, "h": 320, "font_size": 28})", "1", "Running", "2", "Fault",
     QRectF(0.1, 0.45, 0.8, 0.3)},
    {"BarChartWidget",
     R"({"w": 360, "h": 320, "font_size": 18, "show_values": true, "value_min": 0, "value_max": 200,
         "bars": [{"label": "Flow", "tag_name": "Shown"}]})",
     "123.4", "123.4", "39.6", "39.6"},
    // A grid's value cell bound to the tag.
    {"GridView",
     R"({"w": 360, "h": 120, "grid_rows": 1, "grid_cols": 1, "show_label": false,
         "cells": [[{"cell_type": "Value", "tag_name": "Shown", "decimals": 2, "font_size": 28}]]})",
     "123.45", "123.45", "39.6", "39.60"},
    // The caption follows the tag: its On caption while the tag is on.
    {"PushButton",
     R"({"w": 300, "h": 100, "font_size": 24, "label": "START", "label_on": "RUNNING", "button_mode": "toggle"})",
     "true", "RUNNING", "false", "START"},
};

// A canvas inside a scroll area of a top-level window, as the studio's main window holds it.
struct ShownCanvas {
    QWidget window;
    Canvas* canvas = new Canvas;
    ShownCanvas(int w, int h) {
        auto* layout = new QVBoxLayout(&window);
        layout->setContentsMargins(0, 0, 0, 0);
        auto* area = new QScrollArea(&window);
        area->setStyleSheet(canvas_view_style());
        area->setWidget(canvas);
        layout->addWidget(area);
        canvas->resize(w, h);
        window.resize(w + 20, h + 20);
    }
    bool show() {
        studio_look();
        window.show();
        return QTest::qWaitForWindowExposed(&window);
    }
};

// The widget's box as the screen shows it, grey, dark-on-light and doubled in size for the reader.
cv::Mat grab_box(Canvas& canvas, const QRect& box) {
    QScreen* screen = canvas.screen();
    const QPoint at = canvas.mapTo(canvas.window(), box.topLeft());
    const QImage shot = screen->grabWindow(canvas.window()->winId(), at.x(), at.y(), box.width(), box.height())
                            .toImage()
                            .convertToFormat(QImage::Format_Grayscale8);
    cv::Mat grey(shot.height(), shot.width(), CV_8UC1, const_cast<uchar*>(shot.bits()),
                 static_cast<std::size_t>(shot.bytesPerLine()));
    cv::Mat big;
    cv::resize(grey, big, cv::Size(), 2.0, 2.0, cv::INTER_CUBIC);
    // Light text on a dark readout reads as its negative.
    if (cv::mean(big)[0] < 110) cv::bitwise_not(big, big);
    cv::Mat bgr;
    cv::cvtColor(big, bgr, cv::COLOR_GRAY2BGR);
    return bgr;
}

// The box as the screen shows it, in colour, at the screen's own size.
QImage screen_box(Canvas& canvas, const QRect& box) {
    const QPoint at = canvas.mapTo(canvas.window(), box.topLeft());
    return canvas.screen()
        ->grabWindow(canvas.window()->winId(), at.x(), at.y(), box.width(), box.height())
        .toImage()
        .convertToFormat(QImage::Format_RGB32);
}

// The share of the pixels of two pictures of one size that differ by more than `tolerance` in
// some channel (anti-aliased edges may round a step apart).
double differing_share(const QImage& a, const QImage& b, int tolerance = 24) {
    if (a.size() != b.size() || a.isNull()) return 1.0;
    long differing = 0;
    for (int y = 0; y < a.height(); ++y)
        for (int x = 0; x < a.width(); ++x) {
            const QColor p = a.pixelColor(x, y), q = b.pixelColor(x, y);
            if (std::abs(p.red() - q.red()) > tolerance || std::abs(p.green() - q.green()) > tolerance ||
                std::abs(p.blue() - q.blue()) > tolerance)
                ++differing;
        }
    return double(differing) / (double(a.width()) * a.height());
}

std::vector<std::string> read_words(const cv::Mat& image) {
    std::vector<std::string> out;
    for (const vision::OcrWord& w : vision::read_text(image, "eng", "", 30.0).words) out.push_back(w.text);
    return out;
}

// The words of the picture, or of its negative when the picture itself reads as nothing: light
// text on a mid-tone fill goes either way under the reader's black-and-white step.
std::vector<std::string> words_of(const cv::Mat& image) {
    std::vector<std::string> out = read_words(image);
    if (!out.empty()) return out;
    cv::Mat negative;
    cv::bitwise_not(image, negative);
    return read_words(negative);
}

std::string joined(const std::vector<std::string>& words) {
    std::string out;
    for (const auto& w : words) out += (out.empty() ? "" : " ") + w;
    return out;
}

// Whether the expected text stands in the reading as whole words, in order.
bool reads_as(const std::vector<std::string>& words, const std::string& expected) {
    std::vector<std::string> wanted;
    std::size_t start = 0;
    while (start <= expected.size()) {
        const std::size_t space = expected.find(' ', start);
        wanted.push_back(expected.substr(start, space == std::string::npos ? std::string::npos : space - start));
        if (space == std::string::npos) break;
        start = space + 1;
    }
    for (std::size_t i = 0; i + wanted.size() <= words.size(); ++i)
        if (std::equal(wanted.begin(), wanted.end(), words.begin() + static_cast<std::ptrdiff_t>(i))) return true;
    return false;
}

TEST(WidgetOnScreen, EveryFamilyShowsItsValueExactlyInEditAndRunMode) {
    if (QGuiApplication::platformName() != QLatin1String("xcb"))
        GTEST_SKIP() << "reads the X11 screen; run under Xvfb with QT_QPA_PLATFORM=xcb";
    for (const ShownValue& row : kShownFamilies) {
        for (const bool edit : {true, false}) {
            SCOPED_TRACE(std::string(row.family) + (edit ? " in Edit mode" : " in Run mode"));
            Json record = json_loads(row.record);
            record["type"] = row.family;
            record["widget_id"] = "w1";
            record["x"] = 20;
            record["y"] = 20;
            record["tag_name"] = "Shown";
            if (!record.contains("label")) record["label"] = "";
            ShownCanvas shown(record["w"].get<int>() + 40, record["h"].get<int>() + 40);
            Canvas& canvas = *shown.canvas;
            canvas.load_dict(Json{{"widgets", Json::array({record})}});
            ASSERT_EQ(canvas._widgets.size(), 1u);
            canvas.set_edit_mode(edit);
            ASSERT_TRUE(shown.show());
            // Nothing selected: the selection frame is not part of what is read.
            canvas.clearFocus();
            const QRect whole = canvas._widgets[0]->geometry();
            const QRect box(whole.x() + int(row.area.x() * whole.width()), whole.y() + int(row.area.y() * whole.height()),
                            int(row.area.width() * whole.width()), int(row.area.height() * whole.height()));

            canvas.update_tag("Shown", json_loads(row.first));
            QTest::qWait(150);
            const cv::Mat first = grab_box(canvas, box);
            const auto first_words = words_of(first);
            EXPECT_TRUE(reads_as(first_words, row.first_text))
                << "read \"" << joined(first_words) << "\", shown \"" << row.first_text << "\"";

            canvas.update_tag("Shown", json_loads(row.second));
            QTest::qWait(150);
            const cv::Mat second = grab_box(canvas, box);
            const auto second_words = words_of(second);
            EXPECT_TRUE(reads_as(second_words, row.second_text))
                << "read \"" << joined(second_words) << "\", shown \"" << row.second_text << "\"";
            cv::Mat diff;
            cv::absdiff(first, second, diff);
            EXPECT_GT(cv::countNonZero(diff.reshape(1)), 0) << "two values, one picture";
        }
    }
}

// The registered kinds whose face follows a number of their tag without showing that number as
// one value (a lamp lit by its truth, a state's name, a position, a point of a history), each with
// what it shows. A kind whose face follows a number is one of the program's own one-number kinds
// (ONE_NUMBER_WIDGET_TYPES) or has a row here.
struct OtherValueFace {
    const char* shows;
    // Whether it has a look of its own for no value, which a value that is none brings back.
    bool none_look = false;
};
const std::map<std::string, OtherValueFace> kOtherValueFaces = {
    {"Indicator", {"on or off by the value's truth"}},
    {"PushButton", {"its On caption by the value's truth"}},
    {"ToggleSwitchWidget", {"on or off by the value's truth"}},
    {"ValveWidget", {"open or closed by the value's truth"}},
    {"MotorWidget", {"the state a whole number names"}},
    {"PipeWidget", {"flowing or still by the value's truth"}},
    {"ConveyorWidget", {"running or stopped by the value's truth"}},
    {"MultiStateLampWidget", {"the lamp whose condition the value meets"}},
    {"RotarySwitchWidget", {"the position a whole number names"}},
    {"ComboBoxWidget", {"the item whose value it is"}},
    {"StaticLabel", {"the value's text, as a text"}},
    {"ShapeWidget", {"the colour its range gives the value"}},
    {"PIDSymbolWidget", {"the colour of its state"}},
    {"RulerWidget", {"a pointer along its scale"}},
    {"TrendChart", {"a point of its history"}},
    {"DualAxisTrendChart", {"a point of its history"}},
    {"PistonWidget", {"its rod out or in by the value's truth"}},
    {"DateTimeEntryWidget", {"the date and time a number of milliseconds is", true}},
    {"BarChartWidget", {"the number of each bar bound to the tag", true}},
    {"GridView", {"the number of each value cell bound to the tag", true}},
};

// Every registered widget kind, bound to one tag on a shown canvas in Edit mode (the studio
// connected) and in Run mode, grabbed from the X11 screen: a kind whose face follows a number is
// one of the program's one-number kinds or has a row above, and a one-number kind given a value
// that is none (no value, a whole array, a text that is no number, an empty text) shows the same
// face as before any value came, which is not the face of the number 0: never the last number
// kept, nor a 0 it was not given.
// The kinds in shards, each a test of its own: the kinds numbered `shard` modulo the shards, in
// the registry's own order (every kind is in one).
constexpr std::size_t NO_VALUE_SHARDS = 4;
struct EveryKindsNoValueLook : ::testing::TestWithParam<std::size_t> {};

TEST_P(EveryKindsNoValueLook, EveryRegisteredKindThatShowsANumberShowsItsNoValueLookForEveryValueThatIsNone) {
    if (QGuiApplication::platformName() != QLatin1String("xcb"))
        GTEST_SKIP() << "reads the X11 screen; run under Xvfb with QT_QPA_PLATFORM=xcb";
    for (const auto& [type, face] : kOtherValueFaces) EXPECT_TRUE(WIDGET_REGISTRY().contains(type)) << type;
    const std::vector<std::pair<const char*, Json>> nones = {
        {"no value", Json()}, {"a whole array", Json::array({1.5, 2.5, 3.5})}, {"a text", Json("abc")},
        {"an empty text", Json("")}};
    const std::vector<std::string> kinds = WIDGET_REGISTRY().keys();
    for (std::size_t k = GetParam(); k < kinds.size(); k += NO_VALUE_SHARDS) {
        const std::string& type = kinds[k];
        for (const bool edit : {true, false}) {
            SCOPED_TRACE(type + (edit ? " in Edit mode" : " in Run mode"));
            Json record{{"type", type}, {"widget_id", "w1"}, {"x", 20}, {"y", 20}, {"w", 300}, {"h", 240},
                        {"tag_name", "Shown"}, {"label", ""}, {"tag_max", 200}};
            // A family that shows the tag only through keys of its own (a grid's value cell, a
            // bar) gets them as the reading test above binds them.
            for (const ShownValue& row : kShownFamilies) {
                if (type != row.family) continue;
                const Json extra = json_loads(row.record);
                for (auto it = extra.begin(); it != extra.end(); ++it)
                    if (it.key() != "w" && it.key() != "h") record[it.key()] = it.value();
            }
            ShownCanvas shown(340, 280);
            Canvas& canvas = *shown.canvas;
            canvas.load_dict(Json{{"widgets", Json::array({record})}});
            ASSERT_EQ(canvas._widgets.size(), 1u);
            canvas.set_edit_mode(edit);
            ASSERT_TRUE(shown.show());
            canvas.clearFocus();
            const QRect box = canvas._widgets[0]->geometry();
            // A level eases to its value in Run mode: each face is taken once it is still.
            const auto face = [&](const Json& value) {
                if (!value.is_discarded()) canvas.update_tag("Shown", value);
                QImage last = screen_box(canvas, box);
                for (int i = 0; i < 40; ++i) {
                    QTest::qWait(60);
                    QImage now = screen_box(canvas, box);
                    if (differing_share(last, now, 0) == 0.0) return now;
                    last = std::move(now);
                }
                return last;
            };
            const QImage fresh = face(Json(Json::value_t::discarded));
            const QImage number = face(Json(123.45));
            const bool follows = differing_share(fresh, number) > 0.0;
            const auto other = kOtherValueFaces.find(type);
            if (!shows_one_number(type)) {
                if (follows) {
                    EXPECT_NE(other, kOtherValueFaces.end())
                        << "its face follows a number of its tag: a one-number kind, or a row of what it shows";
                }
                if (other == kOtherValueFaces.end() || !other->second.none_look) continue;
            } else {
                EXPECT_TRUE(follows) << "a one-number kind whose face does not show the number";
            }
            EXPECT_GT(differing_share(fresh, face(Json(0))), 0.0) << "before any value it shows the number 0";
            for (const auto& [what, none] : nones) {
                SCOPED_TRACE(std::string("given ") + what + " after a number");
                face(Json(123.45));
                EXPECT_EQ(differing_share(fresh, face(none), 0), 0.0) << "not the no-value look of before any value";
            }
        }
    }
}

INSTANTIATE_TEST_SUITE_P(WidgetOnScreen, EveryKindsNoValueLook, ::testing::Range<std::size_t>(0, NO_VALUE_SHARDS),
                         [](const ::testing::TestParamInfo<std::size_t>& info) {
                             return "Kinds" + std::to_string(info.param) + "Of" + std::to_string(NO_VALUE_SHARDS);
                         });

TEST(WidgetOnScreen, AFixedAlarmBannerListsTheActiveAlarmInRunMode) {
    if (QGuiApplication::platformName() != QLatin1String("xcb"))
        GTEST_SKIP() << "reads the X11 screen; run under Xvfb with QT_QPA_PLATFORM=xcb";
    const Json record{{"type", "AlarmBannerWidget"}, {"widget_id", "b1"}, {"x", 20}, {"y", 20}, {"w", 640},
                      {"h", 220}, {"tag_name", ""}, {"display_mode", "Fixed"},
                      {"alarms", Json::array({Json{{"tag", "Hi"}, {"condition", "1"}, {"message", "TANK HIGH"},
                                                   {"priority", "High"}, {"group", ""}}})}};
    ShownCanvas shown(700, 280);
    Canvas& canvas = *shown.canvas;
    canvas.load_dict(Json{{"widgets", Json::array({record})}});
    ASSERT_EQ(canvas._widgets.size(), 1u);
    canvas.set_edit_mode(false);
    ASSERT_TRUE(shown.show());
    canvas.update_tag("Hi", 1);
    QTest::qWait(200);
    const auto words = words_of(grab_box(canvas, canvas._widgets[0]->geometry()));
    EXPECT_TRUE(reads_as(words, "TANK HIGH")) << "read \"" << joined(words) << "\"";
}

// A widget that paints a picture of its controls until they are made: its first paint, and the
// repaint after something covered it, show the same framed box with its summary text.
TEST(WidgetOnScreen, TwinChartsShowsItsFrameAndSummaryFromTheFirstPaint) {
    if (QGuiApplication::platformName() != QLatin1String("xcb"))
        GTEST_SKIP() << "reads the X11 screen; run under Xvfb with QT_QPA_PLATFORM=xcb";
    for (const bool edit : {true, false}) {
        SCOPED_TRACE(edit ? "Edit mode" : "Run mode");
        const Json record{{"type", "TwinChartsWidget"}, {"widget_id", "t1"}, {"x", 20}, {"y", 20}, {"w", 420},
                          {"h", 360}, {"tag_name", ""}, {"font_size", 12}};
        ShownCanvas shown(480, 420);
        Canvas& canvas = *shown.canvas;
        canvas.load_dict(Json{{"widgets", Json::array({record})}});
        ASSERT_EQ(canvas._widgets.size(), 1u);
        canvas.set_edit_mode(edit);
        ASSERT_TRUE(shown.show());
        QTest::qWait(150);
        const QRect box = canvas._widgets[0]->geometry();
        const cv::Mat first = grab_box(canvas, box);
        const auto words = words_of(first);
        EXPECT_TRUE(reads_as(words, "No source widget selected.")) << "read \"" << joined(words) << "\"";
        // The frame: the box's left edge is darker than its inside, two pixels in (short of the
        // controls' margin at every screen scale).
        const double per_pixel = double(first.cols) / box.width();
        const cv::Vec3b edge = first.at<cv::Vec3b>(first.rows / 2, 0);
        const cv::Vec3b inside = first.at<cv::Vec3b>(first.rows / 2, int(std::lround(2.5 * per_pixel)));
        EXPECT_LT(edge[0] + 20, inside[0]) << "no frame";

        // Covered by a window and uncovered again, it paints the same face.
        {
            QWidget cover;
            cover.setWindowFlags(Qt::Tool | Qt::FramelessWindowHint);
            cover.setGeometry(QRect(canvas.mapToGlobal(box.topLeft() + QPoint(40, 40)), QSize(200, 120)));
            cover.show();
            ASSERT_TRUE(QTest::qWaitForWindowExposed(&cover));
            QTest::qWait(100);
        }
        QTest::qWait(200);
        cv::Mat diff;
        cv::absdiff(first, grab_box(canvas, box), diff);
        EXPECT_EQ(cv::countNonZero(diff.reshape(1)), 0) << "the repaint differs from the first paint";
    }
}

// Renders the manual's picture of `screen` and shows the same screen in Run mode with `values`
// delivered, in a view of `view` size: each widget's box of the picture matches the screen once
// the widgets that glide to a value have settled (when two grabs a while apart agree).
void expect_pictured_as_shown(const Json& screen, const Json& tags, const std::vector<std::pair<std::string, Json>>& values,
                              QSize view) {
    const QImage picture = screen_pictures::render_screen(screen, nullptr, Json::object(), tags);
    ASSERT_FALSE(picture.isNull());
    ASSERT_DOUBLE_EQ(picture.devicePixelRatio(), 1.0) << "the comparison is pixel for pixel";

    ShownCanvas shown(view.width(), view.height());
    Canvas& canvas = *shown.canvas;
    canvas.load_dict(screen["canvas"]);
    canvas.show_zones = false;
    const Json& widgets = screen["canvas"]["widgets"];
    ASSERT_EQ(canvas._widgets.size(), widgets.size());
    canvas.set_edit_mode(false);
    ASSERT_TRUE(shown.show());
    for (const auto& [tag, value] : values) canvas.update_tag(tag, value);
    QRect whole;
    for (const Json& w : widgets) whole |= QRect(w["x"].get<int>(), w["y"].get<int>(), w["w"].get<int>(), w["h"].get<int>());
    QImage before = screen_box(canvas, whole);
    for (int i = 0; i < 60; ++i) {
        QTest::qWait(100);
        const QImage now = screen_box(canvas, whole);
        if (now == before && i >= 5) break;
        before = now;
    }
    for (const Json& w : widgets) {
        SCOPED_TRACE(w["type"].get<std::string>());
        const QRect box(w["x"].get<int>(), w["y"].get<int>(), w["w"].get<int>(), w["h"].get<int>());
        const QImage on_screen = screen_box(canvas, box);
        const QImage pictured = picture.copy(box).convertToFormat(QImage::Format_RGB32);
        const double share = differing_share(on_screen, pictured);
        EXPECT_LT(share, 0.01) << "the picture differs from the screen in " << int(share * 1000) / 10.0
                               << " % of the box";
    }
}

// The manual's picture of a screen shows each widget as the screen does once its values have
// arrived and its motions ended: a tank filled to its level, a switch turned on, a piston out, and
// the panel behind them.
TEST(WidgetOnScreen, ManualPicturesShowWhatTheScreenShows) {
    if (QGuiApplication::platformName() != QLatin1String("xcb"))
        GTEST_SKIP() << "reads the X11 screen; run under Xvfb with QT_QPA_PLATFORM=xcb";
    studio_look();
    const Json panel{{"type", "ShapeWidget"}, {"widget_id", "p1"}, {"x", 20}, {"y", 20}, {"w", 560}, {"h", 300},
                     {"tag_name", ""}, {"label", ""}, {"shape_type", "Rectangle"}, {"fill_color", "#d8e0ec"},
                     {"fill_alpha", 255}, {"border_color", "#40506a"}, {"border_width", 3}};
    const Json tank{{"type", "TankWidget"}, {"widget_id", "t1"}, {"x", 40}, {"y", 40}, {"w", 140}, {"h", 240},
                    {"tag_name", "Level"}, {"tag_min", 0}, {"tag_max", 200}, {"label", ""}, {"decimals", 2}};
    const Json toggle{{"type", "ToggleSwitchWidget"}, {"widget_id", "s1"}, {"x", 220}, {"y", 60}, {"w", 160},
                      {"h", 80}, {"tag_name", "Run"}, {"label", ""}};
    const Json piston{{"type", "PistonWidget"}, {"widget_id", "c1"}, {"x", 220}, {"y", 180}, {"w", 320}, {"h", 90},
                      {"tag_name", "Extend"}, {"label", ""}};
    const Json screen{{"name", "Press"},
                      {"canvas", Json{{"zone_cols", 16}, {"zone_rows", 12}, {"zone_w", 40}, {"zone_h", 30},
                                      {"background_color", "#f0f2f7"},
                                      {"widgets", Json::array({panel, tank, toggle, piston})}}}};
    const Json tags = Json::array({Json{{"name", "Level"}, {"data_type", "REAL"}, {"initial_value", "123.45"}},
                                   Json{{"name", "Run"}, {"data_type", "BOOL"}, {"initial_value", "TRUE"}},
                                   Json{{"name", "Extend"}, {"data_type", "BOOL"}, {"initial_value", "TRUE"}}});
    expect_pictured_as_shown(screen, tags, {{"Level", 123.45}, {"Run", true}, {"Extend", true}}, QSize(640, 360));
}

// The same for the families drawn on the grey ground of the studio's screen view, and the
// placeholder of an Image with no picture.
TEST(WidgetOnScreen, ManualPicturesShowTheGreyPanelsAndPlaceholdersTheScreenShows) {
    if (QGuiApplication::platformName() != QLatin1String("xcb"))
        GTEST_SKIP() << "reads the X11 screen; run under Xvfb with QT_QPA_PLATFORM=xcb";
    studio_look();
    const auto at = [](const char* type, const char* id, int x, int y, int w, int h, const char* tag) {
        return Json{{"type", type}, {"widget_id", id}, {"x", x}, {"y", y}, {"w", w}, {"h", h}, {"tag_name", tag}};
    };
    const Json widgets = Json::array({at("Gauge", "g1", 20, 20, 200, 200, "Level"),
                                      at("Indicator", "i1", 240, 20, 140, 100, "Run"),
                                      at("ToggleSwitchWidget", "s1", 400, 20, 160, 80, "Run"),
                                      at("RotarySwitchWidget", "r1", 240, 140, 160, 160, "Mode"),
                                      at("ImageWidget", "m1", 420, 140, 160, 120, ""),
                                      at("TrendChart", "c1", 20, 320, 560, 220, "Level")});
    const Json screen{{"name", "Panels"},
                      {"canvas", Json{{"zone_cols", 16}, {"zone_rows", 20}, {"zone_w", 40}, {"zone_h", 30},
                                      {"background_color", "#ffffff"}, {"widgets", widgets}}}};
    const Json tags = Json::array({Json{{"name", "Level"}, {"data_type", "REAL"}, {"initial_value", "60"}},
                                   Json{{"name", "Run"}, {"data_type", "BOOL"}, {"initial_value", "TRUE"}},
                                   Json{{"name", "Mode"}, {"data_type", "INT"}, {"initial_value", "1"}}});
    expect_pictured_as_shown(screen, tags, {{"Level", 60.0}, {"Run", true}, {"Mode", 1.0}}, QSize(640, 600));
}

}  // namespace
}  // namespace velquor::test
