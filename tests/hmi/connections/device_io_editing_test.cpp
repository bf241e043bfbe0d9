// Editing the Data Exchange device list: add, copy, remove with its live disconnect, the
// label-only name edit and "Rename Device…" through the main window's hooks.
#include <gtest/gtest.h>
#include <algorithm>
#include <QCoreApplication>

#include <QCheckBox>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QSpinBox>
#include <QTest>

#include "device_io_dialog_test_support.h"
#include "peers/modbus_peer.h"

namespace velquor::test {
namespace {

struct DeviceIoEditing : ::testing::Test, DeviceIoDialogHarness {
    void TearDown() override { close(); }
};

TEST_F(DeviceIoEditing, AddSelectsTheNewDeviceAndFlushesTheOneItLeaves) {
    open(Json::array());
    EXPECT_FALSE(dlg->_right->isEnabled());
    dlg->_btn_add->click();
    ASSERT_EQ(dlg->_working_modules().size(), 1u);
    EXPECT_EQ(name_at(0), "New Device");
    EXPECT_EQ(dlg->_current_device(), id_at(0));
    EXPECT_TRUE(dlg->_right->isEnabled());
    EXPECT_EQ(dlg->_e_name->text(), "New Device");

    dlg->_e_name->setText("Edited first");  // not flushed until the selection leaves it
    dlg->_btn_add->click();
    ASSERT_EQ(dlg->_working_modules().size(), 2u);
    EXPECT_EQ(name_at(0), "Edited first");
    EXPECT_EQ(dlg->_current_device(), id_at(1));
    EXPECT_EQ(dlg->_list->currentRow(), 1);
}

TEST_F(DeviceIoEditing, CopyGoesDirectlyBelowItsSourceWithUnsavedEdits) {
    Json src = device_record("a", "SRX_01", "modbus_tcp", {{"host", "127.0.0.1"}});
    src["process_bytes"] = Json::array({{{"name", "Speed"}, {"mapped_tag", "Line_Speed"}, {"assign_dir", "Input"}}});
    open(Json::array({src, device_record("b", "SRX_02", "modbus_tcp"), device_record("c", "Other", "modbus_tcp")}));
    dlg->_cb_enabled->setChecked(true);
    dlg->_tcp_port->setValue(1502);  // an edit the copy must carry
    dlg->_btn_copy->click();
    const Json& list = dlg->_working_modules();
    ASSERT_EQ(list.size(), 4u);
    EXPECT_EQ(id_at(0), "a");
    EXPECT_EQ(name_at(1), "SRX_03");
    EXPECT_EQ(id_at(2), "b");
    EXPECT_EQ(dlg->_list->currentRow(), 1);
    EXPECT_EQ(dlg->_current_device(), id_at(1));
    EXPECT_NE(id_at(1), "a");
    EXPECT_EQ(list[1]["enabled"], false);
    EXPECT_EQ(list[1]["connection"]["port"], 1502);
    EXPECT_EQ(list[0]["connection"]["port"], 1502);  // the source got the edit too, by the flush
    EXPECT_EQ(list[1]["process_bytes"][0]["mapped_tag"], "");
    EXPECT_EQ(list[0]["process_bytes"][0]["mapped_tag"], "Line_Speed");
    EXPECT_FALSE(dlg->_cb_enabled->isChecked());
    EXPECT_EQ(dlg->_list->item(1)->text().endsWith("SRX_03"), true);
}

TEST_F(DeviceIoEditing, CopyOfAnUnnamedDevice) {
    open(Json::array({device_record("a", "", "modbus_tcp")}));
    dlg->_btn_copy->click();
    // The flush names a blank device "Device" first.
    EXPECT_EQ(name_at(1), "Device_2");
}

TEST_F(DeviceIoEditing, RemoveAsksDisconnectsAtOnceAndSelectsRowZero) {
    PymodbusTcpPeer peer;
    open(Json::array({device_record("a", "First", "modbus_tcp"),
                      device_record("b", "Live", "modbus_tcp", {{"host", "127.0.0.1"}, {"port", peer.port()}}),
                      device_record("c", "Third", "modbus_tcp")}));
    dlg->_list->setCurrentRow(1);
    dlg->_btn_connect->click();
    ASSERT_TRUE(manager.is_connected("b"));

    scripted.yes_no = {false};
    dlg->_btn_remove->click();
    ASSERT_EQ(scripted.seen.size(), 1u);
    EXPECT_EQ(scripted.seen[0].title, "Remove Device");
    EXPECT_EQ(scripted.seen[0].text,
              "Remove this device, along with all its byte-map fields and every tag it owns? Any widget, log, or recipe "
              "still referencing one of those tags will show blank/0.\n\n(Tags are only actually removed once you "
              "Save -- Cancel here still discards everything back to how it was.)");
    EXPECT_EQ(dlg->_working_modules().size(), 3u);
    EXPECT_TRUE(manager.is_connected("b"));

    dlg->_e_name->setText("never written back");
    scripted.yes_no = {true};
    dlg->_btn_remove->click();
    EXPECT_FALSE(manager.is_connected("b"));
    ASSERT_EQ(dlg->_working_modules().size(), 2u);
    EXPECT_EQ(id_at(0), "a");
    EXPECT_EQ(id_at(1), "c");
    EXPECT_EQ(name_at(0), "First");
    EXPECT_EQ(dlg->_current_device(), "a");
    EXPECT_EQ(dlg->_list->currentRow(), 0);
    EXPECT_TRUE(dlg->_right->isEnabled());
}

TEST_F(DeviceIoEditing, RemovingTheLastDeviceDisablesTheEditor) {
    open(Json::array({device_record("a", "Only", "modbus_tcp")}));
    scripted.yes_no = {true};
    dlg->_btn_remove->click();
    EXPECT_TRUE(dlg->_working_modules().empty());
    EXPECT_FALSE(dlg->_current_device());
    EXPECT_FALSE(dlg->_right->isEnabled());
    EXPECT_EQ(dlg->_list->count(), 0);
    // Nothing left to act on: the list buttons do nothing and show nothing.
    scripted.seen.clear();
    dlg->_on_copy_device();
    dlg->_on_remove_device();
    dlg->_on_rename_device();
    dlg->_on_name_edited();
    EXPECT_TRUE(scripted.seen.empty());
    EXPECT_TRUE(dlg->_working_modules().empty());
}

TEST_F(DeviceIoEditing, NameEditChangesOnlyTheLabelAndThePreviews) {
    Json ab = device_record("a", "Press1", "ab_plc");
    ab["imported_tags_raw"] = Json::array({{{"name", "Speed"}, {"data_type", "REAL"}}});
    open(Json::array({ab}));
    dlg->_e_name->setText("  Press2 ");
    emit dlg->_e_name->editingFinished();
    EXPECT_EQ(name_at(0), "Press2");
    EXPECT_EQ(dlg->_e_name->text(), "  Press2 ");
    EXPECT_TRUE(dlg->_list->item(0)->text().endsWith("Press2"));
    ASSERT_EQ(dlg->_ab_tag_list->count(), 1);
    EXPECT_TRUE(dlg->_ab_tag_list->item(0)->text().startsWith("Press2:Speed"));

    dlg->_e_name->setText("   ");
    emit dlg->_e_name->editingFinished();
    EXPECT_EQ(name_at(0), "Device");
    EXPECT_TRUE(dlg->_list->item(0)->text().endsWith("Device"));
}

// A refused name stays in the Name field with the device it was typed for, as every refused
// entry stays open on what was typed: picking another device keeps this one selected, tells the
// refusal again (not twice for the one click that ended the edit and picked) and leaves the text
// as typed; the pick goes through once the name is mended.
TEST_F(DeviceIoEditing, ARefusedNameKeepsItsDeviceWhenAnotherIsPicked) {
    open(Json::array({device_record("a", "Press", "modbus_tcp"), device_record("b", "Pump", "modbus_tcp")}));
    dlg->_list->setCurrentRow(0);
    const QString rlo = QStringLiteral("Pr") + QChar(0x202E) + QStringLiteral("ess");
    const auto told = [&] {
        return std::count_if(scripted.seen.begin(), scripted.seen.end(), [](const SeenMessage& m) {
            return m.text.find("U+202E RIGHT-TO-LEFT OVERRIDE") != std::string::npos;
        });
    };
    dlg->_e_name->setText(rlo);
    emit dlg->_e_name->editingFinished();
    EXPECT_EQ(told(), 1);
    // The click that ended the edit picks the other device at once.
    dlg->_list->setCurrentRow(1);
    EXPECT_EQ(told(), 1);
    EXPECT_EQ(dlg->_list->currentRow(), 0);
    EXPECT_EQ(dlg->_e_name->text(), rlo);
    QCoreApplication::processEvents();
    // Picked again later: told again, still kept, though the list is rebuilt while the box is up
    // (its status refresh runs on a timer), which deletes the rows the pick named.
    const auto plain_message = dlg->prompts.message;
    dlg->prompts.message = [&, plain_message](QWidget* w, QMessageBox::Icon icon, const QString& title,
                                               const QString& text) {
        plain_message(w, icon, title, text);
        dlg->_refresh_list();
    };
    dlg->_list->setCurrentRow(1);
    dlg->prompts.message = plain_message;
    EXPECT_EQ(told(), 2);
    EXPECT_EQ(dlg->_list->currentRow(), 0);
    EXPECT_EQ(dlg->_e_name->text(), rlo);
    EXPECT_EQ(name_at(0), "Press");
    EXPECT_EQ(name_at(1), "Pump");
    QCoreApplication::processEvents();
    // Mended, the device takes the name and the pick goes through.
    dlg->_e_name->setText(QStringLiteral("Press2"));
    emit dlg->_e_name->editingFinished();
    dlg->_list->setCurrentRow(1);
    EXPECT_EQ(dlg->_list->currentRow(), 1);
    EXPECT_EQ(dlg->_e_name->text(), QStringLiteral("Pump"));
    EXPECT_EQ(name_at(0), "Press2");
    EXPECT_EQ(told(), 2);
}

// The same with a real click on the other row: the press goes on to select the row it hit after
// the pick was taken back, so the kept device is selected again once the click is done with it.
TEST_F(DeviceIoEditing, ARefusedNameKeepsItsDeviceSelectedAfterAClickOnAnotherRow) {
    open(Json::array({device_record("a", "Press", "modbus_tcp"), device_record("b", "Pump", "modbus_tcp")}));
    dlg->show();
    dlg->_list->setCurrentRow(0);
    QCoreApplication::processEvents();
    dlg->_e_name->setText(QStringLiteral("Pr") + QChar(0x202E) + QStringLiteral("ess"));
    const QPoint other = dlg->_list->visualItemRect(dlg->_list->item(1)).center();
    QTest::mouseClick(dlg->_list->viewport(), Qt::LeftButton, {}, other);
    for (int i = 0; i < 3; ++i) QCoreApplication::processEvents();
    EXPECT_EQ(dlg->_list->currentRow(), 0);
    const QList<QListWidgetItem*> picked = dlg->_list->selectedItems();
    ASSERT_EQ(picked.size(), 1);
    EXPECT_EQ(picked[0], dlg->_list->item(0));
    EXPECT_EQ(name_at(1), "Pump");
}

TEST_F(DeviceIoEditing, RenameWithoutHooksSaysSo) {
    open(Json::array({device_record("a", "Pump", "modbus_tcp")}));
    EXPECT_TRUE(dlg->_btn_rename->isEnabled());
    dlg->_btn_rename->click();
    ASSERT_EQ(scripted.seen.size(), 1u);
    EXPECT_EQ(scripted.seen[0].title, "Rename Device");
    EXPECT_EQ(scripted.seen[0].text, "Renaming isn't available from here.");
    EXPECT_EQ(name_at(0), "Pump");
}

// Hooks that record their calls and answer with a prepared impact.
struct RenameHooks {
    Json preview_answer = Json{{"mapping", Json::object()}, {"needs_review", Json::array()}, {"impact", Json::object()}};
    Json rename_answer = preview_answer;
    std::vector<std::string> calls;
    DeviceIODialog::Options options() {
        DeviceIODialog::Options o;
        o.rename_device_preview = [this](const std::string& id, const std::string& from, const std::string& to) {
            calls.push_back("preview " + id + " " + from + " -> " + to);
            return preview_answer;
        };
        o.rename_device = [this](const std::string& id, const std::string& from, const std::string& to) {
            calls.push_back("rename " + id + " " + from + " -> " + to);
            return rename_answer;
        };
        return o;
    }
};

TEST_F(DeviceIoEditing, RenameAsksWithThePreviewAndReports) {
    RenameHooks hooks;
    hooks.preview_answer["mapping"] = {{"Pump:Speed", "Feed:Speed"}, {"Pump:Run", "Feed:Run"}};
    hooks.preview_answer["impact"] = {{"Screen", 3}, {"SQL Cell Access", 1}, {"Logic Routine", 2}};
    hooks.preview_answer["needs_review"] = {"PumpOld_1"};
    hooks.rename_answer = hooks.preview_answer;
    open(Json::array({device_record("a", "Pump", "modbus_tcp")}), hooks.options());

    scripted.texts = {QString("Feed ")};
    scripted.yes_no = {false};
    dlg->_btn_rename->click();
    ASSERT_EQ(scripted.seen.size(), 2u);
    EXPECT_EQ(scripted.seen[0].text, "Rename \"Pump\" to:");
    EXPECT_EQ(scripted.seen[0].informative, "Pump");  // the prefilled input
    EXPECT_EQ(scripted.seen[1].title, "Rename Device");
    EXPECT_EQ(scripted.seen[1].text,
              "Renaming \"Pump\" to \"Feed\" will rename 2 tag(s).\n\nUpdates references in:\n    Logic Routine: 2\n"
              "    SQL Cell Access: 1\n    Screen: 3\n\n1 tag(s) belong to this device but couldn't be renamed "
              "automatically (name doesn't match the expected \"OldName:...\"/\"OldName.\" pattern) -- review these by "
              "hand after this:\n    PumpOld_1\n\nProceed?");
    EXPECT_TRUE(scripted.seen[1].default_no);
    EXPECT_EQ(hooks.calls, std::vector<std::string>{"preview a Pump -> Feed"});
    EXPECT_EQ(name_at(0), "Pump");

    scripted.seen.clear();
    scripted.texts = {QString("Feed")};
    scripted.yes_no = {true};
    dlg->_btn_rename->click();
    EXPECT_EQ(hooks.calls.back(), "rename a Pump -> Feed");
    EXPECT_EQ(name_at(0), "Feed");
    EXPECT_EQ(dlg->_e_name->text(), "Feed");
    EXPECT_TRUE(dlg->_list->item(0)->text().endsWith("Feed"));
    ASSERT_EQ(scripted.seen.size(), 3u);
    EXPECT_EQ(scripted.seen[2].text, "Renamed 2 tag(s). 1 tag(s) still need manual review.");
}

TEST_F(DeviceIoEditing, RenameStopsOnBlankCancelledOrUnchangedNames) {
    RenameHooks hooks;
    open(Json::array({device_record("a", "Pump", "modbus_tcp")}), hooks.options());
    for (const std::optional<QString>& answer : {std::optional<QString>(" Pump "), std::optional<QString>("   "),
                                                  std::optional<QString>()}) {
        scripted.texts = {answer};
        dlg->_btn_rename->click();
    }
    EXPECT_TRUE(hooks.calls.empty());
    EXPECT_EQ(name_at(0), "Pump");

    // A case change is a new name; a device that owns no tags is renamed without a question.
    scripted.seen.clear();
    scripted.texts = {QString("pump")};
    dlg->_btn_rename->click();
    EXPECT_EQ(hooks.calls, (std::vector<std::string>{"preview a Pump -> pump", "rename a Pump -> pump"}));
    EXPECT_EQ(name_at(0), "pump");
    ASSERT_EQ(scripted.seen.size(), 2u);
    EXPECT_EQ(scripted.seen[1].text, "Renamed 0 tag(s).");
}

TEST_F(DeviceIoEditing, RenameTakesTheLabelEditAsTheOldName) {
    RenameHooks hooks;
    open(Json::array({device_record("a", "Pump", "modbus_tcp")}), hooks.options());
    dlg->_e_name->setText("Pump2");
    emit dlg->_e_name->editingFinished();
    scripted.texts = {QString("Feed")};
    dlg->_btn_rename->click();
    EXPECT_EQ(hooks.calls.front(), "preview a Pump2 -> Feed");
}

TEST_F(DeviceIoEditing, RenameHookThatReplacesTheWorkingRecord) {
    RenameHooks hooks;
    DeviceIODialog::Options o = hooks.options();
    auto inner = o.rename_device;
    o.rename_device = [&, inner](const std::string& id, const std::string& from, const std::string& to) {
        // The main window writes its own record back into the list while handling the rename.
        dlg->_working_modules()[0] = device_record(id, to, "modbus_tcp", {{"host", "127.0.0.9"}});
        return inner(id, from, to);
    };
    open(Json::array({device_record("a", "Pump", "modbus_tcp")}), o);
    scripted.texts = {QString("Feed")};
    dlg->_btn_rename->click();
    EXPECT_EQ(name_at(0), "Feed");
    EXPECT_EQ(dlg->_working_modules()[0]["connection"]["host"], "127.0.0.9");
}

TEST(DeviceIoEditingText, ReviewListShowsTenNamesThenTheRest) {
    for (int count : {10, 11}) {
        Json preview{{"mapping", Json::object()}, {"needs_review", Json::array()}};
        for (int i = 1; i <= count; ++i) preview["needs_review"].push_back("Old" + std::to_string(i));
        const std::string text = device_io::rename_confirmation_text("A", "B", preview);
        int lines = 0;
        for (std::size_t at = text.find("\n    Old"); at != std::string::npos; at = text.find("\n    Old", at + 1)) ++lines;
        EXPECT_EQ(lines, 10) << count;
        EXPECT_NE(text.find("\n    Old10\n"), std::string::npos);
        EXPECT_EQ(text.find("Old11"), std::string::npos);
        EXPECT_EQ(text.find("...and") != std::string::npos, count == 11);
        if (count == 11) {
            EXPECT_NE(text.find("\n    Old10\n    ...and 1 more\n\nProceed?"), std::string::npos);
        }
    }
}

}  // namespace
}  // namespace velquor::test
