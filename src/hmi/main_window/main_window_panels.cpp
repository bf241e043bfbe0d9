// MainWindow: what the operator panels of its screens and popups read of it.
#include "core/tag_value.h"
#include "hmi/main_window/main_window.h"

namespace velquor {

std::string MainWindow::recipe_resolved_path(const Json& recipe_id) const {
    if (recipe_id.is_null()) return std::string();
    const auto it = _recipe_resolved_paths.find(value_to_text(recipe_id));
    return it == _recipe_resolved_paths.end() ? std::string() : it->second;
}

}  // namespace velquor
