/*
 * Keeps one process-wide shared pointer that the install call replaces and the getter hands out as
 * a copy sharing its ownership.
 */
#include "hmi/widgets/panel_hosts.h"

#include <utility>

namespace velquor {

namespace {

std::shared_ptr<RecipeDbReader>& installed_reader() {
    static std::shared_ptr<RecipeDbReader> reader;
    return reader;
}

}  // namespace

std::shared_ptr<RecipeDbReader> recipe_db_reader() { return installed_reader(); }

void install_recipe_db_reader(std::shared_ptr<RecipeDbReader> reader) { installed_reader() = std::move(reader); }

}  // namespace velquor
