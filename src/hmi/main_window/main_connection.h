#pragma once
// The main PLC connection: the main driver and its status wiring, the Connect dialog and the
// toolbar's connect and simulation buttons, the simulator and the programmed (soft) PLC, the
// start-up connect of Run entry with the Data Exchange devices' connect-all pass, the one-shot
// initial reads, and the main PLC's reconnect in Run mode (the worker itself lives in the Run
// session). Edit mode connects the simulator and the soft PLC too, and a connect-all pass or a
// reconnect may outlive the Run session that started it, so this belongs to the window, not to
// the session (main_connection.cpp, main_connection_initial_read.cpp, main_connection_reconnect.cpp).
//
// Threads: the GUI thread owns it. The initial-read threads, the connect-all worker and the
// reconnect workers reach the connection only through the thread gate, the window's queued
// signals (`Reports`) and calls queued to the window; the connect-all worker also sets `device_initial_read_in_progress`, which the logic
// tick reads. All of them are joined when the window goes (`end_worker_threads`), never when
// Run mode is left.
#include <atomic>
#include <cstdint>
#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include <QObject>

#include "core/json.h"
#include "hmi/main_window/studio_shell.h"
#include "hmi/main_window/window_mode.h"

namespace velquor {

class BaseDriver;
class DriverRegistry;
class DeviceIOManager;
class DeviceWatchdog;
class LinkReconnector;
class OpenProject;
class ProjectDataServices;
class ProjectFiles;
class RetainedValues;
class RunModeState;
class RunSession;
class TagIO;
class TagServers;
struct ConnectionRequest;
struct ProjectState;

// Whether a driver type can be a project's main connection (its "plc_connection").
bool is_main_driver_type(std::string_view driver_type);

class MainConnection : public QObject {
public:
    // What the connection reports through the window's signals.
    struct Reports {
        // GUI thread: the main driver's link went up or down; must reach on_driver_connection_changed.
        std::function<void(bool connected)> driver_connection_changed;
        // Any thread: the main PLC's initial read has ended; must be queued to
        // on_plc_initial_read_finished on the GUI thread.
        std::function<void(std::shared_ptr<BaseDriver> plc, const Json& values)> plc_initial_read_finished;
    };

    // `run`: the window's Run session, present only in Run mode; `sync_device_connection_tags`: the
    // window's hook that pushes the devices' Connected tags (empty until the watchdog fills it).
    MainConnection(OpenProject& open, StudioShell& shell, const WindowMode& modes, RunModeState& run_mode,
                   std::unique_ptr<RunSession>& run, TagIO& tag_io, DeviceIOManager& device_io, DeviceWatchdog& devices,
                   std::function<void()>& sync_device_connection_tags, RetainedValues& retained, TagServers& tag_servers,
                   ProjectDataServices& data, ProjectFiles& files, Reports reports);
    ~MainConnection() override;

    // Opens the thread gate and connects the connection's signals, menu entries and buttons (once).
    void init();

    // ---- Connecting and disconnecting ---------------------------------------------------------
    // Carries out one connection request of the main PLC; true when a driver connected.
    bool do_connect(const std::string& driver_type, Json settings);
    void on_connect();
    // What Connection Settings holds typed goes into the project record as Save Connection puts
    // it there, without connecting, saving or asking (a close or a signal while it is open).
    void keep_connection_draft(const ConnectionRequest& typed);
    // The toolbar's connect button: disconnects while a main driver exists, else opens Connect.
    void on_connect_btn();
    // `why` tells a request the disconnect cuts (BaseDriver::end_by_owner).
    void on_disconnect(const std::string& why = "stopped: disconnected");
    void on_toggle_sim_mode(bool checked);
    void connect_simulation_mode();
    void connect_programmed_plc();
    void set_sim_toggle_ui(bool is_sim);
    void set_comms_ui_connected(bool connected);
    // Shows the badge again when a device or the PLC began or stopped answering (the 50 ms tick).
    void refresh_comms_badge();
    // The main driver's link is up, or it is being connected.
    void set_comms_ui_connecting();
    void on_driver_connection_changed(bool connected);
    // Adds the UDT types whose names are new (case-insensitive); the names added.
    std::vector<std::string> register_udt_defs(const Json& defs);
    // Adds or replaces tags by name; tags absent from `new_tags` are kept.
    void merge_available_tags(const Json& new_tags);
    void push_data_log_handshake_tags(bool main_driver);
    // A warning box of a connect; held while the start-up connect runs (see auto_connect_on_startup).
    void connect_warning(const std::string& title, const std::string& text);
    // A side store that cannot be used: in the studio a box as above, in the unattended runtime a
    // log line (it runs on without the store and waits for no click).
    void store_warning(const std::string& title, const std::string& text);

