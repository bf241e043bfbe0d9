// Capture of the camera widget against real media: clips and JPEG streams made by ffmpeg, played
// from the embedded clip's temporary file, an MJPEG camera on 127.0.0.1 that is killed and
// restarted, refused and silent ports, and a USB camera whose device is a local clip.
#include <QCoreApplication>
#include <QCryptographicHash>
#include <QElapsedTimer>
#include <QFile>
#include <QSignalSpy>
#include <QTest>
#include <QTimer>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include <opencv2/imgproc.hpp>

#include "hmi/qt_text.h"
#include "hmi/vision/camera_capture.h"
#include "hmi/vision/camera_widget.h"
#include "camera_vision_fixture.h"
#include "peers/modbus_peer.h"
#include "support/black_hole_listener.h"
#include "support/free_port.h"
#include "support/temp_dir.h"
#include "support/test_media.h"
#include "support/test_log.h"
#include "vision/video_stream.h"

namespace velquor::test {
namespace {

using namespace std::chrono_literals;

std::string sha1_of(const std::string& text) {
    return QCryptographicHash::hash(QByteArray::fromStdString(text), QCryptographicHash::Sha1).toHex().toStdString();
}

int count_lines(const LogCapture& log, const std::string& text) {
    int n = 0;
    for (const auto& l : log.lines())
        if (l.find(text) != std::string::npos) ++n;
    return n;
}

// A port on 127.0.0.1 that refuses connections.
int refused_port() { return velquor::test::free_loopback_port(); }

// ---- Pure rules --------------------------------------------------------------------------------

TEST(CameraCapture, BackoffTables) {
    // The capture thread's waits in seconds.
    const std::vector<double> thread_waits{1.0, 1.5, 2.25, 3.375, 5.0625, 7.59375, 10.0, 10.0};
    double d = 1.0;
    for (double expected : thread_waits) {
        EXPECT_DOUBLE_EQ(d, expected);
        d = velquor::vision::next_retry_delay(d);
    }
    // The USB reopen waits, as the widget arms them (truncated milliseconds).
    CameraWidget cam;
    cam.KeepRunningCamera::_edit_mode = false;
    std::vector<int> armed;
    for (int i = 0; i < 8; ++i) {
        cam._schedule_usb_retry(0);
        ASSERT_NE(cam._usb_retry_timer, nullptr);
        EXPECT_TRUE(cam._usb_retry_timer->isSingleShot());
        armed.push_back(cam._usb_retry_timer->interval());
    }
    EXPECT_EQ(armed, (std::vector<int>{1000, 1500, 2250, 3375, 5062, 7593, 10000, 10000}));
    cam._stop_capture();
    EXPECT_EQ(cam._usb_retry_timer, nullptr);
    // In Edit mode nothing is armed.
    cam.KeepRunningCamera::_edit_mode = true;
    cam._schedule_usb_retry(0);
    EXPECT_EQ(cam._usb_retry_timer, nullptr);
}

TEST(CameraCapture, SchemesAndPasswordMask) {
    const std::vector<std::pair<const char*, bool>> schemes{
        {"rtsp://h/x", true}, {"RTSP://h/x", true}, {"rtsps://h", true}, {"Http://h", true},
        {"https://h", true},  {"/tmp/a.mp4", false}, {"ftp://h/a", false}, {"rtsp:/h", false}};
    for (const auto& [s, net] : schemes) EXPECT_EQ(velquor::vision::is_network_source(s), net) << s;
    const std::vector<std::pair<const char*, const char*>> masks{
        {"rtsp://user:secret@127.0.0.1:554/cam", "rtsp://user:***@127.0.0.1:554/cam"},
        {"http://u:p:q@h/a@b", "http://u:***@h/a@b"},
        {"rtsp://user@h/x", "rtsp://user@h/x"},
        {"rtsp://h/x?u=a:b@c", "rtsp://h/x?u=a:b@c"},
        {"/tmp/clip.mp4", "/tmp/clip.mp4"},
        {"", ""}};
    for (const auto& [in, out] : masks) EXPECT_EQ(velquor::vision::mask_url_password(in), out) << in;
}

TEST(CameraCapture, FrameToQImageOwnsBgrPixelsAndPacksViews) {
    cv::Mat frame(4, 6, CV_8UC3);
    for (int y = 0; y < 4; ++y)
        for (int x = 0; x < 6; ++x) frame.at<cv::Vec3b>(y, x) = cv::Vec3b(uchar(x * 10), uchar(y * 20), uchar(200));
    const QImage img = camera::frame_to_qimage(velquor::vision::frame_of(frame));
    ASSERT_EQ(img.size(), QSize(6, 4));
    // Blue, green, red in the frame: red 200, green y*20, blue x*10 in the picture.
    EXPECT_EQ(img.pixelColor(3, 2), QColor(200, 40, 30));
    frame.setTo(cv::Scalar(0, 0, 0));
    EXPECT_EQ(img.pixelColor(3, 2), QColor(200, 40, 30));

    // A cropped view has gaps between its rows; it converts to the picture of its own copy.
    cv::Mat big(10, 12, CV_8UC3);
    cv::randu(big, 0, 255);
    const cv::Mat view = big(cv::Rect(2, 3, 5, 4));
    ASSERT_FALSE(view.isContinuous());
    EXPECT_EQ(camera::frame_to_qimage(velquor::vision::frame_of(view, std::make_shared<cv::Mat>(big))),
              camera::frame_to_qimage(velquor::vision::frame_of(view.clone())));

    EXPECT_THROW(camera::frame_to_qimage(velquor::vision::Frame()), std::invalid_argument);
    EXPECT_THROW(camera::frame_to_qimage(velquor::vision::frame_of(cv::Mat(2, 2, CV_8UC1))), std::invalid_argument);
}

// ---- The embedded clip -------------------------------------------------------------------------

TEST(CameraCapture, EmbeddedClipGoesLiveAndLeavesOneReusableFile) {
    CameraMedia media;
    const std::string clip = media.clip("clip.mp4", 90, 320, 240);
    auto cam = std::make_unique<CameraWidget>();
    cam->source_type = "Video File";
    cam->load_video_from_file(clip);
    const std::string digest = sha1_of(camera::text_of(cam->video_data));
    const std::string expected = camera::tmp_clip_path(digest, ".mp4");

    QElapsedTimer t;
    t.start();
    cam->set_edit_mode(false);
    ASSERT_TRUE(pump_until([&] { return cam->_status == "live" && !cam->_pixmap.isNull(); }, 3000)) << cam->_status;
    EXPECT_LT(t.elapsed(), 3000);
    EXPECT_EQ(cam->_pixmap.size(), QSize(320, 240));
    EXPECT_EQ(cam->_tmp_path, expected);

    cam->set_edit_mode(true);
    EXPECT_EQ(cam->_status, "idle");
    EXPECT_TRUE(cam->_pixmap.isNull());
    EXPECT_TRUE(std::filesystem::exists(expected));
    // The next run plays the same file; a second camera with the same clip shares it.
    cam->set_edit_mode(false);
    EXPECT_EQ(cam->_tmp_path, expected);
    CameraWidget twin;
    twin.from_dict(cam->to_dict());
    ASSERT_EQ(twin._ensure_tmp_file(), expected);
    EXPECT_EQ(clip_files::users(expected), 2);
    cam->set_edit_mode(true);
    cam.reset();
    EXPECT_TRUE(std::filesystem::exists(expected));
    // The last user removes it.
    twin.clear_video();
    EXPECT_FALSE(std::filesystem::exists(expected));
}

TEST(CameraCapture, ClipFileNamesAndBadClips) {
    CameraWidget cam;
    cam.video_data = "AAAA";  // three zero bytes
    const std::string key = sha1_of("AAAA");
    const std::vector<std::pair<const char*, std::string>> names{
        {"", ".mp4"}, {"clip", ".mp4"}, {"clip.AVI", ".AVI"}, {".hidden", ".mp4"}, {"a.b.mkv", ".mkv"},
        // Only the base name counts: the file stays in the temporary folder.
        {"x.mp4/../../evil", ".mp4"}, {"dir\\clip.mov", ".mov"}};
    for (const auto& [name, suffix] : names) {
        cam.video_name = name;
        cam._cleanup_tmp_file();
        const auto path = cam._ensure_tmp_file();
        ASSERT_TRUE(path) << name;
        EXPECT_EQ(*path, camera::tmp_clip_path(key, suffix)) << name;
        EXPECT_EQ(std::filesystem::path(*path).parent_path().parent_path(), std::filesystem::temp_directory_path()) << name;
        EXPECT_EQ(std::filesystem::file_size(*path), 3u);
    }
    cam._cleanup_tmp_file();

    // A deleted file is written again.
    cam.video_name = "c.mp4";
    const auto first = cam._ensure_tmp_file();
    ASSERT_TRUE(first);
    std::filesystem::remove(*first);
    EXPECT_EQ(cam._ensure_tmp_file(), first);
    EXPECT_TRUE(std::filesystem::exists(*first));
    cam.clear_video();

    // Text that is not base64: no source, "error", the reason logged once, the record unchanged.
    LogCapture log;
    cam.source_type = "Video File";
    cam.video_data = "AAA";
    const Json before = cam.to_dict();
    cam.set_edit_mode(false);
    EXPECT_EQ(cam._status, "error");
    EXPECT_EQ(cam._thread, nullptr);
    cam.set_edit_mode(true);
    cam.set_edit_mode(false);
    EXPECT_EQ(count_lines(log, "the embedded video is not valid base64"), 1);
    EXPECT_EQ(cam.to_dict(), before);
    cam.set_edit_mode(true);

    // No URL at all, or only blanks.
    for (const Json& url : {Json(""), Json("  \t "), Json(nullptr)}) {
        CameraWidget net;
        net.network_url = url;
        net.set_edit_mode(false);
        EXPECT_EQ(net._status, "error") << url.dump();
        EXPECT_EQ(net._thread, nullptr);
    }
}

// The clips live in a folder of this process that no other user can enter, each readable by its
// owner alone; a link under a clip's name is neither played nor written through, and what it
// names is left as it was.
TEST(CameraCapture, ClipFilesAreTheProcesssOwnAndNeverFollowALink) {
    namespace fs = std::filesystem;
    CameraWidget cam;
    cam.video_data = "AAAA";
    cam.video_name = "clip.mp4";
    const auto path = cam._ensure_tmp_file();
    ASSERT_TRUE(path);
    const fs::path folder = fs::path(*path).parent_path();
    EXPECT_EQ(folder.parent_path(), fs::temp_directory_path());
    EXPECT_EQ(folder.filename().string().rfind("velquor-clips-", 0), 0u) << folder;
    EXPECT_EQ(fs::status(folder).permissions() & fs::perms::all, fs::perms::owner_all);
    EXPECT_EQ(fs::status(*path).permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write);
    cam._cleanup_tmp_file();
    EXPECT_FALSE(fs::exists(*path));

    // A link planted under the name, to a file and dangling: the clip is refused, the file kept.
    test::TempDir dir;
    const fs::path precious = dir / "precious.txt";
    { std::ofstream(precious) << "precious data"; }
    for (const fs::path& target : {precious, dir / "missing.txt"}) {
        SCOPED_TRACE(target.string());
        fs::create_symlink(target, *path);
        EXPECT_EQ(cam._ensure_tmp_file(), std::nullopt);
        EXPECT_TRUE(fs::is_symlink(fs::symlink_status(*path)));
        fs::remove(*path);
    }
    EXPECT_EQ(test::read_file(precious), "precious data");
    EXPECT_FALSE(fs::exists(dir / "missing.txt"));
    // With the name free again the clip is written as before.
    EXPECT_EQ(cam._ensure_tmp_file(), path);
    cam._cleanup_tmp_file();
}

// ---- Network sources ---------------------------------------------------------------------------

TEST(CameraCapture, RefusedPortRetriesAfterOneThenOneAndAHalfSeconds) {
    const int port = refused_port();
    CaptureThread thread("http://127.0.0.1:" + std::to_string(port) + "/video");
    std::vector<std::pair<qint64, QString>> seen;
    QElapsedTimer clock;
    clock.start();
    QObject::connect(&thread, &CaptureThread::status_changed, &thread,
                     [&](const QString& s) { seen.emplace_back(clock.elapsed(), s); });
    thread.start();
    // The waits: from each "error" to the next "connecting".
    auto waits = [&] {
        std::vector<qint64> out;
        for (std::size_t i = 1; i < seen.size(); ++i)
            if (seen[i - 1].second == "error" && seen[i].second == "connecting")
                out.push_back(seen[i].first - seen[i - 1].first);
        return out;
    };
    ASSERT_TRUE(pump_until([&] { return waits().size() >= 2; }, 8000));
    thread.stop();
    ASSERT_TRUE(thread.wait(3000));
    const auto w = waits();
    EXPECT_NEAR(static_cast<double>(w[0]), 1000.0, 250.0);
    EXPECT_NEAR(static_cast<double>(w[1]), 1500.0, 250.0);
    EXPECT_EQ(seen[0].second, "connecting");
    EXPECT_EQ(seen[1].second, "error");
}

TEST(CameraCapture, MjpegCameraKilledAndRestarted) {
    CameraMedia media;
    const auto jpegs = media.jpegs(5, 160, 120);
    // A port of its own, kept from other programs while the camera is down.
    std::vector<std::string> argv{VELQUOR_PYTHON, std::string(VELQUOR_SOURCE_DIR) + "/tests/peers/mjpeg_server.py",
                                  std::to_string(velquor::test::free_loopback_port())};
    argv.insert(argv.end(), jpegs.begin(), jpegs.end());
    auto peer = std::make_unique<PeerProcess>(argv);
    const auto ready = peer->read_line(10s);
    ASSERT_TRUE(ready && ready->rfind("READY ", 0) == 0);
    const std::string port = ready->substr(6);

    LogCapture log;
    CameraWidget cam;
    cam.network_url = "  http://127.0.0.1:" + port + "/stream.mjpg ";
    cam.set_edit_mode(false);
    ASSERT_TRUE(pump_until([&] { return cam._status == "live" && !cam._pixmap.isNull(); }, 8000)) << cam._status;
    EXPECT_EQ(cam._pixmap.size(), QSize(160, 120));

    peer.reset();
    ASSERT_TRUE(pump_until([&] { return count_lines(log, "cap.read() returned ok=False") >= 1; }, 8000));
    // The peer comes back on the same port; the camera finds it after its wait.
    std::vector<std::string> again = argv;
    again[2] = port;
    peer = std::make_unique<PeerProcess>(again);
    ASSERT_TRUE(peer->read_line(10s));
    ASSERT_TRUE(pump_until([&] { return count_lines(log, "opening VideoCapture") >= 2; }, 5000));
    // About a second after the drop.
    qint64 drop_ms = -1, reopen_ms = -1;
    for (const auto& line : log.lines()) {
        // "YYYY-MM-DD HH:MM:SS,mmm": the time of day in milliseconds.
        const auto ms = [&] {
            return ((std::stoll(line.substr(11, 2)) * 60 + std::stoll(line.substr(14, 2))) * 60 +
                    std::stoll(line.substr(17, 2))) * 1000 + std::stoll(line.substr(20, 3));
        };
        if (drop_ms < 0 && line.find("cap.read() returned ok=False") != std::string::npos) drop_ms = ms();
        else if (drop_ms >= 0 && reopen_ms < 0 && line.find("opening VideoCapture") != std::string::npos) reopen_ms = ms();
    }
    ASSERT_GE(reopen_ms, 0);
    EXPECT_NEAR(static_cast<double>(reopen_ms - drop_ms), 1000.0, 500.0);
    ASSERT_TRUE(pump_until([&] { return cam._status == "live"; }, 8000)) << cam._status;
    cam.set_edit_mode(true);
    EXPECT_EQ(cam._status, "idle");
}

TEST(CameraCapture, SilentHostStopsInTimeAndTheWidgetMayGoAtOnce) {
    BlackHoleListener silent;
    for (const char* scheme : {"http", "rtsp"}) {
        SCOPED_TRACE(scheme);
        auto cam = std::make_unique<CameraWidget>();
        cam->network_url = std::string(scheme) + "://user:hunter2@127.0.0.1:" + std::to_string(silent.port()) + "/video";
        LogCapture log;
        cam->set_edit_mode(false);
        QTest::qWait(300);
        QElapsedTimer t;
        t.start();
        cam->set_edit_mode(true);
        EXPECT_LT(t.elapsed(), 2500);
        EXPECT_EQ(cam->_status, "idle");
        cam.reset();
        // The thread still blocked in its open ends on its own time-out; nothing aborted.
        camera::join_orphan_threads();
        EXPECT_EQ(camera::orphan_thread_count(), 0u);
        EXPECT_EQ(log.text().find("hunter2"), std::string::npos);
        EXPECT_NE(log.text().find("user:***@127.0.0.1"), std::string::npos);
    }
}

TEST(CameraCapture, RefusedRtspPortIsAnErrorNotAHang) {
    auto cam = std::make_unique<CameraWidget>();
    cam->network_url = "RTSP://127.0.0.1:" + std::to_string(refused_port()) + "/live";
    cam->set_edit_mode(false);
    ASSERT_TRUE(pump_until([&] { return cam->_status == "error"; }, 5000)) << cam->_status;
    cam->set_edit_mode(true);
    EXPECT_EQ(cam->_status, "idle");
}

TEST(CameraCapture, FramesCoalesceWhileTheGuiThreadStalls) {
    CameraMedia media;
    const std::string clip = media.clip("c.mp4", 30, 64, 48);
    velquor::vision::StreamHooks hooks;
    std::atomic<int> delivered{0};
    CaptureThread* self = nullptr;
    // Every wait follows a delivered frame; after twenty the thread is asked to stop.
    hooks.wait = [&](const velquor::vision::StopFlag& s, double) {
        if (++delivered == 20) self->stop();
        return s.is_set();
    };
    CaptureThread thread(clip, hooks);
    self = &thread;
    int notified = 0;
    QObject::connect(&thread, &CaptureThread::frame_ready, &thread, [&](const QImage&) { ++notified; });
    thread.start();
    // The GUI thread is stalled while all twenty frames are produced.
    ASSERT_TRUE(thread.wait(10000));
    QCoreApplication::processEvents();
    EXPECT_EQ(delivered, 20);
    // One notification waited in the queue; the newest frame waits in the slot.
    EXPECT_EQ(notified, 1);
    EXPECT_FALSE(thread.take_parked().isNull());
    EXPECT_TRUE(thread.take_parked().isNull());
}

// ---- USB camera --------------------------------------------------------------------------------

TEST(CameraCapture, UsbCameraPollsOnTheGuiThreadAndReconnects) {
    CameraMedia media;
    const std::string clip = media.clip("usb.mp4", 10, 80, 60);
    UsbClip usb(clip);
    LogCapture log;
    CameraWidget cam;
    cam.source_type = "USB Camera";
    cam.set_edit_mode(false);
    EXPECT_EQ(usb.opened_indices, std::vector<int>{0});
    EXPECT_EQ(cam._status, "live");
    ASSERT_NE(cam._usb_timer, nullptr);
    EXPECT_EQ(cam._usb_timer->interval(), 33);
    ASSERT_TRUE(pump_until([&] { return !cam._last_usb_frame.empty(); }, 2000));
    EXPECT_EQ(cam._pixmap.size(), QSize(80, 60));
    // A frame a reader holds stays as it was while later ticks read new ones.
    const velquor::vision::Frame held = cam._last_usb_frame;
    const cv::Mat snapshot = velquor::vision::mat_of(held).clone();
    ASSERT_TRUE(pump_until([&] { return cam._last_usb_frame.data != held.data; }, 2000));
    EXPECT_EQ(cv::norm(velquor::vision::mat_of(held), snapshot, cv::NORM_INF), 0.0);

    // The clip ends like an unplugged camera: released, "error", reopened after 1 s.
    ASSERT_TRUE(pump_until([&] { return cam._status == "error"; }, 3000));
    EXPECT_EQ(count_lines(log, "USB cap.read() returned ok=False -- reconnecting"), 1);
    EXPECT_EQ(cam._usb_cap, nullptr);
    ASSERT_NE(cam._usb_retry_timer, nullptr);
    EXPECT_EQ(cam._usb_retry_timer->interval(), 1000);
    EXPECT_FALSE(cam._last_usb_frame.empty());
    ASSERT_TRUE(pump_until([&] { return usb.opened_indices.size() == 2; }, 2000));
    EXPECT_EQ(cam._status, "live");

    // Edit mode cancels everything and arms nothing.
    usb.fail = true;
    cam._release_usb_camera();
    cam._schedule_usb_retry(0);
    cam.set_edit_mode(true);
    EXPECT_EQ(cam._usb_retry_timer, nullptr);
    EXPECT_EQ(cam._usb_timer, nullptr);
    EXPECT_EQ(cam._status, "idle");
    EXPECT_TRUE(cam._last_usb_frame.empty());
}

TEST(CameraCapture, UsbKeepRunningGateAndMissingDevice) {
    CameraMedia media;
    const std::string clip = media.clip("usb.mp4", 5, 40, 30);
    UsbClip usb(clip);
    CameraWidget cam;
    cam.source_type = "USB Camera";
    cam.usb_index = 3;
    cam.keep_running_tag = "Keep";
    cam.set_edit_mode(false);
    EXPECT_EQ(cam._status, "idle");
    EXPECT_TRUE(usb.opened_indices.empty());
    cam.set_edit_mode(true);
    cam._keep_running_tag_value = true;
    cam.set_edit_mode(false);
    EXPECT_EQ(usb.opened_indices, std::vector<int>{3});
    EXPECT_EQ(cam._status, "live");
    cam.set_edit_mode(true);

    // No such device: "error" and a reopen armed.
    usb.fail = true;
    cam.set_edit_mode(false);
    EXPECT_EQ(cam._status, "error");
    ASSERT_NE(cam._usb_retry_timer, nullptr);
    EXPECT_EQ(cam._usb_retry_timer->interval(), 1000);
    cam.set_edit_mode(true);

    // A device index of the wrong kind is no source.
    cam.usb_index = "first";
    cam.set_edit_mode(false);
    EXPECT_EQ(cam._status, "error");
    EXPECT_EQ(cam._usb_retry_timer, nullptr);
}

TEST(CameraCapture, WritingTheSameModeTwiceStartsOnce) {
    CameraMedia media;
    const std::string clip = media.clip("usb.mp4", 5, 40, 30);
    UsbClip usb(clip);
    CameraWidget cam;
    cam.source_type = "USB Camera";
    cam.set_edit_mode(false);
    cam.set_edit_mode(false);
    EXPECT_EQ(usb.opened_indices.size(), 1u);
    cam.set_edit_mode(true);
    cam.set_edit_mode(true);
    EXPECT_EQ(cam._status, "idle");
}

}  // namespace
}  // namespace velquor::test
