#include "hmi/exports/screen_pictures.h"

#include <optional>
#include <string_view>

#include "core/py_text.h"
#include "core/tag_value.h"

namespace velquor::screen_pictures {

Json initial_value(const Json& tag) {
    const Json& value = json_member(tag, "initial_value");
    if (value.is_null() || (value.is_string() && value.get<std::string>().empty())) return Json();
    if (!value.is_string() || json_member(tag, "data_type") == Json("STRING")) return value;
    const std::string text = value.get<std::string>();
    const std::string lower = py_lower(text);
    if (lower == "true") return Json(true);
    if (lower == "false") return Json(false);
    // Python's float() grammar: no locale, no hexadecimal.
    if (const std::optional<double> number = float_from_text(text)) return Json(*number);
    return value;
}

std::string picture_file_name(const Json& name, std::set<std::string>& taken) {
    const std::string text = name.is_string() ? name.get<std::string>() : std::string();
    // Characters Windows refuses in file names; a run of them becomes one dash.
    static constexpr std::string_view kRefused = "\\/:*?\"<>|";
    std::string safe;
    bool in_run = false;
    for (const char c : text) {
        if (kRefused.find(c) != std::string_view::npos) {
            if (!in_run) safe += '-';
            in_run = true;
        } else {
            safe += c;
            in_run = false;
        }
    }
    std::string base(py_strip(safe, " ."));
    if (base.empty()) base = "Screen";
    std::string candidate = base;
    for (int counter = 2; taken.count(py_lower(candidate)); ++counter) candidate = base + "_" + std::to_string(counter);
    taken.insert(py_lower(candidate));
    return candidate + ".png";
}

}  // namespace velquor::screen_pictures
