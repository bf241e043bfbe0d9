// The block clock source and the per-thread virtual clock.
#include "logic/st/stdlib_clock.h"

#include <gtest/gtest.h>

#include <cmath>
#include <thread>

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

}  // namespace
}  // namespace velquor::logic
