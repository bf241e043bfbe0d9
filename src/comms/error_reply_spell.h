#pragma once
// What error.log says of a device that answers error replies (busy, failed, a Bad status, an error
// end code) for a while: one line as the spell begins, naming the address and the device's answer;
// one line for each other address that answers with error replies during it (once a spell); a
// line counting the error replies since the last line, SUMMARY_EVERY_S after it and then twice as
// long after each (at most MAX_SUMMARY_EVERY_S), so an address that stays refused does not push
// the log's history out; and one line as it ends. A device asked ten times a second must not
// write ten lines a second.
//
// A spell ends at a cycle that read a value and held no error reply ("answers normally again"),
// at once when the link is lost (counting only the error replies, up to the last), or, for a
// device that keeps answering without any value (it refuses the addresses asked), once no error
// reply has come for QUIET_END_S. A spell that begins again within RESUME_WITHIN_S of its normal
// end is the same spell: one line says so the first time, its counts go on, and its end is told
// once the device has answered normally for RESUME_WITHIN_S; a flapping device writes a few lines
// a minute at most.
//
// The owner tells each error reply (error_reply), the end of each poll cycle (cycle_ended) and a
// lost link (link_lost); each returns the line to log, if any. Safe from several threads.
#include <cstdint>
#include <mutex>
#include <optional>
#include <set>
#include <string>

namespace velquor {

class ErrorReplySpell {
public:
    static constexpr double SUMMARY_EVERY_S = 10.0;
    static constexpr double MAX_SUMMARY_EVERY_S = 3600.0;
    static constexpr double QUIET_END_S = 10.0;
    static constexpr double RESUME_WITHIN_S = 60.0;

    // `text` names the address and the answer ("read HR:40001: exception 06 (...)"): the address
    // is what comes before its first ": ". `now_s` on a steady clock.
    std::optional<std::string> error_reply(const std::string& text, double now_s);
    // A poll cycle ended; `read_normally`: it read a value.
    std::optional<std::string> cycle_ended(bool read_normally, double now_s);
    // The link to the device is lost (or the device shown down).
    std::optional<std::string> link_lost(double now_s);

private:
    std::string _ended_line(const char* how, double lasted_s) const;
    void _forget();

    mutable std::mutex _mutex;
    bool _in_spell = false;
    bool _resumable = false;     // ended normally at _ended_at: a new error reply soon continues it
    bool _resumed_told = false;  // the line saying it began again was written
    bool _end_owed = false;      // a continued spell ended: told once it has stayed ended
    double _began_at = 0;
    double _ended_at = 0;
    double _last_reply_at = 0;
    double _last_line_at = 0;
    double _period_s = SUMMARY_EVERY_S;  // until the next count line
    std::int64_t _total = 0;             // error replies in the spell
    std::int64_t _since_line = 0;        // of them, since the last line
    std::int64_t _in_cycle = 0;          // in the cycle under way
    std::int64_t _times_ended = 0;       // normal ends of a continued spell
    std::set<std::string> _addresses;    // that answered with error replies in the spell
};

}  // namespace velquor
