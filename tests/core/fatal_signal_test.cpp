#include "core/fatal_signal.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <csignal>
#include <cstdlib>
#include <regex>
#include <sys/wait.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>

#include "core/error_log.h"
#include "support/temp_dir.h"

namespace {

using ::testing::HasSubstr;
using velquor::test::read_file;
using velquor::test::TempDir;

#if defined(__SANITIZE_ADDRESS__)
constexpr bool UNDER_ASAN = true;
#else
constexpr bool UNDER_ASAN = false;
#endif

volatile int g_zero = 0;
volatile int g_seven = 7;
volatile int* volatile g_null = nullptr;

__attribute__((noinline)) void write_through_null() { *g_null = 1; }
__attribute__((noinline)) void divide_by_zero() { g_zero = g_seven / g_zero; }
__attribute__((noinline)) void call_abort() { std::abort(); }
__attribute__((noinline)) int recurse_without_end(int depth) {
    volatile char frame[512];
    frame[0] = static_cast<char>(depth);
    if (g_zero == 42) return 0;  // never: keeps the compiler from calling the recursion endless
    return recurse_without_end(depth + 1) + frame[0];
}
void overflow_the_stack() { (void)recurse_without_end(0); }

struct Crash {
    const char* what;
    void (*run)();
    int signal;
    const char* record;
    const char* function;
};

const Crash CRASHES[] = {
    {"null write", write_through_null, SIGSEGV, "Fatal signal SIGSEGV (Segmentation fault)", "write_through_null"},
    {"integer division by zero", divide_by_zero, SIGFPE, "Fatal signal SIGFPE (Floating point exception)",
     "divide_by_zero"},
    {"abort", call_abort, SIGABRT, "Fatal signal SIGABRT (Aborted)", "call_abort"},
    // Needs the alternate stack: the handler cannot run on the stack that overflowed.
    {"stack overflow", overflow_the_stack, SIGSEGV, "Fatal signal SIGSEGV (Segmentation fault)",
     "recurse_without_end"},
};

}  // namespace

TEST(FatalSignal, EachFatalSignalEndsTheProcessWithItsRecordAndTheNextStartNamesTheFunction) {
    for (const Crash& crash : CRASHES) {
        SCOPED_TRACE(crash.what);
        if (UNDER_ASAN && crash.signal != SIGABRT) continue;  // the sanitizer reports faults itself
        TempDir dir;
        const auto log = dir / "error.log";
        velquor::test::write_file(log, "2026-01-01 00:00:00,000 INFO     [velquor] === TEST starting ===\n");
        const pid_t child = fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            velquor::install_fatal_signal_log(log);
            crash.run();
            _exit(0);
        }
        int status = 0;
        ASSERT_EQ(waitpid(child, &status, 0), child);
        // The process still ends on its signal (exit status, core dump) after the record.
        ASSERT_TRUE(WIFSIGNALED(status));
        EXPECT_EQ(WTERMSIG(status), crash.signal);

        const std::string text = read_file(log);
        const std::string head = std::regex_replace(crash.record, std::regex(R"([()])"), R"(\$&)");
        const std::regex record(std::string(R"(\n\d{4}-\d\d-\d\d \d\d:\d\d:\d\d,\d{3} CRITICAL \[velquor\.crash\] )") +
                                head + R"(, thread \d+\n  #0  0x[0-9a-f]{16} \S+\+0x[0-9a-f]+\n)");
        EXPECT_TRUE(std::regex_search(text, record)) << text;

        // This test program has the same modules, so the frames are named as the next start would.
        const std::optional<std::string> report = velquor::previous_fatal_signal_report(log);
        ASSERT_TRUE(report.has_value()) << text;
        EXPECT_THAT(*report, HasSubstr(std::string(crash.record).substr(std::string("Fatal signal ").size())));
        EXPECT_THAT(*report, HasSubstr(crash.function)) << *report;
        EXPECT_THAT(*report, HasSubstr("fatal_signal_test.cpp:")) << *report;
    }
}

TEST(FatalSignal, ARecordBeforeTheLastStartIsNotReportedAgain) {
    TempDir dir;
    const auto log = dir / "error.log";
    const std::string crashed =
        "2026-01-01 00:00:00,000 INFO     [velquor] === TEST starting ===\n"
        "2026-01-01 00:00:01,000 CRITICAL [velquor.crash] Fatal signal SIGSEGV (Segmentation fault), thread 7\n"
        "  #0  0x00000000deadbeef /no/such/module.so+0x1f\n"
        "  #1  0x00000000deadbef0 /no/such/module.so+zz\n";
    velquor::test::write_file(log, crashed);
    // Frames of a module this process lacks, or that it cannot read, stay as they were written.
    const std::optional<std::string> report = velquor::previous_fatal_signal_report(log);
    ASSERT_TRUE(report.has_value());
    EXPECT_EQ(*report,
              "SIGSEGV (Segmentation fault), thread 7\n"
              "  #0  0x00000000deadbeef /no/such/module.so+0x1f\n"
              "  #1  0x00000000deadbef0 /no/such/module.so+zz\n");

    velquor::test::write_file(log, crashed + "2026-01-01 00:01:00,000 INFO     [velquor] === TEST starting ===\n");
    EXPECT_FALSE(velquor::previous_fatal_signal_report(log).has_value());
    EXPECT_FALSE(velquor::previous_fatal_signal_report(dir / "missing.log").has_value());
}

