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

namespace {

// A file-system error whose text is the sentence itself, as the callers show what() as it is.
class CsvFileError : public std::filesystem::filesystem_error {
public:
    CsvFileError(const std::string& message, const std::filesystem::path& path, std::error_code ec)
        : std::filesystem::filesystem_error(message, path, ec), _message(message) {}
    const char* what() const noexcept override { return _message.c_str(); }

private:
    std::string _message;
};

std::unique_ptr<FileReplacement> replacement(const std::filesystem::path& path) {
    try {
        return std::make_unique<FileReplacement>(path);
    } catch (const FileWriteError& e) {
        throw CsvFileError(e.what(), path, std::make_error_code(std::errc::io_error));
    }
}

}  // namespace

CsvFile::CsvFile(const std::filesystem::path& path)
    : _path(path), _file(replacement(path)), _out(_file->temp(), std::ios::binary | std::ios::trunc), _writer(_out) {
    if (!_out)
        throw CsvFileError("Cannot write " + _path.string() + ": " + std::generic_category().message(errno), _path,
                           std::error_code(errno, std::generic_category()));
}

void CsvFile::finish() {
    _out.flush();
    _out.close();
    if (!_out)
        throw CsvFileError("Cannot write " + _path.string() + ": " + std::generic_category().message(errno ? errno : EIO),
                           _path, std::error_code(errno ? errno : EIO, std::generic_category()));
    try {
        _file->commit();
    } catch (const FileWriteError& e) {
        throw CsvFileError(e.what(), _path, std::make_error_code(std::errc::io_error));
    }
}

}  // namespace velquor
