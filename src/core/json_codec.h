#pragma once
// The one text codec for saved JSON. The writer produces exactly the bytes of Python's
// json.dumps(obj, indent=..., ensure_ascii=..., separators=...); the reader accepts everything
// that writer produces (NaN, Infinity, -Infinity included) and reports bad input with its line
// and column.
#include <cstddef>
#include <filesystem>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

#include "core/file_stamp.h"
#include "core/json.h"

namespace velquor {

struct DumpOptions {
    // Python's indent: nullopt writes everything on one line; N >= 0 puts every member on its own
    // line, indented by N blanks per level (a negative N indents by nothing, as in Python).
    std::optional<int> indent;
    bool ensure_ascii = true;
    // Python's separators. When absent they follow Python's defaults: (", ", ": ") without an
    // indent, ("," , ": ") with one.
    std::optional<std::string> item_separator;
    std::optional<std::string> key_separator;

    // json.dumps(obj, indent=2, ensure_ascii=True): the project file's form.
    static DumpOptions project_file() { return DumpOptions{2, true, std::nullopt, std::nullopt}; }
    // json.dumps(obj, separators=(",", ":"), ensure_ascii=False): the compact form.
    static DumpOptions compact() { return DumpOptions{std::nullopt, false, std::string(","), std::string(":")}; }
};

// Bad JSON text. `what()` reads like Python's message: "Expecting value: line 1 column 1 (char 0)".
// Line and column are 1-based and count code points; `position` is the code point offset.
class JsonParseError : public std::runtime_error {
public:
    JsonParseError(const std::string& msg, std::size_t line, std::size_t column, std::size_t position);
    const std::string& msg() const { return _msg; }
    std::size_t line() const { return _line; }
    std::size_t column() const { return _column; }
    std::size_t position() const { return _position; }

private:
    std::string _msg;
    std::size_t _line;
    std::size_t _column;
    std::size_t _position;
};

// A file that cannot be read or written; the message names the path and the system's reason.
class JsonFileError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Throws std::invalid_argument, naming the place in the document, for a string or key that is not
// UTF-8 (the three-byte forms of lone surrogates, which json_loads makes from "\ud800", are
// accepted and written back as that escape), for binary and discarded values, and for nesting
// deeper than 10000 levels.
std::string json_dumps(const Json& value, const DumpOptions& options = DumpOptions{});
// Accepts what Python's json.loads(str) accepts, with the same errors, except where 64-bit C++
// cannot follow: an integer outside int64 and uint64 ("Integer out of the 64-bit range"), bytes
// that are not UTF-8 ("Invalid UTF-8 byte 0xff") and nesting deeper than 10000 levels are
// JsonParseError too. Non-negative integers that fit int64 are number_integer, larger ones
// number_unsigned. A leading byte-order mark is an error, as for a Python str.
// A document whose values would take more than json_memory_allowance of its size in memory
// ("[],[],..." at a hundred bytes a value) is refused before anything is allocated: a
// JsonTooLargeError (json_too_large.h), itself a JsonParseError.
Json json_loads(std::string_view text);
// What the parsed values of `text` take at most in memory, counted from the text alone.
std::size_t json_memory_estimate(std::string_view text);
// 64 MB plus 20 bytes for each byte of text.
std::size_t json_memory_allowance(std::size_t text_bytes);

// What a whole-file read does with a leading UTF-8 byte-order mark: skip it, or refuse it as
// Python's json.load of a file opened as UTF-8 does (the bundle files).
enum class ByteOrderMark { skip, refuse };
// Whole files: UTF-8, read at once. Throws JsonFileError when the file cannot be read,
// JsonParseError when its text is bad (a refused byte-order mark included).
Json read_json_file(const std::filesystem::path& path, ByteOrderMark bom = ByteOrderMark::skip);
// read_json_file, with `stamp` set to the stamp of exactly the bytes parsed (byte-order mark
// included; the time the file had when it was opened): the file is read once for both. On a
// throw `stamp` is left as it was.
Json read_stamped_json_file(const std::filesystem::path& path, FileStamp& stamp,
                            ByteOrderMark bom = ByteOrderMark::skip);
// Writes json_dumps(value, options) through core's safe writer (safe_file.h): a temporary sibling
// renamed over the path once whole, a link followed, a device, pipe, socket or folder refused and
// left untouched, a read-only file refused. Throws JsonFileError (after removing the temporary
// file) when the write fails.
void write_json_file(const std::filesystem::path& path, const Json& value,
                     const DumpOptions& options = DumpOptions::project_file());
// The same replacement for text already made; `tmp` names the temporary file when the file's
// format fixes its name (a unique sibling otherwise).
void replace_file_text(const std::filesystem::path& path, std::string_view text,
                       const std::optional<std::filesystem::path>& tmp = std::nullopt);
// The same for a file whose name the program fixes (a side file, a ledger in the data folder):
// a symbolic link under that name is refused, not followed (write_own_file_safely).
void replace_own_file_text(const std::filesystem::path& path, std::string_view text,
                           const std::optional<std::filesystem::path>& tmp = std::nullopt);

}  // namespace velquor
