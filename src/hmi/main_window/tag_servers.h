#pragma once
// The OPC UA server and the web viewer of the open project. Started at the end of every
// successful main PLC connection (Edit mode too: the simulator and the soft PLC connect there),
// each only when its project settings enable it; stopped by every disconnect, leaving Run mode,
// a project load or reset and closing the window. A failed start is logged and shown in the
// status bar, never in a box. GUI thread; the servers' threads hand a client's write to the
// window's `_opcua_write_received` signal, which Qt queues to the GUI thread.
#include <memory>
#include <set>
#include <string>

#include <QDialog>
#include <QObject>
#include <QPointer>

#include "core/json.h"
#include "comms/servers/opcua_server.h"
#include "hmi/tags/tag_server_seams.h"

namespace velquor {

class MainWindow;

class TagServers : public QObject {
public:
    static constexpr int DEFAULT_OPCUA_PORT = 4840;
    static constexpr int DEFAULT_WEB_VIEWER_PORT = 8642;
    static constexpr int FAILURE_MS = 8000;

    explicit TagServers(MainWindow& w);
    ~TagServers() override;

    // Makes the servers, feeds them from the tag router and enables their menu entry (once).
    void init();
    // The OPC UA server, then the web viewer.
    void start();
    void start_opcua_if_enabled();
    void start_web_viewer_if_enabled();
    void stop();
    // The settings dialog: at most one, non-modal; its Save restarts the server.
    void open_dialog();
    void on_config_saved(const Json& config);
    // The tags routed to the soft PLC when it is the main connection (else none).
    std::set<std::string> soft_plc_tag_names() const;

    std::unique_ptr<OpcUaServerService> opcua;
    // Null while no web viewer is installed (set_tag_web_viewer_factory).
    std::unique_ptr<TagWebViewer> web_viewer;
    // The address both servers listen on: every interface (tests use the loopback).
    std::string listen_host = "0.0.0.0";
    QPointer<QDialog> dialog;

private:
    MainWindow& _w;
};

}  // namespace velquor
