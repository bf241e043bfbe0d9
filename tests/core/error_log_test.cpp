#include "core/error_log.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <functional>
#include <map>
#include <regex>
#include <thread>

#include "core/shown_text.h"
#include "support/temp_dir.h"

namespace fs = std::filesystem;
using namespace velquor;
using velquor::test::read_file;
using velquor::test::TempDir;
using velquor::test::write_file;

namespace {

std::vector<std::string> lines_of(const std::string& text) {
    std::vector<std::string> out;
    std::size_t start = 0;
    while (start < text.size()) {
        const std::size_t nl = text.find('\n', start);
        out.push_back(text.substr(start, nl - start));
        if (nl == std::string::npos) break;
        start = nl + 1;
    }
    return out;
}

// Set-up happens once per process: under ctest every test has a process of its own; a run of
// the whole binary in one process skips the set-up tests after the first.
#define NEEDS_FRESH_PROCESS() \
    if (logging_configured()) GTEST_SKIP() << "the log was already set up in this process"

const std::regex LINE(R"(^\d{4}-\d\d-\d\d \d\d:\d\d:\d\d,\d{3} (.{8}) \[([^\]]+)\] (.*)$)");

}  // namespace

// set-up is process-wide and happens once: each TEST runs in its own process under ctest.
TEST(ErrorLog, SetupWritesBannerAndLoggersTakenEarlierWriteAfterwards) {
    NEEDS_FRESH_PROCESS();
    TempDir dir;
    Logger& early = get_logger("comms.TestDriver");
    early.warning("before set-up {}", 1);  // goes nowhere, must not fail

    Logger& root = setup_logging(dir.path(), "DEVTOOL_VERSION 1.20.517");
    EXPECT_EQ(root.name(), "velquor");
    early.warning("poll failed {}", 2);
    early.debug("never written");
    early.info("multi\nline");
    get_logger("crash").critical("{}", "boom");
    try {
        throw std::runtime_error("bad thing");
    } catch (...) {
        get_logger("tags").exception("save failed");
    }
    // A second set-up, even with another folder, changes nothing.
    TempDir other;
    EXPECT_EQ(&setup_logging(other.path(), "DEVTOOL_VERSION 9"), &root);
    EXPECT_FALSE(fs::exists(other / "error.log"));
    EXPECT_EQ(&get_logger("comms.TestDriver"), &early);

    const auto lines = lines_of(read_file(dir / "error.log"));
    ASSERT_EQ(lines.size(), 7u) << read_file(dir / "error.log");
    std::smatch m;
    ASSERT_TRUE(std::regex_match(lines[0], m, LINE)) << lines[0];
    EXPECT_EQ(m[1], "INFO    ");
    EXPECT_EQ(m[2], "velquor");
    EXPECT_EQ(m[3], "=== DEVTOOL_VERSION 1.20.517 starting ===");
    EXPECT_THAT(lines[0], ::testing::HasSubstr(" INFO     [velquor] === DEVTOOL_VERSION"));
    ASSERT_TRUE(std::regex_match(lines[1], m, LINE));
    EXPECT_EQ(m[1], "WARNING ");
    EXPECT_EQ(m[2], "velquor.comms.TestDriver");
    EXPECT_EQ(m[3], "poll failed 2");
    ASSERT_TRUE(std::regex_match(lines[2], m, LINE));
    EXPECT_EQ(m[3], "multi");
    EXPECT_EQ(lines[3], "line");  // continuation lines carry no prefix
    ASSERT_TRUE(std::regex_match(lines[4], m, LINE));
    EXPECT_EQ(m[1], "CRITICAL");
    EXPECT_EQ(m[2], "velquor.crash");
    ASSERT_TRUE(std::regex_match(lines[5], m, LINE));
    EXPECT_EQ(m[1], "ERROR   ");
    EXPECT_EQ(m[3], "save failed");
    EXPECT_EQ(lines[6], "std::runtime_error: bad thing");
}

TEST(ErrorLog, NewLaunchAppendsAfterExistingContent) {
    NEEDS_FRESH_PROCESS();
    TempDir dir;
    write_file(dir / "error.log", "old line\n");
    setup_logging(dir.path(), "DEVTOOL_VERSION 1.20.517");
    const auto lines = lines_of(read_file(dir / "error.log"));
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0], "old line");
    EXPECT_THAT(lines[1], ::testing::EndsWith("=== DEVTOOL_VERSION 1.20.517 starting ==="));
    EXPECT_FALSE(fs::exists(dir / "error.log.1"));
}

TEST(ErrorLog, SetupFailsWhenTheFileCannotBeOpenedAndCanBeRetried) {
    NEEDS_FRESH_PROCESS();
    TempDir dir;
    write_file(dir / "file", "x");
    EXPECT_THROW(setup_logging(dir / "file", "L"), std::system_error);  // folder below a regular file
    setup_logging(dir.path(), "L");
    EXPECT_THAT(read_file(dir / "error.log"), ::testing::HasSubstr("=== L starting ==="));
}

TEST(ErrorLog, ManyThreadsNeverInterleave) {
    NEEDS_FRESH_PROCESS();
    TempDir dir;
    setup_logging(dir.path(), "L");
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t)
        threads.emplace_back([t] {
            Logger& log = get_logger("comms.T" + std::to_string(t));
            for (int i = 0; i < 500; ++i) log.warning("thread {} record {} {}", t, i, std::string(40, 'x'));
        });
    for (auto& th : threads) th.join();
    const auto lines = lines_of(read_file(dir / "error.log"));
    ASSERT_EQ(lines.size(), 1u + 8 * 500);
    for (std::size_t i = 1; i < lines.size(); ++i) ASSERT_TRUE(std::regex_match(lines[i], LINE)) << lines[i];
}

