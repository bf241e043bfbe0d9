#include "logic/exchange/xlsx_writer.h"

#include <gtest/gtest.h>

#include "peers/xlsx_peer.h"
#include "support/temp_dir.h"

namespace velquor::logic {
namespace {

using test::TempDir;

std::string error_of(const std::function<void()>& f) {
    try {
        f();
    } catch (const XlsxError& e) {
        return e.what();
    }
    return "no error";
}

TEST(XlsxWriter, CellsAndSheetViewAsOpenpyxlSeesThem) {
    TempDir dir;
    const auto file = dir / "book.xlsx";
    XlsxWriter book(file);
    XlsxSheetWriter first = book.add_sheet("First");
    XlsxSheetWriter second = book.add_sheet("Second");
    XlsxStyle style;
    style.bold = true;
    style.font_size = 13;
    style.font_colour = 0x123456;
    style.wrap = true;
    style.top = true;
    first.write_string(0, 0, "00123", &style);
    first.write_number(0, 1, 9007199254740993.0);  // 2^53 + 1 is no double: 2^53
    first.write_number(0, 2, 0.1 + 0.2);
    first.write_number(0, 3, -1.5e-7);
    first.write_formula(0, 4, "=1+2", 3);
    second.write_string(2, 1, "x");
    second.freeze_panes(3, 1);
    second.set_row_height(2, 30);
    second.set_column_width(1, 5);
    second.activate();
    EXPECT_FALSE(std::filesystem::exists(file));  // nothing before the save
    book.save();

    const Json dump = test::dump_xlsx(file);
    EXPECT_EQ(dump["sheets"], Json::array({"First", "Second"}));
    EXPECT_EQ(dump["active"], "Second");
    const Json& a = dump["data"]["First"]["cells"];
    EXPECT_EQ(a["A1"]["value"], "00123");
    EXPECT_EQ(a["A1"]["type"], "str");
    EXPECT_TRUE(a["A1"]["bold"].get<bool>());
    EXPECT_EQ(a["A1"]["size"], 13.0);
    EXPECT_EQ(a["A1"]["font_colour"].get<std::string>().substr(2), "123456");
    EXPECT_TRUE(a["A1"]["wrap"].get<bool>());
    EXPECT_EQ(a["A1"]["vertical"], "top");
    EXPECT_EQ(a["B1"]["value"], 9007199254740992);
    // Numbers are stored with 16 significant digits: 0.30000000000000004 comes back as 0.3.
    EXPECT_EQ(a["C1"]["value"], 0.3);
    EXPECT_EQ(a["D1"]["value"], -1.5e-7);
    EXPECT_EQ(a["E1"]["value"], "=1+2");
    const Json& b = dump["data"]["Second"];
    EXPECT_EQ(b["freeze_panes"], "B4");
    EXPECT_EQ(b["row_heights"]["3"], 30.0);
    EXPECT_NEAR(b["column_widths"]["B"].get<double>(), 5.7109375, 1e-9);
}

TEST(XlsxWriter, FailuresAreErrorsAndLeaveNoFile) {
    TempDir dir;
    const auto file = dir / "book.xlsx";
    test::write_file(file, "old");
    // An unsaved workbook writes nothing; the old file stays.
    {
        XlsxWriter book(file);
        book.add_sheet("S").write_string(0, 0, "new");
    }
    EXPECT_EQ(test::read_file(file), "old");

    XlsxWriter book(file);
    EXPECT_NE(error_of([&] { book.add_sheet("Bad/Name"); }).find("Could not write"), std::string::npos);
    XlsxSheetWriter ws = book.add_sheet("S");
    EXPECT_NE(error_of([&] { book.add_sheet("S"); }).find("adding the sheet S"), std::string::npos);
    const std::string too_long = error_of([&] { ws.write_string(4, 2, std::string(32768, 'x')); });
    EXPECT_NE(too_long.find("cell C5"), std::string::npos) << too_long;
    EXPECT_NE(too_long.find("32,767 characters"), std::string::npos) << too_long;
    ws.write_string(0, 0, std::string(32767, 'x'));
    book.save();
    EXPECT_EQ(std::get<std::string>(read_xlsx_sheet(file).rows[0][0]).size(), 32767u);
    EXPECT_NE(error_of([&] { book.save(); }).find("already saved"), std::string::npos);

    // A path below a regular file fails at the save, with the system's reason.
    XlsxWriter below(file / "inner.xlsx");
    below.add_sheet("S");
    const std::string msg = error_of([&] { below.save(); });
    EXPECT_NE(msg.find("Not a directory"), std::string::npos) << msg;
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path()), std::filesystem::directory_iterator()), 1);
}

}  // namespace
}  // namespace velquor::logic
