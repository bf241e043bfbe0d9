#pragma once
// The picture of one screen that the builder's model looks at: the screen and its master drawn
// off the display in the Run-mode look, without live values, as PNG bytes. GUI thread only.
#include <string>

#include "core/json.h"

namespace velquor::ai_builder {

inline constexpr int RENDER_MAX_WIDTH = 1280;
inline constexpr int RENDER_EVENT_PASSES = 8;

// The screen named `screen_name` (letter case ignored, the first match wins) of `project`. A
// missing screen, grid or canvas record is raised; the canvas never outlives the call.
std::string render_screen_png(const Json& project, const std::string& screen_name);

}  // namespace velquor::ai_builder
