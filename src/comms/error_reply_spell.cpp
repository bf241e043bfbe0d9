#include "comms/error_reply_spell.h"

#include <algorithm>
#include <utility>

#include <fmt/format.h>

namespace velquor {

namespace {

std::string replies(std::int64_t n) { return n == 1 ? "1 error reply" : fmt::format("{} error replies", n); }

std::string address_of(const std::string& text) { return text.substr(0, text.find(": ")); }

}  // namespace

void ErrorReplySpell::_forget() {
    _in_spell = _resumable = _resumed_told = _end_owed = false;
    _total = _since_line = _times_ended = 0;
    _addresses.clear();
}

std::string ErrorReplySpell::_ended_line(const char* how, double lasted_s) const {
    std::string line = fmt::format("{}, after {} in {:.1f} s", how, replies(_total), std::max(0.0, lasted_s));
    if (_times_ended > 1) line += fmt::format(" (the device answered normally in between {} times)", _times_ended - 1);
    return line;
}

std::optional<std::string> ErrorReplySpell::error_reply(const std::string& text, double now_s) {
    std::lock_guard lock(_mutex);
    ++_in_cycle;
    _last_reply_at = now_s;
    const std::string address = address_of(text);
    if (!_in_spell) {
        _in_spell = true;
        if (_resumable && now_s - _ended_at < RESUME_WITHIN_S) {
            _end_owed = false;
            ++_total;
            ++_since_line;
            _addresses.insert(address);
            if (_resumed_told) return std::nullopt;
            _resumed_told = true;
            return fmt::format("{} -- error replies again {:.1f} s after the device answered normally: counted with "
                               "the earlier ones, and the end told once it has answered normally for {:.0f} s",
                               text, now_s - _ended_at, RESUME_WITHIN_S);
        }
        _forget();
        _in_spell = true;
        _began_at = _last_line_at = now_s;
        _period_s = SUMMARY_EVERY_S;
        _total = 1;
        _addresses.insert(address);
        return fmt::format("{} -- the device answers with error replies; they are counted after {:.0f} s, then after "
                           "twice as long each time (at most once an hour), until it answers normally again",
                           text, SUMMARY_EVERY_S);
    }
    ++_total;
    ++_since_line;
    if (_addresses.insert(address).second) return fmt::format("{} -- another address answers with error replies", text);
    if (now_s - _last_line_at < _period_s) return std::nullopt;
    std::string line = fmt::format("{} more {} from the device in the last {:.0f} s; the latest: {}", _since_line,
                                   _since_line == 1 ? "error reply" : "error replies", now_s - _last_line_at, text);
    _last_line_at = now_s;
    _period_s = std::min(2 * _period_s, MAX_SUMMARY_EVERY_S);
    _since_line = 0;
    return line;
}

std::optional<std::string> ErrorReplySpell::cycle_ended(bool read_normally, double now_s) {
    std::lock_guard lock(_mutex);
    const std::int64_t in_cycle = std::exchange(_in_cycle, 0);
    if (!_in_spell) {
        if (_resumable && now_s - _ended_at >= RESUME_WITHIN_S) {
            const bool owed = _end_owed;
            const double lasted = _ended_at - _began_at;
            std::string line = _ended_line("the device has answered normally for a minute", lasted);
            _forget();
            if (owed) return line;
        }
        return std::nullopt;
    }
    if (in_cycle > 0) return std::nullopt;
    if (read_normally) {
        _in_spell = false;
        _ended_at = now_s;
        ++_times_ended;
        if (_resumable) {
            // A spell continued: its end waits until the device has stayed normal.
            _end_owed = true;
            return std::nullopt;
        }
        _resumable = true;
        std::string line = _ended_line("the device answers normally again", now_s - _began_at);
        // The line has told every reply so far: a spell that goes on counts from it.
        _since_line = 0;
        _last_line_at = now_s;
        return line;
    }
    // Answers without a value and without error replies (every address asked refused): the
    // spell of error replies is over, though no value came.
    if (now_s - _last_reply_at >= QUIET_END_S) {
        std::string line = _ended_line(
            fmt::format("no error reply for {:.0f} s, though the device reads no value", QUIET_END_S).c_str(),
            _last_reply_at - _began_at);
        _forget();
        return line;
    }
    return std::nullopt;
}

std::optional<std::string> ErrorReplySpell::link_lost(double /*now_s*/) {
    std::lock_guard lock(_mutex);
    if (!_in_spell && !_end_owed) {
        _forget();
        return std::nullopt;
    }
    const double lasted = (_in_spell ? _last_reply_at : _ended_at) - _began_at;
    std::string line = _ended_line("the error replies end with the link to the device lost", lasted);
    _forget();
    _in_cycle = 0;
    return line;
}

}  // namespace velquor
