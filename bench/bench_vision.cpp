// Vision function costs on camera-sized frames, each beside the OpenCV built-in that does the
// nearest job: a full processing pass at 640 x 480 (colour check, counting, a taught program of
// three regions; target under 10 ms), symbol counting at 1280 x 720 with a 48 x 48 symbol and the
// overlap suppression alone on 100,000 candidates (under 20 ms, grid against the plain loop), warm
// OCR of a 300 x 80 crop (under 100 ms) and code reading at 1280 x 720 (under 30 ms on a plain belt;
// a frame of noise everywhere is shown beside it, since ZBar's cost grows with the edges it meets).
// Run it with OMP_THREAD_LIMIT=1, as the camera does: Tesseract's thread pool only adds overhead
// on one small image.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <random>

#include <opencv2/imgproc.hpp>
#include <opencv2/objdetect.hpp>

#include "bench_timing.h"
#include "vision/vision_fixtures.h"
#include "vision/vision_processing.h"

namespace {

using namespace velquor::vision;
using namespace velquor::test::vision;

cv::Mat conveyor_frame(int w, int h) {
    cv::Mat frame = texture(w, h, 17);
    cv::GaussianBlur(frame, frame, cv::Size(9, 9), 0);
    for (int i = 0; i < 8; ++i) {
        fill_rect(frame, 30 + i * 70, h / 3, 40, 40, {0, 0, 220});
        fill_circle(frame, 50 + i * 70, 2 * h / 3, 18, {20, 20, 20});
    }
    return frame;
}

const cv::Mat& frame_640() {
    static const cv::Mat f = conveyor_frame(640, 480);
    return f;
}

void full_pass() {
    const cv::Mat& frame = frame_640();
    benchmark::DoNotOptimize(color_coverage_pct(frame, "#ff0000", 20));
    benchmark::DoNotOptimize(dominant_color_name(frame));
    benchmark::DoNotOptimize(count_by_contrast(frame, 200));
    const cv::Mat& master = frame;
    benchmark::DoNotOptimize(taught_color_coverage_pct(crop_frame(frame, 30, 160, 40, 40), {0, 0, 220}, 20));
    benchmark::DoNotOptimize(
        shape_similarity_pct(crop_frame(master, 100, 300, 60, 60), crop_frame(frame, 100, 300, 60, 60)));
    benchmark::DoNotOptimize(shape_search_pct(crop_frame(master, 300, 100, 80, 80), frame, 300, 100, 80, 80, 16));
}

// OpenCV's own colour test, a hue range by inRange, as the floor for the colour check.
void builtin_colour() {
    cv::Mat hsv, mask;
    cv::cvtColor(frame_640(), hsv, cv::COLOR_BGR2HSV);
    cv::inRange(hsv, cv::Scalar(0, 40, 40), cv::Scalar(18, 255, 255), mask);
    benchmark::DoNotOptimize(cv::countNonZero(mask));
}

void BM_FullPass640(benchmark::State& state) {
    for (auto _ : state) full_pass();
}
void BM_BuiltinColour640(benchmark::State& state) {
    for (auto _ : state) builtin_colour();
}

struct SymbolScene {
    cv::Mat frame;
    cv::Mat symbol;
};

const SymbolScene& symbol_scene() {
    static const SymbolScene scene = [] {
        SymbolScene s{conveyor_frame(1280, 720), texture(48, 48, 99)};
        for (int i = 0; i < 6; ++i) paste(s.frame, s.symbol, 60 + i * 200, 500);
        return s;
    }();
    return scene;
}

void BM_CountBySymbol720(benchmark::State& state) {
    const SymbolScene& s = symbol_scene();
    for (auto _ : state) benchmark::DoNotOptimize(count_by_symbol(s.frame, s.symbol, 70));
}

// The correlation map alone: what OpenCV itself spends before any candidate is looked at.
void BM_BuiltinMatchTemplate720(benchmark::State& state) {
    const SymbolScene& s = symbol_scene();
    for (auto _ : state) {
        cv::Mat map;
        cv::matchTemplate(s.frame, s.symbol, map, cv::TM_CCOEFF_NORMED);
        benchmark::DoNotOptimize(map.data);
    }
}

const std::vector<SymbolCandidate>& many_candidates() {
    static const std::vector<SymbolCandidate> sorted = [] {
        std::mt19937 rng(3);
        std::uniform_int_distribution<int> xs(0, 1280 - 48), ys(0, 720 - 48);
        std::uniform_real_distribution<double> score(0.35, 1.0);
        std::vector<SymbolCandidate> c;
        for (int i = 0; i < 100000; ++i) c.push_back({xs(rng), ys(rng), score(rng)});
        std::stable_sort(c.begin(), c.end(), [](const auto& a, const auto& b) { return a.score > b.score; });
        return c;
    }();
    return sorted;
}

void BM_SuppressGrid100k(benchmark::State& state) {
    for (auto _ : state) benchmark::DoNotOptimize(suppress_overlapping(many_candidates(), 48, 48));
}
void BM_SuppressPlain100k(benchmark::State& state) {
    for (auto _ : state) benchmark::DoNotOptimize(suppress_overlapping_plain(many_candidates(), 48, 48));
}

const cv::Mat& ocr_crop() {
    static const cv::Mat crop = text_line("LOT 42", 300, 80);
    return crop;
}

void BM_ReadTextWarm300x80(benchmark::State& state) {
    read_text(ocr_crop());  // loads the language model once
    for (auto _ : state) benchmark::DoNotOptimize(read_text(ocr_crop()));
}

// A label on a plain belt, as a code reader sees it, and the same codes on a busy textured frame.
cv::Mat with_codes(cv::Mat f) {
    paste(f, qr_code("VELQUOR-42", 5), 100, 100);
    paste(f, ean13("400638133393"), 700, 150);
    return f;
}

const cv::Mat& code_frame() {
    static const cv::Mat frame = [] {
        cv::Mat belt = solid(1280, 720, {170, 175, 180});
        for (int i = 0; i < 5; ++i) fill_rect(belt, 80 + i * 240, 480, 120, 90, {60, 60, 70});
        return with_codes(belt);
    }();
    return frame;
}

const cv::Mat& busy_code_frame() {
    static const cv::Mat frame = with_codes(conveyor_frame(1280, 720));
    return frame;
}

void BM_ReadCodes720(benchmark::State& state) {
    for (auto _ : state) benchmark::DoNotOptimize(read_codes(code_frame()));
}
void BM_ReadCodesBusy720(benchmark::State& state) {
    for (auto _ : state) benchmark::DoNotOptimize(read_codes(busy_code_frame()));
}
// OpenCV's QR locator (this OpenCV build has no QR decoder), for scale.
void BM_BuiltinQrDetect720(benchmark::State& state) {
    cv::QRCodeDetector detector;
    for (auto _ : state) {
        std::vector<cv::Point2f> corners;
        benchmark::DoNotOptimize(detector.detect(code_frame(), corners));
    }
}

void print_figures() {
    using velquor::bench::best_of;
    const double pass = best_of(20, full_pass) * 1e3;
    const double colour = best_of(20, builtin_colour) * 1e3;
    const SymbolScene& s = symbol_scene();
    const double symbol = best_of(10, [&] { count_by_symbol(s.frame, s.symbol, 70); }) * 1e3;
    const double grid = best_of(5, [] { suppress_overlapping(many_candidates(), 48, 48); }) * 1e3;
    const double plain = best_of(3, [] { suppress_overlapping_plain(many_candidates(), 48, 48); }) * 1e3;
    const bool same = suppress_overlapping(many_candidates(), 48, 48) == suppress_overlapping_plain(many_candidates(), 48, 48);
    read_text(ocr_crop());
    const double ocr = best_of(5, [] { read_text(ocr_crop()); }) * 1e3;
    const double codes = best_of(10, [] { read_codes(code_frame()); }) * 1e3;
    const double busy = best_of(5, [] { read_codes(busy_code_frame()); }) * 1e3;
    std::printf("full pass 640x480: %.2f ms (target < 10; OpenCV inRange colour alone %.2f ms)\n", pass, colour);
    std::printf("count_by_symbol 1280x720, 48x48: %.2f ms\n", symbol);
    std::printf("suppression of 100000 candidates: grid %.2f ms (target < 20), plain loop %.2f ms, same result: %s\n",
                grid, plain, same ? "yes" : "NO");
    std::printf("warm OCR of 300x80: %.2f ms (target < 100)\n", ocr);
    std::printf("read_codes 1280x720: %.2f ms on a plain belt (target < 30), %.2f ms on a busy texture\n", codes, busy);
}

}  // namespace

BENCHMARK(BM_FullPass640)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_BuiltinColour640)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CountBySymbol720)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_BuiltinMatchTemplate720)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SuppressGrid100k)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SuppressPlain100k)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_ReadTextWarm300x80)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ReadCodes720)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ReadCodesBusy720)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_BuiltinQrDetect720)->Unit(benchmark::kMillisecond);

int main(int argc, char** argv) {
    return velquor::bench::run_then_print(argc, argv, print_figures);
}
