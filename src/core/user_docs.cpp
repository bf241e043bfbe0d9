/*
 * Builds the paths of the shipped manual and demo below the program folder, and installs the demo
 * into a projects folder. An install fills a dot-named staging folder beside the target and then
 * renames it into place, so a copy that fails partway never appears under the real name. An older
 * copy being replaced is renamed aside first and removed last.
 */
#include "core/user_docs.h"

#include <random>

#include "core/app_paths.h"

namespace fs = std::filesystem;

namespace velquor {
namespace {

// Files with their contents and modification times, folders recursively.
void copy_tree(const fs::path& from, const fs::path& to) {
    fs::create_directory(to);
    for (const fs::directory_entry& e : fs::directory_iterator(from)) {
        const fs::path dest = to / e.path().filename();
        if (e.is_directory()) {
            copy_tree(e.path(), dest);
        } else {
            fs::copy_file(e.path(), dest, fs::copy_options::overwrite_existing);
            // Set after the copy, since writing the contents gives the new file a fresh time.
            fs::last_write_time(dest, fs::last_write_time(e.path()));
        }
    }
}

// Only picks a name and creates nothing. For target "P/Demo" and tag "new" it may give
// "P/.Demo.new-4711"; sharing the parent folder lets callers swap by rename instead of copying
// again.
fs::path unique_sibling(const fs::path& target, const char* tag) {
    std::random_device rd;
    for (int i = 0; i < 100; ++i) {
        fs::path p = target.parent_path() /
                     ("." + target.filename().string() + "." + tag + "-" + std::to_string(rd() % 1000000));
        // symlink_status does not follow links, so a dangling link also counts as taken.
        if (!fs::exists(fs::symlink_status(p))) return p;
    }
    throw fs::filesystem_error("cannot find a free temporary name", target,
                               std::make_error_code(std::errc::file_exists));
}

}  // namespace

fs::path docs_dir() { return program_dir() / "docs"; }
fs::path manual_path() { return docs_dir() / MANUAL_FILE; }
fs::path demo_source_dir() { return docs_dir() / DEMO_DIR; }
fs::path installed_demo_path(const fs::path& projects_root) { return projects_root / DEMO_DIR / DEMO_FILE; }

fs::path install_demo(const fs::path& projects_root, bool replace) {
    return install_demo_from(demo_source_dir(), projects_root, replace);
}

fs::path install_demo_from(const fs::path& source, const fs::path& projects_root, bool replace) {
    const fs::path source_file = source / DEMO_FILE;
    std::error_code ec;
    if (!fs::is_regular_file(source_file, ec)) {
        throw DemoNotFoundError("Demo project not found:\n" + source_file.string());
    }
    const fs::path target = projects_root / DEMO_DIR;
    // A link is judged as itself: even one that points to a folder is refused below, with or
    // without `replace`.
    const fs::file_status st = fs::symlink_status(target, ec);
    const bool exists = fs::exists(st);
    if (exists && fs::is_directory(st) && !replace) return target / DEMO_FILE;
    if (exists && !fs::is_directory(st)) {
        throw fs::filesystem_error("cannot install the demo project: a file of that name exists", target,
                                   std::make_error_code(std::errc::file_exists));
    }

    fs::create_directories(projects_root);
    const fs::path staging = unique_sibling(target, "new");
    try {
        copy_tree(source, staging);
    } catch (...) {
        // Passing ec keeps a failed cleanup from throwing in place of the copy's own error.
        fs::remove_all(staging, ec);
        throw;
    }
    if (exists) {
        // The old folder must move away first, because a rename cannot land on a non-empty folder.
        const fs::path old = unique_sibling(target, "old");
        try {
            fs::rename(target, old);
        } catch (...) {
            fs::remove_all(staging, ec);
            throw;
        }
        try {
            fs::rename(staging, target);
        } catch (...) {
            fs::rename(old, target, ec);  // put the user's copy back
            fs::remove_all(staging, ec);
            throw;
        }
        fs::remove_all(old, ec);  // a leftover hidden folder is harmless
    } else {
        fs::rename(staging, target);
    }
    return target / DEMO_FILE;
}

}  // namespace velquor
