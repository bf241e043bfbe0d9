#include "comms/silence_backoff.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <utility>

namespace velquor {

double SilenceBackoff::monotonic_s() {
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

void SilenceBackoff::begin_cycle() {
    std::lock_guard lock(_mutex);
    _polling_begun.store(true);
    _unanswered.clear();
    _asked.clear();
    _answered = false;
    _ended_silent = false;
    _link_closed = false;
}

void SilenceBackoff::link_closed() {
    std::lock_guard lock(_mutex);
    _link_closed = true;
}

bool SilenceBackoff::take_link_closed() {
    std::lock_guard lock(_mutex);
    return std::exchange(_link_closed, false);
}

bool SilenceBackoff::due(const std::string& key) const {
    std::lock_guard lock(_mutex);
    const auto it = _keys.find(key);
    return it == _keys.end() || it->second.skip == 0;
}

bool SilenceBackoff::suspect(const std::string& key) const {
    std::lock_guard lock(_mutex);
    const auto it = _keys.find(key);
    return it != _keys.end() && it->second.suspect;
}

bool SilenceBackoff::known_good(const std::string& key) const {
    std::lock_guard lock(_mutex);
    const auto it = _keys.find(key);
    return it != _keys.end() && it->second.known && !it->second.suspect && !it->second.missed;
}

void SilenceBackoff::answered(const std::string& key) {
    std::lock_guard lock(_mutex);
    Entry& e = _keys[key];
    e = Entry{};
    e.known = true;
    _asked.insert(key);
    _unanswered.erase(key);
    _answered = true;
    _unanswered_in_a_row = 0;
    _writes_in_run = 0;
    _in_doubt_keys.clear();
    _overdue = false;
    _widened_miss = false;
    _missed = false;
    _never_answered_miss = false;
    _last_answer_at = monotonic_s();
    _time_answer(_last_answer_at);
}

void SilenceBackoff::_time_answer(double now) {
    const auto it = _asked_at.find(std::this_thread::get_id());
    if (it == _asked_at.end()) return;
    _answer_times_s.push_back(now - it->second);
    if (_answer_times_s.size() > ANSWER_TIMES_KEPT) _answer_times_s.pop_front();
    _asked_at.erase(it);
}

void SilenceBackoff::answer_began() {
    std::lock_guard lock(_mutex);
    _time_answer(monotonic_s());
}

double SilenceBackoff::slowest_answer_s() const {
    std::lock_guard lock(_mutex);
    return _answer_times_s.empty() ? 0.0 : *std::max_element(_answer_times_s.begin(), _answer_times_s.end());
}

bool SilenceBackoff::unanswered(const std::string& key, bool others_waiting, bool widened) {
    std::lock_guard lock(_mutex);
    const auto asked = _asked_at.find(std::this_thread::get_id());
    const double asked_at = asked == _asked_at.end() ? 0.0 : asked->second;
    if (asked != _asked_at.end()) _asked_at.erase(asked);
    Entry& entry = _keys[key];
    // A part found silent while the rest of the device answered says nothing of the device.
    const bool known_silent = entry.silent_cycles > 0;
    // Once something answered in this cycle, only a part that answered the last time it was asked
    // tells that the device hung.
    const bool was_answering = entry.known && !entry.missed;
    entry.missed = true;
    _missed = false;
    _asked.insert(key);
    _unanswered.insert(key);
    // Nothing has answered since the link opened: a device that never answered is not shown
    // connected once one of its requests has timed out.
    const bool never_answered = _last_answer_at == 0;
    if (never_answered) _never_answered_miss = true;
    // A widened request's miss, with none before it, says no more of the device than a batch
    // covering a silent address would: the next request tells, widened or not.
    if (widened && _unanswered_in_a_row == 0 && !_widened_miss) {
        _widened_miss = true;
        const bool gone = !_answered && (others_waiting || _previous_silent || _silent_cycles >= 2 || never_answered);
        if (gone) {
            ++_cut_serial;
            entry.suspect = true;
            entry.cut = _cut_serial;
        }
        return gone;
    }
    // The run goes on across cycles: a device that hangs late in one cycle is not given the whole
    // of the next one, and one that answered nothing in a cycle gets one request in the next.
    if (_answered ? was_answering : !known_silent) {
        ++_unanswered_in_a_row;
        _in_doubt_keys.insert(key);
    }
    // A device asked less often than its poll interval (a kind read only every few seconds) is
    // judged by its last request: one sent more than two intervals after the last answer that
    // goes unanswered leaves no time for another to be asked, so the device is gone now.
    // Not the request right behind a widened one's miss: that wait, not the device, made it late.
    const bool behind_widened = std::exchange(_widened_miss, false);
    if (!known_silent && !behind_widened && _unanswered_in_a_row >= 1 && _last_answer_at > 0 && asked_at > 0 &&
        _interval_s > 0 && asked_at - _last_answer_at > 2 * _interval_s)
        _overdue = true;
    const bool gone = _answered ? was_answering && (_unanswered_in_a_row >= 2 || _overdue)
                                : others_waiting || _unanswered_in_a_row >= 2 || _overdue || never_answered ||
                                      (_previous_silent && !known_silent) || _silent_cycles >= 2;
    // Cut short by the device falling silent after it answered: no answer for the cycle.
    if (gone && _answered) _ended_silent = true;
    // Asked after the others next time, in case only they were silent: a cycle that ends early
    // must not end on the same parts again and again while the rest of the device answers.
    if (gone) {
        ++_cut_serial;
        for (const std::string& k : _unanswered) {
            Entry& u = _keys[k];
            u.suspect = true;
            u.cut = _cut_serial;
        }
    }
    return gone;
}

bool SilenceBackoff::cycle_answered() const {
    std::lock_guard lock(_mutex);
    return _answered;
}

bool SilenceBackoff::never_answered() const {
    std::lock_guard lock(_mutex);
    return _last_answer_at == 0;
}

bool SilenceBackoff::ended_silent() const {
    std::lock_guard lock(_mutex);
    return _ended_silent;
}

bool SilenceBackoff::previous_cycle_silent() const {
    std::lock_guard lock(_mutex);
    return _previous_silent;
}

void SilenceBackoff::request_answered() {
    std::lock_guard lock(_mutex);
    _never_answered_miss = false;
    _unanswered_in_a_row = 0;
    _writes_in_run = 0;
    _in_doubt_keys.clear();
    _overdue = false;
    _widened_miss = false;
    _missed = false;
    _last_answer_at = monotonic_s();
    _time_answer(_last_answer_at);
}

void SilenceBackoff::request_unanswered(bool write) {
    std::lock_guard lock(_mutex);
    _asked_at.erase(std::this_thread::get_id());
    ++_unanswered_in_a_row;
    if (write) ++_writes_in_run;
    // A write's miss alone never shows the device gone (see found_gone).
    if (!write && _last_answer_at == 0) _never_answered_miss = true;
    _missed = false;
}

bool SilenceBackoff::in_doubt_from_writes() const {
    std::lock_guard lock(_mutex);
    return _unanswered_in_a_row > 0 && _unanswered_in_a_row == _writes_in_run;
}

void SilenceBackoff::missed() {
    std::lock_guard lock(_mutex);
    _asked_at.erase(std::this_thread::get_id());
    _missed = true;
}

bool SilenceBackoff::in_doubt() const {
    std::lock_guard lock(_mutex);
    return _unanswered_in_a_row >= 1;
}

bool SilenceBackoff::found_gone() const {
    std::lock_guard lock(_mutex);
    return (_unanswered_in_a_row >= 2 && _unanswered_in_a_row > _writes_in_run) || _overdue || _never_answered_miss;
}

double SilenceBackoff::request_wait_s(double timeout_s, double interval_s, double floor_s, bool missed,
                                      double fallback_answer_at) const {
    std::lock_guard lock(_mutex);
    const double now = monotonic_s();
    _asked_at[std::this_thread::get_id()] = now;
    _interval_s = interval_s;
    const double last = _last_answer_at > 0 ? _last_answer_at : fallback_answer_at;
    if ((_unanswered_in_a_row == 0 && !missed && !_missed) || last == 0) return timeout_s;
    const double left = last + 2 * interval_s + timeout_s - SHOW_MARGIN_S - now;
    return std::min(timeout_s, std::max(floor_s, left));
}

bool SilenceBackoff::end_cycle(double interval_s) {
    std::lock_guard lock(_mutex);
    for (auto& [key, e] : _keys)
        if (e.skip > 0 && !_asked.count(key)) --e.skip;
    if (_answered && !_ended_silent) {
        // The longest hold, in cycles, that keeps a silent part asked at least every MAX_PERIOD_S.
        const int cap = interval_s > 0 ? std::max(1, static_cast<int>(MAX_PERIOD_S / interval_s)) : 1;
        for (const std::string& key : _unanswered) {
            Entry& e = _keys[key];
            e.suspect = true;
            // Nothing answered after it: the device may have hung there, and a part taken for
            // silent would not count against it in the cycles to come.
            if (_unanswered_in_a_row > 0 && _in_doubt_keys.count(key)) continue;
            ++e.silent_cycles;
            if (e.silent_cycles < BACK_OFF_AFTER_CYCLES) continue;
            const int exponent = std::min(e.silent_cycles - 1, 30);
            const double every = std::min(std::ldexp(1.0, exponent), static_cast<double>(cap));
            e.skip = static_cast<int>(every) - 1;
        }
    }
    if (!_asked.empty()) {
        const bool silent = !_answered || _ended_silent;
        _previous_silent = silent;
        _silent_cycles = silent ? _silent_cycles + 1 : 0;
    }
    return _answered && !_ended_silent;
}

void SilenceBackoff::clear() {
    std::lock_guard lock(_mutex);
    _keys.clear();
    _unanswered.clear();
    _asked.clear();
    _answered = false;
    _ended_silent = false;
    _unanswered_in_a_row = 0;
    _writes_in_run = 0;
    _in_doubt_keys.clear();
    _overdue = false;
    _widened_miss = false;
    _missed = false;
    _never_answered_miss = false;
    _polling_begun.store(false);
    _last_answer_at = 0;
    _previous_silent = false;
    _silent_cycles = 0;
}

std::vector<std::string> SilenceBackoff::held_back() const {
    std::vector<std::string> out;
    std::lock_guard lock(_mutex);
    for (const auto& [key, e] : _keys)
        if (e.skip > 0) out.push_back(key);
    std::sort(out.begin(), out.end());
    return out;
}

}  // namespace velquor
