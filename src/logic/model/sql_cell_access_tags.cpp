#include "logic/model/sql_cell_access_tags.h"

#include <type_traits>

#include "core/tag_value.h"

namespace velquor::sql_cell_access {
namespace {

// Keys that the runtime writes, as opposed to the ones it only reads.
bool written_by_runtime(std::string_view key) {
    return key == "value_tag" || key == "read_ack_tag" || key == "write_ack_tag" || key == "error_tag";
}

// One walk for the rename and its count: J is Json to change the entry, const Json to count.
template <class J>
int rename_walk(J& entry, std::string_view old_name, std::string_view new_name) {
    if (!entry.is_object()) return 0;
    int changed = 0;
    const auto rename = [&](J& map, const std::string& key) {
        const auto it = map.find(key);
        if (it != map.end() && it->is_string() && it->template get_ref<const std::string&>() == old_name) {
            if constexpr (!std::is_const_v<J>) *it = new_name;
            ++changed;
        }
    };
    for (std::string_view key : TAG_KEYS) rename(entry, std::string(key));
    if (auto it = entry.find("mappings"); it != entry.end() && it->is_array())
        for (J& m : *it)
            if (m.is_object()) rename(m, "tag");
    return changed;
}

}  // namespace

std::string text_of(const Json& map, const char* key) { return value_to_text(json_member(map, key)); }

bool flag_of(const Json& map, std::string_view key) {
    const auto it = map.find(key);
    return it == map.end() || is_truthy(*it);
}

const Json& mapping_list(const Json& entry) {
    static const Json none = Json::array();
    const Json& m = json_member(entry, "mappings");
    return m.is_array() ? m : none;
}

std::vector<TagRef> tag_refs(const Json& entry) {
    std::vector<TagRef> out;
    for (const auto& [key, label] : TAG_LABELS) {
        const Json& v = json_member(entry, std::string(key).c_str());
        if (is_truthy(v)) out.push_back({std::string(label), value_to_text(v), written_by_runtime(key)});
    }
    for (const Json& m : mapping_list(entry)) {
        if (!m.is_object()) continue;
        const Json& tag = json_member(m, "tag");
        if (!is_truthy(tag)) continue;
        out.push_back({"Column \"" + text_of(m, "column") + "\" Tag", value_to_text(tag), flag_of(m, "read")});
    }
    return out;
}

int rename_tag(Json& entry, std::string_view old_name, std::string_view new_name) {
    return rename_walk(entry, old_name, new_name);
}

int count_rename_tag(const Json& entry, std::string_view old_name) { return rename_walk(entry, old_name, {}); }

}  // namespace velquor::sql_cell_access
