#include "core/file_stamp.h"

#include <sys/stat.h>

#include <limits>

#include "core/outside_file.h"
#include "core/sha1_digest.h"

namespace velquor {

namespace {

bool stat_regular(const std::filesystem::path& path, struct stat& st) {
    return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

std::int64_t mtime_ns_of(const struct stat& st) {
    return static_cast<std::int64_t>(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec;
}

}  // namespace

std::optional<FileStamp> stamp_of_file(const std::filesystem::path& path) {
    // The outside-file read neither waits on a named pipe nor runs on through a device.
    try {
        std::int64_t mtime_ns = 0;
        const std::string bytes = read_outside_file(path, std::numeric_limits<std::uintmax_t>::max(), mtime_ns);
        return FileStamp{bytes.size(), mtime_ns, sha1_hex(bytes)};
    } catch (const OutsideFileError&) {
        return std::nullopt;
    }
}

FileStamp stamp_of_written(const std::filesystem::path& path, std::string_view bytes) {
    struct stat st {};
    const std::int64_t mtime = stat_regular(path, st) ? mtime_ns_of(st) : 0;
    return FileStamp{bytes.size(), mtime, sha1_hex(bytes)};
}

bool file_changed_since(const std::filesystem::path& path, const FileStamp& stamp) {
    struct stat st {};
    if (!stat_regular(path, st)) return true;
    if (static_cast<std::uintmax_t>(st.st_size) != stamp.size) return true;
    // Same size: only the content tells, whatever the time says (a coarse clock gives two
    // writes one time; a copy that kept its bytes gives a new one).
    const std::optional<FileStamp> now = stamp_of_file(path);
    return !now || now->content_sha1 != stamp.content_sha1;
}

}  // namespace velquor
