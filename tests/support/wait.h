#pragma once
// Waiting for something another thread or process does.
#include <chrono>
#include <functional>
#include <thread>

namespace velquor::test {

// Polls `condition` every few milliseconds until it holds or `timeout` has passed.
inline bool wait_until(const std::function<bool()>& condition,
                       std::chrono::milliseconds timeout = std::chrono::milliseconds(5000)) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (std::chrono::steady_clock::now() < deadline) {
        if (condition()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return condition();
}

}  // namespace velquor::test
