/*
 * Finds the per-user data folder and the program's own location. An existing legacy folder wins
 * over the current name, so data already there stays in use; the base above both comes from the
 * environment first and from the working directory last.
 */
#include "core/app_paths.h"

#include "core/safe_file.h"

#include <cstdio>
#include <cstdlib>
#include <pwd.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace velquor {
namespace {

fs::path base_dir() {
    // An empty variable counts as unset; taken as a path, it would make the data folder relative.
    if (const char* v = std::getenv("LOCALAPPDATA"); v && *v) return fs::path(v);
#ifdef _WIN32
    if (const char* v = std::getenv("USERPROFILE"); v && *v) return fs::path(v);
#else
    if (const char* v = std::getenv("HOME"); v && *v) return fs::path(v);
    if (const passwd* pw = getpwuid(getuid()); pw && pw->pw_dir) return fs::path(pw->pw_dir);
#endif
    return fs::current_path();
}

bool is_dir(const fs::path& p) {
    std::error_code ec;
    return fs::is_directory(p, ec);
}

}  // namespace

fs::path app_data_dir(bool create) {
    const fs::path base = base_dir();
    fs::path result = base / LEGACY_APP_DIR_NAME;
    if (!is_dir(result)) result = base / APP_DIR_NAME;
    if (create) fs::create_directories(result);
    return result;
}

std::vector<fs::path> candidate_app_data_dirs() {
    const fs::path base = base_dir();
    const fs::path preferred = app_data_dir(false);
    std::vector<fs::path> out{preferred};
    // Skips the name already in front; the folders listed need not exist.
    for (const fs::path& p : {base / APP_DIR_NAME, base / LEGACY_APP_DIR_NAME})
        if (p.native() != preferred.native()) out.push_back(p);
    return out;
}

bool is_writable_dir(const fs::path& dir) {
    std::error_code ec;
    // Asking has a side effect: a missing folder is created, parents included.
    fs::create_directories(dir, ec);
    if (ec) return false;
    return can_create_files_in(dir);
}

fs::path executable_path() {
    std::error_code ec;
    // The link gives the real file, so starting through a symlink does not change program_dir.
    fs::path p = fs::read_symlink("/proc/self/exe", ec);
    if (ec) throw fs::filesystem_error("cannot find the program's own path", "/proc/self/exe", ec);
    return p;
}

fs::path program_dir() { return executable_path().parent_path(); }

}  // namespace velquor
