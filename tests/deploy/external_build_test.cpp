// One external compile against the fake compiler: pre-flight, lock, stale sources, the logged
// run with its last lines, the child's environment and the move to the result folder.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <csignal>
#include <sys/wait.h>
#include <unistd.h>

#include "deploy/build_fixture.h"
#include "deploy/runtime_builder.h"

namespace fs = std::filesystem;
using namespace velquor::deploy;
using velquor::test::BuildTree;
using velquor::test::error_of;
using velquor::test::read_file;
using velquor::test::ScopedEnv;
using velquor::test::write_file;
using ::testing::HasSubstr;

namespace {

// Compiles the runtime entry with fixed names and version, so the tests differ just in the tree
// and in the options of the fake compiler. A failure comes out as an exception, whose text
// error_of collects.
std::string compile_runtime(BuildTree& t) {
    return _external_compile(t.root, t.root / "src" / "run_runtime.cpp", "Velquor_Runtime.exe", "Velquor Runtime",
                             "1.11.244", t.settings());
}

// Lines "compiling module <i>" from first to last, joined by newlines with none at the end:
// numbered(1, 2) gives "compiling module 1\ncompiling module 2". A whole log needs one more
// newline after it.
std::string numbered(int from, int to) {
    std::string s;
    for (int i = from; i <= to; ++i) s += (i > from ? "\n" : "") + ("compiling module " + std::to_string(i));
    return s;
}

const std::string REFUSAL =
    "Another FakeCC build is already running (from another Dev Tool window, or a build_*.sh script). Wait for it to "
    "finish, then try again.";

}  // namespace

TEST(ExternalBuild, PreflightNamesTheMissingDriverLibrariesInTableOrderAndTouchesNothing) {
    BuildTree t;
    // Given with freetds first, but the message names snap7 first, so the order is that of the
    // driver table and not of this list.
    t.compiler->missing = {"freetds", "snap7"};
    EXPECT_EQ(error_of([&] { compile_runtime(t); }),
              "Driver package(s) not installed in the build FakeCC (/opt/fakecc/bin/fakecc): snap7 (Siemens), freetds "
              "(SQL Server (SQL_READ/SQL_WRITE)).\n\nThe compiled Runtime would ship without them. Install with:\n"
              "\"/opt/fakecc/bin/fakecc\" install -r build_requirements.txt");
    // The check comes before the output folder is made, so a refused build leaves nothing behind.
    EXPECT_FALSE(fs::exists(t.dist()));
}

TEST(ExternalBuild, WithoutAWindowsEnvironmentOrAnEntryTheCompileFailsBeforeAnythingRuns) {
    BuildTree t;
    auto s = t.settings();
    // A null environment is how the settings say that there is no Windows to build on.
    s.environment = nullptr;
    EXPECT_THAT(error_of([&] { build_runtime_dist_windows(t.root, s); }), HasSubstr("The Windows build runs on Windows only"));
    fs::remove(t.root / "src" / "run_runtime.cpp");
    EXPECT_THROW(build_runtime_dist_windows(t.root, t.settings()), fs::filesystem_error);
    EXPECT_FALSE(fs::exists(t.dist()));
}

TEST(ExternalBuild, AFailedCompileReportsItsLastLinesAndTheLogAndKeepsThePreviousResult) {
    struct Case {
        int printed;
        std::string last;
    };
    // The message quotes at most 25 lines: of 30 printed lines it shows 6 to 30, of 100 it shows
    // 76 to 100. Three lines appear in full, and none leaves the place empty.
    for (const Case& c : {Case{0, ""}, Case{3, numbered(1, 3)}, Case{30, numbered(6, 30)}, Case{100, numbered(76, 100)}}) {
        SCOPED_TRACE(c.printed);
        BuildTree t;
        write_file(t.dist() / "Velquor_Runtime_Windows" / "Velquor_Runtime.exe", "old build");
        t.compiler->fake_options = {"--fake-count", std::to_string(c.printed), "--fake-status", "2"};
        const fs::path log = t.dist() / "run_runtime_external_build.log";
        EXPECT_EQ(error_of([&] { compile_runtime(t); }),
                  "FakeCC failed (exit status 2). Last output:\n\n" + c.last + "\n\nFull log: " + log.string());
        EXPECT_EQ(read_file(log), c.printed ? numbered(1, c.printed) + "\n" : "");
        EXPECT_EQ(read_file(t.dist() / "Velquor_Runtime_Windows" / "Velquor_Runtime.exe"), "old build");
        // The lock went with the failed compile.
        EXPECT_NO_THROW(ExternalBuildLock(t.dist(), "FakeCC"));
    }
}

