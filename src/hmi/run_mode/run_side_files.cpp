/*
 * Picks the path of a project's side file: beside the project when a probe write there succeeds,
 * otherwise in the fallback folder under a name that carries a path hash. The folder is probed
 * again on each call for a saved project.
 */
#include "hmi/run_mode/run_side_files.h"

#include <cstdint>
#include <cstdio>
#include <fstream>
#include <system_error>

namespace velquor {

namespace fs = std::filesystem;

bool folder_writable(const fs::path& dir) {
    std::error_code ec;
    if (!fs::is_directory(dir, ec)) return false;
    const fs::path probe = dir / ".velquor_write_test";
    {
        // The inner scope closes the stream before the removal below, since Windows can refuse to
        // delete an open file.
        std::ofstream out(probe, std::ios::binary | std::ios::trunc);
        if (!out) return false;
        out << "x";
        if (!out) return false;
    }
    return fs::remove(probe, ec) && !ec;
}

std::string run_side_file_path(const std::optional<std::string>& project_path, std::string_view suffix,
                               const fs::path& fallback_dir) {
    if (!project_path || project_path->empty()) return {};
    const fs::path project(*project_path);
    const std::string base = project.stem().string();
    // A bare file name has no parent path, so the current folder stands in.
    const fs::path folder = project.parent_path().empty() ? fs::path(".") : project.parent_path();
    if (folder_writable(folder)) return (folder / (base + std::string(suffix))).string();

    std::error_code ec;
    const std::string absolute = fs::absolute(project, ec).lexically_normal().string();
    std::uint64_t h = 1469598103934665603ull;  // FNV-1a
    for (unsigned char c : absolute.empty() ? *project_path : absolute) {
        h ^= c;
        h *= 1099511628211ull;
    }
    char tag[9];
    // XOR folds both halves of the hash into 32 bits: eight hex digits and the terminator fill
    // `tag`.
    std::snprintf(tag, sizeof tag, "%08x", static_cast<unsigned>(h ^ (h >> 32)));
    fs::create_directories(fallback_dir);
    return (fallback_dir / (base + "_" + tag + std::string(suffix))).string();
}

}  // namespace velquor
