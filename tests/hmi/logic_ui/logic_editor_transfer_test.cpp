/*
 * Carries a routine from one project to another through a .hmiroutine file and checks what
 * arrives. Project source holds a Pump routine that uses a Motor type and two tags, while target
 * starts with the default routines only. The Logic Editor works on the lists of its Project, so
 * the tests read results straight from those lists and from the recorded prompts. export_pump
 * writes the file with the export action itself, and most tests then import it. A Project must
 * outlive its editor, whose hooks and prompts point back into it.
 */
#include <gtest/gtest.h>

#include "core/json_codec.h"
#include "core/version.h"
#include "logic_editor_test_support.h"
#include "support/temp_dir.h"

namespace velquor {
namespace {

using test::routine_rec;
using test::select_cells;

// One project's logic lists and tag list, with a Logic Editor over them.
struct Project {
    Json routines = test::new_project_routines("x := 1;\n");
    Json udts = Json::array();
    Json fbs = Json::array();
    Json tags = Json::array();
    Json devices = Json::array();
    Json added_calls = Json::array();
    test::ScriptedPrompts script;

    // With with_add_tags false the add_tags hook stays unset, which is the case of a host that
    // cannot create tags. The scripted prompts go in before any action runs, because a real box
    // would wait for a user.
    std::unique_ptr<LogicEditorDialog> editor(bool with_add_tags = true) {
        LogicEditorContext ctx;
        // The return type is spelled out because a plain lambda would return a copy; this one
        // hands out the live list.
        ctx.hooks.tag_source = [this]() -> const Json& { return tags; };
        if (with_add_tags) {
            ctx.hooks.add_tags = [this](const Json& entries) {
                added_calls.push_back(entries);
                std::vector<std::string> names;
                for (const Json& e : entries) {
                    // The tag list refuses names it already has.
                    bool exists = false;
                    for (const Json& t : tags) exists = exists || t["name"] == e["name"];
                    if (exists) continue;
                    tags.push_back(e);
                    // Only names really added are returned, so the caller can tell a created tag
                    // from a refused one.
                    names.push_back(e["name"]);
                }
                return names;
            };
        }
        ctx.device_source = [this] { return devices; };
        auto d = std::make_unique<LogicEditorDialog>(routines, udts, fbs, 50, nullptr, true, std::move(ctx));
        d->prompts = script.prompts();
        return d;
    }
};

struct TransferFixture : ::testing::Test {
    test::TempDir dir;
    Project source, target;

    void SetUp() override {
        // StartPB belongs to device d1 and Speed to none, so the export message has just one
        // device, Press, to name.
        source.tags = Json::array({{{"name", "StartPB"}, {"data_type", "BOOL"}, {"plc_address", "%I0.0"}, {"device_id", "d1"}},
                                   {{"name", "Speed"}, {"data_type", "REAL"}, {"plc_address", "40001"}}});
        source.devices = Json::array({{{"device_id", "d1"}, {"name", "Press"}, {"protocol", "Modbus TCP"}}});
        source.udts = Json::array({{{"udt_id", 1}, {"name", "Motor"}, {"source", "TYPE Motor : STRUCT\n  On : BOOL;\nEND_STRUCT END_TYPE"}}});
        // Pump lands at index 3, behind the three default routines. Its variable v is not used in
        // the body, but its binding still brings Speed into the export, which is why two tags are
        // counted.
        Json pump = routine_rec(4, "Pump", false, "VAR\n  m : Motor;\n  s : BOOL;\n  v : REAL;\nEND_VAR\nm.On := s;\n");
        pump["var_bindings"] = {{"s", "StartPB"}, {"v", "Speed"}};
        source.routines.push_back(pump);
    }

