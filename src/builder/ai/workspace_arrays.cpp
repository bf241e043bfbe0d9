// Array bindings: one ARRAY interface variable of a routine bound element by element over a
// numbered tag table, from a pattern whose "*" stands for the index.
#include <cstdint>
#include <string>
#include <variant>
#include <vector>

#include "core/py_text.h"
#include "builder/ai/workspace.h"
#include "builder/ai/workspace_arrays.h"
#include "logic/st/st_ast.h"

namespace velquor::ai_builder {

// Counts the elements of a declared type and pairs the elements of a bound array with tags or
// groups. array_elements recurses through nested arrays: [1..10] of [0..4] has a span of 9, so 10
// times 5 gives 50, and an upper bound below the lower one gives 0. refuse_large_array turns a
// count above the limit into a ToolError. _array_bindings calls it before its loop, which bounds
// the number of lookups.
std::int64_t array_elements(const logic::TypeSpec& type) {
    const auto* array = std::get_if<logic::ArrayType>(&type);
    if (!array) return 1;
    if (array->upper < array->lower) return 0;
    // Bounds of any size: the count saturates instead of wrapping.
    constexpr std::int64_t TOO_MANY = MAX_ARRAY_ELEMENTS + 1;
    std::int64_t span = 0;
    if (__builtin_sub_overflow(array->upper, array->lower, &span) || span >= MAX_ARRAY_ELEMENTS) return TOO_MANY;
    const std::int64_t inner = array_elements(*array->element_type);
    std::int64_t total = 0;
    if (__builtin_mul_overflow(span + 1, inner, &total) || total > MAX_ARRAY_ELEMENTS) return TOO_MANY;
    return total;
}

// Scalars and empty arrays pass. The saturated count is enough here, since one above the limit
// already fails the comparison.
void refuse_large_array(const std::string& var, const logic::TypeSpec& type) {
    const auto* array = std::get_if<logic::ArrayType>(&type);
    if (!array || array_elements(type) <= MAX_ARRAY_ELEMENTS) return;
    throw ToolError("Array " + var + "[" + std::to_string(array->lower) + ".." + std::to_string(array->upper) +
                    "] is too large: at most " + std::to_string(MAX_ARRAY_ELEMENTS) +
                    " elements in all. Declare a smaller array.");
}

// Returns a map from element path to tag name, or throws if any index has no match, so a partial
// binding is not handed back.
Json Workspace::_array_bindings(const std::string& var, const logic::ArrayType& array_type, const std::string& pattern,
                                const GroupMap& groups) const {
    if (pattern.find('*') == std::string::npos) {
        throw ToolError("Binding for array " + var +
                        " must be a pattern with * for the index, e.g. 'Group_*' or 'Group.Member_*'.");
    }
    refuse_large_array(var, logic::TypeSpec(array_type));
    const std::int64_t lo = array_type.lower;
    const std::int64_t hi = array_type.upper;
    // Elements of a named type bind to whole groups, one pair per member: with "Pump_*", index 1
    // of P gives "P[1].Run" -> "Pump_01.Run". Other elements bind to single tags.
    const bool group_mode = std::holds_alternative<logic::NamedType>(*array_type.element_type);
    const TagIndex tags = _tags();

    Json pairs = Json::object();
    std::vector<std::string> missing;
    for (std::int64_t i = lo; i <= hi; ++i) {
        const std::string plain = std::to_string(i);
        // Tables are numbered 01, 001 or 1; each index takes the first form that exists.
        const std::string candidates[3] = {py_replace(pattern, "*", py_zfill(plain, 2)),
                                           py_replace(pattern, "*", py_zfill(plain, 3)),
                                           py_replace(pattern, "*", plain)};
        const std::string path = var + "[" + plain + "]";
        bool found = false;
        // For index 7 and "Motor_*" the order is Motor_07, Motor_007, Motor_7, decided anew for
        // each index, so a table may mix the forms.
        for (const std::string& c : candidates) {
            if (group_mode) {
                const auto* members = groups.find(c);
                if (!members) continue;
                for (const auto& member : *members) pairs[path + "." + member.first] = c + "." + member.first;
            } else {
                if (!tags.contains(c)) continue;
                pairs[path] = c;
            }
            found = true;
            break;
        }
        // The message names the two-digit form.
        if (!found) missing.push_back(candidates[0]);
        if (i == hi) break;  // hi may be the largest integer
    }
    if (!missing.empty()) {
        // Six or more missing names are cut to five and marked with "...".
        const bool more = missing.size() > 5;
        if (more) missing.resize(5);
        throw ToolError("Array " + var + "[" + std::to_string(lo) + ".." + std::to_string(hi) + "] -> '" + pattern +
                        "': no " + (group_mode ? "group" : "tag") + " for " + py_join(", ", missing) +
                        (more ? " ..." : "") + ".");
    }
    return pairs;
}

}  // namespace velquor::ai_builder
