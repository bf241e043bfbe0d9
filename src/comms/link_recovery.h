#pragma once
// Bringing a lost PLC link back without an operator: when to try again (ReconnectSchedule) and
// the thread that tries (LinkReconnector). An unattended panel outlives PLC restarts, power-up
// order and cable pulls, so the main PLC is reconnected as the Data Exchange devices are.
#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>

#include "core/json.h"
#include "comms/base_driver.h"
#include "comms/poll_thread.h"

namespace velquor {

// A lost link is tried again at once, then after a quick retry, then 20, 40, 80, 160 and 300 s
// apart. While the attempts cannot even open the link, a TCP probe of the peer every few seconds
// brings the next attempt forward as soon as the peer accepts connections again (a PLC that has
// finished booting); an attempt that opened the link but got no answers keeps to the spacing.
class ReconnectSchedule {
public:
    static constexpr double QUICK_RETRY_S = 3.0;
    static constexpr std::array<double, 5> SPACING_S{20.0, 40.0, 80.0, 160.0, 300.0};
    static constexpr double PROBE_EVERY_S = 2.0;

    // The wait after `failed` attempts in a row (1: the quick retry; 0: none).
    static double spacing_after(int failed);

    // An attempt is due by the spacing alone.
    bool due(double now) const;
    // A probe of the peer may bring the next attempt forward now.
    bool probe_due(double now) const;
    void note_probe(double now) { _last_probe = now; }
    // `opened`: the attempt opened the link (it still has to answer before it counts as back).
    void note_attempt(double now, bool opened);
    int attempts() const { return _attempts; }
    // When the next attempt is due by the spacing; nullopt before the first.
    std::optional<double> next_due_at() const;

private:
    int _attempts = 0;
    double _last_attempt = 0.0;
    bool _last_opened = false;
    std::optional<double> _last_probe;
};

// One thread that reconnects `driver` in place with `settings` on the schedule above, until the
// driver reports its link up again (a poll cycle answered) or it is stopped. The driver keeps its
// subscriptions; `on_attempt` hears every attempt on this thread (ok, error text, attempt number),
// so that after one that opened the link the owner re-reads the PLC and resumes polling. A connect
// that throws (a setting that does not read) ends the thread: trying again cannot mend it. Every
// attempt and its outcome goes to the "comms" log under `label`.
class LinkReconnector {
public:
    using Clock = std::function<double()>;
    using OnAttempt = std::function<void(bool ok, const std::string& error, int attempt)>;
    using Endpoint = std::optional<std::pair<std::string, std::int64_t>>;

    static constexpr double TICK_S = 0.25;
    static constexpr int PROBE_TIMEOUT_MS = 500;

    struct Options {
        std::shared_ptr<BaseDriver> driver;
        Json settings = Json::object();
        Endpoint endpoint;            // probed between attempts; none for serial lines
        std::string label;            // "main PLC (modbus_tcp 127.0.0.1:502)"
        OnAttempt on_attempt;
        // The link has never been open: opening it is a first connection, not a recovery.
        bool first_connect = false;
        Clock clock;                  // monotonic seconds; the steady clock when empty
    };

    explicit LinkReconnector(Options options);
    // Stops the thread and waits for it (at most one connect's time-outs).
    ~LinkReconnector();
    LinkReconnector(const LinkReconnector&) = delete;
    LinkReconnector& operator=(const LinkReconnector&) = delete;

    // Asks the thread to stop and returns at once. A connect that it finishes afterwards is
    // closed again, so nothing stays connected behind the owner's back.
    void stop();
    // The owner saw the link back (a poll cycle answered): the thread ends once the driver shows
    // up, but an attempt already under way is finished and told as usual. Stopped outright, that
    // attempt would close the connection it opened in place of the one the poll had reopened,
    // leaving a driver that shows up with no link and nothing polling.
    void end_when_back();
    // The link was lost again: a thread told end_when_back goes on trying. False when the thread
    // has ended or is ending (a new one is needed).
    bool keep_going();
    // The thread has not ended yet.
    bool running() const;
    const std::shared_ptr<BaseDriver>& driver() const { return _options.driver; }

private:
    void _run(const std::stop_token& stop);
    // Back once a poll cycle answered (`attempted`: after an attempt of this thread, or after the
    // owner saw the link back).
    bool _ends_now(bool attempted);
    double _now() const;

    Options _options;
    // Whether to end once the driver shows up, and whether the thread decided to: judged under
    // one lock, so that keep_going never takes a thread that is leaving for one that goes on.
    std::mutex _ending_mutex;
    bool _end_when_back = false;
    bool _ended = false;
    PollThread _thread;  // last: stopped before the fields above go
};

}  // namespace velquor