TEST(RotatingLogFile, RotatesBeforeARecordWouldReachTheLimit) {
    TempDir dir;
    const fs::path log = dir / "error.log";
    write_file(log, std::string(2097100, 'a'));
    write_file(dir / "error.log.1", "one");
    write_file(dir / "error.log.2", "two");
    write_file(dir / "error.log.3", "three");
    RotatingLogFile file(log, 2097152, 3);
    ASSERT_TRUE(file.write(std::string(59, 'b')));  // 59 + line end = 60 bytes: 2097160 >= limit
    EXPECT_EQ(read_file(log), std::string(59, 'b') + "\n");
    EXPECT_EQ(read_file(dir / "error.log.1").size(), 2097100u);
    EXPECT_EQ(read_file(dir / "error.log.2"), "one");
    EXPECT_EQ(read_file(dir / "error.log.3"), "two");
    EXPECT_FALSE(fs::exists(dir / "error.log.4"));
}

TEST(RotatingLogFile, ExactLimitRotatesOneByteLessDoesNot) {
    TempDir dir;
    const fs::path log = dir / "error.log";
    write_file(log, std::string(90, 'a'));
    RotatingLogFile file(log, 100, 3);
    ASSERT_TRUE(file.write(std::string(8, 'b')));  // 90 + 9 = 99 < 100
    EXPECT_FALSE(fs::exists(dir / "error.log.1"));
    ASSERT_TRUE(file.write(""));  // 99 + 1 = 100 >= 100
    EXPECT_TRUE(fs::exists(dir / "error.log.1"));
    EXPECT_EQ(read_file(log), "\n");
}

TEST(RotatingLogFile, AnEmptyFileTakesAnOversizedRecordWhole) {
    TempDir dir;
    RotatingLogFile file(dir / "error.log", 2097152, 3);
    const std::string big(3 * 1024 * 1024, 'z');
    ASSERT_TRUE(file.write(big));
    EXPECT_EQ(read_file(dir / "error.log").size(), big.size() + 1);
    EXPECT_FALSE(fs::exists(dir / "error.log.1"));
    ASSERT_TRUE(file.write("next"));  // now it rotates
    EXPECT_EQ(read_file(dir / "error.log"), "next\n");
}

namespace {

// What another user (or this one) could leave at a name of the log: each must be left as it is,
// never written through, and never stop the rotation.
const char* const PLANTED[] = {"another user's file", "root's file", "file others can write", "link", "FIFO", "folder"};
const char* const LOG_NAMES[] = {"error.log", "error.log.1", "error.log.2", "error.log.3"};
constexpr uid_t NOBODY = 65534;

// Plants `kind` at `at`, with a file of `outside` a link would lead to; `other` owns "another
// user's file".
void plant_at(const std::string& kind, const fs::path& at, const fs::path& outside, uid_t other) {
    fs::create_directories(at.parent_path());
    fs::create_directories(outside);
    write_file(outside / "precious.txt", "precious");
    if (kind == "link") fs::create_symlink(outside / "precious.txt", at);
    else if (kind == "FIFO") ::mkfifo(at.c_str(), 0600);
    else if (kind == "folder") fs::create_directories(at / "held");
    else {
        write_file(at, "planted first line\n");
        if (kind == "file others can write") ::chmod(at.c_str(), 0666);
        else if (kind == "root's file" && ::chown(at.c_str(), 0, 0) != 0) ::unlink(at.c_str());
        else if (kind == "another user's file" && ::chown(at.c_str(), other, other) != 0) ::unlink(at.c_str());
    }
}

// Plants `kind` at `name` in dir/app.
void plant(const std::string& kind, const std::string& name, const fs::path& dir, uid_t other) {
    plant_at(kind, dir / "app" / name, dir / "outside", other);
}

// Empty when what was planted at `at` is still there as it was; else what changed.
std::string left_as_it_was(const std::string& kind, const fs::path& at, const fs::path& outside) {
    struct stat st {};
    if (::lstat(at.c_str(), &st) != 0) return at.string() + " is gone";
    if (kind == "link" && !S_ISLNK(st.st_mode)) return "the link was replaced";
    if (kind == "FIFO" && !S_ISFIFO(st.st_mode)) return "the FIFO was replaced";
    if (kind == "folder" && (!S_ISDIR(st.st_mode) || !fs::exists(at / "held"))) return "the folder changed";
    if (kind.find("file") != std::string::npos && (!S_ISREG(st.st_mode) || read_file(at) != "planted first line\n"))
        return "the planted file was written to or replaced";
    if (read_file(outside / "precious.txt") != "precious") return "written through the link";
    return {};
}

// One row of the table, run by this process or by a child as another user; empty when it holds,
// else what failed. A planted error.log sends the log elsewhere with the reason and is not opened
// by the log file either; a planted backup is passed over, and the log stays within its bound
// however much is written.
std::string log_row(const std::string& kind, const std::string& name, const fs::path& dir) {
    const fs::path app = dir / "app", outside = dir / "outside";
    if (name == "error.log") {
        std::string why;
        const fs::path chosen = resolve_log_dir(app, &why);
        if (chosen == app) return "the planted error.log was taken as the log";
        if (why.find((app / "error.log").string() + " cannot be used as the log (") == std::string::npos)
            return "no reason given: " + why;
        try {
            RotatingLogFile opened(app / "error.log", 300, 3);
            return "the log file opened what was planted";
        } catch (const std::system_error&) {
        }
        return left_as_it_was(kind, app / name, outside);
    }
    const std::size_t max = 300, record = 40;
    try {
        RotatingLogFile log(app / "error.log", max, 3);
        for (int i = 0; i < 200; ++i) {
            if (!log.write(std::string(record - 4, 'a') + std::to_string(1000 + i).substr(1)))
                return "record " + std::to_string(i) + " was not written";
            if (fs::file_size(app / "error.log") > max + record)
                return "error.log grew to " + std::to_string(fs::file_size(app / "error.log")) + " bytes";
        }
    } catch (const std::exception& e) {
        return std::string("the log failed: ") + e.what();
    }
    if (read_file(app / "error.log").find("199\n") == std::string::npos) return "the last record is missing";
    int backups = 0;
    for (const char* other : LOG_NAMES)
        if (other != name && std::string(other) != "error.log" && fs::is_regular_file(app / other)) {
            ++backups;
            if (fs::file_size(app / other) > max + record) return std::string(other) + " outgrew the bound";
        }
    if (backups != 2) return "the other backups were not kept: " + std::to_string(backups);
    return left_as_it_was(kind, app / name, outside);
}

// Runs `row` in a child that has become nobody, after `dir` and dir/app were given to nobody;
// empty when it holds, else what failed.
std::string as_nobody(const fs::path& dir, const std::function<std::string()>& row) {
    if (::chown(dir.c_str(), NOBODY, NOBODY) != 0 || ::chown((dir / "app").c_str(), NOBODY, NOBODY) != 0)
        return "cannot give the folder to nobody";
    int out[2];
    if (::pipe(out) != 0) return "no pipe";
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::close(out[0]);
        std::string result = ::setgid(NOBODY) == 0 && ::setuid(NOBODY) == 0 ? row() : "setuid failed";
        if (result.empty()) result = "ok";
        (void)!::write(out[1], result.data(), result.size());
        ::_exit(0);
    }
    ::close(out[1]);
    std::string result;
    char buf[512];
    for (ssize_t n; (n = ::read(out[0], buf, sizeof buf)) > 0;) result.append(buf, static_cast<std::size_t>(n));
    ::close(out[0]);
    int status = 0;
    ::waitpid(pid, &status, 0);
    return result == "ok" ? std::string() : "as nobody: " + result;
}

