#pragma once
// The tag bookkeeping of a SQL cell-access entry (the "sql_cell_access" project list): which
// tags an entry uses and renaming one of them. It sits below the SQL runtime because the
// project-wide tag reference search and rename use it too.
#include <array>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/json.h"

namespace velquor::sql_cell_access {

// The eight tag keys of an entry, in their saved order, and their labels.
inline constexpr std::array<std::string_view, 8> TAG_KEYS = {
    "row_id_tag",   "column_tag",    "value_tag",    "read_trigger_tag",
    "write_trigger_tag", "read_ack_tag", "write_ack_tag", "error_tag"};
inline constexpr std::array<std::pair<std::string_view, std::string_view>, 8> TAG_LABELS = {{
    {"row_id_tag", "Row ID Tag"},
    {"column_tag", "Column Tag"},
    {"value_tag", "Value Tag"},
    {"read_trigger_tag", "Read Trigger Tag"},
    {"write_trigger_tag", "Write Trigger Tag"},
    {"read_ack_tag", "Read ACK Tag"},
    {"write_ack_tag", "Write ACK Tag"},
    {"error_tag", "Error Tag"},
}};

// A saved value as text: absent and null give "", other non-texts their str() form.
std::string text_of(const Json& map, const char* key);
// A flag that defaults to true when the key is absent.
bool flag_of(const Json& map, std::string_view key);
// The entry's "mappings" list; an empty list when it is absent or no list.
const Json& mapping_list(const Json& entry);

struct TagRef {
    std::string label;
    std::string tag;
    bool written_by_us = false;  // the runtime overwrites this tag
    bool operator==(const TagRef&) const = default;
};
// Every tag the entry uses, whatever its mode: the tag keys in order, then the mappings' tags.
std::vector<TagRef> tag_refs(const Json& entry);

// Renames a tag (exact, case-sensitive match) in the tag keys and the mappings; returns how
// many values changed.
int rename_tag(Json& entry, std::string_view old_name, std::string_view new_name);
// How many values rename_tag(entry, old_name, ...) would change; the same walk, changing nothing.
int count_rename_tag(const Json& entry, std::string_view old_name);

}  // namespace velquor::sql_cell_access
