/*
 * Checks where the shipped manual and demo are looked up, and how the demo folder is installed
 * below a projects folder. The fixture builds a small stand-alone source tree for each test, and
 * the tests then install from it once or twice. Between them they pin down when an existing copy
 * is kept, when it is replaced, and what remains on disk after a failure.
 */
#include "core/user_docs.h"

#include <gtest/gtest.h>

#include "core/app_paths.h"
#include "support/temp_dir.h"

namespace fs = std::filesystem;
using namespace velquor;
using velquor::test::read_file;
using velquor::test::TempDir;
using velquor::test::write_file;

namespace {
// The paths are built from dir, so dir must stay declared before them. SetUp fills the source
// only; the projects folder does not exist until a test or an install makes it.
struct DemoFixture : ::testing::Test {
    TempDir dir;
    fs::path source = dir / "docs" / "Velquor_Demo";
    fs::path projects = dir / "home" / "Projects";
    void SetUp() override {
        write_file(source / "Velquor_Demo.hmi", "{\"version\": 3}");
        write_file(source / "Velquor_Demo_Line_datalog.db", "db");
        write_file(source / "sub" / "nested.txt", "n");
        // Two days back, so that a copy stamped with the current time can be told from one that
        // keeps the source's time.
        fs::last_write_time(source / "Velquor_Demo.hmi", fs::file_time_type::clock::now() - std::chrono::hours(48));
    }
};
}  // namespace

TEST(UserDocs, PathsFollowTheProgramFolder) {
    EXPECT_EQ(docs_dir(), program_dir() / "docs");
    EXPECT_EQ(manual_path(), program_dir() / "docs" / "Velquor_User_Manual.pdf");
    EXPECT_EQ(demo_source_dir(), program_dir() / "docs" / "Velquor_Demo");
    EXPECT_EQ(installed_demo_path("/p"), fs::path("/p/Velquor_Demo/Velquor_Demo.hmi"));
}

TEST_F(DemoFixture, FirstInstallCreatesTheProjectsFolderAndCopiesEverything) {
    const fs::path hmi = install_demo_from(source, projects);
    EXPECT_EQ(hmi, installed_demo_path(projects));
    EXPECT_EQ(read_file(hmi), "{\"version\": 3}");
    EXPECT_EQ(read_file(projects / "Velquor_Demo" / "sub" / "nested.txt"), "n");
    EXPECT_EQ(fs::last_write_time(hmi), fs::last_write_time(source / "Velquor_Demo.hmi"));
}

TEST_F(DemoFixture, SecondInstallKeepsTheUsersCopyUnlessReplaced) {
    const fs::path hmi = install_demo_from(source, projects);
    write_file(hmi, "user edits");
    write_file(projects / "Velquor_Demo" / "mine.txt", "added");
    EXPECT_EQ(install_demo_from(source, projects), hmi);
    EXPECT_EQ(read_file(hmi), "user edits");

    EXPECT_EQ(install_demo_from(source, projects, true), hmi);
    EXPECT_EQ(read_file(hmi), "{\"version\": 3}");
    // Replacing swaps the whole folder instead of merging into it, so a file the user added goes
    // too.
    EXPECT_FALSE(fs::exists(projects / "Velquor_Demo" / "mine.txt"));
    // no staging or old copies left beside it
    int entries = 0;
    // Counts direct children only: the demo folder itself is the one entry expected.
    for ([[maybe_unused]] auto& e : fs::directory_iterator(projects)) ++entries;
    EXPECT_EQ(entries, 1);
}

// The folder's presence decides, not the project file's: nothing is copied into it, and the
// returned path may name a file that does not exist.
TEST_F(DemoFixture, AFolderWithoutItsProjectFileIsStillReturned) {
    fs::create_directories(projects / "Velquor_Demo");
    EXPECT_EQ(install_demo_from(source, projects), installed_demo_path(projects));
    EXPECT_FALSE(fs::exists(installed_demo_path(projects)));
}

TEST_F(DemoFixture, MissingShippedProjectFails) {
    fs::remove(source / "Velquor_Demo.hmi");
    try {
        install_demo_from(source, projects);
        FAIL();
    } catch (const DemoNotFoundError& e) {
        EXPECT_EQ(std::string(e.what()), "Demo project not found:\n" + (source / "Velquor_Demo.hmi").string());
    }
    // The source has to be checked before anything is created, or an empty projects folder would
    // be left behind.
    EXPECT_FALSE(fs::exists(projects));
}

TEST_F(DemoFixture, FailedReplacementLeavesTheOldCopy) {
    const fs::path hmi = install_demo_from(source, projects);
    write_file(hmi, "user edits");
    // An unreadable source entry: a dangling symlink makes the copy fail part-way.
    fs::create_symlink(dir / "nowhere", source / "zz_broken");
    EXPECT_THROW(install_demo_from(source, projects, true), fs::filesystem_error);
    // The edits survive only if the old folder stays available until the new copy is complete.
    EXPECT_EQ(read_file(hmi), "user edits");
    int entries = 0;
    for ([[maybe_unused]] auto& e : fs::directory_iterator(projects)) ++entries;
    // A single entry means the partly made copy was cleared away as well.
    EXPECT_EQ(entries, 1);
}

TEST_F(DemoFixture, TargetThatIsAFileFails) {
    // A plain file occupies the demo folder's name; even with replacement requested it must be
    // neither deleted nor overwritten.
    write_file(projects / "Velquor_Demo", "a file");
    EXPECT_THROW(install_demo_from(source, projects, true), fs::filesystem_error);
    EXPECT_EQ(read_file(projects / "Velquor_Demo"), "a file");
}