// The row run by a child process that has become the user nobody, in folders of nobody's, with
// what root planted there.
std::string log_row_as_nobody(const std::string& kind, const std::string& name, const fs::path& dir) {
    plant(kind, name, dir, NOBODY - 1);
    return as_nobody(dir, [&] { return log_row(kind, name, dir); });
}

}  // namespace

// Every kind of planted name at every name of the log, as this user and (when it is root, as CI
// runs) as another user: nothing planted is written to or followed, the program says where it
// logs instead, and rotation goes on past whatever holds a backup's name.
TEST(RotatingLogFile, NothingPlantedAtALogNameIsWrittenToOrStopsTheRotation) {
    const bool root = ::geteuid() == 0;
    for (const std::string kind : PLANTED)
        for (const std::string name : LOG_NAMES)
            for (const bool as_nobody : {false, true}) {
                // Giving a file to another owner, and becoming another user, take root; root's
                // file is another user's only to a user who is not root.
                if ((kind == "another user's file" || as_nobody) && !root) continue;
                if (kind == "root's file" && !as_nobody) continue;
                TempDir dir;
                velquor::test::ScopedEnv env("LOCALAPPDATA", (dir / "local").c_str());
                std::string failed;
                if (as_nobody) {
                    failed = log_row_as_nobody(kind, name, dir.path());
                } else {
                    plant(kind, name, dir.path(), NOBODY);
                    failed = log_row(kind, name, dir.path());
                }
                EXPECT_EQ(failed, "") << kind << " at " << name;
            }
}

// Every backup name taken by something planted: the log is kept with its history and goes on in
// the folder of this user's that it was given, which it tells once; there it rotates as ever.
TEST(RotatingLogFile, WithEveryBackupNamePlantedTheLogIsKeptAndGoesOnElsewhere) {
    TempDir dir;
    const fs::path app = dir / "app";
    const fs::path data = dir / "data";  // made when the log moves there
    for (const char* name : {"error.log.1", "error.log.2", "error.log.3"}) fs::create_directories(app / name / "held");
    RotatingLogFile log(app / "error.log", 300, 3, data);
    std::vector<std::string> notes;
    for (int i = 0; i < 100; ++i) {
        ASSERT_TRUE(log.write(std::string(35, 'a') + std::to_string(1000 + i)));
        if (std::string note = log.take_move_note(); !note.empty()) notes.push_back(std::move(note));
    }
    const std::string kept = read_file(app / "error.log");
    EXPECT_EQ(kept.find(std::string(35, 'a') + "1000\n"), 0u) << "the history is kept from its first line";
    EXPECT_LE(kept.size(), 300u);
    EXPECT_EQ(notes, std::vector<std::string>{"Logging to " + data.string() + ": " + (app / "error.log").string() +
                                              " cannot be rotated (no backup name error.log.1 to .3 can take it); it is "
                                              "kept as it is"});
    EXPECT_EQ(log.path(), data / "error.log");
    EXPECT_NE(read_file(data / "error.log").find("1099\n"), std::string::npos);
    EXPECT_LE(fs::file_size(data / "error.log"), 340u);
    EXPECT_TRUE(fs::is_regular_file(data / "error.log.3")) << "it rotates there";
    for (const char* name : {"error.log.1", "error.log.2", "error.log.3"}) EXPECT_TRUE(fs::exists(app / name / "held"));
}

