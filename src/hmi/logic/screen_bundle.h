#pragma once
// The screen bundle (".hmiscreen"): one screen record, the project tags its widgets reference and
// the exporting project's zone grid, so another project can show what it lacks and adopt the
// grid. The master template bundle (master_bundle.h) is its twin and shares the envelope below.
// An import never creates tags.
#include <filesystem>
#include <string>
#include <vector>

#include "core/json.h"
#include "hmi/logic/routine_bundle.h"  // BundleError: what() is the user's message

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

// The envelope both twins share.
namespace item_bundle {

struct Texts {
    const char* format;      // "hmi_screen_bundle"
    const char* item_key;    // "screen"
    const char* read_fail;   // "Could not read screen bundle: "
    const char* not_kind;    // " is not a Screen export file."
    const char* newer;       // "This screen bundle was created by a newer version of this app (bundle version "
    const char* no_item;     // "Screen bundle is missing its screen data."
    const char* no_tags;     // "Screen bundle is missing its tag list."
    const char* bad_grid;    // "Screen bundle's grid settings are malformed."
};
inline constexpr int VERSION = 1;

ItemBundleExport write(const Texts& texts, const Json& item, const Json& project_tags,
                       const std::filesystem::path& path, const Json& grid_settings);
// Checks the envelope; the item is returned as read (a copy of its top level).
ItemBundleImport read(const Texts& texts, const std::filesystem::path& path);

}  // namespace item_bundle

}  // namespace velquor
