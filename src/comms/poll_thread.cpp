#include "comms/poll_thread.h"

#include "core/error_log.h"
#include "core/thread_name.h"

namespace velquor {

PollThread::PollThread(std::string log_area) : _log_area(std::move(log_area)) {}

PollThread::~PollThread() {
    std::vector<std::shared_ptr<Run>> runs;
    {
        std::lock_guard lock(_mutex);
        if (_current) runs.push_back(std::move(_current));
        for (auto& r : _retired) runs.push_back(std::move(r));
        _retired.clear();
    }
    for (auto& r : runs) r->thread.request_stop();
    for (auto& r : runs) {
        if (!r->thread.joinable()) continue;
        // The owner released from inside its own loop: that thread ends by itself, holding its run.
        if (r->thread.get_id() == std::this_thread::get_id()) {
            r->thread.detach();
        } else {
            r->thread.join();
        }
    }
}

void PollThread::retire_locked(std::shared_ptr<Run> run) {
    if (!run) return;
    run->thread.request_stop();
    bool done = false;
    {
        std::lock_guard run_lock(run->mutex);
        done = run->done;
    }
    // A finished thread joins at once; a running one is kept until it ends or the owner goes.
    if (done && run->thread.joinable() && run->thread.get_id() != std::this_thread::get_id()) {
        run->thread.join();
        return;
    }
    _retired.push_back(std::move(run));
}

void PollThread::start(std::string name, Body body) {
    auto run = std::make_shared<Run>();
    const std::string area = _log_area;
    {
        // The thread handle is in place before anyone else can see this run.
        std::lock_guard run_lock(run->mutex);
        run->thread = std::jthread([run, area, name = std::move(name), body = std::move(body)](std::stop_token stop) {
            if (!name.empty()) set_thread_name(name);
            try {
                body(stop);
            } catch (...) {
                get_logger(area).error("poll thread ended by an unexpected error: {}", describe_current_exception());
            }
            std::lock_guard done_lock(run->mutex);
            run->done = true;
            run->done_cv.notify_all();
        });
    }
    std::lock_guard lock(_mutex);
    retire_locked(std::move(_current));
    // Drop retired threads that have ended meanwhile.
    std::erase_if(_retired, [](const std::shared_ptr<Run>& r) {
        {
            std::lock_guard run_lock(r->mutex);
            if (!r->done) return false;
        }
        if (r->thread.joinable()) r->thread.join();
        return true;
    });
    _current = std::move(run);
}

void PollThread::request_stop() {
    std::lock_guard lock(_mutex);
    if (_current) _current->thread.request_stop();
}

bool PollThread::stop_and_wait(std::chrono::milliseconds timeout) {
    std::shared_ptr<Run> run;
    {
        std::lock_guard lock(_mutex);
        run = _current;
    }
    if (!run) return true;
    run->thread.request_stop();
    // A thread may call its owner's stop from inside its own body (a subscriber that stops
    // polling): never wait for or join oneself.
    if (run->thread.get_id() == std::this_thread::get_id()) return false;
    bool done = false;
    {
        std::unique_lock run_lock(run->mutex);
        done = run->done_cv.wait_for(run_lock, timeout, [&] { return run->done; });
    }
    if (done) {
        std::lock_guard lock(_mutex);
        if (run->thread.joinable()) run->thread.join();
    }
    return done;
}

void PollThread::release() {
    std::lock_guard lock(_mutex);
    retire_locked(std::move(_current));
    _current.reset();
}

bool PollThread::has_thread() const {
    std::lock_guard lock(_mutex);
    return _current != nullptr;
}

bool PollThread::alive() const {
    std::shared_ptr<Run> run;
    {
        std::lock_guard lock(_mutex);
        run = _current;
    }
    if (!run) return false;
    std::lock_guard run_lock(run->mutex);
    return !run->done;
}

bool PollThread::sleep_for(const std::stop_token& stop, double seconds) {
    if (stop.stop_requested()) return true;
    if (!(seconds > 0)) return stop.stop_requested();
    std::mutex m;
    std::condition_variable_any cv;
    std::unique_lock lock(m);
    const auto duration = std::chrono::duration<double>(seconds);
    cv.wait_for(lock, stop, std::chrono::duration_cast<std::chrono::nanoseconds>(duration), [] { return false; });
    return stop.stop_requested();
}

}  // namespace velquor
