/*
 * Builds the deploy window and runs two background workers for it: a network scan that fills the
 * device list, and a deploy that sends the form's values to one device. The scan starts from the
 * constructor and again on Rescan; picking a row just fills the host field. Deploy checks the
 * input first, then copies the form into a DeployRequest that goes to the deploy worker. The
 * workers report back through queued signals, so the slots here touch widgets on the GUI thread.
 * The slots for a worker's end signal release it and bring the buttons back, so each run has to
 * end in such a signal.
 */
#include "hmi/deploy/device_deploy_dialog.h"

#include <QCheckBox>
#include <QFileDialog>
#include <QFileInfo>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScrollArea>
#include <QSpinBox>
#include <QVBoxLayout>

#include "deploy/device_deploy.h"
#include "hmi/qt_text.h"

namespace velquor::device_deploy {

namespace {

// Used twice: as the starting text of the remote folder field, and again in _on_deploy when the
// user has blanked that field.
constexpr const char* DEFAULT_REMOTE_DIR = "Dravo_Runtime";

// Turns a form field into an optional argument: the text is trimmed first, so "  abc " gives
// "abc", while an empty field or one with just spaces gives nullopt and the deploy sees the option
// as not set.
std::optional<std::string> non_empty(const QString& text) {
    const QString t = text.trimmed();
    if (t.isEmpty()) return std::nullopt;
    return to_std(t);
}

}  // namespace

// The second value of a row is what a ticked box adds to extra_packages. An empty one adds
// nothing, and the constructor then explains that in the box's tooltip. The table is a
// function-local static, so the returned reference stays valid and the rows are built on first
// use.
const std::vector<std::pair<std::string, std::string>>& _OPTIONAL_DRIVER_PACKAGES() {
    static const std::vector<std::pair<std::string, std::string>> rows = {
        // These drivers are compiled into the runtime, so a panel needs no library of theirs: the
        // rows install nothing (a package name Debian does not have would fail the whole install).
        {"Allen-Bradley (built into the runtime)", ""},
        {"Siemens S7 (built into the runtime)", ""},
        {"Mitsubishi MELSEC (built into the runtime)", ""},
        {"EtherNet/IP (built into the runtime)", ""},
    };
    return rows;
}

// The package name does two jobs: it is what the deploy is asked to install, and it is the key
// into _OPTIONAL_EXTRA_TOOLTIPS. A renamed package must be changed in both tables or its box loses
// its tooltip without any error.
const std::vector<std::pair<std::string, std::string>>& _OPTIONAL_EXTRA_PACKAGES() {
    static const std::vector<std::pair<std::string, std::string>> rows = {
        {"Camera / Video (libopencv-videoio406)", "libopencv-videoio406"},
        {"Camera OCR (libtesseract5)", "libtesseract5"},
        {"Camera Barcode/QR (libzbar0)", "libzbar0"},
    };
    return rows;
}

// Keyed by package name, not by label. A package may be left out, as libopencv-videoio406 is; its
// box then has no tooltip.
const std::map<std::string, std::string>& _OPTIONAL_EXTRA_TOOLTIPS() {
    static const std::map<std::string, std::string> tips = {
        {"libtesseract5",
         "OCR also needs the Tesseract OCR engine program itself, which the runtime's library installer cannot "
         "install: run \"apt install tesseract-ocr\" on the device by hand. This box installs only the runtime's "
         "binding to the engine."},
        {"libzbar0",
         "Barcode reading needs the zbar library. On Windows it comes with the binding's own package and nothing "
         "else is needed; on Linux/Pi run \"apt install libzbar0\" on the device by hand. This box installs only the "
         "binding."},
    };
    return tips;
}

// Both lambdas are called from a worker's run, off the GUI thread, so they capture nothing from
// the dialog and must not touch widgets. A test passes its own pair to the constructor instead.
DeployDialogServices DeployDialogServices::system() {
    DeployDialogServices s;
    s.scan = [](const OnFound& on_found) { return discover_devices(22, 0.3, 150, on_found); };
    s.deploy = [](const DeployRequest& r, const OnLog& on_log, std::stop_token stop) {
        DeploySettings settings;
        // The token comes from the worker's stop source, so a click on Cancel becomes visible to
        // deploy_to_device through these settings.
        settings.stop = std::move(stop);
        // The runtime build writes the panel's library packages beside the runtime.
        const auto deps = r.local_dist_dir / "runtime_packages.txt";
        // The error_code form of is_regular_file does not throw. A missing or unreadable list
        // simply counts as "no file", dependency_list stays unset and the deploy goes on without
        // it.
        std::error_code ec;
        if (std::filesystem::is_regular_file(deps, ec)) settings.dependency_list = deps;
        // Blocks the worker thread until the deploy has ended, so settings can live on this stack
        // frame. A failure leaves as an exception, which _DeviceDeployThread::run turns into
        // finished_err.
        deploy_to_device(r.host, r.port, r.username, r.password, r.local_dist_dir, r.project_file, r.remote_dir_name,
                         r.install_deps, r.project_only, r.enable_autostart, r.extra_packages, r.tailscale_authkey,
                         r.tailscale_hostname, on_log, settings);
    };
    return s;
}

void _DeviceScanThread::run() {
    // Whatever goes wrong, the dialog hears that the scan ended, or Rescan would stay disabled.
    try {
        // The callback may come from any thread. Qt compares the emitting thread with the dialog's
        // and queues the signal, so the list is still filled on the GUI thread. The keys "ip" and
        // "hostname" must match those read in _on_device_found.
        const auto found_devices = _scan([this](const DeviceInfo& d) {
            emit found(QVariantMap{{QStringLiteral("ip"), to_qstring(d.ip)},
                                   {QStringLiteral("hostname"), to_qstring(d.hostname)}});
        });
        // An empty error string marks success, even with a count of 0. The count is the size of
        // the returned vector, not the number of found signals sent.
        emit finished_scan(static_cast<int>(found_devices.size()), QString());
    } catch (const std::exception& e) {
        // Devices reported before the failure stay in the list, since nothing takes them back; the
        // count of 0 merely goes with the error text.
        emit finished_scan(0, to_qstring(e.what()));
    } catch (...) {
        emit finished_scan(0, QStringLiteral("unknown error"));
    }
}

// Each path out of here emits one finished signal. The dialog needs it to enable Deploy and
// release the worker, and an exception that left run would end the whole program.
void _DeviceDeployThread::run() {
    try {
        // The request is a const member of the worker, so edits to the form during the deploy do
        // not reach it. The token is taken from the same source that cancel() triggers.
        _deploy(_kwargs, [this](const std::string& line) { emit log(to_qstring(line)); }, _stop.get_token());
        emit finished_ok();
    } catch (const DeviceDeployError& e) {
        // Caught ahead of std::exception so that this error's own text is shown as it is, without
        // the "Unexpected error: " prefix. A cancelled deploy that throws passes through these
        // handlers too; _on_finished_err tells the two apart.
        emit finished_err(to_qstring(e.what()));
    } catch (const std::exception& e) {
        emit finished_err(QStringLiteral("Unexpected error: ") + to_qstring(e.what()));
    } catch (...) {
        emit finished_err(QStringLiteral("Unexpected error: unknown"));
    }
}

// Creates the widgets, then the connections, then starts the first scan; the slots use the member
// pointers without checks, so this order matters. Widgets made without a parent get one when their
// layout is installed or the scroll area takes them, so the raw member pointers are not deleted by
// hand.
DeviceDeployDialog::DeviceDeployDialog(const QString& local_dist_dir, const std::optional<QString>& default_project_file,
                                       QWidget* parent, DeployDialogServices services)
    : WorkerDialog(parent), _services(std::move(services)), _local_dist_dir(local_dist_dir) {
    setWindowTitle(QStringLiteral("Deploy to Device"));
    setMinimumWidth(500);
    resize(540, 720);

    // The outer layout holds the scrolling form, the log and the button row. Log and buttons sit
    // outside the scroll area, so they stay in view however long the form grows.
    auto* outer = new QVBoxLayout(this);
    auto* content = new QWidget;
    auto* col = new QVBoxLayout(content);
    col->setContentsMargins(0, 0, 0, 0);

    auto* head = new QHBoxLayout;
    head->addWidget(new QLabel(QStringLiteral("Discovered devices (click to select):")));
    head->addStretch();
    _btn_rescan = new QPushButton(QStringLiteral("Rescan"));
    head->addWidget(_btn_rescan);
    col->addLayout(head);
    _device_list = new QListWidget;
    _device_list->setMaximumHeight(90);
    col->addWidget(_device_list);
    _scan_status = new QLabel;
    _scan_status->setStyleSheet(QStringLiteral("color:#5a6b8c; font-size:8pt;"));
    col->addWidget(_scan_status);

    auto* form = new QFormLayout;
    _host = new QLineEdit;
    _host->setPlaceholderText(QStringLiteral("e.g. 192.168.1.50"));
    form->addRow(QStringLiteral("Device IP/host:"), _host);
    _port = new QSpinBox;
    _port->setRange(1, 65535);
    _port->setValue(22);
    form->addRow(QStringLiteral("SSH port:"), _port);
    _username = new QLineEdit(QStringLiteral("pi"));
    form->addRow(QStringLiteral("Username:"), _username);
    _password = new QLineEdit;
    _password->setEchoMode(QLineEdit::Password);
    form->addRow(QStringLiteral("Password:"), _password);
    auto* project_row = new QHBoxLayout;
    // Without a default project the field starts empty. That is accepted for a full deploy, but
    // project-only mode refuses it in _on_deploy.
    _project_file = new QLineEdit(default_project_file.value_or(QString()));
    project_row->addWidget(_project_file, 1);
    auto* browse = new QPushButton(QStringLiteral("Browse\u2026"));
    project_row->addWidget(browse);
    form->addRow(QStringLiteral("Project file (.hmi):"), project_row);
    _remote_dir = new QLineEdit(QString::fromLatin1(DEFAULT_REMOTE_DIR));
    form->addRow(QStringLiteral("Remote folder name:"), _remote_dir);
    _tailscale_key = new QLineEdit;
    _tailscale_key->setEchoMode(QLineEdit::Password);
    _tailscale_key->setPlaceholderText(QStringLiteral("optional \u2014 leave blank to skip"));
    _tailscale_key->setToolTip(QStringLiteral(
        "Joins the device to your Tailscale tailnet so it stays reachable over SSH/Web Viewer from anywhere, even "
        "behind a customer site's NAT/firewall \u2014 no port forwarding needed.\n\nGenerate a key at "
        "https://login.tailscale.com/admin/settings/keys -- use a *reusable* key if you're deploying more than one "
        "device, since a one-off key only authenticates a single machine."));
    form->addRow(QStringLiteral("Tailscale auth key:"), _tailscale_key);
    _tailscale_hostname = new QLineEdit;
    _tailscale_hostname->setPlaceholderText(QStringLiteral("optional \u2014 defaults to device hostname"));
    form->addRow(QStringLiteral("Tailscale device name:"), _tailscale_hostname);
    col->addLayout(form);

    auto* forget = new QPushButton(QStringLiteral("Forget saved host key"));
    forget->setToolTip(QStringLiteral(
        "Deploys pin each device's SSH host key so a key that changes later (re-imaged/replaced device, or a MITM) is "
        "flagged instead of silently trusted. If you legitimately re-imaged or replaced the device above, click this "
        "once to clear its saved key, then deploy again."));
    col->addWidget(forget);
    _project_only = new QCheckBox(QStringLiteral("Project file only (Runtime already installed on this device)"));
    _project_only->setToolTip(QStringLiteral(
        "Skips copying the Runtime folder and installing dependencies \u2014 just pushes the project file above into "
        "the existing install and restarts it. Use this for quick redeploys after changing the design, once a device "
        "already has the Runtime on it."));
    col->addWidget(_project_only);
    _install_deps = new QCheckBox(QStringLiteral("Install/update dependencies on the device (apt + runtime libraries)"));
    _install_deps->setChecked(true);
    _install_deps->setToolTip(QStringLiteral(
        "Untick for a faster redeploy to a device that has already had its system packages and the runtime's "
        "library packages installed once before."));
    col->addWidget(_install_deps);
    _enable_autostart = new QCheckBox(QStringLiteral("Enable auto-launch on boot"));
    _enable_autostart->setToolTip(QStringLiteral(
        "Sets up the autostart entry (install_autostart.sh) and enables Desktop Autologin via raspi-config, so the "
        "device boots straight into the Runtime with no manual login.\n\nThis removes the device's login prompt "
        "\u2014 a real security-relevant change, not just an app setting. Leave unchecked unless you want that."));
    col->addWidget(_enable_autostart);
    col->addWidget(new QLabel(QStringLiteral("Optional PLC driver libraries (only if this project uses them):")));
    // Each box is stored next to its package name, and _on_deploy later walks that one list for
    // drivers and extras alike, so a new row in either table needs no further code.
    for (const auto& [label, package] : _OPTIONAL_DRIVER_PACKAGES()) {
        auto* box = new QCheckBox(to_qstring(label));
        if (package.empty())
            box->setToolTip(QStringLiteral("This driver is part of the runtime: nothing extra is installed on the device."));
        col->addWidget(box);
        _driver_checkboxes.emplace_back(package, box);
    }
    col->addWidget(new QLabel(QStringLiteral("Optional extras (only if this project uses them):")));
    for (const auto& [label, package] : _OPTIONAL_EXTRA_PACKAGES()) {
        auto* box = new QCheckBox(to_qstring(label));
        const auto tip = _OPTIONAL_EXTRA_TOOLTIPS().find(package);
        // The lookup uses find, since indexing would not compile on the const map and a package
        // without an entry is a normal case.
        if (tip != _OPTIONAL_EXTRA_TOOLTIPS().end()) box->setToolTip(to_qstring(tip->second));
        col->addWidget(box);
        _driver_checkboxes.emplace_back(package, box);
    }
    col->addStretch();

    auto* scroll = new QScrollArea;
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // The scroll area takes ownership of content here. The layout is already installed and filled,
    // so the area can size it from the start.
    scroll->setWidget(content);
    outer->addWidget(scroll, 1);

    _log = new QPlainTextEdit;
    _log->setReadOnly(true);
    _log->setMinimumHeight(180);
    outer->addWidget(_log);

    auto* buttons = new QHBoxLayout;
    _btn_deploy = new QPushButton(QStringLiteral("Deploy"));
    buttons->addWidget(_btn_deploy);
    _btn_cancel = new QPushButton(QStringLiteral("Cancel"));
    _btn_cancel->setToolTip(QStringLiteral("Stop the running deploy within a second. No file is left "
                                           "half-written under its final name on the device."));
    // Enabled just while a deploy worker is active: _on_deploy turns it on, and _on_cancel or
    // _release_deploy_thread turns it off.
    _btn_cancel->setEnabled(false);
    buttons->addWidget(_btn_cancel);
    buttons->addStretch();
    _btn_close = new QPushButton(QStringLiteral("Close"));
    buttons->addWidget(_btn_close);
    outer->addLayout(buttons);

    connect(browse, &QPushButton::clicked, this, &DeviceDeployDialog::_on_browse_project);
    connect(forget, &QPushButton::clicked, this, &DeviceDeployDialog::_on_forget_host_key);
    connect(_project_only, &QCheckBox::toggled, this, &DeviceDeployDialog::_on_project_only_toggled);
    connect(_btn_close, &QPushButton::clicked, this, &QWidget::close);
    connect(_btn_rescan, &QPushButton::clicked, this, &DeviceDeployDialog::_start_scan);
    connect(_device_list, &QListWidget::itemClicked, this, &DeviceDeployDialog::_on_device_selected);
    connect(_btn_deploy, &QPushButton::clicked, this, &DeviceDeployDialog::_on_deploy);
    connect(_btn_cancel, &QPushButton::clicked, this, &DeviceDeployDialog::_on_cancel);

    // Comes last because the scan uses the list, the status label and Rescan, and its
    // _update_closable call reaches _btn_close. Run any earlier, it would follow null pointers.
    _start_scan();
}

// Host keys are looked up by host and port together, so the port field matters here as much as the
// host: a key saved for port 22 is not the one asked for when the field says 2222.
void DeviceDeployDialog::_on_forget_host_key() {
    const QString host = _host->text().trimmed();
    if (host.isEmpty()) {
        _append_log(QStringLiteral("Enter the device's IP/host first."));
        return;
    }
    const QString where = host + QStringLiteral(":") + QString::number(_port->value()) + QStringLiteral(".");
    try {
        // True means an entry was removed and false that there was none; both are normal outcomes.
        // An exception is caught and logged because it must not travel out of a slot into Qt's
        // event loop.
        if (forget_device_host_key(to_std(host), _port->value()))
            _append_log(QStringLiteral("Forgot saved host key for ") + where);
        else
            _append_log(QStringLiteral("No saved host key for ") + where);
    } catch (const std::exception& e) {
        _append_log(QStringLiteral("Could not change the saved host keys: ") + to_qstring(e.what()));
    }
}

void DeviceDeployDialog::_on_browse_project() {
    const QString path = QFileDialog::getOpenFileName(this, QStringLiteral("Select Project File"), _project_file->text(),
                                                      QStringLiteral("Velquor Projects (*.hmi)"));
    // A cancelled file dialog returns an empty path, and the check keeps the path that was there
    // before.
    if (!path.isEmpty()) _project_file->setText(path);
}

// Ticking "project only" clears and locks the dependency box, so a request never asks for both.
// Unticking unlocks the box but does not bring back an earlier tick: checked=false with a cleared
// box gives true && false, so it stays clear.
void DeviceDeployDialog::_on_project_only_toggled(bool checked) {
    _install_deps->setChecked(!checked && _install_deps->isChecked());
    _install_deps->setEnabled(!checked);
}

void DeviceDeployDialog::_append_log(const QString& line) { _log->appendPlainText(line); }

// Covers the scan as well as the deploy, so a scan alone is enough to hold the dialog open. The
// base class asks this when the user tries to close.
bool DeviceDeployDialog::_workers_running() const { return _thread.running() || _scan_thread.running(); }

// Has to be called after each start or release of a worker, as it reads their state at that moment
// and nothing else refreshes the button.
void DeviceDeployDialog::_update_closable() { _btn_close->setEnabled(!_workers_running()); }

// Reached by ways of closing that the greyed Close button does not cover, such as Escape. The text
// names both scan and deploy because either one can be the reason.
void DeviceDeployDialog::_close_refused() {
    QMessageBox::information(this, QStringLiteral("Deploy in progress"),
                             QStringLiteral("A device scan or deploy is still running \u2014 please wait for it to "
                                            "finish before closing this dialog."));
}

// Rescan is disabled before the worker exists and comes back in _on_scan_finished, so two scans
// cannot overlap. The old rows go first, or devices from the last scan would mix with the new
// ones.
void DeviceDeployDialog::_start_scan() {
    _device_list->clear();
    _btn_rescan->setEnabled(false);
    _scan_status->setText(QStringLiteral("Scanning local network for devices with SSH open\u2026"));
    // The scan function is passed without a move, because the next Rescan needs it again. The
    // signals are connected before start(), so a device found at once is not lost.
    auto& scan = _scan_thread.make(_services.scan);
    connect(&scan, &_DeviceScanThread::found, this, &DeviceDeployDialog::_on_device_found);
    connect(&scan, &_DeviceScanThread::finished_scan, this, &DeviceDeployDialog::_on_scan_finished);
    scan.start();
    _update_closable();
}

void DeviceDeployDialog::_on_device_found(const QVariantMap& info) {
    const QString ip = info.value(QStringLiteral("ip")).toString();
    const QString name = info.value(QStringLiteral("hostname")).toString();
    auto* item = new QListWidgetItem(name.isEmpty() ? ip : ip + QStringLiteral("  (") + name + QStringLiteral(")"));
    // The bare address is kept beside the visible text, so _on_device_selected need not cut it out
    // of a label such as "address  (name)".
    item->setData(Qt::UserRole, ip);
    _device_list->addItem(item);
}

// The error is tested before the count, because a failed scan also reports 0 and would otherwise
// read as "No devices found".
void DeviceDeployDialog::_on_scan_finished(int count, const QString& error) {
    if (!error.isEmpty())
        _scan_status->setText(QStringLiteral("Network scan failed: ") + error +
                              QStringLiteral(". Enter the IP manually, or click Rescan to try again."));
    else if (count != 0)
        _scan_status->setText(QStringLiteral("Found ") + QString::number(count) +
                              QStringLiteral(" device(s) with SSH open on this network."));
    else
        _scan_status->setText(QStringLiteral("No devices found. Enter the IP manually if the device is on a different "
                                             "network, or click Rescan to try again."));
    _btn_rescan->setEnabled(true);
    // The release comes before _update_closable, which would otherwise still count this worker
    // when it decides about the Close button.
    _scan_thread.release();
    _update_closable();
}

// Changes the host and nothing else: port, username and password stay as typed, even if they
// belonged to another device.
void DeviceDeployDialog::_on_device_selected(QListWidgetItem* item) {
    _host->setText(item->data(Qt::UserRole).toString());
}

// The checks run before any button changes, so each early return leaves the dialog as it was, with
// a line in the log. After them the form is copied into a request and the worker starts. Deploy
// stays disabled until _release_deploy_thread, which keeps it to one deploy at a time.
void DeviceDeployDialog::_on_deploy() {
    const bool project_only = _project_only->isChecked();
    // The runtime build is needed just for a full deploy. Project-only mode skips this check, so a
    // PC without a local build can still push a changed project.
    if (!project_only && !QFileInfo(_local_dist_dir).isDir()) {
        _append_log(QStringLiteral("No Linux/Pi build found at ") + _local_dist_dir +
                    QStringLiteral(" \u2014 run Tools -> Build Runtime\u2026 first."));
        return;
    }
    const QString host = _host->text().trimmed();
    if (host.isEmpty()) {
        _append_log(QStringLiteral("Enter the device's IP/host first."));
        return;
    }
    const QString project = _project_file->text().trimmed();
    // A full deploy may go without a project file: the field then becomes nullopt in the request,
    // and the serial port check passes at once.
    if (project_only && project.isEmpty()) {
        _append_log(QStringLiteral("Project-only mode needs a project file selected."));
        return;
    }
    if (!_confirm_serial_ports(project)) {
        _append_log(QStringLiteral("Deploy cancelled -- fix the serial port(s) first."));
        return;
    }
    _btn_deploy->setEnabled(false);
    // Cleared after the checks, so a refused attempt keeps the earlier log and a started one
    // begins with an empty log.
    _log->clear();

    DeployRequest r;
    r.host = to_std(host);
    r.port = _port->value();
    r.username = to_std(_username->text().trimmed());
    // Not trimmed, unlike the username, because a space at either end may be part of the password.
    r.password = to_std(_password->text());
    r.local_dist_dir = std::filesystem::path(to_std(_local_dist_dir));
    r.project_file = non_empty(project);
    r.remote_dir_name = non_empty(_remote_dir->text()).value_or(DEFAULT_REMOTE_DIR);
    r.install_deps = _install_deps->isChecked();
    r.project_only = project_only;
    r.enable_autostart = _enable_autostart->isChecked();
    // Rows with an empty package are dropped even when ticked. With "Siemens S7" and "Camera
    // Barcode/QR" ticked, extra_packages holds just "libzbar0".
    for (const auto& [package, box] : _driver_checkboxes)
        if (box->isChecked() && !package.empty()) r.extra_packages.push_back(package);
    r.tailscale_authkey = non_empty(_tailscale_key->text());
    r.tailscale_hostname = non_empty(_tailscale_hostname->text());

    // The request is moved into the worker, so r must not be read below this line. The deploy
    // function is passed without a move and serves the next deploy as well.
    auto& deploy = _thread.make(std::move(r), _services.deploy);
    connect(&deploy, &_DeviceDeployThread::log, this, &DeviceDeployDialog::_append_log);
    connect(&deploy, &_DeviceDeployThread::finished_ok, this, &DeviceDeployDialog::_on_finished_ok);
    connect(&deploy, &_DeviceDeployThread::finished_err, this, &DeviceDeployDialog::_on_finished_err);
    deploy.start();
    // Enabling Cancel after start() cannot undo the end of a very short deploy: its finished
    // signal is queued to this thread, and the slot runs after this method has returned.
    _btn_cancel->setEnabled(true);
    _update_closable();
}

void DeviceDeployDialog::_on_cancel() {
    // Guards the get() below against a click that is handled after the deploy has already ended.
    if (!_thread.running()) return;
    _btn_cancel->setEnabled(false);
    // Merely sets the stop request and returns, so the window keeps responding. The worker is
    // still active; its finished signal restores the buttons later.
    _thread.get()->cancel();
    _append_log(QStringLiteral("Cancelling the deploy\u2026"));
}

// Returns true when the deploy may go on: no project chosen, no Windows port names found in it, or
// the user chose to deploy anyway. It reads the project file on disk, so a change must be saved
// before it counts.
bool DeviceDeployDialog::_confirm_serial_ports(const QString& project_file) {
    if (project_file.isEmpty()) return true;
    const auto ports = find_windows_serial_ports(std::filesystem::path(to_std(project_file)));
    if (ports.empty()) return true;
    QStringList lines;
    for (const auto& p : ports)
        lines << QStringLiteral("  \u2022 ") + to_qstring(p.name) + QStringLiteral(" (") + to_qstring(p.protocol) +
                     QStringLiteral("): ") + to_qstring(p.port) + QStringLiteral("  \u2192  try ") +
                     to_qstring(p.suggested);
    QMessageBox box(this);
    box.setIcon(QMessageBox::Warning);
    box.setWindowTitle(QStringLiteral("Windows serial port in a Linux deploy"));
    box.setText(QStringLiteral("These serial devices use a Windows port name, which does not exist on a Linux/EDATEC "
                               "panel -- they will never connect:\n\n") +
                lines.join(QLatin1Char('\n')) +
                QStringLiteral("\n\nEDATEC panels use /dev/com1../dev/com4. Change the Serial Port in Device I/O, save "
                               "the project, and deploy again."));
    box.setStandardButtons(QMessageBox::Cancel | QMessageBox::Ignore);
    // The Ignore button exists once setStandardButtons has run; asked for earlier, button() would
    // return null.
    box.button(QMessageBox::Ignore)->setText(QStringLiteral("Deploy Anyway"));
    box.setDefaultButton(QMessageBox::Cancel);
    // Enter and Escape both lead to Cancel, and so does closing the box, so going ahead takes a
    // deliberate click on "Deploy Anyway".
    box.setEscapeButton(QMessageBox::Cancel);
    return box.exec() == QMessageBox::Ignore;
}

// Follows the deploy's own result, not the Cancel click: a stop request that came too late to take
// effect still ends here with "Done".
void DeviceDeployDialog::_on_finished_ok() {
    _append_log(QStringLiteral("Done \u2014 Velquor Runtime should now be running on the device's screen."));
    _release_deploy_thread();
}

void DeviceDeployDialog::_on_finished_err(const QString& message) {
    // A deploy ended by Cancel arrives as an error like any other, and the stop flag on the worker
    // is what tells it from a real failure. It has to be read before _release_deploy_thread gives
    // the worker up.
    if (_thread.held() && _thread.get()->cancelled())
        _append_log(QStringLiteral("Deploy cancelled."));
    else
        _append_log(QStringLiteral("FAILED: ") + message);
    _release_deploy_thread();
}

// Shared end of both outcomes. The worker is released before _update_closable reads the running
// state, and a caller must not use _thread.get() afterwards.
void DeviceDeployDialog::_release_deploy_thread() {
    _btn_deploy->setEnabled(true);
    _btn_cancel->setEnabled(false);
    _thread.release();
    _update_closable();
}

}  // namespace velquor::device_deploy
