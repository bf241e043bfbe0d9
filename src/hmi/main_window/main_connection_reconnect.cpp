// The main PLC connection: its link in Run mode when it is not up: the first connect at Run entry
// and every reconnect run on a worker thread, so the window never waits on a dead PLC, and an
// unattended panel gets its PLC back by itself once the PLC answers again.
#include "hmi/main_window/main_connection.h"

#include <QLabel>
#include <QMetaObject>
#include <QStatusBar>

#include "core/error_log.h"
#include "comms/driver_support.h"
#include "comms/link_recovery.h"
#include "comms/drivers/simulator.h"
#include "comms/drivers/soft_plc_driver.h"
#include "hmi/main_window/project_files.h"
#include "hmi/main_window/tag_servers.h"
#include "hmi/run_mode/retained_values.h"
#include "hmi/run_mode/run_mode_state.h"
#include "hmi/run_mode/run_prompter.h"
#include "hmi/run_mode/run_session.h"
#include "session/project/project_document.h"
#include "hmi/qt_text.h"

namespace velquor {

namespace {

Logger& reconnect_log() { return get_logger("comms"); }

}  // namespace

void MainConnection::set_comms_ui_connecting() {
    set_comms_ui_connected(false);
    const QString text = QString::fromUtf8("\u25CF Connecting\u2026");
    if (_shell.controls.lbl_comms) {
        _shell.controls.lbl_comms->setText(text);
        _shell.controls.lbl_comms->setStyleSheet("color:#f1c40f; padding:0 8px; border-right:1px solid #2a3f63;");
    }
    if (_shell.controls.lbl_comms_overlay) {
        _shell.controls.lbl_comms_overlay->setText(text);
        _shell.controls.lbl_comms_overlay->setStyleSheet("color:#f1c40f; font-size:9pt; font-weight:bold; background:transparent;");
    }
    _run_mode.reposition_comms_overlay();
}

void MainConnection::_report_connect_failure(const std::string& text) {
    if (!_modes.runtime_mode) {
        connect_warning("Connection Failed", text);
        return;
    }
    // Nobody stands at an unattended panel to close a box; the reconnect carries on meanwhile.
    reconnect_log().warning("main PLC connect failed: {} -- retrying in the background", text);
    QString line = to_qstring(text);
    line.replace(QStringLiteral("\n\n"), QStringLiteral(" "));
    _shell.show_status(line + QString::fromUtf8(" \u2014 retrying"), 15000);
}

void MainConnection::start_main_plc_reconnect(const std::shared_ptr<BaseDriver>& plc) {
    if (!plc || dynamic_cast<SimulatorDriver*>(plc.get()) || dynamic_cast<SoftPlcDriver*>(plc.get())) return;
    // Only a Run session reconnects.
    if (!_run) return;
    std::unique_ptr<LinkReconnector>& current = _run->main_plc_reconnect;
    if (current && current->driver() == plc && current->keep_going()) return;
    stop_main_plc_reconnect();
    std::erase_if(_retired_plc_reconnects, [](const std::unique_ptr<LinkReconnector>& r) { return !r->running(); });

    LinkReconnector::Options options;
    options.driver = plc;
    options.settings = _main_plc_settings;
    options.endpoint = connection_tcp_endpoint(_main_plc_type, _main_plc_settings);
    const std::string endpoint = connection_endpoint_text(_main_plc_type, _main_plc_settings);
    options.label = "main PLC (" + _main_plc_type + (endpoint.empty() ? "" : " " + endpoint) + ")";
    options.first_connect = plc == _main_plc_connecting;
    std::weak_ptr<BaseDriver> weak = plc;
    std::shared_ptr<ThreadGate> gate = _thread_gate.gate;
    options.on_attempt = [gate, weak](bool ok, const std::string& error, int) {
        std::lock_guard lock(gate->mutex);
        MainConnection* conn = gate->conn;
        if (!conn) return;
        QMetaObject::invokeMethod(
            &conn->_shell.window,
            [conn, weak, ok, error] {
                if (const auto d = weak.lock()) conn->_on_main_plc_attempt(d, ok, error);
            },
            Qt::QueuedConnection);
    };
    _run->main_plc_reconnect = std::make_unique<LinkReconnector>(std::move(options));
}

void MainConnection::stop_main_plc_reconnect() {
    if (!_run || !_run->main_plc_reconnect) return;
    // Not waited for: it may be inside a connect's time-out. It closes what it opens after this.
    _run->main_plc_reconnect->stop();
    _retired_plc_reconnects.push_back(std::move(_run->main_plc_reconnect));
}

void MainConnection::end_main_plc_reconnect_when_back() {
    if (_run && _run->main_plc_reconnect) _run->main_plc_reconnect->end_when_back();
}

void MainConnection::_on_main_plc_attempt(const std::shared_ptr<BaseDriver>& plc, bool ok, const std::string& error) {
    if (plc != driver) return;
    const bool first = plc == _main_plc_connecting;
    if (first) {
        _main_plc_connecting.reset();
        reconnect_log().info("_do_connect('{}', {}): connect() returned ok={}{}", _main_plc_type, _main_plc_settings.dump(),
                         ok ? "True" : "False", ok ? "" : ", last_error='" + error + "'");
    }
    if (!ok) {
        if (!first) return;
        // STARTUP need not wait for a PLC that is not there; its values arrive when it is.
        plc_initial_read_driver.reset();
        set_comms_ui_connected(false);
        std::string text = "Could not connect. Check settings and device.";
        if (!error.empty()) text += "\n\nDetails: " + error;
        _report_connect_failure(text);
        return;
    }
    if (first) {
        // A first connect is no recovery: no "restored" message, and writes go through from now.
        plc->set_link_state(true);
        set_comms_ui_connected(true);
    }
    // Polling starts again when the PLC has been read.
    start_plc_initial_read();
}

}  // namespace velquor
