// The project's label print set-up: the watch on the studio's own tags, the label sent by the
// label program, what the label side reads of the tags, and the set-up across save, load and New.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <QAction>
#include <QStatusBar>

#include "hmi/project/project_test_support.h"
#include "label_engine/label_errors.h"
#include "label_engine/plc_watch.h"
#include "support/modal_boxes.h"
#include "support/test_log.h"
#include "support/wait.h"

namespace fs = std::filesystem;
using namespace velquor;
using namespace velquor::test;

namespace {

// A label that prints when the studio tag "Print_Trigger" rises; the printer is never reached.
Json label_project() {
    return Json::parse(R"({
        "plc": {"connection": {"plc_type": "hmi", "host": "127.0.0.1"}, "trigger": {"address": "Print_Trigger"},
                "tags": [{"address": "Batch"}, {"address": ""}], "poll_ms": 50},
        "connection": {"host": "127.0.0.1", "port": 9},
        "printer_type": "zpl",
        "spec": {"width_mm": 50, "height_mm": 30, "elements": []}})");
}

struct ProjectLabel : IsolatedSettings {
    std::unique_ptr<MainWindow> w;
    void SetUp() override {
        IsolatedSettings::SetUp();
        w = std::make_unique<MainWindow>();
        w->_root_dir = dir.path();
        w->_project.tags = Json::parse(R"([{"name": "Print_Trigger", "data_type": "BOOL"},
                                              {"name": "Batch", "description": "Batch number"},
                                              {"description": "nameless"}])");
        w->_publish_available_tags();
    }
    void TearDown() override {
        w.reset();
        IsolatedSettings::TearDown();
    }
    bool watch_running() { return w->_labels.print_status()["running"] == true; }
};

}  // namespace

TEST_F(ProjectLabel, WithoutASetUpNothingRunsAndTheStatusSaysSo) {
    w->_labels.start_watch();
    EXPECT_EQ(w->_labels.watch, nullptr);
    EXPECT_EQ(w->_labels.print_status(),
              Json::parse(R"({"assigned": false, "name": "", "from_file": false, "running": false, "print_count": 0,
                              "last_error": null})"));
    EXPECT_FALSE(w->_shell.act_label_print_clear->isEnabled());
    EXPECT_EQ(w->_labels.project_display_name(), "Untitled");
    w->set_current_file("/plant/Line 1.hmi");
    EXPECT_EQ(w->_labels.project_display_name(), "Line 1");
}

TEST_F(ProjectLabel, TheLabelSideReadsAndListsTheStudiosTags) {
    EXPECT_EQ(w->_labels.read_tag("Batch"), "");  // in the project, no value yet
    EXPECT_THROW(w->_labels.read_tag("Nope"), label::NotFoundError);
    w->_set_cached_tag_value("System_Clock", 12);  // cached but not a project tag
    EXPECT_EQ(w->_labels.read_tag("System_Clock"), 12);
    // The reads asked the GUI thread to keep both names live.
    QCoreApplication::processEvents();
    EXPECT_EQ(w->_labels.extra_tags, Json::array({"Batch", "System_Clock"}));

    w->_set_cached_tag_value("Batch", 7);
    EXPECT_EQ(w->_labels.list_tags(), Json::parse(R"([
        {"name": "Print_Trigger", "data_type": "BOOL", "description": "", "value": null},
        {"name": "Batch", "data_type": "", "description": "Batch number", "value": 7}])"));
}

