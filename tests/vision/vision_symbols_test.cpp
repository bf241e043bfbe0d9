#include <random>

#include <gtest/gtest.h>

#include "vision/vision_fixtures.h"
#include "vision/vision_processing.h"

namespace velquor::vision {
namespace {

using namespace velquor::test::vision;

TEST(VisionSymbols, SuppressionComparesOverlapWithThirtyPercentOfTheSymbol) {
    // A 10 x 10 symbol: the limit is 30 px, compared strictly. Two such boxes overlap by ox x oy
    // pixels, so 31 cannot occur; 30 (3 x 10, 5 x 6) is kept and 32 (4 x 8) is the first above.
    for (int ox = 1; ox <= 10; ++ox) {
        for (int oy = 1; oy <= 10; ++oy) {
            const std::vector<SymbolCandidate> sorted = {{50, 50, 0.9}, {50 + 10 - ox, 50 + 10 - oy, 0.8}};
            const std::size_t expected = ox * oy > 30 ? 1u : 2u;
            EXPECT_EQ(suppress_overlapping(sorted, 10, 10).size(), expected) << ox << " x " << oy;
            EXPECT_EQ(suppress_overlapping_plain(sorted, 10, 10).size(), expected) << ox << " x " << oy;
        }
    }
    // On a 20 x 10 symbol the limit is 60 px: 20 x 3 = 60 is kept, 20 x 4 = 80 is not; a
    // candidate that starts above or left of the accepted box counts the same way.
    struct Case {
        int dx, dy;
        std::size_t kept;
    };
    const std::vector<Case> cases = {{0, 7, 2},   {0, 6, 1},  {0, -7, 2}, {0, -6, 1}, {20, 0, 2},
                                     {0, 10, 2},  {-20, 0, 2}, {19, 0, 2}, {3, 6, 1},  {-14, 0, 2}, {-13, 1, 1}};
    for (const Case& c : cases) {
        const std::vector<SymbolCandidate> sorted = {{40, 40, 0.9}, {40 + c.dx, 40 + c.dy, 0.8}};
        EXPECT_EQ(suppress_overlapping(sorted, 20, 10).size(), c.kept) << c.dx << "," << c.dy;
    }
    // Suppressed candidates suppress nothing: the third box overlaps only the dropped second one.
    const std::vector<SymbolCandidate> chain = {{0, 0, 0.9}, {5, 0, 0.8}, {10, 0, 0.7}};
    EXPECT_EQ(suppress_overlapping(chain, 10, 10), (std::vector<Box>{{0, 0, 10, 10}, {10, 0, 10, 10}}));
}

TEST(VisionSymbols, EqualScoresKeepRowOrder) {
    cv::Mat frame = solid(60, 60, {40, 40, 40});
    const cv::Mat symbol = texture(10, 10, 21);
    paste(frame, symbol, 20, 20);
    // Sorting is stable: of two equal candidates the upper, then the left one is accepted.
    const std::vector<SymbolCandidate> upper_first = {{5, 3, 0.7}, {8, 5, 0.7}};
    EXPECT_EQ(suppress_overlapping(upper_first, 10, 10), (std::vector<Box>{{5, 3, 10, 10}}));
    EXPECT_EQ(count_by_symbol(frame, symbol, 90), (std::vector<Box>{{20, 20, 10, 10}}));
}

TEST(VisionSymbols, GridSuppressionEqualsThePlainLoop) {
    std::mt19937 rng(5);
    std::uniform_int_distribution<int> pos(0, 300);
    std::uniform_real_distribution<double> score(0.35, 1.0);
    for (const auto& [sw, sh] : std::vector<std::pair<int, int>>{{10, 10}, {48, 48}, {7, 23}, {1, 1}}) {
        std::vector<SymbolCandidate> candidates;
        for (int i = 0; i < 4000; ++i) candidates.push_back({pos(rng), pos(rng), score(rng)});
        std::stable_sort(candidates.begin(), candidates.end(),
                         [](const SymbolCandidate& a, const SymbolCandidate& b) { return a.score > b.score; });
        const auto fast = suppress_overlapping(candidates, sw, sh);
        EXPECT_EQ(fast, suppress_overlapping_plain(candidates, sw, sh)) << sw << " x " << sh;
        EXPECT_GT(fast.size(), 1u);
    }
}

TEST(VisionSymbols, CountsEveryOccurrenceBestFirst) {
    const cv::Mat symbol = texture(16, 12, 31);
    cv::Mat frame = solid(200, 120, {90, 90, 90});
    paste(frame, symbol, 10, 10);
    paste(frame, symbol, 150, 20);
    cv::Mat faded = symbol * 0.9 + cv::Scalar(10, 10, 10);
    paste(frame, faded, 60, 90);
    const auto boxes = count_by_symbol(frame, symbol, 80);
    ASSERT_EQ(boxes.size(), 3u);
    for (const Box& b : boxes) {
        EXPECT_EQ(b.w, 16);
        EXPECT_EQ(b.h, 12);
    }
    // The two exact copies come first, upper one first; the faded copy scores lower.
    EXPECT_EQ(boxes[0], (Box{10, 10, 16, 12}));
    EXPECT_EQ(boxes[1], (Box{150, 20, 16, 12}));
    EXPECT_EQ(boxes[2], (Box{60, 90, 16, 12}));
}

TEST(VisionSymbols, SymbolThatCannotFitOrIsEmptyFindsNothing) {
    const cv::Mat frame = texture(40, 30, 1);
    const std::vector<cv::Mat> unfit = {cv::Mat(0, 0, CV_8UC3), texture(41, 30, 2), texture(40, 31, 2)};
    for (const cv::Mat& symbol : unfit) {
        EXPECT_TRUE(count_by_symbol(frame, symbol, 50).empty());
        EXPECT_FALSE(find_symbol(frame, symbol, 50).has_value());
    }
    EXPECT_TRUE(count_by_symbol(cv::Mat(0, 0, CV_8UC3), texture(4, 4, 2), 50).empty());
    EXPECT_FALSE(find_symbol(cv::Mat(), texture(4, 4, 2), 50).has_value());

    // As large as the frame: one position.
    EXPECT_EQ(count_by_symbol(frame, frame, 99), (std::vector<Box>{{0, 0, 40, 30}}));
    const auto same = find_symbol(frame, frame, 99);
    ASSERT_TRUE(same.has_value());
    EXPECT_EQ(same->box, (Box{0, 0, 40, 30}));
    EXPECT_NEAR(same->match_pct, 100.0, 1e-3);
    EXPECT_TRUE(count_by_symbol(frame, texture(40, 30, 99), 50).empty());

    // A grey symbol against a colour frame is refused by the matching, as our error.
    cv::Mat grey(5, 5, CV_8UC1, cv::Scalar(3));
    EXPECT_THROW(count_by_symbol(frame, grey, 50), VisionError);
}

TEST(VisionSymbols, CountingHasAFloorThatTheBestMatchDoesNot) {
    // A weak copy: a quarter of the symbol over independent noise correlates at about 0.3.
    const cv::Mat symbol = texture(24, 24, 41);
    cv::Mat frame = solid(120, 100, {128, 128, 128});
    cv::Mat weak;
    cv::addWeighted(symbol, 0.25, texture(24, 24, 42), 0.75, 0, weak);
    paste(frame, weak, 50, 40);
    const auto best = find_symbol(frame, symbol, 20);
    ASSERT_TRUE(best.has_value());
    ASSERT_GT(best->match_pct, 20.0);
    ASSERT_LT(best->match_pct, 35.0);
    EXPECT_EQ(best->box, (Box{50, 40, 24, 24}));
    for (double pct : {0.0, 20.0, -5.0}) EXPECT_TRUE(count_by_symbol(frame, symbol, pct).empty()) << pct;

    // find_symbol's threshold is inclusive and unclamped below 100.
    EXPECT_TRUE(find_symbol(frame, symbol, best->match_pct).has_value());
    EXPECT_FALSE(find_symbol(frame, symbol, best->match_pct + 1e-6).has_value());

    // Above 100 the count threshold is 1.0: only an exact copy reaches it (within float error).
    cv::Mat exact = solid(120, 100, {128, 128, 128});
    paste(exact, symbol, 10, 10);
    paste(exact, weak, 60, 60);
    const auto strict = count_by_symbol(exact, symbol, 150);
    EXPECT_LE(strict.size(), 1u);
    EXPECT_EQ(count_by_symbol(exact, symbol, 99.9).size(), 1u);
}

TEST(VisionSymbols, ColourSeparatesEquallyShapedSymbols) {
    cv::Mat symbol = solid(12, 12, {255, 255, 255});
    fill_rect(symbol, 3, 3, 6, 6, {0, 0, 255});
    cv::Mat other = solid(12, 12, {255, 255, 255});
    fill_rect(other, 3, 3, 6, 6, {0, 255, 0});
    cv::Mat frame = solid(80, 40, {255, 255, 255});
    paste(frame, symbol, 5, 10);
    paste(frame, other, 50, 10);
    const auto boxes = count_by_symbol(frame, symbol, 90);
    EXPECT_EQ(boxes, (std::vector<Box>{{5, 10, 12, 12}}));
}

TEST(VisionSymbols, CentresAndDistances) {
    const auto [cx, cy] = box_center({10, 20, 5, 4});
    EXPECT_DOUBLE_EQ(cx, 12.5);
    EXPECT_DOUBLE_EQ(cy, 22.0);
    EXPECT_DOUBLE_EQ(distance_between_boxes_px({0, 0, 10, 10}, {30, 40, 10, 10}), 50.0);
    EXPECT_DOUBLE_EQ(distance_between_boxes_px({30, 40, 10, 10}, {0, 0, 10, 10}), 50.0);
    EXPECT_DOUBLE_EQ(distance_between_boxes_px({7, 8, 3, 3}, {7, 8, 3, 3}), 0.0);
    EXPECT_DOUBLE_EQ(distance_between_boxes_px({0, 0, 1, 1}, {0, 0, 2, 2}), std::sqrt(0.5));
}

}  // namespace
}  // namespace velquor::vision
