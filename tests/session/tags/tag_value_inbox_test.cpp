// The hand-over of tag values to the GUI thread: every value in order while the receiver keeps
// up; past the backlog limit a tag's older waiting value gives way to its newer one, and one
// warning tells how many were dropped once the backlog is gone.
#include "session/tags/tag_value_inbox.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <map>
#include <thread>

#include "support/test_log.h"

namespace velquor::test {
namespace {

using Seen = std::vector<std::pair<std::string, Json>>;

// An inbox whose turns are counted, as the window counts its posted events.
struct CountedInbox {
    explicit CountedInbox(std::size_t limit) : inbox([this] { ++turns; }, limit) {}
    // Runs every turn asked for so far, as the event loop would.
    Seen run_turns() {
        Seen out;
        for (; turns > 0; --turns)
            if (auto v = inbox.take()) out.emplace_back(v->name, v->value);
        return out;
    }
    std::atomic<int> turns{0};
    TagValueInbox inbox;
};

TEST(TagValueInbox, BelowTheLimitEveryValueArrivesInOrderWithATurnOfItsOwn) {
    CountedInbox c(4);
    c.inbox.push("A", 1);
    c.inbox.push("B", 2);
    c.inbox.push("A", 3);
    c.inbox.push("A", 4);
    EXPECT_EQ(c.turns.load(), 4);
    EXPECT_EQ(c.inbox.waiting(), 4u);
    EXPECT_EQ(c.run_turns(), (Seen{{"A", 1}, {"B", 2}, {"A", 3}, {"A", 4}}));
    EXPECT_EQ(c.inbox.waiting(), 0u);
    EXPECT_FALSE(c.inbox.take().has_value());
}

TEST(TagValueInbox, PastTheLimitATagsNewerValueTakesItsOlderOnesPlace) {
    LogCapture log;
    CountedInbox c(3);
    c.inbox.push("A", 1);
    c.inbox.push("B", 1);
    c.inbox.push("A", 2);
    // Full: A has a value waiting, so its newer one replaces the newest of them and moves to the
    // back; B likewise. C has none waiting and gets a turn of its own.
    c.inbox.push("A", 3);
    c.inbox.push("B", 2);
    c.inbox.push("C", 1);
    c.inbox.push("A", 4);
    EXPECT_EQ(c.turns.load(), 4);
    EXPECT_EQ(c.inbox.waiting(), 4u);
    EXPECT_EQ(c.inbox.dropped(), 3u);
    EXPECT_EQ(log.count("velquor.tags", "WARNING", "dropped"), 0);  // the overload still goes on

    const Seen seen = c.run_turns();
    // Each tag's values stay in order and each ends on its latest.
    EXPECT_EQ(seen, (Seen{{"A", 1}, {"B", 2}, {"C", 1}, {"A", 4}}));
    EXPECT_EQ(c.inbox.dropped(), 0u);
    EXPECT_EQ(log.count("velquor.tags", "WARNING", "3 older value(s)"), 1);

    // A new overload is reported on its own.
    for (int i = 0; i < 5; ++i) c.inbox.push("A", 10 + i);
    c.run_turns();
    EXPECT_EQ(log.count("velquor.tags", "WARNING", "2 older value(s)"), 1);
    EXPECT_EQ(log.count("velquor.tags", "WARNING", "dropped"), 2);
}

TEST(TagValueInbox, ManyThreadsFasterThanTheReceiverStayWithinTheLimitPlusOnePerTag) {
    constexpr std::size_t limit = 1000;
    constexpr int tags = 50;
    LogCapture log;
    CountedInbox c(limit);
    std::vector<std::thread> sources;
    for (int t = 0; t < 4; ++t) {
        sources.emplace_back([&, t] {
            for (int i = 0; i < 50000; ++i) c.inbox.push("T" + std::to_string((i + t) % tags), i);
        });
    }
    std::size_t most = 0;
    std::map<std::string, int> taken;
    auto take_some = [&](int n) {
        for (int k = 0; k < n && c.turns > 0; ++k, --c.turns)
            if (auto v = c.inbox.take()) ++taken[v->name];
    };
    for (int round = 0; round < 200; ++round) {
        most = std::max(most, c.inbox.waiting());
        take_some(10);
    }
    for (auto& s : sources) s.join();
    most = std::max(most, c.inbox.waiting());
    EXPECT_LE(most, limit + tags);
    // Values were dropped: counted still, or already reported where a busy machine let the
    // sources finish before the receiver emptied the backlog.
    EXPECT_TRUE(c.inbox.dropped() > 0 || log.count("velquor.tags", "WARNING", "older value(s)") > 0);
    // As many turns wait as values, so every value left is delivered and nothing more.
    EXPECT_EQ(static_cast<std::size_t>(c.turns.load()), c.inbox.waiting());
    take_some(1 << 30);
    EXPECT_EQ(c.inbox.waiting(), 0u);
    EXPECT_EQ(taken.size(), static_cast<std::size_t>(tags));
}

}  // namespace
}  // namespace velquor::test