TEST(ExternalBuild, CarriageReturnsEndLinesAndUndecodableBytesBecomeReplacementCharacters) {
    BuildTree t;
    // A lone \r ends a line and \r\n ends it once, so "100%" is not followed by an empty line. The
    // two bytes \xff and \xfe are not valid UTF-8, and the last line has no newline.
    write_file(t.workspace / "output.bin", "10%\r50%\r100%\r\nline \xff\xfe end  \r\n\t\n last");
    t.compiler->fake_options = {"--fake-lines", (t.workspace / "output.bin").string(), "--fake-status", "1"};
    const std::string message = error_of([&] { compile_runtime(t); });
    const std::string log = (t.dist() / "run_runtime_external_build.log").string();
    // In the message the lines lose their trailing blanks: "end  " becomes "end" and the line with
    // just a tab becomes empty. The leading blank of " last" stays.
    EXPECT_EQ(message, "FakeCC failed (exit status 1). Last output:\n\n10%\n50%\n100%\nline \uFFFD\uFFFD end\n\n last"
                       "\n\nFull log: " + log);
    // The log keeps the blanks and the tab, and adds no newline after the unfinished last line.
    EXPECT_EQ(read_file(log), "10%\n50%\n100%\nline \uFFFD\uFFFD end  \n\t\n last");
    // The echo gets the same lines.
    EXPECT_EQ(t.out.str(), "10%\n50%\n100%\nline \uFFFD\uFFFD end  \n\t\n last");
}

TEST(ExternalBuild, TheCompilerFindsPackagesBesideTheRootThroughItsSearchVariable) {
    struct Case {
        const char* previous;  // null: unset
        std::string expected_suffix;
    };
    // Unset and empty must give the same result. An earlier value is kept after the workspace,
    // separated by a semicolon.
    for (const Case& c : {Case{nullptr, ""}, Case{"", ""}, Case{"/opt/qt;/opt/x", ";/opt/qt;/opt/x"}}) {
        SCOPED_TRACE(c.previous ? c.previous : "<unset>");
        BuildTree t;
        ScopedEnv var("CMAKE_PREFIX_PATH", c.previous);
        const fs::path record = t.workspace / "record.txt";
        t.compiler->fake_options = {"--fake-record", record.string()};
        compile_runtime(t);
        // The newlines on both sides make this a match of the whole line, so a stray semicolon
        // after the workspace would fail the first two cases.
        EXPECT_THAT(read_file(record), HasSubstr("\nsearch=" + t.workspace.path().string() + c.expected_suffix + "\n"));
    }
}

TEST(ExternalBuild, ASuccessfulCompileReplacesTheResultFolderUnderTheRequestedProgramName) {
    BuildTree t;
    // Cleared so that the recorded search path below is the workspace alone, whatever the machine
    // running the test has set.
    ScopedEnv search("CMAKE_PREFIX_PATH", nullptr);
    // A file from an earlier result: it must be gone afterwards, which shows the folder is
    // replaced and not merged into.
    write_file(t.dist() / "Velquor_Runtime_Windows" / "added_by_hand.txt", "x");
    const fs::path record = t.workspace / "record.txt";
    t.compiler->fake_options = {"--fake-record", record.string()};
    const std::string result = build_runtime_dist_windows(t.root, t.settings());
    const fs::path dir = t.dist() / "Velquor_Runtime_Windows";
    EXPECT_EQ(result, dir.string());
    EXPECT_TRUE(fs::is_regular_file(dir / "Velquor_Runtime.exe"));
    // The compiler names the program after its source file, so run_runtime.exe has to be renamed
    // to the requested name.
    EXPECT_FALSE(fs::exists(dir / "run_runtime.exe"));
    EXPECT_TRUE(fs::is_regular_file(dir / "lib" / "qt.dll"));
    EXPECT_FALSE(fs::exists(dir / "added_by_hand.txt"));
    EXPECT_TRUE(fs::is_directory(dir / "Projects"));
    EXPECT_FALSE(fs::exists(t.dist() / "run_runtime.dist"));
    EXPECT_EQ(read_file(dir / "velquor.ico"), read_file(t.root / "branding" / "velquor.ico"));
    // The icon keeps its modification time as well as its content.
    EXPECT_EQ(fs::last_write_time(dir / "velquor.ico"), fs::last_write_time(t.root / "branding" / "velquor.ico"));
    // The lock file stays, empty.
    EXPECT_TRUE(fs::is_regular_file(t.dist() / ".external_build.lock"));
    EXPECT_EQ(fs::file_size(t.dist() / ".external_build.lock"), 0u);
    // The record holds the compiler's arguments in order, one to a line, followed by its search
    // path. An added, lost or moved option fails here.
    EXPECT_EQ(read_file(record), "--standalone\n--company=Velquor\n--product=Velquor Runtime\n--version=1.11.244\n"
                                 "--icon=branding/velquor.ico\n--output-dir=" + t.dist().string() + "\n" +
                                     (t.root / "src" / "run_runtime.cpp").string() + "\nsearch=" +
                                     t.workspace.path().string() + "\n");
}

