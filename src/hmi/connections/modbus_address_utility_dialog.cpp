/*
 * Builds a window that reads or writes a device's slave address through one register, on a serial
 * line whose settings are handed in at construction. Both button handlers take the same path: they
 * check the register text, open a client that lives no longer than the handler's try block, send
 * one request and write the outcome to the log pane. Exceptions derived from std::exception end
 * there as a log line instead of leaving the slot. After a write without error the known unit
 * follows the new address and address_changed is emitted.
 */
#include "hmi/connections/modbus_address_utility_dialog.h"

#include <algorithm>
#include <stdexcept>

#include <QFormLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSpinBox>
#include <QVBoxLayout>

#include "hmi/qt_text.h"

namespace velquor {

namespace {

// The highest slave address on a Modbus serial line; it bounds both spin boxes and the clamps on
// the incoming unit id.
constexpr int MAX_UNIT_ID = 247;
// The unit every RTU slave obeys and none answers.
constexpr int BROADCAST_UNIT = 0;

// Takes the place of the ModbusRtuOpenError text in _open_client, so the log tells the user what
// to try.
const QString PORT_MESSAGE = QStringLiteral(
    "Could not open the serial port -- if this device is currently Connected in this dialog, click Disconnect first "
    "(only one connection can hold the port at a time).");

}  // namespace

ModbusAddressUtilityDialog::ModbusAddressUtilityDialog(const QString& serial_port, int baudrate, const QString& parity,
                                                       int stopbits, int bytesize, int unit_id, QWidget* parent)
    : QDialog(parent) {
    setWindowTitle(QStringLiteral("Modbus RTU Device Address Utility"));
    setMinimumWidth(460);
    // Kept for the life of the window because the port isn't opened here; _open_client uses these
    // values anew for each request.
    _conn = ModbusRtuLine{to_std(serial_port), baudrate, to_std(parity), stopbits, bytesize};

    auto* root = new QVBoxLayout(this);
    auto* note = new QLabel(QStringLiteral(
        "Vendor-specific -- NOT part of the Modbus standard. Only works against devices documented to expose their own "
        "address through a \"Command Register\" (confirmed on Waveshare's Modbus RTU I/O module line: register "
        "0x4000). Uses the Serial Port / Baud / Parity / Stop Bits / Data Bits already entered on the Connection page "
        "-- opens its own separate connection, independent of this device's own Connect/Disconnect state."));
    note->setWordWrap(true);
    note->setStyleSheet(QStringLiteral("color:#5a6b8c; font-size:8pt;"));
    root->addWidget(note);

    auto* form = new QFormLayout;
    _cmd_reg = new QLineEdit(QStringLiteral("4000"));
    _cmd_reg->setToolTip(QStringLiteral(
        "Hex register address (no \"0x\" prefix). 4000 = device address on Waveshare's RTU I/O modules -- change only "
        "if your device's manual documents a different command register."));
    form->addRow(QStringLiteral("Command Register (hex):"), _cmd_reg);
    _known_id = new QSpinBox;
    _known_id->setRange(0, MAX_UNIT_ID);
    // A unit id of 0 stays 0 and so selects the broadcast path in _on_set, while 300 becomes 247.
    _known_id->setValue(std::clamp(unit_id, 0, MAX_UNIT_ID));
    _known_id->setToolTip(QStringLiteral(
        "The device's CURRENT address -- used to address the read/write request itself. Must be correct or the "
        "device won't respond."));
    form->addRow(QStringLiteral("Current/Known Unit ID:"), _known_id);
    root->addLayout(form);

    _btn_read = new QPushButton(QStringLiteral("Read Current Address"));
    root->addWidget(_btn_read);

    auto* set_row = new QHBoxLayout;
    set_row->addWidget(new QLabel(QStringLiteral("New Address:")));
    _new_id = new QSpinBox;
    _new_id->setRange(1, MAX_UNIT_ID);
    // The lower limit is 1 because 0 is no device's own address: a unit id of 0 shows 0 in the
    // field above and 1 here.
    _new_id->setValue(std::clamp(unit_id, 1, MAX_UNIT_ID));
    set_row->addWidget(_new_id);
    _btn_set = new QPushButton(QStringLiteral("Set New Address"));
    set_row->addWidget(_btn_set);
    set_row->addStretch();
    root->addLayout(set_row);

    _status = new QPlainTextEdit;
    _status->setReadOnly(true);
    _status->setMaximumHeight(110);
    root->addWidget(_status);

    _btn_close = new QPushButton(QStringLiteral("Close"));
    root->addWidget(_btn_close);

    connect(_btn_read, &QPushButton::clicked, this, &ModbusAddressUtilityDialog::_on_read);
    connect(_btn_set, &QPushButton::clicked, this, &ModbusAddressUtilityDialog::_on_set);
    connect(_btn_close, &QPushButton::clicked, this, &QDialog::close);
}

void ModbusAddressUtilityDialog::_log(const QString& line) { _status->appendPlainText(line); }

// Reads the text as hex with or without a prefix: "4000" and " 0x4000 " both give 16384, while "",
// "0x", "-1" and "40G0" throw. Both handlers call it inside their try block and before opening the
// port, so bad text costs no connection attempt.
int ModbusAddressUtilityDialog::_parse_reg() const {
    const QString typed = _cmd_reg->text();
    QString digits = typed.trimmed();
    if (digits.startsWith(QLatin1String("0x"), Qt::CaseInsensitive)) digits = digits.mid(2);
    // Tested digit by digit because toLongLong would also take a sign: "-1" would then slip under
    // the upper limit below as a negative register.
    const bool hex = !digits.isEmpty() && std::all_of(digits.begin(), digits.end(), [](QChar c) {
        return (c >= u'0' && c <= u'9') || (c >= u'a' && c <= u'f') || (c >= u'A' && c <= u'F');
    });
    bool ok = false;
    // ok turns false when the digits overflow 64 bits, as sixteen F's do; smaller oversized input
    // such as 10000 (65536) is left to the range test.
    const qlonglong value = hex ? digits.toLongLong(&ok, 16) : 0;
    // Beyond 16 bits the client would cut the address and write into another register.
    if (!hex || !ok || value > 0xFFFF)
        throw std::invalid_argument("'" + to_std(typed) + "' isn't a valid hex register address.");
    return static_cast<int>(value);
}

// The caller owns the link, and its unique_ptr destroys it when the handler's try block is left,
// by return or exception too. Only a failure to open is reworded; other exceptions pass through
// unchanged.
std::unique_ptr<ModbusRtuCommandLink> ModbusAddressUtilityDialog::_open_client() const {
    try {
        return std::make_unique<ModbusRtuCommandLink>(_conn, std::chrono::milliseconds(RESPONSE_TIMEOUT_MS));
    } catch (const ModbusRtuOpenError&) {
        throw std::runtime_error(to_std(PORT_MESSAGE));
    }
}

// The register and the unit are checked before the port is opened, so a bad entry is logged
// without touching the line. A reply flagged as an error is logged as "Read failed", a thrown
// exception as "Error".
void ModbusAddressUtilityDialog::_on_read() {
    try {
        const int reg = _parse_reg();
        const int unit = _known_id->value();
        if (unit == BROADCAST_UNIT)
            throw std::invalid_argument(
                "Unit ID 0 is the Modbus broadcast address -- no device answers a read sent to it. Enter the device's "
                "own address as Current/Known Unit ID.");
        const auto client = _open_client();
        const ModbusRtuCommandLink::Reply reply = client->read_holding_register(reg, unit);
        if (reply.error) _log(QStringLiteral("Read failed: ") + to_qstring(reply.text));
        else _log(QStringLiteral("Current device address = %1").arg(reply.value));
    } catch (const std::exception& e) {
        _log(QStringLiteral("Error: ") + to_qstring(e.what()));
    }
}

// The question comes first, so a refusal leaves the log, the fields and the device as they were.
// The register text is parsed only after a Yes, which is why a typing mistake there shows up as an
// error line following the confirmation.
void ModbusAddressUtilityDialog::_on_set() {
    const int address = _new_id->value();
    const bool broadcast = _known_id->value() == BROADCAST_UNIT;
    if (broadcast) {
        // A broadcast re-addresses every slave on the line at once, and none confirms it.
        if (!prompts.ask_yes_no_default_no(
                this, QMessageBox::Warning, QStringLiteral("Confirm"),
                QStringLiteral("Current/Known Unit ID 0 is the Modbus broadcast address: every device on this line "
                               "gets the new address \u2014 connect only one device.\n\nWrite new device address %1 "
                               "as a broadcast now?")
                    .arg(address),
                QString(), QString()))
            return;
    } else if (!prompts.ask_yes_no(this, QMessageBox::Question, QStringLiteral("Confirm"),
                                   QStringLiteral("Write new device address %1 to this device now?\n\nThe device will "
                                                  "stop responding to its current address the moment this succeeds "
                                                  "-- make sure you're ready to use the new address afterward.")
                                       .arg(address),
                                   QString(), QString())) {
        return;
    }
    try {
        const int reg = _parse_reg();
        const int unit = _known_id->value();
        const auto client = _open_client();
        // The spin box holds 1 to 247, so the cast to 16 bits keeps the value. The request goes to
        // the known unit, because the device listens there until the write takes effect.
        const ModbusRtuCommandLink::Reply reply =
            client->write_register(reg, static_cast<std::uint16_t>(address), unit);
        // Leaving here keeps the known unit at the old address and emits nothing, so the rest of
        // the program goes on using the address the device still has.
        if (reply.error) {
            _log(QStringLiteral("Write failed: ") + to_qstring(reply.text));
            return;
        }
        // No slave replies to unit 0, so a missing error can't confirm the change; the text
        // therefore points the user to a read.
        if (broadcast) {
            _log(QStringLiteral("Write sent as broadcast, no reply expected -- device address set to %1. This "
                                "device's Unit ID field has been updated to match; use Read Current Address to "
                                "confirm it.")
                     .arg(address));
        } else {
            _log(QStringLiteral("Write OK -- device address set to %1. This device's Unit ID field has been updated "
                                "to match. Some devices need a power cycle before responding to the new address.")
                     .arg(address));
        }
        // The next request must go to the new address: with known unit 1 and new address 5 the
        // field becomes 5 and listeners get 5. After a broadcast this also takes the field off 0,
        // which _on_read refuses.
        _known_id->setValue(address);
        emit address_changed(address);
    } catch (const std::exception& e) {
        _log(QStringLiteral("Error: ") + to_qstring(e.what()));
    }
}

}  // namespace velquor
