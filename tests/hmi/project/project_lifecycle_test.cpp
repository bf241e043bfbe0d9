// The main window's project commands: open, save, new, close, closing the window.
#include <fcntl.h>
#include <fstream>
#include <iterator>
#include <sys/stat.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <QCloseEvent>
#include <QSpinBox>
#include <QLineEdit>
#include <QSplitter>
#include <QStatusBar>

#include "core/version.h"
#include "builder/ai/ai_usage.h"
#include "hmi/project/project_test_support.h"
#include "support/modal_boxes.h"
#include "hmi/canvas/grid_dialog.h"
#include "hmi/connections/device_io_dialog.h"
#include "hmi/logic_ui/logic_editor_dialog.h"
#include "hmi/logic_ui/logic_editor_test_support.h"
#include "hmi/logic_ui/logic_routine_editor.h"
#include "hmi/panels/screen_bar.h"
#include "hmi/panels/tag_browser_panel.h"
#include "hmi/panels/tag_browser_panel_test_support.h"
#include <QListWidget>

namespace fs = std::filesystem;
using namespace velquor;
using namespace velquor::test;

namespace {

// Each test drives a real MainWindow through its commands, then compares project, canvas, title,
// unsaved mark, recent list and the files on disk. Dialogs open inside the command under test, so
// their answers are set up before the call and the dialog's title and text are checked after it. A
// probe widget dropped with place() is the usual edit: it marks the project unsaved, and counting
// widgets on the canvas or in the saved file shows whether the edit was kept, written or dropped.
struct ProjectLifecycle : IsolatedSettings {
    std::unique_ptr<MainWindow> w;
    void SetUp() override {
        // The base set-up comes before the window is made and the base tear-down after it is
        // destroyed, so the window's whole life falls inside the fixture's settings and folder.
        IsolatedSettings::SetUp();
        w = std::make_unique<MainWindow>();
        w->_root_dir = dir.path();
        // Shown because tests check isVisible() on the window after a refused close and on the
        // assistant panel, and Qt counts a child as visible only while its window is shown.
        w->show();
    }
    void TearDown() override {
        w.reset();
        IsolatedSettings::TearDown();
    }

    // A canvas record holding one probe widget, as a canvas saves it.
    Json canvas_with_probe(int x) {
        // A window of its own makes the record, so the one under test gets no widget, no undo step
        // and no unsaved mark from it.
        MainWindow scratch;
        place(scratch, x, 20);
        return scratch._canvas->to_dict();
    }

    // Returns the full path to open. A second call with the same name writes over the first file,
    // which the last test uses to reorder its document.
    fs::path write_project(const std::string& name, const Json& doc) {
        const fs::path p = dir / name;
        write_json_file(p, doc);
        return p;
    }

    // The title of a project without changes. Unsaved changes put '*' in front, so a test for
    // equality with this also proves that the mark is gone.
    std::string title_for(const std::string& tail) const { return std::string("Velquor Studio v") + DEVTOOL_VERSION + " \u2014 " + tail; }
    // Reads the stored setting through a new QSettings, not a list held by the window, so it shows
    // what the command really recorded.
    QStringList recent() const { return QSettings().value("MainWindow/recent_projects").toStringList(); }
};

}  // namespace

TEST_F(ProjectLifecycle, OpenInstallsTheWholeProjectOnItsFirstScreen) {
    Json doc = project_doc(canvas_with_probe(40), 2);
    doc["tags"] = Json::parse(R"([{"name": "Level", "data_type": "REAL"}])");
    // The first screen points at master 5, and each of the two canvases holds one probe. They are
    // counted apart below: one in _widgets and one in save_master(), so a master widget landing
    // among the screen's own would show as 2.
    doc["screens"][0]["master_id"] = 5;
    doc["masters"] = Json::array({Json{{"master_id", 5}, {"name", "M"}, {"canvas", canvas_with_probe(300)}}});
    doc["screen_grid"]["zone_cols"] = 30;
    // "A" is listed twice. The exposed set keeps the first of each name in file order: A, B, A
    // becomes A, B.
    doc["opcua_server"]["tags"] = Json::array({"A", "B", "A"});
    const fs::path file = write_project("line.hmi", doc);
    for (int i = 0; i < 5; ++i) place(*w, 10 * i, 10);  // a long undo history of the old project

    ModalBoxes boxes;
    w->_files.open_project_path(file.string());
    EXPECT_TRUE(boxes.seen.empty());
    EXPECT_EQ(w->_project.tags, doc["tags"]);
    // The tags live in the project and in the published list, and opening has to refresh both, or
    // readers of the published list would go on seeing the old project's tags.
    EXPECT_EQ(w->published().available_tags(), doc["tags"]);
    EXPECT_EQ(w->_project.screens.size(), 2u);
    EXPECT_EQ(w->_canvas->_widgets.size(), 1u);
    EXPECT_EQ(w->_canvas_screen_id, 1);
    EXPECT_EQ(w->_live_master_id, 5);
    EXPECT_EQ(w->_canvas->save_master()["widgets"].size(), 1u);
    // The single entry is the state just loaded. Were the five steps from before still there, an
    // undo would bring widgets of the old project into the new one.
    EXPECT_EQ(w->_canvas->_undo_stack.size(), 1u);
    EXPECT_EQ(w->_canvas->zone_cols, 30);
    // The column box and the canvas hold the same number separately, so both are checked against
    // the file's 30.
    EXPECT_EQ(w->_shell.spin_cols->value(), 30);
    EXPECT_EQ(w->_tag_io.opcua_exposed_tag_set, Json::array({"A", "B"}));
    EXPECT_EQ(w->current_file(), file.string());
    EXPECT_EQ(to_std(w->windowTitle()), title_for(file.string()));
    // The five placed probes had marked the window unsaved. Opening clears the mark, and filling
    // the canvas and the column box on the way must not set it again.
    EXPECT_FALSE(w->_unsaved);
    EXPECT_EQ(recent(), QStringList{to_qstring(file.string())});

    // Undo right after the load changes nothing.
    w->_canvas->undo();
    EXPECT_EQ(w->_canvas->_widgets.size(), 1u);
}

