// The main window's generation and workbook commands: a settings screen (and recipe) and a data
// log for a sequence's steps, pictures of every screen for the manual, and the tag list carried
// to and from TAGS_List workbooks (read and written by openpyxl on the other side).
#include <filesystem>

#include <QAction>
#include <QApplication>
#include <QDialog>
#include <QImage>
#include <QMessageBox>
#include <QTimer>

#include "core/json_codec.h"
#include "hmi/generators/auto_data_logging_dialog.h"
#include "hmi/generators/auto_settings_screen_dialog.h"
#include "hmi/logic_ui/logic_editor_test_support.h"
#include "hmi/panels/tag_browser_panel.h"
#include "hmi/run_mode/scripted_prompter.h"
#include "main_window_test_support.h"
#include "peers/xlsx_peer.h"

using namespace velquor;
using namespace velquor::test;

namespace fs = std::filesystem;

namespace {

Json screen(int id, const std::string& name, Json master_id = Json()) {
    Json s{{"screen_id", id}, {"name", name}, {"canvas", Json{{"widgets", Json::array()}}}};
    if (!master_id.is_null()) s["master_id"] = std::move(master_id);
    return s;
}

Json line_sequence(int steps, const std::string& name = "Line") {
    Json seq = {{"name", name}, {"steps", Json::array()}};
    for (int i = 1; i <= steps; ++i) seq["steps"].push_back({{"step_number", i * 10}, {"name", "S" + std::to_string(i)}});
    return seq;
}

std::size_t widget_count(const Json& record) { return record["canvas"]["widgets"].size(); }

struct CommandWindow : IsolatedSettings {
    TempDir dir;
    std::unique_ptr<MainWindow> w;
    ScriptedPrompts prompts;
    int dialogs_opened = 0;
    void SetUp() override {
        IsolatedSettings::SetUp();
        w = std::make_unique<MainWindow>();
        w->_mode.prompter = std::make_unique<ScriptedPrompter>();
        w->_prompts = prompts.prompts();
        w->_project.grid_settings = Json{{"zone_cols", 21}, {"zone_rows", 17}, {"zone_w", 35}, {"zone_h", 25},
                                 {"auto_display_sizing", false}, {"manual_scale", 1.0}, {"hmi_model_name", ""}};
    }
    void use(Json screens) { show_screens(*w, std::move(screens)); }
    const SeenMessage& last() const { return prompts.seen.back(); }
    std::vector<std::string> tag_names() const {
        std::vector<std::string> out;
        for (const Json& t : w->_project.tags) out.push_back(t["name"].get<std::string>());
        return out;
    }
};

// ---- Settings screen --------------------------------------------------------------------------

struct AutoSettingsScreenCommand : CommandWindow {
    // Accepts the dialog with these steps of the first sequence.
    void answer(std::vector<QString> steps, bool recipe, const QString& name = "Line Settings") {
        prompts.modal = [this, steps, recipe, name](QDialog* d) {
            ++dialogs_opened;
            auto* dlg = qobject_cast<AutoSettingsScreenDialog*>(d);
            if (!dlg) return 0;
            dlg->selected_sequence = &w->_project.sequences[0];
            dlg->selected_step_names = QStringList(steps.begin(), steps.end());
            dlg->generate_recipe = recipe;
            dlg->screen_name = name;
            dlg->bottom_end_zone_row = 16;
            return int(QDialog::Accepted);
        };
    }
};

TEST_F(AutoSettingsScreenCommand, WithoutStepsOnlyTellsSo) {
    use(Json::array({screen(1, "Main")}));
    w->_project.sequences = Json::array({line_sequence(0), Json{{"name", "Other"}}});
    answer({"S1"}, false);
    w->_generators.on_auto_settings_screen();
    EXPECT_EQ(dialogs_opened, 0);
    EXPECT_EQ(last().title, "Auto Settings Screen");
    EXPECT_EQ(last().text, "This project has no Sequences with steps yet \u2014 add one in Sequence Designer first.");
    EXPECT_EQ(w->_project.screens.size(), 1u);
}

TEST_F(AutoSettingsScreenCommand, CancelledDialogChangesNothing) {
    use(Json::array({screen(1, "Main")}));
    w->_project.sequences = Json::array({line_sequence(2)});
    prompts.modal = [this](QDialog*) {
        ++dialogs_opened;
        return int(QDialog::Rejected);
    };
    w->_generators.on_auto_settings_screen();
    EXPECT_EQ(dialogs_opened, 1);
    EXPECT_TRUE(prompts.seen.empty());
    EXPECT_EQ(w->_project.screens.size(), 1u);
    EXPECT_TRUE(w->_project.tags.empty());
    EXPECT_FALSE(w->_unsaved);
}

TEST_F(AutoSettingsScreenCommand, AppendsAScreenKeepsTheShownEditsAndReportsThenARerunAddsOnlyTheRecipe) {
    use(Json::array({screen(1, "Main"), screen(2, "Two"), screen(4, "Four")}));
    w->_project.sequences = Json::array({line_sequence(5)});
    place(*w, 40, 40);  // an edit of the shown screen, not yet stored
    answer({"S1", "S3", "S5"}, false);
    w->_generators.on_auto_settings_screen();

    ASSERT_EQ(w->_project.screens.size(), 4u);
    EXPECT_EQ(widget_count(w->_project.screens[0]), 1u) << "the shown screen was stored first";
    const Json& added = w->_project.screens[3];
    EXPECT_EQ(added["screen_id"], 3);
    EXPECT_EQ(added["name"], "Line Settings");
    EXPECT_EQ(widget_count(added), 3u);
    std::vector<std::string> keys;
    for (auto it = added.begin(); it != added.end(); ++it) keys.push_back(it.key());
    EXPECT_EQ(keys, (std::vector<std::string>{"screen_id", "name", "canvas"}));
    EXPECT_EQ(w->_current_screen, 3);
    EXPECT_EQ(w->_canvas_screen_id, 3);
    EXPECT_EQ(w->_project.tags.size(), 12u);
    EXPECT_EQ(w->_tag_panel()->tags().size(), 12u);
    EXPECT_TRUE(w->_unsaved);
    EXPECT_EQ(last().title, "Auto Settings Screen");
    EXPECT_EQ(last().text, "Created screen \"Line Settings\" with 3 of 5 step(s) as Grid View widgets, created 12 "
                           "new tag(s).");
    EXPECT_TRUE(w->_project.recipes.empty());

    // The same steps again with a recipe: only its four control tags are new, the id is the next free one.
    answer({"S1", "S3", "S5"}, true, "Line Settings 2");
    w->_generators.on_auto_settings_screen();
    ASSERT_EQ(w->_project.screens.size(), 5u);
    EXPECT_EQ(w->_project.screens[4]["screen_id"], 5);
    EXPECT_EQ(w->_project.tags.size(), 16u);
    ASSERT_EQ(w->_project.recipes.size(), 1u);
    const std::size_t columns = w->_project.recipes[0]["tags"].size();
    EXPECT_EQ(columns, 12u);
    EXPECT_EQ(last().text, "Created screen \"Line Settings 2\" with 3 of 5 step(s) as Grid View widgets, created 4 "
                           "new tag(s). Generated/updated Recipe \"Recipe_Line\" with 12 column(s).");

    // Everything exists now: no tag is created.
    answer({"S1"}, true, "Again");
    w->_generators.on_auto_settings_screen();
    EXPECT_EQ(w->_project.tags.size(), 16u);
    EXPECT_NE(last().text.find("created 0 new tag(s). Generated/updated"), std::string::npos) << last().text;
}

TEST_F(AutoSettingsScreenCommand, NewScreenIdIsTheSmallestFree) {
    struct Case {
        std::vector<int> ids;
        int expected;
    };
    for (const Case& c : {Case{{1, 2, 4}, 3}, Case{{2, 3}, 1}, Case{{1}, 2}, Case{{3, 1, 2}, 4}}) {
        Json screens = Json::array();
        for (int id : c.ids) screens.push_back(screen(id, "S" + std::to_string(id)));
        use(std::move(screens));
        w->_project.sequences = Json::array({line_sequence(1)});
        answer({"S1"}, false);
        w->_generators.on_auto_settings_screen();
        EXPECT_EQ(w->_project.screens.back()["screen_id"], c.expected) << c.ids.size();
    }
}

TEST_F(AutoSettingsScreenCommand, ASequenceWithoutNameGetsNoRecipeSentence) {
    use(Json::array({screen(1, "Main")}));
    w->_project.sequences = Json::array({line_sequence(2, "  ")});
    answer({"S1", "S2"}, true);
    w->_generators.on_auto_settings_screen();
    EXPECT_TRUE(w->_project.recipes.empty());
    EXPECT_EQ(w->_project.screens.size(), 2u);
    const std::string& text = last().text;
    EXPECT_EQ(text.find("Recipe"), std::string::npos) << text;
    EXPECT_TRUE(text.ends_with(" new tag(s).")) << text;
}

// ---- Data log ---------------------------------------------------------------------------------

struct AutoDataLoggingCommand : CommandWindow {
    void answer(std::vector<QString> steps, const QString& name = "") {
        prompts.modal = [this, steps, name](QDialog* d) {
            ++dialogs_opened;
            auto* dlg = qobject_cast<AutoDataLoggingDialog*>(d);
            if (!dlg) return 0;
            dlg->selected_sequence = &w->_project.sequences[0];
            dlg->selected_step_names = QStringList(steps.begin(), steps.end());
            dlg->data_log_name = name;
            return int(QDialog::Accepted);
        };
    }
};

TEST_F(AutoDataLoggingCommand, WithoutStepsOnlyTellsSo) {
    w->_project.sequences = Json::array({line_sequence(0)});
    answer({"S1"});
    w->_generators.on_auto_data_logging();
    EXPECT_EQ(dialogs_opened, 0);
    EXPECT_EQ(last().title, "Auto Data Logging Generation");
    EXPECT_EQ(last().text, "This project has no Sequences with steps yet \u2014 add one in Sequence Designer first.");
    EXPECT_TRUE(w->_project.data_logging_configs.empty());
}

TEST_F(AutoDataLoggingCommand, CreatesThenExtendsTheEntryByName) {
    w->_project.sequences = Json::array({line_sequence(3)});
    answer({"S1", "S2"});
    w->_generators.on_auto_data_logging();
    ASSERT_EQ(w->_project.data_logging_configs.size(), 1u);
    EXPECT_EQ(w->_project.tags.size(), 5u) << "two report values and three triggers";
    EXPECT_TRUE(w->_unsaved);
    EXPECT_EQ(last().title, "Auto Data Logging Generation");
    EXPECT_EQ(last().text, "Data Log \"DataLog_Line\" now has 2 tag(s), created 5 new tag(s).");

    w->_generators.on_auto_data_logging();
    EXPECT_EQ(w->_project.tags.size(), 5u);
    EXPECT_EQ(last().text, "Data Log \"DataLog_Line\" now has 2 tag(s), created 0 new tag(s).");

    const Json first_columns = w->_project.data_logging_configs[0]["tags"];
    answer({"S1", "S2", "S3"}, "DataLog_Line");
    w->_generators.on_auto_data_logging();
    ASSERT_EQ(w->_project.data_logging_configs.size(), 1u);
    const Json& cols = w->_project.data_logging_configs[0]["tags"];
    ASSERT_EQ(cols.size(), 3u);
    EXPECT_EQ(cols[0], first_columns[0]);
    EXPECT_EQ(cols[1], first_columns[1]);
    EXPECT_EQ(last().text, "Data Log \"DataLog_Line\" now has 3 tag(s), created 1 new tag(s).");

    answer({"S3"}, "Other Log");
    w->_generators.on_auto_data_logging();
    ASSERT_EQ(w->_project.data_logging_configs.size(), 2u);
    EXPECT_EQ(w->_project.data_logging_configs[1]["name"], "Other Log");
    EXPECT_EQ(last().text, "Data Log \"Other Log\" now has 1 tag(s), created 0 new tag(s).");
}

TEST_F(AutoDataLoggingCommand, ASequenceWithoutNameMakesNoEntryAndSaysWhy) {
    w->_project.sequences = Json::array({line_sequence(2, " ")});
    answer({"S1"});
    w->_generators.on_auto_data_logging();
    EXPECT_TRUE(w->_project.data_logging_configs.empty());
    EXPECT_FALSE(w->_project.tags.empty()) << "the tags made before stay";
    EXPECT_EQ(last().icon, QMessageBox::Information);
    EXPECT_NE(last().text.find("no name"), std::string::npos) << last().text;
}

// ---- Manual pictures --------------------------------------------------------------------------

struct ManualPicturesCommand : CommandWindow {
    fs::path out() const { return dir.path() / "Manual Pictures"; }
    std::size_t pngs() const {
        if (!fs::exists(out())) return 0;
        std::size_t n = 0;
        for (const auto& e : fs::directory_iterator(out())) n += e.path().extension() == ".png";
        return n;
    }
};

TEST_F(ManualPicturesCommand, RefusedInRunModeAndCancelWritesNothing) {
    use(Json::array({screen(1, "Main")}));
    w->_canvas->set_edit_mode(false);
    prompts.files = {to_qstring(dir.path().string())};
    w->_generators.on_export_manual_pictures();
    ASSERT_EQ(prompts.seen.size(), 1u) << "no folder dialog";
    EXPECT_EQ(last().title, "Export Pictures for Manual");
    EXPECT_EQ(last().text, "Stop Run mode before exporting pictures.");
    w->_canvas->set_edit_mode(true);

    prompts.files.clear();
    place(*w, 20, 20);
    w->_generators.on_export_manual_pictures();
    EXPECT_EQ(last().details, "folder");
    EXPECT_EQ(last().text, "") << "an untitled project starts in the dialog's own folder";
    EXPECT_EQ(widget_count(w->_project.screens[0]), 0u) << "nothing stored on cancel";
    EXPECT_EQ(pngs(), 0u);
}

TEST_F(ManualPicturesCommand, MasterUnderEditIsStoredAndEveryScreenIsPictured) {
    w->_project.masters = Json::array({Json{{"master_id", 1}, {"name", "Frame"}, {"canvas", Json{{"widgets", Json::array()}}}}});
    use(Json::array({screen(1, "Main", 1), screen(2, "Boiler", 1), screen(3, "Plain")}));
    w->set_current_file((dir.path() / "Line3.hmi").string());
    w->_enter_master_edit(1);
    place(*w, 30, 30);  // unsaved master edit
    const Json screen_before = w->_project.screens[0];
    w->_unsaved = false;  // the edit above counts; the export itself must not
    prompts.files = {to_qstring(dir.path().string())};
    w->_generators.on_export_manual_pictures();

    EXPECT_EQ(prompts.seen.at(0).title, "Choose where to create the Manual Pictures folder");
    EXPECT_EQ(prompts.seen.at(0).text, dir.path().string());
    EXPECT_EQ(widget_count(w->_project.masters[0]), 1u) << "the master's edits reach the pictures";
    EXPECT_EQ(w->_project.screens[0], screen_before) << "the current screen is not stored while a master is edited";
    EXPECT_EQ(pngs(), 3u);
    for (const char* f : {"Main.png", "Boiler.png", "Plain.png"}) EXPECT_FALSE(QImage(to_qstring((out() / f).string())).isNull()) << f;
    EXPECT_EQ(last().icon, QMessageBox::Information);
    EXPECT_EQ(last().text, "3 picture(s) saved to:\n" + out().string());
    EXPECT_EQ(QApplication::overrideCursor(), nullptr);
    EXPECT_FALSE(w->_unsaved);

    // The folder is reused; a screen's own edit is stored before the pictures are drawn.
    w->_exit_master_edit();
    place(*w, 80, 80);
    prompts.files = {to_qstring(dir.path().string())};
    w->_generators.on_export_manual_pictures();
    EXPECT_EQ(widget_count(w->_project.screens[0]), 1u);
    EXPECT_EQ(last().text, "3 picture(s) saved to:\n" + out().string());
}

TEST_F(ManualPicturesCommand, WriteFailuresShowTheCriticalBoxAndNoCount) {
    use(Json::array({screen(1, "Main"), screen(2, "Second")}));
    fs::create_directories(out() / "Second.png");  // a folder where the second picture goes
    prompts.files = {to_qstring(dir.path().string())};
    w->_generators.on_export_manual_pictures();
    EXPECT_EQ(last().icon, QMessageBox::Critical);
    EXPECT_EQ(last().title, "Export Pictures for Manual");
    EXPECT_EQ(last().text, "Could not save the pictures:\nCould not write Second.png: it is a folder");
    EXPECT_EQ(QApplication::overrideCursor(), nullptr);

    // A folder that cannot be made below a regular file.
    const fs::path file = dir.path() / "plain.txt";
    write_file(file, "x");
    prompts.files = {to_qstring(file.string())};
    const std::size_t boxes = prompts.seen.size();
    w->_generators.on_export_manual_pictures();
    ASSERT_EQ(prompts.seen.size(), boxes + 2) << "the folder dialog and one box";
    EXPECT_EQ(last().icon, QMessageBox::Critical);
    EXPECT_EQ(last().text.rfind("Could not save the pictures:\n", 0), 0u) << last().text;
    EXPECT_EQ(QApplication::overrideCursor(), nullptr);
}

// ---- Tag workbooks ----------------------------------------------------------------------------

Json tag(const std::string& name, const std::string& type = "BOOL", int dim = 1) {
    return Json{{"name", name}, {"data_type", type}, {"description", ""}, {"plc_address", name},
                {"array_dim", dim}, {"initial_value", ""}, {"retentive", true}};
}

const Json HEADER = Json::array({"UDT_Name", "Element", "Data Type", "DIM", "ADDRESS", "UDT_Type", "Description"});

struct TagWorkbookCommands : CommandWindow {
    void set_tags(Json tags) {
        w->_project.tags = std::move(tags);
        w->_reload_tag_panel();
    }
    fs::path sheet(const std::string& file, Json rows) {
        Json all = Json::array({HEADER});
        for (Json& r : rows) all.push_back(std::move(r));
        const fs::path p = dir.path() / file;
        make_sheet(all, p);
        return p;
    }
    void import(const fs::path& p) {
        prompts.files = {to_qstring(p.string())};
        w->_generators.on_import_tags_from_excel();
    }
};

TEST_F(TagWorkbookCommands, ExportProposesTheProjectNameAndCountsEveryElement) {
    w->_generators.on_export_tags_to_excel();
    ASSERT_EQ(prompts.seen.size(), 1u) << "no file dialog";
    EXPECT_EQ(last().text, "This project has no tags to export yet.");

    set_tags(Json::array({tag("Auto_Mode"), tag("Arr[0]", "INT", 3), tag("Arr[1]", "INT", 3), tag("Arr[2]", "INT", 3)}));
    w->set_current_file((dir.path() / "Line3.hmi").string());
    const fs::path out = dir.path() / "Line3_TAGS_List.xlsx";
    prompts.files = {to_qstring(out.string())};
    w->_generators.on_export_tags_to_excel();
    const SeenMessage& chooser = prompts.seen.at(1);
    EXPECT_EQ(chooser.title, "Export Tags to Excel");
    EXPECT_EQ(chooser.text, out.string());
    EXPECT_EQ(chooser.informative, "Excel Files (*.xlsx)");
    EXPECT_EQ(last().title, "Export Complete");
    EXPECT_EQ(last().text, "4 tag(s) exported to:\n" + out.string());
    const Json dump = dump_xlsx(out);
    EXPECT_EQ(dump["active"], "TAGS_List");
    EXPECT_EQ(dump["data"]["TAGS_List"]["max_row"], 3);
    EXPECT_EQ(dump["data"]["TAGS_List"]["cells"]["D3"]["value"], 3);
    EXPECT_FALSE(w->_unsaved);

    // An untitled project proposes the bare name.
    w->set_current_file(std::nullopt);
    w->_generators.on_export_tags_to_excel();
    EXPECT_EQ(last().text, "TAGS_List.xlsx");
}

TEST_F(TagWorkbookCommands, ChosenNamesGetTheXlsxSuffixOnlyWhenMissing) {
    set_tags(Json::array({tag("A")}));
    struct Case {
        const char* chosen;
        const char* written;
    };
    for (const Case& c : {Case{"tags", "tags.xlsx"}, Case{"TAGS.XLSX", "TAGS.XLSX"}, Case{"tags.xls", "tags.xls.xlsx"},
                          Case{"b.Xlsx", "b.Xlsx"}}) {
        prompts.files = {to_qstring((dir.path() / c.chosen).string())};
        w->_generators.on_export_tags_to_excel();
        EXPECT_TRUE(fs::is_regular_file(dir.path() / c.written)) << c.chosen;
        EXPECT_EQ(last().text, "1 tag(s) exported to:\n" + (dir.path() / c.written).string());
        prompts.files = {to_qstring((dir.path() / ("t_" + std::string(c.chosen))).string())};
        w->_generators.on_save_tags_excel_template();
        EXPECT_TRUE(fs::is_regular_file(dir.path() / ("t_" + std::string(c.written)))) << c.chosen;
    }
}

TEST_F(TagWorkbookCommands, WriteFailuresShowTheCriticalBox) {
    set_tags(Json::array({tag("A")}));
    const fs::path file = dir.path() / "plain.txt";
    write_file(file, "x");
    prompts.files = {to_qstring((file / "out.xlsx").string())};
    w->_generators.on_export_tags_to_excel();
    EXPECT_EQ(last().icon, QMessageBox::Critical);
    EXPECT_EQ(last().title, "Export Tags to Excel");
    EXPECT_EQ(last().text.rfind("Could not save the file:\n", 0), 0u) << last().text;
    EXPECT_GT(last().text.size(), std::string("Could not save the file:\n").size());

    prompts.files = {to_qstring((file / "t.xlsx").string())};
    w->_generators.on_save_tags_excel_template();
    EXPECT_EQ(last().icon, QMessageBox::Critical);
    EXPECT_EQ(last().title, "Blank Tags Excel Template");
    EXPECT_EQ(last().text.rfind("Could not save the file:\n", 0), 0u) << last().text;
}

// A workbook saved into a folder whose name holds a right-to-left override ("Pump<RLO>lmth.exe"
// draws as another name): the boxes that name the file written show it escaped.
TEST_F(TagWorkbookCommands, TheSavedBoxesShowAFolderWithHiddenCharactersEscaped) {
    set_tags(Json::array({tag("A")}));
    const fs::path folder = dir.path() / ("Pump\xe2\x80\xae" "lmth.exe");
    fs::create_directories(folder);
    prompts.files = {to_qstring((folder / "tags.xlsx").string())};
    w->_generators.on_export_tags_to_excel();
    EXPECT_TRUE(fs::is_regular_file(folder / "tags.xlsx"));
    EXPECT_EQ(last().text, "1 tag(s) exported to:\n" + visible_name((folder / "tags.xlsx").string()));
    EXPECT_EQ(last().text.find("\xe2\x80\xae"), std::string::npos);
    prompts.files = {to_qstring((folder / "t.xlsx").string())};
    w->_generators.on_save_tags_excel_template();
    EXPECT_TRUE(fs::is_regular_file(folder / "t.xlsx"));
    EXPECT_EQ(last().text.rfind("Blank tag template saved to:\n" + visible_name((folder / "t.xlsx").string()) + "\n\n", 0),
              0u) << last().text;
    EXPECT_EQ(last().text.find("\xe2\x80\xae"), std::string::npos);
}

TEST_F(TagWorkbookCommands, TemplateGoesBesideTheProject) {
    w->set_current_file((dir.path() / "Line3.hmi").string());
    const fs::path out = dir.path() / "TAGS_List_Template.xlsx";
    prompts.files = {to_qstring(out.string())};
    w->_generators.on_save_tags_excel_template();
    EXPECT_EQ(prompts.seen.at(0).title, "Save Blank Tags Excel Template");
    EXPECT_EQ(prompts.seen.at(0).text, out.string());
    EXPECT_EQ(dump_xlsx(out)["sheets"], Json::array({"TAGS_List", "Instructions"}));
    EXPECT_EQ(last().title, "Template Saved");
    EXPECT_EQ(last().text, "Blank tag template saved to:\n" + out.string() +
                               "\n\nFill in the TAGS_List sheet (see its Instructions sheet), then use Import Tags "
                               "from Excel\u2026 to bring the tags in.");
}

TEST_F(TagWorkbookCommands, ImportReportsWhatItAddedInOrder) {
    set_tags(Json::array({tag("Existing")}));
    w->_project.logic_udt_defs = Json::array({Json{{"udt_id", 1}, {"name", "Old_UDT"}, {"source", "x"}}});
    const Json defs_object_before = w->_project.logic_udt_defs;
    const fs::path p = sheet("full.xlsx", Json::array({
        Json::array({"Pump2", "Run", "BOOL", nullptr, nullptr, "Pump_UDT"}),
        Json::array({"Pump2", "Speed", "REAL", nullptr, nullptr, "Pump_UDT"}),
        Json::array({"Pump1", "Run", "BOOL", nullptr, nullptr, "Pump_UDT"}),
        Json::array({"Pump1", "Speed", "REAL", nullptr, nullptr, "Pump_UDT"}),
        Json::array({nullptr, "Existing", "BOOL"}),
        Json::array({nullptr, "Bad", "NOPE"}),
        Json::array({nullptr, "Level", "REAL", 2}),
    }));
    import(p);
    EXPECT_EQ(prompts.seen.at(0).title, "Import Tags from Excel");
    EXPECT_EQ(prompts.seen.at(0).text, "") << "no start folder";
    EXPECT_EQ(last().title, "Import Complete");
    ASSERT_EQ(w->_project.logic_udt_defs.size(), 2u);
    EXPECT_EQ(w->_project.logic_udt_defs[0], defs_object_before[0]);
    EXPECT_EQ(w->_project.logic_udt_defs[1]["name"], "Pump_UDT");
    EXPECT_EQ(w->_project.tags.size(), 7u);
    EXPECT_TRUE(w->_unsaved);
    const std::string head = "6 new tag(s) imported from full.xlsx.\nUDT type(s) created: Pump_UDT\nUDT instance(s): "
                             "Pump1, Pump2\n1 already existed and were left unchanged.\n1 row(s) skipped (invalid) -- "
                             "see below.\n\nRow 7: ";
    EXPECT_EQ(last().text.substr(0, head.size()), head) << last().text;
}

TEST_F(TagWorkbookCommands, ImportThatAddsNothingLeavesTheProjectAlone) {
    set_tags(Json::array({tag("Motor1.Run"), tag("Motor1.Speed", "REAL"), tag("A")}));
    struct Case {
        const char* name;
        Json rows;
        QMessageBox::Icon icon;
        std::string text;
    };
    const fs::path broken = dir.path() / "broken.xlsx";
    write_file(broken, "not a workbook");
    const std::vector<Case> cases = {
        {"all exist", Json::array({Json::array({"Motor1", "Run", "BOOL", nullptr, nullptr, "Motor_UDT"}),
                                   Json::array({"Motor1", "Speed", "REAL", nullptr, nullptr, "Motor_UDT"}),
                                   Json::array({nullptr, "A", "BOOL"}), Json::array({nullptr, "A", "BOOL"})}),
         // The repeated row is one tag of the project, not a second one that already existed.
         QMessageBox::Information,
         "0 new tag(s) imported from all exist.xlsx.\n3 already existed and were left unchanged.\n1 cell(s) not taken as "
         "written -- see below.\n\nTAGS_List!B5: the tag \"A\" is given already by row 4; this row is left out"},
        {"all invalid", Json::array({Json::array({nullptr, "X", "NOPE"})}), QMessageBox::Information,
         "No usable row found in this sheet -- expected columns UDT_Name | Element | Data Type | DIM | ADDRESS | "
         "UDT_Type | Description | Initial Value (only Element and Data Type required)."},
    };
    for (const Case& c : cases) {
        import(sheet(std::string(c.name) + ".xlsx", c.rows));
        EXPECT_EQ(last().icon, c.icon) << c.name;
        EXPECT_EQ(last().text, c.text) << c.name;
    }
    import(broken);
    EXPECT_EQ(last().icon, QMessageBox::Warning);
    EXPECT_EQ(last().title, "Import Tags from Excel");
    EXPECT_EQ(last().text.rfind("Could not open workbook: ", 0), 0u) << last().text;

    EXPECT_EQ(tag_names(), (std::vector<std::string>{"Motor1.Run", "Motor1.Speed", "A"}));
    EXPECT_TRUE(w->_project.logic_udt_defs.empty()) << "a type whose instance tags all existed is not created";
    EXPECT_FALSE(w->_unsaved);
}

TEST_F(TagWorkbookCommands, TheMenuActionsRunTheCommands) {
    for (QAction* a : {w->_shell.act_auto_settings_screen, w->_shell.act_auto_data_logging, w->_shell.act_export_manual_pictures,
                       w->_shell.act_export_tags_excel, w->_shell.act_tags_excel_template, w->_shell.act_import_tags_excel})
        EXPECT_TRUE(a->isEnabled()) << to_std(a->text());
    w->_generators.on_export_tags_to_excel();  // nothing to export: only the box
    w->_shell.act_export_tags_excel->trigger();
    ASSERT_EQ(prompts.seen.size(), 2u);
    EXPECT_EQ(last().text, "This project has no tags to export yet.");

    // A failure inside a command ends in the failure box, not in the toolkit's event handling.
    w->_prompts.open_file_in = [](QWidget*, const QString&, const QString&, const QString&) -> QString {
        throw std::runtime_error("disk gone");
    };
    std::string box_title, box_text;
    QTimer closer;
    QObject::connect(&closer, &QTimer::timeout, [&] {
        if (auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget())) {
            box_title = to_std(box->windowTitle());
            box_text = to_std(box->text());
            box->done(0);
        }
    });
    closer.start(10);
    EXPECT_NO_THROW(w->_shell.act_import_tags_excel->trigger());
    EXPECT_EQ(box_title, "Unhandled Error");
    EXPECT_EQ(box_text, "disk gone");
}

}  // namespace
