/*
 * Opens a video source with cv::VideoCapture, hands its frames to the caller's hooks and keeps
 * reopening it until the stop flag is set. run_video_stream builds one Stream and stays in its
 * connect_loop, which opens a capture, passes it to frame_loop and waits before the next try. The
 * bool from frame_loop selects that wait: a growing one after a file pass without frames, a fixed
 * one after other endings. Hooks run on the calling thread, so a slow one holds up reading.
 */
#include "vision/video_stream.h"

#include <algorithm>
#include <array>
#include <chrono>
#include <exception>

#include <opencv2/videoio.hpp>

#include "core/error_log.h"
#include "core/py_text.h"

namespace velquor::vision {

namespace {

constexpr double FRAME_WAIT_S = 1.0 / 30.0;
constexpr int OPEN_TIMEOUT_MS = 5000;

bool default_open(cv::VideoCapture& cap, const std::string& source) {
    // VideoCapture takes a flat list of property and value pairs. They go in with the open call
    // because the open time-out has to be in force while it runs.
    const std::vector<int> params{cv::CAP_PROP_OPEN_TIMEOUT_MSEC, OPEN_TIMEOUT_MS, cv::CAP_PROP_READ_TIMEOUT_MSEC,
                                  OPEN_TIMEOUT_MS};
    // FFmpeg: the backend that honours both time-outs, and one that does not echo the address
    // (password and all) in failure messages of other backends tried first.
    return cap.open(source, cv::CAP_FFMPEG, params) && cap.isOpened();
}

// source, stop and hooks refer to the caller's arguments, so a Stream must not outlive them.
// source has to stay declared before shown and is_file, whose initialisers read it.
struct Stream {
    const std::string& source;
    const StopFlag& stop;
    const VideoStreamHooks& hooks;
    const std::string shown = py_repr_str(mask_url_password(source));
    const bool is_file = !is_network_source(source);
    // Not cleared by a later successful open, so the no-frame error appears once per run.
    bool empty_logged = false;

    // A true result ends the run: both loops return on it. A wait hook has to keep that meaning.
    bool wait(double seconds) const { return hooks.wait ? hooks.wait(stop, seconds) : stop.wait_for(seconds); }
    void status(const char* s) const {
        if (hooks.status) hooks.status(s);
    }

    // Frames until the feed ends or the stop flag is set. True when it ended without a single
    // frame since it was opened or rewound (a file that opens but holds nothing readable).
    bool frame_loop(cv::VideoCapture& cap, int& counter) {
        Logger& log = hooks.logger ? *hooks.logger : root_logger();
        // Counts from the last open or rewind, while counter runs on across rewinds. After a
        // file's 3 frames the failed read sees 3 here and rewinds; if the next read fails too, it
        // sees 0 and the pass is empty.
        int since_rewind = 0;
        while (!stop.is_set()) {
            cv::Mat frame;
            bool ok = false;
            try {
                ok = cap.read(frame) && !frame.empty();
            } catch (...) {
                log.exception("CameraWidget: cap.read() raised (frame #{})", counter);
                ok = false;
            }
            if (!ok) {
                const bool empty_pass = is_file && since_rewind == 0;
                // A file without frames would otherwise rewind and fail again without pause.
                if (!empty_pass || !empty_logged) log.info("CameraWidget: cap.read() returned ok=False (frame #{})", counter);
                if (!is_file) return false;
                if (empty_pass) {
                    if (!empty_logged)
                        log.error("CameraWidget: no frame since the video was opened or rewound, source={} "
                                  "-- reopening with back-off",
                                  shown);
                    empty_logged = true;
                    return true;
                }
                cap.set(cv::CAP_PROP_POS_FRAMES, 0);
                since_rewind = 0;
                continue;
            }
            try {
                if (hooks.frame) hooks.frame(frame);
            } catch (...) {
                log.exception("CameraWidget: frame->QImage conversion raised (frame #{}, shape={})", counter,
                              frame_shape(frame));
                // Ends this capture, not the run: connect_loop releases it and reopens the source
                // after a wait.
                return false;
            }
            if (counter % 60 == 0) log.info("CameraWidget: frame #{} ok, shape={}", counter, frame_shape(frame));
            ++counter;
            ++since_rewind;
            if (wait(FRAME_WAIT_S)) return false;
        }
        return false;
    }

    void connect_loop() {
        Logger& log = hooks.logger ? *hooks.logger : root_logger();
        double delay = 1.0;
        // A file the library cannot read stays unreadable: its failed opens are logged once, not
        // at every retry.
        bool quiet = false;
        while (!stop.is_set()) {
            status("connecting");
            if (!quiet) log.info("CameraWidget: opening VideoCapture({})", shown);
            cv::VideoCapture cap;
            bool opened = false;
            try {
                opened = hooks.open ? hooks.open(cap, source) : default_open(cap, source);
            } catch (...) {
                log.exception("CameraWidget: creating VideoCapture({}) raised", shown);
                opened = false;
            }
            // Covers an open hook that returns true without having opened cap.
            opened = opened && cap.isOpened();
            if (!quiet) log.info("CameraWidget: VideoCapture() returned, isOpened={}", opened ? "True" : "False");
            if (!opened) {
                if (is_file && !quiet)
                    log.error("CameraWidget: {} is not a video the capture library can open; retrying quietly", shown);
                quiet = is_file;
                cap.release();
                status("error");
                if (wait(delay)) return;
                delay = next_retry_delay(delay);
                continue;
            }
            quiet = false;
            status("live");
            int counter = 0;
            const bool empty_pass = frame_loop(cap, counter);
            log.info("CameraWidget: releasing capture after {} frames", counter);
            cap.release();
            // A requested stop leaves without reporting "error".
            if (stop.is_set()) return;
            status("error");
            if (empty_pass) {
                // Treated as a failed open: the waits grow instead of restarting at 1 s.
                if (wait(delay)) return;
                delay = next_retry_delay(delay);
                continue;
            }
            // Any other ending is retried after 1 s; if that reopen fails, the next wait is 1.5 s.
            if (wait(1.0)) return;
            delay = 1.5;
        }
    }
};

}  // namespace

std::string frame_shape(const cv::Mat& frame) {
    if (frame.empty()) return "None";
    return "(" + std::to_string(frame.rows) + ", " + std::to_string(frame.cols) + ", " +
           std::to_string(frame.channels()) + ")";
}

void run_video_stream(const std::string& source, const StopFlag& stop, const VideoStreamHooks& hooks) {
    Logger& log = hooks.logger ? *hooks.logger : root_logger();
    Stream stream{source, stop, hooks};
    try {
        log.info("CameraWidget: capture thread starting, source={}", stream.shown);
        stream.connect_loop();
    } catch (...) {
        // The logger or the status hook may be what threw, and may throw again. An exception
        // leaving a thread's function would end the process through std::terminate, so it is
        // dropped here.
        try {
            log.exception("CameraWidget: capture thread crashed");
            stream.status("error");
        } catch (...) {
        }
    }
    try {
        log.info("CameraWidget: capture thread exiting");
    } catch (...) {
    }
}

}  // namespace velquor::vision
