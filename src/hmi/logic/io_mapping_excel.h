#pragma once
// The IO_Mapping source read from a tag workbook (a TAGS_List sheet). For now it holds the
// header detection, which the tag list importer shares: both readers find their columns alike.
#include <array>
#include <cstddef>
#include <map>
#include <string>
#include <string_view>
#include <vector>

namespace velquor::logic {

// Header words that name the array length column.
inline constexpr std::array<std::string_view, 7> ARRAY_DIM_ALIASES{"dim",      "count",    "length", "qty",
                                                                   "quantity", "elements", "size"};

// The columns of a TAGS_List header. `header` holds one key per column, already trimmed and
// lower-cased. Each column, left to right, goes to the first of the roles "udt", "elem",
// "dtype", "address" and "array_dim" whose test it passes while that role is still free; the
// map holds only the roles found, with 0-based positions. Never fails.
std::map<std::string, std::size_t> _find_columns(const std::vector<std::string>& header);

}  // namespace velquor::logic
