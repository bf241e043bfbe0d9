#pragma once
// "Find USB Port Path": lists the USB serial adapters of a Linux panel (over SSH) or of this PC,
// with the stable path to enter for each, and hands the path the user picks to the caller through
// path_selected. The scan runs on a worker thread; it opens no serial port. The two scans are
// injected so that tests never read this machine's own /dev.
#include <QMetaType>
#include <QString>
#include <QStringList>
#include <QThread>

#include <optional>
#include <string>
#include <vector>

#include "deploy/serial_port_finder.h"
#include "hmi/deploy/worker_dialog.h"

class QButtonGroup;
class QFormLayout;
class QLabel;
class QLineEdit;
class QPushButton;
class QRadioButton;
class QSpinBox;
class QTableWidget;

Q_DECLARE_METATYPE(std::vector<velquor::serial_port_finder::PortInfo>)

namespace velquor::serial_port_finder {

// "Path To Use", "Device", "Serial No.", "USB Port", "Now At", "Socket Path".
const QStringList& _COLUMNS();
inline constexpr int _COL_PATH = 0;
inline constexpr const char* _SETTINGS_HOST = "serial_port_finder/host";
inline constexpr const char* _SETTINGS_USER = "serial_port_finder/username";

// One scan, of a panel when given its login, else of this PC. Emits exactly one of its three
// signals, then ends.
class _PortScanThread : public QThread {
    Q_OBJECT
public:
    explicit _PortScanThread(std::optional<RemoteScanArgs> remote_args = std::nullopt,
                             PortFinderServices services = PortFinderServices::system());

signals:
    void finished_ok(const std::vector<velquor::serial_port_finder::PortInfo>& ports);
    void finished_err(const QString& message);
    void host_key_changed(const QString& message);

protected:
    void run() override;

private:
    const std::optional<RemoteScanArgs> _remote_args;
    const PortFinderServices _services;
};

class SerialPortFinderDialog : public WorkerDialog {
    Q_OBJECT
public:
    explicit SerialPortFinderDialog(QWidget* parent = nullptr,
                                    PortFinderServices services = PortFinderServices::system());

signals:
    // The chosen path, just before the dialog accepts.
    void path_selected(const QString& path);

protected:
    bool _workers_running() const override { return _thread.held(); }

private:
    friend class PortFinderProbe;

    void _on_target_changed(bool panel_selected);
    void _on_scan();
    void _on_scan_ok(const std::vector<PortInfo>& ports);
    void _on_scan_err(const QString& message);
    void _on_host_key_changed(const QString& message);
    void _on_forget_host_key();
    void _on_thread_finished();
    void _show_ports(const std::vector<PortInfo>& ports);
    const PortInfo* _selected_port() const;
    void _update_buttons();
    void _use_path(const char* key);

    PortFinderServices _services;
    // Set from the start of a scan until its thread's own finished arrives.
    OwnedWorker<_PortScanThread> _thread;
    std::vector<PortInfo> _ports;

    QButtonGroup* _target_group = nullptr;
    QRadioButton* _target_panel = nullptr;
    QRadioButton* _target_local = nullptr;
    QFormLayout* _ssh_form = nullptr;
    QLineEdit* _host = nullptr;
    QSpinBox* _port = nullptr;
    QLineEdit* _username = nullptr;
    QLineEdit* _password = nullptr;
    QPushButton* _btn_scan = nullptr;
    QTableWidget* _table = nullptr;
    QLabel* _status = nullptr;
    QPushButton* _btn_forget = nullptr;
    QPushButton* _btn_use = nullptr;
    QPushButton* _btn_use_socket = nullptr;
    QPushButton* _btn_close = nullptr;
};

}  // namespace velquor::serial_port_finder