// The settings the load could not use as written are shown when the project opens, in one box.
TEST_F(ProjectLifecycle, OpenShowsTheSettingsThatWereNotUsedAsWritten) {
    Json doc = project_doc(canvas_with_probe(40));
    // Two settings out of range in one file, to prove that they share one box. They are replaced
    // differently: port 99999 gives way to the fixed 8642, while a scan of 5 ms is raised to the
    // lower bound of 10.
    doc["web_viewer"] = Json{{"enabled", false}, {"port", 99999}};
    doc["logic_scan_ms"] = 5;
    const fs::path file = write_project("odd.hmi", doc);
    ModalBoxes boxes;
    w->_files.open_project_path(file.string());
    ASSERT_EQ(boxes.seen.size(), 1u);
    EXPECT_EQ(boxes.seen[0].title, "Project Settings");
    EXPECT_THAT(to_std(boxes.seen[0].text), ::testing::HasSubstr("\"web_viewer\" port 99999 is no TCP port (1 to 65535): 8642 is used"));
    EXPECT_THAT(to_std(boxes.seen[0].text), ::testing::HasSubstr("\"logic_scan_ms\" is 5 ms, outside 10 to 10000: 10 ms is used"));
    // The project in memory must hold the values that the box names, not those in the file.
    EXPECT_EQ(w->_project.web_viewer_config["port"], 8642);
    EXPECT_EQ(w->_project.logic_scan_ms, 10);

    // A project whose settings are all usable opens without it.
    const fs::path plain = write_project("plain.hmi", project_doc(canvas_with_probe(40)));
    // A new recorder, as the first one still holds the box from odd.hmi.
    ModalBoxes none;
    w->_files.open_project_path(plain.string());
    EXPECT_TRUE(none.seen.empty());
}

TEST_F(ProjectLifecycle, AFileThatFailsLeavesTheOpenProjectAsItWas) {
    Json doc = project_doc(canvas_with_probe(40));
    doc["tags"] = Json::parse(R"([{"name": "Keep"}])");
    const fs::path good = write_project("good.hmi", doc);
    w->_files.open_project_path(good.string());
    // Gives the open project something to lose: a second widget and the unsaved mark, next to the
    // loaded tag "Keep". Every failed open below is held against this state.
    place(*w, 200, 200);
    ASSERT_TRUE(w->_unsaved);
    const QString title = w->windowTitle();
    const QStringList recent_before = recent();

    // Millions of empty lists: refused by what they would take in memory, before any is made.
    std::string empty_lists = R"({"screens": [{}], "tags": [[])";
    // Each turn adds three characters, so the text is only about 7.5 MB. What makes it too large
    // is the memory its values would take.
    for (int i = 0; i < 2'500'000; ++i) empty_lists += ",[]";
    empty_lists += "]}";
    // File text paired with a piece of the message it must give. The last two rows have a usable
    // screen list and fail only in a later section, which would leave a half-replaced project if
    // sections were installed while being read. The second row points into empty_lists, so that
    // string must not change or go away while the table is in use.
    const std::pair<const char*, const char*> bad[] = {
        {"{\"screens\": [", "not valid JSON"},
        {empty_lists.c_str(), "Failed to load: The project file is too large to open: its values would take about "},
        {"[1, 2]", "top level is not a map"},
        {R"({"version": "x", "screens": [{}]})", "\"version\" is not a number"},
        {R"({"screens": []})", "no screens"},
        {R"({"screens": [{}], "tags": [], "screen_grid": {"zone_w": "x"}})", "zone_w"},
        {R"({"screens": [{}], "device_io_modules": [{"protocol": "modbus_tcp"}]})", "device_id"},
    };
    for (const auto& [text, cause] : bad) {
        write_file(dir / "bad.hmi", text);
        SeenDialog seen;
        auto answer = answer_box(QMessageBox::Ok, &seen);
        w->_files.open_project_path((dir / "bad.hmi").string());
        ASSERT_TRUE(seen.seen) << text;
        EXPECT_EQ(seen.title, "Error");
        EXPECT_TRUE(seen.text.startsWith("Failed to load: ")) << to_std(seen.text);
        EXPECT_THAT(to_std(seen.text), ::testing::HasSubstr(cause));
        EXPECT_EQ(read_file(dir / "bad.hmi"), text);  // never written over
        EXPECT_EQ(w->_project.tags, doc["tags"]);
        // One widget from good.hmi and the one placed after it. A count of 1 would mean the edit
        // was lost, 0 that the canvas was cleared before the file was found bad.
        EXPECT_EQ(w->_canvas->_widgets.size(), 2u);
        EXPECT_EQ(w->current_file(), good.string());
        EXPECT_EQ(w->windowTitle(), title);
        EXPECT_TRUE(w->_unsaved);
        EXPECT_EQ(recent(), recent_before);
    }
    SeenDialog seen;
    auto answer = answer_box(QMessageBox::Ok, &seen);
    // A path with no file behind it is reported in the same way and leaves the project alone too.
    w->_files.open_project_path((dir / "missing.hmi").string());
    EXPECT_EQ(seen.title, "Error");
    EXPECT_EQ(w->_project.tags, doc["tags"]);
}

