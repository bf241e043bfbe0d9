/*
 * Checks how blobs are found and counted, on small drawn pictures whose right answer is known to
 * the pixel. It starts with the step from a mask to boxes, goes on to counting by contrast and by
 * colour, and ends with naming a contour's shape and counting by that name. Limits are tested with
 * a value on either side, and boxes are compared exactly except for round outlines, which get a
 * pixel of tolerance. The tests sit in the namespace of the code they call, while the drawing
 * helpers come from the test fixtures.
 */
#include <cmath>

#include <gtest/gtest.h>

#include "vision/vision_fixtures.h"
#include "vision/vision_processing.h"

namespace velquor::vision {
namespace {

using namespace velquor::test::vision;

const Colour WHITE = {255, 255, 255};
const Colour BLACK = {0, 0, 0};

// 120 wide and 80 high; the invert test relies on this size for its expected box.
cv::Mat belt() { return solid(120, 80, WHITE); }

// The limit is inclusive: an area of 100 passes at 100 and fails at 101. The area is smaller than
// the pixel count of 121, while the box still measures the full 11 x 11. The same square drawn on
// the belt must give the same answer through the contrast path.
TEST(VisionBlobs, ContourAreaDecidesAtMinArea) {
    // An 11 x 11 square's outline runs through its border pixel centres: area 10 x 10.
    cv::Mat mask = cv::Mat::zeros(40, 40, CV_8U);
    mask(cv::Rect(10, 12, 11, 11)).setTo(255);
    EXPECT_EQ(_boxes_from_mask(mask, 100), (std::vector<Box>{{10, 12, 11, 11}}));
    EXPECT_TRUE(_boxes_from_mask(mask, 101).empty());

    cv::Mat frame = belt();
    fill_rect(frame, 30, 20, 11, 11, BLACK);
    EXPECT_EQ(count_by_contrast(frame, 100).size(), 1u);
    EXPECT_TRUE(count_by_contrast(frame, 101).empty());
}

TEST(VisionBlobs, OpeningRemovesSpecksAndClosingJoinsNearBlobs) {
    cv::Mat mask = cv::Mat::zeros(60, 60, CV_8U);
    mask(cv::Rect(5, 5, 2, 2)).setTo(255);  // no 3 x 3 square fits: gone
    // With a minimum area of 0 the size filter drops nothing, so an empty result is the work of
    // the opening alone. The speck stays in the mask for the checks below.
    EXPECT_TRUE(_boxes_from_mask(mask, 0).empty());

    mask(cv::Rect(20, 20, 10, 10)).setTo(255);
    mask(cv::Rect(32, 20, 10, 10)).setTo(255);  // two pixels apart: bridged by the 5 x 5 closing
    // The blocks cover columns 20 to 29 and 32 to 41, so the joined box is 22 wide, gap included.
    EXPECT_EQ(_boxes_from_mask(mask, 0), (std::vector<Box>{{20, 20, 22, 10}}));

    mask(cv::Rect(20, 45, 10, 10)).setTo(255);  // far enough: its own blob
    // The joined pair is one blob and the new block, 15 rows further down, is the second.
    EXPECT_EQ(_boxes_from_mask(mask, 0).size(), 2u);
}

TEST(VisionBlobs, RingCountsOnceWithItsOuterBox) {
    cv::Mat frame = belt();
    cv::circle(frame, cv::Point(60, 40), 25, scalar(BLACK), 6, cv::LINE_8);
    // The stroke of 6 lies half outside the radius of 25, so the ring reaches about 28 from its
    // centre, or 56 across. A second box would mean that the hole's outline was counted too.
    const auto boxes = count_by_contrast(frame, 50);
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_NEAR(boxes[0].w, 56, 1);
    EXPECT_NEAR(boxes[0].h, 56, 1);
}

TEST(VisionBlobs, InvertCountsTheLightAreasInstead) {
    cv::Mat frame = belt();
    fill_rect(frame, 10, 10, 20, 20, BLACK);
    fill_rect(frame, 50, 10, 20, 20, BLACK);
    fill_rect(frame, 90, 10, 20, 20, BLACK);
    EXPECT_EQ(count_by_contrast(frame, 50).size(), 3u);
    // Light on dark: the belt itself is the one light area.
    const auto light = count_by_contrast(frame, 50, true);
    ASSERT_EQ(light.size(), 1u);
    EXPECT_EQ(light[0], (Box{0, 0, 120, 80}));
}

TEST(VisionBlobs, CountByColourFindsBlobsOfTheTargetHue) {
    cv::Mat frame = belt();
    fill_rect(frame, 10, 10, 20, 20, {0, 0, 255});
    fill_rect(frame, 50, 10, 20, 20, {255, 0, 0});
    // A darker red of the same hue, so it has to match "#ff0000" as well.
    fill_rect(frame, 80, 40, 30, 30, {0, 0, 200});
    const auto boxes = count_by_color(frame, "#ff0000", 10, 100);
    ASSERT_EQ(boxes.size(), 2u);
    std::vector<Box> sorted = boxes;
    // Sorted by x so that the test does not depend on the order in which blobs are found.
    std::sort(sorted.begin(), sorted.end(), [](const Box& a, const Box& b) { return a.x < b.x; });
    EXPECT_EQ(sorted[0], (Box{10, 10, 20, 20}));
    EXPECT_EQ(sorted[1], (Box{80, 40, 30, 30}));
    EXPECT_EQ(count_by_color(frame, "#0000ff", 10, 100).size(), 1u);
}

// Corners are rounded to the nearest pixel, as truncating would shift them to one side. With five
// corners and radius 80 the first two are (180, 100) and (125, 176).
std::vector<cv::Point> regular_polygon(int corners, double radius, double cx = 100, double cy = 100,
                                       double turn = 0.0) {
    std::vector<cv::Point> points;
    for (int i = 0; i < corners; ++i) {
        const double a = turn + 2 * CV_PI * i / corners;
        points.emplace_back(int(std::lround(cx + radius * std::cos(a))), int(std::lround(cy + radius * std::sin(a))));
    }
    return points;
}

TEST(VisionBlobs, ShapeClassesOfPolygonCorners) {
    std::vector<cv::Point> star;
    for (int i = 0; i < 10; ++i) {
        // Ten points in steps of 36 degrees, with radius 80 and 30 in turn, give five tips. The
        // first tip points up, at (100, 20), since y grows downwards.
        const double a = -CV_PI / 2 + CV_PI * i / 5, r = i % 2 == 0 ? 80.0 : 30.0;
        star.emplace_back(int(std::lround(100 + r * std::cos(a))), int(std::lround(100 + r * std::sin(a))));
    }
    // Four corners are told apart by width against height: 17 x 20 is still a Square and 16 x 20
    // is not. The upright box is what counts, so the turned rectangle, 100 across both ways, is a
    // Square despite its unequal sides.
    const std::vector<std::pair<std::vector<cv::Point>, std::string>> cases = {
        {{{0, 0}, {40, 0}, {40, 40}, {0, 40}}, "Square"},
        {{{0, 0}, {60, 0}, {60, 40}, {0, 40}}, "Rectangle"},
        {{{0, 0}, {17, 0}, {17, 20}, {0, 20}}, "Square"},      // aspect 0.85
        {{{0, 0}, {59, 0}, {59, 50}, {0, 50}}, "Square"},      // aspect 1.18
        {{{0, 0}, {16, 0}, {16, 20}, {0, 20}}, "Rectangle"},   // 0.8
        {{{0, 0}, {60, 0}, {60, 50}, {0, 50}}, "Rectangle"},   // 1.2
        {{{50, 0}, {100, 50}, {50, 100}, {0, 50}}, "Square"},  // a square on its corner
        {{{40, 0}, {100, 60}, {60, 100}, {0, 40}}, "Square"},  // a long rectangle turned by 45 degrees
        {{{0, 0}, {50, 0}, {25, 40}}, "Triangle"},
        {{{0, 0}, {100, 0}, {100, 1}, {0, 2}}, "Triangle"},    // the approximation keeps two corners
        {regular_polygon(5, 80), "Circle"},
        {regular_polygon(6, 80), "Circle"},
        {star, "Polygon"},
        {{{5, 5}}, "Polygon"},
        {{{0, 0}, {30, 0}}, "Polygon"},
        {{}, "Polygon"},
    };
    for (std::size_t i = 0; i < cases.size(); ++i)
        EXPECT_EQ(classify_contour_shape(cases[i].first), cases[i].second) << "case " << i;
    // Ties the table to the list of kinds: a kind added there fails here until a case expects it.
    for (const auto& kind : SHAPE_KINDS)
        EXPECT_NE(std::find_if(cases.begin(), cases.end(), [&](const auto& c) { return c.second == kind; }), cases.end());
}

TEST(VisionBlobs, CountByShapeKeepsTheAskedShapeOnly) {
    cv::Mat frame = solid(300, 120, WHITE);
    fill_circle(frame, 50, 60, 30, BLACK);
    fill_rect(frame, 110, 30, 60, 60, BLACK);
    fill_rect(frame, 200, 40, 90, 40, BLACK);
    // Base 40 and height 20 give an area of about 400, under the 500 asked for below but over the
    // 100 used for "Any".
    fill_polygon(frame, {{40, 5}, {60, 25}, {20, 25}}, BLACK);  // small: below min_area
    const auto circles = count_by_shape(frame, 500, "Circle");
    ASSERT_EQ(circles.size(), 1u);
    EXPECT_NEAR(circles[0].x, 20, 1);
    const auto squares = count_by_shape(frame, 500, "Square");
    ASSERT_EQ(squares.size(), 1u);
    EXPECT_EQ(squares[0], (Box{110, 30, 60, 60}));
    const auto rectangles = count_by_shape(frame, 500, "Rectangle");
    ASSERT_EQ(rectangles.size(), 1u);
    EXPECT_EQ(rectangles[0], (Box{200, 40, 90, 40}));
    // Names are matched with their case, and an unknown one gives an empty result, not an error.
    EXPECT_TRUE(count_by_shape(frame, 500, "circle").empty());
    EXPECT_TRUE(count_by_shape(frame, 500, "Triangle").empty());

    // "Any" is counting by contrast, box for box and in the same order.
    for (bool invert : {false, true}) {
        EXPECT_EQ(count_by_shape(frame, 100, "Any", invert), count_by_contrast(frame, 100, invert));
    }
    EXPECT_EQ(count_by_shape(frame, 0, "Any").size(), 4u);
}

TEST(VisionBlobs, EmptyOrUnfitImagesFailWithOurError) {
    // An image without pixels must be reported as VisionError, so that callers need not handle
    // OpenCV's own exception as well.
    EXPECT_THROW(count_by_contrast(cv::Mat(), 10), VisionError);
    EXPECT_THROW(count_by_shape(cv::Mat(0, 0, CV_8UC3), 10, "Any"), VisionError);
    EXPECT_THROW(count_by_color(cv::Mat(), "#ff0000", 10, 10), VisionError);
}

}  // namespace
}  // namespace velquor::vision
