// The one writer of the programs' files, and the writers built on it, against paths that must
// not be destroyed: a link is followed, a pipe, folder, socket or device is refused untouched,
// a read-only file is refused, and no temporary file is left.
#include "core/safe_file.h"

#include <gtest/gtest.h>

#include "core/csv_writer.h"
#include "core/json_codec.h"
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <functional>
#include <string>
#include <system_error>
#include <vector>

#include "core/app_paths.h"
#include "core/error_log.h"
#include "core/sqlite_db.h"
#include "support/odd_targets.h"
#include "support/planted_names.h"
#include "support/temp_dir.h"

namespace velquor {
namespace {

using test::TempDir;

// Compares the whole text read, so bytes left over from a longer old file count as a mismatch too.
bool holds(const std::filesystem::path& p, const std::string& text) { return test::read_file(p) == text; }

}  // namespace

// Writers with different interfaces are wrapped as functions of a path, so that one checker can
// run the same odd targets against them all. The expected text is what a successful write must
// leave, byte for byte.
TEST(SafeFile, EveryWriterFollowsLinksAndRefusesWhatIsNoPlainFile) {
    struct Writer {
        const char* name;
        std::function<void(const std::filesystem::path&)> write;
        std::string expected;
    };
    // The expected texts fix each format: the JSON is indented by two spaces and has no final
    // newline, and the CSV field is quoted because x,y contains the separator, with CR LF ending
    // the row.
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
        // A new folder for each writer keeps the files of one from being counted against the next.
        TempDir dir;
        const auto faults = test::check_safe_writer(dir.path(), ".out", w.write,
                                                    [&](const std::filesystem::path& p) { return holds(p, w.expected); });
        EXPECT_TRUE(faults.empty()) << w.name << ":\n" << ::testing::PrintToString(faults);
    }
}

TEST(SafeFile, AReplacementThatIsNotCommittedLeavesTheOldFile) {
    TempDir dir;
    test::write_file(dir / "kept.txt", "old");
    // The mode is set before the first replacement so that the last check can show it is carried
    // over to the new content. A file created afresh would usually get another mode, such as 0644
    // under a umask of 022.
    std::filesystem::permissions(dir / "kept.txt", std::filesystem::perms(0640));
    {
        // The replacement goes out of scope without a commit, after its temporary file has been
        // half written. That is the path an exception between the two steps would take.
        FileReplacement r(dir / "kept.txt");
        test::write_file(r.temp(), "half");
    }
    EXPECT_EQ(test::read_file(dir / "kept.txt"), "old");
    // One entry means that only kept.txt is there, so the abandoned temporary file has been
    // removed.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path()), std::filesystem::directory_iterator()), 1);
    write_file_safely(dir / "kept.txt", "new");
    EXPECT_EQ(test::read_file(dir / "kept.txt"), "new");
    EXPECT_EQ(std::filesystem::status(dir / "kept.txt").permissions(), std::filesystem::perms(0640));
    try {
        // The parent folder does not exist, so nothing can be created there. The message must name
        // the target the caller asked for, not a temporary file.
        write_file_safely(dir / "missing" / "x.txt", "new");
        ADD_FAILURE();
    } catch (const FileWriteError& e) {
        EXPECT_EQ(std::string(e.what()), "Cannot write " + (dir / "missing" / "x.txt").string() + ": No such file or directory");
    }
}

// Each writer gets only a folder and makes the fixed name itself, while the checker gets that name
// separately to plant things under. The two must agree, or the row would test a name that the
// writer never touches.
TEST(SafeFile, NoFixedNameIsWrittenThroughWhatWasPlantedUnderIt) {
    namespace fs = std::filesystem;
    struct Writer {
        const char* name;  // the fixed name, in the folder the writer is given
        std::function<void(const fs::path&)> write;
    };
    // Turns the descriptor interface into one that throws: a negative result becomes a
    // system_error carrying errno, so a refused open ends before the write.
    const auto append_to = [](const fs::path& p, int flags) {
        const int fd = open_fixed_name(p.c_str(), flags);
        if (fd < 0) throw std::system_error(errno, std::generic_category(), p.string());
        (void)::write(fd, "x", 1);
        ::close(fd);
    };
    // The probe rows drop their results, since here only what happens to the planted name counts.
    // In the out.json.tmp row the planted name is the temporary file, not the target.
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
             // With a rollback journal, SQLite names it after the database with -journal added, so
             // the planted entry stands beside the database rather than under its own name.
             // Creating and filling a table gives SQLite changes to journal.
             SqliteDatabase db(d / "alarms.db");
             db.exec("CREATE TABLE t (x); INSERT INTO t VALUES (1)");
         }},
    };
    for (const Writer& w : writers) {
        const auto faults = test::check_planted_name(w.name, w.write);
        EXPECT_TRUE(faults.empty()) << ::testing::PrintToString(faults);
    }
}

