// Machine code kept on disk between processes: a new process takes the code an earlier one
// stored instead of compiling it, and a stored file that does not check out in any way is
// refused and the routine compiled again, its scans still matching the interpreter's. The
// processes are real ones: this program started again on one test.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <fstream>
#include <algorithm>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include <fcntl.h>
#include <openssl/evp.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "core/app_paths.h"
#include "core/error_log.h"
#include "core/version.h"
#include "logic/logic_test_support.h"
#include "logic/st/native_code_store.h"
#include "logic/st/st_native.h"
#include "support/planted_module.h"
#include "support/temp_dir.h"

extern char** environ;

namespace fs = std::filesystem;

namespace velquor::logic {
namespace {

constexpr const char* CHILD_REPORT = "VELQUOR_TEST_STORED_CODE_REPORT";

// Every way the code names what lies outside it: helpers (a statement's node, a fault), a
// library function, a standard block laid out in place, elements found in place, a call.
Json project() {
    return Json::array(
        {testing::routine("Main",
                          "VAR disk_a : ARRAY[1..4] OF LREAL; disk_t : TON; disk_n : DINT; disk_x : LREAL; END_VAR\n"
                          "disk_n := disk_n + 1;\n"
                          "disk_a[disk_n MOD 4 + 1] := SQRT(ABS(disk_a[disk_n MOD 4 + 1] - 2.0)) + disk_n;\n"
                          "disk_t(IN := disk_n > 2, PT := 40);\n"
                          "disk_x := disk_a[1] + disk_a[2] + disk_t.ET;\n"
                          "IF disk_n = 3 THEN disk_x := disk_a[9]; END_IF;\n"
                          "CALL Side;",
                          true),
         testing::routine("Side", "VAR disk_s : DINT; END_VAR\ndisk_s := disk_s + 2;\n"
                                  "IF disk_s > 6 THEN disk_s := disk_s / 0; END_IF;")});
}

// Run by the tests below in a process of its own: loads the project with the machine code
// beside the interpreter, compares scans, and reports what code it compiled and took stored.
TEST(MachineCodeOnDisk, LoadInAProcessOfItsOwn) {
    const char* report = std::getenv(CHILD_REPORT);
    if (!report) GTEST_SKIP() << "run by the tests that start this program again";
    setup_logging(fs::path(report).parent_path(), "stored code test");
    LogicEngine engine;
    testing::TwinEngines twins(engine);
    const auto messages = twins.load(project());
    ASSERT_TRUE(messages.empty()) << messages.front();
    for (int k = 0; k < 6; ++k) twins.tick();
    EXPECT_EQ(twins.native().machine_code_routines(), 2u);
    std::ofstream(report) << twins.native().machine_code_compiled() + twins.quick().machine_code_compiled() << ' '
                          << twins.native().machine_code_stored() + twins.quick().machine_code_stored() << '\n';
}

struct ChildRun {
    int status = -1;  // the exit status; 0 when its scans matched
    std::size_t compiled = 0, stored = 0;
    std::vector<std::string> refused;  // the log's lines that say so
    std::vector<std::string> log;      // all of them
};

// `program`: this program, or a link to it in a folder of its own.
ChildRun run_child(const fs::path& app_data, fs::path program_path = {}) {
    test::TempDir out;
    const fs::path report = out / "report";
    ChildRun run;
    {
        test::ScopedEnv local("LOCALAPPDATA", app_data.c_str());
        test::ScopedEnv child(CHILD_REPORT, report.c_str());
        const std::string self = program_path.empty() ? fs::read_symlink("/proc/self/exe").string() : program_path.string();
        std::string filter = "--gtest_filter=MachineCodeOnDisk.LoadInAProcessOfItsOwn";
        std::string program = self;
        char* argv[] = {program.data(), filter.data(), nullptr};
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
        pid_t pid = -1;
        const int spawned = posix_spawn(&pid, self.c_str(), &actions, nullptr, argv, environ);
        posix_spawn_file_actions_destroy(&actions);
        if (spawned != 0) return run;
        int status = 0;
        if (::waitpid(pid, &status, 0) != pid) return run;
        run.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    }
    std::ifstream in(report);
    in >> run.compiled >> run.stored;
    std::ifstream log(out / "error.log");
    for (std::string line; std::getline(log, line);) {
        if (line.find("refused") != std::string::npos) run.refused.push_back(line);
        run.log.push_back(line);
    }
    return run;
}

std::size_t lines_with(const std::vector<std::string>& lines, const std::string& part) {
    return static_cast<std::size_t>(
        std::count_if(lines.begin(), lines.end(), [&](const std::string& l) { return l.find(part) != std::string::npos; }));
}

#ifdef VELQUOR_STALE_JIT_MODULE
// A module of another build beside the program (one that says another interface, one from before
// modules said theirs) is not used: the program takes the next module, its build's own, and its
// code matches the interpreter's. Were the stale one's compiler called, the process would end.
TEST(MachineCodeModule, OneOfAnotherBuildBesideTheProgramIsNotUsed) {
    if (!native_built()) GTEST_SKIP() << "built without the machine-code tier";
    for (const fs::path stale : {VELQUOR_STALE_JIT_MODULE, VELQUOR_OLD_JIT_MODULE}) {
        SCOPED_TRACE(stale.filename().string());
        test::TempDir folder, app;
        const fs::path program = folder / "logic_tests";
        std::error_code ec;
        fs::create_hard_link(fs::read_symlink("/proc/self/exe"), program, ec);
        if (ec) fs::copy_file(fs::read_symlink("/proc/self/exe"), program);
        fs::copy_file(stale, folder / "velquor_st_jit.so");
        const ChildRun run = run_child(app.path(), program);
        EXPECT_EQ(run.status, 0);
        EXPECT_GT(run.compiled, 0u);
        const auto said = std::count_if(run.log.begin(), run.log.end(), [](const std::string& line) {
            return line.find("is of another build: not used") != std::string::npos;
        });
        EXPECT_EQ(said, 1) << "the log says once that the module beside the program is not used";
    }
}
#endif

#ifdef VELQUOR_MARKER_MODULE
// A module beside the program that anyone but its owner could have written (its file or its
// folder open to group or others) is refused before it is opened: its constructor never runs,
// the log says why once, and the program takes its build's own module. Beside the program in a
// folder only its owner writes, the same file is opened (it leaves its mark) and then refused as
// one of another build.
TEST(MachineCodeModule, OneThatOthersCouldHaveWrittenIsRefusedBeforeItIsOpened) {
    if (!native_built()) GTEST_SKIP() << "built without the machine-code tier";
    for (const test::PlantedModuleMode& c : test::planted_module_modes()) {
        const bool open_to_others = c.open_to_others();
        SCOPED_TRACE(c.name());
        test::TempDir folder, app, out;
        const fs::path program = folder / "logic_tests";
        std::error_code ec;
        fs::create_hard_link(fs::read_symlink("/proc/self/exe"), program, ec);
        if (ec) fs::copy_file(fs::read_symlink("/proc/self/exe"), program);
        const fs::path module = folder / "velquor_st_jit.so";
        test::plant_module(VELQUOR_MARKER_MODULE, module, c);
        if (HasFatalFailure()) return;
        const fs::path marker = out / "marker";
        const test::ScopedEnv mark("VELQUOR_TEST_MODULE_MARKER", marker.c_str());
        const ChildRun run = run_child(app.path(), program);
        EXPECT_EQ(run.status, 0);
        EXPECT_GT(run.compiled, 0u) << "the build's own module was not taken";
        EXPECT_EQ(fs::exists(marker), !open_to_others) << "the planted module's constructor ran";
        const std::string refused = "The ST machine-code module " + module.string() + " is refused (";
        EXPECT_EQ(lines_with(run.log, refused), open_to_others ? 1u : 0u);
        EXPECT_EQ(lines_with(run.log, "is of another build: not used"), open_to_others ? 0u : 1u);
    }
}
#endif

#ifdef VELQUOR_MARKER_MODULE
// The module beside the program reached through a link on the way that someone else could
// re-point (at their own module, between the check and the load): a link another user owns, or
// one in a folder others can write without the sticky bit, is refused and its target never
// opened. A link of this user's that no one else can change is followed, and its target opened.
TEST(MachineCodeModule, OneReachedThroughALinkSomeoneElseCanRePointIsRefused) {
    if (!native_built()) GTEST_SKIP() << "built without the machine-code tier";
    struct Case {
        std::string name;
        unsigned shared_mode;  // of the folder holding the link
        bool given_away;       // the link owned by nobody (takes root, as CI runs)
        bool refused;
    };
    const std::vector<Case> cases = {
        {"another user's link in a sticky shared folder", 01777, true, true},
        {"this user's link in a shared folder without the sticky bit", 0777, false, true},
        {"this user's link in a sticky shared folder", 01777, false, false},
        {"this user's link in a folder of its own", 0755, false, false},
    };
    for (const Case& c : cases) {
        if (c.given_away && ::geteuid() != 0) continue;
        SCOPED_TRACE(c.name);
        test::TempDir folder, app, out, shared_root, real;
        const fs::path program = folder / "logic_tests";
        std::error_code ec;
        fs::create_hard_link(fs::read_symlink("/proc/self/exe"), program, ec);
        if (ec) fs::copy_file(fs::read_symlink("/proc/self/exe"), program);
        const fs::path target = real / "marker.so";
        fs::copy_file(VELQUOR_MARKER_MODULE, target);
        ASSERT_EQ(::chmod(target.c_str(), 0755), 0);
        const fs::path shared = shared_root / "shared";
        fs::create_directories(shared);
        ASSERT_EQ(::chmod(shared.c_str(), c.shared_mode), 0);
        const fs::path link = shared / "jit.so";
        fs::create_symlink(target, link);
        if (c.given_away) {
            ASSERT_EQ(::lchown(link.c_str(), 65534, 65534), 0);
        }
        const fs::path module = folder / "velquor_st_jit.so";
        fs::create_symlink(link, module);
        const fs::path marker = out / "marker";
        const test::ScopedEnv mark("VELQUOR_TEST_MODULE_MARKER", marker.c_str());
        const ChildRun run = run_child(app.path(), program);
        EXPECT_EQ(run.status, 0);
        EXPECT_GT(run.compiled, 0u) << "the build's own module was not taken";
        EXPECT_EQ(fs::exists(marker), !c.refused) << "the module behind the link was opened";
        const std::string refused = "The ST machine-code module " + module.string() + " is refused (" + link.string() +
                                    ": a link on the way";
        EXPECT_EQ(lines_with(run.log, refused), c.refused ? 1u : 0u);
        EXPECT_EQ(lines_with(run.log, "is of another build: not used"), c.refused ? 0u : 1u);
    }
}
#endif

fs::path code_folder(const fs::path& app_data) { return app_data / APP_DIR_NAME / NATIVE_CODE_FOLDER; }

std::vector<fs::path> code_files(const fs::path& folder) {
    std::vector<fs::path> out;
    std::error_code ec;
    for (const auto& e : fs::directory_iterator(folder, ec))
        if (e.path().extension() == ".code") out.push_back(e.path());
    std::sort(out.begin(), out.end());
    return out;
}

TEST(MachineCodeOnDisk, ANewProcessTakesTheStoredCodeAndCompilesNothing) {
    if (!native_built()) GTEST_SKIP() << "built without the machine-code tier";
    test::TempDir app;
    const ChildRun cold = run_child(app.path());
    ASSERT_EQ(cold.status, 0);
    EXPECT_GT(cold.compiled, 0u);
    EXPECT_EQ(cold.stored, 0u);
    // Quick and optimized code of each routine, each in a file of its own, this user's only.
    const auto files = code_files(code_folder(app.path()));
    EXPECT_EQ(files.size(), cold.compiled);
    struct stat st {};
    ASSERT_EQ(::stat(code_folder(app.path()).c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);

    EXPECT_TRUE(cold.refused.empty());
    const ChildRun warm = run_child(app.path());
    ASSERT_EQ(warm.status, 0);
    EXPECT_TRUE(warm.refused.empty());
    EXPECT_EQ(warm.compiled, 0u);
    EXPECT_EQ(warm.stored, cold.compiled);
}

// A file's fields, as the store lays them out: magic, format, key length, key, payload length,
// its SHA-256, the seal, the payload.
struct Layout {
    std::size_t key_size, key_at = 16, length_at, sum_at, seal_at, payload_at;
    explicit Layout(const std::string& b) {
        key_size = static_cast<unsigned char>(b[12]) | static_cast<std::size_t>(static_cast<unsigned char>(b[13])) << 8;
        length_at = key_at + key_size;
        sum_at = length_at + 8;
        seal_at = sum_at + 32;
        payload_at = seal_at + 32;
    }
};

TEST(MachineCodeOnDisk, EveryDamagedFileIsRefusedAndTheCodeCompiledAgain) {
    if (!native_built()) GTEST_SKIP() << "built without the machine-code tier";
    test::TempDir pristine;
    const ChildRun cold = run_child(pristine.path());
    ASSERT_EQ(cold.status, 0);
    ASSERT_GT(cold.compiled, 0u);
    const auto bytes_of = [](const fs::path& p) { return test::read_file(p); };
    const auto rewrite = [&](std::function<void(std::string&)> change) {
        return [change](const fs::path& file, const fs::path&) {
            std::string b = test::read_file(file);
            change(b);
            std::ofstream(file, std::ios::binary | std::ios::trunc) << b;
        };
    };
    // By case: what is done to each stored file (given the file and a folder outside the
    // store), and whether the store is to put a good file back in its place.
    struct Case {
        const char* name;
        std::function<void(const fs::path&, const fs::path&)> damage;
        bool replaced;
    };
    const std::vector<Case> cases = {
        {"magic", rewrite([](std::string& b) { b[0] ^= 1; }), true},
        {"format version", rewrite([](std::string& b) { b[8] = static_cast<char>(b[8] + 1); }), true},
        {"key length", rewrite([](std::string& b) { b[12] = static_cast<char>(b[12] + 1); }), true},
        {"key of another engine version", rewrite([](std::string& b) {
             const Layout l(b);
             const std::size_t at = b.find(DEVTOOL_VERSION, l.key_at);
             ASSERT_LT(at, l.length_at);
             b[at] = static_cast<char>(b[at] + 1);
         }),
         true},
        {"key's hash", rewrite([](std::string& b) { b[Layout(b).length_at - 1] ^= 0x40; }), true},
        {"payload length", rewrite([](std::string& b) { b[Layout(b).length_at] = static_cast<char>(b[Layout(b).length_at] - 1); }),
         true},
        {"checksum", rewrite([](std::string& b) { b[Layout(b).sum_at + 5] ^= 0x80; }), true},
        {"seal", rewrite([](std::string& b) { b[Layout(b).seal_at + 9] ^= 0x02; }), true},
        {"payload byte", rewrite([](std::string& b) {
             const Layout l(b);
             b[l.payload_at + (b.size() - l.payload_at) / 2] ^= 0x10;
         }),
         true},
        {"truncated payload", rewrite([](std::string& b) { b.resize(b.size() - 16); }), true},
        {"truncated header", rewrite([](std::string& b) { b.resize(10); }), true},
        {"empty file", rewrite([](std::string& b) { b.clear(); }), true},
        // A good file, but reached through a link: never read through, never written through.
        {"link",
         [](const fs::path& file, const fs::path& outside) {
             const fs::path target = outside / file.filename();
             fs::copy_file(file, target);
             fs::remove(file);
             fs::create_symlink(target, file);
         },
         true},
        {"folder",
         [](const fs::path& file, const fs::path&) {
             fs::remove(file);
             fs::create_directory(file);
         },
         false},
        {"pipe",
         [](const fs::path& file, const fs::path&) {
             fs::remove(file);
             ASSERT_EQ(::mkfifo(file.c_str(), 0600), 0);
         },
         false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        test::TempDir app, outside;
        fs::copy(pristine.path(), app.path(), fs::copy_options::recursive);
        const fs::path folder = code_folder(app.path());
        const auto good = code_files(folder);
        ASSERT_EQ(good.size(), cold.compiled);
        std::map<fs::path, std::string> before;
        for (const fs::path& f : good) {
            before[f] = bytes_of(f);
            c.damage(f, outside.path());
        }
        const ChildRun run = run_child(app.path());
        EXPECT_EQ(run.status, 0) << "scans differ from the interpreter's";
        EXPECT_EQ(run.stored, 0u);
        EXPECT_EQ(run.compiled, cold.compiled);
        // Each file's refusal logged, once.
        EXPECT_EQ(run.refused.size(), good.size());
        for (const fs::path& f : good) {
            EXPECT_EQ(std::count_if(run.refused.begin(), run.refused.end(),
                                    [&](const std::string& line) { return line.find(f.filename().string()) != std::string::npos; }),
                      1)
                << f;
            if (c.replaced) {
                // Removed and stored again: the same object, as every process compiles it.
                EXPECT_FALSE(fs::is_symlink(f));
                EXPECT_EQ(bytes_of(f), before[f]) << f;
            }
            std::error_code ec;
            if (fs::exists(outside / f.filename(), ec)) {
                EXPECT_EQ(bytes_of(outside / f.filename()), before[f]) << "written through a link";
            }
        }
    }
}

// The store's folder itself a link, or a folder of another user: nothing is read from it or
// written to it, and the routines are compiled.
TEST(MachineCodeOnDisk, AFolderThatIsNotThisUsersOwnIsNotUsed) {
    if (!native_built()) GTEST_SKIP() << "built without the machine-code tier";
    test::TempDir pristine;
    const ChildRun cold = run_child(pristine.path());
    ASSERT_EQ(cold.status, 0);
    {
        SCOPED_TRACE("a link in place of the folder");
        test::TempDir app, outside;
        fs::copy(pristine.path(), app.path(), fs::copy_options::recursive);
        const fs::path folder = code_folder(app.path());
        fs::rename(folder, outside / "real");
        fs::create_symlink(outside / "real", folder);
        const auto files = code_files(outside / "real");
        const ChildRun run = run_child(app.path());
        EXPECT_EQ(run.status, 0);
        EXPECT_EQ(run.stored, 0u);
        EXPECT_EQ(run.compiled, cold.compiled);
        EXPECT_EQ(code_files(outside / "real"), files);
        ASSERT_EQ(run.refused.size(), 1u);  // the folder, once
        EXPECT_NE(run.refused[0].find("a link in place of the folder"), std::string::npos);
    }
    if (::geteuid() != 0) return;  // only the superuser can give files away
    for (const bool whole_folder : {false, true}) {
        SCOPED_TRACE(whole_folder ? "a folder of another user" : "files of another user");
        test::TempDir app;
        fs::copy(pristine.path(), app.path(), fs::copy_options::recursive);
        const fs::path folder = code_folder(app.path());
        const auto files = code_files(folder);
        for (const fs::path& f : whole_folder ? std::vector<fs::path>{folder} : files)
            ASSERT_EQ(::chown(f.c_str(), 65534, 65534), 0);
        const ChildRun run = run_child(app.path());
        EXPECT_EQ(run.status, 0);
        EXPECT_EQ(run.stored, 0u);
        EXPECT_EQ(run.compiled, cold.compiled);
    }
}

// The payload's SHA-256, as a writer of a file of its own puts it into the header.
std::string sha256_of(std::string_view bytes) {
    unsigned char out[32];
    unsigned int size = 0;
    EVP_Digest(bytes.data(), bytes.size(), out, &size, EVP_sha256(), nullptr);
    return std::string(reinterpret_cast<const char*>(out), size);
}


// Code is taken only where no one but this user could have written it: every folder from the
// data root down to the store, each file, and the key that seals them, at every mode a
// permissive restore or a mount that shows everything as the user's gives. What group or others
// can write (the key: read, too) is refused, logged once, and the routine compiled; what is
// refused is never linked. A file the key did not seal is refused the same way, however right
// its header and checksum: one from another user's store, or one whose payload was changed and
// its checksum written anew.
TEST(MachineCodeOnDisk, CodeAnyoneButThisUserCouldHaveWrittenIsNeverTaken) {
    if (!native_built()) GTEST_SKIP() << "built without the machine-code tier";
    test::TempDir pristine, other;
    const ChildRun cold = run_child(pristine.path());
    ASSERT_EQ(cold.status, 0);
    ASSERT_GT(cold.compiled, 0u);
    ASSERT_TRUE(cold.refused.empty()) << cold.refused.front();
    const fs::path key_file = pristine / APP_DIR_NAME / NATIVE_CODE_KEY_FILE;
    struct stat st {};
    ASSERT_EQ(::lstat(key_file.c_str(), &st), 0) << "the key is made with the first code stored";
    EXPECT_TRUE(S_ISREG(st.st_mode));
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    EXPECT_EQ(st.st_size, static_cast<off_t>(NATIVE_CODE_KEY_SIZE));

    // What is changed in a copy of the pristine store, and what the run then does.
    enum class Then {
        Taken,         // every file taken, nothing refused
        NoStore,       // one line for the store's folder; nothing read or written
        FilesRemade,   // one line for each file; each removed and stored again
        KeyRemade,     // one line for the key and one for each file its successor did not seal
    };
    struct Case {
        std::string name;
        std::function<void(const fs::path& app, const std::vector<fs::path>& files)> change;
        Then then;
    };
    const auto by_mode = [](unsigned mode) { return (mode & 022) ? Then::NoStore : Then::Taken; };
    std::vector<Case> cases;
    const unsigned modes[] = {0755, 0775, 0777, 0644, 0664, 0666};
    for (const unsigned mode : modes) {
        char octal[8];
        std::snprintf(octal, sizeof octal, "%04o", mode);
        const auto chmod = [mode](const fs::path& p) { ASSERT_EQ(::chmod(p.c_str(), mode), 0) << p; };
        // A folder its owner cannot enter stops everyone but the superuser.
        const bool enterable = (mode & 0100) || ::geteuid() == 0;
        if (enterable) cases.push_back({std::string("data root at ") + octal, [=](const fs::path& app, const auto&) { chmod(app); },
                         by_mode(mode)});
        if (enterable) cases.push_back({std::string("data folder at ") + octal,
                         [=](const fs::path& app, const auto&) { chmod(app / APP_DIR_NAME); }, by_mode(mode)});
        if (enterable) cases.push_back({std::string("store folder at ") + octal,
                         [=](const fs::path& app, const auto&) { chmod(code_folder(app)); }, by_mode(mode)});
        cases.push_back({std::string("files at ") + octal,
                         [=](const fs::path&, const std::vector<fs::path>& files) {
                             for (const fs::path& f : files) chmod(f);
                         },
                         (mode & 022) ? Then::FilesRemade : Then::Taken});
        cases.push_back({std::string("key at ") + octal,
                         [=](const fs::path& app, const auto&) { chmod(app / APP_DIR_NAME / NATIVE_CODE_KEY_FILE); },
                         Then::KeyRemade});
    }
    cases.push_back({"key a link to a good key",
                     [](const fs::path& app, const auto&) {
                         const fs::path key = app / APP_DIR_NAME / NATIVE_CODE_KEY_FILE;
                         fs::rename(key, app / "key");
                         fs::create_symlink(app / "key", key);
                     },
                     Then::KeyRemade});
    cases.push_back({"key missing", [](const fs::path& app, const auto&) { fs::remove(app / APP_DIR_NAME / NATIVE_CODE_KEY_FILE); },
                     Then::FilesRemade});
    cases.push_back({"files sealed in another user's store",
                     [&](const fs::path&, const std::vector<fs::path>& files) {
                         for (const fs::path& f : files) fs::copy_file(code_folder(other.path()) / f.filename(), f,
                                                                       fs::copy_options::overwrite_existing);
                     },
                     Then::FilesRemade});
    cases.push_back({"payload changed under a checksum written anew",
                     [](const fs::path&, const std::vector<fs::path>& files) {
                         for (const fs::path& f : files) {
                             std::string b = test::read_file(f);
                             const Layout l(b);
                             b[l.payload_at + (b.size() - l.payload_at) / 3] ^= 0x20;
                             b.replace(l.sum_at, 32, sha256_of(std::string_view(b).substr(l.payload_at)));
                             std::ofstream(f, std::ios::binary | std::ios::trunc) << b;
                         }
                     },
                     Then::FilesRemade});
    if (::geteuid() == 0) {
        // Only the superuser can give a folder away; the folders above the store may be root's.
        cases.push_back({"data folder of another user",
                         [](const fs::path& app, const auto&) { ASSERT_EQ(::chown((app / APP_DIR_NAME).c_str(), 65534, 65534), 0); },
                         Then::NoStore});
        cases.push_back({"key of another user",
                         [](const fs::path& app, const auto&) {
                             ASSERT_EQ(::chown((app / APP_DIR_NAME / NATIVE_CODE_KEY_FILE).c_str(), 65534, 65534), 0);
                         },
                         Then::KeyRemade});
    }
    // Another user's store: the same code, sealed with another key.
    const ChildRun elsewhere = run_child(other.path());
    ASSERT_EQ(elsewhere.status, 0);
    ASSERT_NE(test::read_file(other / APP_DIR_NAME / NATIVE_CODE_KEY_FILE), test::read_file(key_file));

    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        test::TempDir app;
        fs::copy(pristine.path(), app.path(), fs::copy_options::recursive);
        ASSERT_EQ(::chmod(app.path().c_str(), 0755), 0);
        const fs::path folder = code_folder(app.path());
        const auto files = code_files(folder);
        ASSERT_EQ(files.size(), cold.compiled);
        std::map<fs::path, std::string> before;
        for (const fs::path& f : files) before[f] = test::read_file(f);
        c.change(app.path(), files);
        std::map<fs::path, std::string> planted;
        for (const fs::path& f : files) planted[f] = test::read_file(f);

        const ChildRun run = run_child(app.path());
        EXPECT_EQ(run.status, 0) << "scans differ from the interpreter's";
        if (c.then == Then::Taken) {
            EXPECT_TRUE(run.refused.empty()) << run.refused.front();
            EXPECT_EQ(run.stored, cold.compiled);
            EXPECT_EQ(run.compiled, 0u);
            continue;
        }
        EXPECT_EQ(run.stored, 0u) << "code that was refused was linked";
        EXPECT_EQ(run.compiled, cold.compiled);
        switch (c.then) {
        case Then::NoStore:
            EXPECT_EQ(run.refused.size(), 1u) << "the store's folder, once";
            EXPECT_EQ(lines_with(run.refused, folder.string()), run.refused.size());
            // Nothing written into a folder that others could change.
            for (const fs::path& f : files) EXPECT_TRUE(test::read_file(f) == planted[f]) << f;
            EXPECT_EQ(code_files(folder), files);
            break;
        case Then::FilesRemade:
        case Then::KeyRemade: {
            const std::size_t key_lines = c.then == Then::KeyRemade ? 1 : 0;
            EXPECT_EQ(run.refused.size(), files.size() + key_lines);
            EXPECT_EQ(lines_with(run.refused, NATIVE_CODE_KEY_FILE), key_lines);
            for (const fs::path& f : files) {
                EXPECT_EQ(lines_with(run.refused, f.filename().string()), 1u) << f;
                ASSERT_EQ(::lstat(f.c_str(), &st), 0);
                EXPECT_EQ(st.st_mode & 0777, 0600u) << f;
                // Stored again, sealed with the key the store holds now: the pristine bytes, or
                // (a new key) others.
                const bool new_key = c.then == Then::KeyRemade || c.name == "key missing";
                EXPECT_EQ(test::read_file(f) == before[f], !new_key) << f;
            }
            const fs::path key = app / APP_DIR_NAME / NATIVE_CODE_KEY_FILE;
            ASSERT_EQ(::lstat(key.c_str(), &st), 0);
            EXPECT_TRUE(S_ISREG(st.st_mode));
            EXPECT_EQ(st.st_mode & 0777, 0600u);
            EXPECT_EQ(st.st_uid, ::geteuid());
            // The next run takes what this one stored.
            const ChildRun again = run_child(app.path());
            EXPECT_TRUE(again.refused.empty()) << again.refused.front();
            EXPECT_EQ(again.stored, cold.compiled);
            break;
        }
        case Then::Taken: break;
        }
    }
}

TEST(MachineCodeOnDisk, TheFolderKeepsWithinItsBoundLeastRecentlyUsedFirst) {
    test::TempDir dir;
    NativeCodeStore store(dir / "code", {1 << 20, 10});
    const auto key = [](int k) { return "key " + std::to_string(k); };
    for (int k = 0; k < 10; ++k) store.save(key(k), std::string(100 + k, static_cast<char>('a' + k)));
    // Made an hour ago in this order; then the first is used again.
    const std::time_t start = std::time(nullptr) - 3600;
    for (int k = 0; k < 10; ++k) {
        const timespec times[2] = {{start + k, 0}, {start + k, 0}};
        ASSERT_EQ(::utimensat(AT_FDCWD, store.file_of(key(k)).c_str(), times, 0), 0);
    }
    std::string object;
    ASSERT_TRUE(store.load(key(0), object));
    EXPECT_EQ(object, std::string(100, 'a'));
    store.save(key(10), "new");
    // Eleven files over a bound of ten: down to nine, the two least recently used gone.
    for (int k = 0; k <= 10; ++k) EXPECT_EQ(store.load(key(k), object), k != 1 && k != 2) << k;

    // By size too.
    NativeCodeStore small(dir / "small", {4000, 100});
    for (int k = 0; k < 4; ++k) small.save(key(k), std::string(1000, 'x'));
    std::size_t kept = 0;
    for (int k = 0; k < 4; ++k) kept += small.load(key(k), object);
    EXPECT_EQ(kept, 3u);
    EXPECT_TRUE(small.load(key(3), object));
}

TEST(MachineCodeOnDisk, AFolderThatCannotBeMadeOnlyMeansNoStore) {
    test::TempDir dir;
    test::write_file(dir / "plain", "a file");
    NativeCodeStore store(dir / "plain" / "code");
    store.save("key", "object");
    std::string object;
    EXPECT_FALSE(store.load("key", object));
    NativeCodeStore ok(dir / "code");
    ok.save("key", "object");
    EXPECT_TRUE(ok.load("key", object));
    EXPECT_EQ(object, "object");
}

}  // namespace
}  // namespace velquor::logic
