// Offline simulation: the engine's timers and NOW on the virtual clock, at 10 ms scans and at
// fractional steps, STARTUP on virtual time, and the real clock on other threads.
#include <gtest/gtest.h>

#include <thread>

#include "logic/st/logic_simulation.h"
#include "logic/logic_test_support.h"

namespace velquor::logic {
namespace {

using testing::routine;
using testing::TagStore;
using testing::var;

const char* TIMER_MAIN =
    "VAR t1 : TON; q : BOOL; et : TIME; scans : INT; rise : INT; END_VAR\n"
    "scans := scans + 1;\n"
    "t1(IN := TRUE, PT := T#100ms); q := t1.Q; et := t1.ET;\n"
    "IF q AND rise = 0 THEN rise := scans; END_IF;";

TEST(Simulation, TimerAtTenMillisecondScans) {
    LogicEngine engine;
    ASSERT_TRUE(engine.load(Json::array({routine("Main", TIMER_MAIN, true)}), Json::array()).empty());
    TagStore tags;
    LogicSimulation sim(engine, tags.reader(), tags.writer());
    EXPECT_EQ(sim.elapsed_ms(), 0);
    for (int i = 0; i < 10; ++i) sim.scan(10);
    EXPECT_EQ(var(engine, "q"), "False");
    EXPECT_EQ(var(engine, "et"), "90");  // the timer started at the first scan
    sim.scan(10);
    EXPECT_EQ(var(engine, "q"), "True");
    EXPECT_EQ(var(engine, "et"), "100");
    EXPECT_EQ(var(engine, "rise"), "11");
    EXPECT_EQ(sim.elapsed_ms(), 110);
}

TEST(Simulation, TimerAtFractionalSteps) {
    struct Case {
        double step_s;
        int scans_until_q;  // scans after the one that started the timer
    };
    // 0.01 s summed in floating point from 100000 s falls short of 100 ms; the clock adds exactly.
    const Case cases[] = {{0.01, 10}, {0.025, 4}, {1.0 / 30.0, 4}, {0.0001, 1000}};
    for (const Case& c : cases) {
        LogicEngine engine;
        engine.load(Json::array({routine("Main", TIMER_MAIN, true)}), Json::array());
        TagStore tags;
        LogicSimulation sim(engine, tags.reader(), tags.writer());
        sim.scan(0);  // starts the timer
        int n = 0;
        while (var(engine, "q") == "False" && n < 2000) {
            sim.clock().advance(c.step_s);
            sim.scan(0);
            ++n;
        }
        EXPECT_EQ(n, c.scans_until_q) << c.step_s;
    }
}

TEST(Simulation, ScanUntilStopsOnTheConditionOrTheLimit) {
    LogicEngine engine;
    engine.load(Json::array({routine("Main", TIMER_MAIN, true)}), Json::array());
    TagStore tags;
    LogicSimulation sim(engine, tags.reader(), tags.writer());
    EXPECT_TRUE(sim.scan_until([&] { return var(engine, "q") == "True"; }, 1000));
    EXPECT_EQ(sim.elapsed_ms(), 150);  // 50 ms scans: started at 50, done at 150
    EXPECT_FALSE(sim.scan_until([] { return false; }, 200));
    EXPECT_EQ(sim.elapsed_ms(), 350);
}

TEST(Simulation, StartupAndNowRunOnVirtualTime) {
    LogicEngine engine;
    ASSERT_TRUE(engine.load(Json::array({routine("Start", "VAR t0 : DT; END_VAR t0 := NOW();", false, Json::object(), "startup"),
                                         routine("Main", "VAR t : DT; END_VAR t := now();", true)}),
                            Json::array())
                    .empty());
    TagStore tags;
    LogicSimulation sim(engine, tags.reader(), tags.writer());
    EXPECT_TRUE(sim.start().empty());
    const std::int64_t t0 = engine.snapshot().at("t0").as_int();
    EXPECT_EQ(t0, sim.clock().wall_now_ms());
    for (int i = 0; i < 20; ++i) sim.scan();
    EXPECT_EQ(engine.snapshot().at("t").as_int(), t0 + 1000);
    EXPECT_EQ(sim.elapsed_ms(), 1000);
}

TEST(Simulation, OtherThreadsKeepTheRealClock) {
    LogicEngine engine;
    engine.load(Json::array({routine("Main", TIMER_MAIN, true)}), Json::array());
    TagStore tags;
    LogicSimulation sim(engine, tags.reader(), tags.writer());
    sim.scan(100000);
    std::int64_t other = 0;
    std::thread([&] { other = block_clock_us(); }).join();
    EXPECT_EQ(block_clock_us(), VirtualClock::START_US + 100000LL * 1000);
    EXPECT_LT(std::llabs(other - platform_monotonic_us()), 5'000'000);
}

TEST(Simulation, NegativeScanTimeAddsNothing) {
    LogicEngine engine;
    engine.load(Json::array({routine("Main", TIMER_MAIN, true)}), Json::array());
    TagStore tags;
    LogicSimulation sim(engine, tags.reader(), tags.writer());
    sim.scan(-50);
    sim.clock().advance(-1.0);
    sim.clock().advance(std::nan(""));
    EXPECT_EQ(sim.elapsed_ms(), 0);
    EXPECT_EQ(var(engine, "scans"), "1");
}

}  // namespace
}  // namespace velquor::logic
