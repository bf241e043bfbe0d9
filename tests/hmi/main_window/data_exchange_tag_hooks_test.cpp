// The Data Exchange dialog's tag requests as the main window commits them: a real dialog opened
// by the window, its requests answered at once, the question before tags go, the device entry
// written back, the bridge tags and the IO_Mapping routine that follows the mappings.
#include <gtest/gtest.h>

#include <fstream>

#include "generated_routines_test_support.h"
#include "hmi/connections/auto_assign_tags_dialog.h"
#include "hmi/connections/device_io_dialog.h"
#include "hmi/connections/device_io_dialog_byte_table.h"
#include "hmi/panels/tag_browser_panel.h"

#include <QListWidget>

using namespace velquor;
using namespace velquor::test;

namespace {

// Runs the window's own handlers for a device dialog's tag requests and checks what lands in the
// project: tags, UDT types, and the routine that copies mapped fields. The small builders make the
// JSON records, and open_dialog puts them in the project before the dialog is created, because the
// dialog works on its own module list. Requests then arrive either through the dialog's button
// handlers or as signals emitted directly with a hand-made module. Throughout, the tests tell
// apart three states: the project's saved modules, the dialog's working modules, and the tags and
// routines that are committed at once.
Json device(const std::string& id, const std::string& name, Json fields = Json::array(),
            const std::string& protocol = "modbus_tcp") {
    return Json{{"device_id", id}, {"name", name}, {"protocol", protocol}, {"connection", Json::object()},
                {"process_bytes", std::move(fields)}};
}

// The mapped_tag key is left out, not stored empty, when nothing is mapped, so an unmapped field
// has the shape of one that never had a mapping.
Json field(const std::string& name, const std::string& type = "INT", int length = 1, const std::string& mapped = "") {
    Json f{{"name", name}, {"offset", 0}, {"data_type", type}, {"length", length}};
    if (!mapped.empty()) f["mapped_tag"] = mapped;
    return f;
}

// Ownership hangs on device_id: regenerating or importing replaces the tags that carry the
// device's id, while a tag without the key belongs to no device and can only conflict by name.
Json hook_tag(const std::string& name, const std::string& device_id = "", const std::string& type = "INT") {
    Json t{{"name", name}, {"data_type", type}};
    if (!device_id.empty()) t["device_id"] = device_id;
    return t;
}

// The ending shared by the generate and the import question; only the opening sentence and the
// listed names differ.
const char* const REMOVAL_TAIL = "\n\nAny widget, log, or recipe still referencing them will show blank/0. Continue?";

// Two prompt scripts are kept apart: the inherited one records what the window shows,
// dialog_prompts serves the dialog itself, so boxes() holds the window's messages only.
struct DataExchangeTagHooks : GeneratorWindow {
    ScriptedPrompts dialog_prompts;
    // Saved modules must be in place before the dialog opens, and row 0 must be selected so that
    // the process table edits the first device. Returns null when no dialog came up, which callers
    // have to assert on.
    DeviceIODialog* open_dialog(const Json& saved) {
        w->_project.device_io_modules = saved;
        w->_exchange.open_dialog();
        DeviceIODialog* dlg = w->_exchange.dialog.data();
        if (!dlg) return nullptr;
        dlg->prompts = dialog_prompts.prompts();
        dlg->_list->setCurrentRow(0);
        return dlg;
    }
    // Messages and questions the window showed, "title: text" each.
    std::vector<std::string> boxes() const {
        std::vector<std::string> out;
        for (const SeenMessage& m : prompts.seen) out.push_back(m.title + ": " + m.text);
        return out;
    }
};

TEST_F(DataExchangeTagHooks, GenerateCountsTheDevicesTagsAndWritesTheDeviceBack) {
    const Json routines_before = routines();
    // Forty unrelated tags, odd ones owned by another device and even ones by none, make a count
    // of the whole project (48) differ from the device's own count (8).
    for (int i = 0; i < 40; ++i) w->_project.tags.push_back(hook_tag("Other" + std::to_string(i), i % 2 ? "other" : ""));
    DeviceIODialog* dlg = open_dialog(Json::array({device("d1", "Pump Skid")}));
    ASSERT_TRUE(dlg);
    // One BOOL field of length 8 becomes eight tags, Bit0 to Bit7, which land at indexes 40 to 47;
    // the blank in the device name turns into an underscore.
    dlg->_tbl_process->load_fields(Json::array({field("Status", "BOOL", 8)}));
    dlg->_on_generate_tags();

    EXPECT_EQ(boxes(), std::vector<std::string>{"Tags Generated: 8 tag(s) generated for \"Pump Skid\"."});
    ASSERT_EQ(w->_project.tags.size(), 48u);
    EXPECT_EQ(w->_project.tags[40]["name"], "Pump_Skid.Status.Bit0");
    EXPECT_EQ(w->_project.tags[47]["device_id"], "d1");
    // Compares addresses: the panel must look at the project's own tag array, since a copy would
    // go stale after the next commit.
    EXPECT_EQ(&w->_tag_panel()->tags(), &w->_project.tags);
    EXPECT_EQ(w->_tag_panel()->tags().size(), 48u);
    EXPECT_TRUE(w->_unsaved);
    EXPECT_EQ(dlg->_working_modules()[0]["process_bytes"][0]["name"], "Status");
    EXPECT_TRUE(w->_project.device_io_modules[0]["process_bytes"].empty()) << "the saved list waits for the dialog's Save";
    EXPECT_EQ(routines(), routines_before);
}

TEST_F(DataExchangeTagHooks, TagsThatWouldGoAreAskedForFirst) {
    w->_project.tags = Json::array({hook_tag("Keep"), hook_tag("Pump.Level", "d1"), hook_tag("Pump.Spare", "d1")});
    routines() = Json::array({routine_rec(1, "Main", true, "x := Pump.Level;")});
    DeviceIODialog* dlg = open_dialog(Json::array({device("d1", "Pump", Json::array({field("Level"), field("Spare")}))}));
    ASSERT_TRUE(dlg);
    const Json tags_before = w->_project.tags;
    const Json routines_before = routines();

    // Level is replaced by Height and Spare stays, so of the device's two tags only Pump.Level is
    // left without a field; Keep has no device and is not in question.
    dlg->_tbl_process->load_fields(Json::array({field("Height"), field("Spare")}));
    dlg->_on_generate_tags();  // answered No
    ASSERT_EQ(prompts.seen.size(), 1u);
    EXPECT_EQ(prompts.seen[0].title, "Tags Will Be Removed");
    EXPECT_EQ(prompts.seen[0].text,
              std::string("These tags no longer match a field and will be removed:\n\nPump.Level") + REMOVAL_TAIL);
    EXPECT_EQ(w->_project.tags, tags_before);
    EXPECT_EQ(routines(), routines_before);
    // The dialog flushed its own editor before asking; the window wrote nothing back.
    EXPECT_EQ(dlg->_working_modules()[0]["process_bytes"][0]["name"], "Height");
    EXPECT_FALSE(w->_unsaved);

    // The refused request left the old tags in place, so the same question comes again and needs
    // its own scripted yes.
    prompts.yes_no.push_back(true);
    dlg->_on_generate_tags();
    EXPECT_EQ(tag_names(), (std::vector<std::string>{"Keep", "Pump.Height", "Pump.Spare"}));
    EXPECT_EQ(routines(), routines_before) << "routines keep naming a removed tag";
    EXPECT_EQ(last().text, "2 tag(s) generated for \"Pump\".");
}

TEST_F(DataExchangeTagHooks, AGeneratorRefusalIsShownAndChangesNothing) {
    // Without a device_id this tag counts as somebody else's, so the device's field Level, which
    // also yields Pump.Level, collides with it.
    w->_project.tags = Json::array({hook_tag("Pump.Level")});
    DeviceIODialog* dlg = open_dialog(Json::array({device("d1", "Pump")}));
    ASSERT_TRUE(dlg);
    dlg->_tbl_process->load_fields(Json::array({field("Level")}));
    dlg->_on_generate_tags();
    EXPECT_EQ(boxes(), std::vector<std::string>{
                           "Tag Generation Failed: Tag name conflicts (already used by another tag): Pump.Level"});
    EXPECT_EQ(tag_names(), std::vector<std::string>{"Pump.Level"});
    EXPECT_FALSE(w->_unsaved);

    prompts.seen.clear();
    // Even with no mapping rows the request first creates the device's own tags; the working
    // module already holds Level from the attempt above, so it meets the same conflict under
    // another title.
    emit dlg->auto_assign_tags_requested(dlg->_working_modules()[0], Json::array());
    EXPECT_EQ(boxes(), std::vector<std::string>{"Auto Assign Tags: Couldn't create this device's own tags:\nTag name "
                                                "conflicts (already used by another tag): Pump.Level"});
}

TEST_F(DataExchangeTagHooks, ImportTakesTheFilesTagsAndOnlyNewUdtTypes) {
    w->_project.tags = Json::array({hook_tag("Line:Old", "m1")});
    w->_project.logic_udt_defs = Json::array({Json{{"udt_id", 1}, {"name", "Motor_T"}, {"source", ""}}});
    DeviceIODialog* dlg = open_dialog(Json::array({device("m1", "Line", Json::array(), "mitsubishi")}));
    ASSERT_TRUE(dlg);
    const auto csv = files.path() / "io.csv";
    // The temporary stream is destroyed at the end of this statement, which flushes and closes the
    // file before the import reads it.
    std::ofstream(csv) << "Name,Data Type,Address\nSpeed,INT,D100\n";
    dlg->_import_mits(to_qstring(csv.string()), false);
    prompts.yes_no.push_back(true);
    dlg->_on_import_tags();
    ASSERT_EQ(prompts.seen.size(), 2u);
    EXPECT_EQ(prompts.seen[0].text, std::string("These tags aren't in the newly-imported file and will be "
                                                "removed:\n\nLine:Old") +
                                        REMOVAL_TAIL);
    EXPECT_EQ(prompts.seen[1].title, "Tags Imported");
    EXPECT_EQ(prompts.seen[1].text, "1 tag(s) imported for \"Line\".");
    EXPECT_EQ(tag_names(), std::vector<std::string>{"Line:Speed"});
    EXPECT_EQ(w->_project.tags[0]["device_id"], "m1");
    EXPECT_EQ(dlg->_working_modules()[0]["imported_tags"].size(), 1u);

    Json module = dlg->_working_modules()[0];
    // The type motor_t matches the existing Motor_T regardless of case and is skipped, so the list
    // grows from one to two. Line:Speed is still among the imported tags, so nothing is removed
    // and no answer is scripted.
    module["imported_udt_defs"] = Json::array({Json{{"name", "motor_t"}, {"source", "TYPE motor_t"}},
                                               Json{{"name", "Valve_T"}, {"source", "TYPE Valve_T"}}});
    emit dlg->import_tags_requested(module);
    EXPECT_EQ(last().text, "1 tag(s) imported for \"Line\".\nUDT type(s) created: Valve_T");
    ASSERT_EQ(w->_project.logic_udt_defs.size(), 2u);
    EXPECT_EQ(w->_project.logic_udt_defs[1]["name"], "Valve_T");

    // A module without the imported_tags key counts as an empty import: Line:Speed would go, hence
    // the scripted yes, and the project ends with no tags.
    module.erase("imported_tags");
    module.erase("imported_udt_defs");
    prompts.yes_no.push_back(true);
    emit dlg->import_tags_requested(module);
    EXPECT_EQ(last().text, "0 tag(s) imported for \"Line\".");
    EXPECT_TRUE(w->_project.tags.empty());
}

TEST_F(DataExchangeTagHooks, AutoAssignMakesBridgeTagsAndTheRoutineThenOpensIt) {
    // Typed INT on purpose while the field mapped to it is BOOL, so a rewrite of the existing tag
    // would show in its data_type.
    w->_project.tags = Json::array({hook_tag("Motor_Run", "", "INT")});
    routines() = Json::array({routine_rec(1, "Main", true, "x := 1;\n")});
    DeviceIODialog* dlg = open_dialog(Json::array({device("d1", "Pump")}));
    ASSERT_TRUE(dlg);
    dlg->_tbl_process->load_fields(Json::array({field("Run", "BOOL"), field("Lamp", "BOOL"), field("Horn", "BOOL")}));
    // Stands in for the user in the assignment dialog; any other dialog is answered with 0, as if
    // cancelled.
    dialog_prompts.modal = [](QDialog* d) {
        auto* assign = dynamic_cast<AutoAssignTagsDialog*>(d);
        if (!assign) return 0;
        assign->_table->item(0, AutoAssignTagsDialog::MAPPED_TAG)->setText("Motor_Run");
        assign->_table->item(1, AutoAssignTagsDialog::MAPPED_TAG)->setText("Light");
        // Two fields share one bridge tag, so Light must be created once and bound once: three
        // mappings give five bindings, not six.
        assign->_table->item(2, AutoAssignTagsDialog::MAPPED_TAG)->setText("Light");
        assign->_apply();
        return assign->result();
    };
    dlg->_on_auto_assign_tags();

    // The message is evaluated only when the check fails, so indexing the first box is valid
    // although the list is normally empty.
    EXPECT_TRUE(prompts.seen.empty()) << boxes()[0];
    EXPECT_EQ(tag_names(), (std::vector<std::string>{"Motor_Run", "Pump.Run", "Pump.Lamp", "Pump.Horn", "Light"}));
    EXPECT_EQ(w->_project.tags[0]["data_type"], "INT") << "an existing bridge tag stays as it was";
    EXPECT_FALSE(w->_project.tags[4].contains("device_id"));
    const Json& r = routine("IO_Mapping");
    EXPECT_EQ(r["routine_id"], 2);
    // Local names replace the dot with two underscores, Pump.Run becoming Pump__Run; bridge names
    // without a dot stay unchanged.
    EXPECT_EQ(r["var_bindings"],
              (Json{{"Pump__Run", "Pump.Run"}, {"Motor_Run", "Motor_Run"}, {"Pump__Lamp", "Pump.Lamp"},
                    {"Light", "Light"}, {"Pump__Horn", "Pump.Horn"}}));
    EXPECT_EQ(routines()[0]["source"], "x := 1;\nCALL IO_Mapping;\n");
    EXPECT_EQ(open_editor_ids(), std::vector<Json>{Json(2)});
    EXPECT_EQ(dlg->_working_modules()[0]["process_bytes"][1]["mapped_tag"], "Light");

    // Cancelling the dialog afterwards keeps what was committed.
    dlg->reject();
    EXPECT_FALSE(w->_exchange.dialog);
    EXPECT_EQ(tag_names().size(), 5u);
    // The mapping lived only in the dialog's working modules, so rejecting drops it from there
    // while the tags and routines stay.
    EXPECT_TRUE(w->_project.device_io_modules[0]["process_bytes"].empty());
    EXPECT_EQ(routines().size(), 2u);
}

TEST_F(DataExchangeTagHooks, TheRoutineFollowsEveryDevicesMappingsOrBecomesAComment) {
    // Saved: d1 with a mapping, d2 with one; the dialog adds d3, never saved.
    const Json saved = Json::array({device("d1", "A", Json::array({field("In", "BOOL", 1, "A_In")})),
                                    device("d2", "B", Json::array({field("In", "BOOL", 1, "B_In")}))});
    DeviceIODialog* dlg = open_dialog(saved);
    ASSERT_TRUE(dlg);
    const Json unsaved_device = device("d3", "C", Json::array({field("In", "BOOL", 1, "C_In")}));
    const auto mapped = [](const std::string& raw, const std::string& bridge) {
        return Json::array({Json{{"raw_tag", raw}, {"bridge_tag", bridge}, {"direction", "Input"}, {"data_type", "BOOL"}}});
    };
    // The device travels inside the signal, so its mapping counts although neither the dialog nor
    // the saved list knows d3.
    emit dlg->auto_assign_tags_requested(unsaved_device, mapped("C.In", "C_In"));
    const auto bound = [this] {
        std::vector<std::string> tags;
        for (const auto& [local, t] : routine("IO_Mapping")["var_bindings"].items()) tags.push_back(t);
        return tags;
    };
    EXPECT_EQ(bound(), (std::vector<std::string>{"A.In", "A_In", "B.In", "B_In", "C.In", "C_In"}));
    EXPECT_EQ(dlg->_working_modules().size(), 2u) << "an entry the list lacks is not added";

    // d1 cleared: the other devices come from the saved list, where the unsaved d3 is not.
    emit dlg->auto_assign_tags_requested(device("d1", "A", Json::array({field("In", "BOOL")})), Json::array());
    EXPECT_EQ(bound(), (std::vector<std::string>{"B.In", "B_In"}));

    // With nothing mapped anywhere the routine becomes one comment line and no editor opens.
    w->_project.device_io_modules = Json::array({device("d1", "A", Json::array({field("In", "BOOL")})),
                                         device("d2", "B", Json::array({field("In", "BOOL")}))});
    // Earlier requests opened an editor on the routine; without closing it the check for no open
    // editors would fail.
    w->_items._routine_editors.close_all();
    emit dlg->auto_assign_tags_requested(device("d2", "B", Json::array({field("In", "BOOL")})), Json::array());
    EXPECT_EQ(routine("IO_Mapping")["source"], "// IO_Mapping: no Data Exchange field is mapped to a tag.\n");
    EXPECT_EQ(routine("IO_Mapping")["var_bindings"], Json::object());
    EXPECT_TRUE(open_editor_ids().empty());

    routines() = Json::array();
    emit dlg->auto_assign_tags_requested(device("d2", "B", Json::array({field("In", "BOOL")})), Json::array());
    EXPECT_TRUE(routines().empty()) << "no routine is made for nothing";
}

}  // namespace
