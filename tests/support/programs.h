#pragma once
// Finding the programs an end-to-end test drives (node, chromium) and quoting their arguments for
// a shell command line.
#include <cstdlib>
#include <filesystem>
#include <sstream>
#include <string>
#include <unistd.h>

namespace velquor::test {

// The first executable `name` on PATH, or an empty path.
inline std::filesystem::path on_path(const std::string& name) {
    const char* path = std::getenv("PATH");
    std::stringstream ss(path ? path : "");
    for (std::string dir; std::getline(ss, dir, ':');) {
        const std::filesystem::path p = std::filesystem::path(dir) / name;
        if (!dir.empty() && ::access(p.c_str(), X_OK) == 0) return p;
    }
    return {};
}

// One shell word; the tests' own paths hold no single quote.
inline std::string quoted(const std::string& s) { return "'" + s + "'"; }

}  // namespace velquor::test
