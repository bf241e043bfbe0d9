#pragma once
// The parts of a device (an address, a batch, a data block) that have stopped answering while the
// rest of it answers, and when each is asked again. Each unanswered request costs its cycle a whole
// time-out, so one silent address would slow every other tag of the device down to its pace: after
// two cycles in a row without its answer it is asked only once every N cycles, N doubling until
// that is once every MAX_PERIOD_S, and its first answer ends the back-off. A cycle in which the
// device answered nothing at all counts against no part: the device is silent then, and its link
// health says so.
//
// It also tells a poll loop when to give up on a cycle: two unanswered requests in a row (counted
// across cycles, and leaving out parts known to be silent) mean the device is gone, not one
// address, even after something answered earlier in the cycle, which then counts as a cycle
// without an answer; once nothing has answered in a cycle, so does one request after a cycle
// without any answer, unless it is of a part known to be silent; and once two cycles went
// unanswered, one request a cycle tells when the device is back. So a device that hangs is shown
// down within two cycles and one time-out, however many requests a cycle makes. Parts known to be silent are
// asked last, and the parts a cycle ended on go to the back of the line, so that every part of the
// device gets its turn.
//
// One instance per driver; its poll loop (and an overlapping superseded one) may use it from
// several threads.
#include <algorithm>
#include <atomic>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <unordered_map>
#include <unordered_set>
#include <vector>

namespace velquor {

class SilenceBackoff {
public:
    static constexpr int BACK_OFF_AFTER_CYCLES = 2;
    static constexpr double MAX_PERIOD_S = 10.0;

    void begin_cycle();
    // A poll cycle has begun since the record was made or cleared.
    bool polling_begun() const { return _polling_begun.load(); }
    // `key` is asked in this cycle (it is not being held back).
    bool due(const std::string& key) const;
    // `key` went unanswered the last time it was asked: it goes after the others, so that its
    // time-out does not come before their turn.
    bool suspect(const std::string& key) const;
    // `key` has answered, and has not gone unanswered since.
    bool known_good(const std::string& key) const;
    void answered(const std::string& key);
    // True when the cycle should end here: the device looks silent, not this part of it.
    // `others_waiting`: the link is shared and wanted meanwhile, so one unanswered request before
    // any answer ends the cycle: a device that fell silent holds the others up by one time-out,
    // not by one for each of its requests.
    // `widened`: the request was asked for more than this part (the transport's own choice), and
    // what it was widened to may be what never answers: as the first miss since an answer it
    // ends the cycle only as `others_waiting` or silent cycles before it would, it shows the
    // device gone on no count of its own, and the miss right behind it (widened or not) is the
    // first in a row, not late for the wait it made.
    bool unanswered(const std::string& key, bool others_waiting = false, bool widened = false);
    // A request outside the poll cycle (a write) was answered, or went unanswered: the device is
    // there, or in doubt, as for the cycle's own requests.
    void request_answered();
    // `write`: the request was a write. A device that leaves writes unanswered may still answer
    // its polls, so a run of unanswered writes alone never shows it gone (found_gone): a poll
    // request has to go unanswered too.
    void request_unanswered(bool write = false);
    // The requests unanswered since the last answer were all writes: whether the device is there
    // is for the next poll request to tell.
    bool in_doubt_from_writes() const;
    // A request just went unanswered, and which part it was is recorded (unanswered) only once
    // its link is let go: until then the device is in doubt, so that a request queued behind it
    // on the link is judged by what came of this one.
    void missed();
    // Something answered in this cycle.
    bool cycle_answered() const;
    // Nothing has answered since the record was made or cleared (a new link).
    bool never_answered() const;
    // This cycle ended because the device fell silent after something had answered in it: it
    // counts as a cycle without an answer.
    bool ended_silent() const;
    // The link closed under a request: values read before it in the same cycle do not show the
    // device up again (it was just shown down). Cleared when a cycle begins.
    void link_closed();
    // The link closed in this cycle (for a loop that marks no cycles: since this was last asked).
    bool take_link_closed();
    // Closes the cycle of a loop polling every `interval_s`; true when the device answered in it.
    bool end_cycle(double interval_s);
    // The previous cycle got no answer at all.
    bool previous_cycle_silent() const;
    // A request of a part that was answering went unanswered, and nothing has answered since: the
    // device may be gone.
    bool in_doubt() const;
    // Two requests in a row went unanswered since the last answer (the second one in doubt), or
    // one poll request sent more than two poll intervals after the last answer, or one request
    // (not a write) before anything answered on this link: the device is gone, and is shown down
    // now rather than after its silent cycles.
    bool found_gone() const;
    // How long the next request waits for its answer, for a device polled every `interval_s` with
    // the time-out `timeout_s`: the time-out, but while in doubt what is left of two intervals and
    // one time-out since the last answer (less SHOW_MARGIN_S, the time it takes to show it), never
    // less than `floor_s` (how long the device takes to answer when it is there). So a hung device
    // is shown down within two intervals and one time-out of its last answer, however many
    // requests a cycle it has and wherever in its cycle it fell silent.
    static constexpr double SHOW_MARGIN_S = 0.25;
    // The clock of the answer times: the steady clock, in seconds.
    static double monotonic_s();
    // `missed`: the transport knows that the last request went unanswered, which the poll loop
    // may not have heard yet (another thread's request, just done).
    // `fallback_answer_at`: when the last answer came (steady-clock seconds, 0: unknown), for a
    // driver whose requests this class does not hear of.
    // Each call also marks when the calling thread's request goes out: the answer it gets
    // (answered, request_answered, on the same thread) is timed from then.
    double request_wait_s(double timeout_s, double interval_s, double floor_s, bool missed = false,
                          double fallback_answer_at = 0) const;
    // The slowest of the recent answers timed so (0 before the first): how long this device
    // takes to answer when it is there.
    static constexpr std::size_t ANSWER_TIMES_KEPT = 16;
    // The calling thread's answer has begun to come: it is timed now, not when it is whole (a
    // reply of many lines is known whole only once the line has been quiet for a while).
    void answer_began();
    double slowest_answer_s() const;
    // A new connection: everything is asked again.
    void clear();
    // Keys being held back now (for diagnostics and tests).
    std::vector<std::string> held_back() const;

