// The camera's image module: vision_api's interface over the image, OCR and barcode code of
// velquor_vision. Programs open it at run time (vision_module.h), so they link none of those
// libraries themselves.
#include <memory>

#include <opencv2/imgcodecs.hpp>
#include <opencv2/videoio.hpp>

#include "vision/frame_mat.h"
#include "vision/video_stream.h"
#include "vision/vision_processing.h"
#include "vision_api/vision_module.h"

namespace velquor::vision {

namespace {

#ifdef _WIN32
// One constant serves both opening a device and the number reported for the log, so the two cannot
// disagree.
constexpr int USB_BACKEND = cv::CAP_DSHOW;
#else
constexpr int USB_BACKEND = cv::CAP_V4L2;
#endif

// A capture of its own, or one that the stream loop owns and lends to an opener.
class CaptureSource final : public FrameSource {
public:
    // `_cap` is the capture that the methods work on. Here it is the object's own; in the lending
    // form `_own` stays unopened and the lender's capture must outlive this object.
    CaptureSource() : _cap(&_own) {}
    explicit CaptureSource(cv::VideoCapture& lent) : _cap(&lent) {}

    // The backend is named, so OpenCV tries no other one for a device. For a path, open_file
    // leaves the choice to OpenCV.
    bool open_device(int index) override { return _cap->open(index, USB_BACKEND); }
    bool open_file(const std::string& path) override { return _cap->open(path); }
    bool is_opened() const override { return _cap->isOpened(); }
    bool read(Frame& frame) override {
        // A new matrix each read: whoever holds the previous frame keeps it unchanged.
        cv::Mat m;
        // An empty matrix counts as a failed read even when the capture reports success. On
        // failure `frame` keeps what it held before.
        if (!_cap->read(m) || m.empty()) return false;
        frame = frame_of(m);
        return true;
    }
    void release() override { _cap->release(); }

private:
    cv::VideoCapture _own;
    // Not owned when lent: destroying this object closes only `_own`, so a capture opened through
    // a loan stays open for its lender.
    cv::VideoCapture* _cap;
};

// An adapter without state of its own: frames go in through mat_of, and the work is done by the
// free function of the same name. The `vision::` prefix is needed because a bare name inside the
// class would find the member function first.
class OpenCvModule final : public VisionModule {
public:
    std::unique_ptr<FrameSource> make_frame_source() override { return std::make_unique<CaptureSource>(); }
    int usb_backend() const override { return USB_BACKEND; }

    // The lambdas below hold `hooks` by reference, so the caller's hooks must stay alive until
    // this call returns.
    void run_video_stream(const std::string& source, const StopFlag& stop, const StreamHooks& hooks) override {
        VideoStreamHooks h;
        h.status = hooks.status;
        // An empty hook is passed on as empty. Wrapping it regardless would make it look set, and
        // calling it would throw std::bad_function_call.
        if (hooks.frame) h.frame = [&hooks](const cv::Mat& m) { hooks.frame(frame_of(m)); };
        // Left empty, `h.open` still tells the stream loop to use its default opener.
        if (hooks.open)
            h.open = [&hooks](cv::VideoCapture& cap, const std::string& s) {
                // The wrapper lives for this one call only; what the hook opens remains in `cap`
                // for the loop to read.
                CaptureSource lent(cap);
                return hooks.open(lent, s);
            };
        h.wait = hooks.wait;
        h.logger = hooks.logger;
        vision::run_video_stream(source, stop, h);
    }

    std::string dominant_color_name(const Frame& frame) override { return vision::dominant_color_name(mat_of(frame)); }
    double color_coverage_pct(const Frame& frame, std::string_view hex, double tolerance) override {
        return vision::color_coverage_pct(mat_of(frame), hex, tolerance);
    }
    double taught_color_coverage_pct(const Frame& frame, const std::vector<double>& target, double tolerance) override {
        return vision::taught_color_coverage_pct(mat_of(frame), target, tolerance);
    }
    Frame crop_frame(const Frame& frame, double x, double y, double w, double h) override {
        // The crop shares the frame's pixels, so it is given the frame's owner as well and does
        // not depend on the caller keeping the original Frame.
        return frame_of(vision::crop_frame(mat_of(frame), x, y, w, h), frame.owner);
    }
    Bgr average_color_bgr(const Frame& frame) override { return vision::average_color_bgr(mat_of(frame)); }

