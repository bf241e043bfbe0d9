// The IO_Mapping workbook: hand-typed sheets written by openpyxl read into rows and skip
// reasons, the mappings of the hardware rows, and the tags they add.
#include <gtest/gtest.h>

#include <fstream>

#include "logic/exchange/io_mapping_excel.h"
#include "peers/xlsx_peer.h"
#include "support/temp_dir.h"

namespace velquor::logic {
namespace {

using test::TempDir;

const Json HEADER = Json::array({"UDT_Name", "Element", "Data Type", "DIM", "ADDRESS"});

std::string error_of(const std::filesystem::path& file) {
    try {
        parse_io_mapping_excel(file);
    } catch (const WorkbookError& e) {
        return e.what();
    }
    return "no error";
}

IoMappingRow row(const char* udt, const char* elem, const char* type, std::int64_t dim, const char* address) {
    return IoMappingRow{udt, elem, type, dim, address};
}

Json mapping(const std::string& raw, const std::string& bridge, const char* direction, const char* type) {
    return Json{{"raw_tag", raw}, {"bridge_tag", bridge}, {"direction", direction}, {"data_type", type}};
}

Json new_tag(const std::string& name, const char* type) {
    return Json{{"name", name}, {"data_type", type}, {"description", ""}, {"plc_address", name}, {"array_dim", 1}};
}

TEST(IoMappingExcel, ShuffledHeaderArrayRowToMappingsAndTags) {
    TempDir dir;
    const auto file = dir / "io.xlsx";
    test::make_sheet(Json::array({Json::array({"ADDRESS", "Data Type", "UDT_Name", "Element", "DIM"}),
                                  Json::array({"CO:1", "INT", "OUTPUTS", "Valve", 3}), Json::array({nullptr, "  "})}),
                     file);
    const auto [rows, skipped] = parse_io_mapping_excel(file);
    EXPECT_TRUE(skipped.empty());
    EXPECT_EQ(rows, std::vector<IoMappingRow>{row("OUTPUTS", "Valve", "INT", 3, "CO:1")});

    const Json mappings = build_mappings(rows);
    EXPECT_EQ(mappings, Json::array({mapping("CO:1", "OUTPUTS.Valve[0]", "Write", "INT"),
                                     mapping("CO:2", "OUTPUTS.Valve[1]", "Write", "INT"),
                                     mapping("CO:3", "OUTPUTS.Valve[2]", "Write", "INT")}));
    EXPECT_EQ(mappings[0].begin().key(), "raw_tag");

    const Json existing = Json::array({new_tag("Other", "REAL")});
    const Json tags = ensure_tags_exist(mappings, existing);
    EXPECT_EQ(tags, Json::array({new_tag("Other", "REAL"), new_tag("CO:1", "INT"), new_tag("OUTPUTS.Valve[0]", "INT"),
                                 new_tag("CO:2", "INT"), new_tag("OUTPUTS.Valve[1]", "INT"), new_tag("CO:3", "INT"),
                                 new_tag("OUTPUTS.Valve[2]", "INT")}));
    EXPECT_EQ(existing.size(), 1u);
    EXPECT_EQ(std::prev(tags[1].end()).key(), "array_dim");
}

TEST(IoMappingExcel, HeaderWordsAndWorkbookFailures) {
    TempDir dir;
    const auto variants = dir / "variants.xlsx";
    test::make_sheet(Json::array({Json::array({"Qty", "PLC Address", "DataType", "ELEMENT", " UDT Name ", "Notes"}),
                                  Json::array({2, "HR:40001", "dint", "Speed", "Motor", "x"})}),
                     variants);
    EXPECT_EQ(parse_io_mapping_excel(variants).first,
              std::vector<IoMappingRow>{row("Motor", "Speed", "DINT", 2, "HR:40001")});

    const std::string missing =
        "Could not find all required columns.\nExpected: 'UDT_Name', 'Element', 'Data Type', 'ADDRESS' in the header row.";
    const auto row2 = dir / "row2.xlsx";
    test::make_sheet(Json::array({Json::array({"IO list"}), HEADER, Json::array({"INPUTS", "Start", "BOOL", 1, "DI:1"})}),
                     row2);
    EXPECT_EQ(error_of(row2), missing);
    const auto no_address = dir / "no_address.xlsx";
    test::make_sheet(Json::array({Json::array({"UDT_Name", "Element", "Data Type", "DIM"})}), no_address);
    EXPECT_EQ(error_of(no_address), missing);

    const auto empty = dir / "empty.xlsx";
    test::make_sheet(Json::array(), empty);
    EXPECT_EQ(error_of(empty), "File is empty.");

    const auto not_a_workbook = dir / "notes.xlsx";
    std::ofstream(not_a_workbook) << "plain text";
    EXPECT_EQ(error_of(not_a_workbook).rfind("Could not open workbook: ", 0), 0u) << error_of(not_a_workbook);
    EXPECT_EQ(error_of(dir / "missing.xlsx").rfind("Could not open workbook: ", 0), 0u);
}

TEST(IoMappingExcel, ReadsTheActiveSheetWhateverItsName) {
    TempDir dir;
    const auto file = dir / "two.xlsx";
    test::make_xlsx(Json{{"sheets", Json::array({Json{{"title", "TAGS_List"},
                                                      {"rows", Json::array({HEADER, Json::array({"A", "B", "BOOL", 1, "X"})})}},
                                                 Json{{"title", "Rack 2"},
                                                      {"rows", Json::array({HEADER, Json::array({"INPUTS", "Start", "BOOL",
                                                                                                 nullptr, "DI:5"})})}}})},
                         {"active", 1}},
                    file);
    EXPECT_EQ(parse_io_mapping_excel(file).first, std::vector<IoMappingRow>{row("INPUTS", "Start", "BOOL", 1, "DI:5")});
}

TEST(IoMappingExcel, RowsSkippedWithTheirSheetNumbers) {
    TempDir dir;
    const auto file = dir / "rows.xlsx";
    test::make_sheet(Json::array({
                         HEADER,
                         Json::array({"INPUTS", "Start", " bool ", nullptr, "DI:1"}),           // 2
                         nullptr,                                                                // 3: no row at all
                         Json::array({"INPUTS", "Stop", "BOOL"}),                                // 4: ends before ADDRESS
                         Json::array({"", "Level", "REAL", 1, "HR:1"}),                          // 5
                         Json::array({"INPUTS", "Temp", "float", 1, "HR:2"}),                    // 6
                         Json::array({" ", nullptr, "\t"}),                                      // 7: blank
                         Json::array({"CMD", "Reset", "BOOL", 1}),                               // 8: ends before ADDRESS
                         Json::array({"CMD", "Mode", "UDT", 1, " "}),                            // 9: no hardware
                         Json::array({"INPUTS", "When", "date_time", 1, "HR:3"}),                // 10
                         Json::array({"INPUTS", "Big", "INT", 1e9, "HR:4"}),                     // 11
                         Json::array({"INPUTS", "Edge", "INT", 65537, "HR:5"}),                  // 12
                         Json::array({"INPUTS", "Most", "INT", 65536, " "}),                     // 13
                         Json::array({"INPUTS", "Far", "INT", 2, "HR:9223372036854775807"}),     // 14
                     }),
                     file);
    const auto [rows, skipped] = parse_io_mapping_excel(file);
    EXPECT_EQ(rows, (std::vector<IoMappingRow>{row("INPUTS", "Start", "BOOL", 1, "DI:1"), row("CMD", "Mode", "UDT", 1, ""),
                                               row("INPUTS", "When", "DATE_TIME", 1, "HR:3"),
                                               row("INPUTS", "Most", "INT", 65536, "")}));
    EXPECT_EQ(skipped, (SkippedRows{{4, "row too short"},
                                    {5, "missing UDT_Name, Element, or Data Type"},
                                    {6, "unknown Data Type 'FLOAT'"},
                                    {8, "row too short"},
                                    {11, "DIM too large"},
                                    {12, "DIM too large"},
                                    {14, "address out of range for DIM 2"}}));
    // A row without ADDRESS is read but makes no mapping.
    EXPECT_EQ(build_mappings(rows).size(), 2u);
}

TEST(IoMappingExcel, DimAndCellTextOfEachKind) {
    TempDir dir;
    // DIM cells: (value, length). The Element names each case.
    const std::vector<std::pair<Json, std::int64_t>> dims{
        {0, 1},   {-1, 1},     {"abc", 1}, {"4.0", 1}, {2.9, 2},           {" 3 ", 3},
        {true, 1}, {false, 1}, {-2.5, 1},  {"+2", 2},  {Json{{"date", "2024-03-05T00:00:00"}}, 1}};
    // Element cells: (value, text) by this sheet's rule: as Python prints the value, trimmed.
    const std::vector<std::pair<Json, std::string>> texts{
        {4.5, "4.5"},   {true, "True"},  {false, "False"}, {12, "12"},
        {0.00001, "1e-05"}, {"\t Valve \n", "Valve"}, {Json{{"date", "2024-03-05T14:07:09"}}, "2024-03-05 14:07:09"}};
    Json sheet = Json::array({HEADER});
    for (std::size_t i = 0; i < dims.size(); ++i)
        sheet.push_back(Json::array({"D", "d" + std::to_string(i), "INT", dims[i].first, "HR:1"}));
    for (const auto& [value, text] : texts) sheet.push_back(Json::array({"T", value, "BOOL", nullptr, "DI:1"}));
    const auto file = dir / "cells.xlsx";
    test::make_sheet(sheet, file);
    const auto [rows, skipped] = parse_io_mapping_excel(file);
    EXPECT_TRUE(skipped.empty());
    ASSERT_EQ(rows.size(), dims.size() + texts.size());
    for (std::size_t i = 0; i < dims.size(); ++i) EXPECT_EQ(rows[i].array_dim, dims[i].second) << dims[i].first.dump();
    for (std::size_t i = 0; i < texts.size(); ++i) EXPECT_EQ(rows[dims.size() + i].element, texts[i].second);

    // A float stored as a whole number prints with its ".0"; as a DIM it counts 4.
    const auto stored = dir / "stored.xlsx";
    const auto inline_text = [](const char* ref, const char* text) {
        return std::string("<c r=\"") + ref + "\" t=\"inlineStr\"><is><t>" + text + "</t></is></c>";
    };
    test::make_zip(test::xlsx_parts("<row r=\"1\">" + inline_text("A1", "UDT_Name") + inline_text("B1", "Element") +
                                    inline_text("C1", "Data Type") + inline_text("D1", "DIM") + inline_text("E1", "ADDRESS") +
                                    "</row><row r=\"2\">" + inline_text("A2", "T") + "<c r=\"B2\"><v>4.0</v></c>" +
                                    inline_text("C2", "INT") + "<c r=\"D2\"><v>4.0</v></c>" + inline_text("E2", "HR:1") +
                                    "</row>"),
                   stored);
    EXPECT_EQ(parse_io_mapping_excel(stored).first, std::vector<IoMappingRow>{row("T", "4.0", "INT", 4, "HR:1")});

    // Without a DIM column every row is one tag; a row ending before DIM reads as 1.
    const auto four = dir / "four.xlsx";
    test::make_sheet(Json::array({Json::array({"UDT_Name", "Element", "Data Type", "ADDRESS"}),
                                  Json::array({"INPUTS", "A", "BOOL", "DI:1"})}),
                     four);
    EXPECT_EQ(parse_io_mapping_excel(four).first, std::vector<IoMappingRow>{row("INPUTS", "A", "BOOL", 1, "DI:1")});
    const auto short_dim = dir / "short_dim.xlsx";
    test::make_sheet(Json::array({Json::array({"UDT_Name", "Element", "Data Type", "ADDRESS", "DIM"}),
                                  Json::array({"INPUTS", "A", "INT", "HR:1"})}),
                     short_dim);
    EXPECT_EQ(parse_io_mapping_excel(short_dim).first, std::vector<IoMappingRow>{row("INPUTS", "A", "INT", 1, "HR:1")});
}

TEST(IoMappingExcel, DirectionsAndElementAddresses) {
    const Json mappings = build_mappings({row("Outputs", "Lamp", "BOOL", 1, "CO:7"), row("INPUTS", "Start", "BOOL", 1, "DI:1"),
                                          row("DO_OUT_1", "Horn", "BOOL", 1, "CO:8"),
                                          row("do_output_1", "Siren", "BOOL", 1, "CO:9"),
                                          row("INPUTS", "Card", "BOOL", 2, "Local:1:I.Data.0"),
                                          row("CMD", "Reset", "BOOL", 1, "")});
    EXPECT_EQ(mappings, Json::array({mapping("CO:7", "Outputs.Lamp", "Write", "BOOL"),
                                     mapping("DI:1", "INPUTS.Start", "Read", "BOOL"),
                                     mapping("CO:8", "DO_OUT_1.Horn", "Read", "BOOL"),
                                     mapping("CO:9", "do_output_1.Siren", "Write", "BOOL"),
                                     mapping("Local:1:I.Data.0", "INPUTS.Card[0]", "Read", "BOOL"),
                                     mapping("Local:1:I.Data.0[1]", "INPUTS.Card[1]", "Read", "BOOL")}));
}

TEST(IoMappingExcel, EnsureTagsExistMatchesNamesExactly) {
    const Json existing = Json::array({new_tag("INPUTS.Start", "BOOL"), new_tag("inputs.stop", "BOOL")});
    const Json before = existing;
    Json mappings = build_mappings({row("INPUTS", "Start", "BOOL", 1, "DI:1"), row("INPUTS", "Stop", "BOOL", 1, "DI:2"),
                                    row("INPUTS", "StopCopy", "INT", 1, "DI:2")});
    mappings.push_back(Json{{"raw_tag", "DI:9"}, {"bridge_tag", "INPUTS.Untyped"}});
    const Json tags = ensure_tags_exist(mappings, existing);
    EXPECT_EQ(tags, Json::array({new_tag("INPUTS.Start", "BOOL"), new_tag("inputs.stop", "BOOL"), new_tag("DI:1", "BOOL"),
                                 new_tag("DI:2", "BOOL"), new_tag("INPUTS.Stop", "BOOL"), new_tag("INPUTS.StopCopy", "INT"),
                                 new_tag("DI:9", "BOOL"), new_tag("INPUTS.Untyped", "BOOL")}));
    EXPECT_EQ(existing, before);
    EXPECT_EQ(ensure_tags_exist(mappings, Json()).size(), 7u);
}

}  // namespace
}  // namespace velquor::logic

