#include <gtest/gtest.h>

#include "vision/vision_fixtures.h"
#include "vision/vision_processing.h"

namespace velquor::vision {
namespace {

using namespace velquor::test::vision;

TEST(VisionSimilarity, MadScoreOfFloatArrays) {
    cv::Mat a(2, 2, CV_32F, cv::Scalar(0)), b(2, 2, CV_32F, cv::Scalar(255));
    EXPECT_DOUBLE_EQ(_mad_score(a, a), 100.0);
    EXPECT_DOUBLE_EQ(_mad_score(a, b), 0.0);
    b.setTo(cv::Scalar(51));
    EXPECT_DOUBLE_EQ(_mad_score(a, b), 80.0);
    EXPECT_THROW(_mad_score(a, cv::Mat(3, 2, CV_32F)), VisionError);
}

TEST(VisionSimilarity, FixedPositionTakesTheLowerOfBrightnessAndStructure) {
    const cv::Mat textured = texture(40, 30, 7);
    EXPECT_DOUBLE_EQ(shape_similarity_pct(textured, textured), 100.0);

    // Two flat crops: structure agrees, brightness does not.
    EXPECT_DOUBLE_EQ(shape_similarity_pct(solid(10, 10, {0, 0, 0}), solid(10, 10, {255, 255, 255})), 0.0);
    EXPECT_NEAR(shape_similarity_pct(solid(10, 10, {100, 100, 100}), solid(10, 10, {151, 151, 151})), 80.0, 1e-9);

    // A textured master against a flat crop of the same mean brightness: structure decides.
    cv::Mat master = solid(20, 20, {0, 0, 0});
    for (int r = 0; r < 20; ++r)
        for (int c = r % 2; c < 20; c += 2) master.at<cv::Vec3b>(r, c) = cv::Vec3b(200, 200, 200);
    const double flat = shape_similarity_pct(master, solid(20, 20, {100, 100, 100}));
    EXPECT_DOUBLE_EQ(flat, 0.0);
}

TEST(VisionSimilarity, OtherSizesAreResizedAndEmptyCropsScoreZero) {
    const cv::Mat master = split(40, 20, {0, 0, 0}, {255, 255, 255});
    EXPECT_GT(shape_similarity_pct(master, split(80, 40, {0, 0, 0}, {255, 255, 255})), 95.0);
    EXPECT_LT(shape_similarity_pct(master, split(80, 40, {255, 255, 255}, {0, 0, 0})), 5.0);
    EXPECT_DOUBLE_EQ(shape_similarity_pct(cv::Mat(0, 0, CV_8UC3), master), 0.0);
    EXPECT_DOUBLE_EQ(shape_similarity_pct(master, crop_frame(master, 100, 100, 5, 5)), 0.0);
}

TEST(VisionSimilarity, SearchFindsAShiftedObjectWithinTheMargin) {
    cv::Mat master_frame = solid(200, 150, {128, 128, 128});
    const cv::Mat object = texture(30, 20, 11);
    paste(master_frame, object, 80, 60);
    const cv::Mat master = crop_frame(master_frame, 80, 60, 30, 20).clone();

    for (const auto& [dx, dy] : std::vector<std::pair<int, int>>{{0, 0}, {7, -5}, {-8, 8}, {8, 0}, {0, -8}}) {
        cv::Mat live = solid(200, 150, {128, 128, 128});
        paste(live, object, 80 + dx, 60 + dy);
        const SearchResult r = shape_search_pct(master, live, 80, 60, 30, 20, 8);
        EXPECT_GT(r.score, 99.0) << dx << "," << dy;
        EXPECT_EQ(r.found_x, 80 + dx);
        EXPECT_EQ(r.found_y, 60 + dy);
    }

    // Beyond the margin it is not found where it went.
    cv::Mat far = solid(200, 150, {128, 128, 128});
    paste(far, object, 100, 60);
    const SearchResult lost = shape_search_pct(master, far, 80, 60, 30, 20, 8);
    EXPECT_NE(lost.found_x, 100);
    EXPECT_LT(lost.score, 90.0);
}

TEST(VisionSimilarity, SearchFallsBackToTheFixedComparison) {
    const cv::Mat frame = texture(100, 80, 3);
    const cv::Mat master = crop_frame(frame, 20, 20, 30, 30).clone();
    for (int margin : {0, -4}) {
        const SearchResult r = shape_search_pct(master, frame, 20, 20, 30, 30, margin);
        EXPECT_DOUBLE_EQ(r.score, shape_similarity_pct(master, crop_frame(frame, 20, 20, 30, 30)));
        EXPECT_EQ(r.found_x, 20);
        EXPECT_EQ(r.found_y, 20);
    }
    // Empty master: nothing to compare.
    const SearchResult none = shape_search_pct(cv::Mat(0, 0, CV_8UC3), frame, 5, 6, 10, 10, 5);
    EXPECT_DOUBLE_EQ(none.score, 0.0);
    EXPECT_EQ(none.found_x, 5);
    EXPECT_EQ(none.found_y, 6);
}

// A master of two grey levels in equal halves has the standard deviation (b - a) / 2.
cv::Mat two_level(int a, int b) { return split(20, 20, {a, a, a}, {b, b, b}); }

TEST(VisionSimilarity, NearlyFlatMastersAreNotSearched) {
    for (const auto& [high, searched] : std::vector<std::pair<int, bool>>{{115, false}, {116, true}}) {
        const cv::Mat master = two_level(100, high);  // standard deviation 7.5 or 8.0
        cv::Mat live = solid(100, 100, {100, 100, 100});
        paste(live, master, 43, 40);  // moved by 3 from the taught corner (40, 40)
        const SearchResult r = shape_search_pct(master, live, 40, 40, 20, 20, 5);
        if (searched) {
            EXPECT_EQ(r.found_x, 43);
            EXPECT_GT(r.score, 99.0);
        } else {
            EXPECT_EQ(r.found_x, 40);
            EXPECT_DOUBLE_EQ(r.score, shape_similarity_pct(master, crop_frame(live, 40, 40, 20, 20)));
        }
    }
}

TEST(VisionSimilarity, WindowClippedAtTheEdgeAndNegativeCorrelation) {
    const cv::Mat master = texture(30, 30, 5);
    cv::Mat live = texture(100, 100, 9);
    // At the right edge the clipped window is 25 wide, narrower than the master.
    const SearchResult clipped = shape_search_pct(master, live, 75, 10, 30, 30, 1);
    EXPECT_DOUBLE_EQ(clipped.score, 0.0);
    EXPECT_EQ(clipped.found_x, 75);
    EXPECT_EQ(clipped.found_y, 10);

    // A window holding only the master's negative correlates at -1 everywhere it fits: score 0.
    const cv::Mat stripes = two_level(0, 255);
    cv::Mat negative;
    cv::bitwise_not(stripes, negative);
    const SearchResult anti = shape_search_pct(stripes, negative, 0, 0, 20, 20, 3);
    EXPECT_DOUBLE_EQ(anti.score, 0.0);
}

TEST(VisionSimilarity, EqualMatchesReportTheFirstInRowOrder) {
    // A master that occurs twice in the window, side by side and one above the other.
    const cv::Mat master = two_level(0, 255);
    cv::Mat live = solid(120, 120, {128, 128, 128});
    paste(live, master, 70, 30);
    paste(live, master, 30, 70);
    paste(live, master, 30, 30);
    const SearchResult r = shape_search_pct(master, live, 40, 40, 20, 20, 30);
    EXPECT_EQ(r.found_x, 30);
    EXPECT_EQ(r.found_y, 30);
}

}  // namespace
}  // namespace velquor::vision
