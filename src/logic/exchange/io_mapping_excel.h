#pragma once
// The IO_Mapping source read from a tag workbook (a TAGS_List sheet): rows that carry a hardware
// ADDRESS become mappings between the raw tag named by the address and the bridge tag
// UDT_Name.Element, and the tags they name are added to the tag list. The header detection and
// the row rules that do not depend on how a cell prints are shared with the tag list importer,
// which reads the same layout. Headless and stateless; nothing here changes its arguments.
#include <array>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/json.h"
#include "logic/exchange/xlsx_reader.h"

namespace velquor::logic {

// Header words that name the array length column.
inline constexpr std::array<std::string_view, 7> ARRAY_DIM_ALIASES{"dim",      "count",    "length", "qty",
                                                                   "quantity", "elements", "size"};
// A row may stand for at most this many array elements, as in the other tag importers.
inline constexpr std::int64_t MAX_ARRAY_ELEMENTS = 65536;

// Rows that could not be used: (sheet row number, reason).
using SkippedRows = std::vector<std::pair<std::int64_t, std::string>>;

// The columns of a TAGS_List header. `header` holds one key per column, already trimmed and
// lower-cased. Each column, left to right, goes to the first of the roles "udt", "elem",
// "dtype", "address" and "array_dim" whose test it passes while that role is still free; the
// map holds only the roles found, with 0-based positions. Never fails.
std::map<std::string, std::size_t> _find_columns(const std::vector<std::string>& header);

// The header keys of a row as _find_columns takes them: each cell as Python prints it, trimmed
// and lower-cased; an empty cell is "".
std::vector<std::string> _header_keys(const XlsxRow& header);

// Whether every cell of the row is empty or white space only.
bool _blank_sheet_row(const XlsxRow& row);

// Calls `use(row_no, row)` for each data row (row 2 on, numbered as in the sheet) that is not
// blank and reaches column `needed`; a row that ends before it is skipped as "row too short".
template <class Use>
void _for_each_data_row(const std::vector<XlsxRow>& rows, std::size_t needed, SkippedRows& skipped, Use&& use) {
    for (std::size_t i = 1; i < rows.size(); ++i) {
        const auto row_no = static_cast<std::int64_t>(i + 1);
        if (_blank_sheet_row(rows[i])) continue;
        if (rows[i].size() <= needed) {
            skipped.emplace_back(row_no, "row too short");
            continue;
        }
        use(row_no, rows[i]);
    }
}

// Whether `t` is exactly one of TAG_DATA_TYPES.
bool _is_tag_data_type(std::string_view t);

// A DIM cell read as an element count: an integer as it is, a float cut toward zero, a boolean
// as 0 or 1, a text only when it is a whole decimal number; anything else, and anything below
// 1, is 1. nullopt when the count passes MAX_ARRAY_ELEMENTS.
std::optional<std::int64_t> _array_dim_of(const XlsxValue& cell);
// Why a DIM cell's count is not the value written (a text that is no whole number, a fraction
// cut, a count raised to 1), or nullopt when it is; `dim` is what _array_dim_of made of it.
std::optional<std::string> _array_dim_note(const XlsxValue& cell, std::int64_t dim);

// Why the elements 0 to dim-1 of an array at `base` have no address ("address out of range for
// DIM n": stepping the address leaves the integer range), or nullopt when they all have one.
std::optional<std::string> _array_address_problem(std::string_view base, std::int64_t dim, std::string_view data_type);

// One usable data row of the sheet.
struct IoMappingRow {
    std::string udt_name;   // never empty
    std::string element;    // never empty
    std::string data_type;  // upper case, one of TAG_DATA_TYPES
    std::int64_t array_dim = 1;
    std::string address;    // empty for a row that is no hardware point
    bool operator==(const IoMappingRow&) const = default;
};

// The usable rows of the workbook's active sheet, in sheet order with or without an ADDRESS,
// and the rows left out with their reasons. Throws WorkbookError ("Could not open workbook:
// ...", "File is empty.", or the missing-columns message).
// Cells not taken as written go to `notes` when it is given.
std::pair<std::vector<IoMappingRow>, SkippedRows> parse_io_mapping_excel(const std::filesystem::path& path,
                                                                         CellNotes* notes = nullptr);

// {raw_tag, bridge_tag, direction, data_type} for every element of every row with an ADDRESS,
// in row and element order. A UDT_Name containing "OUTPUT" (any case) writes to the hardware;
// every other row reads from it.
Json build_mappings(const std::vector<IoMappingRow>& rows);

// The existing tags (absent counts as none), followed by a new tag for each raw and bridge tag
// name of the mappings that no tag has yet (names compared exactly), typed by the first mapping
// naming it ("BOOL" without a data_type).
Json ensure_tags_exist(const Json& mappings, const Json& existing_tags);

}  // namespace velquor::logic
