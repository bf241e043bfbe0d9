#pragma once
// Ends blocking network calls from another thread. A worker hands the signal to the connections
// it opens; its owner calls abort() when dropping it, and the call in progress fails at once
// instead of waiting out its time-out, as does every later call on those connections.
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>

namespace velquor::protocols {

class AbortSignal {
public:
    using Hook = std::function<void()>;

    // Runs every registered hook and makes later registrations run theirs at once. Safe from any
    // thread; calling it again runs the hooks again (for a library that clears its own abort
    // flag when it starts its next wait).
    void abort();
    // Ready for a new worker: later registrations no longer abort. Hooks already run stay so.
    void clear();
    bool aborted() const;

    // A hook that makes one connection's blocked call return; it runs on the aborting thread,
    // under the signal's lock, so it must only flag and wake, never block. Returns the key for
    // remove(); runs `hook` at once when the signal is already aborted.
    std::uint64_t add(Hook hook);
    // After remove() returns, the hook no longer runs.
    void remove(std::uint64_t key);

private:
    mutable std::mutex _m;
    bool _aborted = false;
    std::uint64_t _next = 1;
    std::map<std::uint64_t, Hook> _hooks;
};

// Registration for the lifetime of a scope (or of the connection that owns it).
class AbortHook {
public:
    AbortHook() = default;
    AbortHook(std::shared_ptr<AbortSignal> signal, AbortSignal::Hook hook);
    ~AbortHook();
    AbortHook(const AbortHook&) = delete;
    AbortHook& operator=(const AbortHook&) = delete;

private:
    std::shared_ptr<AbortSignal> _signal;
    std::uint64_t _key = 0;
};

}  // namespace velquor::protocols
