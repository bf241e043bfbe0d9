#pragma once
// A picture as the camera code passes it around without the image library: 8-bit rows of
// `channels` bytes a pixel (blue, green, red for colour frames), `step` bytes apart. A frame is
// never written once made; copies share the pixels, and `owner` keeps them alive.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

namespace velquor::vision {

struct Frame {
    int rows = 0;
    int cols = 0;
    int channels = 0;
    std::size_t step = 0;
    const std::uint8_t* data = nullptr;
    std::shared_ptr<const void> owner;

    bool empty() const { return data == nullptr || rows <= 0 || cols <= 0; }
    bool is_bgr() const { return !empty() && channels == 3; }
    const std::uint8_t* row(int y) const { return data + static_cast<std::size_t>(y) * step; }
    // A frame of w x h that owns a fresh buffer, every byte 0.
    static Frame filled(int w, int h, int channels);
};

// "(height, width, channels)", or "None" for an empty frame.
std::string frame_shape(const Frame& frame);

}  // namespace velquor::vision
