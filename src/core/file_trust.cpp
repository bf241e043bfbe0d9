#include "core/file_trust.h"

#ifndef _WIN32
#include <dlfcn.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <system_error>
#include <vector>
#endif

#include <mutex>
#include <set>

#include "core/error_log.h"
#include "core/outside_file.h"

namespace fs = std::filesystem;

namespace velquor {

const char* side_file_label(SideFile file) {
    switch (file) {
    case SideFile::ToDoList: return "to-do file";
    case SideFile::StoreLock: return "side-store lock file";
    case SideFile::ProjectNotes: return "project notes file";
    case SideFile::BriefRecord: return "brief record";
    case SideFile::BuildBase: return "build base file";
    case SideFile::AiCostLedger: return "AI cost ledger";
    }
    return "side file";
}

std::string refused_side_file(SideFile kind, const fs::path& file) {
    std::string why = side_file_refusal(file);
    if (!why.empty()) log_side_file_refusal(side_file_label(kind), file.string(), why);
    return why;
}

namespace {

// The refusals logged, as "<name> is refused: <why>".
struct LoggedRefusals {
    std::mutex mutex;
    std::set<std::string> told;
};
LoggedRefusals& logged_refusals() {
    static LoggedRefusals r;
    return r;
}

}  // namespace

void log_side_file_refusal(const std::string& what, const std::string& name, const std::string& why) {
    // Once per file and reason: a store that tries again at every row would flood the log.
    LoggedRefusals& logged = logged_refusals();
    {
        std::lock_guard lock(logged.mutex);
        if (logged.told.size() >= 4096 || !logged.told.insert(name + " is refused: " + why).second) return;
    }
    get_logger("stores").warning("The {} {} is refused ({}): it is not opened and left as it is", what, name, why);
}

bool carries_logged_refusal(std::string_view text) {
    LoggedRefusals& logged = logged_refusals();
    std::lock_guard lock(logged.mutex);
    for (const std::string& told : logged.told)
        if (text.find(told) != std::string_view::npos) return true;
    return false;
}

#ifdef _WIN32

std::string side_file_refusal(const fs::path&) { return {}; }

const char* writable_by_others(std::uint32_t, std::uint32_t) { return nullptr; }
const char* folder_lets_others_replace(std::uint32_t, std::uint32_t) { return nullptr; }
std::string folder_chain_refusal(const fs::path&, const fs::path&) { return {}; }
std::string module_refusal(const fs::path&) { return {}; }

#else

const char* writable_by_others(std::uint32_t mode, std::uint32_t owner) {
    if (owner != ::geteuid() && owner != 0) return "owned by another user";
    if (mode & (S_IWGRP | S_IWOTH)) return "group or others can write it";
    return nullptr;
}

const char* folder_lets_others_replace(std::uint32_t mode, std::uint32_t owner) {
    if (owner != ::geteuid() && owner != 0) return "its folder is another user's";
    if ((mode & (S_IWGRP | S_IWOTH)) && !(mode & S_ISVTX)) return "group or others can write its folder";
    return nullptr;
}

std::string side_file_refusal(const fs::path& file) {
    const fs::path folder = file.has_parent_path() ? file.parent_path() : fs::path(".");
    struct stat dir {};
    if (::stat(folder.c_str(), &dir) == 0)
        if (const char* why = folder_lets_others_replace(dir.st_mode, dir.st_uid))
            return std::string(why) + " (" + folder.string() + ")";
    struct stat st {};
    if (::lstat(file.c_str(), &st) != 0) return {};
    if (S_ISLNK(st.st_mode)) return "it is a symbolic link";
    if (!S_ISREG(st.st_mode)) return non_regular_reason(st.st_mode);
    if (st.st_nlink > 1) return "it has a second hard link";
    if (const char* why = writable_by_others(st.st_mode, st.st_uid)) return why;
    return {};
}

namespace {

// Why `path` (not followed when it is a link) fails, or nullptr.
const char* refusal_of(const fs::path& path, bool folder) {
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0) return "cannot be looked at";
    if (folder ? !S_ISDIR(st.st_mode) : !S_ISREG(st.st_mode)) return folder ? "not a folder" : "not a regular file";
    return writable_by_others(st.st_mode, st.st_uid);
}

}  // namespace

std::string folder_chain_refusal(const fs::path& folder, const fs::path& root) {
    std::error_code ec;
    // The real folders: a link on the way leads to folders that are checked instead.
    const fs::path real = fs::canonical(folder, ec);
    if (ec) return folder.string() + ": cannot be looked at";
    const fs::path top = fs::canonical(root, ec);
    for (fs::path p = real;; p = p.parent_path()) {
        if (const char* why = refusal_of(p, true)) return p.string() + ": " + why;
        if ((!ec && p == top) || p == p.parent_path()) return {};
    }
}

