/*
 * Writes a master template record to a bundle file and reads it back through item_bundle, after
 * which import clears the id, fills in a missing canvas and gathers navigation warnings from the
 * result.
 */
#include "logic/exchange/master_bundle.h"

#include "logic/model/tag_cross_reference.h"

namespace velquor::master_bundle {

namespace {

const BundleTexts MASTER_TEXTS{
    "hmi_master_bundle",
    "master",
    "Could not read master bundle: ",
    " is not a Master Template export file.",
    "This master bundle was created by a newer version of this app (bundle version ",
    "Master bundle is missing its master data.",
    "Master bundle is missing its tag list.",
};
const char* const MASTER_BAD_GRID = "Master bundle's grid settings are malformed.";

}  // namespace

std::vector<std::string> referenced_tag_names(const Json& master) {
    return referenced_tag_names_in_canvas(json_member(master, "canvas"));
}

std::vector<std::string> cross_screen_nav_warnings(const Json& master) {
    return screen_bundle::_canvas_nav_warnings(json_member(master, "canvas"));
}

ItemBundleExport export_master(const Json& master_entry, const Json& project_tags, const std::filesystem::path& path,
                               const Json& grid_settings) {
    return item_bundle::write(MASTER_TEXTS, master_entry, project_tags, path, grid_settings);
}

ItemBundleImport import_master(const std::filesystem::path& path) {
    ItemBundleImport result = item_bundle::read(MASTER_TEXTS, MASTER_BAD_GRID, path);
    // An id from the exporting project has no meaning here, so it is nulled even when the file
    // carries one.
    set_item_member(result.item, "master_id", nullptr);
    // A record without a canvas gets one with an empty widget list, so the returned item has that
    // member either way.
    if (!result.item.contains("canvas")) set_item_member(result.item, "canvas", Json{{"widgets", Json::array()}});
    result.nav_warnings = cross_screen_nav_warnings(result.item);
    return result;
}

}  // namespace velquor::master_bundle
