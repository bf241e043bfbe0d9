// MainWindow: the Simulate I/O Devices preference, its feed maps and its indicators.
#include <QAction>
#include <QLabel>
#include <QSettings>
#include <QSignalBlocker>
#include <QStatusBar>

#include "comms/device_io_manager.h"
#include "hmi/main_window/main_window.h"

namespace velquor {

namespace {
// Switches device I/O between simulation and real hardware and shows which one is in force. A
// toggle stores the preference, clears the feed maps and the remembered connection states, and
// then acts on the mode it finds; the indicators are redrawn last, from the same state.
const QString SIM_SEPARATOR = QString::fromUtf8("  \u00B7  ");
// Begins with the same characters as the separator, which lets the indicator update find and
// remove it again.
const QString SIM_OVERLAY_SUFFIX = QString::fromUtf8("  \u00B7  \U0001F9EA I/O simulated");
}  // namespace

const FeedSources& MainWindow::_sim_device_sources() {
    return _sim_feeds.sources(_project.logic_routines, _project.tags, _project.device_io_modules);
}

void MainWindow::_on_toggle_sim_devices(bool checked) {
    _sim_devices_pref = checked;
    QSettings().setValue("sim_io_devices", checked);
    _sim_feeds.reset();
    _device_conn_prev = Json::object();
    // Asks for the effective mode rather than the checked argument, so the preference has to be
    // stored before this test.
    if (_sim_devices()) {
        _device_io->disconnect_all();
        if (_sync_device_connection_tags_hook) _sync_device_connection_tags_hook();
        statusBar()->showMessage(QStringLiteral("I/O devices SIMULATED: devices count as connected; set inputs on screen, "
                                                "in IO Diagnosis or the tag list. Outputs are not sent to any device."),
                                 10000);
    } else if (run_mode_active()) {
        if (_auto_connect_on_startup_hook) _auto_connect_on_startup_hook();
    } else {
        if (_sync_device_connection_tags_hook) _sync_device_connection_tags_hook();
        statusBar()->showMessage(QStringLiteral("I/O devices: real hardware again (connects in Run mode)."), 6000);
    }
    _update_sim_devices_ui();
}

void MainWindow::_update_sim_devices_ui() {
    if (_shell.lbl_sim_io) _shell.lbl_sim_io->setVisible(_sim_devices());
    if (_shell.lbl_comms_overlay) {
        QString text = _shell.lbl_comms_overlay->text();
        // Everything from the first separator on is dropped before the suffix is added, so
        // repeated calls leave one suffix at most.
        const qsizetype cut = text.indexOf(SIM_SEPARATOR);
        if (cut >= 0) text.truncate(cut);
        if (_sim_devices()) text += SIM_OVERLAY_SUFFIX;
        _shell.lbl_comms_overlay->setText(text);
    }
    if (_shell.act_sim_devices) {
        // setChecked emits toggled when the state changes; blocked here, the update cannot set off
        // another toggle.
        const QSignalBlocker block(_shell.act_sim_devices);
        _shell.act_sim_devices->setChecked(_sim_devices_pref);
    }
}

}  // namespace velquor
