// Where the side databases of a project go and how a name from the editor or the PLC becomes a
// path: Windows path rules (with POSIX absolute paths here too), the name sanitiser, the
// writable-folder probe with its fallback, and the checks a Database File Tag value goes through.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "session/data/run_side_files.h"
#include "session/project/recent_projects.h"
#include "support/planted_names.h"
#include "support/temp_dir.h"

using namespace velquor;
using namespace velquor::test;
namespace fs = std::filesystem;

namespace {

fs::path side_db_below_a_file(const fs::path& dir) {
    std::ofstream(dir / "plain_file") << "x";
    return dir / "plain_file" / "sub";
}

}  // namespace

TEST(SideDbPath, SanitisedNamesKeepLettersOfEveryScript) {
    struct Case {
        const char* name;
        const char* out;
    } cases[] = {
        {"Batch/Temp #1", "Batch_Temp _1"},
        {"  Line 1  ", "Line 1"},
        {"a\tb", "a_b"},
        {"", "Data Log"},
        {"   ", "Data Log"},
        {"%%", "__"},
        {"K\xC3\xBChlung-\xE6\xB8\xA9\xE5\xBA\xA6_2", "K\xC3\xBChlung-\xE6\xB8\xA9\xE5\xBA\xA6_2"},
        {"\xD9\xA3 x.y", "\xD9\xA3 x_y"},  // an Arabic-Indic digit stays
    };
    for (const Case& c : cases) EXPECT_EQ(sanitize_side_file_name(c.name, "Data Log"), c.out) << c.name;
}

TEST(SideDbPath, AbsolutePathsAndJoinsFollowWindowsRulesAndPosixRoots) {
    struct Case {
        const char* path;
        bool absolute;
    } cases[] = {{"C:\\Plant\\x.db", true}, {"c:/x.db", true},  {"\\\\server\\share\\x.db", true},
                 {"//server/x.db", true},   {"/tmp/x.db", true}, {"C:x.db", false},
                 {"x.db", false},           {"sub\\x.db", false}, {"", false}};
    for (const Case& c : cases) EXPECT_EQ(side_path_is_absolute(c.path), c.absolute) << c.path;

    EXPECT_EQ(side_path_join("/data/plant", "log.db"), "/data/plant/log.db");
    EXPECT_EQ(side_path_join("/data/plant/", "sub\\log.db"), "/data/plant/sub/log.db");
    EXPECT_EQ(side_path_join("/data/plant", "/other/log.db"), "/other/log.db");
    EXPECT_EQ(side_path_join("/data/plant", "\\root.db"), "/root.db") << "a rooted name keeps only the drive";
}

TEST(SideDbPath, DatabaseFileTagNames) {
    struct Case {
        std::string text;
        const char* out;
    } cases[] = {
        {"archive", "archive.db"},
        {"archive.sqlite", "archive.sqlite"},
        {"log.", "log."},
        {".db", ".db.db"},
        {".hidden", ".hidden.db"},
        {"sub.d/log", "sub.d/log.db"},
        {"dir\\Batch7", "dir\\Batch7.db"},
        {"  Batch7  ", "Batch7.db"},
        {std::string("Batch7\0\0\0", 9), "Batch7.db"},
        {std::string("\0 x\0", 4), " x.db"},  // blanks that only the NUL trim uncovers stay
        {std::string("\0\0", 2), ""},
        {"   ", ""},
        {"12", "12.db"},
    };
    for (const Case& c : cases) EXPECT_EQ(db_file_tag_file_name(c.text), c.out);
}

TEST(SideDbPath, SameFileFollowsTheFileSystemsLetterCase) {
    TempDir dir;
    const std::string a = (dir.path() / "archive.db").string();
    EXPECT_TRUE(same_side_file(a, (dir.path() / "sub" / ".." / "archive.db").string()));
    EXPECT_TRUE(same_side_file(a, a));
    EXPECT_FALSE(same_side_file(a, (dir.path() / "Archive.db").string())) << "two files on Linux";
}