    // ---- Start-up connect: the main PLC, then the Data Exchange devices -------------------------
    void auto_connect_on_startup();
    void on_device_connect_all_done(std::uint64_t session, const std::vector<std::pair<std::string, std::string>>& errors);

    // ---- Initial reads --------------------------------------------------------------------------
    // Tag name to the address read for it, for the main PLC (no device) or one device, in tag
    // list order, each name once; a bit tag maps to its source word's address.
    using ReadTargets = std::vector<std::pair<std::string, std::string>>;
    ReadTargets initial_read_targets(const std::optional<std::string>& device_id) const;
    // Any thread: the targets' addresses, each once, in first-seen order.
    static std::vector<std::string> distinct_addresses(const ReadTargets& targets);
    // Any thread: tag name to the value read at its address, for the addresses `read` holds.
    static Json initial_values_from_read(const ReadTargets& targets, const Json& read);
    void start_plc_initial_read();
    void apply_initial_tag_values(const Json& values);
    // Run entry: the data logs' rows wait from before their files open until the start-up's
    // connects have set their own holds (auto_connect_on_startup ends this one), so a trigger on
    // from the start never logs the blanks of before the first read.
    void hold_rows_for_run_entry();
    void release_rows_of_run_entry();
    bool _rows_held_for_run_entry = false;
    // Holds of the data logs' rows until the start-up reads' values are in: the running
    // connect-all pass's, and one for each main-PLC read whose finish has not come.
    bool _rows_held_for_connect_all = false;
    // How long rows held for the connect wait at most for the devices' first answers, and how
    // often that is looked at.
    static constexpr std::chrono::milliseconds FIRST_ANSWERS_WAIT{10000};
    static constexpr std::chrono::milliseconds FIRST_ANSWERS_CHECK{20};
    void _release_rows_of_connect_all();
    void _release_rows_once_devices_answered(std::uint64_t session);
    int _plc_reads_holding_rows = 0;
    void on_plc_initial_read_finished(std::shared_ptr<BaseDriver> plc, const Json& values);

    // ---- Main PLC reconnect (main_connection_reconnect.cpp) --------------------------------------
    // In Run mode a polled main PLC whose link is down (lost, or not up at Run entry) is
    // reconnected in place by a worker thread of the Run session; the connection re-reads it and
    // resumes polling.
    void start_main_plc_reconnect(const std::shared_ptr<BaseDriver>& plc);
    void stop_main_plc_reconnect();
    // The main PLC's poll answered again: the reconnect thread ends, but an attempt of it under
    // way (which replaced the link the poll reopened) still resumes the polling.
    void end_main_plc_reconnect_when_back();

    // The window is going: the drivers' blocking I/O is cut short from this thread, then the
    // initial-read, connect-all and reconnect threads are joined, which no longer waits for a
    // device's answer or timeout.
    void end_worker_threads();

