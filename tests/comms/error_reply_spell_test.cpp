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
    // B and C are named once each as they join the spell A began.
    std::vector<std::pair<double, std::string>> lines;
    int joined = 0;
    for (const auto& line : told.lines) {
        if (line.second.find(" -- another address answers with error replies") != std::string::npos) ++joined;
        else lines.push_back(line);
    }
    EXPECT_EQ(joined, 2);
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

    // A reply long after the end begins a new spell, told again.
    t += ErrorReplySpell::RESUME_WITHIN_S + 1;
    ASSERT_TRUE(spell.error_reply("read A: busy", t));
    EXPECT_FALSE(spell.cycle_ended(true, t + 0.1)) << "a cycle that held an error reply ends nothing";
    EXPECT_TRUE(spell.cycle_ended(true, t + 0.2));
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

// A spell of busy replies that turns into refusals (the device now answers without any value) is
// not ended as if the device answered normally; it ends once no error reply has come for
// QUIET_END_S, with the count and the time of the error replies alone.
TEST(ErrorReplySpell, RefusalsAfterErrorRepliesAreNoNormalAnswer) {
    ErrorReplySpell spell;
    Told told;
    double t = 0;
    for (int i = 0; i < 30; ++i, t += 0.1) {
        told.keep(t, spell.error_reply("read HR:40001: exception 06 (slave device busy)", t));
        told.keep(t, spell.cycle_ended(false, t));
    }
    // 30 error replies in 2.9 s; then the address is refused and read no value, cycle after cycle.
    for (; t < 14.0; t += 0.1) told.keep(t, spell.cycle_ended(false, t));
    ASSERT_EQ(told.lines.size(), 2u);
    EXPECT_EQ(told.lines[1].second.find("answers normally"), std::string::npos) << told.lines[1].second;
    EXPECT_NEAR(told.lines[1].first, 2.9 + ErrorReplySpell::QUIET_END_S, 0.11);
    EXPECT_NE(told.lines[1].second.find("after 30 error replies in 2.9 s"), std::string::npos) << told.lines[1].second;
}

// A spell that ends in a lost link is over at once, counting the error replies up to the last of
// them; the reconnect's first normal read tells nothing more.
TEST(ErrorReplySpell, ALostLinkEndsTheSpellAtOnce) {
    ErrorReplySpell spell;
    Told told;
    double t = 0;
    for (int i = 0; i < 30; ++i, t += 0.1) {
        told.keep(t, spell.error_reply("read HR:40001: exception 06 (slave device busy)", t));
        told.keep(t, spell.cycle_ended(false, t));
    }
    t += 0.05;
    told.keep(t, spell.link_lost(t));
    for (t += 6; t < 7; t += 0.1) told.keep(t, spell.cycle_ended(true, t));
    ASSERT_EQ(told.lines.size(), 2u);
    EXPECT_EQ(told.lines[1].second, "the error replies end with the link to the device lost, after 30 error replies in 2.9 s");
    EXPECT_FALSE(spell.link_lost(t)) << "no spell, nothing to tell";
}

// Each address that joins a running spell is named once, with its answer; counts stay the device's.
TEST(ErrorReplySpell, EachAddressThatJoinsASpellIsNamedOnce) {
    ErrorReplySpell spell;
    Told told;
    double t = 0;
    for (int i = 0; i < 80; ++i, t += 0.1) {
        told.keep(t, spell.error_reply("read HR:40001: exception 04 (slave device failure)", t));
        if (i >= 20 && i < 60) told.keep(t, spell.error_reply("read HR:40501: exception 0B (gateway target failed)", t));
        told.keep(t, spell.cycle_ended(false, t));
    }
    int naming_second = 0;
    for (const auto& [at, line] : told.lines)
        if (line.rfind("read HR:40501: exception 0B", 0) == 0) ++naming_second;
    EXPECT_EQ(naming_second, 1);
    ASSERT_GE(told.lines.size(), 2u);
    EXPECT_NEAR(told.lines[1].first, 2.0, 0.01) << told.lines[1].second;
}

// A device flapping every second for ten minutes: one spell, a few lines a minute at most, and
// its end told once it has stayed normal a minute.
TEST(ErrorReplySpell, AFlappingDeviceIsOneSpell) {
    ErrorReplySpell spell;
    Told told;
    double t = 0;
    int replies = 0;
    for (int s = 0; s < 600; ++s) {
        for (int i = 0; i < 10; ++i, t += 0.1) {
            if (s % 2 == 0) {
                told.keep(t, spell.error_reply("read HR:40001: exception 06 (slave device busy)", t));
                ++replies;
            }
            told.keep(t, spell.cycle_ended(true, t));
        }
    }
    for (const double end = t + 61; t < end; t += 0.1) told.keep(t, spell.cycle_ended(true, t));
    EXPECT_LE(told.lines.size(), 12u);
    ASSERT_GE(told.lines.size(), 4u);
    EXPECT_NE(told.lines[2].second.find("error replies again 1.0 s after the device answered normally"), std::string::npos)
        << told.lines[2].second;
    EXPECT_NE(told.lines.back().second.find("answered normally for a minute, after " + std::to_string(replies) + " error replies"),
              std::string::npos)
        << told.lines.back().second;
    // Long after, a new spell is told as one.
    t += 100;
    const auto line = spell.error_reply("read HR:40001: exception 06 (slave device busy)", t);
    ASSERT_TRUE(line);
    EXPECT_NE(line->find("the device answers with error replies"), std::string::npos) << *line;
}

// A spell that begins again soon after its end line counts from that line: the line has told the
// replies before it, and a count that told them again would overstate the device's trouble.
TEST(ErrorReplySpell, ASpellThatBeginsAgainCountsFromItsEndLine) {
    ErrorReplySpell spell;
    Told told;
    const std::string busy = "poll cycle (D0): end code 0xCEE0";
    double t = 3.0;
    int before = 0;
    for (; t < 12.95; t += 0.05, ++before) {
        told.keep(t, spell.error_reply(busy, t));
        told.keep(t, spell.cycle_ended(false, t));
    }
    for (; t < 16.0; t += 0.05) told.keep(t, spell.cycle_ended(true, t));
    ASSERT_EQ(told.lines.size(), 2u);
    EXPECT_NE(told.lines[1].second.find("answers normally again, after " + std::to_string(before) + " error replies"),
              std::string::npos)
        << told.lines[1].second;
    const double ended_at = told.lines[1].first;
    int after = 0;
    std::optional<std::pair<double, std::string>> count;
    for (const double end = t + 30; t < end && !count; t += 0.05) {
        const std::optional<std::string> line = spell.error_reply(busy, t);
        ++after;
        if (line && line->find(" more error repl") != std::string::npos) count.emplace(t, *line);
        told.keep(t, line);
        told.keep(t, spell.cycle_ended(false, t));
    }
    ASSERT_TRUE(count) << "no count line in the 30 s after the spell began again";
    const std::regex counted(R"(^(\d+) more error replies from the device in the last (\d+) s)");
    std::smatch m;
    ASSERT_TRUE(std::regex_search(count->second, m, counted)) << count->second;
    EXPECT_EQ(std::stoi(m[1]), after) << count->second;
    EXPECT_NEAR(std::stod(m[2]), count->first - ended_at, 1.0) << count->second;
}
