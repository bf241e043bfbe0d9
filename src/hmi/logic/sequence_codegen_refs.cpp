// The tags a sequence references, and the array tag groups of the project.
#include <algorithm>

#include "hmi/logic/sequence_codegen.h"

namespace velquor::seqgen {

namespace {

// The element number as decimal digits without leading zeros; never converted to an integer,
// so an index of any length keeps its value.
std::string canonical_index(std::string_view digits) {
    const std::size_t first = digits.find_first_not_of('0');
    return first == std::string_view::npos ? std::string("0") : std::string(digits.substr(first));
}

bool index_less(const std::string& a, const std::string& b) {
    return a.size() != b.size() ? a.size() < b.size() : a < b;
}

void add_group_member(ArrayGroups& groups, std::string_view name) {
    if (name.size() < 4 || name.find('[') == std::string_view::npos) return;  // no "x[N]" without a bracket
    const auto m = ARRAY_ELEMENT_RE().match(name);
    if (!m) return;
    groups.get_or_add(*m->group(1)).push_back(canonical_index(*m->group(2)));
}

void sort_groups(ArrayGroups& groups) {
    for (auto& entry : groups) std::stable_sort(entry.second.begin(), entry.second.end(), index_less);
}

}  // namespace

ArrayGroups _array_groups_from_tags(const KnownTags& known_tags) {
    ArrayGroups groups;
    for (const auto& entry : known_tags) add_group_member(groups, entry.first);
    sort_groups(groups);
    return groups;
}

ArrayGroups _array_groups_from_tags(const std::vector<std::string>& tag_names) {
    ArrayGroups groups;
    for (const auto& name : tag_names) add_group_member(groups, name);
    sort_groups(groups);
    return groups;
}

}  // namespace velquor::seqgen
