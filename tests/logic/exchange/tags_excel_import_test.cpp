/*
 * Writes small workbooks into a temporary directory, reads them back through the tag list importer
 * and compares the result with the expected values. The checks follow a sheet in the importer's
 * own order: header words become column positions, rows become records or skipped rows, and
 * records become tag entries, with one entry per array element. Failures of the whole workbook
 * surface as WorkbookError, and tests compare its message text, so a change of wording in the
 * importer shows up here. The later tests edit exported workbooks and check the notes about cells
 * that were not taken as written. Tests share no files, since each one that needs a workbook
 * creates its own TempDir.
 */
#include <gtest/gtest.h>

#include "logic/exchange/io_mapping_excel.h"
#include "logic/exchange/tags_excel.h"
#include "peers/xlsx_peer.h"
#include "support/temp_dir.h"

namespace velquor::logic {
namespace {

using test::TempDir;

// Rows built under this header place their cells by position, so the order matters: Element is
// index 1, Data Type 2, DIM 3 and Initial Value 7. Moving a word here shifts what those rows mean.
const Json STANDARD_HEADER =
    Json::array({"UDT_Name", "Element", "Data Type", "DIM", "ADDRESS", "UDT_Type", "Description", "Initial Value"});

// Turns the outcome of an import into one string that can be compared. An import that succeeds
// gives "no error", so a test expecting a message fails with readable text. Exceptions of other
// types are not caught here and fail the calling test.
std::string tags_import_error_of(const std::filesystem::path& file) {
    try {
        import_tags_from_excel(file);
    } catch (const WorkbookError& e) {
        return e.what();
    }
    return "no error";
}

// The words are given in lower case, and the result maps a role to its zero-based column, leaving
// out roles that were not found. In the second case "x" and the blank header take no role but
// still count as positions, so "udt name" is column 4. For a repeated role the first column stays:
// "array size" keeps array_dim and "count" is left over.
TEST(TagListImport, FindsColumnsByTheirHeaderWords) {
    using Cols = std::map<std::string, std::size_t>;
    const std::vector<std::pair<std::vector<std::string>, Cols>> cases{
        {{"udt_name", "element", "data type", "dim", "address", "udt_type", "description", "initial value"},
         {{"udt", 0}, {"elem", 1}, {"dtype", 2}, {"array_dim", 3}, {"address", 4}}},
        {{"x", "qty", "data type", "", "udt name", "element name"},
         {{"array_dim", 1}, {"dtype", 2}, {"udt", 4}, {"elem", 5}}},
        // A second Element is left over; Elements after an Element column is the DIM column.
        {{"element", "element", "elements", "datatype"}, {{"elem", 0}, {"array_dim", 2}, {"dtype", 3}}},
        {{"plc address", "array size", "count"}, {{"address", 0}, {"array_dim", 1}}},
        // A header passing an earlier test whose role is taken falls through to the later ones.
        {{"udt name", "udt name length"}, {{"udt", 0}, {"array_dim", 1}}},
        {{}, {}},
    };
    // The header length printed on failure identifies the case, because the lengths 8, 6, 4, 3, 2
    // and 0 all differ. A new case should keep its length distinct, or the message becomes
    // ambiguous.
    for (const auto& [header, expected] : cases) EXPECT_EQ(_find_columns(header), expected) << header.size();
}

// Header words are matched whatever their case, and the Notes column is passed over. The row
// holding just blanks yields neither an entry nor a skipped row, which is why skipped must be
// empty.
TEST(TagListImport, HandTypedSheetWithOtherHeadersAndExtraColumns) {
    TempDir dir;
    const auto file = dir / "hand.xlsx";
    test::make_sheet(Json::array({
                         Json::array({"udt name", "Notes", "ELEMENT", "data type", "Qty", "PLC Address", "UDT Type"}),
                         Json::array({"Motor1", "x", "Run", "BOOL", nullptr, nullptr, "Motor_UDT"}),
                         Json::array({"Motor1", nullptr, "Speed", "real", 1, nullptr, "Motor_UDT"}),
                         Json::array({" ", nullptr, "  "}),
                         Json::array({nullptr, nullptr, "Level", "REAL", 3, "HR:40001"}),
                     }),
                     file);
    const auto [entries, skipped] = import_tags_from_excel(file);
    EXPECT_TRUE(skipped.empty());
    // Builds the expected record. Description and initial value are fixed as empty because this
    // sheet has no columns for them, and the text under Notes must not end up in either.
    const auto entry = [](const char* name, const char* type, const char* address, int dim) {
        return Json{{"name", name},         {"data_type", type}, {"description", ""},
                    {"plc_address", address}, {"array_dim", dim},  {"initial_value", ""}};
    };
    // An empty address falls back to the full tag name, and an empty Qty counts as 1. Level with
    // Qty 3 becomes three entries whose addresses count up from HR:40001, while array_dim holds
    // the size of the whole array, 3, in every one of them.
    EXPECT_EQ(entries, Json::array({entry("Motor1.Run", "BOOL", "Motor1.Run", 1),
                                    entry("Motor1.Speed", "REAL", "Motor1.Speed", 1),
                                    entry("Level[0]", "REAL", "HR:40001", 3), entry("Level[1]", "REAL", "HR:40002", 3),
                                    entry("Level[2]", "REAL", "HR:40003", 3)}));
    // Key order is that of the tag records.
    EXPECT_EQ(entries[0].begin().key(), "name");
    EXPECT_EQ(std::prev(entries[0].end()).key(), "initial_value");
}

// Whatever the cell type, an initial value arrives as text. Whole numbers lose their fraction and
// exponent (50.0 gives "50", 1e20 is written out in full), other numbers keep a short form,
// negative zero loses its sign, and a formula stored without a result reads as empty.
TEST(TagListImport, CellTextRule) {
    TempDir dir;
    // Initial Value cells of every kind; the Element column names each case.
    const std::vector<std::pair<Json, std::string>> cases{
        {true, "TRUE"},
        {false, "FALSE"},
        {50, "50"},
        {50.0, "50"},
        {12.5, "12.5"},
        {0.00001, "1e-05"},
        {1e20, "100000000000000000000"},
        {-0.0, "0"},
        {"  text  ", "text"},
        {Json{{"date", "2024-03-05T14:07:09"}}, "2024-03-05 14:07:09"},
        {Json{{"formula", "=1+1"}}, ""},
    };
    Json rows = Json::array({STANDARD_HEADER});
    // The element name carries the case index and DIM is 1, so each row gives exactly one entry
    // and entries[i] belongs to cases[i].
    for (std::size_t i = 0; i < cases.size(); ++i)
        rows.push_back(Json::array({nullptr, "T" + std::to_string(i), "STRING", 1, nullptr, nullptr, nullptr, cases[i].first}));
    // This row ends after Data Type, which is enough for it to be read. Both numbers become "7",
    // and joining instance and element with a dot gives "7.7".
    rows.push_back(Json::array({7, 7, "INT"}));  // a number as UDT_Name and Element
    test::make_sheet(rows, dir / "cells.xlsx");
    const auto [entries, skipped] = import_tags_from_excel(dir / "cells.xlsx");
    // Stops the test if a row was dropped or expanded, because the indexing below would then pair
    // entries with the wrong cases.
    ASSERT_EQ(entries.size(), cases.size() + 1);
    for (std::size_t i = 0; i < cases.size(); ++i) EXPECT_EQ(entries[i]["initial_value"], cases[i].second) << i;
    EXPECT_EQ(entries[cases.size()]["name"], "7.7");

    // A float stored with its fraction digits (as Excel may) loses a zero fraction, like 3.0.
    const std::string data =
        "<row><c t=\"inlineStr\"><is><t>Element</t></is></c><c t=\"inlineStr\"><is><t>Data Type</t></is></c>"
        "<c t=\"inlineStr\"><is><t>Initial Value</t></is></c></row>"
        "<row><c t=\"inlineStr\"><is><t>A</t></is></c><c t=\"inlineStr\"><is><t>REAL</t></is></c><c><v>3.0</v></c></row>";
    // The sheet XML is written out by hand so that the stored text of the number is exactly 3.0.
    // Its cells carry no references, so their order within the row decides the column.
    test::make_zip(test::xlsx_parts(data), dir / "float.xlsx");
    EXPECT_EQ(import_tags_from_excel(dir / "float.xlsx").first[0]["initial_value"], "3");
}

// A numeric DIM is cut to its whole part and raised to at least 1, so 2.9 gives 2 and -4 gives 1.
// Text counts if it is a whole number after trimming: " 3 " gives 3, but "3.0" falls back to 1, as
// do dates and empty cells. The largest DIM accepted is 65536; beyond it the row is skipped
// instead of being clamped.
TEST(TagListImport, DimFromTheRawValue) {
    TempDir dir;
    const std::vector<std::pair<Json, std::int64_t>> cases{
        {3, 3},         {2.7, 2},     {2.9, 2},      {0, 1},        {-4, 1},         {"3.0", 1},     {" 3 ", 3},
        {"abc", 1},     {nullptr, 1}, {"", 1},       {true, 1},     {"-2", 1},       {65536, 65536},
        {Json{{"date", "2024-03-05T00:00:00"}}, 1},
    };
    Json rows = Json::array({Json::array({"Element", "Data Type", "DIM"})});
    for (std::size_t i = 0; i < cases.size(); ++i) rows.push_back(Json::array({"T" + std::to_string(i), "INT", cases[i].first}));
    rows.push_back(Json::array({"Short", "INT"}));  // ends before the DIM column
    // Beyond the element bound, as a number, a huge text and a huge float.
    for (const Json& big : {Json(65537), Json("99999999999999999999"), Json(1e300)})
        rows.push_back(Json::array({"Big", "INT", big}));
    test::make_sheet(rows, dir / "dim.xlsx");
    // Reads the records before arrays are expanded. That keeps one record per row, so index i
    // still matches case i even where DIM is 65536.
    const auto [records, skipped] = _read_tag_rows(dir / "dim.xlsx");
    ASSERT_EQ(records.size(), cases.size() + 1);
    for (std::size_t i = 0; i < cases.size(); ++i) EXPECT_EQ(records[i].dim, cases[i].second) << i;
    EXPECT_EQ(records[cases.size()].dim, 1);
    // Sheet rows count from 1 and the header is row 1. The 14 cases fill rows 2 to 15 and "Short"
    // is row 16, so the first oversized row is 14 + 3 = 17.
    const std::int64_t first_big = static_cast<std::int64_t>(cases.size()) + 3;
    EXPECT_EQ(skipped, (SkippedRows{{first_big, "DIM too large"}, {first_big + 1, "DIM too large"},
                                    {first_big + 2, "DIM too large"}}));
}

// Row numbers are those a user sees in the sheet, so the blank row 3 still counts although it is
// not reported. Element is deliberately the last column: row 4, with two cells, ends before it and
// is "too short", whereas rows 5 and 6 reach it but have a blank type. Cells beyond the header, as
// in row 10, do no harm.
TEST(TagListImport, SkippedRowsWithTheirSheetNumbers) {
    TempDir dir;
    test::make_sheet(Json::array({
                         Json::array({"Data Type", "Description", "Element"}),
                         Json::array({"BOOL", "fine", "A"}),
                         Json::array({nullptr, "   ", nullptr}),            // blank: passed over
                         Json::array({"BOOL", "no element"}),               // ends before Element
                         Json::array({"", nullptr, "B"}),
                         Json::array({" ", nullptr, "B"}),
                         Json::array({"Motor_UDT", nullptr, "C"}),
                         Json::array({"real", nullptr, "D"}),
                         Json::array({"udt", nullptr, "E"}),
                         Json::array({"BOOL", nullptr, "F", "extra"}),
                         Json::array({"INT", nullptr, "HR:1"}),
                         Json::array({"INT", nullptr, "Wide", nullptr}),
                     }),
                     dir / "skips.xlsx");
    const auto [rows, skipped] = _read_tag_rows(dir / "skips.xlsx");
    EXPECT_EQ(skipped, (SkippedRows{{4, "row too short"},
                                    {5, "missing Element or Data Type"},
                                    {6, "missing Element or Data Type"},
                                    {7, "unknown Data Type 'MOTOR_UDT'"}}));
    // Flattens each record into element, type and description joined by colons. The element "HR:1"
    // contains a colon itself and is kept whole, hence "HR:1:INT:".
    std::vector<std::pair<std::int64_t, std::string>> got;
    for (const TagSheetRow& r : rows) got.emplace_back(r.row_no, r.elem + ":" + r.dtype + ":" + r.description);
    EXPECT_EQ(got, (std::vector<std::pair<std::int64_t, std::string>>{
                       {2, "A:BOOL:fine"}, {8, "D:REAL:"}, {9, "E:UDT:"}, {10, "F:BOOL:"}, {11, "HR:1:INT:"}, {12, "Wide:INT:"}}));
}

TEST(TagListImport, WorkbookErrors) {
    TempDir dir;
    const std::string missing =
        "Could not find all required columns.\nExpected at least 'Element' and 'Data Type' in the header row "
        "(UDT_Name, UDT_Type, DIM, ADDRESS, Description and Initial Value are optional).";
    // Tests just the beginning of the message, since what follows "Cannot read " is left open
    // here. The other messages in this test are compared in full.
    EXPECT_EQ(tags_import_error_of(dir / "absent.xlsx").rfind("Could not open workbook: Cannot read ", 0), 0u);
    test::write_file(dir / "text.xlsx", "UDT_Name,Element\n");
    EXPECT_EQ(tags_import_error_of(dir / "text.xlsx"), "Could not open workbook: File is not a zip file");

    // With a single sheet there is no other one to name, so the message stays at its short form.
    test::make_sheet(Json::array(), dir / "empty.xlsx");
    EXPECT_EQ(tags_import_error_of(dir / "empty.xlsx"), "File is empty.");
    // The header is looked for in the first row alone. Here that row is empty and the right words
    // stand in row 2, so the columns count as not found.
    test::make_sheet(Json::array({nullptr, Json::array({"UDT_Name", "Element", "Data Type"})}), dir / "low.xlsx");
    EXPECT_EQ(tags_import_error_of(dir / "low.xlsx"), missing);
    // A bare "Type" is not accepted as Data Type, even though the data below it would fit.
    test::make_sheet(Json::array({Json::array({"UDT_Name", "Element", "Type"}), Json::array({"", "A", "BOOL"})}),
                     dir / "notype.xlsx");
    EXPECT_EQ(tags_import_error_of(dir / "notype.xlsx"), missing);

    // The template saved with its Instructions sheet active.
    const Json tags_sheet = Json{{"title", "TAGS_List"}, {"rows", Json::array({STANDARD_HEADER})}};
    const Json help = Json{{"title", "Instructions"}, {"rows", Json::array({Json::array({"How to fill in the TAGS_List sheet"})})}};
    // The active index counts from zero, so 1 selects the second sheet. The import fails on that
    // sheet although the first one has a complete header.
    test::make_xlsx(Json{{"sheets", Json::array({tags_sheet, help})}, {"active", 1}}, dir / "help.xlsx");
    EXPECT_EQ(tags_import_error_of(dir / "help.xlsx"), missing);
    // The active sheet is read even when another is titled TAGS_List.
    const Json other = Json{{"title", "Mine"}, {"rows", Json::array({STANDARD_HEADER, Json::array({"", "Z", "INT"})})}};
    test::make_xlsx(Json{{"sheets", Json::array({tags_sheet, other})}, {"active", 1}}, dir / "other.xlsx");
    EXPECT_EQ(import_tags_from_excel(dir / "other.xlsx").first[0]["name"], "Z");
}

// Two differences are expected on the way back: an empty address returns as the tag's own name,
// and initial values return as text, so the number 0 is "0" and null is "".
TEST(TagListImport, ExportThenImportGivesTheSameTags) {
    TempDir dir;
    Json tags = Json::array();
    const auto add = [&tags](const std::string& name, const char* type, const std::string& address, Json initial,
                             const char* description = "") {
        tags.push_back(Json{{"name", name},          {"data_type", type},     {"plc_address", address},
                            {"description", description}, {"initial_value", initial}, {"array_dim", 1}});
    };
    add("Auto_Mode", "BOOL", "", "FALSE", "Machine in automatic mode");
    add("Tank_Level", "REAL", "HR:40001", 0, "Tank level in %");
    // The addresses run without a gap from HR:40010 to HR:40012 and the initial values are equal.
    // One row with one address, one value and a DIM of 3 can therefore reproduce all three tags.
    for (int i = 0; i < 3; ++i) add("Level[" + std::to_string(i) + "]", "INT", "HR:" + std::to_string(40010 + i), "7");
    for (int i = 0; i < 2; ++i) add("Sym[" + std::to_string(i) + "]", "DINT", "", nullptr);
    add("Soft_PLC:OUTPUTS.Valve1", "BOOL", "DB1.0.BOOL", "TRUE", "Grüße");
    add("Stamp", "DATE_TIME", "D100", "", "");
    export_tags_to_excel(tags, dir / "tags.xlsx");
    const auto [entries, skipped] = import_tags_from_excel(dir / "tags.xlsx");
    EXPECT_TRUE(skipped.empty());
    ASSERT_EQ(entries.size(), tags.size());
    for (std::size_t i = 0; i < tags.size(); ++i) {
        const Json& t = tags[i];
        const Json& e = entries[i];
        EXPECT_EQ(e["name"], t["name"]);
        EXPECT_EQ(e["data_type"], t["data_type"]);
        EXPECT_EQ(e["description"], t["description"]);
        const std::string address = t["plc_address"].get<std::string>();
        // Applies to array elements too: Sym[1] has no address and comes back with "Sym[1]".
        EXPECT_EQ(e["plc_address"], address.empty() ? t["name"] : t["plc_address"]) << e.dump();
        const Json& init = t["initial_value"];
        EXPECT_EQ(e["initial_value"], init.is_null() ? "" : init.is_string() ? init.get<std::string>() : init.dump());
    }
    // The tags went in with array_dim 1, but Level returns with the size of its array. That is why
    // the loop above does not compare this field.
    EXPECT_EQ(entries[2]["array_dim"], 3);
}

}  // namespace
}  // namespace velquor::logic

