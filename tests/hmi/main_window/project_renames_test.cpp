// Renames, replaces and device renames carried through a main window's whole project; the
// Cross Reference search with its Go To; and the Delete Tag check.
#include <QApplication>
#include <QDialog>
#include <QListWidget>
#include <QPushButton>
#include <QStatusBar>

#include "../logic_ui/logic_editor_test_support.h"
#include "hmi/connections/device_io_dialog.h"
#include "hmi/logic_ui/logic_editor_dialog.h"
#include "hmi/panels/tag_browser_panel.h"
#include "hmi/data_dialogs/recipe_editor_dialog.h"
#include "hmi/tags/cross_reference_dialog.h"
#include "hmi/tags/udt_services.h"
#include "hmi/tags/udt_editor_service.h"
#include "logic/model/udt_editor_types.h"
#include "hmi/widgets/widgets.h"
#include "core/name_characters.h"
#include "main_window_test_support.h"
#include "support/json_peer.h"

using namespace velquor;

namespace {

// Builds the smallest widget record these tests need. Every widget gets the same place and size,
// because only its id, type and tag name matter here.
Json widget(const std::string& id, const std::string& tag, const std::string& type = "NumericDisplay") {
    return {{"type", type}, {"widget_id", id}, {"x", 10}, {"y", 10}, {"w", 80}, {"h", 30}, {"tag_name", tag}};
}

// Keys in extra are written over the defaults, so a caller can add a link such as device_id or
// bit_of_tag, or replace a default like data_type.
Json tag_rec(const std::string& name, Json extra = Json::object()) {
    Json t = {{"name", name}, {"data_type", "REAL"}, {"plc_address", "D100"}};
    for (auto it = extra.begin(); it != extra.end(); ++it) t[it.key()] = *it;
    return t;
}

// Keeps the list order, so a comparison with the result also checks that renaming left each tag at
// its position.
std::vector<std::string> names_of(const Json& tags) {
    std::vector<std::string> out;
    for (const Json& t : tags) out.push_back(json_text(t, "name"));
    return out;
}

// An empty string means that no message is showing, which the tests use as proof that an operation
// reported nothing.
std::string status(MainWindow& w) { return w.statusBar()->currentMessage().toStdString(); }

// A project naming Pump1 on a widget, in ST bindings, a recipe, a data log, the navigation tag
// and the watch list; Pump1.Speed sits beside it everywhere.
struct ProjectWindow : test::IsolatedSettings {
    std::unique_ptr<MainWindow> w;
    // May be called again within one test: the assignment builds a new window and project and then
    // destroys the previous window.
    void SetUp() override {
        IsolatedSettings::SetUp();
        w = std::make_unique<MainWindow>();
        w->_project.tags = Json::array({tag_rec("Pump1"), tag_rec("Pump1.Speed"), tag_rec("Valve")});
        // The tags were written straight into the project, so the panel has to be reloaded to list
        // them before a test renames through it.
        w->_reload_tag_panel();
        w->_project.screens = Json::array(
            {Json{{"screen_id", 1},
                  {"name", "Main"},
                  {"canvas", {{"widgets", Json::array({widget("w1", "Pump1"), widget("w2", "Pump1.Speed")})}}}},
             Json{{"screen_id", 2}, {"name", "Second"}, {"canvas", {{"widgets", Json::array({widget("w3", "Valve")})}}}}});
        // This is an index into the screens array, not a screen_id: index 0 is the screen with id
        // 1. Loading it puts w1 and w2 on the canvas, while w3 exists only in the stored record of
        // the second screen.
        w->_current_screen = 0;
        w->_load_screen();
        // The source text names only the variables p and s. The tags appear in the bindings alone,
        // so a rename has to change the binding values and leave the source as it is.
        w->_project.logic_routines = Json::array({Json{{"routine_id", 1},
                                               {"name", "Main"},
                                               {"source", "p := s;"},
                                               {"var_bindings", {{"p", "Pump1"}, {"s", "Pump1.Speed"}}}}});
        w->_project.recipes = Json::array({Json{{"recipe_id", 1}, {"name", "R"}, {"tags", {"Pump1", "Pump1.Speed"}}}});
        w->_project.data_logging_configs = Json::array({Json{{"data_log_id", 1}, {"name", "Log"}, {"tags", {"Pump1"}}}});
        w->_project.screen_nav_tag = "Pump1";
        w->_project.io_diag_watch = Json::array({"Pump1", "Valve"});
        // Cleared last, so that a set flag or a message seen in a test comes from the call under
        // test and not from this preparation.
        w->_unsaved = false;
        w->statusBar()->clearMessage();
    }
    // Reads the stored record by array index, not the live canvas. An edit made on the canvas
    // shows up here only after a flush has written it back.
    const Json& screen_widgets(int i) { return w->_project.screens[i]["canvas"]["widgets"]; }
};

using TagRenameCascade = ProjectWindow;
using TagReplace = ProjectWindow;
using UdtRenameCascade = ProjectWindow;
using TagReferenceSearch = ProjectWindow;
using DeleteTagScan = ProjectWindow;

// ---- Tag rename cascade ------------------------------------------------------------------------

TEST_F(TagRenameCascade, PanelRenameReachesEveryAreaAndTheSavedFile) {
    TagBrowserPanel* panel = w->_tag_panel();
    // This step renames the entry in the tag list and returns how many were renamed. The uses
    // elsewhere in the project are rewritten by the cascade call that follows, with the same pair.
    ASSERT_EQ(panel->rename_tags({{"Pump1", "Pump_1"}}), 1);
    panel->_cascade({{"Pump1", "Pump_1"}});
    // The six references are widget w1, the binding p, the recipe entry, the data log entry, the
    // navigation tag and the watch list entry, one in each area. Pump1.Speed adds nothing to the
    // count, since names are matched whole.
    EXPECT_EQ(status(*w), "Renamed \"Pump1\" to \"Pump_1\" -- updated 6 reference(s) across 6 area(s) of the project.");
    EXPECT_TRUE(w->_unsaved);
    EXPECT_EQ(w->_project.screen_nav_tag, "Pump_1");
    // The canvas shows the rewritten record.
    ASSERT_NE(w->_canvas->_find_widget_by_id("w1"), nullptr);
    // The canvas holds its own widget objects, so a correct project record alone would not prove
    // this. A canvas left with the old name would write it back at the next flush.
    EXPECT_EQ(w->_canvas->_find_widget_by_id("w1")->tag_name, "Pump_1");

    test::TempDir dir;
    const std::string path = (dir.path() / "p.json").string();
    w->_files.save_project(path);
    // The saved file is read by a separate Python script and not by the program's own loader, so a
    // mistake shared by saving and loading could not hide itself.
    const Json saved = Json::parse(test::run_python_script(test::JSON_PEER, {"dump", path}));
    // Pump1.Speed begins with the renamed tag's name but is a different tag, so it has to come
    // through unchanged here and in every area below.
    EXPECT_EQ(names_of(saved["tags"]), (std::vector<std::string>{"Pump_1", "Pump1.Speed", "Valve"}));
    const Json& widgets = saved["screens"][0]["canvas"]["widgets"];
    EXPECT_EQ(widgets[0]["tag_name"], "Pump_1");
    EXPECT_EQ(widgets[1]["tag_name"], "Pump1.Speed");
    EXPECT_EQ(saved["logic_routines"][0]["var_bindings"], (Json{{"p", "Pump_1"}, {"s", "Pump1.Speed"}}));
    EXPECT_EQ(saved["recipes"][0]["tags"], (Json{"Pump_1", "Pump1.Speed"}));
    EXPECT_EQ(saved["data_logging_configs"][0]["tags"], (Json{"Pump_1"}));
    EXPECT_EQ(saved["screen_nav_tag"], "Pump_1");
    // The watch list has a different name in the file: the member io_diag_watch is stored under
    // the key io_diagnosis_watch.
    EXPECT_EQ(saved["io_diagnosis_watch"], (Json{"Pump_1", "Valve"}));
}

TEST_F(TagRenameCascade, EmptyOrUnchangedPairsTouchNothing) {
    // A widget placed on the canvas and not yet stored: a flush would put it into the record.
    w->_canvas->add_widget(new test::ProbeWidget, QPoint(200, 200));
    // Reset after adding the widget, so that only the rename calls below could set the flag again.
    w->_unsaved = false;
    const Json before = w->_project.screens;
    // An empty old name, an empty new name and a name mapped to itself are all dropped. With no
    // pair left the result is an empty optional, which differs from a result that holds zero
    // counts.
    EXPECT_FALSE(w->_refs.cascade_tag_renames({{"", "X"}, {"Pump1", ""}, {"Pump1", "Pump1"}}).has_value());
    EXPECT_FALSE(w->_refs.cascade_tag_renames({}).has_value());
    w->_refs.cascade_tag_rename("Valve", "Valve");
    // The probe widget is still missing from the record, which shows that the call returned before
    // flushing the canvas.
    EXPECT_EQ(w->_project.screens, before);
    EXPECT_FALSE(w->_unsaved);
    EXPECT_EQ(status(*w), "");
}

TEST_F(TagRenameCascade, UnusedNameFlushesAndReloadsWithoutMarking) {
    w->_canvas->add_widget(new test::ProbeWidget, QPoint(200, 200));
    w->_unsaved = false;
    // The pair is valid although nothing uses the old name, so the whole pass runs. The optional
    // therefore holds a value, and the counts inside it are empty.
    const auto impact = w->_refs.cascade_tag_renames({{"Nowhere", "Elsewhere"}});
    ASSERT_TRUE(impact.has_value());
    EXPECT_TRUE(impact->empty());
    // Two stored widgets plus the probe from the canvas make three. The flush happens even when
    // nothing is renamed, yet it does not mark the project as unsaved.
    EXPECT_EQ(screen_widgets(0).size(), 3u);  // the live widget reached the record
    EXPECT_FALSE(w->_unsaved);
    EXPECT_EQ(status(*w), "");
}

TEST_F(TagRenameCascade, PairsRunInOrderOverOneViewAndLiveEditsAreRenamed) {
    // w9 exists only on the canvas; the flush before the rewrite makes it part of the project.
    w->_canvas->add_widget(new test::ProbeWidget, QPoint(200, 200));
    auto* live = static_cast<HMIWidget*>(w->_canvas->_find_widget_by_id("w1"));
    ASSERT_NE(live, nullptr);
    // Only the live widget changes here; the stored record of w1 still says Pump1. The rename can
    // find this use only if the canvas is flushed first.
    live->tag_name = "Valve";
    // The second pair works on the result of the first, so Valve becomes B and then C. The pair
    // with an empty old name is skipped.
    const auto impact = w->_refs.cascade_tag_renames({{"Valve", "B"}, {"B", "C"}, {"", "Z"}});
    ASSERT_TRUE(impact.has_value());
    EXPECT_EQ(screen_widgets(0)[0]["tag_name"], "C");
    EXPECT_EQ(screen_widgets(1)[0]["tag_name"], "C");
    EXPECT_EQ(w->_project.io_diag_watch, (Json{"Pump1", "C"}));
    // Each rewrite counts, not each widget: w1 and w3 both go from Valve to B and from B to C,
    // which gives 2 x 2 = 4.
    EXPECT_EQ((*impact)["Screen"], 4);
    // The skipped pair is left out of the two tags. The watch list entry is rewritten twice as
    // well, so 4 + 2 = 6 references in two areas, the screens and the watch list.
    EXPECT_EQ(status(*w), "Renamed 2 tags -- updated 6 reference(s) across 2 area(s) of the project.");
}

TEST_F(TagRenameCascade, MasterBeingEditedIsSavedAndReloadedAndAVanishedOneIsSkipped) {
    w->_project.masters = Json::array({Json{{"master_id", 7}, {"name", "Frame"},
                                    {"canvas", {{"widgets", Json::array({widget("m1", "Valve")})}}}}});
    // While a master is being edited, its widgets on the canvas belong to that master's record, so
    // the flush and the reload have to work on the master as well as on the project's screens.
    w->_enter_master_edit(Json(7));
    ASSERT_FALSE(w->_editing_master_id.is_null());
    w->_refs.cascade_tag_rename("Valve", "Valve2");
    EXPECT_EQ(w->_project.masters[0]["canvas"]["widgets"][0]["tag_name"], "Valve2");
    ASSERT_FALSE(w->_canvas->_master_widgets.empty());
    // Checks the widget objects on the canvas too, as they change only if the master is loaded
    // again after the rewrite.
    EXPECT_EQ(w->_canvas->_master_widgets[0]->tag_name, "Valve2");

    // The id of the edited master stays set although its record is gone. The flush then has no
    // record to write to and must skip it without throwing.
    w->_project.masters = Json::array();  // deleted while being edited
    EXPECT_NO_THROW(w->_refs.cascade_tag_rename("Valve2", "Valve3"));
    // The rest of the project is still renamed. This widget went from Valve to Valve2 in the first
    // call and to Valve3 in the second.
    EXPECT_EQ(screen_widgets(1)[0]["tag_name"], "Valve3");
}

// ---- Tag replace -------------------------------------------------------------------------------

TEST_F(TagReplace, BlockersByModeAndWindow) {
    // Makes the same dialog class with or without read_only, so the two cases using it show that
    // the flag decides whether the window blocks, and not the class.
    auto recipe_editor = [&](bool read_only, const QString& title) {
        auto* d = new RecipeEditorDialog(Json{{"name", "R"}}, "", read_only, w.get());
        d->setWindowTitle(title);
        return d;
    };
    struct Case {
        const char* what;
        // A factory and not a finished dialog, so that each window is created only when its case
        // runs and is gone before the next one.
        std::function<QDialog*()> make;
        // The exact lines expected while the window is shown; an empty list means that the window
        // does not block a replace.
        std::vector<std::string> reasons;
    };
    // The heading comes once, followed by one line for each blocking window, indented by three
    // spaces. A window without a title is listed by its class name without the namespace.
    const std::string head = "Close these open editor windows first (they would save the old tag back):";
    const std::vector<Case> cases = {
        {"a plain editor, listed by title", [&] { auto* d = new QDialog(w.get()); d->setWindowTitle("Logic Editor"); return d; },
         {head, "   Logic Editor"}},
        {"an untitled editor, by its bare class name", [&] { return recipe_editor(false, ""); }, {head, "   RecipeEditorDialog"}},
        {"a read-only live view", [&] { return recipe_editor(true, "Live"); }, {}},
        {"the Cross Reference window", [&] { return new CrossReferenceDialog("T", Json::array(), {}, w.get()); }, {}},
        {"a parentless top-level dialog", [&] { auto* d = new QDialog; d->setWindowTitle("Floating"); return d; },
         {head, "   Floating"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Deleting a dialog also takes it out of its parent's list of children, so the main window
        // will not delete it a second time.
        std::unique_ptr<QDialog> d(c.make());
        d->show();
        EXPECT_EQ(w->_refs.tag_replace_blockers(), c.reasons);
        // Only visible windows block. Hiding the dialog is enough to clear the list, even though
        // the object still exists.
        d->hide();
        EXPECT_EQ(w->_refs.tag_replace_blockers(), std::vector<std::string>{});
    }
    // Run mode: the one reason, whatever is open, and no flush.
    auto* open = new QDialog(w.get());
    // In Edit mode this open dialog would be listed as a blocker, so its absence below shows that
    // the mode is checked first.
    open->show();
    w->_canvas->add_widget(new test::ProbeWidget, QPoint(200, 200));
    w->_runtime_mode = true;
    EXPECT_EQ(w->_refs.tag_replace_blockers(), std::vector<std::string>{"Switch to Edit mode first."});
    // The probe added to the canvas has not reached the record, so the stored count is still two.
    EXPECT_EQ(screen_widgets(0).size(), 2u);
    delete open;
}

TEST_F(TagReplace, PreviewMatchesApplyAndTheOldTagStays) {
    // A bit tag that points to Pump1 as its source. The link belongs to the definition of this
    // tag, and the checks below expect a replace to leave it alone.
    w->_project.tags.push_back(tag_rec("Pump1.0", {{"bit_of_tag", "Pump1"}}));
    const Json before = w->_project.screens;
    // Counts what a replace would change without writing anything. The two checks that follow
    // compare the stored screens and the navigation tag with their earlier values.
    const RenameCounts preview = w->_refs.preview_tag_replace("Pump1", "Valve");
    EXPECT_EQ(w->_project.screens, before);
    EXPECT_EQ(w->_project.screen_nav_tag, "Pump1");
    const RenameCounts done = w->_refs.apply_tag_replace("Pump1", "Valve");
    EXPECT_EQ(preview, done);
    // Only w1 counts. Pump1.Speed on w2 is a different tag, and Valve on w3 is already the new
    // one.
    EXPECT_EQ(done["Screen"], 1);
    EXPECT_EQ(screen_widgets(0)[0]["tag_name"], "Valve");
    // The watch list held both: the new one is kept once.
    EXPECT_EQ(w->_project.io_diag_watch, (Json{"Valve"}));
    EXPECT_EQ(w->_project.screen_nav_tag, "Valve");
    // A replace redirects the uses from one existing tag to another. Unlike a rename it leaves the
    // tag list alone, so Pump1 is still there under its own name.
    EXPECT_EQ(names_of(w->_project.tags), (std::vector<std::string>{"Pump1", "Pump1.Speed", "Valve", "Pump1.0"}));
    EXPECT_EQ(w->_project.tags[3]["bit_of_tag"], "Pump1");
    EXPECT_TRUE(w->_unsaved);
    EXPECT_EQ(status(*w), "Replaced \"Pump1\" with \"Valve\" -- " + std::to_string(done.total()) + " reference(s) across " +
                              std::to_string(done.entries().size()) + " area(s).");
}

TEST_F(TagReplace, NothingToReplaceNeitherMarksNorReports) {
    // The result is a plain set of counts that may be empty, not an optional as with the rename
    // cascade.
    EXPECT_TRUE(w->_refs.apply_tag_replace("Nowhere", "Valve").empty());
    EXPECT_FALSE(w->_unsaved);
    EXPECT_EQ(status(*w), "");
}

TEST_F(TagReplace, SupportIsInstalledForTheCrossReferenceWindow) {
    // The test installs nothing itself, so the support object has to be in place once the fixture
    // has built its window.
    const auto support = replace_support();
    ASSERT_NE(support, nullptr);
    EXPECT_EQ(support->tags(), w->_project.tags);
    // The four rows are widget w1, the binding p, the recipe entry and the data log entry. A
    // rename of the same tag counts six, since it includes the two uses that give no row.
    EXPECT_EQ(support->find("Pump1").size(), 4u);  // the navigation tag and watch list give no rows
    EXPECT_EQ(support->preview("Pump1", "Valve"), w->_refs.preview_tag_replace("Pump1", "Valve"));
}

// ---- Device rename -----------------------------------------------------------------------------

struct DeviceRename : ProjectWindow {
    void SetUp() override {
        ProjectWindow::SetUp();
        // The device_id ties a tag to its device. A matching name prefix alone does not make a tag
        // belong to it.
        const Json dev = {{"device_id", "d1"}};
        // One tag for each outcome. Speed has the device name as prefix, and Run has it in its
        // underscore form. Manual belongs to the device but lacks the prefix. Loose has the prefix
        // but no device link. The two Busy tags would end up with the same name.
        w->_project.tags = Json::array({tag_rec("Line 1 (PLC):Speed", dev), tag_rec("Line_1_PLC.Run", dev),
                                          tag_rec("Manual", dev), tag_rec("Line 1 (PLC):Loose"), tag_rec("Line 2:Busy"),
                                          tag_rec("Line 1 (PLC):Busy", dev)});
        w->_reload_tag_panel();
        w->_project.screens[0]["canvas"]["widgets"] = Json::array(
            {widget("w1", "Line 1 (PLC):Speed"), widget("w2", "Line_1_PLC.Run"), widget("w3", "Line 1 (PLC):Busy")});
        // The canvas must be loaded again after the record was replaced, or the next flush would
        // write the previous widgets over these.
        w->_load_screen();
        w->_project.recipes[0]["tags"] = Json::array({"Line 1 (PLC):Speed"});
        w->_project.device_io_modules = Json::array({Json{{"device_id", "d1"}, {"name", "Line 1 (PLC)"}}});
        w->_unsaved = false;
    }
};

TEST_F(DeviceRename, PreviewCountsWithoutChangingAndApplyRenamesEverything) {
    const Json tags_before = w->_project.tags;
    const Json screens_before = w->_project.screens;
    // The device is given by its id; the old and new names serve to work out the new tag names.
    const auto preview = w->_refs.preview_device_rename("d1", "Line 1 (PLC)", "Line 2");
    EXPECT_EQ(w->_project.tags, tags_before);
    EXPECT_EQ(w->_project.screens, screens_before);
    EXPECT_FALSE(w->_unsaved);
    const TagRenamePairs expected{{"Line 1 (PLC):Speed", "Line 2:Speed"}, {"Line_1_PLC.Run", "Line_2.Run"}};
    EXPECT_EQ(preview.mapping, expected);
    // The tag whose new name another tag holds is never merged into it.
    EXPECT_EQ(preview.needs_review, (std::vector<std::string>{"Manual", "Line 1 (PLC):Busy"}));
    // Widgets w1 and w2 are counted. Widget w3 shows the Busy tag, which keeps its name and so has
    // no impact.
    EXPECT_EQ(preview.impact["Screen"], 2);
    EXPECT_EQ(preview.impact["Recipe"], 1);

    const auto done = w->_refs.apply_device_rename("d1", "Line 1 (PLC)", "Line 2");
    EXPECT_EQ(done.mapping, expected);
    EXPECT_EQ(done.needs_review, preview.needs_review);
    // Applying has to give the same mapping, review list and counts as the preview, because the
    // preview is what a user decides on.
    EXPECT_EQ(done.impact, preview.impact);
    // Renamed tags keep their places. Loose is unchanged and is also missing from the review list,
    // since it is not linked to the device.
    EXPECT_EQ(names_of(w->_project.tags),
              (std::vector<std::string>{"Line 2:Speed", "Line_2.Run", "Manual", "Line 1 (PLC):Loose", "Line 2:Busy",
                                        "Line 1 (PLC):Busy"}));
    EXPECT_EQ(screen_widgets(0)[0]["tag_name"], "Line 2:Speed");
    EXPECT_EQ(screen_widgets(0)[1]["tag_name"], "Line_2.Run");
    EXPECT_EQ(screen_widgets(0)[2]["tag_name"], "Line 1 (PLC):Busy");
    EXPECT_EQ(w->_project.device_io_modules[0]["name"], "Line 2");
    EXPECT_TRUE(w->_unsaved);
    const Json as_json = done.to_json();
    // In the JSON form the pairs become an object keyed by the old tag name.
    EXPECT_EQ(as_json["mapping"]["Line_1_PLC.Run"], "Line_2.Run");
    EXPECT_EQ(as_json["needs_review"].size(), 2u);
    EXPECT_EQ(as_json["impact"]["Recipe"], 1);
}

TEST_F(DeviceRename, WithoutTagsOnlyTheNameChangesAndAnUnknownDeviceKeepsNames) {
    const Json screens_before = w->_project.screens;
    // The old name given here is that of device d1, but the id d9 matches no device. Nothing is
    // renamed, which shows that the id decides and not the name.
    const auto none = w->_refs.apply_device_rename("d9", "Line 1 (PLC)", "Line 3");
    EXPECT_TRUE(none.mapping.empty());
    EXPECT_TRUE(none.impact.empty());
    EXPECT_EQ(w->_project.screens, screens_before);
    EXPECT_EQ(w->_project.device_io_modules[0]["name"], "Line 1 (PLC)");
    EXPECT_FALSE(w->_unsaved);

    // The device exists, but its only tag does not carry the device name. The tag goes to review
    // while the device itself is still renamed and the project marked as unsaved.
    w->_project.tags = Json::array({tag_rec("Other", {{"device_id", "d1"}})});
    w->_reload_tag_panel();
    const auto review = w->_refs.apply_device_rename("d1", "Line 1 (PLC)", "Line 3");
    EXPECT_TRUE(review.mapping.empty());
    EXPECT_EQ(review.needs_review, std::vector<std::string>{"Other"});
    EXPECT_EQ(w->_project.device_io_modules[0]["name"], "Line 3");
    EXPECT_TRUE(w->_unsaved);
}

// ---- UDT renames -------------------------------------------------------------------------------

TEST_F(UdtRenameCascade, MemberRenameReachesLogicElementTagsAndTheirReferences) {
    // The services are set for the whole process, not for this window, so they have to be reset
    // before the test ends.
    set_udt_services(std::make_shared<UdtEditorService>());
    w->_project.logic_udt_defs = Json::array({Json{{"udt_id", 1}, {"name", "Motor"},
                                           {"source", "TYPE Motor : STRUCT\n  Spd : REAL;\nEND_STRUCT END_TYPE"}}});
    // Builds the element tags of an instance M1 from the type definition. Motor has the single
    // member Spd, so the list holds just M1.Spd.
    w->_project.tags = logic::build_udt_instance_tags("M1", "Motor", w->_project.logic_udt_defs).first;
    w->_reload_tag_panel();
    w->_project.logic_routines = Json::array({Json{{"routine_id", 1}, {"name", "Main"},
                                           {"source", "VAR\n  M : Motor;\nEND_VAR\nM.Spd := 1;"}}});
    w->_project.screens[0]["canvas"]["widgets"] = Json::array({widget("w1", "M1.Spd")});
    w->_load_screen();
    // The second map is keyed by type name and then by old member name, so this renames the member
    // Spd of Motor to Speed. The first map is empty and adds no rename.
    const auto report = w->_refs.apply_udt_renames(Json::object(), Json{{"Motor", {{"Spd", "Speed"}}}});
    // Reset before the first ASSERT, because a failing ASSERT leaves the test at once and would
    // skip a reset placed further down.
    set_udt_services(nullptr);
    ASSERT_EQ(report.size(), 2u);
    EXPECT_EQ(report[0], "1 Logic Editor item(s) updated: routine \"Main\"");
    // A search that starts from position 0 and has to return 0 tests for a prefix, so the rest of
    // the line is left open.
    EXPECT_EQ(report[1].rfind("1 element tag(s) renamed, with every reference to them", 0), 0u) << report[1];
    // M is declared with the type Motor, so M.Spd is a use of the renamed member and is rewritten,
    // while the declaration stays as it was.
    EXPECT_EQ(w->_project.logic_routines[0]["source"], "VAR\n  M : Motor;\nEND_VAR\nM.Speed := 1;");
    EXPECT_EQ(names_of(w->_project.tags), std::vector<std::string>{"M1.Speed"});
    EXPECT_EQ(screen_widgets(0)[0]["tag_name"], "M1.Speed");
    // The element tag goes through the normal tag rename, which reports the one widget it changed.
    // The routine is counted in the report lines above and not in this message.
    EXPECT_EQ(status(*w), "Renamed \"M1.Spd\" to \"M1.Speed\" -- updated 1 reference(s) across 1 area(s) of the project.");
}

// ---- Search and Go To --------------------------------------------------------------------------

TEST_F(TagReferenceSearch, SearchSeesLiveEditsOfTheScreen) {
    auto* live = static_cast<HMIWidget*>(w->_canvas->_find_widget_by_id("w2"));
    ASSERT_NE(live, nullptr);
    // Changes only the widget on the canvas; its stored record still names Pump1.Speed.
    live->tag_name = "Pump1";
    const CrossReferenceRows rows = w->_refs.find_tag_cross_references("Pump1");
    int screen_rows = 0;
    for (const auto& r : rows) screen_rows += r.category == "Screen";
    // The two rows are w1 and the edited w2. Searching the stored record without a flush would
    // find w1 alone.
    EXPECT_EQ(screen_rows, 2);
    EXPECT_TRUE(w->_refs.find_tag_cross_references("Unused").empty());
}

TEST_F(TagReferenceSearch, GoToByKindAndMode) {
    w->_project.dialogs = Json::array({Json{{"dialog_id", 4}, {"name", "Pop"},
                                    {"canvas", {{"widgets", Json::array({widget("d1", "Valve")})}}}}});
    struct Case {
        const char* what;
        // Whether the window is in Run mode when the jump starts.
        bool run;
        Json target;
        // An index into the screens array, so the screen with screen_id 2 is expected as 1.
        int screen;                // the current screen after the jump
        std::string selected;      // the selected widget's id, or empty
        bool designing_dialog;
        bool routine_editor;
    };
    const std::vector<Case> cases = {
        {"screen widget, by an id written as a float", false, {{"kind", "screen_widget"}, {"screen_id", 2.0}, {"widget_id", "w3"}},
         1, "w3", false, false},
        {"screen widget in Run mode", true, {{"kind", "screen_widget"}, {"screen_id", 2}, {"widget_id", "w3"}}, 1, "w3", false, false},
        {"vanished screen: nothing switches", false, {{"kind", "screen_widget"}, {"screen_id", 99}, {"widget_id", "w3"}}, 0, "", false, false},
        {"dialog widget", false, {{"kind", "dialog_widget"}, {"dialog_id", 4}, {"widget_id", "d1"}}, 0, "d1", true, false},
        {"dialog auto-open row selects nothing", false, {{"kind", "dialog_widget"}, {"dialog_id", 4}, {"widget_id", nullptr}}, 0, "", true, false},
        {"routine in Edit mode opens its editor", false, {{"kind", "routine"}, {"routine_id", 1}, {"line", 1}}, 0, "", false, true},
        {"routine in Run mode goes to no editor", true, {{"kind", "routine"}, {"routine_id", 1}, {"line", 1}}, 0, "", false, false},
        {"a manager kind", false, {{"kind", "recipe"}, {"recipe_id", 1}}, 0, "", false, false},
        {"unknown kind", false, {{"kind", "nonsense"}}, 0, "", false, false},
        {"no kind", false, Json::object(), 0, "", false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Each case starts with a new window, so an open routine editor, a dialog in design or a
        // changed screen cannot carry over from the case before. The dialogs have to be set after
        // this call because the new window has a new project.
        SetUp();
        w->_project.dialogs = Json::array({Json{{"dialog_id", 4}, {"name", "Pop"},
                                        {"canvas", {{"widgets", Json::array({widget("d1", "Valve")})}}}}});
        w->_runtime_mode = c.run;
        std::vector<std::string> managers;
        // Stands in for running a modal dialog, which would otherwise wait for a user. It records
        // the class of the window and returns 0 at once.
        w->_prompts.run_modal = [&managers](QDialog* d) {
            managers.push_back(d->metaObject()->className());
            return 0;
        };
        w->_refs.jump_to_tag_reference(c.target);
        EXPECT_EQ(w->_current_screen, c.screen);
        HMIWidget* selected = w->_canvas->_selected();
        // With nothing selected the pointer is null, which is compared as an empty id.
        EXPECT_EQ(selected ? selected->widget_id : std::string(), c.selected);
        EXPECT_EQ(!w->_editing_dialog_id.is_null(), c.designing_dialog);
        // Looks up an open editor by routine id. Only the routine case in Edit mode expects one;
        // in Run mode the same target opens nothing.
        EXPECT_EQ(w->_items._routine_editors.find(1) != nullptr, c.routine_editor);
        // The manager kind is the one case that reaches the modal hook. Every other case must
        // leave the list empty, including the unknown kind and the target without a kind.
        EXPECT_EQ(managers, std::string(c.what) == "a manager kind"
                                ? std::vector<std::string>{"velquor::RecipeManagerDialog"}
                                : std::vector<std::string>{});
    }
}

TEST_F(TagReferenceSearch, DialogGoToOutsideEditModeOnlyReports) {
    w->_project.dialogs = Json::array({Json{{"dialog_id", 4}, {"name", "Pop"}, {"canvas", {{"widgets", Json::array()}}}}});
    // Takes only the canvas out of edit mode, without setting the window's own runtime flag as the
    // cases above do.
    w->_canvas->set_edit_mode(false);
    w->_refs.jump_to_tag_reference(Json{{"kind", "dialog_widget"}, {"dialog_id", 4}, {"widget_id", "x"}}, true);
    // The request is refused before the window enters dialog design, and the status line gives the
    // reason.
    EXPECT_TRUE(w->_editing_dialog_id.is_null());
    EXPECT_EQ(status(*w), "Switch to Edit mode to design a Dialog.");
}

// ---- Delete Tag check --------------------------------------------------------------------------

TEST_F(DeleteTagScan, RepeatedAndUnusedNamesAndTheDataLogOrder) {
    w->_project.data_logging_configs[0]["log_trigger_tag"] = "A";
    w->_project.data_logging_configs[0]["write_ack_tag"] = "A";
    // The tag is listed twice in the data log and also asked for twice below. Each place of use
    // must still give one line.
    w->_project.data_logging_configs[0]["tags"] = Json::array({"A", "A"});
    const TagReferenceMap refs = w->_refs.find_tag_references({"A", "A", "B"});
    // Only names with at least one use get an entry, so B is missing from the map and does not
    // appear with an empty list.
    ASSERT_EQ(refs.size(), 1u);
    // The tag list comes before the trigger and the acknowledge tag, whatever order the keys were
    // set in.
    EXPECT_EQ(refs.at("A"), (std::vector<std::string>{"Data Logging: data log \"Log\" -- tag list",
                                                      "Data Logging: data log \"Log\" -- Log Trigger Tag",
                                                      "Data Logging: data log \"Log\" -- Write ACK Tag"}));
    EXPECT_TRUE(w->_refs.find_tag_references({}).empty());
    // Names are compared whole and with their case: neither "pump1" nor "Pump" matches the used
    // tag Pump1.
    EXPECT_TRUE(w->_refs.find_tag_references({"pump1", "Pump"}).empty());
}

TEST_F(DeleteTagScan, DescriptionsOfEveryArea) {
    // This widget uses T twice, as its tag and as its visibility tag, but is described by one
    // line. Its own name "Big" is shown in place of its id.
    Json vis = widget("w5", "T");
    vis["visibility_tag"] = "T";
    vis["name"] = "Big";
    // The second widget has a type the program does not know. It gives no line in the result, even
    // though its record names the tag.
    w->_project.screens[1]["canvas"]["widgets"] = Json::array({vis, widget("w6", "T", "NoSuchType")});
    // With neither a name nor an id, the widget is described by the word "widget".
    w->_project.masters = Json::array({Json{{"master_id", 3}, {"name", "Frame"},
                                    {"canvas", {{"widgets", Json::array({widget("", "T")})}}}}});
    w->_project.dialogs = Json::array({Json{{"dialog_id", 4}, {"name", "Pop"}, {"auto_open_tag", "T"},
                                    {"canvas", {{"widgets", Json::array({widget("d1", "T")})}}}}});
    w->_project.reports = Json::array({Json{{"report_id", 5}, {"name", "Rep"}, {"trigger_tag", "T"}, {"name_tag", "T"}}});
    w->_project.logic_routines[0]["var_bindings"]["t"] = "T";
    // T stands on both sides of the start condition, which still gives one line. Step 10 uses it
    // as time tag, in the raw text of an action and in a transition, one line each. Step 20 has no
    // use and is not mentioned.
    w->_project.sequences = Json::array({Json{
        {"sequence_id", 1},
        {"name", "Fill"},
        {"start_condition", Json::array({Json{{"tag1", "T"}, {"opr", "="}, {"tag2", "T"}}})},
        {"steps", Json::array({Json{{"step_number", 10},
                                    {"name", "Open"},
                                    {"time_tag", "T"},
                                    {"on_activate", Json::array({Json{{"raw_st", "T := TRUE;"}}})},
                                    {"transitions", Json::array({Json{{"terms", Json::array({Json{{"tag1", "T"}, {"opr", ">"}, {"tag2", 5}}})}}})}},
                               Json{{"step_number", 20}, {"name", "Idle"}}})}}});
    w->_project.recipes[0]["save_trigger_tag"] = "T";
    // Descriptions are keyed by tag name, so here the use is a key and not a value.
    w->_project.recipes[0]["tag_descriptions"] = Json{{"T", "temp"}};
    w->_project.data_transfers = Json::array({Json{{"transfer_id", 1}, {"name", "Copy"}, {"tag_a", "T"}, {"tag_b", "Valve"}, {"trigger_tag", "T"}}});
    w->_project.screen_nav_tag = "T";
    w->_project.io_diag_watch = Json::array({"T", "T"});
    // Tags that take a bit from T count as uses too. Both are joined into a single line, "T.0,
    // T.1", in the order of the tag list.
    w->_project.tags.push_back(tag_rec("T.0", {{"bit_of_tag", "T"}}));
    w->_project.tags.push_back(tag_rec("T.1", {{"bit_of_tag", "T"}}));

    const TagReferenceMap refs = w->_refs.find_tag_references({"T"});
    const std::vector<std::string> expected = {
        "Screen \"Second\": NumericDisplay \"Big\"",
        "Master Template \"Frame\": NumericDisplay \"widget\"",
        "Dialog \"Pop\": NumericDisplay \"d1\"",
        "Dialog \"Pop\": Auto-Open Tag",
        "Report \"Rep\": Trigger Tag",
        "Report \"Rep\": Name Tag",
        "Logic Editor: routine \"Main\" -- variable \"t\" bound to this tag",
        "Sequence Designer: sequence \"Fill\" -- Start Condition",
        "Sequence Designer: sequence \"Fill\", step #10 \"Open\" -- Time Tag",
        "Sequence Designer: sequence \"Fill\", step #10 \"Open\" -- an action (ON ACTIVATE/WHILE ON/ON DEACTIVATE)",
        "Sequence Designer: sequence \"Fill\", step #10 \"Open\" -- a transition condition",
        "Recipes: recipe \"R\" -- Save Trigger Tag",
        "Recipes: recipe \"R\" -- Tag Descriptions",
        "Data Transfer \"Copy\": Tag A/Tag B",
        "Data Transfer \"Copy\": Trigger Tag",
        "Screen Navigation Tag (project settings)",
        "IO Diagnosis: watch list",
        "Bit-of-tag source for: T.0, T.1",
    };
    ASSERT_EQ(refs.count("T"), 1u);
    // Compares the order as well as the text, so the sequence in which the areas are scanned is
    // part of what is expected.
    EXPECT_EQ(refs.at("T"), expected);
}

TEST_F(DeleteTagScan, LiveCanvasDecidesForTheScreenShown) {
    // Removed from the canvas but still in the stored record: no longer a use.
    w->_canvas->_find_widget_by_id("w2")->tag_name = "Fresh";
    // For the screen being shown the search reads the canvas, while the other screens are read
    // from their stored records.
    auto refs = w->_refs.find_tag_references({"Pump1.Speed", "Fresh"});
    EXPECT_EQ(refs.at("Fresh"), std::vector<std::string>{"Screen \"Main\": NumericDisplay \"w2\""});
    // Pump1.Speed stays used by the routine binding and the recipe only.
    ASSERT_EQ(refs.at("Pump1.Speed").size(), 2u);
    // Thirteen is the length of "Logic Editor:", so this checks the area of the first use without
    // repeating the whole line. The recipe comes second.
    EXPECT_EQ(refs.at("Pump1.Speed")[0].substr(0, 13), "Logic Editor:");
}

TEST_F(DeleteTagScan, PanelRefusesTagsStillInUse) {
    TagBrowserPanel* panel = w->_tag_panel();
    ASSERT_TRUE(panel->_find_references);
    // Valve and Pump1.Speed are in use and each get an entry. Spare is missing from the result,
    // which is how the panel learns that it may be deleted.
    EXPECT_EQ(panel->_find_references({"Valve", "Pump1.Speed", "Spare"}).size(), 2u);
    // The logic editor gets a reference search through its own hooks, so a check on the tag panel
    // alone would not cover it.
    EXPECT_TRUE(w->_hooks.editor_hooks().find_tag_references);
}

}  // namespace

namespace {

TEST_F(DeleteTagScan, HalfCoordinatesLoadAndAnUnreadableRecordRefusesTheDelete) {
    Json half = widget("h1", "T");
    // Positions and sizes may be fractions of a pixel. Such a record must still load, or its use
    // of the tag would go unreported.
    half["x"] = 10.5;
    half["w"] = 81.5;
    w->_project.dialogs = Json::array({Json{{"dialog_id", 4}, {"name", "Pop"}, {"canvas", {{"widgets", Json::array({half})}}}}});
    EXPECT_EQ(w->_refs.find_tag_references({"T"}).at("T"), std::vector<std::string>{"Dialog \"Pop\": NumericDisplay \"h1\""});

    Json broken = widget("b1", "T");
    // Text where a number is expected cannot be read as a position, so the direct search throws
    // instead of leaving this widget out.
    broken["x"] = "left";
    w->_project.dialogs[0]["canvas"]["widgets"].push_back(broken);
    EXPECT_ANY_THROW(w->_refs.find_tag_references({"T"}));
    // Through the tag list's hook the failure refuses every requested name instead of deleting.
    const TagReferenceMap refused = w->_tag_panel()->_find_references({"T", "Spare"});
    // Spare has no use at all and is refused all the same. After a failed scan the lack of uses is
    // unproven, so each requested name gets an entry and is treated as in use.
    ASSERT_EQ(refused.size(), 2u);
    EXPECT_EQ(refused.at("Spare").at(0).rfind("The project could not be checked for uses of this tag: ", 0), 0u);
}

}  // namespace

namespace {

// "Rename Device…" of the Data Exchange dialog goes through the window's preview and rename.
TEST_F(DeviceRename, TheDataExchangeDialogRenamesThroughTheWindow) {
    w->_exchange.open_dialog();
    QPointer<DeviceIODialog> dlg = w->_exchange.dialog;
    ASSERT_NE(dlg, nullptr);
    test::ScriptedPrompts scripted;
    // Replaced before the click, so that the name question, the confirmation and the final message
    // are answered by the script and do not wait for a user.
    dlg->prompts = scripted.prompts();
    // Row 0 is the only device in the project, d1.
    dlg->_list->setCurrentRow(0);
    scripted.texts = {QString("Line 2")};
    scripted.yes_no = {true};
    dlg->_btn_rename->click();
    ASSERT_FALSE(scripted.seen.empty());
    // The last prompt is the result message. Speed and Run are renamed, while Manual and the
    // clashing Busy tag are left for review.
    EXPECT_EQ(scripted.seen.back().text, "Renamed 2 tag(s). 2 tag(s) still need manual review.");
    EXPECT_EQ(screen_widgets(0)[0]["tag_name"], "Line 2:Speed");
    EXPECT_EQ(w->_project.device_io_modules[0]["name"], "Line 2");
    w->_exchange.close_dialog();
}

}  // namespace

// The status line names both ends of a rename as the tag panel shows them: a raw override would
// reverse the rest of the line, the new name included, and a line separator would break it.
TEST_F(TagRenameCascade, TheStatusLineShowsHiddenCharactersOfEitherNameEscaped) {
    // The three bytes are U+202E, the right-to-left override. The literal is split because the "e"
    // of "eman" is a hexadecimal digit and would otherwise be read as part of the escape before
    // it.
    const std::string evil = "live\xe2\x80\xae" "eman";
    // These bytes are U+2028, the line separator. No split is needed, as "S" is not a hexadecimal
    // digit.
    const std::string split = "Ls\xe2\x80\xa8Sep";
    w->_refs.cascade_tag_rename("Valve", evil);
    EXPECT_EQ(status(*w).rfind("Renamed \"Valve\" to \"live\\u202eeman\" -- updated ", 0), 0u) << status(*w);
    // The first rename had the override in the new name. This one has it in the old name, so both
    // places in the message are tested.
    w->_refs.cascade_tag_rename(evil, split);
    EXPECT_EQ(status(*w).rfind("Renamed \"live\\u202eeman\" to \"Ls\\u2028Sep\" -- updated ", 0), 0u) << status(*w);
    // Covers the whole message and not just its beginning. On failure the text is printed in its
    // escaped form, so the log stays readable.
    EXPECT_FALSE(hidden_character_in(status(*w))) << visible_name(status(*w));
    EXPECT_EQ(screen_widgets(1)[0]["tag_name"], split);  // the stored name is the real one
}
