/*
 * Drives the import pages of CommsDialog and checks what each import leaves in the path field, the
 * preview list, the count label, the warning boxes and the request sent on connect. A test
 * attaches a ScriptedCommsPrompts, queues file names for the file dialogs, clicks a browse button
 * or calls a parse method, and then reads the dialog's own fields. Siemens and Mitsubishi imports
 * read real sample or temporary files. L5X and workbook imports go through readers installed with
 * ScopedReaders, which is constructed before the dialog that uses them. Preview rows keep their
 * plain names, and the PLC name is put in front of them in the request.
 */
#include <gtest/gtest.h>

#include "comms_dialog_test_support.h"
#include "comms/drivers/mitsubishi_tag_parser.h"
#include "support/plc_exports.h"
#include "support/temp_dir.h"

namespace velquor {
namespace {

using test::count_of;
using test::names;
using test::RequestRecorder;
using test::rows;
using test::ScopedReaders;
using test::ScriptedCommsPrompts;
using test::TempDir;
using test::tooltips;
using test::write_file;

// Tests queue a path and later compare the path field with the result of this same conversion, so
// both sides have the same spelling.
QString qpath(const std::filesystem::path& p) { return to_qstring(p.string()); }

const std::filesystem::path S7_SAMPLE = test::COMMS_SAMPLES / "s7_line_tags.csv";
const std::filesystem::path FX5_SAMPLE =
    std::filesystem::path(VELQUOR_SOURCE_DIR) / "tests/comms/samples/gxworks3_global_labels_fx5.xml";

std::string gx_labels(const std::string& plc_type, const std::string& variables) {
    return test::gx_works3_labels(plc_type, variables);
}

TEST(CommsDialogImport, FileDialogsUseTheirTitlesAndFiltersAndCancelChangesNothing) {
    // Both readers throw, so a read that happened after a cancelled dialog could not go unnoticed.
    // They also have to be installed for the L5X and Excel buttons to be enabled, because click()
    // does nothing on a disabled button.
    ScopedReaders readers({[](const std::filesystem::path&) -> std::vector<L5xTagRow> { throw std::logic_error("read"); },
                           [](const std::filesystem::path&, const Json&) -> TagWorkbookImport {
                               throw std::logic_error("read");
                           }});
    CommsDialog d;
    // No file is queued in this test, so each file dialog ends as a cancel.
    ScriptedCommsPrompts script;
    script.attach(d);
    // The rows and paths are filled beforehand, because a cancel that cleared them could not be
    // told from one that left them alone if they started out empty.
    d._imported_tags = Json::array({Json{{"name", "Keep"}}});
    d._ab_import_path->setText("old.L5X");
    d._mits_import_path->setText("old.xml");
    for (QPushButton* b : {d._ab_browse_l5x_btn, d._ab_browse_excel_btn, d._s7_browse_btn, d._mits_browse_xml_btn,
                           d._mits_browse_csv_btn, d._soft_plc_browse_excel_btn})
        b->click();
    const std::string csv = "CSV Files (*.csv);;All Files (*)", xlsx = "Excel Files (*.xlsx);;All Files (*)";
    // The pairs are title and filter, in the order of the clicks above. Comparing the whole vector
    // also proves that each of the six clicks opened exactly one dialog.
    EXPECT_EQ(script.file_dialogs, (std::vector<std::pair<std::string, std::string>>{
                                       {"Open L5X Project File", "Studio 5000 Export (*.L5X *.l5x);;All Files (*)"},
                                       {"Open Tag Excel File", xlsx},
                                       {"Open Tag CSV File", csv},
                                       {"Open GX Works3 Global Label Export", "GX Works3 Label XML (*.xml);;All Files (*)"},
                                       {"Open Tag CSV File", csv},
                                       {"Open Tag Excel File", xlsx}}));
    EXPECT_TRUE(script.warnings.empty());
    EXPECT_EQ(d._ab_import_path->text(), "old.L5X");
    EXPECT_EQ(d._mits_import_path->text(), "old.xml");
    EXPECT_EQ(d._s7_csv_path->text(), "");
    EXPECT_EQ(names(d._imported_tags), std::vector<std::string>{"Keep"});
    EXPECT_EQ(count_of(d._s7_tag_count).first, "No tags loaded.");
}

TEST(CommsDialogImport, SiemensCsvFixtureIsImportedAndSavedUnderThePlcName) {
    CommsDialog d;
    ScriptedCommsPrompts script;
    script.attach(d);
    RequestRecorder rec(d);
    // Connect builds its request from the page that is current, so the Siemens tab must be
    // selected before the click further down.
    d._tabs->setCurrentIndex(1);
    script.files.push_back(qpath(S7_SAMPLE));
    d._s7_browse_btn->click();

    EXPECT_EQ(d._s7_csv_path->text(), qpath(S7_SAMPLE));
    // The array is listed element by element, and the offset grows by the two bytes of an INT:
    // DB2.0, DB2.2, DB2.4.
    EXPECT_EQ(rows(d._s7_tag_list), (std::vector<std::string>{
                                        "LineSpeed  (REAL)  \u2192  DB1.0.REAL",
                                        "Running  (BOOL)  \u2192  DB1.4.BOOL.0",
                                        "Levels[0]  (INT)  \u2192  DB2.0.INT",
                                        "Levels[1]  (INT)  \u2192  DB2.2.INT",
                                        "Levels[2]  (INT)  \u2192  DB2.4.INT",
                                    }));
    EXPECT_EQ(tooltips(d._s7_tag_list)[0], "Conveyor speed");
    EXPECT_EQ(tooltips(d._s7_tag_list)[1], "Running");  // no description
    // The count is of tags after arrays are spread out: LineSpeed, Running and the three Levels
    // elements make five. The refused row is counted separately.
    EXPECT_EQ(count_of(d._s7_tag_count),
              std::make_pair(std::string("5 tags imported.  (1 row skipped)"), std::string("success")));
    ASSERT_EQ(script.warnings.size(), 1u);
    EXPECT_EQ(script.warnings[0].title, "Some Rows Skipped");
    EXPECT_EQ(script.warnings[0].text, "Line 5: Address 'MW10' is not DB<n>.<offset>.TYPE format");

    // The blanks around the name are trimmed before it becomes a prefix, so " Line1 " gives
    // "Line1:LineSpeed".
    d._s7_plc_name->setText(" Line1 ");
    d._connect_btn->click();
    ASSERT_EQ(rec.requests.size(), 1u);
    const Json& sent = rec.requests[0].kwargs["imported_tags"];
    EXPECT_EQ(names(sent), (std::vector<std::string>{"Line1:LineSpeed", "Line1:Running", "Line1:Levels[0]",
                                                     "Line1:Levels[1]", "Line1:Levels[2]"}));
    for (std::size_t i = 0; i < sent.size(); ++i) {
        // The prefix changes the name alone. Address and array size must reach the request exactly
        // as the preview holds them, or the driver would be given a different location than the
        // one imported.
        EXPECT_EQ(sent[i]["plc_address"], d._s7_imported_tags[i]["plc_address"]);
        EXPECT_EQ(sent[i]["array_dim"], d._s7_imported_tags[i]["array_dim"]);
    }
    EXPECT_EQ(rec.requests[0].kwargs["imported_file_path"], S7_SAMPLE.string());
    EXPECT_EQ(rows(d._s7_tag_list)[0], "LineSpeed  (REAL)  \u2192  DB1.0.REAL");  // preview stays unprefixed
}

TEST(CommsDialogImport, SiemensFailuresAndFilesWithoutUsableRows) {
    TempDir dir;
    CommsDialog d;
    ScriptedCommsPrompts script;
    script.attach(d);
    script.files.push_back(qpath(S7_SAMPLE));
    d._browse_s7_csv();
    // The sample itself raises a box for its refused row. Clearing it here lets the next check
    // count just the box of the bad file.
    script.warnings.clear();

    // A file the reader refuses: the path shows it, the previous rows stay.
    write_file(dir / "bad.csv", "Name,Type\nA,INT\n");
    script.files.push_back(qpath(dir / "bad.csv"));
    d._browse_s7_csv();
    ASSERT_EQ(script.warnings.size(), 1u);
    EXPECT_EQ(script.warnings[0].title, "CSV Parse Error");
    EXPECT_TRUE(script.warnings[0].text.starts_with("CSV must have Name, Data Type, and Address columns"))
        << script.warnings[0].text;
    // On this page the path field moves to the refused file although the rows below still come
    // from the sample. The Mitsubishi page differs: there a failed import leaves the path alone
    // too.
    EXPECT_EQ(d._s7_csv_path->text(), qpath(dir / "bad.csv"));
    EXPECT_EQ(d._s7_imported_tags.size(), 5u);
    EXPECT_EQ(d._s7_tag_list->count(), 5);
    EXPECT_EQ(count_of(d._s7_tag_count).first, "5 tags imported.  (1 row skipped)");

    // No usable row: the failure label and still the skipped rows, at most 20 of them.
    std::string text = "Name,Data Type,Address\n";
    for (int i = 0; i < 23; ++i) text += "T" + std::to_string(i) + ",INT,M" + std::to_string(i) + "\n";
    write_file(dir / "none.csv", text);
    script.warnings.clear();
    d._parse_s7_csv(qpath(dir / "none.csv"));
    // The file has valid columns, so it counts as read and its empty result replaces the five
    // earlier rows. That is the difference from the refused file above, which left them in place.
    EXPECT_TRUE(d._s7_imported_tags.empty());
    EXPECT_EQ(d._s7_tag_list->count(), 0);
    EXPECT_EQ(count_of(d._s7_tag_count),
              std::make_pair(std::string("No valid tags found in file."), std::string("failure")));
    ASSERT_EQ(script.warnings.size(), 1u);
    EXPECT_EQ(script.warnings[0].title, "Some Rows Skipped");
    const QStringList lines = to_qstring(script.warnings[0].text).split('\n');
    ASSERT_EQ(lines.size(), 21);
    EXPECT_EQ(lines[0], "Line 2: Address 'M0' is not DB<n>.<offset>.TYPE format");
    EXPECT_EQ(lines[19], "Line 21: Address 'M19' is not DB<n>.<offset>.TYPE format");
    EXPECT_EQ(lines[20], "\u2026 and 3 more");

    // Importing the same file twice gives the same rows, not twice as many.
    d._parse_s7_csv(qpath(S7_SAMPLE));
    d._parse_s7_csv(qpath(S7_SAMPLE));
    EXPECT_EQ(d._s7_tag_list->count(), 5);
}

TEST(CommsDialogImport, GxWorks3ExportOfAnFx5PicksItsSeries) {
    CommsDialog d;
    ScriptedCommsPrompts script;
    script.attach(d);
    // The series starts on something other than the FX5 entry, which is the default at index 0.
    // Without this step the check below would pass even if the import never touched the selection.
    d._mits_series->setCurrentIndex(1);  // iQ-R
    script.files.push_back(qpath(FX5_SAMPLE));
    d._mits_browse_xml_btn->click();

    // The same reader is run directly to get the expected tags and skip count, so the test follows
    // the sample if it changes. What it checks is that the dialog passes the reader's result on
    // unaltered.
    const MelsecLabelImport expected = parse_gxworks3_xml(FX5_SAMPLE);
    // Without a skipped label there would be no box to examine, so the sample must contain at
    // least one.
    ASSERT_FALSE(expected.skipped.empty());
    EXPECT_EQ(d._mits_series->currentText(), "iQ-F / FX5 (3E)");
    EXPECT_EQ(d._mits_import_path->text(), qpath(FX5_SAMPLE));
    EXPECT_EQ(d._mits_imported_tags, expected.tags);  // the reader's entries, unprefixed and in order
    const auto n = expected.tags.size(), k = expected.skipped.size();
    EXPECT_EQ(count_of(d._mits_tag_count).first,
              std::to_string(n) + " tags imported.  (" + std::to_string(k) + (k == 1 ? " label" : " labels") +
                  " skipped)");
    ASSERT_EQ(script.warnings.size(), 1u);
    EXPECT_EQ(script.warnings[0].title, "Some Labels Skipped");
    // The prefix "Unassigned: " is 12 characters long, counting the colon and the blank.
    EXPECT_EQ(script.warnings[0].text.substr(0, 12), "Unassigned: ");
    // Each skipped label takes one line of the box, so the number of lines equals k.
    EXPECT_EQ(to_qstring(script.warnings[0].text).split('\n').size(), static_cast<qsizetype>(k));
}

TEST(CommsDialogImport, GxWorks3ExportOfAnotherCpuKeepsTheSeries) {
    TempDir dir;
    write_file(dir / "r.xml", gx_labels("R04CPU", "<variable name=\"Speed\" address=\"D100\"><type><INT/></type></variable>\n"));
    CommsDialog d;
    ScriptedCommsPrompts script;
    script.attach(d);
    // Index 2 is neither the default nor the iQ-R entry at index 1, so a reset to the default or a
    // switch to another series would both show in the check below.
    d._mits_series->setCurrentIndex(2);
    // The second argument chooses the reader: true for a GX Works3 XML export, false for a CSV
    // file.
    d._import_mits(qpath(dir / "r.xml"), true);
    EXPECT_EQ(d._mits_series->currentText(), "Q / L (3E)");
    EXPECT_EQ(rows(d._mits_tag_list), std::vector<std::string>{"Speed  (INT)  \u2192  D100"});
    EXPECT_EQ(count_of(d._mits_tag_count), std::make_pair(std::string("1 tag imported."), std::string("success")));
    EXPECT_TRUE(script.warnings.empty());
}

TEST(CommsDialogImport, MitsubishiCsvNumbersXyAfterTheSelectedSeries) {
    TempDir dir;
    write_file(dir / "io.csv", "Name,Data Type,Address,Description,Array Dim\nLamps,BOOL,X6,,4\n");
    // Four BOOL elements start at X6, so the run crosses 7, where the two ways of counting part.
    // In octal the point after X7 is X10, in hexadecimal it is X8. A start at X0 would give the
    // same four addresses for each series and prove nothing.
    const std::vector<std::pair<int, std::vector<std::string>>> cases = {
        {0, {"X6", "X7", "X10", "X11"}},  // iQ-F / FX5: octal
        {1, {"X6", "X7", "X8", "X9"}},    // iQ-R: hexadecimal
        {2, {"X6", "X7", "X8", "X9"}},    // Q / L
    };
    for (const auto& [series, addresses] : cases) {
        SCOPED_TRACE(series);
        CommsDialog d;
        ScriptedCommsPrompts script;
        script.attach(d);
        // The series has to be chosen before the import, because the element addresses are worked
        // out while the file is read and then stored in the rows.
        d._mits_series->setCurrentIndex(series);
        script.files.push_back(qpath(dir / "io.csv"));
        d._mits_browse_csv_btn->click();
        std::vector<std::string> got;
        for (const Json& t : d._mits_imported_tags) got.push_back(t["plc_address"].get<std::string>());
        EXPECT_EQ(got, addresses);
        // A CSV import leaves the selected series as it was, unlike the XML export of an FX5.
        EXPECT_EQ(d._mits_series->currentIndex(), series);
        EXPECT_EQ(d._mits_import_path->text(), qpath(dir / "io.csv"));
    }
}

TEST(CommsDialogImport, FailedMitsubishiImportKeepsThePreviousFile) {
    TempDir dir;
    // Row B has an empty address and is skipped, so one tag remains and the import still counts as
    // a success.
    write_file(dir / "ok.csv", "Name,Data Type,Address\nA,INT,D1\nB,INT,\n");
    // The loop below covers three kinds of failure: well-formed XML without label content, XML cut
    // off in the middle, and missing.xml, which is never written to the folder.
    write_file(dir / "bad.xml", "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<project><instances/></project>\n");
    write_file(dir / "broken.xml", "<project><globalVars>");
    CommsDialog d;
    ScriptedCommsPrompts script;
    script.attach(d);
    d._import_mits(qpath(dir / "ok.csv"), false);
    ASSERT_EQ(script.warnings.size(), 1u);  // B has no address
    EXPECT_EQ(script.warnings[0].title, "Some Labels Skipped");
    EXPECT_EQ(count_of(d._mits_tag_count).first, "1 tag imported.  (1 label skipped)");
    // Moving the series off its default makes a reset by a failed import visible.
    d._mits_series->setCurrentIndex(1);
    for (const char* file : {"bad.xml", "broken.xml", "missing.xml"}) {
        SCOPED_TRACE(file);
        script.warnings.clear();
        d._import_mits(qpath(dir / file), true);
        ASSERT_EQ(script.warnings.size(), 1u);
        EXPECT_EQ(script.warnings[0].title, "Import Error");
        EXPECT_FALSE(script.warnings[0].text.empty());
        // Path, rows and series still describe the last good import together. A failed file must
        // not change one of them without the others, since the path names the file the rows came
        // from.
        EXPECT_EQ(d._mits_import_path->text(), qpath(dir / "ok.csv"));
        EXPECT_EQ(names(d._mits_imported_tags), std::vector<std::string>{"A"});
        EXPECT_EQ(d._mits_tag_list->count(), 1);
        EXPECT_EQ(d._mits_series->currentIndex(), 1);
    }
    // The warnings are cleared at the start of each pass, so after the loop the list holds just
    // the box of the last file, missing.xml.
    EXPECT_EQ(script.warnings[0].text.find("Not a GX Works3"), std::string::npos);  // the missing file's own error
}

// An L5X reader that returns the rows it is given, or throws the given text.
MainTagFileReaders l5x_returning(std::vector<L5xTagRow> rows, std::string error = {}) {
    MainTagFileReaders r;
    // The closure owns both the rows and the error text, so the reader stays usable after this
    // function returns. It hands out a copy of the rows, and repeated calls therefore give the
    // same result.
    r.l5x = [rows = std::move(rows), error = std::move(error)](const std::filesystem::path&) {
        // An empty error text means success. A test that wants a failure has to pass a non-empty
        // one, and the rows are then never returned.
        if (!error.empty()) throw std::runtime_error(error);
        return rows;
    };
    return r;
}

TEST(CommsDialogImport, L5xRowsUseTheTagNameAsAddressAndShowArraySizesInThePreview) {
    // The four fields of a row are name, data type, array size and description. The size stays
    // text, and an empty one means the tag is not an array.
    ScopedReaders readers(l5x_returning({{"Arr", "DINT", "10", ""}, {"Motor.Speed", "REAL", "", "speed"}}));
    CommsDialog d;
    ScriptedCommsPrompts script;
    script.attach(d);
    script.files.push_back("plant.L5X");
    d._ab_browse_l5x_btn->click();
    EXPECT_EQ(d._ab_import_path->text(), "plant.L5X");
    // Whole objects are compared, so an additional key would fail the test. The array size "10" is
    // absent from the stored tag and shows up just in the preview row "Arr[10]".
    EXPECT_EQ(d._imported_tags, Json::parse(R"([
        {"name":"Arr","data_type":"DINT","description":"","plc_address":"Arr"},
        {"name":"Motor.Speed","data_type":"REAL","description":"speed","plc_address":"Motor.Speed"}])"));
    EXPECT_EQ(rows(d._ab_tag_list), (std::vector<std::string>{"Arr[10]  (DINT)", "Motor.Speed  (REAL)"}));
    // The tooltip is the description, or the bare tag name when the description is empty. For the
    // array that is "Arr", without the size.
    EXPECT_EQ(tooltips(d._ab_tag_list), (std::vector<std::string>{"Arr", "speed"}));
    EXPECT_EQ(count_of(d._ab_tag_count), std::make_pair(std::string("2 tags imported."), std::string("success")));
    EXPECT_TRUE(script.warnings.empty());
}

TEST(CommsDialogImport, L5xCountsAndFailures) {
    {
        ScopedReaders readers(l5x_returning({{"One", "BOOL", "", ""}}));
        CommsDialog d;
        d._parse_l5x("a.L5X");
        EXPECT_EQ(count_of(d._ab_tag_count).first, "1 tag imported.");
    }
    {
        // An L5X file without tags is shown as a failure, whereas a workbook without rows gives
        // the neutral empty state on the Soft-PLC page.
        ScopedReaders readers(l5x_returning({}));
        CommsDialog d;
        d._parse_l5x("a.L5X");
        EXPECT_EQ(count_of(d._ab_tag_count),
                  std::make_pair(std::string("No tags found in file."), std::string("failure")));
        EXPECT_EQ(d._ab_tag_list->count(), 0);
    }
    ScopedReaders readers(l5x_returning({}, "Invalid L5X file: mismatched tag"));
    CommsDialog d;
    ScriptedCommsPrompts script;
    script.attach(d);
    // This row stands for an earlier import. The failed read must leave it in place, although the
    // path field already shows the broken file.
    d._imported_tags = Json::array({Json{{"name", "Keep"}}});
    script.files.push_back("broken.L5X");
    d._browse_l5x();
    ASSERT_EQ(script.warnings.size(), 1u);
    EXPECT_EQ(script.warnings[0].title, "L5X Parse Error");
    EXPECT_EQ(script.warnings[0].text, "Invalid L5X file: mismatched tag");
    EXPECT_EQ(d._ab_import_path->text(), "broken.L5X");
    EXPECT_EQ(names(d._imported_tags), std::vector<std::string>{"Keep"});
}

TEST(CommsDialogImport, L5xParserReaderEnablesBrowseAndImportsTheExport) {
    const std::filesystem::path data = std::filesystem::path(VELQUOR_SOURCE_DIR) / "tests/comms/data";
    MainTagFileReaders installed;
    // The actual L5X parser is installed here in place of a fake. The workbook reader stays unset,
    // and the L5X button is enabled all the same, since each button depends on its own reader.
    installed.l5x = read_l5x_rows;
    ScopedReaders readers(std::move(installed));
    CommsDialog d;
    EXPECT_TRUE(d._ab_browse_l5x_btn->isEnabled());
    ScriptedCommsPrompts script;
    script.attach(d);
    script.files.push_back(qpath(data / "plant.L5X"));
    d._ab_browse_l5x_btn->click();
    EXPECT_TRUE(script.warnings.empty());
    ASSERT_EQ(d._imported_tags.size(), 31u);
    // Members of a structured tag arrive as separate rows with a dotted name, which also serves as
    // their address.
    EXPECT_EQ(d._imported_tags[0], (Json{{"name", "Arr.Speed"}, {"data_type", "REAL"}, {"description", ""},
                                         {"plc_address", "Arr.Speed"}}));
    const auto lines = rows(d._ab_tag_list);
    // The array row is searched for, so the test does not depend on its position among the 31.
    EXPECT_NE(std::find(lines.begin(), lines.end(), "Nums[10]  (DINT)"), lines.end());
    EXPECT_EQ(count_of(d._ab_tag_count).first, "31 tags imported.");

    // A broken export keeps what was imported and says where it broke.
    TempDir dir;
    write_file(dir.path() / "broken.L5X", "<Controller>\n<Tags>\n</Controller>\n");
    script.files.push_back(qpath(dir.path() / "broken.L5X"));
    d._ab_browse_l5x_btn->click();
    ASSERT_EQ(script.warnings.size(), 1u);
    EXPECT_EQ(script.warnings[0].title, "L5X Parse Error");
    EXPECT_EQ(script.warnings[0].text.rfind("Invalid L5X file: ", 0), 0u) << script.warnings[0].text;
    EXPECT_NE(script.warnings[0].text.find("line 3"), std::string::npos) << script.warnings[0].text;
    EXPECT_EQ(d._imported_tags.size(), 31u);

    // An export whose name holds an entity reference is imported as written, and the import says so.
    write_file(dir.path() / "entity.L5X",
               "<RSLogix5000Content><Controller><Tags>\n<Tag Name=\"&j;\" DataType=\"DINT\"/>\n</Tags></Controller>"
               "</RSLogix5000Content>\n");
    // The box of the broken file is still in the list and has to go before the next one is
    // counted.
    script.warnings.clear();
    script.files.push_back(qpath(dir.path() / "entity.L5X"));
    d._ab_browse_l5x_btn->click();
    // The single tag replaces the 31 earlier ones, so this import counts as a success despite its
    // box. The box accordingly bears the title for notes and not the one for parse errors.
    EXPECT_EQ(names(d._imported_tags), std::vector<std::string>{"&j;"});
    ASSERT_EQ(script.warnings.size(), 1u);
    EXPECT_EQ(script.warnings[0].title, "L5X Import Notes");
    EXPECT_NE(script.warnings[0].text.find("Tag \"&j;\" (line 2): its name holds an entity reference"), std::string::npos)
        << script.warnings[0].text;
}

// A workbook reader that records the types it was given and returns `result`.
struct WorkbookFake {
    TagWorkbookImport result;
    // One entry is added for each call of the reader, so the size tells how often it ran.
    std::vector<Json> seen_udt_defs;
    // While this is non-empty, calls of the workbook reader throw it. It may be changed between
    // imports.
    std::string error;