// A pipe would block the GUI thread in open() until a writer comes; /dev/zero would be read until
// the memory runs out.
TEST_F(ProjectLifecycle, APipeOrADeviceIsRefusedWithABoxAtOnce) {
    ASSERT_EQ(::mkfifo((dir / "pipe.hmi").c_str(), 0644), 0);
    // The link itself sits in the test folder, so the check has to follow it and judge the target.
    // The message still names the path that was asked for, not /dev/zero.
    fs::create_symlink("/dev/zero", dir / "zero.hmi");
    const struct {
        const char* file;
        const char* reason;
    } cases[] = {{"pipe.hmi", "it is a named pipe, not a file"}, {"zero.hmi", "it is a device, not a file"}};
    for (const auto& c : cases) {
        SeenDialog seen;
        auto answer = answer_box(QMessageBox::Ok, &seen);
        w->_files.open_project_path((dir / c.file).string());
        ASSERT_TRUE(seen.seen) << c.file;
        EXPECT_EQ(seen.title, "Error");
        EXPECT_EQ(to_std(seen.text), "Failed to load: Cannot read " + (dir / c.file).string() + ": " + c.reason);
        // Nothing was open before, so a refused path must not become the current file, where a
        // later save would go.
        EXPECT_FALSE(w->current_file().has_value());
    }
}

TEST_F(ProjectLifecycle, NewerFormatOpensAndThenWarns) {
    Json doc = project_doc();
    doc["version"] = 4;
    const fs::path file = write_project("new.hmi", doc);
    SeenDialog seen;
    auto answer = answer_box(QMessageBox::Ok, &seen);
    w->_files.open_project_path(file.string());
    EXPECT_EQ(seen.title, "Project Format Warning");
    EXPECT_THAT(to_std(seen.text), ::testing::HasSubstr("project format v4"));
    // The warning does not refuse the file: the project is installed, current and in the recent
    // list once the box is answered.
    EXPECT_EQ(w->current_file(), file.string());
    EXPECT_EQ(recent().size(), 1);
}

TEST_F(ProjectLifecycle, SaveBringsTheCanvasBackAndWritesTheDocument) {
    const fs::path file = write_project("line.hmi", project_doc());
    w->_files.open_project_path(file.string());
    place(*w, 60, 60);
    ASSERT_TRUE(w->windowTitle().startsWith('*'));
    ModalBoxes boxes;
    w->_files.on_save();
    EXPECT_TRUE(boxes.seen.empty());
    const Json saved = read_json_file(file);
    // The number of top-level keys in a saved project. A key added to or dropped from the format
    // changes it, so this line has to move along with such a change.
    EXPECT_EQ(saved.size(), 32u);
    EXPECT_EQ(saved["screens"][0]["canvas"]["widgets"].size(), 1u);
    EXPECT_EQ(to_std(w->windowTitle()), title_for(file.string()));
    EXPECT_FALSE(w->_unsaved);

    // In master-edit mode the master takes the canvas and the screen keeps its stored record.
    w->_project.masters = Json::array({Json{{"master_id", 1}, {"name", "M"}, {"canvas", Json::object()}}});
    // Master-edit mode is entered by setting the id alone, so the canvas is not swapped first. The
    // probe placed next belongs to the master: the screen's record must stay at 1 widget, where a
    // save into the wrong place would make it 2, and the master's empty canvas record must gain
    // its "widgets".
    w->_editing_master_id = 1;
    place(*w, 120, 60);
    w->_files.on_save();
    const Json again = read_json_file(file);
    EXPECT_EQ(again["screens"][0]["canvas"]["widgets"].size(), 1u);
    EXPECT_TRUE(again["masters"][0]["canvas"].contains("widgets"));
}

TEST_F(ProjectLifecycle, SaveOfAnUntitledProjectAsksForAPathAndAddsTheExtension) {
    // What is typed and what is written. The test for the extension minds upper and lower case, so
    // "plant.HMI" becomes "plant.HMI.hmi". Rows one and two both end at plant.hmi, so the second
    // finds the first one's file there and is the row that gets the replace question.
    const std::pair<std::string, std::string> names[] = {
        {"plant", "plant.hmi"}, {"plant.hmi", "plant.hmi"}, {"plant.HMI", "plant.HMI.hmi"}};
    for (const auto& [typed, written] : names) {
        // A new window for each row, because a window that has saved once has a path and would not
        // ask again.
        MainWindow fresh;
        fresh._root_dir = dir.path();
        place(fresh, 10, 10);
        // The file an earlier row wrote is asked about before it is replaced; a name typed that
        // is not written is not asked about.
        const bool there = fs::exists(dir / written);
        SeenDialog seen, asked;
        auto answer = answer_file_dialog((dir / typed).string(), &seen);
        // Set up on every row, needed or not, so that asked.seen tells whether the question came.
        // It is compared with whether the file was there beforehand.
        auto replace = answer_box(QMessageBox::Yes, &asked);
        fresh._files.on_save();
        EXPECT_EQ(seen.title, "Save Project");
        EXPECT_EQ(seen.text, "HMI Project (*.hmi);;All Files (*)");
        EXPECT_EQ(asked.seen, there) << typed;
        if (there) {
            EXPECT_EQ(asked.title, "Save Project");
            // The question must name the file that will be replaced, extension included, and not
            // the text that was typed.
            EXPECT_TRUE(asked.text.startsWith(QString::fromStdString(written) + " already exists")) << to_std(asked.text);
        }
        EXPECT_EQ(fresh.current_file(), (dir / written).string());
        EXPECT_TRUE(fs::exists(dir / written)) << written;
        EXPECT_FALSE(fresh._unsaved);
    }
    // Cancelled: nothing changes, nothing is said.
    place(*w, 10, 10);
    SeenDialog seen;
    // An empty path makes the file dialog end as cancelled.
    auto answer = answer_file_dialog("", &seen);
    ModalBoxes boxes;
    w->_files.on_save();
    EXPECT_TRUE(seen.seen);
    EXPECT_TRUE(boxes.seen.empty());
    EXPECT_FALSE(w->current_file().has_value());
    EXPECT_TRUE(w->_unsaved);
}

