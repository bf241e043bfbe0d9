// The studio program itself, started as a user would, offscreen.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <iostream>
#include <regex>
#include <thread>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <sys/syscall.h>
#include <unistd.h>

#include "core/error_log.h"
#include "core/json_codec.h"
#include "label_engine/plc/hmi.h"
#include "session/project/project_document.h"

#include "support/child_process.h"
#include "support/temp_dir.h"

namespace fs = std::filesystem;
using velquor::test::ChildProcess;
using velquor::test::read_file;
using velquor::test::ScopedEnv;
using velquor::test::TempDir;
using velquor::test::wait_until;

namespace {

std::size_t count_in(const std::string& text, const std::string& what) {
    std::size_t n = 0;
    for (std::size_t pos = text.find(what); pos != std::string::npos; pos = text.find(what, pos + what.size())) ++n;
    return n;
}

struct StudioProcess : ::testing::Test {
    TempDir dir;
    fs::path bin = dir / "bin";
    fs::path exe = bin / "velquor-studio";
    std::vector<std::string> env;

    void SetUp() override {
        // The log goes beside the executable when that folder is writable: give it a fresh one.
        fs::create_directories(bin);
        std::error_code ec;
        fs::create_hard_link(VELQUOR_STUDIO_EXE, exe, ec);
        if (ec) fs::copy_file(VELQUOR_STUDIO_EXE, exe);
        fs::create_directories(dir / "local");
        fs::create_directories(dir / "home");
        fs::create_directories(dir / "runtime");
        fs::permissions(dir / "runtime", fs::perms::owner_all);
        env = {"QT_QPA_PLATFORM=offscreen", "LOCALAPPDATA=" + (dir / "local").string(),
               "HOME=" + (dir / "home").string(), "XDG_DATA_HOME=" + (dir / "share").string(),
               "XDG_CONFIG_HOME=" + (dir / "config").string(), "XDG_RUNTIME_DIR=" + (dir / "runtime").string()};
    }

    bool logged(std::size_t launches) {
        return count_in(read_file(bin / "error.log"), "=== DEVTOOL_VERSION 1.20.517 starting ===") == launches &&
               count_in(read_file(bin / "freeze_dump.log"), "--- Hang watchdog started ") == launches;
    }
};

}  // namespace

TEST_F(StudioProcess, StartsLogsOnceDumpsStacksOnSigusr1AndAppendsOnTheNextStart) {
    {
        ChildProcess studio(exe.string(), {}, env, dir / "stderr1.txt");
        ASSERT_TRUE(studio.started());
        ASSERT_TRUE(wait_until([&] { return logged(1); }, std::chrono::seconds(30))) << read_file(dir / "stderr1.txt");
        const std::regex banner(
            R"(^\d{4}-\d\d-\d\d \d\d:\d\d:\d\d,\d{3} INFO     \[velquor\] === DEVTOOL_VERSION 1\.20\.517 starting ===\n$)");
        EXPECT_TRUE(std::regex_match(read_file(bin / "error.log"), banner)) << read_file(bin / "error.log");
        const std::regex start_entry(
            R"(^\n--- Hang watchdog started \d{4}-\d\d-\d\d \d\d:\d\d:\d\d \(DEVTOOL_VERSION 1\.20\.517\) ---\n$)");
        EXPECT_TRUE(std::regex_match(read_file(bin / "freeze_dump.log"), start_entry)) << read_file(bin / "freeze_dump.log");

        studio.signal(SIGUSR1);
        ASSERT_TRUE(wait_until([&] { return read_file(dir / "stderr1.txt").find("current thread") != std::string::npos; },
                               std::chrono::seconds(30)))
            << read_file(dir / "stderr1.txt");
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        EXPECT_TRUE(studio.running());
        EXPECT_THAT(read_file(dir / "stderr1.txt"), ::testing::HasSubstr("velquor::run_studio"));
        // The file association was registered for this user.
        EXPECT_TRUE(fs::exists(dir / "share" / "applications" / "velquor-studio.desktop"));
        // No log landed in the data folder: the program folder was writable. (The data folder
        // holds what is per user whatever the program folder: the AI gateway credential and the
        // label bridge's discovery file.)
        std::vector<std::string> logs_in_data_folder;
        for (const auto& entry : fs::recursive_directory_iterator(dir / "local"))
            if (entry.path().extension() == ".log") logs_in_data_folder.push_back(entry.path().string());
        EXPECT_TRUE(logs_in_data_folder.empty()) << logs_in_data_folder.front();
    }
    {
        ChildProcess studio(exe.string(), {(dir / "missing.hmi").string()}, env, dir / "stderr2.txt");
        ASSERT_TRUE(wait_until([&] { return logged(2); }, std::chrono::seconds(30))) << read_file(dir / "stderr2.txt");
    }
    EXPECT_FALSE(fs::exists(dir / "missing.hmi"));
}

