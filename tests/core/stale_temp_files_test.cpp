// A save killed half-way leaves "<name>.tmp-<pid>-<n>" beside the file; the next save or open
// removes such a file once its process is gone, and nothing else.
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <string>

#include <gtest/gtest.h>

#include "core/file_stamp.h"
#include "core/safe_file.h"
#include "support/temp_dir.h"

namespace fs = std::filesystem;
using namespace velquor;
using test::read_file;
using test::write_file;

namespace {

// The pid of a process that has ended and been reaped.
pid_t gone_pid() {
    const pid_t child = ::fork();
    if (child == 0) ::_exit(0);
    int status = 0;
    ::waitpid(child, &status, 0);
    return child;
}

}  // namespace

TEST(StaleTempFiles, OnlyPlainFilesOfOurPatternWhoseProcessIsGoneAreRemoved) {
    test::TempDir dir;
    const fs::path project = dir / "P.hmi";
    write_file(project, "{}");
    const std::string gone = std::to_string(gone_pid());
    const std::string alive = std::to_string(::getppid());
    const std::string mine = std::to_string(::getpid());
    write_file(dir / ("P.hmi.tmp-" + gone + "-0"), "half");
    write_file(dir / ("P.hmi.tmp-" + gone + "-17"), "half");
    // Kept: a live process's save, this process's own, other names and other shapes.
    const std::vector<std::string> kept = {"P.hmi.tmp-" + alive + "-0", "P.hmi.tmp-" + mine + "-3",
                                           "Q.hmi.tmp-" + gone + "-0",  "P.hmi.tmp-" + gone,
                                           "P.hmi.tmp-" + gone + "-x",  "P.hmi.tmp-" + gone + "-1.bak",
                                           "P.hmi.tmp--0",              "P.hmi.bak"};
    for (const std::string& name : kept) write_file(dir / name, "keep");
    // A link and a folder of the pattern are never removed, nor what a link names.
    write_file(dir / "outside.txt", "precious");
    fs::create_symlink(dir / "outside.txt", dir / ("P.hmi.tmp-" + gone + "-5"));
    fs::create_directory(dir / ("P.hmi.tmp-" + gone + "-6"));

    const std::vector<fs::path> removed = remove_stale_temp_files(project);
    EXPECT_EQ(removed.size(), 2u);
    EXPECT_FALSE(fs::exists(dir / ("P.hmi.tmp-" + gone + "-0")));
    EXPECT_FALSE(fs::exists(dir / ("P.hmi.tmp-" + gone + "-17")));
    for (const std::string& name : kept) EXPECT_TRUE(fs::exists(dir / name)) << name;
    EXPECT_TRUE(fs::is_symlink(dir / ("P.hmi.tmp-" + gone + "-5")));
    EXPECT_TRUE(fs::is_directory(dir / ("P.hmi.tmp-" + gone + "-6")));
    EXPECT_EQ(read_file(dir / "outside.txt"), "precious");
    EXPECT_EQ(read_file(project), "{}");
}

TEST(StaleTempFiles, ThroughALinkTheTargetsFolderIsCleaned) {
    test::TempDir dir;
    fs::create_directories(dir / "real");
    write_file(dir / "real" / "P.hmi", "{}");
    fs::create_symlink(dir / "real" / "P.hmi", dir / "L.hmi");
    const std::string gone = std::to_string(gone_pid());
    write_file(dir / "real" / ("P.hmi.tmp-" + gone + "-0"), "half");
    EXPECT_EQ(remove_stale_temp_files(dir / "L.hmi").size(), 1u);
    EXPECT_FALSE(fs::exists(dir / "real" / ("P.hmi.tmp-" + gone + "-0")));
}

TEST(FileStampTest, AnotherContentIsAChangeTheSameBytesAreNot) {
    test::TempDir dir;
    const fs::path f = dir / "P.hmi";
    write_file(f, "abc");
    const std::optional<FileStamp> read = stamp_of_file(f);
    ASSERT_TRUE(read);
    EXPECT_FALSE(file_changed_since(f, *read));
    // The same size, another content, and the time put back as it was: still a change.
    const auto time = fs::last_write_time(f);
    write_file(f, "abd");
    fs::last_write_time(f, time);
    EXPECT_TRUE(file_changed_since(f, *read));
    // Written anew with the bytes it had: no change, whatever the time.
    write_file(f, "abc");
    EXPECT_FALSE(file_changed_since(f, *read));
    write_file(f, "abcd");
    EXPECT_TRUE(file_changed_since(f, *read));
    fs::remove(f);
    EXPECT_TRUE(file_changed_since(f, *read));
    EXPECT_FALSE(stamp_of_file(f));
    const FileStamp written = stamp_of_written(f, "xyz");
    write_file(f, "xyz");
    EXPECT_FALSE(file_changed_since(f, written));
}
