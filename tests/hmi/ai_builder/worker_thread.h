#pragma once
// Runs workspace calls on a thread of their own, as the builder's worker does, while the GUI
// thread keeps turning its event loop: the renderer blocks its caller until the GUI thread drew.
#include <gtest/gtest.h>

#include <QApplication>

#include <atomic>
#include <chrono>
#include <exception>
#include <functional>
#include <thread>

namespace velquor::ai_builder_test {

template <class T>
T on_worker_thread(const std::function<T()>& work) {
    std::atomic<bool> done{false};
    T out{};
    std::exception_ptr error;
    std::thread t([&] {
        try {
            out = work();
        } catch (...) {
            error = std::current_exception();
        }
        done = true;
    });
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (!done && std::chrono::steady_clock::now() < deadline) QApplication::processEvents(QEventLoop::AllEvents, 5);
    if (!done) ADD_FAILURE() << "the worker did not return";
    t.join();
    if (error) std::rethrow_exception(error);
    return out;
}

}  // namespace velquor::ai_builder_test
