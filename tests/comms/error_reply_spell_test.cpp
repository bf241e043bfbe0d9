// What error.log is given of a spell of error replies, on a clock of the test's own: a line as it
// begins, then a count at most every SUMMARY_EVERY_S whatever the kinds of reply, and a line as
// the device answers normally again; the counts add up to every reply of the spell.
#include "comms/error_reply_spell.h"

#include <gtest/gtest.h>

#include <regex>
#include <string>
#include <vector>

using namespace velquor;

TEST(ErrorReplySpell, ASpellIsToldAsItBeginsNowAndThenAndAsItEndsWithEveryReplyCounted) {
    ErrorReplySpell spell;
    std::vector<std::pair<double, std::string>> lines;
    const auto keep = [&](double at, const std::optional<std::string>& line) {
        if (line) lines.emplace_back(at, *line);
    };
    // Three requests every 0.1 s for 25 s, their kinds changing every request.
    const char* kinds[] = {"read A: busy", "read B: gateway target failed", "read C: device failure"};
    int replies = 0;
    double t = 100.0;
    for (int cycle = 0; cycle < 250; ++cycle, t += 0.1) {
        for (int r = 0; r < 3; ++r, ++replies) keep(t, spell.error_reply(kinds[(cycle + r) % 3], t));
        keep(t, spell.cycle_ended(false, t));
    }
    // A cycle that read nothing normally (the device silent) does not end it either.
    keep(t, spell.cycle_ended(false, t));
    keep(t, spell.cycle_ended(true, t));
    ASSERT_EQ(lines.size(), 4u);  // begins; counts at 10 s and 20 s; ends
    EXPECT_EQ(lines.front().second.rfind("read A: busy -- the device answers with error replies", 0), 0u) << lines.front().second;
    int counted = 1;
    for (std::size_t i = 1; i + 1 < lines.size(); ++i) {
        EXPECT_GE(lines[i].first - lines[i - 1].first, ErrorReplySpell::SUMMARY_EVERY_S) << lines[i].second;
        std::smatch m;
        ASSERT_TRUE(std::regex_search(lines[i].second, m, std::regex("^(\\d+) more error replies from the device in the last 10 s; the latest: read")))
            << lines[i].second;
        counted += std::stoi(m[1]);
    }
    EXPECT_EQ(lines.back().second, "the device answers normally again, after " + std::to_string(replies) + " error replies in 25.0 s");
    // The count lines leave out only the replies of the spell's last few seconds, which the end line holds.
    EXPECT_LE(counted, replies);
    EXPECT_GT(counted, replies - 3 * 10 * static_cast<int>(ErrorReplySpell::SUMMARY_EVERY_S));

    // A reply after the end begins a new spell, told again.
    ASSERT_TRUE(spell.error_reply("read A: busy", t + 1));
    EXPECT_FALSE(spell.cycle_ended(true, t + 1.1)) << "a cycle that held an error reply ends nothing";
    EXPECT_TRUE(spell.cycle_ended(true, t + 1.2));
}
