// The back-off of silent parts of a device, cycle by cycle, as a poll loop drives it.
#include "comms/silence_backoff.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

namespace silence_backoff {

using velquor::SilenceBackoff;

// One cycle over `keys`: each due key is asked in scheduled order and answers unless it is in
// `silent`. The keys asked, in order, and whether the cycle ended early.
struct Cycle {
    std::vector<std::string> asked;
    bool ended_early = false;
    bool answered = false;  // what end_cycle says
    int timeouts = 0;
};
Cycle run(SilenceBackoff& b, const std::vector<std::string>& keys, const std::vector<std::string>& silent,
          double interval = 0.2) {
    Cycle c;
    b.begin_cycle();
    for (const auto& k : b.schedule(keys, [](const std::string& s) { return s; })) {
        c.asked.push_back(k);
        if (std::find(silent.begin(), silent.end(), k) == silent.end()) {
            b.answered(k);
        } else if (++c.timeouts, b.unanswered(k)) {
            c.ended_early = true;
            break;
        }
    }
    c.answered = b.end_cycle(interval);
    return c;
}

TEST(SilenceBackoff, ASilentKeyIsAskedLastThenEveryTwoFourEightCyclesUpToTenSecondsAndAnAnswerEndsIt) {
    SilenceBackoff b;
    const std::vector<std::string> keys = {"x", "a", "b"};
    std::vector<int> asked_in;  // cycles in which x was asked
    for (int cycle = 0; cycle < 200; ++cycle) {
        const Cycle c = run(b, keys, {"x"}, 0.5);
        if (std::find(c.asked.begin(), c.asked.end(), "x") != c.asked.end()) asked_in.push_back(cycle);
        // The first cycle ends at x's time-out: nothing had answered yet, so the device is gone
        // for all it can tell. From then on x goes last.
        EXPECT_EQ(c.ended_early, cycle == 0) << "cycle " << cycle;
        EXPECT_EQ(c.asked.front(), cycle == 0 ? "x" : "a") << "cycle " << cycle;
    }
    // Unanswered in cycles 1 and 2 (while the others answer), then held back 1, 3, 7, 15 cycles,
    // and at 0.5 s a cycle never longer than 20 cycles (10 s).
    EXPECT_EQ(std::vector<int>(asked_in.begin(), asked_in.begin() + 8), (std::vector<int>{0, 1, 2, 4, 8, 16, 32, 52}));
    EXPECT_EQ(b.held_back(), std::vector<std::string>{"x"});
    // Its first answer ends the back-off: asked every cycle again, in its place.
    while (!b.due("x")) run(b, keys, {"x"}, 0.5);
    EXPECT_EQ(run(b, keys, {}, 0.5).asked.back(), "x");
    EXPECT_EQ(run(b, keys, {}, 0.5).asked, keys);
    EXPECT_TRUE(b.held_back().empty());
}

// A device that hangs at any point of its cycle, whatever its number of requests a cycle: two
// cycles without an answer are counted (the device is then shown down) after at most three
// time-outs, the one in flight when it hung and one for each of the two cycles.
TEST(SilenceBackoff, AHungDeviceCountsTwoSilentCyclesWithinThreeTimeOutsWhateverItsRequestCount) {
    for (int requests = 1; requests <= 5; ++requests) {
        for (int answered_before = 0; answered_before < requests; ++answered_before) {
            SilenceBackoff b;
            std::vector<std::string> keys;
            for (int i = 0; i < requests; ++i) keys.push_back("k" + std::to_string(i));
            for (int warm = 0; warm < 3; ++warm) run(b, keys, {});
            const std::vector<std::string> hung(keys.begin() + answered_before, keys.end());
            int timeouts = 0, silent_cycles = 0, cycles = 0;
            for (; cycles < 6 && silent_cycles < 2; ++cycles) {
                const Cycle c = run(b, keys, cycles == 0 ? hung : keys);
                timeouts += c.timeouts;
                silent_cycles = c.answered ? 0 : silent_cycles + 1;
            }
            const std::string which = std::to_string(requests) + " requests, hung after " + std::to_string(answered_before);
            EXPECT_EQ(silent_cycles, 2) << which;
            EXPECT_LE(timeouts, 3) << which;
            EXPECT_LE(cycles, 3) << which;
        }
    }
}

// Two addresses of one part (one data block of a PLC): the first answers, then the device
// hangs at the second. Nothing answered after that miss, so the part is not taken for silent on
// its own: the next request, whichever part it asks, is the second unanswered one in a row.
TEST(SilenceBackoff, APartThatWentUnansweredWithNothingAfterItStillCountsAgainstTheDevice) {
    for (const std::vector<std::string>& keys : {std::vector<std::string>{"db1", "db1"}, {"db1", "db1", "db2"}}) {
        SilenceBackoff b;
        for (int warm = 0; warm < 3; ++warm) run(b, keys, {});
        b.begin_cycle();
        b.answered("db1");
        EXPECT_FALSE(b.unanswered("db1")) << "one unanswered request after an answer: in doubt only";
        bool gone = false;
        for (std::size_t i = 2; i < keys.size() && !gone; ++i) gone = b.unanswered(keys[i]);
        if (!gone) {
            EXPECT_TRUE(b.end_cycle(0.1)) << "the cycle read a value before the device hung";
            EXPECT_TRUE(b.in_doubt());
            b.begin_cycle();
            const auto order = b.schedule(keys, [](const std::string& k) { return k; });
            ASSERT_FALSE(order.empty());
            gone = b.unanswered(order.front());
        }
        EXPECT_TRUE(gone) << keys.size() << " requests a cycle";
        EXPECT_TRUE(b.found_gone()) << keys.size() << " requests a cycle";
    }
}

TEST(SilenceBackoff, AWhollySilentDeviceHoldsNoKeyBackAndEndsItsCyclesEarly) {
    SilenceBackoff b;
    const std::vector<std::string> keys = {"a", "b", "c", "d"};
    run(b, keys, {});
    // Two unanswered requests in a row end the first silent cycle; after it, the first does.
    Cycle first = run(b, keys, keys);
    EXPECT_TRUE(first.ended_early);
    EXPECT_EQ(first.asked.size(), 2u);
    EXPECT_TRUE(b.previous_cycle_silent());
    for (int i = 0; i < 10; ++i) {
        const Cycle c = run(b, keys, keys);
        EXPECT_TRUE(c.ended_early);
        EXPECT_EQ(c.asked.size(), 1u);
    }
    EXPECT_TRUE(b.held_back().empty());
    // Back: every key is asked at once, none of them held back.
    EXPECT_EQ(run(b, keys, {}).asked.size(), keys.size());
    EXPECT_FALSE(b.previous_cycle_silent());
}

TEST(SilenceBackoff, SilentKeysFirstInLineNeverKeepTheRestFromAnswering) {
    SilenceBackoff b;
    const std::vector<std::string> keys = {"x", "y", "a", "b"};
    // x and y silent from the start: before anything has answered, a cycle ends on each of them,
    // and from then on they go last.
    EXPECT_TRUE(run(b, keys, {"x", "y"}).ended_early);
    EXPECT_TRUE(run(b, keys, {"x", "y"}).ended_early);
    for (int i = 0; i < 5; ++i) {
        const Cycle c = run(b, keys, {"x", "y"});
        EXPECT_FALSE(c.ended_early);
        ASSERT_GE(c.asked.size(), 2u);
        EXPECT_EQ(std::vector<std::string>(c.asked.begin(), c.asked.begin() + 2), (std::vector<std::string>{"a", "b"}));
    }
}

TEST(SilenceBackoff, AfterAnOutageAKeySilentOnItsOwnDoesNotKeepTheDeviceDown) {
    SilenceBackoff b;
    const std::vector<std::string> keys = {"x", "a", "b"};
    run(b, keys, {});
    for (int i = 0; i < 6; ++i) run(b, keys, keys);  // the device is away
    // Back, but x stays silent: within a few cycles the others answer again, and go on answering.
    int cycles = 0;
    while (b.previous_cycle_silent() && cycles < 5) {
        run(b, keys, {"x"});
        ++cycles;
    }
    EXPECT_LT(cycles, 5);
    for (int i = 0; i < 10; ++i) EXPECT_FALSE(run(b, keys, {"x"}).ended_early);
}

TEST(SilenceBackoff, KnownGoodIsLostAtTheFirstMissAndClearStartsAfresh) {
    SilenceBackoff b;
    EXPECT_FALSE(b.known_good("r"));
    run(b, {"r"}, {});
    EXPECT_TRUE(b.known_good("r"));
    run(b, {"r", "s"}, {"r", "s"});  // a silent cycle
    EXPECT_FALSE(b.known_good("r"));
    // The first of these cycles ends at r's time-out (after a cycle without any answer, one
    // unanswered request tells the device is gone); from the next one on s answers first.
    for (int i = 0; i < 5; ++i) run(b, {"r", "s"}, {"r"});
    EXPECT_FALSE(b.held_back().empty());
    b.clear();
    EXPECT_TRUE(b.held_back().empty());
    EXPECT_FALSE(b.previous_cycle_silent());
}

// Nothing has answered on the link yet: the first request that goes unanswered shows the device
// gone, whether the poll asked it (plain or widened) or a read outside the poll did; a write's
// miss alone does not, nor one miss of a device that has answered. A new link starts afresh.
TEST(SilenceBackoff, BeforeAnyAnswerOneUnansweredRequestShowsTheDeviceGone) {
    enum Miss { PollPlain, PollWidened, Read, Write };
    struct Row {
        const char* name;
        bool answered_first;
        Miss miss;
        bool gone;
    };
    const std::vector<Row> rows = {
        {"a poll request, nothing answered yet", false, PollPlain, true},
        {"a widened poll request, nothing answered yet", false, PollWidened, true},
        {"a read outside the poll, nothing answered yet", false, Read, true},
        {"a write, nothing answered yet", false, Write, false},
        {"a poll request of a device that answered", true, PollPlain, false},
        {"a read outside the poll of a device that answered", true, Read, false},
    };
    for (const bool new_link : {false, true}) {
        for (const Row& row : rows) {
            SilenceBackoff b;
            if (new_link) {
                // A device that answered on its previous link.
                b.begin_cycle();
                b.answered("a");
                b.end_cycle(0.2);
                b.clear();
            }
            if (row.answered_first) {
                b.begin_cycle();
                b.answered("a");
                b.end_cycle(0.2);
            }
            bool gone = false;
            if (row.miss == PollPlain || row.miss == PollWidened) {
                b.begin_cycle();
                (void)b.request_wait_s(2.0, 0.2, 0.05);
                gone = b.unanswered("b", false, row.miss == PollWidened);
                EXPECT_EQ(gone, row.gone) << row.name << (new_link ? " (on a new link)" : "");
            } else {
                b.request_unanswered(row.miss == Write);
            }
            EXPECT_EQ(b.found_gone(), row.gone) << row.name << (new_link ? " (on a new link)" : "");
        }
    }
}

// A request the transport asked for more than its part (an RTU read one register longer, to be
// told from an answer still owed) may go unanswered for the addresses it was widened to. As the
// first miss since an answer it shows nothing of the device: the miss right behind it is the
// first of a run, however late the wait made it, widened or not; once a plain miss came first,
// a widened one is the second in a row, and a third miss behind a widened one shows the device
// gone whatever the three were (a unit that hangs while its reads are asked longer). Requests at a 50 ms poll; "late"
// goes out three intervals after the last answer.
TEST(SilenceBackoff, AWidenedRequestsMissShowsTheDeviceGoneOnlyBehindAnotherMiss) {
    enum Miss { Plain, Late, Widened };
    struct Row {
        const char* name;
        std::vector<Miss> misses;
        bool gone;
    };
    const std::vector<Row> rows = {
        {"a widened miss, then another part's", {Widened, Plain}, false},
        {"a widened miss, then another part's sent late", {Widened, Late}, false},
        {"a widened miss, then two more", {Widened, Plain, Plain}, true},
        {"two widened misses", {Widened, Widened}, false},
        {"three widened misses", {Widened, Widened, Widened}, true},
        {"a miss, then a widened one", {Plain, Widened}, true},
        {"a miss sent late", {Late}, true},
    };
    const double interval = 0.05;
    for (const Row& row : rows) {
        SilenceBackoff b;
        const std::vector<std::string> keys = {"a", "b", "c"};
        b.begin_cycle();
        for (const auto& k : keys) {
            (void)b.request_wait_s(0.3, interval, 0.01);
            b.answered(k);
        }
        b.end_cycle(interval);
        b.begin_cycle();
        bool gone = false;
        for (std::size_t i = 0; i < row.misses.size() && !gone; ++i) {
            if (row.misses[i] == Late) std::this_thread::sleep_for(std::chrono::duration<double>(3 * interval));
            (void)b.request_wait_s(0.3, interval, 0.01);
            gone = b.unanswered(keys[i % keys.size()], false, row.misses[i] == Widened);
        }
        EXPECT_EQ(gone || b.found_gone(), row.gone) << row.name;
    }
}

}  // namespace silence_backoff
