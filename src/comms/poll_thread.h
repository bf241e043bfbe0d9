#pragma once
// The thread behind a driver's poll (or flush) loop. Each start makes a new std::jthread with a
// stop token of its own, so a loop that was told to stop never runs on beside its successor even
// when a bounded wait gave up on it. Threads that outlive such a wait are kept and joined by the
// destructor: nothing runs on once the owner is gone.
#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <stop_token>
#include <string>
#include <thread>
#include <vector>

namespace velquor {

class PollThread {
public:
    using Body = std::function<void(std::stop_token)>;

    // `log_area` names the logger that hears of an exception escaping the body.
    explicit PollThread(std::string log_area);
    ~PollThread();
    PollThread(const PollThread&) = delete;
    PollThread& operator=(const PollThread&) = delete;

    // Starts `body` on a new thread named `name` (see set_thread_name; empty: unnamed). A thread
    // already running is told to stop first (it is not waited for; call stop_and_wait before when
    // the old one must be gone).
    void start(std::string name, Body body);
    void start(Body body) { start(std::string(), std::move(body)); }
    // Asks the current thread to stop; returns at once.
    void request_stop();
    // Asks the current thread to stop and waits up to `timeout` for it to end. Returns true when
    // no thread is left running. A thread that is still running is kept for the destructor.
    bool stop_and_wait(std::chrono::milliseconds timeout);
    // Forgets the current thread's handle (after a stop), as the loops' "thread = none".
    void release();

    bool has_thread() const;
    // The current thread exists and its body has not returned.
    bool alive() const;

    // Sleeps `seconds` or until a stop is requested; true when the stop came.
    static bool sleep_for(const std::stop_token& stop, double seconds);

private:
    struct Run {
        std::mutex mutex;
        std::condition_variable done_cv;
        bool done = false;
        std::jthread thread;
    };

    void retire_locked(std::shared_ptr<Run> run);

    std::string _log_area;
    mutable std::mutex _mutex;
    std::shared_ptr<Run> _current;
    std::vector<std::shared_ptr<Run>> _retired;
};

}  // namespace velquor
