/*
 * Finds a recipe's database path by its id turned to text; a null or unknown id gives an empty
 * string.
 */
#include "hmi/main_window/project_panel_hosts.h"

#include "core/tag_value.h"

namespace velquor {

std::string ProjectPanelHosts::recipe_resolved_path(const Json& recipe_id) const {
    if (recipe_id.is_null()) return std::string();
    const auto it = _recipe_paths.find(value_to_text(recipe_id));
    return it == _recipe_paths.end() ? std::string() : it->second;
}

}  // namespace velquor
