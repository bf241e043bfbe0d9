/*
 * Opens a path once and makes each check on that open descriptor, so the type, size and time
 * tested belong to the very file that is then read. Refusals leave as OutsideFileError, whose
 * short reason and full message are built in one place. The line and column helpers stand apart
 * and work on text already in memory.
 */
#include "core/outside_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <system_error>

namespace velquor {

namespace {

std::string reason(int err) { return std::system_category().message(err); }

std::string kind_of(mode_t mode) { return non_regular_reason(mode); }

// Owns one descriptor and closes it on every way out, the throws included. Copying is deleted
// because two owners would close the same number twice.
class Fd {
public:
    explicit Fd(int fd) : _fd(fd) {}
    ~Fd() {
        if (_fd >= 0) ::close(_fd);
    }
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    int get() const { return _fd; }

private:
    int _fd;
};

}  // namespace

std::string non_regular_reason(unsigned st_mode) {
    const mode_t mode = static_cast<mode_t>(st_mode);
    if (S_ISDIR(mode)) return "it is a folder";
    if (S_ISFIFO(mode)) return "it is a named pipe, not a file";
    if (S_ISCHR(mode) || S_ISBLK(mode)) return "it is a device, not a file";
    if (S_ISSOCK(mode)) return "it is a socket, not a file";
    return "it is not a regular file";
}

std::string size_text(std::uintmax_t bytes) {
    // Only exact multiples are shortened, so no cap is rounded: 1048576 gives "1 MB", while 1536
    // stays "1536 bytes".
    if (bytes >= (1u << 20) && bytes % (1u << 20) == 0) return std::to_string(bytes >> 20) + " MB";
    if (bytes >= (1u << 10) && bytes % (1u << 10) == 0) return std::to_string(bytes >> 10) + " KB";
    return std::to_string(bytes) + " bytes";
}

std::string read_outside_file(const std::filesystem::path& path, std::uintmax_t max_bytes) {
    std::int64_t mtime_ns = 0;
    return read_outside_file(path, max_bytes, mtime_ns);
}

std::string read_outside_file(const std::filesystem::path& path, std::uintmax_t max_bytes, std::int64_t& mtime_ns) {
    using Kind = OutsideFileError::Kind;
    const auto fail = [&](Kind kind, const std::string& why) {
        return OutsideFileError(kind, why, "Cannot read " + path.string() + ": " + why);
    };
    // Non-blocking, so that opening a named pipe returns at once instead of waiting for a writer.
    const Fd fd(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY));
    if (fd.get() < 0) throw fail(Kind::Unreadable, reason(errno));
    struct stat st {};
    if (::fstat(fd.get(), &st) != 0) throw fail(Kind::Unreadable, reason(errno));
    if (!S_ISREG(st.st_mode)) throw fail(Kind::NotRegular, kind_of(st.st_mode));
    // Nanoseconds since the epoch: 2 s and 5 ns give 2000000005. Set before the size check, so a
    // TooLarge refusal leaves it filled in, while a failed open or a NotRegular one leaves the
    // caller's value untouched.
    mtime_ns = static_cast<std::int64_t>(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec;
    const auto too_large = [&] {
        const std::string why = "more than " + size_text(max_bytes);
        return OutsideFileError(Kind::TooLarge, why, path.string() + " is too large to read (" + why + ")");
    };
    // A file of exactly max_bytes passes.
    if (static_cast<std::uintmax_t>(st.st_size) > max_bytes) throw too_large();
    std::string data;
    data.reserve(static_cast<std::size_t>(st.st_size));
    char chunk[65536];
    for (;;) {
        const ssize_t got = ::read(fd.get(), chunk, sizeof chunk);
        if (got == 0) break;
        if (got < 0) {
            // A signal interrupted the read before any byte arrived; nothing is lost by trying
            // again.
            if (errno == EINTR) continue;
            throw fail(Kind::Unreadable, reason(errno));
        }
        data.append(chunk, static_cast<std::size_t>(got));
        // A file that grows while it is read is held to the cap as well.
        if (data.size() > max_bytes) throw too_large();
    }
    return data;
}

std::int64_t line_of_offset(std::string_view text, std::size_t offset) {
    std::int64_t line = 1;
    const std::size_t end = std::min(offset, text.size());
    for (std::size_t i = 0; i < end; ++i) {
        // In CR LF only the LF counts: for "a\r\nb" and offset 3 the CR is passed over, the LF
        // adds one, and the result is 2.
        if (text[i] == '\n') ++line;
        else if (text[i] == '\r' && (i + 1 >= text.size() || text[i + 1] != '\n')) ++line;
    }
    return line;
}

std::int64_t column_of_offset(std::string_view text, std::size_t offset) {
    const std::size_t end = std::min(offset, text.size());
    std::size_t start = end;
    while (start > 0 && text[start - 1] != '\n' && text[start - 1] != '\r') --start;
    std::int64_t column = 1;
    // UTF-8 continuation bytes (10xxxxxx) add nothing, so after a two-byte "é" the column is 2,
    // not 3.
    for (std::size_t i = start; i < end; ++i) column += (static_cast<unsigned char>(text[i]) & 0xC0) != 0x80;
    return column;
}

}  // namespace velquor
