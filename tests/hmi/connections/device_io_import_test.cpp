// The Data Exchange dialog's import pages: their previews and count texts, the L5X, workbook,
// S7 CSV and GX Works3 / MELSEC CSV imports with their reports, and the EDS pre-fill of the
// EtherNet/IP page. Every file is a small fixture written from the public formats.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QSignalSpy>
#include <QSpinBox>

#include "core/l5x_parser.h"
#include "device_io_dialog_test_support.h"
#include "hmi/app/studio_startup.h"
#include "comms/drivers/s7_tag_parser.h"
#include "hmi/connections/comms_dialog.h"
#include "session/project/comms_dialog_readers.h"
#include "peers/xlsx_peer.h"
#include "support/plc_exports.h"
#include "support/temp_dir.h"

namespace velquor::test {
namespace {

// Hangs off the source directory given at compile time, so fixtures are not looked up relative to
// the directory the tests happen to run in.
const std::filesystem::path DATA = std::filesystem::path(VELQUOR_SOURCE_DIR) / "tests/comms/data";

QString qt_path(const std::filesystem::path& p) { return to_qstring(p.string()); }

// Row texts in display order, so a single vector comparison checks the number of rows, their order
// and their wording together.
std::vector<std::string> import_rows(const QListWidget* list) {
    std::vector<std::string> out;
    for (int i = 0; i < list->count(); ++i) out.push_back(to_std(list->item(i)->text()));
    return out;
}

// A record without a name yields an empty string in its place, so positions in the result still
// match positions in the tag list.
std::vector<std::string> imported_names(const Json& tags) {
    std::vector<std::string> out;
    for (const Json& t : tags) out.push_back(t.value("name", ""));
    return out;
}

// Gives each test its own directory and dialog. The file readers are the one thing shared beyond a
// test, because they are set through a free function and not on the dialog; TearDown therefore has
// to take them back.
struct DeviceIoImport : ::testing::Test, DeviceIoDialogHarness {
    TempDir dir;
    void TearDown() override {
        close();
        // Clears the readers after the dialog is gone. A reader left behind would enable the Excel
        // button in a later test that expects it disabled, and could still refer to locals of the
        // test that set it.
        set_main_tag_file_readers({});
    }
    std::string count_text(const QLabel* l) const { return to_std(l->text()); }
    std::string count_style(const QLabel* l) const { return to_std(l->styleSheet()); }
    // The boxes shown so far, file choosers left out.
    std::vector<SeenMessage> boxes() const {
        // Choosers and message boxes land in the same record; a chooser is told apart by its
        // details text "open". The result is a fresh copy on each call, so it follows every clear
        // of scripted.seen, and an index into it counts boxes only.
        std::vector<SeenMessage> out;
        for (const SeenMessage& m : scripted.seen)
            if (m.details != "open") out.push_back(m);
        return out;
    }
};

// The count label's three looks: green as soon as there are tags, grey when nothing was loaded,
// red when a file was read but every label in it was skipped. The full style string is compared,
// so a changed font size fails here as well.
const std::string GREEN = "color:#0a8a3a; font-size:9pt;", GREY = "color:#6080a8; font-size:9pt;",
                  RED = "color:#cc2222; font-size:9pt;";

// ---- Previews -------------------------------------------------------------------------------------

TEST_F(DeviceIoImport, PreviewLinesCarryThePrefixAndTheDriverAddressWhereTheFamilyHasOne) {
    open(Json::array({device_record("a", "Press1", "siemens")}));
    // One record per edge: a complete tag, one without type, address or description text, one
    // whose name is markup, and one whose name hides U+202E.
    const Json tags = Json::array({Json{{"name", "Speed"}, {"data_type", "REAL"}, {"plc_address", "DB1.0.REAL"},
                                        {"description", "Line speed"}},
                                   Json{{"name", "NoType"}, {"description", ""}},
                                   Json{{"name", "<b>Odd</b>"}, {"data_type", "INT"}},
                                   Json{{"name", "Tg\u202eXY"}, {"data_type", "BOOL"}}});
    // All three pages get the same tags although the device is a Siemens one, so any difference
    // between the rows comes from the page's own format: the first page shows no address, the
    // other two keep the arrow even when the address is empty.
    dlg->_ab_imported_tags = dlg->_s7_imported_tags = dlg->_mits_imported_tags = tags;
    struct Case {
        QListWidget* list;
        std::vector<std::string> expected;
    };
    dlg->_e_name->setText("  ");  // a blank name gives the prefix the flush stores
    dlg->_refresh_ab_tag_preview();
    dlg->_refresh_s7_tag_preview();
    dlg->_refresh_mits_tag_preview();
    const std::vector<Case> cases{
        // A name with a hidden character shows it escaped, so it never reads as another name.
        {dlg->_ab_tag_list, {"Device:Speed  (REAL)", "Device:NoType  ()", "Device:<b>Odd</b>  (INT)", "Device:Tg\\u202eXY  (BOOL)"}},
        {dlg->_s7_tag_list,
         {"Device:Speed  (REAL)  \u2192  DB1.0.REAL", "Device:NoType  ()  \u2192  ", "Device:<b>Odd</b>  (INT)  \u2192  ",
          "Device:Tg\\u202eXY  (BOOL)  \u2192  "}},
        {dlg->_mits_tag_list,
         {"Device:Speed  (REAL)  \u2192  DB1.0.REAL", "Device:NoType  ()  \u2192  ", "Device:<b>Odd</b>  (INT)  \u2192  ",
          "Device:Tg\\u202eXY  (BOOL)  \u2192  "}},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(import_rows(c.list), c.expected);
        EXPECT_EQ(c.list->item(0)->toolTip(), "Line speed");
        EXPECT_EQ(c.list->item(1)->toolTip(), "NoType");  // an empty description shows the plain name
        // Markup from a file shows as the characters it is made of.
        EXPECT_EQ(c.list->item(2)->toolTip().contains("&lt;b&gt;"), true) << to_std(c.list->item(2)->toolTip());
    }
    EXPECT_EQ(count_text(dlg->_s7_tag_count), "4 tags imported.");
    EXPECT_EQ(count_style(dlg->_s7_tag_count), GREEN);
    // The flush writes into a copy of the working record, which shows what would be stored. The
    // name box still holds two blanks, so the stored name has to be "Device:Speed", the same
    // prefix the preview showed.
    Json saved = dlg->_working_modules()[0];
    dlg->_flush_editor_to(saved);
    EXPECT_EQ(saved["imported_tags"][0]["name"], "Device:Speed");
}

TEST_F(DeviceIoImport, MitsubishiCountTextShowsTheSkippedLabelsUntilTheNextRebuild) {
    open(Json::array({device_record("a", "Line", "mitsubishi")}));
    struct Case {
        int tags, skipped;
        std::string text, style;
    };
    // With tags present, skipped labels are added in brackets and the text stays green; with none,
    // they take over the text and turn it red. Both nouns are tried in singular and plural, for
    // example 1 tag, 12 tags, 1 label, 3 labels.
    const std::vector<Case> cases{
        {0, 0, "No tags loaded.", GREY},
        {1, 0, "1 tag imported.", GREEN},
        {2, 0, "2 tags imported.", GREEN},
        {12, 3, "12 tags imported.  (3 labels skipped)", GREEN},
        {2, 1, "2 tags imported.  (1 label skipped)", GREEN},
        {0, 1, "No usable tags \u2014 1 label skipped.", RED},
        {0, 4, "No usable tags \u2014 4 labels skipped.", RED},
    };
    for (const Case& c : cases) {
        // The cases share one dialog, so the list is emptied first; otherwise the case with 2 tags
        // would start from those of the case before it.
        dlg->_mits_imported_tags = Json::array();
        for (int i = 0; i < c.tags; ++i) dlg->_mits_imported_tags.push_back(Json{{"name", "T" + std::to_string(i)}});
        dlg->_refresh_mits_tag_preview(c.skipped);
        EXPECT_EQ(count_text(dlg->_mits_tag_count), c.text);
        EXPECT_EQ(count_style(dlg->_mits_tag_count), c.style);
    }
    // A finished name edit rebuilds every preview without the remark.
    dlg->_mits_imported_tags = Json::array({Json{{"name", "A"}}});
    // The 3 is passed to this one refresh. The rebuild after the name edit must fall back to the
    // plain "1 tag imported." instead of repeating a remark about an import that is over.
    dlg->_refresh_mits_tag_preview(3);
    dlg->_e_name->setText("Line2");
    // Called directly because setText() does not emit editingFinished, so the new name alone would
    // not rebuild the previews.
    dlg->_on_name_edited();
    EXPECT_EQ(count_text(dlg->_mits_tag_count), "1 tag imported.");
    EXPECT_EQ(import_rows(dlg->_mits_tag_list), std::vector<std::string>{"Line2:A  ()  \u2192  "});
}

// ---- L5X ------------------------------------------------------------------------------------------

TEST_F(DeviceIoImport, L5xImportReplacesTheListAndDropsAWorkbooksUdtProposal) {
    open(Json::array({device_record("a", "PLC1", "ab_plc")}));
    // Stands for what an earlier workbook import left on the page. The L5X import has to replace
    // the tag and also clear the proposal, or the next flush would store Motor_UDT beside tags it
    // did not come with.
    dlg->_ab_imported_tags = Json::array({Json{{"name", "FromExcel"}}});
    dlg->_ab_new_udt_defs = Json::array({Json{{"udt_id", 1}, {"name", "Motor_UDT"}}});
    scripted.files.push_back(qt_path(DATA / "plant.L5X"));
    dlg->_btn_ab_l5x->click();

    // The chooser is the only prompt recorded, so this also checks that a file without problems
    // raises no notes box.
    ASSERT_EQ(scripted.seen.size(), 1u);
    EXPECT_EQ(scripted.seen[0].title, "Open L5X Project File");
    EXPECT_EQ(scripted.seen[0].text, "");  // no start folder
    EXPECT_EQ(scripted.seen[0].informative, "Studio 5000 Export (*.L5X *.l5x);;All Files (*)");
    // The expected tags come from parsing the same fixture directly. What is tested here is how
    // the dialog takes over the parser's result, not the parser itself.
    const std::vector<L5XTag> expected = parse_l5x(DATA / "plant.L5X");
    ASSERT_EQ(dlg->_ab_imported_tags.size(), expected.size());
    for (std::size_t i = 0; i < expected.size(); ++i) {
        const Json& t = dlg->_ab_imported_tags[i];
        // An L5X tag is addressed by its own name, so plc_address repeats it. Neither carries the
        // device prefix at this stage: the preview adds "PLC1:" only for display.
        EXPECT_EQ(t, (Json{{"name", expected[i].name}, {"data_type", expected[i].data_type},
                           {"description", expected[i].description}, {"plc_address", expected[i].name}}));
    }
    EXPECT_TRUE(dlg->_ab_new_udt_defs.empty());
    EXPECT_EQ(dlg->_ab_import_path->text(), qt_path(DATA / "plant.L5X"));
    EXPECT_EQ(import_rows(dlg->_ab_tag_list)[0], "PLC1:" + expected[0].name + "  (" + expected[0].data_type + ")");
    EXPECT_EQ(count_text(dlg->_ab_tag_count), std::to_string(expected.size()) + " tags imported.");

    Json flushed = dlg->_working_modules()[0];
    dlg->_flush_editor_to(flushed);
    // The cleared proposal is stored as an empty array, not left out of the record.
    EXPECT_EQ(flushed["imported_udt_defs"], Json::array());
    // imported_tags_raw keeps the names as they were read; the prefixed names go into
    // imported_tags. Keeping the raw list is what lets a renamed device get a new prefix without
    // stacking it on the old one.
    EXPECT_EQ(flushed["imported_tags_raw"], dlg->_ab_imported_tags);
}

TEST_F(DeviceIoImport, L5xThatTheReaderRefusesKeepsThePagesTagsAndAnEmptyOneLeavesNoneToImport) {
    // The first file never closes its elements and cannot be parsed. The second is well formed but
    // has no tags, so it counts as a successful import of nothing; the two must not be handled
    // alike.
    write_file(dir / "broken.L5X", "<RSLogix5000Content><Controller>");
    write_file(dir / "empty.L5X", "<RSLogix5000Content><Controller Name=\"C\"><Tags/></Controller></RSLogix5000Content>");
    open(Json::array({device_record("a", "PLC1", "ab_plc")}));
    // A good file goes in first, so there are tags that the refused file could wrongly wipe.
    dlg->_parse_ab_l5x(qt_path(DATA / "plant.L5X"));
    const Json before = dlg->_ab_imported_tags;

    scripted.files.push_back(qt_path(dir / "broken.L5X"));
    dlg->_browse_ab_l5x();
    ASSERT_EQ(boxes().size(), 1u);
    EXPECT_EQ(boxes()[0].icon, QMessageBox::Warning);
    EXPECT_EQ(boxes()[0].title, "L5X Parse Error");
    std::string reader_text;
    // Makes the parser fail on the same file to obtain its own message, which the box must pass on
    // unchanged. If nothing were thrown, reader_text would stay empty and the prefix check below
    // would fail.
    try {
        parse_l5x(dir / "broken.L5X");
    } catch (const std::exception& e) {
        reader_text = e.what();
    }
    EXPECT_EQ(boxes()[0].text, reader_text);
    EXPECT_EQ(reader_text.rfind("Invalid L5X file: ", 0), 0u);
    EXPECT_EQ(dlg->_ab_imported_tags, before);
    EXPECT_EQ(dlg->_ab_tag_list->count(), static_cast<int>(before.size()));
    EXPECT_EQ(dlg->_ab_import_path->text(), qt_path(dir / "broken.L5X"));  // the path shows the file chosen last

    scripted.files.push_back(QString());  // cancelled
    dlg->_browse_ab_l5x();
    EXPECT_EQ(dlg->_ab_import_path->text(), qt_path(dir / "broken.L5X"));

    // Unlike the refused file, this one was read, so it replaces the earlier tags with none.
    dlg->_parse_ab_l5x(qt_path(dir / "empty.L5X"));
    EXPECT_TRUE(dlg->_ab_imported_tags.empty());
    EXPECT_EQ(count_text(dlg->_ab_tag_count), "No tags loaded.");
    QSignalSpy spy(dlg.get(), &DeviceIODialog::import_tags_requested);
    // The box from the broken file is still recorded, so the record is emptied before the next one
    // is counted.
    scripted.seen.clear();
    dlg->_on_import_tags();
    // With no tags the request stops at the box; the signal must not go out with an empty list.
    EXPECT_EQ(spy.count(), 0);
    ASSERT_EQ(boxes().size(), 1u);
    EXPECT_EQ(boxes()[0].title, "No Tags");

    // Two types that hold each other are cut where expansion stops, and the import says so.
    write_file(dir / "loop.L5X",
               "<RSLogix5000Content><Controller><DataTypes>\n"
               "<DataType Name=\"A\"><Members><Member Name=\"b\" DataType=\"B\"/></Members></DataType>\n"
               "<DataType Name=\"B\"><Members><Member Name=\"a\" DataType=\"A\"/></Members></DataType>\n"
               "</DataTypes><Tags><Tag Name=\"Loop\" DataType=\"A\"/></Tags></Controller></RSLogix5000Content>\n");
    scripted.seen.clear();
    dlg->_parse_ab_l5x(qt_path(dir / "loop.L5X"));
    // A holds a B and B holds an A again, so expansion has to stop at the second step. The tag
    // itself is still imported; the box only tells that it was cut short.
    EXPECT_EQ(dlg->_ab_imported_tags.size(), 1u);
    ASSERT_EQ(boxes().size(), 1u);
    EXPECT_EQ(boxes()[0].icon, QMessageBox::Warning);
    EXPECT_EQ(boxes()[0].title, "L5X Import Notes");
    // The message quotes the line of the Tag element: three strings ending in a newline come
    // before it, hence 4. Joining or splitting lines of the fixture changes this number.
    EXPECT_NE(boxes()[0].text.find("Tag \"Loop\" (line 4) of type \"A\": type \"B\" holds itself"),
              std::string::npos)
        << boxes()[0].text;
}

// ---- Workbook -------------------------------------------------------------------------------------

TEST_F(DeviceIoImport, ExcelButtonWaitsForTheWorkbookReader) {
    // Depends on no workbook reader being set at this point, which holds because TearDown clears
    // the readers after each test of this fixture. The L5X button needs no such reader and is
    // enabled regardless.
    open(Json::array({device_record("a", "PLC1", "ab_plc")}));
    EXPECT_FALSE(dlg->_btn_ab_excel->isEnabled());
    EXPECT_EQ(dlg->_btn_ab_excel->toolTip(), CommsDialog::NOT_AVAILABLE_TIP.arg("the tag workbook reader"));
    EXPECT_TRUE(dlg->_btn_ab_l5x->isEnabled());
}

TEST_F(DeviceIoImport, WorkbookReportsRowsThenNotesUnderOneCap) {
    // lines counts the entries before the cap is applied, not the lines the box ends up showing.
    struct Case {
        int skipped, notes;
        std::string title;  // empty: no box
        std::size_t lines;
    };
    // Skipped rows decide the title whenever there are some; notes alone get their own title, and
    // nothing to tell means no box. The last case has 19 + 2 = 21 entries, so 20 are shown and the
    // remainder line reads "and 1 more". Counted apart, neither group would reach the cap.
    const std::vector<Case> cases{{3, 2, "Some Rows Skipped", 5}, {0, 2, "Excel Import Notes", 2}, {0, 0, "", 0},
                                  {19, 2, "Some Rows Skipped", 21}};
    for (const Case& c : cases) {
        // Names the failing case in one number: 302 is 3 skipped rows and 2 notes, 1902 is 19 and
        // 2.
        SCOPED_TRACE(c.skipped * 100 + c.notes);
        Json seen_udts;
        MainTagFileReaders readers;
        // Captures locals of this loop pass by reference, so the reader must not be called once
        // the pass is over. The next pass sets a new one before it opens its dialog, and TearDown
        // clears the last.
        readers.tags_workbook = [&](const std::filesystem::path&, const Json& udt_defs) {
            seen_udts = udt_defs;
            TagWorkbookImport r;
            r.entries = Json::array({Json{{"name", "Motor1.Run"}, {"data_type", "BOOL"}, {"plc_address", "Motor1.Run"},
                                          {"udt_instance", "Motor1"}}});
            r.new_udt_defs = Json::array({Json{{"udt_id", 7}, {"name", "Motor_UDT"}}});
            // Data rows start at 2, as the heading takes row 1; the first reported line is
            // therefore "Row 2".
            for (int i = 0; i < c.skipped; ++i) r.skipped.emplace_back(i + 2, "bad row");
            for (int i = 0; i < c.notes; ++i) r.notes.push_back("note " + std::to_string(i));
            return r;
        };
        // Set before open(), because the button is expected to be enabled as soon as the dialog
        // exists.
        set_main_tag_file_readers(readers);
        DeviceIODialog::Options options;
        options.project_dir = "/projects/plant";
        options.udt_defs = Json::array({Json{{"udt_id", 1}, {"name", "Valve_UDT"}}});
        scripted.seen.clear();
        // open() takes the options by value, so udt_defs is still intact here when it is compared
        // with what the reader received.
        open(Json::array({device_record("a", "PLC1", "ab_plc")}), options);
        ASSERT_TRUE(dlg->_btn_ab_excel->isEnabled());
        scripted.files.push_back("/projects/plant/tags.xlsx");
        dlg->_btn_ab_excel->click();
        EXPECT_EQ(scripted.seen[0].title, "Open Tag Excel File");
        EXPECT_EQ(scripted.seen[0].text, "/projects/plant");
        EXPECT_EQ(scripted.seen[0].informative, "Excel Files (*.xlsx);;All Files (*)");
        EXPECT_EQ(seen_udts, options.udt_defs);
        EXPECT_EQ(imported_names(dlg->_ab_imported_tags), std::vector<std::string>{"Motor1.Run"});
        EXPECT_EQ(dlg->_ab_new_udt_defs[0]["name"], "Motor_UDT");
        EXPECT_EQ(dlg->_ab_import_path->text(), "/projects/plant/tags.xlsx");
        const auto shown = boxes();
        if (c.title.empty()) {
            EXPECT_TRUE(shown.empty());
            continue;
        }
        ASSERT_EQ(shown.size(), 1u);
        EXPECT_EQ(shown[0].title, c.title);
        const QStringList lines = to_qstring(shown[0].text).split('\n');
        // Up to 20 entries each has its own line. Beyond that the box holds 20 entries and one
        // remainder line, which makes 21 lines however many were left out.
        if (c.lines <= 20) {
            EXPECT_EQ(static_cast<std::size_t>(lines.size()), c.lines);
        } else {
            ASSERT_EQ(lines.size(), 21);
            EXPECT_EQ(lines[20], QString("\u2026 and %1 more").arg(c.lines - 20));
        }
        if (c.skipped > 0) {
            EXPECT_EQ(lines[0], "Row 2: bad row");
        }
        // The last note is visible only while the cap does not cut; in the capped case the last
        // line is the remainder text instead.
        if (c.notes > 0 && c.lines <= 20) {
            EXPECT_EQ(lines.back(), "note 1");
        }

        // The flushed record carries the prefixed instance and the proposal.
        Json flushed = dlg->_working_modules()[0];
        // The instance name is prefixed like the tag name, so Motor1 becomes PLC1:Motor1 and two
        // devices with a Motor1 each stay apart.
        dlg->_flush_editor_to(flushed);
        EXPECT_EQ(flushed["imported_tags"][0]["udt_instance"], "PLC1:Motor1");
        EXPECT_EQ(flushed["imported_udt_defs"][0]["name"], "Motor_UDT");
    }
}

TEST_F(DeviceIoImport, WorkbookThatTheReaderRefusesKeepsTheTags) {
    MainTagFileReaders readers;
    // The return type is spelled out because the body only throws; deduction would give void,
    // which does not fit the reader's signature.
    readers.tags_workbook = [](const std::filesystem::path&, const Json&) -> TagWorkbookImport {
        throw std::runtime_error("File is empty.");
    };
    set_main_tag_file_readers(readers);
    open(Json::array({device_record("a", "PLC1", "ab_plc")}));
    dlg->_ab_imported_tags = Json::array({Json{{"name", "Keep"}}});
    // The file need not exist, since the reader set above throws without looking at the path.
    dlg->_parse_ab_excel("/x.xlsx");
    ASSERT_EQ(boxes().size(), 1u);
    EXPECT_EQ(boxes()[0].title, "Excel Parse Error");
    EXPECT_EQ(boxes()[0].text, "File is empty.");
    EXPECT_EQ(imported_names(dlg->_ab_imported_tags), std::vector<std::string>{"Keep"});
}

TEST_F(DeviceIoImport, WorkbookMadeByOpenpyxlThroughTheInstalledReader) {
    const auto file = dir / "plant.xlsx";
    // The first tag has a DIM of 2 and must come out as Level[0] and Level[1]. The Odd row yields
    // no tag and is reported as row 3, counting the heading as row 1.
    make_sheet(Json::array({Json::array({"UDT_Name", "Element", "Data Type", "DIM", "ADDRESS"}),
                            Json::array({nullptr, "Level", "REAL", 2, "Level"}),
                            Json::array({nullptr, "Odd", "FLOAT"})}),
               file);
    // Puts in the application's own reader in place of a lambda, again before the dialog opens, so
    // this test runs from the real file to the preview.
    install_tag_file_readers();
    open(Json::array({device_record("a", "Tank", "ab_plc")}));
    ASSERT_TRUE(dlg->_btn_ab_excel->isEnabled());
    dlg->_parse_ab_excel(qt_path(file));
    EXPECT_EQ(import_rows(dlg->_ab_tag_list), (std::vector<std::string>{"Tank:Level[0]  (REAL)", "Tank:Level[1]  (REAL)"}));
    ASSERT_EQ(boxes().size(), 1u);
    EXPECT_EQ(boxes()[0].title, "Some Rows Skipped");
    EXPECT_EQ(boxes()[0].text.rfind("Row 3: ", 0), 0u) << boxes()[0].text;
}

// ---- Siemens CSV ------------------------------------------------------------------------------------

TEST_F(DeviceIoImport, S7CsvImportExpandsArraysAndCapsItsReport) {
    // Two good rows give four tags: Speed stays single, while Temps with a dimension of 3 becomes
    // Temps[0] to Temps[2].
    std::string csv = "Name,Data Type,Address,Description,Array Dim\nSpeed,REAL,DB1.0.REAL,Line speed,\n"
                      "Temps,INT,DB2.0.INT,,3\n";
    // 25 rows that the parser skips, enough to pass the cap of 20 and leave 5 for the remainder
    // line.
    for (int i = 0; i < 25; ++i) csv += "Bad" + std::to_string(i) + ",INT,M0.0,,\n";
    write_file(dir / "press.csv", csv);
    open(Json::array({device_record("a", "Press1", "siemens")}));
    scripted.files.push_back(qt_path(dir / "press.csv"));
    dlg->_btn_s7_csv->click();
    EXPECT_EQ(scripted.seen[0].title, "Open Tag CSV File");
    EXPECT_EQ(scripted.seen[0].text, "");
    EXPECT_EQ(scripted.seen[0].informative, "CSV Files (*.csv);;All Files (*)");
    EXPECT_EQ(dlg->_s7_csv_path->text(), qt_path(dir / "press.csv"));
    EXPECT_EQ(imported_names(dlg->_s7_imported_tags), (std::vector<std::string>{"Speed", "Temps[0]", "Temps[1]", "Temps[2]"}));
    EXPECT_EQ(import_rows(dlg->_s7_tag_list)[0], "Press1:Speed  (REAL)  \u2192  DB1.0.REAL");
    EXPECT_EQ(count_text(dlg->_s7_tag_count), "4 tags imported.");

    // Parses the file again to learn the skipped lines and reasons, so the box is compared with
    // the parser's own report and not with wording copied into the test.
    const S7CsvReport report = parse_s7_csv_report(dir / "press.csv");
    ASSERT_EQ(report.skipped.size(), 25u);
    ASSERT_EQ(boxes().size(), 1u);
    EXPECT_EQ(boxes()[0].title, "Some Rows Skipped");
    const QStringList lines = to_qstring(boxes()[0].text).split('\n');
    ASSERT_EQ(lines.size(), 21);
    EXPECT_EQ(to_std(lines[0]), "Line " + std::to_string(report.skipped[0].line) + ": " + report.skipped[0].reason);
    EXPECT_EQ(lines[20], "\u2026 and 5 more");
}

TEST_F(DeviceIoImport, S7CsvThatTheReaderRefusesKeepsTheTags) {
    write_file(dir / "ok.csv", "Name,Data Type,Address\nA,INT,DB1.0.INT\n");
    write_file(dir / "nocols.csv", "Tag,Kind\nA,INT\n");
    open(Json::array({device_record("a", "Press1", "siemens")}));
    // Loads one tag first; the refused files below must leave exactly this tag on the page.
    dlg->_parse_s7_csv(qt_path(dir / "ok.csv"));
    // One file exists but has the wrong headings, the other does not exist at all. Both have to
    // end in the same kind of box with the parser's own text.
    for (const char* file : {"nocols.csv", "missing.csv"}) {
        SCOPED_TRACE(file);
        // Without this the second pass would find the box of the first as well and fail the count.
        scripted.seen.clear();
        dlg->_parse_s7_csv(qt_path(dir / file));
        std::string reader_text;
        try {
            parse_s7_csv_report(dir / file);
        } catch (const std::exception& e) {
            reader_text = e.what();
        }
        ASSERT_EQ(boxes().size(), 1u);
        EXPECT_EQ(boxes()[0].title, "CSV Parse Error");
        EXPECT_EQ(boxes()[0].text, reader_text);
        // Had the parser not thrown, an empty text could match an empty box; this rules that out.
        EXPECT_FALSE(reader_text.empty());
        EXPECT_EQ(imported_names(dlg->_s7_imported_tags), std::vector<std::string>{"A"});
    }
}

// ---- Mitsubishi -----------------------------------------------------------------------------------

TEST_F(DeviceIoImport, Fx5ExportSwitchesTheSeriesAndItsTagsReachTheRequestUnderTheNameJustTyped) {
    // The PLC type is in lower case and carries a model suffix, and must still be recognised as an
    // FX5.
    write_file(dir / "fx5.xml", utf16(gx_works3_labels("fx5u-32mr", "<variable name=\"Speed\" address=\"D100\"><type><INT/>"
                                                              "</type></variable>\n", "UTF-16"),
                                      false));
    write_file(dir / "unassigned.xml",
               utf16(gx_works3_labels("R04CPU", "<variable name=\"Free\"><type><INT/></type></variable>\n", "UTF-16"), false));
    DeviceIODialog::Options options;
    options.project_dir = "/projects/line";
    open(Json::array({device_record("a", "Line", "mitsubishi", {{"series", "Q / L (3E)"}})}), options);
    // Starts from another series, so the switch to FX5 below can only come from the import.
    ASSERT_EQ(dlg->_mits_series->currentText(), "Q / L (3E)");
    scripted.files.push_back(qt_path(dir / "fx5.xml"));
    dlg->_btn_mits_xml->click();
    EXPECT_EQ(scripted.seen[0].title, "Open GX Works3 Global Label Export");
    EXPECT_EQ(scripted.seen[0].text, "/projects/line");
    EXPECT_EQ(scripted.seen[0].informative, "GX Works3 Label XML (*.xml);;All Files (*)");
    EXPECT_EQ(dlg->_mits_series->currentText(), "iQ-F / FX5 (3E)");
    EXPECT_EQ(count_text(dlg->_mits_tag_count), "1 tag imported.");
    EXPECT_EQ(import_rows(dlg->_mits_tag_list), std::vector<std::string>{"Line:Speed  (INT)  \u2192  D100"});
    EXPECT_EQ(dlg->_mits_import_path->text(), qt_path(dir / "fx5.xml"));
    EXPECT_TRUE(boxes().empty());

    Json received;
    // Keeps a copy of the record that goes out with the signal, to be examined after the click
    // returns.
    QObject::connect(dlg.get(), &DeviceIODialog::import_tags_requested, [&](const Json& m) { received = m; });
    QCoreApplication::processEvents();
    // setText() does not emit editingFinished, so this is a name typed but not yet finished when
    // the button is pressed. The request carries "Filler2:Speed" only if the action flushes the
    // editor before it sends the record; the preview was built with "Line".
    dlg->_e_name->setText("Filler2");
    dlg->_btn_action->click();
    ASSERT_EQ(received["imported_tags"].size(), 1u);
    EXPECT_EQ(received["imported_tags"][0]["name"], "Filler2:Speed");
    EXPECT_EQ(received["imported_tags"][0]["plc_address"], "D100");
    // The series that the import switched is part of the request too, not just a change on screen.
    EXPECT_EQ(received["connection"]["series"], "iQ-F / FX5 (3E)");

    // Every label unassigned: no usable tag, the red remark and the report. Another PLC type
    // leaves the series alone.
    dlg->_import_mits(qt_path(dir / "unassigned.xml"), true);
    EXPECT_EQ(count_text(dlg->_mits_tag_count), "No usable tags \u2014 1 label skipped.");
    EXPECT_EQ(count_style(dlg->_mits_tag_count), RED);
    EXPECT_EQ(dlg->_mits_tag_list->count(), 0);
    EXPECT_EQ(dlg->_mits_series->currentText(), "iQ-F / FX5 (3E)");
    // The FX5 import raised no box, so the single one here belongs to the second file.
    ASSERT_EQ(boxes().size(), 1u);
    EXPECT_EQ(boxes()[0].title, "Some Labels Skipped");
    EXPECT_EQ(boxes()[0].text.rfind("Free: ", 0), 0u) << boxes()[0].text;
}

TEST_F(DeviceIoImport, MelsecCsvReadsWithTheOctalFlagOfTheSeriesShown) {
    write_file(dir / "io.csv", "Name,Data Type,Address\nSensor,BOOL,X8\n");
    open(Json::array({device_record("a", "Line", "mitsubishi")}));
    struct Case {
        const char* series;
        std::size_t tags;
    };
    // FX5 numbers its X and Y devices in octal, where X7 is followed by X10, so X8 is skipped
    // there. The other two count in hexadecimal and accept the same row.
    for (const Case& c : {Case{"iQ-F / FX5 (3E)", 0}, Case{"iQ-R (3E)", 1}, Case{"Q / L (3E)", 1}}) {
        SCOPED_TRACE(c.series);
        // Chosen before the click because the import goes by the series shown at that moment; the
        // file itself says nothing about the numbering.
        dlg->_mits_series->setCurrentText(c.series);
        scripted.files.push_back(qt_path(dir / "io.csv"));
        dlg->_btn_mits_csv->click();
        EXPECT_EQ(dlg->_mits_imported_tags.size(), c.tags);  // X8 has no octal digit 8
    }
    EXPECT_EQ(scripted.seen[0].title, "Open Tag CSV File");
}

TEST_F(DeviceIoImport, MelsecFileThatTheReaderRefusesKeepsThePathTagsAndPreview) {
    write_file(dir / "ok.csv", "Name,Data Type,Address\nA,INT,D1\n");
    write_file(dir / "broken.xml", "<project><globalVars>");
    open(Json::array({device_record("a", "Line", "mitsubishi")}));
    // The flag picks the format: true reads a GX Works3 XML export, false a CSV file.
    dlg->_import_mits(qt_path(dir / "ok.csv"), false);
    // One file breaks off with its elements open, the other is absent; neither may touch what
    // ok.csv left on the page.
    for (const char* file : {"broken.xml", "missing.xml"}) {
        SCOPED_TRACE(file);
        scripted.seen.clear();
        dlg->_import_mits(qt_path(dir / file), true);
        ASSERT_EQ(boxes().size(), 1u);
        EXPECT_EQ(boxes()[0].title, "Import Error");
        EXPECT_FALSE(boxes()[0].text.empty());
        // This page changes its path only after a successful read, whereas the L5X page shows the
        // file chosen last even when it was refused.
        EXPECT_EQ(dlg->_mits_import_path->text(), qt_path(dir / "ok.csv"));
        EXPECT_EQ(imported_names(dlg->_mits_imported_tags), std::vector<std::string>{"A"});
        EXPECT_EQ(dlg->_mits_tag_list->count(), 1);
    }
    // A series the driver does not know cannot say how X and Y are numbered.
    scripted.seen.clear();
    // Opening again replaces the first dialog along with its tag A, so the empty list checked at
    // the end shows that this import stored nothing.
    open(Json::array({device_record("b", "Old", "mitsubishi", {{"series", "FX3U"}})}));
    dlg->_import_mits(qt_path(dir / "ok.csv"), false);
    ASSERT_EQ(boxes().size(), 1u);
    EXPECT_EQ(boxes()[0].title, "Import Error");
    EXPECT_EQ(boxes()[0].text, "PLC series 'FX3U' is not supported");
    EXPECT_TRUE(dlg->_mits_imported_tags.empty());
}

// ---- EDS ------------------------------------------------------------------------------------------

std::string eds(const std::string& device, const std::string& assemblies, const std::string& connection) {
    // device is a whole section with its own heading, while assemblies and connection are only the
    // lines below headings added here. That lets a test vary the assemblies and keep the device.
    return "[File]\n    DescText = \"fixture\";\n\n" + device + "\n[Assembly]\n" + assemblies +
           "\n[Connection Manager]\n" + connection;
}

// MajRev 2 and MinRev 5 are what the dialog shows as "Rev 2.5".
const std::string VALVE_DEVICE =
    "[Device]\n    VendName = \"Acme Controls\";\n    ProdName = \"Valve Island\";\n    Catalog = \"VI-8\";\n"
    "    MajRev = 2;\n    MinRev = 5;\n";

TEST_F(DeviceIoImport, EdsAnsweredYesFillsTheAssembliesItNamesAndTheIdentity) {
    // In the connection entry the fifth field names the output assembly and the eighth the input
    // one, so Assem150 fills the output boxes and Assem100 the input boxes. The configuration
    // fields are left empty, which leads to the "not found" line in the question.
    write_file(dir / "valve.eds",
               eds(VALVE_DEVICE, "    Assem100 = \"Inputs\", \"\", 32;\n    Assem150 = \"Outputs\", \"\", 16;\n",
                   "    Connection1 = 0x04010002, 0x44640405, , , Assem150, , , Assem100, , , , ,\n"
                   "        \"Exclusive Owner\", \"\", \"\";\n"));
    open(Json::array({device_record("a", "Valves", "ethernet_ip")}));
    // Values set beforehand, because the file names no configuration assembly: 3 and 12 have to
    // survive the import instead of being reset to some default.
    dlg->_ei_cfg_instance->setValue(3);
    dlg->_ei_cfg_size->setValue(12);
    ASSERT_TRUE(dlg->_btn_import_eds->isEnabled());
    scripted.files.push_back(qt_path(dir / "valve.eds"));
    // Queued before the click, since the question is asked and answered while click() is still
    // running.
    scripted.yes_no.push_back(true);
    dlg->_btn_import_eds->click();

    EXPECT_EQ(scripted.seen[0].title, "Open EDS File");
    EXPECT_EQ(scripted.seen[0].text, "");
    EXPECT_EQ(scripted.seen[0].informative, "EDS Files (*.eds);;All Files (*)");
    ASSERT_EQ(boxes().size(), 1u);
    EXPECT_EQ(boxes()[0].title, "Import EDS");
    EXPECT_EQ(boxes()[0].icon, QMessageBox::Question);
    EXPECT_EQ(boxes()[0].text,
              "Acme Controls  Valve Island\nCatalog VI-8   Rev 2.5\nConnection: Exclusive Owner\n\n"
              "Input: Instance 100, Size 32 bytes (Inputs).\nOutput: Instance 150, Size 16 bytes (Outputs).\n"
              "Configuration: not found in this EDS -- enter manually.\n\nOnly Assembly Instance/Size are pre-filled -- "
              "Process/Configuration Byte rows (per-bit field names) still need to be added by hand, same as today."
              "\n\nApply these values?");
    EXPECT_EQ(dlg->_ei_in_instance->value(), 100);
    EXPECT_EQ(dlg->_ei_in_size->value(), 32);
    EXPECT_EQ(dlg->_ei_out_instance->value(), 150);
    EXPECT_EQ(dlg->_ei_out_size->value(), 16);
    EXPECT_EQ(dlg->_ei_cfg_instance->value(), 3);
    EXPECT_EQ(dlg->_ei_cfg_size->value(), 12);
    EXPECT_EQ(dlg->_eds_info_label->text(), "Imported: Acme Controls Valve Island (Catalog VI-8, Rev 2.5)");

    // The values reach the record at the next flush; the identity text never does.
    Json flushed = dlg->_working_modules()[0];
    // The whole record is searched as text, so the identity would be found under whatever key it
    // had been stored.
    dlg->_flush_editor_to(flushed);
    EXPECT_EQ(flushed["connection"]["output_instance"], 150);
    EXPECT_EQ(flushed.dump().find("Imported:"), std::string::npos);
}

TEST_F(DeviceIoImport, EdsAnsweredNoOrRefusedChangesNothing) {
    // Assem101 stands in the eighth field and again in the eleventh, so it serves as input and as
    // configuration; the fifth is empty, which leaves the output not found. Its 9000 bytes are
    // chosen to exceed the size boxes.
    write_file(dir / "big.eds",
               eds(VALVE_DEVICE, "    Assem101 = \"Big\", \"\", 9000;\n",
                   "    Connection1 = 0x0, 0x0, , , , , , Assem101, , , Assem101, , \"\", \"\", \"\";\n"));
    write_file(dir / "nodevice.eds", "[File]\n    DescText = \"no device\";\n");
    open(Json::array({device_record("a", "Valves", "ethernet_ip")}));
    // Read from the box rather than written as a number, so the test does not depend on the
    // default size.
    const int in_size = dlg->_ei_in_size->value();

    scripted.files.push_back(qt_path(dir / "big.eds"));
    // No answer is queued, and the script takes that as No.
    dlg->_browse_eds();  // answered No
    ASSERT_EQ(boxes().size(), 1u);
    // No connection name: no "Connection: " line, the role lines follow the blank line.
    EXPECT_EQ(boxes()[0].text.rfind("Acme Controls  Valve Island\nCatalog VI-8   Rev 2.5\n\nInput: Instance 101, Size "
                                    "9000 bytes (Big).\nOutput: not found",
                                    0),
              0u)
        << boxes()[0].text;
    EXPECT_EQ(dlg->_ei_in_size->value(), in_size);
    EXPECT_EQ(dlg->_eds_info_label->text(), "");

    scripted.seen.clear();
    scripted.files.push_back(qt_path(dir / "nodevice.eds"));
    // Refused by the parser, so there is an error box and no question to answer.
    dlg->_browse_eds();
    ASSERT_EQ(boxes().size(), 1u);
    EXPECT_EQ(boxes()[0].title, "EDS Parse Error");
    EXPECT_EQ(boxes()[0].text, "Not a valid EDS file -- no [Device] section found.");

    scripted.seen.clear();
    // The same file once more, now with Yes, so the only difference from the first attempt is the
    // answer.
    scripted.files.push_back(qt_path(dir / "big.eds"));
    scripted.yes_no.push_back(true);
    dlg->_browse_eds();
    // The question quoted the file's 9000, but a QSpinBox keeps its value within its range, so the
    // box ends at its maximum. The configuration size comes from the same assembly and is cut the
    // same way.
    EXPECT_EQ(dlg->_ei_in_size->value(), 8192);  // 9000 bytes is beyond the box
    EXPECT_EQ(dlg->_ei_cfg_size->value(), 8192);

    scripted.files.push_back(QString());  // cancelled
    scripted.seen.clear();
    dlg->_browse_eds();
    EXPECT_TRUE(boxes().empty());
}

}  // namespace
}  // namespace velquor::test