TEST_F(StudioProcess, AFatalSignalLeavesItsStackInTheLogAndTheNextStartNamesItsFunctions) {
    {
        // In a build with AddressSanitizer its own report of the signal sent here on purpose
        // would follow the studio's: the studio's handler is what is tested.
        std::vector<std::string> crash_env = env;
        if (const char* asan = std::getenv("ASAN_OPTIONS")) crash_env.push_back(std::string("ASAN_OPTIONS=") + asan + ":handle_segv=0");
        ChildProcess studio(exe.string(), {}, crash_env, dir / "stderr1.txt");
        ASSERT_TRUE(wait_until([&] { return logged(1); }, std::chrono::seconds(30))) << read_file(dir / "stderr1.txt");
        // To the main thread itself: a signal to the process may land on any thread.
        ASSERT_EQ(::syscall(SYS_tgkill, studio.pid(), studio.pid(), SIGSEGV), 0);
        ASSERT_TRUE(wait_until([&] { return !studio.running(); }, std::chrono::seconds(30)));
    }
    const std::string crashed = read_file(bin / "error.log");
    const std::regex record(
        R"(\n\d{4}-\d\d-\d\d \d\d:\d\d:\d\d,\d{3} CRITICAL \[velquor\.crash\] Fatal signal SIGSEGV \(Segmentation fault\), thread \d+\n  #0  0x[0-9a-f]{16} \S+\+0x[0-9a-f]+\n)");
    EXPECT_TRUE(std::regex_search(crashed, record)) << crashed;
    EXPECT_THAT(crashed, ::testing::HasSubstr(exe.string() + "+0x"));
    {
        ChildProcess studio(exe.string(), {}, env, dir / "stderr2.txt");
        ASSERT_TRUE(wait_until(
            [&] { return read_file(bin / "error.log").find("The previous run ended on a fatal signal") != std::string::npos; },
            std::chrono::seconds(30)))
            << read_file(dir / "stderr2.txt");
        // The signal went to the main thread, waiting in the event loop of the studio's start-up.
        const std::string log = read_file(bin / "error.log");
        const std::string report = log.substr(log.find("The previous run ended on a fatal signal"));
        EXPECT_THAT(report, ::testing::HasSubstr("SIGSEGV (Segmentation fault)"));
        EXPECT_THAT(report, ::testing::HasSubstr("velquor::run_studio"));
    }
    {
        // Reported once: the next start after that finds the crash before its own banner.
        ChildProcess studio(exe.string(), {}, env, dir / "stderr3.txt");
        ASSERT_TRUE(wait_until([&] { return count_in(read_file(bin / "error.log"), "starting ===") == 3; },
                               std::chrono::seconds(30)));
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        EXPECT_EQ(count_in(read_file(bin / "error.log"), "The previous run ended on a fatal signal"), 1u);
    }
}

TEST_F(StudioProcess, ASingleDashArgumentIsTheProjectPathEvenWhereQtKnowsIt) {
    // "-reverse" is also one of Qt's own options; here it names the project to open, and the
    // project after it is not looked at.
    const fs::path work = dir / "work";
    fs::create_directories(work);
    const velquor::Json doc = velquor::project_to_document(velquor::blank_project_state(nullptr, velquor::Json::array()));
    velquor::write_json_file(work / "-reverse", doc);
    velquor::write_json_file(work / "other.hmi", doc);
    const fs::path settings = dir / "config" / "Dravo" / "Dravo.conf";
    ChildProcess studio(exe.string(), {"-reverse", "other.hmi"}, env, dir / "stderr.txt", work);
    ASSERT_TRUE(studio.started());
    ASSERT_TRUE(wait_until([&] { return read_file(settings).find("recent") != std::string::npos; },
                           std::chrono::seconds(30)))
        << read_file(dir / "stderr.txt");
    EXPECT_THAT(read_file(settings), ::testing::HasSubstr((work / "-reverse").string()));
    EXPECT_THAT(read_file(settings), ::testing::Not(::testing::HasSubstr("other.hmi")));
}

