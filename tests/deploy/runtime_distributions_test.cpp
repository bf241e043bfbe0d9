// The distributions built from a source tree: the studio folder's additions, the Linux/Pi folder
// from this build tree's run_runtime, and the installers through a fake ISCC on the PATH.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <map>
#include <set>
#include <thread>
#include <vector>
#include <sys/stat.h>

#include "deploy/build_fixture.h"
#include "deploy/runtime_builder.h"

#include "support/child_process.h"
#include "support/python_peer.h"

namespace fs = std::filesystem;
using namespace velquor::deploy;
using velquor::test::BuildTree;
using velquor::test::ChildProcess;
using velquor::test::error_of;
using velquor::test::FakeIscc;
using velquor::test::read_file;
using velquor::test::ScopedEnv;
using velquor::test::wait_until;
using velquor::test::write_file;
using ::testing::HasSubstr;
using ::testing::Not;

namespace {

unsigned mode_of(const fs::path& p) {
    struct stat st {};
    return ::stat(p.c_str(), &st) == 0 ? (st.st_mode & 07777) : 0;
}

}  // namespace

// ---- Installers -----------------------------------------------------------------------------------

TEST(RuntimeDistributions, TheInstallerCompilerGetsExactlyTheThreeDefinesAndTheScriptAndWritesIntoDist) {
    struct Case {
        std::function<std::string(const fs::path&, const BuildSettings&)> build;
        const char* folder;
        const char* script;
        const char* version;
        const char* installer;
    };
    const Case cases[] = {
        {build_runtime_installer_windows, "Velquor_Runtime_Windows", "runtime.iss", "1.11.244", "Velquor_Runtime_Setup.exe"},
        {build_devtool_installer_windows, "Velquor_Studio_Windows", "devtool.iss", "1.20.517", "Velquor_Studio_Setup.exe"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.script);
        BuildTree t;
        FakeIscc iscc(t);
        ScopedEnv path("PATH", iscc.path_value.c_str());
        ScopedEnv record("FAKE_ISCC_RECORD", iscc.record.c_str());
        fs::create_directories(t.dist() / c.folder);
        const std::string installer = c.build(t.root, t.settings());
        EXPECT_EQ(installer, (t.dist() / c.installer).string());
        EXPECT_TRUE(fs::is_regular_file(installer));
        EXPECT_EQ(read_file(iscc.record), "/DSourceDir=" + (t.dist() / c.folder).string() + "\n/DOutputDir=" +
                                              t.dist().string() + "\n/DAppVersion=" + c.version + "\n" +
                                              (t.root / "installer" / c.script).string() + "\n");
    }
}

TEST(RuntimeDistributions, InstallerFailuresNameWhatIsMissingOrTheFailedCommand) {
    BuildTree t;
    // No Windows folder: refused before the compiler is sought (there is none on this PATH).
    ScopedEnv path("PATH", "/nonexistent");
    ScopedEnv user("USERNAME", nullptr);
    EXPECT_EQ(error_of([&] { build_runtime_installer_windows(t.root, t.settings()); }),
              "Nothing to package \u2014 " + (t.dist() / "Velquor_Runtime_Windows").string() +
                  " doesn't exist yet (build it first).");
    fs::create_directories(t.dist() / "Velquor_Runtime_Windows");
    const std::string missing = error_of([&] { build_runtime_installer_windows(t.root, t.settings()); });
    EXPECT_EQ(missing.rfind("Inno Setup's ISCC.exe wasn't found. Install Inno Setup 6", 0), 0u) << missing;
    EXPECT_EQ(missing.substr(missing.size() - 14), "and try again.");

    FakeIscc iscc(t);
    ScopedEnv fake_path("PATH", iscc.path_value.c_str());
    ScopedEnv failing("FAKE_ISCC_STATUS", "7");
    EXPECT_EQ(_find_iscc(), (iscc.bin / "iscc").string());
    const std::string failed = error_of([&] { build_runtime_installer_windows(t.root, t.settings()); });
    EXPECT_THAT(failed, HasSubstr((iscc.bin / "iscc").string() + " /DSourceDir="));
    EXPECT_THAT(failed, HasSubstr("non-zero exit status 7"));
}