    // Returns the path of the written file. The editor is gone by then, but source.script keeps
    // the prompts it raised.
    std::string export_pump() {
        auto d = source.editor();
        // Two cells of the same row still count as one selected routine.
        select_cells(d->_table, {{3, 1}, {3, 2}});
        const std::string path = (dir / "pump").string();
        // The path is given without an extension, and the returned name expects the export to have
        // added it.
        source.script.files = {QString::fromStdString(path)};
        d->_export_routine();
        return path + ".hmiroutine";
    }
};

TEST_F(TransferFixture, ExportThenImportIntoAnotherProject) {
    const std::string file = export_pump();
    // Guards the indexing below: seen[0] and back() need at least one entry.
    ASSERT_FALSE(source.script.seen.empty());
    EXPECT_EQ(source.script.seen[0].text, "Pump.hmiroutine");  // offered file name
    EXPECT_EQ(source.script.seen[0].informative, "Logic Routine Export (*.hmiroutine)");
    EXPECT_EQ(source.script.seen.back().text,
              "Exported routine \"Pump\" with 2 tag(s), 1 Data Type(s).\n\nTags reference these Data Exchange "
              "device(s) -- the target project needs a device with the same name:\nPress");
    const Json bundle = read_json_file(file);
    EXPECT_EQ(bundle["exported_by_devtool_version"], DEVTOOL_VERSION);

    // Each list here sets up one conflict: Speed exists with another type, the device has another
    // id and letter case, and type id 1 is taken by Valve.
    target.tags = Json::array({{{"name", "Speed"}, {"data_type", "INT"}, {"plc_address", "40001"}}});
    target.devices = Json::array({{{"device_id", "dev-7"}, {"name", "press"}}});
    target.udts = Json::array({{{"udt_id", 1}, {"name", "Valve"}, {"source", "x"}}});
    auto d = target.editor();
    target.script.files = {QString::fromStdString(file)};
    target.script.yes_no = {true};
    d->_import_routine();

    ASSERT_EQ(target.routines.size(), 4u);
    const Json& imported = target.routines[3];
    EXPECT_EQ(imported["name"], "Pump");
    // The target's ids 1 to 3 are in use, so the routine gets 4.
    EXPECT_EQ(imported["routine_id"], 4);
    EXPECT_EQ(imported["is_main"], false);
    // The bindings arrive unchanged, including the one to Speed, whose type differs here.
    EXPECT_EQ(imported["var_bindings"], source.routines[3]["var_bindings"]);
    // The call goes after the text Main already had.
    EXPECT_EQ(target.routines[2]["source"], "x := 1;\nCALL Pump;\n");
    // Only StartPB is new. Speed stays a single entry, and its differing type becomes a warning.
    ASSERT_EQ(target.tags.size(), 2u);
    EXPECT_EQ(target.tags[1]["name"], "StartPB");
    EXPECT_EQ(target.tags[1]["device_id"], "dev-7");  // matched by device name
    ASSERT_EQ(target.udts.size(), 2u);
    EXPECT_EQ(target.udts[1]["name"], "Motor");
    EXPECT_EQ(target.udts[1]["udt_id"], 2);  // id 1 was taken here
    EXPECT_TRUE(d->changed);
    EXPECT_EQ(d->_table->rowCount(), 4);

    // seen[0] is the open dialog, so the confirmation is the second entry.
    const auto& confirm = target.script.seen[1];
    EXPECT_EQ(confirm.icon, QMessageBox::Warning);
    EXPECT_EQ(confirm.text, "Routine: \"Pump\"\nNew tags to create: 1\nTags already here (same definition): 0\n"
                            "Data Types to add: Motor\n\nImport now?");
    EXPECT_EQ(confirm.informative, "2 warning(s) -- click Show Details\u2026.");
    EXPECT_NE(confirm.details.find("  \u2022 Speed (data_type: here='INT', file='REAL')"), std::string::npos);
    const std::string done = target.script.seen.back().text;
    // The warnings follow in the same text, so only the part before them is compared here.
    EXPECT_EQ(done.substr(0, done.find("\n\nWarnings:")),
              "Imported routine \"Pump\" -- 1 new tag(s) created.\n\nA \"CALL Pump;\" line was added to the Main routine.");
}

TEST_F(TransferFixture, ReimportAsksForAFreeNameAndChecksIt) {
    const std::string file = export_pump();
    // With Pump and Pump_2 both taken, the name offered further down has to be Pump_3.
    source.routines.push_back(routine_rec(5, "Pump_2"));
    // Each pair is the name typed and the refusal expected. The blank answer is trimmed first, so
    // its message quotes an empty name.
    const std::pair<QString, std::string> refused[] = {
        {"2Pump", "\"2Pump\" is not a valid routine name (letters, digits and _ only, not starting with a digit)."},
        {"Pu-mp", "\"Pu-mp\" is not a valid routine name (letters, digits and _ only, not starting with a digit)."},
        {"  ", "\"\" is not a valid routine name (letters, digits and _ only, not starting with a digit)."},
        {"Main", "A routine named \"Main\" already exists."},
    };
    auto d = source.editor();
    for (const auto& [answer, message] : refused) {
        // Emptying the list makes the positions and back() refer to this import alone.
        source.script.seen.clear();
        source.script.files = {QString::fromStdString(file)};
        source.script.texts = {answer};
        // No Yes is queued: a bad name is refused with a Critical box as the last thing shown, so
        // no confirmation follows it.
        d->_import_routine();
        EXPECT_EQ(source.script.seen.back().text, message);
        EXPECT_EQ(source.script.seen.back().icon, QMessageBox::Critical);
    }
    // The three default routines, Pump and Pump_2; none of the refused imports added one.
    EXPECT_EQ(source.routines.size(), 5u);

    source.script.seen.clear();
    source.script.files = {QString::fromStdString(file)};
    source.script.texts = {QStringLiteral("  main  ")};  // another letter case is a free name
    source.script.yes_no = {true};
    d->_import_routine();
    // The order is open dialog, name prompt, confirmation, at positions 0, 1 and 2.
    EXPECT_EQ(source.script.seen[1].text, "A routine named \"Pump\" already exists. Enter a name for the imported routine:");
    EXPECT_EQ(source.script.seen[1].informative, "Pump_3");
    EXPECT_EQ(source.routines.back()["name"], "main");
    // The file came from this same project, so its tags and types match and the box is a plain
    // question.
    EXPECT_EQ(source.script.seen[2].icon, QMessageBox::Question);  // nothing to warn about
    EXPECT_EQ(source.script.seen[2].informative, "");
}

TEST_F(TransferFixture, AnsweringNoChangesNothing) {
    const std::string file = export_pump();
    // These are full copies taken before the import, to compare whole lists afterwards.
    const Json routines = target.routines, tags = target.tags, udts = target.udts;
    auto d = target.editor();
    target.script.files = {QString::fromStdString(file)};
    // The yes_no queue is empty, so the confirmation is answered No.
    d->_import_routine();
    EXPECT_EQ(target.routines, routines);
    EXPECT_EQ(target.tags, tags);
    EXPECT_EQ(target.udts, udts);
    EXPECT_FALSE(d->changed);
}

TEST_F(TransferFixture, WithoutTagHookOrMainTheRoutineStillArrives) {
    const std::string file = export_pump();
    // With no main routine in the list there is nowhere to add a CALL line.
    target.routines = Json::array({routine_rec(1, "Other")});
    auto d = target.editor(false);
    target.script.files = {QString::fromStdString(file)};
    target.script.yes_no = {true};
    d->_import_routine();
    EXPECT_EQ(target.routines.size(), 2u);
    EXPECT_TRUE(target.tags.empty());
    // The 91 characters reach exactly to the end of "Warnings:", so this also shows that no
    // sentence about an added CALL line stands in between.
    EXPECT_EQ(target.script.seen.back().text.substr(0, 91),
              "Imported routine \"Pump\" -- 0 new tag(s) created.\n\n2 tag(s) could not be created.\n\nWarnings:");
}

TEST_F(TransferFixture, ExportRefusals) {
    auto d = source.editor();
    // Rows 2 and 3 are Main and Pump, two different routines.
    select_cells(d->_table, {{2, 1}, {3, 1}});
    d->_export_routine();
    EXPECT_EQ(source.script.seen.back().text, "Select exactly one routine to export.");

    // The record is changed under the open dialog, and the export has to work from the current
    // text.
    source.routines[3]["source"] = "IF THEN";
    select_cells(d->_table, {{3, 0}});
    // The queue is assigned afresh for each attempt, so a path that a refused export left unused
    // cannot answer the next one.
    source.script.files = {QString::fromStdString((dir / "broken.HMIROUTINE").string())};
    d->_export_routine();
    EXPECT_EQ(source.script.seen.back().text.substr(0, 36), "The routine has a syntax error (line");
    EXPECT_NE(source.script.seen.back().text.find("\n\nFix it (Edit\u2026 \u2192 Validate) before exporting."), std::string::npos);
    EXPECT_FALSE(std::filesystem::exists(dir / "broken.HMIROUTINE"));

    // An empty source has no syntax error and can be exported. Row 3 is still selected from above.
    source.routines[3]["source"] = "";
    source.script.files = {QString::fromStdString((dir / "PUMP.HMIROUTINE").string())};
    d->_export_routine();
    EXPECT_TRUE(std::filesystem::exists(dir / "PUMP.HMIROUTINE"));  // the extension in capitals is kept

    // The parent of this path is a regular file, so nothing can be created below it and the write
    // has to fail.
    const std::string below_file = (dir / "PUMP.HMIROUTINE" / "x").string();
    source.script.files = {QString::fromStdString(below_file)};
    d->_export_routine();
    EXPECT_EQ(source.script.seen.back().text.substr(0, 21), "Could not write file:");

    test::ScopedFakeEditor editors;
    // Opens Pump, the selected routine, in the fake editor and leaves it open for the export that
    // follows.
    d->_edit();
    source.script.files = {QString::fromStdString((dir / "again").string())};
    d->_export_routine();
    EXPECT_EQ(source.script.seen.back().text,
              "\"Pump\" is open in a Routine Editor -- Save && Close it first so the export includes your latest changes.");
    EXPECT_FALSE(std::filesystem::exists(dir / "again.hmiroutine"));
}

TEST_F(TransferFixture, ImportOfABadFileShowsTheLoadMessage) {
    const auto path = dir / "bad.hmiroutine";
    // The temporary stream is closed at the end of this statement, so the file is complete before
    // the import reads it.
    std::ofstream(path) << R"({"format":"hmi_logic_routine_bundle","version":3})";
    auto d = target.editor();
    target.script.files = {QString::fromStdString(path.string())};
    d->_import_routine();
    EXPECT_EQ(target.script.seen.back().icon, QMessageBox::Critical);
    // Only the first 63 characters are compared, which leaves the rest of the message free to
    // change.
    EXPECT_EQ(target.script.seen.back().text.substr(0, 63),
              "This routine export was created by a newer version of this app ");
    EXPECT_EQ(target.script.seen[0].informative, "Logic Routine Export (*.hmiroutine);;All Files (*)");
}

}  // namespace
}  // namespace velquor
