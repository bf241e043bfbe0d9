// "Generate IO_Mapping from Excel…": hand-typed workbooks written by openpyxl, the tags and the
// routine it commits, its report, and the project python3 reads back.
#include <gtest/gtest.h>

#include <QAction>

#include "generated_routines_test_support.h"
#include "peers/xlsx_peer.h"

using namespace velquor;
using namespace velquor::test;

namespace {

// The menu command is run on small workbooks, with the file dialog answered from a queue and the
// message boxes recorded. A test queues a path, runs the command, and then checks the last box,
// the routines, the tags and the open editors. Each run takes one path, and a run with an empty
// queue counts as a cancelled dialog. A workbook with usable rows yields a hardware tag and a
// bridge tag per element, the IO_Mapping routine that joins them, and an open editor for it.
const Json IO_SHEET_HEADER = Json::array({"UDT_Name", "Element", "Data Type", "DIM", "ADDRESS"});
const char* const TITLE = "Generate IO_Mapping from Excel";

struct IoMappingFromExcel : GeneratorWindow {
    // Writes the workbook and also queues its path as the next answer of the file dialog, so one
    // call serves one run of the command. To run the same file again, push the returned path once
    // more.
    std::string sheet(const std::string& name, Json rows) {
        const auto path = files.path() / name;
        make_sheet(rows, path);
        prompts.files.push_back(to_qstring(path.string()));
        return path.string();
    }
};

TEST_F(IoMappingFromExcel, CancelledOrUnusableWorkbooksChangeNothing) {
    w->_project.tags = Json::array({{{"name", "Keep"}, {"data_type", "INT"}}});
    // Copies, not references, so that the comparison at the end would notice a change made by any
    // of the three runs.
    const Json routines_before = routines();
    const Json tags = w->_project.tags;
    w->_generators.on_generate_io_mapping_from_excel();  // the file dialog is cancelled
    ASSERT_EQ(prompts.seen.size(), 1u);
    EXPECT_EQ(prompts.seen[0].title, TITLE);
    // The recorder keeps a file dialog like a message: the filter is in informative and the kind
    // of dialog in details.
    EXPECT_EQ(prompts.seen[0].informative, "Excel Files (*.xlsx)");
    EXPECT_EQ(prompts.seen[0].details, "open");

    // The header lacks ADDRESS, so the sheet is refused as a whole although its data row is
    // otherwise complete.
    sheet("no_address.xlsx", Json::array({Json::array({"UDT_Name", "Element", "Data Type", "DIM"}),
                                          Json::array({"INPUTS", "Start", "BOOL", 1})}));
    w->_generators.on_generate_io_mapping_from_excel();
    EXPECT_EQ(last().icon, QMessageBox::Warning);
    EXPECT_EQ(last().title, TITLE);
    // A find that may only match at position 0 is a test for the beginning, so the rest of the
    // message stays free to change.
    EXPECT_EQ(last().text.rfind("Could not find all required columns.", 0), 0u) << last().text;

    // Both an empty cell and one holding a single space count as no address. That is a normal
    // sheet with nothing to do, hence Information and not Warning.
    sheet("no_hardware.xlsx", Json::array({IO_SHEET_HEADER, Json::array({"MAN_CMD", "Start", "BOOL", 1, nullptr}),
                                           Json::array({"Auto_Bits", "Run", "BOOL", 1, " "})}));
    w->_generators.on_generate_io_mapping_from_excel();
    EXPECT_EQ(last().icon, QMessageBox::Information);
    EXPECT_EQ(last().text, "No row in this sheet has an ADDRESS filled in -- nothing for IO_Mapping to bridge. (Only "
                           "hardware-bound INPUTS/OUTPUTS rows need one; internal tags like MAN_CMD/Auto_Bits don't.)");

    EXPECT_EQ(w->_project.tags, tags);
    EXPECT_EQ(routines(), routines_before);
    EXPECT_FALSE(w->_unsaved);
    EXPECT_TRUE(open_editor_ids().empty());
}

TEST_F(IoMappingFromExcel, ADimFourRowTwiceSavesOneRoutineFourTagsAndOneCall) {
    // Main holds id 1, so the new routine gets id 2, the key its editor is looked up by below.
    routines() = Json::array({routine_rec(1, "Main", true, "x := 1;\n")});
    w->_project.tags = Json::array({{{"name", "x"}, {"data_type", "BOOL"}}});
    const std::string path =
        sheet("tags.xlsx", Json::array({IO_SHEET_HEADER, Json::array({"INPUTS", "Level", "INT", 4, "Local:1:I.Data"})}));
    w->_shell.act_gen_io_mapping_excel->trigger();
    EXPECT_EQ(last().icon, QMessageBox::Information);
    EXPECT_EQ(last().text, "The \"IO_Mapping\" routine now bridges 4 hardware I/O element(s) from tags.xlsx.");
    EXPECT_TRUE(w->_unsaved);
    EXPECT_EQ(open_editor_ids(), std::vector<Json>{Json(2)});

    // The second run needs its own answer. With the same file, it must rewrite what the first run
    // made and add nothing.
    prompts.files.push_back(to_qstring(path));
    w->_shell.act_gen_io_mapping_excel->trigger();

    const Json project = saved_project();
    std::vector<std::string> names;
    int calls = 0;
    for (const Json& r : project["logic_routines"]) {
        names.push_back(r["name"]);
        const std::string source = r["source"];
        // Each search starts one character past the last hit, so repeated calls within one routine
        // are counted as well. The sum runs over the whole list of routines.
        for (std::size_t at = source.find("CALL IO_Mapping;"); at != std::string::npos;
             at = source.find("CALL IO_Mapping;", at + 1))
            ++calls;
    }
    EXPECT_EQ(names, (std::vector<std::string>{"Main", "IO_Mapping"}));
    EXPECT_EQ(calls, 1);
    EXPECT_EQ(project["logic_routines"][0]["source"], "x := 1;\nCALL IO_Mapping;\n");
    std::vector<std::string> tags;
    for (const Json& t : project["tags"]) tags.push_back(t["name"]);
    // Each element adds its hardware tag and then its bridge tag. Element 0 keeps the address as
    // typed, Local:1:I.Data, and the later ones get an index, up to [3], while the bridge tags are
    // numbered from [0].
    EXPECT_EQ(tags, (std::vector<std::string>{"x", "Local:1:I.Data", "INPUTS.Level[0]", "Local:1:I.Data[1]",
                                              "INPUTS.Level[1]", "Local:1:I.Data[2]", "INPUTS.Level[2]",
                                              "Local:1:I.Data[3]", "INPUTS.Level[3]"}));
    for (const Json& t : project["tags"]) EXPECT_FALSE(t.contains("device_id")) << t.dump();
    const Json& bindings = project["logic_routines"][1]["var_bindings"];
    // Four elements with two variables each, one for the hardware tag and one for the bridge tag.
    EXPECT_EQ(bindings.size(), 8u);
    EXPECT_EQ(open_editor_ids(), std::vector<Json>{Json(2)}) << "the open editor is raised, not doubled";
}

TEST_F(IoMappingFromExcel, SkippedRowsAreListedAndTheEditorOpensAfterTheReport) {
    sheet("mixed.xlsx", Json::array({IO_SHEET_HEADER, Json::array({"INPUTS", "Start", "BOOL", 1, "DI:1"}),
                                     Json::array({"INPUTS", "Stop", "BOOL"}),
                                     Json::array({"OUTPUTS", "Lamp", "BOOL", 1, "CO:1"}),
                                     Json::array({"INPUTS", "Temp", "float", 1, "HR:2"})}));
    // A count that no run reaches, so that a report which never came is not mistaken for one that
    // came with no editor open.
    std::size_t editors_at_report = 99;
    // The copy lets the replacement below still record the box, which last() relies on.
    const auto message = w->_prompts.message;
    w->_prompts.message = [&](QWidget* p, QMessageBox::Icon icon, const QString& title, const QString& text) {
        editors_at_report = open_editor_ids().size();
        message(p, icon, title, text);
    };
    w->_generators.on_generate_io_mapping_from_excel();
    // Rows are numbered as in the sheet, with the header as row 1: Start is 2, Stop 3, Lamp 4 and
    // Temp 5. The type typed as float is quoted in capitals.
    EXPECT_EQ(last().text, "The \"IO_Mapping\" routine now bridges 2 hardware I/O element(s) from mixed.xlsx. (2 "
                           "row(s) skipped -- see below.)\n\nRow 3: row too short\nRow 5: unknown Data Type 'FLOAT'");
    EXPECT_EQ(editors_at_report, 0u);
    EXPECT_EQ(open_editor_ids().size(), 1u);
    const std::string source = routine("IO_Mapping")["source"];
    // For an output the hardware side is assigned from the bridge. In variable names the colon of
    // CO:1 becomes one underscore and the dot of OUTPUTS.Lamp becomes two.
    EXPECT_NE(source.find("CO_1 := OUTPUTS__Lamp;"), std::string::npos) << source;
}

TEST_F(IoMappingFromExcel, TheWorkbookReplacesAnAutoAssignedRoutineAndTheDeviceTagsStay) {
    // The routine already has the exact name, so it is rewritten under its id 4 instead of a
    // second one being added.
    Json earlier = routine_rec(4, "IO_Mapping", true, "// from Data Exchange");
    earlier["var_bindings"] = Json{{"Dev__A", "Dev.A"}};
    routines() = Json::array({earlier});
    w->_project.tags = Json::array({{{"name", "Dev.A"}, {"data_type", "BOOL"}, {"device_id", "d1"}}});
    sheet("hw.xlsx", Json::array({IO_SHEET_HEADER, Json::array({"INPUTS", "Start", "BOOL", 1, "DI:1"})}));
    w->_generators.on_generate_io_mapping_from_excel();
    ASSERT_EQ(routines().size(), 1u);
    EXPECT_EQ(routines()[0]["routine_id"], 4);
    // The bindings are replaced as a whole: Dev__A is gone, although the tag Dev.A it pointed to
    // stays in the tag list.
    EXPECT_EQ(routines()[0]["var_bindings"], (Json{{"DI_1", "DI:1"}, {"INPUTS__Start", "INPUTS.Start"}}));
    EXPECT_EQ(tag_names(), (std::vector<std::string>{"Dev.A", "DI:1", "INPUTS.Start"}));
}

}  // namespace
