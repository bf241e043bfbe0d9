#pragma once
// The Data Exchange devices as the studio edits and simulates them: the non-modal Data Exchange
// dialog with the handler of the device list it saves, and Simulate I/O Devices with its feed
// maps and indicators. The device manager itself (`_device_io`) and the Simulate I/O Devices
// preference stay on the window, which every part reads (device_exchange.cpp).
//
// GUI thread only: the logic scan reads the feeds from its tick on the GUI thread.
#include <functional>
#include <memory>

#include <QObject>
#include <QPointer>

#include "core/json.h"
#include "hmi/main_window/studio_shell.h"
#include "hmi/main_window/window_mode.h"
#include "session/tags/sim_io_devices.h"

namespace velquor {

class DeviceIODialog;
class DeviceIOManager;
class DeviceWatchdog;
class EditorHookSource;
class GeneratorCommands;
class OpenProject;
class ProjectReferences;
class RunSession;
class TagIO;
struct ProjectState;

class DeviceExchange : public QObject {
public:
    // `run`: the window's Run session, present only in Run mode; `sync_device_connection_tags`: the
    // window's hook that pushes the devices' Connected tags.
    DeviceExchange(OpenProject& open, StudioShell& shell, WindowMode& modes, std::unique_ptr<RunSession>& run, TagIO& tag_io,
                   DeviceIOManager& device_io, DeviceWatchdog& devices, std::function<void()>& sync_device_connection_tags,
                   ProjectReferences& refs, EditorHookSource& hooks, GeneratorCommands& generators);

    // ---- The Data Exchange dialog -------------------------------------------------------------
    // Connects the Data Exchange menu entry (once, from the constructor).
    void init();
    // At most one, non-modal; it edits a copy of `_project.device_io_modules` until its Save.
    QPointer<DeviceIODialog> dialog;
    void open_dialog();
    void on_modules_saved(const Json& modules);
    // The list becomes the project's, and the tags of devices it no longer holds go; the device
    // manager is left as it is. True when that changed the project.
    bool take_into_project(const Json& modules);
    // Closes an open dialog as Cancel does (its edits dropped) and forgets it.
    void close_dialog();

    // ---- Simulated I/O devices ----------------------------------------------------------------
    SimulatedDeviceFeeds sim_feeds;
    // Run mode's start-up connect, run again when simulation is switched off in Run mode.
    std::function<void()> auto_connect_on_startup_hook;
    // The device inputs fed by the current logic, rebuilt when the routines, tags or devices changed.
    const FeedSources& sim_device_sources();
    // The window's Simulate I/O Devices entry (its `_on_toggle_sim_devices` slot forwards here).
    void on_toggle_sim_devices(bool checked);
    void update_sim_devices_ui();

private:
    OpenProject& _open;
    ProjectState& _project;
    StudioShell& _shell;
    WindowMode& _modes;
    std::unique_ptr<RunSession>& _run;
    TagIO& _tag_io;
    DeviceIOManager& _device_io;
    DeviceWatchdog& _devices;
    std::function<void()>& _sync_device_connection_tags;
    ProjectReferences& _refs;
    EditorHookSource& _hooks;
    GeneratorCommands& _generators;
};

}  // namespace velquor
