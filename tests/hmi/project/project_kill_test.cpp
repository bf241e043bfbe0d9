// A save of a large project killed with SIGKILL at any moment leaves the old file or the new one,
// never a broken one. The test program runs itself as the child that saves.
#include <gtest/gtest.h>

#include <random>

#include "hmi/canvas/canvas.h"
#include "hmi/project/project_test_support.h"
#include "support/child_process.h"

namespace fs = std::filesystem;
using namespace velquor;
using namespace velquor::test;

namespace {
constexpr const char* CHILD_FILE_VAR = "VELQUOR_TEST_SAVE_LOOP_FILE";
}

// The child: saves the large project through the window over and over, each round with its
// number in the project, and notes every finished round beside the file.
TEST(ProjectSaveChildProcess, SavesUntilKilled) {
    const char* target = std::getenv(CHILD_FILE_VAR);
    if (!target) GTEST_SKIP() << "runs only as the child of ProjectSaveKill";
    MainWindow w;
    ProjectState big = large_project();
    w._project.tags = std::move(big.tags);
    w._project.screens = std::move(big.screens);
    w._project.logic_routines = std::move(big.logic_routines);
    w._canvas_screen_id = nullptr;  // the canvas is not one of these screens
    for (long round = 1;; ++round) {
        w._project.screen_nav_tag = "round " + std::to_string(round);
        ASSERT_NO_THROW(w._files.save_project(target));
        write_json_file(std::string(target) + ".round", Json(round));  // atomic, like the project
    }
}

TEST(ProjectSaveKill, AKilledSaveLeavesTheOldOrTheNewFileWhole) {
    TempDir dir;
    const fs::path file = dir / "big.hmi";
    std::mt19937 rng(12345);
    long last_seen = 0;
    for (int attempt = 0; attempt < 4; ++attempt) {
        // Each child counts its rounds from one: the note of the last one must not make this one
        // wait for as many rounds again, which takes minutes on a busy machine.
        fs::remove(dir / "big.hmi.round");
        ChildProcess child("/proc/self/exe", {"--gtest_filter=ProjectSaveChildProcess.SavesUntilKilled"},
                           {std::string(CHILD_FILE_VAR) + "=" + file.string(), "QT_QPA_PLATFORM=offscreen"},
                           dir / "child_stderr.txt");
        ASSERT_TRUE(child.started());
        // Wait for a finished round of this child, then kill it somewhere inside a later one.
        const auto round_now = [&] {
            std::error_code ec;
            return fs::exists(dir / "big.hmi.round", ec) ? read_json_file(dir / "big.hmi.round").get<long>() : 0L;
        };
        ASSERT_TRUE(wait_until([&] { return round_now() > 0 || !child.running(); }, std::chrono::seconds(120)))
            << read_file(dir / "child_stderr.txt");
        ASSERT_TRUE(child.running()) << read_file(dir / "child_stderr.txt");
        std::this_thread::sleep_for(std::chrono::milliseconds(std::uniform_int_distribution<int>(0, 400)(rng)));
        child.signal(SIGKILL);
        child.stop();

        const long finished = round_now();
        Json doc;
        ASSERT_NO_THROW(doc = read_json_file(file)) << "attempt " << attempt;
        ASSERT_EQ(doc.size(), 32u);
        EXPECT_EQ(doc["tags"].size(), 10000u);
        EXPECT_EQ(doc["screens"].size(), 200u);
        const std::string nav = doc["screen_nav_tag"];
        const long in_file = std::stol(nav.substr(nav.find(' ') + 1));
        // The file is the last finished round, or the one whose rename beat the note.
        EXPECT_TRUE(in_file == finished || in_file == finished + 1) << in_file << " vs " << finished;
        last_seen = in_file;
        // A temporary left by the kill never takes a project's name.
        for (const auto& e : fs::directory_iterator(dir.path())) {
            if (e.path().extension() == ".hmi") {
                EXPECT_EQ(e.path(), file);
            }
        }
    }
    EXPECT_GT(last_seen, 0);
}