    std::vector<Box> count_by_color(const Frame& frame, std::string_view hex, double tolerance, int min_area) override {
        return vision::count_by_color(mat_of(frame), hex, tolerance, min_area);
    }
    std::vector<Box> count_by_contrast(const Frame& frame, int min_area, bool invert) override {
        return vision::count_by_contrast(mat_of(frame), min_area, invert);
    }
    std::vector<Box> count_by_shape(const Frame& frame, int min_area, std::string_view shape, bool invert) override {
        return vision::count_by_shape(mat_of(frame), min_area, shape, invert);
    }
    std::vector<Box> count_by_symbol(const Frame& frame, const Frame& symbol, double min_match_pct) override {
        return vision::count_by_symbol(mat_of(frame), mat_of(symbol), min_match_pct);
    }
    std::optional<SymbolMatch> find_symbol(const Frame& frame, const Frame& symbol, double min_match_pct) override {
        return vision::find_symbol(mat_of(frame), mat_of(symbol), min_match_pct);
    }

    double shape_similarity_pct(const Frame& master_crop, const Frame& test_crop) override {
        return vision::shape_similarity_pct(mat_of(master_crop), mat_of(test_crop));
    }
    SearchResult shape_search_pct(const Frame& master_crop, const Frame& frame, int x, int y, int w, int h,
                                  int margin) override {
        return vision::shape_search_pct(mat_of(master_crop), mat_of(frame), x, y, w, h, margin);
    }

    OcrReading read_text(const Frame& frame, std::string_view lang, std::string_view whitelist, double min_confidence,
                         std::string_view tesseract_cmd) override {
        return vision::read_text(mat_of(frame), lang, whitelist, min_confidence, tesseract_cmd);
    }
    std::vector<CodeReading> read_codes(const Frame& frame) override { return vision::read_codes(mat_of(frame)); }

    Frame decode_image_bytes(std::string_view bytes) override { return frame_of(vision::decode_image_bytes(bytes)); }
    std::optional<std::string> encode_jpeg(const Frame& frame) override {
        std::vector<uchar> jpeg;
        bool ok = false;
        try {
            // The empty test comes first so that imencode is not called without pixels. A false
            // result and an OpenCV exception both end as "none"; other exceptions still reach the
            // caller.
            ok = !frame.empty() && cv::imencode(".jpg", mat_of(frame), jpeg);
        } catch (const cv::Exception&) {
            ok = false;
        }
        if (!ok) return std::nullopt;
        return std::string(jpeg.begin(), jpeg.end());
    }

    void set_component_absent_for_testing(VisionComponent component, bool absent) override {
        vision::set_component_absent_for_testing(component, absent);
    }
    void reset_tesseract_engine_location_for_testing() override {
        vision::reset_tesseract_engine_location_for_testing();
    }
};

}  // namespace

}  // namespace velquor::vision

#ifdef _WIN32
// C linkage keeps the symbol's name unmangled, so a program can look it up at run time by its
// plain name. The second part exports it from the library.
#define VELQUOR_MODULE_ENTRY extern "C" __declspec(dllexport)
#else
#define VELQUOR_MODULE_ENTRY extern "C" __attribute__((visibility("default")))
#endif

// The module object is built on the first call, which the language makes thread-safe, and each
// later call returns the same pointer. The module keeps ownership: callers must not delete it.
VELQUOR_MODULE_ENTRY velquor::vision::VisionModule* velquor_vision_module() {
    static velquor::vision::OpenCvModule module;
    return &module;
}
