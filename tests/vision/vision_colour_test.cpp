/*
 * Checks the colour side of the vision code: naming hues, converting between hex text and
 * blue-green-red triples, finding the dominant colour, and measuring how much of a picture matches
 * a colour. Cropping, averaging and the behaviour without OpenCV are covered too. Pictures are
 * mostly flat fills whose hue, saturation and value are chosen to sit just inside or just outside
 * a limit. Hues follow OpenCV's 8-bit scale, where the wheel has 180 steps and red lies on both
 * sides of 0. The last test flips a switch that outlives a single call, so it has to put it back.
 */
#include <cmath>

#include <gtest/gtest.h>

#include "vision/vision_fixtures.h"
#include "vision/vision_processing.h"

namespace velquor::vision {
namespace {

using namespace velquor::test::vision;

// A band includes its lower bound: 9 is Red and 10 is Orange. Hues off the scale are wrapped by
// 180, so -1 acts as 179 and both 190 and -170 act as 10. Fractions are not rounded first, which
// is why 9.5 stays Red and 99.9 stays Cyan.
TEST(VisionColour, HueBandsAndWrapAround) {
    const std::vector<std::pair<double, std::string>> cases = {
        {0, "Red"},     {9, "Red"},      {10, "Orange"},  {21, "Orange"},  {22, "Yellow"}, {44, "Yellow-Green"},
        {45, "Green"},  {77, "Green"},   {78, "Cyan"},    {100, "Blue"},   {128, "Purple"}, {145, "Magenta"},
        {160, "Pink"},  {171, "Pink"},   {172, "Red"},    {179, "Red"},    {180, "Red"},    {-1, "Red"},
        {190, "Orange"}, {-170, "Orange"}, {9.5, "Red"},  {99.9, "Cyan"},
    };
    for (const auto& [hue, name] : cases) EXPECT_EQ(classify_hue(hue), name) << "hue " << hue;
}

// Leading # signs are dropped, and text that is too short, such as "#abc", falls back to red
// instead of failing. The triple is in blue-green-red order, so "#12aB9c" starts with 0x9c.
TEST(VisionColour, HexTextToTriple) {
    const std::vector<std::pair<std::string, Bgr>> cases = {
        {"#ff0000", {0, 0, 255}}, {"00FF00", {0, 255, 0}},  {"", {0, 0, 255}},        {"#abc", {0, 0, 255}},
        {"##0000ff", {255, 0, 0}}, {"#12aB9c", {0x9c, 0xab, 0x12}}, {"#ff00001", {0, 0, 255}},
    };
    for (const auto& [text, bgr] : cases) EXPECT_EQ(_hex_to_bgr(text), bgr) << text;
    // These have the right length but hold characters that are not hex digits. The sign and the
    // space matter because C's number parsers would accept them.
    for (const char* bad : {"#ff00zz", "#-10000", "# 10000", "gg0000"}) EXPECT_THROW(_hex_to_bgr(bad), VisionError) << bad;
}

TEST(VisionColour, TripleToHexTruncatesAndNeedsThreeComponents) {
    EXPECT_EQ(bgr_to_hex({0, 0, 255}), "#ff0000");
    EXPECT_EQ(bgr_to_hex({255, 128, 0}), "#0080ff");
    // 12.9 is cut to 12, which is 0c; rounding would give 0d.
    EXPECT_EQ(bgr_to_hex({12.9, 0, 0}), "#00000c");
    EXPECT_EQ(bgr_to_hex({1, 2, 3}), "#030201");
    EXPECT_THROW(bgr_to_hex({1, 2}), VisionError);
    EXPECT_THROW(bgr_to_hex({1, 2, 3, 4}), VisionError);
    // Converting NaN to an integer is undefined in C++, so it has to be refused before the
    // conversion.
    EXPECT_THROW(bgr_to_hex({1, std::nan(""), 3}), VisionError);
}

TEST(VisionColour, DominantNameFallsBackToBrightnessOnlyWhenNoPixelIsColourful) {
    EXPECT_EQ(dominant_color_name(solid(20, 10, {0, 0, 0})), "Black");
    EXPECT_EQ(dominant_color_name(solid(20, 10, {200, 200, 200})), "White");
    EXPECT_EQ(dominant_color_name(solid(20, 10, {85, 85, 85})), "Gray");
    EXPECT_EQ(dominant_color_name(solid(20, 10, {170, 170, 170})), "Gray");
    EXPECT_EQ(dominant_color_name(solid(20, 10, {84, 84, 84})), "Black");
    EXPECT_EQ(dominant_color_name(solid(20, 10, {171, 171, 171})), "White");
    // Slightly tinted but below the saturation floor: still judged by brightness.
    EXPECT_EQ(dominant_color_name(solid(20, 10, {200, 200, 215})), "White");

    cv::Mat grey = solid(20, 10, {128, 128, 128});
    // The indices are row, then column. The other 199 pixels are grey and have no vote, however
    // many they are.
    grey.at<cv::Vec3b>(3, 4) = cv::Vec3b(255, 0, 0);  // one blue pixel decides
    EXPECT_EQ(dominant_color_name(grey), "Blue");

    // Equal counts at hue 20 and hue 30: the lower hue wins.
    cv::Mat tie = split(20, 10, colour_for_hue(30), colour_for_hue(20));
    // Hue 30 is passed first, so the result cannot come from taking the first colour given.
    EXPECT_EQ(dominant_color_name(tie), "Orange");

    // The floors are arguments: a dark red counts as red only with a low value floor.
    const cv::Mat dark_red = solid(10, 10, colour_for_hsv(0, 255, 30));
    // A value of 30 is under the default floor, so no pixel counts as colourful and brightness
    // decides. The next call lowers the value floor to 20, and the same picture is named by its
    // hue.
    EXPECT_EQ(dominant_color_name(dark_red), "Black");
    EXPECT_EQ(dominant_color_name(dark_red, 40, 20), "Red");
}

// The tolerance is a percentage of the hue wheel, half of it to each side: 5 % of 180 is 9, so
// hues up to 4.5 away match. Distance is taken the short way round, which puts 178 and 2 four
// steps apart. Saturation and value have a floor of 40 that no tolerance lifts.
TEST(VisionColour, MaskMatchesHueWindowOnColourfulPixels) {
    const int target_hue = 2;
    const std::string target = bgr_to_hex({double(colour_for_hue(target_hue)[0]), double(colour_for_hue(target_hue)[1]),
                                           double(colour_for_hue(target_hue)[2])});
    // The target passes through 8-bit colour and hex text, which could shift its hue. The
    // distances in the table hold only if it is still 2.
    ASSERT_EQ(hsv_of(_hex_to_bgr(target))[0], target_hue);
    struct Case {
        Colour pixel;
        double tolerance;
        bool matches;
    };
    const std::vector<Case> cases = {
        {colour_for_hue(2), 0, true},           // exact hue at 0 %
        {colour_for_hue(3), 0, false},          // one step off at 0 %
        {colour_for_hue(3), -5, false},         // below 0 acts as 0
        {colour_for_hue(178), 5, true},         // distance 4 across the wrap, half window 4.5
        {colour_for_hue(178), 4, false},        // half window 3.6
        {colour_for_hue(92), 100, true},        // opposite hue, whole wheel
        {colour_for_hue(92), 150, true},        // above 100 acts as 100
        {colour_for_hsv(2, 39, 255), 100, false},  // saturation below the floor
        {colour_for_hsv(2, 255, 39), 100, false},  // value below the floor
        {colour_for_hsv(2, 40, 255), 0, true},     // saturation at the floor
        {colour_for_hsv(2, 255, 40), 0, true},     // value at the floor
    };
    for (const Case& c : cases) {
        const cv::Mat mask = color_mask(solid(4, 3, c.pixel), target, c.tolerance);
        ASSERT_EQ(mask.type(), CV_8U);
        ASSERT_EQ(mask.size(), cv::Size(4, 3));
        // The picture is 4 x 3 of one colour, so either all 12 pixels match or none.
        EXPECT_EQ(cv::countNonZero(mask), c.matches ? 12 : 0)
            << "hue " << int(hsv_of(c.pixel)[0]) << " tolerance " << c.tolerance;
    }
}

TEST(VisionColour, GreyTargetHasHueZero) {
    // A grey target names no colour: its hue is 0, so it picks out red pixels.
    EXPECT_EQ(cv::countNonZero(color_mask(solid(3, 3, {0, 0, 255}), "#808080", 0)), 9);
    // Blue has hue 120, which is 60 steps from 0, while 10 % reaches 9.
    EXPECT_EQ(cv::countNonZero(color_mask(solid(3, 3, {255, 0, 0}), "#808080", 10)), 0);
}

TEST(VisionColour, CoverageIsTheShareOfMatchingPixels) {
    EXPECT_DOUBLE_EQ(color_coverage_pct(solid(10, 10, {0, 0, 255}), "#ff0000", 10), 100.0);
    EXPECT_DOUBLE_EQ(color_coverage_pct(solid(10, 10, {255, 0, 0}), "#ff0000", 10), 0.0);
    cv::Mat frame = solid(10, 4, {255, 255, 255});
    fill_rect(frame, 0, 0, 3, 1, {0, 0, 255});
    // 3 of 40 pixels. The white ones cannot match but still belong to the total.
    EXPECT_DOUBLE_EQ(color_coverage_pct(frame, "#ff0000", 10), 7.5);
    EXPECT_THROW(color_coverage_pct(frame, "#ff00zz", 10), VisionError);
}

TEST(VisionColour, TaughtCoverageWindowsAroundHueSaturationAndValue) {
    const Colour taught = colour_for_hsv(60, 200, 255);
    const std::vector<double> target = {double(taught[0]), double(taught[1]), double(taught[2])};
    // At 100 the hue no longer matters: blue is 60 steps from the taught hue and still matches,
    // with a saturation 55 higher.
    EXPECT_DOUBLE_EQ(taught_color_coverage_pct(solid(5, 5, {255, 0, 0}), target, 100), 100.0);
    // At tolerance 0 the hue must be equal, while saturation and value keep a margin of 20. With
    // 200 taught, 180 passes and 179 fails; with a value of 255 taught, 235 passes.
    EXPECT_DOUBLE_EQ(taught_color_coverage_pct(solid(5, 5, colour_for_hsv(60, 180, 255)), target, 0), 100.0);
    EXPECT_DOUBLE_EQ(taught_color_coverage_pct(solid(5, 5, colour_for_hsv(60, 179, 255)), target, 0), 0.0);
    EXPECT_DOUBLE_EQ(taught_color_coverage_pct(solid(5, 5, colour_for_hsv(60, 200, 235, 5)), target, 0), 100.0);
    EXPECT_DOUBLE_EQ(taught_color_coverage_pct(solid(5, 5, colour_for_hsv(60, 200, 234, 5)), target, -3), 0.0);
    EXPECT_DOUBLE_EQ(taught_color_coverage_pct(solid(5, 5, colour_for_hsv(61, 200, 255)), target, 0), 0.0);

    // A taught grey matches greys of a value within 20, not tinted pixels.
    const std::vector<double> grey = {120, 120, 120};
    EXPECT_DOUBLE_EQ(taught_color_coverage_pct(solid(5, 5, {140, 140, 140}), grey, 0), 100.0);
    EXPECT_DOUBLE_EQ(taught_color_coverage_pct(solid(5, 5, {141, 141, 141}), grey, 0), 0.0);
    // Saturation 10 and value 120 are within the margin of 20, so it is the hue that rules this
    // pixel out: 30 against the 0 of a grey.
    EXPECT_DOUBLE_EQ(taught_color_coverage_pct(solid(5, 5, colour_for_hsv(30, 10, 120, 5)), grey, 0), 0.0);

    cv::Mat half = split(10, 2, taught, {0, 0, 0});
    EXPECT_DOUBLE_EQ(taught_color_coverage_pct(half, target, 10), 50.0);
    EXPECT_THROW(taught_color_coverage_pct(half, {1, 2}, 10), VisionError);
}

// The image has the right type but no pixels. Averaging is different: it answers {0, 0, 0} for the
// same image, as its own test shows.
TEST(VisionColour, ConvertingOperationsRejectAnEmptyImageWithTheirOwnError) {
    const cv::Mat empty(0, 0, CV_8UC3);
    EXPECT_THROW(dominant_color_name(empty), VisionError);
    EXPECT_THROW(color_mask(empty, "#ff0000", 10), VisionError);
    EXPECT_THROW(color_coverage_pct(empty, "#ff0000", 10), VisionError);
    EXPECT_THROW(taught_color_coverage_pct(empty, {0, 0, 255}, 10), VisionError);
    // A frame of the wrong kind is OpenCV's complaint, handed on as ours.
    EXPECT_THROW(color_mask(cv::Mat(4, 4, CV_8UC1, cv::Scalar(0)), "#ff0000", 10), VisionError);
}

TEST(VisionColour, CropClipsToTheFrameAndTruncates) {
    cv::Mat frame(480, 640, CV_8UC3);
    // The first two channels encode the column number, so a crop shows where it was taken: column
    // 600 is 2 x 256 + 88 and is stored as (88, 2).
    for (int c = 0; c < 640; ++c) frame.col(c).setTo(cv::Scalar(c % 256, c / 256, 0));
    struct Case {
        double x, y, w, h;
        int first_col, cols, rows;
    };
    // Both edges are truncated, not the width: 10.7 + 5.6 = 16.3 gives columns 10 to 15, six in
    // all, where cutting 5.6 alone would give five. Parts outside the frame are lost, so x = -10
    // with width 30 leaves 20 columns. The value 1e12 does not fit an int, so it must be limited
    // before it is converted.
    const std::vector<Case> cases = {
        {600, 400, 100, 100, 600, 40, 80}, {-10, 0, 30, 10, 0, 20, 10},  {640, 0, 10, 10, 0, 0, 0},
        {10, 10, 0, 10, 0, 0, 0},          {10, 10, 10, -1, 0, 0, 0},    {10.7, 0, 5.6, 3, 10, 6, 3},
        {-0.9, 0, 3.5, 1, 0, 2, 1},        {-50, -50, 20, 20, 0, 0, 0},  {0, 0, 640, 480, 0, 640, 480},
        {1e12, 0, 5, 5, 0, 0, 0},
    };
    for (const Case& c : cases) {
        const cv::Mat crop = crop_frame(frame, c.x, c.y, c.w, c.h);
        EXPECT_EQ(crop.cols, c.cols) << c.x << "," << c.y << "," << c.w << "," << c.h;
        EXPECT_EQ(crop.rows, c.rows) << c.x << "," << c.y << "," << c.w << "," << c.h;
        EXPECT_EQ(crop.type(), CV_8UC3);
        if (crop.total() > 0) {
            EXPECT_EQ(crop.at<cv::Vec3b>(0, 0)[0], c.first_col % 256);
            // The crop shares the frame's pixels, so writing into one changes the other.
            EXPECT_EQ(crop.data, frame.ptr(std::max(0, int(c.y)), c.first_col)) << "a crop is a view";
        } else {
            // A crop with nothing in it is still a two-dimensional image of the frame's type, so
            // callers can ask for its rows and columns as usual.
            EXPECT_EQ(crop.dims, 2);
        }
    }
    EXPECT_EQ(crop_frame(cv::Mat(), 0, 0, 5, 5).total(), 0u);
}

// Halves go to the even neighbour: 0.5 gives 0, 1.5 gives 2 and 2.5 gives 2. std::round would give
// 1 and 3 for the first and last of these.
TEST(VisionColour, AverageRoundsHalfToEven) {
    EXPECT_EQ(average_color_bgr(cv::Mat(0, 0, CV_8UC3)), (Bgr{0, 0, 0}));
    EXPECT_EQ(average_color_bgr(split(2, 1, {0, 0, 0}, {1, 1, 1})), (Bgr{0, 0, 0}));
    EXPECT_EQ(average_color_bgr(split(2, 1, {1, 1, 1}, {2, 2, 2})), (Bgr{2, 2, 2}));
    EXPECT_EQ(average_color_bgr(split(2, 1, {2, 10, 200}, {3, 20, 100})), (Bgr{2, 15, 150}));
    EXPECT_EQ(average_color_bgr(split(4, 1, {0, 0, 0}, {1, 1, 1})), (Bgr{0, 0, 0}));
}

TEST(VisionColour, MissingOpenCvIsAComponentError) {
    // Stays in force for later calls until it is cleared at the end of this test. Without that,
    // other tests in the same process would find OpenCV missing.
    set_component_absent_for_testing(VisionComponent::OpenCV, true);
    try {
        color_coverage_pct(solid(2, 2, {0, 0, 255}), "#ff0000", 10);
        // Reached when the call throws nothing, which would otherwise let the test pass unnoticed.
        ADD_FAILURE() << "no error";
    } catch (const VisionComponentMissing& e) {
        EXPECT_EQ(e.component(), VisionComponent::OpenCV);
        EXPECT_NE(std::string(e.what()).find("OpenCV"), std::string::npos);
    }
    // The plain operations never need it.
    EXPECT_EQ(classify_hue(5), "Red");
    EXPECT_EQ(crop_frame(solid(4, 4, {1, 2, 3}), 0, 0, 2, 2).total(), 4u);
    EXPECT_THROW(count_by_contrast(solid(4, 4, {1, 2, 3}), 0), VisionComponentMissing);
    EXPECT_THROW(shape_similarity_pct(solid(4, 4, {1, 2, 3}), solid(4, 4, {1, 2, 3})), VisionComponentMissing);
    EXPECT_THROW(count_by_symbol(solid(4, 4, {1, 2, 3}), solid(2, 2, {1, 2, 3}), 50), VisionComponentMissing);
    // Measured between the centres: (1, 1) and (4, 5) are 3 and 4 apart, which gives 5.
    EXPECT_DOUBLE_EQ(distance_between_boxes_px({0, 0, 2, 2}, {3, 4, 2, 2}), 5.0);
    set_component_absent_for_testing(VisionComponent::OpenCV, false);
    EXPECT_DOUBLE_EQ(color_coverage_pct(solid(2, 2, {0, 0, 255}), "#ff0000", 10), 100.0);
}

}  // namespace
}  // namespace velquor::vision
