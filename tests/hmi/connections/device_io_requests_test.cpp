// The tag requests of the Data Exchange dialog: the checks before them, the dispatch by the
// editor's protocol and the independent copy they carry.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QSignalSpy>

#include "device_io_dialog_test_support.h"
#include "hmi/connections/device_io_dialog_byte_table.h"

namespace velquor::test {
namespace {

struct DeviceIoRequests : ::testing::Test, DeviceIoDialogHarness {
    void TearDown() override { close(); }
};

TEST_F(DeviceIoRequests, ActionButtonIsOffUntilItsRequestHasAReceiver) {
    open(Json::array({device_record("a", "Dev", "modbus_tcp"), device_record("b", "S7", "siemens")}));
    EXPECT_FALSE(dlg->_btn_action->isEnabled());
    auto c = QObject::connect(dlg.get(), &DeviceIODialog::generate_tags_requested, [](const Json&) {});
    QCoreApplication::processEvents();
    EXPECT_TRUE(dlg->_btn_action->isEnabled());
    dlg->_list->setCurrentRow(1);  // an import protocol: its own request has no receiver yet
    EXPECT_FALSE(dlg->_btn_action->isEnabled());
    auto i = QObject::connect(dlg.get(), &DeviceIODialog::import_tags_requested, [](const Json&) {});
    QCoreApplication::processEvents();
    EXPECT_TRUE(dlg->_btn_action->isEnabled());
    QObject::disconnect(i);
    QCoreApplication::processEvents();
    EXPECT_FALSE(dlg->_btn_action->isEnabled());
    QObject::disconnect(c);
}

TEST_F(DeviceIoRequests, GenerateNeedsAFieldAndCarriesUnflushedRows) {
    Json only_config = device_record("c", "Cfg", "ethernet_ip");
    only_config["config_bytes"] = Json::array({{{"name", "Mode"}, {"byte_offset", 0}, {"data_type", "BYTE"}}});
    open(Json::array({device_record("a", "Empty", "modbus_tcp"), only_config}));
    QSignalSpy spy(dlg.get(), &DeviceIODialog::generate_tags_requested);
    QCoreApplication::processEvents();  // the button follows its receivers from the event loop
    dlg->_btn_action->click();
    EXPECT_EQ(spy.count(), 0);
    ASSERT_EQ(scripted.seen.size(), 1u);
    EXPECT_EQ(scripted.seen[0].title, "No Fields");
    EXPECT_EQ(scripted.seen[0].text, "Add at least one Process or Configuration Byte row first.");

    dlg->_list->setCurrentRow(1);
    dlg->_on_generate_tags();
    ASSERT_EQ(spy.count(), 1);
    EXPECT_EQ(spy.at(0).at(0).value<Json>()["config_bytes"].size(), 1u);

    // Rows typed into the table but not yet flushed pass the check.
    dlg->_list->setCurrentRow(0);
    dlg->_tbl_process->load_fields(Json::array({{{"name", "Level"}, {"byte_offset", 2}, {"data_type", "INT"}}}));
    dlg->_on_generate_tags();
    ASSERT_EQ(spy.count(), 2);
    const Json sent = spy.at(1).at(0).value<Json>();
    EXPECT_EQ(sent["device_id"], "a");
    EXPECT_EQ(sent["process_bytes"][0]["name"], "Level");
}

TEST_F(DeviceIoRequests, ImportWithoutTagsSaysSoAndDispatchFollowsTheEditorsProtocol) {
    open(Json::array({device_record("a", "Dev", "modbus_tcp")}));
    QSignalSpy gen(dlg.get(), &DeviceIODialog::generate_tags_requested);
    QSignalSpy imp(dlg.get(), &DeviceIODialog::import_tags_requested);
    choose_protocol("siemens");  // switched, not saved
    dlg->_on_action_button_clicked();
    EXPECT_EQ(gen.count(), 0);
    EXPECT_EQ(imp.count(), 0);
    ASSERT_EQ(scripted.seen.size(), 1u);
    EXPECT_EQ(scripted.seen[0].title, "No Tags");
    EXPECT_EQ(scripted.seen[0].text, "Browse\u2026 an L5X/CSV/XML file with at least one tag first.");
    // The flush stays in the working copy.
    EXPECT_EQ(dlg->_working_modules()[0]["protocol"], "siemens");
}

TEST_F(DeviceIoRequests, ImportCarriesTheNameJustTypedInAnIndependentCopy) {
    Json s7 = device_record("a", "Press1", "siemens");
    s7["imported_tags_raw"] = Json::array({{{"name", "Speed"}, {"data_type", "REAL"}, {"plc_address", "DB1.0.REAL"}}});
    open(Json::array({s7}));
    Json received;
    QObject::connect(dlg.get(), &DeviceIODialog::import_tags_requested, [&](const Json& m) {
        received = m;
        // The receiver writes its record back, as the main window does, and the copy it holds is its own.
        dlg->_working_modules() = Json::array({m});
        dlg->_working_modules()[0]["name"] = "Changed by receiver";
        dlg->_refresh_list();
    });
    QCoreApplication::processEvents();
    dlg->_e_name->setText(" Press2 ");
    dlg->_btn_action->click();
    ASSERT_EQ(received["imported_tags"].size(), 1u);
    EXPECT_EQ(received["imported_tags"][0]["name"], "Press2:Speed");
    EXPECT_EQ(received["name"], "Press2");
    EXPECT_EQ(received["imported_tags_raw"][0]["name"], "Speed");

    dlg->_e_name->setText("");
    dlg->_btn_action->click();
    EXPECT_EQ(received["imported_tags"][0]["name"], "Device:Speed");
}

}  // namespace
}  // namespace velquor::test
