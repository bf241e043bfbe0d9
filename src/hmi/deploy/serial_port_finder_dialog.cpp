/*
 * Lists USB serial adapters, on this PC or on a panel over SSH, and hands the path of the chosen
 * one to whoever listens to path_selected. A scan runs on a worker thread, which sends one result
 * signal: ports, an error text, or a changed host key. The port list is kept in _ports and shown
 * in a table whose row numbers are its indexes, so both change together in _show_ports. The Scan
 * and Close buttons come back when the thread itself has finished, not with the result. Choosing a
 * path emits it and then closes the dialog.
 */
#include "hmi/deploy/serial_port_finder_dialog.h"

#include <QButtonGroup>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QSettings>
#include <QSpinBox>
#include <QTableWidget>
#include <QVBoxLayout>

#include "deploy/device_deploy_ssh.h"
#include "hmi/qt_text.h"

namespace velquor::serial_port_finder {

// The order must match the cells built in _show_ports, which fills the columns by position; the
// size of this list also sets the table's column count.
const QStringList& _COLUMNS() {
    static const QStringList columns{QStringLiteral("Path To Use"), QStringLiteral("Device"),
                                     QStringLiteral("Serial No."),  QStringLiteral("USB Port"),
                                     QStringLiteral("Now At"),      QStringLiteral("Socket Path")};
    return columns;
}

_PortScanThread::_PortScanThread(std::optional<RemoteScanArgs> remote_args, PortFinderServices services)
    : _remote_args(std::move(remote_args)), _services(std::move(services)) {}

// Emits one of three result signals and lets no exception out, as that would end the program. The
// end of the thread is reported apart from this, by QThread::finished.
void _PortScanThread::run() {
    try {
        // Whether remote arguments are present is the whole choice of target: with them the panel
        // is scanned, without them this PC.
        emit finished_ok(_remote_args ? _services.scan_remote(*_remote_args) : _services.scan_local());
    } catch (const device_deploy::HostKeyChangedError& e) {
        // Has its own signal, ahead of the general handlers, because this is the one failure for
        // which the dialog offers "Forget saved host key".
        emit host_key_changed(to_qstring(e.what()));
    } catch (const device_deploy::DeviceDeployError& e) {
        emit finished_err(to_qstring(e.what()));
    } catch (const std::exception& e) {
        emit finished_err(QStringLiteral("Scan failed: ") + to_qstring(e.what()));
    } catch (...) {
        emit finished_err(QStringLiteral("Scan failed: unknown error"));
    }
}

// The connections come after the widgets they use, and choosing the target comes last, since it
// already runs a slot that walks the SSH form.
SerialPortFinderDialog::SerialPortFinderDialog(QWidget* parent, PortFinderServices services)
    : WorkerDialog(parent), _services(std::move(services)) {
    setWindowTitle(QStringLiteral("Find USB Port Path"));
    setMinimumWidth(1120);

    auto* layout = new QVBoxLayout(this);
    auto* intro = new QLabel(QStringLiteral(
        "Lists USB serial adapters and the path to enter for each one. No port is opened, so a running Runtime is "
        "not disturbed. To tell two adapters apart, unplug one and scan again. Built-in ports such as /dev/com1 are "
        "not USB and are not listed."));
    intro->setWordWrap(true);
    intro->setStyleSheet(QStringLiteral("color:#5a6b8c; font-size:8pt;"));
    layout->addWidget(intro);

    auto* targets = new QHBoxLayout;
    _target_panel = new QRadioButton(QStringLiteral("Panel over SSH"));
    _target_local = new QRadioButton(QStringLiteral("This PC"));
    _target_group = new QButtonGroup(this);
    // With an exclusive group, checking one target unchecks the other, so the toggled signal of
    // _target_panel alone reports a switch in either direction.
    _target_group->setExclusive(true);
    _target_group->addButton(_target_panel);
    _target_group->addButton(_target_local);
    targets->addWidget(_target_panel);
    targets->addWidget(_target_local);
    targets->addStretch();
    layout->addLayout(targets);

    // Read once per opening; the password is never stored.
    const QSettings settings;
    _ssh_form = new QFormLayout;
    _host = new QLineEdit(settings.value(QString::fromLatin1(_SETTINGS_HOST)).toString());
    _host->setPlaceholderText(QStringLiteral("e.g. 192.168.1.50"));
    _ssh_form->addRow(QStringLiteral("Device IP/host:"), _host);
    _port = new QSpinBox;
    _port->setRange(1, 65535);
    _port->setValue(22);
    _ssh_form->addRow(QStringLiteral("SSH port:"), _port);
    _username = new QLineEdit(settings.value(QString::fromLatin1(_SETTINGS_USER), QStringLiteral("pi")).toString());
    _ssh_form->addRow(QStringLiteral("Username:"), _username);
    _password = new QLineEdit;
    _password->setEchoMode(QLineEdit::Password);
    _password->setPlaceholderText(QStringLiteral("not saved -- leave blank if this PC has an SSH key on the panel"));
    _ssh_form->addRow(QStringLiteral("Password:"), _password);
    layout->addLayout(_ssh_form);

    auto* scan_row = new QHBoxLayout;
    _btn_scan = new QPushButton(QStringLiteral("Scan"));
    scan_row->addWidget(_btn_scan);
    scan_row->addStretch();
    layout->addLayout(scan_row);

    _table = new QTableWidget(0, static_cast<int>(_COLUMNS().size()));
    _table->setHorizontalHeaderLabels(_COLUMNS());
    _table->setEditTriggers(QAbstractItemView::NoEditTriggers);
    _table->setSelectionBehavior(QAbstractItemView::SelectRows);
    _table->setSelectionMode(QAbstractItemView::SingleSelection);
    _table->verticalHeader()->setVisible(false);
    _table->horizontalHeader()->setSectionResizeMode(QHeaderView::ResizeToContents);
    // Needs the header labels set above: until then the header has no items and this call would
    // return null.
    _table->horizontalHeaderItem(_COL_PATH)->setToolTip(QStringLiteral(
        "Follows the adapter to any USB socket when it has its own ID. Otherwise this is the socket path, so keep it "
        "in the same socket."));
    layout->addWidget(_table, 1);

    _status = new QLabel;
    _status->setWordWrap(true);
    // Lets the user copy an error text or an adapter's note out of the label.
    _status->setTextInteractionFlags(Qt::TextSelectableByMouse);
    layout->addWidget(_status);

    auto* forget_row = new QHBoxLayout;
    _btn_forget = new QPushButton(QStringLiteral("Forget saved host key"));
    _btn_forget->setToolTip(QStringLiteral(
        "Clears this panel's saved SSH host key so the next scan trusts the key it presents now. Use it only if the "
        "panel was re-imaged or replaced on purpose."));
    // Shown by _on_host_key_changed alone, so clearing a saved key is not on offer after an
    // ordinary failure.
    _btn_forget->hide();
    forget_row->addWidget(_btn_forget);
    forget_row->addStretch();
    layout->addLayout(forget_row);

    auto* buttons = new QHBoxLayout;
    _btn_use = new QPushButton(QStringLiteral("Use Path"));
    _btn_use->setToolTip(QStringLiteral("Fills the \"Path To Use\" value into Serial Port."));
    _btn_use_socket = new QPushButton(QStringLiteral("Use Socket Path"));
    _btn_use_socket->setToolTip(QStringLiteral(
        "Ties the device to this USB socket instead of this adapter, so a replacement adapter in the same socket "
        "works without changing the configuration."));
    _btn_close = new QPushButton(QStringLiteral("Close"));
    // Enter must never close the dialog.
    _btn_close->setAutoDefault(false);
    buttons->addWidget(_btn_use);
    buttons->addWidget(_btn_use_socket);
    buttons->addStretch();
    buttons->addWidget(_btn_close);
    layout->addLayout(buttons);

    connect(_btn_scan, &QPushButton::clicked, this, &SerialPortFinderDialog::_on_scan);
    connect(_table, &QTableWidget::itemSelectionChanged, this, &SerialPortFinderDialog::_update_buttons);
    // The first click of the double click has already selected the row, so the handler ignores the
    // cell's position and reads the selection, just as "Use Path" does.
    connect(_table, &QTableWidget::cellDoubleClicked, this, [this] { _use_path("recommended"); });
    connect(_btn_forget, &QPushButton::clicked, this, &SerialPortFinderDialog::_on_forget_host_key);
    connect(_btn_use, &QPushButton::clicked, this, [this] { _use_path("recommended"); });
    connect(_btn_use_socket, &QPushButton::clicked, this, [this] { _use_path("by_path"); });
    connect(_btn_close, &QPushButton::clicked, this, &QWidget::close);
    // Connected first, so that the selection below shows the SSH rows; the target is not remembered.
    connect(_target_panel, &QRadioButton::toggled, this, &SerialPortFinderDialog::_on_target_changed);
    _target_panel->setChecked(true);
    // No row exists yet, so this call starts both "Use" buttons disabled.
    _update_buttons();
}

// Hides labels and fields together, row by row. The fields keep their text, so switching to "This
// PC" and back loses nothing that was typed.
void SerialPortFinderDialog::_on_target_changed(bool panel_selected) {
    for (int row = 0; row < _ssh_form->rowCount(); ++row) _ssh_form->setRowVisible(row, panel_selected);
}

// Collects the SSH details if the panel is the target, clears the last result and starts a worker.
// The host check comes before anything is stored or cleared, so a blank host leaves the old list
// on screen.
void SerialPortFinderDialog::_on_scan() {
    std::optional<RemoteScanArgs> remote_args;
    if (_target_panel->isChecked()) {
        const QString host = _host->text().trimmed();
        if (host.isEmpty()) {
            _status->setText(QStringLiteral("Enter the panel's IP address first."));
            return;
        }
        const QString username = _username->text().trimmed();
        // Kept whatever the scan's outcome, so a failed login need not be typed again.
        QSettings settings;
        settings.setValue(QString::fromLatin1(_SETTINGS_HOST), host);
        settings.setValue(QString::fromLatin1(_SETTINGS_USER), username);
        // The password goes in untrimmed, as spaces may belong to it, and it is left out of the
        // settings written above.
        remote_args = RemoteScanArgs{to_std(host), _port->value(), to_std(username), to_std(_password->text())};
    }
    // An empty list clears the table and _ports, which also disables both "Use" buttons, so no
    // path from an earlier scan can be picked while this one runs.
    _show_ports({});
    _btn_forget->hide();
    _status->setText(QStringLiteral("Scanning\u2026"));
    _btn_scan->setEnabled(false);
    _btn_close->setEnabled(false);

    // The services are passed without a move, because each later scan needs them again.
    auto& scan = _thread.make(std::move(remote_args), _services);
    connect(&scan, &_PortScanThread::finished_ok, this, &SerialPortFinderDialog::_on_scan_ok);
    connect(&scan, &_PortScanThread::finished_err, this, &SerialPortFinderDialog::_on_scan_err);
    connect(&scan, &_PortScanThread::host_key_changed, this, &SerialPortFinderDialog::_on_host_key_changed);
    // The worker sends its result before its thread finishes, and both signals are queued to the
    // dialog in that order. The result is therefore on screen before the buttons come back.
    connect(&scan, &QThread::finished, this, &SerialPortFinderDialog::_on_thread_finished);
    scan.start();
}

// The summary has one line for the count, such as "1 adapter found." or "3 adapters found.",
// followed by a "node: note" line for each port that carries a note.
void SerialPortFinderDialog::_on_scan_ok(const std::vector<PortInfo>& ports) {
    _show_ports(ports);
    if (ports.empty()) {
        _status->setText(
            QStringLiteral("No USB serial adapters found. Check that the adapter is plugged in, then scan again."));
        return;
    }
    QStringList lines{QString::number(ports.size()) + QStringLiteral(" adapter") +
                      (ports.size() == 1 ? QString() : QStringLiteral("s")) + QStringLiteral(" found.")};
    for (const auto& p : ports)
        if (!p.note.empty()) lines << to_qstring(p.node) + QStringLiteral(": ") + to_qstring(p.note);
    _status->setText(lines.join(QLatin1Char('\n')));
}

void SerialPortFinderDialog::_on_scan_err(const QString& message) { _status->setText(message); }

void SerialPortFinderDialog::_on_host_key_changed(const QString& message) {
    _status->setText(message);
    _btn_forget->show();
}

// Works on host and port as they stand in the form and does not rescan by itself; the status text
// asks the user to do that.
void SerialPortFinderDialog::_on_forget_host_key() {
    // The panel now in the form, which may differ from the one of the failed scan.
    const QString host = _host->text().trimmed();
    const QString where = host + QStringLiteral(":") + QString::number(_port->value());
    try {
        if (device_deploy::forget_device_host_key(to_std(host), _port->value()))
            _status->setText(QStringLiteral("Forgot saved host key for ") + where + QStringLiteral(". Click Scan again."));
        else
            _status->setText(QStringLiteral("No saved host key for ") + where + QStringLiteral("."));
    } catch (const std::exception& e) {
        // The button stays, so the user can try again once the key file is writable.
        _status->setText(QStringLiteral("Could not change the saved host keys: ") + to_qstring(e.what()));
        return;
    }
    // Hidden after either result: whether the key was removed just now or was not there at all,
    // nothing is left to forget.
    _btn_forget->hide();
}

void SerialPortFinderDialog::_on_thread_finished() {
    _btn_scan->setEnabled(true);
    _btn_close->setEnabled(true);
    // Released here and not in the result slots, because the thread may still be on its way out of
    // run when those are called.
    _thread.release();
}

// Replaces the stored ports and the table rows in one step. Row n must stay _ports[n], so the
// table must not be sorted or have rows moved, or _selected_port would return another adapter.
void SerialPortFinderDialog::_show_ports(const std::vector<PortInfo>& ports) {
    _ports = ports;
    _table->setRowCount(static_cast<int>(_ports.size()));
    for (int row = 0; row < static_cast<int>(_ports.size()); ++row) {
        const PortInfo& p = _ports[static_cast<std::size_t>(row)];
        // Joins whatever the adapter reports: maker "Maker", product "Adapter" and ID "1234:5678"
        // give "Maker Adapter (1234:5678)". Without a maker there is no leading space, and with
        // the ID alone it stands without brackets.
        QString device = to_qstring(p.manufacturer);
        if (!p.product.empty()) device += (device.isEmpty() ? QString() : QStringLiteral(" ")) + to_qstring(p.product);
        if (!p.vid_pid.empty())
            device = device.isEmpty() ? to_qstring(p.vid_pid)
                                      : device + QStringLiteral(" (") + to_qstring(p.vid_pid) + QStringLiteral(")");
        const QStringList cells{to_qstring(p.recommended), device, to_qstring(p.serial), to_qstring(p.usb_port),
                                to_qstring(p.node), to_qstring(p.by_path)};
        for (int col = 0; col < cells.size(); ++col) {
            auto* item = new QTableWidgetItem(cells[col]);
            // Repeats the cell's text as a tooltip, which helps with long paths that do not fit in
            // the window. The table takes ownership of the item in setItem.
            item->setToolTip(cells[col]);
            _table->setItem(row, col, item);
        }
    }
    if (!_ports.empty()) _table->selectRow(0);
    // Called directly as well, because going from one empty table to another changes no selection
    // and would send no signal.
    _update_buttons();
}

// Returns null when no row is selected. The pointer leads into _ports, so it must not be kept past
// the next _show_ports.
const PortInfo* SerialPortFinderDialog::_selected_port() const {
    const int row = _table->currentRow();
    // A table can have a current row without a selected one, so both are tested. The range check
    // covers selection signals sent while the rows are being changed.
    if (_table->selectedItems().isEmpty() || row < 0 || row >= static_cast<int>(_ports.size())) return nullptr;
    return &_ports[static_cast<std::size_t>(row)];
}

void SerialPortFinderDialog::_update_buttons() {
    const PortInfo* p = _selected_port();
    _btn_use->setEnabled(p != nullptr);
    // An adapter may come without a socket path; "Use Socket Path" is then disabled while "Use
    // Path" stays available.
    _btn_use_socket->setEnabled(p != nullptr && !p->by_path.empty());
}

void SerialPortFinderDialog::_use_path(const char* key) {
    const PortInfo* p = _selected_port();
    // Tests again what the buttons already show, because a double click gets here without passing
    // through their enabled state. With no value to hand over, the dialog stays open.
    if (!p || p->field(key).empty()) return;
    // Sent before accept(), so a directly connected receiver has the path by the time the dialog
    // closes.
    emit path_selected(to_qstring(p->field(key)));
    accept();
}

}  // namespace velquor::serial_port_finder
