#pragma once
// What a project may hold, and the checks of its records that the project loader runs: the same
// functions check an item a bundle brings in, so nothing imported can make the saved project one
// that the next open refuses. Each check gives the reason (the user's message) or empty text.
#include <cstddef>
#include <string>

#include "core/json.h"

namespace velquor {

// The most of each kind a project may hold; a document past one is refused whole. Far above any
// real plant, far below what the editors and Run mode can show and scan.
inline constexpr std::size_t MAX_PROJECT_TAGS = 1000000;
inline constexpr std::size_t MAX_PROJECT_SCREENS = 10000;
inline constexpr std::size_t MAX_SCREEN_WIDGETS = 100000;
inline constexpr std::size_t MAX_PROJECT_ROUTINES = 100000;

// `holder` ("The project", "The bundle") holds more than `most` entries in `list`: "The project
// holds 7 tags, more than the 5 a project may hold."
std::string list_count_problem(const Json* list, std::size_t most, const std::string& holder, const std::string& what);
// The first entry of `list` that is no map: "<what> is not a map (index 4)."
std::string non_map_entry_problem(const Json* list, const std::string& what);
// A canvas the window loads whole: a map whose "widgets" and "connections" are lists. `what`
// names it as the start of a sentence ("The first screen's canvas").
std::string canvas_problem(const Json& canvas, const std::string& what);
// The widget list of a canvas: at most MAX_SCREEN_WIDGETS entries, each a map. `where` names the
// canvas ("screen 3", "the screen").
std::string widget_list_problem(const Json& canvas, const std::string& holder, const std::string& where);
// A tag list brought into a project: at most MAX_PROJECT_TAGS entries, each a map.
std::string tag_list_problem(const Json* tags, const std::string& holder, const std::string& what);

}  // namespace velquor
