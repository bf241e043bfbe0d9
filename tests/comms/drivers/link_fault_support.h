#pragma once
// The link-fault table every polling driver is run through, and what it watches while the peer
// misbehaves: every value the driver delivers (with when, and whether it was the right one for its
// address), the connection reports it makes, and how long stopping it takes.
//
// Rows: an answer late by 1.5 and by 3 time-outs, the same of a busy device that drops what it is
// sent meanwhile (where the late answer could pass for a later request's), both also from the
// very first request on (a cold start, before the driver knows how fast the device answers),
// the connection closed by the device (shown down at once and back), closed by it at each
// request for a second (shown down, told as the device's doing, and back), the device gone (peer
// away, port unplugged) and back, one address that never answers, no answers at all and then
// answers again, a device that hangs after an answer at the default time-out with one, two and
// three requests a cycle, one that hangs at the second request of a cycle, both also at a 100 ms
// poll; a write while the link is known down, while the device hangs, and one
// the device refuses; a device that hangs just as it is sent a write, written every cycle; one
// that answers its polls but leaves writes unanswered, written again and again; an answer sent
// twice, and every answer twice for a while, the copy with the answer or apart from it, a write
// among them; the driver disconnected by its owner, with no word first, while a poll request
// waits for a slow answer or on a device fallen silent. In
// every row no value is ever another address's; the healthy addresses keep their poll rate
// within the row's bound; a dead device is shown down within its bound and back without
// anyone's help; a write that did not take is refused, reported failed or reported not
// confirmed, and no reader shows its value while the device does not hold it; stopping the
// driver takes at most about one time-out.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <future>
#include <map>
#include <mutex>
#include <set>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "core/json.h"
#include "comms/base_driver.h"
#include "support/test_log.h"

