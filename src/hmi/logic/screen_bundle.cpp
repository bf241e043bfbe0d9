/*
 * Writes one canvas record to a JSON bundle together with the project tags its widgets use, and
 * reads such a bundle back after checking it. The item_bundle functions do the work for any kind
 * of item, taking the format name, item key and messages from a Texts value; the screen_bundle
 * functions supply the screen's own. Reading changes no project data: it returns the record, tags
 * and grid for the caller to use. Every problem that read detects in a bundle surfaces as
 * BundleError.
 */
#include "hmi/logic/screen_bundle.h"

#include <unordered_map>

#include "core/json_codec.h"
#include "core/py_text.h"
#include "core/tag_value.h"
#include "hmi/logic/tag_cross_reference.h"

namespace velquor {

namespace {

// Filled by position, so the order has to follow the fields of Texts. The text for a newer version
// ends inside an open parenthesis that read closes after adding the number.
const item_bundle::Texts SCREEN_TEXTS{
    "hmi_screen_bundle",
    "screen",
    "Could not read screen bundle: ",
    " is not a Screen export file.",
    "This screen bundle was created by a newer version of this app (bundle version ",
    "Screen bundle is missing its screen data.",
    "Screen bundle is missing its tag list.",
    "Screen bundle's grid settings are malformed.",
};

// Navigation mode to the member holding its target.
const std::pair<const char*, const char*> SCREEN_NAV_FIELDS[] = {{"screen", "target_screen_id"},
                                                                  {"dialog", "target_dialog_id"}};

std::string target_text(const Json& v) {
    if (v.is_null()) return "None";
    if (v.is_string()) return v.get<std::string>();
    return py_repr(v);
}

}  // namespace

namespace item_bundle {

ItemBundleExport write(const Texts& texts, const Json& item, const Json& project_tags,
                       const std::filesystem::path& path, const Json& grid_settings) {
    // Only real project tags travel: the built-in and device status tags have no address, and
    // the other side would turn them into editable copies. The later of two equal names wins.
    std::unordered_map<std::string, const Json*> eligible;
    // The map points into project_tags instead of copying. With no tag array it stays empty, and
    // every referenced name is reported as missing.
    if (project_tags.is_array())
        for (const Json& t : project_tags) {
            const std::string name = json_text(t, "name");
            if (!name.empty() && !json_text(t, "plc_address").empty()) eligible[name] = &t;
        }
    ItemBundleExport result;
    Json tags = Json::array();
    for (const std::string& name : referenced_tag_names_in_canvas(json_member(item, "canvas"))) {
        const auto it = eligible.find(name);
        if (it == eligible.end()) {
            result.missing_names.push_back(name);
            continue;
        }
        tags.push_back(*it->second);
        result.included_names.push_back(json_text(*it->second, "name"));
    }
    Json bundle = Json::object();
    bundle["format"] = texts.format;
    bundle["version"] = VERSION;
    bundle[texts.item_key] = item;
    bundle["tags"] = std::move(tags);
    // The key is written even without settings, as an empty map, so the result passes the object
    // check in read.
    bundle["grid"] = grid_settings.is_object() && !grid_settings.empty() ? grid_settings : Json::object();
    write_json_file(path, bundle, DumpOptions::project_file());
    result.nav_warnings = screen_bundle::_canvas_nav_warnings(json_member(item, "canvas"));
    return result;
}

ItemBundleImport read(const Texts& texts, const std::filesystem::path& path) {
    Json data;
    try {
        data = read_json_file(path);
    } catch (const std::exception& e) {
        throw BundleError(std::string(texts.read_fail) + e.what());
    }
    const Json& format = json_member(data, "format");
    // Checked before the version, so an unrelated JSON file is reported as the wrong kind and not
    // as too new.
    if (!data.is_object() || !format.is_string() || format.get<std::string>() != texts.format)
        throw BundleError("\"" + path.string() + "\"" + texts.not_kind);
    const Json& version = json_member(data, "version");
    // Unsigned values are compared as unsigned, because a huge one cast to int64_t could turn
    // negative and pass. Version 2 is refused, 1 and 0 pass; a missing or non-integer version is
    // refused with the same message. The unsigned branch holds its own literal 1, separate from
    // VERSION.
    if (!version.is_number_integer() || (version.is_number_unsigned() ? version.get<std::uint64_t>() > 1u
                                                                       : version.get<std::int64_t>() > VERSION))
        throw BundleError(std::string(texts.newer) + target_text(version) + ", this app supports up to " +
                          std::to_string(VERSION) + "). Please update the app first.");
    const Json& item = json_member(data, texts.item_key);
    const Json& tags = json_member(data, "tags");
    // A copy, since a missing or null grid is replaced by an empty map below; item and tags remain
    // references into data.
    Json grid = json_member(data, "grid");
    if (!is_truthy(grid)) grid = Json::object();
    const Json& name = json_member(item, "name");
    // The string test must precede get_ref, which throws on another type. A name of blanks only
    // counts as missing.
    if (!item.is_object() || !name.is_string() || py_strip(name.get_ref<const std::string&>()).empty())
        throw BundleError(texts.no_item);
    if (!tags.is_array()) throw BundleError(texts.no_tags);
    if (!grid.is_object()) throw BundleError(texts.bad_grid);
    ItemBundleImport result;
    result.item = item;
    result.tags = tags;
    result.grid_settings = std::move(grid);
    return result;
}

}  // namespace item_bundle

namespace screen_bundle {

std::vector<std::string> referenced_tag_names(const Json& screen) {
    return referenced_tag_names_in_canvas(json_member(screen, "canvas"));
}

// Other modes give no line. A button labelled Go with mode "screen" and target 7 gives: "Go"
// navigates to Screen ID 7 -- not included in this bundle.
std::vector<std::string> _canvas_nav_warnings(const Json& canvas) {
    std::vector<std::string> out;
    const Json& widgets = json_member(canvas, "widgets");
    if (!widgets.is_array()) return out;
    for (const Json& w : widgets) {
        const Json& mode = json_member(w, "button_mode");
        if (!mode.is_string()) continue;
        for (const auto& [name, field] : SCREEN_NAV_FIELDS) {
            if (mode.get<std::string>() != name) continue;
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
    ItemBundleImport result = item_bundle::read(SCREEN_TEXTS, path);
    // Ids of the exporting project would collide with unrelated screens here.
    result.item["screen_id"] = nullptr;
    result.item["master_id"] = nullptr;
    // Computed here because read leaves the warnings empty. Only the record's own ids were
    // cleared, so buttons still hold targets from the exporting project.
    result.nav_warnings = cross_screen_nav_warnings(result.item);
    return result;
}

}  // namespace screen_bundle

}  // namespace velquor
