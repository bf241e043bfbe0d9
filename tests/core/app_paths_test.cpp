/*
 * Checks which folder holds the program's data, using a temporary folder put in place of the
 * environment's. ScopedEnv sets the variables before each call, because the path functions read
 * them when called. The last test needs no environment and compares two functions on the running
 * executable.
 */
#include "core/app_paths.h"

#include <gtest/gtest.h>

#include "support/temp_dir.h"

namespace fs = std::filesystem;
using namespace velquor;
using velquor::test::ScopedEnv;
using velquor::test::TempDir;

TEST(AppPaths, LocalAppDataHoldsTheMakerFolder) {
    TempDir dir;
    ScopedEnv env("LOCALAPPDATA", dir.path().c_str());
    EXPECT_EQ(app_data_dir(false), dir / "Velquor");
    EXPECT_FALSE(fs::exists(dir / "Velquor"));  // nothing created without `create`
    EXPECT_EQ(app_data_dir(), dir / "Velquor");
    EXPECT_TRUE(fs::is_directory(dir / "Velquor"));
}

TEST(AppPaths, UnsetOrEmptyLocalAppDataUsesHome) {
    TempDir dir;
    ScopedEnv home("HOME", dir.path().c_str());
    // A null pointer stands for the unset variable, and both cases must lead to HOME.
    for (const char* value : {static_cast<const char*>(nullptr), ""}) {
        ScopedEnv env("LOCALAPPDATA", value);
        EXPECT_EQ(app_data_dir(false), dir / "Velquor");
    }
}

TEST(AppPaths, LegacyFolderWinsOnlyWhenItIsAFolder) {
    TempDir dir;
    ScopedEnv env("LOCALAPPDATA", dir.path().c_str());
    velquor::test::write_file(dir / "Dravo", "a file, not a folder");
    EXPECT_EQ(app_data_dir(), dir / "Velquor");
    EXPECT_EQ(candidate_app_data_dirs(), (std::vector<fs::path>{dir / "Velquor", dir / "Dravo"}));
    fs::remove(dir / "Dravo");
    fs::create_directory(dir / "Dravo");  // appears between two calls
    // The same call gave the other folder above, so the choice must follow the disk and not be
    // remembered.
    EXPECT_EQ(app_data_dir(), dir / "Dravo");
    EXPECT_EQ(candidate_app_data_dirs(), (std::vector<fs::path>{dir / "Dravo", dir / "Velquor"}));
}

TEST(AppPaths, ProgramDirHoldsTheRunningExecutable) {
    EXPECT_TRUE(fs::exists(executable_path()));
    EXPECT_EQ(executable_path().parent_path(), program_dir());
}
