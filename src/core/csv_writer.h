#pragma once
// CSV rows as Python's csv.writer writes them with lineterminator "\r\n": comma-separated,
// minimal quoting (a field holding a comma, a double quote, CR or LF is quoted, its quotes
// doubled), CR LF after every row, and a row whose only field is empty written as "".
#include <filesystem>
#include <fstream>
#include <memory>
#include <ostream>
#include <string>
#include <string_view>

#include "core/safe_file.h"

namespace velquor {

class CsvWriter {
public:
    explicit CsvWriter(std::ostream& out) : _out(out) {}
    // Appends one field to the current row.
    void field(std::string_view text);
    // Ends the current row (a row with no fields is an empty line).
    void end_row();

private:
    std::ostream& _out;
    std::string _row;
    int _fields = 0;
    bool _lone_empty = false;
};

// A CSV file being written: created or replaced through core's safe writer (a temporary file
// renamed over the path by finish(); a link followed; a device, pipe, folder or read-only file
// refused before anything is written), UTF-8 without a byte-order mark. Failures are
// std::filesystem::filesystem_error whose what() is "Cannot write <path>: <reason>"; a file that
// is not finished leaves the earlier one as it was.
class CsvFile {
public:
    explicit CsvFile(const std::filesystem::path& path);
    CsvWriter& writer() { return _writer; }
    // Flushes and puts the file in place; throws when any write failed.
    void finish();

private:
    std::filesystem::path _path;
    std::unique_ptr<FileReplacement> _file;
    std::ofstream _out;
    CsvWriter _writer;
};

}  // namespace velquor