    // Builds the main drivers (the process-wide registry when null; a seam for tests).
    const DriverRegistry* driver_registry = nullptr;
    // Tests see when a connect settles its services (after the services themselves ran).
    std::function<void(bool main_driver)> push_data_log_handshake_tags_hook;
    std::shared_ptr<BaseDriver> driver;
    // The main driver whose initial read runs (its polling waits for the read to end).
    std::shared_ptr<BaseDriver> plc_initial_read_driver;
    bool device_connect_all_in_progress = false;
    // Raised by the connect-all worker itself, read by every logic tick.
    std::atomic<bool> device_initial_read_in_progress{false};
    // Counts Run sessions; a connect pass remembers the one it started in.
    std::uint64_t run_session = 0;

private:
    // The main PLC, then the device pass.
    void _auto_connect_steps();
    void _seed_main_initial_values();
    // An array tag's start value into each of its elements; false when the record holds no list.
    bool _seed_array_elements(const Json& record, const Json& value);
    // The status-callback wiring of a polled main driver (reports only while it is `driver`).
    void _watch_main_driver(const std::shared_ptr<BaseDriver>& plc);
    // GUI thread: one attempt of the worker; one that opened the link re-reads the PLC.
    void _on_main_plc_attempt(const std::shared_ptr<BaseDriver>& plc, bool ok, const std::string& error);
    // A failed connect: a box, or in an unattended runtime the status bar and the log.
    void _report_connect_failure(const std::string& text);

    OpenProject& _open;
    ProjectState& _project;
    StudioShell& _shell;
    const WindowMode& _modes;
    RunModeState& _run_mode;
    std::unique_ptr<RunSession>& _run;
    TagIO& _tag_io;
    DeviceIOManager& _device_io;
    DeviceWatchdog& _devices;
    std::function<void()>& _sync_device_connection_tags;
    RetainedValues& _retained;
    TagServers& _tag_servers;
    ProjectDataServices& _data;
    ProjectFiles& _files;
    const Reports _reports;
    // The badge's connected state, and the links it named as not answering.
    bool _comms_ui_connected = false;
    std::string _shown_silent_links;
    // The names of the enabled links that do not answer ("the PLC", device names), joined by ", ".
    std::string _silent_links() const;
    std::optional<std::vector<std::pair<std::string, std::string>>> _held_connect_boxes;
    // Initial-read threads of the main PLC; each holds its own reference to its driver.
    struct InitialReadThread {
        std::shared_ptr<std::atomic<bool>> done;
        std::jthread thread;
        std::weak_ptr<BaseDriver> driver;  // to cut its read short when the window goes
    };
    std::vector<InitialReadThread> _plc_initial_read_threads;
    // Driver threads reach the connection through the gate; it closes when the connection goes, so
    // a report from a driver that outlives it finds none instead of a dangling one. Declared after
    // `driver`: it closes before the main driver is let go.
    struct ThreadGate {
        std::mutex mutex;
        MainConnection* conn = nullptr;
    };
    struct ThreadGateOwner {
        std::shared_ptr<ThreadGate> gate = std::make_shared<ThreadGate>();
        ~ThreadGateOwner() {
            std::lock_guard lock(gate->mutex);
            gate->conn = nullptr;
        }
    };
    ThreadGateOwner _thread_gate;
    // Workers told to stop (by a new connect or the session's end) that may still be inside a
    // connect; joined when the connection goes, while the gate is still open.
    std::vector<std::unique_ptr<LinkReconnector>> _retired_plc_reconnects;
    // The current main driver's type and connect settings.
    std::string _main_plc_type;
    Json _main_plc_settings = Json::object();
    // The driver whose first connect (Run entry) is running on the worker.
    std::shared_ptr<BaseDriver> _main_plc_connecting;
    // Set by the Run-entry connect: a polled PLC then connects off the GUI thread.
    bool _connect_in_background = false;
    // Last member: joined before what it uses (the atomic above, the window's device manager) goes.
    std::jthread _connect_all_worker;
};

}  // namespace velquor