// ---- Studio folder --------------------------------------------------------------------------------

TEST(RuntimeDistributions, TheStudioFolderGetsHelpBriefAndDocsAndSaysWhatItSkipped) {
    BuildTree t;
    const std::string dir_text = build_devtool_dist_windows(t.root, t.settings());
    const fs::path dir(dir_text);
    EXPECT_EQ(dir, t.dist() / "Velquor_Studio_Windows");
    EXPECT_EQ(read_file(dir / "HELP.md"), "# Help\n");
    EXPECT_EQ(fs::last_write_time(dir / "HELP.md"), fs::last_write_time(t.root / "HELP.md"));
    EXPECT_TRUE(fs::is_regular_file(dir / "Project_Brief_Builder.html"));
    EXPECT_TRUE(fs::is_regular_file(dir / "docs" / "manual.md"));
    EXPECT_FALSE(fs::exists(dir / "docs" / "__pycache__"));
    EXPECT_FALSE(fs::exists(dir / "Vornel"));
    EXPECT_FALSE(fs::exists(dir / "Velquor_Runtime_LinuxPi"));
    EXPECT_EQ(t.out.str(),
              "Skipping Vornel bundling \u2014 not found: " + (t.workspace / "Vornel" / "build").string() +
                  "\nSkipping Linux/Pi Runtime bundling \u2014 not found: " +
                  (t.dist() / "Velquor_Runtime_LinuxPi").string() +
                  " (run Tools -> Build Runtime\u2026 with the Linux/Pi target first if Deploy to Device should work "
                  "from this compiled Dev Tool).\n");

    // Without docs: a warning, and no stale docs copy is kept.
    fs::remove_all(t.root / "docs");
    t.out.str("");
    build_devtool_dist_windows(t.root, t.settings());
    EXPECT_FALSE(fs::exists(dir / "docs"));
    EXPECT_THAT(t.out.str(), HasSubstr("WARNING: docs/ not found -- the build has no User Manual or demo project (run "
                                       "Help/Manual/build_manual.sh first).\n"));

    // Without HELP.md the build fails after the compile.
    fs::remove(t.root / "HELP.md");
    EXPECT_THROW(build_devtool_dist_windows(t.root, t.settings()), fs::filesystem_error);
    EXPECT_TRUE(fs::is_regular_file(dir / "Velquor_Studio.exe"));
}

TEST(RuntimeDistributions, TheLabelProgramIsBuiltInItsFolderAndBundledOrSkippedWithAWarning) {
    struct Case {
        std::string script;   // the label program's build script
        std::string marker;   // content of last_build_dir.txt; "-" for none
        std::string bundled;  // the file expected in Vornel/ of the studio folder; empty: none
        std::string line;     // expected in the output
    };
    const Case cases[] = {
        // The script runs in its own folder.
        {"mkdir -p dist/Vornel_Windows && pwd > dist/Vornel_Windows/built_in.txt\n", "-", "built_in.txt",
         "Vornel bundled at: "},
        {"mkdir -p dist/Vornel_Windows dist/other && echo o > dist/other/from_marker.txt\n", "  @OTHER@ \n",
         "from_marker.txt", "Vornel bundled at: "},
        {"mkdir -p dist/Vornel_Windows && echo d > dist/Vornel_Windows/default.txt\n", "", "default.txt",
         "Vornel bundled at: "},
        {"mkdir -p dist/Vornel_Windows && echo d > dist/Vornel_Windows/default.txt\n", "/nonexistent/folder",
         "default.txt", "Vornel bundled at: "},
        {"exit 3\n", "-", "", "WARNING: Vornel build/bundle failed (Command '/bin/sh build' returned non-zero exit status 3.)"},
        {"true\n", "", "", "WARNING: Vornel build/bundle failed ("},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.script + c.marker);
        BuildTree t;
        const fs::path vornel = t.workspace / "Vornel";
        write_file(vornel / "build", c.script);
        if (c.marker != "-") {
            std::string marker = c.marker;
            const auto at = marker.find("@OTHER@");
            if (at != std::string::npos) marker.replace(at, 7, (vornel / "dist" / "other").string());
            write_file(vornel / "dist" / "last_build_dir.txt", marker);
        }
        const fs::path dir(build_devtool_dist_windows(t.root, t.settings()));
        EXPECT_THAT(t.out.str(), HasSubstr(c.line));
        if (c.bundled.empty()) {
            EXPECT_FALSE(fs::exists(dir / "Vornel"));
            EXPECT_THAT(t.out.str(), HasSubstr(") \u2014 continuing without it. The Dev Tool's Vornel\u2026 action "
                                               "will show a \"not found\" warning until this is fixed."));
        } else {
            EXPECT_TRUE(fs::is_regular_file(dir / "Vornel" / c.bundled));
        }
        if (c.bundled == "built_in.txt") {
            EXPECT_EQ(read_file(dir / "Vornel" / "built_in.txt"), vornel.string() + "\n");
        }
    }
}

