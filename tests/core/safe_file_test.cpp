// The one writer of the programs' files, and the writers built on it, against paths that must
// not be destroyed: a link is followed, a pipe, folder, socket or device is refused untouched,
// a read-only file is refused, and no temporary file is left.
#include "core/safe_file.h"

#include <gtest/gtest.h>

#include "core/csv_writer.h"
#include "core/json_codec.h"
#include "support/odd_targets.h"
#include "support/temp_dir.h"

namespace velquor {
namespace {

using test::TempDir;

bool holds(const std::filesystem::path& p, const std::string& text) { return test::read_file(p) == text; }

}  // namespace

TEST(SafeFile, EveryWriterFollowsLinksAndRefusesWhatIsNoPlainFile) {
    struct Writer {
        const char* name;
        std::function<void(const std::filesystem::path&)> write;
        std::string expected;
    };
    const std::vector<Writer> writers = {
        {"write_file_safely", [](const std::filesystem::path& p) { write_file_safely(p, "new"); }, "new"},
        {"write_file_safely with a fixed temporary name",
         [](const std::filesystem::path& p) { write_file_safely(p, "new", std::filesystem::path(p.string() + ".tmp")); }, "new"},
        {"write_json_file", [](const std::filesystem::path& p) { write_json_file(p, Json{{"a", 1}}); }, "{\n  \"a\": 1\n}"},
        {"CsvFile",
         [](const std::filesystem::path& p) {
             CsvFile f(p);
             f.writer().field("x,y");
             f.writer().end_row();
             f.finish();
         },
         "\"x,y\"\r\n"},
    };
    for (const Writer& w : writers) {
        TempDir dir;
        const auto faults = test::check_safe_writer(dir.path(), ".out", w.write,
                                                    [&](const std::filesystem::path& p) { return holds(p, w.expected); });
        EXPECT_TRUE(faults.empty()) << w.name << ":\n" << ::testing::PrintToString(faults);
    }
}

TEST(SafeFile, AReplacementThatIsNotCommittedLeavesTheOldFile) {
    TempDir dir;
    test::write_file(dir / "kept.txt", "old");
    std::filesystem::permissions(dir / "kept.txt", std::filesystem::perms(0640));
    {
        FileReplacement r(dir / "kept.txt");
        test::write_file(r.temp(), "half");
    }
    EXPECT_EQ(test::read_file(dir / "kept.txt"), "old");
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path()), std::filesystem::directory_iterator()), 1);
    write_file_safely(dir / "kept.txt", "new");
    EXPECT_EQ(test::read_file(dir / "kept.txt"), "new");
    EXPECT_EQ(std::filesystem::status(dir / "kept.txt").permissions(), std::filesystem::perms(0640));
    try {
        write_file_safely(dir / "missing" / "x.txt", "new");
        ADD_FAILURE();
    } catch (const FileWriteError& e) {
        EXPECT_EQ(std::string(e.what()), "Cannot write " + (dir / "missing" / "x.txt").string() + ": No such file or directory");
    }
}

}  // namespace velquor
