/*
 * Retries a lost link on one background thread until the driver shows connected again, a stop is
 * asked for or a connect throws. Each pass of the loop in _run checks whether to end, asks the
 * schedule whether an attempt is due or a probe may bring one forward, then connects and reports
 * the outcome. The schedule is local to that thread and needs no lock; the two ending flags are
 * shared with the owner under _ending_mutex.
 */
#include "comms/link_recovery.h"

#include <algorithm>
#include <chrono>

#include "core/error_log.h"
#include "comms/driver_support.h"

namespace velquor {

namespace {

Logger& comms_log() { return get_logger("comms"); }

}  // namespace

double ReconnectSchedule::spacing_after(int failed) {
    if (failed <= 0) return 0.0;
    if (failed == 1) return QUICK_RETRY_S;
    // Failed 2 gives index 0, so 20 s; failed 6 gives index 4, so 300 s, and later counts are held
    // there. Attempts that fail at once thus start at about 0, 3, 23 and 63 s unless a probe
    // brings one forward.
    const auto i = static_cast<std::size_t>(std::min<int>(failed - 2, static_cast<int>(SPACING_S.size()) - 1));
    return SPACING_S[i];
}

std::optional<double> ReconnectSchedule::next_due_at() const {
    if (_attempts == 0) return std::nullopt;
    return _last_attempt + spacing_after(_attempts);
}

bool ReconnectSchedule::due(double now) const {
    const auto at = next_due_at();
    return !at || now >= *at;
}

bool ReconnectSchedule::probe_due(double now) const {
    if (_attempts == 0 || _last_opened) return false;
    // No probe so far counts as due, so the first may go out on the pass after a failed attempt.
    return !_last_probe || now - *_last_probe >= PROBE_EVERY_S;
}

void ReconnectSchedule::note_attempt(double now, bool opened) {
    ++_attempts;
    _last_attempt = now;
    _last_opened = opened;
}

LinkReconnector::LinkReconnector(Options options) : _options(std::move(options)), _thread("comms") {
    // The new thread reads _options as soon as it runs, so they are moved in before this start.
    _thread.start(_options.driver ? _options.driver->device_thread_name("relink") : std::string("relink"),
                  [this](std::stop_token stop) { _run(stop); });
}

LinkReconnector::~LinkReconnector() {
    _thread.request_stop();
    // If the 30 s run out, the destructor of _thread still joins, so the wait can last longer.
    _thread.stop_and_wait(std::chrono::milliseconds(30000));
}

void LinkReconnector::stop() { _thread.request_stop(); }

void LinkReconnector::end_when_back() {
    std::lock_guard lock(_ending_mutex);
    _end_when_back = true;
}

bool LinkReconnector::keep_going() {
    std::lock_guard lock(_ending_mutex);
    _end_when_back = false;
    return !_ended && _thread.alive();
}

bool LinkReconnector::_ends_now(bool attempted) {
    std::lock_guard lock(_ending_mutex);
    // Before the first attempt a driver that shows connected is not enough, unless end_when_back
    // was called. Once set, _ended stays set and keep_going answers false.
    if ((attempted || _end_when_back) && _options.driver->is_connected()) _ended = true;
    return _ended;
}

bool LinkReconnector::running() const { return _thread.alive(); }

double LinkReconnector::_now() const {
    if (_options.clock) return _options.clock();
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

void LinkReconnector::_run(const std::stop_token& stop) {
    const auto& driver = _options.driver;
    ReconnectSchedule schedule;
    while (!stop.stop_requested()) {
        // Back once a poll cycle was answered: the driver reported it itself.
        if (_ends_now(schedule.attempts() > 0)) return;
        // Taken before the connect, so the spacing runs from an attempt's start: if the second
        // connect takes 5 s, the third is due 15 s after it returns.
        const double now = _now();
        bool go = schedule.due(now);
        if (!go && _options.endpoint && schedule.probe_due(now)) {
            schedule.note_probe(now);
            go = !tcp_connect_failure(_options.endpoint->first, _options.endpoint->second, PROBE_TIMEOUT_MS);
        }
        if (go) {
            bool ok = false;
            std::string error;
            bool fatal = false;
            try {
                // The old loop would go on failing (and backing off) over the closed connection.
                driver->stop_polling();
                ok = driver->connect(_options.settings);
                if (!ok) error = driver->last_error();
                if (!ok && error.empty()) error = "Could not connect. Check settings and device.";
            } catch (const std::exception& e) {
                error = e.what();
                fatal = true;
            }
            schedule.note_attempt(now, ok);
            // A stop that came during the connect ends the thread before any outcome is logged or
            // on_attempt is called.
            if (stop.stop_requested()) {
                if (ok) driver->disconnect();
                return;
            }
            if (ok && _options.first_connect) {
                if (schedule.attempts() == 1)
                    comms_log().info("{}: connection opened -- reading the PLC and starting polling", _options.label);
                else
                    comms_log().info("{}: connection opened (attempt {}) -- reading the PLC and starting polling",
                                     _options.label, schedule.attempts());
            } else if (ok) {
                comms_log().warning("{}: connection opened again (attempt {}) -- reading the PLC and resuming polling",
                                    _options.label, schedule.attempts());
            } else if (fatal) {
                comms_log().warning("{}: reconnect attempt {} failed: {} -- not retried, the settings need fixing",
                                    _options.label, schedule.attempts(), error);
            } else {
                comms_log().warning("{}: reconnect attempt {} failed: {} -- next attempt in {:.0f}s or when the PLC "
                                    "accepts connections again",
                                    _options.label, schedule.attempts(), error,
                                    ReconnectSchedule::spacing_after(schedule.attempts()));
            }
            if (_options.on_attempt) _options.on_attempt(ok, error, schedule.attempts());
            // Comes after on_attempt, so the owner still hears of the connect that threw.
            if (fatal) return;
        }
        if (PollThread::sleep_for(stop, TICK_S)) return;
    }
}

}  // namespace velquor
