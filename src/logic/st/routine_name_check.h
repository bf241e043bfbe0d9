#pragma once
// Names a routine uses that a scan would not find: calls of functions the engine lacks and
// variables that are neither declared in the routine nor project tags. Parsing accepts both, so
// without this check they show only as a fault on every scan. Headless and stateless.
#include <set>
#include <string>
#include <vector>

#include "logic/st/st_ast.h"

namespace velquor::logic {

// One finding: the 1-based line of the statement that holds the name, and the text for the user.
struct NameWarning {
    int line = 0;
    std::string message;
    bool operator==(const NameWarning&) const = default;
};

// In source order, one finding per name and line. A variable counts as known when the routine
// declares it (any block, FOR counters included) or when its path, or a leading part of it, is
// one of `tag_names` (exact). Calls are looked up as the engine looks them up.
std::vector<NameWarning> unknown_name_warnings(const RoutineAst& ast, const std::set<std::string, std::less<>>& tag_names);

}  // namespace velquor::logic
