#pragma once
// What error.log says of outside writes refused because the texts held together have no room for
// them. A label program or an OPC UA client that writes long texts in a loop is refused at its
// own pace, hundreds of times a second: one line as such a spell begins (the first refused write,
// its tag and why), a line counting the refusals since the last line SUMMARY_EVERY_S after it and
// then twice as long after each (at most MAX_SUMMARY_EVERY_S), and one line with the spell's count
// once no write of that writer has been refused for QUIET_END_S. A write that is refused for room
// is still answered, each time, to the one that sent it.
//
// The owner tells each refusal (refused) and, at any event it sees (a write, a poll), the time
// (check); each returns the line to log, if any. One thread.
#include <cstdint>
#include <optional>
#include <string>

namespace velquor {

class RoomRefusalSpell {
public:
    static constexpr double SUMMARY_EVERY_S = 10.0;
    static constexpr double MAX_SUMMARY_EVERY_S = 3600.0;
    static constexpr double QUIET_END_S = 10.0;

    // `writer` names who wrote ("the label bridge"); `first_line` is the line for a refusal that
    // begins a spell. `now_s` on a steady clock.
    std::optional<std::string> refused(const std::string& writer, const std::string& first_line, double now_s);
    // The line that ends a spell left quiet for QUIET_END_S by `now_s`, or that counts the
    // refusals of one that went on for its period; nothing otherwise.
    std::optional<std::string> check(double now_s);
    // The spell's end at once (the writers go away): its count if any were refused since its
    // first line.
    std::optional<std::string> end(double now_s);
    bool in_spell() const noexcept { return _in_spell; }

private:
    std::string _ended_line(double now_s) const;

    bool _in_spell = false;
    std::string _writer;
    double _began_at = 0;
    double _last_refusal_at = 0;
    double _last_line_at = 0;
    double _period_s = SUMMARY_EVERY_S;
    std::int64_t _total = 0;       // refusals in the spell
    std::int64_t _since_line = 0;  // of them, since the last line
};

}  // namespace velquor
