// The project folder of a new build: nothing is written through a link or over another
// project's files, every target is checked before the first write, and a write that fails on
// the way takes back what it made.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <set>
#include <string>

#include "brief_build_fixture.h"
#include "support/temp_dir.h"

namespace velquor::brief_test {
namespace {

namespace fs = std::filesystem;
using brief::BuildResult;
using brief::FileExistsError;

std::set<std::string> listing(const fs::path& dir) {
    std::set<std::string> out;
    for (const auto& e : fs::directory_iterator(dir)) out.insert(e.path().filename().string());
    return out;
}

std::string slurp(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

void spit(const fs::path& p, const std::string& text) { std::ofstream(p, std::ios::binary) << text; }

struct Built {
    Json brief = minimal_brief();
    BuildResult r = brief::build_project(brief);
    std::string write(const fs::path& dir, const std::string& name) const {
        return brief::write_project(r.project, r.report, r.applied, brief, dir.string(), name);
    }
    std::string refusal(const fs::path& dir, const std::string& name) const {
        try {
            write(dir, name);
        } catch (const FileExistsError& e) {
            return e.what();
        }
        return "(written)";
    }
};

// A side file that is a link, to a file outside the folder or to nowhere, is never written
// through: the build is refused and the link's target keeps its content.
TEST(BriefProjectFolder, SideFilesThatAreLinksAreNeverWrittenThrough) {
    const Built b;
    for (const char* side : {"brief_applied.json", "PROJECT_NOTES.md", "Cell.build_base.json", "Cell.todo.json"}) {
        SCOPED_TRACE(side);
        test::TempDir outside, dir;
        spit(outside / "precious.txt", "keep me");
        fs::create_symlink(outside / "precious.txt", dir / side);
        EXPECT_NE(b.refusal(dir.path(), "Cell"), "(written)");
        EXPECT_EQ(slurp(outside / "precious.txt"), "keep me");
        EXPECT_EQ(listing(dir.path()), (std::set<std::string>{side})) << "nothing else was written";
        fs::remove(dir / side);
        fs::create_symlink(outside / "missing.json", dir / side);
        EXPECT_NE(b.refusal(dir.path(), "Cell"), "(written)");
        EXPECT_FALSE(fs::exists(outside / "missing.json"));
    }
}

// A second project in a folder that holds another project's brief record is refused, saying so,
// and the first project's files stay as they were.
TEST(BriefProjectFolder, ASecondProjectInOneFolderIsRefused) {
    const Built b;
    test::TempDir dir;
    b.write(dir.path(), "First");
    const auto before = listing(dir.path());
    const std::string applied = slurp(dir / "brief_applied.json");
    const std::string notes = slurp(dir / "PROJECT_NOTES.md");
    EXPECT_EQ(b.refusal(dir.path(), "Second"), "The folder " + dir.path().string() +
                                                   " already holds another project's brief_applied.json -- choose a "
                                                   "folder of its own for this project.");
    EXPECT_EQ(brief::project_folder_problem(dir.path().string(), "Second"), b.refusal(dir.path(), "Second"));
    EXPECT_EQ(listing(dir.path()), before);
    EXPECT_EQ(slurp(dir / "brief_applied.json"), applied);
    EXPECT_EQ(slurp(dir / "PROJECT_NOTES.md"), notes);
    // Notes alone are another project's too.
    test::TempDir notes_only;
    spit(notes_only / "PROJECT_NOTES.md", "# Someone else\n");
    EXPECT_NE(b.refusal(notes_only.path(), "Cell").find("another project's PROJECT_NOTES.md"), std::string::npos);
    EXPECT_EQ(brief::project_folder_problem((dir / "fresh").string(), "Cell"), "");
}

// Every target is checked first: a folder where the build base goes writes nothing at all.
TEST(BriefProjectFolder, TargetsAreCheckedBeforeTheFirstWrite) {
    const Built b;
    test::TempDir dir;
    fs::create_directories(dir / "Cell.build_base.json");
    EXPECT_EQ(b.refusal(dir.path(), "Cell"), (dir / "Cell.build_base.json").string() + " already exists");
    EXPECT_EQ(listing(dir.path()), (std::set<std::string>{"Cell.build_base.json"}));
}

// A write that fails after some files are written removes them, so that a retry goes through.
TEST(BriefProjectFolder, AFailureMidwayTakesBackWhatItMade) {
    const Built b;
    test::TempDir dir;
    // The to-do file's fixed temporary name is taken by a folder: the last write fails.
    fs::create_directories(dir / "Cell.todo.json.tmp" / "inside");
    EXPECT_ANY_THROW(b.write(dir.path(), "Cell"));
    EXPECT_EQ(listing(dir.path()), (std::set<std::string>{"Cell.todo.json.tmp"}));
    fs::remove_all(dir / "Cell.todo.json.tmp");
    const std::string path = b.write(dir.path(), "Cell");
    EXPECT_TRUE(fs::is_regular_file(path));
    EXPECT_EQ(listing(dir.path()), (std::set<std::string>{"Cell.hmi", "Cell.build_base.json", "brief_applied.json",
                                                           "PROJECT_NOTES.md", "Cell.todo.json"}));

}

}  // namespace
}  // namespace velquor::brief_test
