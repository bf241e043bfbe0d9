#pragma once
// Reading the files of the tag importers (S7 CSV tables, GX Works3 label exports, Mitsubishi CSV
// tables). These come from outside, so reading is bounded and every refusal is a TagImportError
// whose text the dialogs show as it is, naming the line where one is known.
#include <cstdint>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

// MAX_IMPORT_FILE_BYTES and line_of_offset, which the importers share with core's file readers.
#include "core/outside_file.h"

namespace velquor {

class TagImportError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// The file's bytes. Throws TagImportError when it cannot be opened or read, is not a regular file
// (a named pipe, a device, a folder) or is too large; never blocks on the path.
std::string read_import_file(const std::filesystem::path& path);

// Throws TagImportError naming the line of the first byte that is not UTF-8.
void require_utf8(std::string_view text);

struct CsvDialect {
    char delimiter = ',';
    char quote = '"';
};

// The dialect of a sample (the first 4096 characters of a file): the delimiter among comma,
// semicolon and tab that the sample's lines use consistently, and the quote character; comma and
// double quote when nothing can be decided.
CsvDialect sniff_csv_dialect(std::string_view sample);

struct CsvRecord {
    std::vector<std::string> cells;  // empty for a blank line
    std::int64_t line = 0;           // the physical line the record starts on
};

// Records as Python's csv module reads them: CR LF, LF or CR end a record outside quotes; a quoted
// field may hold delimiters, line breaks and doubled quotes; a blank line is an empty record.
std::vector<CsvRecord> parse_csv_records(std::string_view text, const CsvDialect& dialect);

// A whole CSV file: bounded read, byte-order mark skipped, UTF-8 checked, dialect detected from
// the first 4096 characters, all records.
std::vector<CsvRecord> read_csv_file(const std::filesystem::path& path);

}  // namespace velquor
