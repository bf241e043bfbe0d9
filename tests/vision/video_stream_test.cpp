// The reading loop of network streams and video files, on ffmpeg clips: looping, a file without
// frames, bytes that are no video, and a stop from another thread in the middle of a wait.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "support/test_log.h"
#include "support/test_media.h"
#include "vision/video_stream.h"

namespace velquor::test {
namespace {

// Counts lines, not occurrences, so a line that holds the text twice adds one. The log is read
// anew at each call, so the result covers what has been written up to that moment.
int count_lines(const LogCapture& log, const std::string& text) {
    int n = 0;
    for (const auto& l : log.lines())
        if (l.find(text) != std::string::npos) ++n;
    return n;
}

// The clip has three frames and the stop comes with the eighth, so the stream plays it as 3 + 3 +
// 2. The end is therefore met twice, after frames 3 and 6, and the stop arrives before it would be
// met a third time.
TEST(CameraStream, ClipLoopsWithCounterRunningOn) {
    CameraMedia media;
    const std::string clip = media.clip("three.mp4", 3, 64, 48);
    LogCapture log;
    vision::StopFlag stop;
    std::vector<int> sizes;
    std::atomic<int> frames{0};
    vision::VideoStreamHooks hooks;
    hooks.frame = [&](const cv::Mat& f) {
        sizes.push_back(f.cols);
        // Setting the stop from inside the frame hook makes the end exact: the eighth frame is
        // still counted, and a ninth would make the count below fail.
        if (++frames == 8) stop.set();
    };
    std::vector<std::string> statuses;
    hooks.status = [&](const std::string& s) { statuses.push_back(s); };
    // No pacing: the loop's own rules are what is tested here.
    hooks.wait = [](const vision::StopFlag& s, double) { return s.is_set(); };
    vision::run_video_stream(clip, stop, hooks);
    EXPECT_EQ(frames, 8);
    // One pair for three passes: going back to the start of a clip is not a reconnect and must not
    // show up as a new status.
    EXPECT_EQ(statuses, (std::vector<std::string>{"connecting", "live"}));
    // One "ok=False" per end of the clip, the counter going on across loops.
    EXPECT_EQ(count_lines(log, "cap.read() returned ok=False (frame #3)"), 1);
    EXPECT_EQ(count_lines(log, "cap.read() returned ok=False (frame #6)"), 1);
    EXPECT_EQ(count_lines(log, "cap.read() returned ok=False"), 2);
    // The shape is logged height first, so the clip of 64 x 48 reads (48, 64, 3).
    EXPECT_EQ(count_lines(log, "frame #0 ok, shape=(48, 64, 3)"), 1);
    EXPECT_EQ(count_lines(log, "releasing capture after 8 frames"), 1);
    EXPECT_EQ(log.lines().back().find("CameraWidget: capture thread exiting") != std::string::npos, true);
}

TEST(CameraStream, FileWithoutFramesBacksOffInsteadOfSpinning) {
    CameraMedia media;
    const std::string clip = media.clip("one.mp4", 1, 32, 32);
    LogCapture log;
    vision::StopFlag stop;
    std::vector<double> waits;
    vision::VideoStreamHooks hooks;
    // Opens the clip past its end, so no read ever gives a frame.
    hooks.open = [](cv::VideoCapture& cap, const std::string& s) {
        // The capture is handed back open but with its single frame used up. Opening thus counts
        // as a success, which is why "live" appears in the statuses before "error".
        if (!cap.open(s)) return false;
        cv::Mat skip;
        while (cap.read(skip)) {
        }
        return true;
    };
    hooks.frame = [](const cv::Mat&) {};
    hooks.wait = [&](const vision::StopFlag&, double seconds) {
        // The wait is recorded instead of slept, so the test takes no seconds of its own. The
        // fourth wait sets the stop, which limits the run to four passes.
        waits.push_back(seconds);
        if (waits.size() == 4) stop.set();
        return stop.is_set();
    };
    std::vector<std::string> statuses;
    hooks.status = [&](const std::string& st) { statuses.push_back(st); };
    vision::run_video_stream(clip, stop, hooks);
    // Each pass is a dropped feed with a growing wait, logged once.
    EXPECT_EQ(waits, (std::vector<double>{1.0, 1.5, 2.25, 3.375}));
    // Four passes of three statuses. The waits between them grow by half: 1.0, 1.0 x 1.5 = 1.5,
    // 1.5 x 1.5 = 2.25, 2.25 x 1.5 = 3.375.
    EXPECT_EQ(statuses, (std::vector<std::string>{"connecting", "live", "error", "connecting", "live", "error",
                                                  "connecting", "live", "error", "connecting", "live", "error"}));
    EXPECT_EQ(count_lines(log, "no frame since the video was opened or rewound"), 1);
    EXPECT_EQ(count_lines(log, "returned ok=False"), 1);
}

TEST(CameraStream, BytesThatAreNoVideoAreAnErrorLoggedOnce) {
    CameraMedia media;
    const std::string junk = (media.dir / "junk.mp4").string();
    // The stream object is a temporary, so the file is flushed and closed at the end of this
    // statement, before the video code opens it.
    std::ofstream(junk, std::ios::binary) << std::string(4096, 'x');
    LogCapture log;
    vision::StopFlag stop;
    int waits = 0;
    std::vector<std::string> statuses;
    vision::VideoStreamHooks hooks;
    hooks.status = [&](const std::string& s) { statuses.push_back(s); };
    hooks.wait = [&](const vision::StopFlag&, double) {
        if (++waits == 3) stop.set();
        return stop.is_set();
    };
    vision::run_video_stream(junk, stop, hooks);
    // No "live" here, unlike the clip without frames: the opening itself fails. Three attempts
    // still leave one line of each kind in the log.
    EXPECT_EQ(statuses, (std::vector<std::string>{"connecting", "error", "connecting", "error", "connecting", "error"}));
    EXPECT_EQ(count_lines(log, "opening VideoCapture"), 1);
    EXPECT_EQ(count_lines(log, "is not a video the capture library can open"), 1);
}

TEST(CameraStream, StopFromAnotherThreadEndsPacedReadingAndRetryWaits) {
    CameraMedia media;
    const std::string clip = media.clip("paced.mp4", 30, 32, 24);
    LogCapture log;
    // Paced reading, stopped while frames flow.
    {
        vision::StopFlag stop;
        std::atomic<int> frames{0};
        vision::VideoStreamHooks hooks;
        // The hook runs on the reader thread while the test thread polls the count, hence the
        // atomic.
        hooks.frame = [&](const cv::Mat&) { ++frames; };
        std::thread reader([&] { vision::run_video_stream(clip, stop, hooks); });
        while (frames < 5) std::this_thread::sleep_for(std::chrono::milliseconds(5));
        const auto asked = std::chrono::steady_clock::now();
        stop.set();
        // The join must come before the block ends, since the thread uses stop, hooks and frames
        // by reference.
        reader.join();
        EXPECT_LT(std::chrono::steady_clock::now() - asked, std::chrono::milliseconds(500));
    }
    // A source that never opens, stopped during its growing waits.
    {
        vision::StopFlag stop;
        std::atomic<int> errors{0};
        vision::VideoStreamHooks hooks;
        // Replaces the real opening, so the address is never contacted and the failure comes at
        // once.
        hooks.open = [](cv::VideoCapture&, const std::string&) { return false; };
        hooks.status = [&](const std::string& s) { errors += s == "error"; };
        std::thread reader([&] { vision::run_video_stream("rtsp://127.0.0.1:9/none", stop, hooks); });
        while (errors < 1) std::this_thread::sleep_for(std::chrono::milliseconds(5));
        const auto asked = std::chrono::steady_clock::now();
        stop.set();
        reader.join();
        // The first retry wait is 1.0 s, as the backoff test shows, so a wait that slept through
        // the stop would break this limit.
        EXPECT_LT(std::chrono::steady_clock::now() - asked, std::chrono::milliseconds(500));
        EXPECT_EQ(errors, 1);
    }
    const auto lines = log.lines();
    // Fatal on purpose: back() on an empty vector is undefined. The capture spans both blocks, so
    // two exit lines are expected.
    ASSERT_FALSE(lines.empty());
    EXPECT_NE(lines.back().find("CameraWidget: capture thread exiting"), std::string::npos);
    EXPECT_EQ(count_lines(log, "capture thread exiting"), 2);
}

}  // namespace
}  // namespace velquor::test
