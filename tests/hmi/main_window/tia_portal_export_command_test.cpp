// File > Export to TIA Portal: the saved file read back, the folder asked for, the boxes shown.
#include <filesystem>
#include <fstream>
#include <memory>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "core/json_codec.h"
#include "hmi/main_window/main_window.h"
#include "hmi/project/project_test_support.h"
#include "support/modal_boxes.h"
#include "support/temp_dir.h"

namespace fs = std::filesystem;
using namespace velquor;
using namespace velquor::test;

namespace {

struct TiaPortalExportCommand : WindowInTempRoot {};

TEST_F(TiaPortalExportCommand, WritesTheFileNamedAfterTheProjectAndListsTheWarnings) {
    const fs::path project = dir / "Line1.hmi";
    write_json_file(project, project_doc());
    w->_files.open_project_path(project.string());
    // What the export sees is the file on disk, not the window's state.
    Json doc = read_json_file(project);
    doc["ladder_routines"] = Json::array({Json{{"name", "Conveyor"}}});
    doc["logic_routines"] = Json::array({Json{{"name", "Main"}, {"is_main", true}, {"source", "VAR\n  n : INT;\nEND_VAR\nn := n + 1;\n"}}});
    write_json_file(project, doc);

    const fs::path out = dir / "plc";
    fs::create_directories(out);
    SeenDialog folder, box;
    auto chosen = answer_file_dialog(out.string(), &folder);
    auto ok = answer_box(QMessageBox::Ok, &box);
    w->_commands.on_export_tia_portal();
    EXPECT_EQ(folder.title, "Export to TIA Portal -- choose a folder");
    const fs::path scl = out / "Line1.scl";
    ASSERT_TRUE(fs::exists(scl));
    EXPECT_EQ(box.title, "TIA Portal Export -- Completed with Warnings");
    EXPECT_EQ(to_std(box.text),
              "Exported to:\n" + scl.string() +
                  "\n\n3 warning(s) -- review before importing into TIA Portal:\n\n"
                  "\u2022 No device-prefixed tag ('Name:Rest') found in this project -- nothing exported.\n"
                  "\u2022 Ladder Designer routine(s) ('Conveyor') were NOT exported -- TIA Portal has no "
                  "plain-text/XML import path for LAD networks (unlike Studio 5000's L5X RLL schema). Convert the "
                  "logic to an ST routine in Velquor Studio if it needs to be included, or hand-build it directly in TIA.\n"
                  "\u2022 'FB_Main' was Velquor Studio's is_main routine -- after importing, give it a static instance that "
                  "actually runs every scan (drag the block into OB1 \"Main\"/Program cycle execution, which creates "
                  "its own instance DB, or declare 'MainInst : \"FB_Main\";' in another block's VAR section and call "
                  "'#MainInst();'). This export has no way to wire that step itself.");
    EXPECT_NE(read_file(scl).find("FUNCTION_BLOCK \"FB_Main\"\r\n"), std::string::npos);
}

TEST_F(TiaPortalExportCommand, AnUnreadableSavedFileStopsBeforeTheFolderQuestion) {
    const fs::path project = dir / "Line1.hmi";
    write_json_file(project, project_doc());
    w->_files.open_project_path(project.string());
    std::ofstream(project, std::ios::trunc) << "{ not json";

    SeenDialog folder, box;
    auto chosen = answer_file_dialog((dir / "plc").string(), &folder);
    auto ok = answer_box(QMessageBox::Ok, &box);
    w->_commands.on_export_tia_portal();
    EXPECT_EQ(box.title, "Error");
    EXPECT_THAT(to_std(box.text), ::testing::StartsWith("Failed to read the saved project:\n"));
    EXPECT_FALSE(folder.seen);
    EXPECT_FALSE(fs::exists(dir / "plc"));
}

TEST_F(TiaPortalExportCommand, ACancelledFolderQuestionWritesNothing) {
    const fs::path project = dir / "Line1.hmi";
    write_json_file(project, project_doc());
    w->_files.open_project_path(project.string());
    SeenDialog folder;
    auto cancel = answer_file_dialog("", &folder);
    ModalBoxes boxes;
    w->_commands.on_export_tia_portal();
    EXPECT_TRUE(folder.seen);
    EXPECT_TRUE(boxes.seen.empty());
    EXPECT_FALSE(fs::exists(dir / "TIA_Portal_Export"));
}

}  // namespace
