#pragma once
// What exists only while the main window runs its project: made on Run entry and destroyed when
// Run mode is left, so none of its timers or start-up state can outlive the session that made
// them. The window owns it and connects its timers to the window's handlers. GUI thread only:
// its timers fire there, and nothing of it is read by other threads.
#include <cstdint>
#include <deque>
#include <memory>
#include <set>
#include <string>

#include <QObject>

#include "comms/link_recovery.h"
#include "session/data/run_side_files.h"

class QTimer;

namespace velquor {

class RunSession : public QObject {
    Q_OBJECT
public:
    // A child of the window, so that it and its timers go with the window at the latest.
    explicit RunSession(QObject* window);
    ~RunSession() override;
    RunSession(const RunSession&) = delete;
    RunSession& operator=(const RunSession&) = delete;

    // Each step of leaving Run mode that stops the session's timers; they never run again.
    void stop_timers();

    // The X-Y chart sampler, the trend sampler (and the twins after it), the logic scan and the
    // device watchdog; none runs until Run entry starts it, and all go with the session.
    QTimer* const xy_chart_timer;
    QTimer* const trend_timer;
    QTimer* const logic_timer;
    QTimer* const device_io_watchdog_timer;

    // STARTUP waits for the devices' first connect pass and their first poll answers until this
    // deadline (monotonic seconds) and for the initial reads, then runs once before the first scan.
    bool logic_startup_pending = true;
    double logic_startup_deadline = 0.0;
    // STARTUP waited for a device's first answer: the values of that answer are queued to the GUI
    // thread before the device counts as answered, so the scan starts a tick later.
    bool logic_startup_waited_for_answers = false;
    // SHUTDOWN runs once, when the session ends or a power action starts.
    bool logic_shutdown_pending = true;
    // A power action has run SHUTDOWN: no scan may follow it.
    bool power_action_halted = false;
    // The Shutdown tag has started its power action; it does so once per session.
    bool shutdown_tag_fired = false;
    // The first System Data tick of the session raises _First_Scan_Bit.
    bool sys_first_scan_armed = true;
    // Scan faults logged since the last clean scan: each distinct text is logged once, and the
    // first clean scan after them logs the recovery.
    std::set<std::string> logic_scan_faults_logged;
    // When the fault log's lines of the last minute were written (monotonic seconds): a Main that
    // faults on every other scan would log a fault and a recovery at the scan rate otherwise, and
    // rotate the start-up lines out of the log. Lines past the cap are held and counted.
    std::deque<double> logic_fault_log_times;
    std::uint64_t logic_fault_lines_held = 0;
    // The designer's zoom, given back when Run mode is left.
    double edit_zoom = 1.0;

    // The worker reconnecting the main PLC while its link is down. Told to stop, it goes to the
    // window's retired workers, not waited for: it may be inside a connect's time-out.
    std::unique_ptr<LinkReconnector> main_plc_reconnect;

    // Held for the session: a second instance on the project sees that the side stores are in use.
    std::unique_ptr<SideStoreLock> side_store_lock;
};

}  // namespace velquor
