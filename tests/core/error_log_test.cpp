#include "core/error_log.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <regex>
#include <thread>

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

TEST(RotatingLogFile, FailedRotationKeepsWritingAndRetriesLater) {
    TempDir dir;
    const fs::path log = dir / "error.log";
    RotatingLogFile file(log, 50, 3);
    // The oldest backup cannot be removed while it is a non-empty folder.
    fs::create_directories(dir / "error.log.3" / "held");
    ASSERT_TRUE(file.write(std::string(45, 'a')));
    ASSERT_TRUE(file.write("kept despite failed rotation"));
    EXPECT_EQ(read_file(log), std::string(45, 'a') + "\nkept despite failed rotation\n");
    fs::remove_all(dir / "error.log.3");
    ASSERT_TRUE(file.write("after"));
    EXPECT_EQ(read_file(log), "after\n");
    EXPECT_EQ(read_file(dir / "error.log.1"), std::string(45, 'a') + "\nkept despite failed rotation\n");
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
