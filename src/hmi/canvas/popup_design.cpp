#include "hmi/canvas/popup_design.h"

#include <algorithm>

#include "core/tag_value.h"
#include "hmi/canvas/canvas.h"
#include "hmi/canvas/dialog_manager.h"

namespace velquor {

namespace {

constexpr int DESIGN_ZONE = 20;

std::int64_t int_or(const Json& v, std::int64_t fallback) { return value_to_int(v).value_or(fallback); }

// Python's // for a positive divisor.
std::int64_t floor_div(std::int64_t a, std::int64_t b) { return a >= 0 ? a / b : -((-a + b - 1) / b); }

}  // namespace

std::pair<int, int> page_pixel_size(const std::string& page_size, const std::string& orientation) {
    std::pair<int, int> size = page_size == "Letter" ? std::pair{816, 1056} : std::pair{794, 1123};
    if (orientation == "Landscape") std::swap(size.first, size.second);
    return size;
}

Json dialog_canvas_data(const Json& entry, const std::string& kind) {
    std::int64_t width = 0, height = 0;
    if (kind == "report") {
        const std::string page = json_member(entry, "page_size").is_string() ? json_text(entry, "page_size") : "A4";
        const std::string orient =
            json_member(entry, "orientation").is_string() ? json_text(entry, "orientation") : "Portrait";
        std::tie(width, height) = page_pixel_size(page, orient);
    } else {
        width = int_or(json_member(entry, "width"), DIALOG_DEFAULT_W);
        height = int_or(json_member(entry, "height"), DIALOG_DEFAULT_H);
    }
    const Json& stored = json_member(entry, "canvas");
    Json data = stored.is_object() ? stored : Json::object();
    std::int64_t sizes[2] = {DESIGN_ZONE, DESIGN_ZONE};
    const char* keys[2] = {"zone_w", "zone_h"};
    for (int i = 0; i < 2; ++i) {
        const auto v = value_to_int(json_member(data, keys[i]));
        if (v && *v > 0) sizes[i] = *v;
        else data[keys[i]] = DESIGN_ZONE;
    }
    data["zone_cols"] = std::max<std::int64_t>(1, floor_div(width - ROW_HEADER_W, sizes[0]));
    data["zone_rows"] = std::max<std::int64_t>(1, floor_div(height - COL_HEADER_H, sizes[1]));
    return data;
}

}  // namespace velquor
