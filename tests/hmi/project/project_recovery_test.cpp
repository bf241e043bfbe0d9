// The recovery file of work kept when the studio was ended from outside: where it goes, what the
// next start's question does with each answer, and that it goes once the work is saved.
#include <gtest/gtest.h>

#include "core/app_paths.h"
#include "hmi/project/project_test_support.h"

namespace fs = std::filesystem;
using namespace velquor;
using namespace velquor::test;

namespace {

struct ProjectRecovery : IsolatedSettings {
    fs::path file;
    std::unique_ptr<MainWindow> w;

    void SetUp() override {
        IsolatedSettings::SetUp();
        file = dir / "plant.hmi";
        ProjectState state = blank_project_state(nullptr, Json::array());
        state.screens[0]["name"] = "Saved";
        write_json_file(file, project_to_document(state));
    }
    void TearDown() override {
        w.reset();
        IsolatedSettings::TearDown();
    }
    void new_studio() {
        w = std::make_unique<MainWindow>();
        w->_root_dir = dir / "root";
        w->_data.side_file_fallback_dir = dir / "fallback";
        w->show();
    }
    // A studio with plant.hmi open and the unsaved change "Kept", ended from outside.
    fs::path ended_with_work() {
        new_studio();
        w->_files.open_project_path(file.string());
        w->_project.screens[0]["name"] = "Kept";
        w->mark_unsaved();
        const auto kept = w->_files.write_recovery();
        EXPECT_TRUE(kept.has_value());
        w.reset();
        return kept.value_or(fs::path());
    }
};

TEST_F(ProjectRecovery, EachAnswerOfTheNextStartAndTheSaveThatEndsIt) {
    const fs::path kept = ended_with_work();
    EXPECT_EQ(kept, dir / "plant_recovery.hmi");
    EXPECT_EQ(read_json_file(file)["screens"][0]["name"], "Saved");

    // Keep for Later: nothing opens, the file stays and is asked about again.
    new_studio();
    SeenDialog seen;
    {
        auto later = answer_box_text("Keep for Later", &seen);
        w->_files.offer_recovery({file.string()});
    }
    EXPECT_EQ(to_std(seen.title), "Recover Unsaved Work");
    EXPECT_TRUE(seen.text.contains(to_qstring(file.string()))) << to_std(seen.text);
    EXPECT_FALSE(w->current_file().has_value());
    EXPECT_TRUE(fs::exists(kept));

    // Open: the kept work is the project's unsaved state; the file is untouched until a save,
    // which ends the recovery file.
    {
        auto open = answer_box_text("Open", &seen);
        w->_files.offer_recovery({file.string()});
    }
    EXPECT_EQ(w->current_file(), std::optional<std::string>(fs::absolute(file).string()));
    EXPECT_EQ(json_text(w->_project.screens[0], "name"), "Kept");
    EXPECT_TRUE(w->_unsaved);
    EXPECT_TRUE(w->windowTitle().startsWith("*"));
    EXPECT_EQ(read_json_file(file)["screens"][0]["name"], "Saved");
    EXPECT_TRUE(fs::exists(kept));
    w->_files.on_save();
    EXPECT_EQ(read_json_file(file)["screens"][0]["name"], "Kept");
    EXPECT_FALSE(fs::exists(kept));

    // Discard: the kept work is deleted, the open project stays as it was.
    const fs::path again = ended_with_work();
    new_studio();
    {
        auto discard = answer_box_text("Discard", &seen);
        w->_files.offer_recovery({file.string()});
    }
    EXPECT_FALSE(fs::exists(again));
    EXPECT_FALSE(w->current_file().has_value());
}

TEST_F(ProjectRecovery, AnUntitledProjectsWorkGoesToThePerUserFolderAndNothingUnsavedWritesNothing) {
    new_studio();
    EXPECT_FALSE(w->_files.write_recovery().has_value());  // nothing unsaved
    w->_project.screens[0]["name"] = "Never saved";
    w->mark_unsaved();
    const auto kept = w->_files.write_recovery();
    ASSERT_TRUE(kept.has_value());
    EXPECT_EQ(kept->parent_path(), app_data_dir() / "Recovery");
    const Json doc = read_json_file(*kept);
    EXPECT_EQ(doc["recovery_of"], "");
    EXPECT_EQ(doc["screens"][0]["name"], "Never saved");
    w.reset();

    // Found without a project named, opened untitled and unsaved.
    new_studio();
    SeenDialog seen;
    {
        auto open = answer_box_text("Open", &seen);
        w->_files.offer_recovery({});
    }
    EXPECT_TRUE(seen.text.contains("a project that was never saved")) << to_std(seen.text);
    EXPECT_FALSE(w->current_file().has_value());
    EXPECT_EQ(json_text(w->_project.screens[0], "name"), "Never saved");
    EXPECT_TRUE(w->_unsaved);

    // The runtime never keeps work.
    w->_runtime_mode = true;
    EXPECT_FALSE(w->_files.write_recovery().has_value());
}

}  // namespace
