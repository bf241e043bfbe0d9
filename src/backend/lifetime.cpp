/*
 * Turns two stored times, the latest heartbeat and the latest bye, into a decision to end the
 * process. Callers store times through Lifetime, while the watchdog's thread wakes at intervals,
 * hands the current time to page_gone and calls the end function on the first true answer. Clock,
 * sleep and end function are passed into the loop, which itself knows nothing of threads. The
 * watchdog's thread keeps a reference to the Lifetime, so that object must outlive the watchdog.
 */
#include "backend/lifetime.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>

#ifdef __linux__
#include <pthread.h>
#endif

#include "core/error_log.h"

namespace velquor::backend {

double monotonic_seconds() {
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

void Lifetime::heartbeat(double now) {
    _last_seen.store(now);
    _bye_at.store(-1);
}

void Lifetime::bye(double now) { _bye_at.store(now); }

std::optional<double> Lifetime::last_seen() const {
    const double v = _last_seen.load();
    return v < 0 ? std::nullopt : std::optional<double>(v);
}

std::optional<double> Lifetime::bye_at() const {
    const double v = _bye_at.load();
    return v < 0 ? std::nullopt : std::optional<double>(v);
}

bool page_gone(const Lifetime& lifetime, double now, double started, const WatchdogLimits& limits) {
    const auto seen = lifetime.last_seen();
    const auto bye = lifetime.bye_at();
    // With a bye at 100 and 8 s of grace, the answer is still false at 108 and true at 108.1. A
    // heartbeat later than the bye overrules it even while the bye is still stored.
    if (bye && now - *bye > limits.bye_grace_s && (!seen || *seen <= *bye)) return true;
    if (!seen && now - started > limits.startup_s) return true;
    if (seen && now - *seen > limits.idle_s) return true;
    return false;
}

void run_lifetime_watchdog(const Lifetime& lifetime, const WatchdogLimits& limits, double started,
                           const std::function<double()>& clock, const std::function<bool(double)>& sleep,
                           const std::function<void()>& end_process) {
    while (sleep(2.0)) {
        if (page_gone(lifetime, clock(), started, limits)) {
            end_process();
            return;
        }
    }
}

void end_process_now() {
    // _Exit runs no destructors or exit handlers and need not flush, so buffered C output is
    // written out first.
    std::fflush(nullptr);
    std::_Exit(0);
}

BrowserLifetimeWatchdog::BrowserLifetimeWatchdog(const Lifetime& lifetime, WatchdogLimits limits,
                                                 std::function<void()> end_process) {
    if (!end_process) end_process = [] { end_process_now(); };
    const double started = monotonic_seconds();
    _thread = std::thread([this, &lifetime, limits, started, end = std::move(end_process)] {
#ifdef __linux__
        pthread_setname_np(pthread_self(), "BrowserLifetime");  // the kernel keeps 15 characters
#endif
        try {
            run_lifetime_watchdog(
                lifetime, limits, started, monotonic_seconds,
                [this](double seconds) {
                    std::unique_lock lock(_m);
                    // wait_for returns the value of _stop: a timeout gives true and the loop goes
                    // on, a stop gives false without waiting out the 2 s.
                    return !_cv.wait_for(lock, std::chrono::duration<double>(seconds), [this] { return _stop; });
                },
                end);
        } catch (...) {
            // An exception that left the thread function would call std::terminate.
            get_logger("vornel").exception("BrowserLifetimeWatchdog failed");
        }
    });
}

BrowserLifetimeWatchdog::~BrowserLifetimeWatchdog() {
    {
        // Changed under the mutex, so it cannot fall between the thread's test of _stop and its
        // wait, where the notification would be missed.
        std::lock_guard lock(_m);
        _stop = true;
    }
    _cv.notify_all();
    if (_thread.joinable()) _thread.join();
}

}  // namespace velquor::backend