TEST(RuntimeDistributions, AnEarlierLinuxFolderIsBundledIntoTheStudioFolderWithoutCaches) {
    BuildTree t;
    write_file(t.dist() / "Velquor_Runtime_LinuxPi" / "run_runtime.sh", "#!/bin/sh\n");
    write_file(t.dist() / "Velquor_Runtime_LinuxPi" / "__pycache__" / "x.pyc", "cache");
    const fs::path dir(build_devtool_dist_windows(t.root, t.settings()));
    EXPECT_TRUE(fs::is_regular_file(dir / "Velquor_Runtime_LinuxPi" / "run_runtime.sh"));
    EXPECT_FALSE(fs::exists(dir / "Velquor_Runtime_LinuxPi" / "__pycache__"));
    EXPECT_THAT(t.out.str(), HasSubstr("Linux/Pi Runtime bundled at: " + (dir / "Velquor_Runtime_LinuxPi").string()));
}

// ---- Linux/Pi folder ------------------------------------------------------------------------------

TEST(RuntimeDistributions, TheLinuxFolderHoldsTheBuiltRuntimeItsPackagesAndTheStartScripts) {
    BuildTree t;
    write_file(t.dist() / "Velquor_Runtime_LinuxPi" / "added_by_hand.txt", "x");
    const std::string folder_text = build_runtime_dist_linux(t.root, t.settings());
    const fs::path folder(folder_text);
    EXPECT_EQ(folder, t.dist() / "Velquor_Runtime_LinuxPi");
    EXPECT_FALSE(fs::exists(folder / "added_by_hand.txt"));
    // The program without its debug information: what a deploy uploads stays small. (A
    // sanitizer build's code is most of its size, debug information or not.)
#if !defined(__SANITIZE_ADDRESS__)
    EXPECT_LT(fs::file_size(folder / "run_runtime"), fs::file_size(VELQUOR_RUNTIME_EXE) / 4);
#endif
    EXPECT_THAT(velquor::test::command_output("readelf -S " + (folder / "run_runtime").string()),
                Not(HasSubstr(".debug_info")));
    EXPECT_EQ(read_file(folder / RUNTIME_PACKAGES_FILE), read_file(t.root / RUNTIME_PACKAGES_FILE));
    for (const char* script : {"run_runtime.sh", "install_autostart.sh"}) {
        EXPECT_EQ(mode_of(folder / script), 0755u) << script;
        EXPECT_EQ(read_file(folder / script), read_file(t.root / "runtime_dist_assets" / script));
    }
    EXPECT_NE(mode_of(folder / "run_runtime") & 0111u, 0u);
    // The ST engine's machine-code module and the camera's image module go beside the program,
    // without debug information, where the tree builds them.
    for (const char* name : {"velquor_st_jit.so", "velquor_vision_module.so"}) {
        const fs::path module = fs::path(VELQUOR_RUNTIME_EXE).parent_path() / name;
        EXPECT_EQ(fs::exists(folder / name), fs::exists(module)) << name;
        if (fs::exists(module)) {
            EXPECT_THAT(velquor::test::command_output("readelf -S " + (folder / name).string()),
                        Not(HasSubstr(".debug_info")))
                << name;
        }
    }
    EXPECT_TRUE(fs::is_directory(folder / "Projects"));
    EXPECT_TRUE(fs::is_empty(folder / "Projects"));
    EXPECT_THAT(read_file(t.dist() / "run_runtime_linux_build.log"), Not(HasSubstr("error")));

    // A missing input fails the build and leaves the folder as it was.
    fs::remove(t.root / "runtime_dist_assets" / "install_autostart.sh");
    EXPECT_THROW(build_runtime_dist_linux(t.root, t.settings()), fs::filesystem_error);
    EXPECT_TRUE(fs::is_regular_file(folder / "install_autostart.sh"));
    EXPECT_FALSE(fs::exists(t.dist() / "Velquor_Runtime_LinuxPi.partial"));

    fs::remove(t.root / "src" / "run_runtime.cpp");
    EXPECT_THROW(build_runtime_dist_linux(t.root, t.settings()), fs::filesystem_error);
    EXPECT_TRUE(fs::is_regular_file(folder / "run_runtime"));
}

