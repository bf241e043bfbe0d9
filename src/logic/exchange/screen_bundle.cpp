/*
 * Writes one screen or its twin record, with the tags its widgets reference and a grid, to a
 * bundle file and reads such a file back after checking it. The functions in item_bundle do the
 * work common to both kinds of record, steered by a BundleTexts value; those in screen_bundle
 * supply the screen's texts and its own rules. On export the canvas drives both the tag list and
 * the navigation warnings. On import a BundleError ends the read before any part of the file is
 * handed out, and the ids that tie the screen to its old project are cleared last.
 */
#include "logic/exchange/screen_bundle.h"

#include "core/tag_value.h"
#include "logic/model/project_limits.h"
#include "logic/model/tag_cross_reference.h"

namespace velquor {

namespace {

const BundleTexts SCREEN_TEXTS{
    "hmi_screen_bundle",
    "screen",
    "Could not read screen bundle: ",
    " is not a Screen export file.",
    "This screen bundle was created by a newer version of this app (bundle version ",
    "Screen bundle is missing its screen data.",
    "Screen bundle is missing its tag list.",
};
const char* const SCREEN_BAD_GRID = "Screen bundle's grid settings are malformed.";

// Navigation mode to the member holding its target.
const std::pair<const char*, const char*> SCREEN_NAV_FIELDS[] = {{"screen", "target_screen_id"},
                                                                  {"dialog", "target_dialog_id"}};

// A missing target shows as the word None and a text target without quotes, so an unset button
// still gets a complete warning line.
std::string target_text(const Json& v) {
    if (v.is_null()) return "None";
    if (v.is_string()) return v.get<std::string>();
    return py_repr(v);
}

}  // namespace

namespace item_bundle {

// The tag names come from the item's canvas alone. The result is filled after the file is written,
// so a failed write reports no names.
ItemBundleExport write(const BundleTexts& texts, const Json& item, const Json& project_tags,
                       const std::filesystem::path& path, const Json& grid_settings) {
    const TagResolution tags =
        resolve_eligible_tags(referenced_tag_names_in_canvas(json_member(item, "canvas")), project_tags);
    Json bundle = Json::object();
    bundle["format"] = texts.format;
    bundle["version"] = BUNDLE_VERSION;
    bundle[texts.item_key] = item;
    bundle["tags"] = tags.included_tags();
    // The "grid" member is present in every bundle written here: a null, empty or non-map argument
    // becomes an empty map, which read takes as no grid.
    bundle["grid"] = grid_settings.is_object() && !grid_settings.empty() ? grid_settings : Json::object();
    write_bundle_file(path, bundle);
    ItemBundleExport result;
    result.included_names = tags.included_names();
    result.missing_names = tags.missing;
    result.nav_warnings = screen_bundle::_canvas_nav_warnings(json_member(item, "canvas"));
    return result;
}

ItemBundleImport read(const BundleTexts& texts, const char* bad_grid, const std::filesystem::path& path) {
    Json data = read_bundle_file(texts, path);
    // An empty or false grid is none; anything else that is no map is malformed.
    const Json& grid = json_member(data, "grid");
    if (is_truthy(grid) && !grid.is_object()) throw BundleError(bad_grid);
    // The parts are moved out, not copied: a bundle near the reader's limit must not take its
    // memory twice over.
    // The canvas is checked as the project loader checks a canvas, so the import never gives a
    // project that the next open refuses.
    const Json& canvas = json_member(json_member(data, texts.item_key), "canvas");
    // The second check runs only when the first found nothing, so the user gets one problem at a
    // time, prefixed with the read failure text.
    std::string problem = canvas_problem(canvas, std::string("The ") + texts.item_key + "'s canvas");
    if (problem.empty()) problem = widget_list_problem(canvas, "The bundle", std::string("the ") + texts.item_key);
    if (!problem.empty()) throw BundleError(texts.read_fail + problem);
    ItemBundleImport result;
    // From here on data is taken apart. `grid` and `canvas` refer into it, so every check on them
    // has to come before these moves.
    result.grid_settings = is_truthy(grid) ? std::move(data["grid"]) : Json::object();
    result.item = std::move(data[texts.item_key]);
    result.tags = std::move(data["tags"]);
    return result;
}

}  // namespace item_bundle

namespace screen_bundle {

std::vector<std::string> referenced_tag_names(const Json& screen) {
    return referenced_tag_names_in_canvas(json_member(screen, "canvas"));
}

// Only widgets with a text button_mode equal to a table entry give a line; a canvas without a
// widget list gives none. A button labelled "Next" with mode "screen" and no target_screen_id
// yields: "Next" navigates to Screen ID None -- not included in this bundle.
std::vector<std::string> _canvas_nav_warnings(const Json& canvas) {
    std::vector<std::string> out;
    const Json& widgets = json_member(canvas, "widgets");
    if (!widgets.is_array()) return out;
    for (const Json& w : widgets) {
        const Json& mode = json_member(w, "button_mode");
        if (!mode.is_string()) continue;
        for (const auto& [name, field] : SCREEN_NAV_FIELDS) {
            if (mode.get<std::string>() != name) continue;
            // The name shown falls back from the label to the widget_id and then to a fixed word,
            // so the quotes are never empty.
            std::string label = json_text(w, "label");
            if (label.empty()) label = json_text(w, "widget_id");
            if (label.empty()) label = "button";
            out.push_back("\"" + label + "\" navigates to " + (std::string(name) == "screen" ? "Screen" : "Dialog") +
                          " ID " + target_text(json_member(w, field)) + " -- not included in this bundle.");
        }
    }
    return out;
}

std::vector<std::string> cross_screen_nav_warnings(const Json& screen) {
    return _canvas_nav_warnings(json_member(screen, "canvas"));
}

ItemBundleExport export_screen(const Json& screen, const Json& project_tags, const std::filesystem::path& path,
                               const Json& grid_settings) {
    return item_bundle::write(SCREEN_TEXTS, screen, project_tags, path, grid_settings);
}

ItemBundleImport import_screen(const std::filesystem::path& path) {
    ItemBundleImport result = item_bundle::read(SCREEN_TEXTS, SCREEN_BAD_GRID, path);
    // Ids of the exporting project would collide with unrelated screens here.
    set_item_member(result.item, "screen_id", nullptr);
    // With no master_id, MasterIndex::master_of finds no master, so the screen does not pick up
    // widgets from an unrelated template that has the same id here.
    set_item_member(result.item, "master_id", nullptr);
    result.nav_warnings = cross_screen_nav_warnings(result.item);
    return result;
}

}  // namespace screen_bundle

}  // namespace velquor
