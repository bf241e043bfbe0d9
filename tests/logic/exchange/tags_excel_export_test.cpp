#include <gtest/gtest.h>

#include "logic/exchange/tags_excel.h"
#include "logic/exchange/xlsx_reader.h"
#include "peers/xlsx_peer.h"
#include "support/odd_targets.h"
#include "support/temp_dir.h"

namespace velquor::logic {
namespace {

using test::TempDir;

// A sheet row as eight texts (DIM as its number's text), for comparing whole rows at once.
std::vector<std::string> texts(const XlsxRow& row) {
    std::vector<std::string> out;
    for (std::size_t c = 0; c < 8; ++c) out.push_back(c < row.size() ? xlsx_value_str(row[c]) : "");
    return out;
}

Json tag(const std::string& name, Json extra = Json::object()) {
    Json t = Json{{"name", name}, {"data_type", "REAL"}, {"plc_address", ""}, {"description", ""}, {"array_dim", 1}};
    for (auto& [k, v] : extra.items()) t[k] = v;
    return t;
}

// The colour's last six hex digits (openpyxl keeps the alpha in front).
std::string rgb(const Json& c) { return c.is_string() ? c.get<std::string>().substr(2) : "none"; }

TEST(TagListExport, RowsFoldArraysAndMarkUdtMembers) {
    TempDir dir;
    Json tags = Json::array({
        tag("Motor1.Run", {{"data_type", "BOOL"}, {"udt_instance", "Motor1"}, {"udt_type", "Motor_UDT"}, {"initial_value", false}}),
        tag("Arr[0]", {{"plc_address", "HR:40001"}, {"description", "first"}, {"initial_value", 0}, {"array_dim", 10}}),
        tag("Motor1.Speed", {{"udt_instance", "Motor1"}, {"udt_type", "Motor_UDT"}, {"initial_value", 12.5}}),
        tag("Arr[1]", {{"plc_address", "HR:40002"}, {"description", "second"}, {"array_dim", 10}}),
        tag("Soft_PLC:OUTPUTS.Valve1", {{"data_type", "BOOL"}, {"udt_instance", "Soft_PLC:OUTPUTS"}, {"udt_type", "OUTPUTS"}}),
        tag("Line1.Speed", {{"udt_type", "Ignored"}}),
        tag("Motor1.Sub.Run", {{"udt_instance", "Motor1"}, {"udt_type", "Motor_UDT"}}),
        tag("  Auto_Mode  ", {{"data_type", "BOOL"}, {"initial_value", "FALSE"}}),
        tag("Gap[2]", {{"description", "two"}}),
        tag("Gap[1]", {{"description", "one"}}),
        tag("Lone[3]", {{"initial_value", nullptr}}),
        tag("Arr[01]", {{"description", "replaces Arr[1]"}}),
        tag("Motor1.Speeds[0]", {{"udt_instance", "Motor1"}, {"udt_type", "Motor_UDT"}}),
        tag("Motor1.Speeds[1]", {{"udt_instance", "Motor1"}, {"udt_type", "Motor_UDT"}}),
        tag("Grid[1][2]"),
        tag("   "),
        Json{{"data_type", "INT"}},
        tag("Arr[4]", {{"initial_value", ""}}),
        tag("Arr[2]"),
        tag("Arr[3]"),
    });
    const Json before = tags;
    export_tags_to_excel(tags, dir / "tags.xlsx");
    EXPECT_EQ(tags, before);

    const XlsxSheet sheet = read_xlsx_sheet(dir / "tags.xlsx");
    EXPECT_EQ(sheet.sheet_titles, std::vector<std::string>{"TAGS_List"});
    std::vector<std::vector<std::string>> rows;
    for (const XlsxRow& r : sheet.rows) rows.push_back(texts(r));
    const std::vector<std::vector<std::string>> expected{
        {"UDT_Name", "Element", "Data Type", "DIM", "ADDRESS", "UDT_Type", "Description", "Initial Value"},
        {"Motor1", "Run", "BOOL", "1", "", "Motor_UDT", "", "False"},
        {"", "Arr", "REAL", "5", "HR:40001", "", "first", "0"},
        {"Motor1", "Speed", "REAL", "1", "", "Motor_UDT", "", "12.5"},
        {"Soft_PLC:OUTPUTS", "Valve1", "BOOL", "1", "", "OUTPUTS", "", ""},
        {"Line1", "Speed", "REAL", "1", "", "", "", ""},
        {"Motor1.Sub", "Run", "REAL", "1", "", "", "", ""},
        {"", "Auto_Mode", "BOOL", "1", "", "", "", "FALSE"},
        {"", "Gap", "REAL", "2", "", "", "two", ""},
        {"", "Lone", "REAL", "1", "", "", "", ""},
        {"Motor1", "Speeds", "REAL", "2", "", "Motor_UDT", "", ""},
        {"", "Grid[1]", "REAL", "1", "", "", "", ""},
    };
    EXPECT_EQ(rows, expected);
    // DIM is a number, the rest text.
    EXPECT_EQ(sheet.rows[2][3], XlsxValue(std::int64_t{5}));
    EXPECT_EQ(sheet.rows[2][7], XlsxValue(std::string("0")));
}

TEST(TagListExport, EmptyListGivesTheStyledHeaderAsOpenpyxlSeesIt) {
    TempDir dir;
    export_tags_to_excel(Json::array(), dir / "empty.xlsx");
    const Json dump = test::dump_xlsx(dir / "empty.xlsx");
    EXPECT_EQ(dump["sheets"], Json::array({"TAGS_List"}));
    EXPECT_EQ(dump["active"], "TAGS_List");
    const Json& ws = dump["data"]["TAGS_List"];
    EXPECT_EQ(ws["max_row"], 1);
    EXPECT_EQ(ws["freeze_panes"], "A2");
    EXPECT_EQ(ws["row_heights"]["1"], 20.0);
    const char* letters = "ABCDEFGH";
    for (std::size_t c = 0; c < TAGS_COLUMNS.size(); ++c) {
        const std::string col(1, letters[c]);
        const Json& cell = ws["cells"][col + "1"];
        EXPECT_EQ(cell["value"], std::string(TAGS_COLUMNS[c]));
        EXPECT_TRUE(cell["bold"].get<bool>());
        EXPECT_EQ(rgb(cell["font_colour"]), "FFFFFF");
        EXPECT_EQ(cell["fill"], "solid");
        EXPECT_EQ(rgb(cell["fill_start"]), "1E3A5F");
        EXPECT_EQ(rgb(cell["fill_end"]), "1E3A5F");
        EXPECT_EQ(cell["horizontal"], "center");
        EXPECT_EQ(cell["vertical"], "center");
        // libxlsxwriter stores a width with Excel's padding: 28 becomes 28.7109375.
        const double width = TAGS_COLUMN_WIDTHS[c];
        EXPECT_NEAR(ws["column_widths"][col].get<double>(), width + 0.7109375, 1e-9) << col;
    }
}

TEST(TagListExport, TemplateAsOpenpyxlSeesIt) {
    TempDir dir;
    write_tags_template(dir / "template.xlsx");
    const Json dump = test::dump_xlsx(dir / "template.xlsx");
    EXPECT_EQ(dump["sheets"], Json::array({"TAGS_List", "Instructions"}));
    EXPECT_EQ(dump["active"], "TAGS_List");
    const Json& ws = dump["data"]["TAGS_List"];
    EXPECT_EQ(ws["freeze_panes"], "A2");
    EXPECT_TRUE(ws["cells"]["A1"]["bold"].get<bool>());
    EXPECT_EQ(rgb(ws["cells"]["A1"]["font_colour"]), "FFFFFF");
    EXPECT_EQ(ws["cells"]["A1"]["fill"], "solid");
    EXPECT_EQ(rgb(ws["cells"]["A1"]["fill_start"]), "1E3A5F");
    ASSERT_EQ(ws["validations"].size(), 2u);
    Json list, whole;
    for (const Json& v : ws["validations"]) (v["type"] == "list" ? list : whole) = v;
    EXPECT_EQ(list["sqref"], "C2:C1000");
    EXPECT_EQ(list["formula1"], "\"BOOL,SINT,INT,DINT,REAL,LREAL,STRING,DATE_TIME,UDT\"");
    EXPECT_TRUE(list["allow_blank"].get<bool>());
    EXPECT_EQ(list["error_title"], "Data Type");
    EXPECT_EQ(list["error"], "Pick a data type from the list.");
    EXPECT_EQ(whole["type"], "whole");
    EXPECT_EQ(whole["operator"], "greaterThanOrEqual");
    EXPECT_EQ(whole["formula1"], "1");
    EXPECT_EQ(whole["sqref"], "D2:D1000");
    EXPECT_TRUE(whole["allow_blank"].get<bool>());
    EXPECT_EQ(whole["error_title"], "DIM");
    EXPECT_EQ(whole["error"], "DIM must be a whole number of 1 or more.");
    for (const char* ref : {"E2", "H2", "E1000", "H1000"}) EXPECT_EQ(ws["cells"][ref]["number_format"], "@") << ref;
    EXPECT_FALSE(ws["cells"].contains("E1001"));
    EXPECT_FALSE(ws["cells"].contains("C2"));  // no data rows

    const Json& help = dump["data"]["Instructions"];
    const Json& cells = help["cells"];
    EXPECT_EQ(cells["A1"]["value"], "How to fill in the TAGS_List sheet");
    EXPECT_TRUE(cells["A1"]["bold"].get<bool>());
    EXPECT_EQ(cells["A1"]["size"], 13.0);
    EXPECT_EQ(cells["C4"]["value"], "What to enter");
    EXPECT_EQ(rgb(cells["C4"]["fill_start"]), "1E3A5F");
    EXPECT_EQ(cells["C4"]["horizontal"], nullptr);
    EXPECT_EQ(cells["A7"]["value"], "Data Type");
    EXPECT_TRUE(cells["A7"]["bold"].get<bool>());
    EXPECT_EQ(cells["B7"]["value"], "Required");
    EXPECT_EQ(cells["C7"]["value"], "One of: BOOL, SINT, INT, DINT, REAL, LREAL, STRING, DATE_TIME, UDT.");
    EXPECT_TRUE(cells["C7"]["wrap"].get<bool>());
    EXPECT_EQ(cells["C7"]["vertical"], "top");
    EXPECT_EQ(cells["A12"]["value"], "Initial Value");
    EXPECT_EQ(cells["A14"]["value"], "Example rows (copy into TAGS_List if useful)");
    EXPECT_EQ(cells["A14"]["size"], 12.0);
    EXPECT_EQ(cells["H15"]["value"], "Initial Value");
    EXPECT_EQ(cells["A18"]["value"], "Motor1");
    EXPECT_EQ(cells["D19"]["value"], 1);
    EXPECT_EQ(cells["H19"]["value"], "50");
    EXPECT_EQ(cells["E17"]["value"], "HR:40001");
    EXPECT_FALSE(cells.contains("A16") && !cells["A16"]["value"].is_null());
    EXPECT_EQ(help["max_row"], 19);
    EXPECT_NEAR(help["column_widths"]["C"].get<double>(), 80.7109375, 1e-9);
    EXPECT_NEAR(help["column_widths"]["E"].get<double>(), 26.7109375, 1e-9);
}

TEST(TagListExport, FailuresLeaveNoFileAndKeepTheOldOne) {
    TempDir dir;
    // A folder that does not exist fails at the save, with the system's reason.
    try {
        export_tags_to_excel(Json::array({tag("A")}), dir / "missing" / "tags.xlsx");
        ADD_FAILURE() << "no error";
    } catch (const XlsxError& e) {
        EXPECT_NE(std::string(e.what()).find("No such file or directory"), std::string::npos) << e.what();
    }
    EXPECT_FALSE(std::filesystem::exists(dir / "missing"));

    // A text longer than a cell holds is refused, not left out; the existing file stays.
    const auto file = dir / "tags.xlsx";
    export_tags_to_excel(Json::array({tag("Kept")}), file);
    const std::string old_bytes = test::read_file(file);
    try {
        export_tags_to_excel(Json::array({tag("A", {{"description", std::string(32768, 'x')}})}), file);
        ADD_FAILURE() << "no error";
    } catch (const XlsxError& e) {
        EXPECT_NE(std::string(e.what()).find("G2"), std::string::npos) << e.what();
    }
    EXPECT_EQ(test::read_file(file), old_bytes);
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path()), std::filesystem::directory_iterator()), 1);
    // Exactly the limit still fits.
    export_tags_to_excel(Json::array({tag("A", {{"description", std::string(32767, 'x')}})}), file);
    EXPECT_EQ(std::get<std::string>(read_xlsx_sheet(file).rows[1][6]).size(), 32767u);
}

}  // namespace
}  // namespace velquor::logic

namespace velquor::logic {

// A workbook export follows a link to the file it names and refuses a pipe, a folder, a socket,
// a device or a read-only file, leaving each as it was.
TEST(TagListExport, AWorkbookIsWrittenSafelyWhateverThePathNames) {
    test::TempDir dir;
    const auto faults = test::check_safe_writer(
        dir.path(), ".xlsx", [](const std::filesystem::path& p) { export_tags_to_excel(Json::array({tag("A")}), p); },
        [](const std::filesystem::path& p) { return read_xlsx_sheet(p).rows.size() == 2; });
    EXPECT_TRUE(faults.empty()) << ::testing::PrintToString(faults);
}

}  // namespace velquor::logic
