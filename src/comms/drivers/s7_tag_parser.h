#pragma once
// The S7 tag import: a CSV tag table (written by hand or re-saved from a TIA Portal tag table)
// read into flat tags with data-block addresses ("DB1.0.REAL"), arrays expanded into one tag per
// element. No state, no GUI; the connection dialogs show a TagImportError's text as it is.
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "core/json.h"
#include "comms/tag_import_io.h"

namespace velquor {

// One usable row of the table.
struct S7Tag {
    std::string name;         // trimmed
    std::string data_type;    // upper-cased, one of TAG_DATA_TYPES
    std::string address;      // trimmed, letter case as written
    std::string description;  // trimmed
    std::int64_t array_dim = 1;
};

// A row left out, with its CSV record number (the header is record 1) and the reason.
struct SkippedRow {
    std::int64_t line = 0;
    std::string reason;
};

struct S7CsvReport {
    std::vector<S7Tag> tags;
    std::vector<SkippedRow> skipped;
};

// The most elements an array row may have (a data block holds at most 65536 bytes).
inline constexpr std::int64_t MAX_S7_ARRAY_DIM = 65536;

// Throws TagImportError: "File is empty.", the missing-columns message, or a reading error.
S7CsvReport parse_s7_csv_report(const std::filesystem::path& path);

// ImportedTag maps ("name", "data_type", "description", "plc_address", "array_dim"); an array
// row becomes one per element, "Name[i]", its byte offset stepped by the element size (BOOL 1,
// INT 2, DINT and REAL 4, LREAL 8; 4 for other type words).
Json expand_s7_tags(const std::vector<S7Tag>& tags);

}  // namespace velquor