// A second hard link is the one planted thing that looks like a plain file of the name itself:
// writing it in place would write the file it is linked to, wherever that stands. Every writer
// of a fixed name refuses it, and the linked file keeps its bytes.
TEST(SafeFile, AHardLinkPlantedUnderAFixedNameIsRefusedAndTheLinkedFileUntouched) {
    namespace fs = std::filesystem;
    // Each writer gives what came of its write: the error text of the refusal, or "written"; a
    // refusal may name the planted path.
    struct Writer {
        const char* name;
        std::function<std::string(const fs::path&)> write;
        // The exact outcome expected. {planted} stands for the full path, which is known only once
        // the temporary folder exists.
        std::string refusal;
    };
    // Unlike the helper of the test before, this one returns the error text instead of throwing,
    // so that refusal and success can be compared as strings.
    const auto append_to = [](const fs::path& p, int flags) -> std::string {
        const int fd = open_fixed_name(p.c_str(), flags);
        if (fd < 0) return std::system_category().message(errno);
        (void)::write(fd, "x", 1);
        ::close(fd);
        return "written";
    };
    const std::vector<Writer> writers = {
        {"crash.log", [&](const fs::path& d) { return append_to(d / "crash.log", O_WRONLY | O_APPEND | O_CREAT); },
         "Too many links"},
        {"build.log", [&](const fs::path& d) { return append_to(d / "build.log", O_WRONLY | O_CREAT | O_TRUNC); },
         "Too many links"},
        {"error.log",
         [](const fs::path& d) {
             try {
                 RotatingLogFile log(d / "error.log", 1000, 3);
                 // A log that opens but does not write gives a third text, so it cannot pass for a
                 // refusal at opening.
                 return log.write("a record") ? std::string("written") : std::string("not written");
             } catch (const std::runtime_error& e) {
                 return std::string(e.what());
             }
         },
         "cannot open log file {planted} (it has a second hard link): Too many links"},
        {"out.json.tmp",
         [](const fs::path& d) {
             try {
                 // The link stands under the temporary name while out.json itself does not exist,
                 // so the refusal can only concern the temporary file.
                 write_file_safely(d / "out.json", "{}", fs::path(d / "out.json.tmp"));
             } catch (const FileWriteError& e) {
                 return e.reason();
             }
             return std::string("written");
         },
         "its temporary file {planted} has a second hard link"},
    };
    for (const Writer& w : writers) {
        SCOPED_TRACE(w.name);
        TempDir root;
        fs::create_directories(root / "work");
        fs::create_directories(root / "outside");
        // The linked file stands outside the folder given to the writer, so any change to it has
        // come through the link.
        const fs::path linked = root / "outside" / "precious.txt";
        const fs::path planted = root / "work" / w.name;
        test::write_file(linked, test::PLANTED_PRECIOUS);
        fs::create_hard_link(linked, planted);
        const std::string outcome = w.write(root / "work");
        std::string refusal = w.refusal;
        // 9 is the length of {planted}. Rows without the placeholder get npos from find and keep
        // their text as it is.
        if (const std::size_t at = refusal.find("{planted}"); at != std::string::npos)
            refusal.replace(at, 9, planted.string());
        EXPECT_EQ(outcome, refusal);
        EXPECT_EQ(test::read_file(linked), test::PLANTED_PRECIOUS);
        // The content check alone would miss a writer that removes the link and creates a new
        // file: the precious bytes would survive, but the count would drop to 1. A count of 2 and
        // equivalence show that the planted link is still in place.
        EXPECT_EQ(fs::hard_link_count(linked), 2u);
        EXPECT_TRUE(fs::equivalent(linked, planted));
    }
    // The same names as plain files of their own are written.
    for (const Writer& w : writers) {
        // This is the counterpart of the refusals: without it, a writer that failed on every path
        // could seem to refuse the link.
        TempDir dir;
        EXPECT_EQ(w.write(dir.path()), "written") << w.name;
    }
}

TEST(SafeFile, TheWriteProbeSeesAWritableFolderDespiteAPlantedNameAndLeavesOnlyWhatWasThere) {
    namespace fs = std::filesystem;
    TempDir dir;
    // The link dangles, so a probe that gave up when its first name was taken would call a
    // writable folder unwritable. The pipe made next occupies a second name.
    fs::create_symlink("/nonexistent/elsewhere", dir / ".velquor_write_test");
    ::mkfifo((dir / ".velquor_write_test-1").c_str(), 0644);
    EXPECT_TRUE(can_create_files_in(dir.path()));
    EXPECT_TRUE(is_writable_dir(dir.path()));
    // Two entries are the link and the pipe, so neither probe has left a file of its own or
    // removed a planted one.
    EXPECT_EQ(std::distance(fs::directory_iterator(dir.path()), fs::directory_iterator()), 2);
    EXPECT_FALSE(can_create_files_in(dir / ".velquor_write_test-1")) << "a pipe is no folder";
    test::write_file(dir / "file", "x");
    // A regular file stands where the path needs a folder, so nothing can be created below it.
    EXPECT_FALSE(can_create_files_in(dir / "file" / "sub"));
}

}  // namespace velquor
