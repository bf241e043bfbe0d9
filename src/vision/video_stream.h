#pragma once
// Reading a network camera stream or a looping video file on a thread of its own: open with
// back-off, deliver paced frames, rewind a file at its end, reopen a dropped feed. The caller's
// thread runs run_video_stream and hands frames on; a stop flag ends it from any thread.
#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>

#include <opencv2/core.hpp>
#include <opencv2/videoio.hpp>

namespace velquor::vision {

// "rtsp://", "rtsps://", "http://", "https://": a source beginning with one of them, in any
// letter case, is a network stream; anything else is a video file path.
bool is_network_source(std::string_view source);

// The source as logged: the password of a URL's user information replaced by "***".
std::string mask_url_password(std::string_view source);

// The wait after `delay` seconds of failed opens: × 1.5, at most 10 s.
double next_retry_delay(double delay);

// A one-shot stop flag with a timed wait, shared between the reading thread and its owner.
class StopFlag {
public:
    void set();
    bool is_set() const;
    // True as soon as the flag is set (at once when it already is), false when the time runs out.
    bool wait_for(double seconds) const;

private:
    mutable std::mutex _m;
    mutable std::condition_variable _cv;
    bool _set = false;
};

struct VideoStreamHooks {
    // "connecting", "live" or "error".
    std::function<void(const std::string&)> status;
    // One frame (8-bit BGR); an exception counts as a failed conversion.
    std::function<void(const cv::Mat&)> frame;
    // Opens the source; empty = cv::VideoCapture with FFmpeg and 5 s open and read time-outs, so
    // a silent host cannot hold a stop for long.
    std::function<bool(cv::VideoCapture&, const std::string&)> open;
    // Waits between frames and before reopens; empty = the stop flag's own timed wait. Tests
    // shorten the clock with it.
    std::function<bool(const StopFlag&, double)> wait;
};

// The reading loop, until `stop` is set. Never throws; logs to the root logger.
void run_video_stream(const std::string& source, const StopFlag& stop, const VideoStreamHooks& hooks);

// The shape of a frame as logged, "(height, width, channels)", or "None" for an empty one.
std::string frame_shape(const cv::Mat& frame);

}  // namespace velquor::vision
