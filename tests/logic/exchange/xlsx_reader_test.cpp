#include "logic/exchange/xlsx_reader.h"

#include <gtest/gtest.h>

#include "logic/exchange/xlsx_writer.h"
#include "peers/xlsx_peer.h"
#include "support/bounded_run.h"
#include "support/temp_dir.h"

namespace velquor::logic {
namespace {

using test::TempDir;

XlsxValue text(const char* s) { return std::string(s); }
XlsxValue num(std::int64_t i) { return i; }

XlsxDateTime at(int y, int mo, int d, int h = 0, int mi = 0, int s = 0, int us = 0) {
    return XlsxDateTime{y, mo, d, h, mi, s, us, false, false};
}

XlsxSheet read_parts(const TempDir& dir, const Json& parts) {
    const auto file = dir / "book.xlsx";
    test::make_zip(parts, file);
    return read_xlsx_sheet(file);
}

TEST(XlsxReader, OpenpyxlWorkbookGivesPythonsValuesFromTheActiveSheet) {
    TempDir dir;
    const auto file = dir / "typed.xlsx";
    const Json rows = Json::array({
        Json::array({"Name", 7, 2.5, 3.0, true, false}),
        nullptr,
        Json::array({Json{{"date", "2024-03-05T14:07:09"}}, Json{{"formula", "=B1*2"}}, "", " pad ", Json{{"skip", 2}}, "far"}),
    });
    test::make_xlsx(Json{{"sheets", Json::array({Json{{"title", "TAGS_List"}, {"rows", Json::array({Json::array({"x"})})}},
                                                  Json{{"title", "Other"}, {"rows", rows}}})},
                         {"active", 1}},
                    file);
    const XlsxSheet sheet = read_xlsx_sheet(file);
    EXPECT_EQ(sheet.sheet_titles, (std::vector<std::string>{"TAGS_List", "Other"}));
    EXPECT_EQ(sheet.active, 1u);
    EXPECT_EQ(sheet.title, "Other");
    ASSERT_EQ(sheet.rows.size(), 3u);
    // openpyxl stores 3.0 as "3", and reads it back as the integer 3 too.
    EXPECT_EQ(sheet.rows[0], (XlsxRow{text("Name"), num(7), 2.5, num(3), true, false}));
    EXPECT_TRUE(sheet.rows[1].empty());  // a row left out keeps the numbering
    // openpyxl writes "" as no cell; a formula without a cached value reads as empty.
    EXPECT_EQ(sheet.rows[2], (XlsxRow{at(2024, 3, 5, 14, 7, 9), {}, {}, text(" pad "), {}, {}, text("far")}));

    const XlsxSheet first = read_xlsx_sheet(file, std::string("TAGS_List"));
    EXPECT_EQ(first.rows, (std::vector<XlsxRow>{{text("x")}}));
    EXPECT_THROW(read_xlsx_sheet(file, std::string("Missing")), XlsxError);
}

TEST(XlsxReader, LibxlsxwriterWorkbookWithSharedStringsAndCachedFormula) {
    TempDir dir;
    const auto file = dir / "written.xlsx";
    {
        XlsxWriter book(file);
        XlsxSheetWriter ws = book.add_sheet("S");
        ws.write_string(0, 0, "40001");
        ws.write_string(0, 1, "Grüße \u2713");
        ws.write_string(0, 2, "line\r\nbreak\x01");
        ws.write_string(0, 3, "_x0041_ stays _x004_");
        ws.write_number(1, 0, 12.5);
        ws.write_number(1, 1, 3);
        ws.write_formula(1, 2, "=1+2", 3);
        book.save();
    }
    const XlsxSheet sheet = read_xlsx_sheet(file);
    ASSERT_EQ(sheet.rows.size(), 2u);
    EXPECT_EQ(sheet.rows[0], (XlsxRow{text("40001"), text("Grüße \u2713"), text("line\r\nbreak\x01"), text("_x0041_ stays _x004_")}));
    EXPECT_EQ(sheet.rows[1], (XlsxRow{12.5, num(3), num(3)}));
}

TEST(XlsxReader, CellKindsAsStoredByHand) {
    TempDir dir;
    const std::string shared =
        "<si><t>plain</t></si>"
        "<si><r><t>ri</t></r><r><rPr><b/></rPr><t xml:space=\"preserve\">ch </t></r><rPh sb=\"0\" eb=\"1\"><t>ふり</t></rPh></si>"
        "<si><t>a_x000D__x000A_b_x005F_x0041_ _xD83D__xDE00_ _xD800_</t></si>"
        "<si><t xml:space=\"preserve\">  </t></si>";
    const std::string data =
        "<row r=\"1\"><c r=\"A1\" t=\"s\"><v>0</v></c><c r=\"B1\" t=\"s\"><v>1</v></c><c r=\"C1\" t=\"s\"><v>2</v></c>"
        "<c r=\"D1\" t=\"s\"><v>3</v></c></row>"
        "<row r=\"2\"><c t=\"inlineStr\"><is><t>in</t></is></c><c t=\"inlineStr\"><is/></c><c t=\"inlineStr\"/>"
        "<c t=\"str\"><f>A1</f><v>formula text</v></c><c t=\"e\"><v>#N/A</v></c><c t=\"b\"><v>1</v></c>"
        "<c t=\"b\"><v>0</v></c></row>"
        "<row r=\"4\"><c r=\"B4\"><v>1E3</v></c><c r=\"C4\"><v>-12</v></c><c r=\"D4\"><v>99999999999999999999</v></c>"
        "<c r=\"E4\"><f>1/0</f></c><c r=\"F4\"><v></v></c><c r=\"G4\" t=\"d\"><v>2024-03-05T14:07:09.250Z</v></c>"
        "<c r=\"H4\" t=\"d\"><v>2024-03-05</v></c><c r=\"I4\" t=\"d\"><v>07:30:00</v></c></row>";
    const XlsxSheet sheet = read_parts(dir, test::xlsx_parts(data, shared));
    ASSERT_EQ(sheet.rows.size(), 4u);
    EXPECT_EQ(sheet.rows[0], (XlsxRow{text("plain"), text("rich "), text("a\r\nb_x0041_ \U0001F600 _xD800_"), text("  ")}));
    EXPECT_EQ(sheet.rows[1],
              (XlsxRow{text("in"), text(""), {}, text("formula text"), text("#N/A"), true, false}));
    EXPECT_TRUE(sheet.rows[2].empty());
    XlsxDateTime date_only = at(2024, 3, 5);
    date_only.date_only = true;
    XlsxDateTime time_only{1900, 1, 1, 7, 30, 0, 0, true, false};
    EXPECT_EQ(sheet.rows[3], (XlsxRow{{}, 1000.0, num(-12), 1e20, {}, {}, at(2024, 3, 5, 14, 7, 9, 250000), date_only,
                                      time_only}));
}

TEST(XlsxReader, NumbersStyledAsDatesFollowTheirFormat) {
    TempDir dir;
    // Styles: 0 general, 1 built-in 14, 2 custom date code, 3 custom code whose letters are all
    // quoted or bracketed (no date), 4 built-in 46 "[h]:mm:ss" (elapsed time), 5 built-in 2 "0.00".
    const std::string styles =
        "<numFmts count=\"2\"><numFmt numFmtId=\"164\" formatCode=\"yyyy\\-mm\\-dd hh:mm\"/>"
        "<numFmt numFmtId=\"165\" formatCode=\"&quot;days&quot;0[Red]\"/></numFmts>"
        "<cellXfs><xf numFmtId=\"0\"/><xf numFmtId=\"14\"/><xf numFmtId=\"164\"/><xf numFmtId=\"165\"/>"
        "<xf numFmtId=\"46\"/><xf numFmtId=\"2\"/></cellXfs>";
    const std::string data =
        "<row r=\"1\"><c r=\"A1\" s=\"1\"><v>1</v></c><c r=\"B1\" s=\"1\"><v>59</v></c><c r=\"C1\" s=\"1\"><v>61</v></c>"
        "<c r=\"D1\" s=\"2\"><v>45356.5</v></c><c r=\"E1\" s=\"1\"><v>0.25</v></c><c r=\"F1\" s=\"3\"><v>5</v></c>"
        "<c r=\"G1\" s=\"4\"><v>1.5</v></c><c r=\"H1\" s=\"5\"><v>5</v></c><c r=\"I1\" s=\"1\"><v>3000000</v></c>"
        "<c r=\"J1\" s=\"0\"><v>5</v></c></row>";
    const XlsxSheet sheet = read_parts(dir, test::xlsx_parts(data, "", styles));
    ASSERT_EQ(sheet.rows.size(), 1u);
    const XlsxDateTime six_am{1900, 1, 1, 6, 0, 0, 0, true, false};
    // Serial 59 is 28 February 1900; 60 would be the 29th that never was; 61 is 1 March.
    EXPECT_EQ(sheet.rows[0], (XlsxRow{at(1900, 1, 1), at(1900, 2, 28), at(1900, 3, 1), at(2024, 3, 5, 12), six_am,
                                      num(5), XlsxDuration{36LL * 3600 * 1000000}, num(5), text("#VALUE!"), num(5)}));

    const XlsxSheet mac = read_parts(dir, test::xlsx_parts("<row><c s=\"1\"><v>1</v></c></row>", "", styles,
                                                         "<workbookPr date1904=\"1\"/>"));
    EXPECT_TRUE(mac.date1904);
    EXPECT_EQ(mac.rows[0], (XlsxRow{at(1904, 1, 2)}));
}

TEST(XlsxReader, ActiveTabCountsChartSheetsButReadsOnlyWorksheets) {
    TempDir dir;
    Json parts = test::xlsx_parts("<row><c><v>1</v></c></row>");
    std::string wb = parts["xl/workbook.xml"].get<std::string>();
    const std::string sheets = R"(<sheets><sheet name="Data" sheetId="1" r:id="rId1"/></sheets>)";
    wb.replace(wb.find(sheets), sheets.size(),
               R"(<bookViews><workbookView activeTab="2"/></bookViews><sheets><sheet name="Data" sheetId="1" r:id="rId1"/>)"
               R"(<sheet name="Chart" sheetId="2" r:id="rId9"/><sheet name="Other" sheetId="3" r:id="rId4"/></sheets>)");
    parts["xl/workbook.xml"] = wb;
    std::string rels = parts["xl/_rels/workbook.xml.rels"].get<std::string>();
    rels.insert(rels.find("</Relationships>"),
                R"(<Relationship Id="rId9" Type="http://schemas.openxmlformats.org/officeDocument/2006/relationships/chartsheet" Target="chartsheets/sheet1.xml"/>)"
                R"(<Relationship Id="rId4" Type="http://schemas.openxmlformats.org/officeDocument/2006/relationships/worksheet" Target="worksheets/sheet2.xml"/>)");
    parts["xl/worksheets/sheet2.xml"] = "<worksheet><sheetData><row><c><v>2</v></c></row></sheetData></worksheet>";
    parts["xl/_rels/workbook.xml.rels"] = rels;
    const XlsxSheet sheet = read_parts(dir, parts);
    EXPECT_EQ(sheet.sheet_titles, (std::vector<std::string>{"Data", "Other"}));
    EXPECT_EQ(sheet.active, 1u);
    EXPECT_EQ(sheet.title, "Other");
    EXPECT_EQ(sheet.rows, (std::vector<XlsxRow>{{num(2)}}));
}

TEST(XlsxReader, PrintsValuesAsPythonDoes) {
    const std::vector<std::pair<XlsxValue, std::string>> cases{
        {{}, ""},
        {text(" a "), " a "},
        {num(-3), "-3"},
        {4.0, "4.0"},
        {1e-5, "1e-05"},
        {0.1 + 0.2, "0.30000000000000004"},
        {true, "True"},
        {at(2024, 3, 5, 14, 7, 9), "2024-03-05 14:07:09"},
        {at(2024, 3, 5, 14, 7, 9, 250000), "2024-03-05 14:07:09.250000"},
        {XlsxDateTime{1900, 1, 1, 6, 5, 4, 0, true, false}, "06:05:04"},
        {XlsxDateTime{2024, 3, 5, 0, 0, 0, 0, false, true}, "2024-03-05"},
        {XlsxDuration{36LL * 3600 * 1000000}, "1 day, 12:00:00"},
        {XlsxDuration{-1000000}, "-1 day, 23:59:59"},
        {XlsxDuration{2 * 86400LL * 1000000 + 500}, "2 days, 0:00:00.000500"},
    };
    for (const auto& [value, expected] : cases) EXPECT_EQ(xlsx_value_str(value), expected) << expected;
}

TEST(XlsxReader, OutsideInputFailsWithAMessage) {
    TempDir dir;
    const auto expect_error = [](const std::filesystem::path& file, const std::string& fragment) {
        try {
            read_xlsx_sheet(file);
            ADD_FAILURE() << "no error for " << file;
        } catch (const XlsxError& e) {
            EXPECT_NE(std::string(e.what()).find(fragment), std::string::npos) << e.what();
        }
    };
    expect_error(dir / "absent.xlsx", "No such file");
    test::write_file(dir / "plain.xlsx", "this is no zip");
    expect_error(dir / "plain.xlsx", "not a zip");
    expect_error(dir.path(), "it is a folder");

    Json parts = test::xlsx_parts("<row><c><v>1</v></c></row>");
    parts["xl/worksheets/sheet1.xml"] = "<worksheet><sheetData><row><c><v>1</v></row></sheetData>";
    test::make_zip(parts, dir / "broken.xlsx");
    expect_error(dir / "broken.xlsx", "not well-formed XML");

    parts = test::xlsx_parts("<row><c t=\"inlineStr\"><is><t>&big;</t></is></c></row>");
    parts["xl/worksheets/sheet1.xml"] =
        "<?xml version=\"1.0\"?><!DOCTYPE worksheet [<!ENTITY a \"aaaaaaaaaa\"><!ENTITY big \"&a;&a;&a;&a;\">]>" +
        parts["xl/worksheets/sheet1.xml"].get<std::string>();
    test::make_zip(parts, dir / "dtd.xlsx");
    expect_error(dir / "dtd.xlsx", "DTD");

    parts = test::xlsx_parts("<row><c t=\"s\"><v>4</v></c></row>", "<si><t>only</t></si>");
    test::make_zip(parts, dir / "sst.xlsx");
    expect_error(dir / "sst.xlsx", "shared string 4");

    parts = test::xlsx_parts("<row><c><v>12abc</v></c></row>");
    test::make_zip(parts, dir / "nan.xlsx");
    expect_error(dir / "nan.xlsx", "A1 holds no number");

    parts = test::xlsx_parts("<row r=\"2000000\"><c><v>1</v></c></row>");
    test::make_zip(parts, dir / "far.xlsx");
    expect_error(dir / "far.xlsx", "outside the sheet");

    parts = test::xlsx_parts("");
    parts["xl/sharedStrings.xml"] = Json{{"blanks", XLSX_MAX_PART_BYTES + 1}};
    test::make_zip(parts, dir / "bomb.xlsx");
    // Past what any workbook may inflate to, and far past what one of its size may.
    expect_error(dir / "bomb.xlsx", "Part xl/sharedStrings.xml is larger than ");
}

}  // namespace
}  // namespace velquor::logic

namespace velquor::logic {

// Small workbooks that spell huge sheets: each is read under a memory and a time limit.
TEST(XlsxReader, SparseAndRepetitiveWorkbooksAreReadWithinBounds) {
    TempDir dir;
    // One cell at the last column (XFD) on each of 3,900 rows: 64 million cells if stored densely.
    std::string far_cells;
    for (int r = 1; r <= 3900; ++r) far_cells += "<row r=\"" + std::to_string(r) + "\"><c r=\"XFD" + std::to_string(r) + "\"><v>" + std::to_string(r) + "</v></c></row>";
    test::make_zip(test::xlsx_parts(far_cells), dir / "far.xlsx");
    const test::BoundedResult far = test::run_bounded([&] {
        const XlsxSheet sheet = read_xlsx_sheet(dir / "far.xlsx");
        return std::to_string(sheet.rows.size()) + " rows, " + std::to_string(sheet.rows[3899].size()) + " wide, last " +
               xlsx_value_str(sheet.rows[3899][16383]) + ", first cell '" + xlsx_value_str(sheet.rows[0][0]) + "'";
    });
    ASSERT_TRUE(far.finished) << far.failure;
    EXPECT_EQ(far.text, "3900 rows, 16384 wide, last 3900, first cell ''");

    // Twenty million empty shared strings in a part of a few hundred KB: 100 MB of text, scanned as
    // it inflates, and only the three items the cells name are kept.
    Json parts = test::xlsx_parts("<row><c t=\"s\"><v>0</v></c><c t=\"s\"><v>19999999</v></c><c t=\"s\"><v>5</v></c></row>");
    const std::string ns = R"(xmlns="http://schemas.openxmlformats.org/spreadsheetml/2006/main")";
    parts["xl/sharedStrings.xml"] = Json{{"head", "<sst " + ns + "><si><t>first</t></si>"},
                                         {"repeat", "<si/>"},
                                         {"times", 19999998},
                                         {"tail", "<!-- <si> --><si><r><t>la</t></r><r><t><![CDATA[st</si>]]></t></r></si></sst>"}};
    test::make_zip(parts, dir / "strings.xlsx");
    ASSERT_LT(std::filesystem::file_size(dir / "strings.xlsx"), 1024u * 1024u);
    const test::BoundedResult strings = test::run_bounded([&] {
        const XlsxSheet sheet = read_xlsx_sheet(dir / "strings.xlsx");
        const XlsxRow& row = sheet.rows.at(0);
        return xlsx_value_str(row[0]) + "|" + xlsx_value_str(row[1]) + "|" + xlsx_value_str(row[2]) + "|" +
               std::to_string(row.cells().size());
    });
    ASSERT_TRUE(strings.finished) << strings.failure;
    EXPECT_EQ(strings.text, "first|last</si>||3");
}

// The sheet is read as it inflates and what its cells take is bound to the workbook's size: a
// sheet of 17 million minimal cells deflated to a few hundred KB is refused before its cells
// pass that bound, one of 15 million empty cells at the count every sheet is held to, and one
// whose markup is large but whose values are few is read, all within 512 MB and 5 s.
TEST(XlsxReader, SheetsThatWouldTakeManyTimesTheWorkbooksSizeAreRefused) {
    TempDir dir;
    struct Case {
        const char* file;
        std::string cell;
        int times;
        std::string message;
    };
    const auto times = [](const std::string& unit, int n) {
        std::string out;
        for (int i = 0; i < n; ++i) out += unit;
        return out;
    };
    // A formula of 740 characters: the sheet's markup is far larger than its values.
    std::string long_formula = "0";
    for (int i = 0; i < 20; ++i) long_formula += "+SUM(Tank_Level_" + std::to_string(1000 + i) + ":Tank_Level_9999)";
    const std::vector<Case> cases = {
        {"cells.xlsx", "</row><row>" + times("<c><v>1</v></c>", 1000), 17000,
         "threw: The sheet is too large to read: its cells would take more than "},
        {"elements.xlsx", "</row><row>" + times("<c/>", 1000), 15000, "threw: The sheet has more cells than can be read"},
        {"one_row.xlsx", "<c><v>1</v></c>", 17000000, "threw: Row 1 has more than 16384 cells"},
        {"formulas.xlsx", "</row><row><c><f>" + long_formula + "</f><v>1.5</v></c><c t=\"str\"><f>A1</f><v>done</v></c>",
         150000, "read 150001 rows, 300000 cells, last 1.5 done"},
    };
    for (const Case& c : cases) {
        Json parts = test::xlsx_parts("");
        parts["xl/worksheets/sheet1.xml"] = Json{{"head", "<worksheet><sheetData><row>"},
                                                 {"repeat", c.cell},
                                                 {"times", c.times},
                                                 {"tail", "</row></sheetData></worksheet>"}};
        test::make_zip(parts, dir / c.file);
        ASSERT_LT(std::filesystem::file_size(dir / c.file), 1024u * 1024u) << c.file;
        const test::BoundedResult r = test::run_bounded(
            [&] {
                const XlsxSheet sheet = read_xlsx_sheet(dir / c.file);
                std::size_t cells = 0;
                for (const XlsxRow& row : sheet.rows) cells += row.cells().size();
                const XlsxRow& last = sheet.rows.back();
                return "read " + std::to_string(sheet.rows.size()) + " rows, " + std::to_string(cells) + " cells, last " +
                       xlsx_value_str(last[0]) + " " + xlsx_value_str(last[1]);
            },
            512, 5);
        ASSERT_TRUE(r.finished) << c.file << ": " << r.failure;
        EXPECT_EQ(r.text.rfind(c.message, 0), 0u) << c.file << ": " << r.text;
    }
}

// Many cells naming one long shared string are refused, not copied without end.
TEST(XlsxReader, CellsRepeatingALongSharedStringAreBounded) {
    TempDir dir;
    Json parts = test::xlsx_parts("");
    parts["xl/sharedStrings.xml"] = Json{{"head", "<sst><si><t>"}, {"repeat", "x"}, {"times", 1 << 20}, {"tail", "</t></si></sst>"}};
    parts["xl/worksheets/sheet1.xml"] =
        Json{{"head", "<worksheet><sheetData><row>"}, {"repeat", "<c t=\"s\"><v>0</v></c>"}, {"times", 16000}, {"tail", "</row></sheetData></worksheet>"}};
    test::make_zip(parts, dir / "copies.xlsx");
    const test::BoundedResult r = test::run_bounded([&] {
        read_xlsx_sheet(dir / "copies.xlsx");
        return std::string("accepted");
    });
    ASSERT_TRUE(r.finished) << r.failure;
    EXPECT_EQ(r.text.rfind("threw: The sheet is too large to read: its cells would take more than 65 MB in memory, "
                           "the most a workbook of ", 0), 0u) << r.text;
}

}  // namespace velquor::logic

namespace velquor::logic {

// The sheet is scanned in pieces as it inflates: characters of several bytes and markup that
// straddle two pieces read as when whole, and a place written twice keeps its last value, a
// shared string included.
TEST(XlsxReader, StreamedSheetReadsAsAWholeOne) {
    TempDir dir;
    const std::string word = "Gr\u00fc\u00dfe \u2713 \U0001F600";
    std::string rows;
    for (int r = 1; r <= 9000; ++r)
        rows += "<row r=\"" + std::to_string(r) + "\"><c r=\"A" + std::to_string(r) + "\" t=\"inlineStr\"><is><t>" + word +
                std::string(static_cast<std::size_t>(r % 7), 'x') + "</t></is></c><c t=\"s\"><v>" + std::to_string(r % 2) +
                "</v></c></row>";
    rows += "<row r=\"1\"><c r=\"A1\" t=\"s\"><v>1</v></c><c r=\"B1\"><v>5</v></c></row>"
            "<row r=\"2\"><c r=\"B2\" t=\"s\"><v>0</v></c><c r=\"B2\" t=\"s\"><v>1</v></c></row>";
    test::make_zip(test::xlsx_parts(rows, "<si><t>even \u00e9</t></si><si><r><t>odd</t></r><r><t> \u2713</t></r></si>"),
                   dir / "stream.xlsx");
    const XlsxSheet sheet = read_xlsx_sheet(dir / "stream.xlsx");
    ASSERT_EQ(sheet.rows.size(), 9000u);
    std::size_t wrong = 0;
    for (int r = 3; r <= 9000; ++r) {
        const XlsxRow& row = sheet.rows[static_cast<std::size_t>(r - 1)];
        if (row[0] != XlsxValue(word + std::string(static_cast<std::size_t>(r % 7), 'x')) ||
            row[1] != XlsxValue(std::string(r % 2 ? "odd \u2713" : "even \u00e9")))
            ++wrong;
    }
    EXPECT_EQ(wrong, 0u);
    EXPECT_EQ(sheet.rows[0], (XlsxRow{text("odd \u2713"), num(5)}));
    EXPECT_EQ(sheet.rows[1], (XlsxRow{text(("Gr\u00fc\u00dfe \u2713 \U0001F600xx")), text("odd \u2713")}));
}

}  // namespace velquor::logic
