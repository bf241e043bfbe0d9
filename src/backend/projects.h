#pragma once
// Named label projects: flat JSON files in the "Projects" folder beside the label program, each
// with a Windows launcher that runs the project headless. The store keeps nothing in memory; the
// folder is its only state.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <mutex>
#include <stdexcept>
#include <string>

#include "core/json.h"

namespace velquor::backend {

// The store's refusals: the name rule and a project that does not exist.
class ProjectError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// A project file that is there but cannot be used (not JSON, not an object, unreadable); the
// text names the project and the damage.
class ProjectFileError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// The longest sanitized name a save takes, in bytes: the file names of a save (its temporary
// files the longest) must stay within the file system's 255.
inline constexpr std::size_t MAX_PROJECT_NAME_BYTES = 200;
// The largest project file read; a save writes at most a few times the 32 MB of a request.
inline constexpr std::uintmax_t MAX_PROJECT_FILE_BYTES = 256u << 20;
// Temporary files of saves older than this are left over by a save that was killed.
inline constexpr std::chrono::minutes STALE_TEMP_AGE{1};

inline constexpr const char* NAME_RULE_TEXT =
    "Project name must contain at least one letter, digit, space, underscore, or hyphen";

// The windowless runtime beside the program that a launcher starts, and the label runner's entry
// that it is given (relative to the program's folder).
#ifdef _WIN32
inline constexpr const char* WINDOWLESS_RUNTIME_NAME = "vornelw.exe";
#else
inline constexpr const char* WINDOWLESS_RUNTIME_NAME = "vornelw";
#endif
inline constexpr const char* LABEL_RUNNER_ENTRY = "label_runner";

// The file name a project is stored under: surrounding white space trimmed, every character but
// Unicode letters and numerals, space, "_" and "-" dropped, trimmed again. ProjectError with
// NAME_RULE_TEXT when nothing is left, and for the names Windows reserves for devices (CON, PRN,
// AUX, NUL, COM1 to COM9, LPT1 to LPT9, in any letter case), which no file can have there.
std::string sanitize_name(const std::string& name);

// UTC now as YYYY-MM-DDTHH:MM:SS+00:00, cut to whole seconds.
std::string utc_seconds_stamp();

class ProjectStore {
public:
    // `projects_dir`: the "Projects" folder (not created here). `program_dir`: where the
    // windowless runtime is looked for; `executable`: the running program, named by the launcher
    // when that runtime is absent. Removes the stale temporary files of killed saves.
    ProjectStore(std::filesystem::path projects_dir, std::filesystem::path program_dir,
                 std::filesystem::path executable);

    // Listing entries {name, has_plc, created, last_modified}, newest first. Files that cannot be
    // read or are not JSON objects are left out.
    Json list_projects() const;
    // The parsed project file, unchanged. ProjectError for the name rule or a missing project;
    // ProjectFileError for a file that cannot be read, is not JSON or holds no JSON object.
    Json load_project(const std::string& name) const;
    // Writes the project (a copy of `data` with `created` and `last_modified`, and `given_name`:
    // the name, blanks trimmed, that the project was first saved under when that differs from its
    // file name) and its launcher, each through a temporary file and a rename, and returns the map
    // written. Refuses with ProjectError, before anything is written: the name rule; a name longer
    // than MAX_PROJECT_NAME_BYTES; a name that only maps onto the file of another project (it
    // differs from its file name beyond surrounding blanks and from that file's `given_name`, and
    // the file exists); a name or program folder that the ASCII launcher cannot hold.
    Json save_project(const std::string& name, const Json& data);
    // Removes the project and its launcher (a missing launcher is fine).
    void delete_project(const std::string& name);

    // The label the page holds unsaved, kept so that a program ended from outside (a signal, the
    // session's end) loses none of it: the next start offers it. One per projects folder, beside
    // the projects and never listed as one. `draft` is what the page sends back to reopen it.
    void keep_draft(const Json& draft);
    // The kept draft, or null when there is none (or it cannot be read).
    Json kept_draft() const;
    // The page holds no unsaved label any more (saved, discarded, or taken up again).
    void drop_draft();
    std::filesystem::path draft_path() const;

    const std::filesystem::path& dir() const { return _dir; }
    std::filesystem::path path_for(const std::string& name) const;
    std::filesystem::path run_bat_path_for(const std::string& name) const;
    std::filesystem::path windowless_runtime_path() const;
    // The launcher's three lines, each ended by CR LF.
    std::string run_bat_text(const std::string& sanitized_name) const;

    // Removes the temporary files that saves killed half-way left behind (older than
    // STALE_TEMP_AGE). A missing folder is fine.
    void remove_stale_temp_files() const;

private:
    void ensure_dir() const;
    // The same for a save: a link planted as the folder is refused (FileWriteError).
    void ensure_dir_for_save() const;

    std::filesystem::path _dir;
    std::filesystem::path _program_dir;
    std::filesystem::path _executable;
    // Saves and deletes one at a time, so two saves of one project cannot interleave their reads
    // of `created` and their writes.
    std::mutex _write_lock;
};

}  // namespace velquor::backend