// With nowhere else to go (no folder given, or the log is there already) it starts again rather
// than grow.
TEST(RotatingLogFile, WithEveryBackupNamePlantedAndNowhereElseTheLogStartsAgainWithinItsBound) {
    TempDir dir;
    for (const char* name : {"error.log.1", "error.log.2", "error.log.3"}) fs::create_directories(dir / name / "held");
    RotatingLogFile log(dir / "error.log", 300, 3);
    for (int i = 0; i < 100; ++i) {
        ASSERT_TRUE(log.write(std::string(35, 'a') + std::to_string(1000 + i)));
        ASSERT_LE(fs::file_size(dir / "error.log"), 340u) << i;
    }
    EXPECT_NE(read_file(dir / "error.log").find("1099\n"), std::string::npos);
    for (const char* name : {"error.log.1", "error.log.2", "error.log.3"}) EXPECT_TRUE(fs::exists(dir / name / "held"));
}

// The log's folder lets others put a file in its place: the log goes to the data folder, which
// the program says, though no error.log is there yet.
TEST(ResolveLogDir, AProgramFolderOthersCanWriteSendsTheLogToTheDataFolder) {
    TempDir dir;
    velquor::test::ScopedEnv env("LOCALAPPDATA", (dir / "local").c_str());
    const fs::path app = dir / "app";
    fs::create_directories(app);
    fs::permissions(app, fs::perms::all);
    std::string why;
    EXPECT_EQ(resolve_log_dir(app, &why), dir / "local" / "Velquor");
    EXPECT_EQ(why, (app / "error.log").string() + " cannot be used as the log (group or others can write its folder (" +
                       app.string() + "))");
    EXPECT_FALSE(fs::exists(app / "error.log"));
    // With the sticky bit (as /tmp) nobody else may replace this user's file: the folder is used.
    fs::permissions(app, fs::perms::all | fs::perms::sticky_bit);
    EXPECT_EQ(resolve_log_dir(app), app);
}

TEST(ResolveLogDir, WritableProgramFolderIsUsedAndLeavesNoProbe) {
    TempDir dir;
    const fs::path app = dir / "app" / "bin";  // created when missing
    EXPECT_EQ(resolve_log_dir(app), app);
    EXPECT_TRUE(fs::is_directory(app));
    EXPECT_FALSE(fs::exists(app / ".velquor_write_test"));
}

TEST(ResolveLogDir, UnwritableProgramFolderFallsBackToTheDataFolder) {
    TempDir dir;
    velquor::test::ScopedEnv env("LOCALAPPDATA", dir.path().c_str());
    write_file(dir / "blocker", "x");
    // A folder below a regular file can never be created, even by root.
    EXPECT_EQ(resolve_log_dir(dir / "blocker" / "app"), dir / "Velquor");
    EXPECT_TRUE(fs::is_directory(dir / "Velquor"));
}

// Something planted as error.log beside the program: the log goes to the data folder, the
// reason says why, and nothing is written through what was planted.
TEST(ResolveLogDir, APlantedErrorLogSendsTheLogToTheDataFolder) {
    for (const std::string kind : {"link", "dangling link", "folder", "link to a folder"}) {
        TempDir dir;
        velquor::test::ScopedEnv env("LOCALAPPDATA", (dir / "local").c_str());
        const fs::path app = dir / "app";
        fs::create_directories(app);
        fs::create_directories(dir / "outside");
        write_file(dir / "outside" / "precious.txt", "precious");
        if (kind == "link") fs::create_symlink(dir / "outside" / "precious.txt", app / "error.log");
        else if (kind == "dangling link") fs::create_symlink(dir / "outside" / "never.txt", app / "error.log");
        else if (kind == "folder") fs::create_directory(app / "error.log");
        else fs::create_directory_symlink(dir / "outside", app / "error.log");
        std::string why;
        EXPECT_EQ(resolve_log_dir(app, &why), dir / "local" / "Velquor") << kind;
        EXPECT_NE(why.find((app / "error.log").string() + " cannot be used as the log ("), std::string::npos) << why;
        EXPECT_EQ(read_file(dir / "outside" / "precious.txt"), "precious") << kind;
        EXPECT_FALSE(fs::exists(dir / "outside" / "never.txt")) << kind;
        EXPECT_EQ(std::distance(fs::directory_iterator(dir / "outside"), fs::directory_iterator()), 1) << kind;
    }
}

// A message shown escaped: only what would hide or turn the text is escaped; it is kept whole
// otherwise, and escaping it again changes nothing.
TEST(VisibleText, EscapesWhatHidesAndKeepsTheRest) {
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"plain text\n\twith lines", "plain text\n\twith lines"},
        {"C:\\dir\\file", "C:\\dir\\file"},
        {"Pump\xe2\x80\xaelmth.exe", "Pump\\u202elmth.exe"},
        {"zero\xe2\x80\x8bwidth", "zero\\u200bwidth"},
        {"bell\x07 and return\r", "bell\\u0007 and return\\u000d"},
        {"caf\xc3\xa9 \xe2\x82\xac \xf0\x9f\x98\x80", "caf\xc3\xa9 \xe2\x82\xac \xf0\x9f\x98\x80"},
        {"line\xe2\x80\xa8sep", "line\\u2028sep"},
    };
    for (const auto& [in, out] : cases) {
        EXPECT_EQ(visible_text(in), out) << in;
        EXPECT_EQ(visible_text(visible_text(in)), out) << in;
    }
}

