// The window's objects that carry what a user depends on, each built from the services it names
// and driven on one of its main paths with no main window: project files, tag I/O, the main
// connection, the generators, the Data Exchange devices and the Edit/Run switch.
#include <algorithm>
#include <filesystem>
#include <thread>

#include <QApplication>
#include <QSignalSpy>
#include <QTest>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "comms/drivers/simulator.h"
#include "core/json_codec.h"
#include "hmi/main_window/window_objects.h"

namespace velquor::test {
namespace {

namespace fs = std::filesystem;

using ::testing::Contains;
using ::testing::ElementsAre;

// The calls in `calls` that `wanted` names, in their order.
std::vector<std::string> only(const std::vector<std::string>& calls, const std::vector<std::string>& wanted) {
    std::vector<std::string> out;
    for (const std::string& c : calls)
        if (std::find(wanted.begin(), wanted.end(), c) != wanted.end()) out.push_back(c);
    return out;
}

Json tag(const std::string& name, const std::string& type, Json extra = Json::object()) {
    Json t{{"name", name}, {"data_type", type}, {"address", ""}, {"initial_value", ""}};
    for (auto& [k, v] : extra.items()) t[k] = v;
    return t;
}

// A project saved to its file, changed, then opened again: the window's steps run in order and
// the file's project is the one installed.
TEST_F(WindowObjectsTest, ProjectFilesSaveAFileAndOpenItAgain) {
    WindowObjects& o = *objects;
    const std::string path = (dir / "line.hmi").string();
    o.open.state.tags = Json::array({tag("Level", "REAL")});
    o.open.state.screens[0]["name"] = "Filling";
    o.open.path = path;
    o.open.is_unsaved = true;

    o.files.on_save();
    EXPECT_EQ(o.steps.calls, (std::vector<std::string>{"store_canvas_into_project", "set_title_for:" + path}));
    EXPECT_FALSE(o.open.unsaved());
    ASSERT_TRUE(fs::exists(path));
    EXPECT_EQ(read_json_file(path)["tags"][0]["name"], "Level");

    o.open.state.tags = Json::array();
    o.open.state.screens[0]["name"] = "Changed";
    o.open.is_unsaved = true;
    o.steps.calls.clear();
    o.files.open_project_path(path);
    EXPECT_EQ(o.steps.calls, (std::vector<std::string>{"take_down_project", "install_project", "set_file_path:" + path,
                                                       "set_title_for:" + path}));
    ASSERT_EQ(o.open.state.tags.size(), 1u);
    EXPECT_EQ(o.open.state.tags[0]["name"], "Level");
    EXPECT_EQ(o.open.state.screens[0]["name"], "Filling");
    EXPECT_FALSE(o.open.unsaved());
    EXPECT_EQ(load_recent_projects().front(), fs::absolute(path).string());
}

// A value from a driver's thread waits in the inbox until the GUI thread's turn, then is cached
// and published for other threads; one from the GUI thread is handled at once.
TEST_F(WindowObjectsTest, TagIoQueuesAValueFromAnotherThreadToTheGuiThread) {
    WindowObjects& o = *objects;
    o.open.state.tags = Json::array({tag("Level", "REAL"), tag("Pump", "BOOL")});
    o.init_tag_io();

    const auto receive = o.tag_io.value_receiver();
    std::thread([&] { receive(QStringLiteral("Level"), Json(7.5)); }).join();
    EXPECT_EQ(o.tag_io.tag_values().count("Level"), 0u) << "handled on another thread";
    ASSERT_TRUE(QTest::qWaitFor([&] { return o.tag_io.tag_values().count("Level") > 0; }, 2000));
    EXPECT_EQ(o.tag_io.tag_values().at("Level"), Json(7.5));
    EXPECT_EQ(o.published.tag_value("Level"), Json(7.5));

    receive(QStringLiteral("Pump"), Json(true));
    EXPECT_EQ(o.tag_io.tag_values().at("Pump"), Json(true));
    EXPECT_EQ(o.published.tag_value("Pump"), Json(true));
}

// Simulation mode: the simulator becomes the main driver, its tags join the project's, the tag
// panel is told and the comms controls show the link; the main PLC's initial read ends on the GUI
// thread with its values cached.
TEST_F(WindowObjectsTest, MainConnectionConnectsTheSimulator) {
    WindowObjects& o = *objects;
    o.init_tag_io();
    o.conn.init();
    EXPECT_EQ(o.controls.lbl_comms->text(), QString::fromUtf8("\u25CF Disconnected"));

    o.conn.connect_simulation_mode();
    ASSERT_TRUE(o.conn.driver);
    EXPECT_NE(dynamic_cast<SimulatorDriver*>(o.conn.driver.get()), nullptr);
    EXPECT_TRUE(std::any_of(o.open.state.tags.begin(), o.open.state.tags.end(),
                            [](const Json& t) { return t.value("name", "") == "sim:sine:0:100:10"; }));
    EXPECT_GE(o.open.tag_panel_reloads, 1);
    EXPECT_EQ(o.controls.lbl_comms->text(), QString::fromUtf8("\u25CF Connected"));

    // The initial read runs on a thread of its own; its end comes back to the GUI thread through
    // the connection's report, and its values reach the tag-value cache.
    o.conn.start_plc_initial_read();
    EXPECT_EQ(o.conn.plc_initial_read_driver, o.conn.driver);
    ASSERT_TRUE(QTest::qWaitFor([&] { return !o.conn.plc_initial_read_driver; }, 5000));
    EXPECT_EQ(o.tag_io.tag_values().count("sim:bool:2"), 1u);

    o.conn.on_disconnect();
    EXPECT_FALSE(o.conn.driver);
    EXPECT_EQ(o.controls.lbl_comms->text(), QString::fromUtf8("\u25CF Disconnected"));
}

// Export Tags to Excel asks for the file through the shell's prompts, writes the workbook and
// reports it; a project without tags is told so and nothing is asked.
TEST_F(WindowObjectsTest, GeneratorCommandsExportTheTagsToAWorkbook) {
    WindowObjects& o = *objects;
    std::vector<QString> boxes;
    int asked = 0;
    o.prompts.message = [&](QWidget* parent, QMessageBox::Icon, const QString& title, const QString&) {
        EXPECT_EQ(parent, &o.frame);
        boxes.push_back(title);
    };
    const fs::path file = dir / "tags";
    o.prompts.save_file = [&](QWidget*, const QString&, const QString&, const QString&, QFileDialog::Options) {
        ++asked;
        return to_qstring(file.string());
    };

    o.generators.on_export_tags_to_excel();
    EXPECT_EQ(asked, 0);
    EXPECT_THAT(boxes, ElementsAre(QStringLiteral("Export Tags to Excel")));

    boxes.clear();
    o.open.state.tags = Json::array({tag("Level", "REAL"), tag("Pump", "BOOL")});
    o.generators.on_export_tags_to_excel();
    EXPECT_EQ(asked, 1);
    EXPECT_THAT(boxes, ElementsAre(QStringLiteral("Export Complete")));
    EXPECT_TRUE(fs::exists(dir / "tags.xlsx"));
}

// The Data Exchange window's save: the device list is the project's, the tags of a device it no
// longer holds go with it (the tag panel is told), the others stay, and the project is unsaved.
TEST_F(WindowObjectsTest, DeviceExchangeSavesTheDeviceListAndDropsTheTagsOfRemovedDevices) {
    WindowObjects& o = *objects;
    o.open.state.device_io_modules =
        Json::array({Json{{"device_id", "d1"}, {"name", "Press"}}, Json{{"device_id", "d2"}, {"name", "Oven"}}});
    o.open.state.tags = Json::array({tag("Press.In0", "BOOL", {{"device_id", "d1"}}),
                                     tag("Oven.Temp", "REAL", {{"device_id", "d2"}}), tag("Recipe", "DINT")});
    const Json kept = Json::array({Json{{"device_id", "d1"},
                                        {"name", "Press"},
                                        {"protocol", "modbus_tcp"},
                                        {"connection", Json{{"host", "127.0.0.1"}, {"port", 1502}}}}});

    o.exchange.on_modules_saved(kept);
    EXPECT_EQ(o.open.state.device_io_modules, kept);
    std::vector<std::string> names;
    for (const Json& t : o.open.state.tags) names.push_back(t["name"].get<std::string>());
    EXPECT_THAT(names, ElementsAre("Press.In0", "Recipe"));
    EXPECT_EQ(o.open.tag_panel_reloads, 1);
    EXPECT_TRUE(o.open.unsaved());
    EXPECT_FALSE(o.device_io.any_connected()) << "the save itself connects nothing";

    // A save that removes no device leaves the tag list as it is.
    o.exchange.on_modules_saved(kept);
    EXPECT_EQ(o.open.tag_panel_reloads, 1);
    EXPECT_EQ(o.open.state.tags.size(), 2u);
}

// Run entry on a project without a login makes the Run session, starts its scan, shows the
// run view and stores the designer's screen before loading it again; leaving ends the session
// and gives the designer's view back.
TEST_F(WindowObjectsTest, RunModeSwitchEntersAndLeavesRunMode) {
    WindowObjects& o = *objects;
    o.init_tag_io();
    o.mode.init();
    o.retained.init();
    auto prompter = std::make_unique<ScriptedPrompter>();
    ScriptedPrompter& asked = *prompter;
    o.mode.prompter = std::move(prompter);

    // Popup design and master edit end, and the designer's screen is stored, before the screen is
    // loaded into the run view; leaving stores and loads it the same way.
    const std::vector<std::string> designer_screen{"exit_dialog_edit", "exit_master_edit", "save_current_screen",
                                                   "load_screen"};
    o.controls.act_edit->setChecked(true);
    o.mode.toggle(true);
    ASSERT_TRUE(o.run);
    EXPECT_TRUE(o.run->logic_timer->isActive());
    EXPECT_TRUE(o.modes.run_mode_active);
    EXPECT_TRUE(o.mode.is_run_mode());
    EXPECT_FALSE(o.panes.canvas->edit_mode());
    EXPECT_EQ(o.controls.lbl_mode->text(), QStringLiteral("RUN MODE"));
    EXPECT_TRUE(o.controls.act_edit->text().endsWith(QStringLiteral("Stop")));
    EXPECT_THAT(o.steps.calls, Contains("set_editing_actions_enabled:0"));
    EXPECT_EQ(only(o.screens.calls, designer_screen), designer_screen);
    EXPECT_TRUE(o.frame.isFullScreen());
    EXPECT_THAT(asked.calls, ::testing::Not(Contains("login")));

    o.screens.calls.clear();
    o.controls.act_edit->setChecked(false);
    o.mode.toggle(false);
    EXPECT_FALSE(o.run);
    EXPECT_FALSE(o.modes.run_mode_active);
    EXPECT_FALSE(o.mode.is_run_mode());
    EXPECT_TRUE(o.panes.canvas->edit_mode());
    EXPECT_EQ(o.controls.lbl_mode->text(), QStringLiteral("EDIT MODE"));
    EXPECT_TRUE(o.controls.act_edit->text().endsWith(QStringLiteral("Run")));
    EXPECT_THAT(o.steps.calls, Contains("set_editing_actions_enabled:1"));
    EXPECT_EQ(only(o.screens.calls, designer_screen), designer_screen);
    EXPECT_FALSE(o.frame.isFullScreen());
}

}  // namespace
}  // namespace velquor::test
