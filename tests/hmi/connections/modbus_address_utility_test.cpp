// The Modbus RTU device address utility against pymodbus's RTU server on a socat pty pair: a
// lone device at unit 5 that keeps its address in holding register 0x4000.
#include <gtest/gtest.h>

#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSignalSpy>
#include <QSpinBox>

#include "../logic_ui/logic_editor_test_support.h"
#include "device_io_dialog_test_support.h"
#include "comms/drivers/modbus_driver.h"
#include "comms/modbus_rtu_command.h"
#include "hmi/connections/modbus_address_utility_dialog.h"
#include "hmi/qt_text.h"
#include "peers/modbus_peer.h"
#include "support/temp_dir.h"

namespace velquor::test {
namespace {

// Drives the address utility dialog through its own widgets, with scripted answers in place of
// message boxes, and judges each click by the lines in the status pane. The form tests use port
// paths that are never opened successfully, so they need no peer. The fixture tests start a
// simulated device and follow an address from the spin boxes to the register, then read it back
// over a separate link or watch the change signal. Since one connection holds the port at a time,
// a step that opens it relies on the previous holder having let go. The last test reaches the
// utility from the connection page.
constexpr int ADDRESS_REGISTER = 0x4000;
// Compared as a whole line, both for a path that does not exist and for a port another driver
// holds.
const std::string PORT_MESSAGE =
    "Error: Could not open the serial port -- if this device is currently Connected in this dialog, click Disconnect "
    "first (only one connection can hold the port at a time).";

// Tests use the size of this list as the number of logged messages. Splitting an empty QString
// yields one empty entry, so the early return is what makes an empty pane count as zero.
std::vector<std::string> log_lines(const ModbusAddressUtilityDialog& d) {
    std::vector<std::string> out;
    const QString text = d._status->toPlainText();
    if (text.isEmpty()) return out;
    for (const QString& line : text.split(QLatin1Char('\n'))) out.push_back(to_std(line));
    return out;
}

// The scripted prompts are declared before the dialog, so they are destroyed after it and outlive
// the callbacks it was given.
struct Utility {
    ScriptedPrompts scripted;
    std::unique_ptr<ModbusAddressUtilityDialog> dlg;
    explicit Utility(const std::string& port, int unit_id = 5) {
        dlg = std::make_unique<ModbusAddressUtilityDialog>(to_qstring(port), 19200, QStringLiteral("N"), 1, 8, unit_id);
        dlg->prompts = scripted.prompts();
    }
};

// Opens a link of its own, so the call also shows that the port is free. A failed read is reported
// here, but the value is still returned for the caller to compare.
std::uint16_t register_at(const std::string& port, int unit) {
    ModbusRtuCommandLink link({port, 19200, "N", 1, 8}, std::chrono::milliseconds(2000));
    const auto reply = link.read_holding_register(ADDRESS_REGISTER, unit);
    EXPECT_FALSE(reply.error) << reply.text;
    return reply.value;
}

TEST(ModbusAddressUtilityForm, UnitIdsAreClampedIntoTheirRanges) {
    struct Case {
        int unit_id, known, new_address;
    };
    // The known address may be 0 (broadcast) up to 247, while a new address starts at 1. So 0
    // stays 0 on the left but becomes 1 on the right, 300 drops to 247 on both sides, and -4 gives
    // 0 and 1.
    for (const Case& c : std::vector<Case>{{5, 5, 5}, {0, 0, 1}, {300, 247, 247}, {-4, 0, 1}, {247, 247, 247}}) {
        Utility u("/nonexistent/ttyX", c.unit_id);
        EXPECT_EQ(u.dlg->_known_id->value(), c.known) << c.unit_id;
        EXPECT_EQ(u.dlg->_new_id->value(), c.new_address) << c.unit_id;
    }
    Utility u("/dev/ttyUSB7");
    EXPECT_EQ(u.dlg->windowTitle(), QStringLiteral("Modbus RTU Device Address Utility"));
    EXPECT_EQ(u.dlg->_cmd_reg->text(), QStringLiteral("4000"));
    EXPECT_EQ(u.dlg->_conn.serial_port, "/dev/ttyUSB7");
    EXPECT_EQ(u.dlg->_conn.baudrate, 19200);
}

TEST(ModbusAddressUtilityForm, RegisterTextIsHexInSixteenBits) {
    Utility u("/nonexistent/ttyX");
    for (const auto& [text, value] : std::vector<std::pair<QString, int>>{
             {"4000", 0x4000}, {"  4000 ", 0x4000}, {"0x4000", 0x4000}, {"0X4000", 0x4000}, {"ffff", 0xFFFF},
             {"0", 0}, {"aBc", 0xABC}}) {
        u.dlg->_cmd_reg->setText(text);
        EXPECT_EQ(u.dlg->_parse_reg(), value) << to_std(text);
    }
    // The range is checked before any narrowing: 10000 hex is one above FFFF, and 0x14000 cut to
    // sixteen bits would pass as 4000. Signs, a bare prefix and inner spaces are refused too.
    for (const QString& text : {QStringLiteral("4000h"), QStringLiteral("40G0"), QStringLiteral(""),
                                QStringLiteral("0x"), QStringLiteral("-1"), QStringLiteral("+4000"),
                                QStringLiteral("10000"), QStringLiteral("0x14000"), QStringLiteral("40 00")}) {
        u.dlg->_cmd_reg->setText(text);
        try {
            u.dlg->_parse_reg();
            ADD_FAILURE() << "accepted " << to_std(text);
        } catch (const std::invalid_argument& e) {
            EXPECT_EQ(e.what(), "'" + to_std(text) + "' isn't a valid hex register address.");
        }
    }
}

TEST(ModbusAddressUtilityForm, BadInputFailsBeforeThePortIsOpened) {
    Utility u("/nonexistent/ttyX");
    u.dlg->_cmd_reg->setText("4000h");
    u.dlg->_btn_read->click();
    // Set still asks first, then the register text fails it.
    u.scripted.yes_no = {true};
    u.dlg->_btn_set->click();
    // Two clicks but one prompt: Read asks nothing.
    EXPECT_EQ(u.scripted.seen.size(), 1u);
    EXPECT_EQ(u.scripted.seen[0].title, "Confirm");
    EXPECT_EQ(log_lines(*u.dlg), (std::vector<std::string>{"Error: '4000h' isn't a valid hex register address.",
                                                            "Error: '4000h' isn't a valid hex register address."}));
    // A good register on a missing port: the port message.
    u.dlg->_cmd_reg->setText("4000");
    u.dlg->_btn_read->click();
    EXPECT_EQ(log_lines(*u.dlg).back(), PORT_MESSAGE);
    // A refused confirmation logs nothing.
    u.scripted.yes_no = {false};
    u.dlg->_btn_set->click();
    // Two register errors and one port message.
    EXPECT_EQ(log_lines(*u.dlg).size(), 3u);

    // Unit 0 is the broadcast: no device answers a read, so none is sent.
    u.dlg->_known_id->setValue(0);
    u.dlg->_btn_read->click();
    // rfind with position 0 finds a match only at the start, so this is a prefix test.
    EXPECT_EQ(log_lines(*u.dlg).back().rfind("Error: Unit ID 0 is the Modbus broadcast address", 0), 0u)
        << log_lines(*u.dlg).back();
    // Set at unit 0 asks a confirmation of its own, defaulting to No, that names the broadcast.
    u.scripted.yes_no = {false};
    const std::size_t before = u.scripted.seen.size();
    u.dlg->_btn_set->click();
    ASSERT_EQ(u.scripted.seen.size(), before + 1);
    EXPECT_TRUE(u.scripted.seen.back().default_no);
    EXPECT_NE(u.scripted.seen.back().text.find("every device on this line gets the new address"), std::string::npos);
    EXPECT_NE(u.scripted.seen.back().text.find("connect only one device"), std::string::npos);
    // The refused broadcast adds nothing to the three earlier lines and the unit 0 read error.
    EXPECT_EQ(log_lines(*u.dlg).size(), 4u);
}

// The peer is built from the directory's path, so the directory must be declared first. GoogleTest
// makes a new fixture for each test, so an address written in one does not carry into the next.
struct ModbusAddressUtility : ::testing::Test {
    TempDir dir;
    PymodbusRtuPeer peer{dir.path(), 5};
};

TEST_F(ModbusAddressUtility, ReadsAndSetsTheDevicesAddress) {
    Utility u(peer.device());
    QSignalSpy changed(u.dlg.get(), &ModbusAddressUtilityDialog::address_changed);
    u.dlg->_btn_read->click();
    EXPECT_EQ(log_lines(*u.dlg), std::vector<std::string>{"Current device address = 5"});

    u.dlg->_new_id->setValue(9);
    u.scripted.yes_no = {true};
    u.dlg->_btn_set->click();
    ASSERT_EQ(u.scripted.seen.size(), 1u);
    EXPECT_EQ(u.scripted.seen[0].text,
              "Write new device address 9 to this device now?\n\nThe device will stop responding to its current "
              "address the moment this succeeds -- make sure you're ready to use the new address afterward.");
    EXPECT_EQ(log_lines(*u.dlg).back(),
              "Write OK -- device address set to 9. This device's Unit ID field has been updated to match. Some "
              "devices need a power cycle before responding to the new address.");
    ASSERT_EQ(changed.size(), 1);
    EXPECT_EQ(changed[0][0].toInt(), 9);
    EXPECT_EQ(u.dlg->_known_id->value(), 9);
    EXPECT_EQ(u.dlg->_new_id->value(), 9);
    // The utility let the port go: a fresh read sees the register the device now holds.
    EXPECT_EQ(register_at(peer.device(), 5), 9);
}

TEST_F(ModbusAddressUtility, FailuresEndInOneLogLine) {
    Utility u(peer.device(), 6);  // nobody answers at 6
    u.dlg->_btn_read->click();
    EXPECT_EQ(log_lines(*u.dlg), std::vector<std::string>{"Error: Connection timed out"});
    // An exception answer of the device.
    u.dlg->_known_id->setValue(5);
    // Hex like any register text, so this is register 16, which the peer refuses.
    u.dlg->_cmd_reg->setText("10");
    u.dlg->_btn_read->click();
    EXPECT_EQ(log_lines(*u.dlg).back(), "Read failed: Illegal data address");
    u.scripted.yes_no = {true};
    QSignalSpy changed(u.dlg.get(), &ModbusAddressUtilityDialog::address_changed);
    u.dlg->_btn_set->click();
    EXPECT_EQ(log_lines(*u.dlg).back(), "Write failed: Illegal data address");
    EXPECT_EQ(changed.size(), 0);
    // A failed write leaves the known address alone, so the next request still goes to the old
    // unit.
    EXPECT_EQ(u.dlg->_known_id->value(), 5);

    // A running device's driver holds the line: the utility does not share it.
    ModbusDriver driver;
    ASSERT_TRUE(driver.connect({{"mode", "rtu"}, {"serial_port", peer.device()}, {"baudrate", 19200}, {"unit_id", 5}}))
        << driver.last_error();
    u.dlg->_cmd_reg->setText("4000");
    u.dlg->_btn_read->click();
    EXPECT_EQ(log_lines(*u.dlg).back(), PORT_MESSAGE);
    u.scripted.yes_no = {true};
    u.dlg->_btn_set->click();
    EXPECT_EQ(log_lines(*u.dlg).back(), PORT_MESSAGE);
    // Must come before the register read, which opens the port itself. The 5 found there shows the
    // blocked Set wrote nothing.
    driver.disconnect();
    EXPECT_EQ(register_at(peer.device(), 5), 5);
    u.dlg->_btn_read->click();
    EXPECT_EQ(log_lines(*u.dlg).back(), "Current device address = 5");
}

TEST_F(ModbusAddressUtility, ABroadcastSetExpectsNoReply) {
    Utility u(peer.device(), 0);
    u.dlg->_new_id->setValue(7);
    u.scripted.yes_no = {true};
    QSignalSpy changed(u.dlg.get(), &ModbusAddressUtilityDialog::address_changed);
    u.dlg->_btn_set->click();
    ASSERT_EQ(log_lines(*u.dlg).size(), 1u);
    EXPECT_NE(log_lines(*u.dlg)[0].find("sent as broadcast, no reply expected"), std::string::npos)
        << log_lines(*u.dlg)[0];
    EXPECT_EQ(changed.size(), 1);
    // With no answer to wait for, sending counts as success: the known address moves from 0 to 7
    // and the signal fires.
    EXPECT_EQ(u.dlg->_known_id->value(), 7);
}

struct ModbusLine {
    std::string port;
    // Neither default matches the expected 19200 and 5, so the checks fail if the modal hook never
    // runs.
    long baud = 0;
    int unit = -1;
};

TEST_F(ModbusAddressUtility, TheConnectionPageOpensItWithItsSettingsAndTakesTheNewAddress) {
    DeviceIoDialogHarness h;
    h.open(Json::array({device_record("dev_00000001", "IO", "modbus_rtu",
                                      Json{{"serial_port", peer.device()}, {"baudrate", 19200}, {"unit_id", 5}})}));
    ASSERT_TRUE(h.dlg->_btn_rtu_address_utility->isEnabled());
    ModbusLine seen;
    // Runs inside the button click below, so the hook and the scripted yes must be set first.
    // Settings are copied out for checking after the click.
    h.scripted.modal = [&](QDialog* d) {
        auto* u = dynamic_cast<ModbusAddressUtilityDialog*>(d);
        // EXPECT with a manual return, because ASSERT returns void and cannot be used in a lambda
        // that returns int.
        EXPECT_TRUE(u);
        if (!u) return 0;
        seen = {u->_conn.serial_port, u->_conn.baudrate, u->_known_id->value()};
        u->_new_id->setValue(12);
        u->_on_set();
        // Zero is QDialog::Rejected, so the page takes address 12 without the dialog being
        // accepted.
        return 0;
    };
    h.scripted.yes_no = {true};
    h.dlg->_btn_rtu_address_utility->click();
    EXPECT_EQ(seen.port, peer.device());
    EXPECT_EQ(seen.baud, 19200);
    EXPECT_EQ(seen.unit, 5);
    EXPECT_EQ(h.dlg->_rtu_unit->value(), 12);
    h.close();
}

}  // namespace
}  // namespace velquor::test
