#include "comms/write_queue.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace {

using velquor::WriteQueue;

// Two arrays written again and again while their device is busy with an earlier write: each
// waits once, with its latest values, where it was first queued; nothing else is lost or moved.
TEST(WriteQueue, AWaitingWriteOfTheSameAddressAnywhereInTheQueueTakesTheNewerValues) {
    WriteQueue queue;
    std::promise<void> release;
    std::shared_future<void> go = release.get_future().share();
    std::atomic<bool> started{false};
    std::mutex m;
    std::vector<std::string> ran;
    const auto job = [&](std::string what) {
        return [&, what] {
            std::lock_guard lock(m);
            ran.push_back(what);
        };
    };
    ASSERT_TRUE(queue.submit("device:a", "", [&] {
        started = true;
        go.wait();
    }));
    while (!started) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    for (int scan = 1; scan <= 3; ++scan) {
        ASSERT_TRUE(queue.submit_latest("device:a", "A", job("A" + std::to_string(scan))));
        ASSERT_TRUE(queue.submit_latest("device:a", "B", job("B" + std::to_string(scan))));
    }
    // A write without an address is never replaced, and one of another address keeps its place.
    ASSERT_TRUE(queue.submit_latest("device:a", "", job("x")));
    ASSERT_TRUE(queue.submit_latest("device:a", "", job("y")));
    ASSERT_TRUE(queue.submit_latest("device:a", "A", job("A4")));
    EXPECT_EQ(queue.pending(), 5u);  // the running one, A, B, x, y
    release.set_value();
    ASSERT_TRUE(queue.wait_idle(std::chrono::seconds(5)));
    EXPECT_EQ(ran, (std::vector<std::string>{"A4", "B3", "x", "y"}));
}

}  // namespace