// A path that holds a right-to-left override, logged: the line names it with the character
// escaped, so a terminal or a viewer does not draw another name; its following lines stay lines.
// A message that names a whole value of 600 KB is written cut, with its size: the log keeps
// its lines, not the value.
TEST(ErrorLog, AMessageOfAHugeValueIsWrittenCutWithItsSize) {
    NEEDS_FRESH_PROCESS();
    TempDir dir;
    setup_logging(dir.path(), "DEVTOOL_VERSION 1.20.517");
    const std::string value = std::string(600000, 'x') + "\xc3\xa9";
    get_logger("comms").warning("tag 'TA': its value {} does not convert to STRING", value);
    get_logger("comms").warning("next");
    const auto lines = lines_of(read_file(dir / "error.log"));
    ASSERT_EQ(lines.size(), 3u);
    // The regular expression of a line recurses once a character: too deep for this one.
    const std::size_t at = lines[1].find("[velquor.comms] ");
    ASSERT_NE(at, std::string::npos) << lines[1].substr(0, 300);
    const std::string shown = lines[1].substr(at + 16);
    EXPECT_LE(shown.size(), 65536u + 60);
    EXPECT_EQ(shown.substr(0, 30), "tag 'TA': its value xxxxxxxxxx");
    EXPECT_NE(shown.find("... (a message of 600049 bytes, cut)"), std::string::npos) << shown.substr(shown.size() - 100);
    std::smatch m;
    EXPECT_TRUE(std::regex_match(lines[2], m, LINE)) << lines[2];
}

TEST(ErrorLog, AHiddenCharacterInALoggedPathIsWrittenEscaped) {
    NEEDS_FRESH_PROCESS();
    TempDir dir;
    setup_logging(dir.path(), "DEVTOOL_VERSION 1.20.517");
    const std::string path = "/tmp/Pump\xe2\x80\xaelmth.exe/T.hmi";
    get_logger("recovery").info("Nothing of {} to keep\nsecond line", path);
    const auto lines = lines_of(read_file(dir / "error.log"));
    ASSERT_EQ(lines.size(), 3u) << read_file(dir / "error.log");
    std::smatch m;
    ASSERT_TRUE(std::regex_match(lines[1], m, LINE)) << lines[1];
    EXPECT_EQ(m[3], "Nothing of /tmp/Pump\\u202elmth.exe/T.hmi to keep");
    EXPECT_EQ(lines[2], "second line");
}

namespace {

// What the refusal of `kind` at a log file's name says, as the one who runs the program sees it.
std::string refusal_of(const std::string& kind) {
    if (kind == "link") return "it is a symbolic link";
    if (kind == "FIFO") return "it is a named pipe, not a file";
    if (kind == "folder") return "it is a folder";
    if (kind == "file others can write") return "group or others can write it";
    return "owned by another user";  // another user's file, and root's to anyone but root
}

// The program's writer of each log file: one record through it into `path`, with `data` as the
// folder of this user's it may go on in. Returns where the record went and the note that told it.
std::pair<fs::path, std::string> write_through(LogFile kind, const fs::path& path, const fs::path& data) {
    switch (kind) {
    case LogFile::ErrorLog: {
        RotatingLogFile log(path, 300, 3, data);
        if (!log.write("the record")) return {{}, "not written"};
        return {log.path(), log.take_move_note()};
    }
    case LogFile::FreezeDump: {
        AppendedLogFile log(kind, path, data);
        if (!log.append("the record\n")) return {{}, "not written"};
        return {log.path(), log.take_move_note()};
    }
    }
    return {{}, "a log file the test has no writer for"};
}

std::string expected_note(LogFile kind, const fs::path& planted, const fs::path& data, const std::string& why) {
    const std::string cannot = planted.string() + " cannot be used as " + log_file_role(kind) + " (" + why + ")";
    switch (kind) {
    case LogFile::ErrorLog: return "Logging to " + data.string() + ": " + cannot;
    case LogFile::FreezeDump: return "The hang watchdog's log goes to " + (data / planted.filename()).string() + ": " + cannot;
    }
    return {};
}

// One row: `kind` planted at the name of the log file `file` beside the program.
std::string log_file_row(LogFile file, const std::string& kind, const fs::path& dir) {
    const fs::path app = dir / "app", data = dir / "local" / "Velquor", at = app / log_file_name(file);
    std::string why;
    if (resolve_log_dir(app, &why) != data) return "the program folder was kept as the log folder";
    if (why != (at.string() + " cannot be used as " + log_file_role(file) + " (" + refusal_of(kind) + ")"))
        return "the reason given: " + why;
    // Planted after the folder was chosen: the writer itself refuses it and goes on elsewhere.
    try {
        const auto [went, note] = write_through(file, at, data);
        if (went != data / log_file_name(file)) return "the record went to " + went.string() + " (" + note + ")";
        if (note != expected_note(file, at, data, refusal_of(kind))) return "the note: " + note;
        if (read_file(went).find("the record\n") == std::string::npos) return "the record is not in " + went.string();
    } catch (const std::exception& e) {
        return std::string("the writer failed: ") + e.what();
    }
    return left_as_it_was(kind, at, dir / "outside");
}

}  // namespace

