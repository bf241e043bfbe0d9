// The browser lifetime protocol and watchdog, with a clock of the test's own and the end of the
// process replaced by a note of when it would have come.
#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <optional>

#include "backend/api_client.h"
#include "backend/lifetime.h"
#include "support/wait.h"

using namespace velquor;
using namespace velquor::backend;

namespace {

// Runs the watchdog on simulated time from 0 (the start) until it ends the process or `limit`
// seconds have passed. `events` maps a time to what the page does then; an event runs at the
// first check at or after its time, before that check.
std::optional<double> simulate(const std::multimap<double, std::function<void(Lifetime&, double)>>& events,
                               double limit = 1000, WatchdogLimits limits = {}) {
    Lifetime lifetime;
    double now = 0;
    std::optional<double> ended;
    auto next = events.begin();
    run_lifetime_watchdog(
        lifetime, limits, 0, [&] { return now; },
        [&](double step) {
            // Events between two checks happen at their own times.
            while (next != events.end() && next->first <= now + step) {
                next->second(lifetime, next->first);
                ++next;
            }
            now += step;
            return now <= limit;
        },
        [&] { ended = now; });
    return ended;
}

auto heartbeat = [](Lifetime& l, double t) { l.heartbeat(t); };
auto bye = [](Lifetime& l, double t) { l.bye(t); };

std::multimap<double, std::function<void(Lifetime&, double)>> heartbeats_until(double end, double every = 15) {
    std::multimap<double, std::function<void(Lifetime&, double)>> e;
    for (double t = 1; t <= end; t += every) e.emplace(t, heartbeat);
    return e;
}

}  // namespace

TEST(VornelLifetime, NoPageEverArrives) {
    const auto end = simulate({});
    ASSERT_TRUE(end);
    EXPECT_GT(*end, 120);
    EXPECT_LE(*end, 122);
}

TEST(VornelLifetime, ByeEndsAfterTheGraceTime) {
    auto e = heartbeats_until(60);
    e.emplace(61.5, bye);
    const auto end = simulate(e);
    ASSERT_TRUE(end);
    EXPECT_GT(*end, 69.5);
    EXPECT_LE(*end, 71.5);
}

TEST(VornelLifetime, AReloadCancelsTheBye) {
    auto e = heartbeats_until(300);
    e.emplace(100.5, bye);
    e.emplace(105, heartbeat);  // the new page's first heartbeat
    EXPECT_FALSE(simulate(e, 300));
}

TEST(VornelLifetime, ABrowserKilledWithoutBye) {
    const auto end = simulate(heartbeats_until(100, 15));  // the last heartbeat at 91
    ASSERT_TRUE(end);
    EXPECT_GT(*end, 91 + 180);
    EXPECT_LE(*end, 91 + 182);
}

TEST(VornelLifetime, LimitsAreStrictlyGreaterThan) {
    Lifetime l;
    l.heartbeat(10);
    EXPECT_FALSE(page_gone(l, 190, 0, {}));  // exactly 180 s old
    EXPECT_TRUE(page_gone(l, 190.001, 0, {}));
    Lifetime fresh;
    EXPECT_FALSE(page_gone(fresh, 120, 0, {}));
    EXPECT_TRUE(page_gone(fresh, 120.5, 0, {}));
    fresh.bye(5);
    EXPECT_FALSE(page_gone(fresh, 13, 0, {}));
    EXPECT_TRUE(page_gone(fresh, 13.5, 0, {}));  // a bye before any heartbeat counts too
}

TEST(VornelLifetime, ASecondByeRestartsTheGraceTime) {
    std::multimap<double, std::function<void(Lifetime&, double)>> e{{1, heartbeat}, {10.5, bye}, {15.5, bye}};
    const auto end = simulate(e);
    ASSERT_TRUE(end);
    EXPECT_GT(*end, 23.5);
    EXPECT_LE(*end, 25.5);
}

TEST(VornelLifetime, AByeLateInTheSilenceGetsNoGrace) {
    std::multimap<double, std::function<void(Lifetime&, double)>> e{{1, heartbeat}, {180, bye}};
    const auto end = simulate(e);
    ASSERT_TRUE(end);
    EXPECT_GT(*end, 181);
    EXPECT_LE(*end, 183);
}

TEST(VornelLifetime, HeartbeatClearsTheByeAfterRecordingItself) {
    Lifetime l;
    l.bye(3);
    EXPECT_EQ(l.bye_at(), 3);
    EXPECT_FALSE(l.last_seen());
    l.heartbeat(4);
    EXPECT_EQ(l.last_seen(), 4);
    EXPECT_FALSE(l.bye_at());
    l.bye(5);
    EXPECT_EQ(l.last_seen(), 4);  // a bye leaves the heartbeat's time alone
}

TEST(VornelLifetime, RoutesAnswerInEveryState) {
    test::ApiServer s;
    for (const char* path : {"/api/bye", "/api/heartbeat", "/api/heartbeat", "/api/bye", "/api/bye"}) {
        const test::Reply r = s.send("POST", path);
        EXPECT_EQ(r.status, 200);
        EXPECT_EQ(r.json(), (Json{{"ok", true}}));
    }
    EXPECT_TRUE(s.api->lifetime().bye_at());
    EXPECT_LE(*s.api->lifetime().last_seen(), *s.api->lifetime().bye_at());
    EXPECT_NEAR(*s.api->lifetime().bye_at(), monotonic_seconds(), 5);
}

TEST(VornelLifetime, WatchdogThreadEndsThroughItsCallback) {
    Lifetime l;
    std::atomic<bool> ended{false};
    {
        // Short limits: a bye with nothing after it is noticed at the first check.
        BrowserLifetimeWatchdog w(l, WatchdogLimits{180, 0.1, 120}, [&] { ended = true; });
        l.bye(monotonic_seconds());
        EXPECT_TRUE(test::wait_until([&] { return ended.load(); }, std::chrono::seconds(5)));
    }
    // Nothing ends it while a page keeps beating; the destructor stops it.
    ended = false;
    Lifetime open;
    open.heartbeat(monotonic_seconds());
    {
        BrowserLifetimeWatchdog w(open, WatchdogLimits{180, 8, 120}, [&] { ended = true; });
        std::this_thread::sleep_for(std::chrono::milliseconds(2100));
    }
    EXPECT_FALSE(ended);
}
