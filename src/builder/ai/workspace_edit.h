#pragma once
// The all-or-nothing rule of the workspace's multi-section edits: every section an edit may touch
// is copied whole first and assigned back when any check fails, so a refusal leaves the copy as
// it was (an in-place change made through a reference, such as a device's normalisation, is
// undone with it).
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "builder/ai/workspace.h"

namespace velquor::ai_builder {

template <class F>
auto Workspace::_restoring(std::initializer_list<const char*> sections, F&& edit) {
    std::vector<std::pair<std::string, std::optional<Json>>> saved;
    saved.reserve(sections.size());
    for (const char* key : sections) {
        const Json* now = find(p, key);
        saved.emplace_back(key, now ? std::optional<Json>(*now) : std::nullopt);
    }
    const std::size_t change_count = changes.size();
    try {
        return edit();
    } catch (...) {
        for (auto& [key, value] : saved) {
            if (value)
                p[key] = std::move(*value);
            else
                p.erase(key);
        }
        changes.resize(change_count);
        throw;
    }
}

}  // namespace velquor::ai_builder
