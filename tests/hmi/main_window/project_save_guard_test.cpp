// A save never writes a project that the next open would refuse, and a save over a file that
// another studio has changed since asks first: keep mine, reload theirs or save under another name.
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include <gtest/gtest.h>

#include "core/json_codec.h"
#include "main_window_test_support.h"
#include "session/project/project_document.h"

namespace fs = std::filesystem;

namespace velquor {
namespace {

struct ProjectSaveGuard : test::IsolatedSettings {
    fs::path file;
    std::vector<QString> messages;
    std::vector<QString> asked;

    void SetUp() override {
        IsolatedSettings::SetUp();
        file = dir / "P.hmi";
        write_original();
    }

    void write_original() {
        ProjectState state = blank_project_state(nullptr, Json::array());
        state.screens[0]["name"] = "Original";
        write_json_file(file, project_to_document(state));
    }

    // A window with the project open, whose boxes are recorded and whose choice of the disk
    // change prompt is `choice`.
    std::unique_ptr<MainWindow> studio(int choice = -1, const QString& save_as = {}) {
        auto w = std::make_unique<MainWindow>();
        w->_prompts.message = [this](QWidget*, QMessageBox::Icon, const QString&, const QString& text) {
            messages.push_back(text);
        };
        w->_prompts.choose = [this, choice](QWidget*, QMessageBox::Icon, const QString& title, const QString&,
                                            const QStringList&) {
            asked.push_back(title);
            return choice;
        };
        w->_prompts.save_file = [save_as](QWidget*, const QString&, const QString&, const QString&, QFileDialog::Options) { return save_as; };
        w->_files.open_project_path(file.string());
        return w;
    }

    static std::string first_screen_name(const fs::path& f) { return read_json_file(f)["screens"][0]["name"]; }
};

TEST_F(ProjectSaveGuard, ASaveThatTheLoaderWouldRefuseIsRefusedAndTheFileKept) {
    auto w = studio();
    const std::string before = test::read_file(file);
    w->_project.screens.push_back(
        Json{{"screen_id", 2}, {"name", "Boiler"}, {"canvas", Json{{"widgets", Json::array({1, "x", Json::array(), nullptr})}}}});
    w->_files.on_save();
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_EQ(to_std(messages[0]),
              "Failed to save: The project was not saved, as it could not be opened again: A widget of screen 1 is not "
              "a map (index 0). The file on disk is unchanged.");
    EXPECT_EQ(test::read_file(file), before);
    EXPECT_THROW(w->_files.save_project(file.string()), ProjectSaveError);
    EXPECT_EQ(test::read_file(file), before);
}

TEST_F(ProjectSaveGuard, TwoStudiosOnOneFileAskBeforeTheSecondSaveOverwrites) {
    struct Row {
        const char* what;
        int choice;
        std::string file_after;    // first screen's name in P.hmi
        std::string studio_after;  // first screen's name in the second studio
    };
    const std::vector<Row> rows = {
        {"cancel", -1, "A's", "B's"},
        {"keep mine", 0, "B's", "B's"},
        {"reload theirs", 1, "A's", "A's"},
        {"save as", 2, "A's", "B's"},
    };
    for (const Row& row : rows) {
        write_original();
        asked.clear();
        const fs::path other = dir / "Other.hmi";
        fs::remove(other);
        auto a = studio();
        auto b = studio(row.choice, to_qstring(other.string()));
        a->_project.screens[0]["name"] = "A's";
        a->_files.on_save();
        ASSERT_EQ(first_screen_name(file), "A's") << row.what;
        b->_project.screens[0]["name"] = "B's";
        b->_files.on_save();
        EXPECT_EQ(asked, std::vector<QString>{QStringLiteral("Project Changed on Disk")}) << row.what;
        EXPECT_EQ(first_screen_name(file), row.file_after) << row.what;
        EXPECT_EQ(json_text(b->_project.screens[0], "name"), row.studio_after) << row.what;
        if (row.choice == 2) {
            EXPECT_EQ(first_screen_name(other), "B's");
            EXPECT_EQ(b->current_file(), std::optional<std::string>(other.string()));
        }
        // What this studio then wrote or read is the file's state it knows: no second question.
        if (row.choice == 0 || row.choice == 1) {
            asked.clear();
            b->_files.on_save();
            EXPECT_TRUE(asked.empty()) << row.what;
        }
        b.reset();
        a.reset();
        messages.clear();
    }
}

TEST_F(ProjectSaveGuard, TheSameBytesWrittenAgainAndAStudiosOwnSavesAskNothing) {
    auto a = studio();
    auto b = studio(0);
    // Another program rewrote the file with the bytes it had: its time moved, its content did not.
    const std::string bytes = test::read_file(file);
    test::write_file(file, bytes);
    b->_project.screens[0]["name"] = "B's";
    b->_files.on_save();
    b->_project.screens[0]["name"] = "B's again";
    b->_files.on_save();
    EXPECT_TRUE(asked.empty());
    EXPECT_EQ(first_screen_name(file), "B's again");
}

// A save killed half-way left its temporary file; the next open and the next save remove it
// once its process is gone, and leave a live process's own.
TEST_F(ProjectSaveGuard, OpenAndSaveRemoveTheTemporaryFileOfAKilledSave) {
    const pid_t child = ::fork();
    if (child == 0) ::_exit(0);
    int status = 0;
    ::waitpid(child, &status, 0);
    const fs::path stale = dir / ("P.hmi.tmp-" + std::to_string(child) + "-0");
    const fs::path live = dir / ("P.hmi.tmp-" + std::to_string(::getppid()) + "-0");
    test::write_file(stale, "{\"half");
    test::write_file(live, "{\"half");
    auto w = studio();
    EXPECT_FALSE(fs::exists(stale));
    EXPECT_TRUE(fs::exists(live));
    test::write_file(stale, "{\"half");
    w->_files.on_save();
    EXPECT_FALSE(fs::exists(stale));
    EXPECT_TRUE(fs::exists(live));
}

}  // namespace
}  // namespace velquor