// The record goes where the log writes now, not to whatever holds the log's name: another user's
// file (a file of this user's that others can write, when this is not root) that took the name
// after the log's file was moved away from under it, or the log's own old file, kept as it was
// when no backup name could take it and the log went on in the data folder. With no log set up,
// a file that took the name is refused by the handler itself.
TEST(FatalSignal, TheRecordGoesWhereTheLogWritesNow) {
    if (velquor::logging_configured()) GTEST_SKIP() << "the log was already set up in this process";
    for (const std::string how : {"a file took its name", "the log went on in the data folder", "no log is set up"}) {
        SCOPED_TRACE(how);
        TempDir dir;
        velquor::test::ScopedEnv env("LOCALAPPDATA", (dir / "local").c_str());
        const auto app = dir / "app", log = app / "error.log", data = dir / "local" / "Velquor";
        std::filesystem::create_directories(app);
        // With no log set up the handler has the name only, and the file it opened beforehand.
        const bool taken = how != "the log went on in the data folder", no_log = how == "no log is set up";
        if (no_log) velquor::test::write_file(log, "");
        if (!taken) {
            for (const char* name : {"error.log.1", "error.log.2", "error.log.3"})
                std::filesystem::create_directories(app / name);
            // Past the start's room, short of the bound: a few records move it.
            velquor::test::write_file(log, std::string(2097152 - 64 * 1024 - 100, 'o') + "\n");
        }
        const pid_t child = fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            if (!no_log) velquor::setup_logging(app, "TEST");
            velquor::install_fatal_signal_log(log);
            if (taken) {
                std::filesystem::rename(log, app / "error.log.1");
                velquor::test::write_file(log, "planted\n");
                ::chmod(log.c_str(), 0666);
                if (::geteuid() == 0 && ::chown(log.c_str(), 65534, 65534) != 0) _exit(3);
            } else {
                for (int i = 0; i < 100; ++i) velquor::root_logger().info("record {} {}", i, std::string(1000, '.'));
            }
            call_abort();
            _exit(0);
        }
        int status = 0;
        ASSERT_EQ(waitpid(child, &status, 0), child);
        ASSERT_TRUE(WIFSIGNALED(status)) << "exit " << WEXITSTATUS(status);
        const std::string record = "CRITICAL [velquor.crash] Fatal signal SIGABRT";
        EXPECT_THAT(read_file(log), ::testing::Not(HasSubstr(record)));
        if (taken) {
            EXPECT_EQ(read_file(log), "planted\n");
            EXPECT_THAT(read_file(app / "error.log.1"), HasSubstr(record));
        } else {
            EXPECT_THAT(read_file(data / "error.log"), HasSubstr(record));
        }
    }
}

// The previous run's record is read before the log is set up, from whatever holds the log's name:
// a pipe there must not hold the start (the read runs in a child with an alarm, so a read that
// waits fails the row instead of the suite), and a record in a file the log would refuse (a link,
// another user's, one others can write) is no record of this program's. A file of this user's
// is read as before.
TEST(FatalSignal, ThePreviousRecordIsReadOnlyFromAFileTheLogWouldTake) {
    const std::string crashed =
        "2026-01-01 00:00:01,000 CRITICAL [velquor.crash] Fatal signal SIGSEGV (Segmentation fault), thread 7\n"
        "  #0  0x00000000deadbeef /no/such/module.so+0x1f\n";
    struct Row {
        const char* kind;
        bool reported;
    };
    const bool root = ::geteuid() == 0;
    for (const Row row : {Row{"own file", true}, Row{"FIFO", false}, Row{"link", false}, Row{"file others can write", false},
                          Row{"another user's file", false}}) {
        if (std::string(row.kind) == "another user's file" && !root) continue;
        SCOPED_TRACE(row.kind);
        TempDir dir;
        const auto log = dir / "error.log";
        const std::string kind = row.kind;
        if (kind == "FIFO") {
            ASSERT_EQ(::mkfifo(log.c_str(), 0600), 0);
        } else if (kind == "link") {
            velquor::test::write_file(dir / "elsewhere.log", crashed);
            std::filesystem::create_symlink(dir / "elsewhere.log", log);
        } else {
            velquor::test::write_file(log, crashed);
            if (kind == "file others can write") ::chmod(log.c_str(), 0666);
            if (kind == "another user's file") {
                ASSERT_EQ(::chown(log.c_str(), 65534, 65534), 0);
            }
        }
        const pid_t pid = ::fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            ::alarm(10);
            ::_exit(velquor::previous_fatal_signal_report(log).has_value() ? 3 : 4);
        }
        int status = 0;
        ASSERT_EQ(::waitpid(pid, &status, 0), pid);
        ASSERT_TRUE(WIFEXITED(status)) << "the read did not end (signal " << (WIFSIGNALED(status) ? WTERMSIG(status) : 0) << ")";
        EXPECT_EQ(WEXITSTATUS(status), row.reported ? 3 : 4);
    }
}
