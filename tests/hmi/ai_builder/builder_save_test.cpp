// Saving a builder run: the backup keeps the previous file byte for byte with its time and is
// never replaced, the project is the workspace's copy (python3 reads it back), the to-do file
// takes the AI's ticks, and the build log has its sections in order. Failures after the project
// was written are warnings; failures before leave the project untouched.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <memory>
#include <ctime>
#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "core/json_codec.h"
#include "builder/ai/ai_usage.h"
#include "hmi/ai_builder/dialog.h"
#include "support/local_time.h"
#include "builder/ai/workspace_fixture.h"
#include "logic/model/project_todo.h"
#include "support/python_peer.h"
#include "support/temp_dir.h"

namespace velquor::ai_builder_test {
namespace {

namespace fs = std::filesystem;
using ai_builder::RunRecord;
using test::local_time;

// Saves an edited workspace into a temporary folder and reads the resulting files back from disk.
// SetUp writes an aged project file and its to-do file, run() loads that project and edits it in
// memory, and each test then calls save_builder_result with a fixed stamp, from which the backup
// and log names can be worked out. The failure tests block one stage at a time, either the backup
// that comes before the project is written or the to-do file and log that come after it.
const char* const COUNTER = "VAR\n    n : INT;\nEND_VAR\nn := n + 1;\n";
const char* const LEGACY = "VAR\n    k : INT;\nEND_VAR\nk := k + 2;\n";

class BuilderDialogSave : public ::testing::Test {
protected:
    void SetUp() override {
        // A project that already has a routine of the user's, Legacy, which the run replaces.
        Workspace before(fixture_project());
        // Legacy has to be in the file before the run starts. Only then does rewriting it count as
        // replacing a routine that already existed.
        before.write_routine("Legacy", LEGACY);
        original = before.result_json();
        test::write_file(project, original);
        // The file is made 30 hours old, so a backup that keeps the project's time can be told
        // from one that gets the time of copying.
        fs::last_write_time(project, fs::file_time_type::clock::now() - std::chrono::hours(30));
        project_todo::save(project.string(), project_todo::from_import(Json::array({"Start motor", "Alarm horn"})));
        // The list as it stood before the run's ticks. It is passed to each save, which adds the
        // AI's ticks to it.
        todo_before = *project_todo::load(project.string());
        // One second of slack, so that a file written right after this still counts as new if the
        // file system stores coarser times.
        start = fs::file_time_type::clock::now() - std::chrono::seconds(1);
    }

    // The run: a new tag, a new routine, Legacy rewritten and to-do 0 ticked.
    std::unique_ptr<Workspace> run() {
        // The project comes from the file that SetUp wrote, so the edits start from exactly what
        // the backup must hold. The to-do texts are in the file's order, which makes index 0 the
        // same item in both.
        auto ws = std::make_unique<Workspace>(read_json_file(project), Json{{"revision", "C"}},
                                              std::vector<std::string>{"Start motor", "Alarm horn"});
        ws->add_tags(Json::array({Json{{"name", "STATUS.Count"}, {"data_type", "INT"}, {"description", "cycles"}}}));
        ws->write_routine("Counter", COUNTER);
        // The added last line makes the new source differ from the old one, and the Python check
        // looks for exactly this ending.
        ws->write_routine("Legacy", std::string(LEGACY) + "// again\n");
        ws->mark_todo(0, true, "motor starts from AUTO");
        return ws;
    }