    // `items` in asking order: those due, the ones that answered last before the suspects.
    template <typename T, typename KeyOf>
    std::vector<T> schedule(const std::vector<T>& items, KeyOf key_of) const {
        std::vector<T> first;
        std::vector<std::pair<std::uint64_t, T>> last;
        {
            std::lock_guard lock(_mutex);
            for (const T& item : items) {
                const auto it = _keys.find(key_of(item));
                if (it == _keys.end()) {
                    first.push_back(item);
                    continue;
                }
                if (it->second.skip > 0) continue;
                if (it->second.suspect) last.emplace_back(it->second.cut, item);
                else first.push_back(item);
            }
        }
        std::stable_sort(last.begin(), last.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
        for (auto& [cut, item] : last) first.push_back(std::move(item));
        return first;
    }

private:
    struct Entry {
        bool known = false;    // has answered at least once
        bool suspect = false;  // unanswered the last time it was asked while the device answered
        bool missed = false;   // unanswered the last time it was asked
        int silent_cycles = 0; // cycles in a row it went unanswered while the device answered
        int skip = 0;          // cycles it is still held back
        std::uint64_t cut = 0; // when a cycle last ended on it (0: never)
    };

    mutable std::mutex _mutex;
    std::unordered_map<std::string, Entry> _keys;
    std::unordered_set<std::string> _unanswered;  // this cycle's
    std::unordered_set<std::string> _asked;       // this cycle's
    bool _answered = false;                       // this cycle
    bool _ended_silent = false;                   // this cycle
    bool _link_closed = false;                    // this cycle
    int _unanswered_in_a_row = 0;                 // since the last answer, of parts not known silent
    int _writes_in_run = 0;                       // how many of them were writes
    // The parts counted in that run: while nothing has answered after them, their silence may be
    // the device's, so a cycle that answered before them does not mark them silent.
    std::unordered_set<std::string> _in_doubt_keys;
    bool _missed = false;                         // missed(), not recorded yet
    double _last_answer_at = 0;                   // monotonic seconds; 0: none on this connection
    bool _previous_silent = false;
    int _silent_cycles = 0;         // cycles in a row without any answer
    std::uint64_t _cut_serial = 0;  // cycles ended early so far
    // When each thread's request went out (request_wait_s), until its answer is timed.
    mutable std::unordered_map<std::thread::id, double> _asked_at;
    // The poll interval the last request_wait_s was told (0: not yet): a poll request sent more
    // than two of them after the last answer and left unanswered shows the device gone (_overdue).
    mutable double _interval_s = 0;
    bool _overdue = false;
    bool _widened_miss = false;  // the run since the last answer began with a widened request's miss
    // A request other than a write went unanswered before anything answered on this link.
    bool _never_answered_miss = false;
    std::atomic<bool> _polling_begun{false};
    std::deque<double> _answer_times_s;  // recent answers' durations, kept over reconnects

    void _time_answer(double now);  // with _mutex held
};

}  // namespace velquor
