// The connection dialog's tag lists: the Excel import through the real tag workbook reader,
// installed as the studio installs it at start-up, and the tags a reopened connection lists.
#include <gtest/gtest.h>

#include "comms_dialog_test_support.h"
#include "hmi/app/studio_startup.h"
#include "peers/xlsx_peer.h"
#include "support/temp_dir.h"

namespace velquor::test {
namespace {

class InstalledReaders {
public:
    InstalledReaders() { install_tag_file_readers(); }
    ~InstalledReaders() { set_main_tag_file_readers({}); }
};

TEST(CommsDialogWorkbook, ExcelImportIsEnabledAndReadsAHandTypedSheet) {
    TempDir dir;
    const auto file = dir / "plant.xlsx";
    make_sheet(Json::array({
                   Json::array({"udt name", "ELEMENT", "data type", "Qty", "PLC Address", "UDT Type"}),
                   Json::array({"Motor1", "Run", "BOOL"}),
                   Json::array({"Motor1", "Speed", "REAL", nullptr, nullptr, "Motor_UDT"}),
                   Json::array({nullptr, "Level", "REAL", 3, "HR:40001"}),
                   Json::array({nullptr, "Odd", "FLOAT"}),
               }),
               file);
    InstalledReaders readers;
    CommsDialog d(nullptr, false, Json(), Json(), false, Json::array());
    EXPECT_TRUE(d._ab_browse_excel_btn->isEnabled());
    EXPECT_TRUE(d._soft_plc_browse_excel_btn->isEnabled());
    ScriptedCommsPrompts script;
    script.attach(d);
    script.files.push_back(to_qstring(file.string()));
    d._ab_browse_excel_btn->click();

    std::vector<std::string> got;
    for (const Json& t : d._imported_tags) got.push_back(t["name"].get<std::string>() + "@" + t["plc_address"].get<std::string>());
    EXPECT_EQ(got, (std::vector<std::string>{"Motor1.Run@Motor1.Run", "Motor1.Speed@Motor1.Speed", "Level[0]@HR:40001",
                                             "Level[1]@HR:40002", "Level[2]@HR:40003"}));
    EXPECT_EQ(d._imported_tags[0]["udt_type"], "Motor_UDT");
    EXPECT_EQ(d._ab_new_udt_defs,
              Json::array({Json{{"udt_id", 1},
                                {"name", "Motor_UDT"},
                                {"source", "TYPE Motor_UDT :\nSTRUCT\n    Run : BOOL;\n    Speed : REAL;\nEND_STRUCT\nEND_TYPE"}}}));
    ASSERT_EQ(script.warnings.size(), 1u);
    EXPECT_EQ(script.warnings[0].title, "Some Rows Skipped");
    EXPECT_NE(script.warnings[0].text.find("Row 5: unknown Data Type 'FLOAT'"), std::string::npos) << script.warnings[0].text;
}

// A reopened connection lists the tags saved with it; a name with a hidden character (a file
// edited by hand) shows escaped, as the tag panel shows it, on every page that lists them.
TEST(CommsDialogPreview, ASavedTagWithAHiddenCharacterShowsEscaped) {
    const Json known = Json::array({Json{{"name", "PLC1:Tg\u202eXY"}, {"data_type", "BOOL"}, {"plc_address", "DB1.DBX0.0"}}});
    struct Case {
        const char* driver;
        std::string line;
    };
    for (const Case& c : {Case{"ab_plc", "Tg\\u202eXY  (BOOL)"}, Case{"siemens", "Tg\\u202eXY  (BOOL)  \u2192  DB1.DBX0.0"}}) {
        const Json connection{{"driver_type", c.driver}, {"plc_name", "PLC1"}, {"kwargs", Json::object()}};
        CommsDialog d(nullptr, false, connection, known, false, Json::array());
        const QListWidget* list = std::string(c.driver) == "ab_plc" ? d._ab_tag_list : d._s7_tag_list;
        ASSERT_EQ(list->count(), 1) << c.driver;
        EXPECT_EQ(to_std(list->item(0)->text()), c.line) << c.driver;
        EXPECT_EQ(to_std(list->item(0)->toolTip()), "Tg\\u202eXY") << c.driver;
    }
}

}  // namespace
}  // namespace velquor::test
