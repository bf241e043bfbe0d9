#pragma once
// The page's lifetime in browser mode: the designer page posts heartbeats while it is open and a
// bye when it unloads; a watchdog ends the process once no page is left. All times are seconds on
// the monotonic clock, so a change of the wall clock has no effect.
#include <atomic>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <optional>
#include <thread>

namespace velquor::backend {

// Seconds on the monotonic clock.
double monotonic_seconds();

// `_lifetime`: the time of the latest heartbeat and of the latest bye that no heartbeat has
// cancelled. Shared by the request threads and the watchdog without a lock: each field is one
// atomic value, a heartbeat writes last_seen before it clears bye_at, and the watchdog reads
// last_seen before bye_at, so a heartbeat racing a check can never make a cancelled bye count.
class Lifetime {
public:
    void heartbeat(double now);
    void bye(double now);
    std::optional<double> last_seen() const;
    std::optional<double> bye_at() const;

private:
    std::atomic<double> _last_seen{-1};  // negative: none
    std::atomic<double> _bye_at{-1};
};

struct WatchdogLimits {
    double idle_s = 180;      // longest silence after a heartbeat
    double bye_grace_s = 8;   // lets a reload's first heartbeat cancel the old page's bye
    double startup_s = 120;   // longest wait for the first heartbeat
};

// One check of the watchdog at `now`: true when the last page has gone.
bool page_gone(const Lifetime& lifetime, double now, double started, const WatchdogLimits& limits);

// The watchdog's loop: sleep 2 s, check, and call `end_process` once the page has gone. `sleep`
// returns false when the loop is to end without a decision (the owner is shutting down).
void run_lifetime_watchdog(const Lifetime& lifetime, const WatchdogLimits& limits, double started,
                           const std::function<double()>& clock, const std::function<bool(double)>& sleep,
                           const std::function<void()>& end_process);

// The watchdog on a thread of its own ("BrowserLifetimeWatchdog"), started at construction with
// `started` = now. `end_process` defaults to ending the process at once with exit code 0. The
// destructor stops the thread (the program never gets there: the watchdog ends it first).
class BrowserLifetimeWatchdog {
public:
    explicit BrowserLifetimeWatchdog(const Lifetime& lifetime, WatchdogLimits limits = {},
                                     std::function<void()> end_process = {});
    ~BrowserLifetimeWatchdog();
    BrowserLifetimeWatchdog(const BrowserLifetimeWatchdog&) = delete;
    BrowserLifetimeWatchdog& operator=(const BrowserLifetimeWatchdog&) = delete;

private:
    std::mutex _m;
    std::condition_variable _cv;
    bool _stop = false;
    std::thread _thread;
};

// Ends the process at once with exit code 0; nothing is stopped first.
[[noreturn]] void end_process_now();

}  // namespace velquor::backend
