#pragma once
// Reading a PLC tool's tag export into the ImportedTag maps of an import page, shared by the
// connection dialog and the Data Exchange window. Every reader is bounded (the files come from
// outside); a refusal passes through as an exception whose what() is the text shown to the
// user, and what a reader could not use comes back as the lines of the page's report.
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <QString>

#include "core/json.h"

namespace velquor {

struct TagFileImport {
    Json tags = Json::array();          // ImportedTag maps, names as the file gives them
    Json new_udt_defs = Json::array();  // workbook: the UDT types the project lacks
    std::vector<QString> report;        // one line per skipped row or label, then the notes
    std::size_t skipped = 0;            // rows or labels left out
    std::string plc_type;               // GX Works3 export: the controller type it names
};

// One L5X tag as an ImportedTag: the symbol the driver reads is the tag's own name.
Json l5x_imported_tag(const std::string& name, const std::string& data_type, const std::string& description);

// A Studio 5000 L5X export, every tag in the reader's order.
TagFileImport import_l5x_file(const std::filesystem::path& path);
// A TAGS_List workbook through the installed workbook reader; fails when none is installed.
TagFileImport import_tag_workbook(const std::filesystem::path& path, const Json& udt_defs);
// A workbook's report: its skipped rows (sheet row, reason) first, then its notes, then the
// cells it did not take as written ("<sheet>!<cell>: <what was done>").
std::vector<QString> workbook_report_lines(const std::vector<std::pair<std::int64_t, std::string>>& skipped,
                                           const std::vector<std::string>& notes,
                                           const std::vector<std::string>& cells = {});
// The box title of a workbook report: skipped rows outrank notes.
QString workbook_report_title(std::size_t skipped);
// An S7 CSV tag table, arrays expanded into one tag per element.
TagFileImport import_s7_csv(const std::filesystem::path& path);
// A GX Works3 global label export (its own PLC type decides the X/Y numbering), or a CSV table
// read with the X/Y numbering of `series` (a legacy series name is taken as its current one).
TagFileImport import_melsec_file(const std::filesystem::path& path, bool xml, std::string_view series);

// A tooltip that shows `text` as it is, even when it looks like markup.
QString plain_tooltip(const QString& text);

}  // namespace velquor
