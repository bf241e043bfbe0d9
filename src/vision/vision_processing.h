#pragma once
// The camera's vision functions: plain functions of one frame that keep no state and touch no
// user interface. Frames are cv::Mat CV_8UC3 in blue, green, red order; boxes are (x, y, w, h) in
// the pixels of the image passed in; percentages are reals 0..100 and never rounded here.
//
// Failures are thrown to the caller: VisionComponentMissing when a component is absent,
// OcrEngineNotFound when the OCR program cannot be found, VisionError for everything else
// (OpenCV's own errors are turned into VisionError with the operation's name).
#include <array>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <opencv2/core.hpp>

#include "vision_api/shape_kinds.h"
#include "vision_api/vision_types.h"
#include "vision_api/vision_components.h"

namespace velquor::vision {

// ---- colour -----------------------------------------------------------------------------------

// Name of a hue on OpenCV's 0..179 scale; other values wrap around.
std::string classify_hue(double hue);
// "#rrggbb" (any case, any number of leading "#") to (b, g, r). Empty text or a wrong length gives
// red; six characters that are not hexadecimal throw VisionError.
Bgr _hex_to_bgr(std::string_view hex_color);
// Exactly three components (b, g, r), truncated toward zero, to "#rrggbb" in lower case; any
// other count throws VisionError.
std::string bgr_to_hex(const std::vector<double>& bgr);

std::string dominant_color_name(const cv::Mat& frame_bgr, int sat_min = 40, int val_min = 40);
// 8-bit mask, 255 where a colourful pixel's hue lies within the tolerance window of the target's.
cv::Mat color_mask(const cv::Mat& frame_bgr, std::string_view target_hex, double tolerance_pct);
double color_coverage_pct(const cv::Mat& frame_bgr, std::string_view target_hex, double tolerance_pct);
// Share of pixels within windows of hue, saturation and value around the taught colour; the
// target must hold exactly three components.
double taught_color_coverage_pct(const cv::Mat& frame_bgr, const std::vector<double>& target_bgr,
                                 double tolerance_pct);

// The rectangle clipped to the frame as a view of its pixels, or cv::Mat(0, 0, type) when nothing
// of it lies inside. Never fails.
cv::Mat crop_frame(const cv::Mat& frame, double x, double y, double w, double h);
// Mean of each channel, rounded half to even; (0, 0, 0) for an empty crop.
Bgr average_color_bgr(const cv::Mat& frame);

// ---- blobs ------------------------------------------------------------------------------------

std::vector<Box> _boxes_from_mask(const cv::Mat& mask, int min_area);
std::vector<Box> count_by_color(const cv::Mat& frame_bgr, std::string_view target_hex, double tolerance_pct,
                                int min_area);
std::vector<Box> count_by_contrast(const cv::Mat& frame_bgr, int min_area, bool invert = false);
// One of SHAPE_KINDS.
std::string classify_contour_shape(const std::vector<cv::Point>& contour);
// `shape` is "Any" or an entry of SHAPE_KINDS; any other text matches nothing.
std::vector<Box> count_by_shape(const cv::Mat& frame_bgr, int min_area, std::string_view shape, bool invert = false);

// ---- region similarity ------------------------------------------------------------------------

// Two CV_32F arrays of one shape on a 0..255 scale.
double _mad_score(const cv::Mat& a, const cv::Mat& b);
double shape_similarity_pct(const cv::Mat& master_crop, const cv::Mat& test_crop);

SearchResult shape_search_pct(const cv::Mat& master_crop, const cv::Mat& frame, int region_x, int region_y,
                              int region_w, int region_h, int margin);

// ---- symbols ----------------------------------------------------------------------------------

struct SymbolCandidate {
    int x = 0;
    int y = 0;
    double score = 0.0;
};
// Greedy suppression of candidates already sorted best first: a candidate is dropped when its
// overlap with an accepted box exceeds 30 % of the symbol's area. Accepted boxes in order.
std::vector<Box> suppress_overlapping(const std::vector<SymbolCandidate>& sorted, int sw, int sh);
// The same rule compared against every accepted box in turn; the reference for the fast form.
std::vector<Box> suppress_overlapping_plain(const std::vector<SymbolCandidate>& sorted, int sw, int sh);

std::vector<Box> count_by_symbol(const cv::Mat& frame_bgr, const cv::Mat& symbol_bgr, double min_match_pct);

std::optional<SymbolMatch> find_symbol(const cv::Mat& frame_bgr, const cv::Mat& symbol_bgr, double min_match_pct);

// ---- text and codes ---------------------------------------------------------------------------

// Tesseract on the Otsu black-and-white image, one uniform block of text. A non-empty
// `tesseract_cmd` becomes the engine program for the rest of the process: from then on the
// program runs for every call; until then the linked engine reads the image.
OcrReading read_text(const cv::Mat& frame_bgr, std::string_view lang = "eng", std::string_view whitelist = "",
                     double min_confidence = 60.0, std::string_view tesseract_cmd = "");

// The engine program set by read_text, empty while none is set.
std::string tesseract_engine_location();
// Tests only: back to the linked engine.
void reset_tesseract_engine_location_for_testing();
// Tests only: how long the engine program may run before it is killed (10 s otherwise).
void set_tesseract_timeout_for_testing(int milliseconds);

// Tesseract's word table (with or without its header row) to a reading: words with text, at or
// above `min_confidence`, in row order. A table that cannot be read throws VisionError.
OcrReading parse_tesseract_tsv(std::string_view tsv, double min_confidence);

// ZBar with its default configuration on the grey frame, in ZBar's order.
std::vector<CodeReading> read_codes(const cv::Mat& frame_bgr);
// ZBar's name of a symbology without its prefix ("QRCODE", "EAN13"); "UNKNOWN" for others.
std::string code_type_name(int zbar_symbol_type);
// Payload bytes as UTF-8 text, every malformed sequence replaced by U+FFFD.
std::string code_payload_text(std::string_view bytes);

// An image file's bytes (JPEG, PNG) as a colour frame; an empty Mat when they do not decode.
cv::Mat decode_image_bytes(std::string_view bytes);

}  // namespace velquor::vision