// A service manager's stop or Ctrl+C ends the studio in order: the label bridge's discovery file,
// which holds its token, is gone once the process has ended.
TEST_F(StudioProcess, SigtermAndSigintRemoveTheBridgeDiscoveryFileBeforeTheEnd) {
    const fs::path discovery = dir / "local" / "Velquor" / "hmi_tag_bridge.json";
    for (const int sig : {SIGTERM, SIGINT}) {
        const fs::path err = dir / ("stderr_sig" + std::to_string(sig) + ".txt");
        ChildProcess studio(exe.string(), {}, env, err);
        ASSERT_TRUE(studio.started());
        ASSERT_TRUE(wait_until([&] { return fs::exists(discovery); }, std::chrono::seconds(30))) << read_file(err);
        EXPECT_THAT(read_file(discovery), ::testing::HasSubstr("\"pid_start\""));
        {
            // The label program trusts the running studio's file, and finds its bridge there.
            ScopedEnv local("LOCALAPPDATA", (dir / "local").c_str());
            ScopedEnv no_url(velquor::label::hmi::ENV_URL, nullptr);
            EXPECT_EQ(velquor::label::hmi::request("/ping")["ok"], true) << read_file(discovery);
        }
        studio.signal(sig);
        ASSERT_TRUE(wait_until([&] { return !studio.running(); }, std::chrono::seconds(15))) << read_file(err);
        EXPECT_FALSE(fs::exists(discovery)) << "signal " << sig;
        EXPECT_THAT(read_file(bin / "error.log"), ::testing::HasSubstr("Ending on signal " + std::to_string(sig)));
    }
}

namespace {

// A file of another user's (of this user's that others can write, when this is not root) with a
// forged first line.
void plant_forged_log(const fs::path& file, const std::string& text) {
    velquor::test::write_file(file, text);
    ::chmod(file.c_str(), 0666);
    if (::geteuid() == 0) {
        ASSERT_EQ(::chown(file.c_str(), 65534, 65534), 0);
    }
}

std::string first_lines_of(const std::string& text, int n) {
    std::size_t end = 0;
    for (int i = 0; i < n && end != std::string::npos; ++i) end = text.find('\n', end == 0 ? 0 : end + 1);
    return text.substr(0, end);
}

// The studio's environment with the data folder `data_root`.
std::vector<std::string> with_data_folder(std::vector<std::string> env, const fs::path& data_root) {
    for (std::string& entry : env)
        if (entry.rfind("LOCALAPPDATA=", 0) == 0) entry = "LOCALAPPDATA=" + data_root.string();
    return env;
}

}  // namespace

// Each log file the program writes beside itself, planted there by another user: the studio starts,
// leaves it as it was and logs to the data folder, whose log and the terminal say where and why.
TEST_F(StudioProcess, ALogFilePlantedBesideTheProgramIsLeftAndTheLogsGoToTheDataFolder) {
    for (const velquor::LogFile file : velquor::LOG_FILES) {
        const std::string name = velquor::log_file_name(file);
        SCOPED_TRACE(name);
        const fs::path here = dir / ("bin_" + name), planted = here / name, data = dir / ("local_" + name) / "Velquor";
        fs::create_directories(here);
        fs::create_hard_link(exe, here / "velquor-studio");
        plant_forged_log(planted, "FORGED first line\n");
        const std::vector<std::string> own_env = with_data_folder(env, data.parent_path());
        const fs::path err = dir / ("stderr_" + name + ".txt");
        ChildProcess studio((here / "velquor-studio").string(), {}, own_env, err);
        ASSERT_TRUE(wait_until(
            [&] {
                return read_file(data / "error.log").find("=== DEVTOOL_VERSION 1.20.517 starting ===") != std::string::npos &&
                       read_file(data / "freeze_dump.log").find("--- Hang watchdog started ") != std::string::npos;
            },
            std::chrono::seconds(30)))
            << read_file(err);
        studio.stop();
        EXPECT_EQ(read_file(planted), "FORGED first line\n");
        const std::string told = "Logging to " + data.string() + ": " + planted.string() + " cannot be used as " +
                                 velquor::log_file_role(file) + " (" +
                                 (::geteuid() == 0 ? "owned by another user" : "group or others can write it") + ")";
        EXPECT_THAT(first_lines_of(read_file(data / "error.log"), 2), ::testing::HasSubstr(told));
        EXPECT_THAT(first_lines_of(read_file(err), 3), ::testing::HasSubstr(told));
    }
}

