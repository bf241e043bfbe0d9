#pragma once
// The logic scan of Run mode and the System Data tags. The scan runs the project's routines on
// the Run session's logic timer, holds STARTUP back until the devices' first connect pass and
// the initial reads are done, and runs SHUTDOWN once when the session ends; the engine reads
// tags from the tag-value cache, never from a driver. The engine is made by the first Run entry
// and kept after it, so Edit mode still shows the last scan's values and time. System Data
// (clock, flashers, scan times, first scan, device alarm) is computed every 50 ms in Edit mode
// too and pushed through the read path when it changes. GUI thread only: its timer fires there,
// and the engine is neither run nor read by other threads.
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <tuple>
#include <vector>

#include <QObject>
#include <QPointer>

#include "core/json.h"
#include "hmi/main_window/window_mode.h"
#include "hmi/widgets/momentary_release.h"
#include "logic/st/logic_engine.h"

class QTimer;

namespace velquor {

class DeviceExchange;
class DeviceIOManager;
class DeviceWatchdog;
class ItemWindows;
class MainConnection;
class RunSession;
class TagIO;
struct ProjectState;
struct ShellControls;

class LogicScan : public QObject, public ScanWitnessHost {
public:
    // STARTUP waits this long at most for the devices' first connect pass.
    static constexpr double STARTUP_DEVICE_WAIT_S = 15.0;
    // SHUTDOWN's writes get this long to reach their devices before the run ends.
    static constexpr std::chrono::milliseconds SHUTDOWN_WRITES_WAIT{1000};
    // SHUTDOWN runs this long at most: the program's end (a signal's, a close's) must not wait on
    // a routine that runs long. Its outputs set so far are written all the same.
    static constexpr std::chrono::milliseconds SHUTDOWN_RUN_BUDGET{400};

    // `timer_owner`: the window, the parent of the System Data timer as of its other timers;
    // `run`: the window's Run session, present only in Run mode.
    LogicScan(QObject& timer_owner, ProjectState& project, const ShellControls& controls, const WindowMode& modes,
              std::unique_ptr<RunSession>& run, TagIO& tag_io, MainConnection& conn, DeviceIOManager& device_io,
              DeviceWatchdog& devices, DeviceExchange& exchange, ItemWindows& items);

    // Connects and starts the System Data timer (once, from the window's construction).
    void init();
    // Run entry: loads the project's logic into the engine (made on first use), the load's
    // errors added to `warnings`; the session's STARTUP wait begins and its scan timer starts.
    void start(std::vector<std::pair<std::string, std::string>>& warnings);

    // Seconds on a monotonic clock (a seam for tests of the STARTUP wait).
    std::function<double()> monotonic_clock;
    double monotonic_now() const;

    // Null until the first Run entry; kept from then on.
    std::unique_ptr<logic::LogicEngine> engine;
    void on_tick();
    void tick_once();
    // The last failure a tick ended with, so a fault repeating every scan is logged once.
    std::string tick_failure;
    void log_scan_faults(const std::vector<std::string>& faults);
    // The most lines the scan's faults and recoveries write in any minute; past it one line says
    // so, and the next line written says how many were held.
    static constexpr std::size_t MAX_FAULT_LOG_LINES_PER_MINUTE = 50;
    // Whether one more fault log line fits the minute's cap (it is then counted).
    bool fault_log_line_allowed();
    // Engine scope, last scan time and errors; the bound tags' cached values when the engine is off.
    // for_display: block instances as their display text, for the tables that only show values.
    std::tuple<Json, double, Json> current_snapshot(bool for_display = false);
    Json live_tag_snapshot() const;
    // `written`, when given, takes each write (tag, record) and the routine's summary line is the
    // caller's to log, once it knows what became of them.
    void run_system_routine(const std::string& label,
                            const std::function<std::vector<std::string>(const logic::TagReader&, const logic::TagWriter&)>& run,
                            std::vector<std::pair<std::string, std::string>>* written = nullptr);
    void run_shutdown_routine();
    Json read_tag(const std::string& tag);
    // "Tag=value (destination)", as the STARTUP and SHUTDOWN log lines list writes.
    std::string system_routine_write_record(const std::string& tag, const Json& value);

    // System Data (logic_scan_system.cpp). The clocks are seams for tests.
    std::function<std::int64_t()> system_clock_ms;
    std::function<double()> system_wall_s;
    // Runs from the window's construction, in Edit mode too.
    QTimer* const system_data_timer;
    // The largest scan time since the last Run entry; Edit mode keeps the last session's.
    double sys_max_scan_ms = 0.0;
    // Each System Data tag's value pushed last.
    Json sys_prev_values = Json::object();
    void on_system_data_tick();
    // The operator's user tags; the next tick pushes every System Data and device status tag again.
    void push_system_tags();
    bool any_device_disconnected() const;
    // Some enabled device is connected and polling but has not answered yet (never while simulating).
    bool devices_await_first_answer() const;

    // What a momentary control's release waits for (momentary_release.h).
    bool scanning() const override;
    std::uint64_t scans_run() const override { return _scans_run; }
    std::uint64_t scans_started() const override { return _scans_started; }
    bool in_scan() const override { return _in_scan; }
    void after_next_scan(QObject* context, std::function<void()> then) override;

private:
    std::vector<std::string> run_shutdown_within_budget(const logic::TagReader& read_tag, const logic::TagWriter& write_tag);
    bool _halted() const;
    std::uint64_t _scans_run = 0;
    std::uint64_t _scans_started = 0;
    bool _in_scan = false;
    // While the engine runs a pass (a scan or a system routine), what a write asked it to forget
    // waits here: the pass's write-back records each output after its write returns.
    bool _engine_running = false;
    std::vector<std::string> _forget_after_pass;
    void _forget_output(const std::string& tag);
    void _forget_held_outputs();
    std::vector<std::pair<QPointer<QObject>, std::function<void()>>> _after_scan;
    void _run_after_scan();
    ProjectState& _project;
    const ShellControls& _controls;
    const WindowMode& _modes;
    std::unique_ptr<RunSession>& _run;
    TagIO& _tag_io;
    MainConnection& _conn;
    DeviceIOManager& _device_io;
    DeviceWatchdog& _devices;
    DeviceExchange& _exchange;
    ItemWindows& _items;
};

}  // namespace velquor
