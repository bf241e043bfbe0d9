#pragma once
// Reading a file that comes from outside the program (a project the user picked, an import, a
// file someone put into a folder): whatever the path names, the read neither blocks nor grows
// without bound. A named pipe, a device such as /dev/zero, a folder or a socket is refused
// before anything is read, and so is a file larger than the caller's cap.
#include <cstdint>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>

namespace velquor {

// Why a file was refused. what() names the path and the reason; callers with messages of their
// own take the kind and the bare reason ("No such file or directory", "it is a named pipe, not
// a file").
class OutsideFileError : public std::runtime_error {
public:
    enum class Kind { Unreadable, NotRegular, TooLarge };
    OutsideFileError(Kind kind, std::string reason, const std::string& message)
        : std::runtime_error(message), _kind(kind), _reason(std::move(reason)) {}
    Kind kind() const { return _kind; }
    const std::string& reason() const { return _reason; }

private:
    Kind _kind;
    std::string _reason;
};

// The largest file an importer reads (tag lists, L5X exports, data sheets); a real one is far smaller.
inline constexpr std::uintmax_t MAX_IMPORT_FILE_BYTES = 32u * 1024u * 1024u;

// The whole content of the regular file at `path` (links followed), at most `max_bytes`.
// Throws OutsideFileError: "Cannot read <path>: <reason>" when it cannot be opened or read or is
// not a regular file, "<path> is too large to read (more than <cap>)" when it is over the cap.
std::string read_outside_file(const std::filesystem::path& path, std::uintmax_t max_bytes);
// The same, with `mtime_ns` set to the file's modification time as it was when it was opened.
std::string read_outside_file(const std::filesystem::path& path, std::uintmax_t max_bytes, std::int64_t& mtime_ns);

// What a path that is no regular file is, from its stat mode: "it is a folder", "it is a named
// pipe, not a file", "it is a device, not a file", "it is a socket, not a file".
std::string non_regular_reason(unsigned st_mode);

// "512 MB", "64 KB", "100 bytes": a cap as the messages write it.
std::string size_text(std::uintmax_t bytes);

// The 1-based line of byte `offset` in `text` (CR LF, LF and CR each end a line).
std::int64_t line_of_offset(std::string_view text, std::size_t offset);
// The 1-based column of byte `offset` on its line, in UTF-8 characters.
std::int64_t column_of_offset(std::string_view text, std::size_t offset);

}  // namespace velquor