TEST(RuntimeDistributions, APanelWithTheListedPackagesHasEveryLibraryTheRuntimeNeeds) {
#if defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "a sanitizer build's runtime needs the sanitizers' libraries, which no panel gets";
#endif
    // Each library the runtime names (apt brings what those need in turn) is in a listed package.
    std::set<std::string> listed;
    {
        std::istringstream in(read_file(fs::path(VELQUOR_SOURCE_DIR) / RUNTIME_PACKAGES_FILE));
        for (std::string line; std::getline(in, line);)
            if (!line.empty() && line[0] != '#') listed.insert(line);
    }
    ASSERT_FALSE(listed.empty());
    // The program and, where the tree builds them, the modules it loads.
    std::vector<std::string> files = {VELQUOR_RUNTIME_EXE};
    for (const char* name : {"velquor_st_jit.so", "velquor_vision_module.so"}) {
        const fs::path module = fs::path(VELQUOR_RUNTIME_EXE).parent_path() / name;
        if (fs::exists(module)) files.push_back(module.string());
    }
    int checked = 0;
    for (const std::string& exe : files) {
        std::map<std::string, std::string> resolved;  // soname -> path
        {
            std::istringstream in(velquor::test::command_output("ldd " + exe));
            for (std::string line; std::getline(in, line);) {
                std::istringstream words(line);
                std::string name, arrow, path;
                if (words >> name >> arrow >> path && arrow == "=>") resolved[name] = path;
            }
        }
        std::istringstream needed(velquor::test::command_output("readelf -d " + exe));
        for (std::string line; std::getline(needed, line);) {
            const auto open = line.find("(NEEDED)");
            if (open == std::string::npos) continue;
            const auto l = line.find('['), r = line.find(']');
            const std::string soname = line.substr(l + 1, r - l - 1);
            if (soname.rfind("ld-linux", 0) == 0) continue;  // the loader is part of libc6
            ASSERT_TRUE(resolved.count(soname)) << soname << " is not found on this system";
            const std::string lib = resolved[soname];
            // dpkg knows a library under its real name (a development package may own a link to
            // it on a run path), its /usr or its /lib name.
            std::string owner;
            for (const std::string& name : {fs::weakly_canonical(lib).string(), lib, "/usr" + lib}) {
                owner = velquor::test::command_output("dpkg -S " + name + " 2>/dev/null");
                if (!owner.empty()) break;
            }
            ASSERT_FALSE(owner.empty()) << lib << " belongs to no package";
            const std::string package = owner.substr(0, owner.find(':'));
            EXPECT_TRUE(listed.count(package)) << package << " (for " << soname << ") is missing from "
                                               << RUNTIME_PACKAGES_FILE;
            ++checked;
        }
    }
    EXPECT_GT(checked, 10);
}

