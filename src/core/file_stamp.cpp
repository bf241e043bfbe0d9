#include "core/file_stamp.h"

#include <sys/stat.h>

#include <fstream>
#include <iterator>

#include "core/sha1_digest.h"

namespace velquor {

namespace {

bool stat_regular(const std::filesystem::path& path, struct stat& st) {
    return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

std::int64_t mtime_ns_of(const struct stat& st) {
    return static_cast<std::int64_t>(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec;
}

std::optional<std::string> read_whole(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return std::nullopt;
    std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (in.bad()) return std::nullopt;
    return bytes;
}

}  // namespace

std::optional<FileStamp> stamp_of_file(const std::filesystem::path& path) {
    struct stat st {};
    // A named pipe is never opened: reading it would wait for a writer.
    if (!stat_regular(path, st)) return std::nullopt;
    const std::optional<std::string> bytes = read_whole(path);
    if (!bytes) return std::nullopt;
    return FileStamp{bytes->size(), mtime_ns_of(st), sha1_hex(*bytes)};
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