TEST_F(ProjectLabel, ALabelSentByTheLabelProgramRunsSavesAndComesBackOnLoad) {
    w->_labels.on_project_assigned(Json{{"name", ""}, {"project", label_project()}});
    ASSERT_NE(w->_labels.watch, nullptr);
    EXPECT_TRUE(wait_until([&] { return watch_running(); })) << w->_labels.watch->status().dump();
    const Json status = w->_labels.print_status();
    EXPECT_EQ(status["assigned"], true);
    EXPECT_EQ(status["name"], "Label");
    EXPECT_EQ(status["from_file"], false);
    EXPECT_TRUE(w->_shell.act_label_print_clear->isEnabled());
    EXPECT_TRUE(w->_unsaved);
    EXPECT_TRUE(w->windowTitle().startsWith('*'));
    EXPECT_EQ(w->statusBar()->currentMessage(),
              QString::fromUtf8("Label 'Label' stored in this project \u2014 save the project to keep it."));
    EXPECT_EQ(w->_labels.extra_tags, Json::array({"Print_Trigger", "Batch"}));  // the empty address is skipped

    const fs::path file = dir / "line.hmi";
    w->set_current_file(file.string());
    w->_files.on_save();
    const Json saved = read_json_file(file);
    EXPECT_EQ(saved["label_project"], label_project());
    EXPECT_EQ(saved["label_project_path"], "");
    EXPECT_EQ(saved["label_project_name"], "Label");

    // Opened again, the stored copy runs without a label file and without a box.
    LogCapture log;
    ModalBoxes boxes;
    MainWindow other;
    other._files.open_project_path(file.string());
    EXPECT_TRUE(boxes.seen.empty());
    ASSERT_NE(other._labels.watch, nullptr);
    EXPECT_EQ(other._labels.watch->id(), "hmi:line.hmi");
    EXPECT_TRUE(other._shell.act_label_print_clear->isEnabled());
    EXPECT_THAT(log.text(), ::testing::HasSubstr(
                                "Label project: no label project file (stored in the HMI project); using the copy saved"));

    // Removed by the label program: the set-up is gone and the project has changed.
    other._labels.on_project_assigned(nullptr);
    EXPECT_EQ(other._labels.watch, nullptr);
    EXPECT_EQ(other._labels.print_status()["assigned"], false);
    EXPECT_FALSE(other._shell.act_label_print_clear->isEnabled());
    EXPECT_TRUE(other._unsaved);
}

TEST_F(ProjectLabel, AMissingLabelFileOnLoadIsLoggedNotShown) {
    Json doc = project_doc();
    doc["label_project_path"] = "labels/pallet.json";  // relative to the project's folder
    write_json_file(dir / "line.hmi", doc);
    LogCapture log;
    ModalBoxes boxes;
    w->_files.open_project_path((dir / "line.hmi").string());
    EXPECT_TRUE(boxes.seen.empty());
    EXPECT_EQ(w->_labels.watch, nullptr);
    EXPECT_THAT(log.text(), ::testing::HasSubstr("Label print watch could not start (" +
                                                 (dir / "labels" / "pallet.json").string() + "): "));

    // Once the file is there, the relative path is found beside the project and its content kept.
    fs::create_directories(dir / "labels");
    write_json_file(dir / "labels" / "pallet.json", label_project());
    w->_files.open_project_path((dir / "line.hmi").string());
    ASSERT_NE(w->_labels.watch, nullptr);
    EXPECT_EQ(w->_project.label_project_data, label_project());
    EXPECT_EQ(w->_labels.print_status()["from_file"], true);
}

TEST_F(ProjectLabel, NewAndCloseProjectEndTheOutgoingWatch) {
    w->_labels.on_project_assigned(Json{{"name", "Pallet"}, {"project", label_project()}});
    ASSERT_NE(w->_labels.watch, nullptr);
    w->_unsaved = false;
    w->_files.panel_model_picker = {};  // no panel model: the default grid
    w->_files.on_new();
    EXPECT_EQ(w->_labels.watch, nullptr);
    EXPECT_FALSE(w->_project.label_project_path.has_value());
    EXPECT_TRUE(w->_project.label_project_data.is_null());
    EXPECT_EQ(w->_labels.print_status()["assigned"], false);
    EXPECT_FALSE(w->_shell.act_label_print_clear->isEnabled());
}

TEST_F(ProjectLabel, ClearingTheSetUpStopsTheWatch) {
    w->_labels.on_project_assigned(Json{{"name", "Pallet"}, {"project", label_project()}});
    w->_shell.act_label_print_clear->trigger();
    EXPECT_EQ(w->_labels.watch, nullptr);
    EXPECT_EQ(w->_project.label_project_name, "");
    EXPECT_FALSE(w->_shell.act_label_print_clear->isEnabled());
    EXPECT_TRUE(w->_unsaved);
}
