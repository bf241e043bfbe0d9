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

// What a browser page test drives: node, Debian's chromium and playwright-core under .deps of the
// source tree `source_dir`. `missing` says what is not installed (empty when all are).
struct BrowserTools {
    std::filesystem::path node;
    std::filesystem::path chromium;
    std::filesystem::path playwright;
    std::string missing;
};

inline BrowserTools browser_tools(const std::filesystem::path& source_dir) {
    BrowserTools t;
    t.node = on_path("node");
    t.chromium = "/usr/bin/chromium";
    if (::access(t.chromium.c_str(), X_OK) != 0) t.chromium = on_path("chromium");
    t.playwright = source_dir / ".deps" / "node_modules" / "playwright-core";
    if (t.node.empty()) t.missing = "node is not installed: run scripts/setup";
    else if (t.chromium.empty()) t.missing = "chromium is not installed: run scripts/setup";
    else if (!std::filesystem::is_regular_file(t.playwright / "package.json"))
        t.missing = "playwright-core is not installed in " + t.playwright.string() + ": run scripts/setup";
    return t;
}

}  // namespace velquor::test
