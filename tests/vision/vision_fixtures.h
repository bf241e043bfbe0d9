#pragma once
// Drawn test frames for the vision functions and their callers: solid and split frames, colours
// of a chosen hue, LINE_8 shapes of known areas, seeded textures, a line of text and codes.
#include <array>
#include <cstdlib>
#include <stdexcept>
#include <string>
#include <vector>

#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>
#include <opencv2/objdetect.hpp>

namespace velquor::test::vision {

using Colour = std::array<int, 3>;  // blue, green, red

inline cv::Scalar scalar(const Colour& c) { return cv::Scalar(c[0], c[1], c[2]); }

inline cv::Mat solid(int w, int h, const Colour& c) { return cv::Mat(h, w, CV_8UC3, scalar(c)); }

// Left half one colour, right half the other (the right half gets the odd column).
inline cv::Mat split(int w, int h, const Colour& left, const Colour& right) {
    cv::Mat frame = solid(w, h, right);
    frame(cv::Rect(0, 0, w / 2, h)).setTo(scalar(left));
    return frame;
}

inline cv::Vec3b hsv_of(const Colour& c) {
    cv::Mat one(1, 1, CV_8UC3, scalar(c)), hsv;
    cv::cvtColor(one, hsv, cv::COLOR_BGR2HSV);
    return hsv.at<cv::Vec3b>(0, 0);
}

// A colour whose forward conversion gives exactly this hue, saturation and value (the backward
// conversion alone may land one step off, so its neighbours are searched). Not every triple exists
// in 8 bits (a dark colour has few saturations): `sat_slack` accepts a saturation that far off.
inline Colour colour_for_hsv(int hue, int sat = 255, int val = 255, int sat_slack = 0) {
    cv::Mat one(1, 1, CV_8UC3, cv::Scalar(hue, sat, val)), bgr;
    cv::cvtColor(one, bgr, cv::COLOR_HSV2BGR);
    const cv::Vec3b start = bgr.at<cv::Vec3b>(0, 0);
    for (int radius = 0; radius <= 6; ++radius) {
        for (int db = -radius; db <= radius; ++db)
            for (int dg = -radius; dg <= radius; ++dg)
                for (int dr = -radius; dr <= radius; ++dr) {
                    const Colour c = {cv::saturate_cast<uchar>(start[0] + db), cv::saturate_cast<uchar>(start[1] + dg),
                                      cv::saturate_cast<uchar>(start[2] + dr)};
                    const cv::Vec3b back = hsv_of(c);
                    if (back[0] == hue && std::abs(back[1] - sat) <= sat_slack && back[2] == val) return c;
                }
    }
    throw std::runtime_error("no colour has hue " + std::to_string(hue) + ", saturation " + std::to_string(sat) +
                             ", value " + std::to_string(val));
}

// A colour of this hue, fully saturated and bright.
inline Colour colour_for_hue(int hue) { return colour_for_hsv(hue, 255, 255); }

// Filled, with LINE_8 edges: an n x n square has the contour area (n - 1)^2.
inline void fill_rect(cv::Mat& frame, int x, int y, int w, int h, const Colour& c) {
    frame(cv::Rect(x, y, w, h)).setTo(scalar(c));
}

inline void fill_circle(cv::Mat& frame, int cx, int cy, int r, const Colour& c) {
    cv::circle(frame, cv::Point(cx, cy), r, scalar(c), cv::FILLED, cv::LINE_8);
}

inline void fill_polygon(cv::Mat& frame, const std::vector<cv::Point>& corners, const Colour& c) {
    cv::fillPoly(frame, std::vector<std::vector<cv::Point>>{corners}, scalar(c), cv::LINE_8);
}

// Uniform noise from a fixed seed: the same picture on every run.
inline cv::Mat texture(int w, int h, unsigned seed) {
    cv::Mat frame(h, w, CV_8UC3);
    cv::RNG rng(seed);
    rng.fill(frame, cv::RNG::UNIFORM, 0, 256);
    return frame;
}

// One line of black text on white.
inline cv::Mat text_line(const std::string& text, int w = 300, int h = 80, double scale = 1.6, int thickness = 3) {
    cv::Mat frame = solid(w, h, {255, 255, 255});
    int baseline = 0;
    const cv::Size size = cv::getTextSize(text, cv::FONT_HERSHEY_SIMPLEX, scale, thickness, &baseline);
    cv::putText(frame, text, cv::Point((w - size.width) / 2, (h + size.height) / 2), cv::FONT_HERSHEY_SIMPLEX, scale,
                cv::Scalar(0, 0, 0), thickness, cv::LINE_AA);
    return frame;
}

// A QR code drawn by OpenCV's encoder, `module_px` pixels per module, with a white quiet zone.
inline cv::Mat qr_code(const std::string& text, int module_px = 6) {
    cv::Mat modules;
    cv::QRCodeEncoder::create()->encode(text, modules);
    if (modules.empty()) throw std::runtime_error("QR encoder gave nothing");
    cv::Mat big;
    cv::resize(modules, big, cv::Size(), module_px, module_px, cv::INTER_NEAREST);
    cv::Mat padded;
    cv::copyMakeBorder(big, padded, 4 * module_px, 4 * module_px, 4 * module_px, 4 * module_px, cv::BORDER_CONSTANT,
                       cv::Scalar(255));
    cv::Mat bgr;
    cv::cvtColor(padded, bgr, cv::COLOR_GRAY2BGR);
    return bgr;
}

// An EAN-13 symbol for 12 digits (the check digit is added), `module_px` pixels per module.
inline cv::Mat ean13(const std::string& twelve_digits, int module_px = 3, int bar_height = 80) {
    if (twelve_digits.size() != 12) throw std::runtime_error("EAN-13 takes 12 digits");
    int sum = 0;
    for (int i = 0; i < 12; ++i) sum += (twelve_digits[i] - '0') * (i % 2 == 0 ? 1 : 3);
    const std::string digits = twelve_digits + char('0' + (10 - sum % 10) % 10);
    static const char* L[] = {"0001101", "0011001", "0010011", "0111101", "0100011",
                              "0110001", "0101111", "0111011", "0110111", "0001011"};
    static const char* G[] = {"0100111", "0110011", "0011011", "0100001", "0011101",
                              "0111001", "0000101", "0010001", "0001001", "0010111"};
    static const char* R[] = {"1110010", "1100110", "1101100", "1000010", "1011100",
                              "1001110", "1010000", "1000100", "1001000", "1110100"};
    static const char* parity[] = {"LLLLLL", "LLGLGG", "LLGGLG", "LLGGGL", "LGLLGG",
                                   "LGGLLG", "LGGGLL", "LGLGLG", "LGLGGL", "LGGLGL"};
    std::string bits = "101";
    const char* par = parity[digits[0] - '0'];
    for (int i = 1; i <= 6; ++i) bits += (par[i - 1] == 'L' ? L : G)[digits[i] - '0'];
    bits += "01010";
    for (int i = 7; i <= 12; ++i) bits += R[digits[i] - '0'];
    bits += "101";
    const int quiet = 11 * module_px;
    cv::Mat frame = solid(static_cast<int>(bits.size()) * module_px + 2 * quiet, bar_height + 2 * quiet,
                          {255, 255, 255});
    for (std::size_t i = 0; i < bits.size(); ++i) {
        if (bits[i] == '1')
            frame(cv::Rect(quiet + static_cast<int>(i) * module_px, quiet, module_px, bar_height)).setTo(cv::Scalar(0, 0, 0));
    }
    return frame;
}

// Pastes `part` into `frame` with its top-left corner at (x, y).
inline void paste(cv::Mat& frame, const cv::Mat& part, int x, int y) { part.copyTo(frame(cv::Rect(x, y, part.cols, part.rows))); }

}  // namespace velquor::test::vision