TEST(SideDbPath, WritableFolderOrTheFallbackAndTheProbeLeavesNothing) {
    TempDir dir;
    const fs::path fallback = dir.path() / "fallback" / "Data";
    EXPECT_EQ(writable_db_dir(dir.path(), fallback), dir.path());
    EXPECT_FALSE(fs::exists(dir.path() / ".velquor_write_test"));
    EXPECT_FALSE(fs::exists(fallback));

    const fs::path locked = side_db_below_a_file(dir.path());
    EXPECT_EQ(writable_db_dir(locked, fallback), fallback);
    EXPECT_TRUE(fs::is_directory(fallback));
    EXPECT_THROW(writable_db_dir(locked, side_db_below_a_file(dir.path()) / "x"), fs::filesystem_error)
        << "a fallback that cannot be created is the caller's error";
}

TEST(SideDbPath, ItemDatabasesBesideTheProjectOrInTheFallback) {
    TempDir dir;
    const fs::path fallback = dir.path() / "fallback";
    SideFiles saved{(dir.path() / "Line1.hmi").string(), fallback};
    EXPECT_EQ(saved.db_path("", "Batch/Temp #1", "Data Log", "_datalog.db"),
              (dir.path() / "Line1_Batch_Temp _1_datalog.db").string());
    EXPECT_EQ(saved.db_path("  log.db ", "x", "Data Log", "_datalog.db"), (dir.path() / "log.db").string());
    EXPECT_EQ(saved.db_path("/abs/where/log.db", "x", "Data Log", "_datalog.db"), "/abs/where/log.db");
    EXPECT_EQ(saved.db_path("", "", "Recipe", "_recipe.db"), (dir.path() / "Line1_Recipe_recipe.db").string());

    SideFiles unsaved{std::nullopt, fallback};
    EXPECT_EQ(unsaved.db_path("", "Batch", "Data Log", "_datalog.db"), "");
    EXPECT_EQ(unsaved.db_path("log.db", "Batch", "Data Log", "_datalog.db"), "log.db");
    EXPECT_EQ(unsaved.resolve_file_name("sub/log.db"), "sub/log.db");
    EXPECT_EQ(unsaved.db_file_tag_value("sub/log.db"), "sub/log.db");

    // A project folder nobody can write: the files go to the fallback, with the project's hash,
    // and the tag is loaded with the bare name, which resolves back to the same file.
    const fs::path locked = side_db_below_a_file(dir.path());
    SideFiles ro{(locked / "Line1.hmi").string(), fallback};
    const std::string derived = ro.db_path("", "Batch", "Data Log", "_datalog.db");
    EXPECT_EQ(fs::path(derived).parent_path(), fallback);
    EXPECT_EQ(fs::path(derived).filename().string().rfind("Line1_", 0), 0u);
    EXPECT_EQ(fs::path(derived).filename().string().size(), std::string("Line1_12345678_Batch_datalog.db").size());
    EXPECT_EQ(ro.db_file_tag_value(derived), fs::path(derived).filename().string());
    EXPECT_EQ(ro.resolve_file_name(ro.db_file_tag_value(derived)), derived);
    EXPECT_EQ(fs::path(ro.resolve_file_name("log.db")).parent_path(), ro.own_fallback_folder());
    // A path that climbs out names a place beside the project's own folder, never one beside
    // the fallback folder (nor the working folder): the project's folder is what it is taken from.
    EXPECT_EQ(ro.db_path("../../x.db", "Batch", "Data Log", "_datalog.db"), (locked / ".." / ".." / "x.db").string());
    EXPECT_EQ(saved.db_path("../logs/x.db", "Batch", "Data Log", "_datalog.db"), (dir.path() / ".." / "logs" / "x.db").string());

    EXPECT_EQ(saved.db_file_tag_value((dir.path() / "a.db").string()), "a.db");
    EXPECT_EQ(saved.db_file_tag_value((dir.path() / "sub" / "a.db").string()), (dir.path() / "sub" / "a.db").string());
}