TEST(RuntimeDistributions, TheBuiltRuntimeOpensTheDemoProjectInRunMode) {
    BuildTree t;
    const fs::path folder(build_runtime_dist_linux(t.root, t.settings()));
    const fs::path project = folder / "Projects" / "Velquor_Demo.hmi";
    fs::copy_file(fs::path(VELQUOR_SOURCE_DIR) / "docs" / "Velquor_Demo" / "Velquor_Demo.hmi", project);
    for (const char* d : {"local", "home", "runtime"}) fs::create_directories(t.workspace / d);
    fs::permissions(t.workspace / "runtime", fs::perms::owner_all);
    const std::vector<std::string> env = {
        "QT_QPA_PLATFORM=offscreen", "LOCALAPPDATA=" + (t.workspace / "local").string(),
        "HOME=" + (t.workspace / "home").string(), "XDG_CONFIG_HOME=" + (t.workspace / "config").string(),
        "XDG_DATA_HOME=" + (t.workspace / "share").string(), "XDG_RUNTIME_DIR=" + (t.workspace / "runtime").string()};
    // Started as the panel starts it: the launcher script with no argument picks the project.
    ChildProcess runtime("/bin/sh", {(folder / "run_runtime.sh").string()}, env, t.workspace / "stderr.txt");
    ASSERT_TRUE(runtime.started());
    const fs::path log = folder / "error.log";
    // A program that loads Qt and a project starts slowly on a busy machine: only a start that
    // never comes ends the wait.
    ASSERT_TRUE(wait_until([&] { return read_file(log).find("Runtime in Run mode: ") != std::string::npos; },
                           std::chrono::seconds(180)))
        << read_file(log) << read_file(t.workspace / "stderr.txt");
    EXPECT_THAT(read_file(log), HasSubstr("=== RUNTIME_VERSION 1.11.244 starting ==="));
    EXPECT_THAT(read_file(log), HasSubstr("Runtime in Run mode: Projects/Velquor_Demo.hmi"));
    EXPECT_THAT(read_file(log), HasSubstr("falling back to Simulation"));
    EXPECT_TRUE(runtime.running());
}

TEST(RuntimeDistributions, TheRuntimeWithoutAProjectExplainsItselfAndEnds) {
    BuildTree t;
    ChildProcess runtime(VELQUOR_RUNTIME_EXE, {}, {"QT_QPA_PLATFORM=offscreen"}, t.workspace / "stderr.txt");
    ASSERT_TRUE(wait_until([&] { return !runtime.running(); }, std::chrono::seconds(120)));
    EXPECT_THAT(read_file(t.workspace / "stderr.txt"), HasSubstr("usage: run_runtime <project.hmi>"));
}

TEST(RuntimeDistributions, TheStartScriptsPickTheNewestProjectAndAutostartFromAnyFolderName) {
    BuildTree t;
    const fs::path folder = t.workspace / "panel's \"runtime\" $HOME";
    fs::create_directories(folder / "Projects");
    for (const char* script : {"run_runtime.sh", "install_autostart.sh"})
        fs::copy_file(t.root / "runtime_dist_assets" / script, folder / script);
    // A stand-in program that says how it was started.
    write_file(folder / "run_runtime", "#!/bin/sh\necho \"started in $(pwd) with [$*] on $QT_QPA_PLATFORM\"\n");
    fs::permissions(folder / "run_runtime", fs::perms::owner_all);
    const std::string run = "cd / && QT_QPA_PLATFORM= sh " + velquor::test::shell_word((folder / "run_runtime.sh").string());

    EXPECT_EQ(velquor::test::command_output(run + " 2>&1"), "");  // no project: fails, says why on stderr
    EXPECT_THAT(velquor::test::command_output(run + " 2>&1 || true"), HasSubstr("no .hmi project in"));
    write_file(folder / "Projects" / "old.hmi", "{}");
    fs::last_write_time(folder / "Projects" / "old.hmi", fs::file_time_type::clock::now() - std::chrono::hours(1));
    write_file(folder / "Projects" / "new line.hmi", "{}");
    EXPECT_EQ(velquor::test::command_output(run),
              "started in " + folder.string() + " with [Projects/new line.hmi] on xcb\n");
    EXPECT_EQ(velquor::test::command_output(run + " other.hmi"),
              "started in " + folder.string() + " with [other.hmi] on xcb\n");

    const fs::path config = t.workspace / "config";
    EXPECT_THAT(velquor::test::command_output("XDG_CONFIG_HOME=" + velquor::test::shell_word(config.string()) + " sh " +
                                              velquor::test::shell_word((folder / "install_autostart.sh").string())),
                HasSubstr("Autostart entry written"));
    // The desktop entry names a starter at a path no launcher reads apart, in double quotes; the
    // starter quotes the folder for the shell.
    const fs::path starter = config / "velquor-runtime" / "autostart.sh";
    EXPECT_THAT(read_file(config / "autostart" / "velquor-runtime.desktop"), HasSubstr("\nExec=/bin/sh \"" + starter.string() + "\"\n"));
    EXPECT_THAT(read_file(starter),
                HasSubstr("\nexec /bin/sh '" + t.workspace.path().string() + "/panel'\\''s \"runtime\" $HOME/run_runtime.sh' \"$@\"\n"));
    EXPECT_EQ(mode_of(starter), 0755u);
}

