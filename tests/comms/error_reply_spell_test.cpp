// What error.log is given of a spell of error replies, on a clock of the test's own: a line as it
// begins, then counts, each twice as long after the last as the one before it, whatever the kinds
// of reply, and a line as the device answers normally again; the counts add up to every reply.
#include "comms/error_reply_spell.h"

#include <gtest/gtest.h>

#include <optional>
#include <regex>
#include <string>
#include <utility>
#include <vector>

using namespace velquor;

namespace {

struct Told {
    std::vector<std::pair<double, std::string>> lines;
    void keep(double at, const std::optional<std::string>& line) {
        if (line) lines.emplace_back(at, *line);
    }
};

}  // namespace

TEST(ErrorReplySpell, ASpellIsToldAsItBeginsThenCountedEverTwiceAsLongAfterAndAsItEnds) {
    ErrorReplySpell spell;
    Told told;
    // Three requests every 0.1 s for 160 s, their kinds changing every request.
    const char* kinds[] = {"read A: busy", "read B: gateway target failed", "read C: device failure"};
    int replies = 0;
    double t = 100.0;
    for (int cycle = 0; cycle < 1600; ++cycle, t += 0.1) {
        for (int r = 0; r < 3; ++r, ++replies) told.keep(t, spell.error_reply(kinds[(cycle + r) % 3], t));
        told.keep(t, spell.cycle_ended(false, t));
    }
    // A cycle that read nothing normally (the device silent) does not end it either.
    told.keep(t, spell.cycle_ended(false, t));
    told.keep(t, spell.cycle_ended(true, t));
    const auto& lines = told.lines;
    ASSERT_EQ(lines.size(), 6u);  // begins; counts 10, 30, 70 and 150 s in; ends
    EXPECT_EQ(lines.front().second.rfind("read A: busy -- the device answers with error replies", 0), 0u) << lines.front().second;
    int counted = 1;
    double period = ErrorReplySpell::SUMMARY_EVERY_S;
    for (std::size_t i = 1; i + 1 < lines.size(); ++i, period *= 2) {
        EXPECT_NEAR(lines[i].first - lines[i - 1].first, period, 0.11) << lines[i].second;
        std::smatch m;
        ASSERT_TRUE(std::regex_search(lines[i].second, m,
                                      std::regex("^(\\d+) more error replies from the device in the last (\\d+) s; the latest: read")))
            << lines[i].second;
        EXPECT_EQ(std::stoi(m[2]), static_cast<int>(period)) << lines[i].second;
        counted += std::stoi(m[1]);
    }
    EXPECT_EQ(lines.back().second, "the device answers normally again, after " + std::to_string(replies) + " error replies in 160.0 s");
    // The counts leave out only the replies of the 10 s since the last of them (150 s in), which
    // the end line holds.
    EXPECT_LE(counted, replies - 3 * 95);
    EXPECT_GE(counted, replies - 3 * 101);

    // A reply after the end begins a new spell, told again.
    ASSERT_TRUE(spell.error_reply("read A: busy", t + 1));
    EXPECT_FALSE(spell.cycle_ended(true, t + 1.1)) << "a cycle that held an error reply ends nothing";
    EXPECT_TRUE(spell.cycle_ended(true, t + 1.2));
}

// An address the device refuses for a whole day, asked every second: a few dozen lines, so the
// log keeps its history.
TEST(ErrorReplySpell, ADayOfErrorRepliesIsAFewDozenLines) {
    ErrorReplySpell spell;
    Told told;
    for (int s = 0; s <= 86400; ++s) {
        told.keep(s, spell.error_reply("read DB9.0.INT: object does not exist", s));
        told.keep(s, spell.cycle_ended(true, s));
    }
    EXPECT_LE(told.lines.size(), 34u);
    EXPECT_GE(told.lines.size(), 24u) << "counted at least every MAX_SUMMARY_EVERY_S";
    for (std::size_t i = 1; i < told.lines.size(); ++i)
        EXPECT_LE(told.lines[i].first - told.lines[i - 1].first, ErrorReplySpell::MAX_SUMMARY_EVERY_S + 1);
}