// Two projects in folders nobody can write that both name "log.db" keep two files, each in a
// folder of its project's own in the fallback folder, and the Database File Tag's bare name
// finds the same file again; a file of that name in the fallback folder itself, which either
// project may have written on an earlier build, is taken by neither.
TEST(SideDbPath, NamedFilesOfProjectsInFoldersNobodyCanWriteAreKeptApart) {
    TempDir dir;
    const fs::path fallback = dir.path() / "fallback";
    const fs::path locked = side_db_below_a_file(dir.path());
    SideFiles first{(locked / "Line1.hmi").string(), fallback};
    SideFiles second{(locked / "other" / "Line1.hmi").string(), fallback};
    for (const char* name : {"log.db", "sub/log.db"}) {
        SCOPED_TRACE(name);
        const std::string a = first.db_path(name, "x", "Data Log", "_datalog.db");
        const std::string b = second.db_path(name, "x", "Data Log", "_datalog.db");
        EXPECT_NE(a, b);
        EXPECT_TRUE(side_path_inside(a, first.own_fallback_folder())) << a;
        EXPECT_TRUE(side_path_inside(b, second.own_fallback_folder())) << b;
        EXPECT_TRUE(fs::is_directory(fs::path(a).parent_path())) << "the folder is made for the file";
        EXPECT_EQ(first.resolve_file_name(first.db_file_tag_value(a)), a);
    }
    std::ofstream(fallback / "kept.db") << "rows of an earlier run";
    EXPECT_EQ(fs::path(first.resolve_file_name("kept.db")).parent_path(), first.own_fallback_folder());
    EXPECT_EQ(fs::path(second.resolve_file_name("kept.db")).parent_path(), second.own_fallback_folder());
    EXPECT_TRUE(fs::exists(fallback / "kept.db")) << "left as it is";
    // A writable project folder is untouched by any of it.
    SideFiles writable{(dir.path() / "Line1.hmi").string(), fallback};
    EXPECT_EQ(writable.db_path("log.db", "x", "Data Log", "_datalog.db"), (dir.path() / "log.db").string());
    EXPECT_EQ(writable.resolve_file_name("kept.db"), (dir.path() / "kept.db").string());
}

TEST(SideDbPath, TagSuppliedFilesStayInTheProjectsFolders) {
    TempDir dir;
    const fs::path project = dir.path() / "plant";
    fs::create_directories(project);
    const fs::path fallback = dir.path() / "fallback";
    SideFiles files{(project / "Line1.hmi").string(), fallback};
    const std::string configured = (dir.path() / "logs" / "main.db").string();
    struct Case {
        std::string path;
        bool allowed;
    } cases[] = {
        {files.resolve_file_name("archive.db"), true},
        {files.resolve_file_name("sub/archive.db"), true},
        {files.resolve_file_name("../escape.db"), false},
        {files.resolve_file_name("sub/../../escape.db"), false},
        {(fallback / "x.db").string(), true},
        {(dir.path() / "logs" / "other.db").string(), true},  // beside the engineer's own file
        {(dir.path() / "elsewhere" / "x.db").string(), false},
        {"/etc/velquor.db", false},
        {"C:\\Windows\\x.db", false},
        {files.resolve_file_name("\\rooted.db"), false},
    };
    for (const Case& c : cases) EXPECT_EQ(files.tag_file_allowed(c.path, configured), c.allowed) << c.path;
    EXPECT_FALSE(files.tag_file_allowed((dir.path() / "logs" / "other.db").string(), ""));

    // A link out of the project's folder is followed before the test.
    fs::create_directories(dir.path() / "outside");
    fs::create_directory_symlink(dir.path() / "outside", project / "link");
    EXPECT_FALSE(files.tag_file_allowed(files.resolve_file_name("link/x.db"), ""));
}

// Run entry probes the project's folder and writes the bridge's discovery file: whatever was
// planted under those names stays as it was and nothing hangs, while the folder is still seen
// as writable.
TEST(SideDbPath, PlantedNamesAreNeverWrittenThroughAndNeverBlockRunEntry) {
    const auto probe = [](const fs::path& d) {
        if (!folder_writable(d)) throw std::runtime_error("the folder was seen as read-only");
        if (writable_db_dir(d, d / "fallback") != d) throw std::runtime_error("the fallback was chosen");
        if (run_side_file_path((d / "p.hmi").string(), "_alarms.db", d / "fallback") != (d / "p_alarms.db").string())
            throw std::runtime_error("the side file went elsewhere");
    };
    const auto probe_faults = check_planted_name(".velquor_write_test", probe);
    EXPECT_TRUE(probe_faults.empty()) << ::testing::PrintToString(probe_faults);
    const auto discovery = [](const fs::path& d) {
        write_bridge_discovery_file(d / "hmi_tag_bridge.json", Json{{"url", "http://127.0.0.1:1"}});
    };
    const auto faults = check_planted_name("hmi_tag_bridge.json", discovery);
    EXPECT_TRUE(faults.empty()) << ::testing::PrintToString(faults);
}
