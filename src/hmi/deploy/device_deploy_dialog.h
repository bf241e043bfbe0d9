#pragma once
// "Deploy to Device": finds SSH panels on the PC's networks, gathers the login and the deploy
// options, warns about Windows COM ports in the project and runs the deploy on a worker thread
// with its log streaming in. The scanner and the deploy call are injected so that tests never
// scan a real network. Workers are never destroyed while they run: closing and Escape are
// refused until they have ended.
#include <QDialog>
#include <QThread>
#include <QVariantMap>

#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <utility>
#include <vector>

#include "deploy/device_deploy_discovery.h"
#include "deploy/device_deploy_ssh.h"
#include "hmi/deploy/worker_dialog.h"

class QCheckBox;
class QLabel;
class QLineEdit;
class QListWidget;
class QListWidgetItem;
class QPlainTextEdit;
class QPushButton;
class QSpinBox;

namespace velquor::device_deploy {

// The deploy's arguments as the dialog reads them, handed whole to the worker.
struct DeployRequest {
    std::string host;
    int port = 22;
    std::string username;
    std::string password;
    std::filesystem::path local_dist_dir;
    std::optional<std::string> project_file;
    std::string remote_dir_name;
    bool install_deps = true;
    bool project_only = false;
    bool enable_autostart = false;
    std::vector<std::string> extra_packages;
    std::optional<std::string> tailscale_authkey;
    std::optional<std::string> tailscale_hostname;
};

struct DeployDialogServices {
    // One network scan; calls on_found from any thread.
    std::function<std::vector<DeviceInfo>(const OnFound&)> scan;
    // One deploy; throws DeviceDeployError or anything else on failure. A stop request (Cancel)
    // ends it early.
    std::function<void(const DeployRequest&, const OnLog&, std::stop_token)> deploy;
    // The PC's own /24 networks and the real deploy (with the runtime's dependency list).
    static DeployDialogServices system();
};

// Check-box label and Debian package, in display order.
const std::vector<std::pair<std::string, std::string>>& _OPTIONAL_DRIVER_PACKAGES();
const std::vector<std::pair<std::string, std::string>>& _OPTIONAL_EXTRA_PACKAGES();
const std::map<std::string, std::string>& _OPTIONAL_EXTRA_TOOLTIPS();

class _DeviceScanThread : public QThread {
    Q_OBJECT
public:
    explicit _DeviceScanThread(std::function<std::vector<DeviceInfo>(const OnFound&)> scan) : _scan(std::move(scan)) {}

signals:
    void found(const QVariantMap& info);
    // `error` is empty after a scan that ran to its end.
    void finished_scan(int count, const QString& error);

protected:
    void run() override;

private:
    std::function<std::vector<DeviceInfo>(const OnFound&)> _scan;
};

class _DeviceDeployThread : public QThread {
    Q_OBJECT
public:
    _DeviceDeployThread(DeployRequest kwargs,
                        std::function<void(const DeployRequest&, const OnLog&, std::stop_token)> deploy)
        : _kwargs(std::move(kwargs)), _deploy(std::move(deploy)) {}
    const DeployRequest& kwargs() const { return _kwargs; }
    // Asks the running deploy to end; it cuts the link within a second.
    void cancel() { _stop.request_stop(); }
    bool cancelled() const { return _stop.stop_requested(); }

signals:
    void log(const QString& line);
    void finished_ok();
    void finished_err(const QString& message);

protected:
    void run() override;

private:
    const DeployRequest _kwargs;
    std::function<void(const DeployRequest&, const OnLog&, std::stop_token)> _deploy;
    std::stop_source _stop;
};

class DeviceDeployDialog : public WorkerDialog {
    Q_OBJECT
public:
    DeviceDeployDialog(const QString& local_dist_dir, const std::optional<QString>& default_project_file,
                       QWidget* parent = nullptr, DeployDialogServices services = DeployDialogServices::system());

protected:
    bool _workers_running() const override;
    // Shows "Deploy in progress".
    void _close_refused() override;

private:
    friend class DeployDialogProbe;

    void _on_forget_host_key();
    void _on_browse_project();
    void _on_project_only_toggled(bool checked);
    void _append_log(const QString& line);
    void _update_closable();

    void _start_scan();
    void _on_device_found(const QVariantMap& info);
    void _on_scan_finished(int count, const QString& error);
    void _on_device_selected(QListWidgetItem* item);

    void _on_deploy();
    void _on_cancel();
    bool _confirm_serial_ports(const QString& project_file);
    void _on_finished_ok();
    void _on_finished_err(const QString& message);
    void _release_deploy_thread();

    DeployDialogServices _services;
    QString _local_dist_dir;
    OwnedWorker<_DeviceDeployThread> _thread;
    OwnedWorker<_DeviceScanThread> _scan_thread;
    QPushButton* _btn_rescan = nullptr;
    QListWidget* _device_list = nullptr;
    QLabel* _scan_status = nullptr;
    QLineEdit* _host = nullptr;
    QSpinBox* _port = nullptr;
    QLineEdit* _username = nullptr;
    QLineEdit* _password = nullptr;
    QLineEdit* _project_file = nullptr;
    QLineEdit* _remote_dir = nullptr;
    QLineEdit* _tailscale_key = nullptr;
    QLineEdit* _tailscale_hostname = nullptr;
    QCheckBox* _project_only = nullptr;
    QCheckBox* _install_deps = nullptr;
    QCheckBox* _enable_autostart = nullptr;
    std::vector<std::pair<std::string, QCheckBox*>> _driver_checkboxes;
    QPlainTextEdit* _log = nullptr;
    QPushButton* _btn_deploy = nullptr;
    QPushButton* _btn_cancel = nullptr;
    QPushButton* _btn_close = nullptr;
};

}  // namespace velquor::device_deploy