// Another user's program that creates error.log the moment the first rotation of a start frees
// the name (the log is near its bound when the studio starts): whichever wins, the file it made
// gets nothing of the studio's, and the studio's log goes on, in the data folder when the name
// was taken, saying so there and on the terminal. Some starts are lost by the planter, some won.
TEST_F(StudioProcess, AFileThatTakesTheLogsNameAsItRotatesGetsNothingAndTheLogGoesOn) {
    int taken = 0;
    for (int start = 0; start < 6; ++start) {
        SCOPED_TRACE("start " + std::to_string(start));
        const fs::path here = dir / ("race" + std::to_string(start)), log = here / "error.log";
        const fs::path data = dir / ("race_local" + std::to_string(start)) / "Velquor";
        fs::create_directories(here);
        fs::create_hard_link(exe, here / "velquor-studio");
        velquor::test::write_file(log, std::string(2097152 - 1000, 'o') + "\n");
        // The planter is a process of another user's (of this user's, when this is not root) in a
        // folder everyone may add to, as a shared install folder: its file is its own from the
        // instant it exists.
        fs::permissions(here, fs::perms::all | fs::perms::sticky_bit);
        const pid_t planter = ::fork();
        ASSERT_GE(planter, 0);
        if (planter == 0) {
            if (::geteuid() == 0 && (::setgid(65534) != 0 || ::setuid(65534) != 0)) ::_exit(2);
            ::umask(0);
            for (;;) {
                const int fd = ::open(log.c_str(), O_WRONLY | O_CREAT | O_EXCL, 0666);
                if (fd < 0) continue;
                (void)!::write(fd, "FORGED\n", 7);
                ::_exit(0);
            }
        }
        const std::vector<std::string> own_env = with_data_folder(env, data.parent_path());
        const fs::path err = dir / ("stderr_race" + std::to_string(start) + ".txt");
        {
            ChildProcess studio((here / "velquor-studio").string(), {}, own_env, err);
            const auto banner_in = [](const fs::path& f) {
                return read_file(f).find("=== DEVTOOL_VERSION 1.20.517 starting ===") != std::string::npos;
            };
            ASSERT_TRUE(wait_until([&] { return banner_in(log) || banner_in(data / "error.log"); }, std::chrono::seconds(30)))
                << read_file(err);
            // Up and running (its bridge is told): it ends on the signal, in order, and says so.
            ASSERT_TRUE(wait_until([&] { return fs::exists(data / "hmi_tag_bridge.json"); }, std::chrono::seconds(30)))
                << read_file(err);
            ::kill(planter, SIGKILL);
            ::waitpid(planter, nullptr, 0);
        }
        if (read_file(log) == "FORGED\n") {
            ++taken;
            const std::string told = "Logging to " + data.string() + ": " + log.string() + " cannot be used as the log (";
            EXPECT_THAT(first_lines_of(read_file(data / "error.log"), 1), ::testing::HasSubstr(told));
            EXPECT_THAT(read_file(data / "error.log"), ::testing::HasSubstr("Ending on signal 15"));
            EXPECT_THAT(read_file(err), ::testing::HasSubstr(told));
        } else {
            EXPECT_THAT(read_file(log), ::testing::HasSubstr("Ending on signal 15"));
            EXPECT_THAT(read_file(log), ::testing::Not(::testing::HasSubstr("FORGED")));
        }
        // What the log held before is kept as its backup, whoever took the name.
        EXPECT_EQ(fs::file_size(here / "error.log.1"), 2097152u - 999u);
    }
    std::cout << "the planter took the name in " << taken << " of 6 starts\n";
}

namespace {

// Plants `kind` at a log file's name in the data folder.
void plant_in_data_folder(const std::string& kind, const fs::path& at, const fs::path& outside) {
    fs::create_directories(at.parent_path());
    fs::create_directories(outside);
    velquor::test::write_file(outside / "precious.txt", "precious");
    if (kind == "link") fs::create_symlink(outside / "precious.txt", at);
    else if (kind == "FIFO") ::mkfifo(at.c_str(), 0600);
    else if (kind == "folder") fs::create_directories(at / "held");
    else if (kind == "file others can write") {
        velquor::test::write_file(at, "FORGED\n");
        ::chmod(at.c_str(), 0666);
    } else {
        plant_forged_log(at, "FORGED\n");
    }
}

std::string data_folder_refusal(const std::string& kind) {
    if (kind == "link") return "it is a symbolic link";
    if (kind == "FIFO") return "it is a named pipe, not a file";
    if (kind == "folder") return "it is a folder";
    if (kind == "file others can write") return "group or others can write it";
    return ::geteuid() == 0 ? "owned by another user" : "group or others can write it";
}

}  // namespace

