#include "comms/silence_backoff.h"

#include <algorithm>
#include <cmath>

namespace velquor {

void SilenceBackoff::begin_cycle() {
    std::lock_guard lock(_mutex);
    _unanswered.clear();
    _asked.clear();
    _answered = false;
    _unanswered_in_a_row = 0;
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
}

bool SilenceBackoff::unanswered(const std::string& key, bool others_waiting) {
    std::lock_guard lock(_mutex);
    _keys[key].missed = true;
    _asked.insert(key);
    _unanswered.insert(key);
    if (_answered) return false;
    ++_unanswered_in_a_row;
    const bool gone = others_waiting || _unanswered_in_a_row >= 2 || (_previous_silent && !_keys[key].suspect) ||
                      _silent_cycles >= 2;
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

bool SilenceBackoff::previous_cycle_silent() const {
    std::lock_guard lock(_mutex);
    return _previous_silent;
}

bool SilenceBackoff::end_cycle(double interval_s) {
    std::lock_guard lock(_mutex);
    for (auto& [key, e] : _keys)
        if (e.skip > 0 && !_asked.count(key)) --e.skip;
    if (_answered) {
        // The longest hold, in cycles, that keeps a silent part asked at least every MAX_PERIOD_S.
        const int cap = interval_s > 0 ? std::max(1, static_cast<int>(MAX_PERIOD_S / interval_s)) : 1;
        for (const std::string& key : _unanswered) {
            Entry& e = _keys[key];
            e.suspect = true;
            ++e.silent_cycles;
            if (e.silent_cycles < BACK_OFF_AFTER_CYCLES) continue;
            const int exponent = std::min(e.silent_cycles - 1, 30);
            const double every = std::min(std::ldexp(1.0, exponent), static_cast<double>(cap));
            e.skip = static_cast<int>(every) - 1;
        }
    }
    if (!_asked.empty()) {
        _previous_silent = !_answered;
        _silent_cycles = _answered ? 0 : _silent_cycles + 1;
    }
    return _answered;
}

void SilenceBackoff::clear() {
    std::lock_guard lock(_mutex);
    _keys.clear();
    _unanswered.clear();
    _asked.clear();
    _answered = false;
    _unanswered_in_a_row = 0;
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
