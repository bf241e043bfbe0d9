#pragma once
// The shared walks of the tag reference layer, used by its search, its rename and the rename's
// count-only dry run. A walk over `Json` changes what it visits; the same walk over `const Json`
// only counts, so the two can never disagree.
#include <string_view>
#include <type_traits>

#include "core/json.h"

namespace velquor::tag_walk {

// The value under `key`, or null when the map lacks it or is no map.
template <class J>
J* member(J& map, std::string_view key) {
    if (!map.is_object()) return nullptr;
    const auto it = map.find(key);
    return it == map.end() ? nullptr : &*it;
}

template <class J>
bool is_text(const J* value, std::string_view text) {
    return value && value->is_string() && value->template get_ref<const std::string&>() == text;
}

// One slot: when it holds old_name, it gets new_name (only when J is mutable); 1 when it held it.
template <class J>
int rename_value(J& value, std::string_view old_name, std::string_view new_name) {
    if (!value.is_string() || value.template get_ref<const std::string&>() != old_name) return 0;
    if constexpr (!std::is_const_v<J>) value = std::string(new_name);
    return 1;
}

template <class J>
int rename_field(J& map, std::string_view key, std::string_view old_name, std::string_view new_name) {
    J* value = member(map, key);
    return value ? rename_value(*value, old_name, new_name) : 0;
}

// Calls f(entry) for every map entry of a list; anything that is no list has no entries.
template <class J, class F>
void each_map(J* list, F&& f) {
    if (!list || !list->is_array()) return;
    for (J& entry : *list)
        if (entry.is_object()) f(entry);
}

// The slot walk of one widget record and of a canvas (defined for Json and const Json).
template <class J>
int widget_rename(J& wd, std::string_view old_name, std::string_view new_name);
template <class J>
int canvas_rename(J& canvas, std::string_view old_name, std::string_view new_name);

}  // namespace velquor::tag_walk
