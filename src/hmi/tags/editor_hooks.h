#pragma once
// The callables that editors and generators receive instead of the main window, so they can
// change the project's tags without knowing where the list lives. Every member is optional: a
// user tests it before calling and leaves out what needs it when it is empty. None of them asks
// the user anything or throws for unusable input; results say what was done.
#include <functional>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "core/json.h"

namespace velquor {

// Tag name -> the places in the project that still use it, one text each; only used names appear.
using TagReferenceMap = std::map<std::string, std::vector<std::string>>;
// Ordered old name -> new name pairs (the order decides which of colliding renames wins).
using TagRenamePairs = std::vector<std::pair<std::string, std::string>>;

struct EditorHooks {
    // Partial tag records in; the names actually added, in entry order.
    std::function<std::vector<std::string>(const Json& entries)> add_tags;
    // Tag names in; the number of records removed.
    std::function<int(const std::vector<std::string>& names)> remove_tags;
    // The number of tags that received their new name.
    std::function<int(const TagRenamePairs& mapping)> rename_tags;
    // False when no tag has that name.
    std::function<bool(const std::string& name, const Json& value)> set_tag_initial_value;
    // The latest live value of a tag; null when none has arrived.
    std::function<Json(const std::string& name)> live_tag_value;
    // The project-wide reference scan.
    std::function<TagReferenceMap(const std::vector<std::string>& names)> find_tag_references;
    // The project's current tag list (the one shared list object).
    std::function<const Json&()> tag_source;
};

}  // namespace velquor
