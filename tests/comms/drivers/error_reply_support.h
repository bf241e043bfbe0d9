#pragma once
// A device that answers every request with one of its protocol's error replies for a second,
// then answers again: the device keeps being asked through the spell and after it, each tag is
// told it has no value meanwhile (never left showing its last one as current), the link is never
// shown down (an error reply is an answer), and every tag has its right value back soon after.
//
// The driver is judged only over the moments its device answered: each device records when each
// request reached it and when it answered (a proxy in front of it, or the device itself), and a
// finding over a span in which the device kept a request waiting PEER_SILENT_S or longer is told
// as "the peer did not answer", not as the driver's. Such a row is run once more; a row whose
// device did not answer in both runs fails with that reason: it never passes.
#include <algorithm>
#include <cstdio>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "comms/drivers/link_fault_support.h"
#include "peers/reply_fault_proxy.h"

namespace velquor::test {

// The longest a request waited at the device side for its reply within [from, to] (steady-clock
// seconds): from its arrival until it was answered, its connection ended, or `to`.
using PeerWait = std::function<double(double from, double to)>;

inline PeerWait waits_at(const ReplyFaultProxy& proxy) {
    return [&proxy](double from, double to) { return proxy.longest_wait_s(from, to); };
}

// A wait at the device side that long is the device side's silence: shorter than the spells'
// time-out, so every time-out the driver met begins at one (the driver waits its whole time-out
// until a request goes unanswered), and many times what a peer takes to answer on a loaded machine
// (milliseconds).
inline constexpr double PEER_SILENT_S = 0.2;
inline constexpr const char* PEER_DID_NOT_ANSWER = "the peer did not answer";

// A finding and the span the driver is judged over for it; `to` <= `from`: the driver's whatever
// the device did (a wrong value is never the device side's silence).
struct Judged {
    std::string what;
    double from = 0;
    double to = 0;
};

inline Findings judge(const std::vector<Judged>& found, const PeerWait& wait) {
    Findings f;
    for (const Judged& j : found) {
        const double waited = j.to > j.from && wait ? wait(j.from, j.to) : 0.0;
        if (waited < PEER_SILENT_S) {
            f.push_back(j.what);
            continue;
        }
        char why[160];
        std::snprintf(why, sizeof why, "%s: a request waited %.2f s for its reply, in or into the %.2f s judged", PEER_DID_NOT_ANSWER,
                      waited, j.to - j.from);
        f.push_back(std::string(why) + " (" + j.what + ")");
    }
    return f;
}

inline bool the_peers_alone(const Findings& f) {
    return !f.empty() && std::all_of(f.begin(), f.end(), [](const std::string& s) { return s.rfind(PEER_DID_NOT_ANSWER, 0) == 0; });
}

// `run` once more when every finding of its first run is its device's silence; the second run's
// findings stand, with the first's told beside them.
inline Findings once_more_if_the_peer_did_not_answer(const std::function<Findings()>& run) {
    Findings first = run();
    if (!the_peers_alone(first)) return first;
    std::printf("[ run again ] %s\n", first.front().c_str());
    Findings again = run();
    if (again.empty()) return again;
    for (const std::string& s : first) again.push_back("(the first run: " + s + ")");
    return again;
}

// Connects `driver`; what the connect said when it failed, judged against the device's answering.
inline Findings connected(BaseDriver& driver, const Json& settings, const PeerWait& wait) {
    const double from = seconds_now();
    if (driver.connect(settings)) return {};
    return judge({{"connect: " + driver.last_error(), from, seconds_now()}}, wait);
}

// Every value each tag was given, with when. What the driver's callbacks write to is shared with
// them, so a poll pass still running when the log goes writes to memory that is still there.
class SpellLog {
public:
    void attach(BaseDriver& driver, const std::vector<std::string>& tags) {
        for (const auto& tag : tags)
            driver.subscribe(tag, [state = _state, tag](const Json& v) {
                std::lock_guard lock(state->mutex);
                state->values[tag].push_back({seconds_now(), v});
            });
        driver.set_connection_status_callback([state = _state](bool up) {
            std::lock_guard lock(state->mutex);
            if (!up) state->downs.push_back(seconds_now());
        });
    }
    struct Entry {
        double at;
        Json value;
    };
    std::vector<Entry> of(const std::string& tag) const {
        std::lock_guard lock(_state->mutex);
        const auto it = _state->values.find(tag);
        return it == _state->values.end() ? std::vector<Entry>{} : it->second;
    }
    std::vector<double> downs() const {
        std::lock_guard lock(_state->mutex);
        return _state->downs;
    }

private:
    struct State {
        std::mutex mutex;
        std::map<std::string, std::vector<Entry>> values;
        std::vector<double> downs;
    };
    std::shared_ptr<State> _state = std::make_shared<State>();
};

inline constexpr double SPELL_INTERVAL_S = 0.1;
inline constexpr double SPELL_TIMEOUT_S = 0.3;
inline constexpr double SPELL_S = 1.0;
// How soon after the spell each tag has its value again: a few cycles, and a loaded machine's
// slack; a device left unasked for the refused-address retry (a minute) is far past it.
inline constexpr double SPELL_BACK_WITHIN_S = 8 * SPELL_INTERVAL_S + 1.0;
// How long the pace before the spell is measured over, and how much of it the spell keeps at least.
inline constexpr double PACE_SPAN_S = 0.5;
inline constexpr double SPELL_PACE_SHARE = 0.5;
// How soon after the spell began each tag is told it has no value.
inline constexpr double SPELL_NO_VALUE_WITHIN_S = 4 * SPELL_INTERVAL_S + 0.4;

// Polls `tags` every SPELL_INTERVAL_S; polling and the link end on every way out, an early one too.
struct SpellPolling {
    BaseDriver& driver;
    SpellPolling(BaseDriver& polled, const std::vector<std::string>& tags) : driver(polled) {
        driver.start_polling(tags, static_cast<int>(SPELL_INTERVAL_S * 1000));
    }
    SpellPolling(const SpellPolling&) = delete;
    SpellPolling& operator=(const SpellPolling&) = delete;
    ~SpellPolling() {
        driver.stop_polling();
        driver.disconnect();
    }
};

// What is wrong when a tag has no value 10 s into polling; nothing once every tag has one.
inline Findings first_values_missing(const SpellLog& log, const std::vector<std::string>& tags, const PeerWait& wait) {
    const double started = seconds_now();
    for (const auto& tag : tags) {
        while (log.of(tag).empty() && seconds_now() < started + 10) sleep_s(0.01);
        if (log.of(tag).empty()) return judge({{"no value of " + tag + " before the spell", started, seconds_now()}}, wait);
    }
    return {};
}

// The device's side: the error reply to answer with (0: answer as usual), and how many
// requests it was sent.
struct ErrorDevice {
    ErrorDevice(std::function<void(int code)> answer, std::function<int()> count, bool asked_at_pace = true, double spell = SPELL_S)
        : answer_with(std::move(answer)), reads(std::move(count)), at_pace(asked_at_pace), spell_s(spell) {}
    std::function<void(int code)> answer_with;
    std::function<int()> reads;
    // Asked at its pace through the spell. Not so for a reply that holds its addresses back (a
    // refused address waits its retry), nor for a driver whose error cycles run slower.
    bool at_pace = true;
    double spell_s = SPELL_S;  // how long the device answers the error reply
    // Its answering, as recorded at it: every row records it.
    PeerWait peer_wait_s;
    // Holds back every answer while on (the device side silent), as the record above sees it.
    std::function<void(bool on)> silence;
};

// Set by the table for the row it runs: in this many spells from now the device answers nothing,
// in place of its error reply (the spells after them as usual). A row whose device is silent in
// every spell must fail, each of its findings told as "the peer did not answer"; one whose device
// is silent in its first spell alone holds, run once more.
inline int& error_reply_peer_silent_spells() {
    static thread_local int spells = 0;
    return spells;
}

// How long a device's silence holds its driver back: past the time the driver takes to show a
// device down that answers nothing, and the back-off and reopening after it. A finding is judged
// over its span and this long before it (from the start of polling).
inline constexpr double HELD_BACK_AFTER_SILENCE_S = 3.0;

// `tags` polled every SPELL_INTERVAL_S; `right` says whether a value is the one the device holds.
// `now_and_then`: the device answers the error reply to some requests of the spell and as usual
// to the others, so values keep coming meanwhile and no tag need go without one.
inline Findings run_error_spell(BaseDriver& driver, const std::vector<std::string>& tags, const FaultProbe::Check& right,
                                const ErrorDevice& device, int code, bool now_and_then = false) {
    if (!device.peer_wait_s) return {"the row does not record when its device answered"};
    const bool silent = error_reply_peer_silent_spells() > 0;
    if (silent) --error_reply_peer_silent_spells();
    if (silent && !device.silence) return {"the row cannot silence its device"};
    const auto spell_on = [&](bool on) {
        if (silent) device.silence(on);
        else device.answer_with(on ? code : 0);
    };
    std::vector<Judged> f;
    SpellLog log;
    log.attach(driver, tags);
    const SpellPolling polling(driver, tags);
    const double polled_at = seconds_now();
    // A finding over [from, to], judged over that span and the time before it a silence of the
    // device's would still hold the driver back.
    const auto over = [&](std::string what, double from, double to) {
        f.push_back({std::move(what), std::max(polled_at, from - HELD_BACK_AFTER_SILENCE_S), to});
    };
    if (Findings missing = first_values_missing(log, tags, device.peer_wait_s); !missing.empty()) return missing;
    // The pace the device is asked at before the spell, on this machine as loaded as it is now.
    const int reads_at_pace_start = device.reads();
    const double pace_from = seconds_now();
    sleep_s(PACE_SPAN_S);
    const int reads_before = device.reads();
    const double pace = (reads_before - reads_at_pace_start) / PACE_SPAN_S;
    const double on_at = seconds_now();
    spell_on(true);
    sleep_s(device.spell_s / 2);
    const int reads_mid = device.reads();
    const double mid_at = seconds_now();
    sleep_s(device.spell_s / 2);
    const int reads_in_spell = device.reads() - reads_before;
    const int reads_late_in_spell = device.reads() - reads_mid;
    // The spell may end at the device as soon as it is told (before the telling returns).
    const double off_at = seconds_now();
    spell_on(false);
    sleep_s(SPELL_BACK_WITHIN_S + 0.2);
    const int reads_after = device.reads() - reads_before - reads_in_spell;
    // What the disconnect does to a request still on its way is the owner's doing, not the
    // device's answer: the link is judged up to here.
    const double stopped_at = seconds_now();
    driver.stop_polling();
    driver.disconnect();

    // At the device: asked through the whole spell, and after it.
    if (reads_in_spell < 4)
        over("the device was sent " + std::to_string(reads_in_spell) + " reads in the spell", on_at, off_at);
    // An error reply is an answer: the device is asked at its pace, not backed off as one that
    // fails. Half of it leaves a loaded machine its room; a back-off doubling from the first
    // cycle asks a third as often in the spell.
    if (device.at_pace && reads_in_spell < SPELL_PACE_SHARE * pace * device.spell_s)
        over("the device was sent " + std::to_string(reads_in_spell) + " reads in the spell, at " + std::to_string(pace) +
                         " a second before it",
                     pace_from, off_at);
    if (reads_late_in_spell < 2)
        over("the device was sent " + std::to_string(reads_late_in_spell) + " reads in the spell's second half", mid_at, off_at);
    if (reads_after < 4) over("the device was sent " + std::to_string(reads_after) + " reads after the spell", off_at, stopped_at);
    // On the link: an exception is an answer.
    for (const double down : log.downs())
        if (down < stopped_at)
            over("shown down " + std::to_string(down - on_at) + " s into the spell", down, down);
    // On each tag: no value once the exceptions came, until the device answers again; then its
    // value, the right one, soon.
    for (const auto& tag : tags) {
        std::optional<double> told_none, back;
        for (const auto& [at, value] : log.of(tag)) {
            if (!value.is_null() && !right(tag, value)) f.push_back({tag + " showed " + value.dump()});
            if (at < on_at) continue;
            if (value.is_null()) {
                if (!told_none) told_none = at;
            } else if (at < off_at && told_none && !now_and_then) {
                f.push_back({tag + " showed a value " + std::to_string(at - on_at) + " s into the spell, after it had none"});
            } else if (at >= off_at && !back) {
                back = at;
            }
        }
        if (!now_and_then && !told_none)
            over(tag + " was never told it has no value while the device answered only error replies", on_at, off_at);
        else if (!now_and_then && *told_none - on_at > SPELL_NO_VALUE_WITHIN_S)
            over(tag + " was told it has no value only " + std::to_string(*told_none - on_at) + " s into the spell", on_at, *told_none);
        if (!back)
            over("no value of " + tag + " within " + std::to_string(SPELL_BACK_WITHIN_S) + " s of the spell's end", off_at, stopped_at);
        const auto all = log.of(tag);
        if (!all.empty() && all.back().value.is_null()) over(tag + " ended without a value", off_at, stopped_at);
    }
    return judge(f, device.peer_wait_s);
}

// A protocol's spell of one of its error replies (run_error_spell), for the table over the driver
// registry (error_reply_registry_test.cpp). Each driver's test file enters its protocol's row, with
// the spell its own error-reply table runs for each code, so a driver added later without one fails.
struct ErrorReplyRow {
    std::string reply;               // the error reply the spell answers with
    std::function<Findings()> run;
    std::string none;                // set instead: why the protocol has no error reply of its own
};

inline std::map<std::string, ErrorReplyRow>& error_reply_rows() {
    static std::map<std::string, ErrorReplyRow> rows;
    return rows;
}

struct ErrorReplyEntry {
    ErrorReplyEntry(const std::string& protocol, ErrorReplyRow row) { error_reply_rows()[protocol] = std::move(row); }
};

}  // namespace velquor::test
