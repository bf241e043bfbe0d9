#pragma once
// The per-machine data folder: %LOCALAPPDATA%\Velquor (the home folder when LOCALAPPDATA is unset
// or empty), or the legacy "Dravo" folder beside it whenever that folder exists. Nothing is
// cached: every call reads the environment and the file system again.
#include <filesystem>
#include <string>
#include <vector>

namespace velquor {

inline constexpr const char* APP_DIR_NAME = "Velquor";
inline constexpr const char* LEGACY_APP_DIR_NAME = "Dravo";

// The folder; with `create` it exists when the call returns (std::filesystem::filesystem_error
// when it cannot be created).
std::filesystem::path app_data_dir(bool create = true);
// Every folder a per-machine file may be in, the preferred one first; creates nothing.
std::vector<std::filesystem::path> candidate_app_data_dirs();

// Whether files can be written in `dir`: it is created with its parents when missing, then a probe
// file of its own unique name is made and removed (can_create_files_in). CI runs as root, so permissions alone do not
// show it: a folder that cannot be created (below a regular file) is what fails there.
bool is_writable_dir(const std::filesystem::path& dir);

// The running program's executable and the folder that holds it.
std::filesystem::path executable_path();
std::filesystem::path program_dir();

}  // namespace velquor
