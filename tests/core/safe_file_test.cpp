// The one writer of the programs' files, and the writers built on it, against paths that must
// not be destroyed: a link is followed, a pipe, folder, socket or device is refused untouched,
// a read-only file is refused, and no temporary file is left.
#include "core/safe_file.h"

#include <gtest/gtest.h>

#include "core/csv_writer.h"
#include "core/json_codec.h"
#include <fcntl.h>
#include <unistd.h>

#include "core/app_paths.h"
#include "core/error_log.h"
#include "core/sqlite_db.h"
#include "support/odd_targets.h"
#include "support/planted_names.h"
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

TEST(SafeFile, NoFixedNameIsWrittenThroughWhatWasPlantedUnderIt) {
    namespace fs = std::filesystem;
    struct Writer {
        const char* name;  // the fixed name, in the folder the writer is given
        std::function<void(const fs::path&)> write;
    };
    const auto append_to = [](const fs::path& p, int flags) {
        const int fd = open_fixed_name(p.c_str(), flags);
        if (fd < 0) throw std::system_error(errno, std::generic_category(), p.string());
        (void)::write(fd, "x", 1);
        ::close(fd);
    };
    const std::vector<Writer> writers = {
        {".velquor_write_test", [](const fs::path& d) { (void)is_writable_dir(d); }},
        {".velquor_write_test", [](const fs::path& d) { (void)can_create_files_in(d); }},
        {".velquor_write_test", [](const fs::path& d) { (void)resolve_log_dir(d); }},
        {"error.log",
         [](const fs::path& d) {
             RotatingLogFile log(d / "error.log", 1000, 3);
             (void)log.write("a record");
         }},
        {"crash.log", [&](const fs::path& d) { append_to(d / "crash.log", O_WRONLY | O_APPEND | O_CREAT); }},
        {"build.log", [&](const fs::path& d) { append_to(d / "build.log", O_WRONLY | O_CREAT | O_TRUNC); }},
        {"hmi_tag_bridge.json", [](const fs::path& d) { write_own_file_safely(d / "hmi_tag_bridge.json", "{}"); }},
        {"out.json.tmp",
         [](const fs::path& d) { write_file_safely(d / "out.json", "{}", fs::path(d / "out.json.tmp")); }},
        {"alarms.db",
         [](const fs::path& d) {
             SqliteDatabase db(d / "alarms.db");
             db.exec("CREATE TABLE t (x)");
         }},
        {"alarms.db-journal",
         [](const fs::path& d) {
             SqliteDatabase db(d / "alarms.db");
             db.exec("CREATE TABLE t (x); INSERT INTO t VALUES (1)");
         }},
    };
    for (const Writer& w : writers) {
        const auto faults = test::check_planted_name(w.name, w.write);
        EXPECT_TRUE(faults.empty()) << ::testing::PrintToString(faults);
    }
}

TEST(SafeFile, TheWriteProbeSeesAWritableFolderDespiteAPlantedNameAndLeavesOnlyWhatWasThere) {
    namespace fs = std::filesystem;
    TempDir dir;
    fs::create_symlink("/nonexistent/elsewhere", dir / ".velquor_write_test");
    ::mkfifo((dir / ".velquor_write_test-1").c_str(), 0644);
    EXPECT_TRUE(can_create_files_in(dir.path()));
    EXPECT_TRUE(is_writable_dir(dir.path()));
    EXPECT_EQ(std::distance(fs::directory_iterator(dir.path()), fs::directory_iterator()), 2);
    EXPECT_FALSE(can_create_files_in(dir / ".velquor_write_test-1")) << "a pipe is no folder";
    test::write_file(dir / "file", "x");
    EXPECT_FALSE(can_create_files_in(dir / "file" / "sub"));
}

}  // namespace velquor
