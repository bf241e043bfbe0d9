#pragma once
// What the main canvas loads to design a popup dialog or a report page: the record's canvas with
// a zone grid that fits the popup's size or the report's page (the headers counted inside).
#include <string>
#include <utility>

#include "core/json.h"

namespace velquor {

// A report page at 96 dots per inch: "A4" 794 x 1123, "Letter" 816 x 1056, any other size as A4;
// width and height swapped for "Landscape".
std::pair<int, int> page_pixel_size(const std::string& page_size, const std::string& orientation);

// A copy of the record's canvas whose zone_cols and zone_rows fill the popup's width and height
// (kind "dialog") or the report's page (kind "report"); zones default to 20 x 20. A zone size
// that is not a positive number counts as 20, so a damaged record never divides by zero.
Json dialog_canvas_data(const Json& entry, const std::string& kind);

}  // namespace velquor
