#pragma once
// The plain results of the camera's vision functions: boxes in frame pixels, colours, readings
// of text and codes. No image library type appears here.
#include <array>
#include <string>
#include <utility>
#include <vector>

namespace velquor::vision {

struct Box {
    int x = 0;
    int y = 0;
    int w = 0;
    int h = 0;
    bool operator==(const Box&) const = default;
};

// Blue, green, red, each 0..255.
using Bgr = std::array<int, 3>;

struct SearchResult {
    double score = 0.0;
    int found_x = 0;
    int found_y = 0;
};

struct SymbolMatch {
    Box box;
    double match_pct = 0.0;
};

struct OcrWord {
    std::string text;
    double confidence = 0.0;
    Box box;
};

struct OcrReading {
    std::string text;
    double confidence = 0.0;
    std::vector<OcrWord> words;
};

struct CodeReading {
    std::string type;
    std::string data;
    Box box;
};

std::pair<double, double> box_center(const Box& box);
double distance_between_boxes_px(const Box& box_a, const Box& box_b);

}  // namespace velquor::vision
