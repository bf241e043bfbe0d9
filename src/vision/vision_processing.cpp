/*
 * Measures colour, blobs, region similarity and symbol matches on single frames with OpenCV,
 * keeping no state between calls. Counting by colour, contrast or shape first makes a
 * black-and-white mask, then takes one box per outer contour that is large enough. Region and
 * symbol search slide a template over the picture and read the correlation map; count_by_symbol
 * also sorts the hits best first, an order suppress_overlapping depends on. Bodies run through
 * guarded turn OpenCV errors into VisionError, and the component and input checks come before
 * them.
 */
#include "vision/vision_processing.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <limits>
#include <utility>

#include <opencv2/imgproc.hpp>

#include "core/py_number.h"

namespace velquor::vision {

namespace {

// Upper bounds are exclusive and must stay ascending, because classify_hue takes the first one
// above the hue: 9.9 is Red, 10 is Orange. Red stands at both ends because hue is a circle.
constexpr std::pair<int, const char*> HUE_BANDS[] = {
    {10, "Red"},   {22, "Orange"},  {33, "Yellow"},  {45, "Yellow-Green"}, {78, "Green"}, {100, "Cyan"},
    {128, "Blue"}, {145, "Purple"}, {160, "Magenta"}, {172, "Pink"},        {180, "Red"},
};

// Below these limits a pixel is too pale or too dark for its hue to mean much. color_mask reads
// them; dominant_color_name takes its limits as arguments.
constexpr int COLORFUL_SAT_MIN = 40;
constexpr int COLORFUL_VAL_MIN = 40;

// A share of the outline's length, so the corner count does not depend on size: a perimeter of 400
// px allows a deviation of 16 px.
constexpr double POLY_APPROX_EPSILON_FRAC = 0.04;
constexpr double SQUARE_ASPECT_LO = 0.85;
// About 1 / 0.85, so slightly wide and slightly tall boxes are treated alike.
constexpr double SQUARE_ASPECT_HI = 1.18;
// On the scale of 4 * pi * area / perimeter squared, where a perfect circle gives 1 and a square
// about 0.785.
constexpr double CIRCULARITY_MIN = 0.8;

constexpr double SEARCH_FLAT_STD_MIN = 8.0;

// A floor under the caller's percentage in count_by_symbol: a request for 10 % still needs a score
// of 0.35.
constexpr double SYMBOL_MIN_CANDIDATE_SCORE = 0.35;
constexpr double SYMBOL_NMS_OVERLAP_FRAC = 0.3;

// OpenCV's own errors carry source paths and assertion text; the caller gets the operation's name
// and OpenCV's short reason instead.
template <class F>
auto guarded(const char* op, F&& body) {
    // Only cv::Exception is translated. A VisionError passes through unchanged, so in nested calls
    // the message names the innermost operation.
    try {
        return body();
    } catch (const cv::Exception& e) {
        throw VisionError(std::string(op) + ": " + (e.err.empty() ? std::string(e.what()) : e.err));
    }
}

void need_pixels(const cv::Mat& image, const char* op) {
    if (image.empty()) throw VisionError(std::string(op) + ": the image is empty");
}

// NaN comes out as 100: the comparison inside std::min is false, which keeps its first argument.
double clamp_pct(double pct) { return std::max(0.0, std::min(100.0, pct)); }

// A colour component made an integer toward zero; NaN or a value past any colour is bad input.
long long colour_component(double v) {
    // The size limit also keeps the cast below within long long, where an out-of-range value would
    // be undefined behaviour.
    if (!std::isfinite(v) || std::abs(v) > 1e15) throw VisionError("a colour component must be a finite number");
    return static_cast<long long>(v);
}

int truncate_to_int(double v) {
    // Toward zero, held inside int so that absurd rectangles clip instead of overflowing.
    const double t = std::trunc(v);
    // Written as a negated comparison so that NaN lands here too. In crop_frame a NaN therefore
    // puts the right or bottom edge far below zero and the crop comes out empty.
    if (!(t > std::numeric_limits<int>::min())) return std::numeric_limits<int>::min();
    if (!(t < std::numeric_limits<int>::max())) return std::numeric_limits<int>::max();
    return static_cast<int>(t);
}

// For 8-bit input OpenCV stores hue as 0..179, two degrees per step, and saturation and value as
// 0..255. The windows and limits in the colour functions are in these units.
cv::Mat to_hsv(const cv::Mat& frame_bgr) {
    cv::Mat hsv;
    cv::cvtColor(frame_bgr, hsv, cv::COLOR_BGR2HSV);
    return hsv;
}

// Sends one pixel through the same conversion as the frames, so a target and an equal frame pixel
// get identical numbers. Components outside 0..255 are saturated: -1 becomes 0 and 256 becomes
// 255.
cv::Vec3b hsv_of(int b, int g, int r) {
    cv::Mat one(1, 1, CV_8UC3, cv::Scalar(cv::saturate_cast<uchar>(b), cv::saturate_cast<uchar>(g),
                                          cv::saturate_cast<uchar>(r)));
    return to_hsv(one).at<cv::Vec3b>(0, 0);
}

// The shorter way round the hue circle: 175 and 5 differ by 170 directly but by 10 across zero.
// For hues in 0..179 the result is at most 90.
int hue_distance(int hue, int target_hue) {
    const int d = std::abs(hue - target_hue);
    return std::min(d, 180 - d);
}

cv::Mat to_grey(const cv::Mat& bgr) {
    cv::Mat grey;
    cv::cvtColor(bgr, grey, cv::COLOR_BGR2GRAY);
    return grey;
}

// Digits are checked one by one, so a sign or a space is refused. "ff" gives 15 * 16 + 15 = 255.
// whole is only for the message, which quotes the colour as the caller wrote it.
int hex_pair(std::string_view two, std::string_view whole) {
    int v = 0;
    for (char c : two) {
        int d = 0;
        if (c >= '0' && c <= '9') d = c - '0';
        else if (c >= 'a' && c <= 'f') d = c - 'a' + 10;
        else if (c >= 'A' && c <= 'F') d = c - 'A' + 10;
        else throw VisionError("invalid colour \"" + std::string(whole) + "\": not hexadecimal");
        v = v * 16 + d;
    }
    return v;
}

// Pads to two digits but does not cut larger values: 5 gives "05", 300 gives "12c" and -5 gives
// "-05". The digits come out lowest first, hence the insertion at the front.
void hex_byte(std::string& out, long long v) {
    static const char digits[] = "0123456789abcdef";
    if (v < 0) {
        out += '-';
        v = -v;
    }
    std::string part;
    do {
        part.insert(part.begin(), digits[v % 16]);
        v /= 16;
    } while (v > 0);
    if (part.size() < 2) part.insert(part.begin(), '0');
    out += part;
}

cv::Mat otsu_mask(const cv::Mat& frame_bgr, bool invert) {
    cv::Mat blurred;
    cv::GaussianBlur(to_grey(frame_bgr), blurred, cv::Size(5, 5), 0);
    cv::Mat mask;
    // Otsu's method picks the threshold from the histogram, so the 0 passed here is not used.
    // Without invert, objects darker than the ground become white in the mask; with it, brighter
    // ones do.
    cv::threshold(blurred, mask, 0, 255, (invert ? cv::THRESH_BINARY : cv::THRESH_BINARY_INV) | cv::THRESH_OTSU);
    return mask;
}

// Opening, then closing, then the outer outlines only (a ring counts once).
std::vector<std::vector<cv::Point>> outer_contours(const cv::Mat& mask) {
    // The 3 x 3 opening must come first: it removes specks, which the 5 x 5 closing could
    // otherwise join to a blob or to each other.
    cv::Mat opened, closed;
    cv::morphologyEx(mask, opened, cv::MORPH_OPEN, cv::Mat::ones(3, 3, CV_8U));
    cv::morphologyEx(opened, closed, cv::MORPH_CLOSE, cv::Mat::ones(5, 5, CV_8U));
    std::vector<std::vector<cv::Point>> contours;
    cv::findContours(closed, contours, cv::RETR_EXTERNAL, cv::CHAIN_APPROX_SIMPLE);
    return contours;
}

Box to_box(const cv::Rect& r) { return {r.x, r.y, r.width, r.height}; }

double population_std(const cv::Mat& single_channel) {
    cv::Scalar mean, stddev;
    cv::meanStdDev(single_channel, mean, stddev);
    return stddev[0];
}

// One score per placement, indexed by the symbol's top left corner: a 640 x 480 frame and a 40 x
// 30 symbol give a map of 601 x 451. Callers run symbol_cannot_fit first, so at least one
// placement exists.
cv::Mat symbol_map(const cv::Mat& frame_bgr, const cv::Mat& symbol_bgr) {
    cv::Mat map;
    cv::matchTemplate(frame_bgr, symbol_bgr, map, cv::TM_CCOEFF_NORMED);
    return map;
}

bool symbol_cannot_fit(const cv::Mat& frame_bgr, const cv::Mat& symbol_bgr) {
    return symbol_bgr.empty() || frame_bgr.empty() || symbol_bgr.rows > frame_bgr.rows ||
           symbol_bgr.cols > frame_bgr.cols;
}

}  // namespace

// ---- colour -----------------------------------------------------------------------------------

std::string classify_hue(double hue) {
    const double h = py_mod(hue, 180.0);
    for (const auto& [upper, name] : HUE_BANDS) {
        if (upper > h) return name;
    }
    // Any h below 180 meets a band above, since the last bound is 180. This is left for a value
    // such as NaN, which fails every comparison.
    return "Red";
}

Bgr _hex_to_bgr(std::string_view hex_color) {
    std::string_view text = hex_color.empty() ? std::string_view("#ff0000") : hex_color;
    while (!text.empty() && text.front() == '#') text.remove_prefix(1);
    // Also catches text that was nothing but "#". Short forms are not expanded, so "#0f0" gives
    // red, not green.
    if (text.size() != 6) text = "ff0000";
    const int r = hex_pair(text.substr(0, 2), hex_color);
    const int g = hex_pair(text.substr(2, 2), hex_color);
    const int b = hex_pair(text.substr(4, 2), hex_color);
    return {b, g, r};
}

std::string bgr_to_hex(const std::vector<double>& bgr) {
    if (bgr.size() != 3) throw VisionError("a colour needs exactly three components (blue, green, red)");
    // The input runs blue, green, red and the text red, green, blue, so it is read backwards: {0,
    // 128, 255} gives "#ff8000".
    std::string out = "#";
    hex_byte(out, colour_component(bgr[2]));
    hex_byte(out, colour_component(bgr[1]));
    hex_byte(out, colour_component(bgr[0]));
    return out;
}

std::string dominant_color_name(const cv::Mat& frame_bgr, int sat_min, int val_min) {
    require_component(VisionComponent::OpenCV);
    need_pixels(frame_bgr, "dominant_color_name");
    return guarded("dominant_color_name", [&] {
        const cv::Mat hsv = to_hsv(frame_bgr);
        // One bin per hue step. The answer is the most frequent hue, not an average, which would
        // be misleading on a circle: reds at 2 and 178 would average to 90, a cyan.
        std::array<std::int64_t, 180> histogram{};
        std::int64_t colourful = 0;
        double value_sum = 0.0;
        for (int r = 0; r < hsv.rows; ++r) {
            const uchar* p = hsv.ptr<uchar>(r);
            for (int c = 0; c < hsv.cols; ++c, p += 3) {
                value_sum += p[2];
                if (p[1] >= sat_min && p[2] >= val_min) {
                    ++histogram[p[0] % 180];
                    ++colourful;
                }
            }
        }
        // A single colourful pixel is enough to skip this branch and name a hue. Otherwise the
        // mean brightness over the whole frame decides; exactly 85 or 170 counts as Gray.
        if (colourful == 0) {
            const double mean_value = value_sum / static_cast<double>(hsv.total());
            if (mean_value < 85) return std::string("Black");
            if (mean_value > 170) return std::string("White");
            return std::string("Gray");
        }
        // The first (lowest) hue wins a tie.
        const auto best = std::max_element(histogram.begin(), histogram.end());
        // The bin's position is the hue itself.
        return classify_hue(static_cast<double>(best - histogram.begin()));
    });
}

cv::Mat color_mask(const cv::Mat& frame_bgr, std::string_view target_hex, double tolerance_pct) {
    require_component(VisionComponent::OpenCV);
    const double tolerance = clamp_pct(tolerance_pct);
    const Bgr target = _hex_to_bgr(target_hex);
    need_pixels(frame_bgr, "color_mask");
    return guarded("color_mask", [&] {
        // Only the hue of the target is used. A grey, white or black target has hue 0 in OpenCV
        // and so selects reds.
        const int target_hue = hsv_of(target[0], target[1], target[2])[0];
        // 90 is the largest possible hue distance, so 100 % admits every hue and 10 % admits 9
        // steps either way. The saturation and value limits still apply at 100 %.
        const double half_window = tolerance / 100.0 * 90.0;
        const cv::Mat hsv = to_hsv(frame_bgr);
        cv::Mat mask = cv::Mat::zeros(hsv.rows, hsv.cols, CV_8U);
        for (int r = 0; r < hsv.rows; ++r) {
            const uchar* p = hsv.ptr<uchar>(r);
            uchar* m = mask.ptr<uchar>(r);
            for (int c = 0; c < hsv.cols; ++c, p += 3) {
                if (hue_distance(p[0], target_hue) <= half_window && p[1] >= COLORFUL_SAT_MIN &&
                    p[2] >= COLORFUL_VAL_MIN)
                    m[c] = 255;
            }
        }
        return mask;
    });
}

double color_coverage_pct(const cv::Mat& frame_bgr, std::string_view target_hex, double tolerance_pct) {
    const cv::Mat mask = color_mask(frame_bgr, target_hex, tolerance_pct);
    // The share is of all pixels, grey ones included. An empty frame has already thrown in
    // color_mask, so the total is not zero.
    return 100.0 * static_cast<double>(cv::countNonZero(mask)) / static_cast<double>(mask.total());
}

double taught_color_coverage_pct(const cv::Mat& frame_bgr, const std::vector<double>& target_bgr,
                                 double tolerance_pct) {
    require_component(VisionComponent::OpenCV);
    const double tolerance = clamp_pct(tolerance_pct);
    if (target_bgr.size() != 3) throw VisionError("a taught colour needs exactly three components (blue, green, red)");
    need_pixels(frame_bgr, "taught_color_coverage_pct");
    return guarded("taught_color_coverage_pct", [&] {
        // The clamp makes the narrowing to int harmless for huge values, and hsv_of then saturates
        // the rest: 1e12 becomes 256 here and 255 there.
        const cv::Vec3b target = hsv_of(int(std::clamp(colour_component(target_bgr[0]), -1LL, 256LL)),
                                        int(std::clamp(colour_component(target_bgr[1]), -1LL, 256LL)),
                                        int(std::clamp(colour_component(target_bgr[2]), -1LL, 256LL)));
        const int th = target[0], ts = target[1], tv = target[2];
        const double hue_window = tolerance / 100.0 * 90.0;
        // Never narrower than 20, so lighting noise is tolerated even at 0 %. A tolerance of 10 %
        // gives 43.5, and 100 % gives 255, which admits every saturation and value. Unlike
        // color_mask there is no lower limit, so pale and dark colours can be taught.
        const double sv_window = tolerance / 100.0 * 235.0 + 20.0;
        const cv::Mat hsv = to_hsv(frame_bgr);
        std::int64_t matching = 0;
        for (int r = 0; r < hsv.rows; ++r) {
            const uchar* p = hsv.ptr<uchar>(r);
            for (int c = 0; c < hsv.cols; ++c, p += 3) {
                if (hue_distance(p[0], th) <= hue_window && std::abs(int(p[1]) - ts) <= sv_window &&
                    std::abs(int(p[2]) - tv) <= sv_window)
                    ++matching;
            }
        }
        return 100.0 * static_cast<double>(matching) / static_cast<double>(hsv.total());
    });
}

cv::Mat crop_frame(const cv::Mat& frame, double x, double y, double w, double h) {
    const int left = std::max(0, truncate_to_int(x));
    const int top = std::max(0, truncate_to_int(y));
    // The far edge is truncated after the addition, not the width on its own: x = 10.6 and w = 5.6
    // give columns 10 up to 16, a width of 6.
    const int right = std::min(frame.cols, truncate_to_int(x + w));
    const int bottom = std::min(frame.rows, truncate_to_int(y + h));
    if (right <= left || bottom <= top) return cv::Mat(0, 0, frame.type());
    // The result shares the frame's pixels, so writing to it changes the frame. The clipping above
    // is needed because cv::Mat rejects a rectangle that reaches outside.
    return frame(cv::Rect(left, top, right - left, bottom - top));
}

Bgr average_color_bgr(const cv::Mat& frame) {
    if (frame.total() == 0) return {0, 0, 0};
    const cv::Scalar mean = cv::mean(frame);
    return {static_cast<int>(py_round_to_int(mean[0])), static_cast<int>(py_round_to_int(mean[1])),
            static_cast<int>(py_round_to_int(mean[2]))};
}

// ---- blobs ------------------------------------------------------------------------------------

std::vector<Box> _boxes_from_mask(const cv::Mat& mask, int min_area) {
    require_component(VisionComponent::OpenCV);
    need_pixels(mask, "count");
    return guarded("count", [&] {
        std::vector<Box> boxes;
        for (const auto& contour : outer_contours(mask)) {
            // contourArea measures the polygon through the outline's pixel centres, so a filled 10
            // x 10 square counts as 81, not 100, while its box is still 10 x 10. Holes are not
            // subtracted.
            if (cv::contourArea(contour) < min_area) continue;
            boxes.push_back(to_box(cv::boundingRect(contour)));
        }
        return boxes;
    });
}

std::vector<Box> count_by_color(const cv::Mat& frame_bgr, std::string_view target_hex, double tolerance_pct,
                                int min_area) {
    return _boxes_from_mask(color_mask(frame_bgr, target_hex, tolerance_pct), min_area);
}

std::vector<Box> count_by_contrast(const cv::Mat& frame_bgr, int min_area, bool invert) {
    require_component(VisionComponent::OpenCV);
    need_pixels(frame_bgr, "count_by_contrast");
    // The mask is made under this function's name; errors from the contour step carry the name
    // "count".
    const cv::Mat mask = guarded("count_by_contrast", [&] { return otsu_mask(frame_bgr, invert); });
    return _boxes_from_mask(mask, min_area);
}

std::string classify_contour_shape(const std::vector<cv::Point>& contour) {
    require_component(VisionComponent::OpenCV);
    return guarded("classify_contour_shape", [&] {
        if (contour.empty()) return std::string("Polygon");
        const double perimeter = cv::arcLength(contour, true);
        const double area = cv::contourArea(contour);
        // A single point or a straight line encloses no area. Leaving here also keeps the division
        // by the squared perimeter below away from zero.
        if (perimeter <= 0 || area <= 0) return std::string("Polygon");
        std::vector<cv::Point> approx;
        cv::approxPolyDP(contour, approx, POLY_APPROX_EPSILON_FRAC * perimeter, true);
        const std::size_t n = approx.size();
        if (n <= 3) return std::string("Triangle");
        if (n == 4) {
            // The box is upright, so the aspect is that of the extent in the picture, not of the
            // sides. A box of 90 x 100 gives 0.9 and Square; 120 x 100 gives 1.2 and Rectangle.
            const cv::Rect r = cv::boundingRect(approx);
            const double aspect = r.height == 0 ? 1.0 : static_cast<double>(r.width) / r.height;
            return std::string(SQUARE_ASPECT_LO <= aspect && aspect <= SQUARE_ASPECT_HI ? "Square" : "Rectangle");
        }
        // Reached with five or more corners left. The ratio falls as the outline gets longer for
        // the same area.
        const double circularity = (4.0 * CV_PI * area) / (perimeter * perimeter);
        return std::string(circularity >= CIRCULARITY_MIN ? "Circle" : "Polygon");
    });
}

std::vector<Box> count_by_shape(const cv::Mat& frame_bgr, int min_area, std::string_view shape, bool invert) {
    require_component(VisionComponent::OpenCV);
    need_pixels(frame_bgr, "count_by_shape");
    return guarded("count_by_shape", [&] {
        std::vector<Box> boxes;
        for (const auto& contour : outer_contours(otsu_mask(frame_bgr, invert))) {
            // Small contours are dropped before the costlier shape test. "Any" skips that test
            // altogether.
            if (cv::contourArea(contour) < min_area) continue;
            if (shape != "Any" && classify_contour_shape(contour) != shape) continue;
            boxes.push_back(to_box(cv::boundingRect(contour)));
        }
        return boxes;
    });
}

// ---- region similarity ------------------------------------------------------------------------

double _mad_score(const cv::Mat& a, const cv::Mat& b) {
    // type() includes the channel count, so this also refuses float images with more than one
    // channel, which the loop below would read only in part.
    if (a.size() != b.size() || a.type() != CV_32F || b.type() != CV_32F)
        throw VisionError("comparing images of different shapes");
    if (a.total() == 0) return 100.0;
    double sum = 0.0;
    for (int r = 0; r < a.rows; ++r) {
        const float* pa = a.ptr<float>(r);
        const float* pb = b.ptr<float>(r);
        for (int c = 0; c < a.cols; ++c) sum += std::abs(double(pa[c]) - double(pb[c]));
    }
    const double d = sum / static_cast<double>(a.total());
    // The mean absolute difference on a scale where 255 is the worst: a mean difference of 51
    // gives 80.
    return std::max(0.0, std::min(100.0, 100.0 * (1.0 - d / 255.0)));
}

// Takes the lower of two scores, so a difference in either pulls the result down. Brightness
// compares grey levels pixel by pixel; structure compares only how widely the levels spread.
double shape_similarity_pct(const cv::Mat& master_crop, const cv::Mat& test_crop) {
    require_component(VisionComponent::OpenCV);
    if (master_crop.total() == 0 || test_crop.total() == 0) return 0.0;
    return guarded("shape_similarity_pct", [&] {
        // Copies the header, not the pixels. When the sizes differ, cv::resize gives test a buffer
        // of its own and the caller's crop stays unchanged.
        cv::Mat test = test_crop;
        if (test.rows != master_crop.rows || test.cols != master_crop.cols)
            cv::resize(test_crop, test, cv::Size(master_crop.cols, master_crop.rows));
        cv::Mat a, b;
        to_grey(master_crop).convertTo(a, CV_32F);
        to_grey(test).convertTo(b, CV_32F);
        const double brightness = _mad_score(a, b);
        const double sa = population_std(a), sb = population_std(b);
        const double hi = std::max(sa, sb), lo = std::min(sa, sb);
        // Spreads of 20 and 40 give 50. When both are under 3 the crops count as equally flat,
        // which also avoids dividing zero by zero.
        const double structure = hi < 3.0 ? 100.0 : 100.0 * (lo / hi);
        return std::min(structure, brightness);
    });
}

SearchResult shape_search_pct(const cv::Mat& master_crop, const cv::Mat& frame, int region_x, int region_y,
                              int region_w, int region_h, int margin) {
    require_component(VisionComponent::OpenCV);
    const SearchResult nothing{0.0, region_x, region_y};
    if (master_crop.total() == 0) return nothing;
    const auto in_place = [&] {
        return SearchResult{
            shape_similarity_pct(master_crop, crop_frame(frame, region_x, region_y, region_w, region_h)), region_x,
            region_y};
    };
    if (margin <= 0) return in_place();
    return guarded("shape_search_pct", [&] {
        const cv::Mat master_grey = to_grey(master_crop);
        // The normalised correlation divides by the template's own variation, so a nearly uniform
        // master gives no usable peak. It is compared in place instead.
        if (population_std(master_grey) < SEARCH_FLAT_STD_MIN) return in_place();
        const int mh = master_grey.rows, mw = master_grey.cols;
        // Computed in long long because region and margin together may not fit an int. The values
        // are narrowed only after the size test below, when they lie within the frame.
        const long long x0 = std::max(0LL, static_cast<long long>(region_x) - margin);
        const long long y0 = std::max(0LL, static_cast<long long>(region_y) - margin);
        const long long x1 = std::min<long long>(frame.cols, static_cast<long long>(region_x) + region_w + margin);
        const long long y1 = std::min<long long>(frame.rows, static_cast<long long>(region_y) + region_h + margin);
        // Also catches a region wholly outside the frame, where the difference is negative. The
        // master is not scaled to fit; the score is 0 at the taught position.
        if (x1 - x0 < mw || y1 - y0 < mh) return nothing;
        const cv::Mat window = frame(cv::Rect(int(x0), int(y0), int(x1 - x0), int(y1 - y0)));
        cv::Mat map;
        cv::matchTemplate(to_grey(window), master_grey, map, cv::TM_CCOEFF_NORMED);
        double best = 0.0;
        cv::Point at;
        cv::minMaxLoc(map, nullptr, &best, nullptr, &at);
        // The peak is relative to the window, so its origin is added back: region_x = 100 and
        // margin = 20 start the window at 80, and a peak at 25 means x = 105. Negative correlation
        // counts as 0.
        return SearchResult{std::max(0.0, best) * 100.0, int(x0) + at.x, int(y0) + at.y};
    });
}

// ---- symbols ----------------------------------------------------------------------------------

namespace {

// Both boxes are sw x sh. With 10 x 10 symbols the limit is 30: a sideways shift of 6 leaves an
// overlap of 40 and suppresses, a shift of 8 leaves 20 and does not. Boxes that only touch do not
// overlap.
bool suppresses(int x, int y, const Box& accepted, int sw, int sh, double limit) {
    const int ix0 = std::max(x, accepted.x), iy0 = std::max(y, accepted.y);
    const int ix1 = std::min(x + sw, accepted.x + accepted.w), iy1 = std::min(y + sh, accepted.y + accepted.h);
    if (ix1 <= ix0 || iy1 <= iy0) return false;
    return static_cast<double>(ix1 - ix0) * (iy1 - iy0) > limit;
}

}  // namespace

std::vector<Box> suppress_overlapping_plain(const std::vector<SymbolCandidate>& sorted, int sw, int sh) {
    const double limit = SYMBOL_NMS_OVERLAP_FRAC * sw * sh;
    std::vector<Box> accepted;
    for (const SymbolCandidate& c : sorted) {
        bool keep = true;
        for (const Box& b : accepted) {
            if (suppresses(c.x, c.y, b, sw, sh, limit)) {
                keep = false;
                break;
            }
        }
        if (keep) accepted.push_back({c.x, c.y, sw, sh});
    }
    return accepted;
}

std::vector<Box> suppress_overlapping(const std::vector<SymbolCandidate>& sorted, int sw, int sh) {
    if (sorted.empty()) return {};
    // The cell size is the symbol's size, so zero would divide by zero below.
    if (sw <= 0 || sh <= 0) return suppress_overlapping_plain(sorted, sw, sh);
    // Every box has the symbol's size, so only boxes whose corner lies in the candidate's grid
    // cell of that size or in one of its eight neighbours can overlap it. Whether a candidate
    // survives does not depend on the order of comparison, so the result is the plain loop's.
    int max_x = 0, max_y = 0;
    for (const SymbolCandidate& c : sorted) {
        // Integer division rounds toward zero, so negative corners would share cell 0 with
        // positive ones or give a negative index.
        if (c.x < 0 || c.y < 0) return suppress_overlapping_plain(sorted, sw, sh);
        max_x = std::max(max_x, c.x);
        max_y = std::max(max_y, c.y);
    }
    const int cols = max_x / sw + 1, rows = max_y / sh + 1;
    std::vector<std::vector<int>> cells(static_cast<std::size_t>(cols) * rows);
    const double limit = SYMBOL_NMS_OVERLAP_FRAC * sw * sh;
    std::vector<Box> accepted;
    for (const SymbolCandidate& c : sorted) {
        // With sw = 10, a candidate at x = 25 is in column 2 and looks at columns 1 to 3, corners
        // 10 to 39. Only corners from 16 to 34 could overlap it.
        const int cx = c.x / sw, cy = c.y / sh;
        bool keep = true;
        // The break below leaves only the innermost loop; testing keep here ends the other two.
        for (int gy = std::max(0, cy - 1); keep && gy <= std::min(rows - 1, cy + 1); ++gy) {
            for (int gx = std::max(0, cx - 1); keep && gx <= std::min(cols - 1, cx + 1); ++gx) {
                for (int index : cells[static_cast<std::size_t>(gy) * cols + gx]) {
                    if (suppresses(c.x, c.y, accepted[index], sw, sh, limit)) {
                        keep = false;
                        break;
                    }
                }
            }
        }
        if (!keep) continue;
        // The index is taken before the box is appended, so it is the position the box is about to
        // get.
        cells[static_cast<std::size_t>(cy) * cols + cx].push_back(static_cast<int>(accepted.size()));
        accepted.push_back({c.x, c.y, sw, sh});
    }
    return accepted;
}

std::vector<Box> count_by_symbol(const cv::Mat& frame_bgr, const cv::Mat& symbol_bgr, double min_match_pct) {
    require_component(VisionComponent::OpenCV);
    if (symbol_cannot_fit(frame_bgr, symbol_bgr)) return {};
    return guarded("count_by_symbol", [&] {
        const cv::Mat map = symbol_map(frame_bgr, symbol_bgr);
        const double t = std::max(clamp_pct(min_match_pct) / 100.0, SYMBOL_MIN_CANDIDATE_SCORE);
        // The map is 32-bit: the threshold is compared at that precision.
        const float threshold = static_cast<float>(t);
        std::vector<SymbolCandidate> candidates;
        for (int y = 0; y < map.rows; ++y) {
            const float* row = map.ptr<float>(y);
            for (int x = 0; x < map.cols; ++x) {
                if (row[x] >= threshold) candidates.push_back({x, y, double(row[x])});
            }
        }
        // Suppression keeps the first of two overlapping hits, so the best must come first. A
        // stable sort leaves equal scores in scan order, row by row, which makes the result
        // repeatable.
        std::stable_sort(candidates.begin(), candidates.end(),
                         [](const SymbolCandidate& a, const SymbolCandidate& b) { return a.score > b.score; });
        return suppress_overlapping(candidates, symbol_bgr.cols, symbol_bgr.rows);
    });
}

std::optional<SymbolMatch> find_symbol(const cv::Mat& frame_bgr, const cv::Mat& symbol_bgr, double min_match_pct) {
    require_component(VisionComponent::OpenCV);
    if (symbol_cannot_fit(frame_bgr, symbol_bgr)) return std::nullopt;
    return guarded("find_symbol", [&]() -> std::optional<SymbolMatch> {
        const cv::Mat map = symbol_map(frame_bgr, symbol_bgr);
        double best = 0.0;
        cv::Point at;
        cv::minMaxLoc(map, nullptr, &best, nullptr, &at);
        // The floor of count_by_symbol does not apply here: at 20 % a best score of 0.3 is
        // returned, though count_by_symbol would not count it.
        const double t = clamp_pct(min_match_pct) / 100.0;
        if (best < t) return std::nullopt;
        return SymbolMatch{{at.x, at.y, symbol_bgr.cols, symbol_bgr.rows}, best * 100.0};
    });
}

}  // namespace velquor::vision
