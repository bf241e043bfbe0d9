#include "core/file_trust.h"

#ifndef _WIN32
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace fs = std::filesystem;

namespace velquor {

#ifdef _WIN32

const char* writable_by_others(std::uint32_t, std::uint32_t) { return nullptr; }
std::string folder_chain_refusal(const fs::path&, const fs::path&) { return {}; }
std::string module_refusal(const fs::path&) { return {}; }

#else

const char* writable_by_others(std::uint32_t mode, std::uint32_t owner) {
    if (owner != ::geteuid() && owner != 0) return "owned by another user";
    if (mode & (S_IWGRP | S_IWOTH)) return "group or others can write it";
    return nullptr;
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

std::string module_refusal(const fs::path& file) {
    std::error_code ec;
    const fs::path folder = fs::canonical(fs::absolute(file, ec).parent_path(), ec);
    if (ec) return file.string() + ": cannot be looked at";
    if (const char* why = refusal_of(folder, true)) return folder.string() + ": " + why;
    const fs::path real = fs::canonical(file, ec);
    if (ec) return file.string() + ": cannot be looked at";
    if (const char* why = refusal_of(real, false)) return real.string() + ": " + why;
    if (real.parent_path() != folder)
        if (const char* why = refusal_of(real.parent_path(), true)) return real.parent_path().string() + ": " + why;
    return {};
}

#endif

}  // namespace velquor
