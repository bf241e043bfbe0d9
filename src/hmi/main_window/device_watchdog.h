#pragma once
// The Data Exchange devices' computed tags (Connected, Reconnect, Status, Faulted) and the device
// watchdog of Run mode: its tick refreshes the Connected tags and starts one reconnect pass at a
// time on a thread of its own, so that a device that hangs its connect never blocks the GUI.
//
// Threads: the GUI thread owns it. The reconnect thread only calls the device manager and ends
// by reporting what it reconnected, which the window queues back (`_device_reconnect_finished`);
// it is joined before the next pass and when the window goes.
#include <functional>
#include <memory>
#include <string>
#include <thread>

#include <QObject>

#include "core/json.h"
#include "hmi/main_window/window_mode.h"

namespace velquor {

class DeviceIOManager;
class LogicScan;
class MainConnection;
class ProjectDataServices;
class TagIO;
struct ProjectState;
struct ShellPanes;

class DeviceWatchdog : public QObject {
public:
    static constexpr double RECONNECT_STUCK_S = 60.0;

    // `report_reconnect_finished`: called on the reconnect thread at the end of each pass with the
    // devices it brought back; it must queue them to on_reconnect_finished on the GUI thread.
    DeviceWatchdog(ProjectState& project, const WindowMode& modes, const ShellPanes& panes, TagIO& tag_io,
                   DeviceIOManager& device_io, MainConnection& conn, LogicScan& scan, ProjectDataServices& data,
                   std::function<void(const Json&)> report_reconnect_finished);
    ~DeviceWatchdog() override;

    // Fills the tag router's device hooks (once).
    void init();
    void sync_status_tags();
    // A write to a device's Reconnect tag: a rising edge asks for a reconnect; the tag reads
    // false again at once. False when `tag` is no Reconnect tag.
    bool handle_reconnect_write(const std::string& tag, const Json& value);
    void sync_connection_tags();
    void on_tick();
    void check_reconnect_stuck();
    void on_reconnect_finished(const Json& reconnected);
    // The reconnect thread has been started and its body has not returned.
    bool reconnect_thread_running() const;

    // Seconds after which a running reconnect pass is reported as stuck (a seam for tests).
    double reconnect_stuck_after_s = RECONNECT_STUCK_S;
    bool reconnect_in_progress = false;
    double reconnect_started_at = 0.0;
    bool reconnect_stuck_logged = false;
    // Reconnect tag name to the last value written to it (true or false).
    Json reconnect_cmd_prev = Json::object();
    // Status and Faulted tag name to the value pushed last.
    Json status_prev = Json::object();
    // The devices' Connected values last pushed, by device id.
    Json conn_prev = Json::object();
    std::jthread reconnect_thread;

private:
    ProjectState& _project;
    const WindowMode& _modes;
    const ShellPanes& _panes;
    TagIO& _tag_io;
    DeviceIOManager& _device_io;
    MainConnection& _conn;
    LogicScan& _scan;
    ProjectDataServices& _data;
    const std::function<void(const Json&)> _report_reconnect_finished;
    struct ReconnectThreadState;
    std::shared_ptr<ReconnectThreadState> _reconnect_state;
};

}  // namespace velquor