// The studio and the runtime, whose program folder others can write (so the log goes to the data
// folder), meet something refused at the data folder's error.log: a pipe there never holds the
// start; each ends at once with one line that says where and why, as with no data folder.
TEST_F(StudioProcess, ARefusedErrorLogInTheDataFolderEndsTheStartWithOneLine) {
    const std::pair<const char*, std::string> programs[] = {{"studio", VELQUOR_STUDIO_EXE},
                                                            {"runtime", VELQUOR_RUNTIME_EXE}};
    for (const auto& [name, program] : programs)
        for (const std::string kind : {"FIFO", "link", "folder", "file others can write", "another user's file"}) {
            SCOPED_TRACE(std::string(name) + ", " + kind);
            const std::string tag = std::string(name) + "_" + std::to_string(std::hash<std::string>{}(kind) % 100000);
            const fs::path here = dir / ("bin_" + tag), data = dir / ("local_" + tag) / "Velquor";
            fs::create_directories(here);
            fs::path exe_here = here / fs::path(program).filename();
            std::error_code ec;
            fs::create_hard_link(program, exe_here, ec);
            if (ec) fs::copy_file(program, exe_here);
            fs::permissions(here, fs::perms::all);
            plant_in_data_folder(kind, data / "error.log", dir / ("outside_" + tag));
            const fs::path err = dir / ("stderr_" + tag + ".txt");
            ChildProcess started(exe_here.string(), {(dir / "none.hmi").string()}, with_data_folder(env, data.parent_path()),
                                 err);
            ASSERT_TRUE(wait_until([&] { return !started.running(); }, std::chrono::seconds(30)))
                << "still starting: " << read_file(err);
            EXPECT_EQ(started.exit_status(), 1);
            EXPECT_EQ(read_file(err), "Cannot start: " + (data / "error.log").string() + " cannot be used as the log (" +
                                          data_folder_refusal(kind) + ")\n");
            struct stat st {};
            ASSERT_EQ(::lstat((data / "error.log").c_str(), &st), 0);
            if (kind == "FIFO") {
                EXPECT_TRUE(S_ISFIFO(st.st_mode));
            }
            EXPECT_EQ(read_file(dir / ("outside_" + tag) / "precious.txt"), "precious");
        }
}

// The hang watchdog's file in the data folder is taken by another user's: the studio runs, the
// file is left as it was, and the watchdog's entries go into the error log, which, and the
// terminal, say so.
TEST_F(StudioProcess, ARefusedDumpFileInTheDataFolderSendsTheHangEntriesToTheErrorLog) {
    const fs::path here = dir / "bin_dump", data = dir / "local_dump" / "Velquor";
    fs::create_directories(here);
    fs::create_hard_link(exe, here / "velquor-studio");
    fs::permissions(here, fs::perms::all);
    fs::create_directories(data);
    plant_forged_log(data / "freeze_dump.log", "FORGED\n");
    const fs::path err = dir / "stderr_dump.txt";
    ChildProcess studio((here / "velquor-studio").string(), {}, with_data_folder(env, data.parent_path()), err);
    ASSERT_TRUE(wait_until(
        [&] { return read_file(data / "error.log").find("--- Hang watchdog started ") != std::string::npos; },
        std::chrono::seconds(30)))
        << read_file(err) << read_file(data / "error.log");
    studio.stop();
    EXPECT_EQ(read_file(data / "freeze_dump.log"), "FORGED\n");
    const std::string told = "The hang watchdog's log goes to " + (data / "error.log").string() + ": " +
                             (data / "freeze_dump.log").string() + " cannot be used as the hang watchdog's log (" +
                             (::geteuid() == 0 ? "owned by another user" : "group or others can write it") + ")";
    EXPECT_EQ(count_in(read_file(data / "error.log"), told), 1u) << read_file(data / "error.log");
    EXPECT_EQ(count_in(read_file(err), told), 1u) << read_file(err);
}