    // The returned reader holds a pointer to this object, so the WorkbookFake must outlive the
    // ScopedReaders that installs it. In return, a change to result or error after installation
    // takes effect on the next import, which several tests use.
    MainTagFileReaders readers(std::vector<L5xTagRow> l5x_rows = {}) {
        MainTagFileReaders r = l5x_returning(std::move(l5x_rows));
        r.tags_workbook = [this](const std::filesystem::path&, const Json& udt_defs) {
            // The types are recorded before a possible throw, so failed calls are counted too.
            seen_udt_defs.push_back(udt_defs);
            if (!error.empty()) throw std::runtime_error(error);
            return result;
        };
        return r;
    }
};

const Json PROJECT_UDTS = Json::parse(R"([{"udt_id":1,"name":"Valve","source":"TYPE Valve : STRUCT END_STRUCT END_TYPE"}])");
// The id and name differ from those in PROJECT_UDTS, so a request that carried the project's types
// in place of the new ones would fail the comparison.
const Json NEW_UDTS = Json::parse(R"([{"udt_id":2,"name":"Motor","source":"TYPE Motor : STRUCT END_STRUCT END_TYPE"}])");
// The first row belongs to an instance of the Motor type. The second is a plain tag whose address
// differs from its name and whose initial value is set, so a lost or swapped field shows up when
// the rows are compared.
const Json WORKBOOK_ROWS = Json::parse(R"([
    {"name":"M1.Run","data_type":"BOOL","description":"","plc_address":"M1.Run","array_dim":1,"initial_value":"",
     "udt_type":"Motor","udt_instance":"M1","udt_base_address":"M1"},
    {"name":"Flow","data_type":"REAL","description":"flow","plc_address":"FT101","array_dim":1,"initial_value":"2.5"}])");

TEST(CommsDialogImport, AbWorkbookRowsAndNewTypesTravelWithTheRequestAndL5xReplacesTheRows) {
    WorkbookFake fake;
    fake.result.entries = WORKBOOK_ROWS;
    fake.result.new_udt_defs = NEW_UDTS;
    ScopedReaders readers(fake.readers({{"FromL5x", "INT", "", ""}}));
    // The last argument is the project's existing types, which the dialog hands to the workbook
    // reader.
    CommsDialog d(nullptr, false, Json(), Json(), false, PROJECT_UDTS);
    ScriptedCommsPrompts script;
    script.attach(d);
    RequestRecorder rec(d);
    script.files.push_back("tags.xlsx");
    d._ab_browse_excel_btn->click();
    ASSERT_EQ(fake.seen_udt_defs.size(), 1u);
    EXPECT_EQ(fake.seen_udt_defs[0], PROJECT_UDTS);
    EXPECT_EQ(d._ab_import_path->text(), "tags.xlsx");
    EXPECT_EQ(d._imported_tags, WORKBOOK_ROWS);
    EXPECT_EQ(rows(d._ab_tag_list), (std::vector<std::string>{"M1.Run  (BOOL)", "Flow  (REAL)"}));
    // Workbook rows show the tag name as tooltip even when they have a description: the row for
    // Flow carries "flow" but shows "Flow". L5X rows show the description.
    EXPECT_EQ(tooltips(d._ab_tag_list), (std::vector<std::string>{"M1.Run", "Flow"}));
    EXPECT_EQ(count_of(d._ab_tag_count).first, "2 tags imported.");
    EXPECT_TRUE(script.warnings.empty());  // nothing skipped, no notes

    d._ab_plc_name->setText("P");
    d._connect_btn->click();
    ASSERT_EQ(rec.requests.size(), 1u);
    // The request carries just the types the workbook added. The project's own types were input to
    // the reader and are not sent back.
    EXPECT_EQ(rec.requests[0].kwargs["udt_defs"], NEW_UDTS);
    EXPECT_EQ(names(rec.requests[0].kwargs["imported_tags"]), (std::vector<std::string>{"P:M1.Run", "P:Flow"}));
    // The instance name gets the same prefix as the tag, so M1 becomes P:M1 and still matches the
    // tag P:M1.Run. The type name is shared between instances and stays unprefixed.
    EXPECT_EQ(rec.requests[0].kwargs["imported_tags"][0]["udt_instance"], "P:M1");
    EXPECT_EQ(rec.requests[0].kwargs["imported_tags"][0]["udt_type"], "Motor");

    // The L5X import that follows replaces the rows; the workbook's types stay for the save.
    d._parse_l5x("plant.L5X");
    EXPECT_EQ(names(d._imported_tags), std::vector<std::string>{"FromL5x"});
    EXPECT_EQ(d._ab_new_udt_defs, NEW_UDTS);
    d._parse_ab_excel("tags.xlsx");
    EXPECT_EQ(names(d._imported_tags), (std::vector<std::string>{"M1.Run", "Flow"}));

    // A reopened dialog starts without new types.
    CommsDialog reopened(nullptr, false, Json{{"driver_type", "ab_plc"}}, Json::array(), false, PROJECT_UDTS);
    EXPECT_EQ(reopened._ab_new_udt_defs, Json::array());
}

TEST(CommsDialogImport, WorkbookFailureKeepsThePageButShowsTheNewPath) {
    WorkbookFake fake;
    fake.result.entries = WORKBOOK_ROWS;
    ScopedReaders readers(fake.readers());
    for (const bool soft_plc : {false, true}) {
        SCOPED_TRACE(soft_plc);
        CommsDialog d;
        ScriptedCommsPrompts script;
        script.attach(d);
        // The fake is shared by both passes and still holds the error text of the first one.
        // Without this reset the good import of the second pass would fail.
        fake.error.clear();
        // The names are used up in order: the first browse gets good.xlsx, the second bad.xlsx.
        script.files = {"good.xlsx", "bad.xlsx"};
        auto browse = [&] { soft_plc ? d._browse_soft_plc_excel() : d._browse_ab_excel(); };
        browse();
        fake.error = "Could not open workbook: not a zip file";
        browse();
        // One box after two imports also shows that the good one raised none.
        ASSERT_EQ(script.warnings.size(), 1u);
        EXPECT_EQ(script.warnings[0].title, "Excel Parse Error");
        EXPECT_EQ(script.warnings[0].text, "Could not open workbook: not a zip file");
        EXPECT_EQ((soft_plc ? d._soft_plc_xlsx_path : d._ab_import_path)->text(), "bad.xlsx");
        EXPECT_EQ(soft_plc ? d._soft_plc_imported_tags : d._imported_tags, WORKBOOK_ROWS);
        EXPECT_EQ((soft_plc ? d._soft_plc_tag_list : d._ab_tag_list)->count(), 2);
    }
}

TEST(CommsDialogImport, SoftPlcWorkbookFillsItsPreviewAndItsNewTypes) {
    WorkbookFake fake;
    fake.result.entries = WORKBOOK_ROWS;
    fake.result.new_udt_defs = NEW_UDTS;
    ScopedReaders readers(fake.readers());
    CommsDialog d(nullptr, false, Json(), Json(), false, PROJECT_UDTS);
    ScriptedCommsPrompts script;
    script.attach(d);
    RequestRecorder rec(d);
    // Index 3 is the Soft-PLC page. It has to be current so that Connect sends a soft_plc request.
    d._tabs->setCurrentIndex(3);
    script.files.push_back("soft.xlsx");
    d._soft_plc_browse_excel_btn->click();
    // at() throws if the reader was never called, which ends the test with a failure where plain
    // indexing would be undefined.
    EXPECT_EQ(fake.seen_udt_defs.at(0), PROJECT_UDTS);
    EXPECT_EQ(rows(d._soft_plc_tag_list), (std::vector<std::string>{"M1.Run  (BOOL)", "Flow  (REAL)"}));
    d._connect_btn->click();
    ASSERT_EQ(rec.requests.size(), 1u);
    EXPECT_EQ(rec.requests[0].driver_type, "soft_plc");
    EXPECT_EQ(rec.requests[0].kwargs["udt_defs"], NEW_UDTS);
    EXPECT_EQ(rec.requests[0].kwargs["imported_tags"], WORKBOOK_ROWS);  // no name: unchanged
    EXPECT_EQ(rec.requests[0].kwargs["imported_file_path"], "soft.xlsx");

    // An import without a usable row shows the neutral empty state, not a failure.
    fake.result.entries = Json::array();
    d._parse_soft_plc_excel("empty.xlsx");
    EXPECT_EQ(count_of(d._soft_plc_tag_count), std::make_pair(std::string("No tags loaded."), std::string("neutral")));
}

TEST(CommsDialogImport, WorkbookDetailsListSkippedRowsThenNotesAtMostTwentyLines) {
    struct Case {
        int skipped, notes;
        std::string title;                              // empty: no box
        std::vector<std::pair<int, std::string>> lines;  // (index, text) of some of the box's lines
        int count;                                      // lines in the box
    };
    const std::string row = ": missing Element or Data Type", note = ": imported as plain tags -- x";
    // Skipped rows come first, notes follow, and the limit of 20 covers both together. With 15
    // rows and 10 notes the box shows all 15 rows and Group 0 to Group 4, then a line for the
    // other 5. The title speaks of skipped rows as soon as there is one, and of notes when there
    // are just notes.
    const std::vector<Case> cases = {
        {0, 0, "", {}, 0},
        {2, 1, "Some Rows Skipped", {{0, "Row 2" + row}, {1, "Row 3" + row}, {2, "Group 0" + note}}, 3},
        {0, 2, "Excel Import Notes", {{0, "Group 0" + note}, {1, "Group 1" + note}}, 2},
        {20, 0, "Some Rows Skipped", {{0, "Row 2" + row}, {19, "Row 21" + row}}, 20},
        {21, 0, "Some Rows Skipped", {{19, "Row 21" + row}, {20, "\u2026 and 1 more"}}, 21},
        {15, 10, "Some Rows Skipped",
         {{14, "Row 16" + row}, {15, "Group 0" + note}, {19, "Group 4" + note}, {20, "\u2026 and 5 more"}}, 21},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.skipped) + "/" + std::to_string(c.notes));
        std::vector<std::pair<std::int64_t, std::string>> skipped;
        std::vector<std::string> notes;
        // Row numbers start at 2, so the i-th skipped row is reported as row i + 2.
        for (int i = 0; i < c.skipped; ++i) skipped.emplace_back(i + 2, "missing Element or Data Type");
        for (int i = 0; i < c.notes; ++i) notes.push_back("Group " + std::to_string(i) + ": imported as plain tags -- x");
        CommsDialog d;
        ScriptedCommsPrompts script;
        script.attach(d);
        // The report method is called directly, since it needs neither a file nor a reader.
        d._report_excel_import(skipped, notes);
        if (c.title.empty()) {
            EXPECT_TRUE(script.warnings.empty());
            continue;
        }
        ASSERT_EQ(script.warnings.size(), 1u);
        EXPECT_EQ(script.warnings[0].title, c.title);
        const QStringList lines = to_qstring(script.warnings[0].text).split('\n');
        EXPECT_EQ(lines.size(), c.count);
        // value() returns an empty string for an index past the end, so a box that is too short
        // fails as a text mismatch and does not stop the test program.
        for (const auto& [i, text] : c.lines) EXPECT_EQ(to_std(lines.value(i)), text) << i;
    }
}

}  // namespace
}  // namespace velquor
