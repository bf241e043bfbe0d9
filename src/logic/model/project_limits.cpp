/*
 * Turns the size and shape checks of a project's lists into ready sentences for the user, empty
 * text meaning the check passed. The list checks take a pointer and let a null pointer or a
 * non-list value pass, so a list's own type has to be judged separately, as canvas_problem does
 * for a canvas's two lists. The combined checks count first and walk the entries after, so an
 * oversized list is refused before it is walked.
 */
#include "logic/model/project_limits.h"

namespace velquor {

namespace {

const Json* member(const Json& map, const char* key) {
    if (!map.is_object()) return nullptr;
    const auto it = map.find(key);
    return it == map.end() ? nullptr : &*it;
}

}  // namespace

std::string list_count_problem(const Json* list, std::size_t most, const std::string& holder, const std::string& what) {
    if (!list || !list->is_array() || list->size() <= most) return {};
    return holder + " holds " + std::to_string(list->size()) + " " + what + ", more than the " + std::to_string(most) +
           " a project may hold.";
}

std::string non_map_entry_problem(const Json* list, const std::string& what) {
    if (!list || !list->is_array()) return {};
    for (std::size_t i = 0; i < list->size(); ++i)
        if (!(*list)[i].is_object()) return what + " is not a map (index " + std::to_string(i) + ").";
    return {};
}

std::string canvas_problem(const Json& canvas, const std::string& what) {
    if (canvas.is_null()) return {};
    if (!canvas.is_object()) return what + " is not a map.";
    // Null counts as absent here, so a canvas with "widgets": null passes, while one with
    // "widgets": {} is reported.
    for (const char* key : {"widgets", "connections"}) {
        const Json* v = member(canvas, key);
        if (v && !v->is_null() && !v->is_array()) return what + "'s \"" + key + "\" is not a list.";
    }
    return {};
}

std::string widget_list_problem(const Json& canvas, const std::string& holder, const std::string& where) {
    const Json* widgets = member(canvas, "widgets");
    std::string problem = list_count_problem(widgets, MAX_SCREEN_WIDGETS, holder, "widgets on " + where);
    if (problem.empty()) problem = non_map_entry_problem(widgets, "A widget of " + where);
    return problem;
}

std::string tag_list_problem(const Json* tags, const std::string& holder, const std::string& what) {
    std::string problem = list_count_problem(tags, MAX_PROJECT_TAGS, holder, "tags");
    if (problem.empty()) problem = non_map_entry_problem(tags, what);
    return problem;
}

}  // namespace velquor
