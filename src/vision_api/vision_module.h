#pragma once
// The camera's image work behind a module of its own (velquor_vision_module.so beside the
// program), opened the first time a camera, a teach dialog or a property page needs it. The image,
// OCR and barcode libraries are linked into the module only, so a program that never shows a
// camera never loads them. Everything here is plain C++.
//
// Failures of the functions are thrown as the image code throws them (vision_components.h).
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "vision_api/frame.h"
#include "vision_api/stream_basics.h"
#include "vision_api/vision_components.h"
#include "vision_api/vision_types.h"

namespace velquor {
class Logger;
}

namespace velquor::vision {

// A camera device or a video file read frame by frame on the caller's thread.
class FrameSource {
public:
    virtual ~FrameSource() = default;
    // USB device `index` (V4L2 on Linux, DirectShow on Windows).
    virtual bool open_device(int index) = 0;
    virtual bool open_file(const std::string& path) = 0;
    virtual bool is_opened() const = 0;
    // The next frame, in a buffer of its own; false at the end or on a failed read.
    virtual bool read(Frame& frame) = 0;
    virtual void release() = 0;
};

struct StreamHooks {
    // "connecting", "live" or "error".
    std::function<void(const std::string&)> status;
    // One frame (8-bit BGR); an exception counts as a failed conversion.
    std::function<void(const Frame&)> frame;
    // Opens the source; empty = FFmpeg with 5 s open and read time-outs.
    std::function<bool(FrameSource&, const std::string&)> open;
    // Waits between frames and before reopens; empty = the stop flag's own timed wait.
    std::function<bool(const StopFlag&, double)> wait;
    // Where the reading loop logs; null = the module's own root logger, which writes nowhere.
    Logger* logger = nullptr;
};

class VisionModule {
public:
    virtual ~VisionModule() = default;

    virtual std::unique_ptr<FrameSource> make_frame_source() = 0;
    // The capture backend number of USB devices, as logged.
    virtual int usb_backend() const = 0;
    // Reads a network stream or a looping file until `stop` is set. Never throws.
    virtual void run_video_stream(const std::string& source, const StopFlag& stop, const StreamHooks& hooks) = 0;

    virtual std::string dominant_color_name(const Frame& frame) = 0;
    virtual double color_coverage_pct(const Frame& frame, std::string_view target_hex, double tolerance_pct) = 0;
    virtual double taught_color_coverage_pct(const Frame& frame, const std::vector<double>& target_bgr,
                                             double tolerance_pct) = 0;
    // The rectangle clipped to the frame, sharing its pixels; empty when nothing lies inside.
    virtual Frame crop_frame(const Frame& frame, double x, double y, double w, double h) = 0;
    virtual Bgr average_color_bgr(const Frame& frame) = 0;

    virtual std::vector<Box> count_by_color(const Frame& frame, std::string_view target_hex, double tolerance_pct,
                                            int min_area) = 0;
    virtual std::vector<Box> count_by_contrast(const Frame& frame, int min_area, bool invert) = 0;
    virtual std::vector<Box> count_by_shape(const Frame& frame, int min_area, std::string_view shape, bool invert) = 0;
    virtual std::vector<Box> count_by_symbol(const Frame& frame, const Frame& symbol, double min_match_pct) = 0;
    virtual std::optional<SymbolMatch> find_symbol(const Frame& frame, const Frame& symbol, double min_match_pct) = 0;

    virtual double shape_similarity_pct(const Frame& master_crop, const Frame& test_crop) = 0;
    virtual SearchResult shape_search_pct(const Frame& master_crop, const Frame& frame, int region_x, int region_y,
                                          int region_w, int region_h, int margin) = 0;

    virtual OcrReading read_text(const Frame& frame, std::string_view lang, std::string_view whitelist,
                                 double min_confidence, std::string_view tesseract_cmd) = 0;
    virtual std::vector<CodeReading> read_codes(const Frame& frame) = 0;

    // An image file's bytes (JPEG, PNG) as a colour frame; empty when they do not decode.
    virtual Frame decode_image_bytes(std::string_view bytes) = 0;
    // JPEG at the encoder's default quality; none when the frame cannot be encoded.
    virtual std::optional<std::string> encode_jpeg(const Frame& frame) = 0;

    // Tests only: a component of the module reports itself absent (or present again).
    virtual void set_component_absent_for_testing(VisionComponent component, bool absent) = 0;
    // Tests only: back to the linked OCR engine after a record named an engine program.
    virtual void reset_tesseract_engine_location_for_testing() = 0;
};

// The module, opened on the first call. Throws VisionModuleMissing when it cannot be found or
// opened; the next call tries again only after set_vision_module_paths_for_testing.
VisionModule& vision_module();
// Whether the module is open or opens now; never throws.
bool vision_module_available() noexcept;

class VisionModuleMissing : public VisionError {
public:
    using VisionError::VisionError;
};

// Tests only: the files tried in turn (empty = beside the program, then the one this tree built),
// and the module is looked for again.
void set_vision_module_paths_for_testing(std::vector<std::string> paths);

}  // namespace velquor::vision
