// "Auto Assign Tags…" of the Data Exchange dialog: when it may run, the assignment dialog it
// runs on the device in the editor, and the mappings written back onto the byte tables.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QPushButton>

#include "device_io_dialog_test_support.h"
#include "hmi/connections/auto_assign_tags_dialog.h"
#include "hmi/connections/device_io_dialog_byte_table.h"
#include "hmi/qt_text.h"

namespace velquor::test {
namespace {

// These tests press the auto-assign button on a dialog that holds one Modbus TCP device and follow
// the mappings through to the request that is sent out. open_device() supplies the tag source,
// listen() connects a receiver that stores each request, and scripted.modal stands in for the user
// in the assignment dialog. The tests then compare the stored requests with what the byte tables
// hold. listen() has to run before a click can do anything, because the button is disabled while
// nobody is connected to the signal.
struct AutoAssignCaller : ::testing::Test, DeviceIoDialogHarness {
    std::vector<std::pair<Json, Json>> requests;
    QMetaObject::Connection receiver;

    void open_device(const Json& tags = Json::array()) {
        DeviceIODialog::Options options;
        options.tag_source = [tags] { return tags; };
        open(Json::array({device_record("dev_00000001", "Pump Skid #1", "modbus_tcp")}), std::move(options));
    }
    void listen() {
        receiver = QObject::connect(dlg.get(), &DeviceIODialog::auto_assign_tags_requested,
                                    [this](const Json& m, const Json& mappings) { requests.emplace_back(m, mappings); });
        // Pending events are run before a test looks at the button, here and again after the
        // disconnect.
        QCoreApplication::processEvents();
    }
    void TearDown() override { close(); }
};

TEST_F(AutoAssignCaller, TheButtonWaitsForAReceiverAndForFields) {
    open_device();
    EXPECT_FALSE(dlg->_btn_auto_assign->isEnabled());
    listen();
    EXPECT_TRUE(dlg->_btn_auto_assign->isEnabled());

    int runs = 0;
    // The comma expression counts the run and returns 0, which is QDialog::Rejected, so a count
    // that stays 0 proves that no assignment dialog was started.
    scripted.modal = [&](QDialog*) { return ++runs, 0; };
    dlg->_btn_auto_assign->click();
    EXPECT_EQ(runs, 0);
    ASSERT_EQ(scripted.seen.size(), 1u);
    EXPECT_EQ(scripted.seen[0].title, "No Fields");
    EXPECT_EQ(scripted.seen[0].text, "Add at least one Process or Configuration Byte row first.");
    EXPECT_TRUE(requests.empty());

    QObject::disconnect(receiver);
    QCoreApplication::processEvents();
    EXPECT_FALSE(dlg->_btn_auto_assign->isEnabled());
}

TEST_F(AutoAssignCaller, AcceptedMappingsGoBackOntoTheNamedRowsAndOut) {
    // One tag exists beforehand, so the set collected below shows that the tag source reaches the
    // assignment dialog's browser.
    open_device(Json::array({{{"name", "Existing_Tag"}, {"data_type", "BOOL"}}}));
    listen();
    // A nameless row first: records belong to the rows that have a name.
    dlg->_tbl_process->load_fields(Json::array({{{"name", ""}, {"data_type", "INT"}},
                                                {{"name", "Status"}, {"data_type", "BOOL"}, {"length", 16}}}));
    dlg->_tbl_config->load_fields(Json::array({{{"name", "Temps"}, {"data_type", "INT"}, {"length", 3}}}));
    std::set<std::string> offered;
    scripted.modal = [&](QDialog* d) {
        auto* assign = dynamic_cast<AutoAssignTagsDialog*>(d);
        EXPECT_TRUE(assign);
        if (!assign) return 0;
        for (const auto& t : assign->_browser_tags()) offered.insert(t["name"].get<std::string>());
        // Status gives 16 bit rows (0 to 15) and Temps gives 3 element rows (16 to 18), which
        // makes 19. The nameless row adds none. Row 18 is therefore Temps[2].
        EXPECT_EQ(assign->_table->rowCount(), 19);
        assign->_table->item(0, AutoAssignTagsDialog::MAPPED_TAG)->setText("Bit_Zero");
        assign->_table->item(5, AutoAssignTagsDialog::MAPPED_TAG)->setText("Bit_Five");
        assign->_table->item(18, AutoAssignTagsDialog::MAPPED_TAG)->setText("Temp_Two");
        assign->_apply();
        return assign->result();
    };
    dlg->_btn_auto_assign->click();
    EXPECT_EQ(offered, std::set<std::string>{"Existing_Tag"});
    ASSERT_EQ(requests.size(), 1u);
    const auto& [module, mappings] = requests[0];
    std::vector<std::string> raw;
    for (const auto& m : mappings) raw.push_back(m["raw_tag"].get<std::string>());
    // The device name "Pump Skid #1" appears as Pump_Skid_1 in the raw tags. A bit adds ".Bit5"
    // and an array element "[2]", and only rows that were given a tag are listed.
    EXPECT_EQ(raw, (std::vector<std::string>{"Pump_Skid_1.Status.Bit0", "Pump_Skid_1.Status.Bit5",
                                             "Pump_Skid_1.Temps[2]"}));
    EXPECT_EQ(module["process_bytes"][0]["bit_mapped_tags"], (Json{{"0", "Bit_Zero"}, {"5", "Bit_Five"}}));

    // The tables now carry the mappings: the next flush reads them back.
    const Json process = dlg->_tbl_process->to_fields();
    // The nameless row is left out, so Status is field 0 here although it sits in table row 1.
    // Writing mappings back by field index would put them on the wrong row.
    ASSERT_EQ(process.size(), 1u);
    EXPECT_EQ(process[0]["bit_mapped_tags"], (Json{{"0", "Bit_Zero"}, {"5", "Bit_Five"}}));
    EXPECT_EQ(process[0]["bit_assign_direction"], (Json{{"0", "Input"}, {"5", "Input"}}));
    EXPECT_EQ(dlg->_tbl_config->to_fields()[0]["array_mapped_tags"], (Json{{"2", "Temp_Two"}}));
    // The working list already holds the mapping, without the test flushing the editor itself.
    EXPECT_EQ(dlg->_working_modules()[0]["config_bytes"][0]["array_mapped_tags"], (Json{{"2", "Temp_Two"}}));
}

TEST_F(AutoAssignCaller, CancelAndRefusedFieldsChangeNothing) {
    open_device();
    listen();
    dlg->_tbl_process->load_fields(Json::array({{{"name", "Level"}, {"data_type", "INT"}}}));
    scripted.modal = [&](QDialog* d) {
        auto* assign = static_cast<AutoAssignTagsDialog*>(d);
        // The cell is filled in before the dialog is rejected, so the empty mapped_tag checked
        // afterwards shows that the typed text was dropped.
        assign->_table->item(0, AutoAssignTagsDialog::MAPPED_TAG)->setText("Tank_Level");
        return static_cast<int>(QDialog::Rejected);
    };
    dlg->_btn_auto_assign->click();
    EXPECT_TRUE(requests.empty());
    EXPECT_EQ(dlg->_tbl_process->to_fields()[0]["mapped_tag"], "");

    // A typo in a length is a message, not a million rows.
    dlg->_tbl_process->load_fields(Json::array({{{"name", "Level"}, {"data_type", "INT"}, {"length", 1000000}}}));
    int runs = 0;
    scripted.modal = [&](QDialog*) { return ++runs, 0; };
    dlg->_btn_auto_assign->click();
    // The length check comes before the dialog is run: 1000000 is above 65536, so the count stays
    // 0 and only the message appears.
    EXPECT_EQ(runs, 0);
    ASSERT_FALSE(scripted.seen.empty());
    EXPECT_EQ(scripted.seen.back().title, "Auto Assign Tags");
    EXPECT_EQ(scripted.seen.back().text, "The length 1000000 of byte-map row 'Level' is above 65536.");
    EXPECT_TRUE(requests.empty());
}

}  // namespace
}  // namespace velquor::test
