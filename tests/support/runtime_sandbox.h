#pragma once
// A folder of its own for one run of the runtime program: the built program linked into its bin
// (the program writes error.log beside itself), and the home, settings and runtime folders of
// the environment it is started with. Returns that environment; the program is bin/run_runtime.
#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

namespace velquor::test {

inline std::vector<std::string> runtime_sandbox(const std::filesystem::path& dir, const std::string& exe) {
    namespace fs = std::filesystem;
    const fs::path bin = dir / "bin";
    fs::create_directories(bin);
    std::error_code ec;
    fs::create_hard_link(exe, bin / "run_runtime", ec);
    if (ec) fs::copy_file(exe, bin / "run_runtime");
    for (const char* d : {"local", "home", "runtime", "work"}) fs::create_directories(dir / d);
    fs::permissions(dir / "runtime", fs::perms::owner_all);
    return {"QT_QPA_PLATFORM=offscreen",
            "LOCALAPPDATA=" + (dir / "local").string(),
            "HOME=" + (dir / "home").string(),
            "XDG_DATA_HOME=" + (dir / "share").string(),
            "XDG_CONFIG_HOME=" + (dir / "config").string(),
            "XDG_RUNTIME_DIR=" + (dir / "runtime").string()};
}

}  // namespace velquor::test