TEST(ExternalBuild, OnlyTopLevelGeneratedSourcesOfTheWorkFolderAreRemoved) {
    BuildTree t;
    compile_runtime(t);  // no work folder yet: nothing to clear
    const fs::path work = t.dist() / "run_runtime.build";
    // Of these just "a.c" is to go: "a.obj" has another ending, "b.C" differs in case, and
    // "sub/c.c" lies a level deeper. The folder named "folder.c" below must stay because it is not
    // a file.
    for (const char* name : {"a.c", "a.obj", "b.C", "sub/c.c"}) write_file(work / name, "x");
    fs::create_directories(work / "folder.c");
    compile_runtime(t);
    EXPECT_FALSE(fs::exists(work / "a.c"));
    for (const char* name : {"a.obj", "b.C", "sub/c.c", "folder.c"}) EXPECT_TRUE(fs::exists(work / name)) << name;
}

TEST(ExternalBuild, ASecondHandleInThisProcessOrAForkedChildIsRefusedUntilTheHolderLetsGo) {
    BuildTree t;
    // The lock file lies in this folder, and the test takes the lock before any compile could have
    // made it.
    fs::create_directories(t.dist());
    {
        ExternalBuildLock held(t.dist(), "FakeCC");
        // The lock must belong to the handle and not to the process, or a second build in the same
        // process would be let in.
        EXPECT_EQ(error_of([&] { ExternalBuildLock second(t.dist(), "FakeCC"); }), REFUSAL);
        // A compile is refused at once, before the compiler starts.
        EXPECT_EQ(error_of([&] { compile_runtime(t); }), REFUSAL);
        EXPECT_FALSE(fs::exists(t.dist() / "run_runtime_external_build.log"));

        const pid_t child = ::fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            // The exit code carries the result to the parent: 0 for the expected refusal, 1 if the
            // lock was had, 2 for another exception. The child leaves by _exit, so it does not run
            // the destructors of the objects it inherited, which could release the lock or remove
            // the tree.
            int code = 3;
            try {
                ExternalBuildLock lock(t.dist(), "FakeCC");
                code = 1;
            } catch (const BuildError&) {
                code = 0;
            } catch (...) {
                code = 2;
            }
            ::_exit(code);
        }
        int status = 0;
        ASSERT_EQ(::waitpid(child, &status, 0), child);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    }
    EXPECT_NO_THROW(ExternalBuildLock(t.dist(), "FakeCC"));
    EXPECT_NO_THROW(compile_runtime(t));
}

TEST(ExternalBuild, AHolderKilledWithSigkillLeavesNoStaleLock) {
    BuildTree t;
    fs::create_directories(t.dist());
    // The holder sends one byte once it has the lock. The parent's read blocks until then, so its
    // own attempt cannot come too early.
    int ready[2];
    ASSERT_EQ(::pipe(ready), 0);
    const pid_t holder = ::fork();
    ASSERT_GE(holder, 0);
    if (holder == 0) {
        ::close(ready[0]);
        try {
            ExternalBuildLock lock(t.dist(), "FakeCC");
            const char c = 'L';
            if (::write(ready[1], &c, 1) != 1) ::_exit(1);
            // The holder sleeps until SIGKILL ends it. Its destructor never runs, so the release
            // has to come from the system when the process is gone.
            for (;;) ::pause();
        } catch (...) {
            ::_exit(1);
        }
    }
    ::close(ready[1]);
    char c = 0;
    // If the holder fails before writing, its end of the pipe closes and the read returns 0, so
    // the test fails here and does not hang.
    ASSERT_EQ(::read(ready[0], &c, 1), 1);
    ::close(ready[0]);
    EXPECT_EQ(error_of([&] { ExternalBuildLock lock(t.dist(), "FakeCC"); }), REFUSAL);
    ::kill(holder, SIGKILL);
    int status = 0;
    // kill() returns before the process has ended; waiting for it makes sure the lock is released
    // before the next attempt.
    ASSERT_EQ(::waitpid(holder, &status, 0), holder);
    EXPECT_NO_THROW(ExternalBuildLock(t.dist(), "FakeCC"));
    EXPECT_EQ(fs::file_size(t.dist() / ".external_build.lock"), 0u);
}

TEST(ExternalBuild, TheStudioEntryYieldsTheStudioFolder) {
    BuildTree t;
    // The same steps with the other entry: the log takes the stem of the source, "main", while the
    // program and folder carry the studio's name.
    const std::string dir = _external_compile(t.root, t.root / "src" / "main.cpp", "Velquor_Studio.exe",
                                              "Velquor Studio", "1.20.517", t.settings());
    EXPECT_EQ(dir, (t.dist() / "Velquor_Studio_Windows").string());
    EXPECT_TRUE(fs::is_regular_file(fs::path(dir) / "Velquor_Studio.exe"));
    EXPECT_FALSE(fs::exists(fs::path(dir) / "main.exe"));
    EXPECT_TRUE(fs::exists(t.dist() / "main_external_build.log"));
}
