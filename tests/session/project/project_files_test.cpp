// The recent list's rules, the runtime start file and the bridge discovery file.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <sys/stat.h>

#include "core/json_codec.h"
#include "session/project/recent_projects.h"
#include "support/python_peer.h"
#include "support/temp_dir.h"

namespace fs = std::filesystem;
using namespace velquor;
using velquor::test::read_file;
using velquor::test::TempDir;
using velquor::test::write_file;

TEST(RecentList, NewestFirstOneEntryPerFileAtMostTen) {
    std::vector<std::string> list;
    for (int i = 0; i < 11; ++i) list = recent_list_with(list, "/p/p" + std::to_string(i) + ".hmi");
    ASSERT_EQ(list.size(), 10u);
    EXPECT_EQ(list.front(), "/p/p10.hmi");
    EXPECT_EQ(list.back(), "/p/p1.hmi");  // the oldest fell off

    list = recent_list_with(list, "/p/sub/../p5.hmi");
    EXPECT_EQ(list.front(), "/p/p5.hmi");
    EXPECT_EQ(std::count(list.begin(), list.end(), "/p/p5.hmi"), 1);
    EXPECT_EQ(list.size(), 10u);
    // A relative path is stored absolute.
    EXPECT_EQ(recent_list_with({}, "rel.hmi").front(), (fs::current_path() / "rel.hmi").string());
    // On this platform two names differing in case are two files.
    EXPECT_EQ(recent_list_with({"/p/LINE.hmi"}, "/p/line.hmi").size(), 2u);
    EXPECT_EQ(recent_list_without({"/p/a.hmi", "/p/b.hmi", "/p/a.hmi"}, "/p/a.hmi"), std::vector<std::string>{"/p/b.hmi"});
}

TEST(RecentList, MenuTextsNumberEntriesAndShowAmpersands) {
    EXPECT_EQ(recent_menu_text(1, "/p/line.hmi"), "&1  line.hmi");
    EXPECT_EQ(recent_menu_text(9, "/p/A&B.hmi"), "&9  A&&B.hmi");
    EXPECT_EQ(recent_menu_text(10, "/p/ten.hmi"), "10  ten.hmi");
}

TEST(RuntimeStartFile, TwoLinesWithQuotedPathsAndDoubledPercent) {
    EXPECT_EQ(runtime_start_file_text("/opt/studio/velquor-studio", "/plant/Line 1.hmi"),
              "@echo off\r\nstart \"\" \"/opt/studio/velquor-studio\" \"/plant/Line 1.hmi\" --run\r\n");
    // cmd.exe would expand %USERNAME% inside the path as a variable.
    EXPECT_EQ(runtime_start_file_text("C:\\V\\studio.exe", "C:\\Plant\\50%_%USERNAME%.hmi"),
              "@echo off\r\nstart \"\" \"C:\\V\\studio.exe\" \"C:\\Plant\\50%%_%%USERNAME%%.hmi\" --run\r\n");
    EXPECT_EQ(runtime_start_file_default("/plant/Line1.hmi"), fs::path("/plant/Line1_Run.bat"));
}

TEST(RuntimeStartFile, TheShellScriptPassesBothPathsToTheStudioUntouchedByTheShell) {
    EXPECT_EQ(runtime_start_script_default("/plant/Line1.hmi"), fs::path("/plant/Line1_Run.sh"));
    TempDir dir;
    // /bin/echo stands in for the studio: the script's words arrive as the studio would get them.
    const std::string project = (dir / "it's $HOME `id` \\ \"50%\".hmi").string();
    const fs::path script = dir / "run.sh";
    write_file(script, runtime_start_script_text("/bin/echo", project));
    EXPECT_EQ(read_file(script).rfind("#!/bin/sh\nexec '/bin/echo' ", 0), 0u);
    EXPECT_EQ(velquor::test::command_output("sh " + velquor::test::shell_word(script.string())), project + " --run\n");
}

TEST(BridgeDiscoveryFile, OwnerOnlyReplacedWholeAndRemovedOnlyWhenOurs) {
    TempDir dir;
    const fs::path file = dir / "hmi_tag_bridge.json";
    write_file(file, "old contents");
    ::chmod(file.c_str(), 0644);
    const Json info{{"url", "http://127.0.0.1:5001"}, {"token", "0123456789abcdef0123456789abcdef"}, {"pid", 42},
                    {"project", "Line \u00e9"}};
    write_bridge_discovery_file(file, info);
    EXPECT_EQ(read_json_file(file), info);
    EXPECT_NE(read_file(file).find("\u00e9"), std::string::npos);  // UTF-8, not escaped
    struct stat st {};
    ASSERT_EQ(::stat(file.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    std::size_t entries = 0;
    for ([[maybe_unused]] const auto& e : fs::directory_iterator(dir.path())) ++entries;
    EXPECT_EQ(entries, 1u);  // no temporary file left behind

    EXPECT_FALSE(remove_bridge_discovery_file(file, "http://127.0.0.1:6000"));  // another studio's
    EXPECT_TRUE(fs::exists(file));
    EXPECT_TRUE(remove_bridge_discovery_file(file, "http://127.0.0.1:5001"));
    EXPECT_FALSE(fs::exists(file));
    EXPECT_FALSE(remove_bridge_discovery_file(file, "http://127.0.0.1:5001"));  // gone: ignored

    // A folder that cannot exist (below a regular file) is a clear error.
    write_file(dir / "plain", "x");
    EXPECT_THROW(write_bridge_discovery_file(dir / "plain" / "hmi_tag_bridge.json", info), JsonFileError);
}
