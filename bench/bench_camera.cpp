// Camera widget costs: one captured frame turned into an image and smoothly scaled for Fit, at
// 640 x 480 and 1920 x 1080; a canvas undo snapshot and a project save of a screen whose camera
// embeds a 25 MiB clip, each beside the same screen without the clip.
//
// Targets: frame conversion and Fit scaling under 3 ms at 1080p; the snapshot with the clip under
// 50 ms and the save under 1 s. The snapshot run also prints how many copies of the clip the
// history of up to 60 states keeps (one: the states share it).
#include <benchmark/benchmark.h>

#include <cstdio>
#include <filesystem>
#include <random>
#include <string>
#include <unistd.h>

#include <QImage>
#include <QPixmap>

#include <opencv2/core.hpp>

#include "core/json_codec.h"
#include "hmi/canvas/canvas.h"
#include "session/project/clip_store.h"
#include "hmi/vision/camera_widget.h"
#include "vision/frame_mat.h"
#include "qt_bench_main.h"

namespace fs = std::filesystem;
using namespace velquor;

namespace {

void BM_FrameToFitPixmap(benchmark::State& state) {
    const int w = static_cast<int>(state.range(0));
    const int h = static_cast<int>(state.range(1));
    cv::Mat frame(h, w, CV_8UC3);
    cv::randu(frame, 0, 255);
    for (auto _ : state) {
        const QImage img = camera::frame_to_qimage(vision::frame_of(frame));
        const QPixmap scaled =
            QPixmap::fromImage(img).scaled(QSize(640, 360), Qt::KeepAspectRatio, Qt::SmoothTransformation);
        benchmark::DoNotOptimize(scaled.cacheKey());
    }
}
BENCHMARK(BM_FrameToFitPixmap)->Args({640, 480})->Args({1920, 1080})->Unit(benchmark::kMillisecond);

// 25 MiB of clip bytes as the base64 text a camera record holds.
const std::string& clip_text() {
    static const std::string text = [] {
        QByteArray bytes(25 * 1024 * 1024, '\0');
        std::mt19937 rng(7);
        for (auto& b : bytes) b = static_cast<char>(rng());
        return bytes.toBase64().toStdString();
    }();
    return text;
}

// A screen of 40 numeric displays and one camera, with or without its clip.
Json screen(bool with_clip) {
    Json widgets = Json::array();
    for (int i = 0; i < 40; ++i)
        widgets.push_back(Json{{"type", "NumericDisplay"}, {"x", 10 * i}, {"y", 20}, {"w", 100}, {"h", 40},
                               {"tag_name", "Tag_" + std::to_string(i)}});
    CameraWidget cam;
    cam.source_type = "Video File";
    if (with_clip) {
        cam.video_data = clip_text();
        cam.video_name = "line.mp4";
    }
    widgets.push_back(cam.to_dict());
    return Json{{"widgets", std::move(widgets)}};
}

void BM_UndoSnapshot(benchmark::State& state) {
    Canvas canvas;
    canvas.load_dict(screen(state.range(0) != 0));
    canvas.save_snapshot();
    HMIWidget* w = canvas._widgets.front();
    int step = 0;
    for (auto _ : state) {
        // A real change of the record each time, so every snapshot serialises, compares and is
        // stored (a move of a widget on a hidden canvas would leave its record as it was).
        w->tag_name = ++step % 2 ? "Tag_A" : "Tag_B";
        canvas.save_snapshot();
    }
    // The copies of the clip the history keeps, however many states it holds.
    state.counters["states"] = static_cast<double>(canvas._undo_stack.size());
    state.counters["clip_copies"] = static_cast<double>(clip_store::size());
}
BENCHMARK(BM_UndoSnapshot)->Arg(0)->Arg(1)->ArgName("clip")->Unit(benchmark::kMillisecond);

void BM_SaveScreen(benchmark::State& state) {
    const Json document{{"screens", Json::array({Json{{"screen_id", 1}, {"canvas", screen(state.range(0) != 0)}}})}};
    const fs::path p = fs::temp_directory_path() / ("velquor_bench_camera_" + std::to_string(::getpid()) + ".hmi");
    for (auto _ : state) write_json_file(p, document);
    state.counters["file_MB"] = static_cast<double>(fs::file_size(p)) / 1e6;
    std::error_code ec;
    fs::remove(p, ec);
}
BENCHMARK(BM_SaveScreen)->Arg(0)->Arg(1)->ArgName("clip")->Unit(benchmark::kMillisecond);

}  // namespace

VELQUOR_QT_BENCHMARK_MAIN()
