#pragma once
// What a file held when this program last read or wrote it, so a later write over it can tell
// whether another program (a second studio on the same project) has replaced it since: its size,
// its modification time and a digest of its content.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace velquor {

struct FileStamp {
    std::uintmax_t size = 0;
    std::int64_t mtime_ns = 0;
    std::string content_sha1;
};

// The stamp of the file as it is now; none when it cannot be read (absent, no plain file).
std::optional<FileStamp> stamp_of_file(const std::filesystem::path& path);
// The stamp of a file this program has just written with `bytes` (its time read from the file).
FileStamp stamp_of_written(const std::filesystem::path& path, std::string_view bytes);
// True when the file's content is no longer what `stamp` recorded: another size, or the same
// size and time with another content (a time alone that moved, the same bytes written again, is
// no change), or the file is gone or unreadable.
bool file_changed_since(const std::filesystem::path& path, const FileStamp& stamp);

}  // namespace velquor
