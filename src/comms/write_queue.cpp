#include "comms/write_queue.h"

#include <algorithm>
#include <exception>
#include <string>
#include <string_view>
#include <utility>

#include "core/error_log.h"
#include "core/thread_name.h"

namespace velquor {

namespace {

// The job running on this worker asked to wait behind the jobs queued first.
thread_local bool t_hold = false;
// The job running on this worker was held back before.
thread_local bool t_again = false;

}  // namespace

void WriteQueue::hold_running() { t_hold = true; }
bool WriteQueue::running_again() { return t_again; }

WriteQueue::~WriteQueue() {
    {
        std::lock_guard lock(_mutex);
        _stopping = true;
        for (auto& [name, route] : _routes) {
            route->queue.clear();
            route->wake.notify_all();
        }
    }
    for (auto& [name, route] : _routes)
        if (route->worker.joinable()) route->worker.join();
}

bool WriteQueue::submit(const std::string& route_name, const std::string& address, Job job, const std::string& target) {
    std::lock_guard lock(_mutex);
    if (_stopping) return false;
    std::unique_ptr<Route>& route = _routes[route_name];
    if (!route) route = std::make_unique<Route>();
    if (!address.empty() && !route->queue.empty() && !route->queue.back().first && route->queue.back().address == address) {
        route->queue.back().job = std::move(job);
        route->queue.back().target = target;
        return true;
    }
    if (route->queue.size() >= MAX_QUEUED_PER_ROUTE) return false;
    route->queue.push_back(Entry{address, target, false, false, std::move(job)});
    _wake(route_name, *route);
    return true;
}

bool WriteQueue::submit_latest(const std::string& route_name, const std::string& address, Job job) {
    {
        std::lock_guard lock(_mutex);
        if (_stopping) return false;
        std::unique_ptr<Route>& route = _routes[route_name];
        if (!route) route = std::make_unique<Route>();
        if (!address.empty()) {
            for (Entry& e : route->queue) {
                if (e.first || e.address != address) continue;
                e.job = std::move(job);
                return true;
            }
        }
    }
    return submit(route_name, address, std::move(job));
}

bool WriteQueue::submit_first(const std::string& route_name, const std::string& target, Job job) {
    std::lock_guard lock(_mutex);
    if (_stopping) return false;
    std::unique_ptr<Route>& route = _routes[route_name];
    if (!route) route = std::make_unique<Route>();
    if (!target.empty()) {
        std::erase_if(route->queue, [&](const Entry& e) { return !e.first && e.target == target; });
        route->first_targets.insert(target);
    }
    if (route->queue.size() >= MAX_QUEUED_PER_ROUTE) return false;
    const auto at = std::find_if(route->queue.begin(), route->queue.end(), [](const Entry& e) { return !e.first; });
    route->queue.insert(at, Entry{std::string(), target, true, false, std::move(job)});
    _wake(route_name, *route);
    return true;
}

void WriteQueue::drop_queued() {
    std::lock_guard lock(_mutex);
    ++_drops;
    _firsts_open = false;
    _firsts_held = false;
    for (auto& [name, route] : _routes) {
        route->queue.clear();
        route->first_targets.clear();
    }
    _idle.notify_all();
}

void WriteQueue::begin_firsts() {
    std::lock_guard lock(_mutex);
    _firsts_open = true;
    _firsts_held = true;
}

void WriteQueue::release_firsts() {
    std::lock_guard lock(_mutex);
    if (!std::exchange(_firsts_held, false)) return;
    for (auto& [name, route] : _routes)
        if (!_stopping && !route->queue.empty()) _wake(name, *route);
}

void WriteQueue::end_firsts() {
    std::lock_guard lock(_mutex);
    _firsts_open = false;
    _firsts_held = false;
    for (auto& [name, route] : _routes) {
        route->first_targets.clear();
        if (!_stopping && !route->queue.empty()) _wake(name, *route);
    }
}

void WriteQueue::_wake(const std::string& route_name, Route& route) {
    if (!route.alive) {
        // The last worker has left its loop (it needs no lock any more): wait for its end.
        if (route.worker.joinable()) route.worker.join();
        route.alive = true;
        // A device's route is "device:<id>": in 15 bytes the id says more than the prefix.
        const std::string_view shown = std::string_view(route_name).starts_with("device:")
                                           ? std::string_view(route_name).substr(7)
                                           : std::string_view(route_name);
        route.worker = std::thread([this, r = &route, name = "write:" + std::string(shown)] {
            set_thread_name(name);
            _work(*r);
        });
    }
    route.wake.notify_one();
}

void WriteQueue::_work(Route& route) {
    std::unique_lock lock(_mutex);
    for (;;) {
        // Idle workers end: Edit mode keeps no thread for a route that writes nothing.
        if (_stopping || route.queue.empty()) break;
        // The others wait for end_firsts, which starts the worker again.
        if (_firsts_open && !route.queue.front().first) break;
        // And those wait for release_firsts, which starts the worker again.
        if (_firsts_held && route.queue.front().first) break;
        Entry entry = std::move(route.queue.front());
        Job& job = entry.job;
        route.queue.pop_front();
        route.running = true;
        const std::uint64_t drops = _drops;
        lock.unlock();
        t_hold = false;
        t_again = entry.again;
        try {
            job();
        } catch (const std::exception& e) {
            get_logger("comms").warning("A queued write failed: {}", e.what());
        } catch (...) {
            get_logger("comms").warning("A queued write failed.");
        }
        const bool held = std::exchange(t_hold, false);
        t_again = false;
        if (!held) job = nullptr;  // what the job holds (a driver) goes before the lock is taken again
        lock.lock();
        // One held back that comes back after drop_queued is dropped with the others.
        if (held && !_stopping && _drops == drops &&
            (entry.target.empty() || !route.first_targets.count(entry.target))) {
            // Behind the jobs queued first, ahead of the writes made after it.
            entry.again = true;
            const auto at = std::find_if(route.queue.begin(), route.queue.end(), [](const Entry& e) { return !e.first; });
            route.queue.insert(at, std::move(entry));
        } else if (held) {
            lock.unlock();
            entry.job = nullptr;
            lock.lock();
        }
        route.running = false;
        _idle.notify_all();
    }
    route.running = false;
    route.alive = false;
    _idle.notify_all();
}

bool WriteQueue::wait_idle(std::chrono::milliseconds timeout) const {
    std::unique_lock lock(_mutex);
    return _idle.wait_for(lock, timeout, [&] {
        for (const auto& [name, route] : _routes)
            if (route->running || !route->queue.empty()) return false;
        return true;
    });
}

std::size_t WriteQueue::pending() const {
    std::lock_guard lock(_mutex);
    std::size_t n = 0;
    for (const auto& [name, route] : _routes) n += route->queue.size() + (route->running ? 1 : 0);
    return n;
}

}  // namespace velquor