TEST_F(ProjectLifecycle, AFailedSaveReportsKeepsThePathAndTheUnsavedMark) {
    // "plain" is an ordinary file, so no file can be made beneath it. The save therefore fails
    // whatever rights the user running the test has.
    write_file(dir / "plain", "x");
    const std::string path = (dir / "plain" / "line.hmi").string();
    // The path is set directly, so on_save() goes straight to writing and does not ask for a name.
    w->set_current_file(path);
    place(*w, 10, 10);
    const QString title = w->windowTitle();
    SeenDialog seen;
    auto answer = answer_box(QMessageBox::Ok, &seen);
    w->_files.on_save();
    EXPECT_EQ(seen.title, "Error");
    EXPECT_TRUE(seen.text.startsWith("Failed to save: ")) << to_std(seen.text);
    EXPECT_TRUE(w->_unsaved);
    EXPECT_EQ(w->windowTitle(), title);
    EXPECT_EQ(w->current_file(), path);
    // A path enters the recent list only once its save has worked.
    EXPECT_TRUE(recent().isEmpty());
}

TEST_F(ProjectLifecycle, NewAsksBeforeDiscardingAndGivesABlankProject) {
    // Every section that New has to reset is filled with something other than its default, so that
    // a value carried over shows up in the checks at the end.
    Json doc = project_doc(canvas_with_probe(40));
    doc["opcua_server"] = Json{{"enabled", true}, {"port", 4841}, {"tags", Json::array({"A"})}};
    doc["web_viewer"] = Json{{"enabled", true}, {"port", 8000}};
    doc["sql_connections"] = Json{{"db", Json{{"server", "127.0.0.1"}}}};
    doc["label_project_path"] = "/labels/pallet.json";
    doc["label_project_name"] = "Pallet";
    const fs::path file = write_project("line.hmi", doc);
    w->_files.open_project_path(file.string());
    place(*w, 200, 200);

    SeenDialog seen;
    auto no = answer_box(QMessageBox::No, &seen);
    w->_files.on_new();
    EXPECT_EQ(seen.text, "Discard unsaved changes?");
    EXPECT_EQ(w->_canvas->_widgets.size(), 2u);
    EXPECT_TRUE(w->windowTitle().startsWith('*'));

    // Takes the place of the question for a panel model. The name it returns must turn up in the
    // grid settings of the new project.
    w->_files.panel_model_picker = [] { return Json{{"name", "7in"}, {"width", 800}, {"height", 480}}; };
    auto yes = answer_box(QMessageBox::Yes, &seen);
    w->_files.on_new();
    EXPECT_TRUE(w->_canvas->_widgets.empty());
    EXPECT_EQ(w->_canvas->_undo_stack.size(), 1u);
    EXPECT_FALSE(w->current_file().has_value());
    EXPECT_EQ(to_std(w->windowTitle()), title_for("Untitled"));
    EXPECT_FALSE(w->_unsaved);
    EXPECT_EQ(w->_shell.spin_cols->value(), 23);
    EXPECT_EQ(w->_project.grid_settings["hmi_model_name"], "7in");
    // A blank project is not empty of logic: Main is the third routine, after the two system ones,
    // hence index 2.
    ASSERT_EQ(w->_project.logic_routines.size(), 3u);
    EXPECT_EQ(w->_project.logic_routines[2]["name"], "Main");
    // The outgoing project's servers, connections and label set-up do not carry over.
    EXPECT_EQ(w->_project.opcua_server_config, default_opcua_server_config());
    EXPECT_TRUE(w->_tag_io.opcua_exposed_tag_set.empty());
    EXPECT_EQ(w->_project.web_viewer_config, default_web_viewer_config());
    EXPECT_TRUE(w->_project.sql_connections.empty());
    EXPECT_FALSE(w->_project.label_project_path.has_value());
    EXPECT_EQ(w->_project.label_project_name, "");
    EXPECT_EQ(read_json_file(file), doc);  // New writes nothing
}

TEST_F(ProjectLifecycle, CloseProjectSavesFirstAndGivesUpWhenThatDoesNotComplete) {
    const fs::path file = write_project("line.hmi", project_doc());
    w->_files.open_project_path(file.string());
    place(*w, 60, 60);
    ModalBoxes boxes;
    w->_files.on_close_project();
    EXPECT_TRUE(boxes.seen.empty());
    // The project has a path, so closing saves it without a question. The probe must be in the
    // file before the window goes back to a blank, untitled project.
    EXPECT_EQ(read_json_file(file)["screens"][0]["canvas"]["widgets"].size(), 1u);
    EXPECT_FALSE(w->current_file().has_value());
    EXPECT_TRUE(w->_canvas->_widgets.empty());

    // With no path, the save inside the close has to ask for one. When that is cancelled the close
    // must stop there, since going on would throw away the only copy of the probe.
    place(*w, 60, 60);  // untitled with changes; the path question is cancelled
    SeenDialog seen;
    auto cancel = answer_file_dialog("", &seen);
    w->_files.on_close_project();
    EXPECT_TRUE(seen.seen);
    EXPECT_EQ(w->_canvas->_widgets.size(), 1u);
    EXPECT_TRUE(w->_unsaved);
}