namespace velquor::test {

// What a loaded machine may add to a report that is otherwise on time.
inline constexpr double LOADED_CORE_DELAY_S = 0.1;
// How many of its slowest recent answer times a device that missed a request is given to answer
// the next one, so that a slow device is not shown down for one miss.
inline constexpr double ANSWER_WAITS_AFTER_A_MISS = 4;

inline double seconds_now() {
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

inline void sleep_s(double s) { std::this_thread::sleep_for(std::chrono::duration<double>(s)); }

class FaultProbe {
public:
    // `right` says whether a value is the one the peer holds at that address.
    using Check = std::function<bool(const std::string& tag, const Json& value)>;

    // Declared before the driver it watches, so that the driver (and its threads) go first.
    FaultProbe() = default;
    // `on_value` is called with each value's address on the thread that delivers it, before the
    // driver goes on: a row can make the device misbehave at a chosen point of the cycle.
    void attach(BaseDriver& driver, const std::vector<std::string>& tags, Check right,
                std::function<void(const std::string&)> on_value = {}) {
        _right = std::move(right);
        for (const auto& tag : tags)
            driver.subscribe(tag, [this, tag, on_value](const Json& v) {
                // A null says the device answered without a value (an error reply): no value,
                // never a wrong one, and not counted as one.
                if (v.is_null()) {
                    std::lock_guard lock(_mutex);
                    _no_values.push_back({seconds_now(), tag});
                    return;
                }
                {
                    std::lock_guard lock(_mutex);
                    _values.push_back({seconds_now(), tag});
                    if (!_right(tag, v)) _wrong.push_back(tag + " showed " + v.dump());
                }
                if (on_value) on_value(tag);
            });
        driver.set_connection_status_callback([this](bool up) {
            std::lock_guard lock(_mutex);
            _reports.push_back({seconds_now(), up});
        });
    }

    std::vector<std::string> wrong() const {
        std::lock_guard lock(_mutex);
        return _wrong;
    }
    // Every value delivered at or after `since`, of any address.
    int count_all(double since) const {
        std::lock_guard lock(_mutex);
        return static_cast<int>(std::count_if(_values.begin(), _values.end(), [&](const Value& v) { return v.at >= since; }));
    }
    // The addresses told they have no value (an error reply's null) at or after `since`.
    std::vector<std::string> no_values(double since) const {
        std::lock_guard lock(_mutex);
        std::vector<std::string> out;
        for (const Value& v : _no_values)
            if (v.at >= since) out.push_back(v.tag);
        return out;
    }
    int count(const std::string& tag, double since = 0) const {
        std::lock_guard lock(_mutex);
        return static_cast<int>(std::count_if(_values.begin(), _values.end(),
                                              [&](const Value& v) { return v.tag == tag && v.at >= since; }));
    }
    // The longest time between two values of `tag` (or from `from` to the first, or from the last
    // to `to`) within [from, to].
    double longest_gap(const std::string& tag, double from, double to) const {
        std::lock_guard lock(_mutex);
        double last = from, gap = 0;
        for (const Value& v : _values) {
            if (v.tag != tag || v.at < from || v.at > to) continue;
            gap = std::max(gap, v.at - last);
            last = v.at;
        }
        return std::max(gap, to - last);
    }
    // The longest a request took as seen at the tags, before `until`: from one value of a cycle
    // to the next address's value in the same cycle (`tags` in asking order), and from a cycle's
    // last value to the next cycle's first, less the interval `interval_s` between them. A driver
    // waits a few of its device's answer times before it shows one that missed a request down,
    // and on a loaded machine (or of a busy server) the answers it times are that much slower.
    double slowest_answer_s(const std::vector<std::string>& tags, double interval_s, double until) const {
        std::lock_guard lock(_mutex);
        std::vector<double> times;
        for (std::size_t k = 1; k < _values.size() && _values[k].at <= until; ++k) {
            const auto prev = std::find(tags.begin(), tags.end(), _values[k - 1].tag);
            if (prev == tags.end()) continue;
            const double gap = _values[k].at - _values[k - 1].at;
            if (prev + 1 != tags.end() && *(prev + 1) == _values[k].tag) times.push_back(gap);
            else if (prev + 1 == tags.end() && _values[k].tag == tags.front()) times.push_back(gap - interval_s);
        }
        // Of the recent answers only: one slow answer long before says nothing of the device now.
        const auto recent = times.size() > RECENT_ANSWERS ? times.end() - RECENT_ANSWERS : times.begin();
        return recent == times.end() ? 0 : *std::max_element(recent, times.end());
    }
    static constexpr std::size_t RECENT_ANSWERS = 16;
    // When the driver first reported `up` at or after `since`.
    std::optional<double> report(bool up, double since) const {
        std::lock_guard lock(_mutex);
        for (const Report& r : _reports)
            if (r.up == up && r.at >= since) return r.at;
        return std::nullopt;
    }
    // Waits up to `limit` s for a report of `up` at or after `since`.
    std::optional<double> await_report(bool up, double since, double limit) const {
        const double end = seconds_now() + limit;
        while (seconds_now() < end) {
            if (auto at = report(up, since)) return at;
            sleep_s(0.01);
        }
        return report(up, since);
    }
    // Waits up to `limit` s for a value of `tag` after `since`.
    bool await_value(const std::string& tag, double since, double limit) const {
        const double end = seconds_now() + limit;
        while (seconds_now() < end) {
            if (count(tag, since) > 0) return true;
            sleep_s(0.01);
        }
        return count(tag, since) > 0;
    }

private:
    struct Value {
        double at;
        std::string tag;
    };
    struct Report {
        double at;
        bool up;
    };
    Check _right;
    mutable std::mutex _mutex;
    std::vector<Value> _values;
    std::vector<Value> _no_values;
    std::vector<std::string> _wrong;
    std::vector<Report> _reports;
};

// A driver's link state, read every 50 ms on a thread of its own from start to stop.
class ConnectedSamples {
public:
    ConnectedSamples() = default;
    ConnectedSamples(const ConnectedSamples&) = delete;
    ConnectedSamples& operator=(const ConnectedSamples&) = delete;
    ~ConnectedSamples() { (void)stop_and_last_up(); }
    void start(const BaseDriver& driver) {
        _thread = std::thread([this, &driver] {
            while (!_stop.load()) {
                const double at = seconds_now();
                if (driver.is_connected()) _last_up.store(at);
                sleep_s(0.05);
            }
        });
    }
    // The time of the last sample that found the driver connected (nothing: none did).
    std::optional<double> stop_and_last_up() {
        _stop.store(true);
        if (_thread.joinable()) _thread.join();
        const double at = _last_up.load();
        return at > 0 ? std::optional<double>(at) : std::nullopt;
    }

private:
    std::atomic<bool> _stop{false};
    std::atomic<double> _last_up{0.0};
    std::thread _thread;
};

// How long `stop` takes, in seconds.
template <typename F> double time_to(F&& stop) {
    const double start = seconds_now();
    stop();
    return seconds_now() - start;
}

// The peer's side of a row.
struct FaultyDevice {
    std::function<void(int ms)> delay_next;
    // Every answer `ms` late (0: at once), and the next request left unanswered.
    std::function<void(int ms)> slow;
    std::function<void()> drop_next;
    // The setup's busy tag (on a TCP peer, the next request) is answered `ms` late and what the
    // device is sent meanwhile dropped.
    std::function<void(int ms)> busy;
    std::function<void()> close_connections;  // empty for a serial line
    // While on, the device closes each connection as soon as it has read a request on it,
    // unanswered. Empty for a serial line.
    std::function<void(bool on)> close_at_requests;
    // While on, the device carries out each request it reads and then closes its connection,
    // unanswered (an adapter that resets, a link cut after the request arrived). Empty for a
    // serial line.
    std::function<void(bool on)> take_then_close_at_requests;
    std::function<void()> go_away, come_back;
    std::function<void(bool)> silence_one;  // the setup's silent address never answers
    std::function<void(bool)> silence;
    // Answers `n` more requests, then falls silent as silence(true); empty where the device
    // cannot count them.
    std::function<void(int n)> silence_after;
    // When the device took the last request it answered before silence_after's hang (0: none).
    std::function<double()> last_answer_before_silence;
    std::function<int()> asks_of_silent;  // empty when the device cannot count them
    bool answers_in_order = false;        // one request at a time, as on a serial line
    // The write row also writes in the moment the device went away, before any request of the
    // driver's met the lost link (polling stopped meanwhile).
    bool write_as_it_goes = false;
    // The device answers writes with an error (and keeps its value).
    std::function<void(bool)> refuse_writes;
    // The device leaves every write unanswered (and does not carry it out), while it answers
    // its polls.
    std::function<void(bool)> ignore_writes;
    // The next answer is sent twice, the copy right behind it or, `with_next`, right ahead of the
    // next request's answer (where the device can hold it). Empty where the device cannot.
    std::function<void(bool with_next)> duplicate_next;
    // Writes the device has been sent so far; empty when it cannot count them.
    std::function<int()> writes_received;
    // A device that hangs still carries out the writes it is sent (a server behind a proxy that
    // holds its replies): once it answers again, the written value is what it holds.
    bool hung_takes_writes = false;
    // While on, every answer is sent twice (a gateway that repeats each frame): the copy right
    // behind it in the same send or, `apart`, in a send of its own a moment later, which the
    // device's TCP stack may hold back until the client acknowledges the answer, so that it comes
    // in step with the next request. Empty where the device cannot.
    std::function<void(bool on, bool apart)> duplicate_every;
    // How long, within [from, to], the device had a request of the driver's and had not yet
    // answered it, measured where the device answers (0 where not measured). A device shown back
    // after a new link is opened has that time on top of the driver's bound: the exchanges that
    // open it (a session's several) are as slow as the device, and a busy one is slow on a loaded
    // machine, while a driver that waits before it opens the link has nothing of it.
    std::function<double(double from, double to)> answering_s;
};

// The device's answering time within [from, to] (FaultyDevice::answering_s), 0 when unmeasured.
inline double answering_time_s(const FaultyDevice& d, double from, double to) { return d.answering_s ? d.answering_s(from, to) : 0.0; }

// The faults of a TCP peer that can drop its connections, go away and come back.
template <typename Peer> void set_connection_faults(FaultyDevice& d, Peer& peer) {
    d.close_connections = [&peer] { peer.drop_connections(); };
    if constexpr (requires { peer.close_at_requests(true); })
        d.close_at_requests = [&peer](bool on) { peer.close_at_requests(on); };
    if constexpr (requires { peer.take_then_close_at_requests(true); })
        d.take_then_close_at_requests = [&peer](bool on) { peer.take_then_close_at_requests(on); };
    d.go_away = [&peer] { peer.go_away(); };
    d.come_back = [&peer] { peer.come_back(); };
}

// A FramedServer peer's faults; the caller adds silence_one, its own.
template <typename Server> FaultyDevice framed_faults(Server& server) {
    FaultyDevice d;
    set_connection_faults(d, server);
    d.delay_next = [&server](int ms) { server.delay_next_reply(ms); };
    d.slow = [&server](int ms) { server.answer_slowly(ms); };
    d.drop_next = [&server] { server.drop_next_request(); };
    d.busy = [&server](int ms) { server.busy_next_reply(ms); };
    d.silence = [&server](bool on) { server.set_silent(on); };
    d.silence_after = [&server](int n) { server.fall_silent_after(n); };
    d.last_answer_before_silence = [&server] { return server.last_answer_before_silence(); };
    d.duplicate_next = [&server](bool with_next) { server.duplicate_next_reply(with_next); };
    d.duplicate_every = [&server](bool on, bool apart) { server.duplicate_every_reply(on, apart); };
    return d;
}

// A device on a pty line (ModbusRtuDevice, TextLineDevice); the caller adds silence_one.
template <typename Line> FaultyDevice line_faults(Line& line) {
    FaultyDevice d;
    d.answers_in_order = true;
    d.write_as_it_goes = true;
    d.delay_next = [&line](int ms) { line.delay_next_answer(ms); };
    d.slow = [&line](int ms) { line.slow_ms = ms; };
    d.drop_next = [&line] { line.drop_next = true; };
    d.go_away = [&line] { line.unplug(); };
    d.come_back = [&line] { line.plug_in(); };
    d.silence = [&line](bool on) { line.silent = on; };
    d.silence_after = [&line](int n) { line.fall_silent_after(n); };
    d.last_answer_before_silence = [&line] { return line.last_answer_before_silence(); };
    d.duplicate_next = [&line](bool) { line.duplicate_next = true; };
    return d;
}

struct LinkFaultSetup {
    double timeout_s = 0.3;
    double interval_s = 0.2;
    std::vector<std::string> tags;
    std::string silent_tag;  // one of `tags`
    FaultProbe::Check right;
    // The write rows write `written` to `write_tag`: where it is one of `tags`, a value `right`
    // rejects, so that a reader showing it while the device does not hold it is caught; else a
    // message sent (a line to a reader), which no address holds.
    std::string write_tag;
    Json written;
    // Scheduling slack of a busy test machine.
    double slack_s = 0.4;
    // The time-out the driver has when none is set, for the rows that hang the device at it.
    double default_timeout_s = BaseDriver::DEFAULT_REQUEST_TIMEOUT_S;
    // Addresses whose poll makes exactly `n` requests a cycle (n from 1 to 3); empty for a driver
    // that reads all its tags with one request (its one-request row polls `tags`).
    std::function<std::vector<std::string>(int n)> requests_a_cycle;
    // How long after its last byte a reply is known to be whole: a reply of many lines ends on
    // a quiet line, one time-out after it came. A hung row counts the device's last answer from
    // then, since no driver can tell a hang from the end of such a reply any sooner.
    double reply_ends_after_s = 0;
    // Replies name the request they answer (a PDU reference, a transaction number): while every
    // answer comes twice, each copy is told apart and every address keeps being read. Without
    // (an MC 3E frame), an answer that may be a copy is not taken, and values may pause.
    bool replies_name_their_request = false;
    // How far under its bound a hung device at a fast poll is shown down, counted from its own
    // last answer: the room left for a loaded machine. 0: not asked of a driver that sends no
    // requests of its own to go unanswered (its setup says why).
    double held_with_room_s = 0;
    // `right` judges the written address by what the device holds at that moment: a driver that
    // sends a write left without an answer again, once the device answers, is right to show it
    // when the device then holds it.
    bool right_asks_the_device = false;
    // The written address is a copy the driver keeps of what the device confirmed, not read from
    // it: while its writes go unanswered it is in doubt and rightly has no value.
    bool written_copy_has_no_value_in_doubt = false;
};

enum class LinkFault {
    Late15,
    Late3,
    BusyLate15,
    BusyLate3,
    ColdLate3,
    ColdBusyLate3,
    Closed,
    Gone,
    SilentAddress,
    Silent,
    HungDefault1,
    HungDefault2,
    HungDefault3,
    HungAtSecond,
    HungFast1,
    HungFastAtSecond,
    SlowMissesOne,
    SlowerAfterAMiss,
    WriteDown,
    WriteLinkGone,
    WriteHung,
    HungAtWrite,
    HungWritesQueued,
    WriteRefused,
    WriteUnanswered,
    DuplicatedAnswer,
    WriteAfterClose,
    ClosedAtRequest,
    HungFast2,
    HungFast3,
    InterruptedWhilePolling,
    SilentFromStart,
    SilentFromStartSlowPoll,
    SilentFromStartReadFirst,
    SilentFromStartReadFirstSlowPoll,
    SilentAddressReadFirst,
    InterruptedWhileWriting,
    DisconnectedWhileWriting,
    WriteGivenUp,
    WriteTakenThenClosed,
    DisconnectedWhilePollingSlow,
    DisconnectedWhilePollingSilent,
    DisconnectedUnannouncedWhileWriting
};

struct LinkFaultRow {
    const char* name;
    LinkFault fault;
};

inline const std::vector<LinkFaultRow>& link_fault_rows() {
    static const std::vector<LinkFaultRow> rows = {
        {"one answer 1.5 time-outs late", LinkFault::Late15},
        {"one answer 3 time-outs late", LinkFault::Late3},
        {"busy: one answer 1.5 time-outs late, requests meanwhile dropped", LinkFault::BusyLate15},
        {"busy: one answer 3 time-outs late, requests meanwhile dropped", LinkFault::BusyLate3},
        {"from a cold start: the first answer 3 time-outs late", LinkFault::ColdLate3},
        {"from a cold start: busy, the first answer 3 time-outs late, requests meanwhile dropped", LinkFault::ColdBusyLate3},
        {"connection closed by the device", LinkFault::Closed},
        {"device gone (peer away, port unplugged), then back", LinkFault::Gone},
        {"one address never answers", LinkFault::SilentAddress},
        {"no answer at all, then answers again", LinkFault::Silent},
        {"hung after an answer, at the default time-out, one request a cycle", LinkFault::HungDefault1},
        {"hung after an answer, at the default time-out, two requests a cycle", LinkFault::HungDefault2},
        {"hung after an answer, at the default time-out, three requests a cycle", LinkFault::HungDefault3},
        {"hung at the second request of a cycle, at the default time-out", LinkFault::HungAtSecond},
        {"hung after an answer, at the default time-out and a 100 ms poll, one request a cycle", LinkFault::HungFast1},
        {"hung at the second request of a cycle, at the default time-out and a 100 ms poll", LinkFault::HungFastAtSecond},
        {"a device that takes 0.3 s to answer misses one request, at the default time-out and a 100 ms poll",
         LinkFault::SlowMissesOne},
        {"a device that answers at once misses one request and takes 0.3 s from then on, at the default time-out and a 100 ms poll",
         LinkFault::SlowerAfterAMiss},
        {"a write while the link is known down", LinkFault::WriteDown},
        {"a write that finds the link gone before the driver has shown it down", LinkFault::WriteLinkGone},
        {"a write while the device hangs", LinkFault::WriteHung},
        {"hung at a write, at the default time-out, a write every cycle", LinkFault::HungAtWrite},
        {"hung while a poll request waits, at the default time-out, a write every cycle queued behind it",
         LinkFault::HungWritesQueued},
        {"a write the device refuses", LinkFault::WriteRefused},
        {"a device that answers every poll but leaves a write unanswered, a write after another, at a 100 ms poll",
         LinkFault::WriteUnanswered},
        {"an answer sent twice, the copy ahead of the next request's answer; then every answer twice for a while",
         LinkFault::DuplicatedAnswer},
        {"a write 20 ms after the device closed its link", LinkFault::WriteAfterClose},
        {"the device reads each request and then closes the connection, for a second", LinkFault::ClosedAtRequest},
        {"hung after an answer, at the default time-out and a 100 ms poll, two requests a cycle", LinkFault::HungFast2},
        {"hung after an answer, at the default time-out and a 100 ms poll, three requests a cycle", LinkFault::HungFast3},
        {"the link cut by its owner while a request waits (a runtime ending)", LinkFault::InterruptedWhilePolling},
        {"accepts the link and never answers, at the default time-out and a 100 ms poll", LinkFault::SilentFromStart},
        {"accepts the link and never answers, at the default time-out and a 500 ms poll", LinkFault::SilentFromStartSlowPoll},
        {"accepts the link and never answers, read once before polling (a run's start, a main PLC's connect), at the default "
         "time-out and a 100 ms poll",
         LinkFault::SilentFromStartReadFirst},
        {"accepts the link and never answers, read once before polling (a run's start, a main PLC's connect), at the default "
         "time-out and a 500 ms poll",
         LinkFault::SilentFromStartReadFirstSlowPoll},
        {"one address never answers from the start, read once before polling", LinkFault::SilentAddressReadFirst},
        {"the driver dropped by its owner while a write waits for a late answer", LinkFault::InterruptedWhileWriting},
        {"the driver disconnected by its owner while a write waits for a late answer (Run mode ended, a device removed)",
         LinkFault::DisconnectedWhileWriting},
        {"a write its owner stopped waiting for before it went (a runtime's end past its bound), after one that went",
         LinkFault::WriteGivenUp},
        {"a write the device carries out and then closes the connection before its answer", LinkFault::WriteTakenThenClosed},
        {"the driver disconnected by its owner while a poll request waits for a slow answer within its time-out (a device "
         "removed, Run mode ended)",
         LinkFault::DisconnectedWhilePollingSlow},
        {"the driver disconnected by its owner while a poll request waits on a device fallen silent", LinkFault::DisconnectedWhilePollingSilent},
        {"the driver disconnected by its owner, with no word first, while a write waits for a late answer",
         LinkFault::DisconnectedUnannouncedWhileWriting},
    };
    return rows;
}

// requests_a_cycle for addresses each read with a request of its own: the first n of them.
inline std::function<std::vector<std::string>(int)> first_of(std::vector<std::string> apart) {
    return [apart = std::move(apart)](int n) { return std::vector<std::string>(apart.begin(), apart.begin() + n); };
}

// How many requests a cycle a hung-at-the-default-time-out row makes (0 for other rows).
inline int hung_requests(LinkFault fault) {
    if (fault == LinkFault::HungDefault1) return 1;
    if (fault == LinkFault::HungDefault2) return 2;
    if (fault == LinkFault::HungDefault3) return 3;
    if (fault == LinkFault::HungAtSecond || fault == LinkFault::HungFastAtSecond) return 2;
    if (fault == LinkFault::HungFast1) return 1;
    if (fault == LinkFault::HungFast2) return 2;
    if (fault == LinkFault::HungFast3) return 3;
    return 0;
}

// A row whose device hangs just after the first answer of a cycle, before its second request.
inline bool hangs_at_second(LinkFault fault) { return fault == LinkFault::HungAtSecond || fault == LinkFault::HungFastAtSecond; }

// The poll interval of a row at a fast poll, where the time-out is most of the time a hung
// device has to be shown down in (0: the setup's).
inline double row_interval_s(LinkFault fault) {
    return fault == LinkFault::HungFast1 || fault == LinkFault::HungFastAtSecond || fault == LinkFault::SlowMissesOne ||
                   fault == LinkFault::SlowerAfterAMiss || fault == LinkFault::WriteUnanswered ||
                   fault == LinkFault::HungFast2 || fault == LinkFault::HungFast3 || fault == LinkFault::SilentFromStart ||
                   fault == LinkFault::SilentFromStartReadFirst
               ? 0.1
           : fault == LinkFault::SilentFromStartSlowPoll || fault == LinkFault::SilentFromStartReadFirstSlowPoll ? 0.5
                                                                                                               : 0.0;
}

// A row whose device accepts the link and never answers anything.
inline bool silent_from_start_row(LinkFault fault) {
    return fault == LinkFault::SilentFromStart || fault == LinkFault::SilentFromStartSlowPoll ||
           fault == LinkFault::SilentFromStartReadFirst || fault == LinkFault::SilentFromStartReadFirstSlowPoll;
}

// A row whose driver is read once (read_tags) before its polling starts, as the device manager
// reads an initial-read protocol's devices at a run's start and a main PLC of any kind is read at
// its connect: the time that read waits counts against the bound from the connect.
inline bool read_once_first_row(LinkFault fault) {
    return fault == LinkFault::SilentFromStartReadFirst || fault == LinkFault::SilentFromStartReadFirstSlowPoll;
}

// A row where writes go out every cycle while the device hangs.
inline bool is_hung_writing_row(LinkFault fault) {
    return fault == LinkFault::HungAtWrite || fault == LinkFault::HungWritesQueued;
}

// A row whose owner disconnects the driver, with no word before it, while a poll request waits.
inline bool disconnected_while_polling(LinkFault fault) {
    return fault == LinkFault::DisconnectedWhilePollingSlow || fault == LinkFault::DisconnectedWhilePollingSilent;
}

// The setup a row runs with: a hung-at-the-default-time-out row takes the driver's default
// time-out and the addresses that make its number of requests a cycle. Every row function
// passes its setup through this.
inline LinkFaultSetup for_row(LinkFaultSetup s, const LinkFaultRow& row) {
    if (is_hung_writing_row(row.fault) || row.fault == LinkFault::SlowMissesOne || row.fault == LinkFault::SlowerAfterAMiss ||
        silent_from_start_row(row.fault) || disconnected_while_polling(row.fault))
        s.timeout_s = s.default_timeout_s;
    if (const double interval = row_interval_s(row.fault); interval > 0) s.interval_s = interval;
    const int n = hung_requests(row.fault);
    if (n == 0) return s;
    s.timeout_s = s.default_timeout_s;
    if (s.requests_a_cycle) s.tags = s.requests_a_cycle(n);
    return s;
}

// What one row saw that it should not have; empty when all held.
using Findings = std::vector<std::string>;

inline void expect_within(Findings& f, const std::string& what, double seconds, double bound) {
    if (!(seconds <= bound)) f.push_back(what + " took " + std::to_string(seconds) + " s, bound " + std::to_string(bound) + " s");
}

// A lost link's cause that tells the device closed the connection, in its driver's words.
inline bool tells_device_closed(const std::string& cause) {
    for (const char* told : {"closed the connection", "connection closed by device", "reset the connection"})
        if (cause.find(told) != std::string::npos) return true;
    return false;
}

// A row whose owner ends the driver while a write waits for its answer.
inline bool ended_while_writing(LinkFault fault) {
    return fault == LinkFault::InterruptedWhileWriting || fault == LinkFault::DisconnectedWhileWriting ||
           fault == LinkFault::DisconnectedUnannouncedWhileWriting;
}

inline bool is_write_row(LinkFault fault) {
    return ended_while_writing(fault) || fault == LinkFault::WriteDown || fault == LinkFault::WriteLinkGone || fault == LinkFault::WriteAfterClose || fault == LinkFault::WriteHung ||
           is_hung_writing_row(fault) ||
           fault == LinkFault::WriteRefused || fault == LinkFault::WriteUnanswered || fault == LinkFault::WriteGivenUp ||
           fault == LinkFault::WriteTakenThenClosed;
}

// A write that did not take: refused, reported failed or reported not confirmed, never Good.
inline void expect_write_failed(Findings& f, const std::string& what, const std::optional<std::string>& failure,
                                bool may_be_unconfirmed) {
    if (!failure) f.push_back(what + " was reported written");
    else if (!may_be_unconfirmed && write_not_confirmed(*failure)) f.push_back(what + " was reported not confirmed: " + *failure);
}

// The driver's own read of the written address, once the device answers again, is what the
// device holds.
inline void expect_read_holds(Findings& f, BaseDriver& driver, const LinkFaultSetup& setup, const FaultProbe::Check& holds) {
    std::optional<Json> read;
    for (int i = 0; i < 20 && !read; ++i) {
        read = driver.read_tag(setup.write_tag);
        if (!read) sleep_s(0.1);
    }
    if (!read) f.push_back("the written address could not be read back");
    else if (!holds(setup.write_tag, *read)) f.push_back("a read of " + setup.write_tag + " showed " + read->dump());
}

// Polls `setup.tags` on the connected `driver` (whose values `probe` watches from before the
// driver was made), applies the row's fault and checks what the row promises. Disconnects.
inline Findings run_link_fault_row(const LinkFaultRow& row, const LinkFaultSetup& setup, BaseDriver& driver,
                                   FaultProbe& probe, FaultyDevice& device) {
    const double t = setup.timeout_s, interval = setup.interval_s, slack = setup.slack_s;
    // The row's driver has just been connected.
    const double connected_at = seconds_now();
    Findings f;
    // Whether the device holds the written value now: only once a hung device that carries out
    // writes answers again.
    std::atomic<bool> device_holds_written{false};
    const FaultProbe::Check holds = [&](const std::string& tag, const Json& v) {
        if (is_write_row(row.fault) && tag == setup.write_tag && v == setup.written && !setup.right_asks_the_device)
            return device_holds_written.load();
        return setup.right(tag, v);
    };
    const bool write_polled = std::find(setup.tags.begin(), setup.tags.end(), setup.write_tag) != setup.tags.end();
    if (is_write_row(row.fault)) {
        if (setup.write_tag.empty()) return {"no address to write is set up"};
        if (write_polled && setup.right(setup.write_tag, setup.written)) return {"the written value is one the device holds already"};
    }
    // Once the device answers again, the written address shows what the device holds, to its
    // subscribers and to a read.
    const auto expect_held_value = [&](double since, const std::string& when) {
        if (!write_polled) return;
        if (!probe.await_value(setup.write_tag, since, 8 * interval + t + 3)) f.push_back("no value of " + setup.write_tag + " " + when);
        expect_read_holds(f, driver, setup, holds);
    };
    if (hung_requests(row.fault) > 0 || is_hung_writing_row(row.fault)) {
        const int n = hung_requests(row.fault);
        if (setup.timeout_s != setup.default_timeout_s) return {"the row does not run at the default time-out"};
        if (n > 1 && !setup.requests_a_cycle) return {"no addresses that make " + std::to_string(n) + " requests a cycle"};
    }
    // A hang at the second request of a cycle: the device falls silent from the poll thread,
    // once the cycle's first answer is delivered. (A driver that delivers a cycle's values only
    // once it is done hangs at the first request of the next cycle instead.)
    std::atomic<bool> hang_at_next_first{false};
    std::atomic<double> hung_at_second{0.0};
    // The fast hung rows of more than one request a cycle hang right after a cycle's last answer:
    // the next cycle's first request is then the first to go unanswered, the latest it can be.
    std::atomic<bool> hang_at_next_last{false};
    std::atomic<double> hung_at_cycle_end{0.0};
    const auto on_value = [&](const std::string& tag) {
        if (tag == setup.tags.back() && hang_at_next_last.exchange(false)) {
            hung_at_cycle_end = seconds_now();
            device.silence(true);
            return;
        }
        if (tag != setup.tags.front() || !hang_at_next_first.exchange(false)) return;
        hung_at_second = seconds_now();
        device.silence(true);
    };
    if (hangs_at_second(row.fault) && !device.silence) return {"the device cannot be made to hang"};
    // A hung device is shown down within two intervals and one time-out of its last answer; but
    // the request after the time-out rightly waits a few of the device's own answer times, so
    // that a slow device is not shown down for one miss. Where its answers were slow (a loaded
    // machine, a busy server), the bound from its last answer is one interval, the time-out and
    // that wait, as the tags saw them before the hang at `until`. `room`: how far under the two
    // intervals a driver is asked to be.
    const auto hung_bound = [&](double until, double room = 0) {
        const double answer_wait = std::min(setup.timeout_s, ANSWER_WAITS_AFTER_A_MISS *
                                                                 probe.slowest_answer_s(setup.tags, setup.interval_s, until));
        return std::max(2 * setup.interval_s - room, setup.interval_s + answer_wait) + setup.timeout_s;
    };
    probe.attach(driver, setup.tags, holds, on_value);
    // A cold row's device misbehaves from the very first request, before the driver has any
    // record of how it answers.
    const bool cold = row.fault == LinkFault::ColdLate3 || row.fault == LinkFault::ColdBusyLate3 || silent_from_start_row(row.fault) ||
                      row.fault == LinkFault::SilentAddressReadFirst;
    // A driver that sends no requests of its own (held_with_room_s 0) has nothing to go unanswered.
    const bool silent_from_start = silent_from_start_row(row.fault) && setup.held_with_room_s > 0;
    // What its owner shows as the device's Connected, sampled every 50 ms from the connect: each
    // sample's time is taken before the driver is asked.
    ConnectedSamples connected_samples;
    if (silent_from_start) {
        if (!device.silence) return {"the device cannot be made to hang"};
        device.silence(true);
        connected_samples.start(driver);
    }
    const double late3 = 3 * t;
    if (row.fault == LinkFault::ColdLate3) device.delay_next(static_cast<int>(late3 * 1000));
    if (row.fault == LinkFault::ColdBusyLate3) {
        if (!device.busy) return {"the device cannot be made busy"};
        device.busy(static_cast<int>(late3 * 1000));
    }
    const bool read_first = read_once_first_row(row.fault);
    // The read once before polling: how long it took (its owner starts polling only after it).
    double read_first_took = 0;
    if (silent_from_start && read_first) read_first_took = time_to([&] { (void)driver.read_tags(setup.tags); });
    // A device that answers but for one address, read once before polling as a run's start reads
    // it: what that read gave, and whether its owner saw the device connected all through it.
    Json read_with_one_silent;
    bool up_after_the_read = true;
    if (row.fault == LinkFault::SilentAddressReadFirst) {
        if (!device.silence_one) return {"the device cannot make one address silent"};
        device.silence_one(true);
        read_first_took = time_to([&] { read_with_one_silent = driver.read_tags(setup.tags); });
        up_after_the_read = driver.is_connected();
    }
    const double started = seconds_now();
    // When the first read of the device timed out: the read once before polling has, by its
    // return; the poll's first request, one time-out after polling began.
    const double first_time_out_at = read_first ? started : started + t;
    driver.start_polling(setup.tags, static_cast<int>(interval * 1000));
    if (!cold)
        for (const auto& tag : setup.tags)
            if (!probe.await_value(tag, started, 5)) f.push_back("no first value of " + tag);
    std::vector<std::string> healthy = setup.tags;
    if (row.fault == LinkFault::SilentAddress || row.fault == LinkFault::SilentAddressReadFirst) std::erase(healthy, setup.silent_tag);
    // A hung row's device is one that answers at once. Its first answers come while every row
    // opens its link at once, and a driver gives a request in doubt what its recent answers took:
    // the hang comes once those first answers have left that record (else the row would be the
    // slow device's), and, as without the wait, just after a cycle delivered its last value.
    if (hung_requests(row.fault) > 0 || is_hung_writing_row(row.fault)) {
        sleep_s(static_cast<double>(SilenceBackoff::ANSWER_TIMES_KEPT) * interval);
        const std::string& last = setup.tags.back();
        if (!probe.await_value(last, seconds_now(), 4 * (interval + t) + 3)) f.push_back("no value of " + last + " after the wait");
    }
    const double fault_at = cold ? started : seconds_now();
    switch (row.fault) {
        case LinkFault::ColdLate3:
        case LinkFault::ColdBusyLate3: {
            // The late answer is never taken for another request's (checked with every value),
            // and once the device answers in its own time every tag is read.
            sleep_s(late3 + 2.0);
            for (const auto& tag : healthy)
                if (!probe.await_value(tag, fault_at + late3 + t, 3)) f.push_back("no value of " + tag + " after the first late answer");
            break;
        }
        case LinkFault::Late15:
        case LinkFault::Late3: {
            const double late = (row.fault == LinkFault::Late15 ? 1.5 : 3.0) * t;
            device.delay_next(static_cast<int>(late * 1000));
            sleep_s(late + 1.5);
            // The given-up request costs its cycle a time-out and the failed cycle's longer pause.
            // A device that answers in order is deaf until its late answer is out, the cycles
            // that failed meanwhile pause longer, and the answer after it is not taken (it may
            // be the late one), which costs its cycle.
            const double bound = device.answers_in_order ? late + t + 5 * interval : t + 3 * interval;
            for (const auto& tag : healthy)
                expect_within(f, "the longest wait for " + tag, probe.longest_gap(tag, fault_at, seconds_now()), bound + slack);
            // A device whose later answers wait behind the late one answers nothing meanwhile:
            // silent for longer than a hung device may be shown up (two intervals and one
            // time-out from its last answer, which came up to an interval before the request),
            // it is rightly shown down.
            const bool silent_past_bound =
                device.answers_in_order && interval + late > 2 * interval + t - SilenceBackoff::SHOW_MARGIN_S;
            if (!silent_past_bound && probe.report(false, fault_at)) f.push_back("one late answer showed the device down");
            break;
        }
        case LinkFault::BusyLate15:
        case LinkFault::BusyLate3: {
            if (!device.busy) {
                f.push_back("the device cannot be made busy");
                break;
            }
            const double late = (row.fault == LinkFault::BusyLate15 ? 1.5 : 3.0) * t;
            device.busy(static_cast<int>(late * 1000));
            sleep_s(late + 2.0);
            // The late answer is never taken for another request's (checked with every value),
            // and once the device is back every tag is read again. A device shown down by the spell
            // is reopened first, which on a loaded machine can take a reopen pass and more.
            for (const auto& tag : healthy)
                if (!probe.await_value(tag, fault_at + late + t, 10)) f.push_back("no value of " + tag + " after the busy spell");
            break;
        }
        case LinkFault::Closed: {
            device.close_connections();
            // Shown down at once (the link the device closed is gone, whatever the next request
            // finds), and back by the next cycle.
            const auto down = probe.await_report(false, fault_at, interval + slack + 1.0);
            if (!down) {
                f.push_back("the closed link was never shown down");
                break;
            }
            expect_within(f, "showing the closed link down", *down - fault_at, interval + slack);
            const auto up = probe.await_report(true, *down, 3);
            if (!up) f.push_back("the link was never opened again");
            else expect_within(f, "opening it again", *up - *down, 2 * interval + t + slack + answering_time_s(device, *down, *up));
            break;
        }
        case LinkFault::ClosedAtRequest: {
            if (!device.close_at_requests) {
                f.push_back("the device cannot close its connection at a request");
                break;
            }
            device.close_at_requests(true);
            // Shown down within a cycle or two, and told as the device's doing: the line of the
            // lost connection is this cause.
            const auto down = probe.await_report(false, fault_at, 2 * interval + t + slack + 1.0);
            if (!down) f.push_back("the link the device closed at a request was never shown down");
            else if (!tells_device_closed(driver.link_loss_cause()))
                f.push_back("the lost link was told as \"" + driver.link_loss_cause() + "\", not as the device closing it");
            sleep_s(std::max(0.0, fault_at + 1.0 - seconds_now()));
            device.close_at_requests(false);
            const double back_at = seconds_now();
            for (const auto& tag : healthy)
                if (!probe.await_value(tag, back_at, 3 * interval + 2 * t + 8)) f.push_back("no value of " + tag + " after the closes");
            break;
        }
        case LinkFault::Gone: {
            device.go_away();
            const auto down = probe.await_report(false, fault_at, 3);
            if (!down) {
                f.push_back("the lost link was never shown down");
                break;
            }
            // At the next request, which the next cycle makes.
            expect_within(f, "showing the lost link down", *down - fault_at, interval + slack);
            sleep_s(1.0);
            const double back_at = seconds_now();
            device.come_back();
            // The pause after a second of failed cycles, one cycle, and its answer.
            const auto up = probe.await_report(true, back_at, 5);
            if (!up) {
                f.push_back("the link was never shown back");
                break;
            }
            expect_within(f, "showing it back", *up - back_at, 8 * interval + t + slack + answering_time_s(device, back_at, *up));
            // Back for good: no lost and restored pair after it.
            sleep_s(1.0);
            if (probe.report(false, *up)) f.push_back("the device was shown down again after it came back");
            break;
        }
        case LinkFault::SilentAddressReadFirst: {
            // A device that answered part of the read is not taken for one that never answered
            // when one address of it is silent: it is not shown down, the read ends within the
            // silent address's time-out (asked once in a batch, once alone), and the others are
            // read and then polled. (A driver whose first request covers the silent address has
            // had no answer at all, and rightly shows the device down.)
            expect_within(f, "the read once before polling with one silent address", read_first_took, 2 * t + slack);
            if (!read_with_one_silent.is_object()) {
                f.push_back("the read once before polling gave no object");
                break;
            }
            if (read_with_one_silent.contains(setup.silent_tag)) f.push_back("the silent address was read with a value");
            for (const auto& [tag, v] : read_with_one_silent.items())
                if (!setup.right(tag, v)) f.push_back("the read once before polling gave " + tag + " " + v.dump());
            if (read_with_one_silent.empty()) break;
            if (!up_after_the_read) f.push_back("a device that answered part of the read was shown down by one silent address");
            for (const auto& tag : healthy)
                if (!probe.await_value(tag, started, 3 * interval + 2 * t + 3)) f.push_back("no value of " + tag + " once polled");
            if (const auto down = probe.report(false, connected_at))
                f.push_back("one silent address showed the device down " + std::to_string(*down - connected_at) + " s after the connect");
            break;
        }
        case LinkFault::SilentAddress: {
            device.silence_one(true);
            // The silent address is found and held back within a few cycles; from then on the
            // others keep the poll rate, a cycle that asks it again taking one time-out more.
            sleep_s(3.0);
            const double from = seconds_now();
            const int asked_before = device.asks_of_silent ? device.asks_of_silent() : 0;
            sleep_s(3.0);
            const double to = seconds_now();
            // On a line that answers in order, the exchange after the unanswered one waits for
            // the line to fall quiet (at most a time-out) and asks again.
            const double doubt = device.answers_in_order ? t : 0.0;
            for (const auto& tag : healthy)
                expect_within(f, "the longest wait for " + tag, probe.longest_gap(tag, from, to), interval + t + doubt + slack);
            if (probe.count(setup.silent_tag, fault_at + t) > 0) f.push_back("the silent address showed a value");
            if (probe.report(false, fault_at)) f.push_back("one silent address showed the device down");
            if (device.asks_of_silent) {
                const int asked = device.asks_of_silent() - asked_before;
                // Held back, yet still asked: at most every other cycle, at least every 10 s.
                if (asked < 1 || asked > static_cast<int>((to - from) / interval / 2))
                    f.push_back("the silent address was asked " + std::to_string(asked) + " times in 3 s");
            }
            break;
        }
        case LinkFault::Silent: {
            device.silence(true);
            const auto down = probe.await_report(false, fault_at, 5);
            if (!down) {
                f.push_back("a device that answers nothing was never shown down");
                break;
            }
            // Two cycles, each with its time-out, and one time-out more for the request in flight
            // when the device fell silent.
            expect_within(f, "showing a silent device down", *down - fault_at, 2 * (interval + t) + t + slack);
            sleep_s(0.5);
            const double back_at = seconds_now();
            device.silence(false);
            const auto up = probe.await_report(true, back_at, 5);
            if (!up) f.push_back("the device was never shown back");
            else expect_within(f, "showing it back", *up - back_at, 8 * interval + t + slack);
            // Stopped while a request waits for an answer that does not come.
            device.silence(true);
            sleep_s(interval + 0.05);
            break;
        }
        case LinkFault::SlowMissesOne: {
            // The request after the missed one is in doubt, and is given what is left of the
            // time a hung device has to be shown down in, but never less than this device takes
            // to answer: a slow device that is there is not shown down for one missed request.
            if (!device.slow || !device.drop_next) {
                f.push_back("the device cannot be made slow or made to miss a request");
                break;
            }
            device.slow(300);
            sleep_s(2.0);
            const double missed_at = seconds_now();
            device.drop_next();
            sleep_s(2 * t + 1.5);
            if (const auto down = probe.report(false, missed_at))
                f.push_back("one missed request of a slow device showed it down after " + std::to_string(*down - missed_at) + " s");
            for (const auto& tag : healthy)
                if (!probe.await_value(tag, seconds_now(), 3)) f.push_back("no value of " + tag + " after the missed request");
            device.slow(0);
            break;
        }
        case LinkFault::SlowerAfterAMiss: {
            // Its next answer comes later than a hung device has to be shown down in, so it may
            // be shown down; but it is there, and must be shown back and read again.
            if (!device.slow || !device.drop_next) {
                f.push_back("the device cannot be made slow or made to miss a request");
                break;
            }
            sleep_s(2.0);
            const double missed_at = seconds_now();
            device.drop_next();
            device.slow(300);
            sleep_s(2 * t + 1.5);
            if (const auto down = probe.report(false, missed_at)) {
                if (!probe.await_report(true, *down, 8 * interval + 2 * t + 3))
                    f.push_back("a device slower after a missed request was shown down and never shown back");
            }
            const double from = seconds_now();
            for (const auto& tag : healthy)
                if (!probe.await_value(tag, from, 8 * interval + 2 * t + 3))
                    f.push_back("no value of " + tag + " from a device slower after a missed request");
            device.slow(0);
            break;
        }
        case LinkFault::HungAtSecond:
        case LinkFault::HungFastAtSecond: {
            hang_at_next_first = true;
            const auto down = probe.await_report(false, fault_at, 4 * (interval + t) + 3);
            if (hung_at_second.load() == 0) {
                f.push_back("no value of " + setup.tags.front() + " after the row began");
                break;
            }
            if (!down) {
                f.push_back("a device hung at the second request of a cycle was never shown down");
                break;
            }
            // Two poll intervals and one time-out from its last answer, the cycle's first.
            expect_within(f, "showing a device hung at the second request down", *down - hung_at_second.load(),
                          hung_bound(hung_at_second.load()) + setup.reply_ends_after_s + slack);
            const double back_at = seconds_now();
            device.silence(false);
            if (!probe.await_report(true, back_at, 8 * interval + 2 * t + 3)) f.push_back("the device was never shown back");
            break;
        }
        case LinkFault::HungDefault1:
        case LinkFault::HungFast1:
        case LinkFault::HungDefault2:
        case LinkFault::HungDefault3:
        case LinkFault::HungFast2:
        case LinkFault::HungFast3: {
            // Hung right after the next cycle's first answer, the hardest point of its cycle:
            // the requests after it in the same cycle go unanswered first. With one request a
            // cycle every point is the same.
            const double hung_by = seconds_now() + interval + setup.reply_ends_after_s;
            const bool at_cycle_end = row.fault == LinkFault::HungFast2 || row.fault == LinkFault::HungFast3;
            if (at_cycle_end && device.silence) {
                hang_at_next_last = true;
            } else if (device.silence_after) {
                device.silence_after(1);
            } else if (hung_requests(row.fault) == 1) {
                device.silence(true);
            } else {
                f.push_back("the device cannot be made to hang after an answer");
                break;
            }
            // Two poll intervals and one time-out from the last answer, whatever the number of
            // requests a cycle; counted from the latest the next cycle's first answer can come.
            // The wait after the time-out is judged by every answer before the hang, the last one
            // too: on a loaded machine it may come after that moment, as slow as the slowest, and
            // the driver rightly times it with the others.
            const auto down = probe.await_report(false, fault_at, 4 * (interval + t) + 3);
            if (!down) {
                f.push_back("a hung device was never shown down");
                break;
            }
            expect_within(f, "showing a hung device down", *down - hung_by, hung_bound(*down) + slack);
            // At a fast poll the first time-out ends one interval short of the bound. Where the
            // device tells when it last answered, the bound is met from then with room to spare
            // for a loaded machine, not just met.
            const double last = at_cycle_end                      ? hung_at_cycle_end.load()
                                : device.last_answer_before_silence ? device.last_answer_before_silence()
                                                                    : 0;
            // A loaded core delays the report by tens of ms; a driver that gives the request after
            // the time-out a long floor (a quarter second) is late by more than that, unless its
            // device's own answers were slow enough to earn it (hung_bound). The last answer
            // counts among them: its value comes after the device took its request, and a driver
            // times it as it does the others.
            if (interval < 0.2 && last > 0 && setup.held_with_room_s > 0)
                expect_within(f, "showing a hung device down, from its last answer, with room to spare", *down - last,
                              hung_bound(*down, setup.held_with_room_s) + LOADED_CORE_DELAY_S);
            const double back_at = seconds_now();
            device.silence(false);
            if (!probe.await_report(true, back_at, 8 * interval + 2 * t + 3)) f.push_back("the device was never shown back");
            break;
        }
        case LinkFault::WriteDown: {
            // Known down while the device could still be sent the write (it answers nothing),
            // where the device can fall silent; else gone.
            const bool silenced = static_cast<bool>(device.silence);
            if (silenced) device.silence(true);
            else device.go_away();
            const auto down = probe.await_report(false, fault_at, 5);
            if (!down) {
                f.push_back("the device was never shown down");
                break;
            }
            const int sent = device.writes_received ? device.writes_received() : 0;
            const double at = seconds_now();
            const auto failure = driver.write_checked(setup.write_tag, setup.written);
            expect_write_failed(f, "a write to a device known down", failure, false);
            // In the one wording every refusal of a write to a device known down has.
            if (failure && *failure != write_refused_link_down(setup.write_tag))
                f.push_back("the write to a device known down was refused as \"" + *failure + "\"");
            // Refused at once, nothing sent.
            expect_within(f, "refusing the write", seconds_now() - at, slack);
            if (device.writes_received && device.writes_received() != sent) f.push_back("the write was sent to a device known down");
            if (silenced) device.silence(false);
            else device.come_back();
            if (!probe.await_report(true, at, 8 * interval + t + 5)) f.push_back("the link was never shown back");
            expect_held_value(seconds_now(), "once back");
            break;
        }
        case LinkFault::WriteLinkGone: {
            // The device is gone for good (its port refuses or is unplugged) and its link lost.
            // The write comes as if before the driver had shown it down: its own write path meets
            // the lost link, and nothing can have been sent.
            if (!device.go_away) return {"the device cannot go away"};
            device.go_away();
            const auto down = probe.await_report(false, fault_at, 5);
            if (!down) {
                f.push_back("the device was never shown down");
                break;
            }
            driver.set_link_state(true);
            const int sent = device.writes_received ? device.writes_received() : 0;
            const auto failure = driver.write_checked(setup.write_tag, setup.written);
            driver.set_link_state(false);
            expect_write_failed(f, "a write to a device that is gone", failure, false);
            // In the one wording of a write that was never sent because the link is down.
            if (failure && *failure != write_refused_link_down(setup.write_tag))
                f.push_back("the write that found the link gone was refused as \"" + *failure + "\"");
            if (device.writes_received && device.writes_received() != sent) f.push_back("the write was sent to a device that is gone");
            const double back_at = seconds_now();
            device.come_back();
            if (!probe.await_report(true, back_at, 8 * interval + t + 5)) f.push_back("the link was never shown back");
            expect_held_value(seconds_now(), "once back");
            if (!device.write_as_it_goes) break;
            driver.stop_polling();
            sleep_s(interval + t);
            device.go_away();
            const int sent_as_it_went = device.writes_received ? device.writes_received() : 0;
            const auto as_it_went = driver.write_checked(setup.write_tag, setup.written);
            expect_write_failed(f, "a write in the moment the device went away", as_it_went, false);
            if (as_it_went && *as_it_went != write_refused_link_down(setup.write_tag))
                f.push_back("the write in the moment the device went away was refused as \"" + *as_it_went + "\"");
            if (device.writes_received && device.writes_received() != sent_as_it_went)
                f.push_back("the write was sent to a device that had gone");
            const double again_at = seconds_now();
            device.come_back();
            driver.start_polling(setup.tags, static_cast<int>(interval * 1000));
            if (!probe.await_report(true, again_at, 8 * interval + t + 5)) f.push_back("the link was never shown back again");
            break;
        }
        case LinkFault::WriteHung: {
            device.silence(true);
            sleep_s(interval);
            const auto failure = driver.write_checked(setup.write_tag, setup.written);
            expect_write_failed(f, "a write to a hung device", failure, true);
            // The device carried it out: not confirmed, never "not written".
            if (device.hung_takes_writes && failure && !write_not_confirmed(*failure))
                f.push_back("a write the hung device carried out was reported as not taken: " + *failure);
            device_holds_written = device.hung_takes_writes;
            device.silence(false);
            expect_held_value(seconds_now(), "once the device answered again");
            break;
        }
        case LinkFault::HungAtWrite:
        case LinkFault::HungWritesQueued: {
            // Logic writes the device every cycle. It hangs just as the first write is sent, or
            // (queued) just before a poll request, the first write then waiting behind it: the
            // writes queue behind each other and the poll, and still two unanswered requests of
            // any kind, whichever came first, show it down two intervals and one time-out from
            // its last answer.
            if (!device.silence) {
                f.push_back("the device cannot be made to hang");
                break;
            }
            device.silence(true);
            const double hung_at = seconds_now();
            // The next poll request is on its way within an interval of the hang.
            const double first_write_at = row.fault == LinkFault::HungWritesQueued ? hung_at + interval + 0.1 : hung_at;
            std::atomic<bool> stop_writing{false};
            // What became of the first write: sent to a device that never answers it, it is not
            // confirmed (the device may have taken it), never done and never "did not take".
            std::optional<std::string> first_failure;
            int first_reached = 0;  // at the device, while the first write was under way
            std::thread writer([&] {
                sleep_s(first_write_at - seconds_now());
                const int before = device.writes_received ? device.writes_received() : 0;
                first_failure = driver.write_checked(setup.write_tag, setup.written);
                first_reached = (device.writes_received ? device.writes_received() : 0) - before;
                while (!stop_writing.load()) {
                    sleep_s(interval);
                    (void)driver.write_checked(setup.write_tag, setup.written);
                }
            });
            const auto down = probe.await_report(false, hung_at, 4 * (interval + t) + 3);
            stop_writing = true;
            writer.join();
            if (row.fault == LinkFault::HungAtWrite) {
                expect_write_failed(f, "the write the hung device was sent", first_failure, true);
                if (first_failure && write_refused_for_link_down(*first_failure)) {
                    // Queued behind a poll request the hang left unanswered, whose time-out ended
                    // the session before the write's turn: never sent, and told so. Only true if
                    // the device indeed got nothing.
                    if (!device.writes_received)
                        f.push_back("a write reported never sent, and the device cannot count what it got: " + *first_failure);
                    else if (first_reached != 0)
                        f.push_back("a write the hung device was sent was reported never sent: " + *first_failure);
                } else if (first_failure && !write_not_confirmed(*first_failure)) {
                    f.push_back("a write the hung device was sent was reported as not taken: " + *first_failure);
                }
            }
            if (!down) {
                f.push_back("a device hung at a write was never shown down");
            } else {
                // As for a device hung after an answer: the request after the first time-out is
                // given what this device takes to answer (hung_bound), so a server slow on a
                // loaded machine is not shown down for one miss.
                expect_within(f, "showing a device hung at a write down", *down - hung_at, hung_bound(hung_at) + slack);
            }
            device_holds_written = device.hung_takes_writes;
            const double back_at = seconds_now();
            device.silence(false);
            if (!probe.await_report(true, back_at, 8 * interval + 2 * t + 3)) f.push_back("the device was never shown back");
            expect_held_value(seconds_now(), "once the device answered again");
            break;
        }
        case LinkFault::WriteRefused: {
            if (!device.refuse_writes) {
                f.push_back("the device cannot refuse a write");
                break;
            }
            device.refuse_writes(true);
            const auto failure = driver.write_checked(setup.write_tag, setup.written);
            expect_write_failed(f, "a write the device refused", failure, false);
            device.refuse_writes(false);
            expect_held_value(seconds_now(), "after the refused write");
            if (probe.report(false, fault_at)) f.push_back("a refused write showed the device down");
            break;
        }
        case LinkFault::WriteGivenUp: {
            // What its owner tells of a write it stopped waiting for must stay true: one its
            // driver had sent is told sent (the device may take it), and one given up on before
            // it went never goes and is told not sent, never written or possibly taken.
            const BaseDriver::SentMark went = BaseDriver::new_sent_mark();
            std::optional<std::string> answer;
            device_holds_written = true;
            {
                const BaseDriver::SendWatch watch(went);
                answer = driver.write_checked(setup.write_tag, setup.written);
            }
            if (answer) f.push_back("a write the device answers failed: " + *answer);
            else if (!went->sent()) f.push_back("a write that went was not told sent");
            // Counted from once that one has come.
            sleep_s(interval + t);
            const int before = device.writes_received ? device.writes_received() : 0;
            const BaseDriver::SentMark given_up = BaseDriver::new_sent_mark();
            if (BaseDriver::give_up_writes({given_up}) != std::vector<bool>{false}) f.push_back("a write not sent was told sent");
            {
                const BaseDriver::SendWatch watch(given_up);
                answer = driver.write_checked(setup.write_tag, setup.written);
            }
            expect_write_failed(f, "a write given up on before it went", answer, false);
            if (answer && answer->find(WRITE_GIVEN_UP) == std::string::npos && !write_held_back(*answer))
                f.push_back("a write given up on before it went was not told not sent: " + *answer);
            if (given_up->sent()) f.push_back("a write given up on before it went was told sent");
            sleep_s(interval + t);
            if (device.writes_received && device.writes_received() != before)
                f.push_back("a write given up on before it went reached the device");
            expect_held_value(seconds_now(), "after the writes");
            break;
        }
        case LinkFault::WriteUnanswered: {
            // Logic writes again as soon as a write returns. The device answers its polls, so it
            // is never shown down; each write is told not confirmed (it went out, no answer came),
            // never refused for the link; once the device answers writes again, the next one goes.
            if (!device.ignore_writes) {
                f.push_back("the device cannot leave a write unanswered");
                break;
            }
            device.ignore_writes(true);
            const double from = seconds_now();
            std::vector<std::optional<std::string>> failures;
            while (seconds_now() < from + 5 * t + 3 * interval)
                failures.push_back(driver.write_checked(setup.write_tag, setup.written));
            device.ignore_writes(false);
            const double to = seconds_now();
            if (const auto down = probe.report(false, fault_at))
                f.push_back("a device that answers its polls was shown down " + std::to_string(*down - from) +
                            " s after the first unanswered write");
            for (const auto& failure : failures) {
                if (!failure) f.push_back("an unanswered write was reported written");
                else if (!write_not_confirmed(*failure)) f.push_back("an unanswered write was told \"" + *failure + "\"");
            }
            for (const auto& tag : healthy)
                if (probe.count(tag, from) - probe.count(tag, to) == 0 &&
                    !(setup.written_copy_has_no_value_in_doubt && tag == setup.write_tag))
                    f.push_back("no value of " + tag + " while writes went unanswered");
            device_holds_written = true;
            const auto next = driver.write_checked(setup.write_tag, setup.written);
            if (next) f.push_back("the write after the device answered writes again failed: " + *next);
            expect_held_value(seconds_now(), "after the write that went");
            if (probe.report(false, fault_at)) f.push_back("the device was shown down after the unanswered writes");
            break;
        }
        case LinkFault::WriteTakenThenClosed: {
            // The write went out whole and the device carried it out; its answer never came, the
            // connection ending first. It is not confirmed, never "not written" nor written; once
            // the link is open again the written address shows what the device holds.
            if (!device.take_then_close_at_requests) return {"the device cannot carry a request out and close before its answer"};
            // Its polls stopped: the write is the request the device takes and closes at.
            driver.stop_polling();
            sleep_s(interval + t);
            const int sent = device.writes_received ? device.writes_received() : 0;
            device_holds_written = true;
            device.take_then_close_at_requests(true);
            const auto failure = driver.write_checked(setup.write_tag, setup.written);
            device.take_then_close_at_requests(false);
            if (!failure) f.push_back("a write whose answer never came was reported written");
            else if (!write_not_confirmed(*failure))
                f.push_back("a write the device took before it closed the connection was told \"" + *failure + "\"");
            if (device.writes_received && device.writes_received() == sent) f.push_back("the write never reached the device");
            const double again_at = seconds_now();
            driver.start_polling(setup.tags, static_cast<int>(interval * 1000));
            for (const auto& tag : healthy)
                if (!probe.await_value(tag, again_at, 8 * interval + t + 5)) f.push_back("no value of " + tag + " after the link was opened again");
            expect_held_value(again_at, "after the link was opened again");
            break;
        }
        case LinkFault::WriteAfterClose: {
            // The write may come before the driver has seen the close: nothing can be sent into
            // the closed link, and the write is told so in the one wording of a write never sent.
            // A driver that has opened a new link by then may send it there; reported written,
            // the device must have got it.
            if (!device.close_connections) return {"the device has no connection to close"};
            const int sent = device.writes_received ? device.writes_received() : 0;
            device.close_connections();
            sleep_s(0.02);
            const auto failure = driver.write_checked(setup.write_tag, setup.written);
            if (!failure && !device.writes_received) f.push_back("a write just after the device closed its link was reported written");
            if (failure && *failure != write_refused_link_down(setup.write_tag))
                f.push_back("the write just after the device closed its link was told \"" + *failure + "\"");
            if (failure && device.writes_received && device.writes_received() != sent) f.push_back("the write was sent into the closed link");
            const double after = seconds_now();
            for (const auto& tag : healthy)
                if (!probe.await_value(tag, after, 8 * interval + t + 3)) f.push_back("no value of " + tag + " after the link was opened again");
            if (!failure && device.writes_received && device.writes_received() == sent)
                f.push_back("a write just after the device closed its link was reported written, and the device never got it");
            break;
        }
        case LinkFault::DuplicatedAnswer: {
            // The copy answers a request already answered: it is dropped, never taken for the
            // next request's answer (checked with every value), and the link stays up.
            if (!device.duplicate_next) {
                f.push_back("the device cannot send an answer twice");
                break;
            }
            // Every answer twice for a while: first with the copy in the same send, then twice
            // with the copy apart, each time on a link that has carried enough answers for the
            // client's TCP stack to delay its acknowledgements: a copy held back behind an
            // unacknowledged answer then leaves with the client's next request and comes in step
            // with it, ahead of that request's own answer.
            if (device.duplicate_every) {
                // A written address that is also polled would then hold a value `right` rejects,
                // and every value read meanwhile is checked: the write is left out there.
                const bool written_not_polled =
                    std::find(setup.tags.begin(), setup.tags.end(), setup.write_tag) == setup.tags.end();
                for (const bool apart : {false, true, true}) {
                    sleep_s(std::max(1.5, 8 * interval));
                    device.duplicate_every(true, apart);
                    const double on_at = seconds_now();
                    const double window = apart ? std::max(1.0, 5 * interval) : std::max(2.0, 10 * interval);
                    if (!apart && !setup.write_tag.empty() && written_not_polled) {
                        // A write answered twice went out: told written, or not confirmed where
                        // the answer cannot be told from a copy, never as one that did not take.
                        sleep_s(window / 2);
                        const auto failure = driver.write_checked(setup.write_tag, setup.written);
                        if (failure && !write_not_confirmed(*failure))
                            f.push_back("a write whose answer came twice was told \"" + *failure + "\"");
                    }
                    sleep_s(on_at + window - seconds_now());
                    device.duplicate_every(false, false);
                    const double off_at = seconds_now();
                    // Copies that come with their answer are dropped before the next request goes.
                    if (apart || !setup.replies_name_their_request) continue;
                    for (const auto& tag : healthy)
                        if (const double gap = probe.longest_gap(tag, on_at, off_at); gap > 2 * interval + t + slack)
                            f.push_back("no value of " + tag + " for " + std::to_string(gap) + " s while every answer came twice");
                }
                sleep_s(2 * interval + t);
            }
            for (const bool with_next : {false, true, true}) {
                device.duplicate_next(with_next);
                sleep_s(2 * interval + t);
            }
            const double after = seconds_now();
            for (const auto& tag : healthy)
                if (!probe.await_value(tag, after, 2 * interval + t + slack + 1)) f.push_back("no value of " + tag + " after the duplicated answers");
            if (const auto down = probe.report(false, fault_at))
                f.push_back("a duplicated answer showed the link down " + std::to_string(*down - fault_at) + " s after the first");
            break;
        }
        case LinkFault::SilentFromStart:
        case LinkFault::SilentFromStartSlowPoll:
        case LinkFault::SilentFromStartReadFirst:
        case LinkFault::SilentFromStartReadFirstSlowPoll: {
            // A new driver starts out shown up; a device that never answers is shown down as a
            // hung one is, within two poll intervals and one time-out of the link's opening, not
            // after a time-out for each of its first requests. A connect that is itself an
            // exchange (a session registered, a handshake answered) changes nothing: the rule is
            // about reads. A read once before polling ends at its first unanswered request, and
            // its owner's polling goes on as for any device shown down.
            if (!silent_from_start) break;
            if (read_first)
                expect_within(f, "the read once before polling of a device that never answered", read_first_took,
                              2 * interval + t + slack);
            const auto down = probe.await_report(false, connected_at, 4 * (interval + t) + 3);
            if (!down) {
                f.push_back("a device that never answered was never shown down");
                break;
            }
            expect_within(f, "showing a device that never answered down, from the connect", *down - connected_at,
                          2 * interval + t + slack);
            // Connected says the device answers: once a read of a device that never answered has
            // timed out, it is not shown connected for a moment more. The poll's first request
            // goes out when its thread runs, which a loaded machine may put off.
            sleep_s(2 * interval + 0.2);
            const double late_start = read_first ? 0.0 : LOADED_CORE_DELAY_S + 0.3;
            if (const auto last = connected_samples.stop_and_last_up(); last && *last > first_time_out_at + late_start)
                f.push_back("a device that never answered was shown connected " + std::to_string(*last - first_time_out_at) +
                            " s after its first read timed out");
            const double back_at = seconds_now();
            device.silence(false);
            if (!probe.await_report(true, back_at, 8 * interval + 2 * t + 3)) f.push_back("the device was never shown back");
            break;
        }
        case LinkFault::InterruptedWhilePolling: {
            // An owner dropping the driver cuts its link wherever the poll is: the driver is not
            // used afterwards, so whatever the cut does to a request in flight is no news of the
            // device's, and no link event may follow it (a "lost" and "restored" pair in the log of
            // a runtime that is ending), nor any line in the error log that blames the device for
            // the cut ("poll cycle: Connection reset by peer"). The device answers slowly, so that
            // a request is waiting.
            const std::string label = "cut at " + std::to_string(reinterpret_cast<std::uintptr_t>(&driver));
            driver.set_log_label(label);
            if (device.busy) device.busy(static_cast<int>(1000 * interval));
            sleep_s(interval / 2);
            const double cut_at = seconds_now();
            const LogCapture log;
            driver.interrupt_io();
            sleep_s(2 * interval + t + slack);
            for (const auto& line : log.lines())
                if (line.find(label + ":") != std::string::npos) f.push_back("logged after its owner cut the link: " + line);
            for (const bool up : {false, true})
                if (const auto at = probe.report(up, cut_at))
                    f.push_back(std::string("the link was reported ") + (up ? "up" : "down") + " " + std::to_string(*at - cut_at) +
                                " s after its owner cut it");
            break;
        }
        case LinkFault::DisconnectedWhilePollingSlow:
        case LinkFault::DisconnectedWhilePollingSilent: {
            // The owner disconnects the driver the usual way and says nothing first (a device
            // removed, Run mode ended, a link's watch stopped) while a poll request waits: for a
            // slow answer well within the time-out, or on a device that has just fallen silent,
            // where the time-out is still far off. Whatever the disconnect does to that request is
            // the owner's doing: no line in the error log blames the device, no link report
            // follows, and no address is told the device had no value for it. At the default
            // time-out no true time-out can fall before the owner's call.
            const bool silent = row.fault == LinkFault::DisconnectedWhilePollingSilent;
            if (silent ? !device.silence : !device.slow) {
                f.push_back(silent ? "the device cannot be made silent" : "the device cannot be made slow");
                break;
            }
            const std::string label = "cut at " + std::to_string(reinterpret_cast<std::uintptr_t>(&driver));
            driver.set_log_label(label);
            const double answer_s = std::min(0.5, t / 4);
            if (silent) {
                device.silence(true);
                // A request goes within an interval of the last answer: it waits by now.
                sleep_s(interval + 0.1);
            } else {
                device.slow(static_cast<int>(1000 * answer_s));
                // Once a slow answer is in, the next request goes at once or within the
                // interval, and half an answer later it waits.
                sleep_s(answer_s + interval);
                const double from = seconds_now();
                while (probe.count_all(from) == 0 && seconds_now() < from + 4 * (answer_s + interval) + 2) sleep_s(0.005);
                if (probe.count_all(from) == 0) f.push_back("no value while the device answered slowly");
                sleep_s(answer_s / 2);
            }
            const LogCapture log;
            const double cut_at = seconds_now();
            expect_within(f, "disconnecting while a poll request waits", time_to([&] { driver.disconnect(); }), t + slack);
            // A thread of the driver's that outlived the disconnect has had its time.
            sleep_s(2 * interval + slack);
            for (const auto& line : log.lines())
                if (line.find(label + ":") != std::string::npos) f.push_back("logged after its owner disconnected it: " + line);
            for (const bool up : {false, true})
                if (const auto at = probe.report(up, cut_at))
                    f.push_back(std::string("the link was reported ") + (up ? "up" : "down") + " " + std::to_string(*at - cut_at) +
                                " s after its owner disconnected it");
            for (const auto& tag : probe.no_values(cut_at)) f.push_back(tag + " was told it had no value after its owner disconnected the driver");
            if (silent) device.silence(false);
            else device.slow(0);
            break;
        }
        case LinkFault::InterruptedWhileWriting:
        case LinkFault::DisconnectedWhileWriting:
        case LinkFault::DisconnectedUnannouncedWhileWriting: {
            // The owner drops the driver while a write waits for its answer (a runtime ending on
            // a signal, the studio leaving Run mode): the write went, or may have, so its answer
            // is "not confirmed" in the owner's words, never the device's failure or a close by
            // the device, and nothing in the error log blames the device.
            const std::string label = "cut at " + std::to_string(reinterpret_cast<std::uintptr_t>(&driver));
            driver.set_log_label(label);
            if (!device.slow && !device.silence) {
                f.push_back("the device cannot be made slow or silent");
                break;
            }
            // Late past the time-out, so that only the cut ends the wait.
            if (device.slow) device.slow(static_cast<int>(3000 * t));
            else device.silence(true);
            // An owner that says nothing first has its end told in the driver's own words.
            const std::string why = row.fault == LinkFault::DisconnectedUnannouncedWhileWriting
                                        ? std::string(IO_INTERRUPTED)
                                        : "stopped: the test's owner ended the link";
            const LogCapture log;
            auto write = std::async(std::launch::async, [&] { return driver.write_checked(setup.write_tag, setup.written); });
            sleep_s(t / 3);
            const double cut_at = seconds_now();
            // Cut at once (a runtime ending), or told and then disconnected the usual way, which
            // may wait for the request in flight.
            if (row.fault == LinkFault::InterruptedWhileWriting) {
                driver.interrupt_io(why);
            } else if (row.fault == LinkFault::DisconnectedUnannouncedWhileWriting) {
                driver.disconnect();
            } else {
                driver.end_by_owner(why);
                driver.disconnect();
            }
            if (write.wait_for(std::chrono::duration<double>(t + slack)) != std::future_status::ready)
                f.push_back("the write still waited " + std::to_string(t + slack) + " s after its owner ended the link");
            const std::optional<std::string> answer = write.get();
            expect_within(f, "the cut write's answer", seconds_now() - cut_at, 2 * t + slack);
            if (answer && (!write_not_confirmed(*answer) || answer->find(why) == std::string::npos || tells_device_closed(*answer)))
                f.push_back("a write its owner cut was answered: " + *answer);
            for (const auto& line : log.lines())
                if (line.find(label + ":") != std::string::npos)
                    f.push_back("logged after its owner cut the link: " + line);
            if (device.slow) device.slow(0);
            else device.silence(false);
            break;
        }
    }
    const double stop = time_to([&] { driver.disconnect(); });
    expect_within(f, "stopping", stop, t + slack);
    for (const auto& w : probe.wrong()) f.push_back(w);
    return f;
}

// The faults a medium cannot have, each with why (a serial line has no connection to close).
using SkippedFaults = std::map<LinkFault, std::string>;

// The rows side by side, each with a peer and a driver of its own, but for those in `skip`.
inline void run_link_fault_table(const std::function<Findings(const LinkFaultRow&)>& run, const SkippedFaults& skip = {}) {
    std::vector<std::pair<const LinkFaultRow*, std::future<Findings>>> running;
    for (const LinkFaultRow& row : link_fault_rows()) {
        if (const auto it = skip.find(row.fault); it != skip.end()) {
            EXPECT_FALSE(it->second.empty()) << "\"" << row.name << "\" is skipped without a reason";
            continue;
        }
        running.emplace_back(&row, std::async(std::launch::async, run, std::cref(row)));
    }
    for (auto& [row, result] : running) EXPECT_EQ(result.get(), Findings{}) << row->name;
}

}  // namespace velquor::test