// Every log file the program writes beside itself, with each kind of thing planted at its name,
// as this user and as another: it is not written to, the log folder is the data folder with the
// reason, and the file's own writer, met with it later, goes on in the data folder and says so.
TEST(LogFiles, NothingPlantedAtTheNameOfAnyLogFileIsWrittenTo) {
    const bool root = ::geteuid() == 0;
    const char* const kinds[] = {"another user's file", "root's file", "file others can write", "link", "FIFO", "folder"};
    for (const LogFile file : LOG_FILES)
        for (const std::string kind : kinds)
            for (const bool other_user : {false, true}) {
                if ((kind == "another user's file" || other_user) && !root) continue;
                if (kind == "root's file" && !other_user) continue;
                TempDir dir;
                velquor::test::ScopedEnv env("LOCALAPPDATA", (dir / "local").c_str());
                plant(kind, log_file_name(file), dir.path(), NOBODY - 1);
                if (kind == "root's file") ::chmod((dir / "app" / log_file_name(file)).c_str(), 0644);
                const fs::path at = dir.path();
                const std::string failed = other_user ? as_nobody(at, [&] { return log_file_row(file, kind, at); })
                                                      : log_file_row(file, kind, at);
                EXPECT_EQ(failed, "") << kind << " at " << log_file_name(file) << (other_user ? " (as nobody)" : "");
            }
}

namespace {

// The log writes until it rotates; the moment rotation frees error.log, `kind` is put there. The
// records before and after all land in a file of the log's own, the planted one is left as it
// is, and the file the log went on in starts with where and why.
std::string race_row(const std::string& kind, const fs::path& dir) {
    const fs::path app = dir / "app", data = dir / "data", log_path = app / "error.log";
    RotatingLogFile log(log_path, 1000, 3, data);  // about 24 records a file
    log.set_note_format([](const std::string& note) { return "NOTE " + note; });
    // Staged beside it by whoever planted it (root, for another user's file), moved in at once.
    int freed = 0;
    bool moved_in = false;
    log.set_name_freed_hook([&] {
        if (freed++ == 0) moved_in = ::rename((app / "staged").c_str(), log_path.c_str()) == 0;
    });
    for (int i = 0; i < 30; ++i)
        if (!log.write("record " + std::to_string(100 + i) + std::string(30, '.'))) return "record " + std::to_string(i) + " not written";
    if (!moved_in) return "nothing was put under the freed name";
    if (const std::string changed = left_as_it_was(kind, log_path, dir / "outside"); !changed.empty()) return changed;
    const std::string note = "Logging to " + data.string() + ": " + log_path.string() + " cannot be used as the log (" +
                             refusal_of(kind) + ")";
    if (log.take_move_note() != note) return "no note, or another one";
    if (log.path() != data / "error.log") return "the log is at " + log.path().string();
    const std::string moved = read_file(data / "error.log");
    if (moved.rfind("NOTE " + note + "\n", 0) != 0) return "the moved log starts with: " + moved.substr(0, 200);
    // Every record is in the log's own files: the rotated one and the one in the data folder.
    const std::string all = read_file(app / "error.log.1") + moved;
    for (int i = 0; i < 30; ++i)
        if (all.find("record " + std::to_string(100 + i)) == std::string::npos) return "record " + std::to_string(i) + " is lost";
    return {};
}

}  // namespace

// A program of another user's that takes error.log the instant rotation frees the name: never
// written to, and the log goes on in the data folder with its note, as this user and as another.
TEST(RotatingLogFile, AFileThatTakesTheNameARotationFreedIsNotWrittenAndTheLogGoesOn) {
    const bool root = ::geteuid() == 0;
    const char* const kinds[] = {"another user's file", "root's file", "file others can write", "link", "FIFO", "folder"};
    for (const std::string kind : kinds)
        for (const bool other_user : {false, true}) {
            if ((kind == "another user's file" || other_user) && !root) continue;
            if (kind == "root's file" && !other_user) continue;
            TempDir dir;
            plant(kind, "staged", dir.path(), NOBODY - 1);
            if (kind == "root's file") ::chmod((dir / "app" / "staged").c_str(), 0644);
            const fs::path at = dir.path();
            const std::string failed =
                other_user ? as_nobody(at, [&] { return race_row(kind, at); }) : race_row(kind, at);
            EXPECT_EQ(failed, "") << kind << (other_user ? " (as nobody)" : "");
        }
}

// A start in the data folder with every backup name taken and the log near its bound: the file
// starts again before the start's first lines, which say where the log is and why, not after.
TEST(ErrorLog, AStartNearTheBoundWithNowhereToRotateKeepsItsFirstLines) {
    NEEDS_FRESH_PROCESS();
    TempDir dir;
    velquor::test::ScopedEnv env("LOCALAPPDATA", dir.path().c_str());
    const fs::path data = dir / "Velquor";
    fs::create_directories(data);
    for (const char* name : {"error.log.1", "error.log.2", "error.log.3"}) fs::create_directories(data / name / "held");
    write_file(data / "error.log", std::string(2097152 - 300, 'o') + "\n");
    setup_logging(data, "RUNTIME_VERSION 1");
    root_logger().warning("Logging to {}: the program folder /opt/x is not writable", data.string());
    for (int i = 0; i < 40; ++i) get_logger("comms").warning("start line {} {}", i, std::string(60, '-'));
    const auto lines = lines_of(read_file(data / "error.log"));
    ASSERT_GE(lines.size(), 3u);
    EXPECT_THAT(lines[0], ::testing::EndsWith("=== RUNTIME_VERSION 1 starting ==="));
    EXPECT_THAT(lines[1], ::testing::EndsWith("Logging to " + data.string() + ": the program folder /opt/x is not writable"));
    EXPECT_THAT(lines.back(), ::testing::HasSubstr("start line 39"));
}

