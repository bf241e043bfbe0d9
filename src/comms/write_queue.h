#pragma once
// WriteQueue: carries tag writes off the caller's thread. Each route (the main PLC connection, a
// Data Exchange device) has a worker thread of its own that runs the route's writes one at a time
// in the order they were queued, so a peer that answers slowly or not at all holds up only its
// own writes, never the GUI thread.
//
// A write of an address whose previous write still waits at the end of the route's queue takes
// that one's place: a slider dragged over a slow link sends where it stopped, not every step.
// Only the last entry is replaced, so the device still sees writes of different addresses in the
// order they were made; a job queued with an empty address is never replaced.
//
// The run's last writes (the safe state written as the run ends) go ahead of every write still
// waiting, in the order they come, and a waiting write of a device address one of them writes
// is dropped: the last word on that address is theirs.
//
// Threads: submit and the queries from any thread; the jobs run on their route's worker, which
// ends as soon as its route has nothing left and is started again by the next write. The
// destructor drops what has not started and waits for the jobs that are running (their owner
// cuts blocking links short first, see BaseDriver::interrupt_io).
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>

namespace velquor {

class WriteQueue {
public:
    using Job = std::function<void()>;
    // Writes a route may hold that have not started; a link that never answers cannot make the
    // queue grow without end.
    static constexpr std::size_t MAX_QUEUED_PER_ROUTE = 4096;

    WriteQueue() = default;
    ~WriteQueue();
    WriteQueue(const WriteQueue&) = delete;
    WriteQueue& operator=(const WriteQueue&) = delete;

    // Queues `job` behind the route's earlier writes. False when the route is full or the queue
    // is going: the job is not taken and will not run.
    // `target`: the device address the job writes (empty: none named), which submit_first may
    // find it by.
    bool submit(const std::string& route, const std::string& address, Job job, const std::string& target = {});
    // As submit, but a job of `address` still waiting anywhere in the route's queue takes `job`'s
    // place there (not only the last one): for values of which only the latest counts, whatever
    // was queued after them. An empty address is never replaced.
    bool submit_latest(const std::string& route, const std::string& address, Job job);
    // Queues `job` ahead of every job of the route that has not started, behind the ones queued
    // this way before it; a job not queued this way that writes `target` is dropped unrun.
    bool submit_first(const std::string& route, const std::string& target, Job job);
    // Drops every job that has not started, and a running one that is held back (hold_running)
    // once it returns; the running ones end as they would. The jobs queued first are over: what
    // submit_first dropped by its target may be queued again.
    void drop_queued();
    // From here on a route runs only the jobs queued first (submit_first); the others wait, in
    // their order, until end_firsts (or drop_queued drops them).
    // The jobs queued first wait too, until release_firsts: each route's are all queued before the
    // first of them runs (a driver may send several of them in one request).
    void begin_firsts();
    void release_firsts();
    // The jobs queued first are over: the others run again, behind them.
    void end_firsts();
    // From a running job, on its worker: the job did not go and waits behind the jobs queued
    // first. Once it returns it is queued again ahead of the route's other waiting jobs and
    // behind those queued first, now or later, unless one of those writes its target: then it is
    // dropped unrun (their value is the last word).
    static void hold_running();
    // From a running job: it was held back (hold_running) once before.
    static bool running_again();
    // Blocks until no route has a write queued or running, or `timeout` passed; true when idle.
    bool wait_idle(std::chrono::milliseconds timeout) const;
    // Writes queued or running on every route.
    std::size_t pending() const;

private:
    struct Entry {
        std::string address;
        std::string target;
        bool first = false;  // queued by submit_first
        bool again = false;  // held back once (hold_running)
        Job job;
    };
    struct Route {
        std::deque<Entry> queue;
        // The targets of the jobs queued first since end_firsts or drop_queued.
        std::set<std::string> first_targets;
        bool running = false;
        bool alive = false;  // its worker runs; it ends once the queue is empty
        std::condition_variable wake;
        std::thread worker;
    };

    void _work(Route& route);
    // Starts the route's worker when none runs; under the lock.
    void _wake(const std::string& route_name, Route& route);

    mutable std::mutex _mutex;
    mutable std::condition_variable _idle;
    bool _stopping = false;
    bool _firsts_open = false;  // begin_firsts .. end_firsts
    bool _firsts_held = false;  // begin_firsts .. release_firsts
    std::uint64_t _drops = 0;   // drop_queued calls so far
    std::map<std::string, std::unique_ptr<Route>> _routes;
};

}  // namespace velquor
