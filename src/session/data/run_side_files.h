#pragma once
// Where the per-project databases of Run mode live: beside the project file, named after it, or
// in a fallback folder when the project's folder cannot be written. Qt-free.
//
// Paths follow the Windows rules wherever a name comes from the engineer or the PLC: a path is
// absolute when it begins with a drive letter, a colon and a separator, or with two separators
// ("/" and "\" both separate); elsewhere a path from the root is absolute as well.
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace velquor {

// A probe file can be created and removed in the folder.
bool folder_writable(const std::filesystem::path& dir);

// Empty when the project was never saved. In `fallback_dir` the name also carries a short hash
// of the project's absolute path, so two projects called alike never share their side files.
std::string run_side_file_path(const std::optional<std::string>& project_path, std::string_view suffix,
                               const std::filesystem::path& fallback_dir);

// The name run_side_file_path gives in `fallback_dir`, whatever the project's folder allows.
std::string run_side_fallback_path(const std::string& project_path, std::string_view suffix,
                                   const std::filesystem::path& fallback_dir);

// `natural` when a probe file can be made and removed in it, else `fallback` (created with its
// parents; std::filesystem::filesystem_error when that fails). Probed on every call.
std::filesystem::path writable_db_dir(const std::filesystem::path& natural, const std::filesystem::path& fallback);

// An item's name as part of a file name: every character that is neither a letter or digit of
// any script nor a blank, "_" or "-" becomes "_", blanks at both ends go, and an empty result
// becomes `default_name`.
std::string sanitize_side_file_name(std::string_view name, std::string_view default_name);

bool side_path_is_absolute(std::string_view path);
// `name` against `folder`: an absolute name unchanged, one that begins with a single separator
// keeps only the folder's drive. Separators come out as the system's own.
std::string side_path_join(std::string_view folder, std::string_view name);
// The text of a Database File Tag as a file name: blanks, then NULs (a controller string's
// padding) trimmed at both ends, and ".db" added when the last component has no extension.
// Empty when nothing is left.
std::string db_file_tag_file_name(std::string_view text);
// Both name the same file: on Windows by case-folded absolute paths ("/" and "\" alike),
// elsewhere by canonical paths, where letter case counts.
bool same_side_file(std::string_view a, std::string_view b);
// `path` lies in `folder` or below it (both made canonical).
bool side_path_inside(std::string_view path, const std::filesystem::path& folder);

// The side files of one project. `project_path` absent or empty: never saved.
struct SideFiles {
    std::optional<std::string> project_path;
    std::filesystem::path fallback_dir;

    bool saved() const { return project_path && !project_path->empty(); }
    // The project file's folder ("." for a bare file name); empty while never saved.
    std::filesystem::path project_folder() const;
    // writable_db_dir of the project's folder; empty while never saved.
    std::filesystem::path data_dir() const;
    // A typed or tag-supplied file name: absolute unchanged, relative unchanged while never
    // saved, else joined to the data folder (to the project's folder when it climbs with "..";
    // to own_fallback_folder when the data folder is the fallback, but for the names of the
    // project's own side files there).
    std::string resolve_file_name(std::string_view name) const;
    // This project's own folder in the fallback folder; empty while never saved.
    std::filesystem::path own_fallback_folder() const;
    // An item's database: its trimmed override through resolve_file_name, or stem, "_", the
    // sanitised name and `suffix` in the data folder (with the project's hash in the fallback
    // folder); empty while never saved and without an override.
    std::string db_path(std::string_view override_path, std::string_view item_name, std::string_view default_name,
                        std::string_view suffix) const;
    // What a Database File Tag is loaded with: the file name alone when the file lies in the
    // data folder, else the whole path; unchanged while never saved.
    std::string db_file_tag_value(std::string_view db_path) const;
    // A file a tag asked for may be used: it lies in the data folder, the project's folder, the
    // fallback folder or the folder of the record's configured database (`configured_db_path`,
    // resolved; empty for none).
    bool tag_file_allowed(std::string_view resolved_path, std::string_view configured_db_path) const;
};

// Held while a Run session uses a project's side stores (retained values, items, logs): an
// advisory lock (flock) on a file of a fixed name beside them. A second runtime on the project
// finds it held by another instance; both still run. A name where no lock file can be opened
// (something planted under it) gives no lock and the reason. A lock file that is not this
// user's own (another user's, or one others can write) is refused and left alone, as a side
// store would be: a lock someone else holds on it says nothing of this project's runtimes. The
// lock is then taken on `fallback_file` (a file of the same name in this user's data folder,
// which every runtime of this user that refuses the planted file takes alike).
class SideStoreLock {
public:
    explicit SideStoreLock(const std::filesystem::path& lock_file, const std::filesystem::path& fallback_file = {});
    ~SideStoreLock();
    SideStoreLock(const SideStoreLock&) = delete;
    SideStoreLock& operator=(const SideStoreLock&) = delete;

    bool held() const { return _fd >= 0; }
    // Another process (or another session of this one) holds the lock.
    bool held_elsewhere() const { return _elsewhere; }
    // Why no lock could be taken, when neither held nor held elsewhere.
    const std::string& problem() const { return _problem; }
    // Why the lock file beside the project was refused (empty when it was not); the lock is then
    // the fallback file's.
    const std::string& refused() const { return _refused; }
    const std::filesystem::path& file() const { return _file; }

private:
    void take(const std::filesystem::path& lock_file);
    std::filesystem::path _file;
    std::string _refused;
    int _fd = -1;
    bool _elsewhere = false;
    std::string _problem;
};

}  // namespace velquor
