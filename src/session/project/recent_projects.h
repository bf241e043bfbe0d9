#pragma once
// The rules of the recent-projects list and of the files written beside a project, without Qt:
// the settings store and the dialogs around them live in the main window.
#include <filesystem>
#include <string>
#include <vector>

#include "core/json.h"

namespace velquor {

inline constexpr const char* _RECENT_SETTINGS_KEY = "MainWindow/recent_projects";
inline constexpr int _RECENT_MAX = 10;

// The absolute full-path form of a path ("." and ".." resolved).
std::string recent_entry_form(const std::string& path);
// The identity of an entry: Windows paths fold case and separators; POSIX paths are compared
// as they are, since two names that differ in case are two files there.
std::string recent_identity(const std::string& path);
// The list with `path` (in its absolute form) at the front and every entry naming the same file
// dropped, cut to _RECENT_MAX.
std::vector<std::string> recent_list_with(const std::vector<std::string>& list, const std::string& path);
// The list without every entry naming the same file as `path`.
std::vector<std::string> recent_list_without(const std::vector<std::string>& list, const std::string& path);
// The submenu text of the entry numbered n (from 1): "&n  name" for 1 to 9, "10  name" after,
// with ampersands of the file name doubled.
std::string recent_menu_text(int number, const std::string& path);

// The two-line Windows start file that opens the project in Run mode. `studio` is the command
// that starts the studio; both paths are quoted, and every "%" is doubled so that cmd.exe does
// not expand part of a path as a variable. Lines end in CR LF.
std::string runtime_start_file_text(const std::string& studio, const std::string& project_path);
// The start file's default path: beside the project, "<stem>_Run.bat".
std::filesystem::path runtime_start_file_default(const std::filesystem::path& project_path);
// The same for a POSIX shell: "#!/bin/sh" and one exec line, both paths single-quoted so that no
// character of theirs is taken by the shell. Lines end in LF.
std::string runtime_start_script_text(const std::string& studio, const std::string& project_path);
// Its default path: beside the project, "<stem>_Run.sh".
std::filesystem::path runtime_start_script_default(const std::filesystem::path& project_path);

// The label bridge discovery file: written whole through a temporary sibling that only the
// owner can read (it holds the bridge's token), then renamed over the old file. Throws
// JsonFileError when it cannot be written.
void write_bridge_discovery_file(const std::filesystem::path& path, const Json& info);
// Deletes the discovery file when its "url" is `url`; any failure is ignored. True when deleted.
bool remove_bridge_discovery_file(const std::filesystem::path& path, const std::string& url);

}  // namespace velquor
