// The main window's side of screen and master bundles: what is exported (byte for byte what
// python3's json module prints), how an import is named, numbered and reported, the grid
// question, the refusals, and the Master Templates dialog's buttons.
#include <QAction>
#include <QPushButton>
#include <QSpinBox>
#include <QTableWidget>


#include "core/json_codec.h"
#include "hmi/canvas/master_manager_dialog.h"
#include "hmi/logic_ui/logic_editor_test_support.h"
#include "hmi/run_mode/scripted_prompter.h"
#include "main_window_test_support.h"
#include "support/json_peer.h"

using namespace velquor;
using namespace velquor::test;

namespace fs = std::filesystem;

namespace {

// The script that python3 runs for these tests: "write" makes a bundle file from JSON text, "dump"
// returns the text an export is compared with.
const std::string& PEER = JSON_PEER;

Json bundle_screen(int id, const std::string& name, Json widgets = Json::array()) {
    return Json{{"screen_id", id}, {"name", name}, {"canvas", Json{{"widgets", std::move(widgets)}}}};
}

Json tag(const std::string& name, const std::string& address) {
    return Json{{"name", name}, {"data_type", "INT"}, {"plc_address", address}};
}

// The grid each test starts on. An export must carry it whole, and a refused import must leave it
// equal to this.
const Json GRID{{"zone_cols", 21}, {"zone_rows", 17}, {"zone_w", 35}, {"zone_h", 25},
                {"auto_display_sizing", false}, {"manual_scale", 1.0}, {"hmi_model_name", ""}};

struct ScreenBundleWindow : IsolatedSettings {
    // Hides the base fixture's own dir, so bundle files lie in a folder apart from the one the
    // base set up.
    TempDir dir;
    std::unique_ptr<MainWindow> w;
    ScriptedPrompts prompts;
    void SetUp() override {
        IsolatedSettings::SetUp();
        w = std::make_unique<MainWindow>();
        w->_mode.prompter = std::make_unique<ScriptedPrompter>();
        // The window's file choosers, questions and messages are answered from the queues in
        // `prompts` and recorded in prompts.seen in the order they came, so no test waits for a
        // user.
        w->_prompts = prompts.prompts();
        w->_project.grid_settings = GRID;
    }
    void use(Json screens) { show_screens(*w, std::move(screens)); }
    // A bundle file written by python3's json module.
    fs::path bundle(const std::string& file, Json item, Json tags = Json::array(), Json grid = Json::object(),
                    const char* format = "hmi_screen_bundle", const char* key = "screen", Json version = 1) {
        // Format, version and key are set apart from the item, so a test can make a bundle of a
        // newer version or of the other kind with the same helper.
        const fs::path p = dir.path() / file;
        Json doc{{"format", format}, {"version", version}, {key, std::move(item)}, {"tags", std::move(tags)},
                 {"grid", std::move(grid)}};
        run_python_script(PEER, {"write", p.string(), json_dumps(doc)});
        return p;
    }
    // Needs at least one recorded prompt, as back() on an empty list is undefined.
    const SeenMessage& last() const { return prompts.seen.back(); }
};

TEST_F(ScreenBundleWindow, ExportWritesTheTabsRecordAsPythonWouldAndReportsWhatWasLeftOut) {
    // Temp exists in the project and travels with the screen. Gone does not exist and ends up in
    // the warning, and screen 3 lies outside a bundle of one screen, which gives the note. Spare
    // exists but no widget uses it, so it is left out.
    const Json widgets = Json::array({Json{{"type", "NumericDisplay"}, {"tag_name", "Temp"}, {"x", 10}, {"y", 10}},
                                      Json{{"type", "PushButton"}, {"label", "Next \u00E9"}, {"button_mode", "screen"},
                                           {"target_screen_id", 3}, {"tag_name", "Gone"}, {"x", 10}, {"y", 60}}});
    use(Json::array({bundle_screen(1, "Main"), bundle_screen(2, "Boiler \u00B0C", widgets)}));
    w->_project.tags = Json::array({tag("Temp", "HR:40001"), tag("Spare", "HR:40002")});
    place(*w, 40, 40);  // an edit of the shown screen, not yet stored
    prompts.files = {to_qstring((dir.path() / "boiler").string())};
    // Index 1 is the second tab while the first is shown: the export takes the record of the tab
    // asked for, yet the shown screen's pending edit is stored as well.
    w->_screen_bar->screen_export_requested(1);

    EXPECT_EQ(w->_project.screens[0]["canvas"]["widgets"].size(), 1u) << "the shown screen was stored first";
    // For a file chooser, the record's text holds the proposed file name and its informative part
    // the file filter.
    const SeenMessage& chooser = prompts.seen.at(0);
    EXPECT_EQ(chooser.title, "Export Screen");
    EXPECT_EQ(chooser.text, "Boiler \u00B0C.hmiscreen");
    EXPECT_EQ(chooser.informative, "HMI Screen Bundle (*.hmiscreen)");
    // The chosen path ended in "boiler" without an extension, so .hmiscreen was added.
    const fs::path file = dir.path() / "boiler.hmiscreen";
    ASSERT_TRUE(fs::exists(file));
    // The dump is made from the exported file itself, so this compares the formatting, such as
    // spacing and escapes. The content is checked by the lines that follow.
    EXPECT_EQ(read_text(file), run_python_script(PEER, {"dump", file.string()}));
    const Json doc = read_json_file(file);
    EXPECT_EQ(doc["screen"], w->_project.screens[1]);
    EXPECT_EQ(doc["tags"], Json::array({tag("Temp", "HR:40001")}));
    EXPECT_EQ(doc["grid"], GRID);
    EXPECT_EQ(last().title, "Export Screen");
    EXPECT_EQ(last().text,
              "Exported screen \"Boiler \u00B0C\" with 1 associated tag(s).\n\n"
              "Warning -- these referenced tag(s) no longer exist in this project and were NOT included:\nGone\n\n"
              "Note -- these buttons' navigation targets aren't part of this bundle, double-check them after importing "
              "elsewhere:\n\"Next \u00E9\" navigates to Screen ID 3 -- not included in this bundle.");

    // An extension in any case is kept; a folder that does not exist is a write failure.
    prompts.files = {to_qstring((dir.path() / "B.HmiScreen").string()),
                     to_qstring((dir.path() / "no" / "such" / "x").string())};
    w->_screen_files.export_screen(0);
    EXPECT_TRUE(fs::exists(dir.path() / "B.HmiScreen"));
    EXPECT_FALSE(fs::exists(dir.path() / "B.HmiScreen.hmiscreen"));
    w->_screen_files.export_screen(0);
    EXPECT_EQ(last().icon, QMessageBox::Critical);
    // rfind with position 0 is a prefix test; the rest of the message is left open.
    EXPECT_EQ(last().text.rfind("Could not write file:\n", 0), 0u) << last().text;
    // Out of range and cancelled: nothing asked or written.
    const std::size_t seen = prompts.seen.size();
    // There are two screens, so index 5 must return before a chooser appears.
    w->_screen_files.export_screen(5);
    EXPECT_EQ(prompts.seen.size(), seen);
}

TEST_F(ScreenBundleWindow, ImportNamesNumbersAndReportsWithoutCreatingTags) {
    // "Main" and "Main (Imported)" are both taken, so the proposal moves on to "Main (Imported
    // 2)". The ids 1, 2 and 4 leave 3 free.
    use(Json::array({bundle_screen(1, "Main"), bundle_screen(2, "Main (Imported)"), bundle_screen(4, "main")}));
    w->_project.tags = Json::array({Json{{"name", "Temp"}, {"data_type", "REAL"}, {"plc_address", "D100"}}});
    // The button has no label, so the report below calls it "button".
    const Json item{{"screen_id", 9}, {"name", "Main"}, {"master_id", 2}, {"allowed_groups", Json::array({"Night"})},
                    {"canvas", Json{{"widgets", Json::array({Json{{"type", "PushButton"}, {"button_mode", "dialog"},
                                                                   {"target_dialog_id", 4}}})}}}};
    // Temp counts as present by its name, though its type and address differ here. The 5 is no tag
    // record and is passed over, which leaves Flow as the one tag to report.
    const fs::path file = bundle("main.hmiscreen", item, Json::array({tag("Temp", "HR:1"), tag("Flow", "HR:2"), 5}));
    prompts.files = {to_qstring(file.string())};
    prompts.texts = {QStringLiteral("   ")};  // cleared: the proposal is used
    w->_screen_bar->screen_import_requested();

    // Entry 0 is the file chooser; the name prompt comes second.
    const SeenMessage& prompt = prompts.seen.at(1);
    EXPECT_EQ(prompt.details, "text");
    EXPECT_EQ(prompt.text, "A screen named \"Main\" already exists. Enter a name for the imported screen:");
    EXPECT_EQ(prompt.informative, "Main (Imported 2)");
    ASSERT_EQ(w->_project.screens.size(), 4u);
    const Json& added = w->_project.screens[3];
    EXPECT_EQ(added["name"], "Main (Imported 2)");
    // The lowest free id: neither the 9 from the bundle nor 5, one past the highest.
    EXPECT_EQ(added["screen_id"], 3);
    // The bundle's master_id 2 refers to a master of the project it came from, so the import
    // clears it.
    EXPECT_TRUE(added["master_id"].is_null());
    EXPECT_EQ(added["allowed_groups"], Json::array({"Night"})) << "kept though this project lacks the group";
    EXPECT_EQ(added["canvas"], item["canvas"]);
    // The new screen gets a tab, but the window stays on the screen that was shown.
    EXPECT_EQ(w->_current_screen, 0);
    EXPECT_EQ(w->_screen_bar->_tab_buttons.size(), 4u);
    EXPECT_EQ(w->_project.tags.size(), 1u) << "no tag is created";
    EXPECT_TRUE(w->windowTitle().startsWith('*'));
    EXPECT_EQ(last().text,
              "Imported screen \"Main (Imported 2)\".\n\nNote -- this screen's widgets reference these tag(s), which "
              "don't exist in this project yet (not auto-created) -- add them manually if the screen needs to "
              "read/write real values:\nFlow\n\nNote -- these buttons' navigation targets weren't part of this bundle, "
              "double-check them:\n\"button\" navigates to Dialog ID 4 -- not included in this bundle.");

    // A name that is taken after the prompt, and a cancelled prompt, add nothing.
    prompts.files = {to_qstring(file.string()), to_qstring(file.string())};
    // "main" is the exact name of the third screen, so a typed name has to be checked again;
    // nullopt is the cancelled prompt.
    prompts.texts = {QStringLiteral("main"), std::nullopt};
    w->_screen_files.import_screen();
    EXPECT_EQ(last().icon, QMessageBox::Critical);
    EXPECT_EQ(last().text, "A screen named \"main\" already exists.");
    w->_screen_files.import_screen();
    EXPECT_EQ(w->_project.screens.size(), 4u);
}

TEST_F(ScreenBundleWindow, TheGridQuestionComparesByValue) {
    use(Json::array({bundle_screen(1, "Main")}));
    // 20 equals 20.0 and true equals 1: the same grid, nothing asked, the model name left alone.
    w->_project.grid_settings = Json{{"zone_cols", 20}, {"zone_rows", 12}, {"zone_w", 40}, {"zone_h", 30},
                             {"auto_display_sizing", true}, {"manual_scale", 1}, {"hmi_model_name", "Mine"}};
    // The model names differ too, "Other" against "Mine", and that alone must not raise the
    // question.
    const Json same{{"zone_cols", 20.0}, {"zone_rows", 12}, {"zone_w", 40}, {"zone_h", 30.0},
                    {"auto_display_sizing", 1}, {"manual_scale", 1.0}, {"hmi_model_name", "Other"}};
    w->_zone_grid.maybe_adopt_bundle_grid(same, "Import Screen");
    EXPECT_TRUE(prompts.seen.empty());
    // An empty grid gives nothing to compare, so it is passed over as well.
    w->_zone_grid.maybe_adopt_bundle_grid(Json::object(), "Import Screen");
    EXPECT_TRUE(prompts.seen.empty());

    Json scaled = same;
    // The scale alone now makes the grids differ. The question still names the zone counts, with
    // the bundle's 20.0 printed as it was stored.
    scaled["manual_scale"] = 1.5;
    prompts.yes_no = {false};
    w->_zone_grid.maybe_adopt_bundle_grid(scaled, "Import Screen");
    ASSERT_EQ(prompts.seen.size(), 1u);
    EXPECT_EQ(last().title, "Import Screen");
    EXPECT_EQ(last().text, "This was designed on a 20.0x12 zone grid (Other), but this project currently uses 20x12 "
                           "(Mine). Apply the imported grid to this project? This affects every screen.");
    EXPECT_EQ(w->_project.grid_settings["manual_scale"], 1) << "No keeps the project's grid";

    // Yes while zoomed: the project takes the bundle's sizes exactly, so asking again asks nothing.
    w->_canvas->_set_zoom(1.5);
    // Leaves out sizing, scale and model name. After Yes these become false, 1.0 and an empty
    // name, and do not keep the project's true, 1 and "Mine".
    const Json other{{"zone_cols", 30}, {"zone_rows", 10}, {"zone_w", 33}, {"zone_h", 22}};
    prompts.yes_no = {true};
    w->_zone_grid.maybe_adopt_bundle_grid(other, "Import Master");
    // The two positions are equal when the phrase occurs no more than once. The project's model is
    // still "Mine" at this point, so its side must not be described this way too.
    EXPECT_EQ(last().text.find("(no model)"), last().text.rfind("(no model)")) << last().text;
    EXPECT_EQ(w->_project.grid_settings, (Json{{"zone_cols", 30}, {"zone_rows", 10}, {"zone_w", 33}, {"zone_h", 22},
                                      {"auto_display_sizing", false}, {"manual_scale", 1.0}, {"hmi_model_name", ""}}));
    // The canvas and the column spin box must follow the settings, or the window would show a grid
    // the project no longer has.
    EXPECT_EQ(w->_canvas->zone_cols, 30);
    EXPECT_EQ(w->_shell.spin_cols->value(), 30);
    const std::size_t asked = prompts.seen.size();
    // The bundle's grid with the two filled-in values written out; it equals what was just
    // adopted, so the number of prompts must not grow.
    Json again = other;
    again["auto_display_sizing"] = false;
    again["manual_scale"] = 1.0;
    w->_zone_grid.maybe_adopt_bundle_grid(again, "Import Master");
    EXPECT_EQ(prompts.seen.size(), asked);
}

TEST_F(ScreenBundleWindow, RefusedFilesLeaveTheProjectAlone) {
    use(Json::array({bundle_screen(1, "Main")}));
    const Json before = w->_project.screens;
    // Its grid of 3 columns differs from the project's, so a grid question would show up here if
    // the grid were looked at before the version.
    const fs::path newer = bundle("newer.hmiscreen", Json{{"name", "X"}}, Json::array(),
                                  Json{{"zone_cols", 3}}, "hmi_screen_bundle", "screen", 2);
    // A master bundle under a screen's file extension: the format inside the file decides, not its
    // name.
    const fs::path master = bundle("m.hmiscreen", Json{{"name", "X"}}, Json::array(), Json::object(),
                                   "hmi_master_bundle", "master");
    prompts.files = {to_qstring(newer.string()), to_qstring(master.string())};
    w->_screen_files.import_screen();
    EXPECT_EQ(last().icon, QMessageBox::Critical);
    EXPECT_EQ(last().title, "Import Screen");
    EXPECT_EQ(last().text, "This screen bundle was created by a newer version of this app (bundle version 2, this app "
                           "supports up to 1). Please update the app first.");
    w->_screen_files.import_screen();
    EXPECT_EQ(last().text, "\"" + master.string() + "\" is not a Screen export file.");
    // Two imports with two prompts each: the file chooser and the error message.
    EXPECT_EQ(prompts.seen.size(), 4u) << "no grid question after a refusal";
    EXPECT_EQ(w->_project.screens, before);
    EXPECT_EQ(w->_project.grid_settings, GRID);
}

TEST_F(ScreenBundleWindow, MastersTravelThroughTheTemplatesDialog) {
    use(Json::array({bundle_screen(1, "Main")}));
    // Ids 1 and 3 are taken, so the imported master gets 2.
    w->_project.masters = Json::array({Json{{"master_id", 1}, {"name", "Frame"}, {"canvas", Json{{"widgets", Json::array()}}}},
                               Json{{"master_id", 3}, {"name", "Logo"}}});
    w->_enter_master_edit(1);
    place(*w, 30, 30);  // not yet stored into the master
    const fs::path file = dir.path() / "frame.hmimaster";
    // Both answers name the same file: the export writes it and the import then reads it back.
    prompts.files = {to_qstring(file.string()), to_qstring(file.string())};
    // Asked for by the import, as "Frame" is still in the project.
    prompts.texts = {QStringLiteral("Frame B")};
    // Runs in place of showing the dialog: it picks the first row, Frame, then clicks Export
    // before Import, since the import needs the file the export has just written.
    w->_master_manager_runner = [](MasterManagerDialog& dlg) {
        dlg._table->selectRow(0);
        for (QPushButton* b : dlg.findChildren<QPushButton*>()) {
            if (b->text() == QString::fromUtf8("Export\u2026")) {
                EXPECT_TRUE(b->isEnabled());
                b->click();
            }
        }
        for (QPushButton* b : dlg.findChildren<QPushButton*>())
            if (b->text() == QString::fromUtf8("Import\u2026")) b->click();
        return 0;
    };
    // Leaving the master stores the first widget. Entering it again and placing another leaves the
    // second one pending when the manager opens, so the two widgets in the file prove that stored
    // and pending edits both travel.
    w->_exit_master_edit();
    w->_enter_master_edit(1);
    place(*w, 90, 30);
    w->_on_open_master_manager();

    const Json doc = read_json_file(file);
    EXPECT_EQ(doc["format"], "hmi_master_bundle");
    EXPECT_EQ(doc["master"]["canvas"]["widgets"].size(), 2u) << "the edits of the master being edited travel";
    ASSERT_EQ(w->_project.masters.size(), 3u);
    EXPECT_EQ(w->_project.masters[2]["name"], "Frame B");
    EXPECT_EQ(w->_project.masters[2]["master_id"], 2);
    EXPECT_EQ(w->_project.masters[2]["canvas"]["widgets"].size(), 2u);
    EXPECT_EQ(last().text, "Imported master \"Frame B\".");
}

TEST_F(ScreenBundleWindow, NoFileChooserInRunMode) {
    use(Json::array({bundle_screen(1, "Main")}));
    // Checking this action enters Run mode.
    w->_shell.act_edit->setChecked(true);
    w->_screen_files.export_screen(0);
    w->_screen_files.import_screen();
    w->_screen_files.import_master();
    // No file answers are queued, and none may be needed: all three calls must return before they
    // ask for a path.
    EXPECT_TRUE(prompts.seen.empty());
    // Run mode is left again so that the window is not destroyed while it is running.
    w->_shell.act_edit->setChecked(false);
}

}  // namespace