// The autostart entry of a folder whose name holds any character a desktop entry treats apart,
// run by each real desktop launcher a panel's session may use (GLib's gio, dex, openbox's own
// autostart runner, each reading the entry's Exec line its own way): the runtime of that very
// folder starts.
TEST(RuntimeDistributions, TheAutostartEntryStartsTheRuntimeForEveryFolderNameThroughEveryDesktopLauncher) {
    struct Launcher {
        const char* name;
        const char* program;
        // The command that runs the entry, given the entry's file and the configuration folder.
        std::function<std::string(const fs::path& entry, const fs::path& config)> command;
    };
    const Launcher launchers[] = {
        {"gio", "gio", [](const fs::path& entry, const fs::path&) { return "gio launch " + velquor::test::shell_word(entry.string()); }},
        {"dex", "dex", [](const fs::path& entry, const fs::path&) { return "dex " + velquor::test::shell_word(entry.string()); }},
        // It runs every entry of the session's autostart folders: the system's own are kept out.
        {"openbox", "/usr/lib/x86_64-linux-gnu/openbox-xdg-autostart",
         [](const fs::path&, const fs::path& config) {
             return "XDG_CONFIG_HOME=" + velquor::test::shell_word(config.string()) + " XDG_CONFIG_DIRS=" +
                    velquor::test::shell_word((config / "none").string()) + " /usr/lib/x86_64-linux-gnu/openbox-xdg-autostart";
         }},
    };
    BuildTree t;
    // The characters a desktop entry's Exec value reserves, escapes or expands.
    const std::string specials[] = {"%",  "%f", "%%", "\\", "\\\"", "\"", "'",  "`", "$",  "$HOME", " ",
                                    ";",  "&",  "|",  "<",  ">",    "~",  "*",  "?", "#",  "(",     ")"};
    int n = 0;
    for (const Launcher& l : launchers) {
        SCOPED_TRACE(l.name);
        ASSERT_FALSE(velquor::test::command_output(std::string("command -v ") + l.program + " || true").empty())
            << l.program << " is not installed (scripts/setup)";
        for (const std::string& c : specials) {
            SCOPED_TRACE("folder name with " + c);
            const fs::path folder = t.workspace / ("panel " + c + " rt" + std::to_string(++n));
            fs::create_directories(folder / "Projects");
            write_file(folder / "Projects" / "line.hmi", "{}");
            for (const char* script : {"run_runtime.sh", "install_autostart.sh"})
                fs::copy_file(t.root / "runtime_dist_assets" / script, folder / script);
            // A stand-in program that leaves word of where it was started.
            write_file(folder / "run_runtime", "#!/bin/sh\npwd > started.txt\n");
            fs::permissions(folder / "run_runtime", fs::perms::owner_all);
            // A configuration folder with a space and a letter beyond ASCII, as a home folder may have.
            const fs::path config = t.workspace / ("config d\u00e9 " + std::to_string(n));
            EXPECT_THAT(velquor::test::command_output("XDG_CONFIG_HOME=" + velquor::test::shell_word(config.string()) + " sh " +
                                                      velquor::test::shell_word((folder / "install_autostart.sh").string())),
                        HasSubstr("Autostart entry written"));
            const fs::path entry = config / "autostart" / "velquor-runtime.desktop";
            EXPECT_EQ(velquor::test::command_output("cd / && " + l.command(entry, config) + " >/dev/null 2>&1; echo rc=$?"), "rc=0\n")
                << read_file(entry);
            const fs::path started = folder / "started.txt";
            for (int i = 0; i < 200 && !fs::exists(started); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(25));
            ASSERT_TRUE(fs::exists(started)) << read_file(entry);
            for (int i = 0; i < 40 && read_file(started).empty(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(25));
            EXPECT_EQ(read_file(started), folder.string() + "\n");
        }
    }
}

// A folder whose name holds a control character cannot be named to every launcher: the script
// says so and fails, writing no entry and never saying one was written.
TEST(RuntimeDistributions, AFolderNameWithAControlCharacterIsRefusedAndNoEntryIsWritten) {
    BuildTree t;
    int n = 0;
    for (const std::string c : {"\n", "a\nb", "\t", "\r", "\x1b", "\x7f"}) {
        SCOPED_TRACE("control character " + std::to_string(static_cast<unsigned char>(c.back())));
        // The first ends the name with a newline, which a shell's $(...) would drop.
        const fs::path folder = t.workspace / ("panel" + std::to_string(++n) + " " + c);
        fs::create_directories(folder / "Projects");
        for (const char* script : {"run_runtime.sh", "install_autostart.sh"})
            fs::copy_file(t.root / "runtime_dist_assets" / script, folder / script);
        // A configuration folder with a space and a letter beyond ASCII, as a home folder may have.
            const fs::path config = t.workspace / ("config d\u00e9 " + std::to_string(n));
        const std::string out = velquor::test::command_output(
            "XDG_CONFIG_HOME=" + velquor::test::shell_word(config.string()) + " sh " +
            velquor::test::shell_word((folder / "install_autostart.sh").string()) + " 2>&1; echo rc=$?");
        EXPECT_THAT(out, HasSubstr("holds a control character"));
        EXPECT_THAT(out, Not(HasSubstr("Autostart entry written")));
        EXPECT_THAT(out, Not(HasSubstr("rc=0")));
        EXPECT_FALSE(fs::exists(config / "autostart" / "velquor-runtime.desktop"));
    }
}

// A configuration disk that is full: the script says the disk is full and fails, leaves no
// temporary file behind, never says an entry was written, and the entry and starter written
// before stand as they were. The configuration folder lies on a small filesystem of its own.
TEST(RuntimeDistributions, AFullConfigurationDiskLeavesNothingBehindAndSaysTheDiskIsFull) {
    BuildTree t;
    const fs::path folder = t.workspace / "panel";
    fs::create_directories(folder / "Projects");
    for (const char* script : {"run_runtime.sh", "install_autostart.sh"})
        fs::copy_file(t.root / "runtime_dist_assets" / script, folder / script);
    const fs::path config = t.workspace / "config";
    fs::create_directories(config);
    ASSERT_EQ(std::system(("mount -t tmpfs -o size=64k velquor-full " + velquor::test::shell_word(config.string())).c_str()), 0)
        << "a small filesystem for the configuration folder (needs root, as the suite runs)";
    struct Unmount {
        fs::path at;
        ~Unmount() { (void)std::system(("umount " + velquor::test::shell_word(at.string())).c_str()); }
    } unmount{config};
    const std::string install = "XDG_CONFIG_HOME=" + velquor::test::shell_word(config.string()) + " sh " +
                                velquor::test::shell_word((folder / "install_autostart.sh").string()) + " 2>&1; echo rc=$?";
    ASSERT_THAT(velquor::test::command_output(install), HasSubstr("Autostart entry written"));
    const fs::path entry = config / "autostart" / "velquor-runtime.desktop";
    const fs::path starter = config / "velquor-runtime" / "autostart.sh";
    const std::string entry_text = read_file(entry), starter_text = read_file(starter);
    ASSERT_FALSE(entry_text.empty());
    ASSERT_FALSE(starter_text.empty());
    (void)std::system(("dd if=/dev/zero of=" + velquor::test::shell_word((config / "fill").string()) + " bs=4k 2>/dev/null").c_str());
    const std::string out = velquor::test::command_output(install);
    EXPECT_THAT(out, HasSubstr("install_autostart.sh: the disk is full: " + starter.string() + " could not be written"));
    EXPECT_THAT(out, Not(HasSubstr("Autostart entry written")));
    EXPECT_THAT(out, Not(HasSubstr("rc=0")));
    EXPECT_FALSE(fs::exists(starter.string() + ".tmp"));
    EXPECT_FALSE(fs::exists(entry.string() + ".tmp"));
    EXPECT_EQ(read_file(entry), entry_text);
    EXPECT_EQ(read_file(starter), starter_text);
}
