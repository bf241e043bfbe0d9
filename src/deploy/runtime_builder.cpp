// The five distributions: the Windows runtime and studio folders, the Linux/Pi runtime folder
// and the two Windows installers.
#include "deploy/runtime_builder.h"

#include <cstdlib>
#include <fstream>
#include <iostream>
#include <unistd.h>

#include "core/py_text.h"
#include "core/version.h"
#include "deploy/runtime_builder_spawn.h"

namespace fs = std::filesystem;

namespace velquor::deploy {

// Assembles the folders and installers that are handed out. The two Windows folders are compiled
// by _external_compile and then filled with extra files, while the Linux/Pi folder is built
// through the CMake tree, put together in a staging folder and swapped into place. Everything
// lands in <root>/dist, and later steps find earlier results there by fixed folder names: the
// studio build picks up the Linux/Pi folder, and the installer functions package the Windows
// folders. The order is therefore Linux/Pi folder, studio folder, studio installer. Progress and
// warnings go to the stream in the settings, and errors leave as exceptions except in the Vornel
// step.
const std::vector<std::string> ISCC_CANDIDATES = {
    "C:\\Users\\{user}\\AppData\\Local\\Programs\\Inno Setup 6\\ISCC.exe",
    "C:\\Program Files (x86)\\Inno Setup 6\\ISCC.exe",
    "C:\\Program Files\\Inno Setup 6\\ISCC.exe",
};

// The key is the stem of the .iss file, which _build_installer looks up with at(). A new installer
// script needs an entry here, or the lookup throws after the installer has already been compiled.
const std::map<std::string, std::string> INSTALLER_OUTPUT_NAMES = {
    {"runtime", "Velquor_Runtime_Setup.exe"},
    {"devtool", "Velquor_Studio_Setup.exe"},
};

namespace {

// The Linux/Pi build writes a folder of this name and _bundle_linux_runtime_dist looks for the
// same one, so both must keep using this constant.
constexpr const char* LINUX_DIST = "Velquor_Runtime_LinuxPi";
// Serves both as the CMake target and as the program's file name, in the build tree and in the
// finished folder.
constexpr const char* RUNTIME_TARGET = "run_runtime";
constexpr const char* ST_JIT_MODULE = "velquor_st_jit.so";
constexpr const char* VISION_MODULE = "velquor_vision_module.so";

// A null stream discards the line. The flush makes a message visible before a long step that
// follows it.
void say(std::ostream* out, const std::string& line) {
    if (out) *out << line << '\n' << std::flush;
}

// Folders are matched by exact name and files by extension, so "a.pyc" is a cache while a folder
// named "a.pyc" is not.
bool is_cache(const fs::directory_entry& e) {
    const std::string name = e.path().filename().string();
    if (e.is_directory()) return name == "__pycache__" || name == ".pytest_cache" || name == ".mypy_cache";
    const std::string ext = e.path().extension().string();
    return ext == ".pyc" || ext == ".pyo";
}

// Merges into an existing target: files are overwritten, but copying a symlink fails if its name
// is already taken, which is one reason the callers remove the destination first. The order of the
// tests matters. is_directory() follows links, so a link to a folder is copied as a real folder,
// while a link to a file, or a dangling one, stays a link.
void copy_tree(const fs::path& from, const fs::path& to, bool skip_caches) {
    if (!fs::is_directory(from))
        throw fs::filesystem_error("not a folder", from, std::make_error_code(std::errc::not_a_directory));
    fs::create_directories(to);
    for (const fs::directory_entry& e : fs::directory_iterator(from)) {
        if (skip_caches && is_cache(e)) continue;
        const fs::path target = to / e.path().filename();
        if (e.is_directory()) copy_tree(e.path(), target, skip_caches);
        else if (e.is_symlink()) fs::copy_symlink(e.path(), target);
        else copy_file_with_times(e.path(), target);
    }
}

// Mode 0755: the panel's user and its autostart run these.
void make_executable(const fs::path& p) {
    // Replaces the whole mode instead of adding bits, so the result does not depend on the mode of
    // the source file.
    fs::permissions(p, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec | fs::perms::others_read |
                           fs::perms::others_exec);
}

void copy_and_make_executable(const fs::path& from, const fs::path& to) {
    copy_file_with_times(from, to);
    make_executable(to);
}

// Runs cmd to its end with this process's output streams; a non-zero exit is an error.
void run_checked(const std::vector<std::string>& cmd, const fs::path& cwd, bool search_path) {
    // A child killed by a signal is a failure too, because wait_child returns a negative number
    // for it, such as -9 after SIGKILL.
    const int status = wait_child(spawn_child(cmd, cwd, nullptr, -1, search_path));
    if (status != 0)
        throw BuildError("Command '" + join_command(cmd) + "' returned non-zero exit status " + std::to_string(status) +
                         ".");
}

// Without its debug information the program is a small fraction of its size in the build tree,
// which is what a deploy uploads to the panel; the symbols stay for crash reports.
void copy_runtime_program(const fs::path& from, const fs::path& to) {
    require_file(from, "the runtime program was not built");
    // objcopy is looked up on the PATH and writes a new file, so the program in the build tree
    // keeps its symbols.
    run_checked({"objcopy", "--strip-debug", from.string(), to.string()}, {}, true);
    make_executable(to);
}

}  // namespace

void require_file(const fs::path& path, const char* what) {
    // A folder at this path is refused as well, with the same "no such file" code; a link to a
    // regular file passes.
    if (!fs::is_regular_file(path))
        throw fs::filesystem_error(what, path, std::make_error_code(std::errc::no_such_file_or_directory));
}

void copy_file_with_times(const fs::path& from, const fs::path& to) {
    fs::copy_file(from, to, fs::copy_options::overwrite_existing);
    // The time is set last because writing the copy gives it the current time.
    fs::last_write_time(to, fs::last_write_time(from));
}

// ---- Build environments --------------------------------------------------------------------------

std::string windows_compiler_name() { return "CMake"; }

#ifndef _WIN32
// The null environment is what makes _external_compile refuse with a BuildError on these systems.
std::shared_ptr<const BuildEnvironment> windows_build_environment() { return nullptr; }
#endif

BuildSettings default_build_settings() {
    BuildSettings s;
    s.environment = windows_build_environment();
    s.build_tree = VELQUOR_BUILD_TREE;
    s.cmake = VELQUOR_CMAKE_COMMAND;
    s.out = &std::cout;
    return s;
}

// ---- Windows folders -----------------------------------------------------------------------------

std::string build_runtime_dist_windows(const fs::path& root_dir, const BuildSettings& settings) {
    // The output name decides the folder: "Velquor_Runtime.exe" gives
    // dist/Velquor_Runtime_Windows, the path build_runtime_installer_windows packages.
    const std::string dir = _external_compile(root_dir, root_dir / "src" / "run_runtime.cpp", "Velquor_Runtime.exe",
                                              "Velquor Runtime", RUNTIME_VERSION, settings);
    // Created after the compile, since _external_compile replaces the whole result folder.
    fs::create_directories(fs::path(dir) / "Projects");
    return dir;
}

std::string build_devtool_dist_windows(const fs::path& root_dir, const BuildSettings& settings) {
    const std::string dir_text = _external_compile(root_dir, root_dir / "src" / "main.cpp", "Velquor_Studio.exe",
                                                   "Velquor Studio", DEVTOOL_VERSION, settings);
    const fs::path dir(dir_text);
    // HELP.md and the brief builder are required and a missing one ends the build, whereas a
    // missing docs folder only gives a warning.
    copy_file_with_times(root_dir / "HELP.md", dir / "HELP.md");
    copy_file_with_times(root_dir / "tools" / "Project_Brief" / "Project_Brief_Builder.html",
                         dir / "Project_Brief_Builder.html");
    if (fs::is_directory(root_dir / "docs")) {
        fs::remove_all(dir / "docs");
        copy_tree(root_dir / "docs", dir / "docs", true);
    } else {
        say(settings.out,
            "WARNING: docs/ not found -- the build has no User Manual or demo project (run "
            "Help/Manual/build_manual.sh first).");
    }
    // The two extras come last, into a folder that is already usable. A missing source skips
    // either one; a failure while building or copying Vornel is only logged, but a failed copy of
    // the Linux/Pi folder ends the build.
    _build_and_bundle_vornel(root_dir, dir, settings.out);
    _bundle_linux_runtime_dist(root_dir, dir, settings.out);
    return dir_text;
}

void _build_and_bundle_vornel(const fs::path& root_dir, const fs::path& dist_dir, std::ostream* out) {
    // Vornel is expected beside the project root. The path is made absolute first because a
    // relative root such as "app" has an empty parent; from /work it becomes /work/app and gives
    // /work/Vornel.
    const fs::path program = fs::absolute(root_dir).parent_path() / "Vornel";
    const fs::path script = program / "build";
    if (!fs::is_regular_file(script)) {
        say(out, "Skipping Vornel bundling \u2014 not found: " + script.string());
        return;
    }
    try {
        // Started through the shell, so the script needs no execute permission. Its name is
        // relative and is found because the child runs in Vornel's folder.
        run_checked({"/bin/sh", "build"}, program, false);
        // The default result, used unless the marker file names a folder that exists. Surrounding
        // white space in the marker, such as a final newline, is stripped before that test.
        fs::path output = program / "dist" / "Vornel_Windows";
        const fs::path marker = program / "dist" / "last_build_dir.txt";
        if (fs::is_regular_file(marker)) {
            std::ifstream in(marker, std::ios::binary);
            const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
            const std::string named(py_strip(text));
            if (!named.empty() && fs::is_directory(named)) output = named;
        }
        const fs::path dest = dist_dir / "Vornel";
        // Clears the earlier copy so that files Vornel no longer produces do not linger.
        fs::remove_all(dest);
        copy_tree(output, dest, false);
        say(out, "Vornel bundled at: " + dest.string());
    } catch (const std::exception& e) {
        say(out, std::string("WARNING: Vornel build/bundle failed (") + e.what() +
                     ") \u2014 continuing without it. The Dev Tool's Vornel\u2026 action will show a \"not found\" "
                     "warning until this is fixed.");
    }
}

void _bundle_linux_runtime_dist(const fs::path& root_dir, const fs::path& dist_dir, std::ostream* out) {
    const fs::path source = root_dir / "dist" / LINUX_DIST;
    if (!fs::is_directory(source)) {
        say(out, "Skipping Linux/Pi Runtime bundling \u2014 not found: " + source.string() +
                     " (run Tools -> Build Runtime\u2026 with the Linux/Pi target first if Deploy to Device should "
                     "work from this compiled Dev Tool).");
        return;
    }
    const fs::path dest = dist_dir / LINUX_DIST;
    fs::remove_all(dest);
    copy_tree(source, dest, true);
    say(out, "Linux/Pi Runtime bundled at: " + dest.string());
}

// ---- Linux/Pi folder -----------------------------------------------------------------------------

std::string build_runtime_dist_linux(const fs::path& root_dir, const BuildSettings& settings) {
    const fs::path dist = root_dir / "dist";
    const fs::path folder = dist / LINUX_DIST;
    require_file(root_dir / "src" / "run_runtime.cpp", "the runtime's entry is missing");
    // Checked early because the lock file below is opened inside this folder, and opening it
    // creates the file but no missing folder.
    if (!fs::is_directory(settings.build_tree))
        throw BuildError("The runtime is built in the CMake build tree " + settings.build_tree.string() +
                         ", which does not exist: configure it first.");
    // The build log is opened in dist before the compiler starts, so the folder must exist by now.
    fs::create_directories(dist);
    // The runtime program comes from the CMake tree; its whole output is logged like a compile.
    // Two builds in one tree at once would corrupt it, so a second one waits for the first.
    const ExternalBuildLock tree_lock = ExternalBuildLock::waiting(settings.build_tree / ".run_runtime_build.lock");
    // tree_lock lives until the function returns, so the copies out of the tree and the final swap
    // are also finished before a waiting build goes on. A failed build throws here, before staging
    // is touched.
    _run_external_compiler_logged(
        "CMake", {settings.cmake, "--build", settings.build_tree.string(), "--target", RUNTIME_TARGET}, root_dir,
        current_environment(),
        dist / "run_runtime_linux_build.log", settings.out);

    // Assembled beside the folder and swapped in whole: a missing input leaves the last good
    // folder in place instead of a half-filled one.
    const fs::path staging = dist / (std::string(LINUX_DIST) + ".partial");
    // A run that was killed can leave its staging folder behind, and those files would otherwise
    // end up in the new one.
    fs::remove_all(staging);
    try {
        fs::create_directories(staging);
        copy_runtime_program(settings.build_tree / RUNTIME_TARGET, staging / RUNTIME_TARGET);
        // The ST engine's machine-code module, where the tree builds one: without it (or without
        // LLVM's library on the panel) the runtime runs its routines interpreted.
        if (fs::exists(settings.build_tree / ST_JIT_MODULE))
            copy_runtime_program(settings.build_tree / ST_JIT_MODULE, staging / ST_JIT_MODULE);
        // The camera's image module: without it a camera shows that its capture library is missing.
        if (fs::exists(settings.build_tree / VISION_MODULE))
            copy_runtime_program(settings.build_tree / VISION_MODULE, staging / VISION_MODULE);
        // From here on the inputs are required again: a missing one throws, unlike the two
        // optional modules above.
        copy_file_with_times(root_dir / RUNTIME_PACKAGES_FILE, staging / RUNTIME_PACKAGES_FILE);
        for (const char* script : {"run_runtime.sh", "install_autostart.sh"})
            copy_and_make_executable(root_dir / "runtime_dist_assets" / script, staging / script);
        fs::create_directories(staging / "Projects");
    } catch (...) {
        // The clean-up takes an error code so that its own failure cannot replace the exception
        // being passed on.
        std::error_code ec;
        fs::remove_all(staging, ec);
        throw;
    }
    // A rename cannot replace a folder that has content, so the old one goes first. Both are in
    // dist, which lets the rename move the whole folder in one step without copying.
    fs::remove_all(folder);
    fs::rename(staging, folder);
    return folder.string();
}

// ---- Installers ----------------------------------------------------------------------------------

std::string _find_iscc() {
    const char* path = std::getenv("PATH");
    std::string rest = path ? path : "";
    for (std::size_t start = 0; start <= rest.size();) {
        // With no further colon, find() returns npos and min() cuts it to the end of the text. For
        // "a:b" the ends are 1 and 3, and the next start, 4, stops the loop.
        const std::size_t end = std::min(rest.find(':', start), rest.size());
        const std::string dir = rest.substr(start, end - start);
        start = end + 1;
        // An empty PATH entry traditionally means the current folder; it is passed over here.
        if (dir.empty()) continue;
        const fs::path candidate = fs::path(dir) / "iscc";
        if (fs::is_regular_file(candidate) && ::access(candidate.c_str(), X_OK) == 0) return candidate.string();
    }
    const char* user = std::getenv("USERNAME");
    for (const std::string& c : ISCC_CANDIDATES) {
        // Without USERNAME the placeholder becomes empty, so the per-user path normally matches
        // nothing and the two machine-wide paths are tried.
        const std::string p = py_replace(c, "{user}", user ? user : "");
        if (fs::is_regular_file(p)) return p;
    }
    throw BuildError(
        "Inno Setup's ISCC.exe wasn't found. Install Inno Setup 6 (free, from https://jrsoftware.org/isdl.php, "
        "or put iscc on the PATH) and try again.");
}

std::string _build_installer(const fs::path& root_dir, const std::string& iss_name, const fs::path& source_dir,
                             const std::string& version) {
    // Tested before the search for ISCC, so a forgotten build is reported even where Inno Setup is
    // not installed.
    if (!fs::is_directory(source_dir))
        throw BuildError("Nothing to package \u2014 " + source_dir.string() + " doesn't exist yet (build it first).");
    const std::string iscc = _find_iscc();
    const fs::path out_dir = root_dir / "dist";
    const fs::path script = root_dir / "installer" / iss_name;
    // Each /D option defines a preprocessor name for the script: SourceDir, OutputDir and
    // AppVersion are the names it can use.
    const std::vector<std::string> cmd{iscc, "/DSourceDir=" + source_dir.string(), "/DOutputDir=" + out_dir.string(),
                                       "/DAppVersion=" + version, script.string()};
    run_checked(cmd, root_dir, false);
    // The path is derived, not read back from the compiler: "runtime.iss" has the stem "runtime"
    // and gives dist/Velquor_Runtime_Setup.exe. The table must agree with the name the script
    // writes.
    return (out_dir / INSTALLER_OUTPUT_NAMES.at(fs::path(iss_name).stem().string())).string();
}

// Packages what build_runtime_dist_windows left in dist and does not start that build itself.
std::string build_runtime_installer_windows(const fs::path& root_dir, const BuildSettings&) {
    return _build_installer(root_dir, "runtime.iss", root_dir / "dist" / "Velquor_Runtime_Windows", RUNTIME_VERSION);
}

std::string build_devtool_installer_windows(const fs::path& root_dir, const BuildSettings&) {
    return _build_installer(root_dir, "devtool.iss", root_dir / "dist" / "Velquor_Studio_Windows", DEVTOOL_VERSION);
}

}  // namespace velquor::deploy
