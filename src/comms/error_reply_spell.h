#pragma once
// What error.log says of a device that answers error replies (busy, failed, a Bad status, an error
// end code) for a while: one line as the spell begins, naming the address and the device's answer;
// then, whatever kinds of error reply it holds, a line counting those since the last line,
// SUMMARY_EVERY_S after it and then twice as long after each (at most MAX_SUMMARY_EVERY_S), so an
// address that stays refused does not push the log's history out; and one line as the device
// answers normally again. A device asked ten times a second must not write ten lines a second.
//
// The owner tells each error reply (error_reply) and the end of each poll cycle (cycle_ended);
// each returns the line to log, if any. Safe from several threads.
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>

namespace velquor {

class ErrorReplySpell {
public:
    static constexpr double SUMMARY_EVERY_S = 10.0;
    static constexpr double MAX_SUMMARY_EVERY_S = 3600.0;

    // `text` names the address and the answer ("read HR:40001: exception 06 (...)"); `now_s` on a
    // steady clock.
    std::optional<std::string> error_reply(const std::string& text, double now_s);
    // A poll cycle ended; `read_normally`: it read a value. A cycle that read one and held no
    // error reply ends the spell.
    std::optional<std::string> cycle_ended(bool read_normally, double now_s);

private:
    mutable std::mutex _mutex;
    bool _in_spell = false;
    double _began_at = 0;
    double _last_line_at = 0;
    double _period_s = SUMMARY_EVERY_S;  // until the next count line
    std::int64_t _total = 0;         // error replies in the spell
    std::int64_t _since_line = 0;    // of them, since the last line
    std::int64_t _in_cycle = 0;      // in the cycle under way
};

}  // namespace velquor