TEST_F(ProjectLifecycle, ClosingTheWindowAutosavesATitledProjectWithoutAsking) {
    const fs::path file = write_project("line.hmi", project_doc());
    w->_files.open_project_path(file.string());
    place(*w, 60, 60);
    ModalBoxes boxes;
    // QWidget::close() returns whether the window accepted the close, so true here means that
    // nothing held it back.
    EXPECT_TRUE(w->close());
    EXPECT_TRUE(boxes.seen.empty());
    EXPECT_EQ(read_json_file(file)["screens"][0]["canvas"]["widgets"].size(), 1u);

    // The runtime never writes the project on exit.
    MainWindow runtime;
    runtime._files.open_project_path(file.string());
    runtime._runtime_mode = true;
    // A second probe on a canvas that already shows the saved one. If the runtime wrote on exit,
    // the file would hold 2 widgets instead of 1.
    place(runtime, 200, 60);
    EXPECT_TRUE(runtime.close());
    EXPECT_EQ(read_json_file(file)["screens"][0]["canvas"]["widgets"].size(), 1u);
}

TEST_F(ProjectLifecycle, AFailedAutosaveIsReportedAndTheWindowStillCloses) {
    write_file(dir / "plain", "x");
    w->set_current_file((dir / "plain" / "line.hmi").string());
    place(*w, 60, 60);
    SeenDialog seen;
    auto ok = answer_box(QMessageBox::Ok, &seen);
    // The failed write is reported but does not hold the window open, unlike the Save answer for
    // an untitled project, where a cancelled path keeps it open.
    EXPECT_TRUE(w->close());
    EXPECT_EQ(seen.title, "Autosave Failed");
    EXPECT_TRUE(seen.text.startsWith("Could not autosave the project on exit:\n")) << to_std(seen.text);
    // Longer than the fixed opening, so a reason has to follow it.
    EXPECT_GT(seen.text.size(), QString("Could not autosave the project on exit:\n").size());
}

TEST_F(ProjectLifecycle, AReadOnlyProjectIsNotReplacedOnClose) {
    const fs::path file = write_project("line.hmi", project_doc());
    w->_files.open_project_path(file.string());
    const Json before = read_json_file(file);
    // Takes away every write permission from the file but leaves the folder writable. Putting a
    // new file in its place by renaming would still succeed there, so the save has to look at the
    // file's own permissions to refuse.
    fs::permissions(file, fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);
    place(*w, 60, 60);
    SeenDialog seen;
    auto ok = answer_box(QMessageBox::Ok, &seen);
    EXPECT_TRUE(w->close());
    EXPECT_EQ(seen.title, "Autosave Failed");
    EXPECT_TRUE(seen.text.endsWith("the file is read-only or locked")) << to_std(seen.text);
    EXPECT_EQ(read_json_file(file), before);
}

TEST_F(ProjectLifecycle, ClosingWithAnUntitledChangedProjectAsksSaveDiscardOrCancel) {
    place(*w, 60, 60);
    SeenDialog seen;
    auto cancel = answer_box(QMessageBox::Cancel, &seen);
    EXPECT_FALSE(w->close());
    EXPECT_EQ(seen.title, "Unsaved changes");
    EXPECT_TRUE(w->isVisible());

    // Save, path dialog cancelled: the window stays open.
    auto save = answer_box(QMessageBox::Save, &seen);
    SeenDialog path_seen;
    auto no_path = answer_file_dialog("", &path_seen);
    EXPECT_FALSE(w->close());
    EXPECT_TRUE(path_seen.seen);

    auto save_again = answer_box(QMessageBox::Save, &seen);
    // Typed without an extension. The save made while closing adds it just as on_save() does, so
    // the file is kept.hmi.
    auto path = answer_file_dialog((dir / "kept").string(), &path_seen);
    EXPECT_TRUE(w->close());
    EXPECT_EQ(read_json_file(dir / "kept.hmi")["screens"][0]["canvas"]["widgets"].size(), 1u);

    MainWindow other;
    place(other, 60, 60);
    other.show();
    // Counts everything below the test folder, so a file written under any name, a backup or
    // temporary one included, would be noticed after Discard.
    const auto files = [&] {
        std::size_t n = 0;
        for ([[maybe_unused]] const auto& e : fs::recursive_directory_iterator(dir.path())) ++n;
        return n;
    };
    const std::size_t before = files();
    auto discard = answer_box(QMessageBox::Discard, &seen);
    EXPECT_TRUE(other.close());
    EXPECT_EQ(files(), before);  // nothing written

    MainWindow runtime;
    runtime._runtime_mode = true;
    place(runtime, 60, 60);
    ModalBoxes boxes;
    EXPECT_TRUE(runtime.close());  // an unattended runtime is never stopped by a question
    EXPECT_TRUE(boxes.seen.empty());
}