namespace velquor::logic {
namespace {

std::vector<std::string> note_texts(const CellNotes& notes) {
    std::vector<std::string> out;
    for (const CellNote& n : notes) out.push_back(n.text());
    return out;
}

// An exported tag list edited in another tool (openpyxl): formulas saved without results, a
// comma decimal and a fraction in DIM, names routines cannot use and a repeated row. The import
// takes what the format takes and lists every cell it did not take as written.
TEST(TagListImport, AWorkbookEditedElsewhereImportsWithAReportOfEveryCellNotTakenAsWritten) {
    TempDir dir;
    // 255 characters is the longest name accepted without a note; the 300-character one is
    // imported too, but reported.
    const std::string longest = std::string(255, 'M');
    const std::string too_long = std::string(300, 'N');
    const auto tag = [](const char* name, const char* type) {
        return Json{{"name", name}, {"data_type", type}, {"plc_address", ""}, {"description", ""}};
    };
    // The order fixes the rows named in the notes below: the header is row 1, Pump_Run row 2,
    // Speed row 3, Levels row 4, and the over-long name row 8. The Speed row appended afterwards
    // becomes row 9.
    export_tags_to_excel(Json::array({tag("Pump_Run", "BOOL"), tag("Speed", "REAL"), tag("Levels", "INT"),
                                      tag("Motor 1", "BOOL"), tag("1st_Pump", "BOOL"),
                                      tag(longest.c_str(), "BOOL"), tag(too_long.c_str(), "BOOL")}),
                         dir / "tags.xlsx");
    const auto cell = [](const char* ref, Json value) { return Json{{"sheet", "TAGS_List"}, {"cell", ref}, {"value", value}}; };
    test::edit_xlsx(Json{{"cells", Json::array({cell("D2", "=1+1"), cell("G2", "=B2"), cell("D3", "5,5"),
                                                cell("D4", 2.7)})},
                         {"append", Json::array({Json{{"sheet", "TAGS_List"}, {"row", Json::array({nullptr, "Speed", "REAL", 1})}}})}},
                    dir / "tags.xlsx");

    const TagWorkbookImport read = import_tags_and_udts_from_excel(dir / "tags.xlsx", Json::array());
    std::vector<std::string> names;
    for (const Json& e : read.entries) names.push_back(e["name"].get<std::string>());
    // DIM 2.7 on Levels is cut to 2 and gives two elements, and the unusable names are still
    // imported. The second Speed is absent here, yet skipped stays empty, because a repeated row
    // is reported as a cell note.
    EXPECT_EQ(names, (std::vector<std::string>{"Pump_Run", "Speed", "Levels[0]", "Levels[1]", "Motor 1", "1st_Pump",
                                                longest, too_long}));
    EXPECT_EQ(read.entries[0]["description"], "");
    EXPECT_TRUE(read.skipped.empty());
    const std::string formula = "a formula saved without its result (the program that saved it did not calculate it); read as empty";
    const std::string unusable = "\" is no name that routines and designers can refer to (letters, digits and _ not "
                                 "beginning with a digit, parts joined by \".\", no Structured Text word); taken as written";
    // The notes follow the sheet row by row, and the order is part of the comparison. A long name
    // is quoted by its first 40 characters.
    EXPECT_EQ(note_texts(read.cells), (std::vector<std::string>{
                                          "TAGS_List!D2: " + formula,
                                          "TAGS_List!G2: " + formula,
                                          "TAGS_List!D3: text \"5,5\" is no whole number; DIM 1 used",
                                          "TAGS_List!D4: 2.7 is no whole number; DIM 2 used",
                                          "TAGS_List!B5: the tag name \"Motor 1" + unusable,
                                          "TAGS_List!B6: the tag name \"1st_Pump" + unusable,
                                          "TAGS_List!B8: the tag name \"" + std::string(40, 'N') +
                                              "...\" is 300 characters long, more than the 255 a tag name should "
                                              "hold; taken as written",
                                          "TAGS_List!B9: the tag \"Speed\" is given already by row 3; this row is left out",
                                      }));
    // The plain import makes the same report.
    CellNotes plain;
    // The entries can be equal because no row has a UDT_Name, so the import with types adds no
    // udt_ fields to them.
    EXPECT_EQ(import_tags_from_excel(dir / "tags.xlsx", &plain).first, read.entries);
    EXPECT_EQ(plain, read.cells);
}

// A workbook saved with an empty sheet active is refused by naming the sheets it does hold.
TEST(TagListImport, AnEmptyActiveSheetIsRefusedNamingTheSheetsTheWorkbookHolds) {
    TempDir dir;
    export_tags_to_excel(Json::array({Json{{"name", "A"}, {"data_type", "BOOL"}}}), dir / "tags.xlsx");
    // The added sheet has no rows and becomes the active one, while TAGS_List keeps its data and
    // is not used in its place.
    test::edit_xlsx(Json{{"new_sheets", Json::array({"Notes"})}, {"active", "Notes"}}, dir / "tags.xlsx");
    EXPECT_EQ(tags_import_error_of(dir / "tags.xlsx"),
              "File is empty.\nThe workbook's active sheet \"Notes\" has no rows; it also holds \"TAGS_List\". Make the "
              "sheet with the rows the active one and save the workbook again.");
    // The I/O mapping reader must refuse the same workbook with the same opening words. The first
    // 50 characters reach exactly to the closing quote after Notes, so the rest of its message may
    // differ.
    CellNotes notes;
    try {
        parse_io_mapping_excel(dir / "tags.xlsx", &notes);
        ADD_FAILURE();
    } catch (const WorkbookError& e) {
        EXPECT_EQ(std::string(e.what()).substr(0, 50), "File is empty.\nThe workbook's active sheet \"Notes\"");
    }
}

}  // namespace
}  // namespace velquor::logic
