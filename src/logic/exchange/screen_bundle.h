#pragma once
// The screen bundle (".hmiscreen"): one screen record, the project tags its widgets reference and
// the exporting project's zone grid, so another project can show what it lacks and adopt the
// grid. The master template bundle (master_bundle.h) is its twin and shares the envelope below.
// An import never creates tags.
#include <filesystem>
#include <string>
#include <vector>

#include "core/json.h"
#include "logic/exchange/bundle_file.h"

namespace velquor {

struct ItemBundleExport {
    std::vector<std::string> included_names;  // tags written, in file order
    std::vector<std::string> missing_names;   // referenced names without an eligible tag
    std::vector<std::string> nav_warnings;
};

struct ItemBundleImport {
    Json item;  // the record, its project-local ids cleared
    Json tags;  // the "tags" list as read
    std::vector<std::string> nav_warnings;
    Json grid_settings;  // an empty map when the file has none
};

namespace screen_bundle {

inline constexpr const char* FILE_EXTENSION = ".hmiscreen";

std::vector<std::string> referenced_tag_names(const Json& screen);
// One line per button whose button_mode is "screen" or "dialog": its target lies in the
// exporting project.
std::vector<std::string> _canvas_nav_warnings(const Json& canvas);
std::vector<std::string> cross_screen_nav_warnings(const Json& screen);
// Writes the bundle (indent 2, ASCII only); JsonFileError when the file cannot be written.
ItemBundleExport export_screen(const Json& screen, const Json& project_tags, const std::filesystem::path& path,
                               const Json& grid_settings = Json());
// Reads and checks a bundle; BundleError with the user's message for every problem.
ItemBundleImport import_screen(const std::filesystem::path& path);

}  // namespace screen_bundle

// The envelope both twins share: the member's texts and the message of a malformed grid.
namespace item_bundle {

ItemBundleExport write(const BundleTexts& texts, const Json& item, const Json& project_tags,
                       const std::filesystem::path& path, const Json& grid_settings);
// Checks the file; the item is returned as read (a copy of its top level).
ItemBundleImport read(const BundleTexts& texts, const char* bad_grid, const std::filesystem::path& path);

}  // namespace item_bundle

}  // namespace velquor
