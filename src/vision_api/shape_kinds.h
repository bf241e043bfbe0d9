#pragma once
// The shape names of object counting; the camera's counting shape holds "Any" or one of them.
// Kept apart from the image code so that property sections can list them without OpenCV.
#include <array>
#include <string_view>

namespace velquor::vision {

inline constexpr std::array<std::string_view, 5> SHAPE_KINDS = {"Circle", "Triangle", "Square", "Rectangle",
                                                                 "Polygon"};

}  // namespace velquor::vision
