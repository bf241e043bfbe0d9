/*
 * Condenses a run of refusals into a few log lines. refused() opens a spell or adds to its counts,
 * then leaves it to check() to decide by the clock whether a summary or the ending line is due.
 * The counts outlive end() until refused() opens the next spell.
 */
#include "session/tags/room_refusal_spell.h"

#include <algorithm>
#include <fmt/format.h>

#include "core/text_budget.h"

namespace velquor {

std::optional<std::string> RoomRefusalSpell::refused(const std::string& writer, const std::string& first_line,
                                                     double now_s) {
    if (!_in_spell) {
        _in_spell = true;
        _writer = writer;
        _began_at = _last_refusal_at = _last_line_at = now_s;
        _period_s = SUMMARY_EVERY_S;
        _total = 1;
        _since_line = 0;
        return first_line + fmt::format(" Further writes from {} refused for room are counted until none has been for {:.0f} s.",
                                        writer, QUIET_END_S);
    }
    ++_total;
    ++_since_line;
    _last_refusal_at = now_s;
    return check(now_s);
}

std::optional<std::string> RoomRefusalSpell::check(double now_s) {
    if (!_in_spell) return std::nullopt;
    // After a refusal _last_refusal_at equals now_s, so only a check() made without one can end
    // the spell here.
    if (now_s - _last_refusal_at >= QUIET_END_S) return end(now_s);
    if (_since_line == 0 || now_s - _last_line_at < _period_s) return std::nullopt;
    std::string line = fmt::format("{} more writes from {} refused in the last {:.0f} s: {}.", _since_line, _writer,
                                   now_s - _last_line_at, TEXTS_TOO_LARGE);
    _since_line = 0;
    _last_line_at = now_s;
    // The waits between summaries run 10, 20, 40 and so on to 2560 s, then stay at 3600 s.
    _period_s = std::min(2 * _period_s, MAX_SUMMARY_EVERY_S);
    return line;
}

std::optional<std::string> RoomRefusalSpell::end(double now_s) {
    if (!_in_spell) return std::nullopt;
    _in_spell = false;
    return _ended_line(now_s);
}

std::string RoomRefusalSpell::_ended_line(double now_s) const {
    // Measured to the last refusal, without the quiet wait: refusals from 100 s to 130 s, ended at
    // 140 s, give 30 s.
    const double lasted = std::max(0.0, std::min(now_s, _last_refusal_at) - _began_at);
    return fmt::format("Writes from {} refused for room for their texts ended: {} refused in {:.0f} s ({} since the last line).",
                       _writer, _total, lasted, _since_line);
}

}  // namespace velquor