    // Members are initialised in the order they are declared, and project is built from
    // dir.path(), so dir has to stay above it.
    test::TempDir dir;
    const fs::path project = dir.path() / "Line1.hmi";
    std::string original;
    Json todo_before;
    fs::file_time_type start;
    const RunRecord record{true, "Built the counter.", 0.42, "input    1,000 tokens\noutput     200 tokens"};
    const std::vector<std::string> log_lines{"[03:14:01] info: Started.", "[03:14:59] done: Built the counter."};
};

TEST_F(BuilderDialogSave, WritesBackupProjectTodoAndLogThatPythonReads) {
    // Month, day and time parts are padded to two digits, so hour 3 becomes 03. The file names
    // below repeat this stamp literally, so the test stops here if it differs.
    const std::string stamp = ai_builder::save_stamp(local_time(2026, 12, 17, 3, 15, 0));
    ASSERT_EQ(stamp, "20261217_031500");
    const auto ws = run();
    // Read before the save, because the save rewrites the project and changes its time.
    const auto old_time = fs::last_write_time(project);
    const auto outcome = ai_builder::save_builder_result(project.string(), ws->brief, *ws, todo_before, record,
                                                         log_lines, stamp);
    EXPECT_TRUE(outcome.warnings.empty());
    const fs::path backup = dir.path() / "Line1.hmi.bak_ai_20261217_031500";
    EXPECT_EQ(outcome.backup, backup.string());
    EXPECT_EQ(test::read_file(backup), original);
    EXPECT_EQ(fs::last_write_time(backup), old_time);

    const auto script = dir.path() / "check.py";
    // The files are read by Python's own json module, so a mistake shared by the C++ writer and
    // reader cannot hide.
    test::write_file(script,
                     "import json,sys\n"
                     "p=json.load(open(sys.argv[1],encoding='utf-8'))\n"
                     "t=json.load(open(sys.argv[2],encoding='utf-8'))\n"
                     "log=open(sys.argv[3],encoding='utf-8').read()\n"
                     "tags=[x['name'] for x in p['tags']]\n"
                     "routines={r['name']:r['source'] for r in p['logic_routines']}\n"
                     "heads=[l for l in log.splitlines() if l.startswith('## ')]\n"
                     "print('STATUS.Count' in tags, 'Counter' in routines, routines['Legacy'].endswith('// again\\n'))\n"
                     "print(t['items'][0]['done'], t['items'][0]['updated'].endswith(' by AI'), t['items'][1]['done'])\n"
                     "print(heads)\n"
                     "print(log.splitlines()[0])\n");
    // The order of the arguments is the script's argv[1] to argv[3]: project, to-do file, log.
    const std::string out = test::run_python_script(
        script.string(),
        {project.string(), project_todo::todo_path(project.string()), (dir.path() / outcome.log_name).string()});
    // Item 0 is done and its update text ends in "by AI", while item 1, which the run did not
    // touch, stays open. The third line fixes both the names and the order of the log's sections.
    EXPECT_EQ(out,
              "True True True\n"
              "True True False\n"
              "['## Summary', '## Cost', '## Changes', '## To do', '## Log']\n"
              "# AI Project Builder run 20261217_031500\n");
    EXPECT_EQ(test::read_file(project), ws->result_json());

    const std::string log = test::read_file(dir.path() / "AI_BUILD_LOG_20261217_031500.md");
    EXPECT_NE(log.find("Brief revision C, estimated "), std::string::npos);
    // find returns npos, the largest value, when the text is absent, so a log without the
    // replaced-routines line fails this comparison too.
    EXPECT_LT(log.find("**Replaced pre-existing routines:** Legacy"), log.find("## Summary"));
    EXPECT_NE(log.find("- [x] Start motor -- motor starts from AUTO\n- [ ] Alarm horn\n"), std::string::npos) << log;
    EXPECT_NE(log.find("```\n[03:14:01] info: Started.\n[03:14:59] done: Built the counter.\n```\n"),
              std::string::npos);

    // Nothing else in the folder changed.
    std::set<std::string> newer;
    for (const auto& e : fs::directory_iterator(dir.path()))
        if (e.path() != script && fs::last_write_time(e.path()) >= start) newer.insert(e.path().filename().string());
    EXPECT_EQ(newer, (std::set<std::string>{"Line1.hmi", "Line1.todo.json", "AI_BUILD_LOG_20261217_031500.md"}));
}

// The stamp is the same three times, so the backup name is taken from the second save on. The
// suffix then counts up from _2, and the first backup, the only one with the state before the run,
// is not overwritten.
TEST_F(BuilderDialogSave, ASecondSaveInTheSameSecondKeepsTheFirstBackup) {
    const auto ws = run();
    const std::string stamp = "20261217_031500";
    ai_builder::save_builder_result(project.string(), ws->brief, *ws, todo_before, record, log_lines, stamp);
    const auto second = ai_builder::save_builder_result(project.string(), ws->brief, *ws, todo_before, record,
                                                        log_lines, stamp);
    const auto third = ai_builder::save_builder_result(project.string(), ws->brief, *ws, todo_before, record,
                                                       log_lines, stamp);
    EXPECT_EQ(test::read_file(dir.path() / ("Line1.hmi.bak_ai_" + stamp)), original);
    EXPECT_EQ(second.backup, project.string() + ".bak_ai_" + stamp + "_2");
    EXPECT_EQ(third.backup, project.string() + ".bak_ai_" + stamp + "_3");
    // By the second save the project on disk is already the first save's result, so that is what
    // the second backup holds.
    EXPECT_EQ(test::read_file(second.backup), ws->result_json());
}

TEST_F(BuilderDialogSave, FailuresAfterTheProjectIsWrittenAreWarnings) {
    const auto ws = run();
    const std::string stamp = "20261217_031500";
    // Folders where the to-do file and the log would go make both writes fail.
    fs::remove(project_todo::todo_path(project.string()));
    // The to-do file is removed first because a folder cannot be created where a file of that name
    // exists.
    fs::create_directories(project_todo::todo_path(project.string()));
    fs::create_directories(dir.path() / ("AI_BUILD_LOG_" + stamp + ".md"));
    const auto outcome = ai_builder::save_builder_result(project.string(), ws->brief, *ws, todo_before, record,
                                                         log_lines, stamp);
    EXPECT_EQ(test::read_file(project), ws->result_json());
    // Two warnings mean that the failed to-do write did not keep the log from being tried. They
    // come in the order of the writes.
    ASSERT_EQ(outcome.warnings.size(), 2u);
    EXPECT_TRUE(outcome.warnings[0].starts_with("The to-do list was not saved: ")) << outcome.warnings[0];
    EXPECT_TRUE(outcome.warnings[1].starts_with("The build log was not written: ")) << outcome.warnings[1];
}

TEST_F(BuilderDialogSave, AFailureBeforeTheProjectIsWrittenLeavesItAlone) {
    const auto ws = run();
    // The backup cannot be made: the project is not written.
    const std::string stamp = "20261217_031500";
    fs::create_directories(dir.path() / "readonly");
    const fs::path locked = dir.path() / "readonly" / "Line1.hmi";
    // The file has to be written while its folder still allows it. Afterwards the folder has no
    // write permission, so no backup can be created beside the project, although the project file
    // itself could still be opened for writing.
    test::write_file(locked, original);
    fs::permissions(dir.path() / "readonly", fs::perms::owner_read | fs::perms::owner_exec);
    // Folder permissions do not stop root, for example in a container. A probe file shows whether
    // the block works here, and the check is skipped if it does not.
    const bool root_can_write = [&] {
        std::FILE* f = std::fopen((dir.path() / "readonly" / "probe").string().c_str(), "w");
        if (f) std::fclose(f);
        return f != nullptr;
    }();
    if (!root_can_write) {
        EXPECT_ANY_THROW(ai_builder::save_builder_result(locked.string(), ws->brief, *ws, todo_before, record,
                                                         log_lines, stamp));
        EXPECT_EQ(test::read_file(locked), original);
    }
    // The folder gets its write permission back, because without it the files inside could not be
    // deleted.
    fs::permissions(dir.path() / "readonly", fs::perms::owner_all);
    // A project file that is gone: nothing is made.
    const fs::path missing = dir.path() / "Gone.hmi";
    // Here the backup has no source to copy. The save must throw without creating either the
    // project or a backup.
    EXPECT_ANY_THROW(ai_builder::save_builder_result(missing.string(), ws->brief, *ws, todo_before, record,
                                                     log_lines, stamp));
    EXPECT_FALSE(fs::exists(missing));
    EXPECT_FALSE(fs::exists(dir.path() / ("Gone.hmi.bak_ai_" + stamp)));
}

TEST(BuilderDialogLog, ALogWithoutARunSaysSo) {
    Workspace ws(fixture_project(), Json::object());
    // An empty brief has no revision and is printed as None, Python's spelling. The default record
    // gives "(none)" and "(not run)", while empty lists leave their sections in place with nothing
    // under the heading.
    const std::string log = ai_builder::build_log_text("20261217_031500", ws.brief, RunRecord{}, ws, {});
    EXPECT_EQ(log,
              "# AI Project Builder run 20261217_031500\n\nBrief revision None, estimated " +
                  ai_usage::fmt_credits(0.0) +
                  "\n\n## Summary\n\n(none)\n\n## Cost\n\n```\n(not run)\n```\n\n## Changes\n\n\n## To do\n\n\n## Log\n\n"
                  "```\n\n```\n");
}

}  // namespace
}  // namespace velquor::ai_builder_test
