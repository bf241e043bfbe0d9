// Painting of the camera widget, checked through the recording paint device: the Edit-mode
// placeholder, the no-frame status panel and the three scale modes.
#include <QImage>
#include <QPixmap>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "hmi/vision/camera_widget.h"
#include "hmi/widgets/recording_paint_device.h"

namespace velquor::test {
namespace {

using Kind = PaintOp::Kind;

QStringList texts(const RecordingPaintDevice& dev) {
    QStringList out;
    for (const PaintOp& op : dev.of(Kind::Text)) out << op.text;
    return out;
}

// Shows Run mode without starting any capture.
void look_of_run_mode(CameraWidget& cam) { cam.HMIWidget::set_edit_mode(false); }

TEST(CameraPaint, PlacementOfEachScaleMode) {
    struct Case {
        const char* mode;
        int pw, ph, w, h;
        camera::FramePlacement want;
    };
    const std::vector<Case> cases{
        {"Fit", 640, 480, 400, 400, {0, 50, 400, 300, 0.625, 0.625, false, false}},
        {"Fill", 640, 480, 400, 400, {-67, 0, 533, 400, 533.0 / 640, 533.0 / 640, true, false}},
        {"Stretch", 640, 480, 400, 400, {0, 0, 400, 400, 0.625, 400.0 / 480, false, true}},
        // Any other text is Fit.
        {"Center", 640, 480, 400, 400, {0, 50, 400, 300, 0.625, 0.625, false, false}},
        {"", 640, 480, 400, 400, {0, 50, 400, 300, 0.625, 0.625, false, false}},
        // Odd differences: the extra pixel overhangs left/top in Fill, goes to the right/bottom bar in Fit.
        {"Fill", 100, 100, 205, 100, {0, -53, 205, 205, 2.05, 2.05, true, false}},
        {"Fit", 100, 100, 205, 100, {52, 0, 100, 100, 1.0, 1.0, false, false}},
        // A frame without pixels gives factors of 1.
        {"Stretch", 0, 0, 50, 40, {0, 0, 50, 40, 1.0, 1.0, false, true}},
    };
    for (const Case& c : cases) {
        const auto p = camera::place_frame(c.mode, c.pw, c.ph, c.w, c.h);
        SCOPED_TRACE(std::string(c.mode) + " " + std::to_string(c.w) + "x" + std::to_string(c.h));
        EXPECT_EQ(p.x, c.want.x);
        EXPECT_EQ(p.y, c.want.y);
        EXPECT_EQ(p.width, c.want.width);
        EXPECT_EQ(p.height, c.want.height);
        EXPECT_DOUBLE_EQ(p.scale_x, c.want.scale_x);
        EXPECT_DOUBLE_EQ(p.scale_y, c.want.scale_y);
        EXPECT_EQ(p.clip, c.want.clip);
        EXPECT_EQ(p.stretch, c.want.stretch);
    }
}

TEST(CameraPaint, EditPlaceholderNamesTheSourceWithoutItsPassword) {
    struct Case {
        const char* type;
        Json url, index, name;
        QString detail;
    };
    const std::vector<Case> cases{
        {"Network Camera", "", 0, "", "(no URL set)"},
        {"Network Camera", "rtsp://admin:s3cret@127.0.0.1:554/live", 0, "", "rtsp://admin:***@127.0.0.1:554/live"},
        {"USB Camera", "", 2, "", "USB #2"},
        {"Video File", "", 0, "", "(double-click to browse)"},
        {"Video File", "", 0, "line.mp4", "line.mp4"},
        // Unknown types are handled as network cameras.
        {"Thermal", "http://127.0.0.1/x", 0, "", "http://127.0.0.1/x"},
    };
    for (const Case& c : cases) {
        CameraWidget cam;
        cam.resize(240, 180);
        cam.source_type = c.type;
        cam.network_url = c.url;
        cam.usb_index = c.index;
        cam.video_name = c.name;
        RecordingPaintDevice dev(QSize(240, 180));
        dev.render(cam);
        // The symbol may come from a font of its own, as a text run of its own.
        const QString t = texts(dev).join(QString());
        SCOPED_TRACE(c.type);
        EXPECT_EQ(t, QString::fromUtf8("\U0001F4F7 ") + QString::fromUtf8(c.type) + c.detail);
        EXPECT_FALSE(t.contains("s3cret"));
        // Two centred lines: the detail below the symbol and type.
        const auto runs = dev.of(Kind::Text);
        ASSERT_GE(runs.size(), 2u);
        EXPECT_EQ(runs.back().text, c.detail);
        EXPECT_GT(runs.back().rect.top(), runs.front().rect.top());
        const auto rects = dev.of(Kind::Rect);
        ASSERT_FALSE(rects.empty());
        EXPECT_EQ(rects[0].pen.color(), QColor("#a0aabb"));
        EXPECT_EQ(rects[0].pen.style(), Qt::DashLine);
        EXPECT_TRUE(near(rects[0].rect, QRectF(1, 1, 237, 177)));
        EXPECT_TRUE(dev.of(Kind::Pixmap).empty());
    }
}

TEST(CameraPaint, StatusPanelWhileThereIsNoFrame) {
    struct Case {
        const char* status;
        QString text;
        const char* colour;
    };
    const std::vector<Case> cases{
        {"connecting", QString::fromUtf8("Connecting\u2026"), "#c8d0e0"},
        {"idle", "No Signal", "#ff6b6b"},
        {"live", "No Signal", "#ff6b6b"},
        {"error", "No Signal", "#ff6b6b"},
        {"something else", "No Signal", "#ff6b6b"},
    };
    for (const Case& c : cases) {
        CameraWidget cam;
        cam.resize(200, 100);
        look_of_run_mode(cam);
        cam._status = c.status;
        RecordingPaintDevice dev(QSize(200, 100));
        dev.render(cam);
        SCOPED_TRACE(c.status);
        const auto rects = dev.of(Kind::Rect);
        ASSERT_FALSE(rects.empty());
        EXPECT_EQ(rects[0].brush.color(), QColor("#101418"));
        EXPECT_TRUE(near(rects[0].rect, QRectF(0, 0, 200, 100)));
        const auto t = dev.of(Kind::Text);
        ASSERT_EQ(t.size(), 1u);
        EXPECT_EQ(t[0].text, c.text);
        EXPECT_EQ(t[0].pen.color(), QColor(c.colour));
    }
    CameraWidget cam;
    look_of_run_mode(cam);
    cam._status = "missing_dependency";
    RecordingPaintDevice dev(QSize(240, 180));
    dev.render(cam);
    const QStringList t = texts(dev);
    ASSERT_EQ(t.size(), 2);
    EXPECT_EQ(t[1], "not installed");
}

TEST(CameraPaint, FrameDrawnByScaleMode) {
    QImage frame(640, 480, QImage::Format_RGB32);
    frame.fill(Qt::green);
    struct Case {
        Json mode;
        QRectF target;
        bool clipped;
    };
    const std::vector<Case> cases{
        {"Fit", QRectF(0, 50, 400, 300), false},
        {"Fill", QRectF(-67, 0, 533, 400), true},
        {"Stretch", QRectF(0, 0, 400, 400), false},
        {"Center", QRectF(0, 50, 400, 300), false},
        {42, QRectF(0, 50, 400, 300), false},  // a hand-edited number paints as Fit
    };
    for (const Case& c : cases) {
        CameraWidget cam;
        cam.resize(400, 400);
        look_of_run_mode(cam);
        cam.scale_mode = c.mode;
        cam._status = "live";
        cam._pixmap = QPixmap::fromImage(frame);
        RecordingPaintDevice dev(QSize(400, 400));
        dev.render(cam);
        SCOPED_TRACE(c.mode.dump());
        const auto pix = dev.of(Kind::Pixmap);
        ASSERT_EQ(pix.size(), 1u);
        EXPECT_TRUE(near(pix[0].rect, c.target)) << describe(pix[0]).toStdString();
        EXPECT_EQ(pix[0].clip_enabled, c.clipped);
        EXPECT_TRUE(pix[0].smooth_pixmaps);
        EXPECT_TRUE(dev.of(Kind::Text).empty());
    }
}

}  // namespace
}  // namespace velquor::test
