// scripts/locked_build, with which scripts/test builds the benchmarks beside the tests, and the
// studio's own build of the runtime in the same tree (which some tests run) take one lock: each
// waits for the other, and the build's exit status is the script's.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <optional>
#include <thread>

#include "deploy/runtime_builder.h"

#include "support/child_process.h"
#include "support/temp_dir.h"
#include "support/wait.h"

namespace fs = std::filesystem;
using velquor::deploy::ExternalBuildLock;
using velquor::test::ChildProcess;
using velquor::test::TempDir;
using velquor::test::wait_until;

namespace {

// The path is built from the source folder, so the script is found whatever folder the test binary
// is started in, provided that folder is given as a full path.
const std::string LOCKED_BUILD = (fs::path(VELQUOR_SOURCE_DIR) / "scripts" / "locked_build").string();

// scripts/locked_build <lock> sh -c <script>, its stderr kept in the folder.
ChildProcess locked_shell(const TempDir& dir, const fs::path& lock, const std::string& script) {
    return ChildProcess(LOCKED_BUILD, {lock.string(), "/bin/sh", "-c", script}, {}, dir / "stderr.txt");
}

// Polls for up to 60 s until the child has ended, then returns its status. A timeout is recorded
// as a failure but does not end the helper, so exit_status() is still asked.
int exit_status_of(ChildProcess& child) {
    EXPECT_TRUE(wait_until([&] { return !child.running(); }, std::chrono::seconds(60)));
    return child.exit_status();
}

}  // namespace

TEST(BuildTreeLock, TheRuntimeBuildWaitsForABuildBesideTheTestsToEnd) {
    TempDir dir;
    const fs::path lock = dir / ".run_runtime_build.lock";
    ChildProcess build = locked_shell(dir, lock, "touch '" + (dir / "started").string() + "'; sleep 1; touch '" +
                                                     (dir / "ended").string() + "'");
    ASSERT_TRUE(build.started());
    // The script runs under the lock, so this file shows the lock is taken. Without the wait the
    // test could get it first, and the missing "ended" file would look like a broken lock.
    ASSERT_TRUE(wait_until([&] { return fs::exists(dir / "started"); }, std::chrono::seconds(60)));
    {
        // Blocks until the script lets go. "ended" is touched one second after "started", so a
        // constructor that returned early would find it missing.
        const ExternalBuildLock runtime_build = ExternalBuildLock::waiting(lock);
        EXPECT_TRUE(fs::exists(dir / "ended")) << "the runtime build got the tree while the other build ran";
    }
    EXPECT_EQ(exit_status_of(build), 0);
}

TEST(BuildTreeLock, ABuildBesideTheTestsWaitsForTheRuntimeBuildToEnd) {
    TempDir dir;
    const fs::path lock = dir / ".run_runtime_build.lock";
    // Held in an optional so that reset() can release the lock in the middle of the test.
    std::optional<ExternalBuildLock> runtime_build(ExternalBuildLock::waiting(lock));
    ChildProcess build = locked_shell(dir, lock, "touch '" + (dir / "ran").string() + "'");
    ASSERT_TRUE(build.started());
    // Gives the script time to start and reach the lock; a file missing right after the launch
    // would prove nothing.
    std::this_thread::sleep_for(std::chrono::milliseconds(1500));
    EXPECT_FALSE(fs::exists(dir / "ran")) << "the build ran while the runtime build had the tree";
    EXPECT_TRUE(build.running());
    runtime_build.reset();
    EXPECT_EQ(exit_status_of(build), 0);
    EXPECT_TRUE(fs::exists(dir / "ran"));
}

TEST(BuildTreeLock, TheScriptEndsWithTheBuildsExitStatusAndKeepsItsOutput) {
    TempDir dir;
    const fs::path lock = dir / ".run_runtime_build.lock";
    // In the last case the shell kills itself with SIGTERM, signal 15, which shells report as 128
    // + 15 = 143.
    for (const auto& [script, status] : std::vector<std::pair<std::string, int>>{
             {"exit 0", 0}, {"echo 'bench_x.cpp:3: error' >&2; exit 1", 1}, {"exit 7", 7}, {"kill -TERM $$", 128 + 15}}) {
        ChildProcess build = locked_shell(dir, lock, script);
        ASSERT_TRUE(build.started());
        EXPECT_EQ(exit_status_of(build), status) << script;
        if (status == 1) {
            EXPECT_THAT(velquor::test::read_file(dir / "stderr.txt"), ::testing::HasSubstr("bench_x.cpp:3: error"));
        }
    }
    // The lock's folder does not exist, so no lock file can be made there. /bin/true would end
    // with 0, so a zero here would report a build that ran without the lock.
    ChildProcess unusable(LOCKED_BUILD, {(dir / "no_such_folder" / "lock").string(), "/bin/true"}, {},
                          dir / "stderr.txt");
    EXPECT_NE(exit_status_of(unusable), 0) << "a lock that cannot be had is no build done";
}
