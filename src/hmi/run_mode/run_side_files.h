#pragma once
// Where the per-project databases of Run mode live: beside the project file, named after it, or
// in a fallback folder when the project's folder cannot be written. Qt-free.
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

}  // namespace velquor
