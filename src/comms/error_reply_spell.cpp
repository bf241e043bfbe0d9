#include "comms/error_reply_spell.h"

#include <algorithm>
#include <utility>

#include <fmt/format.h>

namespace velquor {

namespace {

std::string replies(std::int64_t n) { return n == 1 ? "1 error reply" : fmt::format("{} error replies", n); }

}  // namespace

std::optional<std::string> ErrorReplySpell::error_reply(const std::string& text, double now_s) {
    std::lock_guard lock(_mutex);
    ++_in_cycle;
    if (!_in_spell) {
        _in_spell = true;
        _began_at = _last_line_at = now_s;
        _period_s = SUMMARY_EVERY_S;
        _total = 1;
        _since_line = 0;
        return fmt::format("{} -- the device answers with error replies; they are counted every {:.0f} s until it "
                           "answers normally again",
                           text, SUMMARY_EVERY_S);
    }
    ++_total;
    ++_since_line;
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
    if (!_in_spell || in_cycle > 0 || !read_normally) return std::nullopt;
    _in_spell = false;
    return fmt::format("the device answers normally again, after {} in {:.1f} s", replies(_total), now_s - _began_at);
}

}  // namespace velquor
