// The pages of the Data Exchange dialog: one connection page per protocol, the byte-map page and
// the three tag-import pages, and the serial port picker filler.
#include <QComboBox>
#include <QDoubleSpinBox>
#include <QFont>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QSpinBox>
#include <QTabBar>
#include <QTabWidget>
#include <QVBoxLayout>

#include "comms/drivers/mitsubishi_driver.h"
#include "comms/drivers/modbus_driver.h"
#include "hmi/connections/comms_dialog.h"
#include "session/project/comms_dialog_readers.h"
#include "hmi/connections/device_io_dialog.h"
#include "hmi/connections/device_io_dialog_byte_table.h"
#include "session/project/device_io_dialog_records.h"
#include "hmi/connections/modbus_address_utility_dialog.h"
#include "hmi/deploy/serial_port_finder_dialog.h"
#include "hmi/app/dialog_look.h"
#include "core/tag_value.h"
#include "hmi/qt_text.h"
#include "protocols/serial_port.h"

namespace velquor {

namespace {

const QStringList BAUD_RATES{"1200", "2400", "4800", "9600", "19200", "38400", "57600", "115200"};
// Where choice() is given no current text, the first entry of a list is the starting value.
// Reordering these lists would change the defaults, which are "N", "1" and "CR".
const QStringList PARITIES{"N", "E", "O"};
const QStringList STOP_BITS{"1", "2"};
const QStringList DATA_BITS{"7", "8"};
const QStringList TERMINATORS{"CR", "LF", "CRLF"};

// The box is not editable, so a current text that is not among the items leaves the first one
// selected. "9600" from BAUD_RATES selects the fourth entry.
QComboBox* choice(const QStringList& items, const QString& current = QString()) {
    auto* c = new QComboBox;
    c->addItems(items);
    if (!current.isEmpty()) c->setCurrentText(current);
    return c;
}

// The connection dialog's spin box, with the range first as the pages list it.
QSpinBox* spin(int lo, int hi, int value) { return _spin(value, lo, hi); }

// Used for timeouts in seconds. Qt clamps what is set to the range, so 0 becomes 0.1 and 45
// becomes 30.0, and a timeout of zero cannot come out of the box.
QDoubleSpinBox* real_spin(double value) {
    auto* s = new QDoubleSpinBox;
    s->setRange(0.1, 30.0);
    s->setDecimals(2);
    s->setValue(value);
    return s;
}

// The text format is left to Qt's own detection, so text with something like a tag in it may be
// drawn as rich text. A caller whose text contains angle brackets must set the format itself, as
// the OPC-UA page does.
QLabel* hint(const QString& text) {
    auto* l = new QLabel(text);
    l->setWordWrap(true);
    l->setStyleSheet(look::hint_style());
    return l;
}

// Hands back the page and, through the reference, the form layout installed on it. Widgets added
// as rows become children of the page and are deleted with it; the page itself has no parent until
// the caller places it.
QWidget* form_page(QFormLayout*& form) {
    auto* page = new QWidget;
    form = new QFormLayout(page);
    return page;
}

}  // namespace

// Lists the ports found on this machine first, then the fixed panel ports, so a panel's port can
// be chosen while working on a PC that lacks it. Nothing is cleared beforehand, so calling this
// again on the same box would repeat the found ports.
void _fill_serial_port_combo(QComboBox* combo) {
    for (const auto& port : protocols::system_serial_port_lister().list_ports()) combo->addItem(to_qstring(port.device));
    for (auto port : device_io::LINUX_PANEL_SERIAL_PORTS) {
        const QString p = to_qstring(port);
        // A fixed port that the system also reported is not added a second time. Case counts in
        // the comparison, since Linux device paths differ by case.
        if (combo->findText(p, Qt::MatchExactly | Qt::MatchCaseSensitive) < 0) combo->addItem(p);
    }
    combo->setToolTip(to_qstring(device_io::SERIAL_PORT_TOOLTIP));
}

// The button belongs to one port box, captured by pointer, so each serial page gets a finder that
// fills its own box.
QPushButton* DeviceIODialog::_usb_port_finder_button(QComboBox* port_combo) {
    auto* b = new QPushButton(QStringLiteral("Find USB Port Path\u2026"));
    b->setToolTip(QStringLiteral(
        "Lists the USB serial adapters on a panel or this PC and fills in the stable path for the one you pick."));
    connect(b, &QPushButton::clicked, this, [this, port_combo] {
        // The finder lives on the stack and exec() blocks until it closes, so its connection to
        // the port box ends with it. A path picked in it goes into the box at once through the
        // signal.
        serial_port_finder::SerialPortFinderDialog finder(this, _options.port_finder);
        connect(&finder, &serial_port_finder::SerialPortFinderDialog::path_selected, port_combo,
                &QComboBox::setCurrentText);
        finder.exec();
    });
    return b;
}

// Makes the rows that the Modbus RTU and raw serial pages have in common. Each page passes its own
// member pointers by reference and they are filled here, so the two pages keep separate widgets
// with the same lists and defaults.
void DeviceIODialog::_add_serial_line_rows(QFormLayout* f, QComboBox*& port, QPushButton*& finder, QComboBox*& baud,
                                           QComboBox*& parity, QComboBox*& stopbits, QComboBox*& bytesize) {
    port = new QComboBox;
    // Must be editable: the finder can deliver a path that is not in the list, and setCurrentText
    // on a box that is not editable would ignore it.
    port->setEditable(true);
    _fill_serial_port_combo(port);
    f->addRow(QStringLiteral("Serial Port:"), port);
    finder = _usb_port_finder_button(port);
    f->addRow(QString(), finder);
    // Together with the first entries of the parity and stop bit lists this starts the line at
    // 9600 baud, 8 data bits, no parity and 1 stop bit.
    baud = choice(BAUD_RATES, QStringLiteral("9600"));
    f->addRow(QStringLiteral("Baud Rate:"), baud);
    parity = choice(PARITIES);
    f->addRow(QStringLiteral("Parity:"), parity);
    stopbits = choice(STOP_BITS);
    f->addRow(QStringLiteral("Stop Bits:"), stopbits);
    bytesize = choice(DATA_BITS, QStringLiteral("8"));
    f->addRow(QStringLiteral("Data Bits:"), bytesize);
}

QWidget* DeviceIODialog::_build_modbus_rtu_page() {
    QFormLayout* f = nullptr;
    QWidget* page = form_page(f);
    _add_serial_line_rows(f, _rtu_port, _btn_rtu_finder, _rtu_baud, _rtu_parity, _rtu_stopbits, _rtu_bytesize);
    // Modbus gives single devices the addresses 1 to 247. Address 0 is the broadcast address,
    // which no device answers, so it is not offered.
    _rtu_unit = spin(1, 247, 1);
    f->addRow(QStringLiteral("Unit ID:"), _rtu_unit);
    _btn_rtu_address_utility = new QPushButton(QStringLiteral("Device Address Utility\u2026"));
    _btn_rtu_address_utility->setToolTip(QStringLiteral(
        "Read/change this device's OWN slave address over the wire -- for devices that support it (see the "
        "dialog's own note). Vendor-specific, not standard Modbus."));
    f->addRow(QString(), _btn_rtu_address_utility);
    return page;
}

void DeviceIODialog::_on_rtu_address_utility() {
    // The page's settings as they would be saved, with the same fallbacks.
    const Json conn = _flush_connection("modbus_rtu");
    // Reads a number from the flushed settings and takes the fallback when the member cannot be
    // read as one. A record without a usable "baudrate", for instance, opens the utility at 9600.
    const auto number = [&conn](const char* key, std::int64_t fallback) {
        return static_cast<int>(device_io::value_int(json_member(conn, key)).value_or(fallback));
    };
    ModbusAddressUtilityDialog utility(to_qstring(json_text(conn, "serial_port")), number("baudrate", 9600),
                                       to_qstring(json_text(conn, "parity")), number("stopbits", 1),
                                       number("bytesize", 8), _rtu_unit->value(), this);
    // Set before the utility is run, so its messages go through the same prompts as this dialog's.
    utility.prompts = prompts;
    // When the device has been given a new address, the page's unit ID follows, so the settings go
    // on pointing at the same device. The box limits what it takes to 1 to 247.
    connect(&utility, &ModbusAddressUtilityDialog::address_changed, _rtu_unit, &QSpinBox::setValue);
    prompts.run_modal(&utility);
}

QWidget* DeviceIODialog::_build_modbus_tcp_page() {
    QFormLayout* f = nullptr;
    QWidget* page = form_page(f);
    _tcp_host = new QLineEdit;
    f->addRow(QStringLiteral("Host / IP:"), _tcp_host);
    // 502 is the port registered for Modbus TCP. Port 0 is left out of the range because nothing
    // can be reached on it.
    _tcp_port = spin(1, 65535, 502);
    f->addRow(QStringLiteral("Port:"), _tcp_port);
    _tcp_unit = spin(1, 247, 1);
    f->addRow(QStringLiteral("Unit ID:"), _tcp_unit);
    return page;
}

QWidget* DeviceIODialog::_build_raw_tcp_page() {
    QFormLayout* f = nullptr;
    QWidget* page = form_page(f);
    _raw_host = new QLineEdit;
    f->addRow(QStringLiteral("Host / IP:"), _raw_host);
    _raw_port = spin(1, 65535, 9000);
    f->addRow(QStringLiteral("Port:"), _raw_port);
    // The same box as on the other timeout pages, so the limits of 0.1 to 30 seconds hold here
    // too.
    _raw_timeout = real_spin(2.0);
    f->addRow(QStringLiteral("Timeout (s):"), _raw_timeout);
    return page;
}

QWidget* DeviceIODialog::_build_ab_page() {
    QFormLayout* f = nullptr;
    QWidget* page = form_page(f);
    _ab_host = new QLineEdit(QStringLiteral("192.168.1.1"));
    f->addRow(QStringLiteral("PLC IP Address:"), _ab_host);
    // The range limits what can be typed as well as what is set from code; a slot of 20 set from a
    // record would show as 17.
    _ab_slot = spin(0, 17, 0);
    f->addRow(QStringLiteral("Processor Slot:"), _ab_slot);
    return page;
}

QWidget* DeviceIODialog::_build_siemens_page() {
    QFormLayout* f = nullptr;
    QWidget* page = form_page(f);
    // The address is an ordinary starting text and not a placeholder, so it counts as the page's
    // value until it is replaced.
    _s7_host = new QLineEdit(QStringLiteral("192.168.1.1"));
    f->addRow(QStringLiteral("PLC IP Address:"), _s7_host);
    _s7_rack = spin(0, 7, 0);
    f->addRow(QStringLiteral("Rack:"), _s7_rack);
    _s7_slot = spin(0, 31, 1);
    f->addRow(QStringLiteral("Slot:"), _s7_slot);
    return page;
}

QWidget* DeviceIODialog::_build_mitsubishi_page() {
    QFormLayout* f = nullptr;
    QWidget* page = form_page(f);
    _mits_host = new QLineEdit(QStringLiteral("192.168.1.1"));
    f->addRow(QStringLiteral("PLC IP Address:"), _mits_host);
    _mits_port = spin(1, 65535, 5007);
    f->addRow(QStringLiteral("Port:"), _mits_port);
    _mits_series = new QComboBox;
    // The names come from the driver's own table, so a series added there appears here without a
    // change to this page. The items carry no separate data; the shown text is the one thing that
    // identifies the series.
    for (const auto& s : MitsubishiDriver::SERIES) _mits_series->addItem(to_qstring(s.name));
    f->addRow(QStringLiteral("PLC Series:"), _mits_series);
    return page;
}

QWidget* DeviceIODialog::_build_ethernet_ip_page() {
    QFormLayout* f = nullptr;
    QWidget* page = form_page(f);
    _ei_host = new QLineEdit(QStringLiteral("192.168.1.1"));
    f->addRow(QStringLiteral("Host / IP:"), _ei_host);
    _btn_import_eds = new QPushButton(QStringLiteral("Import EDS\u2026"));
    _btn_import_eds->setStyleSheet(BTN_ACTION);
    _btn_import_eds->setToolTip(QStringLiteral(
        "Pre-fill the Assembly Instance/Size fields below from the device's .eds file, instead of typing them off "
        "the datasheet. Process/Configuration Byte rows still need to be added by hand -- most EDS files don't "
        "document per-bit meaning, only the printed datasheet does."));
    connect(_btn_import_eds, &QPushButton::clicked, this, &DeviceIODialog::_browse_eds);
    f->addRow(QString(), _btn_import_eds);
    // Starts empty and wraps, so an import can report below the button without widening the form.
    _eds_info_label = new QLabel;
    _eds_info_label->setWordWrap(true);
    _eds_info_label->setTextFormat(Qt::PlainText);  // names read from the device's file
    _eds_info_label->setStyleSheet(QStringLiteral("color:#0a8a3a; font-size:9pt;"));
    f->addRow(QString(), _eds_info_label);
    // Instance numbers here and below may use the full 16-bit range, up to 65535. The input
    // assembly starts at 100 while the output and configuration ones start at 0, which their
    // labels give as "none".
    _ei_in_instance = spin(0, 65535, 100);
    f->addRow(QStringLiteral("Input Assembly Instance:"), _ei_in_instance);
    // All three sizes start at 0 and are counted in bytes up to 8192. The input size therefore has
    // to be typed or imported even though its instance already has a starting value.
    _ei_in_size = spin(0, 8192, 0);
    f->addRow(QStringLiteral("Input Assembly Size (bytes):"), _ei_in_size);
    _ei_out_instance = spin(0, 65535, 0);
    f->addRow(QStringLiteral("Output Assembly Instance (0 = none):"), _ei_out_instance);
    _ei_out_size = spin(0, 8192, 0);
    f->addRow(QStringLiteral("Output Assembly Size (bytes):"), _ei_out_size);
    _ei_cfg_instance = spin(0, 65535, 0);
    f->addRow(QStringLiteral("Configuration Assembly Instance (0 = none):"), _ei_cfg_instance);
    _ei_cfg_size = spin(0, 8192, 0);
    f->addRow(QStringLiteral("Configuration Assembly Size (bytes):"), _ei_cfg_size);
    _ei_watchdog = spin(0, 65535, 0);
    _ei_watchdog->setSuffix(QStringLiteral(" ms"));
    // Qt shows this text in place of the number when the box is at its minimum, so 0 reads "Off"
    // and 1500 reads "1500 ms". Raising the minimum above 0 would make the lowest real time read
    // "Off".
    _ei_watchdog->setSpecialValueText(QStringLiteral("Off"));
    _ei_watchdog->setToolTip(QStringLiteral(
        "Set this to the device's own communication watchdog time, if it has one (e.g. ELCO: \"Watchdog actual "
        "time\", 1500 ms by default).\nIf the device goes longer than this without a reply to the Runtime, it has "
        "probably faulted (e.g. ELCO's red BF LED) and only a new connection clears it, so the Runtime opens a "
        "fresh connection immediately.\nMust be longer than this device's Poll Interval. 0 = Off."));
    f->addRow(QStringLiteral("Device Watchdog (0 = off):"), _ei_watchdog);
    return page;
}

QWidget* DeviceIODialog::_build_pfeiffer_asi35_page() {
    QFormLayout* f = nullptr;
    QWidget* page = form_page(f);
    _asi_host = new QLineEdit;
    f->addRow(QStringLiteral("Host / IP:"), _asi_host);
    _asi_port = spin(1, 65535, 2101);
    f->addRow(QStringLiteral("Port:"), _asi_port);
    _asi_timeout = real_spin(2.0);
    f->addRow(QStringLiteral("Timeout (s):"), _asi_timeout);
    // For this protocol the Offset column holds a command and not a byte position, which the
    // shared byte table does not make plain, so the page says it.
    f->addRow(hint(QStringLiteral("Add Process Byte rows below with the RS-232 command mnemonic (e.g. \"LE\") in the "
                                  "Offset column -- see the tooltip on that column header.")));
    return page;
}

QWidget* DeviceIODialog::_build_raw_serial_page() {
    QFormLayout* f = nullptr;
    QWidget* page = form_page(f);
    _add_serial_line_rows(f, _ser_port, _btn_ser_finder, _ser_baud, _ser_parity, _ser_stopbits, _ser_bytesize);
    // Starts at 1.0 second, half the starting value on the TCP pages.
    _ser_timeout = real_spin(1.0);
    f->addRow(QStringLiteral("Timeout (s):"), _ser_timeout);
    _ser_terminator = choice(TERMINATORS);
    // The label is made by hand because addRow with a plain string creates one internally, and the
    // tooltip needs a label to sit on. The mode label below is made for the same reason.
    auto* term_label = new QLabel(QStringLiteral("Line Terminator:"));
    term_label->setToolTip(QStringLiteral(
        "Line ending the device expects after a sent command, and that marks the end of a line it sends back. CR "
        "(\\r) is the most common for RS-232 ASCII command sets."));
    f->addRow(term_label, _ser_terminator);
    _ser_mode = new QComboBox;
    // The second argument is item data: a fixed key that stays the same if the visible wording
    // changes. Code that loads or saves the mode should go by the key. The first item is the
    // starting mode.
    _ser_mode->addItem(QStringLiteral("Request/Response"), QStringLiteral("request_response"));
    _ser_mode->addItem(QStringLiteral("Continuous / Streaming"), QStringLiteral("streaming"));
    auto* mode_label = new QLabel(QStringLiteral("Mode:"));
    mode_label->setToolTip(QStringLiteral(
        "Request/Response -- the device only replies when sent a command (like a printer or a leak detector): each "
        "Process Byte row's Offset is a command mnemonic, polled on its own schedule below.\n\nContinuous / "
        "Streaming -- the device pushes lines on its own (a scale, barcode scanner, etc. with no request at all): "
        "add one Process Byte row with Offset \"RX\" to receive the latest line as soon as it arrives, instead of "
        "waiting for a poll. Optionally add \"RX_COUNT\" (DINT, +1 on every line, even a repeat of the same "
        "barcode) and \"LINK\" (BOOL, port open and readable -- goes false when a USB scanner is unplugged)."));
    f->addRow(mode_label, _ser_mode);
    f->addRow(hint(QStringLiteral(
        "Add Process Byte rows below with the ASCII command in the Offset column (e.g. \"P\"), or \"RX\"/\"TX\" for "
        "the raw receive/send pseudo-tags, \"RX_COUNT\" (DINT, lines received -- detects a repeat scan) and \"LINK\" "
        "(BOOL, port alive) -- see the tooltip on that column header and the serial driver's tag format (SER: "
        "followed by the command, with :LINES for a multi-line reply).")));
    return page;
}

QWidget* DeviceIODialog::_build_opcua_page() {
    QFormLayout* f = nullptr;
    QWidget* page = form_page(f);
    _opcua_url = new QLineEdit(QStringLiteral("opc.tcp://192.168.1.1:4840"));
    f->addRow(QStringLiteral("Server URL:"), _opcua_url);
    auto* help = hint(QStringLiteral(
        "Add Process Byte rows below with the target's OPC-UA NodeId (e.g. \"ns=2;s=MyTag\") in the Offset column "
        "-- see the tooltip on that column header. To reach another Velquor device's own OPC-UA Server (Project \u2192 "
        "\"OPC-UA Server\u2026\" there), point Server URL at \"opc.tcp://<that device's IP>:<port>/velquor/server/\"."));
    // The text contains "<that device's IP>:<port>". Read as rich text, those parts could be taken
    // for tags and vanish from the example address, so the label is forced to plain text.
    help->setTextFormat(Qt::PlainText);
    f->addRow(help);
    return page;
}

QWidget* DeviceIODialog::_build_ascii_tcp_page() {
    QFormLayout* f = nullptr;
    QWidget* page = form_page(f);
    _atcp_mode = new QComboBox;
    // As with the serial mode, the key in the item data is separate from the wording shown. Client
    // comes first and is therefore the starting mode.
    _atcp_mode->addItem(QStringLiteral("Client -- HMI connects to the device"), QStringLiteral("client"));
    _atcp_mode->addItem(QStringLiteral("Server -- device connects to the HMI"), QStringLiteral("server"));
    auto* mode_label = new QLabel(QStringLiteral("Mode:"));
    mode_label->setToolTip(QStringLiteral(
        "Client: the HMI connects to Device IP : Port on the device.\n\nServer: the HMI listens on Port and the "
        "device connects in. A Keyence SR-X set up in Web Navigator (Computer -> Ethernet -> TCP) works this way: "
        "set its \"IP address (Remote 1)\" to this HMI PC's IP and \"port (Remote 1)\" to Port here. Several devices "
        "can share one Port -- Device IP tells them apart."));
    f->addRow(mode_label, _atcp_mode);
    _atcp_host = new QLineEdit;
    auto* host_label = new QLabel(QStringLiteral("Device IP:"));
    host_label->setToolTip(QStringLiteral(
        "The device's own IP address. Server mode: only connections from this IP are accepted for this device "
        "(leave blank to accept any, one device per Port)."));
    f->addRow(host_label, _atcp_host);
    // One box serves both modes with different meanings: the port to connect to as a client, or
    // the port to listen on as a server. Switching the mode does not change the number by itself.
    _atcp_port = spin(1, 65535, 9004);
    auto* port_label = new QLabel(QStringLiteral("Port:"));
    port_label->setToolTip(QStringLiteral(
        "Client: the device's port. Server: the port the HMI listens on (must match the device's remote port, e.g. "
        "9004 on a Keyence SR-X)."));
    f->addRow(port_label, _atcp_port);
    // The range begins at 0, unlike the data port's, because 0 stands for sending commands down
    // the data connection. The special text shows at that minimum, so the box reads "Same
    // connection" until a port is set.
    _atcp_cmd_port = spin(0, 65535, 0);
    _atcp_cmd_port->setSpecialValueText(QStringLiteral("Same connection"));
    auto* cmd_label = new QLabel(QStringLiteral("Command Port:"));
    cmd_label->setToolTip(QStringLiteral(
        "Where Write rows (e.g. LON / LOFF) are sent. \"Same connection\" sends them down the data connection. Set a "
        "port to send them to Device IP : that port instead -- a Keyence SR-X in Server mode only accepts commands "
        "on its own command port, 9013."));
    f->addRow(cmd_label, _atcp_cmd_port);
    _atcp_timeout = real_spin(2.0);
    auto* timeout_label = new QLabel(QStringLiteral("Timeout (s):"));
    timeout_label->setToolTip(
        QStringLiteral("Client mode connect timeout -- a quiet device is never treated as a failure."));
    f->addRow(timeout_label, _atcp_timeout);
    // Starts at CR, the first of the terminators, which agrees with the reader default named in
    // the tooltip.
    _atcp_terminator = choice(TERMINATORS);
    auto* term_label = new QLabel(QStringLiteral("Line Terminator:"));
    term_label->setToolTip(QStringLiteral(
        "Line ending that marks the end of each line the device sends, and is appended to every command sent. "
        "Keyence readers use CR by default."));
    f->addRow(term_label, _atcp_terminator);
    f->addRow(hint(QStringLiteral(
        "The device pushes each line on its own (e.g. every barcode read). Add Process Byte rows with Offset \"RX\" "
        "(STRING, the latest line) and optionally \"RX_COUNT\" (DINT, increments on every line, even a repeat of "
        "the same barcode), \"LINK\" (BOOL, device socket open right now). A Write row with a command in Offset "
        "sends it on a true write (e.g. \"LON\"), or use \"ON|OFF\" for a toggle button (e.g. \"LON|LOFF\" "
        "starts/stops a Keyence reader). Put the written value into the command with a placeholder: "
        "\"BLOAD,{:02d}\" on an INT Write row sends \"BLOAD,01\" for 1 (Keyence bank switch) on every change -- map "
        "that row to a PLC tag with Auto Assign Tags to let the PLC pick the bank -- see the TCP ASCII driver's tag "
        "format (ATCP: followed by the command or pseudo-address).")));
    return page;
}

QWidget* DeviceIODialog::_build_bytemap_page() {
    auto* page = new QWidget;
    auto* layout = new QVBoxLayout(page);
    layout->setContentsMargins(0, 0, 0, 0);
    auto* tabs = new QTabWidget;
    // The tab look of the window's style, on the bar alone (see the constructor).
    tabs->tabBar()->setStyleSheet(QStringLiteral(
        "QTabBar::tab { background:#e2e8f4; color:#1e2d4a; padding:6px 18px; border:1px solid #c8d0e0; "
        "border-bottom:none; margin-right:2px; }"
        "QTabBar::tab:selected { background:#ffffff; color:#2563ab; font-weight:bold; }"));
    // Both tables are made before the coil note further down. _update_coil_rate_note checks just
    // the note's label and then uses both tables, so this order has to stay.
    _tbl_process = new ByteTable;
    _tbl_config = new ByteTable;
    tabs->addTab(_tbl_process, QStringLiteral("Process Bytes"));
    tabs->addTab(_tbl_config, QStringLiteral("Configuration Bytes"));
    layout->addWidget(tabs, 1);
    // The driver reads coils less often than the other kinds, whatever the device's poll interval.
    _lbl_coil_rate = new QLabel(QStringLiteral("Coil rows are read every %1 s, whatever the poll interval; the other "
                                               "register kinds at the poll interval.")
                                    .arg(ModbusDriver::SLOW_KIND_INTERVAL_S));
    _lbl_coil_rate->setWordWrap(true);
    _lbl_coil_rate->setStyleSheet(QStringLiteral("color:#b26a00;"));
    // Hidden until _update_coil_rate_note finds a reason to show it, as a new page has no coil
    // rows.
    _lbl_coil_rate->setVisible(false);
    layout->addWidget(_lbl_coil_rate);
    // Both tables hand a typed field name to the dialog for judgement, together with the text
    // shown before, because the prompts belong to the dialog and not to the table.
    for (ByteTable* table : {_tbl_process, _tbl_config})
        table->refuse_name = [this](QTableWidgetItem& cell, const std::string& typed, const QString& shown_before) {
            return refuse_hidden_cell_name(prompts, cell, QStringLiteral("Byte Map"), "Field", typed, shown_before);
        };
    // The note speaks for both tables, so a change of register kind in either one has it worked
    // out again.
    _tbl_process->on_register_kinds_changed = [this] { _update_coil_rate_note(); };
    _tbl_config->on_register_kinds_changed = [this] { _update_coil_rate_note(); };
    auto* row = new QHBoxLayout;
    auto* add = new QPushButton(QStringLiteral("+ Add Row"));
    add->setStyleSheet(BTN_ACTION);
    auto* remove = new QPushButton(QStringLiteral("Remove Row"));
    remove->setStyleSheet(BTN_DELETE);
    row->addWidget(add);
    row->addWidget(remove);
    row->addStretch();
    layout->addLayout(row);
    // The table is looked up at each click, so the buttons act on whichever tab is in front. The
    // cast holds as long as every tab is a ByteTable; a tab of another type would need a check
    // here.
    auto current = [tabs] { return static_cast<ByteTable*>(tabs->currentWidget()); };
    // The page is the context object, so the connection ends with the page, which also owns the
    // tabs that the lambda points to.
    connect(add, &QPushButton::clicked, page, [current] { current()->add_row(); });
    connect(remove, &QPushButton::clicked, page, [current] { current()->remove_selected(); });
    return page;
}

// Shows the note when the coil rate applies to the device and at least one table has a coil row.
// One coil row among the configuration bytes is enough, while with _coil_rate_applies false the
// note stays hidden whatever the rows are. Without a label there is nothing to do.
void DeviceIODialog::_update_coil_rate_note() {
    if (!_lbl_coil_rate) return;
    _lbl_coil_rate->setVisible(_coil_rate_applies && (_tbl_process->has_coil_rows() || _tbl_config->has_coil_rows()));
}

namespace {

// Carries the parts of a freshly built import page back to its builder. These are plain pointers
// that own nothing: the widgets and the row layout belong to the page through Qt, so the struct
// may go out of scope.
struct ImportPage {
    QWidget* page;
    QLineEdit* path;
    QLabel* count;
    QListWidget* list;
    QHBoxLayout* buttons;
};

// Builds what the three import pages share: the note, the file row, the count and the tag list.
// The builders add their own browse buttons to the row and store the pointers in their members.
ImportPage import_page(const QString& hint_html) {
    ImportPage p{};
    p.page = new QWidget;
    auto* layout = new QVBoxLayout(p.page);
    layout->setContentsMargins(0, 0, 0, 0);
    auto* note = new QLabel(hint_html);
    // Set outright because the hints are written in HTML, with bold and code tags and escaped
    // angle brackets, and should not depend on Qt's detection.
    note->setTextFormat(Qt::RichText);
    note->setWordWrap(true);
    note->setStyleSheet(QStringLiteral("color:#5577aa; font-size:9pt;"));
    layout->addWidget(note);
    auto* row = new QHBoxLayout;
    p.path = new QLineEdit;
    // The path can be selected and copied but not typed over. Code can still set it, so it changes
    // through the dialog and not by hand.
    p.path->setReadOnly(true);
    p.path->setPlaceholderText(QStringLiteral("No file selected"));
    // The stretch gives spare width to the path, while the browse buttons added after it keep
    // their fixed widths.
    row->addWidget(p.path, 1);
    p.buttons = row;
    layout->addLayout(row);
    p.count = new QLabel(QStringLiteral("No tags loaded."));
    p.count->setStyleSheet(QStringLiteral("color:#6080a8; font-size:9pt;"));
    layout->addWidget(p.count);
    p.list = new QListWidget;
    p.list->setFont(QFont(QStringLiteral("Consolas"), 9));
    // The list takes the height left over on the page, so a long import gets more visible rows
    // when the window grows.
    layout->addWidget(p.list, 1);
    return p;
}

// Appends to the end of the row, so the order of calls is the order on screen from left to right.
// The caller gets the button back to connect it and, where needed, to switch it off.
QPushButton* browse_button(QHBoxLayout* row, const QString& text, int width, const QString& style) {
    auto* b = new QPushButton(text);
    b->setStyleSheet(style);
    b->setFixedWidth(width);
    row->addWidget(b);
    return b;
}

const QString AB_IMPORT_HINT = QStringLiteral(
    "Import Tags from .L5X File or Excel (.xlsx) \u2014 tags are prefixed with this device's Name (above) as "
    "\"DeviceName:TagName\", the same convention Connect\u2026's PLC Name field uses, so tags from different "
    "devices/PLCs never collide. Excel uses the same TAGS_List sheet as Project \u2192 Import Tags from Excel (blank "
    "template: Tags (Excel) \u2192 Download Blank Tags Excel Template). Required: <b>Element</b>, <b>Data Type</b>. "
    "Optional: <b>UDT_Name</b>, <b>DIM</b>, <b>ADDRESS</b>, <b>UDT_Type</b>, <b>Description</b>, <b>Initial "
    "Value</b>. Rows sharing a UDT_Name become one UDT instance; a blank ADDRESS matches the PLC tag of the same "
    "dotted name.");
// Angle brackets meant to be read are written as &lt; and &gt;, since the label draws this as
// HTML. A bare <n> would be taken for an unknown tag and drop out of the address pattern.
const QString S7_IMPORT_HINT = QStringLiteral(
    "Bulk Import Tags from CSV \u2014 columns (header row required): <b>Name</b>, <b>Data Type</b>, <b>Address</b>, "
    "Description, Array Dim. Address must be <code>DB&lt;n&gt;.&lt;byte_offset&gt;.TYPE</code> \u2014 e.g. "
    "<code>DB1.0.REAL</code>. Tags are prefixed with this device's Name (above) as \"DeviceName:TagName\".");
const QString MITS_IMPORT_HINT = QStringLiteral(
    "Import Tags from GX Works3 Global Labels \u2014 Global Label \u2192 right-click \u2192 export to <b>XML</b>. "
    "Only labels with a device in the <b>Assign (Device/Label)</b> column (e.g. D100, M0) can be read \u2014 "
    "unassigned labels are skipped. CSV alternative: <b>Name</b>, <b>Data Type</b>, <b>Address</b>, Description, "
    "Array Dim. Address examples: <code>D100</code> <code>D100:DINT</code> <code>D200:REAL</code> "
    "<code>D100.3</code> <code>M0</code> <code>X17</code>. Tags are prefixed with this device's Name (above) as "
    "\"DeviceName:TagName\".");

}  // namespace

QWidget* DeviceIODialog::_build_ab_import_page() {
    ImportPage p = import_page(AB_IMPORT_HINT);
    _btn_ab_l5x = browse_button(p.buttons, QStringLiteral("Browse L5X\u2026"), 100, BTN_ACTION);
    connect(_btn_ab_l5x, &QPushButton::clicked, this, &DeviceIODialog::_browse_ab_l5x);
    _btn_ab_excel = browse_button(p.buttons, QStringLiteral("Browse Excel\u2026"), 100, BTN_ACTION);
    // One workbook reader serves this page and the connection dialog; without it the button is off.
    if (!main_tag_file_readers().tags_workbook) {
        _btn_ab_excel->setEnabled(false);
        // Qt shows tooltips on disabled widgets too, so the reason can still be read on a button
        // that cannot be clicked.
        _btn_ab_excel->setToolTip(CommsDialog::NOT_AVAILABLE_TIP.arg(QStringLiteral("the tag workbook reader")));
    }
    // Connected in either case; a disabled button sends no clicks, so the handler is not reached
    // without the reader.
    connect(_btn_ab_excel, &QPushButton::clicked, this, &DeviceIODialog::_browse_ab_excel);
    // The two browse buttons share one path field, one count and one list, so the page shows a
    // single import at a time whichever format it came from. The members keep these widgets
    // reachable once p is gone.
    _ab_import_path = p.path;
    _ab_tag_count = p.count;
    _ab_tag_list = p.list;
    return p.page;
}

QWidget* DeviceIODialog::_build_s7_import_page() {
    ImportPage p = import_page(S7_IMPORT_HINT);
    _btn_s7_csv = browse_button(p.buttons, QStringLiteral("Browse\u2026"), 80, BTN_ACTION);
    connect(_btn_s7_csv, &QPushButton::clicked, this, &DeviceIODialog::_browse_s7_csv);
    // Kept in members of their own, apart from the other two import pages, so each protocol's
    // import is shown separately.
    _s7_csv_path = p.path;
    _s7_tag_count = p.count;
    _s7_tag_list = p.list;
    return p.page;
}

QWidget* DeviceIODialog::_build_mits_import_page() {
    ImportPage p = import_page(MITS_IMPORT_HINT);
    _btn_mits_xml = browse_button(p.buttons, QStringLiteral("Browse XML\u2026"), 100, BTN_ACTION);
    connect(_btn_mits_xml, &QPushButton::clicked, this, &DeviceIODialog::_browse_mits_xml);
    _btn_mits_csv = browse_button(p.buttons, QStringLiteral("Browse CSV\u2026"), 100, BTN_ACTION);
    connect(_btn_mits_csv, &QPushButton::clicked, this, &DeviceIODialog::_browse_mits_csv);
    // XML and CSV share these three widgets in the same way as the two formats on the
    // Allen-Bradley page.
    _mits_import_path = p.path;
    _mits_tag_count = p.count;
    _mits_tag_list = p.list;
    return p.page;
}

}  // namespace velquor