namespace {

// The first symbolic link on the way to `file` that someone else owns or could re-point, with
// why; empty when there is none. Resolved one name at a time as the kernel does.
std::string link_refusal(const fs::path& file) {
    std::error_code ec;
    std::vector<fs::path> rest;  // names still to walk, last first
    const auto push = [&rest](const fs::path& p) {
        std::vector<fs::path> names(p.begin(), p.end());
        for (auto it = names.rbegin(); it != names.rend(); ++it)
            if (!it->empty() && *it != "/") rest.push_back(*it);
    };
    push(fs::absolute(file, ec).relative_path());
    fs::path at = "/";
    for (int hops = 0; !rest.empty();) {
        const fs::path name = rest.back();
        rest.pop_back();
        if (name == ".") continue;
        if (name == "..") {
            at = at.parent_path();
            continue;
        }
        const fs::path next = at / name;
        struct stat st {};
        if (::lstat(next.c_str(), &st) != 0) return next.string() + ": cannot be looked at";
        if (!S_ISLNK(st.st_mode)) {
            at = next;
            continue;
        }
        if (++hops > 40) return next.string() + ": too many links";
        if (st.st_uid != ::geteuid() && st.st_uid != 0) return next.string() + ": a link on the way is another user's";
        struct stat dir {};
        if (::stat(at.c_str(), &dir) != 0) return at.string() + ": cannot be looked at";
        if (const char* why = folder_lets_others_replace(dir.st_mode, dir.st_uid))
            return next.string() + ": a link on the way, and " + why;
        const fs::path target = fs::read_symlink(next, ec);
        if (ec) return next.string() + ": cannot be looked at";
        if (target.is_absolute()) at = "/";
        push(target.relative_path());
    }
    return {};
}

}  // namespace

std::string module_refusal(const fs::path& file) {
    std::error_code ec;
    const fs::path folder = fs::canonical(fs::absolute(file, ec).parent_path(), ec);
    if (ec) return file.string() + ": cannot be looked at";
    if (const char* why = refusal_of(folder, true)) return folder.string() + ": " + why;
    if (std::string links = link_refusal(file); !links.empty()) return links;
    const fs::path real = fs::canonical(file, ec);
    if (ec) return file.string() + ": cannot be looked at";
    if (const char* why = refusal_of(real, false)) return real.string() + ": " + why;
    if (real.parent_path() != folder)
        if (const char* why = refusal_of(real.parent_path(), true)) return real.parent_path().string() + ": " + why;
    return {};
}

void* load_checked_module(const fs::path& file, std::string& refusal, std::string& error) {
    refusal = module_refusal(file);
    if (!refusal.empty()) return nullptr;
    const int fd = ::open(file.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    if (fd < 0) {
        error = file.string() + ": " + std::strerror(errno);
        return nullptr;
    }
    // What was opened, looked at by its descriptor: the file the names led to when they were
    // checked, or a refusal.
    struct stat st {};
    std::error_code ec;
    const fs::path opened = fs::read_symlink("/proc/self/fd/" + std::to_string(fd), ec);
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) refusal = file.string() + ": not a regular file";
    else if (const char* why = writable_by_others(st.st_mode, st.st_uid)) refusal = file.string() + ": " + why;
    else if (opened.empty() || !opened.is_absolute()) refusal = file.string() + ": cannot be looked at";
    else if (const char* why = refusal_of(opened.parent_path(), true)) refusal = opened.parent_path().string() + ": " + why;
    void* handle = nullptr;
    if (refusal.empty()) {
        // The loader takes a name it has loaded before for that object, unopened; a descriptor's
        // number comes back for the next file, so each load spells its name anew (the kernel
        // reads repeated slashes as one).
        constexpr unsigned MAX_CHECKED_LOADS = 1024;
        static std::atomic<unsigned> loads{0};
        const unsigned serial = loads.fetch_add(1);
        // A spelling used again could be handed the module loaded under it before.
        if (serial >= MAX_CHECKED_LOADS) {
            error = file.string() + ": too many modules loaded by this process";
            ::close(fd);
            return nullptr;
        }
        const std::string name = "/proc/self/fd/" + std::string(serial, '/') + std::to_string(fd);
        handle = ::dlopen(name.c_str(), RTLD_NOW | RTLD_LOCAL);
        if (!handle) {
            // The loader's words name the descriptor: they name the file instead.
            const char* text = ::dlerror();
            error = text ? text : file.string() + " could not be opened";
            if (const std::size_t at = error.find(name); at != std::string::npos) error.replace(at, name.size(), file.string());
        }
    }
    // A loaded module stays named by its descriptor: whatever reads the loaded objects again by
    // name (the stack printer does) must find the module there, not the next file given that number.
    if (!handle) ::close(fd);
    return handle;
}

#endif

}  // namespace velquor