TEST_F(ProjectLifecycle, TheRightDockSplitsPropertiesAndAssistant) {
    // Sizes are properties first, then assistant. With both shown, the properties get 45 percent
    // rounded down and the assistant the rest: 701 gives 315 and 386, and 1 gives 0 and 1. A pane
    // shown alone gets the full height.
    struct Case {
        int height;
        bool ai_shown, props_shown;
        QList<int> sizes;
    } cases[] = {{701, true, true, {315, 386}}, {1, true, true, {0, 1}}, {701, false, true, {701, 0}},
                 {701, true, false, {0, 701}}};
    // Without this QSplitter holds each pane at its minimum size, and the one-pixel row could not
    // come out as 0 and 1.
    w->_right_splitter->setChildrenCollapsible(true);
    for (const Case& c : cases) {
        w->_right_splitter->resize(300, c.height);
        w->_ai_panel->setVisible(c.ai_shown);
        w->_props->setVisible(c.props_shown);
        w->_sync_right_splitter();
        QList<int> got = w->_right_splitter->sizes();
        // A hidden pane reports 0 whatever it was given; compare the shown panes.
        if (!c.ai_shown) got[1] = 0;
        if (!c.props_shown) got[0] = 0;
        EXPECT_EQ(got, c.sizes) << c.height << c.ai_shown << c.props_shown;
    }
    w->_props->setVisible(true);

    // Showing the assistant widens a narrow right dock to 320, taking it from the centre.
    w->resize(1290, 800);
    // The three widths add up to the window's 1290. The right dock starts at 200 and must reach
    // 320, so the centre gives up about 120. The splitter may adjust what it is given, so the real
    // widths are read back once the events have run.
    w->_main_splitter->setSizes({290, 800, 200});
    QCoreApplication::processEvents();
    const QList<int> before = w->_main_splitter->sizes();
    w->_on_toggle_ai_panel(true);
    EXPECT_TRUE(w->_ai_panel->isVisible());
    const QList<int> after = w->_main_splitter->sizes();
    // 320 is a least width, not a fixed one: a dock that is already wider keeps its width. The
    // unchanged left pane on the next line shows that the centre paid for the difference.
    EXPECT_EQ(after[2], std::max(320, before[2]));
    EXPECT_EQ(after[0], before[0]);
    w->_on_toggle_ai_panel(false);
    EXPECT_TRUE(w->_ai_panel->isHidden());
    // In Run mode the assistant stays hidden.
    w->_shell.act_edit->setChecked(true);
    w->_on_toggle_ai_panel(true);
    EXPECT_TRUE(w->_ai_panel->isHidden());
    w->_shell.act_edit->setChecked(false);
}

TEST_F(ProjectLifecycle, SaveAsWritesUnderTheNewNameAndMakesItCurrent) {
    const fs::path file = write_project("line.hmi", project_doc());
    // Kept as raw text, so that even a rewrite of the old file with the same content in another
    // layout would be noticed.
    const std::string original = read_file(file);
    w->_files.open_project_path(file.string());
    place(*w, 60, 60);
    SeenDialog seen;
    auto path = answer_file_dialog((dir / "line_copy").string(), &seen);
    w->_files.on_save_as();
    EXPECT_EQ(seen.title, "Save Project As");
    EXPECT_EQ(seen.directory, to_qstring(dir.path().string()));  // beside the open project
    const fs::path copy = dir / "line_copy.hmi";
    EXPECT_EQ(read_json_file(copy)["screens"][0]["canvas"]["widgets"].size(), 1u);
    EXPECT_EQ(read_file(file), original);
    EXPECT_EQ(w->current_file(), copy.string());
    EXPECT_EQ(to_std(w->windowTitle()), title_for(copy.string()));
    // The newest path comes first in the recent list.
    EXPECT_EQ(recent().value(0), to_qstring(copy.string()));

    // Cancelled: nothing changes.
    auto cancel = answer_file_dialog("", &seen);
    w->_files.on_save_as();
    EXPECT_EQ(w->current_file(), copy.string());
}

TEST_F(ProjectLifecycle, TheAiCostLedgerFollowsTheOpenProjectAndSaveAsCarriesIt) {
    const fs::path file = write_project("line.hmi", project_doc());
    const std::string ledger = ai_usage::ledger_path(file.string());
    write_file(ledger, R"({"version": 1, "project": "line.hmi", "runs": []})");
    // Access time first, then modification time, as utimensat() takes them. The 5000 nanoseconds
    // are there to catch a copy that keeps whole seconds only. The ledger is stamped before the
    // project is opened, so opening must not touch it either.
    const timespec past[2] = {{1600000000, 0}, {1600000000, 5000}};
    ASSERT_EQ(::utimensat(AT_FDCWD, ledger.c_str(), past, 0), 0);
    w->_files.open_project_path(file.string());
    EXPECT_EQ(ai_usage::LEDGER.project(), file.string());

    SeenDialog seen;
    auto path = answer_file_dialog((dir / "line_copy").string(), &seen);
    w->_files.on_save_as();
    const std::string copied = ai_usage::ledger_path((dir / "line_copy.hmi").string());
    EXPECT_EQ(read_file(copied), read_file(ledger));
    struct stat st {};
    ASSERT_EQ(::stat(copied.c_str(), &st), 0);
    EXPECT_EQ(st.st_mtim.tv_sec, 1600000000);
    EXPECT_EQ(st.st_mtim.tv_nsec, 5000);
    EXPECT_EQ(ai_usage::LEDGER.project(), (dir / "line_copy.hmi").string());

    // A name that has a ledger of its own keeps it.
    write_file(ai_usage::ledger_path((dir / "other.hmi").string()), "theirs");
    auto other = answer_file_dialog((dir / "other.hmi").string(), &seen);
    w->_files.on_save_as();
    EXPECT_EQ(read_file(ai_usage::ledger_path((dir / "other.hmi").string())), "theirs");

    w->_files.reset_to_blank_project(nullptr);
    // LEDGER is shared by the whole process, so a blank project has to detach it, or later costs
    // would be booked to the project just left.
    EXPECT_EQ(ai_usage::LEDGER.project(), std::nullopt);
}

