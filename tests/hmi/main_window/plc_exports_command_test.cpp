// File > Export to Studio 5000: the saved project read back, the folder asked for, the outcome shown.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "core/json_codec.h"
#include "hmi/project/project_test_support.h"
#include "support/modal_boxes.h"

namespace fs = std::filesystem;
using namespace velquor;
using namespace velquor::test;

namespace {

// Fixture with a project file on disk and the window opened from it. The file matters because the
// command exports what was saved, so a test can alter the file behind the window.
struct PlcExportsCommand : IsolatedSettings {
    std::unique_ptr<MainWindow> w;
    fs::path project;
    void SetUp() override {
        IsolatedSettings::SetUp();
        project = dir / "Line1.hmi";
        Json doc = project_doc();
        // One tag lies inside the PLC1 namespace and one outside, so the export succeeds and still
        // has exactly one exclusion to report.
        doc["tags"] = Json::array({{{"name", "PLC1:Start"}, {"data_type", "BOOL"}}, {{"name", "Aux:X"}, {"data_type", "BOOL"}}});
        write_json_file(project, doc);
        w = std::make_unique<MainWindow>();
        w->_files.open_project_path(project.string());
    }
    void TearDown() override {
        // The window is destroyed before the base cleans up, so it never outlives the settings it
        // was built on.
        w.reset();
        IsolatedSettings::TearDown();
    }
};

}  // namespace

TEST_F(PlcExportsCommand, WritesTheFileAndListsTheWarnings) {
    ASSERT_TRUE(w->_shell.act_export_studio5000->isEnabled());
    const fs::path out = dir / "out";
    fs::create_directories(out);
    SeenDialog folder, box;
    // Both answers are set up before the trigger, because the modal dialogs block inside it and
    // could not be answered afterwards.
    auto pick = answer_file_dialog(out.string(), &folder);
    auto ok = answer_box(QMessageBox::Ok, &box);
    w->_shell.act_export_studio5000->trigger();
    EXPECT_EQ(folder.title, "Export to Studio 5000 -- choose a folder");
    const fs::path written = out / "Line1.L5X";
    ASSERT_TRUE(fs::exists(written));
    // The file must begin with the UTF-8 byte order mark, bytes EF BB BF, directly followed by the
    // XML declaration.
    EXPECT_TRUE(read_file(written).starts_with("\xEF\xBB\xBF<?xml"));
    EXPECT_EQ(box.title, "Studio 5000 Export -- Completed with Warnings");
    EXPECT_EQ(to_std(box.text), "Exported to:\n" + written.string() +
                                    "\n\n1 warning(s) -- review before importing into Studio 5000:\n\n"
                                    "\u2022 1 tag(s) outside the 'PLC1:' namespace were excluded from the export.");
}

TEST_F(PlcExportsCommand, FailuresAreShownAndCancelEndsQuietly) {
    // A file that cannot be replaced: the exporter's reason follows the failure text.
    const fs::path out = dir / "out";
    // A non-empty directory takes the name of the output file, so writing a file there has to
    // fail.
    fs::create_directories(out / "Line1.L5X" / "inside");
    SeenDialog folder, box;
    {
        auto pick = answer_file_dialog(out.string(), &folder);
        auto ok = answer_box(QMessageBox::Ok, &box);
        w->_commands.on_export_studio5000();
    }
    EXPECT_EQ(box.title, "Error");
    EXPECT_THAT(to_std(box.text), ::testing::StartsWith("Studio 5000 export failed:\n"));

    // Cancelling the folder dialog ends the command without a message.
    {
        SeenDialog cancelled;
        // An empty path stands for a cancelled folder dialog.
        auto pick = answer_file_dialog("", &cancelled);
        ModalBoxes boxes;
        w->_commands.on_export_studio5000();
        EXPECT_TRUE(cancelled.seen);
        EXPECT_TRUE(boxes.seen.empty());
    }

    // A saved file that is no longer JSON stops before the folder dialog.
    write_file(project, "{broken");
    SeenDialog read_error;
    auto ok = answer_box(QMessageBox::Ok, &read_error);
    // No folder answer is set up here: the read error has to end the command before a folder is
    // asked for.
    w->_commands.on_export_studio5000();
    EXPECT_EQ(read_error.title, "Error");
    EXPECT_THAT(to_std(read_error.text), ::testing::StartsWith("Failed to read the saved project:\n"));
}
