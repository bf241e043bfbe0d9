// The block clock source and the per-thread virtual clock.
#include "logic/st/stdlib_clock.h"

#include <gtest/gtest.h>

#include <cmath>
#include <thread>

#include "logic/logic_test_support.h"
#include "stdlib_test_support.h"

namespace velquor::logic {
namespace {

TEST(StdlibClockTest, TheSourceCanBeReplacedAndRestored) {
    {
        testing::ManualClock clock;
        clock.set_ms(1234);
        EXPECT_EQ(block_clock_ms(), 1234);
        clock.advance_ms(1);
        EXPECT_EQ(block_clock_us(), 1235000);
    }
    const std::int64_t real = block_clock_us();
    EXPECT_NEAR(static_cast<double>(real), static_cast<double>(platform_monotonic_us()), 1e6);
}

TEST(StdlibClockTest, VirtualTimeIsPerThreadAndNeverRunsBackwards) {
    testing::ManualClock clock;
    clock.set_ms(42);
    std::int64_t elsewhere = -1;
    {
        VirtualClock vc;
        EXPECT_EQ(block_clock_us(), VirtualClock::START_US);
        EXPECT_EQ(block_clock_ms(), 100000000);
        vc.advance(-5.0);
        vc.advance(std::nan(""));
        EXPECT_EQ(vc.elapsed_ms(), 0);
        vc.advance(0.0025);  // 2.5 ms: half to even
        EXPECT_EQ(vc.elapsed_ms(), 2);
        vc.advance(0.001);  // 3.5 ms
        EXPECT_EQ(vc.elapsed_ms(), 4);
        EXPECT_EQ(block_clock_ms(), 100000003);  // the blocks truncate
        std::thread([&] { elsewhere = block_clock_ms(); }).join();
        EXPECT_THROW(vc.advance(1e300), std::overflow_error);
        {
            VirtualClock inner;
            EXPECT_EQ(block_clock_us(), VirtualClock::START_US);
        }
        EXPECT_EQ(block_clock_us(), VirtualClock::START_US + 3500);  // the outer clock again
    }
    EXPECT_EQ(elsewhere, 42);  // another thread keeps the source
    EXPECT_EQ(block_clock_ms(), 42);
    EXPECT_EQ(VirtualClock::current(), nullptr);
}

TEST(StdlibClockTest, TenMillisecondStepsAddUpExactly) {
    VirtualClock vc;
    for (int i = 0; i < 100000; ++i) vc.advance(0.01);
    EXPECT_EQ(block_clock_us(), VirtualClock::START_US + 1'000'000'000);
    EXPECT_EQ(vc.elapsed_ms(), 1'000'000);
}

// Each timer call reads the clock once, at its own update; no block is handed a time for
// the whole scan.
class CountingClock final : public ClockSource {
public:
    CountingClock() { set_clock_source(this); }
    ~CountingClock() override { set_clock_source(nullptr); }
    CountingClock(const CountingClock&) = delete;
    CountingClock& operator=(const CountingClock&) = delete;
    std::int64_t monotonic_us() const noexcept override { return 1'000'000'000 + 1000 * reads++; }
    mutable std::int64_t reads = 0;
};

TEST(StdlibClockTest, EveryTimerCallReadsTheClockAtItsOwnUpdate) {
    CountingClock clock;
    LogicEngine engine;
    ASSERT_TRUE(engine.load(Json::array({testing::routine("Main",
                                                          "VAR a : TON; b : TON; END_VAR\n"
                                                          "a(IN := TRUE, PT := T#1s); b(IN := TRUE, PT := T#1s);",
                                                          true, Json::object())}),
                            Json::array())
                    .empty());
    const TagReader read = [](const std::string&) { return Json(); };
    const TagWriter write = [](const std::string&, const Json&) {};
    engine.tick(read, write);
    engine.tick(read, write);
    EXPECT_EQ(clock.reads, 4);
    // a started at the first reading and b at the second; each moved on by two readings since.
    const EngineSnapshot snap = engine.snapshot();
    EXPECT_EQ(repr(*snap.at("a").as_fb().member_ptr("ET")), "2");
    EXPECT_EQ(repr(*snap.at("b").as_fb().member_ptr("ET")), "2");
}

}  // namespace
}  // namespace velquor::logic
