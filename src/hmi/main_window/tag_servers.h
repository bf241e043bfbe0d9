#pragma once
// The OPC UA server and the web viewer of the open project. Started at the end of every
// successful main PLC connection (Edit mode too: the simulator and the soft PLC connect there),
// each only when its project settings enable it; stopped by every disconnect, leaving Run mode,
// a project load or reset and closing the window. A failed start is logged and shown in the
// status bar and on the Run-mode overlay, never in a box. GUI thread; the servers' threads hand a client's write to the
// window's `_opcua_write_received` signal, which Qt queues to the GUI thread.
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <unordered_map>

#include <QDialog>
#include <QObject>
#include <QPointer>
#include <QString>

#include "core/json.h"
#include "comms/servers/opcua_server.h"
#include "hmi/main_window/studio_shell.h"
#include "session/tags/tag_server_seams.h"

namespace velquor {

class EditorHookSource;
class OpenProject;
class RunModeState;
class TagIO;
struct ProjectState;

class TagServers : public QObject {
public:
    static constexpr int DEFAULT_OPCUA_PORT = 4840;
    static constexpr int DEFAULT_WEB_VIEWER_PORT = 8642;
    static constexpr int FAILURE_MS = 8000;

    // `report_opcua_write`: called on the server's thread with a client's write; it must queue it
    // to the GUI thread.
    TagServers(OpenProject& open, StudioShell& shell, RunModeState& run_mode, TagIO& tag_io, EditorHookSource& hooks,
               std::function<void(const QString&, const Json&)> report_opcua_write);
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
    // A value as the web viewer shows it: a BOOL tag's as a boolean and a STRING tag's as a text,
    // so a tag that holds no value (the integer 0 the untyped sources report, or nothing) is
    // false or "" in the browser, not 0. Other tags' values go unchanged: the page reads numbers
    // from any kind, and truncating a real for an integer tag would hide what the panel shows.
    Json web_viewer_value(const std::string& name, const Json& value) const;

    // The answer the OPC UA client waits for, of the oldest of its writes of `tag` handed to the
    // window and not taken yet (nothing when there is none): Qt delivers the queued writes in
    // the order they were handed over. GUI thread.
    WriteAnswerCallback take_opcua_answer(const std::string& tag);

    std::unique_ptr<OpcUaServerService> opcua;
    // Null while no web viewer is installed (set_tag_web_viewer_factory).
    std::unique_ptr<TagWebViewer> web_viewer;
    // The address both servers listen on: every interface (tests use the loopback).
    std::string listen_host = "0.0.0.0";
    QPointer<QDialog> dialog;

private:
    // A server that failed: the status bar for a while, and the Run-mode overlay (Run mode has no
    // status bar) until the servers stop.
    void _report_failure(const std::string& text);
    OpenProject& _open;
    ProjectState& _project;
    StudioShell& _shell;
    RunModeState& _run_mode;
    TagIO& _tag_io;
    EditorHookSource& _hooks;
    const std::function<void(const QString&, const Json&)> _report_opcua_write;
    // Answers of client writes on their way to the GUI thread, per tag in order (server thread in,
    // GUI thread out).
    std::mutex _answers_lock;
    std::unordered_map<std::string, std::deque<WriteAnswerCallback>> _opcua_answers;
    // The BOOL and STRING tags by name, with their data types, as the web viewer last started.
    std::unordered_map<std::string, std::string> _web_viewer_types;
};

}  // namespace velquor
