#pragma once
// What the camera's tests share: the event-loop wait, a USB device played from a clip, a drawn
// 640 x 480 inspection frame and a recorder of the camera's tag writes.
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QTest>
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "hmi/qt_text.h"
#include "hmi/vision/camera_widget.h"
#include "vision/frame_mat.h"
#include "vision/vision_fixtures.h"

namespace velquor::test {

// Every write_tag of a camera, in order.
struct WriteRecorder {
    std::vector<std::pair<std::string, Json>> writes;
    QObject context;
    explicit WriteRecorder(CameraWidget& cam) {
        QObject::connect(&cam, &CameraWidget::write_tag, &context,
                         [this](const QString& tag, const Json& v) { writes.emplace_back(to_std(tag), v); });
    }
    std::vector<std::string> tags() const {
        std::vector<std::string> out;
        for (const auto& [t, v] : writes) out.push_back(t);
        return out;
    }
    // The last value written to `tag`; null when it was never written.
    Json last(const std::string& tag) const {
        Json out;
        for (const auto& [t, v] : writes)
            if (t == tag) out = v;
        return out;
    }
    int count(const std::string& tag) const {
        int n = 0;
        for (const auto& [t, v] : writes) n += t == tag;
        return n;
    }
};

// Runs the GUI event loop until `condition` holds or `ms` have passed.
inline bool pump_until(const std::function<bool()>& condition, int ms) {
    QElapsedTimer t;
    t.start();
    while (!condition()) {
        if (t.elapsed() > ms) return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        QTest::qWait(5);
    }
    return true;
}

// Grey noise: no hue, so the colour jobs never see it, and unique enough to be found again.
inline cv::Mat grey_patch(int size, unsigned seed) {
    cv::Mat grey(size, size, CV_8UC1);
    cv::RNG rng(seed);
    rng.fill(grey, cv::RNG::UNIFORM, 0, 256);
    cv::Mat bgr;
    cv::cvtColor(grey, bgr, cv::COLOR_GRAY2BGR);
    return bgr;
}

// The inspection scene: black, a red rectangle covering exactly 12.25 % of the frame, a QR code,
// a line of text and two grey symbols whose centres are (424, 184) and (584, 324).
struct Scene {
    static constexpr int W = 640, H = 480;
    cv::Mat frame = vision::solid(W, H, {0, 0, 0});
    cv::Mat symbol_a = grey_patch(48, 11);
    cv::Mat symbol_b = grey_patch(48, 23);
    Scene() {
        vision::fill_rect(frame, 20, 20, 196, 192, {0, 0, 255});
        vision::paste(frame, vision::qr_code("VQ-123", 4), 250, 20);
        vision::paste(frame, vision::text_line("LOT 42"), 300, 380);
        vision::paste(frame, symbol_a, 400, 160);
        vision::paste(frame, symbol_b, 560, 300);
    }
};

// The camera's USB device played from a local clip while the object lives; `fail` makes the
// device refuse to open.
class UsbClip {
public:
    explicit UsbClip(std::string clip) {
        camera::usb_capture_opener() = [this, clip = std::move(clip)](velquor::vision::FrameSource& cap, int index) {
            opened_indices.push_back(index);
            return fail ? false : cap.open_file(clip);
        };
    }
    ~UsbClip() { camera::usb_capture_opener() = _saved; }
    std::vector<int> opened_indices;
    bool fail = false;

private:
    camera::UsbCaptureOpener _saved = camera::usb_capture_opener();
};

}  // namespace velquor::test
