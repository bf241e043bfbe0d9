// Teach dialog costs: one live tick (a 1920 x 1080 frame copied into an image and smoothly
// scaled into the canvas), and a camera record holding 5 taught programs (about 0.6 MB of master
// image text each) through to_dict, from_dict and one canvas undo snapshot.
//
// Targets: the live tick under 15 ms; the record round trip with its snapshot under 20 ms.
#include <benchmark/benchmark.h>

#include <QTimer>

#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include "hmi/canvas/canvas.h"
#include "hmi/vision/camera_widget.h"
#include "hmi/vision/teach_dialog_canvas.h"
#include "hmi/vision/teach_dialog_pickers.h"
#include "vision/frame_mat.h"
#include "qt_bench_main.h"

using namespace velquor;

namespace {

class StillCamera : public TeachCameraSource {
public:
    cv::Mat frame;
    vision::Frame teach_last_frame() const override { return vision::frame_of(frame); }
    Json teach_program_list() const override { return Json::array(); }
    vision::Frame _get_teach_master_frame(long long) override { return {}; }
};

void BM_LiveTick(benchmark::State& state) {
    StillCamera cam;
    cam.frame = cv::Mat(1080, 1920, CV_8UC3);
    cv::randu(cam.frame, 0, 255);
    SymbolTemplateDialog dlg(&cam);
    dlg.show();
    QApplication::processEvents();
    dlg._live_timer->stop();  // ticks are driven here
    for (auto _ : state) {
        dlg._pull_live_frame();
        benchmark::DoNotOptimize(dlg._canvas->pixmap().cacheKey());
    }
    state.counters["shown_w"] = dlg._canvas->pixmap().width();
}
BENCHMARK(BM_LiveTick)->Unit(benchmark::kMillisecond);

// A master of noise whose image text is about 0.6 MB.
std::string master_text() {
    cv::Mat m(700, 880, CV_8UC3);
    cv::randu(m, 0, 255);
    cv::GaussianBlur(m, m, cv::Size(3, 3), 0);
    return *encode_image_text(vision::frame_of(m));
}

Json camera_record() {
    const std::string text = master_text();
    CameraWidget cam;
    cam.teach_programs = Json::array();
    for (int p = 0; p < 5; ++p) {
        Json regions = Json::array();
        for (int r = 0; r < 4; ++r)
            regions.push_back({{"name", "Region " + std::to_string(r + 1)}, {"x", 10 * r}, {"y", 20}, {"w", 80},
                               {"h", 60}, {"detect", "Shape"}, {"color_bgr", {1, 2, 3}}, {"tolerance", 20},
                               {"match_threshold", 60.0}, {"score_tag", ""}, {"match_tag", ""}, {"search_margin", 0}});
        cam.teach_programs.push_back({{"name", "Program " + std::to_string(p + 1)}, {"master_image", text},
                                      {"regions", regions}, {"result_tag", ""}, {"score_tag", ""}});
    }
    return cam.to_dict();
}

void BM_TaughtRecordRoundTrip(benchmark::State& state) {
    const Json record = camera_record();
    CameraWidget source, target;
    source.from_dict(record);
    Canvas canvas;
    canvas.load_dict(Json{{"widgets", Json::array({record})}});
    canvas.save_snapshot();
    HMIWidget* w = canvas._widgets.front();
    int step = 0;
    for (auto _ : state) {
        target.from_dict(source.to_dict());
        // A real change, so the snapshot serialises, compares and is stored.
        w->move(100 + (++step % 2), 100);
        canvas.save_snapshot();
    }
    state.counters["record_MB"] = static_cast<double>(record.dump().size()) / 1e6;
    state.counters["text_MB_each"] =
        static_cast<double>(record["teach_programs"][0]["master_image"].get<std::string>().size()) / 1e6;
}
BENCHMARK(BM_TaughtRecordRoundTrip)->Unit(benchmark::kMillisecond);

}  // namespace

VELQUOR_QT_BENCHMARK_MAIN()