namespace {

// The writer the program puts each log file's entries through (the hang watchdog's is an
// AppendedLogFile): each call appends one entry, its line end included.
std::function<bool(std::string_view)> program_writer_of(LogFile kind, const fs::path& path, const fs::path& data) {
    switch (kind) {
    case LogFile::ErrorLog: {
        auto log = std::make_shared<RotatingLogFile>(path, LOG_FILE_MAX_BYTES, LOG_FILE_BACKUPS, data);
        return [log](std::string_view entry) {
            return log->write(entry.substr(0, entry.size() - (entry.ends_with('\n') ? 1 : 0)));
        };
    }
    case LogFile::FreezeDump: {
        auto log = std::make_shared<AppendedLogFile>(kind, path, data);
        return [log](std::string_view entry) { return log->append(entry); };
    }
    }
    return {};
}

// The log file and its backups, newest first, as far as they exist.
std::vector<fs::path> files_of(const fs::path& path) {
    std::vector<fs::path> out{path};
    for (int i = 1; i <= LOG_FILE_BACKUPS + 1; ++i) out.emplace_back(path.string() + "." + std::to_string(i));
    return out;
}

// An entry as big as a hang's (the stacks of all threads), numbered.
std::string big_entry(int n) {
    return "\n=== Hang detected entry " + std::to_string(n) + " ===\n" + std::string(21000, 's') + "\nend " +
           std::to_string(n) + "\n";
}

}  // namespace

// Every log file, written as the program writes it, far past the bound: none of its files is ever
// larger than the bound of the log, the newest entries are in the file itself, the ones before
// in its first backup, and there are never more than its backups.
TEST(LogFiles, EveryLogFileKeepsToTheBoundOfTheLog) {
    for (const LogFile kind : LOG_FILES) {
        SCOPED_TRACE(log_file_name(kind));
        TempDir dir;
        const fs::path path = dir / log_file_name(kind);
        const auto put = program_writer_of(kind, path, dir / "data");
        ASSERT_TRUE(put);
        const int entries = 260;  // about 5.5 MB, so it rotates twice
        for (int i = 0; i < entries; ++i) {
            ASSERT_TRUE(put(big_entry(i))) << i;
            ASSERT_LE(fs::file_size(path), LOG_FILE_MAX_BYTES) << "after entry " << i;
        }
        const std::vector<fs::path> files = files_of(path);
        for (const fs::path& f : files)
            if (fs::exists(f)) {
                EXPECT_LE(fs::file_size(f), LOG_FILE_MAX_BYTES) << f;
            }
        EXPECT_THAT(read_file(path), ::testing::EndsWith("end " + std::to_string(entries - 1) + "\n"));
        EXPECT_TRUE(fs::exists(files[1])) << "never rotated";
        EXPECT_FALSE(fs::exists(files.back())) << "more backups than the log keeps";
        // No entry is cut by a rotation: each file starts with an entry's beginning.
        for (const fs::path& f : files)
            if (fs::exists(f)) {
                EXPECT_EQ(read_file(f).rfind("\n=== Hang detected entry ", 0), 0u) << f;
            }
    }
}

namespace {

constexpr int SHARED_RECORDS = 14000;  // two writers of these fill the log about one and a half times

std::string shared_record(int writer, int n) {
    std::string r = "writer " + std::to_string(writer) + " record " + std::to_string(n) + " ";
    r.resize(99, '.');
    return r + "\n";
}

}  // namespace

// Two programs of one folder (the studio, Vornel and the runtime of one install share its log
// folder) write one log file at once, and a third that opened it before waits and writes last:
// no file passes the bound, every record is there once and whole, and the third's last record is
// in the log file itself, not in a backup another program rotated it into.
TEST(LogFiles, ProgramsSharingALogFileKeepItWithinItsBoundAndLoseNoRecord) {
    for (const LogFile kind : LOG_FILES) {
        SCOPED_TRACE(log_file_name(kind));
        TempDir dir;
        const fs::path path = dir / log_file_name(kind), data = dir / "data";
        const auto idle = program_writer_of(kind, path, data);
        ASSERT_TRUE(idle("idle writer first\n"));
        std::vector<pid_t> writers;
        for (int w = 1; w <= 2; ++w) {
            const pid_t pid = ::fork();
            ASSERT_GE(pid, 0);
            if (pid == 0) {
                const auto put = program_writer_of(kind, path, data);
                for (int i = 0; i < SHARED_RECORDS; ++i)
                    if (!put(shared_record(w, i))) ::_exit(1);
                ::_exit(0);
            }
            writers.push_back(pid);
        }
        for (const pid_t pid : writers) {
            int status = 0;
            ASSERT_EQ(::waitpid(pid, &status, 0), pid);
            EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
        }
        ASSERT_TRUE(idle("idle writer last\n"));
        EXPECT_THAT(read_file(path), ::testing::EndsWith("idle writer last\n"));
        std::map<std::string, int> seen;
        for (const fs::path& f : files_of(path)) {
            if (!fs::exists(f)) continue;
            EXPECT_LE(fs::file_size(f), LOG_FILE_MAX_BYTES) << f;
            for (const std::string& line : lines_of(read_file(f))) ++seen[line];
        }
        EXPECT_FALSE(fs::exists(data)) << "the log left its folder";
        int missing = 0, twice = 0;
        for (int w = 1; w <= 2; ++w)
            for (int i = 0; i < SHARED_RECORDS; ++i) {
                std::string r = shared_record(w, i);
                r.pop_back();
                const auto it = seen.find(r);
                if (it == seen.end()) ++missing;
                else if (it->second > 1) ++twice;
                if (it != seen.end()) seen.erase(it);
            }
        EXPECT_EQ(missing, 0);
        EXPECT_EQ(twice, 0);
        seen.erase("idle writer first");
        seen.erase("idle writer last");
        EXPECT_TRUE(seen.empty()) << "split or foreign lines, e.g. " << (seen.empty() ? "" : seen.begin()->first);
    }
}

