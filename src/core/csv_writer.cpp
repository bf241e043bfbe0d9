#include "core/csv_writer.h"

#include <cerrno>
#include <system_error>

namespace velquor {

void CsvWriter::field(std::string_view text) {
    if (_fields++ > 0) _row += ',';
    _lone_empty = _fields == 1 && text.empty();
    if (text.find_first_of(",\"\r\n") == std::string_view::npos) {
        _row += text;
        return;
    }
    _row += '"';
    for (const char c : text) {
        if (c == '"') _row += '"';
        _row += c;
    }
    _row += '"';
}

void CsvWriter::end_row() {
    // An unquoted lone empty field would read back as a row with no fields.
    if (_fields == 1 && _lone_empty) _row = "\"\"";
    _row += "\r\n";
    _out.write(_row.data(), static_cast<std::streamsize>(_row.size()));
    _row.clear();
    _fields = 0;
    _lone_empty = false;
}

CsvFile::CsvFile(const std::filesystem::path& path)
    : _path(path), _out(path, std::ios::binary | std::ios::trunc), _writer(_out) {
    if (!_out)
        throw std::filesystem::filesystem_error("cannot create CSV file", _path,
                                                std::error_code(errno, std::generic_category()));
}

void CsvFile::finish() {
    _out.flush();
    if (!_out)
        throw std::filesystem::filesystem_error("cannot write CSV file", _path,
                                                std::error_code(errno, std::generic_category()));
}

}  // namespace velquor
