#pragma once
// Reading a network camera stream or a looping video file on a thread of its own: open with
// back-off, deliver paced frames, rewind a file at its end, reopen a dropped feed. The caller's
// thread runs run_video_stream and hands frames on; a stop flag ends it from any thread.
#include <functional>
#include <string>

#include <opencv2/core.hpp>
#include <opencv2/videoio.hpp>

#include "vision_api/stream_basics.h"

namespace velquor {
class Logger;
}

namespace velquor::vision {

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
    // Where the loop logs; null = the root logger. A program that reads streams through a module
    // hands its own logger in, so the records reach its log.
    Logger* logger = nullptr;
};

// The reading loop, until `stop` is set. Never throws; logs to the root logger.
void run_video_stream(const std::string& source, const StopFlag& stop, const VideoStreamHooks& hooks);

// The shape of a frame as logged, "(height, width, channels)", or "None" for an empty one.
std::string frame_shape(const cv::Mat& frame);

}  // namespace velquor::vision
