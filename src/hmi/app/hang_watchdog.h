#pragma once
// Records where every thread is when the GUI thread stops processing events: a heartbeat timer on
// the GUI thread, and a watcher thread that appends the stacks of all threads to a dump file once
// per hang episode. The on-demand SIGUSR1 dump is core's register_sigusr1().
#include <QObject>

#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

class QApplication;
class QTimer;

namespace velquor {

class AppendedLogFile;

inline constexpr int HEARTBEAT_MS = 1000;
inline constexpr double HANG_THRESHOLD_S = 5.0;  // silence strictly greater than this is a hang
inline constexpr double HANG_CHECK_PERIOD_S = 2.0;

struct HangWatchdogTimings {
    int heartbeat_ms = HEARTBEAT_MS;
    double threshold_s = HANG_THRESHOLD_S;
    double check_period_s = HANG_CHECK_PERIOD_S;
};

// Appends the start entry to `log_path` (a log file under the log's trust rule: when what holds
// that name is refused, the entries go to "freeze_dump.log" in the data folder, and the error log
// says where and why), starts the heartbeat (a QTimer child of `app`, returned;
// the caller need not keep it) and the watcher thread. Call on the GUI thread. No failure is
// reported: an unwritable dump file just means nothing is recorded.
QTimer* start_hang_watchdog(QApplication& app, const std::string& log_path, const std::string& version_label);
QTimer* start_hang_watchdog(QApplication& app, const std::string& log_path, const std::string& version_label,
                            const HangWatchdogTimings& timings);

// Owns the watcher thread; a child of the application, so it lives as long as the application.
// The thread is stopped and joined when the application is about to quit or this object is
// destroyed, whichever comes first; it wakes from its sleep at once for that.
class HangWatcher : public QObject {
    Q_OBJECT
public:
    struct State;

    HangWatcher(QObject* parent, std::shared_ptr<State> state, std::string log_path,
                std::shared_ptr<AppendedLogFile> file, HangWatchdogTimings timings);
    ~HangWatcher() override;

    void stop();
    bool running() const { return _thread.joinable(); }
    const std::string& log_path() const { return _log_path; }
    const HangWatchdogTimings& timings() const { return _timings; }

private:
    void watch(std::stop_token stop);

    std::shared_ptr<State> _state;
    const std::string _log_path;
    const std::shared_ptr<AppendedLogFile> _file;
    const HangWatchdogTimings _timings;
    std::mutex _sleep_mutex;
    std::condition_variable_any _sleep;
    std::jthread _thread;  // last: started after everything it reads exists
};

}  // namespace velquor
