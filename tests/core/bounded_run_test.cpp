// The child runner the hostile-input tests rely on: its limits must end a reader that never
// returns or grows without bound, whatever else the machine is doing.
#include <gtest/gtest.h>

#include <atomic>
#include <unistd.h>
#include <vector>

#include "support/bounded_run.h"

namespace velquor::test {
namespace {

TEST(BoundedRun, EndsCodeThatNeverReturnsOrGrowsAndHandsBackWhatReturns) {
    EXPECT_EQ(run_bounded([] { return std::string("done"); }, 64, 1).text, "done");

    const BoundedResult spin = run_bounded(
        [] {
            std::atomic<unsigned long> n{0};
            for (;;) n.fetch_add(1, std::memory_order_relaxed);
            return std::string("returned");
        },
        64, 1);
    EXPECT_FALSE(spin.finished);
    EXPECT_EQ(spin.failure, "out of time");

    const BoundedResult grow = run_bounded(
        [] {
            std::vector<std::vector<char>> held;
            for (;;) held.emplace_back(std::size_t{1} << 20, 'x');
            return std::string("returned");
        },
        64, 5);
    EXPECT_FALSE(grow.finished);
    EXPECT_EQ(grow.failure, "out of memory");
}

}  // namespace
}  // namespace velquor::test
