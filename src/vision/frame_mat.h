#pragma once
// Frames (vision_api/frame.h) and the image library's matrices, both ways without copying pixels.
#include <memory>

#include <opencv2/core.hpp>

#include "vision_api/frame.h"

namespace velquor::vision {

// A matrix over the frame's pixels (8-bit, the frame's channels); an empty matrix for an empty
// frame. The frame must outlive it, and nothing may write through it.
inline cv::Mat mat_of(const Frame& f) {
    if (f.empty()) return cv::Mat();
    return cv::Mat(f.rows, f.cols, CV_8UC(f.channels), const_cast<std::uint8_t*>(f.data), f.step);
}

// The matrix's pixels as a frame that keeps them alive: its own buffer when it has one, else
// `owner` (the frame a view was cut from). An empty frame for an empty matrix. Only 8-bit
// matrices are frames; others throw cv::Exception.
inline Frame frame_of(const cv::Mat& m, std::shared_ptr<const void> owner = nullptr) {
    Frame f;
    if (m.empty()) return f;
    CV_Assert(m.depth() == CV_8U && m.dims == 2);
    f.rows = m.rows;
    f.cols = m.cols;
    f.channels = m.channels();
    f.step = m.step[0];
    f.data = m.data;
    f.owner = m.u ? std::make_shared<const cv::Mat>(m) : std::move(owner);
    return f;
}

}  // namespace velquor::vision
