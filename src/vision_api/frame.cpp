/*
 * Creates zero-filled pictures and formats their dimensions as text.
 */
#include "vision_api/frame.h"

#include <vector>

namespace velquor::vision {

// Any non-positive dimension gives an empty frame.
Frame Frame::filled(int w, int h, int channels) {
    Frame f;
    if (w <= 0 || h <= 0 || channels <= 0) return f;
    // Widening the first factor makes the whole product size_t arithmetic, not int.
    auto pixels = std::make_shared<std::vector<std::uint8_t>>(static_cast<std::size_t>(w) * h * channels, 0);
    f.rows = h;
    f.cols = w;
    f.channels = channels;
    f.step = static_cast<std::size_t>(w) * channels;
    f.data = pixels->data();
    f.owner = std::move(pixels);
    return f;
}

std::string frame_shape(const Frame& frame) {
    if (frame.empty()) return "None";
    return "(" + std::to_string(frame.rows) + ", " + std::to_string(frame.cols) + ", " +
           std::to_string(frame.channels) + ")";
}

}  // namespace velquor::vision