// What the program's own writer of each log file does when the name in the data folder itself is
// taken: the error log's cannot start (its error says why in one line), and the others' entries
// go where the error log goes, told once, or, with no error log, are told as not written.
TEST(LogFiles, ALogFileRefusedInTheDataFolderIsToldAndItsEntriesGoWhereTheLogGoes) {
    const bool root = ::geteuid() == 0;
    for (const LogFile file : LOG_FILES)
        for (const std::string kind : {"another user's file", "file others can write", "link", "FIFO", "folder"}) {
            if (kind == "another user's file" && !root) continue;
            SCOPED_TRACE(std::string(log_file_name(file)) + ", " + kind);
            TempDir dir;
            const fs::path data = dir / "data", at = data / log_file_name(file);
            plant_at(kind, at, dir / "outside", NOBODY);  // in the data folder itself: no other folder to go to
            const std::string cannot =
                at.string() + " cannot be used as " + log_file_role(file) + " (" + refusal_of(kind) + ")";
            switch (file) {
            case LogFile::ErrorLog:
                try {
                    RotatingLogFile log(at, LOG_FILE_MAX_BYTES, LOG_FILE_BACKUPS, data);
                    ADD_FAILURE() << "opened what was planted";
                } catch (const LogFileError& e) {
                    EXPECT_TRUE(e.refused());
                    EXPECT_EQ(e.reason(), cannot);
                }
                break;
            case LogFile::FreezeDump: {
                std::string fallen;
                AppendedLogFile log(file, at, data);
                log.set_fallback([&] { return dir / "error.log"; },
                                 [&](std::string_view entry) {
                                     fallen.append(entry);
                                     return true;
                                 });
                EXPECT_TRUE(log.append("entry one\n"));
                EXPECT_EQ(log.take_move_note(), "The hang watchdog's log goes to " + (dir / "error.log").string() + ": " + cannot);
                EXPECT_TRUE(log.append("entry two\n"));
                EXPECT_EQ(log.take_move_note(), "") << "told once";
                EXPECT_EQ(fallen, "entry one\nentry two\n");
                // Nowhere to go: it says so rather than drop them unseen.
                AppendedLogFile alone(file, at, data);
                EXPECT_FALSE(alone.append("entry\n"));
                EXPECT_EQ(alone.take_move_note(), "The hang watchdog's log is not written: " + cannot);
                break;
            }
            }
            EXPECT_EQ(left_as_it_was(kind, at, dir / "outside"), "");
        }
}

// A log folder the check chooses against (one of the log files refused) keeps no empty log file
// the check itself made.
TEST(ResolveLogDir, AFolderNotChosenKeepsNoEmptyLogFileOfTheCheck) {
    for (const LogFile refused : LOG_FILES) {
        SCOPED_TRACE(log_file_name(refused));
        TempDir dir;
        velquor::test::ScopedEnv env("LOCALAPPDATA", (dir / "local").c_str());
        const fs::path app = dir / "app";
        fs::create_directories(app);
        fs::create_directories(app / log_file_name(refused));
        std::string why;
        EXPECT_EQ(resolve_log_dir(app, &why), dir / "local" / "Velquor");
        for (const LogFile other : LOG_FILES)
            if (other != refused) {
                EXPECT_FALSE(fs::exists(app / log_file_name(other))) << log_file_name(other);
            }
    }
}

// Another program of the folder that stops while it holds the log's lock (a debugger, SIGSTOP)
// does not stop this one's logging: its records are written while the other still holds it.
TEST(RotatingLogFile, AWriterStoppedHoldingTheLockDoesNotHoldTheLogBack) {
    TempDir dir;
    const fs::path path = dir / "error.log";
    RotatingLogFile log(path, LOG_FILE_MAX_BYTES, LOG_FILE_BACKUPS);
    ASSERT_TRUE(log.write("before"));
    int ready[2];
    ASSERT_EQ(::pipe(ready), 0);
    const pid_t holder = ::fork();
    ASSERT_GE(holder, 0);
    if (holder == 0) {
        const int fd = ::open(path.c_str(), O_WRONLY | O_APPEND);
        if (fd < 0 || ::flock(fd, LOCK_EX) != 0) ::_exit(1);
        (void)!::write(ready[1], "x", 1);
        // Lets go in the end, saying so in the file first: a writer that waited for it fails
        // rather than hangs.
        ::sleep(60);
        (void)!::write(fd, "holder let go\n", 14);
        ::_exit(0);
    }
    char c = 0;
    ASSERT_EQ(::read(ready[0], &c, 1), 1);
    for (int i = 0; i < 5; ++i) EXPECT_TRUE(log.write("while held " + std::to_string(i)));
    ::kill(holder, SIGKILL);
    ::waitpid(holder, nullptr, 0);
    ::close(ready[0]);
    ::close(ready[1]);
    EXPECT_EQ(read_file(path), "before\nwhile held 0\nwhile held 1\nwhile held 2\nwhile held 3\nwhile held 4\n");
}