namespace velquor::logic {
namespace {

// Cells the IO_Mapping reader does not take as written are listed with their sheet and cell; the
// rows are still read as the format says.
TEST(IoMappingExcel, CellsNotTakenAsWrittenAreReported) {
    TempDir dir;
    test::make_sheet(Json::array({HEADER,
                                  Json::array({"INPUTS", "Start", "BOOL", Json{{"formula", "=1+1"}}, "X0"}),
                                  Json::array({"INPUTS", "Level", "INT", "2,5", "D0"}),
                                  Json::array({"INPUTS", "Start", "BOOL", 1, "X1"})}),
                     dir / "io.xlsx");
    CellNotes notes;
    const auto [rows, skipped] = parse_io_mapping_excel(dir / "io.xlsx", &notes);
    EXPECT_EQ(rows, (std::vector<IoMappingRow>{row("INPUTS", "Start", "BOOL", 1, "X0"), row("INPUTS", "Level", "INT", 1, "D0"),
                                               row("INPUTS", "Start", "BOOL", 1, "X1")}));
    EXPECT_TRUE(skipped.empty());
    std::vector<std::string> texts;
    for (const CellNote& n : notes) texts.push_back(n.text());
    EXPECT_EQ(texts, (std::vector<std::string>{
                         "TAGS_List!D2: a formula saved without its result (the program that saved it did not calculate "
                         "it); read as empty",
                         "TAGS_List!D3: text \"2,5\" is no whole number; DIM 1 used",
                         "TAGS_List!B4: \"INPUTS.Start\" repeats row 2; both rows are mapped",
                     }));
}

}  // namespace
}  // namespace velquor::logic
