#pragma once
// The tag list workbook: one sheet "TAGS_List" with a row per tag, per array (folded to one row
// with its element count in DIM) and per UDT member, written as an export of the project's tags
// or as a blank template with drop-down checks and an Instructions sheet, and read back as tag
// entries, with or without UDT types built from the rows that share a UDT_Name. Plain functions
// on paths and Json records; nothing here touches a project. Runs on the caller's thread.
#include <array>
#include <cstdint>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <string_view>
#include <tuple>
#include <utility>
#include <vector>

#include "core/json.h"
#include "logic/exchange/io_mapping_excel.h"
#include "logic/exchange/xlsx_reader.h"

namespace velquor::logic {

inline constexpr std::string_view TAGS_SHEET_TITLE = "TAGS_List";
inline constexpr std::array<std::string_view, 8> TAGS_COLUMNS{"UDT_Name", "Element",  "Data Type",   "DIM",
                                                              "ADDRESS",  "UDT_Type", "Description", "Initial Value"};
inline constexpr std::array<double, 8> TAGS_COLUMN_WIDTHS{28, 24, 12, 8, 26, 20, 40, 14};
// A longer tag name is read but named in the import report: no operator reads it on a screen
// and no PLC tag table holds it.
inline constexpr std::size_t TAG_NAME_NOTE_CHARS = 255;
// One usable data row of a TAGS_List sheet.
struct TagSheetRow {
    std::int64_t row_no = 0;
    std::string udt_name;
    std::string udt_type;
    std::string elem;   // never empty
    std::string dtype;  // upper case, one of TAG_DATA_TYPES
    std::int64_t dim = 1;
    std::string address;
    std::string description;
    std::string initial_value;
};

// What the tag and UDT import gives back; the caller adds the tags and types itself.
struct TagWorkbookImport {
    Json entries = Json::array();       // tag entries (a subset of TagRecord)
    Json new_udt_defs = Json::array();  // UdtDefRecord maps the project lacks
    SkippedRows skipped;
    std::vector<std::string> notes;     // UDT_Name groups imported as plain tags, and why
    CellNotes cells;                    // cells not taken as written, and what was done
};

// Where a sheet's rows came from, for the notes of the steps after the row reader.
struct TagSheetSource {
    std::string title;
    std::size_t element_column = 0;
};

// The name rule: split at the last "." into (UDT_Name, Element); no "." gives ("", name).
std::pair<std::string, std::string> split_udt_element(std::string_view tag_name);

// Writes the tag list (TagRecord maps) to `path`, replacing any file there. Throws XlsxError.
void export_tags_to_excel(const Json& tags, const std::filesystem::path& path);
// Writes the blank template to `path`, replacing any file there. Throws XlsxError.
void write_tags_template(const std::filesystem::path& path);

// Reads the active sheet's rows. Throws WorkbookError ("Could not open workbook: ...",
// "File is empty." (naming the sheets a workbook with an empty active sheet holds), the
// missing-columns message). Cells not taken as written (a formula without its stored result, a
// DIM that is no whole number of 1 or more, a name routines cannot use) go to `notes`.
std::pair<std::vector<TagSheetRow>, SkippedRows> _read_tag_rows(const std::filesystem::path& path,
                                                                CellNotes* notes = nullptr,
                                                                TagSheetSource* source = nullptr);
// The tag entries one row stands for: one, or one per array element in index order.
Json _flat_entries(const TagSheetRow& r);
// Entries of every usable row, in sheet order, and the skip report. A tag name that an earlier
// row gave already is left out, as the tag list holds one tag per name, and noted.
std::pair<Json, SkippedRows> import_tags_from_excel(const std::filesystem::path& path, CellNotes* notes = nullptr);

// ST words that can name neither a UDT instance, a type nor a member.
extern const std::array<std::string_view, 46> ST_RESERVED;
bool _valid_ident(std::string_view name);
// A type's ST source; members are (name, ST member type, DIM).
std::string _udt_source(std::string_view type_name,
                        const std::vector<std::tuple<std::string, std::string, std::int64_t>>& members);
// Rows sharing a UDT_Name become an instance of a UDT type, created when `udt_defs` (the
// project's UdtDefRecord list, never changed) has no type with the same members. A tag name
// given already is left out; it and every other cell not taken as written are in `cells`.
TagWorkbookImport import_tags_and_udts_from_excel(const std::filesystem::path& path, const Json& udt_defs);

}  // namespace velquor::logic
