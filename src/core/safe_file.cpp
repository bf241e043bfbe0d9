#include "core/safe_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <csignal>
#include <cerrno>
#include <system_error>

#include "core/outside_file.h"

namespace velquor {

namespace {

std::atomic<unsigned> g_temp_counter{0};

void write_own_named_file(const std::filesystem::path& path, std::string_view bytes,
                          const std::optional<std::filesystem::path>& tmp_name, bool owner_only);

std::string write_error_text(int err) { return std::system_category().message(err); }

// The file a chain of symbolic links ends at; the path itself when it is no link. A link whose
// file does not exist yet names the file to create.
std::filesystem::path follow_links(const std::filesystem::path& path) {
    std::filesystem::path p = path;
    for (int hops = 0; hops < 40; ++hops) {
        std::error_code ec;
        if (!std::filesystem::is_symlink(p, ec)) return p;
        const std::filesystem::path to = std::filesystem::read_symlink(p, ec);
        if (ec) return p;
        p = to.is_absolute() ? to : p.parent_path() / to;
    }
    return p;  // a loop: the open below reports it
}

}  // namespace

FileReplacement::FileReplacement(const std::filesystem::path& path, const std::optional<std::filesystem::path>& tmp_name,
                                 bool owner_only, bool own_name)
    : _path(path), _target(follow_links(path)) {
    struct stat st {};
    if (::stat(_target.c_str(), &st) == 0) {
        if (!S_ISREG(st.st_mode))
            throw FileWriteError(path, non_regular_reason(st.st_mode));
        // The rename needs only the folder's write access: a file that may not be written is
        // refused here, as writing it in place would be. No write bit at all is read-only for everyone.
        if ((st.st_mode & 0222) == 0 || ::access(_target.c_str(), W_OK) != 0)
            throw FileWriteError(path, "the file is read-only or locked");
        _set_mode = true;
        _mode = st.st_mode & 07777;
    }
    if (!tmp_name) {
        _temp = _target.string() + ".tmp-" + std::to_string(::getpid()) + "-" + std::to_string(g_temp_counter.fetch_add(1));
    } else if (_target != path) {
        // Through a link the fixed name goes beside the file the link names, so the rename stays
        // within one folder (and one file system); a name made from the path's own name is made
        // from the target's.
        std::string name = tmp_name->filename().string();
        const std::string own = path.filename().string();
        if (const std::size_t at = name.find(own); !own.empty() && at != std::string::npos)
            name.replace(at, own.size(), _target.filename().string());
        _temp = _target.parent_path() / name;
    } else {
        _temp = *tmp_name;
    }
    // A fixed temporary name may be left from an earlier run; it must still be a plain file.
    struct stat tst {};
    // A leftover is emptied and reused; anything else under that name (a link, a pipe, a file
    // with a second hard link, a read-only file) may be someone's data and is left alone.
    if (tmp_name && ::lstat(_temp.c_str(), &tst) == 0) {
        std::string why;
        if (S_ISLNK(tst.st_mode)) why = "is a symbolic link";
        else if (!S_ISREG(tst.st_mode)) why = non_regular_reason(tst.st_mode).substr(3);
        else if (tst.st_nlink > 1) why = "has a second hard link";
        else if ((tst.st_mode & 0222) == 0 || ::access(_temp.c_str(), W_OK) != 0) why = "is read-only";
        if (!why.empty()) {
            _done = true;
            throw FileWriteError(path, "its temporary file " + _temp.string() + " " + why);
        }
    }
    const int fd = ::open(_temp.c_str(),
                          O_WRONLY | O_CREAT | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK | (tmp_name ? O_TRUNC : O_EXCL),
                          owner_only ? 0600 : 0666);
    if (fd < 0) {
        _done = true;
        throw FileWriteError(path, write_error_text(errno));
    }
    // A secret stays owner-only whatever the file it replaces allowed. The program's own file
    // is writable by its owner alone, whatever mode was planted on the file it replaces.
    if (own_name) _mode = _set_mode ? (_mode & ~static_cast<unsigned>(S_IWGRP | S_IWOTH)) : 0644;
    if (owner_only) _mode = 0600;
    if (owner_only || own_name) _set_mode = true;
    if (_set_mode) (void)::fchmod(fd, _mode);
    ::close(fd);
}

FileReplacement::~FileReplacement() {
    if (!_done) ::unlink(_temp.c_str());
}

void FileReplacement::fail(int err) {
    ::unlink(_temp.c_str());
    _done = true;
    throw FileWriteError(_path, write_error_text(err));
}

void FileReplacement::commit(bool wait_for_disk) {
    if (_done) return;
    const int fd = ::open(_temp.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0) fail(errno);
    // A writer that made the file anew may have left other permissions: the replaced file's stay.
    if (_set_mode) (void)::fchmod(fd, _mode);
    // A disk busy with other writers can take seconds to confirm a sync.
    if (!wait_for_disk) (void)::sync_file_range(fd, 0, 0, SYNC_FILE_RANGE_WRITE);
    else if (::fsync(fd) != 0) {
        const int err = errno;
        ::close(fd);
        fail(err);
    }
    ::close(fd);
    // The target may have changed while the content was written: still no device or folder.
    struct stat st {};
    if (::stat(_target.c_str(), &st) == 0 && !S_ISREG(st.st_mode)) {
        ::unlink(_temp.c_str());
        _done = true;
        throw FileWriteError(_path, non_regular_reason(st.st_mode));
    }
    if (::rename(_temp.c_str(), _target.c_str()) != 0) fail(errno);
    _done = true;
}

int open_fixed_name(const char* path, int flags, unsigned mode) noexcept {
    const bool truncate = (flags & O_TRUNC) != 0;
    const int fd = ::open(path, (flags & ~O_TRUNC) | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, static_cast<mode_t>(mode));
    if (fd < 0) return -1;
    struct stat st {};
    int refusal = 0;
    if (::fstat(fd, &st) != 0) refusal = errno;
    else if (S_ISDIR(st.st_mode)) refusal = EISDIR;
    else if (!S_ISREG(st.st_mode)) refusal = ENXIO;
    else if (st.st_nlink > 1) refusal = EMLINK;
    else if ((flags & O_ACCMODE) != O_RDONLY && (st.st_mode & 0222) == 0) refusal = EACCES;  // root too
    else if (truncate && ::ftruncate(fd, 0) != 0) refusal = errno;
    if (refusal == 0) {
        const int fl = ::fcntl(fd, F_GETFL);
        if (fl < 0 || ::fcntl(fd, F_SETFL, fl & ~O_NONBLOCK) != 0) refusal = errno;
    }
    if (refusal != 0) {
        ::close(fd);
        errno = refusal;
        return -1;
    }
    return fd;
}

void refuse_link_under_own_name(const std::filesystem::path& path) {
    struct stat st {};
    if (::lstat(path.c_str(), &st) == 0 && S_ISLNK(st.st_mode))
        throw FileWriteError(path, "it is a symbolic link, which a file of this name never is");
}

void write_own_file_safely(const std::filesystem::path& path, std::string_view bytes,
                           const std::optional<std::filesystem::path>& tmp_name, bool owner_only) {
    refuse_link_under_own_name(path);
    write_own_named_file(path, bytes, tmp_name, owner_only);
}

bool can_create_files_in(const std::filesystem::path& dir) {
    struct stat st {};
    if (::stat(dir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return false;
    // A name taken already (by anyone) is passed over for the next: the probe only ever removes
    // the file it has just made itself.
    for (int attempt = 0; attempt < 16; ++attempt) {
        const std::filesystem::path probe =
            dir / (".velquor_write_test-" + std::to_string(::getpid()) + "-" + std::to_string(g_temp_counter.fetch_add(1)));
        const int fd = ::open(probe.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0600);
        if (fd < 0) {
            if (errno == EEXIST || errno == EINTR) continue;
            return false;
        }
        const bool closed = ::close(fd) == 0;
        return ::unlink(probe.c_str()) == 0 && closed;
    }
    return false;
}

namespace {

// The pid of a name "<stem>.tmp-<pid>-<n>", or 0 when the name is not of that form.
long temp_name_pid(const std::string& name, const std::string& stem) {
    const std::string head = stem + ".tmp-";
    if (name.size() <= head.size() || name.compare(0, head.size(), head) != 0) return 0;
    const std::string rest = name.substr(head.size());
    const std::size_t dash = rest.find('-');
    if (dash == 0 || dash == std::string::npos || dash + 1 == rest.size() || dash > 9) return 0;
    const auto digits = [](std::string_view t) {
        return std::all_of(t.begin(), t.end(), [](char c) { return c >= '0' && c <= '9'; });
    };
    if (!digits(std::string_view(rest).substr(0, dash)) || !digits(std::string_view(rest).substr(dash + 1))) return 0;
    return std::stol(rest.substr(0, dash));
}

bool process_alive(long pid) { return ::kill(static_cast<pid_t>(pid), 0) == 0 || errno == EPERM; }

}  // namespace

std::vector<std::filesystem::path> remove_stale_temp_files(const std::filesystem::path& path) {
    namespace fs = std::filesystem;
    std::vector<fs::path> removed;
    const fs::path target = follow_links(path);
    const std::string stem = target.filename().string();
    if (stem.empty()) return removed;
    const fs::path folder = target.has_parent_path() ? target.parent_path() : fs::path(".");
    std::error_code ec;
    for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
        const long pid = temp_name_pid(it->path().filename().string(), stem);
        if (pid <= 0 || pid == static_cast<long>(::getpid()) || process_alive(pid)) continue;
        struct stat st {};
        if (::lstat(it->path().c_str(), &st) != 0 || !S_ISREG(st.st_mode)) continue;
        if (::unlink(it->path().c_str()) == 0) removed.push_back(it->path());
    }
    return removed;
}

std::string crlf_line_ends(std::string_view text) {
    std::string out;
    out.reserve(text.size() + text.size() / 16);
    for (const char c : text) {
        if (c == '\n') out += '\r';
        out += c;
    }
    return out;
}

void write_file_safely(const std::filesystem::path& path, std::string_view bytes,
                       const std::optional<std::filesystem::path>& tmp_name, bool owner_only) {
    FileReplacement file(path, tmp_name, owner_only);
    file.write(bytes);
    file.commit();
}

namespace {
void write_own_named_file(const std::filesystem::path& path, std::string_view bytes,
                          const std::optional<std::filesystem::path>& tmp_name, bool owner_only) {
    FileReplacement file(path, tmp_name, owner_only, true);
    file.write(bytes);
    file.commit();
}
}  // namespace

void FileReplacement::write(std::string_view bytes) const {
    const int fd = ::open(_temp.c_str(), O_WRONLY | O_TRUNC | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0) throw FileWriteError(_path, write_error_text(errno));
    const char* p = bytes.data();
    std::size_t left = bytes.size();
    while (left > 0) {
        const ssize_t put = ::write(fd, p, left);
        if (put < 0) {
            if (errno == EINTR) continue;
            const int err = errno;
            ::close(fd);
            throw FileWriteError(_path, write_error_text(err));
        }
        p += put;
        left -= static_cast<std::size_t>(put);
    }
    if (::close(fd) != 0) throw FileWriteError(_path, write_error_text(errno));
}

}  // namespace velquor
