// The camera's vision run per job on drawn 640 x 480 frames, through CameraWidget::_run_vision
// with its tag writes and result map: colour check, counting, code reading and the three
// together (target under 15 ms), a taught program of three regions, and warm OCR of a text
// region and of the default region, the whole frame. OCR runs on the GUI thread like the rest; with an interval of 3 a camera at 30 frames a
// second spends that figure ten times a second, which the printed share shows against the 5 s
// hang watchdog. Run it with OMP_THREAD_LIMIT=1, as the camera does.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <functional>

#include "bench_timing.h"
#include "hmi/vision/camera_widget.h"
#include "hmi/vision/teach_dialog_canvas.h"
#include "qt_bench_main.h"
#include "vision/frame_mat.h"
#include "vision/vision_fixtures.h"

namespace {

using namespace velquor;
namespace fx = velquor::test::vision;

// Eight red parts and eight dark discs on grey, a QR code and a printed lot number.
const cv::Mat& scene() {
    static const cv::Mat frame = [] {
        cv::Mat f = fx::solid(640, 480, {128, 128, 128});
        for (int i = 0; i < 8; ++i) {
            fx::fill_rect(f, 20 + i * 60, 40, 36, 36, {0, 0, 220});
            fx::fill_circle(f, 38 + i * 60, 140, 16, {20, 20, 20});
        }
        fx::paste(f, fx::qr_code("LOT-0042", 4), 20, 220);
        fx::paste(f, fx::text_line("LOT 42"), 300, 360);
        return f;
    }();
    return frame;
}

// A camera with only the jobs `setup` switches on, processing every frame.
void run_jobs(benchmark::State& state, const std::function<void(CameraWidget&)>& setup) {
    CameraWidget cam;
    cam.vision_interval_frames = 1;
    setup(cam);
    long long writes = 0;
    QObject::connect(&cam, &CameraWidget::write_tag, &cam, [&](const QString&, const Json&) { ++writes; });
    for (auto _ : state) cam._run_vision(vision::frame_of(scene()));
    benchmark::DoNotOptimize(writes);
}

void colour(CameraWidget& c) {
    c.vision_color_enabled = true;
    c.color_coverage_tag = "COV";
    c.color_match_tag = "CM";
    c.color_name_tag = "CN";
}
void counting(CameraWidget& c) {
    c.vision_count_enabled = true;
    c.count_tag = "CNT";
}
void codes(CameraWidget& c) {
    c.vision_barcode_enabled = true;
    c.barcode_count_tag = "BC";
    c.barcode_data_tag = "BD";
}
void ocr(CameraWidget& c) {
    c.vision_ocr_enabled = true;
    c.ocr_text_tag = "OCR";
    c.ocr_roi_x = 300;
    c.ocr_roi_y = 360;
    c.ocr_roi_w = 300;
    c.ocr_roi_h = 80;
}
// No region set: the whole frame, as a new camera reads.
void ocr_whole(CameraWidget& c) {
    c.vision_ocr_enabled = true;
    c.ocr_text_tag = "OCR";
}
void teach(CameraWidget& c) {
    c.teach_enabled = true;
    Json regions = Json::array();
    for (int i = 0; i < 3; ++i)
        regions.push_back(Json{{"name", "R" + std::to_string(i)}, {"x", 20 + i * 60}, {"y", 40}, {"w", 36}, {"h", 36},
                               {"detect", i == 2 ? "Shape" : "Color"}, {"color_bgr", {0, 0, 220}}, {"score_tag", "S"}});
    c.teach_programs = Json::array({Json{{"name", "P"}, {"master_image", encode_image_text(vision::frame_of(scene())).value()},
                                         {"regions", regions}, {"result_tag", "RES"}}});
}

void BM_Colour640(benchmark::State& s) { run_jobs(s, colour); }
void BM_Count640(benchmark::State& s) { run_jobs(s, counting); }
void BM_Codes640(benchmark::State& s) { run_jobs(s, codes); }
void BM_ColourCountCodes640(benchmark::State& s) {
    run_jobs(s, [](CameraWidget& c) {
        colour(c);
        counting(c);
        codes(c);
    });
}
void BM_Teach640(benchmark::State& s) { run_jobs(s, teach); }
void BM_OcrRegionWarm(benchmark::State& s) { run_jobs(s, ocr); }
void BM_OcrWholeFrameWarm(benchmark::State& s) { run_jobs(s, ocr_whole); }

BENCHMARK(BM_Colour640)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Count640)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Codes640)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ColourCountCodes640)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Teach640)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_OcrRegionWarm)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_OcrWholeFrameWarm)->Unit(benchmark::kMillisecond);

// The best of several runs on one camera, in milliseconds.
double best_ms(const std::function<void(CameraWidget&)>& setup) {
    CameraWidget cam;
    cam.vision_interval_frames = 1;
    setup(cam);
    cam._run_vision(vision::frame_of(scene()));  // warm: engines loaded, references decoded
    return 1000.0 * bench::best_of(10, [&] { cam._run_vision(vision::frame_of(scene())); });
}

void figures() {
    const double together = best_ms([](CameraWidget& c) {
        colour(c);
        counting(c);
        codes(c);
    });
    const double text = best_ms(ocr);
    const double whole = best_ms(ocr_whole);
    std::printf("colour + count + codes at 640x480: %.2f ms (target < 15)\n", together);
    std::printf("warm OCR of a 300x80 region: %.2f ms on the GUI thread\n", text);
    std::printf("warm OCR of the default region (the whole 640x480 frame): %.2f ms on the GUI thread\n", whole);
    std::printf("with interval 3 at 30 frames/s: %.0f ms of OCR per second of feed (whole frame)\n", whole * 10.0);
}

}  // namespace

int main(int argc, char** argv) { return velquor::bench::run_qt_benchmarks(argc, argv, figures); }