TEST_F(ProjectLifecycle, AValueBeingTypedIsCommittedBeforeTheSave) {
    const fs::path file = write_project("line.hmi", project_doc());
    w->_files.open_project_path(file.string());
    // An editor that applies its text when it loses focus, as the property fields do.
    auto* field = new QLineEdit(w.get());
    QObject::connect(field, &QLineEdit::editingFinished, w.get(), [&] { w->_project.screen_nav_tag = to_std(field->text()); });
    field->show();
    w->activateWindow();
    field->setFocus();
    QCoreApplication::processEvents();
    if (QApplication::focusWidget() != field) GTEST_SKIP() << "the platform gives no keyboard focus";
    // setText() does not emit editingFinished, so at this point the project still has the old
    // value. Only the loss of focus applies it, which means that save_project() must take the
    // focus away before it builds the document.
    field->setText("Nav_Screen");
    w->_files.save_project(file.string());
    EXPECT_EQ(read_json_file(file)["screen_nav_tag"], "Nav_Screen");
}

// A project opened from its file stays saved through an OK or a Save that changed nothing: Data
// Exchange's Save, the Logic Editor's Save && Close (its routine editor's and its Data Types'
// too), Screen Settings' OK, Rename Screen left as offered, Configure Grid's OK, Edit Tag's OK. Names with hidden characters are among them, as a file may hold them.
TEST_F(ProjectLifecycle, AnOkOrSaveThatChangesNothingLeavesAProjectOpenedFromItsFileSaved) {
    // The escaped bytes put one hidden character between "Tank" and "OIR". Dialogs may show such a
    // name in another form, and that form must not be stored back as the name.
    const std::string evil = "Tank\xe2\x80\xae" "OIR";
    Json doc = project_doc(canvas_with_probe(40));
    doc["tags"] = Json::array({Json{{"name", evil}, {"data_type", "REAL"}, {"description", "level"},
                                    {"plc_address", "HR:40001"}, {"array_dim", 1}, {"initial_value", ""},
                                    {"retentive", false}}});
    doc["device_io_modules"] =
        Json::array({Json{{"device_id", "d1"}, {"name", evil}, {"protocol", "modbus_tcp"}, {"enabled", false},
                          {"connection", Json::object()},
                          {"process_bytes", Json::array({Json{{"name", evil}, {"offset", 0}, {"length", 1},
                                                              {"data_type", "INT"}, {"direction", "Read"}}})}}});
    doc["screens"][0]["name"] = evil;
    // Bindings stored out of key order, as a file may hold them: a save that changed none keeps them so.
    doc["logic_routines"] = Json::array(
        {Json{{"routine_id", 1}, {"name", "Main"}, {"is_main", true}, {"enabled", true},
              {"source", "VAR_INPUT Zeta : REAL; Alpha : REAL; END_VAR\nVAR x : REAL; END_VAR\nx := Zeta + Alpha;\n"},
              {"var_bindings", Json{{"Zeta", evil}, {"Alpha", evil}}}}});
    // The grid as another tool may write it: keys in another order, a whole number for the scale,
    // no panel model.
    doc["screen_grid"] = Json{{"zone_rows", 12}, {"zone_cols", 16}, {"zone_h", 60}, {"zone_w", 80},
                              {"manual_scale", 1}, {"auto_display_sizing", false}};
    doc["logic_udt_defs"] = Json::array({Json{{"udt_id", 1}, {"name", "Pair"},
                                              {"source", "TYPE Pair :\nSTRUCT\n  a : INT;\nEND_STRUCT;\nEND_TYPE\n"}}});
    // The file as the studio saves it, its device records whole as a Data Exchange Save writes
    // them but their keys in another order, as an older file or another tool may have them.
    const fs::path file = write_project("same.hmi", doc);
    {
        // Prepares the file that all rows start from. A Data Exchange Save first completes the
        // device records, then their keys are reversed and the file is written, opened and saved
        // once more. What is left is in the form that a save writes, yet still has the unusual key
        // order for the rows to preserve.
        ModalBoxes boxes;
        w->_files.open_project_path(file.string());
        w->_exchange.open_dialog();
        ASSERT_NE(w->_exchange.dialog, nullptr);
        w->_exchange.dialog->_on_save();
        w->_exchange.close_dialog();
        // Each map's keys reversed, at every depth (a byte row's too).
        const std::function<Json(const Json&)> reversed = [&](const Json& j) -> Json {
            // Lists keep their order, since the order of their entries is content. Only the keys
            // of maps are turned round, so {"a": 1, "b": 2} becomes {"b": 2, "a": 1}.
            if (j.is_array()) {
                Json out = Json::array();
                for (const Json& e : j) out.push_back(reversed(e));
                return out;
            }
            if (!j.is_object()) return j;
            std::vector<std::string> keys;
            for (const auto& [k, v] : j.items()) keys.push_back(k);
            Json out = Json::object();
            for (auto k = keys.rbegin(); k != keys.rend(); ++k) out[*k] = reversed(j[*k]);
            return out;
        };
        doc["device_io_modules"] = reversed(w->_project.device_io_modules);
        write_project("same.hmi", doc);
        w->_files.open_project_path(file.string());
        w->_files.save_project(file.string());
    }
    const auto bytes = [](const fs::path& p) {
        std::ifstream in(p, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), {});
    };
    // The reference for every row. The loop saves to again.hmi, so the file that the rows open
    // stays as it is here.
    const std::string saved = bytes(file);
    struct Row {
        const char* what;
        std::function<void()> act;
    };
    // Each action goes through a dialog without changing anything. An ASSERT inside one leaves
    // only that lambda, so the checks in the loop below still run for the row.
    const std::vector<Row> rows = {
        {"Data Exchange's Save",
         [&] {
             w->_exchange.open_dialog();
             QPointer<DeviceIODialog> dlg = w->_exchange.dialog;
             ASSERT_NE(dlg, nullptr);
             ScriptedPrompts scripted;
             dlg->prompts = scripted.prompts();
             dlg->_list->setCurrentRow(0);
             dlg->_on_save();
             // The streamed text is evaluated only if the check fails, and then the list has an
             // entry, so front() is valid.
             EXPECT_TRUE(scripted.seen.empty()) << scripted.seen.front().text;
             EXPECT_EQ(w->_project.device_io_modules[0]["name"], evil);
             EXPECT_EQ(w->_project.device_io_modules[0]["process_bytes"][0]["name"], evil);
             w->_exchange.close_dialog();
         }},
        {"the Logic Editor's Save && Close",
         [&] {
             w->_items._on_manage_logic();
             auto* logic = qobject_cast<LogicEditorDialog*>(w->_items._logic_editor.data());
             ASSERT_NE(logic, nullptr);
             logic->_save_and_close();
         }},
        {"each routine editor's Save && Close, then the Logic Editor's",
         [&] {
             w->_items._on_manage_logic();
             auto* logic = qobject_cast<LogicEditorDialog*>(w->_items._logic_editor.data());
             ASSERT_NE(logic, nullptr);
             ASSERT_EQ(w->_project.logic_routines.size(), 3u);  // the system routines and Main, whose bindings are out of order
             for (std::size_t i = 0; i < 3; ++i) {
                 logic->_open_routine_editor(i);
                 ASSERT_EQ(logic->_open_routine_editors.size(), 1u);
                 auto* editor = qobject_cast<LogicRoutineEditorDialog*>(logic->_open_routine_editors[0].second.data());
                 ASSERT_NE(editor, nullptr);
                 editor->save_and_close();
                 // Lets the closed editor finish going away. The next turn expects exactly one
                 // open editor and takes the first entry, so a leftover would fail that check.
                 QCoreApplication::processEvents();
             }
             logic->_save_and_close();
         }},
        {"the Data Types manager closed, then the Logic Editor's Save && Close",
         [&] {
             w->_items._on_manage_logic();
             auto* logic = qobject_cast<LogicEditorDialog*>(w->_items._logic_editor.data());
             ASSERT_NE(logic, nullptr);
             ScriptedPrompts scripted;
             logic->prompts = scripted.prompts();
             logic->_open_udt_manager();
             logic->_open_fb_manager();
             logic->_save_and_close();
         }},
        {"Screen Settings' OK",
         [&] {
             // Takes the place of running the dialog and reports OK at once, with the fields as
             // they were filled. It is cleared again afterwards so that no later row inherits it.
             w->_screen_files.screen_settings_runner = [](QDialog&) { return static_cast<int>(QDialog::Accepted); };
             w->_screen_files.on_screen_settings();
             w->_screen_files.screen_settings_runner = nullptr;
             EXPECT_EQ(w->_project.screens[0]["name"], evil);
         }},
        {"Rename Screen accepted as offered",
         [&] {
             ScriptedPrompts scripted;
             // The answer is the name in the form shown to the user, not the stored one. Accepting
             // it has to count as no change, or the rename would replace the real name with its
             // display form.
             scripted.texts = {shown_name(evil)};
             w->_screen_bar->prompts = scripted.prompts();
             w->_screen_bar->_rename(0);
             // The scripted prompts end with this lambda, so the screen bar must not keep using
             // them.
             w->_screen_bar->prompts = LogicPrompts::standard();
             EXPECT_EQ(w->_project.screens[0]["name"], evil);
         }},
        {"Configure Grid's OK",
         [&] {
             const Json opened = w->_project.grid_settings;
             w->_zone_grid.dialog_runner = [](GridDialog&) { return static_cast<int>(QDialog::Accepted); };
             w->_zone_grid.on_configure();
             w->_zone_grid.dialog_runner = nullptr;
             // Compared as text, so that key order and a scale written as 1 and not 1.0 count as
             // well. Comparing values would treat those two numbers as equal.
             EXPECT_EQ(w->_project.grid_settings.dump(), opened.dump());
         }},
        {"Edit Tag's OK",
         [&] {
             TagPanelModalDriver driver;
             // Set up before the dialog is opened, as it presses OK from inside the call that
             // shows it.
             driver.on_dialog([](QDialog& d) { d.accept(); });
             TagBrowserPanel* panel = w->_tag_panel();
             ASSERT_NE(panel, nullptr);
             panel->_show_tag_dialog(panel->_find_tag(evil));
             EXPECT_EQ(w->_project.tags, doc["tags"]);
         }},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        ModalBoxes boxes;
        // Opening the file again drops whatever the row before left in the window, so each row is
        // judged on its own.
        w->_files.open_project_path(file.string());
        ASSERT_FALSE(w->_unsaved);
        row.act();
        // The mark and the title are checked before the save below, since a save clears the mark
        // and would hide a change.
        EXPECT_FALSE(w->_unsaved);
        EXPECT_EQ(to_std(w->windowTitle()), title_for(file.string()));
        // Saved again, the project is the file it was opened from, byte for byte.
        const fs::path again = dir / "again.hmi";
        w->_files.save_project(again.string());
        // Catches what the unsaved mark cannot: a dialog that quietly rewrote a record, for
        // example with its keys in another order, without reporting a change.
        EXPECT_EQ(bytes(again), saved);
    }
}
